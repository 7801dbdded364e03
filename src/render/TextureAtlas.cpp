#include "render/TextureAtlas.h"

#include "commands/SkylinePacker.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "render/PagePreparer.h"
#include "render/RhiResourceCheck.h"
#include "render/QuadUniforms.h"
#include "render/RhiShim.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>

namespace {

struct ThumbnailEntry
{
    MovableImageItem *item = nullptr;
    QImage thumbnail;
    int maxSide = 0;
};

} // namespace

// Thumbnail jobs on worker threads. The jobs hold only images; their results wait here,
// by ticket, until a frame takes them.
struct TextureAtlas::ThumbnailWorkers
{
    QThreadPool pool;
    QMutex mutex;
    QHash<quint64, QImage> done; // under mutex
    QSet<quint64> wanted;        // under mutex: tickets whose result is still wanted
    std::function<void()> ready;
};

TextureAtlas::TextureAtlas() = default;

TextureAtlas::~TextureAtlas()
{
    stopThumbnailWorkers();
    releaseResources();
}

void TextureAtlas::startThumbnailWorkers(std::function<void()> ready)
{
    if (workers)
        return;
    workers = std::make_unique<ThumbnailWorkers>();
    // Half the cores at most: the decoders of a loading board share them.
    workers->pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
    workers->ready = std::move(ready);
}

void TextureAtlas::stopThumbnailWorkers()
{
    if (!workers)
        return;
    {
        QMutexLocker lock(&workers->mutex);
        workers->wanted.clear();
    }
    workers->pool.clear();
    workers->pool.waitForDone();
    workers.reset();
    thumbnailJobs.clear();
}

void TextureAtlas::forgetThumbnailJob(MovableImageItem *item)
{
    const auto job = thumbnailJobs.find(item);
    if (job == thumbnailJobs.end())
        return;
    if (workers) {
        QMutexLocker lock(&workers->mutex);
        workers->wanted.remove(*job);
        workers->done.remove(*job);
    }
    thumbnailJobs.erase(job);
}

bool TextureAtlas::hasPixelsOrCold(const MovableImageItem *item)
{
    return item && (!item->pixels.isNull() || item->cold);
}

qint64 TextureAtlas::pixelKey(MovableImageItem *item)
{
    if (!item)
        return 0;
    if (!item->mipLevels.empty()) {
        const QImage &level = item->mipForExtent(kThumbnailSide);
        return level.isNull() ? 0 : level.cacheKey();
    }
    return item->pixels.isNull() ? 0 : item->pixels.cacheKey();
}

void TextureAtlas::shareSlot(MovableImageItem *item, MovableImageItem *holder)
{
    const AtlasSlot slot = atlasSlots.value(holder);
    atlasSlots.insert(item, slot);
    if (slot.page >= 0 && slot.page < static_cast<int>(pages.size()))
        pages[static_cast<size_t>(slot.page)].itemCount += 1;
    counters.slotsShared += 1;
    forgetThumbnailJob(item);
    heldThumbnails.remove(item);
    pendingSet.remove(item);
}

void TextureAtlas::shareReadySlots()
{
    if (keyHolders.isEmpty() || pendingQueue.isEmpty())
        return;
    QList<MovableImageItem *> waiting;
    waiting.reserve(pendingQueue.size());
    for (MovableImageItem *item : std::as_const(pendingQueue)) {
        MovableImageItem *holder = keyHolders.value(itemKeys.value(item), nullptr);
        if (holder && holder != item && atlasSlots.contains(holder))
            shareSlot(item, holder);
        else
            waiting.append(item);
    }
    pendingQueue = std::move(waiting);
}

