// Mouse press, move, release and double-click dispatch, and the hover cursors.
//
// Each handler is one fixed chain of decisions: the first step that claims the event acts
// on it and, as a rule, accepts it and returns; what no step claims goes to the base
// QGraphicsView handler, which gives the items their own handling, item dragging and the
// rubber band. Positions are viewport pixels; a press "without modifiers" has none of
// Shift, Ctrl and Alt. Select mode is idle, or create mode with the select tool.
//
// Tools that join the board later take their places in these chains: the type-to-rename
// commit at the head of a press, the pen, shape, erase, table, eyedropper, crop, opacity
// and background-removal steps before the flip gesture, the arrow, shape and text handles
// before the transform drags, link clicks, strokes that let clicks through, and the drag
// out of the window.

#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "canvas/ToolCursors.h"
#include "commands/GroupCommands.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/TableItem.h"
#include "widgets/CreateToolBar.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QLineF>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// The strokes on top of the stack at `scenePoint` whose drawn line (DrawItem::hitShape) the
// point misses, topmost first; the walk stops at the first item that is no such stroke.
// A press lets them through to what lies under them.
std::vector<DrawItem *> strokesMissedAt(QGraphicsScene *scene, QPointF scenePoint, const QTransform &deviceTransform)
{
    std::vector<DrawItem *> missed;
    for (QGraphicsItem *item : scene->items(scenePoint, Qt::IntersectsItemShape, Qt::DescendingOrder, deviceTransform)) {
        auto *stroke = dynamic_cast<DrawItem *>(item);
        if (!stroke || stroke->hitShape().contains(stroke->mapFromScene(scenePoint)))
            break;
        missed.push_back(stroke);
    }
    return missed;
}

constexpr Qt::KeyboardModifiers kShiftCtrlAlt = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;

// The Alt + Shift flip gesture fires once the pointer has gone this far on either axis
// (viewport pixels).
constexpr int kFlipGestureDistance = 10;
// An Alt press on a selected item turns into a scale drag after this travel (pixels).
constexpr double kAltScaleDistance = 3.0;
// A group fitted to its members by a double-click keeps this margin (scene units).
constexpr double kGroupFitMargin = 20.0;

const char *pressCrumb(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return "press:L";
    case Qt::RightButton: return "press:R";
    case Qt::MiddleButton: return "press:M";
    default: return "press";
    }
}

// A pan with Space held: every held Space combination counts as used, so that the
// release of that Space does not toggle playback.
void markHeldSpaceUsed(ImageCanvas &canvas)
{
    for (const int combination : std::as_const(canvas.heldHoldKeys)) {
        if (QKeyCombination::fromCombined(combination).key() == Qt::Key_Space)
            canvas.usedHoldKeys.insert(combination);
    }
}

// Marks the canvas's mouse handlers as running, so that a command they issue themselves
// (a flip gesture, the scale an Alt drag becomes, a crop applied on release) does not end
// the press it belongs to.
class PointerHandlerScope
{
public:
    explicit PointerHandlerScope(int &depth)
        : depth(depth)
    {
        ++depth;
    }
    ~PointerHandlerScope() { --depth; }
    PointerHandlerScope(const PointerHandlerScope &) = delete;
    PointerHandlerScope &operator=(const PointerHandlerScope &) = delete;

private:
    int &depth;
};

} // namespace

bool ImageCanvas::selectModeActive() const
{
    // Create mode with its select tool counts as select mode.
    return toolMode == ModeIdle || (toolMode == ModeCreate && createTool == CreateToolBar::Select);
}

// ---- press ------------------------------------------------------------------------------

