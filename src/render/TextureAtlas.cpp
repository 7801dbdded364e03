#include "render/TextureAtlas.h"

#include "commands/SkylinePacker.h"
#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Size in bytes of one slot of the quad uniform block (mat4 + two vec4).
constexpr int kQuadUniformBytes = 96;

struct ThumbnailEntry
{
    MovableImageItem *item = nullptr;
    QImage thumbnail;
    int maxSide = 0;
};

} // namespace

TextureAtlas::~TextureAtlas()
{
    releaseResources();
}

bool TextureAtlas::hasPixelsOrCold(const MovableImageItem *item)
{
    return item && (!item->pixels.isNull() || item->cold);
}

void TextureAtlas::enqueue(MovableImageItem *item)
{
    if (!hasPixelsOrCold(item) || atlasSlots.contains(item) || pendingSet.contains(item))
        return;
    pendingQueue.append(item);
    pendingSet.insert(item);
}

void TextureAtlas::dequeue(MovableImageItem *item)
{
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

QImage TextureAtlas::thumbnailFor(MovableImageItem *item)
{
    const QImage &source = item->mipForExtent(kThumbnailSide);
    QImage thumbnail = source;
    if (std::max(source.width(), source.height()) > kThumbnailSide)
        thumbnail = source.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!thumbnail.isNull() && thumbnail.format() != QImage::Format_RGBA8888)
        thumbnail = thumbnail.convertToFormat(QImage::Format_RGBA8888);
    return thumbnail;
}

QImage TextureAtlas::paddedThumbnail(const QImage &thumbnail)
{
    if (thumbnail.isNull())
        return QImage();
    const QImage src = thumbnail.format() == QImage::Format_RGBA8888
        ? thumbnail
        : thumbnail.convertToFormat(QImage::Format_RGBA8888);
    const int w = src.width();
    const int h = src.height();
    QImage padded(w + 2, h + 2, QImage::Format_RGBA8888);
    if (padded.isNull())
        return QImage();
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    for (int y = 0; y < h + 2; ++y) {
        // Rows above and below the thumbnail repeat its first and last row.
        const int sy = std::clamp(y - 1, 0, h - 1);
        const uchar *in = src.constScanLine(sy);
        uchar *out = padded.scanLine(y);
        std::memcpy(out + 4, in, rowBytes);
        std::memcpy(out, in, 4);                          // left column
        std::memcpy(out + 4 + rowBytes, in + rowBytes - 4, 4); // right column
    }
    return padded;
}

