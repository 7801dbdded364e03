// What the creation tools (pen, shapes) need of the view they draw in.
#pragma once

class MovableImageItem;
class QGraphicsView;

namespace creationtool {

// The view's horizontal scale factor (m11), at least 0.0001; 1 without a view. Screen
// sizes of the tools divided by it become item units.
double viewZoom(const QGraphicsView *view);

// Z value of a new item: above every board item, and at least 500000.
double newItemZValue(const QGraphicsView *view);

// Takes an item the tool made but does not keep off the board and deletes it. On the
// canvas it leaves through ImageCanvas::removeItem, so the viewport drops any raster it
// made of it before the address is freed.
void discardItem(QGraphicsView *view, MovableImageItem *item);

} // namespace creationtool
