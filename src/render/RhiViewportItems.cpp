// How each visible item reaches the GPU in a frame: the draw entry it gets (atlas
// thumbnail, own texture at a mip level, vector raster or placeholder), its own
// texture's upkeep within the frame's upload budget, the residency requests for cold
// images, and its quads in scene order.

#include "render/RhiViewport.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/TableItem.h"
#include "items/VectorRaster.h"
#include "items/MovableImageItem.h"
#include "render/PagePreparer.h"
#include "render/RhiResourceCheck.h"
#include "render/QuadUniforms.h"
#include "render/RhiShim.h"
#include "render/SourceCache.h"
#include "render/TileSet.h"
#include "render/PixelSnap.h"

#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using DrawEntry = FrameContext::DrawEntry;

constexpr int kPlaceholderSlot = 5;
// An item shown at |scale| x LOD x this still keeps its level resident (the
// hysteresis level of the residency rules).
constexpr double kResidencyReach = 1.5;
// Text is rastered below this on-screen level of detail, and stays rastered until
// it reaches the second one.
constexpr double kTextRasterBelow = 0.5;
constexpr double kTextRasterUntil = 0.7;
// Vector rasters are made in quarter steps of scale, within these bounds.
constexpr double kMinRasterScale = 0.25;
constexpr double kMaxRasterScale = 16.0;
// A new upload needs fewer than this many in the frame so far.
constexpr int kUploadBudget = 2;
// Bytes of animation frames replaced in their textures per frame: 40 animations of
// 960 x 540 play at full rate within it.
constexpr qint64 kAnimationFrameBytesPerFrame = 96ll << 20;
// Item textures beyond what the frame draws are kept up to this many bytes (the driver
// holds every texture in process memory too); over it the least recently drawn go at
// once instead of after their idle time, so roaming a board at close zoom holds only
// the textures near the view.
constexpr qint64 kUndrawnTextureBudget = 64LL * 1024 * 1024;

struct UvRect
{
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};

UvRect flippedUv(const MovableImageItem *item, QRectF uv = QRectF(0, 0, 1, 1))
{
    UvRect r{float(uv.left()), float(uv.top()), float(uv.right()), float(uv.bottom())};
    if (item->flippedH)
        std::swap(r.u0, r.u1);
    if (item->flippedV)
        std::swap(r.v0, r.v1);
    return r;
}

// A stroke that grew past its raster while being drawn is rastered again with room to grow
// on the sides it grew past (a quarter of its extent on that axis, at least 32 raster
// pixels), keeping the room it had on the others. The points that follow land inside it
// and are painted into the raster, so a pointer sweeping outwards costs a whole raster
// only every so often, not on every move.
QRectF strokeRasterRoom(const QRectF &bounds, const QRectF &previous, double scale)
{
    const double minimum = 32.0 / std::max(scale, 1e-6);
    const double dx = std::max(bounds.width() / 4, minimum);
    const double dy = std::max(bounds.height() / 4, minimum);
    // The room already made on the other sides stays.
    QRectF room = bounds.united(previous);
    if (bounds.left() < previous.left())
        room.setLeft(bounds.left() - dx);
    if (bounds.right() > previous.right())
        room.setRight(bounds.right() + dx);
    if (bounds.top() < previous.top())
        room.setTop(bounds.top() - dy);
    if (bounds.bottom() > previous.bottom())
        room.setBottom(bounds.bottom() + dy);
    return room;
}

// The quad a texture covering `covered` is drawn over for `item`: a mirrored item mirrors
// its picture about its own bounds, so a raster wider than the bounds moves to the
// mirrored side.
QRectF mirroredCover(const MovableImageItem *item, const QRectF &bounds, const QRectF &covered)
{
    QRectF quad = covered;
    if (item->flippedH) {
        quad.setLeft(bounds.left() + bounds.right() - covered.right());
        quad.setRight(bounds.left() + bounds.right() - covered.left());
    }
    if (item->flippedV) {
        quad.setTop(bounds.top() + bounds.bottom() - covered.bottom());
        quad.setBottom(bounds.top() + bounds.bottom() - covered.top());
    }
    return quad;
}

bool isVectorKind(const MovableImageItem *item)
{
    return item->isDrawItem() || item->isTableItem() || item->isAnnotationItem();
}

