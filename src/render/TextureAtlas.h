// Thumbnails of still images packed into a few large square textures ("pages").
//
// Drawing each small image from its own texture would cost a texture, a binding set
// and a draw call per item; items drawn from one page instead share one draw. Every
// still image gets a thumbnail of at most 512 px on its longer side. Adding an item
// only queues it; each frame that finds the atlas dirty places at most 256 queued
// thumbnails, and no more than its time budget allows, into the pages it has, where
// each goes up as a sub-rectangle of its page; what finds no room there goes into at
// most one new page. Pages are never repacked: a page whose items have all gone is
// deleted and the page list compacted.
//
// Time: a thumbnail that must be scaled or converted is made on a worker thread when
// the workers are started (startThumbnailWorkers) and handed over as a plain image;
// the frame only places and uploads it. Where a page preparer is given (OpenGL with a
// shared context on worker threads), blank pages are made ahead of need on its workers
// and the frame only wraps one; thumbnails that find no room wait, with their images
// kept, until a page is ready. Without one, a page is made in the frame and its size
// follows what its creation costs on this GPU: a driver that fills new textures on the
// CPU (software GL zero-fills every texel) gets pages no larger than one frame's budget
// can create.
//
// Items that share pixels (copies of one image, many items of one stored image) share one
// thumbnail: the first of them to arrive makes it, the others wait for its slot and take
// it, so a board of thousands of such items costs one thumbnail, not thousands.
//
// A plain member of RhiViewport, used on the GUI thread (the workers see only images).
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
class PagePreparer;
class SkylinePacker;
class QRhi;
class QRhiBuffer;
class QRhiResourceUpdateBatch;
class QRhiSampler;
class QRhiShaderResourceBindings;
class QRhiTexture;
class QRhiTextureUploadEntry;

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
    // The GL texture name when the page was made by a page preparer: the texture only
    // wraps it, so the name is deleted with the page. 0 when the QRhi owns the texture.
    quint32 nativeTexture = 0;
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
    static constexpr int kItemsPerBuild = 256;   // thumbnails made per frame at most...
    // ...unless they are small: more are made while their pixels stay within what 256
    // thumbnails of 64 x 64 hold, up to kMaxItemsPerBuild, so a folder of thousands of
    // icons does not take a frame (which draws every item in view) per 256 of them.
    static constexpr qint64 kPixelsPerBuild = qint64(kItemsPerBuild) * 64 * 64;
    static constexpr int kMaxItemsPerBuild = 4096;
    static constexpr int kMinPageSide = 1024;
    static constexpr int kMaxPageSide = 8192;
    // Thumbnails are made until this much of the frame (nanoseconds, measured on
    // `clock`) has gone on them; at least one is made per build. The rest waits for
    // the next frame.
    static constexpr qint64 kBuildBudgetNs = 8'000'000;
    // A new page may take this long to create (nanoseconds on `clock`). Creation cost
    // grows with the page's area, so once a page took more than a quarter of it, pages
    // stop growing, and once one took more than all of it, they shrink (not below
    // kMinPageSide).
    static constexpr qint64 kPageCreateBudgetNs = 16'000'000;
    // Pages made ahead by a page preparer: their side follows the area the queue
    // needs, up to this (64 MiB of RGBA8); at most this many are kept ready or being
    // made. A fill of about three quarters is assumed for their planning.
    static constexpr int kMaxPreparedPageSide = 4096;
    static constexpr int kMaxPreparedPages = 4;

    enum class BuildResult {
        Nothing, // queue empty
        Built,   // thumbnails were placed (items may still be queued)
        Failed,  // the page texture could not be created; the items stay queued
        Waiting  // nothing placed: the thumbnails wait for a page being prepared, whose
                 // readiness the preparer announces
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
        int slotsShared = 0;             // slots given to items sharing another item's pixels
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

    TextureAtlas();
    TextureAtlas(const TextureAtlas &) = delete;
    TextureAtlas &operator=(const TextureAtlas &) = delete;
    ~TextureAtlas();

    // True when the item has pixels or is cold (its levels can be had). An item made
    // with a size only, still decoding, is neither queued nor drawn from a texture.
    static bool hasPixelsOrCold(const MovableImageItem *item);

    // Queues the item for a thumbnail unless it has no pixels, already has a slot or
    // is already waiting. An item whose pixels another item's slot already shows takes
    // that slot at once; one whose pixels another queued item will show waits for it
    // without a thumbnail of its own. An item of known size without pixels yet (a placeholder whose
    // decode is on its way) is remembered instead, so that pages for its thumbnail can
    // be made ahead while it decodes; it is queued when it is added again with pixels.
    void enqueue(MovableImageItem *item);
    // Drops the item from the queue (or from the items expected), or frees its slot
    // (the page stays until the next compaction, which a page left without items asks for).
    void dequeue(MovableImageItem *item);

    // Compacts when needed, then makes thumbnails for the front of the queue (at most
    // kItemsPerBuild, or more small ones within kPixelsPerBuild, within the time
    // budget), places them into the pages it has and
    // what is left into new pages, and records their sub-rectangle uploads in `batch`.
    // With a page preparer, the new pages are the ready ones it hands over (none ready:
    // the rest waits, thumbnails kept), and the preparer is then asked for the pages
    // the queue still needs. Without one, at most one new page is made, at least twice
    // the side of the largest page so far (up to kMaxPageSide), so a board that arrives
    // a few images per frame ends up on a few large pages. `sampler` and
    // `uniformBuffer` are the viewport's plain sampler and quad uniform buffer, bound
    // by the page's bindings.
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
    // What identifies the pixels an item's thumbnail is made from (shared copies of an
    // image or of its chain give the same key); 0 for an item without pixels.
    static qint64 pixelKey(MovableImageItem *item);

    // ---- building blocks, exposed for the frame's tests and diagnostics ----
    // The thumbnail of an item: a mip level of about 512 px, scaled to fit 512 x 512
    // when larger, in RGBA8888. An item without its chain yet gets the same level made
    // from its pixels; its chain is not built for it.
    static QImage thumbnailFor(MovableImageItem *item);
    // What the thumbnail is made from: the item's level of about 512 px, or its full
    // pixels (`fullPixels` set) when it has no chain yet.
    static QImage thumbnailSource(MovableImageItem *item, bool *fullPixels);
    // The same from the source the item hands out (its level of about 512 px, or its
    // full pixels when `fullPixels`, from which the same level is made): safe on any
    // thread.
    static QImage thumbnailFromSource(const QImage &source, bool fullPixels);
    // The size thumbnailFor(item) gives, from the sizes of the item's levels (or, without
    // levels, of the chain its full size would have), without making anything. Empty
    // for an item without a size.
    static QSize thumbnailSize(const MovableImageItem *item);
    // The uploads that fill a padded cell whose top-left is `cell` on a page: the
    // thumbnail at (x + 1, y + 1), sent whole without a source rectangle (so the QRhi
    // uploads it without copying it), and a 1-pixel border repeating its edge pixels
    // (rows, columns and corners given as source rectangles of the thumbnail, no padded
    // copy), so linear filtering at the thumbnail's rim never reads another thumbnail
    // or undefined texels.
    static std::vector<QRhiTextureUploadEntry> cellUploads(const QImage &thumbnail, QPoint cell);
    // Page side and placement for thumbnails of these sizes (each cell gets 1 px of
    // padding on every side): the smallest power of two, 1024 to maxSide (at most 8192),
    // not below the largest cell side, the square root of the summed cell area, or minSide.
    static PagePlan planPage(const std::vector<QSize> &thumbnailSizes, int minSide = kMinPageSide,
                             int maxSide = kMaxPageSide);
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
    qint64 pageCreateBudgetNs = kPageCreateBudgetNs;
    // Placeholders remembered by enqueue count towards the pages made ahead as long as
    // one was remembered or arrived (was queued) within this time (nanoseconds on
    // `clock`); after that, the ones still without pixels (decodes that failed) are
    // forgotten, so pages are not kept ready for them.
    static constexpr qint64 kExpectationNs = 2'000'000'000;
    // The largest side a new page may have; lowered when a creation overran its budget
    // (measured on `clock`).
    int pageSideCap = kMaxPageSide;
    qint64 lastPageCreateNs = 0; // what the last page creation took (diagnostics)
    BuildCounters counters; // added up over every build since construction

    // Blank pages made ahead on worker threads (borrowed; null: pages are made in the
    // frame). Used only while it has not failed. `deleteNativeTexture` deletes a page's
    // GL texture name on the GUI thread (a context of the preparer's share group made
    // current); it must be set with the preparer.
    PagePreparer *pagePreparer = nullptr;
    std::function<void(quint32)> deleteNativeTexture;

    // Makes the thumbnails that need scaling or conversion on worker threads from now
    // on; `ready` is called on a worker thread after each one is done (the viewport
    // queues a frame with it). Items queued before keep the in-frame path.
    void startThumbnailWorkers(std::function<void()> ready);
    // Waits for the running thumbnail jobs and forgets their results.
    void stopThumbnailWorkers();
    bool thumbnailWorkersRunning() const { return workers != nullptr; }

private:
    struct ThumbnailWorkers;
    std::unique_ptr<ThumbnailWorkers> workers;
    // Queued items whose thumbnail is being made on a worker, by job ticket (a new one
    // per enqueue, so a result made from older pixels is never taken).
    QHash<MovableImageItem *, quint64> thumbnailJobs;
    quint64 nextTicket = 1;
    void forgetThumbnailJob(MovableImageItem *item);

    // The pixel key of every queued item and item with a slot, and for each key the item
    // whose slot (or thumbnail to come) the others with that key share.
    QHash<MovableImageItem *, qint64> itemKeys;
    QHash<qint64, MovableImageItem *> keyHolders;
    // Gives `item` the slot of `holder`, which has one, and takes it out of the pending
    // set; an item already in the queue is left there for the caller, which rebuilds it.
    void shareSlot(MovableImageItem *item, MovableImageItem *holder);
    // Gives every queued item whose pixels' holder has a slot that slot.
    void shareReadySlots();

    QList<MovableImageItem *> pendingQueue;
    QSet<MovableImageItem *> pendingSet; // the queue's members, to refuse duplicates
    // Thumbnails made but not placed (no page had room for them yet), by queued item.
    QHash<MovableImageItem *, QImage> heldThumbnails;
    // Items of known size added without pixels: their thumbnails are expected soon.
    QSet<MovableImageItem *> expectedItems;
    // On `clock`: when an item was last remembered or an expected one queued; -1 while
    // there was no clock.
    qint64 lastExpectedArrivalNs = -1;

    bool preparingPages() const;
    // Tells the page preparer which pages the queue and the expected items still need:
    // their thumbnails (held ones by their size, the others by thumbnailSize), tallest
    // first, are placed on copies of the skylines of the pages there are; what finds no
    // room there fills pages of kMaxPreparedPageSide, and the last of them is the
    // smallest page that holds its share.
    void askForPages();
    // The side of the smallest prepared page that holds all of these thumbnails;
    // kMaxPreparedPageSide when none does.
    static int preparedSideFor(const std::vector<QSize> &thumbnailSizes);
    // Deletes a page's bindings, texture and, for a prepared page, its GL texture.
    void deletePage(AtlasPage &page);
};
