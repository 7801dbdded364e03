// The interaction overlays drawn after the items, in this order: item selection
// outlines, spawn pulses, group selection outlines, group hover bands, the rubber band,
// the selection frame with its handles and edge grips, the round-corner preview, the
// background-removal preview and the crop shading.
//
// The rubber band and the selection frame are left to the canvas's text overlay when
// it lies above this viewport (see emitOverlays).
//
// Everything is solid geometry in widget pixels appended to the frame's vertex list,
// so outlines and handles keep their on-screen size at every zoom. The straight quad
// pipeline draws it with the white texture and a fixed colour slot of the quad uniform
// buffer; the spawn pulses use the pulse pipeline and the hover bands the group
// pipeline, with uniform values the frame writes from FrameContext::pulseSlots and
// FrameContext::groupSlots.

#include "render/RhiViewport.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "canvas/SelectionFrame.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/FrameOverlayLook.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"
#include "render/TileSet.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineF>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Fixed colour slots of the quad uniform buffer used here.
constexpr int kSlotOutline = 1;    // opaque blue: outlines, point handles, preview arcs
constexpr int kSlotRubberBand = 2; // blue at 15 %: the rubber band's fill
constexpr int kSlotFrame = 3;      // blue at 90 %: the selection frame and its handles; white while cropping
constexpr int kSlotCropShading = 4; // black at 50 %: outside the crop rectangle

// Widths and radii in widget pixels (the selection frame's in FrameOverlayLook).
constexpr float kOutlineWidth = 2.0f;
using FrameOverlayLook::kFrameBoxWidth;
using FrameOverlayLook::kGripCapRadius;
using FrameOverlayLook::kGripWidth;
using FrameOverlayLook::kHandleRadius;
using FrameOverlayLook::kPointHandleRadius;
constexpr int kGroupArcSegments = 8;
constexpr int kPreviewArcSegments = 16;

// A spawn pulse lives 260 ms: it fades in over the first 10 ms at 3 px, then over
// 250 ms grows to 12 px while it fades out.
constexpr qint64 kPulseLifeMs = 260;
constexpr float kPulseGrowth = 8.0f; // px the pulse's box stands out from its item
const QVector4D kPulseBlue(56 / 255.0f, 164 / 255.0f, 242 / 255.0f, 1);

// Items narrower or lower than this on screen get no pulse.
constexpr double kMinPulseSide = 1.0;
// Group outlines with a smaller on-screen corner radius are plain rectangles.
constexpr double kMinGroupRadius = 0.5;
// Hover bands below this fade are invisible and not drawn.
constexpr double kMinHoverFade = 0.01;

struct PulseLook
{
    float thickness; // px
    float alpha;
};

float smoothstep01(float x)
{
    return x * x * (3 - 2 * x);
}

PulseLook pulseLook(qint64 ageMs)
{
    if (ageMs > 9) {
        const float s = smoothstep01(std::clamp(float(ageMs - 10) / 250.0f, 0.0f, 1.0f));
        return {3 + 9 * s, 1 - s};
    }
    return {3, smoothstep01(std::clamp(float(ageMs) / 10.0f, 0.0f, 1.0f))};
}

// The four sides of a quadrilateral given corner by corner (top-left, top-right,
// bottom-right, bottom-left), each as a segment of `width` pixels.
void emitClosedOutline(FrameGeometry &geometry, const QPointF (&corners)[4], float width)
{
    for (int i = 0; i < 4; ++i) {
        const QPointF a = corners[i];
        const QPointF b = corners[(i + 1) % 4];
        geometry.emitSegment(float(a.x()), float(a.y()), float(b.x()), float(b.y()), width);
    }
}

// A draw on the group or pulse pipeline (`kind`) of the vertices since `first`, with
// its own uniform slot.
void pushPipelineCommand(FrameGeometry &geometry, QRhiShaderResourceBindings *bindings, int slot, int first,
                         bool DrawCommand::*kind)
{
    DrawCommand command;
    command.bindings = bindings;
    command.uniformSlot = slot;
    command.firstVertex = first;
    command.vertexCount = geometry.vertexCount() - first;
    command.*kind = true;
    geometry.commands.push_back(command);
}

// The corners of `rect` mapped by `transform`, in outline order.
void mapCorners(const QTransform &transform, const QRectF &rect, QPointF (&corners)[4])
{
    corners[0] = transform.map(rect.topLeft());
    corners[1] = transform.map(rect.topRight());
    corners[2] = transform.map(rect.bottomRight());
    corners[3] = transform.map(rect.bottomLeft());
}

QPointF unit(QPointF v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
}

