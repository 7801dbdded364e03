// The handle drags of a single selected shape: an arrow's end points (mode 3), a
// rectangle's corner radius or an arrow's head roundness (mode 4), and a side or corner
// of a rectangle or ellipse (mode 5). Each drag lives from the press on its handle to the
// release, which pushes one "Adjust Shape" entry when the shape changed; Escape, undo,
// redo, clearing the board and the shape leaving the scene put the shape back as the
// press found it, with no entry.
//
// The shape's geometry is kept in item coordinates, so rotated and scaled shapes follow
// the pointer as they show on screen; a flipped arrow's ends are taken as drawn.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/SelectionOrder.h"
#include "items/AnnotationItem.h"

#include <QGraphicsScene>

#include <algorithm>

namespace {

// One screen pixel of corner-radius drag is one screen pixel of radius; the zoom is
// raised to this before dividing.
constexpr double kMinZoomForRadius = 0.0001;
// A full 80 pixels of travel takes the arrowhead roundness from 0 to 1.
constexpr double kRoundnessPerPixel = 0.0125;

bool sameShapeRect(const QRectF &a, const QRectF &b)
{
    return nearlyEqual(a.topLeft(), b.topLeft()) && nearlyEqual(a.width(), b.width())
        && nearlyEqual(a.height(), b.height());
}

} // namespace

bool ImageCanvas::shapeHandleDragActive() const
{
    return arrowDragItem || shapeParamItem || shapeResizeItem;
}

bool ImageCanvas::pressOnShapeHandle(int handle, QPointF scenePoint, Qt::KeyboardModifiers modifiers)
{
    // The first selected item; the frame offers these handles only for a single shape.
    QGraphicsItem *first = nullptr;
    if (selectionOrder && !selectionOrder->order.empty())
        first = selectionOrder->order.front();
    else if (!scene->selectedItems().isEmpty())
        first = scene->selectedItems().first();
    auto *shape = dynamic_cast<AnnotationItem *>(first);
    if (!shape || shapeHandleDragActive())
        return false;

    if (handle == int(SelectionHandle::ArrowStart) || handle == int(SelectionHandle::ArrowEnd)) {
        if (shape->shapeType != AnnotationItem::Arrow)
            return false;
        arrowDragItem = shape;
        arrowDragHandle = handle;
        arrowDragStartP1 = shape->p1;
        arrowDragStartP2 = shape->p2;
        toolMode = ModeArrowEndpoint;
        return true;
    }
    if (handle == int(SelectionHandle::CornerRadius) || handle == int(SelectionHandle::ArrowRoundness)) {
        shapeParamItem = shape;
        shapeParamHandle = handle;
        shapeParamPressScenePos = scenePoint;
        if (handle == int(SelectionHandle::CornerRadius)) {
            shapeParamStartValue = shape->cornerRadius;
            // One screen pixel, in scene units.
            shapeParamPerPixel = 1.0 / std::max(transform().m11(), kMinZoomForRadius);
        } else {
            shapeParamStartValue = shape->arrowRoundness;
            shapeParamPerPixel = kRoundnessPerPixel;
        }
        toolMode = ModeShapeParameter;
        return true;
    }
    const bool altWithoutCtrl = (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier);
    if (handle >= int(SelectionHandle::TopLeft) && handle <= int(SelectionHandle::RightEdge) && !altWithoutCtrl
        && scene->selectedItems().size() == 1
        && (shape->shapeType == AnnotationItem::Rectangle || shape->shapeType == AnnotationItem::Ellipse)) {
        const QRectF r = shape->rect;
        const QPointF press = shape->mapFromScene(scenePoint);
        // The side that moves is the one on the press's side of the centre.
        const int xDir = press.x() < r.center().x() ? -1 : 1;
        const int yDir = press.y() < r.center().y() ? -1 : 1;
        const bool topOrBottom = handle == int(SelectionHandle::TopEdge) || handle == int(SelectionHandle::BottomEdge);
        const bool leftOrRight = handle == int(SelectionHandle::LeftEdge) || handle == int(SelectionHandle::RightEdge);
        shapeResizeItem = shape;
        shapeResizeStartRect = r;
        shapeResizePressPos = press;
        shapeResizeXDir = topOrBottom ? 0 : xDir;
        shapeResizeYDir = leftOrRight ? 0 : yDir;
        toolMode = ModeShapeResize;
        return true;
    }
    return false;
}