double itemScale(const MovableImageItem *item)
{
    return std::abs(item->scale());
}

// Bytes of an RGBA8 texture of `size`.
qint64 levelBytes(QSize size)
{
    return qint64(size.width()) * size.height() * 4;
}

} // namespace

void RhiViewport::dropItemTexture(MovableImageItem *item)
{
    const auto texture = itemTextures.find(item);
    if (texture == itemTextures.end())
        return;
    releaseItemTexture(*texture);
    itemTextures.erase(texture);
}

void RhiViewport::releaseIncomingTexture(ItemTexture &entry)
{
    IncomingTexture &incoming = entry.incoming;
    delete incoming.texture;
    if (incoming.nativeTexture && atlas.deleteNativeTexture)
        atlas.deleteNativeTexture(incoming.nativeTexture);
    incoming = IncomingTexture();
}

void RhiViewport::releaseItemTexture(ItemTexture &entry)
{
    delete entry.bindings;
    delete entry.texture;
    if (entry.nativeTexture && atlas.deleteNativeTexture)
        atlas.deleteNativeTexture(entry.nativeTexture);
    entry.bindings = nullptr;
    entry.texture = nullptr;
    entry.nativeTexture = 0;
    releaseIncomingTexture(entry);
}

void RhiViewport::classifyItems(const QList<QGraphicsItem *> &items, const ImageCanvas *canvas)
{
    int atlasEntries = 0;
    textRasterChanged = false;
    for (QGraphicsItem *graphicsItem : items) {
        if (GroupItem *group = GroupItem::fromItem(graphicsItem)) {
            frame.groups.append(group);
            continue;
        }
        MovableImageItem *item = boardItemOf(graphicsItem);
        if (!item)
            continue;
        if (item->isSelected())
            frame.selected.append(item);

        DrawEntry entry;
        entry.item = item;
        if (item->isTextItem()) {
            // Small text is drawn here as a raster; the text overlay paints the rest, and
            // always the text being edited, whose caret and selection must stay sharp.
            const double lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(
                                   item->deviceTransform(frame.viewTransform))
                * frame.devicePixelRatio;
            const bool wasRaster = textRastered.value(item, false);
            const bool inEdit = canvas && canvas->isTextBeingEdited(item);
            const bool raster = !inEdit && lod < (wasRaster ? kTextRasterUntil : kTextRasterBelow);
            textRastered.insert(item, raster);
            textRasterChanged = textRasterChanged || raster != wasRaster;
            if (!raster)
                continue;
            entry.kind = DrawEntry::VectorRaster;
        } else if (isVectorKind(item)) {
            entry.kind = DrawEntry::VectorRaster;
        } else if (!TextureAtlas::hasPixelsOrCold(item)) {
            entry.kind = DrawEntry::Placeholder;
        } else if (item == eraseItem || item == cropPreviewItem) {
            entry.kind = DrawEntry::Texture;
        } else {
            entry.kind = DrawEntry::Texture;
            const auto slot = atlas.atlasSlots.constFind(item);
            if (slot != atlas.atlasSlots.constEnd() && itemScale(item) * frame.viewLod <= slot->scale
                && !itemHasColorEffect(item)) {
                entry.kind = DrawEntry::Atlas;
                entry.atlasPage = slot->page;
                entry.atlasUv = slot->uv;
                ++atlasEntries;
            }
        }
        if ((entry.kind == DrawEntry::Texture || entry.kind == DrawEntry::VectorRaster) && itemHasColorEffect(item))
            ++frame.ownSlotEntries;
        frame.entries.append(entry);
    }
    atlas.batchedCount = atlasEntries;
    frame.drawEntries = int(frame.entries.size());

    // Every item with its own effect takes a slot after the fixed ones.
    if (quadUniformBuffer && quadUniformStride > 0)
        growRhiBuffer(quadUniformBuffer, qint64(frame.ownSlotEntries + kFixedSlots) * quadUniformStride);
}

int RhiViewport::itemUniformSlot(MovableImageItem *item, bool premultiplied, const ImageCanvas *canvas)
{
    if (!itemHasColorEffect(item))
        return 0;
    const float o = float(item->opacity());
    FrameContext::ItemSlot slot;
    slot.colorMod = premultiplied ? QVector4D(o, o, o, o) : QVector4D(1, 1, 1, o);
    const bool grey = (canvas && canvas->greyscaleAll) || item->greyscale;
    slot.effect = grey ? QVector4D(1, 0, 0, 0) : QVector4D(0, 0, 0, 0);
    frame.itemSlots.append(slot);
    return FrameContext::kFirstItemSlot + int(frame.itemSlots.size()) - 1;
}

