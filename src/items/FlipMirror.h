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

// The item's flips as a mirror of item coordinates about `centre`. Identity for an item
// drawn as it is stored.
inline QTransform flipMirrorAbout(const MovableImageItem *item, const QPointF &centre)
{
    if (!item || (!item->flippedH && !item->flippedV))
        return QTransform();
    return QTransform(item->flippedH ? -1.0 : 1.0, 0.0, 0.0, item->flippedV ? -1.0 : 1.0,
                      item->flippedH ? 2.0 * centre.x() : 0.0, item->flippedV ? 2.0 * centre.y() : 0.0);
}

// The mirror the item is drawn with: about the centre of its bounds.
inline QTransform drawnMirror(const MovableImageItem *item)
{
    return item ? flipMirrorAbout(item, item->boundingRect().center()) : QTransform();
}

// The item point `p` mirrored as the item's flips draw it.
inline QPointF mirroredAsDrawn(const MovableImageItem *item, const QPointF &p)
{
    return drawnMirror(item).map(p);
}
