// Rotate and scale: the key and menu modes (8 rotate, 9 scale) and the drags on the
// selection frame's handles (1 scale, 2 rotate) share one mechanism. The selection is
// captured when the drag starts, every pointer step is applied to the captured values,
// and the drag ends with one TransformCommand (commit) or the captured values restored
// (cancel). Also here: the resize drag of an unselected group's background.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/ToolCursors.h"
#include "commands/GroupCommands.h"
#include "commands/PlacementCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QLineF>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// A scale never goes below 1 % or above 100 times the captured scale.
constexpr double kMinScaleFactor = 0.01;
constexpr double kMaxScaleFactor = 100.0;

bool sameRect(const QRectF &a, const QRectF &b)
{
    return nearlyEqual(a.topLeft(), b.topLeft()) && nearlyEqual(a.width(), b.width())
        && nearlyEqual(a.height(), b.height());
}

// A scene position expressed in the item's parent (the position itself at top level).
QPointF sceneToParent(const QGraphicsItem *item, QPointF scenePoint)
{
    const QGraphicsItem *parent = item->parentItem();
    return parent ? parent->mapFromScene(scenePoint) : scenePoint;
}

void relayoutParentGroups(const std::vector<TransformCapture> &captures)
{
    QSet<GroupItem *> groups;
    for (const TransformCapture &c : captures) {
        if (GroupItem *group = GroupItem::fromItem(c.item->parentItem()))
            groups.insert(group);
    }
    for (GroupItem *group : std::as_const(groups))
        group->relayoutNow();
}

} // namespace

// ---- begin, step, commit, cancel ------------------------------------------------------

QPointF ImageCanvas::cursorScenePos() const
{
    return mapToScene(viewport()->mapFromGlobal(QCursor::pos()));
}

bool ImageCanvas::isOverFrameHandle(QPointF viewPoint) const
{
    if (scene->selectedItems().isEmpty() || !selectionFrame.valid)
        return false;
    return selectionFrame.hitTest(viewPoint, viewportTransform(), selectionIsAllStrokes()) != SelectionHandle::None;
}

void ImageCanvas::beginTransformDrag(int mode, QPointF pivot, int handle)
{
    if (rejectIfLocked())
        return;
    releaseOverrideCursor();
    toolMode = mode;
    transformPivot = pivot;
    transformCaptures.clear();
    // Selected groups carry their members, so a member of a selected group is not
    // captured on its own (it would turn twice).
    for (QGraphicsItem *item : scene->selectedItems()) {
        const bool group = GroupItem::fromItem(item) != nullptr;
        const bool board = dynamic_cast<MovableImageItem *>(item) != nullptr;
        if (!group && !board)
            continue;
        if (board && item->parentItem() && GroupItem::fromItem(item->parentItem()) && item->parentItem()->isSelected())
            continue;
        transformCaptures.push_back({item, item->pos(), item->scenePos(), item->rotation(), item->scale()});
    }
    setDragMode(QGraphicsView::NoDrag);
    viewport()->setMouseTracking(true);

    if (mode == ModeRotate || mode == ModeHandleRotate)
        setCursor(rotateModeCursor());
    else if (mode == ModeScale)
        setCursor(Qt::SizeFDiagCursor);
    Q_UNUSED(handle);
}

void ImageCanvas::transformDragStep(QPointF scenePoint, Qt::KeyboardModifiers modifiers)
{
    if (toolMode == ModeRotate || toolMode == ModeHandleRotate) {
        const QPointF d = scenePoint - transformPivot;
        double angle = (std::atan2(d.y(), d.x()) - rotateStartAngle) * kDegreesPerRadian;
        if (modifiers & Qt::ShiftModifier)
            angle = std::round(angle / 45.0) * 45.0; // std::round: halves away from zero
        applyRotation(angle);
        repaintViewport();
    } else if (toolMode == ModeScale || toolMode == ModeHandleScale) {
        const double distance = QLineF(transformPivot, scenePoint).length();
        const double factor = std::max(distance / scaleStartDistance, kMinScaleFactor);
        // Shift scales each item about its own centre, on a frame handle only.
        applyScale(factor, toolMode == ModeHandleScale && (modifiers & Qt::ShiftModifier));
        repaintViewport();
    } else if (shapeHandleDragActive()) {
        shapeHandleDragStep(lastPointerPos, scenePoint, modifiers);
        repaintViewport();
    } else if (toolMode == ModeEdgeDrag) {
        updateEdgeDrag(scenePoint);
    }
}

