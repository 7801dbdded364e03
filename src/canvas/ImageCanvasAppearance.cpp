// How the selected items look, without touching their pixels: hiding and showing them,
// greyscale per item and for the whole board, mirror flips about each item's own bounds
// centre, and straightening. Each change on items is made at once and recorded by one
// command; the whole-board greyscale is a view setting with no undo entry.

#include "canvas/ImageCanvas.h"

#include "canvas/SelectionOrder.h"
#include "canvas/VisibilityToggle.h"
#include "commands/PlacementCommands.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>

#include <cmath>

namespace {

// A rotation this close to 0 degrees already counts as straight.
constexpr double kStraightDegrees = 1e-12;

// The selected board items (every kind; groups are left out), in selection order.
std::vector<MovableImageItem *> selectedContentItems(QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    return items;
}

} // namespace

// ---- visibility ----------------------------------------------------------------------

void ImageCanvas::toggleVisibilityAction()
{
    if (refuseToolEntry())
        return;
    VisibilityToggle toggle = collectVisibilityToggle(scene);
    if (toggle.items.empty())
        return;
    // One selection change for the whole toggle; shown items join the selection order
    // in the order they were shown.
    if (!toggle.hide && selectionOrder)
        selectionOrder->takeInOrder(toggle.items);
    emit scene->selectionChanged();
    pushUndoCommand(new ToggleVisibilityCommand(std::move(toggle.items), toggle.hide));
    updateSelectionOverlays();
    repaintViewport();
}

// ---- greyscale -----------------------------------------------------------------------

void ImageCanvas::toggleGreyscaleSelected()
{
    if (rejectIfLocked())
        return;
    // Text items and strokes keep their colours; images, shapes and tables turn.
    std::vector<MovableImageItem *> items;
    for (MovableImageItem *item : selectedContentItems(scene)) {
        if (!item->isTextItem() && !item->isDrawItem())
            items.push_back(item);
    }
    if (items.empty())
        return;
    // Each item inverts its own flag, so a mixed selection stays mixed. The viewport
    // drops and re-adds each one: a grey item is drawn with its own effect, not from the
    // atlas.
    for (MovableImageItem *item : items) {
        item->setGreyscale(!item->greyscale);
        refreshItemInViewport(item);
    }
    pushUndoCommand(new ToggleGreyscaleCommand(this, std::move(items)));
    repaintViewport();
}

bool ImageCanvas::isGreyscaleAll() const
{
    return greyscaleAll;
}

void ImageCanvas::toggleGreyscaleAllAction()
{
    // A way of viewing the board, allowed on a locked canvas; nothing on the items changes.
    greyscaleAll = !greyscaleAll;
    emit greyscaleAllToggled(greyscaleAll);
    repaintViewport();
}

// ---- flips ---------------------------------------------------------------------------

void ImageCanvas::flipHorizontal()
{
    setFlip(true);
}

void ImageCanvas::flipVertical()
{
    setFlip(false);
}

void ImageCanvas::setFlip(bool horizontal)
{
    if (rejectIfLocked())
        return;
    std::vector<MovableImageItem *> items = selectedContentItems(scene);
    if (items.empty())
        return;
    for (MovableImageItem *item : items) {
        if (horizontal)
            item->setFlippedH(!item->flippedH);
        else
            item->setFlippedV(!item->flippedV);
    }
    pushUndoCommand(new FlipCommand(this, std::move(items), horizontal));
    updateSelectionOverlays();
    repaintViewport();
}

// ---- straightening -------------------------------------------------------------------

void ImageCanvas::resetRotation()
{
    if (rejectIfLockedKeepingKeyMode())
        return;
    // A running mode ends first: a rotate or scale drag puts its items back as it found
    // them, so the entry below starts from the rotation before the drag.
    if (toolMode != ModeIdle)
        cancelActiveTool();

    std::vector<TransformCommand::Entry> entries;
    for (MovableImageItem *item : selectedContentItems(scene)) {
        const double rotation = item->rotation();
        if (std::fabs(rotation) <= kStraightDegrees)
            continue;
        TransformCommand::Entry entry;
        entry.item = item;
        entry.oldPos = item->pos();
        entry.newPos = item->pos();
        entry.oldRotation = rotation;
        entry.newRotation = 0.0;
        entry.oldScale = item->scale();
        entry.newScale = item->scale();
        entries.push_back(entry);
    }
    if (entries.empty())
        return;
    // Items turn about their own origin (an image's top-left corner), so the position stays.
    for (const TransformCommand::Entry &entry : entries) {
        entry.item->setRotation(0.0);
        entry.item->setPos(entry.newPos);
    }
    pushUndoCommand(new TransformCommand(this, std::move(entries)));
    updateSelectionOverlays();
}