void ImageCanvas::mousePressEvent(QMouseEvent *event)
{
    const PointerHandlerScope inHandler(pointerHandlerDepth);
    if (event->button() == Qt::LeftButton) {
        leftPressHeld = true;
        pressEndedByCommand = false;
    }
    const QPoint pos = event->position().toPoint();
    lastPointerPos = pos;
    lastPointerGlobalPos = event->globalPosition();
    const QPointF scenePoint = mapToScene(pos);
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool left = button == Qt::LeftButton;
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;

    pendingLinkUrl.clear();
    dragOutCandidate = false;
    recordBreadcrumb(pressCrumb(button));

    // A tablet navigation drag swallows the mouse events synthesised from it.
    if (tabletNavActive && navGesture.active()) {
        event->accept();
        return;
    }
    // Alt + right drag in pen mode sets the pen width; it never starts navigation.
    if (penWidthDragPress(event))
        return;
    if (handleNavPress(int(button), int(mods), pos)) {
        event->accept();
        return;
    }
    // A right click on a cell of the table in edit opens its Add and Delete menu.
    if (button == Qt::RightButton && tableInEdit
        && showTableContextMenu(event->globalPosition().toPoint(), scenePoint)) {
        event->accept();
        return;
    }
    if (button == Qt::MiddleButton) {
        if (ctrl) {
            flipHorizontal();
        } else {
            markHeldSpaceUsed(*this);
            panning = true;
            panButton = int(button);
            lastPanPos = pos;
            setCursor(Qt::ClosedHandCursor);
        }
        event->accept();
        return;
    }
    if (left && spaceHeld) {
        markHeldSpaceUsed(*this);
        panning = true;
        panButton = int(button);
        lastPanPos = pos;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    // The pen's colour sampler and eyedropper mode take the click's colour.
    if (samplingPress(event, scenePoint))
        return;
    // The pen and shape tools start their drag; the select tool goes on.
    if (createModePress(event, scenePoint))
        return;
    if (eraseModePress(event, scenePoint))
        return;
    if (tableModePress(event, scenePoint))
        return;
    if (cropModePress(event, scenePoint))
        return;
    if (opacityModePointer(event))
        return;
    if (bgRemoveModePress(event, scenePoint))
        return;
    if (left && (toolMode == ModeRotate || toolMode == ModeScale)) {
        commitTransform();
        event->accept();
        return;
    }

    const bool hasSelection = !scene->selectedItems().isEmpty();
    if (left && alt && shift && hasSelection) {
        flipGestureArmed = true;
        flipGestureDone = false;
        flipPressPos = pos;
        event->accept();
        return;
    }
    if (left && ctrl && alt && !shift && selectModeActive() && hasSelection) {
        activateScaleMode();
        if (toolMode == ModeScale) {
            mouseScaleActive = true;
            event->accept();
            return;
        }
    }
    if (left && !lockApplied && !allGroups().empty() && !isOverFrameHandle(pos) && !hasSelectableItemAt(scenePoint)
        && pressOnGroupHandle(scenePoint)) {
        event->accept();
        return;
    }
    // The wrap handle and the link badge of a single selected text.
    if (left && !lockApplied && hasSelection && selectionFrame.valid
        && pressOnTextHandle(int(selectionFrame.hitTest(pos, viewportTransform(), selectionIsAllStrokes())),
                             scenePoint)) {
        event->accept();
        return;
    }
    if (left && !lockApplied && hasSelection && !isOnTableControl(scenePoint)
        && pressOnFrameHandle(pos, scenePoint, mods)) {
        event->accept();
        return;
    }

    altScaleArmed = false;
    altScaleItem = nullptr;
    if (left && !lockApplied && selectModeActive() && alt && !ctrl && !shift) {
        for (QGraphicsItem *item = scene->itemAt(scenePoint, viewportTransform()); item; item = item->parentItem()) {
            if (item->isSelected()) {
                altScaleArmed = true;
                altScalePressPos = pos;
                altScaleItem = item;
                event->accept();
                return;
            }
        }
    }

    frameDragArmed = false;
    frameDragActive = false;
    if (left && !lockApplied && selectModeActive() && !(mods & kShiftCtrlAlt) && selectionFrame.valid && hasSelection
        && selectionFrame.contains(scenePoint) && !hasItemAtByShape(scenePoint)) {
        frameDragArmed = true;
        framePressPos = pos;
        framePressScenePos = scenePoint;
        recordMoveStarts();
        event->accept();
        return;
    }

    // A plain press on a link keeps it for the release.
    if (left && !(mods & kShiftCtrlAlt))
        armLinkClick(scenePoint);
    if (left)
        recordMoveStarts();
    // Strokes whose line the press misses take no part in the base press; afterwards they
    // accept the buttons they accepted before.
    const std::vector<DrawItem *> passedStrokes = strokesMissedAt(scene, scenePoint, viewportTransform());
    std::vector<Qt::MouseButtons> passedButtons;
    for (DrawItem *stroke : passedStrokes) {
        passedButtons.push_back(stroke->acceptedMouseButtons());
        stroke->setAcceptedMouseButtons(Qt::NoButton);
    }
    bool claimed = false;
    if (left)
        claimed = pressShiftOrCtrl(event, scenePoint);
    else
        ctrlBandActive = shiftBandActive = false;
    if (!claimed)
        QGraphicsView::mousePressEvent(event);
    for (size_t i = 0; i < passedStrokes.size(); ++i)
        passedStrokes[i]->setAcceptedMouseButtons(passedButtons[i]);

    if (left) {
        recordMoveStarts();
        armGridSnapAndGuides(pos, scenePoint);
        armDragOut(pos);
    }
    repaintViewport();
}

// ---- move -------------------------------------------------------------------------------

void ImageCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const PointerHandlerScope inHandler(pointerHandlerDepth);
    const QPoint pos = event->position().toPoint();
    lastPointerPos = pos;
    lastPointerGlobalPos = event->globalPosition();
    const QPointF scenePoint = mapToScene(pos);
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    hoverCursorSet = false;

    if (navGesture.active()) {
        if (!tabletNavActive)
            handleNavMove(pos, int(event->modifiers()));
        event->accept();
        return;
    }
    // A press whose release went elsewhere (a dialog took it) is over.
    if (!leftHeld) {
        leftPressHeld = false;
        pressEndedByCommand = false;
    }
    linkPressMoved(pos, leftHeld);
    // An item drag that leaves the viewport becomes a drag of files to other programs.
    if (dragOutCandidate && leftHeld && maybeStartDragOut(pos)) {
        event->accept();
        return;
    }

    [&] {
        if (groupResizeGroup && leftHeld) {
            groupResizeStep(scenePoint);
            return;
        }
        if (panning) {
            panBy(pos - lastPanPos);
            lastPanPos = pos;
            return;
        }
        if (samplingMove(event, scenePoint))
            return;
        if (flipGestureArmed) {
            const QPoint d = pos - flipPressPos;
            if (!flipGestureDone && (std::abs(d.x()) >= kFlipGestureDistance || std::abs(d.y()) >= kFlipGestureDistance)) {
                flipGestureDone = true;
                if (std::abs(d.y()) > std::abs(d.x()))
                    flipVertical();
                else
                    flipHorizontal();
            }
            return;
        }
        if (altScaleArmed && leftHeld) {
            if (QLineF(altScalePressPos, pos).length() >= kAltScaleDistance) {
                altScaleArmed = false;
                altScaleItem = nullptr;
                activateScaleMode();
                if (toolMode == ModeScale) {
                    scaleStartDistance = std::max(QLineF(mapToScene(altScalePressPos), transformPivot).length(), 1.0);
                    mouseScaleActive = true;
                }
            }
            return;
        }
        if ((frameDragArmed || frameDragActive) && leftHeld) {
            if (frameDragArmed) {
                const QPoint d = pos - framePressPos;
                if (std::abs(d.x()) + std::abs(d.y()) >= QApplication::startDragDistance()) {
                    frameDragArmed = false;
                    frameDragActive = true;
                }
            }
            if (frameDragActive)
                frameDragStep(scenePoint);
            return;
        }
        if (toolMode == ModeTextWrap) {
            textWrapDragStep(scenePoint);
            return;
        }
        if (createModeMove(event, scenePoint))
            return;
        if (eraseModeMove(event, scenePoint))
            return;
        if (tableModeMove(scenePoint))
            return;
        if (cropModeMove(event, scenePoint))
            return;
        if (opacityModePointer(event))
            return;
        if (bgRemoveModeMove(event))
            return;
        if (!selectModeActive()) {
            transformDragStep(scenePoint, event->modifiers());
            return;
        }

        baseMoveSelection(event);
        if (!scene->selectedItems().isEmpty())
            updateSelectionOverlays();
        if (!leftHeld) {
            const QPointF hoverPoint = mapToScene(pos);
            if (!hoverGroupHandles(hoverPoint) && !hoverFrameHandles(pos, event->modifiers()))
                hoverLink(hoverPoint);
        }
        // A bare hover only changes the cursor: the board is redrawn only while a button drags.
        if (event->buttons() != Qt::NoButton)
            updateViewport();
    }();
    event->accept();

    if (!hoverCursorSet && ownsOverrideCursor)
        releaseOverrideCursor();
}

