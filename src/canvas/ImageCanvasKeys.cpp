// Key press and release dispatch: Escape leaves the active tool mode, Space held turns
// a left drag into a pan.

#include "canvas/ImageCanvas.h"

#include <QKeyEvent>

void ImageCanvas::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && toolMode != ModeIdle) {
        // The wrap drag is the one mode cancelActiveTool leaves alone; Escape ends it too.
        if (toolMode == ModeTextWrap)
            leaveToolMode();
        else
            cancelActiveTool();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceHeld = true;
        if (!panning)
            setCursor(Qt::OpenHandCursor);
    }
    QGraphicsView::keyPressEvent(event);
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spaceHeld) {
        spaceHeld = false;
        if (!panning)
            applyToolCursor();
    }
    QGraphicsView::keyReleaseEvent(event);
}

void ImageCanvas::focusOutEvent(QFocusEvent *event)
{
    // A Space release that happens elsewhere never arrives here.
    if (spaceHeld && !panning) {
        spaceHeld = false;
        applyToolCursor();
    }
    QGraphicsView::focusOutEvent(event);
}
