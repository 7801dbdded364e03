// Tool modes: the common entry guard and exit, leaving the active mode (cancelled, or
// ended for a command as its own end would), and the application override cursor the
// pointer code installs over handles.

#include "canvas/ImageCanvas.h"

#include <QGuiApplication>
#include <QScopedValueRollback>

bool ImageCanvas::refuseToolEntry()
{
    // The lock test comes first, so a locked canvas always answers with the toast. A live
    // mode refuses the entry and stays: it is not ended first.
    if (rejectIfLockedKeepingKeyMode())
        return true;
    return toolMode != ModeIdle;
}

void ImageCanvas::enterToolMode(int mode, const QCursor &cursor)
{
    toolMode = mode;
    setDragMode(QGraphicsView::NoDrag);
    setCursor(cursor);
    updateViewport();
}

void ImageCanvas::leaveToolMode()
{
    toolMode = ModeIdle;
    setDragMode(QGraphicsView::RubberBandDrag);
    setCursor(Qt::ArrowCursor);
    updateViewport();
}

void ImageCanvas::cancelActiveTool()
{
    switch (toolMode) {
    case ModeIdle:
        return;
    case ModeTextWrap:
        // The wrap drag ends only with its release, which records the undo entry.
        return;
    case ModeCreate:
        exitCreateMode();
        return;
    case ModeErase:
        exitEraseMode();
        return;
    case ModeCrop:
        exitCropMode();
        return;
    case ModeEyedropper:
        exitEyedropperMode();
        return;
    case ModeTableCreate:
        exitTableMode();
        return;
    case ModeOpacity:
        exitOpacityMode();
        return;
    case ModeBgRemove:
        exitBgRemoveMode();
        return;
    case ModeEdgeDrag:
        cancelEdgeDrag();
        return;
    case ModeHandleScale:
    case ModeHandleRotate:
    case ModeArrowEndpoint:
    case ModeShapeParameter:
    case ModeShapeResize:
    case ModeRotate:
    case ModeScale:
        cancelTransformMode();
        return;
    default:
        // Modes whose records need restoring get their own exit here as they join the
        // board; every mode ends through the common exit.
        leaveToolMode();
        return;
    }
}

void ImageCanvas::endKeyModeForCommand()
{
    // Each mode ends as the user ends it: the rotate and scale modes with a click (a
    // scale mode entered by the pointer has had its release already, through
    // endPressForCommand), the opacity change with its key's release. Its key stays in
    // heldHoldKeys, so that the key's repeats are still known as repeats and its release,
    // finding the mode over, does nothing.
    // Not while a save, load, import or extraction holds the board: the mode's entry
    // would be refused and its result kept unrecorded; the mode stays live, as does the
    // command that asked (refused as well). Nor from within its own end.
    if (endingKeyMode || boardBusy())
        return;
    const QScopedValueRollback<bool> ending(endingKeyMode, true);
    switch (toolMode) {
    case ModeRotate:
    case ModeScale:
        commitTransform();
        return;
    case ModeOpacity:
        finishOpacityAdjust();
        return;
    default:
        return;
    }
}

bool ImageCanvas::escapeToolMode()
{
    switch (toolMode) {
    case ModeIdle:
        return false;
    case ModeTextWrap:
        // Unlike cancelActiveTool, Escape also ends the wrap drag, without an entry: the
        // wrap is put back, then pinned create mode, else idle.
        cancelTextWrapDrag();
        return true;
    default:
        cancelActiveTool();
        return true;
    }
}

void ImageCanvas::applyOverrideCursor(const QCursor &cursor)
{
    if (ownsOverrideCursor) {
        const QCursor *current = QGuiApplication::overrideCursor();
        const bool same = current && current->shape() == cursor.shape()
            && (cursor.shape() != Qt::BitmapCursor || current->pixmap().cacheKey() == cursor.pixmap().cacheKey());
        if (!same)
            QGuiApplication::changeOverrideCursor(cursor);
        return;
    }
    QGuiApplication::setOverrideCursor(cursor);
    ownsOverrideCursor = true;
}

void ImageCanvas::releaseOverrideCursor()
{
    if (!ownsOverrideCursor)
        return;
    ownsOverrideCursor = false;
    QGuiApplication::restoreOverrideCursor();
}
