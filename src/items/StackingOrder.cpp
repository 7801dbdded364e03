#include "items/StackingOrder.h"

#include <QGraphicsScene>
// The scene's own stacking comparison (a friend of QGraphicsItem) lives in the private
// header; it is the rule the scene's sorted indexes use.
#include <QtWidgets/private/qgraphicsitem_p.h>

#include <algorithm>

bool stacksAbove(const QGraphicsItem *upper, const QGraphicsItem *lower)
{
    return qt_closestItemFirst(upper, lower);
}

std::vector<QGraphicsItem *> sceneItemsBottomUp(const QGraphicsScene *scene)
{
    std::vector<QGraphicsItem *> items;
    if (!scene)
        return items;
    const QList<QGraphicsItem *> all = scene->items();
    items.assign(all.cbegin(), all.cend());
    std::stable_sort(items.begin(), items.end(), qt_closestItemLast);
    return items;
}
