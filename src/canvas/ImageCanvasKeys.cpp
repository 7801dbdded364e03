// Key press and release dispatch. A press passes a fixed chain: Escape leaves the active
// tool mode (or a hint), Space is noted for panning, and then the key is looked up among
// the 39 canvas keys with the hold keys that are down, so a held hold key starts two-key
// chords (Space, F). Every canvas key has one row in kCanvasKeyActions; a row without a
// press action is a key whose operation the board does not have yet, and it does nothing.
// Keys that are no canvas key fall to handleOtherKey, where the arrow keys nudge the
// selection.
//
// Hold keys (opacity, play/pause, crop, snap to grid) act while down and finish on their
// release. The canvas keeps their combinations in heldHoldKeys from press to release; a
// release that happens in another window never arrives, so once the board has the keys
// back it asks the keyboard and releases what was let go meanwhile
// (releaseKeysLetGoElsewhere), and one that happens while input is held back (a save, a
// load, an import, an extraction) arrives once it is over (BoardOperationScope).

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"
#include "canvas/FindController.h"
#include "canvas/RenameController.h"
#include "items/TableItem.h"
#include "platform/KeyboardState.h"
#include "widgets/CreateToolBar.h"
#include "widgets/EraseToolBar.h"
#include "widgets/FilmstripBar.h"
#include "widgets/GifControls.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>

