// The true stacking order of a scene's items.
//
// QGraphicsScene::items(order) ignores the order with the NoIndex method the board uses
// (it returns the index's insertion list), so code that needs "bottom-most first" sorts
// with the scene's own stacking rule here instead: parents before children unless a
// child stacks behind its parent, then z value, then insertion order among siblings.
#pragma once

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

// True when `upper` is drawn above `lower`.
bool stacksAbove(const QGraphicsItem *upper, const QGraphicsItem *lower);
// Every item of the scene, bottom-most first.
std::vector<QGraphicsItem *> sceneItemsBottomUp(const QGraphicsScene *scene);
