// The board view: one per main window. Owns the scene and every item on it, the undo
// stack with its memory budget, the per-canvas services, and the single path through
// which every undoable change is pushed.
//
// The class spans many concerns and is split by concern into source files:
//   ImageCanvas.cpp              construction, settings and preference setters
//   ImageCanvasRegistration.cpp  adding, registering and removing items; the push path
//   ImageCanvasMips.cpp          background mip-chain builds of very large images
//   ImageCanvasVerbs.cpp         z-order, delete and selection verbs
//   ImageCanvasViewport.cpp      the GPU viewport: creation and connections
//   ImageCanvasModes.cpp         tool-mode entry and exit, the override cursor
//   ImageCanvasLock.cpp          canvas lock, item flags, the lock badge and toast
//   ImageCanvasSelection.cpp     selection queries, hit tests, selection frame, smart guides
//   ImageCanvasNavigation.cpp    wheel and key zoom, pan, framing, the drag bindings
//   ImageCanvasPointer.cpp       mouse press, move, release and double-click dispatch,
//                                hover cursors
//   ImageCanvasMoving.cpp        moving, nudging, the frame drag and rubber-band selection
//   ImageCanvasTransform.cpp     rotate and scale (modes and handle drags), group resize
//   ImageCanvasAppearance.cpp    visibility, greyscale, flips and straightening
//   ImageCanvasKeys.cpp          key press and release dispatch
//   ImageCanvasLoading.cpp       project loading hookup, ready-frame wait, clearing, and
//                                the load overlays (loading pill, progress overlay, HUD)
//   ImageCanvasHints.cpp         the timed hint label
//   ImageCanvasImport.cpp        import of files and folders, queued drops
//   ImageCanvasDownloads.cpp     web image downloads and their pill
//   ImageCanvasReload.cpp        reload from source
//   ImageCanvasArrange.cpp       the arrange verbs (sort, compact rows, distribute)
//   ImageCanvasDensePack.cpp     dense pack and its packing-mode dialog
//   ImageCanvasClipboard.cpp     copy, cut and duplicate
//   ImageCanvasPaste.cpp         paste
//   ImageCanvasDrop.cpp          drag and drop onto the board
//   ImageCanvasInfoHud.cpp       the info HUD with the selection count
//   ImageCanvasDebugHud.cpp      the debug HUD and the frame-rate sampling behind it
//   ImageCanvasShrink.cpp        the window fitted around the selection and back
//   ImageCanvasCreate.cpp        create mode: pen and shape tools, the create tool bar
//   ImageCanvasErase.cpp         erase mode: the eraser, its preview and its tool bar
//   ImageCanvasBars.cpp          the group mode bar and the selection filter bar
//   ImageCanvasTextFormat.cpp    the text format bar: placing it, filling it, its changes
//   ImageCanvasOpacity.cpp       opacity adjustment while its key is held (mode 12)
//   ImageCanvasRoundCorners.cpp  round corners and the radius dialog's preview
//   ImageCanvasCrop.cpp          the crop tool (mode 11) and its renderers
//   ImageCanvasAnimation.cpp     animation verbs, the GIF controls and the filmstrips
//   ImageCanvasSeparate.cpp      image separation into parts
//   ImageCanvasTable.cpp         table cell editing, the table commands and menu
//   ImageCanvasTableTool.cpp     table creation mode (mode 16) and its size readout
//   FindController.cpp           the find slot (the find bar and its search live there)
//   RenameController.cpp         the rename slots (typing over the images lives there)
//   ImageCanvasProperties.cpp    the properties panels of the selected items
#pragma once

#include "canvas/BgRemoveTool.h"
#include "canvas/CropSession.h"
#include "canvas/DebugHudText.h"
#include "canvas/NavGesture.h"
#include "canvas/OpacityAdjust.h"
#include "canvas/SelectionFrame.h"
#include "canvas/SmartGuides.h"
#include "canvas/ToolMode.h"
#include "canvas/TransformCapture.h"
#include "commands/ImageSeparation.h"
#include "commands/ReloadItemCommand.h"
#include "commands/UndoBudget.h"
#include "commands/VectorItemCommands.h"
#include "dialogs/ImageMetadataStore.h"
#include "items/EraseController.h"
#include "items/PenTool.h"
#include "items/ShapeTool.h"
#include "items/TableTool.h"
#include "project/ProgressPhases.h"
#include "project/ReadProblems.h"
#include "transfer/FileImport.h"
#include "widgets/ColorSampler.h"
#include "widgets/SelectionFilterBar.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QTransform>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CreateToolBar;
class CrvLoadSession;
namespace CrvFragment {
struct Pasted;
}
class DownloadPill;
class EraseToolBar;
class GroupItem;
class GroupModeBar;
class InfoHud;
class LoadingPill;
class ProgressOverlay;
class MovableImageItem;
class MovableTextItem;
class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QMimeData;
class QThreadPool;
class QUndoCommand;
class QUndoStack;
class RhiViewport;
class SelectionOrder;
class FindController;
class RenameController;
class QUuid;
class SourceCache;
struct MimeImageSource;
class QTextCharFormat;
class TextFormatBar;
class TextOverlayWidget;
class TextPreferences;
class AnnotationItem;
class AnimatedImageItem;
class TableItem;
class DrawItem;
class FilmstripBar;
class GifControls;
class WebImageFetcher;

class ImageCanvas : public QGraphicsView
{
    Q_OBJECT
public:
    // The scene rectangle: two million units across, centred on the origin.
    static constexpr double kSceneHalfExtent = 1000000.0;

    explicit ImageCanvas(QWidget *parent = nullptr);
    ~ImageCanvas() override;

    // ---- items entering and leaving the board ----
    // Adds to the scene and registers with a metadata row.
    void addItem(MovableImageItem *item);
    void addItemToScene(MovableImageItem *item, bool addMetadataRow);
    void addGroupItem(GroupItem *group);
    // Flags from the lock and the selection filter, metadata row, connections, and a
    // background mip build for images wider or taller than 16384 px.
    void registerItem(MovableImageItem *item, bool addMetadataRow);
    // Ends the tools that target the item and cuts its connections; it stays in the scene.
    void unregisterItem(MovableImageItem *item);
    // Unregisters and takes the item off the scene; the caller keeps ownership.
    void removeItem(MovableImageItem *item);
    void removeGroupItem(GroupItem *group);
    void refreshItemInViewport(MovableImageItem *item);
    // refreshItemInViewport for an image a load has just given its pixels, and
    // updateViewport for a load's progress: their frame comes at the load's pace
    // (RhiViewport::requestLoadFrame).
    void refreshLoadedItemInViewport(MovableImageItem *item);
    void requestLoadFrame();
    void updateViewport();
    void repaintViewport();
    // Asks for a frame from the event loop: however many changes come before it, the
    // viewport and the overlay draw once.
    void requestViewportFrame();

    // Every group in the scene.
    std::vector<GroupItem *> allGroups() const;

    // ---- undo ----
    // The single push path: refused (and the command deleted unrun) while locked.
    void pushUndoCommand(QUndoCommand *command);
    // Closes a macro the caller opened with QUndoStack::beginMacro.
    void endUndoMacro();
    // Re-reads "undo/memoryBudgetMB" and evicts history above the new budget.
    void applyUndoMemoryBudget();

    // ---- mip builds ----
    // After an item's pixels were replaced: images over 4096 px rebuild in the background.
    void refreshItemPixels(MovableImageItem *item);
    // For items filled by a progressive load: background build for sides over 16384 px.
    void buildMipsIfOversized(MovableImageItem *item);

    // ---- preference setters (store and refresh; the caller writes the settings) ----
    void setCanvasColor(const QColor &color);
    void setGradientBackground(bool on);
    void setGradientColor1(const QColor &color);
    void setGradientColor2(const QColor &color);
    void setGroupColor(const QColor &color);
    void setGroupCornerRadius(int radius);
    void setGroupMarqueeMode(bool on);
    void setLeftHanded(bool on);
    void setLockBadgeEnabled(bool on);
    void setTransparentBackground(bool on);
    void setToolLabelsVisible(bool on);
    void setPendingViewRestore(QPointF sceneCentre, const QTransform &transform);
    void setViewState(double centreX, double centreY, double zoom);

    // ---- tool modes ----
    // Leaves the current mode through its exit; nothing in idle and in the wrap drag.
    // Called by Escape, by locking and by tools that need the canvas idle.
    void cancelActiveTool();
    // The entry guard of every mode: true (refused) while the canvas is locked, with the
    // throttled locked toast, or while another mode is active (a mode run by a key is not
    // ended for it: the entry is refused). Also the guard of the editing commands that a
    // live mode refuses.
    bool refuseToolEntry();
    // Enters `mode`: no rubber band, the mode's cursor on the canvas, viewport update.
    void enterToolMode(int mode, const QCursor &cursor);
    // The common exit: idle, rubber-band drag, arrow cursor, viewport update.
    void leaveToolMode();
    // Installs (or changes) the application override cursor, which the canvas then owns.
    void applyOverrideCursor(const QCursor &cursor);
    // Gives the owned override cursor back (once); nothing when none is owned.
    void releaseOverrideCursor();
    // Escape's way out of the active mode: as cancelActiveTool, and the wrap drag too
    // (back to pinned create mode, else idle). False in idle.
    bool escapeToolMode();
    bool ownsOverrideCursor = false;

    // ---- canvas lock and selection flags ----
    // Brings tools, selection and item flags in line with `canvasLocked`.
    void applyCanvasLock();
    // True while the lock is applied; then shows the locked toast, at most once per 2000 ms.
    // Otherwise the guard of an edit that acts in any mode: a held press ends
    // (endPressForCommand) and so does a rotate, scale or opacity change run by a key
    // (endKeyModeForCommand), each its own undo entry, before the edit changes the board.
    bool rejectIfLocked();
    // The same lock test for the entries that a live mode refuses (they test the mode
    // next) or that put the mode back themselves (reset rotation, match size): a held
    // press ends, the key's mode stays for them to see.
    bool rejectIfLockedKeepingKeyMode();
    // Recomputes every item's selectable and movable flags from the lock and the filter.
    void applySelectionFlags();
    // Shows, places or hides the lock badge.
    void updateLockBadge();
    QLabel *lockBadge = nullptr;
    // Milliseconds of a monotonic clock for the locked-toast throttle; replaceable so that
    // the throttle can be exercised without waiting.
    std::function<qint64()> lockToastClock;
    qint64 lockToastShownMs = -1; // when the last locked toast was shown; -1 never