void ImageCanvas::shapeHandleDragStep(QPoint pos, QPointF scenePoint, Qt::KeyboardModifiers modifiers)
{
    if (toolMode == ModeArrowEndpoint && arrowDragItem) {
        AnnotationItem *shape = arrowDragItem;
        const bool dragsStart = arrowDragHandle == int(SelectionHandle::ArrowStart);
        // The ends as drawn: the handle sits on the drawn end and moves it, also on a
        // flipped arrow.
        const QPointF start = shape->drawnStart();
        const QPointF end = shape->drawnEnd();
        QPointF point = scenePoint;
        if (modifiers & Qt::ShiftModifier) {
            // 45-degree steps about the end that stays.
            const QPointF fixed = shape->mapToScene(dragsStart ? end : start);
            point = snapTo45Degrees(fixed, point);
        }
        const QPointF itemPoint = shape->mapFromScene(point);
        if (dragsStart)
            shape->setDrawnLine(itemPoint, end);
        else
            shape->setDrawnLine(start, itemPoint);
        updateSelectionOverlays();
    } else if (toolMode == ModeShapeParameter && shapeParamItem) {
        AnnotationItem *shape = shapeParamItem;
        // Horizontal travel from where the press point shows now.
        const double d = (pos.x() - mapFromScene(shapeParamPressScenePos).x()) * shapeParamPerPixel;
        if (shapeParamHandle == int(SelectionHandle::CornerRadius)) {
            const double limit = std::min(shape->rect.width(), shape->rect.height()) / 2.0;
            shape->setCornerRadius(std::max(std::min(shapeParamStartValue + d, limit), 0.0));
        } else {
            shape->setArrowRoundness(std::max(std::min(shapeParamStartValue + d, 1.0), 0.0));
        }
        updateSelectionOverlays();
        syncCreateToolBar();
    } else if (toolMode == ModeShapeResize && shapeResizeItem) {
        AnnotationItem *shape = shapeResizeItem;
        const QPointF delta = shape->mapFromScene(scenePoint) - shapeResizePressPos;
        QRectF r = shapeResizeStartRect;
        if (shapeResizeXDir < 0)
            r.setLeft(r.left() + delta.x());
        else if (shapeResizeXDir > 0)
            r.setRight(r.right() + delta.x());
        if (shapeResizeYDir < 0)
            r.setTop(r.top() + delta.y());
        else if (shapeResizeYDir > 0)
            r.setBottom(r.bottom() + delta.y());
        shape->setRect(r.normalized());
        updateSelectionOverlays();
    }
}

bool ImageCanvas::commitShapeHandleDrag()
{
    if (!shapeHandleDragActive())
        return false;
    if (AnnotationItem *shape = arrowDragItem) {
        if (!nearlyEqual(shape->p1, arrowDragStartP1) || !nearlyEqual(shape->p2, arrowDragStartP2)) {
            ShapeGeometry before = shapeGeometryOf(shape);
            before.p1 = arrowDragStartP1;
            before.p2 = arrowDragStartP2;
            pushUndoCommand(new AdjustShapeGeometryCommand(this, shape, before, shapeGeometryOf(shape)));
        }
    } else if (AnnotationItem *shape = shapeParamItem) {
        const bool radius = shapeParamHandle == int(SelectionHandle::CornerRadius);
        const double now = radius ? shape->cornerRadius : shape->arrowRoundness;
        if (!nearlyEqual(now, shapeParamStartValue)) {
            ShapeGeometry before = shapeGeometryOf(shape);
            (radius ? before.cornerRadius : before.arrowRoundness) = shapeParamStartValue;
            pushUndoCommand(new AdjustShapeGeometryCommand(this, shape, before, shapeGeometryOf(shape)));
        }
    } else if (AnnotationItem *shape = shapeResizeItem) {
        if (!sameShapeRect(shape->rect, shapeResizeStartRect)) {
            ShapeGeometry before = shapeGeometryOf(shape);
            before.rect = shapeResizeStartRect;
            pushUndoCommand(new AdjustShapeGeometryCommand(this, shape, before, shapeGeometryOf(shape)));
        }
    }
    endShapeHandleDrag();
    repaintViewport();
    return true;
}

void ImageCanvas::cancelShapeHandleDrag()
{
    if (!shapeHandleDragActive())
        return;
    const bool parameter = shapeParamItem != nullptr;
    restoreShapeHandleTarget();
    endShapeHandleDrag();
    updateSelectionOverlays();
    repaintViewport();
    if (parameter)
        syncCreateToolBar();
}

void ImageCanvas::restoreShapeHandleTarget()
{
    if (arrowDragItem)
        arrowDragItem->setLine(arrowDragStartP1, arrowDragStartP2);
    if (AnnotationItem *shape = shapeParamItem) {
        if (shapeParamHandle == int(SelectionHandle::CornerRadius))
            shape->setCornerRadius(shapeParamStartValue);
        else
            shape->setArrowRoundness(shapeParamStartValue);
    }
    if (shapeResizeItem)
        shapeResizeItem->setRect(shapeResizeStartRect);
}

void ImageCanvas::endShapeHandleDrag()
{
    arrowDragItem = nullptr;
    arrowDragHandle = 0;
    shapeParamItem = nullptr;
    shapeParamHandle = 0;
    shapeResizeItem = nullptr;
    shapeResizeXDir = 0;
    shapeResizeYDir = 0;
    if (toolMode == ModeArrowEndpoint || toolMode == ModeShapeParameter || toolMode == ModeShapeResize)
        toolMode = createModePinned ? ModeCreate : ModeIdle;
}

void ImageCanvas::forgetShapeHandleTargets(const QSet<QGraphicsItem *> &leaving)
{
    const bool held = (arrowDragItem && leaving.contains(arrowDragItem))
        || (shapeParamItem && leaving.contains(shapeParamItem)) || (shapeResizeItem && leaving.contains(shapeResizeItem));
    // The shape is on its way out (a removal or an undo): it leaves as the press found it,
    // and nothing is redrawn while it goes.
    if (held) {
        restoreShapeHandleTarget();
        endShapeHandleDrag();
    }
}
