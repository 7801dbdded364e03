// Marks a save, a blocking load, a multi-file import or a frame extraction running on a board for as long as
// the scope lives. Such operations pump the event loop while they run (progress reports,
// the wait for decodes); the canvas refuses board-changing commands meanwhile
// (rejectIfBoardBusy), so nothing can delete or replace items under them. Scopes nest.
// GUI thread.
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
