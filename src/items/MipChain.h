// The mip chain of a still image: level 0 at full size, each next level half as large,
// until one side is at most 128 px and the longer side fits 16384 px. The GPU viewport
// draws from the level nearest the displayed size; cold images keep only small levels.
#pragma once

#include <QImage>
#include <QLoggingCategory>
#include <QSize>

#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcCropPerf)

using MipChain = std::vector<QImage>;

// Every level in Format_RGBA8888, each the smooth halving of the one before: the exact 2x2
// average where both sides halve exactly, else QImage::scaled's smooth scaler, or, for a
// level longer than 16384 pixels, the area-weighted average of the source pixels each
// output pixel covers (the scaler's result within two grey levels, in time proportional
// to the pixels whatever the shape). Empty for a null image. Pure: safe on any thread.
MipChain buildMipChain(const QImage &image);

// Recomputes `rect` (in `dst`'s pixels) of the exact 2x2 halving of `src` into `dst`: both
// RGBA8888 on a little-endian host, `dst` half of `src` on each side. The chain's own
// halving step, so a level patched with it equals the level a new chain would have.
void halveRectByBox(const QImage &src, QImage &dst, const QRect &rect);

// True when `image` is RGBA8888 and every pixel has alpha 255. Pure: safe on any thread.
bool everyPixelOpaque(const QImage &image);

// The level of buildMipChain(image) that MovableImageItem::mipForExtent(extent) picks on a
// full chain (the smallest whose longer side is at least `extent`, else level 0), made
// by the same halvings without keeping the levels above it. Null for a null image.
// Pure: safe on any thread.
QImage mipLevelForExtent(const QImage &image, int extent);

// The number of levels buildMipChain makes for an image of this size (0 for an empty size).
int mipLevelCount(QSize size);

// The size of level `level` of a chain for a full image of `size` (empty when out of range).
QSize mipLevelSize(QSize size, int level);

// The first level whose longer side is at most `floor`; the last level when none is;
// -1 for an empty size.
int mipLevelForFloor(QSize size, int floor);

// A shared null image handed out for out-of-range requests; callers only test isNull().
const QImage &nullMipImage();
