// One image whose pixels an edit replaced: the item and its pixels before and after.
// The pixel-edit commands hold these.
#pragma once

#include <QImage>

class MovableImageItem;

struct ImageEditEntry
{
    MovableImageItem *item = nullptr;
    QImage before;
    QImage after;
};
