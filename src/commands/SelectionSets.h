// Which items the arrange verbs act on and which rectangle stands for each item.
// Scene coordinates throughout. GUI thread.
#pragma once

#include <QList>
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

// The items an align or stack acts on, in the order of `items` (normally the scene's
// selection): images, text items and groups, without companion titles (their host carries
// them), without items whose ancestor group is selected (the group moves them) and without
// groups that have no members. Groups are relaid out (nested groups first) before their
// extent is read.
std::vector<QGraphicsItem *> collectTopLevelSelection(const QList<QGraphicsItem *> &items);

// The rectangle that stands for an item in a layout. With titles: a board item's rectangle
// with its titles, a group's framed bounding rectangle united with its attached titles, or
// any other item's bounding rectangle. Without titles: the item's own bounding rectangle.
QRectF itemArrangeRect(QGraphicsItem *item, bool withTitles);

// A running union in which an empty union is replaced by the next rectangle.
void uniteInto(QRectF &united, const QRectF &rect);
