// The selection filter: which kinds of board items a click or a rubber band may select.
#pragma once

#include <QWidget>

class QGraphicsItem;

// Flags of the selection filter: 1 images and other items, 2 text, 4 strokes; 7 everything.
enum SelectionType {
    SelectImages = 1,
    SelectText = 2,
    SelectStrokes = 4,
    SelectAll = 7,
};
using SelectionTypes = int;

class SelectionFilterBar : public QWidget
{
    Q_OBJECT
public:
    // Whether the filter mask admits the item: text needs bit 2, strokes bit 4, every
    // other item bit 1; a mask of 7 admits everything.
    static bool matches(SelectionTypes mask, QGraphicsItem *item);
};