void TextureAtlas::enqueue(MovableImageItem *item)
{
    if (!item || atlasSlots.contains(item) || pendingSet.contains(item))
        return;
    if (!hasPixelsOrCold(item)) {
        if (!item->fullSize.isEmpty()) {
            expectedItems.insert(item);
            if (clock)
                lastExpectedArrivalNs = clock();
        }
        return;
    }
    // An image that gets its pixels while placeholders are expected is one of them
    // arriving: the canvas takes an item out of the viewport before it adds it again with
    // its new pixels, so by now it has left the expected set. The expected ones keep
    // their pages wished for as long as images keep arriving.
    if ((expectedItems.remove(item) || !expectedItems.isEmpty()) && clock)
        lastExpectedArrivalNs = clock();
    // Pixels another item shows already, or will: no thumbnail of its own.
    const qint64 key = pixelKey(item);
    MovableImageItem *holder = nullptr;
    if (key != 0) {
        itemKeys.insert(item, key);
        holder = keyHolders.value(key, nullptr);
        if (holder && atlasSlots.contains(holder)) {
            shareSlot(item, holder);
            return;
        }
        if (!holder || !pendingSet.contains(holder))
            keyHolders.insert(key, item);
    }
    pendingQueue.append(item);
    pendingSet.insert(item);
    if (!workers || keyHolders.value(key, item) != item)
        return;

    // An item without its chain hands out its full pixels, from which the worker makes
    // the same level; otherwise its level of about 512 px (the chain is there, so
    // nothing is built here). A level that needs neither scaling nor conversion is the
    // thumbnail as it is and needs no job.
    bool fullPixels = false;
    const QImage source = thumbnailSource(item, &fullPixels);
    if (source.isNull()
        || (std::max(source.width(), source.height()) <= kThumbnailSide && source.format() == QImage::Format_RGBA8888))
        return;
    const quint64 ticket = nextTicket++;
    thumbnailJobs.insert(item, ticket);
    ThumbnailWorkers *w = workers.get();
    {
        QMutexLocker lock(&w->mutex);
        w->wanted.insert(ticket);
    }
    w->pool.start([w, ticket, source, fullPixels] {
        QImage thumbnail;
        try {
            thumbnail = thumbnailFromSource(source, fullPixels);
        } catch (...) {
            thumbnail = QImage(); // taken as nothing to show
        }
        {
            QMutexLocker lock(&w->mutex);
            if (!w->wanted.remove(ticket))
                return;
            w->done.insert(ticket, thumbnail);
        }
        if (w->ready)
            w->ready();
    });
}

void TextureAtlas::dequeue(MovableImageItem *item)
{
    // The items sharing its pixels keep their slots; a later one with the same pixels
    // makes a thumbnail anew.
    const qint64 key = itemKeys.take(item);
    if (key != 0 && keyHolders.value(key, nullptr) == item)
        keyHolders.remove(key);
    forgetThumbnailJob(item);
    heldThumbnails.remove(item);
    expectedItems.remove(item);
    if (pendingSet.remove(item)) {
        pendingQueue.removeOne(item);
        return;
    }
    const auto it = atlasSlots.constFind(item);
    if (it == atlasSlots.constEnd())
        return;
    const int page = it->page;
    atlasSlots.erase(it);
    if (page >= 0 && page < static_cast<int>(pages.size())) {
        if (--pages[static_cast<size_t>(page)].itemCount < 1)
            needsCompact = true;
    }
}

QImage TextureAtlas::thumbnailSource(MovableImageItem *item, bool *fullPixels)
{
    *fullPixels = item->mipLevels.empty() && !item->cold && !item->pixels.isNull();
    return *fullPixels ? item->pixels : item->mipForExtent(kThumbnailSide);
}

QImage TextureAtlas::thumbnailFor(MovableImageItem *item)
{
    bool fullPixels = false;
    const QImage source = thumbnailSource(item, &fullPixels);
    return thumbnailFromSource(source, fullPixels);
}

QImage TextureAtlas::thumbnailFromSource(const QImage &source, bool fullPixels)
{
    QImage thumbnail = fullPixels ? mipLevelForExtent(source, kThumbnailSide) : source;
    if (std::max(thumbnail.width(), thumbnail.height()) > kThumbnailSide)
        thumbnail = thumbnail.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!thumbnail.isNull() && thumbnail.format() != QImage::Format_RGBA8888)
        thumbnail = thumbnail.convertToFormat(QImage::Format_RGBA8888);
    return thumbnail;
}

