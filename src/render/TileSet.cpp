#include "render/TileSet.h"

#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"

#include <QMutexLocker>

#include <algorithm>

QRhiTexture *createRgbaTexture(QRhi *rhi, QSize size, int maxTextureSize)
{
    if (!rhi || size.isEmpty())
        return nullptr;
    if (maxTextureSize > 0 && (size.width() > maxTextureSize || size.height() > maxTextureSize))
        return nullptr;
    QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, size, 1);
    if (!checkRhiCreate(texture->create(), "item texture")) {
        delete texture;
        return nullptr;
    }
    return texture;
}

int itemMipLevelCount(MovableImageItem *item)
{
    if (item->mipLevels.empty())
        item->buildMipsSync();
    return std::max(1, int(item->mipLevels.size()));
}

int mipLevelForScale(MovableImageItem *item, double scale)
{
    const int last = itemMipLevelCount(item) - 1;
    int level = 0;
    double reach = 0.5; // the scale level + 1 stops serving
    while (level < last && scale <= reach) {
        ++level;
        reach *= 0.5;
    }
    return level;
}

QSize levelSize(QSize full, int n)
{
    int w = full.width();
    int h = full.height();
    for (int i = 0; i < n; ++i) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    return QSize(w, h);
}

int itemFirstResidentLevel(const MovableImageItem *item)
{
    return item->cold ? item->firstResidentLevel : 0;
}

DrawLevel chooseDrawLevel(MovableImageItem *item, double wantedScale, int maxTextureSize, bool cropPreviewItem)
{
    DrawLevel choice;
    choice.ideal = mipLevelForScale(item, wantedScale);
    choice.drawn = choice.ideal;
    if (maxTextureSize > 0) {
        const int last = itemMipLevelCount(item) - 1;
        while (choice.drawn < last) {
            const QSize size = levelSize(item->fullSize, choice.drawn);
            // Whatever the sides, a whole-image texture holds at most 128 MiB: a software
            // driver keeps a copy of it in memory, and a texture of a gigabyte takes
            // seconds to make. The tiles bring the finer levels for the part in view.
            const bool fits = size.width() <= maxTextureSize && size.height() <= maxTextureSize
                && qint64(size.width()) * size.height() * 4 <= kWholeTextureBytes;
            if (fits)
                break;
            ++choice.drawn;
        }
    }
    choice.tiled = choice.ideal < choice.drawn && !cropPreviewItem;
    return choice;
}

// ---- tiles ----

int tileMaxLevel(int w, int h)
{
    int side = std::max(w, h);
    int level = 0;
    while (side > 1) {
        side >>= 1;
        ++level;
    }
    return level;
}

void releaseTileTexture(TileTexture *tile, const std::function<void(quint32)> &deleteNative)
{
    delete tile->bindings;
    delete tile->texture;
    tile->bindings = nullptr;
    tile->texture = nullptr;
    if (tile->nativeTexture && deleteNative)
        deleteNative(tile->nativeTexture);
    tile->nativeTexture = 0;
    tile->pending.clear();
}

void releaseTileSet(TileSet *set, const std::function<void(quint32)> &deleteNative)
{
    if (!set)
        return;
    for (TileTexture &tile : set->tiles)
        releaseTileTexture(&tile, deleteNative);
    set->tiles.clear();
}

qint64 tileSetBytes(const TileSet &set)
{
    qint64 bytes = 0;
    for (const TileTexture &tile : set.tiles) {
        if (!tile.texture)
            continue;
        const QSize size = tile.texture->pixelSize();
        bytes += qint64(size.width()) * size.height() * 16 / 3;
    }
    return bytes;
}

