// The edge-by-edge arrange verbs: align, stack and match size. Each changes the items at
// once and pushes one undo entry built with its first redo skipped.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/PlacementCommands.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Offsets below this (scene units) are rounding noise, not a move.
constexpr double kNoMove = 1e-12;

// The item's position after a scene displacement, in its parent's coordinates, so that
// members of rotated or scaled groups move by the same distance on the board.
QPointF displacedPos(QGraphicsItem *item, QPointF sceneDelta)
{
    return item->pos() + sceneToParentOffset(sceneDelta, item);
}

QPointF axisOffset(bool vertical, double delta)
{
    return vertical ? QPointF(0, delta) : QPointF(delta, 0);
}

// Where a single stacked item can come to rest: every visible, unselected item around it
// that is not part of it, in descending stacking order. Groups stand for themselves
// (with their titles); board items at any depth stand with their titles; companion
// titles never stand on their own.
std::vector<QRectF> stackObstacles(QGraphicsScene *scene, QGraphicsItem *stacked)
{
    std::vector<QRectF> rects;
    std::vector<MovableImageItem *> boardItems;
    for (QGraphicsItem *item : scene->items(Qt::DescendingOrder)) {
        if (item == stacked || !item->isVisible() || item->isSelected() || stacked->isAncestorOf(item))
            continue;
        if (GroupItem *group = GroupItem::fromItem(item)) {
            if (group->isAncestorOf(stacked))
                continue;
            if (!GroupItem::fromItem(group->parentItem()))
                relayoutGroupTree(group);
            if (group->extent.isNull())
                continue;
            rects.push_back(itemArrangeRect(group, true));
        } else if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
            boardItems.push_back(board);
        }
    }
    for (MovableImageItem *board : excludeCompanionTitles(boardItems))
        rects.push_back(sceneRectWithTitles(board));
    return rects;
}

// The items of a command's entries, in their order.
template<typename Entries>
std::vector<QGraphicsItem *> itemsOf(const Entries &entries)
{
    std::vector<QGraphicsItem *> items;
    items.reserve(entries.size());
    for (const auto &e : entries)
        items.push_back(e.item);
    return items;
}

// The uniform scale the item's parent groups apply on the board (1 at the top level).
double parentBoardScale(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return 1.0;
    const QTransform t = parent->sceneTransform();
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

} // namespace