    // ---- selection queries and hit tests (menus enable their rows with these) ----
    bool canExtractFrames() const;
    bool canGroupSelection() const;
    bool canMergeSelection() const;
    bool canSeparateSelection() const;
    bool canShowProperties() const;
    bool canSyncAnimations() const;
    bool canUngroupSelection() const;
    // Selected board items (groups not counted).
    int selectedBoardItemCount() const;
    // The scene selection is not empty.
    bool hasSelection() const;
    // The scene holds at least one board item (hidden ones count).
    bool hasImageItems() const;
    // Selected board items that are not text items (groups not counted).
    int selectedNonTextItemCount() const;
    // At least one item selected, and every selected item is a stroke.
    bool selectionIsAllStrokes() const;
    // The item is the text being edited in place (the GPU frame never rasters it).
    bool isTextBeingEdited(const QGraphicsItem *item) const;
    // The topmost visible, clickable item at the scene point that is movable or
    // selectable; locked items are looked through.
    bool hasItemAtByShape(QPointF scenePoint) const;
    bool hasSelectableItemAt(QPointF scenePoint) const;
    // The topmost item at the point; null for a group while group-marquee mode is on.
    QGraphicsItem *pressTargetAt(QPointF scenePoint) const;
    // The topmost group whose extent holds the point and that has a member outside
    // `excluded`; null when none.
    GroupItem *groupAtPoint(QPointF scenePoint, const QList<QGraphicsItem *> &excluded) const;
    // Highlights the group a move drag would drop into (`dropTargetGroup`).
    void updateGroupDropTarget(QPointF scenePoint);
    // Scene boxes of the visible board items and groups in view, skipping those `skip`
    // answers true for.
    QList<QRectF> visibleItemRects(const std::function<bool(const QGraphicsItem *)> &skip = {}) const;
    GroupItem *dropTargetGroup = nullptr;

    // ---- selection frame, selection order and smart guides ----
    // Rebuilds the selection frame after a change of selection or geometry.
    void updateSelectionOverlays();
    // The selected items, as the scene lists them. The scene builds the list anew on each
    // call, a walk over the whole selection; while an arrow-key step is recorded (a step
    // moves items and leaves the selection as it is) the list the step took is handed to
    // everything that reads the selection through here: the overlays and the bars.
    QList<QGraphicsItem *> selectionList() const;
    // The selection of a run of arrow steps, listed once and sorted into the kinds that
    // the step's followers ask about: a held arrow key steps the same selection every few
    // tens of milliseconds, and listing tens of thousands of items anew for every step
    // costs more than the step. Kept until the selection changes, the undo stack moves for
    // anything but a step, or the board is cleared.
    struct StepSelection
    {
        QList<QGraphicsItem *> items;
        bool anyText = false;   // a text item (note or title) is selected
        bool anyVector = false; // a stroke or shape is selected
        // The selection frame was built for this selection and has followed every step
        // since, so a step that moves every framed item by one distance moves the frame by
        // it instead of measuring the whole selection again.
        bool frameFollows = false;
    };
    // The kept selection of arrow steps, listed now if none is kept.
    const StepSelection &stepSelection();
    // Lets go of the kept selection (and of what a running step holds of it).
    void dropStepSelection();
    std::optional<StepSelection> keptStepSelection;
    // While a step's undo entry is pushed: the step's selection, which the overlays and
    // bars read instead of walking the selection, and the distance every framed item
    // moved when all moved alike. Null and empty otherwise.
    const StepSelection *heldStep = nullptr;
    std::optional<QPointF> heldFrameShift;
    bool pushingStep = false;
    // Adds `items` (those on this board) to the selection as one selection change, so
    // the overlays and bars follow once rather than once per item; the selection order
    // takes them in the order given. Inside a block of the scene's signals the caller
    // emits the change.
    void selectItems(const std::vector<QGraphicsItem *> &items);
    template <typename Item>
    void selectItems(const std::vector<Item *> &items)
    {
        selectItems(std::vector<QGraphicsItem *>(items.begin(), items.end()));
    }
    // Snaps the selection being dragged to the guides of the items in view.
    void snapSelectionToGuides();
    // Snaps a dragged crop point; `force` (Shift) snaps even with the guides off.
    QPointF snapPointToGuides(QPointF scenePoint, bool force);
    // Removes the guide lines (and redraws when there were some).
    void clearGuideLines();
    SelectionFrame selectionFrame;
    SelectionOrder *selectionOrder = nullptr;
    SmartGuides smartGuides;
    bool guidesArmed = false;
    QPoint guidesPressPos; // viewport pixels of the press that armed the guides

    // ---- navigation ----
    // Relative zoom about a viewport point; the scale stays within 0.001..10 and a step
    // that would not change it does nothing at all.
    void zoomAt(QPoint anchor, double factor);
    // Moves the content by the delta in viewport pixels (it follows the pointer).
    void panBy(QPoint delta);
    // Fits the selection (or, with none, every item) with a 5% margin on each side and
    // draws the board at once, or with `drawNow` false in a later event-loop turn of its
    // own (after work that kept the GUI thread long already).
    void frameItems(bool selectionOnly, bool drawNow = true);
    // The configurable zoom and pan drags, fed by mouse and tablet input.
    bool handleNavPress(int button, int modifiers, QPoint pos);
    void handleNavMove(QPoint pos, int modifiers);
    bool handleNavRelease(int button);
    // The scale steps of the wheel and the zoom keys.
    static constexpr double kZoomStep = 1.15;
    static constexpr double kZoomStepOut = 0.8695652173913044; // 1 / 1.15
    static constexpr double kMinZoom = 0.001;
    static constexpr double kMaxZoom = 10.0;
    NavGesture navGesture;
    QTimer smoothRestoreTimer; // smooth filtering returns 150 ms after the last pan or zoom
    bool smoothSuspended = false;
    bool spaceHeld = false;
    bool panning = false; // the Space or middle-button pan drag
    int panButton = 0;
    QPoint lastPanPos;
    bool tabletNavActive = false;

    QGraphicsScene *boardScene() const { return scene; }
    QUndoStack *undoStackPtr() const { return undoStack; }

    // ---- board state shared with the viewport, the tools and the commands ----
    struct GridSettings {
        bool visible = false;
        int dotSize = 1;
        int spacing = 64;
        QColor dotColor; // invalid means automatic

        // The nearest grid point: each coordinate rounded to a multiple of the spacing,
        // halves away from zero.
        QPointF snapPoint(QPointF scenePoint) const;
        // The stored dot colour when valid; otherwise white on dark backgrounds
        // (299 R + 587 G + 114 B below 129000) and black on light ones, alpha 0.24.
        QColor effectiveDotColor(const QColor &background) const;
        // Writes "grid/dotSize" and "grid/spacing", and "grid/dotColor" when the dot
        // colour is valid (the key is removed for automatic).
        void save() const;
    };

    QGraphicsScene *scene = nullptr;
    QUndoStack *undoStack = nullptr;
    UndoBudget undoBudget;
    QThreadPool *mipBuildPool = nullptr;
    SourceCache *sourceCache = nullptr;
    int toolMode = 0;
    bool lockApplied = false;
    bool canvasLocked = false;
    bool lockBadgeEnabled = true;
    bool smartSplitPaste = true;
    int cropVectorMode = 0; // 0 ask, 1 convert, 2 copy
    TextPreferences *textPreferences = nullptr;
    int layoutSpacing = 1;
    GridSettings gridSettings;
    QColor canvasColor = QColor(19, 19, 19);
    bool gradientBackground = false;
    bool greyscaleAll = false;
    QColor gradientColor1 = QColor(19, 19, 19);
    QColor gradientColor2 = QColor(40, 40, 40);
    bool transparentBackground = false;
    bool pendingViewRestore = false;
    QPointF pendingViewCentre;
    QTransform pendingViewTransform;
    QColor groupColor = QColor(60, 60, 70, 80);
    int groupCornerRadius = 30;
    ImageMetadataStore metadataStore;
    SelectionTypes selectionFilter = SelectAll;
    bool createModePinned = false;
    bool toolLabelsVisible = true;
    bool leftHanded = false;
    bool groupMarqueeMode = false;

    // ---- round-corner preview ----
    // Radius in pixels that the round-corners settings preview on the selected images
    // while they are open; 0 when no preview is shown. The GPU frame draws it.
    int roundCornerPreviewRadius = 0;

    // ---- pointer input ----
    // Alt + Shift drag on a selection: flips once when the pointer has travelled 10 px.
    bool flipGestureArmed = false;
    bool flipGestureDone = false;
    QPoint flipPressPos;
    // Alt press on a selected item: becomes a scale drag about the frame centre once the
    // pointer has travelled 3 px; a click without travel changes nothing.
    bool altScaleArmed = false;
    QPoint altScalePressPos;
    QGraphicsItem *altScaleItem = nullptr;
    // Scale mode (9) entered by the pointer: the left release commits it.
    bool mouseScaleActive = false;
    // The group whose resize handle the pointer hovers (for its highlight).
    GroupItem *hoveredGroup = nullptr;
    // Where the last press or move happened, viewport pixels.
    QPoint lastPointerPos;
    // The same point in global screen pixels: it still names the pointer's place after
    // the window moved or changed size under a pointer that did not move.
    QPointF lastPointerGlobalPos;

    // ---- dragging items out of the window (ImageCanvasDragOut.cpp) ----
    // While an item drag is a drag-out candidate: when `position` (viewport pixels) lies
    // more than 6 px outside the viewport, puts the dragged items back at their move
    // starts, ends the item drag without a move entry and starts the system drag of the
    // selected board items as files once this event is handled. True when it did.
    bool maybeStartDragOut(QPoint position);
    // At the end of a left press: makes it a drag-out candidate when it began dragging
    // items in idle mode while a board item is selected.
    void armDragOut(QPoint pressPos);
    // A left press in idle mode that began dragging items while a board item was
    // selected; cleared at the release and when a drag-out starts (one per press).
    bool dragOutCandidate = false;
    QPoint dragOutPressPos;

    // Ends every pointer gesture that holds items (transform and handle drags, the group
    // resize, item and frame moves, the Alt scale and flip arming) by putting the items
    // back where the gesture found them, and lets go of the scene's mouse grab, so that
    // nothing outlives a change made meanwhile (clearing the board; undo and redo, for
    // whatever endPressForCommand and endKeyModeForCommand left). The rest of the press
    // then does nothing.
    void abandonPointerGestures();
    // A command that changes the board or the selection, arriving from outside the pointer
    // handlers (a key, a menu row, a finished download) while a left press on the board is
    // still held, ends that press first the way its release would: the move, transform,
    // resize, crop, stroke or band it runs is committed as an undo entry of its own, so the
    // command starts from a board the history knows and undo passes back through every
    // state the user saw. A press that changed nothing is no click: the selection its release
    // would have changed is kept, its link not opened; the button's own release does nothing
    // (so a mode the command entered, such as crop, stays). Called by rejectIfLocked (the
    // guard at the head of every editing entry), pushUndoCommand, undo and redo, the
    // select-all and deselect commands and the lock switch, and from outside the canvas
    // by the save commands (so the file holds a state of the history) and the board's
    // context menu (so its rows act after the press); it does nothing inside the pointer
    // handlers.
    void endPressForCommand();
    // The same for a mode run by a key, which no release of the button ends: the rotate
    // and scale modes end as a click would end them (commitTransform), the opacity change
    // as letting go of its key would (finishOpacityAdjust), each becoming an undo entry of
    // its own, so the command starts from a board the history knows. The hold key stays
    // held: its repeats and its release then do nothing. Called after endPressForCommand
    // by rejectIfLocked (so by every editing entry that acts in any mode), undo and redo,
    // and from outside the canvas by the save commands and the question about unsaved
    // changes (quit, New, Open); not by pushUndoCommand, which the ends themselves push
    // through. Nothing when no such mode runs, and nothing while a save, load, import or
    // extraction holds the board (its entry could not be pushed; the command that asked is
    // refused then too).
    void endKeyModeForCommand();
    // endKeyModeForCommand is running: a guard reached from within its own end does not
    // end the mode a second time.
    bool endingKeyMode = false;
    // A left press reached mousePressEvent and its release has not come yet.
    bool leftPressHeld = false;
    // The held press was ended by endPressForCommand: its release is ignored.
    bool pressEndedByCommand = false;
    // Nesting of the canvas's mouse event handlers running now.
    int pointerHandlerDepth = 0;
    // Commands pushed through pushUndoCommand so far (tells whether a release committed).
    quint64 undoPushCount = 0;

