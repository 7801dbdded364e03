// Key press and release dispatch: Escape leaves the active tool mode, Space held turns
// a left drag into a pan, and the canvas keys act through one table (kCanvasKeyActions)
// that holds every canvas key whose operation the board has. Keys that are no canvas
// key fall to handleOtherKey, where the arrow keys nudge the selection; canvas keys
// without an operation yet go to the base view untouched.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"

#include <QGraphicsScene>
#include <QKeyEvent>

namespace {

// When a canvas key's press acts. Without ActsOnRepeat only the first press of a held
// key acts (the auto-repeats are swallowed); without NeedsIdle the key acts in any mode.
enum CanvasKeyCondition : unsigned {
    ActsOnRepeat = 1u << 0, // every press, auto-repeats included
    NeedsIdle = 1u << 1,    // only while no tool mode runs
};

// One canvas key the board can act on: its id in the registry's canvas key table, the
// conditions of its press, the press action and, for a hold key, the action of its
// release (null for the others).
struct CanvasKeyAction
{
    int id;
    unsigned conditions;
    void (*press)(ImageCanvas &canvas);
    void (*release)(ImageCanvas &canvas);
};

// Rotate and scale keys: pressed again in their own mode they commit it; pressed in the
// other one they cancel it and start their own.
void rotateKey(ImageCanvas &canvas)
{
    if (canvas.toolMode == ModeRotate) {
        canvas.commitTransform();
        return;
    }
    if (canvas.toolMode == ModeScale)
        canvas.cancelTransformMode();
    canvas.activateRotateMode();
}

void scaleKey(ImageCanvas &canvas)
{
    if (canvas.toolMode == ModeScale) {
        canvas.commitTransform();
        return;
    }
    if (canvas.toolMode == ModeRotate)
        canvas.cancelTransformMode();
    canvas.activateScaleMode();
}

// In id order. A canvas key joins this table when its operation exists.
const CanvasKeyAction kCanvasKeyActions[] = {
    // edit.groupMarquee
    {2, 0, [](ImageCanvas &c) { c.setGroupMarqueeMode(!c.groupMarqueeMode); }, nullptr},
    // transform.rotate, transform.scale
    {3, 0, rotateKey, nullptr},
    {4, 0, scaleKey, nullptr},
    // transform.bringToFront, transform.sendToBack
    {6, NeedsIdle, [](ImageCanvas &c) { c.bringToFront(); }, nullptr},
    {7, NeedsIdle, [](ImageCanvas &c) { c.sendToBack(); }, nullptr},
    // transform.flipHorizontal
    {8, ActsOnRepeat, [](ImageCanvas &c) { c.flipHorizontal(); }, nullptr},
    // transform.sort
    {9, 0,
     [](ImageCanvas &c) {
         c.sortSelected();
         c.updateSelectionOverlays();
     },
     nullptr},
    // image.reloadFromSource: every press
    {18, ActsOnRepeat, [](ImageCanvas &c) { c.reloadSelectedFromSource(); }, nullptr},
    // view.frame: the selection when there is one, else everything
    {33, ActsOnRepeat, [](ImageCanvas &c) { c.frameItems(!c.scene->selectedItems().isEmpty()); }, nullptr},
    // view.zoomIn, view.zoomOut: about the viewport's centre
    {34, ActsOnRepeat, [](ImageCanvas &c) { c.zoomAt(c.viewport()->rect().center(), ImageCanvas::kZoomStep); },
     nullptr},
    {35, ActsOnRepeat, [](ImageCanvas &c) { c.zoomAt(c.viewport()->rect().center(), ImageCanvas::kZoomStepOut); },
     nullptr},
    // view.grid
    {36, 0, [](ImageCanvas &c) { c.toggleGridAction(); }, nullptr},
    // view.snapToGrid (hold): pointer moves snap to the grid while it is down
    {37, 0, [](ImageCanvas &c) { c.snapToGridHeld = true; },
     [](ImageCanvas &c) {
         c.snapToGridHeld = false;
         c.gridSnapItem = nullptr;
     }},
    // view.smartGuides
    {38, 0, [](ImageCanvas &c) { c.toggleSmartGuidesAction(); }, nullptr},
    // view.infoHud
    {39, ActsOnRepeat, [](ImageCanvas &c) { c.setInfoHudVisible(!c.isInfoHudVisible()); }, nullptr},
};

// The table's row for a canvas key id; null for 0 and for keys without an operation.
const CanvasKeyAction *canvasKeyAction(int id)
{
    for (const CanvasKeyAction &action : kCanvasKeyActions) {
        if (action.id == id)
            return &action;
    }
    return nullptr;
}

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

    // No hold key is passed as held yet: a chord's first key is never down for the
    // matcher, so only single keys match.
    const int id = canvasKeyForEvent(event, {}, nullptr);
    if (id == 0) {
        handleOtherKey(event);
        return;
    }
    const CanvasKeyAction *action = canvasKeyAction(id);
    if (!action) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    const bool repeatAllowed = !event->isAutoRepeat() || (action->conditions & ActsOnRepeat);
    const bool modeAllowed = !(action->conditions & NeedsIdle) || toolMode == ModeIdle;
    if (repeatAllowed && modeAllowed)
        action->press(*this);
    event->accept();
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && spaceHeld) {
        spaceHeld = false;
        if (!panning)
            applyToolCursor();
    }
    // The release of a hold key (its key code, whatever modifiers are down now) ends
    // what its press started.
    if (!event->isAutoRepeat()) {
        const CanvasKeyAction *action = canvasKeyAction(canvasHoldKeyForRelease(event));
        if (action && action->release) {
            action->release(*this);
            event->accept();
            return;
        }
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
