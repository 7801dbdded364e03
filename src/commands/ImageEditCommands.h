// Undo entries of pixel edits that replace the whole pixels of one or more images at once
// (round corners, background removal). The edit has already installed the new pixels when
// the command is pushed, so the first redo does nothing; undo puts back every image's
// pixels from before with the encoded source they had, a later redo the edited ones. Memory-aware: the commands hold whole
// images, which the undo budget may release once the entry is old.
#pragma once

#include "commands/ImageEditEntry.h"
#include "commands/MemoryAwareUndoCommand.h"

#include <QString>

#include <vector>

class ImageCanvas;

// Swaps every entry's item between its pixels before and after, under the undo text
// `text`. Each edit below is this command under its own text.
class PixelSwapCommand : public MemoryAwareUndoCommand
{
public:
    PixelSwapCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries, const QString &text,
                     QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    // Bytes of every image before plus every image after, and of the encoded sources.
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

class RoundCornersCommand : public PixelSwapCommand
{
public:
    // "Round Corners".
    RoundCornersCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries, QUndoCommand *parent = nullptr);
};

class RemoveBackgroundCommand : public PixelSwapCommand
{
public:
    // "Remove Background".
    RemoveBackgroundCommand(ImageCanvas *canvas, std::vector<ImageEditEntry> entries, QUndoCommand *parent = nullptr);
};
