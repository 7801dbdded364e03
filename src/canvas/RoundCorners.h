// Round corners: the selected images' corners cut to a rounded rectangle of a fixed radius
// in image pixels, the corners made transparent. The radius is the setting
// "roundCorners/radius" (pixels, default 20), which the radius dialog writes.
#pragma once

#include "commands/ImageEditEntry.h"

#include <QImage>

#include <vector>

class QGraphicsScene;

// The stored radius in pixels; 20 when missing. Taken as stored.
int roundCornersRadius();

// The corner radius an image of `size` gets for `radius`: at most half its shorter side,
// and 1 when that leaves less than 2.
int effectiveCornerRadius(QSize size, int radius);

// One entry per selected still image, in selection order: its pixels before and rounded.
// Animations, texts, strokes, shapes and tables hold no pixels of their own to round and
// are passed over; cold images are rehydrated first; an image whose pixels cannot be read
// or whose rounded copy cannot be allocated is left out. Empty for a radius of 0 or less.
std::vector<ImageEditEntry> roundCornersOfSelection(QGraphicsScene *scene, int radius);

// The image cut to the rounded rectangle of its own size (corner radius as
// effectiveCornerRadius gives), in RGBA8888 (not premultiplied): outside the arcs
// transparent, the arcs' edge antialiased, every other pixel exactly as it was. Null for
// a null image or when the result cannot be allocated.
QImage roundedImage(const QImage &image, int radius);
