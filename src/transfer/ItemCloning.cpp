#include "transfer/ItemCloning.h"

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
