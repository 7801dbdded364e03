#include "commands/TableCommands.h"

#include "commands/CommandText.h"
#include "items/TableItem.h"

#include <algorithm>

// A structure operation the table refused (it never drops below one column or row, and
// ignores indices out of range) changes no count; such a redo must not be undone, or the
// undo would take away or add back a column or row the redo never touched. Each structure
// command therefore keeps whether its last redo changed the grid.

namespace {

// The cell HTML of one column, top to bottom.
QStringList columnHtml(const TableItem *table, int col)
{
    QStringList list;
    for (int row = 0; row < table->rowCount(); ++row)
        list.append(table->cellHtml(row, col));
    return list;
}

// The cell HTML of one row, left to right.
QStringList rowHtml(const TableItem *table, int row)
{
    QStringList list;
    for (int col = 0; col < table->columnCount(); ++col)
        list.append(table->cellHtml(row, col));
    return list;
}

} // namespace

// ---- AddTableColumnCommand, AddTableRowCommand ----

AddTableColumnCommand::AddTableColumnCommand(TableItem *tableIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
{
    setText(commandText("Add Column"));
}

void AddTableColumnCommand::redo()
{
    if (table)
        table->appendColumn(TableItem::kDefaultColumnWidth);
}

void AddTableColumnCommand::undo()
{
    if (table)
        table->removeLastColumn();
}

AddTableRowCommand::AddTableRowCommand(TableItem *tableIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
{
    setText(commandText("Add Row"));
}

void AddTableRowCommand::redo()
{
    if (table)
        table->appendRow(TableItem::kAutoRowHeight);
}

void AddTableRowCommand::undo()
{
    if (table)
        table->removeLastRow();
}

// ---- RemoveTableColumnCommand, RemoveTableRowCommand ----

RemoveTableColumnCommand::RemoveTableColumnCommand(TableItem *tableIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
{
    setText(commandText("Remove Column"));
    if (!table || table->columnCount() < 1)
        return;
    const int last = table->columnCount() - 1;
    width = table->columnWidths[size_t(last)];
    cells = columnHtml(table, last);
}

void RemoveTableColumnCommand::redo()
{
    removed = false;
    if (!table)
        return;
    const int before = table->columnCount();
    table->removeLastColumn();
    removed = table->columnCount() < before;
}

void RemoveTableColumnCommand::undo()
{
    if (!table || !removed)
        return;
    table->appendColumn(width);
    const int col = table->columnCount() - 1;
    const int n = std::min(int(cells.size()), table->rowCount());
    for (int row = 0; row < n; ++row) {
        if (!cells[row].isEmpty())
            table->setCellHtml(row, col, cells[row]);
    }
}

RemoveTableRowCommand::RemoveTableRowCommand(TableItem *tableIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
{
    setText(commandText("Remove Row"));
    if (!table || table->rowCount() < 1)
        return;
    const int last = table->rowCount() - 1;
    height = table->rowHeights[size_t(last)];
    floor = table->rowFloors[size_t(last)];
    cells = rowHtml(table, last);
}

void RemoveTableRowCommand::redo()
{
    removed = false;
    if (!table)
        return;
    const int before = table->rowCount();
    table->removeLastRow();
    removed = table->rowCount() < before;
}

void RemoveTableRowCommand::undo()
{
    if (!table || !removed)
        return;
    table->appendRow(height);
    const int row = table->rowCount() - 1;
    // The row comes back with the minimum height the user had dragged it to, not only
    // with the height its text gives it.
    table->setManualRowFloor(row, floor);
    const int n = std::min(int(cells.size()), table->columnCount());
    for (int col = 0; col < n; ++col) {
        if (!cells[col].isEmpty())
            table->setCellHtml(row, col, cells[col]);
    }
}

// ---- InsertTableColumnCommand, InsertTableRowCommand ----

InsertTableColumnCommand::InsertTableColumnCommand(TableItem *tableIn, int indexIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , index(indexIn)
{
    setText(commandText("Insert Column"));
}

void InsertTableColumnCommand::redo()
{
    inserted = false;
    if (!table)
        return;
    const int before = table->columnCount();
    table->insertColumns(index, {TableItem::kDefaultColumnWidth}, {QStringList()});
    inserted = table->columnCount() > before;
}

void InsertTableColumnCommand::undo()
{
    if (table && inserted)
        table->removeColumns(index, 1);
}

InsertTableRowCommand::InsertTableRowCommand(TableItem *tableIn, int indexIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , index(indexIn)
{
    setText(commandText("Insert Row"));
}

void InsertTableRowCommand::redo()
{
    inserted = false;
    if (!table)
        return;
    const int before = table->rowCount();
    table->insertRows(index, {TableItem::kAutoRowHeight}, {0.0}, {QStringList()});
    inserted = table->rowCount() > before;
}

void InsertTableRowCommand::undo()
{
    if (table && inserted)
        table->removeRows(index, 1);
}

// ---- RemoveTableColumnsCommand, RemoveTableRowsCommand ----

RemoveTableColumnsCommand::RemoveTableColumnsCommand(TableItem *tableIn, int firstIn, int countIn,
                                                     QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , first(firstIn)
{
    setText(commandText("Delete Columns"));
    if (!table || first < 0)
        return;
    // Only the columns that exist are kept; the removal and its undo use those.
    for (int col = first; col < first + countIn && col < table->columnCount(); ++col) {
        widths.push_back(table->columnWidths[size_t(col)]);
        cells.append(columnHtml(table, col));
    }
    count = int(widths.size());
}

void RemoveTableColumnsCommand::redo()
{
    removed = false;
    if (!table || count <= 0)
        return;
    const int before = table->columnCount();
    table->removeColumns(first, count);
    removed = table->columnCount() < before;
}

void RemoveTableColumnsCommand::undo()
{
    if (table && removed)
        table->insertColumns(first, widths, cells);
}

RemoveTableRowsCommand::RemoveTableRowsCommand(TableItem *tableIn, int firstIn, int countIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , first(firstIn)
{
    setText(commandText("Delete Rows"));
    if (!table || first < 0)
        return;
    for (int row = first; row < first + countIn && row < table->rowCount(); ++row) {
        // The table's default height: the real one follows from the floor and the text
        // once the row is back.
        heights.push_back(TableItem::kAutoRowHeight);
        floors.push_back(table->rowFloors[size_t(row)]);
        cells.append(rowHtml(table, row));
    }
    count = int(heights.size());
}

void RemoveTableRowsCommand::redo()
{
    removed = false;
    if (!table || count <= 0)
        return;
    const int before = table->rowCount();
    table->removeRows(first, count);
    removed = table->rowCount() < before;
}

void RemoveTableRowsCommand::undo()
{
    if (table && removed)
        table->insertRows(first, heights, floors, cells);
}

// ---- EditTableCellCommand ----

EditTableCellCommand::EditTableCellCommand(TableItem *tableIn, int rowIn, int columnIn, const QString &oldHtmlIn,
                                           const QString &newHtmlIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , row(rowIn)
    , column(columnIn)
    , oldHtml(oldHtmlIn)
    , newHtml(newHtmlIn)
{
    setText(commandText("Edit table cell"));
}

void EditTableCellCommand::undo()
{
    if (table)
        table->setCellHtml(row, column, oldHtml);
}

void EditTableCellCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (table)
        table->setCellHtml(row, column, newHtml);
}

// ---- ResizeTableColumnCommand, ResizeTableRowCommand ----

ResizeTableColumnCommand::ResizeTableColumnCommand(TableItem *tableIn, int columnIn, double oldWidthIn,
                                                   double newWidthIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , column(columnIn)
    , oldWidth(oldWidthIn)
    , newWidth(newWidthIn)
{
    setText(commandText("Resize Column"));
}

void ResizeTableColumnCommand::undo()
{
    if (table)
        table->setColumnWidth(column, oldWidth);
}

void ResizeTableColumnCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (table)
        table->setColumnWidth(column, newWidth);
}

ResizeTableRowCommand::ResizeTableRowCommand(TableItem *tableIn, int rowIn, double oldHeightIn, double newHeightIn,
                                             QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , row(rowIn)
    , oldHeight(oldHeightIn)
    , newHeight(newHeightIn)
{
    setText(commandText("Resize Row"));
}

void ResizeTableRowCommand::undo()
{
    if (table)
        table->setManualRowFloor(row, oldHeight);
}

void ResizeTableRowCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (table)
        table->setManualRowFloor(row, newHeight);
}
