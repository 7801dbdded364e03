// GPU textures for large images: the texture helper shared by item rasters and the
// erase preview, the choice of the mip level an image is drawn from, and the tiles.
//
// An image whose wanted level does not fit one texture is drawn from a coarser level
// with tiles of the finer levels on top. A tile covers kTileSide x kTileSide pixels of
// the full-size image (less at the right and bottom edges); its texture carries the
// tile's own mip chain, texture level L holding the tile's region of the image's mip
// level L, filled only from the finest level needed so far down to the last.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>

#include <functional>

class MovableImageItem;
class QRhi;
class QRhiShaderResourceBindings;
class QRhiTexture;
class QRhiTextureUploadEntry;
class RhiViewport;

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

// The most bytes a whole-image texture holds (128 MiB); finer levels come as tiles.
constexpr qint64 kWholeTextureBytes = 0x8000000;

// `wantedScale` = |item scale| x view level of detail. With maxTextureSize > 0 the
// level goes coarser while a side exceeds it or the level holds more than
// kWholeTextureBytes. Tiled when the ideal level is finer than the drawn one, unless
// the item is the crop preview item.
DrawLevel chooseDrawLevel(MovableImageItem *item, double wantedScale, int maxTextureSize, bool cropPreviewItem);

// ---- tiles ----

// Side of a tile in full-resolution pixels.
constexpr int kTileSide = 4096;

// Bytes of texture rows a frame sends in bands: tile levels cut on the tile pool, and an
// item texture's level larger than this (RhiViewport's incoming textures). A 4096-pixel
// tile, 89 MB with its levels, goes up in six frames, a whole-image level of at most
// kWholeTextureBytes in eight; a software rasteriser copies this much in a few
// milliseconds. The first band of a frame
// is at least one row. A level of at most this many bytes goes up whole in one frame.
constexpr qint64 kBandBytesPerFrame = 16LL * 1024 * 1024;

// A tile's column and row, counted from 0 at the image's top-left: column | row << 16.
using TileKey = int;
inline TileKey tileKey(int column, int row)
{
    return column | row << 16;
}

// The largest level L with max(w, h) >> L > 0: a tile texture of w x h has L + 1 levels.
int tileMaxLevel(int w, int h);

// One tile's texture. Owned by its TileSet.
struct TileTexture
{
    QRhiTexture *texture = nullptr; // RGBA8, the tile's size, mip-mapped
    QRhiShaderResourceBindings *bindings = nullptr; // quad uniforms + texture with the mip sampler
    int col = 0;
    int row = 0;
    // Finest texture level uploaded; every coarser one is uploaded too (one beyond the
    // last while the first levels are still going up).
    int level = 0;
    // A texture made ahead on a worker and wrapped: its GL name, deleted with the tile.
    quint32 nativeTexture = 0;
    // Levels cut on the pool and still going up, a band of rows per frame within the
    // frame's upload budget, coarsest first: pending[k] is texture level pendingFirst + k;
    // sendLevel is the level being sent and sendRow its first row not sent yet. Empty
    // when nothing is pending.
    QList<QImage> pending;
    int pendingFirst = 0;
    int sendLevel = 0;
    int sendRow = 0;
};

// The tiles of one image, made from the item's pixels of `generation` at `fullSize`.
// A difference from the item's current values (or another item at the same address,
// told by `itemSerial`) invalidates all of them. Owns its textures and bindings.
struct TileSet
{
    QSize fullSize;
    int generation = 0;
    quint64 itemSerial = 0;
    QList<TileTexture> tiles;
    qint64 lastDrawnNs = 0; // frame clock at the last tile pass of its item
};

// Deletes every tile texture and its bindings and empties the list; fullSize,
// generation and itemSerial stay. A texture made ahead (nativeTexture) is given to
// `deleteNative` after its wrapper goes.
void releaseTileSet(TileSet *set, const std::function<void(quint32)> &deleteNative = {});
// The same for one tile.
void releaseTileTexture(TileTexture *tile, const std::function<void(quint32)> &deleteNative = {});

// Bytes the tiles' textures hold (mip-mapped: w x h x 16 / 3 each) and their count.
qint64 tileSetBytes(const TileSet &set);

// A finished tile is found by the item's serial (never reused, unlike its address)
// and the tile's key.
struct TileResultKey
{
    quint64 itemSerial = 0;
    TileKey key = 0;
    friend bool operator==(const TileResultKey &a, const TileResultKey &b)
    {
        return a.itemSerial == b.itemSerial && a.key == b.key;
    }
};
inline size_t qHash(const TileResultKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.itemSerial, k.key);
}

// A tile cut handed to the viewport's tile pool. It holds shallow copies of the item's
// mip levels, so the pixel buffers stay alive whatever the item does meanwhile; the
// item itself is never touched off the GUI thread.
struct TileJob
{
    RhiViewport *viewport = nullptr;
    QList<QImage> levels; // the item's mip chain
    int x = 0, y = 0, w = 0, h = 0; // the tile in full-resolution pixels
    int firstLevel = 0;
    int lastLevel = 0;
    int generation = 0; // the item's pixelGeneration when the job started
    QSize fullSize;
    quint64 itemSerial = 0;
    TileKey key = 0;
};

// A finished cut: levels[k] is the tile at level firstLevel + k (empty after a failure).
struct TileResult
{
    int generation = 0;
    QSize fullSize;
    int firstLevel = 0;
    QList<QImage> levels;
};

// The job's body, on a pool thread: cuts the levels, stores the result in the
// viewport's completedTiles under its tileMutex (unless the item's results are no
// longer wanted), then queues an update of the viewport.
void runTileJob(const TileJob &job);

// The tile (x, y, w, h in full-resolution pixels) at every level from `first` to
// `last`, in RGBA8888: a copy of the level's rectangle where the level covers it,
// else scaled from the nearest level there is (a level too small, null, or beyond the
// chain). A null source gives a null image. Pure: safe on any thread.
QList<QImage> cutTileLevels(const QList<QImage> &levels, int x, int y, int w, int h, int first, int last);

// The GUI-thread counterpart: appends one texture upload entry per level from
// `first` to `last` (texture level L <- the tile's region of the item's level L, read
// in place where the level covers it, rehydrating a cold item for a dropped level)
// and returns the bytes of all levels. The caller sends the entries as one upload.
qint64 uploadTileLevelsSync(MovableImageItem *item, int x, int y, int w, int h, int first, int last,
                            QList<QRhiTextureUploadEntry> &entries);
