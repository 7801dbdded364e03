// GPU textures for large images. So far only the texture helper shared by item
// rasters and the erase preview; the tile sets of very large images join this file.
#pragma once

#include <QSize>

class QRhi;
class QRhiTexture;

// A new, created RGBA8 texture (one sample, no flags) of `size`; null when the size
// is empty, when maxTextureSize > 0 and a side exceeds it, or when creation fails.
QRhiTexture *createRgbaTexture(QRhi *rhi, QSize size, int maxTextureSize);
