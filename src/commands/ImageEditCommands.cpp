/*
 * Swaps whole images in and out of items on undo and redo. Both directions run through install,
 * which picks one side of each entry, while the concrete edits add just their text. The entries
 * are the command's one store of pixels: once releaseMemory has emptied them, install finds null
 * images and changes no item.
 */
#include "commands/ImageEditCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/MovableImageItem.h"

PixelSwapCommand::PixelSwapCommand(ImageCanvas *canvasIn, std::vector<ImageEditEntry> entriesIn,
                                   const QString &text, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(text);
}

void PixelSwapCommand::undoChange()
{
    install(false);
}

void PixelSwapCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    install(true);
}

void PixelSwapCommand::install(bool after)
{
    for (const ImageEditEntry &entry : entries) {
        MovableImageItem *item = entry.item;
        const QImage &image = after ? entry.after : entry.before;
        // An entry without an item or without pixels on the wanted side is passed over; the others
        // still swap.
        if (!item || image.isNull())
            continue;
        item->setSourceImage(image);
        // The pixels from before are the image they were, bytes and all.
        if (after)
            item->markPixelsEdited();
        else
            item->restoreEncodedSource(entry.beforeSource);
        // Large images rebuild their mip chain off the GUI thread.
        if (canvas)
            canvas->refreshItemPixels(item);
    }
    if (canvas)
        canvas->updateViewport();
}

void PixelSwapCommand::releaseMemory()
{
    // QImage shares its data implicitly, so pixels an item still holds outlive this. The entries
    // themselves stay, with their item pointers.
    for (ImageEditEntry &entry : entries) {
        entry.before = QImage();
        entry.after = QImage();
        entry.beforeSource = EncodedSource();
    }
}

qint64 PixelSwapCommand::memoryBytes() const
{
    // A 100 x 50 image at 4 bytes per pixel on both sides counts 20000 + 20000, plus its encoded
    // bytes; null images add 0.
    qint64 bytes = 0;
    for (const ImageEditEntry &entry : entries)
        bytes += entry.before.sizeInBytes() + entry.after.sizeInBytes() + entry.beforeSource.bytes.size();
    return bytes;
}

RoundCornersCommand::RoundCornersCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries,
                                         QUndoCommand *parent)
    : PixelSwapCommand(canvas, std::move(entries), commandText("Round Corners"), parent)
{
}

RemoveBackgroundCommand::RemoveBackgroundCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries,
                                                 QUndoCommand *parent)
    : PixelSwapCommand(canvas, std::move(entries), commandText("Remove Background"), parent)
{
}