bool ImageCanvas::hoverGroupHandles(QPointF scenePoint)
{
    GroupItem *hit = nullptr;
    int corner = 0;
    int edge = 0;
    if (!lockApplied && !isOverFrameHandle(mapFromScene(scenePoint)) && !hasSelectableItemAt(scenePoint)) {
        const double viewScale = transform().m11();
        for (GroupItem *group : allGroups()) {
            if (group->isSelected())
                continue;
            if ((corner = group->cornerHandleAt(scenePoint, viewScale))) {
                hit = group;
                break;
            }
        }
        if (!hit) {
            for (GroupItem *group : allGroups()) {
                if (group->isSelected())
                    continue;
                if ((edge = group->edgeHandleAt(scenePoint, viewScale))) {
                    hit = group;
                    break;
                }
            }
        }
    }
    if (hoveredGroup && hoveredGroup != hit) {
        hoveredGroup->setHoveredCorner(0);
        hoveredGroup->setHoveredEdge(0);
    }
    hoveredGroup = hit;
    if (!hit)
        return false;
    hit->setHoveredCorner(corner);
    hit->setHoveredEdge(edge);
    if (corner)
        applyOverrideCursor(corner == 1 || corner == 4 ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    else
        applyOverrideCursor(edge <= 2 ? Qt::SizeVerCursor : Qt::SizeHorCursor);
    hoverCursorSet = true;
    repaintViewport();
    return true;
}

bool ImageCanvas::hoverFrameHandles(QPoint pos, Qt::KeyboardModifiers modifiers)
{
    if (!selectionFrame.valid || scene->selectedItems().isEmpty())
        return false;
    // A table in edit, and the +/- buttons and borders of a selected table, set their
    // own cursors.
    if (tableInEdit || isOnTableControl(mapToScene(pos)))
        return false;
    const QTransform view = viewportTransform();
    const int handle = int(selectionFrame.hitTest(pos, view, selectionIsAllStrokes()));
    if (handle == 0)
        return false;
    QPointF tl, tr, bl, br;
    selectionFrame.corners(tl, tr, bl, br);
    const QLineF top(view.map(tl), view.map(tr));
    const double a = -top.angle(); // QLineF counts counter-clockwise; the screen's y is down
    const bool altScales = (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier);
    // The resize cursor's arrows point to the top-right and the bottom-left at 0 degrees,
    // the rotate cursor's arc sits at the top-right corner; positive angles turn them
    // clockwise on screen. Corners turn the resize cursor by -90, 0, 180 and 90 degrees
    // from the top edge's angle, the rotation zones outside them the rotate cursor by
    // -45, 45, 225 and 135.
    static const double cornerTurn[4] = {-90.0, 0.0, 180.0, 90.0};
    static const double zoneTurn[4] = {-45.0, 45.0, 225.0, 135.0};
    QCursor cursor;
    if (handle >= 1 && handle <= 4)
        cursor = resizeHandleCursor(a + cornerTurn[handle - 1]);
    else if (handle == 5 || handle == 6)
        cursor = resizeHandleCursor(a - 45.0);
    else if (handle == 7 || handle == 8)
        cursor = resizeHandleCursor(a + 45.0);
    else if (handle >= 9 && handle <= 12)
        cursor = altScales ? resizeHandleCursor(a + cornerTurn[handle - 9]) : rotateHandleCursor(a + zoneTurn[handle - 9]);
    else if (handle == 18)
        cursor = Qt::PointingHandCursor;
    else if (handle == 13 || handle == 14)
        cursor = Qt::SizeAllCursor;
    else
        cursor = Qt::SizeHorCursor;
    applyOverrideCursor(cursor);
    hoverCursorSet = true;
    return true;
}

// ---- release ----------------------------------------------------------------------------

void ImageCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    const PointerHandlerScope inHandler(pointerHandlerDepth);
    const Qt::MouseButton button = event->button();
    const bool left = button == Qt::LeftButton;
    if (left) {
        leftPressHeld = false;
        // The press was ended already, by a command (endPressForCommand).
        if (pressEndedByCommand) {
            pressEndedByCommand = false;
            event->accept();
            return;
        }
        dragOutCandidate = false;
    }

    if (navGesture.active() && (tabletNavActive || handleNavRelease(int(button)))) {
        event->accept();
        return;
    }
    // A link pressed and released in place opens after the double-click interval.
    if (left)
        linkPressReleased();
    if (left && flipGestureArmed) {
        flipGestureArmed = false;
        flipGestureDone = false;
        event->accept();
        return;
    }
    if (panning && int(button) == panButton) {
        panning = false;
        if (spaceHeld)
            setCursor(Qt::OpenHandCursor);
        else
            restoreToolCursor();
        event->accept();
        return;
    }

    if (penWidthDragRelease(event))
        return;
    if (createModeRelease(event)) {
        event->accept();
        return;
    }
    if (eraseModeRelease(event))
        return;
    if (tableModeRelease(event, mapToScene(event->position().toPoint())))
        return;
    if (cropModeRelease(event))
        return;
    if (opacityModePointer(event))
        return;
    if (left) {
        if (groupResizeGroup) {
            commitGroupResize();
            event->accept();
            return;
        }
        if (toolMode == ModeHandleScale || toolMode == ModeHandleRotate) {
            commitTransform();
            event->accept();
            return;
        }
        if (toolMode == ModeEdgeDrag) {
            cropOrExtendEdge();
            event->accept();
            return;
        }
        if (commitShapeHandleDrag()) {
            event->accept();
            return;
        }
        if (commitTextWrapDrag()) {
            event->accept();
            return;
        }
        if (altScaleArmed) {
            altScaleArmed = false;
            altScaleItem = nullptr;
            updateSelectionOverlays();
            repaintViewport();
            event->accept();
            return;
        }
        if (mouseScaleActive) {
            commitTransform();
            event->accept();
            return;
        }
        if (frameDragArmed) {
            // A click on empty space inside the frame deselects everything.
            frameDragArmed = false;
            scene->clearSelection();
            updateSelectionOverlays();
            repaintViewport();
            event->accept();
            return;
        }
        if (frameDragActive) {
            endFrameDrag();
            event->accept();
            return;
        }
    }

    if (left && shiftTogglePending && shiftToggleItem)
        releaseShiftToggle(event);
    else
        QGraphicsView::mouseReleaseEvent(event);

    if (left) {
        shiftTogglePending = false;
        shiftToggleItem = nullptr;
        endPointerMove();
        repaintViewport();
    }
}

