// Undo commands that replace an item's pixels: the crop of one still image, the crop of
// one animation frame by frame, and the crop of several items at once, which may swap
// strokes and shapes for raster copies.
//
// The caller has applied the new pixels before the push, so the first redo of a pixel
// crop does nothing (a multi crop performs its raster swaps in its first redo). Both
// commands hold whole images: they are memory-aware, and once the undo budget released
// them they do nothing.
#pragma once

#include "commands/MemoryAwareUndoCommand.h"
#include "items/EncodedSource.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>

class AnimatedImageItem;
class GroupItem;
class ImageCanvas;
class MovableImageItem;
class QGraphicsItem;

// Puts one side of a still crop on the item: pixels, position, rotation, scale and flips,
// then marks it edited (or, given the encoded source the pixels came with, puts that
// back), refreshes it on the GPU, relayouts its group and re-places its titles.
void applyStillCropSide(ImageCanvas *canvas, MovableImageItem *item, const QImage &image, QPointF pos,
                        double rotation, double scale, bool flipH, bool flipV,
                        const EncodedSource *restored = nullptr);

// Puts one side of an animated crop on the item: frames, delays and encoded bytes (empty
// bytes: a frame blob is written again at the next save), then the placement and flips as
// for a still crop, the edited mark (or the encoded source put back) and a refresh of the
// item on the GPU. Titles are re-placed above the item only when `repositionTitles` is set.
void applyAnimatedCropSide(ImageCanvas *canvas, AnimatedImageItem *item, const QList<QImage> &frames,
                           const QList<int> &delays, const QByteArray &encoded, QPointF pos, double rotation,
                           double scale, bool flipH, bool flipV, bool repositionTitles = true,
                           const EncodedSource *restored = nullptr);

class CropCommand : public MemoryAwareUndoCommand
{
public:
    // "Crop". The new flips are always false: a crop bakes the mirror into the pixels.
    CropCommand(ImageCanvas *canvas, MovableImageItem *item, const QImage &newImage, QPointF newPos,
                double newRotation, const QImage &oldImage, QPointF oldPos, double oldRotation, double scale,
                bool oldFlipH, bool oldFlipV, QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    // Bytes of the new image plus the old image and its encoded source.
    qint64 memoryBytes() const override;

    MovableImageItem *croppedItem() const { return item; }
    // The edge crop and extend keep the mirror instead of baking it: its redo puts these
    // flips back rather than clearing them.
    void setNewFlips(bool flipH, bool flipV)
    {
        newFlipH = flipH;
        newFlipV = flipV;
    }
    // The encoded source the old image came with, which undo puts back with it.
    void setOldSource(const EncodedSource &source) { oldSource = source; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    ImageCanvas *canvas = nullptr;
    MovableImageItem *item = nullptr;
    QImage newImage;
    QImage oldImage;
    QPointF newPos;
    QPointF oldPos;
    double newRotation = 0.0;
    double oldRotation = 0.0;
    double scale = 1.0;
    bool oldFlipH = false;
    bool oldFlipV = false;
    bool newFlipH = false;
    bool newFlipV = false;
    EncodedSource oldSource;
    bool skipFirstRedo = true;
};

class CropAnimatedCommand : public MemoryAwareUndoCommand
{
public:
    // "Crop Animation". The new side has no encoded bytes; the new flips are false.
    // `oldSource` is the encoded source the old frames came with.
    CropAnimatedCommand(ImageCanvas *canvas, AnimatedImageItem *item, QList<QImage> &&newFrames,
                        QList<int> &&newDelays, QPointF newPos, double newRotation, QList<QImage> &&oldFrames,
                        QList<int> &&oldDelays, QByteArray &&oldEncoded, QPointF oldPos, double oldRotation,
                        double scale, bool oldFlipH, bool oldFlipV, EncodedSource oldSource = {},
                        QUndoCommand *parent = nullptr);

    // Drops both frame lists and the old encoded bytes; the delays are kept.
    void releaseMemory() override;
    // Bytes of the new and old frames plus the old encoded bytes and source.
    qint64 memoryBytes() const override;

    AnimatedImageItem *croppedItem() const { return item; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    ImageCanvas *canvas = nullptr;
    AnimatedImageItem *item = nullptr;
    QList<QImage> newFrames;
    QList<QImage> oldFrames;
    QList<int> newDelays;
    QList<int> oldDelays;
    QByteArray oldEncoded;
    QPointF newPos;
    QPointF oldPos;
    double newRotation = 0.0;
    double oldRotation = 0.0;
    double scale = 1.0;
    bool oldFlipH = false;
    bool oldFlipV = false;
    EncodedSource oldSource;
    bool skipFirstRedo = true;
};

class MultiCropCommand : public MemoryAwareUndoCommand
{
public:
    struct StillCrop
    {
        MovableImageItem *item = nullptr;
        QImage newImage;
        QImage oldImage;
        QPointF newPos;
        QPointF oldPos;
        double newRotation = 0.0;
        double oldRotation = 0.0;
        double scale = 1.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
        EncodedSource oldSource; // what the old image came with
    };
    struct AnimatedCrop
    {
        AnimatedImageItem *item = nullptr;
        QList<QImage> newFrames;
        QList<QImage> oldFrames;
        QList<int> newDelays;
        QList<int> oldDelays;
        QByteArray oldEncoded; // the animation's encoded bytes before the crop
        QPointF newPos;
        QPointF oldPos;
        double newRotation = 0.0;
        double oldRotation = 0.0;
        double scale = 1.0;
        bool oldFlipH = false;
        bool oldFlipV = false;
        EncodedSource oldSource; // what the old frames came with
    };
    // A stroke or shape and the raster copy that takes its place (convert) or shows
    // beside it while the stroke or shape is hidden (keepVectorItem).
    struct RasterSwap
    {
        QGraphicsItem *vectorItem = nullptr;
        MovableImageItem *rasterCopy = nullptr;
        GroupItem *group = nullptr; // the vector item's innermost group, or null
        double z = 0.0;             // the vector item's stacking value
        bool keepVectorItem = false;
    };

    // "Crop".
    explicit MultiCropCommand(ImageCanvas *canvas, QUndoCommand *parent = nullptr);
    // Deletes the replaced strokes and shapes while the copies are on the board, else the
    // copies; a kept (hidden) stroke or shape is never deleted.
    ~MultiCropCommand() override;

    void addStillCrop(StillCrop &&crop);
    void addAnimatedCrop(AnimatedCrop &&crop);
    void addRasterSwap(RasterSwap &&swap);
    bool isEmpty() const { return stillCrops.isEmpty() && animatedCrops.isEmpty() && rasterSwaps.isEmpty(); }

    void releaseMemory() override;
    // Still crops: new plus old image; animated crops: both frame lists plus the old
    // encoded bytes; raster swaps: 4 bytes per pixel of each copy.
    qint64 memoryBytes() const override;

    const QList<StillCrop> &stills() const { return stillCrops; }
    const QList<AnimatedCrop> &animations() const { return animatedCrops; }
    const QList<RasterSwap> &swaps() const { return rasterSwaps; }
    bool rasterCopiesOnBoard() const { return swapped; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    void swapIn();
    void swapOut();

    ImageCanvas *canvas = nullptr;
    QList<StillCrop> stillCrops;
    QList<AnimatedCrop> animatedCrops;
    QList<RasterSwap> rasterSwaps;
    bool skipFirstRedo = true;
    bool swapped = false;
};
