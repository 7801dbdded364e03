// Key press and release dispatch: Escape leaves the active tool mode, Space held turns
// a left drag into a pan, and the view's canvas keys rotate, scale, flip, frame, zoom,
// snap to the grid, switch the guides and show or hide the info HUD. Keys that are no
// canvas key fall to handleOtherKey, where the arrow keys nudge the selection.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"

#include <QGraphicsScene>
#include <QKeyEvent>

namespace {

// Ids of the canvas keys handled here (the registry's table).
constexpr int kKeyRotate = 3;
constexpr int kKeyScale = 4;
constexpr int kKeyFlipHorizontal = 8;
constexpr int kKeySort = 9;
constexpr int kKeyFrame = 33;
constexpr int kKeyZoomIn = 34;
constexpr int kKeyZoomOut = 35;
constexpr int kKeySnapToGrid = 37;
constexpr int kKeySmartGuides = 38;
constexpr int kKeyInfoHud = 39;

} // namespace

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

    const bool repeat = event->isAutoRepeat();
    switch (canvasKeyForEvent(event, {}, nullptr)) {
    case 0:
        handleOtherKey(event);
        return;
    case kKeyRotate:
        // Pressed again it commits; from scale mode it cancels the scale first.
        if (repeat)
            break;
        if (toolMode == ModeRotate) {
            commitTransform();
            break;
        }
        if (toolMode == ModeScale)
            cancelTransformMode();
        activateRotateMode();
        break;
    case kKeyScale:
        if (repeat)
            break;
        if (toolMode == ModeScale) {
            commitTransform();
            break;
        }
        if (toolMode == ModeRotate)
            cancelTransformMode();
        activateScaleMode();
        break;
    case kKeyFlipHorizontal:
        flipHorizontal();
        break;
    case kKeySnapToGrid:
        if (!repeat)
            snapToGridHeld = true;
        break;
    case kKeySort:
        if (!event->isAutoRepeat()) {
            sortSelected();
            updateSelectionOverlays();
        }
        break;
    case kKeyFrame:
        frameItems(!scene->selectedItems().isEmpty());
        break;
    case kKeyZoomIn:
        zoomAt(viewport()->rect().center(), kZoomStep);
        break;
    case kKeyZoomOut:
        zoomAt(viewport()->rect().center(), kZoomStepOut);
        break;
    case kKeySmartGuides:
        if (!event->isAutoRepeat())
            toggleSmartGuidesAction();
        break;
    case kKeyInfoHud:
        setInfoHudVisible(!isInfoHudVisible());
        break;
    default:
        QGraphicsView::keyPressEvent(event);
        return;
    }
    event->accept();
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spaceHeld) {
        spaceHeld = false;
        if (!panning)
            applyToolCursor();
    }
    if (!event->isAutoRepeat() && canvasHoldKeyForRelease(event) == kKeySnapToGrid) {
        snapToGridHeld = false;
        gridSnapItem = nullptr;
    }
    QGraphicsView::keyReleaseEvent(event);
}

void ImageCanvas::handleOtherKey(QKeyEvent *event)
{
    // The arrow keys nudge the selection by the grid spacing (ten times with Shift); each
    // press, repeats included, is its own undo entry. Stepping animation frames comes
    // first here once animated items are on the board.
    int dx = 0;
    int dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -1; break;
    case Qt::Key_Right: dx = 1; break;
    case Qt::Key_Up: dy = -1; break;
    case Qt::Key_Down: dy = 1; break;
    default:
        QGraphicsView::keyPressEvent(event);
        return;
    }
    if (scene->selectedItems().isEmpty()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    const double step = gridSettings.spacing * ((event->modifiers() & Qt::ShiftModifier) ? 10.0 : 1.0);
    nudgeSelection(step * dx, step * dy);
    event->accept();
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