    // ---- moving and rubber band ----
    // After a pointer drag: one "Move %1 item(s)" entry for the moved set (nothing when
    // nothing moved). Clears every move start.
    void commitMove();
    // Moves the moved set by (dx, dy) scene units as one undoable step; the lock toast on
    // a locked canvas; nothing with an empty selection.
    void nudgeSelection(double dx, double dy);
    // After a move drag over the highlighted group: the selected top-level board items
    // join it as one "Add to Group" entry; nothing without a highlighted group.
    void dropIntoGroup();
    // Every selected board item and group remembers its position as its move start.
    void recordMoveStarts();
    // The items a move displaces: selected groups, and selected board items not inside a
    // selected group and not attached titles whose host moves too (a title follows its
    // host); in the scene's selection order.
    std::vector<QGraphicsItem *> movedSet() const;
    // The same, of `selection` as selectionList() gave it.
    std::vector<QGraphicsItem *> movedSet(const QList<QGraphicsItem *> &selection) const;
    bool frameDragArmed = false;  // left press on empty space inside the selection frame
    bool frameDragActive = false; // ... which has travelled the start-drag distance
    QPoint framePressPos;
    QPointF framePressScenePos;
    bool shiftTogglePending = false; // Shift press on a selected item: deselect on release
    QGraphicsItem *shiftToggleItem = nullptr;
    bool axisLockActive = false;
    bool ctrlBandActive = false; // a Ctrl rubber band subtracts from ctrlBandBase
    QSet<QGraphicsItem *> ctrlBandBase;
    bool shiftBandActive = false; // a Shift rubber band adds to shiftBandBase
    QSet<QGraphicsItem *> shiftBandBase;
    bool snapToGridHeld = false; // the snap-to-grid key is down
    MovableImageItem *gridSnapItem = nullptr;
    QPointF gridSnapAnchor; // corner of gridSnapItem that lands on grid points (item units)

    // ---- keyboard input (ImageCanvasKeys.cpp) ----
    // Key combinations (key code or-ed with the modifiers, keypad bit removed) of the hold
    // keys that are down now. A held one starts two-key chords.
    QSet<int> heldHoldKeys;
    // Held combinations that served as the first key of a chord: their release does not
    // toggle playback.
    QSet<int> usedHoldKeys;
    // The native key code and time of the last key release the board saw (a code of 0:
    // none, or one without a native code). A press of the same code at the same time is
    // the second half of an auto-repeat.
    quint32 lastReleaseScanCode = 0;
    quint64 lastReleaseTime = 0;
    // The key whose press made the text now in edit (the text key): its auto-repeats are
    // not typed into that text. 0: none.
    int textEditOpeningKey = 0;
    // The native key code and the key combination of the last key press that was no
    // auto-repeat: the modifiers a held key went down with.
    quint32 lastPressScanCode = 0;
    int lastPressCombination = 0;
    // The native key code of each key's last press that was no auto-repeat (0: none), so
    // that the keyboard can be asked later whether a key the board holds is still down.
    QHash<int, quint32> keyDownCodes;
    // The board lost the keys while it held some (Space, a hold key, Alt of the pen's
    // sampler): their releases may have gone to another window.
    bool heldKeysAway = false;
    // Whether the board holds `key` down: Space, a hold key's key, or Alt of the pen's
    // sampler (or of a pen-width drag).
    bool holdsKey(int key) const;
    // Every key the board holds that the keyboard reports up now (or cannot report on)
    // was let go where the board did not hear it: it is released on the board now, as its
    // release would have done (a crop applied, an opacity change committed, a pan hold or
    // snapping ended). Keys still down stay held.
    void releaseKeysLetGoElsewhere();

public slots:
    // The view's rubber band moved (a null rectangle: it ended).
    void onRubberBandChanged(QRect viewportRect, QPointF fromScene, QPointF toScene);

public:
    // ---- rotate, scale and handle drags ----
    // Captures the selection (selected groups, and board items not inside a selected
    // group) and enters `mode` (1, 2, 8 or 9) about the scene point `pivot`; `handle` is
    // the frame handle pressed (0 for the key and menu modes). Refused on a locked canvas.
    void beginTransformDrag(int mode, QPointF pivot, int handle);
    // Turns every capture by `degrees` about the pivot, from its captured state.
    void applyRotation(double degrees);
    // Scales every capture by `factor` (clamped to 0.01..100) about the pivot, or each
    // about its own centre, from its captured state.
    void applyScale(double factor, bool aboutOwnCentres);
    // One "Transform %1 item(s)" entry for what changed (nothing when nothing did); back
    // to idle (or pinned create mode).
    void commitTransform();
    // Puts every capture back exactly as captured; no entry.
    void cancelTransformMode();
    // The viewport point lies on a handle of the selection frame.
    bool isOverFrameHandle(QPointF viewPoint) const;
    // The pointer's current position on the board, in scene units.
    QPointF cursorScenePos() const;
    std::vector<TransformCapture> transformCaptures;
    QPointF transformPivot;
    double rotateStartAngle = 0.0;   // radians
    double scaleStartDistance = 1.0; // scene units, at least 1
    // Resize drag on an unselected group's background corner (1-4) or edge (1-4).
    GroupItem *groupResizeGroup = nullptr;
    int groupResizeCorner = 0;
    int groupResizeEdge = 0;
    QRectF groupResizeStartExtent;

    // ---- shape handle drags (ImageCanvasShapeHandles.cpp) ----
    // A press on frame handle `handle` that belongs to a single selected shape starts its
    // drag: an arrow end (mode 3), the corner radius or arrowhead roundness (mode 4), or a
    // rectangle or ellipse side (mode 5). False when the handle is not the shape's.
    bool pressOnShapeHandle(int handle, QPointF scenePoint, Qt::KeyboardModifiers modifiers);
    // One pointer step of the running shape handle drag (viewport point `pos`).
    void shapeHandleDragStep(QPoint pos, QPointF scenePoint, Qt::KeyboardModifiers modifiers);
    // The release: one "Adjust Shape" entry when the shape changed; back to idle (or
    // pinned create mode). False when no shape handle drag runs.
    bool commitShapeHandleDrag();
    // Puts the shape back as the drag found it, no entry; nothing when none runs.
    void cancelShapeHandleDrag();
    bool shapeHandleDragActive() const;
    // Arrow end drag (mode 3): the end pressed (13 start, 14 end) and both ends at the press.
    AnnotationItem *arrowDragItem = nullptr;
    int arrowDragHandle = 0;
    QPointF arrowDragStartP1; // item coordinates
    QPointF arrowDragStartP2;
    // Corner radius (15) or arrowhead roundness (16) drag (mode 4): the value follows the
    // pointer's horizontal travel, `shapeParamPerPixel` per viewport pixel.
    AnnotationItem *shapeParamItem = nullptr;
    int shapeParamHandle = 0;
    QPointF shapeParamPressScenePos;
    double shapeParamStartValue = 0.0;
    double shapeParamPerPixel = 0.0;
    // Resize drag of a rectangle or ellipse (mode 5): -1 moves the left (top) side, +1 the
    // right (bottom) side, 0 neither.
    AnnotationItem *shapeResizeItem = nullptr;
    QRectF shapeResizeStartRect; // item coordinates
    QPointF shapeResizePressPos; // item coordinates
    int shapeResizeXDir = 0;
    int shapeResizeYDir = 0;
private:
    // A shape leaving the scene ends its handle drag, put back, with no entry.
    void forgetShapeHandleTargets(const QSet<QGraphicsItem *> &leaving);
    // The dragged shape gets its values from the press back.
    void restoreShapeHandleTarget();
    // The drag state is cleared and the mode goes back (pinned create mode, else idle).
    void endShapeHandleDrag();
public:

    // ---- edge crop and extend drag (ImageCanvasEdgeCrop.cpp) ----
    // Shift + an edge handle (5 top, 6 bottom, 7 left, 8 right) on exactly one plain still
    // image: picks the image edge under the handle and enters mode 6. False (nothing
    // changed) when the selection or the canvas does not allow it.
    bool beginEdgeDrag(int handle, QPointF scenePoint);
    // One pointer step: the whole number of image pixels the edge moved, clamped so that
    // one row or column stays and the grown image fits the decode budget; previewed.
    void updateEdgeDrag(QPointF scenePoint);
    // The image rectangle after the move, in item coordinates; null without a target.
    QRectF edgeDragRect() const;
    // The release: crops or extends the target's pixels as one "Crop Edge" or "Extend
    // Edge" entry (nothing for an unmoved drag or a locked canvas); ends the drag.
    void cropOrExtendEdge();
    // Escape or a tool cancel: ends the drag with no change.
    void cancelEdgeDrag();
    // The selection frame follows the dragged rectangle instead of the item (mode 6).
    void fitFrameToEdgeDrag();
    // Target of the drag (not owned; null when none runs), the dragged edge in the image's
    // own unflipped pixel frame (0 left, 1 top, 2 right, 3 bottom), the press point in item
    // coordinates and the edge's travel in image pixels (positive extends, negative crops).
    MovableImageItem *edgeDragItem = nullptr;
    int edgeDragEdge = 0;
    QPointF edgeDragStart;
    int edgeDragAmount = 0;
private:
    // Clears the preview, returns to pinned create mode or idle, redraws the frame.
    void endEdgeDrag();
    // A target leaving the scene ends the drag, with no change.
    void forgetEdgeDragTarget(const QSet<QGraphicsItem *> &leaving);
public:

public slots:
    // Rotate (8) and scale (9) modes about the selection frame's centre, following the
    // pointer; refused on a locked canvas or while another mode runs.
    void activateRotateMode();
    void activateScaleMode();

