// An item's own GPU texture in the viewport (used when the atlas thumbnail is not
// enough, and for the live erase preview). The entry owns its texture and bindings, and
// the texture on its way in: whoever erases an entry releases them all
// (RhiViewport::releaseItemTexture).
#pragma once

#include <QHash>
#include <QImage>
#include <QRectF>

class QRhiShaderResourceBindings;
class QRhiTexture;

// A finer level of a still image on its way into a texture of its own: a level too large
// to go up within one frame is sent a band of rows per frame while the texture the entry
// holds is still drawn, and takes that texture's place once its last row has gone up.
struct IncomingTexture
{
    QRhiTexture *texture = nullptr; // null: nothing on its way
    // A blank texture made ahead on a worker and wrapped: its GL name, deleted with it.
    quint32 nativeTexture = 0;
    QImage pixels;     // the level being sent (shares the item's level)
    int level = -1;
    int serial = 0;
    int sentRows = 0;  // rows of `pixels` sent so far, from the top
    bool opaque = true; // every row sent so far has alpha 255 throughout
};

struct ItemTexture
{
    QRhiTexture *texture = nullptr;
    QRhiShaderResourceBindings *bindings = nullptr;
    int level = 0;  // mip level held (vector items: raster scale key)
    int serial = 0; // display serial it was made from; -1 when made by the erase preview
    qint64 lastDrawnNs = 0; // frame clock at the last frame that drew it (or made it)
    bool opaque = false; // every texel has alpha 255 (it may be drawn without blending)
    // A playing animation's frames already checked for opacity, by image cache key: the
    // frames do not change while it plays, so each is scanned once, not once a frame.
    QHash<qint64, bool> frameOpaque;
    // A stroke being drawn (or a table being edited) keeps its raster on the CPU too, so
    // the next points (or keys) are painted into it and only their rectangle is uploaded:
    // the bounds and scale it was made at.
    QImage cpuRaster;
    QRectF rasterBounds;
    double rasterScale = 0;
    // The item rectangle a vector raster covers when it is not the item's bounds: a stroke
    // being drawn is rastered with room to grow into. Null: the item's bounding rectangle.
    QRectF coveredBounds;
    // A texture made ahead on a worker and wrapped: its GL name, deleted with the texture.
    quint32 nativeTexture = 0;
    IncomingTexture incoming;
};
