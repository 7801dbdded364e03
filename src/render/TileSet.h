// GPU textures for large images: the texture helper shared by item rasters and the
// erase preview, and the choice of the mip level an image is drawn from. An image whose
// wanted level does not fit one texture is drawn from a coarser level with tiles of
// the finer level on top; the tile records and the tile pass join this file.
#pragma once

#include <QSize>

class MovableImageItem;
class QRhi;
class QRhiTexture;

// A new, created RGBA8 texture (one sample, no flags) of `size`; null when the size
// is empty, when maxTextureSize > 0 and a side exceeds it, or when creation fails.
QRhiTexture *createRgbaTexture(QRhi *rhi, QSize size, int maxTextureSize);

// Builds the item's mip chain when it is missing, then returns the coarsest level L
// (not beyond the last) with 0.5^L >= scale: 0 above 0.5, 1 for (0.25, 0.5], k for
// (0.5^(k+1), 0.5^k]. A chain of one level always gives 0.
int mipLevelForScale(MovableImageItem *item, double scale);

// Builds the chain when it is missing and returns its level count (at least 1).
int itemMipLevelCount(MovableImageItem *item);

// Each side halved n times with integer division, a half below 2 becoming 1.
QSize levelSize(QSize full, int n);

// The first resident level of a cold item, 0 for a resident one.
int itemFirstResidentLevel(const MovableImageItem *item);

// The level an image is drawn from in one frame.
struct DrawLevel
{
    int ideal = 0;      // the level the zoom calls for
    int drawn = 0;      // ideal pushed coarser until one texture can hold it
    bool tiled = false; // finer tiles go on top of the drawn level
};

// `wantedScale` = |item scale| x view level of detail. With maxTextureSize > 0 the
// level goes coarser while a side exceeds it or, for an image with a side above
// 16384 px, while the level holds more than 128 MiB. Tiled when the ideal level is
// finer than the drawn one, unless the item is the crop preview item.
DrawLevel chooseDrawLevel(MovableImageItem *item, double wantedScale, int maxTextureSize, bool cropPreviewItem);