QSize TextureAtlas::thumbnailSize(const MovableImageItem *item)
{
    QSize size;
    const MipChain &levels = item->mipLevels;
    if (!levels.empty()) {
        // As mipForExtent picks: from the smallest level up to the first dropped one, the
        // first that reaches the thumbnail side; else the first resident level of a cold
        // item, or level 0.
        for (int i = static_cast<int>(levels.size()) - 1; i >= 0 && !size.isValid(); --i) {
            const QImage &level = levels[static_cast<size_t>(i)];
            if (level.isNull())
                break;
            if (std::max(level.width(), level.height()) >= kThumbnailSide)
                size = level.size();
        }
        if (!size.isValid()) {
            const bool cold = item->cold && item->firstResidentLevel < static_cast<int>(levels.size());
            size = levels[cold ? static_cast<size_t>(item->firstResidentLevel) : 0].size();
        }
    } else {
        // The level mipLevelForExtent makes from the full pixels (or the full size).
        const QSize full = item->pixels.isNull() ? item->fullSize : item->pixels.size();
        const int count = mipLevelCount(full);
        if (count == 0)
            return QSize();
        size = mipLevelSize(full, 0);
        for (int level = count - 1; level >= 0; --level) {
            const QSize levelSize = mipLevelSize(full, level);
            if (std::max(levelSize.width(), levelSize.height()) >= kThumbnailSide) {
                size = levelSize;
                break;
            }
        }
    }
    if (std::max(size.width(), size.height()) > kThumbnailSide)
        size = size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio);
    return size.isEmpty() ? QSize() : size;
}

std::vector<QRhiTextureUploadEntry> TextureAtlas::cellUploads(const QImage &thumbnail, QPoint cell)
{
    std::vector<QRhiTextureUploadEntry> entries;
    if (thumbnail.isNull())
        return entries;
    const int w = thumbnail.width();
    const int h = thumbnail.height();
    const int x = cell.x();
    const int y = cell.y();
    // Each piece reads a rectangle of the thumbnail where it lies (no padded copy is
    // made): the source rectangle `from`, written at `to` on the page.
    // A piece with a source rectangle is copied out by the QRhi (a new image per
    // piece); the thumbnail itself goes up whole, as it is, with none.
    auto add = [&](QRect from, QPoint to) {
        QRhiTextureSubresourceUploadDescription piece(thumbnail);
        if (from != thumbnail.rect()) {
            piece.setSourceTopLeft(from.topLeft());
            piece.setSourceSize(from.size());
        }
        piece.setDestinationTopLeft(to);
        entries.emplace_back(0, 0, piece);
    };
    entries.reserve(9);
    add(QRect(0, 0, w, h), QPoint(x + 1, y + 1));         // the thumbnail
    add(QRect(0, 0, w, 1), QPoint(x + 1, y));             // top border: first row
    add(QRect(0, h - 1, w, 1), QPoint(x + 1, y + h + 1)); // bottom border: last row
    add(QRect(0, 0, 1, h), QPoint(x, y + 1));             // left border: first column
    add(QRect(w - 1, 0, 1, h), QPoint(x + w + 1, y + 1)); // right border: last column
    add(QRect(0, 0, 1, 1), QPoint(x, y));                 // corners: the corner pixels
    add(QRect(w - 1, 0, 1, 1), QPoint(x + w + 1, y));
    add(QRect(0, h - 1, 1, 1), QPoint(x, y + h + 1));
    add(QRect(w - 1, h - 1, 1, 1), QPoint(x + w + 1, y + h + 1));
    return entries;
}

TextureAtlas::PagePlan TextureAtlas::planPage(const std::vector<QSize> &thumbnailSizes, int minSide, int maxSide)
{
    maxSide = std::clamp(maxSide, int(kMinPageSide), int(kMaxPageSide));
    PagePlan plan;
    int longestCellSide = 0;
    qint64 cellArea = 0;
    for (const QSize &size : thumbnailSizes) {
        const int cw = size.width() + 2;
        const int ch = size.height() + 2;
        longestCellSide = std::max({longestCellSide, cw, ch});
        cellArea += static_cast<qint64>(cw) * ch;
    }
    const int fromArea = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cellArea))));
    const int wanted = std::max({longestCellSide, fromArea, minSide, kMinPageSide});
    int side = kMinPageSide;
    while (side < wanted && side < maxSide)
        side *= 2;
    plan.side = side;

    plan.packer = std::make_shared<SkylinePacker>(side);
    for (int i = 0; i < static_cast<int>(thumbnailSizes.size()); ++i) {
        const QPoint cell = placeCell(*plan.packer, side, thumbnailSizes[static_cast<size_t>(i)]);
        if (cell.x() >= 0) {
            plan.placed.push_back(i);
            plan.positions.push_back(cell);
        } else {
            plan.leftover.push_back(i);
        }
    }
    return plan;
}

