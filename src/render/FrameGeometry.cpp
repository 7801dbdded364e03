/*
 * Builds a frame's triangles as one growing float list and records which vertex ranges are drawn
 * with which bindings and uniform slot. A caller notes vertexCount(), calls emitters, then passes
 * the noted value to pushCommand or pushJoinedCommand. Atlas quads go between beginAtlasRun and
 * flushBatch instead, and the run must be closed before other shapes are emitted, or it would
 * swallow their vertices. Rectangle emitters read the shared transform, which has to be set first.
 * Two free helpers examine an item's colour effect and align a device transform to whole pixels.
 */
#include "render/FrameGeometry.h"
#include "render/PixelSnap.h"

#include "items/MovableImageItem.h"

#include <QGraphicsItem>

#include <cmath>

namespace {
constexpr float kMinLength = 0.000001f;
constexpr float kTwoPi = 6.2831855f;          // 2 pi in single precision
constexpr float kDegToRad = 0.017453292f;     // pi / 180 in single precision
constexpr int kDiscTriangles = 12;
} // namespace

FrameGeometry::FrameGeometry()
{
    // Counted in floats, not vertices: 4096 floats hold 1024 vertices, or 170 whole quads at 24
    // floats each.
    vertices.reserve(4096);
}

void FrameGeometry::clear()
{
    // Clearing a vector keeps its capacity, so later frames reuse the memory. The transform is not
    // reset here.
    vertices.clear();
    commands.clear();
    atlasPage = -1;
    atlasRunFirstVertex = 0;
    atlasRunBindings = nullptr;
}

void FrameGeometry::vertex(float x, float y, float u, float v)
{
    vertices.push_back(x);
    vertices.push_back(y);
    vertices.push_back(u);
    vertices.push_back(v);
}

// The quad emitters append with push_back alone: the list doubles when full. Reserving
// room for one more quad before each would grow it by exactly that quad, copying every
// vertex before it, every quad (quadratic in the quads of a frame: seconds for the first
// frame of a board of tens of thousands of items).
void FrameGeometry::emitQuad(float x0, float y0, float x1, float y1, float ua, float va, float ub, float vb)
{
    vertex(x0, y0, ua, va);
    vertex(x0, y1, ua, vb);
    vertex(x1, y0, ub, va);
    vertex(x1, y0, ub, va);
    vertex(x0, y1, ua, vb);
    vertex(x1, y1, ub, vb);
}

void FrameGeometry::emitQuadPoints(QPointF p0, QPointF p1, QPointF p2, QPointF p3, float ua, float va, float ub, float vb)
{
    // p2 is the bottom-left corner, so the points are not in perimeter order; both triangles share
    // the p1-p2 diagonal.
    vertex(p0, ua, va);
    vertex(p2, ua, vb);
    vertex(p1, ub, va);
    vertex(p1, ub, va);
    vertex(p2, ua, vb);
    vertex(p3, ub, vb);
}

void FrameGeometry::emitRectQuad(const QRectF &rect)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QPointF a = transform.map(rect.topLeft());
    const QPointF b = transform.map(rect.bottomRight());
    emitQuad(float(a.x()), float(a.y()), float(b.x()), float(b.y()), 0, 0, 1, 1);
}

void FrameGeometry::emitTransformedQuad(const QRectF &rect, float ua, float va, float ub, float vb)
{
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    emitQuadPoints(transform.map(rect.topLeft()), transform.map(rect.topRight()),
                   transform.map(rect.bottomLeft()), transform.map(rect.bottomRight()), ua, va, ub, vb);
}

