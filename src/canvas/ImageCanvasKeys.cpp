// Key press and release dispatch: Escape leaves the active tool mode, Space held turns
// a left drag into a pan, and the view's canvas keys frame, zoom, switch the guides and
// show or hide the info HUD.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"

#include <QGraphicsScene>
#include <QKeyEvent>

namespace {

// Ids of the canvas keys handled here (the registry's table).
constexpr int kKeyFrame = 33;
constexpr int kKeyZoomIn = 34;
constexpr int kKeyZoomOut = 35;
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

    switch (canvasKeyForEvent(event, {}, nullptr)) {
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
