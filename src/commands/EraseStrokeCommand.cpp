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
    install(entry.before, &entry.beforeSource);
}

void EraseStrokeCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    install(entry.after, nullptr);
}

void EraseStrokeCommand::install(const QImage &image, const EncodedSource *source)
{
    MovableImageItem *item = entry.item;
    if (!item)
        return;
    item->setSourceImage(image);
    // The pixels from before come back with their bytes and edited mark. A cold item
    // keeps its bytes (markPixelsEdited does nothing then).
    if (source)
        item->restoreEncodedSource(*source);
    else
        item->markPixelsEdited();
    // Large images rebuild their mip chain off the GUI thread.
    if (canvas)
        canvas->refreshItemPixels(item);
}

void EraseStrokeCommand::releaseMemory()
{
    entry.before = QImage();
    entry.after = QImage();
    entry.beforeSource = EncodedSource();
}

qint64 EraseStrokeCommand::memoryBytes() const
{
    return entry.before.sizeInBytes() + entry.after.sizeInBytes() + entry.beforeSource.bytes.size();
}