QPoint TextureAtlas::placeCell(SkylinePacker &packer, int side, QSize thumbnailSize)
{
    const QSizeF cell(thumbnailSize.width() + 2, thumbnailSize.height() + 2);
    const SkylineFit fit = packer.findPosition(cell);
    if (!fit.found || fit.y + cell.height() > side)
        return QPoint(-1, -1);
    packer.place(QPointF(fit.x, fit.y), cell);
    return QPoint(static_cast<int>(fit.x), static_cast<int>(fit.y));
}

TextureAtlas::BuildResult TextureAtlas::buildPending(QRhi *rhi, QRhiSampler *sampler,
                                                     QRhiBuffer *uniformBuffer,
                                                     QRhiResourceUpdateBatch *batch)
{
    if (needsCompact)
        compact();
    if (pendingQueue.isEmpty() || !rhi || !batch) {
        askForPages();
        return BuildResult::Nothing;
    }

    // Items whose pixels another item's slot shows take that slot, whatever their
    // number: they cost no thumbnail.
    shareReadySlots();
    if (pendingQueue.isEmpty()) {
        askForPages();
        return BuildResult::Built;
    }

    // Thumbnails of the oldest queued items, as many as the count and the time budget
    // allow (at least one, so the queue always moves), then tallest first. An item whose
    // pixels another queued item holds waits for that one's slot.
    const qint64 startNs = clock ? clock() : 0;
    const int available = std::min<int>(pendingQueue.size(), kMaxItemsPerBuild);
    std::vector<ThumbnailEntry> entries;
    entries.reserve(static_cast<size_t>(std::min(available, int(kItemsPerBuild))));
    std::vector<MovableImageItem *> unusable;
    qint64 pixels = 0;
    for (int i = 0; i < available; ++i) {
        if (!entries.empty() && clock && clock() - startNs >= buildBudgetNs)
            break;
        if (int(entries.size()) >= kItemsPerBuild && pixels >= kPixelsPerBuild)
            break;
        MovableImageItem *item = pendingQueue.at(i);
        const qint64 key = itemKeys.value(item);
        if (key != 0) {
            MovableImageItem *holder = keyHolders.value(key, nullptr);
            if (holder && holder != item && pendingSet.contains(holder))
                continue;
            keyHolders.insert(key, item); // the holder left: this one makes the thumbnail
        }
        ThumbnailEntry entry;
        entry.item = item;
        entry.maxSide = std::max(item->fullSize.width(), item->fullSize.height());
        const auto held = heldThumbnails.find(item);
        const auto job = thumbnailJobs.constFind(item);
        if (held != heldThumbnails.end()) {
            // Made earlier, waiting for room.
            entry.thumbnail = std::move(*held);
            heldThumbnails.erase(held);
        } else if (job != thumbnailJobs.constEnd()) {
            // Made on a worker: taken when done, else the item waits for a later frame.
            QMutexLocker lock(&workers->mutex);
            const auto done = workers->done.find(*job);
            if (done == workers->done.end())
                continue;
            entry.thumbnail = std::move(*done);
            workers->done.erase(done);
            lock.unlock();
            thumbnailJobs.erase(job);
        } else {
            entry.thumbnail = thumbnailFor(item);
        }
        if (entry.thumbnail.isNull() || entry.maxSide <= 0) {
            // Nothing to show (pixels gone meanwhile): the item leaves the queue; the
            // canvas adds it again when its pixels change.
            unusable.push_back(item);
            continue;
        }
        pixels += qint64(entry.thumbnail.width()) * entry.thumbnail.height();
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ThumbnailEntry &a, const ThumbnailEntry &b) {
        return a.thumbnail.height() > b.thumbnail.height();
    });

    // The items that leave the queue go in one pass over it at the end (taking each
    // out on its own would walk the queue once per item).
    auto dropFromQueue = [this](MovableImageItem *item) { pendingSet.remove(item); };
    const auto removeDroppedFromQueue = [this] {
        pendingQueue.removeIf([this](MovableImageItem *item) { return !pendingSet.contains(item); });
    };
    for (MovableImageItem *item : unusable)
        dropFromQueue(item);
    if (entries.empty()) {
        removeDroppedFromQueue();
        askForPages();
        return BuildResult::Nothing;
    }

    // First into the room the pages already have, oldest page first.
    struct Placement
    {
        size_t entry = 0;
        int page = 0;
        QPoint cell;
    };
    std::vector<Placement> placements;
    placements.reserve(entries.size());
    std::vector<size_t> homeless;
    for (size_t e = 0; e < entries.size(); ++e) {
        bool placed = false;
        for (size_t p = 0; p < pages.size() && !placed; ++p) {
            AtlasPage &page = pages[p];
            if (!page.packer || !page.texture)
                continue;
            const QPoint cell = placeCell(*page.packer, page.side, entries[e].thumbnail.size());
            if (cell.x() >= 0) {
                placements.push_back({e, static_cast<int>(p), cell});
                placed = true;
            }
        }
        if (!placed)
            homeless.push_back(e);
    }

    // A new page wraps `texture` (already created) and takes what the plan placed.
    const int firstNewPage = static_cast<int>(pages.size());
    auto addPage = [&](QRhiTexture *texture, quint32 nativeTexture, const PagePlan &plan) {
        AtlasPage page;
        page.texture = texture;
        page.nativeTexture = nativeTexture;
        page.side = plan.side;
        page.packer = plan.packer;
        page.bindings = rhi->newShaderResourceBindings();
        page.bindings->setBindings({
            QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
                0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage, uniformBuffer,
                kQuadUniformBytes),
            QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, texture, sampler),
        });
        if (!uniformBuffer || !sampler || !checkRhiCreate(page.bindings->create(), "atlas page bindings")) {
            delete page.bindings;
            page.bindings = nullptr;
        }
        const int pageIndex = static_cast<int>(pages.size());
        pages.push_back(page);
        counters.pagesMade += 1;
        std::vector<size_t> stillHomeless;
        for (size_t k = 0; k < plan.placed.size(); ++k) {
            const size_t e = homeless[static_cast<size_t>(plan.placed[k])];
            placements.push_back({e, pageIndex, plan.positions[k]});
        }
        for (int k : plan.leftover)
            stillHomeless.push_back(homeless[static_cast<size_t>(k)]);
        homeless = std::move(stillHomeless);
    };
    auto homelessSizes = [&] {
        std::vector<QSize> sizes;
        sizes.reserve(homeless.size());
        for (size_t e : homeless)
            sizes.push_back(entries[e].thumbnail.size());
        return sizes;
    };

    bool pageFailed = false;
    if (!homeless.empty() && preparingPages()) {
        // Into the pages made ahead, as many as are ready; wrapping one costs nothing.
        while (!homeless.empty()) {
            const PagePreparer::Page ready = pagePreparer->take(preparedSideFor(homelessSizes()));
            if (!ready.texture)
                break;
            const PagePlan plan = planPage(homelessSizes(), ready.side, ready.side);
            QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(ready.side, ready.side), 1);
            if (plan.placed.empty() || plan.side != ready.side
                || !checkRhiCreate(texture->createFrom({ready.texture, 0}), "atlas page texture (prepared)")) {
                delete texture;
                if (deleteNativeTexture)
                    deleteNativeTexture(ready.texture);
                pageFailed = true;
                break;
            }
            addPage(texture, ready.texture, plan);
        }
    } else if (!homeless.empty()) {
        // What found no room goes into one new page, at least twice the largest page
        // so far; what does not fit that either stays queued, first in line.
        int largestSide = 0;
        for (const AtlasPage &page : pages)
            largestSide = std::max(largestSide, page.side);
        const int cap = std::clamp(pageSideCap, int(kMinPageSide), int(kMaxPageSide));
        const PagePlan plan = planPage(homelessSizes(), std::min(largestSide * 2, cap), cap);
        if (!plan.placed.empty()) {
            QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(plan.side, plan.side), 1);
            const qint64 createStartNs = clock ? clock() : 0;
            const bool created = checkRhiCreate(texture->create(), "atlas page texture");
            if (clock) {
                // Creation cost grows with the area: a page that took over a quarter of
                // the budget must not double its side, one over the budget halves it.
                lastPageCreateNs = clock() - createStartNs;
                if (lastPageCreateNs > pageCreateBudgetNs)
                    pageSideCap = std::max(int(kMinPageSide), plan.side / 2);
                else if (lastPageCreateNs * 4 > pageCreateBudgetNs)
                    pageSideCap = std::min(pageSideCap, plan.side);
            }
            if (!created) {
                delete texture;
                pageFailed = true;
            } else {
                addPage(texture, 0, plan);
            }
        }
    }
    // What found no room keeps its thumbnail for a later build.
    for (size_t e : homeless)
        heldThumbnails.insert(entries[e].item, entries[e].thumbnail);
    if (placements.empty()) {
        removeDroppedFromQueue();
        askForPages();
        if (pageFailed)
            return BuildResult::Failed;
        return preparingPages() ? BuildResult::Waiting : BuildResult::Nothing;
    }

    // Each thumbnail goes up as its own sub-rectangle of its page; a page's texels
    // outside the new cells are not touched.
    std::vector<std::vector<QRhiTextureUploadEntry>> uploads(pages.size());
    for (const Placement &placement : placements) {
        const ThumbnailEntry &entry = entries[placement.entry];
        AtlasPage &page = pages[static_cast<size_t>(placement.page)];
        const QPoint cell = placement.cell;
        // The thumbnail lands at (x + 1, y + 1) and its border repeats its edge pixels,
        // so the whole padded cell is written.
        std::vector<QRhiTextureUploadEntry> &pageUploads = uploads[static_cast<size_t>(placement.page)];
        for (QRhiTextureUploadEntry &piece : cellUploads(entry.thumbnail, cell))
            pageUploads.push_back(std::move(piece));
        counters.bytesUploaded +=
            static_cast<qint64>(entry.thumbnail.width() + 2) * (entry.thumbnail.height() + 2) * 4;

        const float side = static_cast<float>(page.side);
        const int tw = entry.thumbnail.width();
        const int th = entry.thumbnail.height();
        const float left = static_cast<float>(cell.x() + 1) / side;
        const float top = static_cast<float>(cell.y() + 1) / side;
        const float right = static_cast<float>(cell.x() + 1 + tw) / side;
        const float bottom = static_cast<float>(cell.y() + 1 + th) / side;
        AtlasSlot slot;
        slot.page = placement.page;
        slot.uv = QRectF(left, top, right - left, bottom - top);
        slot.scale = static_cast<float>(kThumbnailSide) / static_cast<float>(entry.maxSide);
        atlasSlots.insert(entry.item, slot);
        page.itemCount += 1;
        counters.thumbnailsPlaced += 1;
        if (placement.page < firstNewPage)
            counters.placedIntoExistingPages += 1;
        dropFromQueue(entry.item);
    }
    removeDroppedFromQueue();
    for (size_t p = 0; p < uploads.size(); ++p) {
        if (uploads[p].empty())
            continue;
        QRhiTextureUploadDescription description;
        description.setEntries(uploads[p].cbegin(), uploads[p].cend());
        batch->uploadTexture(pages[p].texture, description);
    }
    // Asked once the placed items have left the queue: they need no page any more.
    askForPages();
    return BuildResult::Built;
}

