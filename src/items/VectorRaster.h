// The raster of a vector item (stroke, shape) for the GPU viewport.
#pragma once

#include <QImage>
#include <QRectF>

class MovableImageItem;

namespace vectorraster {

// Longest side of a vector raster in pixels; a larger request is scaled down to fit.
constexpr double kMaxSide = 2048.0;

// Paints `item` (through paintContent) over `bounds` at `scale` into a transparent
// ARGB32-premultiplied image. Sizes are worked out in doubles and capped at kMaxSide
// before they become ints, so huge or non-finite bounds cannot overflow: an empty,
// non-finite or degenerate request gives a transparent 1 x 1 image.
// When `usedScale` is given it receives the scale the image was painted at (`scale`
// reduced to the cap), the one repaint() needs to paint parts of the same raster again.
QImage render(MovableImageItem *item, const QRectF &bounds, double scale, double *usedScale = nullptr);

// Paints `item` again inside `pixels` of an image render() made of `bounds` at the scale
// it reported: the rectangle is cleared and the whole content is painted clipped to it,
// so the pixels there come out as a full render would give them.
void repaint(QImage &image, MovableImageItem *item, const QRectF &bounds, double usedScale, const QRect &pixels);

} // namespace vectorraster
