#include "items/EraseController.h"

#include "canvas/ImageCanvas.h"
#include "items/MipChainRegion.h"
#include "items/MovableImageItem.h"

#include <QGraphicsView>
#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

// Samples nearer than this to the last accepted one (squared viewport pixels) are dropped.
constexpr int kEraseMinSampleDistanceSq = 2 * 2;
// Adaptive smoothing: slow moves are filtered with the low factor; from 2 px per sample
// the factor rises linearly to the high one, reached at 30 px per sample.
constexpr double kSlowFactor = 0.25;
constexpr double kFastFactor = 0.85;
constexpr double kFactorPerPixel = 0.15 / 7.0;
// Smallest scale used to turn a screen-pixel brush into image pixels.
constexpr double kMinScale = 0.0001;

int clampedBrushSize(int size)
{
    return std::clamp(size, EraseController::kMinBrushSize, EraseController::kMaxBrushSize);
}

ImageCanvas *canvasOf(QGraphicsView *view)
{
    return qobject_cast<ImageCanvas *>(view);
}

} // namespace

EraseController::EraseController()
{
    QSettings settings;
    brushSize = clampedBrushSize(settings.value(QStringLiteral("erase/brushSize"), 30).toInt());
    smoothing = settings.value(QStringLiteral("erase/smoothing"), true).toBool();
    sizeMode = settings.value(QStringLiteral("erase/sizeMode"), 0).toInt() == ScreenPixels ? ScreenPixels
                                                                                             : ImagePixels;
}

bool EraseController::erasable(const MovableImageItem *item)
{
    return item && !item->isAnimated() && !item->isTextItem() && !item->isDrawItem() && !item->isTableItem()
        && !item->isAnnotationItem();
}

void EraseController::activate(QGraphicsView *viewIn)
{
    view = viewIn;
    active = true;
    target = nullptr;
}

void EraseController::deactivate()
{
    if (target && view)
        abandonStroke();
    clearStrokeState();
    active = false;
    view = nullptr;
}

void EraseController::abandonStroke()
{
    if (!target)
        return;
    MovableImageItem *item = target;
    ImageCanvas *canvas = canvasOf(view);
    // The preview goes first: it shows the working copy's buffer, which is freed below.
    if (overlayActive && canvas)
        canvas->clearEraseOverlay(item);
    overlayActive = false;
    clearStrokeState();
    // The viewport's texture still holds the preview pixels; it is made again from the
    // item, which never saw the stroke.
    if (canvas)
        canvas->refreshItemInViewport(item);
}

void EraseController::clearStrokeState()
{
    target = nullptr;
    before = QImage();
    beforeSource = EncodedSource();
    working = QImage();
    hasLast = false;
    dirty = QRect();
    stamped.clear();
    overlayActive = false;
}

bool EraseController::beginStroke(MovableImageItem *item, const QPointF &scenePoint)
{
    refusal = Refusal::NotReady;
    if (!active || !view || !item)
        return false;
    // A cold item is decoded first (sourceImage rehydrates it); the stroke works on the
    // full pixels.
    const QImage pixels = item->sourceImage();
    if (pixels.isNull()) {
        refusal = Refusal::NoPixels;
        return false;
    }
    // The working copy is made now, so a stroke that cannot have one never starts. A
    // failed allocation gives a null image, never an exception.
    QImage copy = pixels.copy();
    if (copy.isNull()) {
        refusal = Refusal::NoMemory;
        return false;
    }
    refusal = Refusal::None;
    target = item;
    before = pixels;
    beforeSource = item->encodedSource();
    working = std::move(copy);
    smoother.reset();
    hasLast = false;
    dirty = QRect();
    stamped.clear();
    overlayActive = false;
    restartFlushClock();
    const QPoint screen = view->mapFromScene(scenePoint);
    lastScreenX = screen.x();
    lastScreenY = screen.y();

    // The first sample passes the smoother unchanged, whatever its factor.
    const QPointF point = toImagePoint(smoothing ? smoother.filter(scenePoint) : scenePoint);
    stampSegment(point, point);
    lastPoint = point;
    hasLast = true;
    // The preview starts with the press.
    flush();
    return true;
}

void EraseController::extendStroke(const QPointF &scenePoint)
{
    if (!target || !view)
        return;
    const QPoint screen = view->mapFromScene(scenePoint);
    const double dx = screen.x() - lastScreenX;
    const double dy = screen.y() - lastScreenY;
    const double distanceSq = dx * dx + dy * dy;
    if (distanceSq < kEraseMinSampleDistanceSq)
        return;
    lastScreenX = screen.x();
    lastScreenY = screen.y();
    const double d = std::sqrt(distanceSq);

    QPointF scene = scenePoint;
    if (smoothing) {
        // Fast moves follow the pointer closely, slow ones are smoothed more.
        const double factor = std::clamp(kSlowFactor + (d - 2.0) * kFactorPerPixel, kSlowFactor, kFastFactor);
        smoother.factor = std::clamp(factor, 0.01, 1.0);
        scene = smoother.filter(scenePoint);
    }
    const QPointF point = toImagePoint(scene);
    stampSegment(hasLast ? lastPoint : point, point);
    lastPoint = point;
    hasLast = true;

    // The preview catches up at the first sample after the interval, or at the release.
    if (msSinceFlush() <= kFlushIntervalMs)
        return;
    flush();
}

