#include "commands/SelectionSets.h"

#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

QRectF sceneRectWithTitles(const MovableImageItem *item)
{
    if (!item)
        return QRectF();
    QRectF rect = item->sceneBoundingRect();
    for (const MovableTextItem *title : item->attachedTitles) {
        if (title)
            rect |= title->sceneBoundingRect();
    }
    return rect;
}

std::vector<MovableImageItem *> excludeCompanionTitles(const std::vector<MovableImageItem *> &items)
{
    std::vector<MovableImageItem *> kept;
    kept.reserve(items.size());
    for (MovableImageItem *item : items) {
        const auto *text = dynamic_cast<const MovableTextItem *>(item);
        if (text && text->isTitle)
            continue;
        kept.push_back(item);
    }
    return kept;
}
