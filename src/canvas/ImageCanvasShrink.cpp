// Shrinking the window around the selection and back: a view command that moves and
// resizes the top-level window so that the board shows just the selection at the current
// zoom, and a second use that restores the window and the view as they were.

#include "canvas/ImageCanvas.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// Smallest board area of a shrunk window, in device-independent pixels per side.
constexpr int kMinShrunkSide = 200;

// Moves (never resizes) `rect` into `area`: right, then bottom, then left, then top, so
// that a rectangle larger than the area is pinned at its left and top.
QRect moveInside(QRect rect, const QRect &area)
{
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

} // namespace

void ImageCanvas::shrinkToSelection()
{
    QWidget *win = window();
    if (!shrinkSavedGeometry.isNull()) {
        win->setGeometry(shrinkSavedGeometry);
        shrinkSavedGeometry = QRect();
        setTransform(shrinkSavedTransform);
        horizontalScrollBar()->setValue(shrinkSavedScrollX);
        verticalScrollBar()->setValue(shrinkSavedScrollY);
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
    // smallest board area): keep inside the screen the rectangle it will really take.
    target.setSize(target.size().expandedTo(win->minimumSize()));
    if (QScreen *screen = win->screen())
        target = moveInside(target, screen->availableGeometry());

    const QPointF anchorScene = mapToScene(topLeft);
    win->setGeometry(target);
    setTransform(shrinkSavedTransform); // the zoom stays
    // The selection's top-left corner goes to the board's top-left corner.
    const QPoint shownAt = mapFromScene(anchorScene);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + shownAt.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + shownAt.y());
}
