// Table cell editing on the board and the undo entries of table edits.
//
// A table edits its own cells and reports through signals; the canvas records the HTML of
// the cell in edit when its edit begins and, when the edit ends or moves to another cell,
// pushes one "Edit table cell" entry if the HTML changed. The table's structure requests
// (its +/- buttons, strip deletion, border drags) and the Add/Delete menu of the cell under
// a right click become the table commands. Every command goes through pushUndoCommand.

#include "canvas/ImageCanvas.h"

#include "commands/TableCommands.h"
#include "items/TableItem.h"

#include <QGraphicsScene>
#include <QMenu>
#include <QPointer>

// ---- beginning and ending a cell edit ---------------------------------------------------

void ImageCanvas::connectTableEdit(TableItem *table)
{
    connect(table, &TableItem::editingFinished, this, &ImageCanvas::commitTableCellEdit, Qt::UniqueConnection);
    connect(table, &TableItem::cellChanged, this, &ImageCanvas::onTableCellChanged, Qt::UniqueConnection);
    connect(table, &TableItem::contentChanged, this, &ImageCanvas::updateSelectionOverlays, Qt::UniqueConnection);
}

void ImageCanvas::disconnectTableEdit(TableItem *table)
{
    disconnect(table, &TableItem::editingFinished, this, &ImageCanvas::commitTableCellEdit);
    disconnect(table, &TableItem::cellChanged, this, &ImageCanvas::onTableCellChanged);
    disconnect(table, &TableItem::contentChanged, this, &ImageCanvas::updateSelectionOverlays);
}

void ImageCanvas::beginTableCellEdit(TableItem *table, int row, int col, const QPointF &itemPoint)
{
    if (!table || rejectIfLocked())
        return;
    if (row < 0 || col < 0 || row >= table->rowCount() || col >= table->columnCount())
        return;
    // One edit at a time: a text in edit and the cell edit running (on this table or
    // another) become their entries first.
    commitTextEdit();
    commitTableCellEdit();

    tableInEdit = table;
    tableEditRow = row;
    tableEditCol = col;
    tableEditOldHtml = table->cellHtml(row, col);
    connectTableEdit(table);
    table->beginEditing(row, col, itemPoint);
    updateSelectionOverlays();
}

void ImageCanvas::commitTableCellEdit()
{
    if (!tableInEdit)
        return;
    TableItem *table = tableInEdit;
    const int row = tableEditRow;
    const int col = tableEditCol;
    const QString oldHtml = tableEditOldHtml;
    tableInEdit = nullptr;
    tableEditRow = -1;
    tableEditCol = -1;
    tableEditOldHtml.clear();
    // The table's own end of editing announces itself again; the edit is over for the
    // canvas already.
    disconnectTableEdit(table);
    table->endEditing();

    if (row >= 0 && col >= 0 && row < table->rowCount() && col < table->columnCount()) {
        // A cell without text answers an empty string whether or not it ever had a
        // document, so opening and closing a cell records nothing.
        const QString newHtml = table->cellHtml(row, col);
        if (newHtml != oldHtml)
            pushUndoCommand(new EditTableCellCommand(table, row, col, oldHtml, newHtml));
    }
    updateSelectionOverlays();
}

void ImageCanvas::onTableCellChanged(int oldRow, int oldCol, int newRow, int newCol)
{
    TableItem *table = tableSender();
    if (!table || table != tableInEdit)
        return;
    const QString html = table->cellHtml(oldRow, oldCol);
    if (html != tableEditOldHtml)
        pushUndoCommand(new EditTableCellCommand(table, oldRow, oldCol, tableEditOldHtml, html));
    tableEditRow = newRow;
    tableEditCol = newCol;
    tableEditOldHtml = table->cellHtml(newRow, newCol);
}

// ---- structure requests -----------------------------------------------------------------

TableItem *ImageCanvas::tableSender() const
{
    auto *table = qobject_cast<TableItem *>(sender());
    return table && table->scene() == scene ? table : nullptr;
}

void ImageCanvas::onTableColumnResized(int col, double oldWidth, double newWidth)
{
    TableItem *table = tableSender();
    if (!table)
        return;
    pushUndoCommand(new ResizeTableColumnCommand(table, col, oldWidth, newWidth));
    repaintViewport();
}

void ImageCanvas::onTableRowResized(int row, double oldFloor, double newFloor)
{
    TableItem *table = tableSender();
    if (!table)
        return;
    pushUndoCommand(new ResizeTableRowCommand(table, row, oldFloor, newFloor));
    repaintViewport();
}