// ---- double-click -----------------------------------------------------------------------

void ImageCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    const PointerHandlerScope inHandler(pointerHandlerDepth);
    // The second press of a double-click may come as this event alone: it holds the
    // button as any press does (a drag may follow it), until its release.
    if (event->button() == Qt::LeftButton) {
        leftPressHeld = true;
        pressEndedByCommand = false;
    }
    // The first click's link is not opened.
    cancelLinkOpen();
    if (panning) {
        event->accept();
        return;
    }
    // The text in edit takes its own double-clicks (word selection).
    if (textInEdit) {
        QGraphicsView::mouseDoubleClickEvent(event);
        return;
    }
    // A table whose editing ended by itself (focus went elsewhere) is recorded first; the
    // table in edit takes its own double-clicks.
    if (tableInEdit && !tableInEdit->isEditing())
        commitTableCellEdit();
    if (tableInEdit) {
        QGraphicsView::mouseDoubleClickEvent(event);
        return;
    }
    // A table cell, a group's background or a text under the point takes the
    // double-click.
    const QPointF scenePoint = mapToScene(event->position().toPoint());
    if (doubleClickTable(scenePoint)) {
        event->accept();
        return;
    }
    if (doubleClickText(scenePoint)) {
        event->accept();
        return;
    }
    GroupItem *group = GroupItem::fromItem(scene->itemAt(scenePoint, viewportTransform()));
    if (group && !group->memberImageItems().empty()) {
        if (rejectIfLocked()) {
            QGraphicsView::mouseDoubleClickEvent(event);
            return;
        }
        // The group's background is fitted back around its members.
        if (group->membersRect.isNull())
            group->relayoutNow();
        if (!group->membersRect.isNull()) {
            const QRectF fitted = group->membersRect.adjusted(-kGroupFitMargin, -kGroupFitMargin, kGroupFitMargin,
                                                              kGroupFitMargin);
            if (fitted != group->extent) {
                const QRectF before = group->extent;
                group->setExtent(fitted);
                pushUndoCommand(new ResizeGroupCommand(group, before, fitted, this));
                updateSelectionOverlays();
                repaintViewport();
            }
        }
        event->accept();
        return;
    }
    // The view takes the second press as a press (an item under it may be dragged from
    // here): the selection's move starts are noted around it as a press notes them, so
    // that its release records the move.
    const bool left = event->button() == Qt::LeftButton;
    if (left)
        recordMoveStarts();
    QGraphicsView::mouseDoubleClickEvent(event);
    if (left)
        recordMoveStarts();
}