// 1. Every selected image-type item in view but shapes (which show their own handles).
// An item under an edge crop or extension shows the previewed rectangle instead of
// its bounds.
void emitItemOutlines(FrameGeometry &geometry, const FrameContext &frame, const MovableImageItem *cropItem,
                      const QRectF &cropRect, QRhiShaderResourceBindings *bindings)
{
    const int first = geometry.vertexCount();
    for (MovableImageItem *item : frame.selected) {
        if (item->isAnnotationItem())
            continue;
        const QRectF rect = item == cropItem ? cropRect : framedBox(item);
        QPointF corners[4];
        mapCorners(item->deviceTransform(frame.viewTransform), rect, corners);
        emitClosedOutline(geometry, corners, kOutlineWidth);
    }
    geometry.pushCommand(bindings, kSlotOutline, first);
}

// 3. Selected and drop-highlighted groups: their rounded outline, with the group's
// corner radius (screen pixels) clamped to half of each on-screen side.
void emitGroupOutlines(FrameGeometry &geometry, const FrameContext &frame, QRhiShaderResourceBindings *bindings)
{
    const int first = geometry.vertexCount();
    for (GroupItem *group : frame.groups) {
        if (!(group->dropHighlight || group->isSelected()) || group->extent.isNull())
            continue;
        QPointF corners[4];
        mapCorners(group->deviceTransform(frame.viewTransform), group->extent, corners);
        const double top = QLineF(corners[0], corners[1]).length();
        const double side = QLineF(corners[1], corners[2]).length();
        const double radius = std::min({top / 2, side / 2, group->cornerRadius});
        if (radius < kMinGroupRadius) {
            emitClosedOutline(geometry, corners, kOutlineWidth);
            continue;
        }
        const float r = float(radius);
        for (int i = 0; i < 4; ++i) {
            const QPointF from = corners[i];
            const QPointF to = corners[(i + 1) % 4];
            const QPointF next = corners[(i + 2) % 4];
            const QPointF d = unit(to - from);
            const QPointF a = from + d * radius;
            const QPointF b = to - d * radius;
            geometry.emitSegment(float(a.x()), float(a.y()), float(b.x()), float(b.y()), kOutlineWidth);
            // The corner at `to` joins this side's end to the next side's start: its
            // centre lies r back along this side and r along the next one.
            const QPointF out = unit(next - to);
            const QPointF centre = to - d * radius + out * radius;
            const float start = float(qRadiansToDegrees(std::atan2(out.y(), -out.x())));
            geometry.emitArc(float(centre.x()), float(centre.y()), r, start, -90.0f, kOutlineWidth,
                             kGroupArcSegments);
        }
    }
    geometry.pushCommand(bindings, kSlotOutline, first);
}

// 4. Hover bands: the group pipeline draws only the band, over the group's panel quad.
void emitGroupHoverBands(FrameGeometry &geometry, FrameContext &frame, QRhiShaderResourceBindings *bindings)
{
    for (GroupItem *group : frame.groups) {
        if (group->hoverFade < kMinHoverFade || group->extent.isNull())
            continue;
        const int first = geometry.vertexCount();
        geometry.transform = group->deviceTransform(frame.viewTransform);
        geometry.emitTransformedQuad(group->extent, 0, 0, 1, 1);
        if (geometry.vertexCount() == first)
            continue;
        pushPipelineCommand(geometry, bindings, int(frame.groupSlots.size()), first, &DrawCommand::group);
        frame.groupSlots.append(groupUniformSlot(group, frame.viewLod, true));
    }
}

// 5. The rubber band of the view (viewport pixels, which are the widget's).
void emitRubberBand(FrameGeometry &geometry, const QGraphicsView *view, QRhiShaderResourceBindings *bindings)
{
    const QRect band = view->rubberBandRect();
    if (band.isNull())
        return;
    const int first = geometry.vertexCount();
    geometry.emitQuad(float(band.x()), float(band.y()), float(band.x() + band.width()),
                      float(band.y() + band.height()), 0, 0, 0, 0);
    geometry.pushCommand(bindings, kSlotRubberBand, first);
}

// A rounded cap of an edge grip: the quarter disc at `end` between the direction
// `away` (pointing out of the grip) and the grip's outward normal.
void emitGripCap(FrameGeometry &geometry, QPointF end, QPointF away, QPointF normal)
{
    // emitPie's angles grow clockwise on screen (y down): the quarter turns towards the
    // normal when the normal lies clockwise of `away`.
    const double cross = away.x() * normal.y() - away.y() * normal.x();
    const float start = float(std::atan2(away.y(), away.x()));
    const float sweep = float(cross >= 0 ? M_PI / 2 : -M_PI / 2);
    geometry.emitPie(float(end.x()), float(end.y()), kGripCapRadius, start, sweep);
}

