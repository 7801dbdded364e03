// What one frame of the board knows while it is being built: the view it draws, the
// items it found, the upload budget it has spent, and the uniform values its passes
// asked for. RhiViewport::render fills one per frame and its passes (items, large-image
// tiles, overlays) read and extend it; the last one stays readable afterwards
// (RhiViewport::lastFrame) so that tests can check the frame's decisions on any
// backend, the Null one included.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QTransform>
#include <QVector4D>

class GroupItem;
class MovableImageItem;
class QRhi;
class QRhiResourceUpdateBatch;

struct FrameContext
{
    // ---- set up at the start of the frame ----
    QRhi *rhi = nullptr;
    QRhiResourceUpdateBatch *updates = nullptr; // the frame's main batch, handed to beginPass
    QSize logicalSize;        // widget pixels
    QSize pixelSize;          // render-target pixels
    qreal devicePixelRatio = 1;
    int maxTextureSize = 0;   // 0 or less: unknown (no limit applied)
    QTransform viewTransform; // scene -> widget pixels
    double viewLod = 1;       // level of detail of viewTransform
    QColor clearColor;        // transparent with the transparent background
    bool gradientDrawn = false; // the gradient quad is the frame's first 6 vertices

    // ---- what the frame found (scene order, bottom-most first) ----
    QList<GroupItem *> groups;
    QList<MovableImageItem *> selected;
    int drawEntries = 0; // draw entries made for image-like items
    // How one image-like item reaches the GPU in this frame.
    struct DrawEntry
    {
        enum Kind { Atlas = 0, Texture = 1, VectorRaster = 2, Placeholder = 3 };
        MovableImageItem *item = nullptr;
        Kind kind = Placeholder;
        int atlasPage = -1; // atlas entries: the slot's page and thumbnail rectangle
        QRectF atlasUv;
    };
    QList<DrawEntry> entries; // scene order
    int ownSlotEntries = 0;   // texture and raster entries with a colour effect (n)

    // The dot grid: dots drawn (0 when faded out or over the cap), the fade, and the
    // colour of uniform slot 9 (alpha already multiplied by the fade).
    int gridDots = 0;
    double gridFade = 0;
    QVector4D gridColor;

    // ---- upload budget and the pending flag ----
    // Image textures and vector rasters add 1, a tile upload sets it to 2; a new
    // upload needs it below 2 (the forced texture item is exempt).
    int uploads = 0;
    // Bytes of texture rows sent this frame in bands (tile levels and the large levels
    // of item textures), within kBandBytesPerFrame; tileBytesSent counts the tiles' part.
    qint64 bandBytesSent = 0;
    qint64 tileBytesSent = 0;
    // Images whose rows went up in bands this frame: the bands read their pixels in
    // place, so the images stay alive until the frame has run its uploads.
    QList<QImage> sentLevels;
    // Something was left for a later frame; the frame asks for another one.
    bool deferred = false;
    // The atlas had work this frame (thumbnails placed or a compaction); a new page
    // was made only when atlasPagesMade is above 0.
    bool atlasRebuilt = false;
    // An overlay animates (spawn pulses were alive): the frame asked for another one.
    // Nothing is pending for that, so it does not hold back a ready frame.
    bool overlaysAnimating = false;

    // ---- counters (perf log, debug HUD, tests) ----
    int tilesUploaded = 0;
    int texturesUploaded = 0;
    int vectorRastersUploaded = 0;
    int atlasThumbnails = 0; // thumbnails put into atlas pages (sub-rectangle uploads)
    int atlasPagesMade = 0;  // new atlas pages
    qint64 bytesUploaded = 0;
    qint64 animationBytesUploaded = 0; // animation frames put into their textures

    // ---- uniform values, written into the buffers after the geometry ----
    // Quad uniform slots 10 and up: one per drawn item with its own opacity or
    // greyscale, in draw order (itemSlots[i] is slot 10 + i).
    struct ItemSlot
    {
        QVector4D colorMod;
        QVector4D effect;
    };
    QList<ItemSlot> itemSlots;
    static constexpr int kFirstItemSlot = 10;

    // Group uniform slots: group backgrounds first, then hover bands (index = slot).
    struct GroupSlot
    {
        QVector4D color;
        QVector4D rect;        // half width, half height, corner radius in pixels, 0
        QVector4D borderColor;
        QVector4D highlight;   // type, hover fade, highlighted, 0
    };
    QList<GroupSlot> groupSlots;

    // Spawn-pulse uniform slots (index = slot).
    struct PulseSlot
    {
        QVector4D color;
        QVector4D params; // half width, half height, half thickness, 0
    };
    QList<PulseSlot> pulseSlots;
};

// The group uniform values of a group's panel, or of its hover band alone (bandOnly:
// no fill, no border) at the view's level of detail.
FrameContext::GroupSlot groupUniformSlot(const GroupItem *group, double viewLod, bool bandOnly);