namespace {

// When a canvas key's press acts.
enum CanvasKeyCondition : unsigned {
    // Every press, auto-repeats included; otherwise only the first press of a held key
    // acts and its auto-repeats are swallowed.
    ActsOnRepeat = 1u << 0,
    NeedsIdle = 1u << 1,     // only while no tool mode runs
    NeedsUnlocked = 1u << 2, // a locked canvas refuses with the lock toast
    // Outside create mode the key is an ordinary key (handleOtherKey).
    OrdinaryOutsideCreate = 1u << 3,
    // Outside erase mode and while the create tool bar is hidden the key is an ordinary key.
    OrdinaryOutsideDrawing = 1u << 4,
    // The release action does not run when the key served as a chord's first key.
    ReleaseSkippedWhenUsed = 1u << 5,
};

// One canvas key: its id in the registry's canvas key table, the conditions of its press,
// the press action and, for a hold key, the release action. A null action does nothing.
struct CanvasKeyAction
{
    int id;
    unsigned conditions;
    void (*press)(ImageCanvas &canvas);
    void (*release)(ImageCanvas &canvas);
};

// Rotate and scale keys: pressed again in their own mode they commit it; pressed in the
// other one they cancel it and, back in idle, start their own.
void rotateKey(ImageCanvas &canvas)
{
    if (canvas.toolMode == ModeRotate) {
        canvas.commitTransform();
        return;
    }
    if (canvas.toolMode == ModeScale)
        canvas.cancelTransformMode();
    if (canvas.toolMode == ModeIdle)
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
    if (canvas.toolMode == ModeIdle)
        canvas.activateScaleMode();
}

// The stroke width keys step the create tool bar's width field, which reports the change
// like a user edit. Erase mode's brush size joins here with its tool bar.
void stepStrokeWidth(ImageCanvas &canvas, int step)
{
    if (canvas.toolMode == ModeErase && canvas.eraseToolBar) {
        canvas.eraseToolBar->setBrushSize(canvas.eraseToolBar->brushSize() + step);
        return;
    }
    if (canvas.createToolBar && canvas.createToolBar->isVisible())
        canvas.createToolBar->setStrokeWidthValue(canvas.createToolBar->strokeWidthValue() + step);
}

void endGridSnapping(ImageCanvas &canvas)
{
    canvas.snapToGridHeld = false;
    canvas.gridSnapItem = nullptr;
}

// The play/pause key's release: every selected animation pauses when any plays, else all
// play; the GIF controls show the new state and flash their button.
void togglePlaybackKey(ImageCanvas &canvas)
{
    canvas.togglePlaySelectedAnimations();
    if (canvas.gifControls && !canvas.gifControls->trackedItems().isEmpty()) {
        canvas.gifControls->updatePlayIcon();
        canvas.gifControls->flashPlayPause();
    }
}

// Every canvas key, in id order (row i holds id i + 1).
const CanvasKeyAction kCanvasKeyActions[] = {
    // edit.rename
    {1, NeedsIdle, [](ImageCanvas &c) { c.beginRename(); }, nullptr},
    // edit.groupMarquee
    {2, 0, [](ImageCanvas &c) { c.setGroupMarqueeMode(!c.groupMarqueeMode); }, nullptr},
    // transform.rotate, transform.scale
    {3, 0, rotateKey, nullptr},
    {4, 0, scaleKey, nullptr},
    // transform.resetRotation
    {5, 0, [](ImageCanvas &c) { c.resetRotation(); }, nullptr},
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
    // transform.pack: compact rows
    {10, NeedsIdle | NeedsUnlocked, [](ImageCanvas &c) { c.packSelected(); }, nullptr},
    // image.adjustOpacity (hold)
    {11, NeedsIdle | NeedsUnlocked, [](ImageCanvas &c) { c.activateOpacityMode(); },
     [](ImageCanvas &c) { c.finishOpacityAdjust(); }},
    // image.toggleVisibility, image.toggleGreyscale, image.greyscaleAll
    {12, NeedsIdle | NeedsUnlocked, [](ImageCanvas &c) { c.toggleVisibilityAction(); }, nullptr},
    {13, NeedsIdle, [](ImageCanvas &c) { c.toggleGreyscaleSelected(); }, nullptr},
    {14, 0, [](ImageCanvas &c) { c.toggleGreyscaleAllAction(); }, nullptr},
    // image.removeBackground, image.separate
    {15, NeedsIdle | NeedsUnlocked, [](ImageCanvas &c) { c.activateBgRemove(); }, nullptr},
    {16, NeedsIdle | NeedsUnlocked, [](ImageCanvas &c) { c.separateSelectedImages(); }, nullptr},
    // image.extractFrames: every press, when every selected item is an animation
    {17, ActsOnRepeat,
     [](ImageCanvas &c) {
         if (c.canExtractFrames())
             c.extractGifFrames();
     },
     nullptr},
    // image.reloadFromSource: every press
    {18, ActsOnRepeat, [](ImageCanvas &c) { c.reloadSelectedFromSource(); }, nullptr},
    // animation.playPause (hold): nothing on the press; the release toggles playback
    {19, ReleaseSkippedWhenUsed, nullptr, togglePlaybackKey},
    // tools.text, tools.draw, tools.table, tools.eyedropper
    {20, NeedsIdle, [](ImageCanvas &c) { c.createTextAtCursor(1); }, nullptr},
    {21, 0, [](ImageCanvas &c) { c.toggleDrawMode(); }, nullptr},
    {22, 0, [](ImageCanvas &c) { c.createTableMode(); }, nullptr},
    {23, 0, [](ImageCanvas &c) { c.toggleEyedropperMode(); }, nullptr},
    // tools.crop (hold)
    {24, NeedsIdle, [](ImageCanvas &c) { c.enterCropMode(); },
     [](ImageCanvas &c) {
         if (c.toolMode == ModeCrop)
             c.applyCrop();
     }},
    // tools.releaseTitle
    {25, NeedsIdle, [](ImageCanvas &c) { c.releaseSelectedTitles(); }, nullptr},
    // tools.strokeWider, tools.strokeNarrower
    {26, ActsOnRepeat | OrdinaryOutsideDrawing, [](ImageCanvas &c) { stepStrokeWidth(c, 1); }, nullptr},
    {27, ActsOnRepeat | OrdinaryOutsideDrawing, [](ImageCanvas &c) { stepStrokeWidth(c, -1); }, nullptr},
    // tools.pickSelect, pickDraw, pickRectangle, pickEllipse, pickArrow
    {28, ActsOnRepeat | OrdinaryOutsideCreate, [](ImageCanvas &c) { c.setCreateTool(CreateToolBar::Select); }, nullptr},
    {29, ActsOnRepeat | OrdinaryOutsideCreate, [](ImageCanvas &c) { c.setCreateTool(CreateToolBar::Draw); }, nullptr},
    {30, ActsOnRepeat | OrdinaryOutsideCreate, [](ImageCanvas &c) { c.setCreateTool(CreateToolBar::Rectangle); },
     nullptr},
    {31, ActsOnRepeat | OrdinaryOutsideCreate, [](ImageCanvas &c) { c.setCreateTool(CreateToolBar::Ellipse); },
     nullptr},
    {32, ActsOnRepeat | OrdinaryOutsideCreate, [](ImageCanvas &c) { c.setCreateTool(CreateToolBar::Arrow); }, nullptr},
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
    {37, 0, [](ImageCanvas &c) { c.snapToGridHeld = true; }, endGridSnapping},
    // view.smartGuides
    {38, 0, [](ImageCanvas &c) { c.toggleSmartGuidesAction(); }, nullptr},
    // view.infoHud
    {39, ActsOnRepeat, [](ImageCanvas &c) { c.setInfoHudVisible(!c.isInfoHudVisible()); }, nullptr},
};

constexpr int kCanvasKeyCount = int(sizeof(kCanvasKeyActions) / sizeof(kCanvasKeyActions[0]));
static_assert(kCanvasKeyCount == 39, "one row per canvas key");

// The row of a canvas key id; null for 0 and for ids beyond the table.
const CanvasKeyAction *canvasKeyAction(int id)
{
    if (id < 1 || id > kCanvasKeyCount)
        return nullptr;
    return &kCanvasKeyActions[id - 1];
}

// Whether a press is an auto-repeat of a key held down: such a press acts only where its
// key acts on every press.
//
// X11 delivers a held key's repeats as pairs of a release and a press, both made by the
// server from one repeat and so stamped with one time. Qt flags a pair as an auto-repeat
// only when the press has already reached it as it handles the release; the others (a few
// in every hold, more on a busy machine) arrive as a plain release and press. A press of
// the key last released, at that release's time, is such a pair's press: no hand lets a
// key go and presses it again within a millisecond. Space and the hold keys are also
// known to be down from their press to a release made on the keyboard (keyReleaseEvent),
// which covers presses without a native key code.
bool isRepeatPress(const ImageCanvas &canvas, const QKeyEvent *event)
{
    if (event->isAutoRepeat())
        return true;
    constexpr quint64 kPairSpreadMs = 1;
    const quint32 code = event->nativeScanCode();
    if (code != 0 && code == canvas.lastReleaseScanCode && event->timestamp() >= canvas.lastReleaseTime
        && event->timestamp() - canvas.lastReleaseTime <= kPairSpreadMs)
        return true;
    const int key = event->key();
    if (key == Qt::Key_Space && canvas.spaceHeld)
        return true;
    return std::any_of(canvas.heldHoldKeys.cbegin(), canvas.heldHoldKeys.cend(), [key](int combination) {
        return QKeyCombination::fromCombined(combination).key() == key;
    });
}

} // namespace

