// Thumbnails of still images packed into a few large square textures ("pages").
//
// Drawing each small image from its own texture would cost a texture, a binding set
// and a draw call per item; items drawn from one page instead share one draw. Every
// still image gets a thumbnail of at most 512 px on its longer side. Adding an item
// only queues it; each frame that finds the atlas dirty builds at most 256 queued
// thumbnails into one new page. Pages are never repacked: a page whose items have
// all gone is deleted and the page list compacted.
//
// A plain member of RhiViewport, used on the GUI thread only.
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRectF>
#include <QSet>

#include <vector>

class MovableImageItem;
class QRhi;
class QRhiBuffer;
class QRhiResourceUpdateBatch;
class QRhiSampler;
class QRhiShaderResourceBindings;
class QRhiTexture;

// Where an item's thumbnail lies.
struct AtlasSlot
{
    int page = -1;  // index into TextureAtlas::pages
    QRectF uv;      // the thumbnail in normalised page coordinates, padding excluded
    float scale = 0; // 512 / longer side of the item's full size: the largest on-screen
                     // scale (item scale x view level of detail) the thumbnail serves
};

// One page: side x side RGBA8, one mip level. Owns its texture and bindings.
struct AtlasPage
{
    QRhiTexture *texture = nullptr;
    QRhiShaderResourceBindings *bindings = nullptr; // null when their creation failed
    int side = 0;
    int itemCount = 0; // thumbnails placed minus items removed since
};

struct AtlasStats
{
    int maxTextureSize = 0;
    int pageCount = 0;
    qint64 pageBytes = 0;
};

class TextureAtlas
{
public:
    static constexpr int kThumbnailSide = 512;   // longer side of a thumbnail, pixels
    static constexpr int kItemsPerBuild = 256;   // thumbnails made per frame at most
    static constexpr int kMinPageSide = 1024;
    static constexpr int kMaxPageSide = 8192;

    enum class BuildResult {
        Nothing, // queue empty
        Built,   // a page was made (items may still be queued)
        Failed   // the page texture could not be created; the items stay queued
    };

    // A page layout for thumbnails of the given sizes, in the order given.
    struct PagePlan
    {
        int side = 0;
        std::vector<int> placed;        // indices into the sizes, in placing order
        std::vector<QPoint> positions;  // top-left of each placed padded cell
        std::vector<int> leftover;      // indices that found no room, in order
    };

    TextureAtlas() = default;
    TextureAtlas(const TextureAtlas &) = delete;
    TextureAtlas &operator=(const TextureAtlas &) = delete;
    ~TextureAtlas();

    // True when the item has pixels or is cold (its levels can be had). An item made
    // with a size only, still decoding, is neither queued nor drawn from a texture.
    static bool hasPixelsOrCold(const MovableImageItem *item);

    // Queues the item for a thumbnail unless it has no pixels, already has a slot or
    // is already waiting.
    void enqueue(MovableImageItem *item);
    // Drops the item from the queue, or frees its slot (the page stays until the next
    // compaction, which a page left without items asks for).
    void dequeue(MovableImageItem *item);

    // Compacts when needed, then builds at most one page from the front of the queue
    // and records its uploads in `batch`. `sampler` and `uniformBuffer` are the
    // viewport's plain sampler and quad uniform buffer, bound by the page's bindings.
    BuildResult buildPending(QRhi *rhi, QRhiSampler *sampler, QRhiBuffer *uniformBuffer,
                             QRhiResourceUpdateBatch *batch);
    // Deletes the pages without items and renumbers the slots of the others.
    void compact();

    // The bindings of page `index`; null for an index out of range.
    QRhiShaderResourceBindings *pageBindings(int index) const;
    // rhi may be null (maxTextureSize is then 0).
    AtlasStats stats(QRhi *rhi) const;
    // Deletes every page and slot; the queue stays. Items that had slots are not
    // queued again: their owner re-adds them.
    void releaseResources();

    // Items waiting for a thumbnail, oldest first.
    const QList<MovableImageItem *> &pending() const { return pendingQueue; }
    bool hasSlot(MovableImageItem *item) const { return atlasSlots.contains(item); }

    // ---- building blocks, exposed for the frame's tests and diagnostics ----
    // The thumbnail of an item: a mip level of about 512 px, scaled to fit 512 x 512
    // when larger, in RGBA8888.
    static QImage thumbnailFor(MovableImageItem *item);
    // The thumbnail with a 1-pixel border repeating its edge pixels, so linear
    // filtering at the thumbnail's rim never reads another thumbnail or undefined texels.
    static QImage paddedThumbnail(const QImage &thumbnail);
    // Page side and placement for thumbnails of these sizes (each cell gets 1 px of
    // padding on every side): the smallest power of two, 1024 to 8192, not below the
    // largest cell side or the square root of the summed cell area.
    static PagePlan planPage(const std::vector<QSize> &thumbnailSizes);

    std::vector<AtlasPage> pages;
    // Named for the atlas: `slots` is a Qt keyword.
    QHash<MovableImageItem *, AtlasSlot> atlasSlots;
    int batchedCount = 0; // items the last frame drew from pages (debug HUD)
    bool needsCompact = false;

private:
    QList<MovableImageItem *> pendingQueue;
    QSet<MovableImageItem *> pendingSet; // the queue's members, to refuse duplicates
};
