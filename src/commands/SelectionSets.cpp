/*
 * Decides which items an arrange operation moves and what rectangle each one occupies. Titles are
 * handled from both sides: the filters drop them as items of their own, and the rectangle
 * functions add them to their host's area. A layout therefore reserves room for a title without
 * moving it separately.
 */
#include "commands/SelectionSets.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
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
        // Only text flagged as a title is dropped; free-standing text stays, as does anything that
        // is not text.
        if (text && text->isTitle)
            continue;
        kept.push_back(item);
    }
    return kept;
}

std::vector<QGraphicsItem *> collectTopLevelSelection(const QList<QGraphicsItem *> &items)
{
    std::vector<QGraphicsItem *> collected;
    collected.reserve(size_t(items.size()));
    for (QGraphicsItem *item : items) {
        GroupItem *group = GroupItem::fromItem(item);
        auto *board = dynamic_cast<MovableImageItem *>(item);
        if (!group && !board)
            continue;
        const auto *text = dynamic_cast<const MovableTextItem *>(item);
        if (text && text->isTitle)
            continue;
        bool carriedByGroup = false;
        // Walks the whole parent chain, not just the direct parent: an image in an unselected
        // group inside a selected group is still carried, and listing it would move it twice.
        for (QGraphicsItem *a = item->parentItem(); a && !carriedByGroup; a = a->parentItem())
            carriedByGroup = GroupItem::fromItem(a) && a->isSelected();
        if (carriedByGroup)
            continue;
        if (group) {
            // A member moved since the last relayout would leave a stale extent.
            relayoutGroupTree(group);
            // Tested only after the relayout, which brings the extent up to date.
            if (group->extent.isNull())
                continue;
        }
        collected.push_back(item);
    }
    return collected;
}

QRectF itemArrangeRect(QGraphicsItem *item, bool withTitles)
{
    if (!item)
        return QRectF();
    if (!withTitles)
        return item->sceneBoundingRect();
    if (auto *board = dynamic_cast<MovableImageItem *>(item))
        return sceneRectWithTitles(board);
    QRectF rect = item->sceneBoundingRect();
    if (GroupItem *group = GroupItem::fromItem(item)) {
        for (const MovableTextItem *title : group->titles) {
            if (title)
                rect |= title->sceneBoundingRect();
        }
    }
    return rect;
}

void uniteInto(QRectF &united, const QRectF &rect)
{
    // Tests isEmpty, not isNull, so a union with zero width or height is dropped too: a 0 x 50
    // union followed by a 20 x 20 rectangle becomes just the latter.
    united = united.isEmpty() ? rect : united.united(rect);
}