void ImageCanvas::applyRotation(double degrees)
{
    const double c = std::cos(degrees * kRadiansPerDegree);
    const double s = std::sin(degrees * kRadiansPerDegree);
    const QPointF p = transformPivot;
    for (const TransformCapture &capture : transformCaptures) {
        const QPointF v = capture.scenePos - p;
        const QPointF turned(p.x() + v.x() * c - v.y() * s, p.y() + v.y() * c + v.x() * s);
        // Items turn about their own origin (no transform origin point is set).
        capture.item->setPos(sceneToParent(capture.item, turned));
        capture.item->setRotation(capture.rotation + degrees);
    }
    relayoutParentGroups(transformCaptures);
    updateSelectionOverlays();
}

void ImageCanvas::applyScale(double factor, bool aboutOwnCentres)
{
    factor = std::clamp(factor, kMinScaleFactor, kMaxScaleFactor);
    for (const TransformCapture &capture : transformCaptures) {
        QGraphicsItem *item = capture.item;
        if (aboutOwnCentres) {
            item->setPos(capture.pos);
            item->setScale(capture.scale);
            const QPointF before = item->sceneBoundingRect().center();
            item->setScale(capture.scale * factor);
            const QPointF after = item->sceneBoundingRect().center();
            item->setPos(item->pos() + sceneToParent(item, before) - sceneToParent(item, after));
        } else {
            const QPointF scaled = transformPivot + (capture.scenePos - transformPivot) * factor;
            item->setPos(sceneToParent(item, scaled));
            item->setScale(capture.scale * factor);
        }
    }
    relayoutParentGroups(transformCaptures);
    updateSelectionOverlays();
}

void ImageCanvas::commitTransform()
{
    std::vector<TransformCommand::Entry> entries;
    for (const TransformCapture &c : transformCaptures) {
        QGraphicsItem *item = c.item;
        const bool moved = !nearlyEqual(item->pos(), c.pos);
        const bool turned = std::abs(item->rotation() - c.rotation) > 1e-12;
        const bool scaled = std::abs(item->scale() - c.scale) > 1e-12;
        if (moved || turned || scaled)
            entries.push_back({item, c.pos, item->pos(), c.rotation, item->rotation(), c.scale, item->scale()});
    }
    if (!entries.empty())
        pushUndoCommand(new TransformCommand(this, std::move(entries)));
    endTransformCommon();
}

void ImageCanvas::cancelTransformMode()
{
    // Escape and the other ways out of modes 3-5 end a shape handle drag.
    if (shapeHandleDragActive()) {
        cancelShapeHandleDrag();
        return;
    }
    for (const TransformCapture &c : transformCaptures) {
        c.item->setPos(c.pos);
        c.item->setRotation(c.rotation);
        c.item->setScale(c.scale);
    }
    endTransformCommon();
}

void ImageCanvas::endTransformCommon()
{
    // The next move of these items starts from where the transform left them.
    for (const TransformCapture &c : transformCaptures) {
        if (auto *board = dynamic_cast<MovableImageItem *>(c.item)) {
            board->dragStartPos = board->pos();
            board->hasDragStart = true;
        } else if (GroupItem *group = GroupItem::fromItem(c.item)) {
            group->dragStartPos = group->pos();
            group->hasDragStart = true;
        }
    }
    const std::vector<TransformCapture> ended = std::move(transformCaptures);
    transformCaptures.clear();
    toolMode = createModePinned ? ModeCreate : ModeIdle;
    mouseScaleActive = false;
    setDragMode(QGraphicsView::RubberBandDrag);
    setCursor(Qt::ArrowCursor);
    relayoutParentGroups(ended);
    updateSelectionOverlays();
    updateViewport();
}

// ---- the rotate and scale modes -------------------------------------------------------

void ImageCanvas::activateRotateMode()
{
    if (refuseToolEntry() || scene->selectedItems().isEmpty())
        return;
    selectionFrame.rebuild(scene);
    if (!selectionFrame.valid)
        return;
    beginTransformDrag(ModeRotate, selectionFrame.rect.center(), 0);
    if (toolMode != ModeRotate)
        return;
    const QPointF d = cursorScenePos() - transformPivot;
    rotateStartAngle = std::atan2(d.y(), d.x());
}

void ImageCanvas::activateScaleMode()
{
    if (rejectIfLockedKeepingKeyMode())
        return;
    // Create mode with the select tool counts as idle.
    if (toolMode != ModeIdle && toolMode != ModeCreate)
        return;
    if (scene->selectedItems().isEmpty())
        return;
    selectionFrame.rebuild(scene);
    if (!selectionFrame.valid)
        return;
    beginTransformDrag(ModeScale, selectionFrame.rect.center(), 0);
    if (toolMode != ModeScale)
        return;
    scaleStartDistance = std::max(QLineF(transformPivot, cursorScenePos()).length(), 1.0);
}

