// Thumbnails of still images packed into a few large square textures ("pages").
//
// Drawing each small image from its own texture would cost a texture, a binding set
// and a draw call per item; items drawn from one page instead share one draw. Every
// still image gets a thumbnail of at most 512 px on its longer side. Adding an item
// only queues it; each frame that finds the atlas dirty makes at most 256 queued
// thumbnails, and no more than its time budget allows, and places them into the pages
// it has, where each goes up as a sub-rectangle of its page; what finds no room there
// goes into at most one new page. Pages are never repacked: a page whose items have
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

#include <functional>
#include <memory>
#include <vector>

class MovableImageItem;
class SkylinePacker;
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
    // The page's skyline, kept so that later thumbnails go into the room above it.
    // Cells freed by removed items are not reused (the page is not repacked).
    std::shared_ptr<SkylinePacker> packer;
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
    // Thumbnails are made until this much of the frame (nanoseconds, measured on
    // `clock`) has gone on them; at least one is made per build. The rest waits for
    // the next frame.
    static constexpr qint64 kBuildBudgetNs = 8'000'000;

    enum class BuildResult {
        Nothing, // queue empty
        Built,   // thumbnails were placed (items may still be queued)
        Failed   // the page texture could not be created; the items stay queued
    };

    // What builds have done so far (tests, perf log): a page made from nothing costs
    // a texture and a full set of uploads; a thumbnail placed into a page it has costs
    // one sub-rectangle upload.
    struct BuildCounters
    {
        int pagesMade = 0;
        int thumbnailsPlaced = 0;        // into new and existing pages
        int placedIntoExistingPages = 0; // of thumbnailsPlaced
        qint64 bytesUploaded = 0;        // padded thumbnails sent to the GPU
    };

    // A page layout for thumbnails of the given sizes, in the order given.
    struct PagePlan
    {
        int side = 0;
        std::shared_ptr<SkylinePacker> packer; // the skyline after placing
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

    // Compacts when needed, then makes thumbnails for the front of the queue (at most
    // kItemsPerBuild, within the time budget), places them into the pages it has and
    // what is left into at most one new page, and records their sub-rectangle uploads
    // in `batch`. A new page is at least twice the side of the largest page so far (up
    // to kMaxPageSide), so a board that arrives a few images per frame ends up on a
    // few large pages. `sampler` and `uniformBuffer` are the viewport's plain sampler
    // and quad uniform buffer, bound by the page's bindings.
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
    // largest cell side, the square root of the summed cell area, or minSide.
    static PagePlan planPage(const std::vector<QSize> &thumbnailSizes, int minSide = kMinPageSide);
    // Places a padded cell for a thumbnail of this size at the lowest place of a page
    // of this side; its top-left, or (-1, -1) when the page has no room for it.
    static QPoint placeCell(SkylinePacker &packer, int side, QSize thumbnailSize);

    std::vector<AtlasPage> pages;
    // Named for the atlas: `slots` is a Qt keyword.
    QHash<MovableImageItem *, AtlasSlot> atlasSlots;
    int batchedCount = 0; // items the last frame drew from pages (debug HUD)
    bool needsCompact = false;
    // Monotonic nanoseconds for the build budget; null: no time budget, only the
    // count (the viewport hands in its frame clock, tests a clock of their own).
    std::function<qint64()> clock;
    qint64 buildBudgetNs = kBuildBudgetNs;
    BuildCounters counters; // added up over every build since construction

private:
    QList<MovableImageItem *> pendingQueue;
    QSet<MovableImageItem *> pendingSet; // the queue's members, to refuse duplicates
};