void ImageCanvas::onTableStripDeleteRequested(bool isRows, int first, int count)
{
    TableItem *table = tableSender();
    if (!table || first < 0 || count <= 0)
        return;
    // A table keeps at least one row and one column.
    if (count >= (isRows ? table->rowCount() : table->columnCount()))
        return;
    // The typing in the cell in edit is recorded before the strip goes.
    if (table == tableInEdit)
        commitTableCellEdit();
    table->endEditing();
    if (isRows)
        pushUndoCommand(new RemoveTableRowsCommand(table, first, count));
    else
        pushUndoCommand(new RemoveTableColumnsCommand(table, first, count));
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::onTableStructureChangeRequested(int op)
{
    TableItem *table = tableSender();
    if (!table)
        return;
    const bool edited = table == tableInEdit;
    switch (op) {
    case TableItem::AddColumnOp:
        pushUndoCommand(new AddTableColumnCommand(table));
        break;
    case TableItem::RemoveColumnOp:
        if (table->columnCount() <= 1)
            break;
        // The caret's cell is recorded before its column goes.
        if (edited && tableEditCol == table->columnCount() - 1)
            commitTableCellEdit();
        pushUndoCommand(new RemoveTableColumnCommand(table));
        break;
    case TableItem::AddRowOp:
        pushUndoCommand(new AddTableRowCommand(table));
        break;
    case TableItem::RemoveRowOp:
        if (table->rowCount() <= 1)
            break;
        // The caret's cell is recorded before its row goes.
        if (edited && tableEditRow == table->rowCount() - 1)
            commitTableCellEdit();
        pushUndoCommand(new RemoveTableRowCommand(table));
        break;
    default:
        return;
    }
    updateSelectionOverlays();
    repaintViewport();
}

// ---- double-click and the cell menu -----------------------------------------------------

bool ImageCanvas::doubleClickTable(QPointF scenePoint)
{
    auto *table = dynamic_cast<TableItem *>(scene->itemAt(scenePoint, viewportTransform()));
    if (!table)
        return false;
    int row = -1;
    int col = -1;
    const QPointF itemPoint = table->mapFromScene(scenePoint);
    if (!table->cellAt(itemPoint, &row, &col))
        return false;
    beginTableCellEdit(table, row, col, itemPoint);
    return true;
}

bool ImageCanvas::isOnTableControl(QPointF scenePoint) const
{
    auto *table = dynamic_cast<TableItem *>(scene->itemAt(scenePoint, viewportTransform()));
    if (!table)
        return false;
    if (table == tableInEdit)
        return true;
    const QPointF point = table->mapFromScene(scenePoint);
    if (!table->isSelected())
        return false;
    if (table->structureButtonAt(point) != 0)
        return true;
    // The last row's and column's borders lie on the frame's edges: there a border drag
    // wins over the frame's edge and over the rotation zone that rings a corner outside
    // the frame, while the corner's own scale handle stays.
    const auto handle = selectionFrame.hitTest(mapFromScene(scenePoint), viewportTransform(), selectionIsAllStrokes());
    const bool corner = handle >= SelectionHandle::TopLeft && handle <= SelectionHandle::BottomRight;
    return !corner && table->borderAt(point).first != TableItem::NoBorder;
}

bool ImageCanvas::showTableContextMenu(const QPoint &globalPos, const QPointF &scenePos)
{
    if (!tableInEdit)
        return false;
    QPointer<TableItem> table = tableInEdit;
    int row = -1;
    int col = -1;
    if (!table->cellAt(table->mapFromScene(scenePos), &row, &col))
        return false;

    QMenu menu(this);
    QMenu *addMenu = menu.addMenu(tr("Add"));
    QAction *addRow = addMenu->addAction(tr("Row"));
    QAction *addColumn = addMenu->addAction(tr("Column"));
    QMenu *deleteMenu = menu.addMenu(tr("Delete"));
    QAction *deleteRow = deleteMenu->addAction(tr("Row"));
    QAction *deleteColumn = deleteMenu->addAction(tr("Column"));
    deleteRow->setEnabled(table->rowCount() > 1);
    deleteColumn->setEnabled(table->columnCount() > 1);

    QAction *chosen = menu.exec(globalPos);
    // The table may have left the board while the menu ran (nothing on the board can
    // be chosen then, but a load or a clear can still finish meanwhile).
    if (!chosen || !table || table->scene() != scene)
        return true;
    commitTableCellEdit();
    // The new row shows below the clicked one and the new column right of it, also on a
    // mirrored table, whose layout runs the other way.
    if (chosen == addRow)
        pushUndoCommand(new InsertTableRowCommand(table, table->flippedV ? row : row + 1));
    else if (chosen == addColumn)
        pushUndoCommand(new InsertTableColumnCommand(table, table->flippedH ? col : col + 1));
    else if (chosen == deleteRow && table->rowCount() > 1)
        pushUndoCommand(new RemoveTableRowsCommand(table, row, 1));
    else if (chosen == deleteColumn && table->columnCount() > 1)
        pushUndoCommand(new RemoveTableColumnsCommand(table, col, 1));
    updateSelectionOverlays();
    repaintViewport();
    return true;
}