void FrameGeometry::emitCropPreviewQuads(const QTransform &itemTransform, QSizeF itemSize, const QRectF &preview,
                                         float ua, float va, float ub, float vb, QSize textureSize)
{
    const double w = itemSize.width();
    const double h = itemSize.height();
    if (w <= 0 || h <= 0)
        return;
    // The preview is in item coordinates, with the item at (0, 0)-(w, h). A preview that misses
    // the item draws nothing, stretched strips included, and leaves the transform untouched.
    const QRectF inner = preview.intersected(QRectF(0, 0, w, h));
    if (inner.isEmpty())
        return;
    transform = itemTransform;
    const double du = ub - ua;
    const double dv = vb - va;
    // Item positions map linearly into the texture rectangle: with w = 200 and u running 0 to 1, a
    // preview starting at x = 50 gives u0 = 0.25.
    const float u0 = float(inner.left() / w * du + ua);
    const float u1 = float(inner.right() / w * du + ua);
    const float v0 = float(inner.top() / h * dv + va);
    const float v1 = float(inner.bottom() / h * dv + va);
    emitTransformedQuad(inner, u0, v0, u1, v1);

    // Half a texel in item units: the outermost texel's centre, so the stretched
    // strip repeats that texel instead of blending with what lies beyond it.
    const double hx = w * 0.5 / std::max(textureSize.width(), 1);
    // For an item 100 wide drawn from a whole 50-texel texture, hx is 1 and the left strip samples
    // u = 0.01, the centre of the first texel. The max with 1 prevents a division by zero for an
    // empty texture size.
    const double hy = h * 0.5 / std::max(textureSize.height(), 1);
    // Both ends of a side strip get the same u, which repeats one column across it, while v0 to v1
    // keeps its rows level with the inner part. The top and bottom strips do the same with v
    // fixed.
    if (preview.left() < 0) {
        const float u = float(hx / w * du + ua);
        emitTransformedQuad(QRectF(QPointF(preview.left(), inner.top()), QPointF(0, inner.bottom())), u, v0, u, v1);
    }
    if (preview.right() > w) {
        const float u = float((w - hx) / w * du + ua);
        emitTransformedQuad(QRectF(QPointF(w, inner.top()), QPointF(preview.right(), inner.bottom())), u, v0, u, v1);
    }
    if (preview.top() < 0) {
        const float v = float(hy / h * dv + va);
        emitTransformedQuad(QRectF(QPointF(inner.left(), preview.top()), QPointF(inner.right(), 0)), u0, v, u1, v);
    }
    if (preview.bottom() > h) {
        const float v = float((h - hy) / h * dv + va);
        emitTransformedQuad(QRectF(QPointF(inner.left(), h), QPointF(inner.right(), preview.bottom())), u0, v, u1, v);
    }
}

void FrameGeometry::emitSegment(float x0, float y0, float x1, float y1, float width)
{
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float len = std::sqrt(dx * dx + dy * dy);
    // Too short to have a direction; dividing by this length would give huge or undefined normals.
    if (len < kMinLength)
        return;
    // The left normal scaled to half the width.
    const float nx = -dy / len * width * 0.5f;
    // From (0, 0) to (10, 0) at width 4 the normal is (0, 2), so the corners are (0, -2), (10,
    // -2), (10, 2) and (0, 2). The ends stop flat at the end points, without caps.
    const float ny = dx / len * width * 0.5f;
    const float ax = x0 - nx, ay = y0 - ny; // A = p0 - n
    const float bx = x1 - nx, by = y1 - ny; // B = p1 - n
    const float cx = x1 + nx, cy = y1 + ny; // C = p1 + n
    const float ex = x0 + nx, ey = y0 + ny; // D = p0 + n
    vertex(ax, ay, 0, 0);
    vertex(bx, by, 0, 0);
    vertex(ex, ey, 0, 0);
    vertex(ex, ey, 0, 0);
    vertex(bx, by, 0, 0);
    vertex(cx, cy, 0, 0);
}

