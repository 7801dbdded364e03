// Flips: a painted mirror of each selected board item about its own bounds' centre. The
// item's position, rotation and scale stay; one FlipCommand records the change.

#include "canvas/ImageCanvas.h"

#include "commands/PlacementCommands.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>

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
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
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
