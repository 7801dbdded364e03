/*
 * Rasterises an item by painting its content through a scene-to-pixel transform, either whole into
 * a new image or again inside one rectangle of an existing one. Both paths scale and translate
 * alike, so a partial repaint lines up only with the same bounds and the scale that render()
 * reported.
 */
#include "items/VectorRaster.h"

#include "items/MovableImageItem.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace vectorraster {

QImage render(MovableImageItem *item, const QRectF &bounds, double scale, double *usedScale)
{
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    if (!item || bounds.isNull() || !std::isfinite(scale) || scale <= 0)
        return blank;

    const double bw = bounds.width();
    const double bh = bounds.height();
    if (!std::isfinite(bw) || !std::isfinite(bh) || !std::isfinite(bounds.left()) || !std::isfinite(bounds.top()))
        return blank;
    // Rounding up keeps a partly covered last pixel, and the floor of 1 keeps flat bounds, such as
    // a horizontal line of zero height, paintable.
    double w = std::max(1.0, std::ceil(bw * scale));
    double h = std::max(1.0, std::ceil(bh * scale));
    if (!std::isfinite(w) || !std::isfinite(h)) {
        // The product overflowed: start from the largest scale that fits instead.
        scale = std::min(kMaxSide / bw, kMaxSide / bh);
        w = std::max(1.0, std::ceil(bw * scale));
        h = std::max(1.0, std::ceil(bh * scale));
    }
    if (w > kMaxSide || h > kMaxSide) {
        // One factor for both sides keeps the proportions: 4096 x 1000 gives f = 0.5, so 2048 x
        // 500 at half the scale.
        const double f = std::min(kMaxSide / w, kMaxSide / h);
        w = std::max(1.0, std::trunc(f * w));
        h = std::max(1.0, std::trunc(f * h));
        scale *= f;
    }

    QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return blank;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    painter.translate(-bounds.topLeft());
    item->paintContent(&painter);
    painter.end();
    // Written only on success; the early returns leave the caller's value untouched.
    if (usedScale)
        *usedScale = scale;
    return image;
}

void repaint(QImage &image, MovableImageItem *item, const QRectF &bounds, double usedScale, const QRect &pixels)
{
    const QRect area = pixels.intersected(image.rect());
    if (!item || area.isEmpty())
        return;
    QPainter painter(&image);
    // Source mode overwrites; blending transparent over the old pixels would leave them unchanged.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(area, Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Without the clip, content outside the area would be blended a second time.
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(usedScale, usedScale);
    painter.translate(-bounds.topLeft());
    item->paintContent(&painter);
}

} // namespace vectorraster