void RhiViewport::drawEntries(const ImageCanvas *canvas)
{
    tileTexturesWanted.clear();
    itemTexturesWanted.clear();
    for (const DrawEntry &entry : std::as_const(frame.entries)) {
        MovableImageItem *item = entry.item;
        switch (entry.kind) {
        case DrawEntry::Atlas: {
            dropItemTiles(item);
            QRhiShaderResourceBindings *pageBindings = atlas.pageBindings(entry.atlasPage);
            if (!pageBindings)
                break;
            geometry.beginAtlasRun(entry.atlasPage, pageBindings);
            const QTransform device = pixelSnapped(item->deviceTransform(frame.viewTransform));
            const QRectF rect(QPointF(0, 0), QSizeF(item->fullSize));
            const UvRect uv = flippedUv(item, entry.atlasUv);
            geometry.emitQuadPoints(device.map(rect.topLeft()), device.map(rect.topRight()),
                                    device.map(rect.bottomLeft()), device.map(rect.bottomRight()), uv.u0, uv.v0,
                                    uv.u1, uv.v1);
            break;
        }
        case DrawEntry::Placeholder: {
            geometry.flushBatch();
            const int first = geometry.vertexCount();
            geometry.transform = pixelSnapped(item->deviceTransform(frame.viewTransform));
            geometry.emitTransformedQuad(QRectF(QPointF(0, 0), QSizeF(item->fullSize)), 0, 0, 1, 1);
            // A board still loading holds thousands of placeholders side by side: one draw
            // call draws each run of them.
            geometry.pushJoinedCommand(quadBindings, kPlaceholderSlot, first);
            break;
        }
        case DrawEntry::VectorRaster:
            geometry.flushBatch();
            drawVectorRaster(canvas, item);
            break;
        case DrawEntry::Texture:
            geometry.flushBatch();
            drawImageTexture(canvas, entry);
            break;
        }
    }
    geometry.flushBatch();
    // The tile and item textures found missing are made ahead; those no longer missing
    // are let go.
    if (pagePreparer) {
        pagePreparer->wantTiles(tileTexturesWanted);
        pagePreparer->wantTextures(itemTexturesWanted);
    }

    // Item textures this frame did not draw (the erase preview's is never one of them), least
    // recently drawn first.
    std::vector<std::pair<qint64, MovableImageItem *>> undrawn;
    qint64 bytes = 0;
    for (auto it = itemTextures.cbegin(); it != itemTextures.cend(); ++it) {
        if (it.key() == eraseItem || !it->texture || it->lastDrawnNs == frameStartNs)
            continue;
        bytes += qint64(it->texture->pixelSize().width()) * it->texture->pixelSize().height() * 4;
        undrawn.emplace_back(it->lastDrawnNs, it.key());
    }
    if (bytes <= kUndrawnTextureBudget)
        return;
    std::sort(undrawn.begin(), undrawn.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &entry : undrawn) {
        if (bytes <= kUndrawnTextureBudget)
            break;
        const auto texture = itemTextures.constFind(entry.second);
        bytes -= qint64(texture->texture->pixelSize().width()) * texture->texture->pixelSize().height() * 4;
        dropItemTexture(entry.second);
    }
}