// ---- the view changing under a held drag -------------------------------------------------
//
// After every scroll and every change of its transform the base view replays the last
// pointer event it saw to the scene, so that a dragged item keeps to the pointer. That
// replay goes straight to the scene, past the canvas's own move steps (the selection
// frame, grid snap, guides, axis lock), and it carries the viewport position of that
// event: the moves of a pan drag never reach the base view, and a window that changed
// size has moved the viewport under the pointer. The dragged items then stood apart from
// their frame, and away from the pointer, until the pointer moved again. While such a
// drag is held the canvas drops the replay and, once the change has been handled, runs
// the drag's move itself at the pointer's place.

bool ImageCanvas::pointerDragFollowsView() const
{
    // The button is still down as the system knows it (a release that went elsewhere, to
    // a dialog, leaves leftPressHeld behind).
    if (!leftPressHeld || pressEndedByCommand || !selectModeActive()
        || !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return false;
    return frameDragActive || scene->mouseGrabberItem() || !rubberBandRect().isNull();
}

bool ImageCanvas::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == scene && event->type() == QEvent::GraphicsSceneMouseMove && !baseMoveRunning
        && pointerDragFollowsView()) {
        // Accepted, as a move the grabbing item took: the base view then leaves the
        // cursor alone.
        event->accept();
        requestPointerFollow();
        return true;
    }
    return QGraphicsView::eventFilter(watched, event);
}