void TextureAtlas::compact()
{
    needsCompact = false;
    std::vector<int> renumber(pages.size(), -1);
    std::vector<AtlasPage> kept;
    kept.reserve(pages.size());
    bool removed = false;
    for (size_t i = 0; i < pages.size(); ++i) {
        AtlasPage &page = pages[i];
        if (page.itemCount < 1) {
            deletePage(page);
            removed = true;
            continue;
        }
        renumber[i] = static_cast<int>(kept.size());
        kept.push_back(page);
    }
    if (!removed)
        return;
    pages = std::move(kept);
    for (AtlasSlot &slot : atlasSlots) {
        if (slot.page >= 0 && slot.page < static_cast<int>(renumber.size()))
            slot.page = renumber[static_cast<size_t>(slot.page)];
    }
}

QRhiShaderResourceBindings *TextureAtlas::pageBindings(int index) const
{
    if (index < 0 || index >= static_cast<int>(pages.size()))
        return nullptr;
    return pages[static_cast<size_t>(index)].bindings;
}

AtlasStats TextureAtlas::stats(QRhi *rhi) const
{
    AtlasStats s;
    s.maxTextureSize = rhi ? rhi->resourceLimit(QRhi::TextureSizeMax) : 0;
    s.pageCount = static_cast<int>(pages.size());
    for (const AtlasPage &page : pages)
        s.pageBytes += static_cast<qint64>(page.side) * page.side * 4;
    return s;
}

