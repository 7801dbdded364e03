// Copy, cut and duplicate: the selection handed to the clipboard service, or cloned in
// place just above the originals.
#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "commands/LifecycleCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "render/RhiViewport.h"
#include "transfer/ClipboardService.h"
#include "transfer/ItemCloning.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QSet>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace {

bool hasAncestorIn(const QGraphicsItem *item, const QSet<const QGraphicsItem *> &set)
{
    for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (set.contains(p))
            return true;
    }
    return false;
}

// Bottom-most first, keeping the given order among items that stack alike.
template <typename T>
void sortBottomUp(std::vector<T *> &list)
{
    std::stable_sort(list.begin(), list.end(), [](const T *a, const T *b) { return stacksAbove(b, a); });
}

} // namespace

void ImageCanvas::collectSelectionForCopy(std::vector<GroupItem *> &groups,
                                          std::vector<MovableImageItem *> &items) const
{
    groups.clear();
    items.clear();
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    QSet<const QGraphicsItem *> selectedGroups;
    for (QGraphicsItem *item : selection) {
        if (GroupItem::fromItem(item))
            selectedGroups.insert(item);
    }
    QSet<const QGraphicsItem *> taken;
    for (QGraphicsItem *item : selection) {
        // What lies inside a selected group travels with that group.
        if (hasAncestorIn(item, selectedGroups))
            continue;
        if (GroupItem *group = GroupItem::fromItem(item)) {
            groups.push_back(group);
        } else if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
            // The title of a selected group, or of an image inside one, travels with that
            // group.
            if (auto *title = dynamic_cast<MovableTextItem *>(image); title && title->host
                && (selectedGroups.contains(title->host) || hasAncestorIn(title->host, selectedGroups)))
                continue;
            if (!taken.contains(image)) {
                taken.insert(image);
                items.push_back(image);
            }
        }
    }
    // An image takes its titles along, selected or not (the list grows while walked).
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->isTextItem())
            continue;
        for (MovableTextItem *title : titlesOf(items[i])) {
            if (title && !taken.contains(title)) {
                taken.insert(title);
                items.push_back(title);
            }
        }
    }
    sortBottomUp(groups);
    sortBottomUp(items);
}

std::vector<double> ImageCanvas::zValuesAbove(const QGraphicsItem *item, int n) const
{
    if (!item || n <= 0)
        return {};
    const double z = item->zValue();
    std::vector<double> values(size_t(n), z);
    const QList<QGraphicsItem *> siblings =
        item->parentItem() ? item->parentItem()->childItems() : (item->scene() ? item->scene()->items() : QList<QGraphicsItem *>());
    double next = std::numeric_limits<double>::infinity();
    for (const QGraphicsItem *sibling : siblings) {
        if (sibling == item || sibling->parentItem() != item->parentItem())
            continue;
        const double siblingZ = sibling->zValue();
        if (siblingZ > z && siblingZ < next)
            next = siblingZ;
    }
    if (std::isinf(next)) {
        for (int i = 0; i < n; ++i)
            values[size_t(i)] = z + (i + 1);
        return values;
    }
    const double step = (next - z) / (n + 1);
    // Too close to split: the copies share the original's z (and stack by insertion).
    if (step > std::abs(z) * 1e-12) {
        for (int i = 0; i < n; ++i)
            values[size_t(i)] = z + (i + 1) * step;
    }
    return values;
}

void ImageCanvas::copySelected()
{
    recordBreadcrumb("copy");
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    collectSelectionForCopy(groups, items);
    QPointer<ImageCanvas> guard(this);
    ClipboardService::instance()->copy(groups, items, [guard] {
        if (guard)
            emit guard->undoToastRequested(
                tr("Selection too large to copy as Corvana items — pasted as an image in other windows."));
    });
}

void ImageCanvas::cutSelected()
{
    recordBreadcrumb("cut");
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;
    if (scene->selectedItems().isEmpty())
        return;
    copySelected();
    undoStack->beginMacro(tr("Cut"));
    deleteSelected();
    endUndoMacro();
}

void ImageCanvas::duplicateSelected()
{
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;
    if (scene->selectedItems().isEmpty())
        return;
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    collectSelectionForCopy(groups, items);
    scene->clearSelection();

    std::vector<GroupItem *> newGroups;
    std::vector<TitleAttachment> companions;
    QList<MovableImageItem *> pulsed;
    for (GroupItem *group : groups) {
        CloneMap map;
        GroupItem *clone = cloneGroupItem(group, this, map);
        clone->setPos(group->scenePos());
        clone->setRotation(group->rotation());
        clone->setScale(group->scale());
        addGroupItem(clone);
        newGroups.push_back(clone);
        std::vector<MovableImageItem *> members;
        collectGroupImages(clone, members);
        for (MovableImageItem *member : members)
            pulsed.append(member);
        // The titles of the group and of everything in it are copied onto the copies,
        // where they stand.
        linkClonedTitles(map, [this, &companions, &pulsed](MovableTextItem *title, QGraphicsItem *hostClone) {
            MovableTextItem *titleClone = cloneTitle(title, hostClone, title->titleOffset, QPointF(), this);
            companions.push_back({titleClone, hostClone, title->titleOffset});
            pulsed.append(titleClone);
        });
    }

    // The copies of the items sharing one z go evenly between that z and the next
    // higher sibling, in selection order: above their originals, below everything else.
    std::map<double, std::vector<size_t>> byZ;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i]->parentItem())
            byZ[items[i]->zValue()].push_back(i);
    }
    std::vector<double> newZ(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        newZ[i] = items[i]->zValue();
    for (const auto &[z, indices] : byZ) {
        const std::vector<double> values = zValuesAbove(items[indices.front()], int(indices.size()));
        for (size_t k = 0; k < indices.size(); ++k)
            newZ[indices[k]] = values[k];
    }

    std::vector<MovableImageItem *> newItems;
    for (size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *source = items[i];
        MovableImageItem *clone = cloneCanvasItem(source);
        clone->setPos(source->scenePos());
        clone->setRotation(source->rotation());
        clone->setScale(source->scale());
        clone->setOpacity(source->opacity());
        clone->setZValue(newZ[i]);
        addItem(clone);
        newItems.push_back(clone);
        pulsed.append(clone);
    }
    // The copies are selected in one change, groups first.
    std::vector<QGraphicsItem *> copies(newGroups.begin(), newGroups.end());
    copies.insert(copies.end(), newItems.begin(), newItems.end());
    selectItems(copies);
    // A title duplicated with its host follows the host's copy; one duplicated alone
    // stays a free note.
    for (size_t i = 0; i < items.size(); ++i) {
        auto *title = dynamic_cast<MovableTextItem *>(items[i]);
        MovableImageItem *host = title ? title->hostImage() : nullptr;
        const auto hostAt = host ? std::find(items.begin(), items.end(), host) : items.end();
        if (hostAt == items.end())
            continue;
        auto *titleClone = static_cast<MovableTextItem *>(newItems[i]);
        titleClone->attachTo(newItems[size_t(hostAt - items.begin())]);
        titleClone->titleOffset = title->titleOffset;
        titleClone->followHost();
    }

    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    if (newItems.empty() && newGroups.empty())
        return;
    if (rhiViewport)
        rhiViewport->addSpawnPulses(pulsed);
    pushUndoCommand(new DuplicateCommand(this, std::move(newItems), std::move(newGroups), std::move(companions)));
}
