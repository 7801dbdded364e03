// Images shown one image pixel to one device pixel.
#pragma once

#include <QTransform>

// `device` (an item's transform to widget pixels) with its translation moved to whole
// pixels when it maps the item's pixels one to one onto the widget's: unscaled on screen,
// turned by quarter turns at most, flipped or not. Such an image then shows each of its
// pixels on one device pixel instead of smeared over two at a fractional position, and
// images whose edges meet on the board (a merged image over its sources) meet on the
// same pixel edge, so the one beneath never shows through the other's edge pixels. The
// rounding is the same for every item (halves go up), so items a whole number of pixels
// apart stay exactly that far apart. Any other transform is returned unchanged.
QTransform pixelSnapped(const QTransform &device);
