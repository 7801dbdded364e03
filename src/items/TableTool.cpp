#include "items/TableTool.h"

#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"

#include <QGraphicsScene>

#include <algorithm>
#include <cmath>

namespace {

// Whole grid cells covering `distance` scene units of `cellSize`, within the tool's limits.
int cellsCovering(double distance, double cellSize)
{
    const double cells = std::ceil(std::abs(distance) / cellSize);
    if (!(cells >= TableTool::kMinCells)) // also NaN
        return TableTool::kMinCells;
    return int(std::min(cells, double(TableTool::kMaxCells)));
}

} // namespace

void TableTool::activate(ImageCanvas *canvas)
{
    view = canvas;
    table = nullptr;
}

TableItem *TableTool::beginTable(const QPointF &scenePoint)
{
    if (!view)
        return nullptr;
    auto *item = new TableItem(1, 1);
    const double zoom = view->transform().m11();
    scale = zoom > 0 ? 1.0 / zoom : 1.0;
    item->setScale(scale);
    item->setPos(scenePoint);
    view->addItem(item);
    table = item;
    anchor = scenePoint;
    return item;
}

void TableTool::updateTable(const QPointF &scenePoint)
{
    if (!table)
        return;
    const double dx = scenePoint.x() - anchor.x();
    const double dy = scenePoint.y() - anchor.y();
    const int cols = cellsCovering(dx, kColumnPixels * scale);
    const int rows = cellsCovering(dy, kRowPixels * scale);
    table->resizeGrid(rows, cols);
    // Dragging left or up moves the table by whole drag cells, so it starts at the press
    // point and grows towards the pointer.
    QPointF pos = anchor;
    if (dx < 0)
        pos.rx() -= cols * kColumnPixels * scale;
    if (dy < 0)
        pos.ry() -= rows * kRowPixels * scale;
    table->setPos(pos);
}

TableItem *TableTool::takeItem()
{
    TableItem *item = table;
    table = nullptr;
    return item;
}

void TableTool::deactivate()
{
    if (table) {
        TableItem *item = table;
        table = nullptr;
        if (view)
            view->removeItem(item);
        else if (item->scene())
            item->scene()->removeItem(item);
        delete item;
    }
    view = nullptr;
}
