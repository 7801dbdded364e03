// Navigation: wheel zoom about the cursor, zoom steps, framing, panning, and the
// configurable zoom and pan drags. The scroll bars are hidden but carry the view's
// position, so every pan and every anchor correction is a change of their values (and
// panning stops where Qt clamps them at the scene's edge).

#include "canvas/ImageCanvas.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTabletEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

// Smooth filtering comes back this long after the last pan or zoom step.
constexpr int kSmoothRestoreMs = 150;

} // namespace

void ImageCanvas::setupNavigation()
{
    smoothRestoreTimer.setSingleShot(true);
    smoothRestoreTimer.setInterval(kSmoothRestoreMs);
    connect(&smoothRestoreTimer, &QTimer::timeout, this, &ImageCanvas::restoreSmoothing);
    QSettings settings;
    navGesture.settings = NavSettings::load(settings);
}

void ImageCanvas::suspendSmoothing()
{
    if (!smoothSuspended) {
        smoothSuspended = true;
        setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    smoothRestoreTimer.start();
}

void ImageCanvas::restoreSmoothing()
{
    if (!smoothSuspended)
        return;
    smoothSuspended = false;
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    viewport()->update();
}

void ImageCanvas::zoomAt(QPoint anchor, double factor)
{
    const double current = transform().m11();
    const double target = std::clamp(current * factor, kMinZoom, kMaxZoom);
    const double r = target / current;
    // At a limit the step changes nothing at all: no filtering change, no repaint.
    if (std::abs(r - 1.0) * 1e12 <= std::min(std::abs(r), 1.0))
        return;

    suspendSmoothing();

    const QPointF scenePoint = mapToScene(anchor);
    setTransformationAnchor(QGraphicsView::NoAnchor);
    scale(r, r);
    const QPoint back = mapFromScene(scenePoint);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + back.x() - anchor.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + back.y() - anchor.y());

    // Bars that follow items on screen are re-placed here as they join the canvas.
    placeAnimationControls();
    refreshZoomDependentBars();
    refreshEraseAfterZoom();
    updateViewport();
}

void ImageCanvas::panBy(QPoint delta)
{
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    suspendSmoothing();
    placeAnimationControls();
    repaintViewport();
}

void ImageCanvas::frameItems(bool selectionOnly, bool drawNow)
{
    QRectF area;
    if (selectionOnly) {
        for (QGraphicsItem *item : scene->selectedItems())
            area |= item->sceneBoundingRect();
    }
    if (area.isEmpty()) {
        area = QRectF();
        for (QGraphicsItem *item : scene->items())
            area |= item->sceneBoundingRect();
    }
    if (area.isEmpty())
        return;
    const double mx = area.width() * 0.05;
    const double my = area.height() * 0.05;
    area.adjust(-mx, -my, mx, my);
    // Framing is not bound by the zoom limits of the wheel and keys.
    fitInView(area, Qt::KeepAspectRatio);
    // The create tool bar shows sizes on screen, which the new zoom changes.
    placeAnimationControls();
    refreshZoomDependentBars();
    refreshEraseAfterZoom();
    if (drawNow)
        repaintViewport();
    else
        requestViewportFrame();
}

void ImageCanvas::frameViewAction()
{
    frameItems(!scene->selectedItems().isEmpty());
}

void ImageCanvas::wheelEvent(QWheelEvent *event)
{
    const QPoint angle = event->angleDelta();
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    if (d == 0)
        return;
    if (bgRemoveWheel(event))
        return;
    event->accept();
    // One step per event whatever the size of its delta, so a touchpad's stream of small
    // deltas zooms like a wheel's notches.
    zoomAt(event->position().toPoint(), d > 0 ? kZoomStep : kZoomStepOut);
}

// ---- the zoom and pan drags ----------------------------------------------------------

namespace {

Qt::CursorShape gestureCursor(int kind, bool zoomVertical)
{
    if (kind == NavStep::Zoom)
        return zoomVertical ? Qt::SizeVerCursor : Qt::SizeHorCursor;
    return Qt::ClosedHandCursor;
}

} // namespace

bool ImageCanvas::handleNavPress(int button, int modifiers, QPoint pos)
{
    if (!navGesture.press(button, modifiers, pos))
        return false;
    setCursor(gestureCursor(navGesture.state, navGesture.settings.zoomVertical));
    return true;
}

void ImageCanvas::handleNavMove(QPoint pos, int modifiers)
{
    const int previous = navGesture.state;
    const NavStep step = navGesture.move(pos, modifiers);
    if (step.kind != previous)
        setCursor(gestureCursor(step.kind, navGesture.settings.zoomVertical));
    if (step.kind == NavStep::Pan)
        panBy(step.delta);
    else if (step.kind == NavStep::Zoom)
        zoomAt(step.anchor, step.factor);
}

bool ImageCanvas::handleNavRelease(int button)
{
    if (!navGesture.release(button))
        return false;
    tabletNavActive = false;
    restoreToolCursor();
    return true;
}

// ---- tablet navigation --------------------------------------------------------------

bool ImageCanvas::viewportEvent(QEvent *event)
{
    if (handleTabletNavigation(event))
        return true;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
        // Back on the board before its window has the keys: keys let go in another window
        // end what they held (an opacity change, a crop) before the pointer acts.
        if (heldKeysAway)
            releaseKeysLetGoElsewhere();
        break;
    case QEvent::Leave:
        // A hover cursor over a handle does not follow the pointer out of the board.
        releaseOverrideCursor();
        break;
    case QEvent::Resize:
        // The GPU viewport and the text overlay follow the viewport's size through their
        // own event filters; the labels over it are placed here.
        if (hintLabel && hintLabel->isVisible())
            placeHintLabel();
        placeReadoutLabel();
        break;
    default:
        break;
    }
    return QGraphicsView::viewportEvent(event);
}

bool ImageCanvas::handleTabletNavigation(QEvent *event)
{
    const bool tabletDragRuns = tabletNavActive && navGesture.active();
    switch (event->type()) {
    case QEvent::TabletPress: {
        // A press while a drag runs (a mouse drag, or a second pen button) starts nothing
        // and goes to the base view; the pen no longer drives the running drag.
        tabletNavActive = false;
        if (navGesture.active())
            return false;
        auto *tablet = static_cast<QTabletEvent *>(event);
        // Whole pixels, halves rounded away from zero.
        if (!handleNavPress(int(tablet->button()), int(tablet->modifiers()), tablet->position().toPoint()))
            return false;
        tabletNavActive = true;
        event->accept();
        return true;
    }
    case QEvent::TabletMove:
        if (!tabletDragRuns)
            return false;
        handleNavMove(static_cast<QTabletEvent *>(event)->position().toPoint(),
                      int(static_cast<QTabletEvent *>(event)->modifiers()));
        event->accept();
        return true;
    case QEvent::TabletRelease:
        if (!tabletDragRuns)
            return false;
        handleNavRelease(int(static_cast<QTabletEvent *>(event)->button()));
        event->accept();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // The mouse events synthesised from the pen must not act a second time.
        if (!tabletDragRuns)
            return false;
        event->accept();
        return true;
    default:
        return false;
    }
}