// 6. The selection frame: box, corner handles and edge grips in one draw, then the
// point handles (corner radius, arrowhead roundness, text wrap) in the outline colour.
void emitSelectionFrame(FrameGeometry &geometry, const FrameContext &frame, const SelectionFrame &selection,
                        QRhiShaderResourceBindings *bindings)
{
    if (!selection.valid)
        return;
    const QTransform &view = frame.viewTransform;
    const int first = geometry.vertexCount();
    QPointF tl, tr, bl, br;
    selection.corners(tl, tr, bl, br);
    const QPointF box[4] = {view.map(tl), view.map(tr), view.map(br), view.map(bl)};
    emitClosedOutline(geometry, box, kFrameBoxWidth);
    for (const QRectF &handle : selection.handleRects(view))
        geometry.emitDisc(float(handle.center().x()), float(handle.center().y()), kHandleRadius);
    for (const EdgeGrip &grip : selection.edgeGrips(view)) {
        // The grip lies on the outer side of its edge: from the edge to 6 px out.
        const QPointF offset = grip.normal * (kGripWidth / 2);
        const QPointF a = grip.start + offset;
        const QPointF b = grip.end + offset;
        geometry.emitSegment(float(a.x()), float(a.y()), float(b.x()), float(b.y()), kGripWidth);
        const QPointF dir = unit(grip.end - grip.start);
        emitGripCap(geometry, grip.start, -dir, grip.normal);
        emitGripCap(geometry, grip.end, dir, grip.normal);
    }
    geometry.pushCommand(bindings, kSlotFrame, first);

    const int firstPoint = geometry.vertexCount();
    for (const QRectF &handle : selection.pointHandleRects(view))
        geometry.emitDisc(float(handle.center().x()), float(handle.center().y()), kPointHandleRadius);
    geometry.pushCommand(bindings, kSlotOutline, firstPoint);
}

// 7. Round-corner preview: quarter arcs at the corners of every selected still image,
// stroke and shape (in view or not), at the radius the corners would get.
void emitRoundCornerPreview(FrameGeometry &geometry, const FrameContext &frame, const ImageCanvas *canvas,
                            QRhiShaderResourceBindings *bindings)
{
    const int previewRadius = canvas->roundCornerPreviewRadius;
    if (previewRadius <= 0 || !canvas->scene)
        return;
    const int first = geometry.vertexCount();
    for (QGraphicsItem *graphicsItem : canvas->scene->selectedItems()) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->isAnimated() || item->isTextItem() || item->isTableItem())
            continue;
        const QRectF rect = item->boundingRect();
        // Never more than half the shorter side; 1 px for images too small to round.
        int r = std::min(int(std::min(rect.width(), rect.height())) / 2, previewRadius);
        if (r < 2)
            r = 1;
        const QTransform device = item->deviceTransform(frame.viewTransform);
        const double screenRadius =
            QLineF(device.map(rect.topLeft()), device.map(rect.topLeft() + QPointF(r, 0))).length();
        if (screenRadius < 1)
            continue;
        // On-screen angle of the item's x axis, anticlockwise as emitArc counts.
        const QPointF xAxis = device.map(QPointF(1, 0)) - device.map(QPointF(0, 0));
        const double a = qRadiansToDegrees(std::atan2(-xAxis.y(), xAxis.x()));
        // Each arc turns a quarter anticlockwise (in item terms) from the side it starts
        // on: top-left from up to left, top-right from right to up, bottom-right from
        // down to right, bottom-left from left to down; all follow the item's rotation.
        const struct { QPointF centre; double start; } arcs[4] = {
            {QPointF(rect.left() + r, rect.top() + r), 90},
            {QPointF(rect.right() - r, rect.top() + r), 0},
            {QPointF(rect.right() - r, rect.bottom() - r), 270},
            {QPointF(rect.left() + r, rect.bottom() - r), 180},
        };
        for (const auto &arc : arcs) {
            const QPointF centre = device.map(arc.centre);
            geometry.emitArc(float(centre.x()), float(centre.y()), float(screenRadius), float(arc.start + a), 90.0f,
                             kOutlineWidth, kPreviewArcSegments);
        }
    }
    geometry.pushCommand(bindings, kSlotOutline, first);
}