void ImageCanvas::requestPointerFollow()
{
    if (pointerFollowPending || !pointerDragFollowsView())
        return;
    // Queued: a pan, a zoom or the window's new size changes the view in several steps
    // (scroll bars, transform, centre), each replaying; the move runs once, on the view
    // they leave.
    pointerFollowPending = true;
    QMetaObject::invokeMethod(this, &ImageCanvas::followPointerAfterViewChange, Qt::QueuedConnection);
}

void ImageCanvas::followPointerAfterViewChange()
{
    pointerFollowPending = false;
    if (!pointerDragFollowsView())
        return;
    const PointerHandlerScope inHandler(pointerHandlerDepth);
    const QPointF pos = viewport()->mapFromGlobal(lastPointerGlobalPos);
    lastPointerPos = pos.toPoint();
    if (frameDragActive) {
        frameDragStep(mapToScene(lastPointerPos));
        return;
    }
    QMouseEvent move(QEvent::MouseMove, pos, lastPointerGlobalPos, Qt::NoButton, QGuiApplication::mouseButtons(),
                     QGuiApplication::keyboardModifiers());
    baseMoveSelection(&move);
    if (!scene->selectedItems().isEmpty())
        updateSelectionOverlays();
    updateViewport();
}

// ---- gestures abandoned, items leaving --------------------------------------------------