namespace {

// One level of a tile: where in the image's level L it lies, and its size there.
struct TileLevelRect
{
    int sx, sy, tw, th;
};

TileLevelRect tileLevelRect(int x, int y, int w, int h, int level)
{
    return {x >> level, y >> level, std::max(w >> level, 1), std::max(h >> level, 1)};
}

bool levelCovers(const QImage &level, const TileLevelRect &r)
{
    return !level.isNull() && level.width() >= r.sx + r.tw && level.height() >= r.sy + r.th;
}

// The tile at size r.tw x r.th scaled from `source`, an image level `m` (one that is
// too small, or the smallest one when the wanted level lies beyond the chain). The
// source rectangle is clamped into the level, so rounding at the edges never reads
// outside it. RGBA8888; null for a null source.
QImage scaledTileLevel(const QImage &source, int m, int x, int y, int w, int h, const TileLevelRect &r)
{
    if (source.isNull())
        return QImage();
    const int left = std::min(source.width() - 1, x >> m);
    const int top = std::min(source.height() - 1, y >> m);
    const int width = std::min(source.width() - left, std::max(w >> m, 1));
    const int height = std::min(source.height() - top, std::max(h >> m, 1));
    QImage tile = source.copy(left, top, width, height)
                      .scaled(r.tw, r.th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (tile.format() != QImage::Format_RGBA8888)
        tile.convertTo(QImage::Format_RGBA8888);
    return tile;
}

} // namespace

QList<QImage> cutTileLevels(const QList<QImage> &levels, int x, int y, int w, int h, int first, int last)
{
    QList<QImage> cut;
    const int count = int(levels.size());
    for (int level = first; level <= last; ++level) {
        const TileLevelRect r = tileLevelRect(x, y, w, h, level);
        QImage tile;
        if (level < count && levelCovers(levels[level], r)) {
            tile = levels[level].copy(r.sx, r.sy, r.tw, r.th);
            if (tile.format() != QImage::Format_RGBA8888)
                tile.convertTo(QImage::Format_RGBA8888);
        } else if (count > 0) {
            const int m = std::min(level, count - 1);
            tile = scaledTileLevel(levels[m], m, x, y, w, h, r);
        }
        cut.append(tile);
    }
    return cut;
}

qint64 uploadTileLevelsSync(MovableImageItem *item, int x, int y, int w, int h, int first, int last,
                            QList<QRhiTextureUploadEntry> &entries)
{
    qint64 bytes = 0;
    const int count = itemMipLevelCount(item);
    for (int level = first; level <= last; ++level) {
        const TileLevelRect r = tileLevelRect(x, y, w, h, level);
        bytes += qint64(r.tw) * r.th * 4;
        if (level < count) {
            // mipLevel rehydrates a cold item whose level was dropped.
            const QImage &source = item->mipLevel(level);
            if (levelCovers(source, r) && source.format() == QImage::Format_RGBA8888) {
                // Read in place: no copy of the tile on the GUI thread.
                QRhiTextureSubresourceUploadDescription sub(source);
                sub.setSourceTopLeft(QPoint(r.sx, r.sy));
                sub.setSourceSize(QSize(r.tw, r.th));
                entries.append(QRhiTextureUploadEntry(0, level, sub));
                continue;
            }
        }
        const int m = std::min(level, count - 1);
        const QImage tile = scaledTileLevel(item->mipLevel(m), m, x, y, w, h, r);
        if (!tile.isNull())
            entries.append(QRhiTextureUploadEntry(0, level, QRhiTextureSubresourceUploadDescription(tile)));
    }
    return bytes;
}

void runTileJob(const TileJob &job)
{
    QList<QImage> levels;
    try {
        levels = cutTileLevels(job.levels, job.x, job.y, job.w, job.h, job.firstLevel, job.lastLevel);
    } catch (...) {
        levels.clear(); // out of memory while scaling: the frame finds no levels and cuts again
    }
    RhiViewport *viewport = job.viewport;
    {
        QMutexLocker lock(&viewport->tileMutex);
        // An item removed (or no longer tiled) while the job ran wants nothing: its
        // result would never be looked up again.
        if (viewport->tileResultOwners.contains(job.itemSerial)) {
            viewport->completedTiles.insert(TileResultKey{job.itemSerial, job.key},
                                            TileResult{job.generation, job.fullSize, job.firstLevel, levels});
        }
    }
    QMetaObject::invokeMethod(viewport, [viewport] { viewport->update(); }, Qt::QueuedConnection);
}