    // ---- appearance toggles and flips (ImageCanvasAppearance.cpp) ----
    // Mirror every selected board item (a painted mirror: geometry stays) as one entry.
    void flipHorizontal();
    void flipVertical();
    // Hides the selected board items, or with nothing selected shows and selects every
    // hidden one, as one entry; nothing while locked or in a tool mode.
    void toggleVisibilityAction();
    // Inverts each selected image's, shape's and table's own greyscale flag as one entry
    // (text items and strokes keep their colours).
    void toggleGreyscaleSelected();
    // Views the whole board in grey, or in colour again: no entry, also while locked.
    void toggleGreyscaleAllAction();
    // Turns the selected rotated items back to 0 degrees about their origin as one entry;
    // a running tool mode is cancelled first.
    void resetRotation();

public:
    // The whole board is viewed in grey (toggleGreyscaleAllAction).
    bool isGreyscaleAll() const;

public:
    // ---- GPU viewport ----
    // The GPU drawing of the board, covering the plain viewport widget; null on
    // platforms that cannot host it (offscreen tests), where every use is skipped.
    RhiViewport *rhiViewport = nullptr;

    // ---- text overlay (ImageCanvasViewport.cpp) ----
    // The QPainter layer above the GPU viewport: text, then the rubber band and the
    // selection frame above it, link badge, guide lines. Created with the view on every
    // platform.
    TextOverlayWidget *textOverlay = nullptr;
    // Schedules a repaint of the text overlay.
    void updateTextOverlay();

public slots:
    void performUndo();
    void performRedo();
    // Flips the dot grid (not stored; every canvas starts with it off).
    void toggleGridAction();
    void toggleCanvasLockAction();
    void toggleSmartGuidesAction();
    void frameViewAction();

    // ---- z-order, delete and selection verbs (ImageCanvasVerbs.cpp) ----
public:
    // 1 plus the largest z among the board items (the largest starts at 0, so at least
    // 1): the z of newly created items.
    double nextTopZValue() const;
public slots:
    // The selected board items go above (below) every board item, keeping their order
    // among themselves; one "Change Z-order" entry. Groups are not moved in z.
    void bringToFront();
    void sendToBack();
    // One "Delete Group" entry per selected group (members stay on the board), then one
    // "Delete %1 item(s)" entry for the selected board items.
    void deleteSelected();
    // Selects every group and every board item the selection filter admits; no entry.
    void selectAll();
    // Clears the selection; no entry.
    void deselectAll();

    // ---- groups, titles and numbered labels (ImageCanvasGrouping.cpp, ImageCanvasLabels.cpp) ----
public slots:
    // The groupable selected items and their titles become the members of one new
    // top-level group; one "Group Items" entry, which also holds the groups they left.
    void groupSelected();
    // Dissolves the selected top-level groups (one entry each) and takes selected nested
    // groups and grouped items one level out (one entry per group they leave). With no
    // group involved, releases the selected titles instead.
    void ungroupSelected();
    // Frees every selected title from its host where it stands; one "Release Title" entry.
    void releaseSelectedTitles();
    // Gives each selected image-type item, in selection order, a new title holding its
    // number (labeler/startAt, then steps of labeler/countBy); one entry for all of them.
    void labelSelected();
    // Runs the labeler settings dialog modally; nothing while a tool mode is active.
    void openLabelerSettings();

    // ---- project loading, clearing and the load overlays (ImageCanvasLoading.cpp) ----
public:
    // Empties the board for a new board, a project load or a board import: every item
    // and group, the undo history and its budget, the image-metadata rows; ends a running
    // tool mode without committing it. Colours, grid, navigation, lock, selection filter
    // and the view are kept.
    void clearCanvas();
    // Keeps `session` as the running progressive load (null forgets it): its progress
    // drives the loading pill; when it finishes, the pill hides and the canvas forgets it
    // (only if it is still the current one), and the session is deleted later either way.
    void attachLoadSession(CrvLoadSession *session);
    // Returns once the GPU viewport has drawn a frame with no texture work pending, or
    // after timeoutMs; at once when there is no viewport or nothing is queued. Paint,
    // timer and queued events run meanwhile; user input is held back.
    void waitForReadyFrame(int timeoutMs);
    // Reports (WaitingForFrame, 0, 1), waits as waitForReadyFrame, reports (.., 1, 1).
    // `progress` may be empty.
    void waitForReadyFrameWithProgress(const std::function<void(LoadPhase, int, int)> &progress, int timeoutMs);
    // True while a save, a blocking load, a multi-file import or a frame extraction runs
    // on this board (then shows a toast): commands that change, replace or write the
    // board stop (new, open, close, save, undo, redo, delete, every push), so nothing can
    // free items under the running operation while it pumps events.
    bool rejectIfBoardBusy();
    // The message of that refusal, naming the running kind of operation.
    QString boardBusyText() const;
    bool boardBusy() const { return boardOperationDepth > 0; }

public slots:
    // Aborts the running progressive load, if any (Cancel on the pill, before another
    // load, on window close).
    void cancelLoad();

public:
    // The running progressive load; null when none runs. Idle images are not made cold
    // while it runs.
    CrvLoadSession *loadSession = nullptr;
    // What the last project load could not read (all zero for a board read whole, and
    // after the board is cleared).
    ReadProblems lastLoadProblems;
    // Overlays, created hidden: the pill and the progress overlay are children of the
    // canvas, the HUD of its viewport.
    LoadingPill *loadingPill = nullptr;
    ProgressOverlay *progressOverlay = nullptr;
    InfoHud *infoHud = nullptr;
    // Set when the user pressed Escape on the progress overlay; long operations poll it.
    bool importCancelled = false;
    // Number of saves, blocking loads, imports and frame extractions running, and of
    // those the imports and the extractions (see BoardOperationScope).
    int boardOperationDepth = 0;
    int importOperationDepth = 0;
    int extractionOperationDepth = 0;

private:
    void createLoadOverlays();

    // ---- hint label (ImageCanvasHints.cpp) ----
public:
    // Shows the centred hint 20 px below the canvas's top edge; a timeout of 0 or less
    // keeps it until hideHint.
    void showHint(const QString &text, int timeoutMs);
    void hideHint();
    // Centres a visible hint horizontally.
    void placeHintLabel();
    QLabel *hintLabel = nullptr;
    QTimer hintTimer;

    // ---- table creation mode, mode 16 (ImageCanvasTableTool.cpp) ----
public slots:
    // A toggle: in mode 16 it leaves the mode; otherwise another active mode ends first,
    // and unless the canvas is locked (toast) a press and drag on the board then sizes a
    // new table in whole cells.
    void createTableMode();
public:
    // Discards a table still being dragged, fades the size readout, hides the hint and
    // goes back to idle.
    void exitTableMode();
    // The size readout beside the table being dragged out: its bottom-right corner plus
    // 8 px, kept 6 px inside the canvas.
    void placeReadoutLabel();
    // Fades the readout out over 280 ms (nothing when hidden or already fading).
    void fadeOutReadout();
    TableTool tableTool;
    bool tableDragActive = false; // a creation drag is in progress
    QPointF tableDragStart;       // scene point where it began
    QLabel *readoutLabel = nullptr; // child of the canvas, created on first use
    QGraphicsOpacityEffect *readoutEffect = nullptr;
    QPropertyAnimation *readoutFade = nullptr;
private:
    void createReadoutLabel();
    // Mode 16's steps of the pointer chains; false when the event is not theirs.
    bool tableModePress(QMouseEvent *event, QPointF scenePoint);
    bool tableModeMove(QPointF scenePoint);
    bool tableModeRelease(QMouseEvent *event, QPointF scenePoint);

    // ---- import of files and folders (ImageCanvasImport.cpp) ----
public:
    // A drop that arrived while an import ran; imported after it, as its own entry.
    struct PendingDrop
    {
        QList<QUrl> urls;
        QPointF scenePoint;
    };
    // Imports the URLs now, or queues them while another import runs (drops, pasted file
    // lists). Queued drops follow one by one in arrival order, each in its own event-loop
    // turn and as its own undo entry.
    void importDroppedUrls(const QList<QUrl> &urls, QPointF scenePoint);
    // One image file centred on the point as one "Import 1 image(s)" entry; the view does
    // not move. Nothing (besides a hint) when it is refused or unreadable.
    void addImageFromFile(const QString &path, QPointF scenePoint);
    // A decoded still image centred on the point as one entry; `label` becomes its
    // source path. Refused with the hint when it does not fit the decode budget.
    void addImageAt(const QImage &image, const QString &label, QPointF scenePoint);
    // A registered text item centred on the point, at the size a 14 px font shows as
    // 24 screen pixels; no entry, no selection change.
    MovableTextItem *addTextItemAt(const QString &text, QPointF scenePoint);
    // A cold item made from the file's bytes, holding only the mip levels that fit
    // `floor`; null when floor <= 0, for suffixes Qt does not read, for images not larger
    // than the floor, beyond the decode budget or unreadable. The caller owns the item.
    static MovableImageItem *createImageItemFromFile(const QString &path, int floor);
    // The decode budget test; when it fails, the hint "The image is too large..." for 5 s.
    bool checkImageFitsMemory(QSize size, int frames);
    // Sides above 16384 px are refused with their own hint, then checkImageFitsMemory.
    bool checkAnimatedImageSize(QSize size, int frames);
    // An animated item of animation bytes (GIF, WebP, AVIF sequence), `label` as its
    // source path; the caller places and owns it. Null when its sides or frames do not
    // fit (their hint shown, *refused set) or when nothing decodes (no hint).
    AnimatedImageItem *createAnimatedItemFromBytes(const QByteArray &bytes, const QString &label,
                                                   bool *refused = nullptr);
    // The still item of pasted or dropped image data, decoded on a worker within a decode
    // budget of its own (cold above the born-cold floor, as import makes it) while the
    // window paints and answers, user input waits and the board counts as busy; `label`
    // becomes its source path, and the caller places and owns it. Null when refused, with
    // the hint naming why (too large, or damaged); *refused then tells the caller that
    // nothing else of the data is to be tried. Null without a hint when the source is
    // empty. A caller with its own words for data that does not decode passes them, with
    // how long they show (ms); otherwise the damaged-image hint shows. A caller with
    // something else to try for such data passes `unreadable`: it is set instead, and no
    // hint shows.
    MovableImageItem *createItemFromMimeSource(const MimeImageSource &source, const QString &label,
                                               bool *refused = nullptr, const QString &unreadableHint = QString(),
                                               int unreadableHintMs = 0, bool *unreadable = nullptr);
    // Item scale of imported text: 24 / (view scale x 14).
    double importTextScale() const;

    bool importRunning = false; // an import started by importDroppedUrls is running
    // A multi-file import puts its items on the board at most this many per event-loop
    // turn (fewer once a slice of time has gone), so the window answers meanwhile.
    static constexpr int kImportItemsPerTurn = 256;
    std::deque<PendingDrop> pendingDrops;

public slots:
    // The Import dialog; the chosen files go to the centre of the view.
    void importImages();

public:
    // Adds the BeeRef board at `path` to this board, selected and framed, as one import
    // entry; a message box tells what could not come across, or that nothing could.
    void importBoard(const QString &path);

private:
    // Imports the local files and folders among the URLs at the point: texts first as one
    // entry, then the images (one file: addImageFromFile; several: one entry, packed and
    // centred on the point, the view fitted to them).
    void importPaths(const QList<QUrl> &urls, QPointF scenePoint);
    // The multi-file loop with the progress overlay (Escape stops it before the next file).
    void importImageFiles(const QStringList &paths, QPointF scenePoint);
    // The still item of a file read for import (cold or decoded); null when the item
    // refuses the levels.
    MovableImageItem *createStillItem(const ImportedImageFile &file);
    // Posts the first queued drop for the next event-loop turn.
    void startNextPendingDrop();

