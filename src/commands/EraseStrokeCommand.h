// The undo entry of one eraser stroke. The eraser has already installed the erased pixels
// when the command is pushed, so the first redo does nothing; undo puts back the pixels
// from before the stroke with the encoded source they had, a later redo the erased ones. Memory-aware: it holds two whole
// images, which the undo budget may release once the entry is old.
#pragma once

#include "commands/ImageEditEntry.h"
#include "commands/MemoryAwareUndoCommand.h"

class ImageCanvas;

class EraseStrokeCommand : public MemoryAwareUndoCommand
{
public:
    // "Erase".
    EraseStrokeCommand(ImageCanvas *canvas, ImageEditEntry entry, QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    // Bytes of the image before plus the image after, and of the encoded source before.
    qint64 memoryBytes() const override;

    const ImageEditEntry &editEntry() const { return entry; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    // Installs the pixels; with `source` they are the ones from before and take it back,
    // without they are the erased ones.
    void install(const QImage &image, const EncodedSource *source);

    ImageCanvas *canvas = nullptr;
    ImageEditEntry entry;
    bool skipFirstRedo = true;
};
