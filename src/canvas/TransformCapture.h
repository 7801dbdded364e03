// What a rotate or scale drag remembers of one item when it starts. Every step of the
// drag is computed from these values, never from the previous step, so a drag cannot
// drift, and a cancel restores them exactly.
#pragma once

#include <QPointF>

class QGraphicsItem;

struct TransformCapture
{
    QGraphicsItem *item = nullptr;
    QPointF pos;      // in the parent's coordinates
    QPointF scenePos;
    double rotation = 0.0; // degrees
    double scale = 1.0;
};