    // ---- web image downloads (ImageCanvasDownloads.cpp) ----
public:
    // Downloads the web address with curl and puts the image centred on the scene point,
    // sourced by the address; failures show a hint naming the host and the reason, a body
    // too large for the decode budget one naming the address and the size. The pill with
    // Cancel shows once downloads have run for 500 ms. Nothing for a string that is no web
    // address.
    void startWebImageDownload(const QString &url, QPointF scenePoint);
    // Hides or updates the pill for the downloads still running.
    void updateDownloadPill();
    // Downloaded (or dropped) image bytes centred on the point as one entry, `label` as
    // source path. A still image decodes on a worker as pasted image data does: the size
    // the bytes state is checked against the decode budget before anything is decoded,
    // the window answering meanwhile; bytes no reader takes give "Unsupported image
    // format".
    void addImageFromBytes(const QByteArray &bytes, const QString &label, QPointF scenePoint);
    QSet<WebImageFetcher *> webFetchers; // the running downloads (children of the canvas)
    DownloadPill *downloadPill = nullptr;
    QTimer downloadPillTimer; // single shot: delays the pill so quick downloads never show it
    // How long downloads run before the pill shows (ms).
    static constexpr int kDownloadPillDelayMs = 500;
public slots:
    // Cancel on the pill: every running download ends; nothing is added, no hint.
    void cancelWebDownloads();
private:
    void createDownloadPill();
    void onDownloadPillTimer();
    // Starts one download shown by the pill: `onBody` gets the body; `onFailure` the
    // reason of any failure but a body too large, which shows the size hint and ends
    // there. A cancelled download calls neither.
    void startWebFetch(const QString &url, std::function<void(const QByteArray &)> onBody,
                       std::function<void(const QString &)> onFailure);
    // A finished download's bytes onto the board: discarded with the lock toast on a
    // locked canvas; while a save, load or import runs, retried after it.
    void deliverDownloadedImage(const QByteArray &bytes, const QString &label, QPointF scenePoint);

    // ---- reload from source (ImageCanvasReload.cpp) ----
public slots:
    // Reads every selected image, animation and note again from its source file, as one
    // undo entry; items whose absolute source file is gone keep their content and are
    // named in a toast. Refused on a locked canvas.
    void reloadSelectedFromSource();
    // The same for one item (the properties dialog's button).
    void reloadItemFromSource(MovableImageItem *item);
public:
    // Reloads one item in place and fills the entry; false (the item untouched) when its
    // source is no absolute path of a regular file, the file does not decode, does not
    // fit the decode budget, or the item is a stroke.
    bool buildItemFromSource(MovableImageItem *item, ReloadItemCommand::Entry &entry);
private:
    // New pixels of a reloaded image: viewport and image-metadata row follow.
    void afterImageReloaded(MovableImageItem *item);

    // ---- copy, cut and duplicate (ImageCanvasClipboard.cpp) ----
public:
    // The selection as copy and duplicate take it: the selected groups not inside another
    // selected group, and the selected board items not inside a selected group, each list
    // bottom-most first.
    void collectSelectionForCopy(std::vector<GroupItem *> &groups, std::vector<MovableImageItem *> &items) const;
    // `n` z values for copies just above the item, below its next higher sibling: evenly
    // between the two, z + 1, z + 2, ... without a higher sibling, all z when the gap is
    // too small to split.
    std::vector<double> zValuesAbove(const QGraphicsItem *item, int n) const;
public slots:
    // Hands the selection to the clipboard service (also on a locked canvas, also with
    // nothing selected, which drops the held clones).
    void copySelected();
    // Copy, then delete the selection, as one "Cut" entry; refused while locked.
    void cutSelected();
    // Clones the selection in place just above the originals as one
    // "Duplicate %1 item(s)" entry; refused while locked.
    void duplicateSelected();

    // ---- pasting (ImageCanvasPaste.cpp) ----
public slots:
    // Puts what the clipboard holds onto the board centred on the pointer, as one entry:
    // board items (held clones, else the item fragment), then an HTML or tab-separated
    // table, animation data, a raster image (sourced "clipboard", split by smart paste as
    // a second entry), then local image and text files (imported), then plain text as a
    // note. A table cell in edit takes the text instead. Refused while locked or while a
    // save, load or import runs.
    void pasteAtCursor();
public:
    // Whether Paste can find something: held clones, a fragment, an image or URLs.
    bool canPaste() const;
    // The items and groups of a fragment paste or drop, already on the board: the
    // top-level items go above every other image keeping their order, everything pasted
    // is selected, and one "Paste %1 item(s)" entry is pushed. False (nothing pushed)
    // when the result is empty.
    bool commitPaste(CrvFragment::Pasted &pasted);
private:
    // One new item made by a paste, centred on the point above every other item, as its
    // own "Paste 1 item(s)" entry.
    void placePastedItem(MovableImageItem *item, QPointF scenePoint);
    // Centred on the point, above everything, selected, as an import of its own.
    void placeImportedItem(MovableImageItem *item, QPointF scenePoint);
    // A table read from pasted HTML or text, centred on the point above every other item,
    // as its own "Paste 1 item(s)" entry; `truncated` adds the toast that cells were cut.
    void placePastedTable(TableItem *table, QPointF scenePoint, bool truncated);
    // The last steps of a paste, at the point: a raster image, else local files, else
    // plain text as a note.
    void pasteImageFilesOrText(const QMimeData *mime, QPointF scenePoint);
    // The pasted address of an animation, downloaded while the board stays usable (the
    // download pill shows it and can cancel it): an animated body becomes the pasted
    // item; anything else but a cancel or a body too large goes on with the last steps.
    void startPastedAddressDownload(const QString &address, QPointF scenePoint);
    void finishPastedAddressDownload(const QByteArray &bytes, const QString &address, QPointF scenePoint);

    // ---- dropping (ImageCanvasDrop.cpp) ----
public:
    // A drag the board can use: the item fragment, URLs, a web image or an image.
    bool canAcceptMimeData(const QMimeData *data) const;
    // With CORVANA_DRAGIN_DUMP naming a folder: every format of the data written to its
    // own file there ("00_text_uri-list.bin"); nothing otherwise.
    void dumpDragInMime(const QMimeData *data) const;
protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
private:
    // The drag started in this window (the board's own drag-out coming back).
    bool isOwnDrag(const QDropEvent *event) const;

    // ---- arrange verbs (ImageCanvasArrange.cpp) ----
public slots:
    // Packs the selected items (companion titles excluded, groups not sorted) into a
    // near-square block, tallest first, centred where the selection was; one
    // "Move %1 item(s)" entry, pushed even when nothing moved. Needs two items.
    void sortSelected();
    // Closes the gaps between the selected items in rows (compactRows) at the canvas
    // spacing; one "Compact rows" entry when something moved. Refused with the lock toast
    // while locked; nothing while a tool mode runs. Refreshes the selection overlays.
    void packSelected();
    // Lines the selected items up along the longer side of their box (distributeItems) at
    // the canvas spacing; one "Move %1 item(s)" entry when something moved. Refused with
    // the lock toast while locked; nothing while a tool mode runs. Refreshes the overlays.
    void distributeSelected();

    // ---- dense pack (ImageCanvasDensePack.cpp) ----
public slots:
    // Packs the selected items (companion titles excluded, groups not packed) into a
    // block about as wide as tall, centred where they were, at the canvas spacing: with
    // rescaling into justified rows, or at their sizes (the densePack/mode setting); one
    // "Pack densely" entry when something changed. Refused with the lock toast while
    // locked; nothing while a tool mode runs. Refreshes the selection overlays.
    void packDenseSelected();
    // The packing-mode dialog; on OK the mode is stored and the selection packed at once.
    // Nothing while a tool mode runs.
    void openDensePackSettings();

    // ---- align, stack and match size (ImageCanvasAlign.cpp) ----
public slots:
    // Brings one edge of every top-level selected item ("Up": tops, "Down": bottoms,
    // "Right": right edges, anything else: left edges) to the outermost such edge; one
    // "Align %1" entry. Needs two items; nothing when every edge is already there.
    void alignSelected(const QString &direction);
    // Pushes the top-level selected items against each other toward "Up", "Down",
    // "Left" or (anything else) "Right", `layoutSpacing` apart, titles included; a single
    // item moves against the unselected items ahead of it. One "Stack %1" entry.
    void stackSelected(const QString &direction);
    // Scales the selected board items to the smallest height (Qt::Vertical) or width
    // (otherwise) on the board, taken from the non-text items where any has a size;
    // one "Match heights" or "Match widths" entry. Needs two items.
    void matchSelectedSize(Qt::Orientation axis);

    // ---- info HUD (ImageCanvasInfoHud.cpp) ----
public:
    // Shows or hides the info HUD (applied even when unchanged); when shown, its counts
    // are refreshed and it is placed at (8, 8) and raised. The selection filter bar shows
    // and hides with it, re-placed and raised when shown.
    void setInfoHudVisible(bool visible);
    bool isInfoHudVisible() const;
public slots:
    // While the HUD is visible: "Selected <selected board items> / <board items> items in
    // scene" (groups not counted). Nothing while it is hidden.
    void updateInfoHud();

    // ---- debug HUD (ImageCanvasDebugHud.cpp) ----
public:
    // Shows or hides the debug HUD in the canvas's top-left corner (applied even when
    // unchanged); showing it rebuilds its text.
    void setDebugHudVisible(bool visible);
    bool isDebugHudVisible() const;
    // What the HUD shows, gathered from the canvas now (the memory report included).
    DebugHudFigures debugHudFigures();
    // Milliseconds of a monotonic clock for the frame-rate sampling; empty: `fpsTimer`.
    // Replaceable so that the sampling can be exercised without waiting.
    std::function<qint64()> fpsClock;
    QLabel *debugHudLabel = nullptr;
    QElapsedTimer fpsTimer;
    qint64 fpsWindowStartMs = 0; // on fpsClock, when one is set
    int fpsFrames = 0;           // frames submitted since the last sample
    double fpsValue = 0.0;       // frames per second of the last sample
    // How often the HUD text (and the memory report under it) has been built: a hidden
    // HUD must cost nothing, and tests check that it does not.
    int debugHudBuilds = 0;
public slots:
    // Rebuilds the whole HUD text; nothing while the HUD is hidden.
    void updateDebugHud();
    // Counts a submitted frame; once at least 500 ms have passed since the last sample,
    // the frame rate becomes frames x 1000 / elapsed ms and the HUD is rebuilt.
    void onFrameSubmitted();
private:
    void createDebugHud();