bool ImageCanvas::event(QEvent *event)
{
    // Every key press is offered to the window's commands first (as a shortcut override
    // here). A held key's repeats keep coming after a modifier it went down with is let
    // go: Ctrl+Alt+G held and Ctrl let go first repeats as Alt+G, which is another
    // command's key. Such a repeat was never pressed as that command: the board takes it,
    // where it is one more repeat of the held key.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int combination = keyCombinationForEvent(key);
        if (key->nativeScanCode() != 0 && combination != 0) {
            if (!isRepeatPress(*this, key)) {
                lastPressScanCode = key->nativeScanCode();
                lastPressCombination = combination;
            } else if (key->nativeScanCode() == lastPressScanCode && combination != lastPressCombination) {
                event->accept();
                return true;
            }
        }
    }
    // The keys come back (the board's window is active again, or the board has the focus
    // again): keys let go meanwhile in another window are let go here before any key or
    // pointer input acts.
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::WindowActivate) && heldKeysAway)
        releaseKeysLetGoElsewhere();
    return QGraphicsView::event(event);
}

void ImageCanvas::keyPressEvent(QKeyEvent *event)
{
    // The text in edit takes every key (through the scene). Escape of a wrap drag running
    // meanwhile still puts the wrap back first.
    if (textInEdit && !(event->key() == Qt::Key_Escape && toolMode == ModeTextWrap)) {
        // The held key that made the text does not type its own repeats into it; a new
        // press of that key types.
        if (textEditOpeningKey != 0 && event->key() == textEditOpeningKey) {
            if (isRepeatPress(*this, event)) {
                event->accept();
                return;
            }
            textEditOpeningKey = 0;
        }
        textEditKeyPress(event);
        return;
    }
    // A table whose editing ended by itself is recorded before the key acts; the table
    // in edit takes every key (through the scene).
    if (tableInEdit && !tableInEdit->isEditing())
        commitTableCellEdit();
    if (tableInEdit) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    // A rename in progress takes every key; then find hears Escape.
    if (renameController && renameController->handleKey(event))
        return;
    if (findController && findController->handleKey(event))
        return;

    if (event->key() == Qt::Key_Escape) {
        // Open filmstrips close first, before any tool mode hears of the key.
        const auto stripOpen = [](const FilmstripBar *bar) { return bar->item() != nullptr; };
        if (std::any_of(filmstripBars.cbegin(), filmstripBars.cend(), stripOpen)) {
            closeFilmstrips();
            event->accept();
            return;
        }
        if (escapeToolMode()) {
            event->accept();
            return;
        }
        // Idle with a hint showing (a tool's instructions): Escape puts it away and gives
        // the rubber band back.
        if (hintLabel && hintLabel->isVisible()) {
            hideHint();
            setDragMode(QGraphicsView::RubberBandDrag);
            setCursor(Qt::ArrowCursor);
            viewport()->unsetCursor();
            event->accept();
            return;
        }
    }
    // Return or Enter applies the crop being dragged.
    if (cropModeKeyPress(event))
        return;
    const bool repeat = isRepeatPress(*this, event);
    if (!repeat)
        keyDownCodes.insert(event->key(), event->nativeScanCode());
    if (event->key() == Qt::Key_Space && !repeat) {
        spaceHeld = true;
        if (!panning)
            setCursor(Qt::OpenHandCursor);
    }
    // Alt in pen mode turns the pointer into a colour sampler until it is released.
    if (samplingKeyPress(event))
        return;

    int usedPrefix = 0;
    const int id = canvasKeyForEvent(event, heldHoldKeys, &usedPrefix);
    if (usedPrefix != 0)
        usedHoldKeys.insert(usedPrefix);
    if (isCanvasHoldKey(id) && !repeat)
        heldHoldKeys.insert(keyCombinationForEvent(event));

    const CanvasKeyAction *action = canvasKeyAction(id);
    if (!action) {
        handleOtherKey(event);
        return;
    }
    const unsigned conditions = action->conditions;
    if (((conditions & OrdinaryOutsideCreate) && toolMode != ModeCreate)
        || ((conditions & OrdinaryOutsideDrawing) && toolMode != ModeErase
            && !(createToolBar && createToolBar->isVisible()))) {
        handleOtherKey(event);
        return;
    }
    event->accept();
    if (repeat && !(conditions & ActsOnRepeat))
        return;
    if ((conditions & NeedsIdle) && toolMode != ModeIdle)
        return;
    if (!action->press)
        return;
    if ((conditions & NeedsUnlocked) && rejectIfLocked())
        return;
    const bool textWasInEdit = textInEdit != nullptr;
    action->press(*this);
    textEditOpeningKey = !textWasInEdit && textInEdit ? event->key() : 0;
}

void ImageCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // Noted before anything can take the release: the press of an auto-repeat pair that
    // comes next is told by it.
    lastReleaseScanCode = event->nativeScanCode();
    lastReleaseTime = event->timestamp();

    // Auto-repeat releases are no release. X11 delivers a held key's repeats as release
    // and press pairs, and Qt does not flag every pair: for Space and the hold keys, whose
    // release ends what they started, a key still down on the keyboard was not let go.
    const int holdId = canvasHoldKeyForRelease(event);
    const bool repeat = event->isAutoRepeat()
                        || ((holdId != 0 || event->key() == Qt::Key_Space)
                            && keyDownStateNow(event) == KeyDownState::Down);
    if (event->key() == Qt::Key_Space && !repeat && spaceHeld) {
        spaceHeld = false;
        if (!panning)
            restoreToolCursor();
    }
    if (samplingKeyRelease(event))
        return;

    // The release of a hold key's key (whatever modifiers are down now) ends what its
    // press started.
    const CanvasKeyAction *action = canvasKeyAction(holdId);
    if (!action || repeat) {
        QGraphicsView::keyReleaseEvent(event);
        return;
    }
    bool used = false;
    bool held = false;
    for (auto it = heldHoldKeys.begin(); it != heldHoldKeys.end();) {
        if (QKeyCombination::fromCombined(*it).key() != event->key()) {
            ++it;
            continue;
        }
        held = true;
        used = usedHoldKeys.remove(*it) || used;
        it = heldHoldKeys.erase(it);
    }
    event->accept();
    // A release the board did not see go down (pressed in another window, or one whose
    // release the board already learnt of from the keyboard) toggles nothing either.
    if ((used || !held) && (action->conditions & ReleaseSkippedWhenUsed))
        return;
    if (action->release)
        action->release(*this);
}