// 9. Crop shading while a crop session runs: the part of the session's bounds outside
// the crop rectangle darkened in four bands (all of it before a rectangle is dragged),
// then the rectangle outlined in slot 3, which is white during the session.
void emitCropShading(FrameGeometry &geometry, const FrameContext &frame, const CropSession &session,
                     QRhiShaderResourceBindings *bindings)
{
    if (!session.active)
        return;
    const QRectF bounds = session.sceneBounds();
    const QRectF crop = session.cropRect;
    const QRectF inter = crop.intersected(bounds);
    geometry.transform = frame.viewTransform;
    const int first = geometry.vertexCount();
    if (inter.isEmpty()) {
        geometry.emitRectQuad(bounds);
    } else {
        geometry.emitRectQuad(QRectF(bounds.topLeft(), QPointF(bounds.right(), inter.top())));
        geometry.emitRectQuad(QRectF(QPointF(bounds.left(), inter.bottom()), bounds.bottomRight()));
        geometry.emitRectQuad(QRectF(QPointF(bounds.left(), inter.top()), QPointF(inter.left(), inter.bottom())));
        geometry.emitRectQuad(QRectF(QPointF(inter.right(), inter.top()), QPointF(bounds.right(), inter.bottom())));
    }
    geometry.pushCommand(bindings, kSlotCropShading, first);
    if (crop.isEmpty())
        return;
    const int firstOutline = geometry.vertexCount();
    QPointF corners[4];
    mapCorners(frame.viewTransform, crop, corners);
    emitClosedOutline(geometry, corners, kOutlineWidth);
    geometry.pushCommand(bindings, kSlotFrame, firstOutline);
}

} // namespace

qint64 RhiViewport::spawnNowMs() const
{
    if (spawnClockSource)
        return spawnClockSource();
    return spawnClock.isValid() ? spawnClock.elapsed() : 0;
}

void RhiViewport::emitSpawnPulses(FrameContext &frame)
{
    if (spawnPulses.isEmpty())
        return;
    // The pulse animates at the widget's frame rate; the frame after the last pulse
    // expires is the last one asked for.
    frame.overlaysAnimating = true;
    update();

    const qint64 now = spawnNowMs();
    spawnPulses.removeIf([now](const SpawnPulse &pulse) { return !pulse.item || now - pulse.startMs >= kPulseLifeMs; });
    if (spawnPulses.isEmpty())
        return;

    // One uniform slot per pulse: grow the buffer (and remake the bindings that refer
    // to it) when it is smaller. A buffer that cannot grow draws no pulses this frame.
    if (pulseUniformBuffer) {
        const quint32 wanted = quint32(spawnPulses.size() * pulseUniformStride);
        if (quint32(pulseUniformBuffer->size()) < wanted) {
            pulseUniformBuffer->setSize(wanted);
            if (!checkRhiCreate(pulseUniformBuffer->create(), "pulse uniform buffer (grown)")) {
                pulseUniformBuffer->setSize(0);
                return;
            }
            if (pulseBindings && !checkRhiCreate(pulseBindings->create(), "pulse bindings (remade)"))
                return;
        }
    }

    for (const SpawnPulse &pulse : std::as_const(spawnPulses)) {
        const PulseLook look = pulseLook(now - pulse.startMs);
        const QTransform device = pulse.item->deviceTransform(frame.viewTransform);
        const QRectF rect = pulse.item->boundingRect();
        const QPointF tl = device.map(rect.topLeft());
        const QPointF tr = device.map(rect.topRight());
        const QPointF bl = device.map(rect.bottomLeft());
        const QPointF br = device.map(rect.bottomRight());
        const double w = QLineF(tl, tr).length();
        const double h = QLineF(tl, bl).length();
        if (w < kMinPulseSide || h < kMinPulseSide)
            continue;
        // The box grows outward along its own on-screen axes; the local coordinates are
        // pixels from its centre, which the pulse shader measures the ring from.
        const QPointF ux = (tr - tl) / w * kPulseGrowth;
        const QPointF uy = (bl - tl) / h * kPulseGrowth;
        const float hx = float(w / 2) + kPulseGrowth;
        const float hy = float(h / 2) + kPulseGrowth;
        const int first = geometry.vertexCount();
        geometry.emitQuadPoints(tl - ux - uy, tr + ux - uy, bl - ux + uy, br + ux + uy, -hx, -hy, hx, hy);

        pushPipelineCommand(geometry, pulseBindings, int(frame.pulseSlots.size()), first, &DrawCommand::pulse);
        FrameContext::PulseSlot slot;
        slot.color = QVector4D(kPulseBlue.x(), kPulseBlue.y(), kPulseBlue.z(), look.alpha);
        slot.params = QVector4D(float(w / 2), float(h / 2), look.thickness / 2, 0);
        frame.pulseSlots.append(slot);
    }
}

