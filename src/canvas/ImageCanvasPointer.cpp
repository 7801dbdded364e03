// Mouse press, move and release dispatch. Navigation drags come first: the configurable
// zoom and pan bindings, then the Space or middle-button pan; everything else goes to the
// base view (selection and moving), with the smart guides snapping a dragged selection.

#include "canvas/ImageCanvas.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>

namespace {

// True when a selected item contains the scene point (in its own coordinates).
bool selectionContains(QGraphicsScene *scene, QPointF scenePoint)
{
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (item->contains(item->mapFromScene(scenePoint)))
            return true;
    }
    return false;
}

} // namespace

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const int button = int(event->button());
    guidesArmed = false;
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

    // A left press on the selection (as the base press left it) may become a move that
    // snaps to the guides.
    if (button == Qt::LeftButton && toolMode == ModeIdle && smartGuides.enabled
        && selectionContains(scene, mapToScene(pos))) {
        guidesArmed = true;
        guidesPressPos = pos;
    }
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

    // The base move has placed the dragged items from their press positions; the snap is
    // applied on top of that, afresh on every move.
    const QPoint travel = pos - guidesPressPos;
    const bool snapping = guidesArmed && (event->buttons() & Qt::LeftButton) && rubberBandRect().isNull()
        && std::abs(travel.x()) + std::abs(travel.y()) >= QApplication::startDragDistance();
    if (snapping)
        snapSelectionToGuides();
    else
        clearGuideLines();
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const int button = int(event->button());
    if (button == Qt::LeftButton) {
        guidesArmed = false;
        clearGuideLines();
    }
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
