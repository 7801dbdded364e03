// Large-image tiles: textures of 4096-pixel squares of an image's finer mip levels,
// drawn over the coarser whole-image texture where the view needs more detail.
//
// On the GPU backends the tiles are cut and scaled on the tile pool into compact
// images of their own, and a new tile's blank mip-mapped texture is made ahead on the
// page preparer's workers (a new texture costs its driver a fill of all its storage).
// The frame then only sends rows: a tile's levels go up coarsest first in bands, within
// a byte budget per frame, so a 4096-pixel tile takes a few frames rather than one
// long one. A tile is drawn once it holds the wanted level; until then the whole-image
// texture below shows through.
//
// Budget: tile bands start only while fewer than two textures went up earlier in the
// frame, and they end the frame's texture uploads (the upload count becomes 2). They
// share the frame's band bytes with the large levels of item textures. A tile that has
// to wait marks the frame deferred, so the next frame follows at once.
//
// Without a GPU (the Null backend) the frame uploads straight from the item's mip
// levels, one tile per frame.

#include "render/RhiViewport.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/PagePreparer.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"
#include "render/SourceCache.h"
#include "render/PixelSnap.h"

#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

// The tile's rectangle in item coordinates, where the image pixels (x, y, w, h) are
// shown: flips mirror the texture inside the item's unchanged rectangle.
QRectF tileItemRect(const MovableImageItem *item, int x, int y, int w, int h)
{
    const int W = item->fullSize.width();
    const int H = item->fullSize.height();
    const int left = item->flippedH ? W - x - w : x;
    const int top = item->flippedV ? H - y - h : y;
    return QRectF(left, top, w, h);
}

// Sends rows of the tile's pending levels, coarsest level first, while the frame's tile
// bytes stay within the budget (the first band of a frame may be a single row over it).
// A finished level becomes the tile's level. True when anything was sent.
bool sendTileBands(FrameContext &frame, TileTexture &tile)
{
    bool sent = false;
    while (!tile.pending.isEmpty() && frame.bandBytesSent < kBandBytesPerFrame) {
        const QImage &image = tile.pending.at(tile.sendLevel - tile.pendingFirst);
        if (!image.isNull()) {
            const qint64 rowBytes = image.bytesPerLine();
            const int rows = std::clamp(int((kBandBytesPerFrame - frame.bandBytesSent) / rowBytes), 1,
                                        image.height() - tile.sendRow);
            // The band reads the level's rows in place: a compact image has no gaps
            // between rows, so no source rectangle (and no copy) is needed. The level
            // stays alive in the tile until the frame has executed its uploads.
            const QImage band = tile.sendRow == 0 && rows == image.height()
                ? image
                : QImage(image.constScanLine(tile.sendRow), image.width(), rows, image.bytesPerLine(), image.format());
            QRhiTextureSubresourceUploadDescription sub(band);
            sub.setDestinationTopLeft(QPoint(0, tile.sendRow));
            frame.updates->uploadTexture(tile.texture,
                                         QRhiTextureUploadDescription(QRhiTextureUploadEntry(0, tile.sendLevel, sub)));
            tile.sendRow += rows;
            frame.tileBytesSent += rows * rowBytes;
            frame.bandBytesSent += rows * rowBytes;
            frame.bytesUploaded += rows * rowBytes;
            sent = true;
            if (tile.sendRow < image.height())
                continue;
        }
        // The level is complete, and so is every coarser one.
        tile.level = std::min(tile.level, tile.sendLevel);
        tile.sendRow = 0;
        tile.sendLevel -= 1;
        if (tile.sendLevel < tile.pendingFirst) {
            frame.sentLevels.append(tile.pending);
            tile.pending.clear();
        }
    }
    return sent;
}

// Makes the cut's levels the tile's pending ones, the coarsest to be sent first.
void startTileBands(TileTexture &tile, TileResult &&result)
{
    tile.pendingFirst = result.firstLevel;
    tile.pending = std::move(result.levels);
    tile.sendLevel = tile.pendingFirst + int(tile.pending.size()) - 1;
    tile.sendRow = 0;
}

} // namespace

int RhiViewport::textureSizeLimit() const
{
    if (maxTextureSizeOverride > 0)
        return maxTextureSizeOverride;
    return rhiInstance ? rhiInstance->resourceLimit(QRhi::TextureSizeMax) : 0;
}

