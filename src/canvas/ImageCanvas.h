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
//   ImageCanvasLoading.cpp       project loading hookup, ready-frame wait, clearing, and
//                                the load overlays (loading pill, progress overlay, HUD)
#pragma once

#include "commands/UndoBudget.h"
#include "dialogs/ImageMetadataStore.h"
#include "project/ProgressPhases.h"
#include "widgets/SelectionFilterBar.h"

#include <QColor>
#include <QElapsedTimer>
#include <QGraphicsView>
#include <QTransform>

#include <functional>
#include <vector>

class CrvLoadSession;
class GroupItem;
class InfoHud;
class LoadingPill;
class ProgressOverlay;
class MovableImageItem;
class QThreadPool;
class QUndoCommand;
class QUndoStack;
class RhiViewport;
class SourceCache;
class TextPreferences;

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
    void updateViewport();
    void repaintViewport();

    // Every group in the scene.
    std::vector<GroupItem *> allGroups() const;

    // ---- undo ----
    // The single push path: refused (and the command deleted unrun) while locked.
    void pushUndoCommand(QUndoCommand *command);
    // Closes a macro the caller opened with QUndoStack::beginMacro.
    void endUndoMacro();
    // Re-reads "undo/memoryBudgetMB" and evicts history above the new budget.
    void applyUndoMemoryBudget();
    // True while the canvas is locked (and then shows the throttled locked toast).
    bool rejectIfLocked();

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

    QGraphicsScene *boardScene() const { return scene; }
    QUndoStack *undoStackPtr() const { return undoStack; }

    // ---- board state shared with the viewport, the tools and the commands ----
    struct GridSettings {
        bool visible = false;
        int dotSize = 1;
        int spacing = 64;
        QColor dotColor; // invalid means automatic

        // The stored dot colour when valid; otherwise white on dark backgrounds
        // (299 R + 587 G + 114 B below 129000) and black on light ones, alpha 0.24.
        QColor effectiveDotColor(const QColor &background) const;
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
    QElapsedTimer lockToastTimer;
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

    // ---- GPU viewport ----
    // The GPU drawing of the board, covering the plain viewport widget; null on
    // platforms that cannot host it (offscreen tests), where every use is skipped.
    RhiViewport *rhiViewport = nullptr;

public slots:
    void performUndo();
    void performRedo();
    // Flips the dot grid (not stored; every canvas starts with it off).
    void toggleGridAction();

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
    // True while a save or a blocking load runs on this board (then shows a toast):
    // commands that change, replace or write the board stop, so nothing can free items
    // under the running operation while it pumps events.
    bool rejectIfBoardBusy();
    // The message of that refusal.
    static QString boardBusyText();
    bool boardBusy() const { return boardOperationDepth > 0; }

public slots:
    // Aborts the running progressive load, if any (Cancel on the pill, before another
    // load, on window close).
    void cancelLoad();

public:
    // The running progressive load; null when none runs. Idle images are not made cold
    // while it runs.
    CrvLoadSession *loadSession = nullptr;
    // Overlays, created hidden: the pill and the progress overlay are children of the
    // canvas, the HUD of its viewport.
    LoadingPill *loadingPill = nullptr;
    ProgressOverlay *progressOverlay = nullptr;
    InfoHud *infoHud = nullptr;
    // Set when the user pressed Escape on the progress overlay; long operations poll it.
    bool importCancelled = false;
    // Number of saves and blocking loads running (see BoardOperationScope).
    int boardOperationDepth = 0;

private:
    void createLoadOverlays();

signals:
    void canvasColorChanged(const QColor &color);
    void crvFileDropped(const QString &path);
    void groupMarqueeModeToggled(bool on);
    void smartGuidesToggled(bool on);
    void canvasLockToggled(bool locked);
    void greyscaleAllToggled(bool on);
    void undoToastRequested(const QString &text);

private:
    void setupView();
    void createGpuViewport();
    void connectGpuViewport();
    void disconnectGpuViewport();
    void loadGridSettings();
    void startAsyncMipBuild(MovableImageItem *item);
    void onTextPreferencesChanged();
};

// Relayouts the group's nested groups bottom-up, then the group itself.
void relayoutGroupTree(GroupItem *group);
