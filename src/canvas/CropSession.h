// The crop tool's state and the renderers that cut items to a scene rectangle.
//
// CropSession is a plain record held by value by the canvas: the items being cropped and
// the rectangle the user drags, in scene coordinates. It never changes an item; the
// canvas turns a finished rectangle into new pixels and one undo command
// (ImageCanvas::applyCrop). The GPU frame reads the rectangle and the bounds to shade
// what lies outside and outline the rectangle.
//
// The renderers are free functions on the GUI thread; each cut is painted once, on the
// worker pool in bands of rows, from pixels the GUI thread read beforehand.
#pragma once

#include "items/EncodedSource.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>

class AnimatedImageItem;
class QGraphicsItem;
struct AnimatedCropResult;

struct CropSession
{
    QGraphicsItem *target = nullptr; // the one item of a single session; not owned
    QList<QGraphicsItem *> items;    // the items of a multi session; not owned
    QRectF bounds;                   // scene area of a multi session, fixed at its start
    QPointF anchor;                  // scene point where the current drag began
    QRectF cropRect;                 // scene rectangle, normalised; null until a drag
    int kind = 0;                    // 0 single session, 1 multi session
    bool active = false;             // from the start of a session until reset
    bool dragging = false;           // from the first press of a drag until reset

    CropSession() = default;
    CropSession(const CropSession &) = delete;
    CropSession &operator=(const CropSession &) = delete;

    // False for a null item; otherwise arms a single session on it.
    bool beginSingle(QGraphicsItem *item);
    // False for an empty list; otherwise arms a multi session confined to `bounds`.
    bool beginMulti(const QList<QGraphicsItem *> &sessionItems, const QRectF &sessionBounds);
    // A new rectangle of size 0 at the point; dragging from now on.
    void beginDrag(QPointF scenePoint);
    // The rectangle spanned by the anchor and the point.
    void updateDrag(QPointF scenePoint);
    void reset();
    // Active with a rectangle at least 2 x 2 scene units (in a single session, after
    // intersecting it with the target's scene bounding rectangle).
    bool hasValidCrop() const;
    // The area the rectangle may cover: the bounds of a multi session, the target's
    // scene bounding rectangle of a single one, null without a target.
    QRectF sceneBounds() const;
    // The session's items (the target, or the list).
    QList<QGraphicsItem *> sessionItems() const;
    // The cut of the single session's animated target to the rectangle.
    AnimatedCropResult cropTargetAnimated() const;
};

// The result of cutting one still image; the new image is null when nothing is cut.
struct StillCropResult
{
    QImage newImage;
    QPointF newPos; // in the parent's coordinates
    double newRotation = 0.0;
    QImage oldImage;
    QPointF oldPos;
    double oldRotation = 0.0;
    double oldScale = 1.0;
    bool oldFlipH = false;
    bool oldFlipV = false;
    EncodedSource oldSource; // what the old image came with
};

// The result of cutting an animation frame by frame; the new frames are empty when nothing
// is cut. The delays stay those of the frames.
struct AnimatedCropResult
{
    QList<QImage> newFrames;
    QList<int> newDelays; // ms
    QPointF newPos;       // in the parent's coordinates
    double newRotation = 0.0;
    QList<QImage> oldFrames;
    QList<int> oldDelays;
    QByteArray oldEncoded; // the animation's encoded bytes before the cut
    QPointF oldPos;
    double oldRotation = 0.0;
    double oldScale = 1.0;
    bool oldFlipH = false;
    bool oldFlipV = false;
    EncodedSource oldSource; // what the old frames came with
};

// A stroke or shape painted for a crop: the image covers `topLeft` onwards in scene units
// at `scale` scene units per pixel; null image when nothing was painted.
struct VectorRaster
{
    QImage image;
    QPointF topLeft;
    double scale = 1.0;
};

// The cut of a still image item (rehydrated first when cold).
StillCropResult cropStaticItem(QGraphicsItem *item, const QRectF &crop);
// The cut of every frame of an animation, each as renderCroppedFrame gives it. The new
// frames stay empty when the cut is under 2 x 2 or a frame cannot be cut (the caller
// checks the decode budget for all frames beforehand).
AnimatedCropResult cropAnimatedItem(AnimatedImageItem *item, const QRectF &crop);
// What `item` shows of `image` inside the scene rectangle `rect`, at the item's own pixel
// density, with its rotation and flips baked in; RGBA8888. Null when the cut would not
// fit the decode budget (nothing is allocated then).
QImage renderCroppedFrame(QGraphicsItem *item, const QImage &image, const QRectF &rect);
// The pixel size renderCroppedFrame gives for `rect` (each side at least 1).
QSize croppedFrameSize(QGraphicsItem *item, const QRectF &rect);
// A stroke or shape painted inside the crop at `scale` pixels per scene unit (at least 1,
// at most 8192 pixels on the longer side). Null image when nothing is cut or painted, or
// when the raster would not fit the decode budget.
VectorRaster rasterizeForCrop(QGraphicsItem *item, const QRectF &crop, double scale);
// The pixel size rasterizeForCrop gives; empty when the cut is under 2 x 2.
QSize vectorRasterSize(QGraphicsItem *item, const QRectF &crop, double scale);
// Angle (degrees) and scale of the scene transform of the item's parent; 0 and 1 without
// a parent or for a degenerate transform.
void parentSceneRotation(QGraphicsItem *item, double *angle, double *scale);
