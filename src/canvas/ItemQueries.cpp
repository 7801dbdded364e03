/*
 * Answers questions about scene items for the canvas code: what kind an item is, whether it may be
 * grouped, whether a selection reaches it, and how scene rectangles and offsets relate to it. The
 * kind tests build on one cast by type number, and the selection tests walk up the parent chain.
 * The functions change no item, and the casts return null for an item of another kind.
 */
#include "canvas/ItemQueries.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

MovableImageItem *boardItemOf(QGraphicsItem *item)
{
    // The static cast relies on the type number alone, so a subclass counts as a board item only
    // while its type() still returns this value.
    return item && item->type() == MovableImageItem::Type ? static_cast<MovableImageItem *>(item) : nullptr;
}

MovableTextItem *textItemOf(QGraphicsItem *item)
{
    // The kind test first: it is cheap, and false for nearly every item of a large board.
    MovableImageItem *board = boardItemOf(item);
    return board && board->isTextItem() ? dynamic_cast<MovableTextItem *>(board) : nullptr;
}

bool isNonRasterItem(const QGraphicsItem *item)
{
    const MovableImageItem *board = boardItemOf(const_cast<QGraphicsItem *>(item));
    return board && (board->isTextItem() || board->isDrawItem() || board->isAnnotationItem() || board->isTableItem());
}

QRectF framedBox(const QGraphicsItem *item)
{
    const MovableImageItem *board = boardItemOf(const_cast<QGraphicsItem *>(item));
    if (board && board->isTableItem()) {
        if (const auto *table = dynamic_cast<const TableItem *>(board))
            return table->gridRect();
    }
    return item->boundingRect();
}

bool isGroupableItem(const QGraphicsItem *item)
{
    if (!item)
        return false;
    auto *mutableItem = const_cast<QGraphicsItem *>(item);
    if (!dynamic_cast<MovableImageItem *>(mutableItem) && !GroupItem::fromItem(mutableItem))
        return false;
    QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return true;
    if (!GroupItem::fromItem(parent))
        return false;
    // The walk starts at the parent, so the item's own selection does not matter; a selected group
    // further up already carries the item.
    for (QGraphicsItem *a = parent; a; a = a->parentItem()) {
        if (a->isSelected())
            return false;
    }
    return true;
}

namespace {

bool selfOrAncestorSelected(const QGraphicsItem *item)
{
    for (const QGraphicsItem *a = item; a; a = a->parentItem()) {
        if (a->isSelected())
            return true;
    }
    return false;
}

} // namespace

bool isEffectivelySelected(const QGraphicsItem *item)
{
    if (selfOrAncestorSelected(item))
        return true;
    // A title goes wherever its host goes.
    const auto *title = dynamic_cast<const MovableTextItem *>(item);
    return title && title->host && selfOrAncestorSelected(title->host);
}

bool isNonWaylandPlatform()
{
    // The first call fixes the answer for the whole run, so it must come after the application
    // object exists.
    static const bool nonWayland = !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    return nonWayland;
}

void collectItemSceneRect(const QGraphicsItem *item, QList<QRectF> &rects)
{
    if (!item)
        return;
    const QRectF r = item->sceneBoundingRect();
    // A rectangle with zero width or height is not valid and is left out.
    if (r.isValid())
        rects.append(r);
}

QPointF sceneToParentOffset(QPointF sceneDelta, const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item ? item->parentItem() : nullptr;
    if (!parent)
        return sceneDelta;
    // Mapping a point also applies the parent's position, and subtracting the mapped origin
    // removes it. With a parent at (100, 0) and scale 2, a delta of (10, 0) gives -45 - (-50) = 5.
    return parent->mapFromScene(sceneDelta) - parent->mapFromScene(QPointF(0, 0));
}

bool nearlyEqual(double a, double b)
{
    if (a == b)
        return true;
    // A relative tolerance could never match zero, so an absolute one applies here.
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    // The tolerance grows with the values: a difference of 5e-10 is equal near 1000 but not near
    // 1.
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}

bool nearlyEqual(QPointF a, QPointF b)
{
    return nearlyEqual(a.x(), b.x()) && nearlyEqual(a.y(), b.y());
}