bool RhiViewport::scheduleTileJob(MovableImageItem *item, int generation, TileKey key, int x, int y, int w, int h,
                                  int firstLevel, int lastLevel)
{
    const int count = itemMipLevelCount(item);
    // The job reads only its copies: a dropped level of a cold item must hold pixels
    // before they are taken. They are decoded again on the source cache's worker (a large
    // image takes seconds, which the window must not stand still for); the tile keeps
    // what it shows, and a later frame cuts it once they are back. Only without a cache
    // to ask are they decoded here.
    if (item->cold && firstLevel < count && firstLevel < item->firstResidentLevel) {
        const auto *canvas = qobject_cast<const ImageCanvas *>(view);
        SourceCache *cache = canvas ? canvas->sourceCache : nullptr;
        if (cache) {
            cache->requestRehydrate(item);
            if (cache->isRehydratePending(item))
                return false;
        } else {
            item->rehydrate();
        }
    }

    TileJob job;
    job.viewport = this;
    job.levels.reserve(qsizetype(item->mipLevels.size()));
    for (const QImage &level : item->mipLevels)
        job.levels.append(level); // shallow: the pixel buffers are shared, not copied
    job.x = x;
    job.y = y;
    job.w = w;
    job.h = h;
    job.firstLevel = firstLevel;
    job.lastLevel = lastLevel;
    job.generation = generation;
    job.fullSize = item->fullSize;
    job.itemSerial = item->itemSerial();
    job.key = key;
    {
        QMutexLocker lock(&tileMutex);
        tileResultOwners.insert(job.itemSerial);
    }
    tilePool->start([job = std::move(job)] { runTileJob(job); });
    return true;
}

void RhiViewport::forgetTileJobs(quint64 itemSerial)
{
    if (!tileJobsInFlight.remove(itemSerial))
        return;
    QMutexLocker lock(&tileMutex);
    tileResultOwners.remove(itemSerial);
    completedTiles.removeIf([itemSerial](const QHash<TileResultKey, TileResult>::iterator &it) {
        return it.key().itemSerial == itemSerial;
    });
}

void RhiViewport::dropItemTiles(MovableImageItem *item)
{
    const auto set = itemTiles.find(item);
    if (set != itemTiles.end()) {
        releaseTileSet(&*set, atlas.deleteNativeTexture);
        itemTiles.erase(set);
    }
    forgetTileJobs(item->itemSerial());
}

void RhiViewport::releaseAllTiles()
{
    for (TileSet &set : itemTiles)
        releaseTileSet(&set, atlas.deleteNativeTexture);
    itemTiles.clear();
    tileJobsInFlight.clear();
    QMutexLocker lock(&tileMutex);
    tileResultOwners.clear();
    completedTiles.clear();
}