void ImageCanvas::handleOtherKey(QKeyEvent *event)
{
    // The arrow keys nudge the selection by the grid spacing (ten times with Shift); each
    // press, repeats included, is its own undo entry. While the GIF controls track
    // animations, Left and Right step the selected animations a frame instead.
    const bool stepKey = event->key() == Qt::Key_Left || event->key() == Qt::Key_Right;
    if (stepKey && gifControls && !gifControls->trackedItems().isEmpty()) {
        const bool back = event->key() == Qt::Key_Left;
        stepSelectedAnimations(back ? -1 : 1);
        if (back)
            gifControls->flashStepBack();
        else
            gifControls->flashStepForward();
        event->accept();
        return;
    }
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
    if (stepSelection().items.isEmpty()) {
        QGraphicsView::keyPressEvent(event);
        return;
    }
    const double step = gridSettings.spacing * ((event->modifiers() & Qt::ShiftModifier) ? 10.0 : 1.0);
    nudgeSelection(step * dx, step * dy);
    event->accept();
}

bool ImageCanvas::holdsKey(int key) const
{
    const auto ofKey = [key](int combination) { return QKeyCombination::fromCombined(combination).key() == key; };
    return (key == Qt::Key_Space && spaceHeld)
           || std::any_of(heldHoldKeys.cbegin(), heldHoldKeys.cend(), ofKey)
           || (key == Qt::Key_Alt && (penSamplerActive || altHeldSinceBrushResize));
}

void ImageCanvas::releaseKeysLetGoElsewhere()
{
    // A save, a load or an import holds input back; the keys are looked at again when it
    // is over (BoardOperationScope), or when the pointer or the keyboard comes back.
    if (boardBusy())
        return;
    QList<int> held;
    if (spaceHeld)
        held.append(Qt::Key_Space);
    if (penSamplerActive || altHeldSinceBrushResize)
        held.append(Qt::Key_Alt);
    for (const int combination : std::as_const(heldHoldKeys)) {
        const int key = QKeyCombination::fromCombined(combination).key();
        if (!held.contains(key))
            held.append(key);
    }
    bool stillDown = false;
    for (const int key : std::as_const(held)) {
        // Space is a hold key too: one release ends both.
        if (!holdsKey(key))
            continue;
        if (keyCodeDownStateNow(keyDownCodes.value(key)) == KeyDownState::Down) {
            stillDown = true;
            continue;
        }
        // Without a native code the event reads as a key let go on the keyboard.
        QKeyEvent release(QEvent::KeyRelease, key, QGuiApplication::queryKeyboardModifiers());
        QCoreApplication::sendEvent(this, &release);
    }
    // A key still down is released here as usual once the board has the keys; until then
    // the pointer's next use of the board looks again.
    heldKeysAway = stillDown && !hasFocus();
}

void ImageCanvas::focusOutEvent(QFocusEvent *event)
{
    // Key releases that happen in another window never arrive here. The keys the board
    // holds stay held (a crop or an opacity change runs on while its key is down) until
    // their release arrives, or until the board learns from the keyboard that they were
    // let go elsewhere (releaseKeysLetGoElsewhere, when the keys or the pointer come
    // back). A held key served whatever took the keys (a dialog's shortcut pressed with
    // it), as the first key of a chord does: its release does not toggle playback.
    // The pan hold alone ends at once: the open hand would promise a pan to a board
    // without the keys.
    if (spaceHeld && !panning) {
        spaceHeld = false;
        restoreToolCursor();
    }
    usedHoldKeys.unite(heldHoldKeys);
    heldKeysAway = spaceHeld || !heldHoldKeys.isEmpty() || penSamplerActive || altHeldSinceBrushResize;
    QGraphicsView::focusOutEvent(event);
}