void FrameGeometry::emitArc(float cx, float cy, float radius, float startDegrees, float sweepDegrees, float width, int segments)
{
    for (int i = 0; i < segments; ++i) {
        // Angles come from the index rather than a running sum, so a piece ends at the very angle
        // where the next one starts. A sweep of 90 in 3 segments gives pieces of 30 degrees; a
        // segment count of 0 or less draws nothing.
        const float a0 = (startDegrees + float(i) * sweepDegrees / float(segments)) * kDegToRad;
        const float a1 = (startDegrees + float(i + 1) * sweepDegrees / float(segments)) * kDegToRad;
        // The sine is subtracted because y grows downwards: 90 degrees is the top of the circle.
        const float q0x = cx + std::cos(a0) * radius, q0y = cy - std::sin(a0) * radius;
        const float q1x = cx + std::cos(a1) * radius, q1y = cy - std::sin(a1) * radius;
        const float dx = q1x - q0x;
        const float dy = q1y - q0y;
        const float len = std::sqrt(dx * dx + dy * dy);
        // Skips pieces collapsed to a point, as with a zero radius or sweep, before the division
        // by len.
        if (len < kMinLength)
            continue;
        const float nx = -dy / len * width * 0.5f;
        const float ny = dx / len * width * 0.5f;
        vertex(q0x - nx, q0y - ny, 0, 0);
        vertex(q1x - nx, q1y - ny, 0, 0);
        vertex(q0x + nx, q0y + ny, 0, 0);
        vertex(q0x + nx, q0y + ny, 0, 0);
        vertex(q1x - nx, q1y - ny, 0, 0);
        vertex(q1x + nx, q1y + ny, 0, 0);
    }
}

void FrameGeometry::emitDisc(float cx, float cy, float radius)
{
    for (int i = 0; i < kDiscTriangles; ++i) {
        // Each triangle spans 30 degrees and repeats the centre, since the list has no shared
        // vertices: 36 vertices per disc.
        const float a0 = float(i) * kTwoPi / kDiscTriangles;
        const float a1 = float(i + 1) * kTwoPi / kDiscTriangles;
        vertex(cx, cy, 0, 0);
        vertex(cx + std::cos(a0) * radius, cy + std::sin(a0) * radius, 0, 0);
        vertex(cx + std::cos(a1) * radius, cy + std::sin(a1) * radius, 0, 0);
    }
}

void FrameGeometry::emitPie(float cx, float cy, float radius, float startRadians, float sweepRadians)
{
    // Keeps triangles to about 30 degrees, as in the disc: a sweep of 2 radians gives 3.82,
    // rounded up to 4. Only the count uses the absolute value; a negative sweep still runs
    // anticlockwise on screen.
    const int count = std::max(static_cast<int>(std::ceil(std::fabs(sweepRadians) / kTwoPi * 12.0f)), 1);
    for (int i = 0; i < count; ++i) {
        const float a0 = float(i) * sweepRadians / float(count) + startRadians;
        const float a1 = float(i + 1) * sweepRadians / float(count) + startRadians;
        vertex(cx, cy, 0, 0);
        vertex(cx + std::cos(a0) * radius, cy + std::sin(a0) * radius, 0, 0);
        vertex(cx + std::cos(a1) * radius, cy + std::sin(a1) * radius, 0, 0);
    }
}

void FrameGeometry::beginAtlasRun(int page, QRhiShaderResourceBindings *pageBindings)
{
    // The open run keeps the bindings it was started with; those passed here are ignored.
    if (atlasPage == page)
        return;
    // Must precede the assignments below, because closing the old run needs its own page, first
    // vertex and bindings.
    flushBatch();
    atlasPage = page;
    atlasRunFirstVertex = vertexCount();
    atlasRunBindings = pageBindings;
}

void FrameGeometry::flushBatch()
{
    if (atlasPage < 0)
        return;
    // A run opened without any quads leaves no command behind.
    if (vertexCount() > atlasRunFirstVertex) {
        DrawCommand command;
        command.bindings = atlasRunBindings;
        command.uniformSlot = 0;
        command.firstVertex = atlasRunFirstVertex;
        command.vertexCount = vertexCount() - atlasRunFirstVertex;
        commands.push_back(command);
    }
    // Marks the run as closed, so a second flush does nothing and the next beginAtlasRun starts
    // afresh even on the same page.
    atlasPage = -1;
    atlasRunBindings = nullptr;
}

