// The pixel operation behind the edge crop and extend drag: one edge of an image moves
// by whole rows or columns. Inwards it cuts them off; outwards it repeats the outermost
// row or column. The undo entry of the drag is a CropCommand that keeps the flips.
#pragma once

#include <QImage>

// `edge` in the image's own pixel frame: 0 left, 1 top, 2 right, 3 bottom. `amount` > 0
// extends by that many rows or columns, < 0 crops them. A crop keeps the format and the
// metadata; an extension is built in a 32-bit format (other depths become RGBA8888) with
// the colour space and the dots per metre of the source. Null when nothing can be made:
// a null image, amount 0, no row or column left, a size beyond the int range, or an
// allocation that fails.
QImage extendOrCropImageEdge(const QImage &image, int edge, int amount);