void RhiViewport::releaseBgRemovePreviewTextures()
{
    for (BgRemovePreviewTexture &entry : bgRemovePreviewTextures) {
        delete entry.bindings;
        delete entry.texture;
    }
    bgRemovePreviewTextures.clear();
}

// 8. The region a click would remove: the tinted copy of each target over the target
// (mirrored with it), on the shared slot, then the outlines along pixel edges.
void RhiViewport::emitBgRemovePreview(FrameContext &frame, const ImageCanvas *canvas)
{
    const auto &records = canvas->bgRemovePreviews;
    if (canvas->bgRemoveGeneration != bgRemoveGenerationSeen) {
        releaseBgRemovePreviewTextures();
        bgRemoveGenerationSeen = canvas->bgRemoveGeneration;
        for (const auto &record : records) {
            BgRemovePreviewTexture entry;
            // A null image, or one beyond the texture size limit, gets no texture.
            if (!record.overlay.isNull() && frame.updates) {
                entry.texture = createRgbaTexture(frame.rhi, record.overlay.size(), frame.maxTextureSize);
                entry.bindings = entry.texture ? makeItemBindings(entry.texture, plainSampler) : nullptr;
                if (entry.bindings) {
                    const QImage image = record.overlay.format() == QImage::Format_RGBA8888
                        ? record.overlay
                        : record.overlay.convertToFormat(QImage::Format_RGBA8888);
                    frame.updates->uploadTexture(entry.texture, image);
                } else {
                    delete entry.texture;
                    entry.texture = nullptr;
                }
            }
            bgRemovePreviewTextures.push_back(entry);
        }
    }
    if (records.empty())
        return;

    for (std::size_t i = 0; i < records.size() && i < bgRemovePreviewTextures.size(); ++i) {
        const BgRemovePreviewTexture &entry = bgRemovePreviewTextures[i];
        MovableImageItem *item = records[i].item;
        if (!entry.bindings || !item)
            continue;
        float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
        if (item->flippedH)
            std::swap(u0, u1);
        if (item->flippedV)
            std::swap(v0, v1);
        const int first = geometry.vertexCount();
        geometry.transform = item->deviceTransform(frame.viewTransform);
        geometry.emitTransformedQuad(QRectF(QPointF(0, 0), QSizeF(item->fullSize)), u0, v0, u1, v1);
        geometry.pushCommand(entry.bindings, 0, first);
    }

    const int first = geometry.vertexCount();
    for (const auto &record : records) {
        const MovableImageItem *item = record.item;
        if (!item)
            continue;
        const double w = item->fullSize.width();
        const double h = item->fullSize.height();
        const QTransform toScreen = item->sceneTransform() * frame.viewTransform;
        for (const QLineF &segment : record.segments) {
            QPointF a = segment.p1();
            QPointF b = segment.p2();
            if (item->flippedH) {
                a.setX(w - a.x());
                b.setX(w - b.x());
            }
            if (item->flippedV) {
                a.setY(h - a.y());
                b.setY(h - b.y());
            }
            a = toScreen.map(a);
            b = toScreen.map(b);
            geometry.emitSegment(float(a.x()), float(a.y()), float(b.x()), float(b.y()), kOutlineWidth);
        }
    }
    geometry.pushCommand(quadBindings, kSlotOutline, first);
}

void RhiViewport::emitOverlays(FrameContext &frame)
{
    const auto *canvas = qobject_cast<const ImageCanvas *>(view);
    // The canvas's text overlay, stacked above its own GPU viewport, draws the rubber
    // band and the selection frame after the notes it paints, so that no note hides
    // the handles. Drawn here as well, their translucent blue would blend twice.
    const bool frameDrawnAbove = canvas && canvas->rhiViewport == this && canvas->textOverlay;
    emitItemOutlines(geometry, frame, cropPreviewItem, cropPreviewRect, quadBindings);
    emitSpawnPulses(frame);
    emitGroupOutlines(geometry, frame, quadBindings);
    emitGroupHoverBands(geometry, frame, groupBindings);
    if (view && !frameDrawnAbove)
        emitRubberBand(geometry, view, quadBindings);
    if (canvas) {
        if (!frameDrawnAbove)
            emitSelectionFrame(geometry, frame, canvas->selectionFrame, quadBindings);
        emitRoundCornerPreview(geometry, frame, canvas, quadBindings);
        emitBgRemovePreview(frame, canvas);
        emitCropShading(geometry, frame, canvas->cropSession, quadBindings);
    }
}
