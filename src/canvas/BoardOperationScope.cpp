#include "canvas/BoardOperationScope.h"

#include "canvas/ImageCanvas.h"
#include "project/UserInputBlocker.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>


BoardOperationScope::BoardOperationScope(ImageCanvas *canvas, BoardOperation kind)
    : canvas(canvas)
    , kind(kind)
{
    if (!canvas)
        return;
    ++canvas->boardOperationDepth;
    if (kind == BoardOperation::Import)
        ++canvas->importOperationDepth;
    else if (kind == BoardOperation::FrameExtraction)
        ++canvas->extractionOperationDepth;
}

BoardOperationScope::~BoardOperationScope()
{
    if (!canvas)
        return;
    --canvas->boardOperationDepth;
    if (kind == BoardOperation::Import)
        --canvas->importOperationDepth;
    else if (kind == BoardOperation::FrameExtraction)
        --canvas->extractionOperationDepth;
    // The operation held the user's input back: keys let go meanwhile are let go on the
    // board as well.
    if (canvas->boardOperationDepth == 0) {
        releaseKeysReleasedWhileBlockedLater(canvas);
        emit canvas->boardOperationsEnded();
    }
}

void releaseKeysReleasedWhileBlocked(ImageCanvas *canvas)
{
    if (!canvas || canvas->boardBusy())
        return;
    const QList<int> released = UserInputBlocker::takeKeysReleasedWhileBlocked();
    for (const int key : released) {
        if (!canvas->holdsKey(key))
            continue;
        QKeyEvent release(QEvent::KeyRelease, key, QGuiApplication::queryKeyboardModifiers());
        QCoreApplication::sendEvent(canvas, &release);
    }
    // The keys may have come back while the operation ran (a file chosen in the import
    // dialog: the window is active again before the import is over), when the board
    // could not yet look at what was let go in the other window; it looks now, so a
    // crop or an opacity change does not wait for the pointer.
    if (canvas->heldKeysAway)
        canvas->releaseKeysLetGoElsewhere();
}

void releaseKeysReleasedWhileBlockedLater(ImageCanvas *canvas)
{
    QTimer::singleShot(0, canvas, [canvas = QPointer<ImageCanvas>(canvas)] { releaseKeysReleasedWhileBlocked(canvas); });
}
