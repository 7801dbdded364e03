// Small read-only questions about single board items, shared by the canvas's selection
// queries, hit tests and smart guides.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

// A text item, stroke, shape or table (drawn from vectors rather than pixels).
bool isNonRasterItem(const QGraphicsItem *item);
// The item as a board item (images and the items of the image family), or null for groups
// and anything else.
MovableImageItem *boardItemOf(QGraphicsItem *item);
// The item as a text item (notes and titles), or null.
MovableTextItem *textItemOf(QGraphicsItem *item);
// The box, in item coordinates, that a frame around the item fits: a table's grid (the
// margins around it only make room for its structure buttons), the bounding rectangle of
// anything else.
QRectF framedBox(const QGraphicsItem *item);
// A board item or group that can join a new group: top-level, or inside a group while
// none of its ancestors is selected.
bool isGroupableItem(const QGraphicsItem *item);
// The item or one of its ancestors is selected, or the item is a title whose host (or
// one of the host's ancestors) is: it moves with whatever is selected.
bool isEffectivelySelected(const QGraphicsItem *item);
// The platform name does not start with "wayland"; asked once per process.
bool isNonWaylandPlatform();
// Appends the item's scene bounding box when it is valid; nothing for a null item.
void collectItemSceneRect(const QGraphicsItem *item, QList<QRectF> &rects);
// A scene displacement expressed in the coordinates of the item's parent (the
// displacement itself for a top-level item).
QPointF sceneToParentOffset(QPointF sceneDelta, const QGraphicsItem *item);
// Equal within 1e-12, relative when both are non-zero and absolute otherwise: how
// commits tell a changed value from rounding noise.
bool nearlyEqual(double a, double b);
// Both coordinates nearly equal.
bool nearlyEqual(QPointF a, QPointF b);
