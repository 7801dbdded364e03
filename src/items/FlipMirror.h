// The mirror a flipped board item is drawn with. A flip turns the item's picture over
// about the centre of its bounds (horizontally, vertically or both) without touching its
// position, rotation or scale, so everything that relates a pointer to what the item
// shows - hit areas, handles, caret placement - goes through this map in item
// coordinates. The mirror is its own inverse: the same map takes a stored point to where
// it is drawn and a drawn point back to the stored one.
#pragma once

#include "items/MovableImageItem.h"

#include <QPointF>
#include <QTransform>

// Identity for an item drawn as it is stored.
inline QTransform drawnMirror(const MovableImageItem *item)
{
    if (!item || (!item->flippedH && !item->flippedV))
        return QTransform();
    const QPointF c = item->boundingRect().center();
    return QTransform(item->flippedH ? -1.0 : 1.0, 0.0, 0.0, item->flippedV ? -1.0 : 1.0,
                      item->flippedH ? 2.0 * c.x() : 0.0, item->flippedV ? 2.0 * c.y() : 0.0);
}

// The item point `p` mirrored as the item's flips draw it.
inline QPointF mirroredAsDrawn(const MovableImageItem *item, const QPointF &p)
{
    if (!item || (!item->flippedH && !item->flippedV))
        return p;
    const QPointF c = item->boundingRect().center();
    return QPointF(item->flippedH ? 2.0 * c.x() - p.x() : p.x(), item->flippedV ? 2.0 * c.y() - p.y() : p.y());
}
