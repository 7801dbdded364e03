// The canvas's state for dragging out a new table.
//
// While the table creation mode is on, a press puts a 1 x 1 table at the press point and
// each move sizes it in whole cells: the drag counts 40 by 30 screen pixels per column and
// row at the zoom at which the table was begun (between 1 and 64 of each), and the table
// always spans from the press point towards the pointer. The new table gets the item
// scale that cancels that zoom, so it shows at the same size on screen at every zoom.
// The release hands the table to the canvas for its undo command.
//
// A plain record held by value by the canvas; GUI thread only.
#pragma once

#include <QPointF>

class ImageCanvas;
class TableItem;

class TableTool
{
public:
    // Screen pixels per column and per row while dragging.
    static constexpr double kColumnPixels = 40;
    static constexpr double kRowPixels = 30;
    // Rows and columns a drag can give.
    static constexpr int kMinCells = 1;
    static constexpr int kMaxCells = 64;

    // Remembers the canvas; no table.
    void activate(ImageCanvas *canvas);
    // A 1 x 1 table at the scene point, already on the board and registered; null while
    // the tool is not active. The caller gives it its z value.
    TableItem *beginTable(const QPointF &scenePoint);
    // Sizes the table being dragged to reach the scene point.
    void updateTable(const QPointF &scenePoint);
    // Hands the table over and forgets it; null when there is none.
    TableItem *takeItem();
    // A table still held is taken off the board and deleted; the canvas is forgotten.
    void deactivate();

    // Fields, in the order of the tool's data model.
    ImageCanvas *view = nullptr; // null while the tool is not active
    TableItem *table = nullptr;  // on the board and registered while set
    QPointF anchor;              // scene point of the press
    // 1 / the view's horizontal scale at the press (1 when that scale is not positive):
    // the table's item scale and the screen-to-scene factor of the drag grid.
    double scale = 1.0;
};