void TextureAtlas::releaseResources()
{
    for (AtlasPage &page : pages)
        deletePage(page);
    pages.clear();
    atlasSlots.clear();
    // Only the queue's keys stay: the items that had slots are added again.
    for (auto it = itemKeys.begin(); it != itemKeys.end();) {
        if (pendingSet.contains(it.key()))
            ++it;
        else
            it = itemKeys.erase(it);
    }
    for (auto it = keyHolders.begin(); it != keyHolders.end();) {
        if (pendingSet.contains(it.value()))
            ++it;
        else
            it = keyHolders.erase(it);
    }
    batchedCount = 0;
}

void TextureAtlas::deletePage(AtlasPage &page)
{
    delete page.bindings;
    delete page.texture; // a wrapper of a prepared page leaves its GL texture alone
    if (page.nativeTexture && deleteNativeTexture)
        deleteNativeTexture(page.nativeTexture);
    page.bindings = nullptr;
    page.texture = nullptr;
    page.nativeTexture = 0;
}

bool TextureAtlas::preparingPages() const
{
    return pagePreparer && !pagePreparer->failed();
}

int TextureAtlas::preparedSideFor(const std::vector<QSize> &thumbnailSizes)
{
    for (int side = kMinPageSide; side < kMaxPreparedPageSide; side *= 2) {
        if (planPage(thumbnailSizes, side, side).leftover.empty())
            return side;
    }
    return kMaxPreparedPageSide;
}

