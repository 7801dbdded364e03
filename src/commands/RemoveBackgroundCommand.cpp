/*
 * Swaps each target image between its two stored pixel states. Undo and redo both run through one
 * routine and differ only in the side it picks; entries whose images have been released are passed
 * over.
 */
#include "commands/RemoveBackgroundCommand.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/MovableImageItem.h"

RemoveBackgroundCommand::RemoveBackgroundCommand(ImageCanvas *canvasIn, std::vector<ImageEditEntry> entriesIn,
                                                 QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(commandText("Remove Background"));
}

void RemoveBackgroundCommand::undoChange()
{
    install(false);
}

void RemoveBackgroundCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    install(true);
}

void RemoveBackgroundCommand::install(bool after)
{
    for (const ImageEditEntry &entry : entries) {
        MovableImageItem *item = entry.item;
        const QImage &image = after ? entry.after : entry.before;
        // Null pixels, as left behind by releaseMemory, are skipped so that the item keeps what it
        // shows.
        if (!item || image.isNull())
            continue;
        item->setSourceImage(image);
        // Undo sets the mark as well; the item does not go back to an unedited state.
        item->markPixelsEdited();
        if (canvas)
            canvas->refreshItemPixels(item);
    }
    if (canvas)
        canvas->updateViewport();
}

// The entries themselves stay, so a later undo or redo still runs but finds no image to install.
void RemoveBackgroundCommand::releaseMemory()
{
    for (ImageEditEntry &entry : entries) {
        entry.before = QImage();
        entry.after = QImage();
    }
}

qint64 RemoveBackgroundCommand::memoryBytes() const
{
    qint64 bytes = 0;
    for (const ImageEditEntry &entry : entries)
        bytes += entry.before.sizeInBytes() + entry.after.sizeInBytes();
    return bytes;
}
