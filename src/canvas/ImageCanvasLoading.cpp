// Replacing and loading the whole board: clearing, the progressive-load hookup, the
// wait for the first complete frame, and the overlays that report loads.

#include "canvas/ImageCanvas.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "project/CrvLoadSession.h"
#include "project/ProgressOverlay.h"
#include "render/RhiViewport.h"
#include "transfer/ClipboardService.h"
#include "widgets/DocumentPalette.h"
#include "widgets/GifControls.h"
#include "widgets/InfoHud.h"
#include "widgets/LoadingPill.h"

#include <QEvent>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QTimer>
#include <QUndoStack>

namespace {

// Keeps the overlays placed when the canvas is resized, without claiming the canvas's
// own resize handler.
class LoadOverlayPlacer : public QObject
{
public:
    explicit LoadOverlayPlacer(ImageCanvas *canvas)
        : QObject(canvas)
        , canvas(canvas)
    {
        canvas->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == canvas && event->type() == QEvent::Resize) {
            if (canvas->loadingPill)
                canvas->loadingPill->reposition();
            if (canvas->progressOverlay && canvas->progressOverlay->isVisible())
                canvas->progressOverlay->resize(canvas->size());
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ImageCanvas *canvas;
};

} // namespace

void ImageCanvas::createLoadOverlays()
{
    progressOverlay = new ProgressOverlay(this);
    connect(progressOverlay, &ProgressOverlay::cancelled, this, [this] { importCancelled = true; });
    infoHud = new InfoHud(this, viewport());
    infoHud->hide();
    infoHud->reposition();
    // Both refresh only while the HUD is shown (updateInfoHud returns at once otherwise).
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateInfoHud);
    connect(scene, &QGraphicsScene::changed, this, &ImageCanvas::updateInfoHud);
    loadingPill = new LoadingPill(this);
    loadingPill->hide();
    connect(loadingPill, &LoadingPill::cancelRequested, this, &ImageCanvas::cancelLoad);
    new LoadOverlayPlacer(this);
}

void ImageCanvas::attachLoadSession(CrvLoadSession *session)
{
    loadSession = session;
    if (!session)
        return;
    // While the images arrive, every item that takes its pixels would have the view
    // repaint its whole plain viewport, and the window then sends that whole area through
    // its composition again (a copy and an upload of the window's size per change). The
    // GPU viewport and the text overlay follow the scene's changes on their own, so the
    // view's own repaints on scene changes are held back until the load ends.
    setViewportUpdateMode(QGraphicsView::NoViewportUpdate);
    connect(session, &CrvLoadSession::progress, loadingPill, &LoadingPill::setProgress);
    connect(session, &CrvLoadSession::finished, this, [this, session] {
        if (loadSession == session) {
            loadingPill->hide();
            loadSession = nullptr;
            setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
            viewport()->update();
        }
        session->deleteLater();
    });
}

void ImageCanvas::cancelLoad()
{
    if (loadSession)
        loadSession->abort();
}

bool ImageCanvas::rejectIfBoardBusy()
{
    if (boardOperationDepth <= 0)
        return false;
    emit undoToastRequested(boardBusyText());
    return true;
}

QString ImageCanvas::boardBusyText() const
{
    // A save or load running names itself (it may run inside another operation, and is
    // what must not be cut short); otherwise the import, otherwise the extraction.
    const int saveOrLoadDepth = boardOperationDepth - importOperationDepth - extractionOperationDepth;
    if (saveOrLoadDepth <= 0 && importOperationDepth > 0)
        return tr("Please wait until the current import has finished.");
    if (saveOrLoadDepth <= 0 && extractionOperationDepth > 0)
        return tr("Please wait until the current frame extraction has finished.");
    return tr("Please wait until the current save or load has finished.");
}

void ImageCanvas::waitForReadyFrame(int timeoutMs)
{
    // Without a GPU viewport nothing is drawn; with no texture work queued the next frame
    // is complete anyway. Neither runs an event loop.
    if (!rhiViewport)
        return;
    const bool pending = rhiViewport->atlasDirty || rhiViewport->atlas.needsCompact
                         || !rhiViewport->atlas.pending().isEmpty();
    if (!pending)
        return;

    rhiViewport->readyFrameRequested = true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    const QMetaObject::Connection ready =
        connect(rhiViewport, &RhiViewport::firstReadyFrameRendered, &loop, &QEventLoop::quit);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(qMax(0, timeoutMs));
    rhiViewport->update();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    disconnect(ready);
}

void ImageCanvas::waitForReadyFrameWithProgress(const std::function<void(LoadPhase, int, int)> &progress,
                                                int timeoutMs)
{
    if (progress)
        progress(LoadPhase::WaitingForFrame, 0, 1);
    waitForReadyFrame(timeoutMs);
    if (progress)
        progress(LoadPhase::WaitingForFrame, 1, 1);
}

void ImageCanvas::clearCanvas()
{
    // The palette belongs to the board being replaced.
    clearDocumentPalette();
    lastLoadProblems = ReadProblems();
    releaseOverrideCursor();
    // The pen and shape tools throw away what they are drawing before anything leaves,
    // so no freed address stays with them or with the viewport.
    deactivateCreationTools();
    // A drag still running lets go of its items before they are deleted, and so does a
    // run of arrow steps.
    abandonPointerGestures();
    dropStepSelection();
    // A table cell in edit is dropped without an entry.
    if (TableItem *table = tableInEdit) {
        disconnect(table, nullptr, this, nullptr);
        table->endEditing();
        tableInEdit = nullptr;
        tableEditRow = -1;
        tableEditCol = -1;
        tableEditOldHtml.clear();
    }
    // A running tool mode ends through its exit, so its records stop naming the items
    // deleted below; a mode without such an exit (the wrap drag) is reset as it is.
    cancelActiveTool();
    if (toolMode != 0) {
        createModePinned = false;
        leaveToolMode();
    }
    // The animation bar and the filmstrips let go of the animations before they leave.
    if (gifControls)
        gifControls->clear();
    closeFilmstrips();

    // Titles are freed before anything is deleted, so no title or host is left naming
    // an item deleted before it.
    MovableTextItem::detachTitles(scene->items());

    // Groups go first, their image members staying on the board as top-level items. The
    // top-level groups are collected before any is deleted: deleting one deletes the
    // groups nested in it, so the scene's list would hold freed pointers afterwards.
    const QList<QGraphicsItem *> before = scene->items();
    std::vector<GroupItem *> topLevelGroups;
    for (QGraphicsItem *item : before) {
        GroupItem *group = GroupItem::fromItem(item);
        if (!group)
            continue;
        for (MovableImageItem *member : group->memberImageItems())
            member->setParentItem(nullptr);
        if (!group->parentItem())
            topLevelGroups.push_back(group);
    }
    for (GroupItem *group : topLevelGroups) {
        forgetLeavingItem(group); // with the groups nested in it
        group->stopTimers();
        scene->removeItem(group);
        delete group;
    }

    std::vector<MovableImageItem *> images;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.push_back(image);
    }
    for (MovableImageItem *image : images)
        removeItem(image);
    for (MovableImageItem *image : images)
        delete image;
    ClipboardService::instance()->clearClones();

    undoStack->clear();
    // The emptied board is unmodified. clear() leaves an already empty stack as it was,
    // so a board that was marked modified without a command (an imported or recovered
    // one) would otherwise stay "modified" through New and every later open.
    undoStack->setClean();
    undoBudget.reset();
    metadataStore.clear();
    updateSelectionOverlays();
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    updateViewport();
    updateDebugHud();
}
