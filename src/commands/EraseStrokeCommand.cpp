#include "commands/EraseStrokeCommand.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/MovableImageItem.h"

EraseStrokeCommand::EraseStrokeCommand(ImageCanvas *canvasIn, ImageEditEntry entryIn, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , entry(std::move(entryIn))
{
    setText(commandText("Erase"));
}

void EraseStrokeCommand::undoChange()
{
    install(entry.before);
}

void EraseStrokeCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    install(entry.after);
}

void EraseStrokeCommand::install(const QImage &image)
{
    MovableImageItem *item = entry.item;
    if (!item)
        return;
    item->setSourceImage(image);
    // A cold item keeps its bytes (markPixelsEdited does nothing then).
    item->markPixelsEdited();
    // Large images rebuild their mip chain off the GUI thread.
    if (canvas)
        canvas->refreshItemPixels(item);
}

void EraseStrokeCommand::releaseMemory()
{
    entry.before = QImage();
    entry.after = QImage();
}

qint64 EraseStrokeCommand::memoryBytes() const
{
    return entry.before.sizeInBytes() + entry.after.sizeInBytes();
}
