// The triangles of one frame of the board, and the draw commands that consume them.
//
// Every frame is one list of independent triangles in widget pixels (y downwards),
// four floats per vertex: x, y, u, v. Textured items, atlas thumbnails and tiles are
// quads; outlines, handles, shading and similar overlays are solid shapes with
// texture coordinates (0, 0), which sample the viewport's 1 x 1 white texture so the
// shape takes the colour of its uniform slot. The emitters only append floats; the
// frame uploads the list once and draws it in runs (DrawCommand).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <vector>

class QGraphicsItem;
class QRhiShaderResourceBindings;

// One draw call, in drawing order.
struct DrawCommand
{
    QRhiShaderResourceBindings *bindings = nullptr;
    int uniformSlot = 0;  // dynamic uniform offset = slot x the pipeline's stride
    int firstVertex = 0;
    int vertexCount = 0;  // 0 for the grid, drawn instanced
    bool premultiplied = false; // premultiplied quad pipeline (vector rasters)
    // Opaque quad pipeline (no blending): every texel drawn has alpha 255 and the
    // uniform slot keeps it, so the blend would give the source colour anyway.
    bool opaque = false;
    bool grid = false;
    bool group = false;
    bool pulse = false;
};

class FrameGeometry
{
public:
    static constexpr int kFloatsPerVertex = 4;

    FrameGeometry();

    // ---- quads ----
    // Axis-aligned rectangle (x0, y0)-(x1, y1) with texture rectangle (ua, va)-(ub, vb):
    // triangles top-left, bottom-left, top-right and top-right, bottom-left, bottom-right.
    void emitQuad(float x0, float y0, float x1, float y1, float ua, float va, float ub, float vb);
    // The same two triangles for any quadrilateral (p0 top-left, p1 top-right,
    // p2 bottom-left, p3 bottom-right).
    void emitQuadPoints(QPointF p0, QPointF p1, QPointF p2, QPointF p3, float ua, float va, float ub, float vb);
    // A rectangle mapped by `transform` through its two corners (no rotation allowed),
    // texture (0, 0)-(1, 1); nothing for a rectangle without area.
    void emitRectQuad(const QRectF &rect);
    // A rectangle mapped corner by corner by `transform` (rotation allowed); nothing
    // for a rectangle without area.
    void emitTransformedQuad(const QRectF &rect, float ua, float va, float ub, float vb);

    // The item (W x H in item units, drawn from texture rectangle (ua, va)-(ub, vb) of
    // a tw x th texture) as it would look cropped or extended to `preview`; where the
    // preview reaches beyond the item, the outermost texel row or column is stretched
    // over the extension. Sets `transform` to itemTransform.
    void emitCropPreviewQuads(const QTransform &itemTransform, QSizeF itemSize, const QRectF &preview,
                              float ua, float va, float ub, float vb, QSize textureSize);

    // ---- solid shapes (u = v = 0) ----
    // A line of the given width centred on the segment; nothing below 0.000001 length.
    void emitSegment(float x0, float y0, float x1, float y1, float width);
    // An arc drawn as `segments` thick pieces; angles in degrees, the point at angle t
    // being centre + radius x (cos t, -sin t): positive sweeps turn anticlockwise on screen.
    void emitArc(float cx, float cy, float radius, float startDegrees, float sweepDegrees, float width, int segments);
    // A filled disc: a fan of 12 triangles.
    void emitDisc(float cx, float cy, float radius);
    // A filled sector, angles in radians growing clockwise on screen: a fan of
    // max(ceil(|sweep| / 2 pi x 12), 1) triangles.
    void emitPie(float cx, float cy, float radius, float startRadians, float sweepRadians);

    // ---- batching ----
    // Opens a run of atlas quads on `page` when the open run is on another page
    // (closing that one first).
    void beginAtlasRun(int page, QRhiShaderResourceBindings *pageBindings);
    // Closes the open run of atlas quads into one DrawCommand on uniform slot 0.
    void flushBatch();
    // Appends a command covering the vertices emitted since `firstVertex`; nothing
    // when there are none.
    void pushCommand(QRhiShaderResourceBindings *bindings, int uniformSlot, int firstVertex,
                     bool premultiplied = false);
    // The same, except that vertices emitted right after those of the last command, with
    // its bindings and slot on the plain blended pipeline, lengthen that command: a run of
    // such quads is one draw call.
    void pushJoinedCommand(QRhiShaderResourceBindings *bindings, int uniformSlot, int firstVertex);

    int vertexCount() const { return static_cast<int>(vertices.size()) / kFloatsPerVertex; }
    void clear();

    std::vector<float> vertices;
    std::vector<DrawCommand> commands;
    QTransform transform; // used by emitRectQuad and emitTransformedQuad

    // The open atlas run: its page (-1 when none), first vertex and bindings.
    int atlasPage = -1;
    int atlasRunFirstVertex = 0;
    QRhiShaderResourceBindings *atlasRunBindings = nullptr;

private:
    void vertex(float x, float y, float u, float v);
    void vertex(QPointF p, float u, float v) { vertex(float(p.x()), float(p.y()), u, v); }
};

// True when the item is drawn with its own opacity or greyscale effect: opacity not
// fuzzily 1, or a greyscale image. Such items take a uniform slot of their own and
// are never drawn from the atlas.
bool itemHasColorEffect(const QGraphicsItem *item);
