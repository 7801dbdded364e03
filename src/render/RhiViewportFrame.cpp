// One frame of the board: atlas upkeep, the background, the dot grid, the group
// panels, the items (RhiViewportItems.cpp), the overlays, the uniform values, the draw
// pass, the ready-frame signal and the zoom perf log.

#include "render/RhiViewport.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/QuadUniforms.h"
#include "render/RhiShim.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QStyleOptionGraphicsItem>

#include <cmath>
#include <cstring>

namespace {

constexpr int kGridSlot = 9;

constexpr int kMatrixBytes = 64;
constexpr int kVec4Bytes = 16;

// Dots closer than 5.12 px apart vanish; from 9.6 px they are fully visible.
constexpr double kGridFadeStart = 5.12;
constexpr double kGridFadeRange = 4.48;
constexpr int kDotTriangles = 12;

// Perf log thresholds, nanoseconds.
constexpr qint64 kStallNs = 100'000'000;
constexpr qint64 kSettlingBodyNs = 8'000'000;
constexpr qint64 kSettlingGapNs = 25'000'000;
constexpr qint64 kSlowFrameNs = 20'000'000;

// One uniform block: the projection followed by up to four vec4s (std140).
void writeBlock(QRhiResourceUpdateBatch *batch, QRhiBuffer *buffer, int offset, const QMatrix4x4 &projection,
                std::initializer_list<QVector4D> vectors)
{
    char data[kMatrixBytes + 4 * kVec4Bytes];
    std::memcpy(data, projection.constData(), kMatrixBytes);
    int at = kMatrixBytes;
    for (const QVector4D &v : vectors) {
        const float values[4] = {v.x(), v.y(), v.z(), v.w()};
        std::memcpy(data + at, values, kVec4Bytes);
        at += kVec4Bytes;
    }
    batch->updateDynamicBuffer(buffer, quint32(offset), quint32(at), data);
}

QVector4D rgba(const QColor &color)
{
    return QVector4D(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

qint64 RhiViewport::frameClockNow()
{
    if (frameClock)
        return frameClock();
    if (!frameTimer.isValid())
        frameTimer.start();
    return frameTimer.nsecsElapsed();
}

void RhiViewport::render(QRhiCommandBuffer *cb)
{
    QRhi *rhi = rhiInstance;
    if (!rhi || !initialised || !target)
        return;
    const ImageCanvas *canvas = qobject_cast<ImageCanvas *>(view);

    frame = FrameContext();
    frame.rhi = rhi;
    frame.maxTextureSize = textureSizeLimit();
    const bool perf = lcZoomPerf().isInfoEnabled();
    // One reading serves the perf log and the texture residency.
    frameStartNs = frameClockNow();
    frameDrawn = true;
    // This frame draws whatever a load has asked to show so far.
    loadFrameTimer.stop();
    qint64 startNs = 0;
    qint64 gapNs = -1;
    if (perf) {
        startNs = frameStartNs;
        gapNs = lastFrameEndNs >= 0 ? startNs - lastFrameEndNs : -1;
    }

    // Atlas: new thumbnails go into the pages there are as sub-rectangles, at most one
    // new page per frame, within the atlas's time budget on the frame clock; while
    // items stay queued, another frame follows. A page whose texture could not be made
    // leaves its items queued for the next frame that comes anyway, instead of
    // spinning frames on the failure.
    if (atlasDirty || atlas.needsCompact) {
        frame.atlasRebuilt = true;
        if (!atlas.clock)
            atlas.clock = [this] { return frameClockNow(); };
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        atlasDirty = false;
        const TextureAtlas::BuildCounters before = atlas.counters;
        const TextureAtlas::BuildResult built = atlas.buildPending(rhi, plainSampler, quadUniformBuffer, batch);
        frame.atlasThumbnails = atlas.counters.thumbnailsPlaced - before.thumbnailsPlaced;
        frame.atlasPagesMade = atlas.counters.pagesMade - before.pagesMade;
        cb->resourceUpdate(batch);
        if (!atlas.pending().isEmpty()) {
            // Still queued: placed ones make room for more next frame; waiting ones get
            // their frame when a thumbnail or a page is ready.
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

    frame.updates = rhi->nextResourceUpdateBatch();
    frame.logicalSize = frameSize();
    frame.pixelSize = target->pixelSize();
    frame.devicePixelRatio = hostMode == HostMode::Widget ? devicePixelRatioF() : 1.0;
    geometry.clear();

    QList<QGraphicsItem *> items;
    QRectF visible;
    if (view && view->scene()) {
        visible = view->mapToScene(view->viewport()->rect()).boundingRect();
        items = view->scene()->items(visible, Qt::IntersectsItemShape, Qt::AscendingOrder, QTransform());
        frame.viewTransform = view->viewportTransform();
    }
    frame.viewLod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(frame.viewTransform);

    classifyItems(items, canvas);
    // Before the items are drawn: an animation back in view shows the frame due now.
    noteAnimationsInView();

    // The gradient background is the frame's first quad, drawn before everything.
    const bool transparent = canvas && canvas->transparentBackground;
    frame.gradientDrawn = canvas && canvas->gradientBackground && !transparent;
    if (frame.gradientDrawn)
        geometry.emitQuad(0, 0, float(frame.logicalSize.width()), float(frame.logicalSize.height()), 0, 0, 1, 1);

    if (canvas && canvas->gridSettings.visible)
        emitGrid(canvas, visible);
    emitGroupBackgrounds();

    drawEntries(canvas);
    releaseIdleTextures();
    qint64 itemTextureBytes = 0;
    if (perf) {
        for (const ItemTexture &entry : std::as_const(itemTextures)) {
            if (entry.texture)
                itemTextureBytes += qint64(entry.texture->pixelSize().width()) * entry.texture->pixelSize().height() * 4;
        }
    }
    if (frame.deferred)
        update();

    emitOverlays(frame);

    // While a crop session runs, slot 3 outlines the crop rectangle in white.
    writeUniforms(canvas, canvas && canvas->cropSession.active);

    // Vertices: one upload for the whole frame; the buffer only grows.
    const qint64 vertexBytes = qint64(geometry.vertices.size() * sizeof(float));
    const bool haveVertices = vertexBytes > 0 && growRhiBuffer(vertexBuffer, vertexBytes);
    if (haveVertices)
        frame.updates->updateDynamicBuffer(vertexBuffer, 0, quint32(vertexBytes), geometry.vertices.data());

    makeFramePipelines();
    frame.clearColor = transparent ? QColor(0, 0, 0, 0) : (canvas ? canvas->canvasColor : QColor(19, 19, 19));
    cb->beginPass(target, frame.clearColor, {1.0f, 0}, frame.updates);
    cb->setViewport({0, 0, float(frame.pixelSize.width()), float(frame.pixelSize.height())});
    const QRhiCommandBuffer::VertexInput quadInput(vertexBuffer, 0);
    if (haveVertices && frame.gradientDrawn && gradientPipeline && gradientBindings) {
        cb->setGraphicsPipeline(gradientPipeline);
        cb->setShaderResources(gradientBindings);
        cb->setVertexInput(0, 1, &quadInput);
        cb->draw(6);
    }
    for (const DrawCommand &command : geometry.commands) {
        if (command.grid) {
            if (!gridPipeline || !command.bindings || !gridDotBuffer || !gridInstanceBuffer || frame.gridDots <= 0)
                continue;
            cb->setGraphicsPipeline(gridPipeline);
            const QRhiCommandBuffer::DynamicOffset offset(0, quint32(kGridSlot * quadUniformStride));
            cb->setShaderResources(command.bindings, 1, &offset);
            const QRhiCommandBuffer::VertexInput inputs[] = {{gridDotBuffer, 0}, {gridInstanceBuffer, 0}};
            cb->setVertexInput(0, 2, inputs);
            cb->draw(quint32(gridDotCount), quint32(frame.gridDots));
            continue;
        }
        if (!haveVertices || !command.bindings || command.vertexCount <= 0)
            continue;
        QRhiGraphicsPipeline *pipeline = nullptr;
        int stride = quadUniformStride;
        if (command.group) {
            pipeline = groupPipeline;
            stride = groupUniformStride;
        } else if (command.pulse) {
            pipeline = pulsePipeline;
            stride = pulseUniformStride;
        } else {
            pipeline = command.premultiplied ? quadPipelinePremultiplied
                : (command.opaque && quadPipelineOpaque ? quadPipelineOpaque : quadPipeline);
        }
        if (!pipeline)
            continue;
        cb->setGraphicsPipeline(pipeline);
        const QRhiCommandBuffer::DynamicOffset offset(0, quint32(command.uniformSlot * stride));
        cb->setShaderResources(command.bindings, 1, &offset);
        cb->setVertexInput(0, 1, &quadInput);
        cb->draw(quint32(command.vertexCount), 1, quint32(command.firstVertex), 0);
    }
    cb->endPass();

    // A ready frame has nothing pending: no atlas work queued and nothing deferred.
    if (readyFrameRequested && !atlasDirty && !atlas.needsCompact && atlas.pending().isEmpty() && !frame.deferred) {
        readyFrameRequested = false;
        emit firstReadyFrameRendered();
    }
    forcedTextureItem = nullptr;
    emit frameRendered(frame.deferred);

    if (perf)
        logFramePerf(startNs, gapNs, itemTextureBytes);
}

void RhiViewport::noteAnimationsInView()
{
    const QGraphicsScene *board = view ? view->scene() : nullptr;
    if (!board)
        return;
    // Every animation the frame shows is in view, paused ones too (played later, they are
    // timed at once); of the others only the playing ones are timed, so only they are
    // told. Only changes are made, guarded: an animation shown again announces its frame,
    // and a slot may delete items meanwhile. Every animation the frame shows has its
    // draw entry; of the entries only the animated ones are cast.
    QSet<const AnimatedImageItem *> shown;
    std::vector<QPointer<AnimatedImageItem>> cameIntoView;
    for (const FrameContext::DrawEntry &entry : std::as_const(frame.entries)) {
        if (!entry.item->isAnimated())
            continue;
        if (auto *animation = dynamic_cast<AnimatedImageItem *>(entry.item)) {
            shown.insert(animation);
            if (!animation->isInView())
                cameIntoView.emplace_back(animation);
        }
    }
    std::vector<QPointer<AnimatedImageItem>> leftView;
    for (AnimatedImageItem *animation : AnimationClock::instance()->playingItems()) {
        if (animation->isInView() && animation->scene() == board && !shown.contains(animation))
            leftView.emplace_back(animation);
    }
    const AnimationClock::Batch oneReschedule;
    for (const QPointer<AnimatedImageItem> &animation : cameIntoView) {
        if (animation)
            animation->setInView(true);
    }
    for (const QPointer<AnimatedImageItem> &animation : leftView) {
        if (animation)
            animation->setInView(false);
    }
}

void RhiViewport::releaseIdleTextures()
{
    for (auto it = itemTextures.begin(); it != itemTextures.end();) {
        if (it.key() != eraseItem && frameStartNs - it->lastDrawnNs > kIdleTextureNs) {
            releaseItemTexture(*it);
            it = itemTextures.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = itemTiles.begin(); it != itemTiles.end();) {
        if (frameStartNs - it->lastDrawnNs > kIdleTextureNs) {
            releaseTileSet(&*it, atlas.deleteNativeTexture);
            forgetTileJobs(it->itemSerial);
            it = itemTiles.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- the dot grid ----------------------------------------------------------------

void RhiViewport::emitGrid(const ImageCanvas *canvas, const QRectF &visibleScene)
{
    const ImageCanvas::GridSettings &grid = canvas->gridSettings;
    const double spacing = grid.spacing;
    if (spacing <= 0 || visibleScene.isEmpty())
        return;
    // Dots exactly 5.12 px apart are gone; the product of spacing and LOD is rounded
    // off so that float noise (64 x 0.08 = 5.1200000000000001) does not show them.
    const double pixelSpacing = std::round(spacing * frame.viewLod * 1e9) / 1e9;
    frame.gridFade = std::clamp((pixelSpacing - kGridFadeStart) / kGridFadeRange, 0.0, 1.0);
    if (frame.gridFade <= 0)
        return;

    // The dot mesh: a fan of 12 triangles around (0, 0), rebuilt when the size changes.
    const float radius = float(grid.dotSize);
    if (radius != gridDotRadius && gridDotBuffer) {
        gridDotRadius = radius;
        float dot[kDotTriangles * 3 * FrameGeometry::kFloatsPerVertex] = {};
        constexpr double kStep = 2 * M_PI / kDotTriangles;
        for (int j = 0; j < kDotTriangles; ++j) {
            float *v = dot + j * 3 * FrameGeometry::kFloatsPerVertex;
            // centre (0, 0) stays zero; then point j and point j + 1
            v[4] = radius * float(std::cos(kStep * j));
            v[5] = radius * float(std::sin(kStep * j));
            v[8] = radius * float(std::cos(kStep * (j + 1)));
            v[9] = radius * float(std::sin(kStep * (j + 1)));
        }
        frame.updates->updateDynamicBuffer(gridDotBuffer, 0, sizeof(dot), dot);
    }

    const qint64 firstColumn = qint64(std::floor(visibleScene.left() / spacing));
    const qint64 lastColumn = qint64(std::ceil(visibleScene.right() / spacing));
    const qint64 firstRow = qint64(std::floor(visibleScene.top() / spacing));
    const qint64 lastRow = qint64(std::ceil(visibleScene.bottom() / spacing));
    const qint64 columns = lastColumn - firstColumn + 1;
    const qint64 rows = lastRow - firstRow + 1;
    if (columns <= 0 || rows <= 0 || columns * rows > kMaxGridDots)
        return;

    // Each dot's centre in widget pixels, row by row.
    gridOffsets.resize(size_t(columns * rows * 2));
    float *out = gridOffsets.data();
    const QTransform &t = frame.viewTransform;
    for (qint64 row = firstRow; row <= lastRow; ++row) {
        for (qint64 column = firstColumn; column <= lastColumn; ++column) {
            const QPointF p = t.map(QPointF(double(column) * spacing, double(row) * spacing));
            *out++ = float(p.x());
            *out++ = float(p.y());
        }
    }
    const qint64 bytes = qint64(gridOffsets.size() * sizeof(float));
    if (!growRhiBuffer(gridInstanceBuffer, bytes))
        return;
    frame.updates->updateDynamicBuffer(gridInstanceBuffer, 0, quint32(bytes), gridOffsets.data());
    frame.gridDots = int(columns * rows);

    QColor colour = grid.effectiveDotColor(canvas->canvasColor);
    frame.gridColor = rgba(colour);
    frame.gridColor.setW(float(colour.alphaF() * frame.gridFade));

    DrawCommand command;
    command.bindings = quadBindings;
    command.uniformSlot = kGridSlot;
    command.firstVertex = 0;
    command.vertexCount = 0;
    command.grid = true;
    geometry.commands.push_back(command);
}

// ---- group panels ----------------------------------------------------------------

FrameContext::GroupSlot groupUniformSlot(const GroupItem *group, double viewLod, bool bandOnly)
{
    const bool highlighted = group->dropHighlight || group->isSelected();
    int type = 0;
    if (group->hoveredEdge > 0)
        type = group->hoveredEdge;          // 1 top, 2 bottom, 3 left, 4 right
    else if (group->hoveredCorner > 0)
        type = group->hoveredCorner + 4;    // 5 top-left .. 8 bottom-right
    FrameContext::GroupSlot slot;
    if (!bandOnly) {
        slot.color = rgba(group->color);
        slot.borderColor = highlighted ? QVector4D(0, 120 / 255.0f, 215 / 255.0f, 1)
                                       : QVector4D(100 / 255.0f, 100 / 255.0f, 120 / 255.0f, 120 / 255.0f);
    }
    // The shader works in the extent's own units: the radius, given in screen pixels,
    // is turned into scene units.
    const double lod = viewLod > 0 ? viewLod : 1.0;
    slot.rect = QVector4D(float(group->extent.width() / 2), float(group->extent.height() / 2),
                          float(group->cornerRadius / lod), 0);
    slot.highlight = QVector4D(float(type), float(group->hoverFade), highlighted ? 1.0f : 0.0f, 0);
    return slot;
}

void RhiViewport::emitGroupBackgrounds()
{
    for (GroupItem *group : std::as_const(frame.groups)) {
        const QRectF extent = group->extent;
        if (extent.isNull())
            continue;
        const QTransform device = group->deviceTransform(frame.viewTransform);
        const int first = geometry.vertexCount();
        geometry.emitQuadPoints(device.map(extent.topLeft()), device.map(extent.topRight()),
                                device.map(extent.bottomLeft()), device.map(extent.bottomRight()), 0, 0, 1, 1);
        DrawCommand command;
        command.bindings = groupBindings;
        command.uniformSlot = int(frame.groupSlots.size());
        command.firstVertex = first;
        command.vertexCount = 6;
        command.group = true;
        geometry.commands.push_back(command);

        frame.groupSlots.append(groupUniformSlot(group, frame.viewLod, false));
    }
}

// ---- uniform values --------------------------------------------------------------

void RhiViewport::writeUniforms(const ImageCanvas *canvas, bool cropActive)
{
    QRhiResourceUpdateBatch *batch = frame.updates;
    QMatrix4x4 projection = frame.rhi->clipSpaceCorrMatrix();
    projection.ortho(0, float(frame.logicalSize.width()), float(frame.logicalSize.height()), 0, -1, 1);

    if (frame.gradientDrawn && gradientUniformBuffer) {
        QColor top = canvas->gradientColor1;
        QColor bottom = canvas->gradientColor2;
        top.setAlphaF(1);
        bottom.setAlphaF(1);
        writeBlock(batch, gradientUniformBuffer, 0, projection, {rgba(top), rgba(bottom)});
    }

    if (quadUniformBuffer) {
        const bool greyAll = canvas && canvas->greyscaleAll;
        const QVector4D white(1, 1, 1, 1);
        const QVector4D blue(56 / 255.0f, 164 / 255.0f, 242 / 255.0f, 1);
        const QVector4D none(0, 0, 0, 0);
        const QVector4D slotColours[kFixedSlots] = {
            white,                                                          // images
            blue,                                                           // outlines, point handles
            QVector4D(blue.x(), blue.y(), blue.z(), 0.15f),                 // rubber band fill
            cropActive ? white : QVector4D(blue.x(), blue.y(), blue.z(), 0.9f), // selection frame
            QVector4D(0, 0, 0, 0.5f),                                       // crop shading
            QVector4D(0.3f, 0.3f, 0.3f, 1),                                 // placeholders
            white, white, white,                                            // unused
            frame.gridColor,                                                // grid dots
        };
        const int fixedSlots = frame.gridDots > 0 ? kFixedSlots : kGridSlot;
        for (int slot = 0; slot < fixedSlots; ++slot) {
            const QVector4D effect = slot == 0 && greyAll ? QVector4D(1, 0, 0, 0) : none;
            writeBlock(batch, quadUniformBuffer, slot * quadUniformStride, projection, {slotColours[slot], effect});
        }
        // Slots for items with their own effect were counted, and the buffer grown,
        // when the items were classified.
        const int itemSlots = std::min<int>(int(frame.itemSlots.size()),
                                            int(quadUniformBuffer->size()) / quadUniformStride - kFixedSlots);
        for (int i = 0; i < itemSlots; ++i) {
            const FrameContext::ItemSlot &slot = frame.itemSlots.at(i);
            writeBlock(batch, quadUniformBuffer, (FrameContext::kFirstItemSlot + i) * quadUniformStride, projection,
                       {slot.colorMod, slot.effect});
        }
    }

    if (!frame.groupSlots.isEmpty() && groupUniformBuffer) {
        const qint64 bytes = qint64(frame.groupSlots.size()) * groupUniformStride;
        if (bytes > qint64(groupUniformBuffer->size())) {
            growRhiBuffer(groupUniformBuffer, bytes);
            if (groupBindings)
                checkRhiCreate(groupBindings->create(), "group bindings (grown buffer)");
        }
        const int groupCount = std::min<int>(int(frame.groupSlots.size()), int(groupUniformBuffer->size()) / groupUniformStride);
        for (int i = 0; i < groupCount; ++i) {
            const FrameContext::GroupSlot &slot = frame.groupSlots.at(i);
            writeBlock(batch, groupUniformBuffer, i * groupUniformStride, projection,
                       {slot.color, slot.rect, slot.borderColor, slot.highlight});
        }
    }

    if (!frame.pulseSlots.isEmpty() && pulseUniformBuffer) {
        const qint64 bytes = qint64(frame.pulseSlots.size()) * pulseUniformStride;
        if (bytes > qint64(pulseUniformBuffer->size())) {
            growRhiBuffer(pulseUniformBuffer, bytes);
            if (pulseBindings)
                checkRhiCreate(pulseBindings->create(), "pulse bindings (grown buffer)");
        }
        const int pulseCount = std::min<int>(int(frame.pulseSlots.size()), int(pulseUniformBuffer->size()) / pulseUniformStride);
        for (int i = 0; i < pulseCount; ++i) {
            const FrameContext::PulseSlot &slot = frame.pulseSlots.at(i);
            writeBlock(batch, pulseUniformBuffer, i * pulseUniformStride, projection, {slot.color, slot.params});
        }
    }
}

// ---- perf log ----------------------------------------------------------------------

void RhiViewport::logFramePerf(qint64 startNs, qint64 gapNs, qint64 itemTextureBytes)
{
    const qint64 nowNs = frameClockNow();
    const qint64 bodyNs = nowNs - startNs;
    const FrameContext &f = frame;
    const bool uploads = f.tilesUploaded + f.texturesUploaded + f.vectorRastersUploaded > 0 || f.atlasRebuilt;
    const double mb = double(f.bytesUploaded) / 1e6;
    const double lod = f.viewLod;
    const char *deferredText = f.deferred ? ", deferred" : "";
    // "atlas-rebuild" only for a frame that made a new page; thumbnails that went into
    // the pages there were show as "atlas +n".
    const QByteArray rebuildText = f.atlasPagesMade > 0
        ? QByteArray(", atlas-rebuild +") + QByteArray::number(f.atlasThumbnails)
        : (f.atlasThumbnails > 0 ? QByteArray(", atlas +") + QByteArray::number(f.atlasThumbnails) : QByteArray());

    if (bodyNs > kStallNs || (lastFrameDeferred && gapNs > kStallNs)) {
        qCInfo(lcZoomPerf,
               "STALL body %.0f ms gap %.0f ms @ %.4f — vis %lld, itemTex %lld/%.0f MB, up tiles+%d tex+%d vec+%d ~%.1f MB%s",
               ms(bodyNs), ms(gapNs), lod, qint64(f.drawEntries), qint64(itemTextures.size()),
               double(itemTextureBytes) / 1e6, f.tilesUploaded, f.texturesUploaded, f.vectorRastersUploaded, mb,
               deferredText);
    }

    bool changed = false;
    bool tracked = false; // this frame belongs to a zoom episode
    if (lastFrameLod >= 0) {
        changed = std::abs(lastFrameLod - lod) * 1e12 > std::min(std::abs(lastFrameLod), std::abs(lod));
        ZoomTracking &zoom = zoomTracking;
        if (changed && !zoom.active) {
            zoom = ZoomTracking();
            zoom.active = true;
            zoom.fromLod = lastFrameLod;
            zoom.startNs = startNs;
            zoom.firstBodyNs = bodyNs;
        }
        if (zoom.active) {
            tracked = true;
            zoom.frames += 1;
            zoom.peakBodyNs = std::max(zoom.peakBodyNs, bodyNs);
            zoom.tiles += f.tilesUploaded;
            zoom.textures += f.texturesUploaded;
            zoom.vectorRasters += f.vectorRastersUploaded;
            zoom.bytes += f.bytesUploaded;
            const bool gapKnown = zoom.frames >= 2 && gapNs >= 0;
            if (uploads || bodyNs > kSettlingBodyNs || (gapKnown && gapNs > kSettlingGapNs)) {
                const QByteArray gapText =
                    gapKnown ? QByteArray::number(ms(gapNs), 'f', 2) + " ms" : QByteArray("n/a");
                qCInfo(lcZoomPerf, "  frame %d @ %.4f: body %.2f ms, gap %s — tiles+%d tex+%d vec+%d ~%.1f MB%s%s",
                       zoom.frames, lod, ms(bodyNs), gapText.constData(), f.tilesUploaded, f.texturesUploaded,
                       f.vectorRastersUploaded, mb, deferredText, rebuildText.constData());
            }
            if (!f.deferred && !atlasDirty) {
                qCInfo(lcZoomPerf,
                       "zoom %.4f -> %.4f: settled in %d frame(s) / %.2f ms (first %.2f ms, peak %.2f ms) — tiles %d, "
                       "tex %d, vec %d, ~%.1f MB uploaded",
                       zoom.fromLod, lod, zoom.frames, ms(nowNs - zoom.startNs), ms(zoom.firstBodyNs),
                       ms(zoom.peakBodyNs), zoom.tiles, zoom.textures, zoom.vectorRasters, double(zoom.bytes) / 1e6);
                zoom.active = false;
            }
        }
    }
    if (!tracked && !changed && uploads && bodyNs > kSlowFrameNs) {
        qCInfo(lcZoomPerf, "slow frame (no zoom change) @ %.4f: body %.2f ms — tiles+%d tex+%d vec+%d ~%.1f MB%s", lod,
               ms(bodyNs), f.tilesUploaded, f.texturesUploaded, f.vectorRastersUploaded, mb, rebuildText.constData());
    }

    lastFrameLod = lod;
    lastFrameEndNs = nowNs;
    lastFrameDeferred = f.deferred;
}
