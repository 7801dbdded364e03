// Marks a save, a blocking load, a multi-file import or a frame extraction running on a board for as long as
// the scope lives. Such operations pump the event loop while they run (progress reports,
// the wait for decodes); the canvas refuses board-changing commands meanwhile
// (rejectIfBoardBusy), so nothing can delete or replace items under them. Scopes nest.
// When the outermost scope ends, keys released while the operation held input back are
// released on the board too (releaseKeysReleasedWhileBlocked), and the canvas emits
// boardOperationsEnded. GUI thread.
#pragma once

#include <QPointer>

class ImageCanvas;

// What runs; it chooses the message of the refusal.
enum class BoardOperation { SaveOrLoad, Import, FrameExtraction };

class BoardOperationScope
{
public:
    explicit BoardOperationScope(ImageCanvas *canvas, BoardOperation kind = BoardOperation::SaveOrLoad);
    ~BoardOperationScope();
    BoardOperationScope(const BoardOperationScope &) = delete;
    BoardOperationScope &operator=(const BoardOperationScope &) = delete;

private:
    QPointer<ImageCanvas> canvas;
    BoardOperation kind;
};

// Keys let go while something held the user's input back (UserInputBlocker's record) and
// still held by the canvas (Space, the hold keys, Alt of the pen's sampler) get their
// release now, sent to the canvas as if it had just arrived; the others are dropped from
// the record. Then keys the board held when another window took the keys are looked up
// on the keyboard (ImageCanvas::releaseKeysLetGoElsewhere), which the board could not do
// while busy. Nothing while the board is busy: the end of its operation comes back here.
void releaseKeysReleasedWhileBlocked(ImageCanvas *canvas);
// The same from the event loop, once the caller's work is done.
void releaseKeysReleasedWhileBlockedLater(ImageCanvas *canvas);