    // ---- creation modes: pen and shapes (ImageCanvasCreate.cpp) ----
public slots:
    // Enters create mode with `tool` (a CreateToolBar::CreateTool) or switches its tool;
    // a stroke or shape in progress is committed first. Refused with the lock toast on a
    // locked canvas and silently outside idle and create mode (the bar is put back).
    void setCreateTool(int tool);
    // Leaves create mode when in it (any tool), else enters it with the pen.
    void toggleCreateMode();
    // Leaves create mode when in it with the pen, else switches to the pen.
    void toggleDrawMode();
    // Leaves create mode, throwing away a stroke or shape in progress; nothing outside it.
    void exitCreateMode();
public:
    // Commits the stroke (shape) being drawn as one "Draw Stroke" ("Create Shape")
    // entry; nothing when none is in progress.
    void finishStroke();
    void finishShape();
    // Shows, hides and refills the create tool bar from the tool or the selection.
    void syncCreateToolBar();
    // Re-places the bars that show sizes on screen after the zoom changed.
    void refreshZoomDependentBars();
    // Changes a StrokeProperty (ShapeProperty) of the selected strokes (shapes) as one
    // undo entry; nothing when locked (toast), with none selected or when nothing changes.
    void applyStrokeProperty(int property, const QVariant &value);
    void applyShapeProperty(int property, const QVariant &value);
    // The stroke and fill colour popovers: the selected shapes' colours are recorded
    // when one opens and one "Change Stroke" / "Change Fill" entry is pushed when it is
    // committed; a cancelled pick gives each shape its recorded colour back.
    void beginChannelPick(bool stroke);
    void finishChannelPick(bool stroke, bool committed);
    // The first stroke or shape in the selection order (the first selected one the scene
    // lists when the order holds none); the selected strokes; the selected shapes.
    MovableImageItem *firstSelectedVectorItem() const;
    QList<DrawItem *> selectedStrokeItems() const;
    QList<AnnotationItem *> selectedShapeItems() const;
    // Both creation tools let go of the view, throwing away anything in progress.
    void deactivateCreationTools();

    int createTool = 1; // CreateToolBar::CreateTool; the pen at start
    bool strokeInProgress = false;
    bool shapeInProgress = false;
    bool brushCircleCursor = false;
    double toolBarSyncZoom = 1.0;
    // The selected shapes' colours of the channel whose popover is open.
    std::vector<ShapeChannelState> channelPickSnapshot;
    std::unique_ptr<PenTool> penTool;
    std::unique_ptr<ShapeTool> shapeTool;
    CreateToolBar *createToolBar = nullptr; // child of the canvas, created hidden
private:
    void createCreationTools();
    void connectCreateToolBar();
    // The bar's values go to the tool defaults (create mode with a drawing tool).
    bool createToolTargetsDefaults() const;
    // The pointer steps of create mode; true when the event was used.
    bool createModePress(QMouseEvent *event, QPointF scenePoint);
    bool createModeMove(QMouseEvent *event, QPointF scenePoint);
    bool createModeRelease(QMouseEvent *event);
    // The create tool's cursor: the arrow for select, the pen's own, a cross for shapes
    // (ImageCanvasCursors.cpp).
    void updateCreateCursor();
    // A stroke or shape in progress on a leaving item is thrown away.
    void forgetCreationTargets(const QSet<QGraphicsItem *> &leaving);

    // ---- tool cursors (ImageCanvasCursors.cpp) ----
public:
    // In erase mode: the ring of the brush's on-screen diameter for the eraser's target
    // (else the selection's erasable image) on the view and the viewport; nothing in
    // other modes. Called on entry, on brush size or size mode changes and after zooming.
    void updateEraseCursor();
    // In create mode with the pen: the pencil (mirrored when left-handed), or the pencil
    // with a circle of the tool bar's width after a width change until the next stroke;
    // blank while the pen-width drag shows its circle as a label.
    void updateDrawCursor();
    // Puts the tool's cursor back after a temporary one (Space pan, navigation): the
    // create tool's cursor in create mode, else the arrow on the view.
    void restoreToolCursor();
    // Shows the pen-width circle as a label at the pen-width drag's press point while
    // that drag runs (where the pointer can be warped), else hides it.
    void updateBrushCursorLabel();
    QLabel *brushCursorLabel = nullptr; // child of the canvas, made on first use
    bool brushCursorLabelWanted = false; // the pen-width drag runs
    QPoint lastGlobalCursorPos; // global pixels: the pen-width drag's press point

    // ---- eyedropper mode and the pen's colour sampler (ImageCanvasSampling.cpp) ----
public slots:
    // Enters eyedropper mode (the selection is cleared; each click copies the board's
    // colour under the pointer), or leaves it when it is on. Refused when locked (toast)
    // and outside idle.
    void toggleEyedropperMode();
public:
    // Leaves eyedropper mode; the selection cleared on entry stays cleared.
    void exitEyedropperMode();
    // Ends the pen's colour sampler; with `apply`, the colour last previewed becomes the
    // pen colour unless a click already applied one during this sampling.
    void endColorSampling(bool apply);
    // Leaving create mode or changing its tool: the pen's sampler ends with its colour
    // applied and the pen-width drag ends.
    void endPenGestures();
    ColorSampler colorSampler;
    bool penSamplerActive = false;  // Alt turned the pen into a colour sampler
    bool penSamplerApplied = false; // a click applied a colour during this sampling
    // Alt was held through a pen-width drag: it must be released before it samples again.
    bool altHeldSinceBrushResize = false;
    QPoint brushResizeLastPos;     // viewport pixels of the drag's last counted position
    double brushResizeWidth = 0.0; // the pen width the drag has reached, unrounded
private:
    void startPenSampler();
    // The pointer and key steps of the samplers and of the pen-width drag; true when the
    // event was used.
    bool samplingPress(QMouseEvent *event, QPointF scenePoint);
    bool penWidthDragPress(QMouseEvent *event);
    bool samplingMove(QMouseEvent *event, QPointF scenePoint);
    bool penWidthDragRelease(QMouseEvent *event);
    bool samplingKeyPress(QKeyEvent *event);
    bool samplingKeyRelease(QKeyEvent *event);
    // The sampler's chip and cursor follow the pointer.
    void previewSampledColor(QPoint pos, QPointF scenePoint);

    // ---- erase mode (ImageCanvasErase.cpp) ----
public slots:
    // Enters erase mode on the selection's single erasable image, or leaves it when on.
    // Refused on a locked canvas (toast) and while another mode runs; without a target
    // only the hint "Select a single image to erase." shows.
    void toggleEraseMode();
public:
    // Leaves erase mode: a stroke still running is abandoned (the image stays as it was,
    // no entry), the bar and the hint are hidden; nothing outside the mode.
    void exitEraseMode();
    // The one selected still image (strokes, shapes, texts, tables, animations and groups
    // are looked past); null when there is none or more than one.
    MovableImageItem *singleErasableImage() const;
    // The erase preview on the GPU viewport (nothing without one): started with the
    // whole working image, then the rectangle changed since, then ended.
    void setEraseOverlay(MovableImageItem *item, const QImage &image);
    void updateEraseOverlay(MovableImageItem *item, const QImage &image, const QRect &dirty);
    void clearEraseOverlay(MovableImageItem *item);
    // An erase stroke in progress ends without a trace (no entry, the image untouched).
    void abandonEraseStroke();
    // After a zoom: in erase mode the bar is re-placed and the ring cursor rebuilt.
    void refreshEraseAfterZoom();
    EraseController eraseController;
    EraseToolBar *eraseToolBar = nullptr; // child of the canvas, created hidden
    bool eraseInProgress = false; // an erase stroke runs from press to release
    // Told of every preview upload the eraser asks for: the rectangle to send and whether
    // it is the whole image. Lets the upload throttle be observed; empty normally.
    std::function<void(const QRect &rect, bool wholeImage)> eraseOverlayProbe;
private:
    void createEraseTool();
    // The pointer steps of erase mode; true when the event was used.
    bool eraseModePress(QMouseEvent *event, QPointF scenePoint);
    bool eraseModeMove(QMouseEvent *event, QPointF scenePoint);
    bool eraseModeRelease(QMouseEvent *event);
    // The stroke on a leaving item is abandoned.
    void forgetEraseTarget(MovableImageItem *item);
public:

    // ---- crop mode (ImageCanvasCrop.cpp) ----
public slots:
    // The "Crop" row: starts the crop tool when no tool mode runs.
    void enterCropModeAction();
public:
    // Starts a crop session on the selected still images, animations, strokes and shapes
    // (which are deselected meanwhile; one animation alone gets a single session) and
    // enters mode 11; refused on a locked canvas (toast).
    void enterCropMode();
    // Leaves the crop tool without change: guides cleared, session reset, idle.
    void exitCropMode();
    // Applies the dragged rectangle as one "Crop" entry, or leaves without change when
    // there is nothing to cut; always back to idle.
    void applyCrop();
    // The scene rectangles of the items being cropped (crop point snapping).
    QList<QRectF> cropSnapRects() const;
    CropSession cropSession;
private:
    // The pointer and key steps of crop mode; true when the event was used.
    bool cropModePress(QMouseEvent *event, QPointF scenePoint);
    bool cropModeMove(QMouseEvent *event, QPointF scenePoint);
    bool cropModeRelease(QMouseEvent *event);
    bool cropModeKeyPress(QKeyEvent *event);
    // The single session's end: its animation cut frame by frame as one "Crop Animation".
    void applyAnimatedCrop(const QElapsedTimer &timer);
    // After a pushed crop: the log line, back to idle, the cut items selected.
    void finishCrop(const QElapsedTimer &timer, const QList<QGraphicsItem *> &applied);
    // An item leaving the board ends the session that holds it.
    void forgetCropTarget(MovableImageItem *item);
public:

    // ---- find, rename and properties ----
public slots:
    // Opens the find bar, or re-places and focuses it when open; no lock test.
    void activateFind();
    // One properties panel beside each selected item that has file or image facts (a
    // text item only when it came from a file); its Reload from Source reloads that item
    // while it is still on the board. Nothing when none has facts.
    void showProperties();
public:
    // Starts typing new export names over the selected still and animated images, in
    // selection order; refused on a locked canvas (toast); the hint "Select one or more
    // images to rename." for 3 s when none is selected; nothing while a rename runs.
    void beginRename();
    // One "Rename %n image(s)" entry for the pairs whose item is given and whose export
    // name differs from the new one; nothing when none does.
    void renameImages(const std::vector<std::pair<MovableImageItem *, QString>> &pairs);
    // The board item of this scene with the uuid; null when none is on the board.
    MovableImageItem *boardItemByUuid(const QUuid &uuid) const;
    // Children of the canvas, made by the constructor.
    FindController *findController = nullptr;
    RenameController *renameController = nullptr;