void RhiViewport::drawVectorRaster(const ImageCanvas *canvas, MovableImageItem *item)
{
    // Quarter steps of scale: small zoom changes reuse the raster.
    const double wanted = itemScale(item) * frame.viewLod * frame.devicePixelRatio;
    const double scale = std::clamp(std::round(wanted * 4) / 4, kMinRasterScale, kMaxRasterScale);
    const int key = int(scale * 4);
    const int serial = item->contentSerial();

    auto held = itemTextures.constFind(item);
    const bool upToDate = held != itemTextures.constEnd() && held->texture && held->level == key
        && held->serial == serial;
    if (!upToDate) {
        const bool sameScale = held != itemTextures.constEnd() && held->texture && held->level == key;
        if (frame.uploads < kUploadBudget && sameScale
            && (appendToVectorRaster(item, serial) || patchTableRaster(item, serial))) {
            frame.vectorRastersUploaded += 1;
        } else if (frame.uploads < kUploadBudget) {
            // A stroke whose content changed at the same scale is being drawn, a table so
            // changed is being edited: it keeps its raster on the CPU for the points or
            // keys still to come.
            auto *stroke = item->isDrawItem() ? dynamic_cast<DrawItem *>(item) : nullptr;
            const bool keep = (stroke || item->isTableItem()) && sameScale;
            // Points only added since the raster held: the stroke is being drawn and grew
            // past that raster.
            const bool growing = stroke && keep && !held->rasterBounds.isNull()
                && !stroke->appendedRectSince(held->serial).isNull();
            const QRectF covered = growing
                ? strokeRasterRoom(stroke->boundingRect(), held->rasterBounds, scale)
                : item->boundingRect();
            double usedScale = scale;
            QImage image = stroke ? vectorraster::render(stroke, covered, scale, &usedScale)
                                  : item->renderToImage(scale);
            if (!stroke)
                usedScale = image.devicePixelRatio();
            if (image.isNull()) {
                dropItemTexture(item);
                return;
            }
            // A stroke's raster is drawn over exactly the area its pixels cover (whole pixels
            // from the top left), so a raster with room and one of the bounds alone put the
            // stroke on the same pixels.
            const QRectF drawnOver = stroke
                ? QRectF(covered.topLeft(), QSizeF(image.width() / usedScale, image.height() / usedScale))
                : covered;
            // A raster of the size held goes into the texture held.
            if (!(sameScale && held->bindings && held->texture->pixelSize() == image.size()
                  && replaceVectorRaster(item, image, key, serial))) {
                dropItemTexture(item);
                if (!uploadItemTexture(item, image, QImage::Format_RGBA8888_Premultiplied, key, serial))
                    return;
            }
            if (keep) {
                if (keptRasterItem && keptRasterItem != item) {
                    const auto other = itemTextures.find(keptRasterItem);
                    if (other != itemTextures.end())
                        other->cpuRaster = QImage();
                }
                keptRasterItem = item;
                ItemTexture &made = itemTextures[item];
                made.cpuRaster = image;
                made.rasterBounds = covered;
                made.rasterScale = usedScale;
            }
            itemTextures[item].coveredBounds = drawnOver == item->boundingRect() ? QRectF() : drawnOver;
            frame.vectorRastersUploaded += 1;
        } else {
            // Over budget: the old raster, if any, stands in until a later frame.
            frame.deferred = true;
        }
        held = itemTextures.constFind(item);
        if (held == itemTextures.constEnd() || !held->bindings)
            return;
    }

    itemTextures[item].lastDrawnNs = frameStartNs;
    const int slot = itemUniformSlot(item, true, canvas);
    const int first = geometry.vertexCount();
    geometry.transform = item->deviceTransform(frame.viewTransform);
    const UvRect uv = flippedUv(item);
    const QRectF bounds = item->boundingRect();
    geometry.emitTransformedQuad(held->coveredBounds.isNull() ? bounds : mirroredCover(item, bounds, held->coveredBounds),
                                 uv.u0, uv.v0, uv.u1, uv.v1);
    geometry.pushCommand(held->bindings, slot, first, true);
}

bool RhiViewport::replaceAnimationFrame(MovableImageItem *item)
{
    const auto held = itemTextures.find(item);
    if (held == itemTextures.end() || !held->texture)
        return false;
    QImage image = item->displayImage();
    if (image.isNull() || image.size() != held->texture->pixelSize())
        return false;
    const qint64 bytes = qint64(image.width()) * image.height() * 4;
    // Many animations playing at once share a byte budget per frame; one over it keeps
    // showing its previous frame and takes the new one in a later frame.
    if (frame.animationBytesUploaded > 0 && frame.animationBytesUploaded + bytes > kAnimationFrameBytesPerFrame) {
        frame.deferred = true;
        return true;
    }
    const qint64 frameKey = image.cacheKey();
    if (image.format() != QImage::Format_RGBA8888)
        image.convertTo(QImage::Format_RGBA8888);
    frame.updates->uploadTexture(held->texture, image);
    held->serial = item->displaySerial();
    auto known = held->frameOpaque.constFind(frameKey);
    if (known == held->frameOpaque.constEnd())
        known = held->frameOpaque.insert(frameKey, everyPixelOpaque(image));
    held->opaque = *known;
    held->lastDrawnNs = frameStartNs;
    frame.animationBytesUploaded += bytes;
    frame.bytesUploaded += bytes;
    frame.texturesUploaded += 1;
    return true;
}

