#include "widgets/SelectionFilterBar.h"

#include "items/MovableImageItem.h"

bool SelectionFilterBar::matches(SelectionTypes mask, QGraphicsItem *item)
{
    if ((mask & SelectAll) == SelectAll)
        return true;
    auto *board = dynamic_cast<MovableImageItem *>(item);
    if (board && board->isTextItem())
        return mask & SelectText;
    if (board && board->isDrawItem())
        return mask & SelectStrokes;
    return mask & SelectImages;
}
