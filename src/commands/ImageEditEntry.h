// One image whose pixels an edit replaced: the item, its pixels before and after, and
// the encoded source the pixels before came with. The pixel-edit commands hold these.
#pragma once

#include "items/EncodedSource.h"

#include <QImage>

class MovableImageItem;

struct ImageEditEntry
{
    MovableImageItem *item = nullptr;
    QImage before;
    QImage after;
    EncodedSource beforeSource; // taken with `before`, back with it on undo
};
