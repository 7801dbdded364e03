// Erase mode: the pixel eraser on the board. Entering and leaving the mode, choosing the
// image a press erases, the size limit, the pointer steps of a stroke and its undo entry,
// the erase preview forwarded to the GPU viewport, and the erase tool bar's handlers.
//
// A stroke that does not end with its release - Escape, leaving the mode, locking, undo,
// its image leaving the board - is abandoned: the image was never touched during the
// stroke, so only the preview goes and the viewport re-reads the item.

#include "canvas/ImageCanvas.h"

#include "canvas/TextOverlayWidget.h"
#include "commands/EraseStrokeCommand.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"
#include "widgets/EraseToolBar.h"

#include <QGraphicsScene>
#include <QMouseEvent>

namespace {

// Images above this many pixels on either side are not erased.
constexpr int kMaxErasableSide = 16384;
// How long the too-large hint stays (ms).
constexpr int kEraseTooLargeHintMs = 4000;

} // namespace

bool isTooLargeToErase(MovableImageItem *item)
{
    return item && (item->fullSize.width() > kMaxErasableSide || item->fullSize.height() > kMaxErasableSide);
}

// ---- construction -----------------------------------------------------------------------

void ImageCanvas::createEraseTool()
{
    eraseToolBar = new EraseToolBar(this, this);
    eraseToolBar->syncFromController(eraseController);
    connect(eraseToolBar, &EraseToolBar::brushSizeChanged, this, [this](int size) {
        eraseController.setBrushSize(size);
        if (toolMode == ModeErase)
            updateEraseCursor();
    });
    connect(eraseToolBar, &EraseToolBar::smoothingChanged, this,
            [this](bool on) { eraseController.setSmoothing(on); });
    connect(eraseToolBar, &EraseToolBar::sizeModeChanged, this, [this](EraseController::SizeMode mode) {
        eraseController.setSizeMode(mode);
        if (toolMode == ModeErase)
            updateEraseCursor();
    });
}

// ---- entering and leaving ---------------------------------------------------------------

MovableImageItem *ImageCanvas::singleErasableImage() const
{
    MovableImageItem *found = nullptr;
    for (QGraphicsItem *item : scene->selectedItems()) {
        auto *image = dynamic_cast<MovableImageItem *>(item);
        if (!EraseController::erasable(image))
            continue;
        if (found)
            return nullptr;
        found = image;
    }
    return found;
}

void ImageCanvas::toggleEraseMode()
{
    if (toolMode == ModeErase) {
        exitEraseMode();
        return;
    }
    if (refuseToolEntry())
        return;
    if (!singleErasableImage()) {
        showHint(tr("Select a single image to erase."), 0);
        return;
    }
    toolMode = ModeErase;
    eraseController.activate(this);
    eraseToolBar->syncFromController(eraseController);
    setDragMode(QGraphicsView::NoDrag);
    viewport()->setMouseTracking(true);
    updateEraseCursor();
    eraseToolBar->showBar();
    showHint(tr("Drag to erase pixels. [ ] change size. Escape to exit."), 0);
    repaintViewport();
}

void ImageCanvas::exitEraseMode()
{
    if (toolMode != ModeErase)
        return;
    // A stroke still running leaves the image as it was, without an entry.
    eraseController.deactivate();
    eraseInProgress = false;
    eraseToolBar->hide();
    hideHint();
    leaveToolMode();
    viewport()->unsetCursor();
    repaintViewport();
}

void ImageCanvas::abandonEraseStroke()
{
    if (!eraseInProgress && !eraseController.stroking())
        return;
    eraseController.abandonStroke();
    eraseInProgress = false;
    updateViewport();
}

void ImageCanvas::forgetEraseTarget(MovableImageItem *item)
{
    if (item && eraseController.target == item)
        abandonEraseStroke();
}

void ImageCanvas::refreshEraseAfterZoom()
{
    if (toolMode != ModeErase)
        return;
    if (eraseToolBar->isVisible())
        eraseToolBar->reposition();
    // In image-pixel mode the ring's size on screen follows the zoom.
    updateEraseCursor();
}

// ---- the preview on the GPU viewport ----------------------------------------------------

void ImageCanvas::setEraseOverlay(MovableImageItem *item, const QImage &image)
{
    if (eraseOverlayProbe)
        eraseOverlayProbe(image.rect(), true);
    if (rhiViewport)
        rhiViewport->setEraseOverlay(item, image);
}

void ImageCanvas::updateEraseOverlay(MovableImageItem *item, const QImage &image, const QRect &dirty)
{
    if (eraseOverlayProbe)
        eraseOverlayProbe(dirty, false);
    if (rhiViewport && rhiViewport->eraseItem == item)
        rhiViewport->updateEraseOverlay(image, dirty);
}

void ImageCanvas::clearEraseOverlay(MovableImageItem *item)
{
    if (rhiViewport && rhiViewport->eraseItem == item)
        rhiViewport->clearEraseOverlay();
}

// ---- pointer ----------------------------------------------------------------------------

bool ImageCanvas::eraseModePress(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeErase || event->button() != Qt::LeftButton)
        return false;
    event->accept();
    if (eraseInProgress)
        return true;
    // The target is looked up at every press: the selection may change in the mode.
    MovableImageItem *target = singleErasableImage();
    if (!target) {
        showHint(tr("Select a single image to erase."), 0);
        return true;
    }
    if (isTooLargeToErase(target)) {
        showHint(tr("Erase isn't available for images this large."), kEraseTooLargeHintMs);
        return true;
    }
    if (eraseController.beginStroke(target, scenePoint)) {
        eraseInProgress = true;
        repaintViewport();
    } else if (eraseController.refusal == EraseController::Refusal::NoMemory) {
        // No room for the working copy: the image is too large for this machine now.
        showHint(tr("Erase isn't available for images this large."), kEraseTooLargeHintMs);
    }
    return true;
}

bool ImageCanvas::eraseModeMove(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeErase)
        return false;
    Q_UNUSED(event);
    if (eraseInProgress) {
        eraseController.extendStroke(scenePoint);
        repaintViewport();
    }
    // Hovering in erase mode does nothing else.
    return true;
}

bool ImageCanvas::eraseModeRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !eraseInProgress || toolMode != ModeErase)
        return false;
    eraseInProgress = false;
    EraseStrokeResult result = eraseController.finishStroke();
    if (result.item) {
        // The pixels are already in the item: the command's first redo does nothing.
        pushUndoCommand(new EraseStrokeCommand(this, {result.item, std::move(result.before), std::move(result.after),
                                                      std::move(result.beforeSource)}));
    }
    // The next frame is drawn from the event loop rather than inside this handler: the
    // release returns at once, and dropping the preview and drawing the finished image
    // become a separate, shorter step.
    updateViewport();
    if (textOverlay)
        textOverlay->update();
    event->accept();
    return true;
}
