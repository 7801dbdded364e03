// The undo entry of a background removal: every target image's pixels before and after.
// The removal has already installed the new pixels when the command is pushed, so the
// first redo does nothing; undo puts back every image's pixels from before, a later redo
// the cleared ones. Memory-aware: it holds whole images, which the undo budget may
// release once the entry is old.
#pragma once

#include "commands/ImageEditEntry.h"
#include "commands/MemoryAwareUndoCommand.h"

#include <vector>

class ImageCanvas;

class RemoveBackgroundCommand : public MemoryAwareUndoCommand
{
public:
    // "Remove Background".
    RemoveBackgroundCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries, QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    // Bytes of every image before plus every image after.
    qint64 memoryBytes() const override;

    const std::vector<ImageEditEntry> &editEntries() const { return entries; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    void install(bool after);

    ImageCanvas *canvas = nullptr;
    std::vector<ImageEditEntry> entries;
    bool skipFirstRedo = true;
};
