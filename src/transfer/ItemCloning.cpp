#include "transfer/ItemCloning.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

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