EraseStrokeResult EraseController::finishStroke()
{
    EraseStrokeResult result;
    if (!target)
        return result;
    MovableImageItem *item = target;
    ImageCanvas *canvas = canvasOf(view);
    if (overlayActive && canvas)
        canvas->clearEraseOverlay(item);
    overlayActive = false;

    if (working.isNull()) {
        // Nothing to install: the item keeps its pixels and the stroke leaves no entry.
        clearStrokeState();
        if (canvas)
            canvas->refreshItemInViewport(item);
        return result;
    }
    result.item = item;
    result.before = before;
    result.beforeSource = beforeSource;
    result.after = working;
    const QList<QRect> changed = std::move(stamped);
    clearStrokeState();

    // The item's chain only needs the stamped parts computed again; building it whole
    // would stall a large image for as long as a full build.
    MipChain chain = std::move(item->mipLevels);
    item->setSourceImage(result.after);
    item->markPixelsEdited();
    if (updateMipChainRegion(chain, item->pixels, changed)) {
        item->installMipChain(std::move(chain));
        if (canvas)
            canvas->refreshItemInViewport(item);
    } else if (canvas) {
        // No complete chain to update: large images rebuild off the GUI thread.
        canvas->refreshItemPixels(item);
    }
    return result;
}

void EraseController::stampSegment(QPointF a, QPointF b)
{
    if (working.isNull())
        return;
    const double diameter = brushDiameterInImage();
    {
        QPainter painter(&working);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setPen(QPen(Qt::black, diameter, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (a == b)
            painter.drawPoint(a);
        else
            painter.drawLine(a, b);
    }
    const double grow = diameter / 2.0 + 2.0;
    const QRectF span = QRectF(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    const QRect rect = span.toAlignedRect().intersected(working.rect());
    dirty = dirty.isNull() ? rect : dirty.united(rect);
    if (!rect.isEmpty() && (stamped.isEmpty() || !stamped.back().contains(rect)))
        stamped.append(rect);
}

void EraseController::flush()
{
    if (!target || !view)
        return;
    ImageCanvas *canvas = canvasOf(view);
    if (!erasable(target)) {
        // Kinds the preview cannot show take the pixels at once.
        target->setSourceImage(working);
        target->markPixelsEdited();
        if (canvas)
            canvas->refreshItemInViewport(target);
    } else if (!overlayActive) {
        if (canvas)
            canvas->setEraseOverlay(target, previewImage());
        overlayActive = true;
    } else if (!dirty.isEmpty()) {
        if (canvas)
            canvas->updateEraseOverlay(target, previewImage(), dirty);
    }
    dirty = QRect();
    restartFlushClock();
}

QImage EraseController::previewImage() const
{
    // A read-only view of the working copy's buffer: a shared QImage would make the next
    // stamp copy the whole image. The preview is cleared before the buffer is released.
    return QImage(working.constBits(), working.width(), working.height(), working.bytesPerLine(),
                  working.format());
}

void EraseController::restartFlushClock()
{
    if (flushClock)
        flushClockStartMs = flushClock();
    else
        flushTimer.start();
}

qint64 EraseController::msSinceFlush() const
{
    if (flushClock)
        return flushClock() - flushClockStartMs;
    return flushTimer.isValid() ? flushTimer.elapsed() : kFlushIntervalMs + 1;
}

double EraseController::sceneScaleOf(const MovableImageItem *item)
{
    if (!item)
        return 1.0;
    const QTransform t = item->sceneTransform();
    const double scale = std::hypot(t.m11(), t.m12());
    return std::isfinite(scale) ? scale : 1.0;
}

double EraseController::viewZoom() const
{
    if (!view)
        return 1.0;
    const double m11 = view->transform().m11();
    return std::isfinite(m11) ? m11 : 1.0;
}

double EraseController::brushDiameterInImage() const
{
    if (sizeMode == ScreenPixels && view && target)
        return brushSize / std::max(kMinScale, sceneScaleOf(target) * viewZoom());
    return brushSize;
}

double EraseController::brushDiameterOnScreen(MovableImageItem *item) const
{
    if (sizeMode == ScreenPixels)
        return brushSize;
    return brushSize * viewZoom() * (item ? sceneScaleOf(item) : 1.0);
}

QPointF EraseController::toImagePoint(const QPointF &scenePoint) const
{
    if (!target)
        return scenePoint;
    QPointF p = target->mapFromScene(scenePoint);
    if (target->flippedH)
        p.setX(target->fullSize.width() - p.x());
    if (target->flippedV)
        p.setY(target->fullSize.height() - p.y());
    return p;
}

void EraseController::setBrushSize(int size)
{
    brushSize = clampedBrushSize(size);
    QSettings().setValue(QStringLiteral("erase/brushSize"), brushSize);
}

void EraseController::setSmoothing(bool on)
{
    smoothing = on;
    QSettings().setValue(QStringLiteral("erase/smoothing"), smoothing);
}

void EraseController::setSizeMode(int mode)
{
    sizeMode = mode;
    QSettings().setValue(QStringLiteral("erase/sizeMode"), sizeMode);
}