    // ---- window shrunk around the selection (ImageCanvasShrink.cpp) ----
public slots:
    // A toggle. Not shrunk: remembers the window geometry, the view transform and the
    // scroll values, then fits the window around the selection's on-screen bounds (at
    // least 200 x 200 px of board, moved inside the screen's available area, zoom kept,
    // the selection's top-left at the board's top-left); nothing without a selection.
    // Shrunk: puts back what it remembered.
    void shrinkToSelection();
public:
    bool isShrunkToSelection() const { return !shrinkSavedGeometry.isNull(); }
private:
    QRect shrinkSavedGeometry;    // window geometry before shrinking; null while not shrunk
    QTransform shrinkSavedTransform;
    int shrinkSavedScrollX = 0;   // scroll bar values before shrinking
    int shrinkSavedScrollY = 0;

    // ---- group mode and selection filter bars (ImageCanvasBars.cpp) ----
public slots:
    // Shows the group mode bar, checked for the current mode and placed, while a group is
    // selected or the in-group marquee mode is on; hides it otherwise.
    void updateGroupModeBar();
public:
    // Children of the canvas, created hidden. The filter bar's clicks set
    // `selectionFilter` and re-apply the item flags; it shows with the info HUD.
    GroupModeBar *groupModeBar = nullptr;
    SelectionFilterBar *selectionFilterBar = nullptr;
private:
    void createSelectionBars();
    // Re-places the visible bars after a resize.
    void placeSelectionBars();
    // While the GIF controls show: re-places them under their animations and the open
    // filmstrips under them (after a view, selection or geometry change).
    void placeAnimationControls();

    // ---- in-place text editing, the wrap drag and link clicks (ImageCanvasText.cpp) ----
public slots:
    // The menu rows and Ctrl+N: a new text at the cursor, only while no tool mode runs.
    void createTextAtCursorAction();
    // A new text typed into at once: a title above the one selected board item (no
    // group selected), else a free note centred above the pointer (joining the group
    // under it). Refused on a locked canvas (toast). No entry until the edit ends.
    void createTextAtCursor(int paintPasses = 1);
    // Ends the running edit as one undo entry: "Import 1 image(s)" for a new text ("Add
    // Text to Group" inside a group), "Edit text" for a changed one, the macro "Edit
    // Text" when its wrap changed too. A new text left empty is removed without a trace;
    // an unchanged one adds nothing. Nothing when no text is in edit.
    void commitTextEdit();
    // Focus leaving the text in edit does not end the edit until resumeTextEdit (colour
    // popovers, the context menu).
    void pauseTextEditCommit();
    void resumeTextEdit();
public:
    // Starts editing `item` with the caret at `itemPoint` (item coordinates; (0, 0) puts
    // it at the end). Refused on a locked canvas (toast).
    void beginTextEdit(MovableTextItem *item, bool isNew, const QPointF &itemPoint);
    // A press on the selection frame's wrap handle (17) or link badge (18) of a single
    // selected text: the wrap drag starts (mode 7) or the links are switched as one
    // entry. False for any other handle.
    bool pressOnTextHandle(int handle, QPointF scenePoint);
    // The wrap drag's pointer step: the box's right side follows the pointer.
    void textWrapDragStep(QPointF scenePoint);
    // The wrap drag's release: one "Adjust Text Wrap" entry when the wrap changed (none
    // for the text in edit, whose edit records it); back to pinned create mode or idle.
    // False when no wrap drag runs.
    bool commitTextWrapDrag();
    // Escape (and anything that must end the drag without an entry): the kept width, then
    // the kept wrap flag, are put back; back to pinned create mode or idle.
    void cancelTextWrapDrag();
    // The link steps of the pointer chain: a plain left press on a link of the topmost
    // text (no text in edit) keeps it; moving beyond the drag distance forgets it; the
    // release hands it to `linkOpenTimer`, which opens it after the double-click
    // interval unless a double-click came first.
    void armLinkClick(QPointF scenePoint);
    void linkPressMoved(QPoint pos, bool leftHeld);
    void linkPressReleased();
    void cancelLinkOpen();
    // The hover cursor over a link (no text in edit); true when it was set.
    bool hoverLink(QPointF scenePoint);
    // A double-click on a text (no text in edit) begins editing at the clicked place;
    // true when it did.
    bool doubleClickText(QPointF scenePoint);
    // A key while a text is in edit: the text takes it; the undo key it lets through
    // undoes (after recording the typing) also while the window's Undo row is disabled.
    void textEditKeyPress(QKeyEvent *event);

    // The text edit, in declaration order.
    MovableTextItem *textInEdit = nullptr;
    QString textEditOldHtml;
    bool textEditOldWrapEnabled = false;
    double textEditOldWrapWidth = 0.0;
    bool textEditIsNew = false;
    GroupItem *textEditGroup = nullptr; // the group a new text joined at creation
    QTimer textCommitTimer;             // single shot: 100 ms after the text lost focus
    bool textCommitHold = false;        // focus loss does not start the commit timer
    // The wrap drag (mode 7): the item, its wrap state at the press, the press's offset
    // from the box's right side and the box's left side (item units).
    MovableTextItem *wrapDragItem = nullptr;
    bool wrapDragStartEnabled = false;
    double wrapDragStartWidth = 0.0;
    double wrapDragGrabOffset = 0.0;
    double wrapDragLeft = 0.0;
    // A link under a plain left press, and the link waiting for the double-click interval.
    QString pendingLinkUrl;
    QPoint linkPressPos;
    QString linkToOpen;
    QTimer linkOpenTimer;
private:
    // Connects the link timer once, on first use.
    void wireLinkOpenTimer();
    bool linkOpenTimerWired = false;
    // The edit ends without an entry: timer stopped, item disconnected, editing off, bar
    // hidden. Clearing the board and items leaving it end the edit this way.
    void abandonTextEdit();
    // Items leaving the board end the edit and the wrap drag on them (the drag put back)
    // and leave the format bar's colour previews.
    void forgetTextTargets(const QSet<QGraphicsItem *> &leaving);
    QList<QMetaObject::Connection> textEditConnections;

    // ---- the text format bar (ImageCanvasTextFormat.cpp) ----
public slots:
    // The bar's alignment choice: stored as "title/alignment" for new titles, then the
    // edited title (else every selected title) takes it as one "Title Alignment" entry;
    // nothing is pushed when no title changes. Refused on a locked canvas (toast).
    void applyTitleAlignment(const QString &alignment);
public:
    // Without a text in edit: the bar above the selected texts, filled from the first of
    // them (alignment row for a selected title), or hidden when no text is selected.
    void updateTextFormatBar();
    // The bar above the text in edit, else above the selected texts' joint box.
    void positionTextFormatBar();
    // The bar's buttons and swatches from the text in edit, else the first selected text.
    void syncTextFormatBar();
    // Merges `format` into the whole of every selected text as one "Format Text" entry
    // (one command per changed text); nothing when none changes. Refused when locked.
    void applyTextFormat(const QTextCharFormat &format);
    // The same with the plain white format, as one "Clear Formatting" entry.
    void clearTextFormatting();
    // The selected text items, in selection-list order.
    std::vector<MovableTextItem *> selectedTextItems() const;
    // What the texts were before a live colour preview of the bar, for its cancel and
    // its commit; empty while no preview runs.
    struct TextBgColorPreview {
        MovableTextItem *item = nullptr;
        QColor color; // invalid: the text used the preference background
    };
    struct TextColorPreview {
        MovableTextItem *item = nullptr;
        QString html;
    };
    std::vector<TextBgColorPreview> bgColorPreview;
    std::vector<TextColorPreview> textColorPreview;
    TextFormatBar *textFormatBar = nullptr; // child of the viewport, created hidden
private:
    void createTextFormatBar();
    // Re-places the bar when it is shown (after a zoom, a scroll or a selection change).
    void placeVisibleTextFormatBar();
    // Leaving texts drop out of the colour previews.
    void forgetTextFormatTargets(const QSet<QGraphicsItem *> &leaving);
    // The bar's colour signals.
    void previewTextColor(const QColor &color);
    void commitTextColor(const QColor &color);
    void cancelTextColorPick();
    void previewTextBgColor(const QColor &color);
    void commitTextBgColor(const QColor &color);
    void cancelTextBgColorPick();
    // The text in edit takes a text colour directly, as part of its edit: true when there
    // is one. The preference text colour follows either way.
    bool applyTextColorToEdit(const QColor &color);
    // The background colour's targets with their present colours: the text in edit, else
    // the selected texts.
    std::vector<TextBgColorPreview> textBgColorTargets() const;
    // A "Format Text" / "Clear Formatting" entry for the texts whose HTML changed from
    // the recorded one; no entry (not even an empty macro) when none did.
    void pushTextHtmlChanges(const QString &macroText, const std::vector<TextColorPreview> &before);

    // ---- opacity adjustment (ImageCanvasOpacity.cpp) ----
public slots:
    // Starts adjusting the selected board items' opacity from the pointer's x (mode 12);
    // refused on a locked canvas (toast) or while another mode runs; nothing when no
    // board item is selected.
    void activateOpacityMode();
public:
    // The adjust key's release: one "Change opacity" entry for the items that changed
    // (none when none did); back to idle. Nothing outside mode 12.
    void finishOpacityAdjust();
    // Escape or a tool cancel: every opacity back as it was, no entry; back to idle.
    void exitOpacityMode();
    OpacityAdjust opacityAdjust;
private:
    // Mode 12's pointer step: moves adjust, presses and releases are swallowed. False
    // outside the mode.
    bool opacityModePointer(QMouseEvent *event);
    // Leaving items drop out of the adjustment (their opacity put back); the last one
    // leaving ends it.
    void forgetOpacityTargets(const QSet<QGraphicsItem *> &leaving);

    // ---- round corners (ImageCanvasRoundCorners.cpp) ----
public slots:
    // Rounds the selected still images' corners at the stored radius as one "Round
    // Corners" entry; refused on a locked canvas (toast), silently while a mode runs.
    void roundCornersSelected();
    // The radius dialog, previewing the arcs on the selection while open; OK rounds the
    // selection at the new radius. Nothing while a mode runs.
    void openRoundCornersSettings();

    // ---- background removal (ImageCanvasBgRemove.cpp) ----
public slots:
    // Arms background removal (mode 13) on the selected still images of one pixel size,
    // with its hint; refused on a locked canvas (toast), silently while a mode runs or
    // without suitable images.
    void activateBgRemove();
public:
    // The preview of the region a click at the viewport point would remove, on every
    // target; cleared when the point is on none. Nothing when the pixel is the last one.
    void previewBackgroundRemoval(QPoint viewPoint);
    // Drops the preview (a new generation for the viewport).
    void clearBgRemovePreview();
    // Leaves mode 13: targets and preview dropped, hint hidden, idle.
    void exitBgRemoveMode();
    // One preview record: the target, the region's outline in its pixel coordinates and
    // the image with the region painted in the board colour.
    struct BgRemovePreviewRecord
    {
        MovableImageItem *item = nullptr;
        std::vector<QLineF> segments;
        QImage overlay;
    };
    BgRemoveTool bgRemoveTool;
    std::vector<BgRemovePreviewRecord> bgRemovePreviews;
    QPoint bgRemoveSeed = QPoint(-1, -1); // pixel of the last preview
    int bgRemoveGeneration = 0;           // bumped whenever the preview list changes
private:
    // Mode 13's pointer and wheel steps; false outside the mode (the wheel: or without Ctrl).
    bool bgRemoveModePress(QMouseEvent *event, QPointF scenePoint);
    bool bgRemoveModeMove(QMouseEvent *event);
    bool bgRemoveWheel(QWheelEvent *event);
    // Leaving targets drop out; the last one leaving ends the mode.
    void forgetBgRemoveTargets(const QSet<QGraphicsItem *> &leaving);