TextureAtlas::PagePlan TextureAtlas::planPage(const std::vector<QSize> &thumbnailSizes, int minSide)
{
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
    while (side < wanted && side < kMaxPageSide)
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
    if (pendingQueue.isEmpty() || !rhi || !batch)
        return BuildResult::Nothing;

    // Thumbnails of the oldest queued items, as many as the count and the time budget
    // allow (at least one, so the queue always moves), then tallest first.
    const qint64 startNs = clock ? clock() : 0;
    const int available = std::min<int>(pendingQueue.size(), kItemsPerBuild);
    std::vector<ThumbnailEntry> entries;
    entries.reserve(static_cast<size_t>(available));
    std::vector<MovableImageItem *> unusable;
    for (int i = 0; i < available; ++i) {
        if (i > 0 && clock && clock() - startNs >= buildBudgetNs)
            break;
        MovableImageItem *item = pendingQueue.at(i);
        ThumbnailEntry entry;
        entry.item = item;
        entry.maxSide = std::max(item->fullSize.width(), item->fullSize.height());
        entry.thumbnail = thumbnailFor(item);
        if (entry.thumbnail.isNull() || entry.maxSide <= 0) {
            // Nothing to show (pixels gone meanwhile): the item leaves the queue; the
            // canvas adds it again when its pixels change.
            unusable.push_back(item);
            continue;
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const ThumbnailEntry &a, const ThumbnailEntry &b) {
        return a.thumbnail.height() > b.thumbnail.height();
    });

    auto dropFromQueue = [this](MovableImageItem *item) {
        pendingSet.remove(item);
        pendingQueue.removeOne(item);
    };
    for (MovableImageItem *item : unusable)
        dropFromQueue(item);
    if (entries.empty())
        return BuildResult::Nothing;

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

    // What found no room goes into one new page, at least twice the largest page so
    // far; what does not fit that either stays queued, first in line.
    bool pageFailed = false;
    int newPageIndex = -1;
    if (!homeless.empty()) {
        int largestSide = 0;
        for (const AtlasPage &page : pages)
            largestSide = std::max(largestSide, page.side);
        std::vector<QSize> sizes;
        sizes.reserve(homeless.size());
        for (size_t e : homeless)
            sizes.push_back(entries[e].thumbnail.size());
        const PagePlan plan = planPage(sizes, std::min(largestSide * 2, static_cast<int>(kMaxPageSide)));
        if (!plan.placed.empty()) {
            QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(plan.side, plan.side), 1);
            if (!checkRhiCreate(texture->create(), "atlas page texture")) {
                delete texture;
                pageFailed = true;
            } else {
                AtlasPage page;
                page.texture = texture;
                page.side = plan.side;
                page.packer = plan.packer;
                page.bindings = rhi->newShaderResourceBindings();
                page.bindings->setBindings({
                    QRhiShaderResourceBinding::uniformBufferWithDynamicOffset(
                        0, QRhiShaderResourceBinding::VertexStage | QRhiShaderResourceBinding::FragmentStage,
                        uniformBuffer, kQuadUniformBytes),
                    QRhiShaderResourceBinding::sampledTexture(1, QRhiShaderResourceBinding::FragmentStage, texture,
                                                              sampler),
                });
                if (!uniformBuffer || !sampler
                    || !checkRhiCreate(page.bindings->create(), "atlas page bindings")) {
                    delete page.bindings;
                    page.bindings = nullptr;
                }
                const int pageIndex = static_cast<int>(pages.size());
                newPageIndex = pageIndex;
                pages.push_back(page);
                counters.pagesMade += 1;
                for (size_t k = 0; k < plan.placed.size(); ++k) {
                    const size_t e = homeless[static_cast<size_t>(plan.placed[k])];
                    placements.push_back({e, pageIndex, plan.positions[k]});
                }
            }
        }
    }
    if (placements.empty())
        return pageFailed ? BuildResult::Failed : BuildResult::Nothing;

    // Each thumbnail goes up as its own sub-rectangle of its page; a page's texels
    // outside the new cells are not touched.
    std::vector<std::vector<QRhiTextureUploadEntry>> uploads(pages.size());
    for (const Placement &placement : placements) {
        const ThumbnailEntry &entry = entries[placement.entry];
        AtlasPage &page = pages[static_cast<size_t>(placement.page)];
        const QPoint cell = placement.cell;
        // The padded thumbnail fills its whole cell, so the thumbnail itself lands at
        // (x + 1, y + 1) and its border repeats its edge pixels.
        const QImage padded = paddedThumbnail(entry.thumbnail);
        QRhiTextureSubresourceUploadDescription sub(padded);
        sub.setDestinationTopLeft(cell);
        uploads[static_cast<size_t>(placement.page)].push_back(QRhiTextureUploadEntry(0, 0, sub));
        counters.bytesUploaded += static_cast<qint64>(padded.width()) * padded.height() * 4;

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
        if (placement.page != newPageIndex)
            counters.placedIntoExistingPages += 1;
        dropFromQueue(entry.item);
    }
    for (size_t p = 0; p < uploads.size(); ++p) {
        if (uploads[p].empty())
            continue;
        QRhiTextureUploadDescription description;
        description.setEntries(uploads[p].cbegin(), uploads[p].cend());
        batch->uploadTexture(pages[p].texture, description);
    }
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
            delete page.bindings;
            delete page.texture;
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
    for (AtlasPage &page : pages) {
        delete page.bindings;
        delete page.texture;
    }
    pages.clear();
    atlasSlots.clear();
    batchedCount = 0;
}