bool RhiViewport::appendToVectorRaster(MovableImageItem *item, int serial)
{
    if (!item->isDrawItem())
        return false;
    auto *stroke = dynamic_cast<DrawItem *>(item);
    const auto held = itemTextures.find(item);
    if (!stroke || held == itemTextures.end() || held->cpuRaster.isNull()
        || !held->rasterBounds.contains(stroke->boundingRect()))
        return false;
    const QRectF appended = stroke->appendedRectSince(held->serial);
    if (appended.isNull())
        return false;
    const double s = held->rasterScale;
    const QRectF bounds = held->rasterBounds;
    // One pixel more on each side for the antialiased edge.
    const QRect pixels = QRectF((appended.left() - bounds.left()) * s, (appended.top() - bounds.top()) * s,
                                appended.width() * s, appended.height() * s)
                             .toAlignedRect()
                             .adjusted(-1, -1, 1, 1)
                             .intersected(held->cpuRaster.rect());
    if (!pixels.isEmpty()) {
        vectorraster::repaint(held->cpuRaster, stroke, bounds, s, pixels);
        uploadRasterPiece(*held, pixels);
    }
    held->serial = serial;
    held->lastDrawnNs = frameStartNs;
    return true;
}

bool RhiViewport::patchTableRaster(MovableImageItem *item, int serial)
{
    if (!item->isTableItem())
        return false;
    auto *table = dynamic_cast<TableItem *>(item);
    const auto held = itemTextures.find(item);
    if (!table || held == itemTextures.end() || !held->texture || held->cpuRaster.isNull()
        || held->rasterBounds != table->boundingRect() || held->cpuRaster.size() != held->texture->pixelSize()
        || held->cpuRaster.devicePixelRatio() != held->rasterScale)
        return false;
    QRect pixels;
    if (!table->repaintChangesSince(held->serial, held->cpuRaster, &pixels))
        return false;
    if (!pixels.isEmpty())
        uploadRasterPiece(*held, pixels);
    held->serial = serial;
    held->lastDrawnNs = frameStartNs;
    return true;
}

void RhiViewport::uploadRasterPiece(ItemTexture &held, const QRect &pixels)
{
    QRhiTextureSubresourceUploadDescription piece(
        held.cpuRaster.copy(pixels).convertToFormat(QImage::Format_RGBA8888_Premultiplied));
    piece.setDestinationTopLeft(pixels.topLeft());
    frame.updates->uploadTexture(held.texture, QRhiTextureUploadDescription(QRhiTextureUploadEntry(0, 0, piece)));
    frame.uploads += 1;
    frame.bytesUploaded += qint64(pixels.width()) * pixels.height() * 4;
}

bool RhiViewport::replaceVectorRaster(MovableImageItem *item, QImage image, int level, int serial)
{
    const auto held = itemTextures.find(item);
    if (held == itemTextures.end() || !held->texture || image.size() != held->texture->pixelSize())
        return false;
    if (image.format() != QImage::Format_RGBA8888_Premultiplied)
        image.convertTo(QImage::Format_RGBA8888_Premultiplied);
    frame.updates->uploadTexture(held->texture, image);
    held->level = level;
    held->serial = serial;
    held->lastDrawnNs = frameStartNs;
    held->cpuRaster = QImage();
    frame.uploads += 1;
    frame.bytesUploaded += qint64(image.width()) * image.height() * 4;
    return true;
}

