// Which items the arrange verbs act on and which rectangle stands for each item.
// Scene coordinates throughout. GUI thread.
#pragma once

#include <QRectF>

#include <vector>

class MovableImageItem;
class QGraphicsItem;

// An item and its arrange rectangle, which a layout moves as it places the item.
struct ArrangeEntry
{
    QGraphicsItem *item = nullptr;
    QRectF rect;
};

// The item's scene bounding rectangle united with those of its attached titles.
QRectF sceneRectWithTitles(const MovableImageItem *item);

// A copy without the companion titles (text items attached to a host, which follow the
// host instead of being arranged themselves); order unchanged.
std::vector<MovableImageItem *> excludeCompanionTitles(const std::vector<MovableImageItem *> &items);
