#include "commands/ImageEditCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/MovableImageItem.h"

RoundCornersCommand::RoundCornersCommand(ImageCanvas *canvasIn, std::vector<ImageEditEntry> entriesIn,
                                         QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(commandText("Round Corners"));
}

void RoundCornersCommand::undoChange()
{
    install(false);
}

void RoundCornersCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    install(true);
}

void RoundCornersCommand::install(bool after)
{
    for (const ImageEditEntry &entry : entries) {
        MovableImageItem *item = entry.item;
        if (!item)
            continue;
        item->setSourceImage(after ? entry.after : entry.before);
        item->markPixelsEdited();
        // Large images rebuild their mip chain off the GUI thread.
        if (canvas)
            canvas->refreshItemPixels(item);
    }
}

void RoundCornersCommand::releaseMemory()
{
    for (ImageEditEntry &entry : entries) {
        entry.before = QImage();
        entry.after = QImage();
    }
}

qint64 RoundCornersCommand::memoryBytes() const
{
    qint64 bytes = 0;
    for (const ImageEditEntry &entry : entries)
        bytes += entry.before.sizeInBytes() + entry.after.sizeInBytes();
    return bytes;
}