void RhiViewport::drawImageTexture(const ImageCanvas *canvas, const DrawEntry &entry)
{
    MovableImageItem *item = entry.item;
    // Animated items and the live erase preview are drawn whole at full size.
    const bool wholeAtLevel0 = item->isAnimated() || item == eraseItem;
    const double wantedScale = itemScale(item) * frame.viewLod;
    DrawLevel level;
    if (!wholeAtLevel0)
        level = chooseDrawLevel(item, wantedScale, frame.maxTextureSize, item == cropPreviewItem);
    int chosen = level.drawn;

    auto held = itemTextures.constFind(item);
    const bool hasTexture = held != itemTextures.constEnd() && held->texture;
    // Under tiles the whole-image texture shows only where a tile is still missing (the
    // tiles in view cover every visible part of the image once they fit a texture): the
    // texture held stays rather than making finer levels of up to 128 MiB that the tiles
    // hide again.
    if (level.tiled && hasTexture && held->level > chosen && held->level >= 0 && held->serial == item->displaySerial()
        && (frame.maxTextureSize < 1 || frame.maxTextureSize >= kTileSide))
        chosen = held->level;
    // A texture gets at most one level finer per frame, so zooming in never uploads
    // a huge level at once when a mid one will do for the frames in between.
    if (hasTexture && held->level > chosen + 1) {
        chosen = held->level - 1;
        frame.deferred = true;
    }
    // Nothing of its own to show yet: a level that goes up whole in this frame comes
    // first, so a large image appears at once; the finer levels follow step by step.
    if (!hasTexture && !wholeAtLevel0 && item != forcedTextureItem) {
        const int last = itemMipLevelCount(item) - 1;
        while (chosen < last && levelBytes(levelSize(item->fullSize, chosen)) > kBandBytesPerFrame) {
            ++chosen;
            frame.deferred = true;
        }
    }

    // Residency: keep the item in use, and ask for the decode of dropped levels.
    SourceCache *cache = canvas ? canvas->sourceCache : nullptr;
    if (cache && !wholeAtLevel0 && (cache->isEnabled() || item->cold)) {
        const int reach = mipLevelForScale(item, wantedScale * kResidencyReach);
        const QSize reachSize = levelSize(item->fullSize, reach);
        if (std::max(reachSize.width(), reachSize.height()) > SourceCache::residentFloor())
            item->lastUseMs = cache->now();
        if (item->cold) {
            const int firstResident = itemFirstResidentLevel(item);
            const bool finerHeld = hasTexture && held->level >= 0 && held->level < firstResident;
            if (reach < firstResident && firstResident <= chosen && (!finerHeld || reach < held->level))
                cache->requestRehydrate(item); // prefetch before the zoom needs it
            if (chosen < firstResident) {
                if (finerHeld && held->level <= chosen) {
                    chosen = held->level;
                } else {
                    cache->requestRehydrate(item);
                    chosen = finerHeld ? held->level : firstResident;
                }
                if (cache->isRehydratePending(item))
                    frame.deferred = true;
            }
        }
    }

    if (item == eraseItem) {
        // Only the erase preview upload makes this texture.
        if (!hasTexture || !held->bindings)
            return;
    } else {
        const bool upToDate =
            hasTexture && held->level == chosen && (!item->isAnimated() || held->serial == item->displaySerial());
        // A level larger than one frame's bands goes up over several frames, read in
        // place from the item's level.
        const bool inBands = !upToDate && !item->isAnimated() && item != forcedTextureItem
            && levelBytes(levelSize(item->fullSize, chosen)) > kBandBytesPerFrame
            && item->mipLevel(chosen).format() == QImage::Format_RGBA8888;
        if (upToDate && held->incoming.texture) {
            // The zoom went back to the level held: the finer one on its way is not needed.
            releaseIncomingTexture(itemTextures[item]);
        } else if (inBands) {
            sendIncomingTexture(item, item->mipLevel(chosen), chosen);
            // The blank texture of the level the zoom asks for is made ahead while the
            // levels between go up, so that it is ready when they are done.
            const QSize wanted = levelSize(item->fullSize, level.drawn);
            if (pagePreparer && level.drawn < chosen && levelBytes(wanted) > kBandBytesPerFrame
                && (frame.maxTextureSize < 1 || std::max(wanted.width(), wanted.height()) <= frame.maxTextureSize))
                itemTexturesWanted.push_back(wanted);
        } else if (!upToDate) {
            if (item->isAnimated() && hasTexture && held->level == chosen && held->bindings
                && replaceAnimationFrame(item)) {
                // The next frame of a playing animation went into the texture it has.
            } else if (frame.uploads < kUploadBudget || item == forcedTextureItem) {
                dropItemTexture(item);
                QImage image = item->isAnimated() ? item->displayImage() : item->mipLevel(chosen);
                if (image.isNull())
                    return;
                if (!uploadItemTexture(item, image, QImage::Format_RGBA8888, chosen, item->displaySerial()))
                    return;
                frame.texturesUploaded += 1;
            } else {
                frame.deferred = true;
            }
        }
    }

    held = itemTextures.constFind(item);
    const QTransform device = pixelSnapped(item->deviceTransform(frame.viewTransform));
    const QRectF rect(QPointF(0, 0), QSizeF(item->fullSize));
    if (held == itemTextures.constEnd() || !held->bindings) {
        // Over budget and no texture of its own yet: the atlas thumbnail stands in
        // rather than letting the image vanish for the frames its upload waits.
        const auto slot = atlas.atlasSlots.constFind(item);
        QRhiShaderResourceBindings *pageBindings =
            slot != atlas.atlasSlots.constEnd() ? atlas.pageBindings(slot->page) : nullptr;
        if (!pageBindings)
            return;
        const int uniformSlot = itemUniformSlot(item, false, canvas);
        const int first = geometry.vertexCount();
        const UvRect uv = flippedUv(item, slot->uv);
        geometry.emitQuadPoints(device.map(rect.topLeft()), device.map(rect.topRight()),
                                device.map(rect.bottomLeft()), device.map(rect.bottomRight()), uv.u0, uv.v0, uv.u1,
                                uv.v1);
        geometry.pushCommand(pageBindings, uniformSlot, first);
        return;
    }

    itemTextures[item].lastDrawnNs = frameStartNs;
    const int uniformSlot = itemUniformSlot(item, false, canvas);
    const int first = geometry.vertexCount();
    const UvRect uv = flippedUv(item);
    if (item == cropPreviewItem) {
        geometry.emitCropPreviewQuads(device, QSizeF(item->fullSize), cropPreviewRect, uv.u0, uv.v0, uv.u1, uv.v1,
                                      held->texture->pixelSize());
    } else {
        geometry.transform = device;
        geometry.emitTransformedQuad(rect, uv.u0, uv.v0, uv.u1, uv.v1);
    }
    geometry.pushCommand(held->bindings, uniformSlot, first);
    // An opaque texture on the shared slot (opacity 1) covers what is beneath exactly
    // as the blend would; the crop preview also draws past the image and keeps it.
    if (held->opaque && uniformSlot == 0 && item != cropPreviewItem && !geometry.commands.empty()
        && geometry.commands.back().bindings == held->bindings)
        geometry.commands.back().opaque = true;

    // Tiles go on top of the whole-image quad, on the same uniform slot.
    if (level.tiled && !wholeAtLevel0)
        tilePass(frame, item, level.ideal, uniformSlot);
    else
        dropItemTiles(item);
}