void FrameGeometry::pushCommand(QRhiShaderResourceBindings *bindings, int uniformSlot, int firstVertex, bool premultiplied)
{
    // The range reaches to the end of the list, so firstVertex must be read just before emitting:
    // from 12 with 18 vertices present, the command covers 6.
    const int count = vertexCount() - firstVertex;
    if (count <= 0)
        return;
    DrawCommand command;
    command.bindings = bindings;
    command.uniformSlot = uniformSlot;
    command.firstVertex = firstVertex;
    command.vertexCount = count;
    command.premultiplied = premultiplied;
    commands.push_back(command);
}

void FrameGeometry::pushJoinedCommand(QRhiShaderResourceBindings *bindings, int uniformSlot, int firstVertex)
{
    const int count = vertexCount() - firstVertex;
    if (count <= 0)
        return;
    if (!commands.empty()) {
        DrawCommand &last = commands.back();
        // A command with any of these flags draws differently, so plain quads may not be added to
        // it.
        const bool plain = !last.premultiplied && !last.opaque && !last.grid && !last.group && !last.pulse;
        // Only the last command is considered, which preserves drawing order, and the ranges must
        // touch: one covering vertices 0 to 11 takes a quad starting at 12 and grows to 18.
        if (plain && last.bindings == bindings && last.uniformSlot == uniformSlot
            && last.firstVertex + last.vertexCount == firstVertex) {
            last.vertexCount += count;
            return;
        }
    }
    pushCommand(bindings, uniformSlot, firstVertex);
}

bool itemHasColorEffect(const QGraphicsItem *item)
{
    if (!item)
        return false;
    // This is the item's own opacity; Qt does not fold the parents' opacity into it.
    const double opacity = item->opacity();
    // Qt's fuzzy comparison of opacity with 1.
    if (std::fabs(opacity - 1.0) * 1e12 > std::min(std::fabs(opacity), 1.0))
        return true;
    const auto *image = dynamic_cast<const MovableImageItem *>(item);
    return image && image->greyscale;
}

QTransform pixelSnapped(const QTransform &device)
{
    // QTransform orders its types by complexity, so everything beyond a rotation leaves here
    // unchanged.
    if (device.type() > QTransform::TxRotate)
        return device; // sheared or projective
    // Unit scale within rounding: each axis of the item maps onto exactly one widget axis.
    constexpr double kUnit = 1e-9;
    // The absolute value lets mirrored items through as well.
    auto unit = [](double v) { return std::abs(std::abs(v) - 1.0) <= kUnit; };
    auto zero = [](double v) { return std::abs(v) <= kUnit; };
    const bool straight = unit(device.m11()) && unit(device.m22()) && zero(device.m12()) && zero(device.m21());
    // A quarter turn swaps the axes, moving the unit entries to m12 and m21.
    const bool quarter = zero(device.m11()) && zero(device.m22()) && unit(device.m12()) && unit(device.m21());
    if (!straight && !quarter)
        return device;
    // Halves go up whatever the sign, a hair early: two images at x.5 whose positions
    // came out a rounding error apart still land on the same side.
    constexpr double kHalfEarly = 1e-6;
    // 10.5 becomes 11, -2.5 becomes -2, and 10.4999999 also becomes 11 thanks to the small bias.
    const double dx = std::floor(device.dx() + 0.5 + kHalfEarly);
    const double dy = std::floor(device.dy() + 0.5 + kHalfEarly);
    // Only the translation is replaced; the matrix entries keep their tiny rounding errors.
    return QTransform(device.m11(), device.m12(), device.m13(), device.m21(), device.m22(), device.m23(), dx, dy,
                      device.m33());
}
