// Dragging items out of the window.
//
// A left press that begins an item drag in idle mode, with a board item selected, makes
// the drag a candidate. Once the pointer, still held, goes more than 6 px past the
// viewport's edge, the items go back where the press found them, the scene's item drag is
// ended without a move entry, and the selected board items are handed to CanvasDragExport
// as files for other programs. The system drag starts from a zero-delay shot, after the
// move event that triggered it has been handled.

#include "canvas/ImageCanvas.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "transfer/CanvasDragExport.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace {

// How far past the viewport's edge (pixels) the pointer may go before the drag leaves.
constexpr int kDragOutMargin = 6;

} // namespace

void ImageCanvas::armDragOut(QPoint pressPos)
{
    dragOutCandidate = false;
    if (toolMode != ModeIdle || lockApplied)
        return;
    QGraphicsItem *grabber = scene->mouseGrabberItem();
    if (!grabber || !(grabber->flags() & QGraphicsItem::ItemIsMovable))
        return;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (dynamic_cast<MovableImageItem *>(item)) {
            dragOutCandidate = true;
            dragOutPressPos = pressPos;
            return;
        }
    }
}

bool ImageCanvas::maybeStartDragOut(QPoint position)
{
    const QRect r = viewport()->rect();
    if (position.x() >= r.left() - kDragOutMargin && position.y() >= r.top() - kDragOutMargin
        && position.x() <= r.right() + kDragOutMargin && position.y() <= r.bottom() + kDragOutMargin)
        return false;

    // Board items only (checked here, so the casts below hold).
    QList<QGraphicsItem *> items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (dynamic_cast<MovableImageItem *>(item))
            items.append(item);
    }
    if (items.isEmpty())
        return false;

    // The scene's item drag ends here, through a release of its own, so no later move of
    // this press drags the items again (the platform's drag loop may swallow the real
    // release).
    if (scene->mouseGrabberItem()) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(position),
                            QPointF(viewport()->mapToGlobal(position)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QGraphicsView::mouseReleaseEvent(&release);
    }
    if (axisLockActive)
        releaseAxisLock();

    // Everything the drag displaced goes back to where the press found it: the dragged
    // board items, and selected groups moved along with them.
    for (QGraphicsItem *item : items) {
        auto *board = static_cast<MovableImageItem *>(item);
        if (board->hasDragStart)
            board->setPos(board->dragStartPos);
    }
    for (QGraphicsItem *item : movedSet()) {
        if (GroupItem *group = GroupItem::fromItem(item); group && group->hasDragStart)
            group->setPos(group->dragStartPos);
    }
    dragOutCandidate = false;

    QPointer<QWidget> source = viewport();
    QPointer<ImageCanvas> canvas = this;
    QTimer::singleShot(0, this, [canvas, source, items] {
        if (!canvas || !source)
            return;
        // Items that left the board since the move are not dragged.
        const QList<QGraphicsItem *> onBoard = canvas->scene->items();
        const QSet<QGraphicsItem *> present(onBoard.begin(), onBoard.end());
        QList<QGraphicsItem *> still;
        for (QGraphicsItem *item : items) {
            if (present.contains(item))
                still.append(item);
        }
        CanvasDragExport::startDrag(source, still);
    });

    // No move entry: the starts are forgotten, so the release commits nothing.
    for (QGraphicsItem *item : items)
        static_cast<MovableImageItem *>(item)->hasDragStart = false;
    for (QGraphicsItem *item : movedSet()) {
        if (GroupItem *group = GroupItem::fromItem(item))
            group->hasDragStart = false;
    }
    shiftTogglePending = false;
    shiftToggleItem = nullptr;
    gridSnapItem = nullptr;
    guidesArmed = false;
    clearGuideLines();
    if (dropTargetGroup) {
        dropTargetGroup->setDropHighlight(false);
        dropTargetGroup = nullptr;
    }
    updateSelectionOverlays();
    repaintViewport();
    return true;
}
