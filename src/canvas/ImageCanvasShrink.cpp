// Shrinking the window around the selection and back: a view command that moves and
// resizes the top-level window so that the board shows just the selection at the current
// zoom, and a second use that restores the window and the view as they were.
//
// The window's geometry is its client area; a window manager puts its frame around it
// and applies a requested geometry when it gets to it. The view has no resize anchor, so
// it keeps its top-left corner through every resize that comes later: it is set once,
// right after the request. The GPU viewport may draw a frame while the window is being
// resized, before the view is in place, and scroll bar changes do not redraw it by
// themselves: the placement asks it for a new frame.

#include "canvas/ImageCanvas.h"

#include "render/RhiViewport.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QMargins>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Smallest board area of a shrunk window, in device-independent pixels per side.
constexpr int kMinShrunkSide = 200;

// Fits `rect` into `area`: a side longer than the area's is cut to it, then the rectangle
// moves right, then bottom, then left, then top, until it lies inside.
QRect fitInside(QRect rect, const QRect &area)
{
    rect.setSize(rect.size().boundedTo(area.size()));
    if (rect.right() > area.right())
        rect.moveRight(area.right());
    if (rect.bottom() > area.bottom())
        rect.moveBottom(area.bottom());
    if (rect.left() < area.left())
        rect.moveLeft(area.left());
    if (rect.top() < area.top())
        rect.moveTop(area.top());
    return rect;
}

// What the window manager's frame adds around the window's client area (nothing without
// a window manager).
QMargins windowFrameMargins(const QWidget *window)
{
    const QRect client = window->geometry();
    const QRect frame = window->frameGeometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

} // namespace

void ImageCanvas::shrinkToSelection()
{
    QWidget *win = window();
    // Shows the view with `zoom` whose scroll bars stand at `scroll`, on the GPU viewport
    // and the overlays alike.
    const auto showView = [this](const QTransform &zoom, QPoint scroll) {
        setTransform(zoom);
        horizontalScrollBar()->setValue(scroll.x());
        verticalScrollBar()->setValue(scroll.y());
        updateSelectionOverlays();
        updateTextOverlay();
        if (rhiViewport)
            rhiViewport->update();
    };

    if (!shrinkSavedGeometry.isNull()) {
        win->setGeometry(shrinkSavedGeometry);
        shrinkSavedGeometry = QRect();
        showView(shrinkSavedTransform, QPoint(shrinkSavedScrollX, shrinkSavedScrollY));
        return;
    }

    QRectF selectionBounds;
    for (QGraphicsItem *item : scene->selectedItems())
        selectionBounds |= item->sceneBoundingRect();
    if (selectionBounds.isEmpty())
        return;

    shrinkSavedGeometry = win->geometry();
    shrinkSavedTransform = transform();
    shrinkSavedScrollX = horizontalScrollBar()->value();
    shrinkSavedScrollY = verticalScrollBar()->value();

    // The selection in viewport pixels, and what the window adds around the canvas.
    const QRectF onScreen = viewportTransform().mapRect(selectionBounds);
    const QPoint topLeft = onScreen.topLeft().toPoint();
    const QSize chrome = win->size() - size();
    const QPoint canvasOffset = mapTo(win, QPoint(0, 0));

    QRect target(viewport()->mapToGlobal(topLeft) - canvasOffset,
                 QSize(chrome.width() + std::max(int(std::ceil(onScreen.width())), kMinShrunkSide),
                       chrome.height() + std::max(int(std::ceil(onScreen.height())), kMinShrunkSide)));
    // The window cannot go below its minimum size (the main window's is larger than the
    // smallest board area): keep inside the screen's work area the rectangle it will
    // really take, with the window manager's frame (a title bar above the screen's top
    // could not be grabbed any more). A selection taller or wider than the work area at
    // this zoom gets a window as large as the work area, showing its top-left part.
    target.setSize(target.size().expandedTo(win->minimumSize()));
    if (QScreen *screen = win->screen()) {
        const QMargins frame = windowFrameMargins(win);
        target = fitInside(target.marginsAdded(frame), screen->availableGeometry()).marginsRemoved(frame);
    }

    const QPointF anchorScene = mapToScene(topLeft);
    win->setGeometry(target);
    setTransform(shrinkSavedTransform); // the zoom stays
    // The selection's top-left corner goes to the board's top-left corner.
    const QPoint shownAt = mapFromScene(anchorScene);
    showView(shrinkSavedTransform, QPoint(horizontalScrollBar()->value() + shownAt.x(),
                                          verticalScrollBar()->value() + shownAt.y()));
}