bool RhiViewport::sendIncomingTexture(MovableImageItem *item, const QImage &image, int level)
{
    ItemTexture &entry = itemTextures[item]; // a new entry has no texture: the atlas stands in
    entry.lastDrawnNs = frameStartNs;
    IncomingTexture &incoming = entry.incoming;
    const int serial = item->displaySerial();
    // Another level, or other pixels, than the one on its way: that one goes.
    if (incoming.texture
        && (incoming.level != level || incoming.serial != serial || incoming.pixels.cacheKey() != image.cacheKey()))
        releaseIncomingTexture(entry);

    // Bands start only while fewer than two textures went up earlier in the frame, and go
    // on within the frame's band bytes once a band has been sent (shared with the tiles).
    auto bandsAllowed = [this] {
        return frame.bandBytesSent > 0 ? frame.bandBytesSent < kBandBytesPerFrame : frame.uploads < kUploadBudget;
    };
    const QSize size = image.size();
    const int width = size.width();
    const int height = size.height();
    if (!incoming.texture) {
        const int M = frame.maxTextureSize;
        if (M > 0 && (width > M || height > M))
            return false;
        // A blank texture of this size costs a software driver a fill of all its storage:
        // it is made ahead on a worker where one can be, and the frame waits for it.
        PagePreparer *preparer =
            frame.rhi->backend() == QRhi::OpenGLES2 && pagePreparer && !pagePreparer->failed() ? pagePreparer.get()
                                                                                                : nullptr;
        quint32 native = 0;
        if (preparer) {
            native = preparer->takeTexture(size);
            if (!native) {
                itemTexturesWanted.push_back(size);
                frame.deferred = true;
                return false;
            }
        } else if (!bandsAllowed()) {
            frame.deferred = true;
            return false;
        }
        QRhiTexture *texture = frame.rhi->newTexture(QRhiTexture::RGBA8, size, 1);
        const bool made = native ? checkRhiCreate(texture->createFrom({native, 0}), "item texture (prepared)")
                                 : checkRhiCreate(texture->create(), "item texture");
        if (!made) {
            delete texture;
            if (native && atlas.deleteNativeTexture)
                atlas.deleteNativeTexture(native);
            return false;
        }
        incoming.texture = texture;
        incoming.nativeTexture = native;
        incoming.pixels = image;
        incoming.level = level;
        incoming.serial = serial;
        incoming.sentRows = 0;
        incoming.opaque = true;
    }
    if (!bandsAllowed()) {
        frame.deferred = true;
        return false;
    }

    // Rows from the top, read in place from the level (it stays alive in the incoming
    // record, and in the frame's sent levels until the frame has run its uploads).
    const QImage &pixels = incoming.pixels;
    const qint64 rowBytes = pixels.bytesPerLine();
    bool sent = false;
    while (incoming.sentRows < height && frame.bandBytesSent < kBandBytesPerFrame) {
        const int rows = std::clamp(int((kBandBytesPerFrame - frame.bandBytesSent) / rowBytes), 1,
                                    height - incoming.sentRows);
        const QImage band(pixels.constScanLine(incoming.sentRows), width, rows, pixels.bytesPerLine(),
                          pixels.format());
        // The opacity is known once every row has gone up, a band at a time.
        if (incoming.opaque)
            incoming.opaque = everyPixelOpaque(band);
        QRhiTextureSubresourceUploadDescription sub(band);
        sub.setDestinationTopLeft(QPoint(0, incoming.sentRows));
        frame.updates->uploadTexture(incoming.texture, QRhiTextureUploadDescription(QRhiTextureUploadEntry(0, 0, sub)));
        incoming.sentRows += rows;
        frame.bandBytesSent += rows * rowBytes;
        frame.bytesUploaded += rows * rowBytes;
        sent = true;
    }
    // The bands count as one texture of the frame's upload budget.
    if (sent) {
        frame.sentLevels.append(pixels);
        frame.uploads += 1;
    }
    if (incoming.sentRows < height) {
        frame.deferred = true;
        return false;
    }

    // Every row is on its way: the new texture takes the held one's place in this frame.
    QRhiShaderResourceBindings *bindings = makeItemBindings(incoming.texture, plainSampler);
    if (!bindings) {
        releaseIncomingTexture(entry);
        return false;
    }
    const IncomingTexture done = incoming;
    entry.incoming = IncomingTexture(); // its texture and name now belong to the entry
    delete entry.bindings;
    delete entry.texture;
    if (entry.nativeTexture && atlas.deleteNativeTexture)
        atlas.deleteNativeTexture(entry.nativeTexture);
    entry.texture = done.texture;
    entry.bindings = bindings;
    entry.nativeTexture = done.nativeTexture;
    entry.level = level;
    entry.serial = serial;
    entry.opaque = done.opaque && done.pixels.format() == QImage::Format_RGBA8888;
    frame.texturesUploaded += 1;
    return true;
}

bool RhiViewport::uploadItemTexture(MovableImageItem *item, QImage image, QImage::Format format, int level, int serial)
{
    if (image.format() != format)
        image.convertTo(format);
    QRhiTexture *texture = createRgbaTexture(frame.rhi, image.size(), frame.maxTextureSize);
    if (!texture)
        return false;
    QRhiShaderResourceBindings *bindings = makeItemBindings(texture, plainSampler);
    if (!bindings) {
        delete texture;
        return false;
    }
    frame.updates->uploadTexture(texture, image);
    const bool opaque = format == QImage::Format_RGBA8888 && everyPixelOpaque(image);
    itemTextures.insert(item, ItemTexture{texture, bindings, level, serial, frameStartNs, opaque});
    frame.uploads += 1;
    frame.bytesUploaded += qint64(image.width()) * image.height() * 4;
    return true;
}
