// Moving, nudging and rubber-band selection.
//
// Items move by the scene's own item dragging, by dragging the selection frame from an
// empty spot inside it, and by the arrow keys. Every move ends in one MoveCommand with
// the start and end position of each moved item, so a whole drag or one key step is one
// undo entry. Move starts (`dragStartPos`, `hasDragStart` on items and groups) are set at
// each left press and at the end of each transform, and cleared by commitMove.
//
// The rubber band is the base view's; a Ctrl band subtracts from the selection it
// started with, a Shift band adds to it, and group-marquee mode keeps groups out of it.
// Selection changes made in bulk run with the scene's signals blocked and one
// selectionChanged afterwards, so the selection order and the overlays see one change.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/OverlayRebuilds.h"
#include "canvas/SelectionOrder.h"
#include "commands/GroupCommands.h"
#include "commands/PlacementCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QMouseEvent>

#include <cmath>

namespace {

bool insideSelectedGroup(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item->parentItem();
    return parent && GroupItem::fromItem(const_cast<QGraphicsItem *>(parent)) && parent->isSelected();
}

// The remembered start of a move, or the current position without one.
QPointF moveStart(QGraphicsItem *item)
{
    if (MovableImageItem *board = boardItemOf(item))
        return board->hasDragStart ? board->dragStartPos : board->pos();
    if (GroupItem *group = GroupItem::fromItem(item))
        return group->hasDragStart ? group->dragStartPos : group->pos();
    return item->pos();
}

void clearMoveStart(QGraphicsItem *item)
{
    if (MovableImageItem *board = boardItemOf(item))
        board->hasDragStart = false;
    else if (GroupItem *group = GroupItem::fromItem(item))
        group->hasDragStart = false;
}

// An attached title whose host moves in the same move (the host, or a group holding it,
// is selected): it follows its host and is never moved on its own.
MovableTextItem *titleFollowingMovingHost(QGraphicsItem *item)
{
    MovableTextItem *title = textItemOf(item);
    if (!title || !title->host)
        return nullptr;
    for (const QGraphicsItem *a = title->host; a; a = a->parentItem()) {
        if (a->isSelected())
            return title;
    }
    return nullptr;
}

// One of the selected items a move displaces (see movedSet).
bool displacedByMove(QGraphicsItem *item)
{
    if (GroupItem::fromItem(item))
        return true;
    return boardItemOf(item) && !insideSelectedGroup(item) && !titleFollowingMovingHost(item);
}

int manhattan(QPoint d)
{
    return std::abs(d.x()) + std::abs(d.y());
}

} // namespace

QPointF ImageCanvas::GridSettings::snapPoint(QPointF scenePoint) const
{
    const double s = spacing;
    return QPointF(std::round(scenePoint.x() / s) * s, std::round(scenePoint.y() / s) * s);
}

// ---- move starts and the moved set ----------------------------------------------------

void ImageCanvas::recordMoveStarts()
{
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (MovableImageItem *board = boardItemOf(item)) {
            board->dragStartPos = board->pos();
            board->hasDragStart = true;
        } else if (GroupItem *group = GroupItem::fromItem(item)) {
            group->dragStartPos = group->pos();
            group->hasDragStart = true;
        }
    }
}

std::vector<QGraphicsItem *> ImageCanvas::movedSet() const
{
    return movedSet(scene->selectedItems());
}

std::vector<QGraphicsItem *> ImageCanvas::movedSet(const QList<QGraphicsItem *> &selection) const
{
    std::vector<QGraphicsItem *> moved;
    for (QGraphicsItem *item : selection) {
        if (displacedByMove(item))
            moved.push_back(item);
    }
    return moved;
}

void ImageCanvas::commitMove()
{
    std::vector<MoveCommand::Entry> entries;
    for (QGraphicsItem *item : movedSet()) {
        const QPointF start = moveStart(item);
        if (!nearlyEqual(item->pos(), start))
            entries.push_back({item, start, item->pos()});
        clearMoveStart(item);
        // Members of a moved group keep no start of their own.
        if (GroupItem::fromItem(item)) {
            for (QGraphicsItem *child : item->childItems())
                clearMoveStart(child);
        }
    }
    if (!entries.empty())
        pushUndoCommand(new MoveCommand(std::move(entries)));
}

