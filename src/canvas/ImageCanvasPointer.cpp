// Mouse press, move and release dispatch. Navigation drags come first: the configurable
// zoom and pan bindings, then the Space or middle-button pan; everything else goes to the
// base view (selection and moving).

#include "canvas/ImageCanvas.h"

#include <QMouseEvent>

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int button = int(event->button());
    if (handleNavPress(button, int(event->modifiers()), pos)) {
        event->accept();
        return;
    }
    const bool spacePan = button == Qt::LeftButton && spaceHeld;
    const bool middlePan = button == Qt::MiddleButton && !(event->modifiers() & Qt::ControlModifier);
    if (spacePan || middlePan) {
        panning = true;
        panButton = button;
        lastPanPos = pos;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (navGesture.active()) {
        handleNavMove(pos, int(event->modifiers()));
        event->accept();
        return;
    }
    if (panning) {
        panBy(pos - lastPanPos);
        lastPanPos = pos;
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const int button = int(event->button());
    if (handleNavRelease(button)) {
        event->accept();
        return;
    }
    if (panning && button == panButton) {
        panning = false;
        if (spaceHeld)
            setCursor(Qt::OpenHandCursor);
        else
            applyToolCursor();
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}
