// Background removal: one click makes a connected area of similar colour transparent.
// The clicked pixel's red, green and blue, a per-channel tolerance and 4-connected
// flooding from that pixel decide the region; its pixels keep their colour and lose their
// alpha. Several selected images of one pixel size are flooded from the same position,
// each by its own colours. The tolerance is the setting "bgRemoveTolerance" (0..255,
// default 30).
//
// Pixel indices, counts and sizes are 64-bit throughout: an image may hold more pixels
// than an int counts.
#pragma once

#include "commands/ImageEditEntry.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>

#include <cstdint>
#include <vector>

class MovableImageItem;
class QGraphicsScene;
class QWidget;

// One bit per pixel, index x + y x width, set for the pixels of a region. Empty (no
// bits) for an empty region found outside the image.
struct RegionMask
{
    qint64 width = 0;
    qint64 height = 0;
    std::vector<std::uint64_t> bits;
    // The smallest rectangle holding every set pixel (inclusive bounds); minX > maxX when
    // no pixel is set.
    qint64 minX = 0, minY = 0, maxX = -1, maxY = -1;

    bool empty() const { return maxX < minX; }
    bool test(qint64 index) const { return (bits[std::size_t(index >> 6)] >> (index & 63)) & 1u; }
    bool contains(qint64 x, qint64 y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height && !bits.empty() && test(x + y * width);
    }
    void set(qint64 index) { bits[std::size_t(index >> 6)] |= std::uint64_t(1) << (index & 63); }
    // Number of set pixels.
    qint64 count() const;
};

// What a hover shows: the region's outline along pixel edges (item pixel coordinates;
// horizontal segments first, each kind joined into runs) and a copy of the image with the
// region painted in the preview colour.
struct BgRemovePreview
{
    std::vector<QLineF> segments;
    QImage overlay; // RGBA8888
};

// The armed tool: the selected still images it works on, all of one pixel size.
struct BgRemoveTool
{
    bool active = false;
    std::vector<MovableImageItem *> targets; // not owned

    // Arms the tool on the scene's selection (in selection order: still images, neither
    // animated, text, stroke, shape nor table). False when already active, when there is
    // none, or when several differ in pixel size.
    bool begin(QGraphicsScene *scene);
    // Inactive, no targets.
    void reset();
    // The entries of one removal at the scene point: every target flooded at the pixel
    // the point shows on the first target holding it (mirrored by each target's own
    // flips). Empty when inactive or when the point is on no target.
    std::vector<ImageEditEntry> apply(QPointF scenePoint, int tolerance) const;
    // The first target holding the scene point and the pixel it shows there, in the
    // target's frame as drawn (x, y truncated toward zero); false when none holds it.
    bool hitPixel(QPointF scenePoint, int *x, int *y) const;
    // Drops targets that leave the board; true when none remains.
    bool forgetItem(const MovableImageItem *item);
};

// The pixel of `item`'s stored image shown at (x, y) of its frame: mirrored by its flips.
void bgRemoveSeedFor(const MovableImageItem *item, int x, int y, int *seedX, int *seedY);

// The 4-connected region of pixels reachable from (x, y) through pixels whose red, green
// and blue each lie within `tolerance` of the seed's (alpha not compared). A seed outside
// the image, or a null image, gives an empty mask.
RegionMask floodSelectByTolerance(const QImage &image, int x, int y, int tolerance);

// The image in RGBA8888 with the region's alpha set to 0 (red, green and blue kept).
QImage applyBackgroundMask(const QImage &image, int x, int y, int tolerance);

// The region's outline and the image with the region painted in `colour` (alpha 255).
BgRemovePreview buildBgRemovePreview(const QImage &image, int x, int y, int tolerance, const QColor &colour);

// The stored tolerance (30 when missing), and storing one clamped to 0..255.
int bgRemoveTolerance();
void setBgRemoveTolerance(int value);

// The modal tolerance dialog on `parent`: a spin box and a slider kept in step; OK stores
// the value, Cancel nothing.
void openBgRemoveToleranceDialog(QWidget *parent);
