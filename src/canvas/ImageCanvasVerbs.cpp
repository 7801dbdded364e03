// Z-order, delete and selection verbs: public slots that act on the current selection
// without touching pixels.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/SelectionOrder.h"
#include "commands/GroupCommands.h"
#include "commands/LifecycleCommands.h"
#include "commands/PlacementCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>

#include <algorithm>
#include <limits>

namespace {

// The selected board items in the order of the scene's selection list.
std::vector<MovableImageItem *> selectedBoardItems(const QList<QGraphicsItem *> &selection)
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : selection) {
        if (MovableImageItem *boardItem = boardItemOf(item))
            items.push_back(boardItem);
    }
    return items;
}

// Moves the selected board items in z past every board item: up from the board's top
// (step +1) or down from its bottom (step -1). Returns the entries of the items whose
// z changed; the change is already on the board.
std::vector<ZOrderCommand::Entry> restack(QGraphicsScene *scene, std::vector<MovableImageItem *> items, double step)
{
    const bool up = step > 0;
    double edge = up ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
    for (QGraphicsItem *item : scene->items()) {
        if (boardItemOf(item))
            edge = up ? std::max(edge, item->zValue()) : std::min(edge, item->zValue());
    }

    // Ascending for front, descending for back: the item nearest the edge goes first,
    // so the selection keeps its internal order.
    std::sort(items.begin(), items.end(), [up](const MovableImageItem *a, const MovableImageItem *b) {
        return up ? a->zValue() < b->zValue() : a->zValue() > b->zValue();
    });

    std::vector<ZOrderCommand::Entry> entries;
    double next = edge + step;
    for (MovableImageItem *item : items) {
        const double z = item->zValue();
        if (z != next) {
            entries.push_back({item, z, next});
            item->setZValue(next);
        }
        next += step;
    }
    return entries;
}

} // namespace

double ImageCanvas::nextTopZValue() const
{
    double top = 0.0;
    for (QGraphicsItem *item : scene->items()) {
        if (boardItemOf(item))
            top = std::max(top, item->zValue());
    }
    return top + 1.0;
}

void ImageCanvas::bringToFront()
{
    if (rejectIfLocked())
        return;
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    if (selection.isEmpty())
        return;
    std::vector<ZOrderCommand::Entry> entries = restack(scene, selectedBoardItems(selection), 1.0);
    if (entries.empty())
        return;
    pushUndoCommand(new ZOrderCommand(std::move(entries)));
    updateViewport();
}

void ImageCanvas::sendToBack()
{
    if (rejectIfLocked())
        return;
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    if (selection.isEmpty())
        return;
    std::vector<ZOrderCommand::Entry> entries = restack(scene, selectedBoardItems(selection), -1.0);
    if (entries.empty())
        return;
    pushUndoCommand(new ZOrderCommand(std::move(entries)));
    updateViewport();
}

void ImageCanvas::deleteSelected()
{
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;
    // Taken once: the group deletions below change the selection.
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    if (selection.isEmpty())
        return;
    for (QGraphicsItem *item : selection) {
        if (GroupItem *group = GroupItem::fromItem(item))
            pushUndoCommand(new DeleteGroupCommand(group, this));
    }
    std::vector<MovableImageItem *> items = selectedBoardItems(selection);
    if (!items.empty())
        pushUndoCommand(new DeleteCommand(this, std::move(items)));
}

void ImageCanvas::selectAll()
{
    // The items a drag holds are recorded before the selection it moves changes.
    endPressForCommand();
    // The whole selection order becomes board order, earlier picks included.
    selectionOrder->resortAll = true;
    // One selection change for the whole batch, not one per item.
    const bool wasBlocked = scene->blockSignals(true);
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem::fromItem(item))
            item->setSelected(true);
        else if (MovableImageItem *board = boardItemOf(item); board && SelectionFilterBar::matches(selectionFilter, board))
            item->setSelected(true);
    }
    scene->blockSignals(wasBlocked);
    emit scene->selectionChanged();
    repaintViewport();
}

void ImageCanvas::deselectAll()
{
    endPressForCommand();
    scene->clearSelection();
    repaintViewport();
}

void relayoutGroupTree(GroupItem *group)
{
    if (!group)
        return;
    for (QGraphicsItem *child : group->childItems()) {
        if (GroupItem *nested = GroupItem::fromItem(child))
            relayoutGroupTree(nested);
    }
    group->relayoutNow();
}

bool ImageCanvas::hasSelection() const
{
    return !scene->selectedItems().isEmpty();
}

bool ImageCanvas::hasImageItems() const
{
    // Hidden items count: the board still holds them.
    const QList<QGraphicsItem *> items = scene->items();
    return std::any_of(items.begin(), items.end(), [](QGraphicsItem *item) { return boardItemOf(item); });
}

int ImageCanvas::selectedNonTextItemCount() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return int(std::count_if(selected.begin(), selected.end(), [](QGraphicsItem *item) {
        const MovableImageItem *board = boardItemOf(item);
        return board && !board->isTextItem();
    }));
}
