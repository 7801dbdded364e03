// Merge: the selected board items painted as they show on the board into one new still
// image, placed just above the top-most of them. The sources stay as they are.
//
// Each source is painted through its whole scene transform (its group's rotation and
// scale included), mirrored within its own frame when flipped, at its shown opacity. The
// output holds b pixels per scene unit, b the largest reduction among the images (an
// image shown at half size keeps its full resolution), lowered so that neither side
// exceeds 16384 pixels. The new item gets scale 1 / b, so it covers exactly the area of
// its sources.

#include "canvas/ImageCanvas.h"

#include "commands/LifecycleCommands.h"
#include "items/FlipMirror.h"
#include "items/MovableImageItem.h"
#include "items/StackingOrder.h"
#include "render/RhiViewport.h"
#include "transfer/DecodeBudget.h"

#include <QGraphicsScene>
#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxMergeSide = 16384.0;

bool isVectorKind(const MovableImageItem *item)
{
    return item->isTextItem() || item->isDrawItem() || item->isAnnotationItem() || item->isTableItem();
}

// The scale the item shows at on the board (its parents' included).
double sceneScale(const QGraphicsItem *item)
{
    const QTransform t = item->sceneTransform();
    return std::sqrt(std::abs(t.m11() * t.m22() - t.m12() * t.m21()));
}

QSize outputSize(const QRectF &area, double b)
{
    // Whole pixels, never past the cap that b was lowered for (rounding could add one).
    const double w = std::min(std::ceil(area.width() * b), kMaxMergeSide);
    const double h = std::min(std::ceil(area.height() * b), kMaxMergeSide);
    return QSize(int(w), int(h));
}

} // namespace

void ImageCanvas::mergeSelectedItems()
{
    if (refuseToolEntry())
        return;
    std::vector<MovableImageItem *> sources;
    for (QGraphicsItem *selected : scene->selectedItems()) {
        if (auto *item = dynamic_cast<MovableImageItem *>(selected))
            sources.push_back(item);
    }
    if (sources.size() < 2)
        return;

    // Bottom-most first, by the scene's true stacking order.
    QHash<const QGraphicsItem *, qint64> rank;
    qint64 next = 0;
    for (QGraphicsItem *item : sceneItemsBottomUp(scene))
        rank.insert(item, next++);
    std::stable_sort(sources.begin(), sources.end(),
                     [&](const MovableImageItem *a, const MovableImageItem *b) { return rank.value(a) < rank.value(b); });

    QRectF area;
    for (const MovableImageItem *item : sources)
        area = area.united(item->sceneBoundingRect());
    if (area.isEmpty())
        return;

    double b = 1.0;
    for (const MovableImageItem *item : sources) {
        const double s = sceneScale(item);
        if (!isVectorKind(item) && s > 0)
            b = std::max(b, 1.0 / s);
    }
    const double wide = std::ceil(area.width() * b);
    const double high = std::ceil(area.height() * b);
    if (wide > kMaxMergeSide || high > kMaxMergeSide)
        b *= std::min(kMaxMergeSide / wide, kMaxMergeSide / high);
    const QSize size = outputSize(area, b);
    if (size.isEmpty())
        return;
    // The output and the new item's own copy of it are both held: refused before either
    // is allocated when they would not fit.
    const qint64 pixels = qint64(size.width()) * size.height();
    if (!fitsDecodeBudget(pixels * 4 * 2)) {
        emit undoToastRequested(tooLargeImageHint());
        return;
    }
    QImage output(size, QImage::Format_ARGB32_Premultiplied);
    if (output.isNull()) {
        emit undoToastRequested(tooLargeImageHint());
        return;
    }
    output.fill(Qt::transparent);
    {
        QPainter painter(&output);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing);
        const QTransform toOutput =
            QTransform::fromTranslate(-area.left(), -area.top()) * QTransform::fromScale(b, b);
        for (MovableImageItem *item : sources) {
            const QRectF rect = item->boundingRect();
            QImage picture;
            QRectF target = rect;
            if (isVectorKind(item)) {
                // Rendered afresh at the output's resolution, so text and lines stay crisp.
                const double renderScale = sceneScale(item) * b;
                picture = item->renderToImage(renderScale);
                picture.setDevicePixelRatio(1);
                if (picture.isNull() || rect.isEmpty())
                    continue;
                // The raster covers the bounds rounded up to whole pixels: its pixels go
                // one for one onto the output (at a lower scale when the renderer capped it).
                double used = renderScale;
                if (std::abs(std::ceil(rect.width() * renderScale) - picture.width()) > 0.5)
                    used = picture.width() / rect.width();
                target = QRectF(rect.topLeft(), QSizeF(picture.width() / used, picture.height() / used));
            } else {
                picture = item->displayImage();
            }
            if (picture.isNull())
                continue;
            if (item->greyscale)
                picture = greyscaleImage(picture);
            if (picture.format() != QImage::Format_ARGB32_Premultiplied)
                picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Mirrored within its own frame for its flips.
            painter.setTransform(drawnMirror(item) * item->sceneTransform() * toOutput);
            painter.setOpacity(item->effectiveOpacity());
            painter.drawImage(target, picture);
        }
    }

    auto *merged = new MovableImageItem(output);
    output = QImage();
    merged->setPos(area.topLeft());
    merged->setScale(1.0 / b);
    MovableImageItem *top = sources.back();
    merged->setZValue(top->parentItem() ? nextTopZValue() : zValuesAbove(top, 1).front());
    addItem(merged);
    scene->clearSelection();
    merged->setSelected(true);
    pushUndoCommand(new MergeItemsCommand(this, merged));
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    updateSelectionOverlays();
}
