/*
 * Copies board items, groups and titles, and ties the copied titles to the copied hosts. Cloning a
 * group walks its children depth first and records each source and its clone in a CloneMap.
 * linkClonedTitles reads that map, so it has to run once the whole tree is cloned: a title missing
 * from the map counts as lying outside the group. cloneTitle handles a single title and places it
 * by scene coordinates instead.
 */
#include "transfer/ItemCloning.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"

void collectGroupImages(GroupItem *group, std::vector<MovableImageItem *> &out)
{
    if (!group)
        return;
    for (QGraphicsItem *child : group->childItems()) {
        // A child that is neither a board item nor a group is passed over, and nothing below it is
        // searched.
        if (auto *image = dynamic_cast<MovableImageItem *>(child))
            out.push_back(image);
        else if (GroupItem *nested = GroupItem::fromItem(child))
            collectGroupImages(nested, out);
    }
}

MovableImageItem *cloneCanvasItem(const MovableImageItem *item)
{
    if (!item)
        return nullptr;
    // The derived kinds are tested before the plain image at the end, since each of them is a
    // MovableImageItem too. A new kind without a branch of its own would be copied as a plain
    // image and lose whatever its class adds.
    if (const auto *text = dynamic_cast<const MovableTextItem *>(item))
        return new MovableTextItem(*text);
    if (const auto *stroke = dynamic_cast<const DrawItem *>(item))
        return new DrawItem(*stroke);
    if (const auto *shape = dynamic_cast<const AnnotationItem *>(item))
        return new AnnotationItem(*shape);
    // Every cell gets a document of its own: the copy is edited apart from the original.
    if (const auto *table = dynamic_cast<const TableItem *>(item))
        return new TableItem(*table);
    if (const auto *animated = dynamic_cast<const AnimatedImageItem *>(item))
        return new AnimatedImageItem(*animated);
    return new MovableImageItem(*item);
}

GroupItem *cloneGroupItem(GroupItem *group, ImageCanvas *canvas, CloneMap &map)
{
    if (!group)
        return nullptr;
    auto *clone = new GroupItem(canvas, nullptr);
    clone->setColor(group->color);
    clone->setCornerRadius(group->cornerRadius);
    map.insert(group, clone);
    for (QGraphicsItem *child : group->childItems()) {
        QGraphicsItem *childClone = nullptr;
        if (GroupItem *nested = GroupItem::fromItem(child)) {
            childClone = cloneGroupItem(nested, canvas, map);
        } else if (auto *item = dynamic_cast<MovableImageItem *>(child)) {
            childClone = cloneCanvasItem(item);
            map.insert(child, childClone);
        } else {
            continue; // decorations are not members
        }
        // Positions are relative to the parent, and Qt keeps those numbers when the parent is set:
        // a child at (10, 20) in the group has its clone at (10, 20) in the new one.
        childClone->setPos(child->pos());
        childClone->setRotation(child->rotation());
        childClone->setScale(child->scale());
        childClone->setOpacity(child->opacity());
        childClone->setZValue(child->zValue());
        childClone->setParentItem(clone);
    }
    clone->setExtent(group->extent);
    return clone;
}

std::vector<MovableTextItem *> titlesOf(const QGraphicsItem *item)
{
    if (!item)
        return {};
    if (const auto *group = qobject_cast<const GroupItem *>(item->toGraphicsObject()))
        return group->titles;
    if (const auto *board = dynamic_cast<const MovableImageItem *>(item))
        return board->attachedTitles;
    return {};
}

MovableTextItem *cloneTitle(const MovableTextItem *title, QGraphicsItem *host, QPointF offset, QPointF delta,
                            ImageCanvas *canvas)
{
    if (!title)
        return nullptr;
    // The cast holds because cloneCanvasItem tests for a text item first and then returns a
    // MovableTextItem.
    auto *clone = static_cast<MovableTextItem *>(cloneCanvasItem(title));
    // The clone has no parent yet, so its position is a scene position: a title at (100, 50) with
    // a delta of (20, 20) goes to (120, 70).
    clone->setPos(title->scenePos() + delta);
    clone->setRotation(title->rotation());
    clone->setScale(title->scale());
    clone->setOpacity(title->opacity());
    clone->setZValue(title->zValue());
    if (canvas)
        canvas->addItem(clone);
    if (host) {
        clone->attachTo(host);
        // Set before followHost, which places the title from it.
        clone->titleOffset = offset;
        clone->followHost();
    }
    return clone;
}

void linkClonedTitles(const CloneMap &map,
                      const std::function<void(MovableTextItem *title, QGraphicsItem *hostClone)> &outside)
{
    for (auto entry = map.cbegin(); entry != map.cend(); ++entry) {
        for (MovableTextItem *title : titlesOf(entry.key())) {
            // A title that was not cloned gives null here, and the cast keeps it null, so it goes
            // to `outside`. The hash has no fixed order, so neither have these calls.
            if (auto *inside = dynamic_cast<MovableTextItem *>(map.value(title, nullptr))) {
                inside->attachTo(entry.value());
                inside->titleOffset = title->titleOffset;
                inside->followHost();
            } else if (outside) {
                outside(title, entry.value());
            }
        }
    }
}