void ImageCanvas::nudgeSelection(double dx, double dy)
{
    if (rejectIfLocked())
        return;
    // Taken after the guard: ending a press still held on the board may have changed the
    // selection.
    const StepSelection &selection = stepSelection();
    std::vector<MoveCommand::Entry> entries;
    entries.reserve(size_t(selection.items.size()));
    // Every framed item moves by (dx, dy) in the scene when every moved item is at the
    // top level: selected members of a selected group and titles move with what carries
    // them.
    bool allTopLevel = true;
    // One pass: each item is asked whether it moves and moved while it is at hand, which
    // on a selection of tens of thousands costs half of asking them all and then moving
    // them all. Whether an item moves depends on the selection only, not on where the
    // items already moved stand.
    for (QGraphicsItem *item : selection.items) {
        if (!displacedByMove(item))
            continue;
        if (entries.empty())
            prepareBulkMove(scene);
        const QPointF from = item->pos();
        entries.push_back({item, from, from + QPointF(dx, dy)});
        setItemPosition(item, from + QPointF(dx, dy));
        allTopLevel = allTopLevel && !item->parentItem();
    }
    if (entries.empty())
        return;
    // The push refreshes the overlays (they follow the undo stack); they are rebuilt here
    // only when it did not, as a walk over the whole selection must run once per step.
    const quint64 rebuildsBefore = selectionOverlayRebuildCount();
    // The step leaves the selection as it is: the overlays and bars that follow the push
    // read the step's selection rather than each walking the selection again (a selection
    // change on the way lets go of it).
    heldStep = &selection;
    if (selection.frameFollows && allTopLevel)
        heldFrameShift = QPointF(dx, dy);
    pushingStep = true;
    pushUndoCommand(new MoveCommand(std::move(entries)));
    pushingStep = false;
    if (selectionOverlayRebuildCount() == rebuildsBefore)
        updateSelectionOverlays();
    heldStep = nullptr;
    heldFrameShift.reset();
    if (keptStepSelection)
        keptStepSelection->frameFollows = true;
    // The frame is asked for, not drawn here: a held arrow key sends a step every few
    // tens of milliseconds, and steps that arrive before the next frame share it instead
    // of each waiting for a frame of its own.
    requestViewportFrame();
}

void ImageCanvas::dropIntoGroup()
{
    GroupItem *target = dropTargetGroup;
    if (!target)
        return;
    target->setDropHighlight(false);
    dropTargetGroup = nullptr;

    // Selected top-level board items (selected groups are not dropped), then the
    // top-level titles of those items that are not among them: a title stands beside its
    // host, so it joins the group with it.
    std::vector<QGraphicsItem *> members;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (boardItemOf(item) && !item->parentItem())
            members.push_back(item);
    }
    if (members.empty())
        return;
    appendTopLevelTitles(members);
    for (QGraphicsItem *member : members) {
        target->addItem(member);
        // The move that follows is recorded in the group's coordinates: its start, taken
        // at top level (scene units), is carried over, so undoing the move puts the item
        // back at its start inside the group and undoing the drop then lifts it out there.
        if (MovableImageItem *board = boardItemOf(member); board && board->hasDragStart)
            board->dragStartPos = target->mapFromScene(board->dragStartPos);
    }
    pushUndoCommand(new AddItemsToGroupCommand(target, members, this));
    updateSelectionOverlays();
}

// ---- the selection-frame drag ---------------------------------------------------------