// ---- handle presses -------------------------------------------------------------------

bool ImageCanvas::pressOnFrameHandle(QPoint pos, QPointF scenePoint, Qt::KeyboardModifiers modifiers)
{
    if (!selectionFrame.valid)
        return false;
    const int handle = int(selectionFrame.hitTest(pos, viewportTransform(), selectionIsAllStrokes()));
    if (handle == 0)
        return false;
    // Shift on an edge handle crops or extends a single image's edge; with Alt it does
    // only when Ctrl is held too.
    if ((modifiers & Qt::ShiftModifier) && (!(modifiers & Qt::AltModifier) || (modifiers & Qt::ControlModifier))
        && beginEdgeDrag(handle, scenePoint))
        return true;
    if (pressOnShapeHandle(handle, scenePoint, modifiers))
        return true;
    // Arrow ends, shape and text handles, the link badge, the edge crop (Shift on an
    // edge) and the shape resize join here, before the transform drags, as their items
    // come to the board.
    const bool alt = modifiers & Qt::AltModifier;
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (handle > int(SelectionHandle::RotateBottomRight))
        return true; // a handle of an item kind this board does not hold: nothing to drag
    if (alt && !ctrl) {
        // Alt makes every handle scale about the frame's centre.
        beginTransformDrag(ModeHandleScale, selectionFrame.rect.center(), handle);
    } else if (handle <= int(SelectionHandle::RightEdge)) {
        beginTransformDrag(ModeHandleScale, selectionFrame.handlePoint(handle), handle);
    } else {
        beginTransformDrag(ModeHandleRotate, selectionFrame.rect.center(), handle);
    }
    if (toolMode == ModeHandleRotate) {
        const QPointF d = scenePoint - transformPivot;
        rotateStartAngle = std::atan2(d.y(), d.x());
    } else if (toolMode == ModeHandleScale) {
        scaleStartDistance = std::max(QLineF(transformPivot, scenePoint).length(), 1.0);
    }
    return true;
}

// ---- group resize ---------------------------------------------------------------------

bool ImageCanvas::pressOnGroupHandle(QPointF scenePoint)
{
    const double viewScale = transform().m11();
    for (GroupItem *group : allGroups()) {
        if (group->isSelected())
            continue;
        if (const int corner = group->cornerHandleAt(scenePoint, viewScale)) {
            groupResizeGroup = group;
            groupResizeCorner = corner;
            groupResizeEdge = 0;
            groupResizeStartExtent = group->extent;
            return true;
        }
    }
    for (GroupItem *group : allGroups()) {
        if (group->isSelected())
            continue;
        if (const int edge = group->edgeHandleAt(scenePoint, viewScale)) {
            groupResizeGroup = group;
            groupResizeCorner = 0;
            groupResizeEdge = edge;
            groupResizeStartExtent = group->extent;
            return true;
        }
    }
    return false;
}

void ImageCanvas::groupResizeStep(QPointF scenePoint)
{
    GroupItem *group = groupResizeGroup;
    if (!group)
        return;
    const QPointF p = group->mapFromScene(scenePoint);
    // The background may not shrink inside its members.
    const QRectF content = group->membersRect.isNull() ? QRectF(group->extent.center(), QSizeF(0, 0))
                                                       : group->membersRect;
    QRectF r = group->extent;
    switch (groupResizeCorner) {
    case 1: r.setTopLeft(QPointF(std::min(content.left(), p.x()), std::min(content.top(), p.y()))); break;
    case 2: r.setTopRight(QPointF(std::max(content.right(), p.x()), std::min(content.top(), p.y()))); break;
    case 3: r.setBottomLeft(QPointF(std::min(content.left(), p.x()), std::max(content.bottom(), p.y()))); break;
    case 4: r.setBottomRight(QPointF(std::max(content.right(), p.x()), std::max(content.bottom(), p.y()))); break;
    default:
        switch (groupResizeEdge) {
        case 1: r.setTop(std::min(content.top(), p.y())); break;
        case 2: r.setBottom(std::max(content.bottom(), p.y())); break;
        case 3: r.setLeft(std::min(content.left(), p.x())); break;
        case 4: r.setRight(std::max(content.right(), p.x())); break;
        default: break;
        }
    }
    group->setExtent(r);
    repaintViewport();
}

void ImageCanvas::commitGroupResize()
{
    GroupItem *group = groupResizeGroup;
    groupResizeGroup = nullptr;
    groupResizeCorner = 0;
    groupResizeEdge = 0;
    if (group && !sameRect(group->extent, groupResizeStartExtent))
        pushUndoCommand(new ResizeGroupCommand(group, groupResizeStartExtent, group->extent, this));
    repaintViewport();
}