void ImageCanvas::alignSelected(const QString &direction)
{
    if (rejectIfLocked())
        return;
    const std::vector<QGraphicsItem *> items = collectTopLevelSelection(scene->selectedItems());
    if (items.size() < 2)
        return;

    const bool up = direction == QLatin1String("Up");
    const bool down = direction == QLatin1String("Down");
    const bool right = direction == QLatin1String("Right");
    const bool vertical = up || down;
    // The edge each item brings to the target; any unknown direction aligns left edges.
    const auto edgeOf = [&](const QRectF &r) {
        return up ? r.top() : down ? r.bottom() : right ? r.right() : r.left();
    };

    std::vector<double> edges;
    edges.reserve(items.size());
    for (QGraphicsItem *item : items)
        edges.push_back(edgeOf(itemArrangeRect(item, false)));
    const bool farSide = down || right;
    const double target = farSide ? *std::max_element(edges.begin(), edges.end())
                                  : *std::min_element(edges.begin(), edges.end());

    std::vector<MoveCommand::Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        const double delta = target - edges[i];
        if (std::abs(delta) <= kNoMove)
            continue;
        entries.push_back({items[i], items[i]->pos(), displacedPos(items[i], axisOffset(vertical, delta))});
    }
    if (entries.empty())
        return;
    FollowingTitles titles = FollowingTitles::of(itemsOf(entries));
    for (const MoveCommand::Entry &e : entries)
        setItemPosition(e.item, e.newPos);
    titles.takeAfter();
    auto *command = new AlignCommand(this, std::move(entries), direction);
    command->setText(tr("Align %1").arg(direction));
    command->setFollowingTitles(std::move(titles));
    pushUndoCommand(command);
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::stackSelected(const QString &direction)
{
    if (rejectIfLocked())
        return;
    const std::vector<QGraphicsItem *> items = collectTopLevelSelection(scene->selectedItems());
    if (items.empty())
        return;

    const bool vertical = direction == QLatin1String("Up") || direction == QLatin1String("Down");
    const bool towardMin = direction == QLatin1String("Up") || direction == QLatin1String("Left");

    std::vector<ArrangeEntry> entries;
    entries.reserve(items.size());
    for (QGraphicsItem *item : items)
        entries.push_back({item, itemArrangeRect(item, true)});

    bool overlapping = false;
    for (size_t i = 0; i < entries.size() && !overlapping; ++i) {
        for (size_t j = i + 1; j < entries.size() && !overlapping; ++j)
            overlapping = entries[i].rect.intersects(entries[j].rect);
    }
    // Separate items close up toward the leading item; overlapping ones pile up away
    // from the trailing one. Either way the edge that meets the next item is the key.
    const bool farEdge = towardMin == overlapping;
    const auto keyOf = [&](const QRectF &r) {
        if (vertical)
            return farEdge ? r.bottom() : r.top();
        return farEdge ? r.right() : r.left();
    };
    const auto nearSide = [&](const QRectF &r) { return vertical ? r.top() : r.left(); };
    const auto farSide = [&](const QRectF &r) { return vertical ? r.bottom() : r.right(); };
    // Overlap across the stacking axis (strict: touching edges do not count).
    const auto acrossAxis = [&](const QRectF &a, const QRectF &b) {
        return vertical ? (a.left() < b.right() && b.left() < a.right())
                        : (a.top() < b.bottom() && b.top() < a.bottom());
    };

    std::sort(entries.begin(), entries.end(), [&](const ArrangeEntry &a, const ArrangeEntry &b) {
        return farEdge ? keyOf(a.rect) > keyOf(b.rect) : keyOf(a.rect) < keyOf(b.rect);
    });

    const bool single = entries.size() == 1;
    const double infinity = std::numeric_limits<double>::infinity();
    const double limit = single ? (farEdge ? infinity : -infinity) : keyOf(entries.front().rect);
    std::vector<QRectF> placed;
    if (single)
        placed = stackObstacles(scene, entries.front().item);

    const double spacing = double(layoutSpacing);
    std::vector<MoveCommand::Entry> moves;
    for (ArrangeEntry &entry : entries) {
        QRectF &r = entry.rect;
        double o = limit;
        for (const QRectF &p : placed) {
            if (!acrossAxis(r, p))
                continue;
            // A lone item only meets what lies ahead of it in its direction.
            if (single && !(farEdge ? farSide(p) > nearSide(r) : nearSide(p) < farSide(r)))
                continue;
            const double c = farEdge ? nearSide(p) - spacing : farSide(p) + spacing;
            o = farEdge ? std::min(o, c) : std::max(o, c);
        }
        if (!std::isfinite(o))
            continue;
        const double delta = o - keyOf(r);
        r.translate(axisOffset(vertical, delta));
        placed.push_back(r);
        if (std::abs(delta) > kNoMove)
            moves.push_back({entry.item, entry.item->pos(), displacedPos(entry.item, axisOffset(vertical, delta))});
    }
    if (moves.empty())
        return;
    FollowingTitles titles = FollowingTitles::of(itemsOf(moves));
    for (const MoveCommand::Entry &e : moves)
        setItemPosition(e.item, e.newPos);
    titles.takeAfter();
    auto *command = new AlignCommand(this, std::move(moves), direction);
    command->setFollowingTitles(std::move(titles));
    pushUndoCommand(command);
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::matchSelectedSize(Qt::Orientation axis)
{
    if (rejectIfLockedKeepingKeyMode())
        return;
    // A running handle drag or rotate/scale mode is put back first; an opacity change
    // run by its key ends as its release would (its own entry, before this one); other
    // tools keep their own state and are left as they are.
    switch (toolMode) {
    case ModeHandleScale:
    case ModeHandleRotate:
    case ModeArrowEndpoint:
    case ModeShapeParameter:
    case ModeShapeResize:
    case ModeRotate:
    case ModeScale:
        cancelTransformMode();
        break;
    default:
        endKeyModeForCommand();
        break;
    }

    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    if (items.size() < 2)
        return;

    const bool heights = axis == Qt::Vertical;
    // The size on the board: the item's own scale and that of its parent groups.
    const auto extentOf = [&](const MovableImageItem *item) {
        const QSizeF size = item->boundingRect().size();
        return (heights ? size.height() : size.width()) * item->scale() * parentBoardScale(item);
    };
    std::vector<double> extents;
    extents.reserve(items.size());
    for (MovableImageItem *item : items)
        extents.push_back(extentOf(item));

    // Text items follow the images; they set the size only when nothing else can.
    double target = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->isTextItem() && extents[i] > 0)
            target = std::min(target, extents[i]);
    }
    if (!std::isfinite(target)) {
        for (double e : extents) {
            if (e > 0)
                target = std::min(target, e);
        }
    }
    if (!std::isfinite(target))
        return;

    std::vector<TransformCommand::Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        const double e = extents[i];
        if (!(e > 0) || std::abs(e - target) * 1e12 <= std::min(std::abs(e), std::abs(target)))
            continue;
        MovableImageItem *item = items[i];
        const double scale = item->scale();
        entries.push_back({item, item->pos(), item->pos(), item->rotation(), item->rotation(), scale,
                           scale * target / e});
    }
    if (entries.empty())
        return;

    FollowingTitles titles = FollowingTitles::of(itemsOf(entries));
    QSet<GroupItem *> parentGroups;
    for (const TransformCommand::Entry &e : entries) {
        e.item->setScale(e.newScale);
        if (GroupItem *group = GroupItem::fromItem(e.item->parentItem()))
            parentGroups.insert(group);
    }
    for (GroupItem *group : std::as_const(parentGroups))
        group->scheduleRelayout();
    titles.takeAfter();
    auto *command = new TransformCommand(this, std::move(entries));
    command->setText(heights ? tr("Match heights") : tr("Match widths"));
    command->setFollowingTitles(std::move(titles));
    pushUndoCommand(command);
    updateSelectionOverlays();
    repaintViewport();
}
