// The canvas's pixel eraser: erases pixels of one still image with a round brush.
//
// A press starts a stroke on the image; every pointer move stamps a round-capped segment
// into a working copy of the image's pixels with DestinationOut (making them transparent);
// the release installs the working copy in the item and hands back the pixels before and
// after, from which the canvas builds its undo entry. While a stroke runs the item's own
// pixels, mip chain and atlas thumbnail stay untouched: the working copy reaches the
// screen through the GPU viewport's erase preview, which re-uploads only the rectangles
// stamped since its last upload, at most every 32 ms.
//
// The brush size follows image pixels (the same image area at every zoom) or screen
// pixels. A plain record held by the canvas; GUI thread only. Handing the finished
// stroke to the undo stack is the caller's job.
#pragma once

#include "items/EncodedSource.h"
#include "items/StrokeSmoother.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QList>

#include <functional>

class MovableImageItem;
class QGraphicsView;

// One finished stroke: the item (null when there was no stroke), its pixels before and
// after the stroke, and the encoded source the pixels before came with.
struct EraseStrokeResult
{
    MovableImageItem *item = nullptr;
    QImage before;
    QImage after;
    EncodedSource beforeSource;
};

class EraseController
{
public:
    enum SizeMode : int {
        ImagePixels = 0,  // the brush covers the same image area at every zoom
        ScreenPixels = 1, // the brush keeps its size on screen
    };

    // Why the last beginStroke returned false.
    enum class Refusal {
        None,
        NotReady,   // inactive, no view or no item
        NoPixels,   // the item has no pixels, even after decoding a cold one
        NoMemory,   // the working copy could not be allocated
    };

    // Inactive, brush 30, smoothing on, image pixels; then the "erase/..." settings.
    EraseController();
    EraseController(const EraseController &) = delete;
    EraseController &operator=(const EraseController &) = delete;

    // Attaches to `view` (an ImageCanvas receives the preview calls); no target.
    void activate(QGraphicsView *view);
    // Abandons a stroke in progress (see abandonStroke) and detaches.
    void deactivate();
    // A stroke in progress ends without a trace: the preview is cleared and the viewport
    // re-reads the item, whose pixels, encoded bytes and saved state were never touched.
    // Nothing between strokes.
    void abandonStroke();

    // Starts a stroke on `item` at the scene point: decodes a cold item first, copies its
    // pixels into the working copy, stamps a dot and starts the preview. False (see
    // `refusal`) when inactive, without a view or an item, without pixels, or when the
    // working copy cannot be allocated.
    bool beginStroke(MovableImageItem *item, const QPointF &scenePoint);
    // A pointer sample: stamps the segment from the last point (samples under 2 viewport
    // pixels from the last one are dropped) and refreshes the preview when 32 ms passed.
    void extendStroke(const QPointF &scenePoint);
    // Ends the stroke: the working copy goes into the item (marked edited, re-read by the
    // viewport) and the result holds the item and both images; an empty result when no
    // stroke ran. Never installs a null image.
    EraseStrokeResult finishStroke();

    // Brush diameter in the target's image pixels: in screen-pixel mode the brush size
    // divided by the target's scale on screen (its scene scale, parent groups included,
    // times the view's zoom); otherwise the brush size.
    double brushDiameterInImage() const;
    // Brush diameter in screen pixels over `item` (the cursor's ring): in screen-pixel
    // mode the brush size; otherwise the brush size times the zoom and the item's scene
    // scale (1 without a view or an item).
    double brushDiameterOnScreen(MovableImageItem *item) const;
    // The scene point in the target's image pixels, mirrored for flipped items (flips
    // are painted mirrors, not part of the item's transform); the point itself without a
    // target.
    QPointF toImagePoint(const QPointF &scenePoint) const;

    // Each stores the value and writes its "erase/..." key at once; the next stamp uses it.
    void setBrushSize(int size); // clamped to [1, 200]
    void setSmoothing(bool on);
    void setSizeMode(int mode);

    bool stroking() const { return target != nullptr; }

    // Whether the eraser works on `item`: a still image, not text, a stroke, a table or
    // an annotation.
    static bool erasable(const MovableImageItem *item);

    static constexpr int kMinBrushSize = 1;
    static constexpr int kMaxBrushSize = 200;
    // Shortest time between two preview uploads during a stroke.
    static constexpr qint64 kFlushIntervalMs = 32;

    // Fields, in the order of the eraser's data model.
    QGraphicsView *view = nullptr; // the canvas; null while inactive
    MovableImageItem *target = nullptr; // the image being erased; null between strokes
    bool active = false;
    int brushSize = 30; // brush diameter, 1..200
    bool smoothing = true;
    int sizeMode = ImagePixels;
    QImage before;  // the target's pixels when the stroke began
    EncodedSource beforeSource; // ... and their encoded source
    QImage working; // its own copy of `before`, into which the strokes are stamped
    QPointF lastPoint; // last stamped point, image pixels
    bool hasLast = false;
    StrokeSmoother smoother{0.25}; // its factor is set anew for every sample
    double lastScreenX = 0; // viewport pixels of the last accepted sample
    double lastScreenY = 0;
    QElapsedTimer flushTimer; // time since the last preview flush; started with the stroke
    QRect dirty; // image pixels changed since the last flush; null when none
    bool overlayActive = false; // the GPU preview was started for this stroke
    // Every image pixel the stroke stamped so far: at the release only these parts of
    // the item's mip levels are computed again.
    QList<QRect> stamped;

    Refusal refusal = Refusal::None;
    // Milliseconds of a monotonic clock in place of `flushTimer`, so that the upload
    // throttle can be exercised without waiting; empty: `flushTimer`.
    std::function<qint64()> flushClock;

private:
    void stampSegment(QPointF a, QPointF b);
    void flush();
    void restartFlushClock();
    qint64 msSinceFlush() const;
    // The image the preview shows: `working`'s pixels without a share of its buffer, so
    // stamping never has to copy the whole image while the viewport holds it.
    QImage previewImage() const;
    // The target's scale on the board: its scene transform's x axis length.
    static double sceneScaleOf(const MovableImageItem *item);
    double viewZoom() const;
    void clearStrokeState();

    qint64 flushClockStartMs = 0;
};