void TextureAtlas::askForPages()
{
    if (!preparingPages())
        return;
    // Expectations lapse once no expected item has arrived for a while: those left are
    // placeholders whose decode failed.
    if (clock && !expectedItems.isEmpty()) {
        const qint64 now = clock();
        if (lastExpectedArrivalNs < 0)
            lastExpectedArrivalNs = now;
        else if (now - lastExpectedArrivalNs > kExpectationNs)
            expectedItems.clear();
    }
    std::vector<QSize> sizes;
    sizes.reserve(static_cast<size_t>(pendingQueue.size() + expectedItems.size()));
    for (MovableImageItem *item : std::as_const(pendingQueue)) {
        const auto held = heldThumbnails.constFind(item);
        const QSize size = held != heldThumbnails.constEnd() ? held->size() : thumbnailSize(item);
        if (!size.isEmpty())
            sizes.push_back(size);
    }
    for (MovableImageItem *item : std::as_const(expectedItems)) {
        const QSize size = thumbnailSize(item);
        if (!size.isEmpty())
            sizes.push_back(size);
    }
    // Tallest first, as a build places them, into the room above the pages' skylines.
    std::stable_sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.height() > b.height(); });
    std::vector<SkylinePacker> room;
    std::vector<int> roomSides;
    for (const AtlasPage &page : pages) {
        if (page.packer && page.texture) {
            room.push_back(*page.packer);
            roomSides.push_back(page.side);
        }
    }
    std::vector<QSize> rest;
    for (const QSize &size : sizes) {
        bool placed = false;
        for (size_t p = 0; p < room.size() && !placed; ++p)
            placed = placeCell(room[p], roomSides[p], size).x() >= 0;
        if (!placed)
            rest.push_back(size);
    }
    // Full pages of the largest side while the rest does not fit one page, then the
    // smallest page that holds what is left; at most kMaxPreparedPages of them at once.
    std::vector<int> sides;
    while (!rest.empty() && static_cast<int>(sides.size()) < kMaxPreparedPages) {
        const int side = preparedSideFor(rest);
        const PagePlan plan = planPage(rest, side, side);
        if (plan.placed.empty())
            break; // a thumbnail larger than any page: never the case for 512 px ones
        sides.push_back(side);
        std::vector<QSize> left;
        left.reserve(plan.leftover.size());
        for (int k : plan.leftover)
            left.push_back(rest[static_cast<size_t>(k)]);
        rest = std::move(left);
    }
    pagePreparer->want(std::move(sides));
}
