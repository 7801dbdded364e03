// Sampling colours from the board, and the pen's width drag.
//
// Eyedropper mode: each click copies the board's colour under the pointer ("#RRGGBB" to
// the clipboard and the "tool/color" setting) until E or Escape. The pen's colour
// sampler: in create mode with the pen, holding Alt turns the pointer into a sampler; a
// click, or the release of Alt, makes the sampled colour the pen colour. The pen-width
// drag: Alt + right drag in pen mode widens or narrows the pen by half a pixel per
// horizontal pixel, the pointer held at the press point where it can be warped.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/ToolCursors.h"
#include "widgets/CreateToolBar.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// The pen-width drag changes the width by this much per horizontal pixel.
constexpr double kWidthPerPixel = 0.5;
// The pen's width range (screen pixels).
constexpr double kMinPenWidth = 1.0;
constexpr double kMaxPenWidth = 50.0;

} // namespace

// ---- eyedropper mode --------------------------------------------------------------------

void ImageCanvas::toggleEyedropperMode()
{
    if (toolMode == ModeEyedropper) {
        exitEyedropperMode();
        return;
    }
    if (refuseToolEntry())
        return;
    scene->clearSelection();
    toolMode = ModeEyedropper;
    colorSampler.activate(this);
    setDragMode(QGraphicsView::NoDrag);
    setCursor(eyedropperCursor());
    viewport()->setCursor(eyedropperCursor());
    viewport()->setMouseTracking(true);
    showHint(tr("Click to sample color. E or Escape to exit."), 0);
}

void ImageCanvas::exitEyedropperMode()
{
    if (toolMode != ModeEyedropper)
        return;
    colorSampler.deactivate();
    hideHint();
    leaveToolMode();
    viewport()->unsetCursor();
    repaintViewport();
}

// ---- the pen's colour sampler -----------------------------------------------------------

void ImageCanvas::startPenSampler()
{
    penSamplerActive = true;
    penSamplerApplied = false;
    colorSampler.activate(this);
}

void ImageCanvas::endColorSampling(bool apply)
{
    // The canvas's one sampler also serves eyedropper mode, which this must not end.
    if (!penSamplerActive)
        return;
    // A click already gave the pen its colour: the colour under the pointer when Alt
    // comes up must not overwrite it.
    const QColor sampled = colorSampler.lastColor;
    if (apply && !penSamplerApplied && sampled.isValid()) {
        penTool->setStrokeColor(sampled);
        createToolBar->setDrawColor(sampled);
    }
    colorSampler.deactivate();
    penSamplerActive = false;
    updateDrawCursor();
}

void ImageCanvas::endPenGestures()
{
    if (penSamplerActive)
        endColorSampling(true);
    if (brushCursorLabelWanted) {
        brushCursorLabelWanted = false;
        updateBrushCursorLabel();
    }
}

void ImageCanvas::previewSampledColor(QPoint pos, QPointF scenePoint)
{
    colorSampler.updatePreview(scenePoint, pos);
    const bool overItem = scene->itemAt(scenePoint, viewportTransform()) != nullptr;
    const QCursor cursor = overItem ? eyedropperSampleCursor() : eyedropperCursor();
    setCursor(cursor);
    viewport()->setCursor(cursor);
}

// ---- pointer ----------------------------------------------------------------------------

bool ImageCanvas::samplingPress(QMouseEvent *event, QPointF scenePoint)
{
    if (event->button() != Qt::LeftButton)
        return false;
    if (penSamplerActive) {
        const QColor color = colorSampler.colorAt(scenePoint);
        if (color.isValid()) {
            penTool->setStrokeColor(color);
            createToolBar->setDrawColor(color);
            penSamplerApplied = true;
        }
    } else if (toolMode == ModeEyedropper) {
        colorSampler.copyColorAt(scenePoint);
    } else {
        return false;
    }
    setCursor(eyedropperSampleCursor());
    viewport()->setCursor(eyedropperSampleCursor());
    event->accept();
    return true;
}

bool ImageCanvas::penWidthDragPress(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton || !(event->modifiers() & Qt::AltModifier) || toolMode != ModeCreate
        || createTool != CreateToolBar::Draw || strokeInProgress)
        return false;
    if (penSamplerActive) {
        colorSampler.deactivate();
        penSamplerActive = false;
        updateDrawCursor();
    }
    brushCursorLabelWanted = true;
    altHeldSinceBrushResize = true;
    brushCircleCursor = true;
    brushResizeLastPos = event->position().toPoint();
    lastGlobalCursorPos = event->globalPosition().toPoint();
    brushResizeWidth = penTool->width;
    updateDrawCursor();
    event->accept();
    return true;
}

bool ImageCanvas::samplingMove(QMouseEvent *event, QPointF scenePoint)
{
    const QPoint pos = event->position().toPoint();
    if (toolMode == ModeEyedropper) {
        previewSampledColor(pos, scenePoint);
        return true;
    }
    if (toolMode != ModeCreate || createTool != CreateToolBar::Draw)
        return false;

    if (brushCursorLabelWanted) {
        if (event->buttons() & Qt::RightButton) {
            const int dx = pos.x() - brushResizeLastPos.x();
            if (dx != 0) {
                brushResizeWidth = std::max(std::min(brushResizeWidth + dx * kWidthPerPixel, kMaxPenWidth), kMinPenWidth);
                const int width = int(std::lround(brushResizeWidth));
                if (width != createToolBar->strokeWidthValue())
                    createToolBar->setStrokeWidthValue(width);
            }
            // Where it can, the pointer goes back to the press point, so that the drag
            // never runs into the screen's edge and the circle stays under it.
            const QPoint pressPoint = viewport()->mapFromGlobal(lastGlobalCursorPos);
            if (isNonWaylandPlatform() && pos != pressPoint) {
                QCursor::setPos(lastGlobalCursorPos);
                brushResizeLastPos = pressPoint;
            } else {
                brushResizeLastPos = pos;
            }
            return true;
        }
        // The right button came up outside the board: the drag is over.
        brushCursorLabelWanted = false;
        updateDrawCursor();
    }

    if (!strokeInProgress && !brushCursorLabelWanted) {
        if (event->modifiers() & Qt::AltModifier) {
            if (!penSamplerActive && !altHeldSinceBrushResize)
                startPenSampler();
        } else {
            altHeldSinceBrushResize = false;
            if (penSamplerActive)
                endColorSampling(true);
        }
    }
    if (penSamplerActive) {
        previewSampledColor(pos, scenePoint);
        return true;
    }
    return false;
}

bool ImageCanvas::penWidthDragRelease(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton || !brushCursorLabelWanted)
        return false;
    brushCursorLabelWanted = false;
    updateDrawCursor();
    event->accept();
    return true;
}

// ---- keys -------------------------------------------------------------------------------

bool ImageCanvas::samplingKeyPress(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Alt || event->isAutoRepeat() || toolMode != ModeCreate
        || createTool != CreateToolBar::Draw || strokeInProgress || brushCursorLabelWanted)
        return false;
    startPenSampler();
    altHeldSinceBrushResize = false;
    setCursor(eyedropperCursor());
    viewport()->setCursor(eyedropperCursor());
    event->accept();
    return true;
}

bool ImageCanvas::samplingKeyRelease(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Alt || event->isAutoRepeat())
        return false;
    altHeldSinceBrushResize = false;
    if (!penSamplerActive)
        return false;
    endColorSampling(true);
    event->accept();
    return true;
}