void ImageCanvas::frameDragStep(QPointF scenePoint)
{
    const QPointF d = scenePoint - framePressScenePos;
    for (QGraphicsItem *item : movedSet())
        item->setPos(moveStart(item) + sceneToParentOffset(d, item));
    updateGroupDropTarget(scenePoint);
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::endFrameDrag()
{
    frameDragArmed = false;
    frameDragActive = false;
    dropIntoGroup();
    commitMove();
    // The create tool bar is re-placed here once it is on the board.
    updateSelectionOverlays();
    repaintViewport();
}

// ---- Shift and Ctrl presses -----------------------------------------------------------

bool ImageCanvas::pressShiftOrCtrl(QMouseEvent *event, QPointF scenePoint)
{
    ctrlBandActive = false;
    shiftBandActive = false;
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool shift = mods & Qt::ShiftModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    QGraphicsItem *target = pressTargetAt(scenePoint);

    if (ctrl && !shift) {
        // A Ctrl press on an item is the item's own multi-selection.
        if (!target) {
            ctrlBandActive = true;
            const QList<QGraphicsItem *> selected = scene->selectedItems();
            ctrlBandBase = QSet<QGraphicsItem *>(selected.begin(), selected.end());
        }
        return false;
    }
    if (!shift || alt)
        return false;

    shiftTogglePending = false;
    shiftToggleItem = nullptr;
    if (!target) {
        shiftBandActive = true;
        const QList<QGraphicsItem *> selected = scene->selectedItems();
        shiftBandBase = QSet<QGraphicsItem *>(selected.begin(), selected.end());
        return false;
    }
    if (!target->isSelected()) {
        target->setSelected(true);
        updateSelectionOverlays();
        event->accept();
        return true;
    }
    // A selected item: it is deselected on release unless the press becomes a drag. The
    // base press runs without Shift so that it can start the drag, and must not change
    // the selection.
    shiftTogglePending = true;
    shiftToggleItem = target;
    const QList<QGraphicsItem *> before = scene->selectedItems();
    const bool blocked = scene->blockSignals(true);
    QMouseEvent plain(event->type(), event->position(), event->scenePosition(), event->globalPosition(),
                      event->button(), event->buttons(), mods & ~Qt::ShiftModifier, event->pointingDevice());
    QGraphicsView::mousePressEvent(&plain);
    for (QGraphicsItem *item : before)
        item->setSelected(true);
    scene->blockSignals(blocked);
    event->setAccepted(plain.isAccepted());
    return true;
}

void ImageCanvas::releaseShiftToggle(QMouseEvent *event)
{
    const QList<QGraphicsItem *> kept = scene->selectedItems();
    const bool blocked = scene->blockSignals(true);
    QGraphicsView::mouseReleaseEvent(event);
    for (QGraphicsItem *item : kept)
        item->setSelected(true);
    if (shiftToggleItem)
        shiftToggleItem->setSelected(false);
    scene->blockSignals(blocked);
    emit scene->selectionChanged();
    updateSelectionOverlays();
    shiftTogglePending = false;
    shiftToggleItem = nullptr;
}

// ---- after the base move --------------------------------------------------------------

void ImageCanvas::baseMoveSelection(QMouseEvent *event)
{
    // The scene's own item drag moves every selected item, a selected title as well; the
    // title would then move a second time with its host and take the drag for the user
    // placing it. Such titles keep the place on their host they had before the drag and
    // the mark of whether the user placed them, and stand where their host puts them.
    struct FollowingTitle
    {
        MovableTextItem *title;
        QPointF offset;
        bool userPositioned;
    };
    std::vector<FollowingTitle> following;
    const QList<QGraphicsItem *> selected =
        event->buttons() & Qt::LeftButton ? scene->selectedItems() : QList<QGraphicsItem *>();
    for (QGraphicsItem *item : selected) {
        if (MovableTextItem *title = titleFollowingMovingHost(item))
            following.push_back({title, title->titleOffset, title->userPositioned});
    }
    const auto putBack = [&following] {
        for (const FollowingTitle &f : following) {
            f.title->titleOffset = f.offset;
            f.title->userPositioned = f.userPositioned;
            f.title->followHost();
        }
    };
    baseMoveRunning = true;
    QGraphicsView::mouseMoveEvent(event);
    baseMoveRunning = false;
    // Before the guides measure the selection, and again after grid snap, guides and axis
    // lock have moved it.
    putBack();
    afterBaseMove(event);
    putBack();
}

void ImageCanvas::afterBaseMove(QMouseEvent *event)
{
    const bool leftHeld = event->buttons() & Qt::LeftButton;
    const QRect band = rubberBandRect();
    const bool bandShows = !band.isNull();
    const QPointF scenePoint = mapToScene(event->position().toPoint());

    // 1-2. Ctrl and Shift bands re-derive the selection from the one they started with.
    if ((ctrlBandActive || shiftBandActive) && bandShows) {
        const QRectF area = mapToScene(band).boundingRect();
        const QSet<QGraphicsItem *> &base = ctrlBandActive ? ctrlBandBase : shiftBandBase;
        const bool blocked = scene->blockSignals(true);
        for (QGraphicsItem *item : scene->items())
            item->setSelected(base.contains(item));
        for (QGraphicsItem *item : scene->items(area, Qt::IntersectsItemShape)) {
            if (ctrlBandActive) {
                if (base.contains(item))
                    item->setSelected(false);
            } else {
                item->setSelected(true);
            }
        }
        scene->blockSignals(blocked);
        emit scene->selectionChanged();
    }

    // 3. The group-marquee band selects members, never their groups.
    if (groupMarqueeMode && bandShows) {
        bool any = false;
        const bool blocked = scene->blockSignals(true);
        for (QGraphicsItem *item : scene->selectedItems()) {
            if (GroupItem::fromItem(item)) {
                item->setSelected(false);
                any = true;
            }
        }
        scene->blockSignals(blocked);
        if (any)
            emit scene->selectionChanged();
    }

    // 4. Grid snap: the grabbed corner of the anchor item lands on grid points; the rest
    //    of the selection keeps its offsets.
    const bool gridSnapping = snapToGridHeld && gridSettings.visible;
    if (gridSnapping && gridSnapItem && leftHeld) {
        const QPointF a = gridSnapItem->mapToScene(gridSnapAnchor);
        const QPointF s = gridSettings.snapPoint(a);
        if (s != a) {
            const QPointF d = s - a;
            for (QGraphicsItem *item : scene->selectedItems()) {
                if (item->parentItem() && item->parentItem()->isSelected())
                    continue;
                item->setPos(item->pos() + sceneToParentOffset(d, item));
            }
        }
    }

    // 5. Smart guides.
    const bool guidesAct = guidesArmed && leftHeld && !bandShows && !gridSnapping
        && manhattan(event->position().toPoint() - guidesPressPos) >= QApplication::startDragDistance();
    if (guidesAct)
        snapSelectionToGuides();
    else
        clearGuideLines();

    // 6. The group a drop would go into.
    if (leftHeld && !bandShows)
        updateGroupDropTarget(scenePoint);

    // 7. Shift locks a drag to the axis it has mostly travelled once it has gone 3 units.
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    const bool lockWanted = leftHeld && (event->modifiers() & Qt::ShiftModifier) && !selected.isEmpty() && !bandShows;
    if (lockWanted && !axisLockActive) {
        MovableImageItem *first = nullptr;
        for (QGraphicsItem *item : selected) {
            if ((first = boardItemOf(item)))
                break;
        }
        const QPointF d = first && first->hasDragStart ? first->pos() - first->dragStartPos : QPointF();
        if (std::abs(d.x()) >= 3.0 || std::abs(d.y()) >= 3.0) {
            axisLockActive = true;
            shiftTogglePending = false;
            shiftToggleItem = nullptr;
            const int axis = std::abs(d.x()) >= std::abs(d.y()) ? MovableImageItem::AxisHorizontal
                                                                  : MovableImageItem::AxisVertical;
            for (QGraphicsItem *item : selected) {
                MovableImageItem *board = boardItemOf(item);
                if (!board)
                    continue;
                const QPointF start = board->hasDragStart ? board->dragStartPos : board->pos();
                board->setAxisLock(axis, start);
                board->setPos(axis == MovableImageItem::AxisHorizontal ? QPointF(board->x(), start.y())
                                                                       : QPointF(start.x(), board->y()));
            }
        }
    } else if (!lockWanted && axisLockActive) {
        releaseAxisLock();
    }
}

void ImageCanvas::releaseAxisLock()
{
    axisLockActive = false;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (MovableImageItem *board = boardItemOf(item))
            board->clearAxisLock();
    }
}

