/*
 * Numbers a scene's image items so their order against each other and the groups survives as small
 * integers. The constructor pushes the scope on a per-thread stack, finds the lowest group under
 * each parent, then ranks the images behind and in front separately. The destructor pops it, so
 * scopes must end in reverse order on the thread that made them.
 */
#include "project/ZIndexScope.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/StackingOrder.h"

#include <QGraphicsScene>

namespace {

// Groups sit at this z; the ranks keep every item on its side of it.
constexpr double kGroupLayerZ = -100.0;

thread_local const ZIndexScope *currentScope = nullptr;

} // namespace

ZIndexScope::ZIndexScope(QGraphicsScene *scene)
    : previous(currentScope)
{
    // Installed before the null check because the destructor restores previous regardless; a null
    // scene gives a scope without ranks that hides the outer one.
    currentScope = this;
    if (!scene)
        return;
    const std::vector<QGraphicsItem *> items = sceneItemsBottomUp(scene);
    const int count = static_cast<int>(items.size());

    // Per parent (null for the top level): list index of the bottom-most group among its children.
    QHash<const QGraphicsItem *, int> firstGroupIndex;
    for (int i = 0; i < count; ++i) {
        const QGraphicsItem *item = items[static_cast<size_t>(i)];
        if (GroupItem::fromItem(const_cast<QGraphicsItem *>(item)) && !firstGroupIndex.contains(item->parentItem()))
            firstGroupIndex.insert(item->parentItem(), i);
    }

    std::vector<const QGraphicsItem *> behind;
    std::vector<const QGraphicsItem *> inFront;
    for (int i = 0; i < count; ++i) {
        const QGraphicsItem *item = items[static_cast<size_t>(i)];
        if (!dynamic_cast<const MovableImageItem *>(item))
            continue;
        const double z = item->zValue();
        // List position decides only among siblings; an image at exactly -100 with no sibling
        // group counts as in front.
        const auto group = firstGroupIndex.constFind(item->parentItem());
        const bool underGroups = z < kGroupLayerZ
            || (z == kGroupLayerZ && group != firstGroupIndex.constEnd() && i < group.value());
        (underGroups ? behind : inFront).push_back(item);
    }
    const int behindCount = static_cast<int>(behind.size());
    // Three images behind get -103, -102 and -101, all below the groups.
    for (int i = 0; i < behindCount; ++i)
        ranks.insert(behind[static_cast<size_t>(i)], -100 - behindCount + i);
    for (size_t i = 0; i < inFront.size(); ++i)
        ranks.insert(inFront[i], static_cast<int>(i) + 1);
}

ZIndexScope::~ZIndexScope()
{
    currentScope = previous;
}

const ZIndexScope *ZIndexScope::current()
{
    return currentScope;
}

bool ZIndexScope::rankOf(const QGraphicsItem *item, int *rank) const
{
    const auto it = ranks.constFind(item);
    if (it == ranks.constEnd())
        return false;
    if (rank)
        *rank = it.value();
    return true;
}