void RhiViewport::tilePass(FrameContext &frame, MovableImageItem *item, int idealLevel, int uniformSlot)
{
    const int W = item->fullSize.width();
    const int H = item->fullSize.height();
    if (W <= 0 || H <= 0 || !frame.rhi || !frame.updates)
        return;
    const quint64 serial = item->itemSerial();
    const int generation = item->pixelGeneration;
    const bool onPool = cutTilesOnPool || frame.rhi->backend() != QRhi::Null;
    // Blank tile textures made ahead on the page preparer's workers (OpenGL only).
    PagePreparer *preparer = frame.rhi->backend() == QRhi::OpenGLES2 && pagePreparer && !pagePreparer->failed()
        ? pagePreparer.get()
        : nullptr;
    const auto &deleteNative = atlas.deleteNativeTexture;
    const int M = frame.maxTextureSize;

    // New pixels (or a new item at this address): every tile and every pending cut of
    // the old pixels goes.
    TileSet &set = itemTiles[item];
    set.lastDrawnNs = frameStartNs;
    if (set.fullSize != item->fullSize || set.generation != generation || set.itemSerial != serial) {
        releaseTileSet(&set, deleteNative);
        set.fullSize = item->fullSize;
        set.generation = generation;
        set.itemSerial = serial;
        forgetTileJobs(serial);
    }

    // The visible part of the image in full-resolution pixels.
    // Placed exactly as the whole-image quad beneath (RhiViewportItems).
    const QTransform device = pixelSnapped(item->deviceTransform(frame.viewTransform));
    bool invertible = false;
    const QTransform toItem = device.inverted(&invertible);
    if (!invertible)
        return;
    // The device transform maps item units to widget pixels.
    const QSize area = frame.logicalSize.isEmpty() ? frame.pixelSize : frame.logicalSize;
    QRectF visible = toItem.mapRect(QRectF(QPointF(0, 0), QSizeF(area)));
    if (item->flippedH)
        visible.moveLeft(W - visible.right());
    if (item->flippedV)
        visible.moveTop(H - visible.bottom());

    const int maxCol = (W - 1) / kTileSide;
    const int maxRow = (H - 1) / kTileSide;
    auto firstIndex = [](double from, int max) {
        return int(std::clamp(std::floor(from / kTileSide), 0.0, double(max)));
    };
    const int col0 = firstIndex(visible.left(), maxCol);
    const int col1 = firstIndex(visible.right() - 1, maxCol);
    const int row0 = firstIndex(visible.top(), maxRow);
    const int row1 = firstIndex(visible.bottom() - 1, maxRow);
    auto inView = [&](int col, int row) { return col >= col0 && col <= col1 && row >= row0 && row <= row1; };

    // Tiles scrolled out of view give their textures back.
    for (int i = 0; i < set.tiles.size();) {
        TileTexture &tile = set.tiles[i];
        if (inView(tile.col, tile.row)) {
            ++i;
            continue;
        }
        releaseTileTexture(&tile, deleteNative);
        tile = set.tiles.last();
        set.tiles.removeLast();
    }

    // Cuts of tiles out of view are no longer wanted.
    QSet<TileKey> *inFlight = nullptr;
    if (onPool) {
        const auto found = tileJobsInFlight.find(serial);
        if (found != tileJobsInFlight.end()) {
            found->removeIf([&](TileKey key) { return !inView(key & 0xffff, key >> 16); });
            if (found->isEmpty()) {
                forgetTileJobs(serial);
            } else {
                inFlight = &*found;
                QMutexLocker lock(&tileMutex);
                completedTiles.removeIf([&](const QHash<TileResultKey, TileResult>::iterator &it) {
                    return it.key().itemSerial == serial && !inFlight->contains(it.key().key);
                });
            }
        }
    }
    auto ensureInFlight = [&]() -> QSet<TileKey> & {
        if (!inFlight)
            inFlight = &tileJobsInFlight[serial];
        return *inFlight;
    };
    auto isInFlight = [&](TileKey key) { return inFlight && inFlight->contains(key); };
    // Takes the finished cut of `key`, if there is one; the key then leaves the set.
    auto takeResult = [&](TileKey key, TileResult *result) {
        bool taken = false;
        {
            QMutexLocker lock(&tileMutex);
            const auto found = completedTiles.find(TileResultKey{serial, key});
            if (found != completedTiles.end()) {
                *result = std::move(*found);
                completedTiles.erase(found);
                taken = true;
            }
        }
        if (taken)
            inFlight->remove(key);
        return taken;
    };
    auto hasResult = [&](TileKey key) {
        QMutexLocker lock(&tileMutex);
        return completedTiles.contains(TileResultKey{serial, key});
    };
    // Bands may start while fewer than two textures went up, and go on within the
    // frame's tile bytes once a band has been sent.
    auto bandsAllowed = [&] {
        return frame.bandBytesSent > 0 ? frame.bandBytesSent < kBandBytesPerFrame : frame.uploads < 2;
    };
    auto sendBands = [&](TileTexture &tile) {
        if (!bandsAllowed())
            return;
        if (sendTileBands(frame, tile)) {
            frame.uploads = std::max(frame.uploads, 2);
            frame.tilesUploaded += 1;
        }
    };
    // A cut fits when it was made from the current pixels and reaches level `last`.
    auto fits = [&](const TileResult &result, int last) {
        return result.generation == generation && result.fullSize == item->fullSize && !result.levels.isEmpty()
            && result.firstLevel + result.levels.size() - 1 >= last;
    };

    geometry.flushBatch();
    for (int row = row0; row <= row1; ++row) {
        for (int col = col0; col <= col1; ++col) {
            const int x = col * kTileSide;
            const int y = row * kTileSide;
            const int w = std::min(kTileSide, W - x);
            const int h = std::min(kTileSide, H - y);
            if (w <= 0 || h <= 0)
                continue;
            const int maxLevel = tileMaxLevel(w, h);
            const int wanted = std::clamp(idealLevel, 0, maxLevel);
            const TileKey key = tileKey(col, row);
            // A tile the GPU cannot hold is never cut: the whole-image texture stays.
            const bool fitsLimit = M < 1 || (w <= M && h <= M);

            auto existing = std::find_if(set.tiles.begin(), set.tiles.end(),
                                         [&](const TileTexture &t) { return t.col == col && t.row == row; });
            if (existing != set.tiles.end() && !existing->pending.isEmpty()) {
                // Levels going up in bands.
                sendBands(*existing);
                if (!existing->pending.isEmpty())
                    frame.deferred = true;
            } else if (existing != set.tiles.end() && wanted < existing->level) {
                // Finer detail is missing.
                const int last = existing->level - 1;
                if (onPool) {
                    if (!isInFlight(key)) {
                        if (scheduleTileJob(item, generation, key, x, y, w, h, wanted, last))
                            ensureInFlight().insert(key);
                        else
                            frame.deferred = true;
                    } else if (bandsAllowed()) {
                        TileResult result;
                        if (takeResult(key, &result) && fits(result, last)) {
                            startTileBands(*existing, std::move(result));
                            sendBands(*existing);
                        }
                    }
                } else if (frame.uploads > 1) {
                    frame.deferred = true;
                    continue;
                } else {
                    QList<QRhiTextureUploadEntry> entries;
                    const qint64 bytes = uploadTileLevelsSync(item, x, y, w, h, wanted, last, entries);
                    if (!entries.isEmpty()) {
                        QRhiTextureUploadDescription description;
                        description.setEntries(entries.cbegin(), entries.cend());
                        frame.updates->uploadTexture(existing->texture, description);
                    }
                    existing->level = wanted;
                    frame.uploads = 2;
                    frame.tilesUploaded += 1;
                    frame.bytesUploaded += bytes;
                }
            } else if (existing == set.tiles.end()) {
                if (!fitsLimit)
                    continue;
                // While the tile waits, its blank texture is being made ahead, beside its cut.
                auto wait = [&] {
                    if (preparer)
                        tileTexturesWanted.push_back(QSize(w, h));
                    frame.deferred = true;
                };
                if (frame.uploads >= 2 && !(onPool && !isInFlight(key))) {
                    wait();
                    continue;
                }
                TileResult result;
                if (onPool) {
                    if (!isInFlight(key)) {
                        if (scheduleTileJob(item, generation, key, x, y, w, h, wanted, maxLevel))
                            ensureInFlight().insert(key);
                        wait();
                        continue;
                    }
                    if (!hasResult(key) || !bandsAllowed()) {
                        wait();
                        continue;
                    }
                }
                // A blank texture: made ahead on a worker where one can be, else here.
                quint32 native = 0;
                if (preparer) {
                    native = preparer->takeTile(QSize(w, h));
                    if (!native) {
                        wait();
                        continue;
                    }
                }
                // Nothing is in the texture yet: its level is beyond the last.
                TileTexture tile{nullptr, nullptr, col, row, maxLevel + 1, native};
                tile.texture = frame.rhi->newTexture(QRhiTexture::RGBA8, QSize(w, h), 1, QRhiTexture::MipMapped);
                const bool made = native
                    ? checkRhiCreate(tile.texture->createFrom({native, 0}), "tile texture (prepared)")
                    : checkRhiCreate(tile.texture->create(), "tile texture");
                tile.bindings = made ? makeItemBindings(tile.texture, mipSampler) : nullptr;
                if (!tile.bindings) {
                    releaseTileTexture(&tile, deleteNative);
                    continue;
                }
                if (onPool) {
                    if (!takeResult(key, &result) || !fits(result, maxLevel)) {
                        // Cut from old pixels: cut again.
                        releaseTileTexture(&tile, deleteNative);
                        frame.deferred = true;
                        continue;
                    }
                    startTileBands(tile, std::move(result));
                    set.tiles.append(tile);
                    existing = set.tiles.end() - 1;
                    sendBands(*existing);
                    if (!existing->pending.isEmpty())
                        frame.deferred = true;
                } else {
                    QList<QRhiTextureUploadEntry> entries;
                    frame.bytesUploaded += uploadTileLevelsSync(item, x, y, w, h, wanted, maxLevel, entries);
                    if (!entries.isEmpty()) {
                        QRhiTextureUploadDescription description;
                        description.setEntries(entries.cbegin(), entries.cend());
                        frame.updates->uploadTexture(tile.texture, description);
                    }
                    tile.level = wanted;
                    set.tiles.append(tile);
                    existing = set.tiles.end() - 1;
                    frame.uploads = 2;
                    frame.tilesUploaded += 1;
                }
            }

            // Drawn only once it holds the wanted detail; until then the whole-image
            // texture below shows through.
            if (wanted < existing->level) {
                frame.deferred = true;
                continue;
            }
            const QRectF rect = tileItemRect(item, x, y, w, h);
            const float u0 = item->flippedH ? 1 : 0, u1 = item->flippedH ? 0 : 1;
            const float v0 = item->flippedV ? 1 : 0, v1 = item->flippedV ? 0 : 1;
            const int first = geometry.vertexCount();
            geometry.emitQuadPoints(device.map(rect.topLeft()), device.map(rect.topRight()),
                                    device.map(rect.bottomLeft()), device.map(rect.bottomRight()), u0, v0, u1, v1);
            geometry.pushCommand(existing->bindings, uniformSlot, first);
        }
    }

    // Every cut taken: nothing of this item is pending on the pool.
    if (inFlight && inFlight->isEmpty())
        forgetTileJobs(serial);
}