void ImageCanvas::abandonPointerGestures()
{
    // The wrap drag is put back; an edit still running here ends without an entry (undo
    // and redo commit theirs before they come here).
    cancelTextWrapDrag();
    abandonTextEdit();
    abandonEraseStroke();
    // An opacity adjustment puts the opacities back, so the history stays as it knows them.
    exitOpacityMode();
    cancelShapeHandleDrag();
    if (!transformCaptures.empty()
        || toolMode == ModeHandleScale || toolMode == ModeHandleRotate || toolMode == ModeRotate || toolMode == ModeScale)
        cancelTransformMode();
    if (groupResizeGroup) {
        groupResizeGroup->setExtent(groupResizeStartExtent);
        groupResizeGroup = nullptr;
        groupResizeCorner = 0;
        groupResizeEdge = 0;
    }
    // The view's own item drag or rubber band ends through a release of its own, so the
    // scene forgets the drag completely (grab, initial positions) and no later move of
    // this press reaches an item.
    const bool itemDrag = scene->mouseGrabberItem() != nullptr;
    if (itemDrag || !rubberBandRect().isNull()) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(lastPointerPos),
                            QPointF(viewport()->mapToGlobal(lastPointerPos)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QGraphicsView::mouseReleaseEvent(&release);
    }
    if (axisLockActive)
        releaseAxisLock();
    // An item or frame drag puts the moved items back at their starts.
    if (frameDragActive || itemDrag) {
        for (QGraphicsItem *item : movedSet()) {
            if (auto *board = dynamic_cast<MovableImageItem *>(item); board && board->hasDragStart)
                board->setPos(board->dragStartPos);
            else if (GroupItem *g = GroupItem::fromItem(item); g && g->hasDragStart)
                g->setPos(g->dragStartPos);
        }
    }
    for (QGraphicsItem *item : movedSet()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            board->hasDragStart = false;
        else if (GroupItem *g = GroupItem::fromItem(item))
            g->hasDragStart = false;
    }
    if (axisLockActive)
        releaseAxisLock();
    frameDragArmed = false;
    frameDragActive = false;
    dragOutCandidate = false;
    flipGestureArmed = false;
    flipGestureDone = false;
    altScaleArmed = false;
    altScaleItem = nullptr;
    mouseScaleActive = false;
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
}

void ImageCanvas::endPressForCommand()
{
    if (!leftPressHeld || pressEndedByCommand || pointerHandlerDepth > 0
        || !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;
    // The press ends here, not as a click: its link is not opened, and the selection is
    // noted so that a release that commits nothing changes none of it.
    pendingLinkUrl.clear();
    const QList<QGraphicsItem *> selectedBefore = scene->selectedItems();
    const quint64 pushesBefore = undoPushCount;
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(lastPointerPos),
                        QPointF(viewport()->mapToGlobal(lastPointerPos)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    mouseReleaseEvent(&release);
    pressEndedByCommand = true;
    if (undoPushCount != pushesBefore)
        return;
    const QList<QGraphicsItem *> selectedAfter = scene->selectedItems();
    if (QSet<QGraphicsItem *>(selectedAfter.cbegin(), selectedAfter.cend())
        == QSet<QGraphicsItem *>(selectedBefore.cbegin(), selectedBefore.cend()))
        return;
    const QList<QGraphicsItem *> onBoard = scene->items();
    const QSet<QGraphicsItem *> present(onBoard.cbegin(), onBoard.cend());
    const bool wasBlocked = scene->blockSignals(true);
    scene->clearSelection();
    for (QGraphicsItem *item : selectedBefore) {
        if (present.contains(item))
            item->setSelected(true);
    }
    scene->blockSignals(wasBlocked);
    emit scene->selectionChanged();
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::forgetPointerTargets(const QSet<QGraphicsItem *> &leaving)
{
    transformCaptures.erase(std::remove_if(transformCaptures.begin(), transformCaptures.end(),
                                           [&](const TransformCapture &c) { return leaving.contains(c.item); }),
                            transformCaptures.end());
    if (leaving.contains(altScaleItem)) {
        altScaleItem = nullptr;
        altScaleArmed = false;
    }
    if (leaving.contains(shiftToggleItem)) {
        shiftToggleItem = nullptr;
        shiftTogglePending = false;
    }
    if (leaving.contains(gridSnapItem))
        gridSnapItem = nullptr;
    if (groupResizeGroup && leaving.contains(groupResizeGroup))
        groupResizeGroup = nullptr;
    if (hoveredGroup && leaving.contains(hoveredGroup))
        hoveredGroup = nullptr;
    for (QGraphicsItem *item : leaving) {
        ctrlBandBase.remove(item);
        shiftBandBase.remove(item);
    }
    forgetCreationTargets(leaving);
    forgetShapeHandleTargets(leaving);
    forgetTextTargets(leaving);
    forgetEdgeDragTarget(leaving);
    forgetOpacityTargets(leaving);
    forgetBgRemoveTargets(leaving);
}
