// The GPU viewport of the canvas: creating it over the plain viewport widget and
// keeping it informed of scene and undo changes.

#include "canvas/ImageCanvas.h"

#include "render/RhiViewport.h"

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

void ImageCanvas::connectGpuViewport()
{
    if (!rhiViewport)
        return;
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