    // ---- merge (ImageCanvasMerge.cpp) ----
public slots:
    // Paints the selected board items as shown into one new image just above the
    // top-most of them, covering exactly their area at the resolution of the most reduced
    // image; one "Merge Items" entry. Nothing when locked (toast), in a tool mode or with
    // fewer than two items; a result beyond the decode budget is refused with a toast.
    void mergeSelectedItems();

    // ---- image separation (ImageCanvasSeparate.cpp) ----
public slots:
    // Splits the single selected plain still image into its parts as one "Separate Images
    // (%1 parts)" entry. Refused on a locked canvas (toast), silently while a mode runs or
    // with any other selection.
    void separateSelectedImages();
public:
    // Replaces the still image by its parts (plain, or smart as after a paste: faint
    // pixels and specks ignored, overlapping parts merged, at most 32 parts), placed,
    // turned and scaled where the image showed them, inside the image's group if it has
    // one; one entry. False, with nothing changed, when fewer than two parts come out (or
    // more than 32 in smart mode), for items that hold no pixels, on a locked or busy
    // canvas (toast), and when the parts would not fit the decode budget (toast).
    bool separateImage(QGraphicsItem *item, bool smart);
    // Tests: the GPU labels large images also on CPU rasterisers, where the CPU is the
    // default.
    bool forceGpuSeparation = false;
    // What the last separation reported (which labelling ran, budget refusals).
    SeparationReport lastSeparationReport;

    // ---- animation verbs, GIF controls and filmstrips (ImageCanvasAnimation.cpp) ----
public slots:
    // Turns the frames of every selected animation into still images below it, as one
    // entry ("Extract %1 GIF frames", or "Extract frames from %1 animations" for several).
    // The stills are built first, with input held back and Escape cancelling the whole
    // batch (no entry then); refused when locked, busy, not every selected item is an
    // animation, or the stills would not fit the decode budget (hint).
    void extractGifFrames();
    // Majority vote: all selected animations play when more than half of them play, else
    // all pause; all start their first frame at the same clock instant. No entry; nothing
    // when locked or with fewer than two animations selected.
    void syncSelectedAnimations();
    // Shows one filmstrip per animation the GIF controls track, left to right, pausing
    // them; closes the filmstrips when they are open.
    void toggleFilmstrip();
public:
    // Every selected animation one frame back (direction < 0) or forward, paused.
    void stepSelectedAnimations(int direction);
    // Pauses every selected animation when any plays, else plays them all.
    void togglePlaySelectedAnimations();
    // Detaches and hides every filmstrip; the filmstrip button shows inactive.
    void closeFilmstrips();
    // Stacks the open filmstrips under the GIF controls, 8 px apart.
    void positionFilmstrips();
    // The selection changed: the GIF controls track the selected animations while every
    // selected item is one (open filmstrips of another set close), else they hide and the
    // filmstrips close.
    void updateAnimationControls();
    // The selected animations, in selection-list order.
    QList<AnimatedImageItem *> selectedAnimatedItems() const;
    // Children of the canvas: the bar under the selected animations (created hidden), and
    // the filmstrips, grown on demand and kept for reuse.
    GifControls *gifControls = nullptr;
    QList<FilmstripBar *> filmstripBars;
    // Milliseconds of a monotonic clock for the extraction's progress delay; empty: its
    // own timer. Replaceable so that the delay can be exercised without waiting.
    std::function<qint64()> extractionClock;
private:
    void createAnimationControls();
    // A filmstrip's thumbnail click: its item pauses on that frame.
    void onFilmstripFrameClicked(FilmstripBar *bar, int index);

    // ---- table cell editing and table commands (ImageCanvasTable.cpp) ----
public slots:
    // Ends the cell edit: one "Edit table cell" entry when the cell's HTML changed, none
    // otherwise (opening and closing a cell records nothing). Nothing without a cell edit.
    void commitTableCellEdit();
    // The edited table moved its caret to another cell: the cell it left is recorded (an
    // entry when its HTML changed) and the new one becomes the cell in edit.
    void onTableCellChanged(int oldRow, int oldCol, int newRow, int newCol);
    // The requests of a table's border drags, strip deletion and +/- buttons, turned into
    // their commands; the table is the signal's sender.
    void onTableColumnResized(int col, double oldWidth, double newWidth);
    void onTableRowResized(int row, double oldFloor, double newFloor);
    void onTableStripDeleteRequested(bool isRows, int first, int count);
    void onTableStructureChangeRequested(int op);
public:
    // Starts editing the cell (row, col) of `table` with the caret at `itemPoint` (table
    // coordinates). A text in edit and a cell edit on another table are committed first.
    // Refused on a locked canvas (toast).
    void beginTableCellEdit(TableItem *table, int row, int col, const QPointF &itemPoint);
    // The Add and Delete menu of the cell under `scenePos` of the table in edit, run at
    // `globalPos`; the chosen entry becomes its command. False (nothing shown) when no
    // cell is edited or the point is on no cell of that table; true once shown.
    bool showTableContextMenu(const QPoint &globalPos, const QPointF &scenePos);
    // A double-click on a table cell begins editing it; true when it did.
    bool doubleClickTable(QPointF scenePoint);
    // True where the topmost table takes the pointer itself: on the table in edit, and on
    // a shown +/- button or a row or column border (away from the frame's corners) of a
    // selected table. The selection frame of a table runs along its grid, where the
    // frame's handle zones reach too; a press there goes to the table rather than to the
    // frame.
    bool isOnTableControl(QPointF scenePoint) const;
    // The table cell in edit, and its HTML when its edit began.
    TableItem *tableInEdit = nullptr;
    int tableEditRow = -1;
    int tableEditCol = -1;
    QString tableEditOldHtml;
private:
    // The signals of the table in edit that reach the canvas only while it is edited.
    void connectTableEdit(TableItem *table);
    void disconnectTableEdit(TableItem *table);
    // The sender of a table signal as a table on this board; null for anything else.
    TableItem *tableSender() const;
public:

signals:
    void canvasColorChanged(const QColor &color);
    void crvFileDropped(const QString &path);
    void groupMarqueeModeToggled(bool on);
    void smartGuidesToggled(bool on);
    void canvasLockToggled(bool locked);
    void greyscaleAllToggled(bool on);
    void undoToastRequested(const QString &text);
    // The last save, blocking load, import or frame extraction running on the board has
    // ended (emitted from the end of its scope, inside the command that ran it: connect it
    // queued to act once that command is over).
    void boardOperationsEnded();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // The base view never paints: the picture comes from the GPU viewport and the text
    // overlay.
    void paintEvent(QPaintEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // The scene's pointer moves that the base view replays after a change of the view
    // (see pointerDragFollowsView).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Construction of the interaction members (called once by the constructor).
    void createSelectionOrder();
    void createLockBadge();
    void setupNavigation();
    // Items leaving the scene: every pointer the canvas keeps to them is dropped.
    void forgetLeavingItem(QGraphicsItem *item);
    // Tablet presses that start a navigation drag, and the drag's moves and release;
    // mouse events are swallowed while such a drag runs. True when the event was used.
    bool handleTabletNavigation(QEvent *event);
    void suspendSmoothing();
    void restoreSmoothing();
    void updateGuideOverlay();
    void setupView();
    void createGpuViewport();
    void connectGpuViewport();
    void disconnectGpuViewport();
    void createTextOverlay();
    void loadGridSettings();
    void startAsyncMipBuild(MovableImageItem *item);
    void onTextPreferencesChanged();

    // Pointer steps (ImageCanvasPointer.cpp, ImageCanvasMoving.cpp, ImageCanvasTransform.cpp).
    bool pressOnGroupHandle(QPointF scenePoint);
    bool pressOnFrameHandle(QPoint pos, QPointF scenePoint, Qt::KeyboardModifiers modifiers);
    bool pressShiftOrCtrl(QMouseEvent *event, QPointF scenePoint);
    void armGridSnapAndGuides(QPoint pos, QPointF scenePoint);
    void frameDragStep(QPointF scenePoint);
    void endFrameDrag();
    // The base view's move of the selection followed by afterBaseMove; selected titles of
    // moving hosts only follow their hosts.
    void baseMoveSelection(QMouseEvent *event);
    void afterBaseMove(QMouseEvent *event);
    void releaseShiftToggle(QMouseEvent *event);
    void endPointerMove();
    // A left press held on the board whose moves drive a drag that a change of the view
    // (a pan, a zoom, the window's size) must keep under the pointer: the base view's item
    // drag or rubber band, or the selection-frame drag.
    bool pointerDragFollowsView() const;
    // Asks for followPointerAfterViewChange once the change of the view has been handled.
    void requestPointerFollow();
    // The held drag runs its move again at the pointer's place, as the next move of the
    // pointer would: the items (or the band) go where the pointer holds them in the view
    // as it is now, and the selection frame and the other overlays follow.
    void followPointerAfterViewChange();
    // The base view's move of the selection is running (its events reach the scene).
    bool baseMoveRunning = false;
    // followPointerAfterViewChange is on its way.
    bool pointerFollowPending = false;
    void releaseAxisLock();
    void transformDragStep(QPointF scenePoint, Qt::KeyboardModifiers modifiers);
    void groupResizeStep(QPointF scenePoint);
    void commitGroupResize();
    void endTransformCommon();
    bool hoverGroupHandles(QPointF scenePoint);
    bool hoverFrameHandles(QPoint pos, Qt::KeyboardModifiers modifiers);
    // Idle, or (once it is on the board) create mode with its select tool.
    bool selectModeActive() const;
    void handleOtherKey(QKeyEvent *event);
    // Pointer targets that are leaving the scene are forgotten.
    void forgetPointerTargets(const QSet<QGraphicsItem *> &leaving);
    // Set while a hover step of the current move installed a cursor.
    bool hoverCursorSet = false;
    void setFlip(bool horizontal);
};

// Relayouts the group's nested groups bottom-up, then the group itself.
void relayoutGroupTree(GroupItem *group);

// Appends to the items joining a group the top-level titles of those items that are not
// among them yet (a title stands beside its host, so it joins the group with it). Only the
// items listed on entry bring titles. (ImageCanvasGrouping.cpp)
void appendTopLevelTitles(std::vector<QGraphicsItem *> &members);

// Images wider or higher than 16384 pixels cannot be erased (nor previewed whole).
bool isTooLargeToErase(MovableImageItem *item);

// What reload says about items whose absolute source file no longer exists (texts and
// images told apart); empty when there is none. Labels, relative paths and web addresses
// never count.
QString reloadMissingMessage(const QList<QGraphicsItem *> &items);
