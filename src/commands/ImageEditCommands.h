// Undo entries of pixel edits that replace the whole pixels of one or more images at once
// (round corners). The edit has already installed the new pixels when the command is
// pushed, so the first redo does nothing; undo puts back every image's pixels from before,
// a later redo the edited ones. Memory-aware: the commands hold whole images, which the
// undo budget may release once the entry is old.
#pragma once

#include "commands/ImageEditEntry.h"
#include "commands/MemoryAwareUndoCommand.h"

#include <vector>

class ImageCanvas;

class RoundCornersCommand : public MemoryAwareUndoCommand
{
public:
    // "Round Corners".
    RoundCornersCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries, QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    // Bytes of every image before plus every image after.
    qint64 memoryBytes() const override;

    const std::vector<ImageEditEntry> &editEntries() const { return entries; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    // Installs one side's pixels into every entry's item.
    void install(bool after);

    ImageCanvas *canvas = nullptr;
    std::vector<ImageEditEntry> entries;
    bool skipFirstRedo = true;
};