// ---- press set-up and the end of a move -----------------------------------------------

void ImageCanvas::armGridSnapAndGuides(QPoint pos, QPointF scenePoint)
{
    gridSnapItem = nullptr;
    if (snapToGridHeld && gridSettings.visible) {
        for (QGraphicsItem *item : scene->selectedItems()) {
            MovableImageItem *board = boardItemOf(item);
            if (!board)
                continue;
            const QPointF local = board->mapFromScene(scenePoint);
            const QRectF r = board->boundingRect();
            if (!r.contains(local))
                continue;
            gridSnapItem = board;
            gridSnapAnchor = QPointF(local.x() >= r.center().x() ? r.right() : r.left(),
                                     local.y() >= r.center().y() ? r.bottom() : r.top());
            break;
        }
    }

    guidesArmed = false;
    if (smartGuides.enabled && toolMode == ModeIdle) {
        for (QGraphicsItem *item : scene->selectedItems()) {
            if (item->contains(item->mapFromScene(scenePoint))) {
                guidesArmed = true;
                guidesPressPos = pos;
                break;
            }
        }
    }
}

void ImageCanvas::endPointerMove()
{
    gridSnapItem = nullptr;
    guidesArmed = false;
    clearGuideLines();
    dropIntoGroup();
    commitMove();
    if (axisLockActive)
        releaseAxisLock();
    // The create tool bar is re-placed here once it is on the board.
}

// ---- the rubber band ------------------------------------------------------------------

void ImageCanvas::onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene)
{
    if (viewportRect.isNull()) {
        if (selectionOrder && selectionOrder->suspended)
            selectionOrder->endBatch();
        ctrlBandActive = false;
        shiftBandActive = false;
        return;
    }
    if (!selectionOrder)
        return;
    if (!selectionOrder->suspended)
        selectionOrder->beginBatch();
    const QRectF area = mapToScene(viewportRect).boundingRect();
    std::vector<QGraphicsItem *> inside;
    for (QGraphicsItem *item : scene->items(area, Qt::IntersectsItemShape, Qt::DescendingOrder)) {
        if (MovableImageItem *board = boardItemOf(item)) {
            if (SelectionFilterBar::matches(selectionFilter, board))
                inside.push_back(item);
        } else if (GroupItem::fromItem(item) && !groupMarqueeMode) {
            inside.push_back(item);
        }
    }
    if (!ctrlBandActive)
        selectionOrder->setBatchOrder(fromScene, toScene, inside);
}
