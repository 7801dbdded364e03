// The GPU viewport of the canvas: creating it over the plain viewport widget and
// keeping it informed of scene and undo changes.

#include "canvas/ImageCanvas.h"

#include "canvas/TextOverlayWidget.h"
#include "render/RhiViewport.h"

#include <QPainter>
#include <QScrollBar>

#include <QGraphicsScene>
#include <QUndoStack>

void ImageCanvas::createGpuViewport()
{
    // Platforms that cannot show an OpenGL widget (the offscreen platform of the
    // widget tests) get no GPU viewport; every use of it checks for that.
    if (!RhiViewport::hostingSupported())
        return;
    rhiViewport = new RhiViewport(this, viewport());
    rhiViewport->setGeometry(viewport()->rect());
    rhiViewport->show();
}

void ImageCanvas::createTextOverlay()
{
    // Made after the GPU viewport, so it is stacked above it.
    textOverlay = new TextOverlayWidget(this);
}

void ImageCanvas::updateTextOverlay()
{
    if (textOverlay)
        textOverlay->refresh();
}

void ImageCanvas::paintEvent(QPaintEvent *)
{
    // Items reach the screen through the GPU viewport and the text overlay only; the
    // base view's item painting would draw text a second time where there is no GPU
    // viewport. A transparent window shows through a cleared viewport.
    if (!transparentBackground)
        return;
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(viewport()->rect(), Qt::transparent);
}

void ImageCanvas::connectGpuViewport()
{
    if (textOverlay) {
        connect(scene, &QGraphicsScene::changed, this, &ImageCanvas::updateTextOverlay);
        connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::updateTextOverlay);
        connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, this, &ImageCanvas::updateTextOverlay);
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, &ImageCanvas::updateTextOverlay);
    }
    if (!rhiViewport)
        return;
    // The frame decides which text it rasters; the overlay paints the rest. The overlay
    // is painted after the frame when both are due; it is asked again only when the
    // frame changed which texts it rasters (a repaint of this translucent layer sends the
    // whole window through the composition again).
    connect(rhiViewport, &RhiViewport::frameRendered, this, [this] {
        if (rhiViewport && rhiViewport->textRasterChanged)
            updateTextOverlay();
    });
    connect(scene, &QGraphicsScene::changed, rhiViewport, qOverload<>(&QWidget::update));
    connect(undoStack, &QUndoStack::indexChanged, rhiViewport, qOverload<>(&QWidget::update));
    // The GPU frame draws the rubber band: it follows the pointer, not only changes of
    // the selection.
    connect(this, &QGraphicsView::rubberBandChanged, rhiViewport, qOverload<>(&QWidget::update));
}

void ImageCanvas::disconnectGpuViewport()
{
    if (!rhiViewport)
        return;
    if (scene)
        scene->disconnect(rhiViewport);
    if (undoStack)
        undoStack->disconnect(rhiViewport);
    disconnect(this, &QGraphicsView::rubberBandChanged, rhiViewport, nullptr);
}

QColor ImageCanvas::GridSettings::effectiveDotColor(const QColor &background) const
{
    if (dotColor.isValid())
        return dotColor;
    const int luma = 299 * background.red() + 587 * background.green() + 114 * background.blue();
    QColor colour = luma < 129000 ? QColor(Qt::white) : QColor(Qt::black);
    colour.setAlphaF(0.24f);
    return colour;
}
