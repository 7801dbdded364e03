// One frame of the board: atlas upkeep, the background, the items and the draw pass.

#include "render/RhiViewport.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QStyleOptionGraphicsItem>

#include <cstring>

namespace {

// Fixed slots of the quad uniform buffer.
constexpr int kSlotImages = 0;       // atlas runs and item textures without own effects
constexpr int kSlotPlaceholder = 5;  // items whose pixels are still being decoded
constexpr int kFixedSlots = 9;       // slots 0..8 are written every frame (9 is the grid's)

constexpr int kMatrixBytes = 64;
constexpr int kVec4Bytes = 16;

void writeSlot(QRhiResourceUpdateBatch *batch, QRhiBuffer *buffer, int offset, const QMatrix4x4 &projection,
               const QVector4D &colorMod, const QVector4D &effect)
{
    char data[kMatrixBytes + 2 * kVec4Bytes];
    std::memcpy(data, projection.constData(), kMatrixBytes);
    const float mod[4] = {colorMod.x(), colorMod.y(), colorMod.z(), colorMod.w()};
    const float fx[4] = {effect.x(), effect.y(), effect.z(), effect.w()};
    std::memcpy(data + kMatrixBytes, mod, kVec4Bytes);
    std::memcpy(data + kMatrixBytes + kVec4Bytes, fx, kVec4Bytes);
    batch->updateDynamicBuffer(buffer, offset, sizeof(data), data);
}

QVector4D rgba(const QColor &color)
{
    return QVector4D(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

} // namespace

void RhiViewport::render(QRhiCommandBuffer *cb)
{
    QRhi *rhi = rhiInstance;
    if (!rhi || !initialised || !view || !view->scene())
        return;
    ImageCanvas *canvas = qobject_cast<ImageCanvas *>(view);

    // Atlas: at most one new page per frame; while items stay queued, another frame
    // follows. A page whose texture could not be made leaves its items queued for the
    // next frame that comes anyway, instead of spinning frames on the failure.
    if (atlasDirty || atlas.needsCompact) {
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        atlasDirty = false;
        const TextureAtlas::BuildResult built = atlas.buildPending(rhi, plainSampler, quadUniformBuffer, batch);
        cb->resourceUpdate(batch);
        if (!atlas.pending().isEmpty()) {
            atlasDirty = true;
            if (built == TextureAtlas::BuildResult::Built)
                update();
        }
    }

    // The live erase preview goes up before anything is drawn from it.
    if (eraseItem && !eraseImage.isNull()) {
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        uploadEraseOverlay(rhi, batch);
        cb->resourceUpdate(batch);
    }

    QRhiResourceUpdateBatch *updates = rhi->nextResourceUpdateBatch();
    const QSize logical = frameSize();
    const QSize pixels = target->pixelSize();

    const QRectF visible = view->mapToScene(view->viewport()->rect()).boundingRect();
    const QList<QGraphicsItem *> items =
        view->scene()->items(visible, Qt::IntersectsItemShape, Qt::AscendingOrder, QTransform());
    const QTransform viewTransform = view->viewportTransform();
    const double viewLod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(viewTransform);

    geometry.clear();

    const bool transparent = canvas && canvas->transparentBackground;
    const bool drawGradient = canvas && canvas->gradientBackground && !transparent && gradientPipeline;
    if (drawGradient)
        geometry.emitQuad(0, 0, float(logical.width()), float(logical.height()), 0, 0, 1, 1);

    // Items, bottom-most first. Thumbnails on one atlas page form one draw.
    int atlasEntries = 0;
    for (QGraphicsItem *graphicsItem : items) {
        if (GroupItem::fromItem(graphicsItem))
            continue;
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->isTextItem() || item->isDrawItem() || item->isTableItem() || item->isAnnotationItem()
            || item->isAnimated())
            continue;

        const QTransform device = item->deviceTransform(viewTransform);
        const QRectF rect(QPointF(0, 0), QSizeF(item->fullSize));
        if (!TextureAtlas::hasPixelsOrCold(item)) {
            geometry.flushBatch();
            const int first = geometry.vertexCount();
            geometry.transform = device;
            geometry.emitTransformedQuad(rect, 0, 0, 1, 1);
            geometry.pushCommand(quadBindings, kSlotPlaceholder, first);
            continue;
        }

        // An item's own texture (the erase preview) wins over its thumbnail.
        const auto own = itemTextures.constFind(item);
        if (own != itemTextures.constEnd() && own->bindings) {
            geometry.flushBatch();
            const int first = geometry.vertexCount();
            geometry.transform = device;
            const float u0 = item->flippedH ? 1 : 0, u1 = item->flippedH ? 0 : 1;
            const float v0 = item->flippedV ? 1 : 0, v1 = item->flippedV ? 0 : 1;
            geometry.emitTransformedQuad(rect, u0, v0, u1, v1);
            geometry.pushCommand(own->bindings, kSlotImages, first);
            continue;
        }

        // Per-item textures of images shown larger than their thumbnail are made by
        // the texture residency pass; until an item has one, its thumbnail stands in.
        const auto slot = atlas.atlasSlots.constFind(item);
        if (slot == atlas.atlasSlots.constEnd())
            continue;
        QRhiShaderResourceBindings *pageBindings = atlas.pageBindings(slot->page);
        if (!pageBindings)
            continue;
        geometry.beginAtlasRun(slot->page, pageBindings);
        const QRectF uv = slot->uv;
        float u0 = float(uv.left()), u1 = float(uv.right());
        float v0 = float(uv.top()), v1 = float(uv.bottom());
        if (item->flippedH)
            std::swap(u0, u1);
        if (item->flippedV)
            std::swap(v0, v1);
        geometry.emitQuadPoints(device.map(rect.topLeft()), device.map(rect.topRight()),
                                device.map(rect.bottomLeft()), device.map(rect.bottomRight()), u0, v0, u1, v1);
        ++atlasEntries;
    }
    geometry.flushBatch();
    atlas.batchedCount = atlasEntries;

    // ---- frame overlays (interim: the frame context gets only what they read) ----
    frame = FrameContext{};
    frame.rhi = rhi;
    frame.updates = updates;
    frame.logicalSize = logical;
    frame.pixelSize = pixels;
    frame.viewTransform = viewTransform;
    frame.viewLod = viewLod;
    for (QGraphicsItem *graphicsItem : items) {
        if (GroupItem *group = GroupItem::fromItem(graphicsItem))
            frame.groups.append(group);
        else if (auto *item = dynamic_cast<MovableImageItem *>(graphicsItem); item && item->isSelected())
            frame.selected.append(item);
    }
    emitOverlays(frame);

    // Uniforms: the projection maps widget pixels (y down) to clip space.
    QMatrix4x4 projection = rhi->clipSpaceCorrMatrix();
    projection.ortho(0, float(logical.width()), float(logical.height()), 0, -1, 1);
    if (quadUniformBuffer) {
        const bool greyAll = canvas && canvas->greyscaleAll;
        const QVector4D white(1, 1, 1, 1);
        const QVector4D blue(56 / 255.0f, 164 / 255.0f, 242 / 255.0f, 1);
        const QVector4D none(0, 0, 0, 0);
        const QVector4D slotColours[kFixedSlots] = {
            white,
            blue,
            QVector4D(blue.x(), blue.y(), blue.z(), 0.15f),
            QVector4D(blue.x(), blue.y(), blue.z(), 0.9f),
            QVector4D(0, 0, 0, 0.5f),
            QVector4D(0.3f, 0.3f, 0.3f, 1),
            white, white, white,
        };
        for (int slot = 0; slot < kFixedSlots; ++slot) {
            const QVector4D effect = slot == 0 && greyAll ? QVector4D(1, 0, 0, 0) : none;
            writeSlot(updates, quadUniformBuffer, slot * quadUniformStride, projection, slotColours[slot], effect);
        }
    }
    if (drawGradient && gradientUniformBuffer) {
        QColor top = canvas->gradientColor1;
        QColor bottom = canvas->gradientColor2;
        top.setAlphaF(1);
        bottom.setAlphaF(1);
        writeSlot(updates, gradientUniformBuffer, 0, projection, rgba(top), rgba(bottom));
    }

    // Vertices: one upload for the whole frame; the buffer only grows.
    const int vertexBytes = int(geometry.vertices.size() * sizeof(float));
    if (vertexBuffer && vertexBytes > int(vertexBuffer->size())) {
        vertexBuffer->setSize(quint32(vertexBytes));
        if (!checkRhiCreate(vertexBuffer->create(), "vertex buffer (grown)")) {
            delete vertexBuffer;
            vertexBuffer = nullptr;
        }
    }
    const bool canDraw = vertexBuffer && vertexBytes > 0;
    if (canDraw)
        updates->updateDynamicBuffer(vertexBuffer, 0, quint32(vertexBytes), geometry.vertices.data());

    QColor clear = canvas ? canvas->canvasColor : QColor(19, 19, 19);
    if (transparent)
        clear = QColor(0, 0, 0, 0);
    cb->beginPass(target, clear, {1.0f, 0}, updates);
    cb->setViewport({0, 0, float(pixels.width()), float(pixels.height())});
    if (canDraw) {
        const QRhiCommandBuffer::VertexInput input(vertexBuffer, 0);
        if (drawGradient && gradientBindings) {
            cb->setGraphicsPipeline(gradientPipeline);
            cb->setShaderResources(gradientBindings);
            cb->setVertexInput(0, 1, &input);
            cb->draw(6);
        }
        for (const DrawCommand &command : geometry.commands) {
            QRhiGraphicsPipeline *pipeline = command.premultiplied ? quadPipelinePremultiplied : quadPipeline;
            if (!pipeline || !command.bindings || command.grid || command.group || command.pulse)
                continue;
            cb->setGraphicsPipeline(pipeline);
            const QRhiCommandBuffer::DynamicOffset offset(0, quint32(command.uniformSlot * quadUniformStride));
            cb->setShaderResources(command.bindings, 1, &offset);
            cb->setVertexInput(0, 1, &input);
            cb->draw(quint32(command.vertexCount), 1, quint32(command.firstVertex), 0);
        }
    }
    cb->endPass();

    const bool deferred = false;
    if (readyFrameRequested && !atlasDirty && !atlas.needsCompact && atlas.pending().isEmpty() && !deferred) {
        readyFrameRequested = false;
        emit firstReadyFrameRendered();
    }
    forcedTextureItem = nullptr;
    emit frameRendered(deferred);
}
