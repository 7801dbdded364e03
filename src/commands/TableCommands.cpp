/*
 * Carries out and reverses changes to a table's grid, its border sizes and its cell text through
 * Qt's undo stack. For structure changes, the constructor either prepares blank strips or copies
 * the ones about to go out of the table, and redo() and undo() then run the same two helpers in
 * opposite directions. The named structure commands just choose axis, position, count and text.
 * Cell edits and resizes keep a before and an after value and write one of them back. Indices are
 * fixed at construction, so they rely on the stack replaying commands in strict order.
 */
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

// ---- TableStripCommand ----

TableStripCommand::TableStripCommand(TableItem *tableIn, TableAxis axisIn, Change changeIn, int firstIn,
                                     int countIn, const QString &text, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , axis(axisIn)
    , change(changeIn)
    , first(firstIn)
{
    setText(text);
    if (!table)
        return;
    const bool columns = axis == TableAxis::Columns;
    if (change == Change::Insert) {
        count = std::max(countIn, 0);
        // Two new rows get two automatic heights and two floors of 0; two new columns get two
        // default widths and no floors. cells stays empty for an insertion, since the new strips
        // are blank.
        sizes.assign(size_t(count), columns ? TableItem::kDefaultColumnWidth : TableItem::kAutoRowHeight);
        floors.assign(columns ? 0 : size_t(count), 0.0);
        return;
    }
    // Removing the last strip of an empty axis arrives here as index -1. Returning leaves count at
    // 0, which makes redo() a no-op.
    if (first < 0)
        return;
    // Only the strips that exist are kept; the removal and its undo use those.
    const int end = std::min(first + countIn, stripCount(table, axis));
    // With first 2 and a requested count of 5 on four columns, end is min(7, 4) = 4, so columns 2
    // and 3 are copied. A first at or past the end copies nothing.
    for (int at = first; at < end; ++at) {
        if (columns) {
            sizes.push_back(table->columnWidths[size_t(at)]);
            cells.append(columnHtml(table, at));
        } else {
            // The table's default height: the real one follows from the floor and the
            // text once the row is back.
            sizes.push_back(TableItem::kAutoRowHeight);
            floors.push_back(table->rowFloors[size_t(at)]);
            cells.append(rowHtml(table, at));
        }
    }
    // Taken from what was copied, not from the request, so that removeStrips() covers the same
    // strips insertStrips() puts back.
    count = int(sizes.size());
}

// Static because the named commands call it while building the arguments of their base class,
// before the object exists. A null pointer gets here before the constructor body can test it.
int TableStripCommand::stripCount(const TableItem *table, TableAxis axis)
{
    if (!table)
        return 0;
    return axis == TableAxis::Columns ? table->columnCount() : table->rowCount();
}

void TableStripCommand::redo()
{
    // Cleared before the early return, so that a redo that does nothing cannot leave undo() acting
    // on the result of an earlier one.
    changed = false;
    if (!table || count <= 0)
        return;
    // Comparing the table's own counts shows whether it accepted the operation: 4 then 5 columns
    // sets changed, while a refused removal gives 1 and 1.
    const int before = stripCount(table, axis);
    if (change == Change::Insert)
        insertStrips();
    else
        removeStrips();
    changed = stripCount(table, axis) != before;
}

// Edits made later to an inserted strip sit above this command on the stack and are undone first,
// so the strips are blank again when they are removed here.
void TableStripCommand::undo()
{
    if (!table || !changed)
        return;
    if (change == Change::Insert)
        removeStrips();
    else
        insertStrips();
}

// Serves an insertion's redo() and a removal's undo() alike; what differs is the data the
// constructor stored. Floors are passed for rows alone, as columns have none.
void TableStripCommand::insertStrips()
{
    if (axis == TableAxis::Columns)
        table->insertColumns(first, sizes, cells);
    else
        table->insertRows(first, sizes, floors, cells);
}

void TableStripCommand::removeStrips()
{
    if (axis == TableAxis::Columns)
        table->removeColumns(first, count);
    else
        table->removeRows(first, count);
}

// ---- the named structure commands ----

AddTableColumnCommand::AddTableColumnCommand(TableItem *table, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Columns, Change::Insert, stripCount(table, TableAxis::Columns), 1,
                        commandText("Add Column"), parent)
{
}

// The present row count is the index just past the last row: with rows 0 to 2, the new one goes in
// at 3.
AddTableRowCommand::AddTableRowCommand(TableItem *table, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Rows, Change::Insert, stripCount(table, TableAxis::Rows), 1,
                        commandText("Add Row"), parent)
{
}

// The last column's index is the count minus one. Without a table this gives -1, but the base
// constructor returns on the null table before it looks at the index.
RemoveTableColumnCommand::RemoveTableColumnCommand(TableItem *table, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Columns, Change::Remove, stripCount(table, TableAxis::Columns) - 1, 1,
                        commandText("Remove Column"), parent)
{
}

RemoveTableRowCommand::RemoveTableRowCommand(TableItem *table, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Rows, Change::Remove, stripCount(table, TableAxis::Rows) - 1, 1,
                        commandText("Remove Row"), parent)
{
}

InsertTableColumnCommand::InsertTableColumnCommand(TableItem *table, int index, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Columns, Change::Insert, index, 1, commandText("Insert Column"), parent)
{
}

InsertTableRowCommand::InsertTableRowCommand(TableItem *table, int index, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Rows, Change::Insert, index, 1, commandText("Insert Row"), parent)
{
}

RemoveTableColumnsCommand::RemoveTableColumnsCommand(TableItem *table, int first, int count, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Columns, Change::Remove, first, count, commandText("Delete Columns"), parent)
{
}

RemoveTableRowsCommand::RemoveTableRowsCommand(TableItem *table, int first, int count, QUndoCommand *parent)
    : TableStripCommand(table, TableAxis::Rows, Change::Remove, first, count, commandText("Delete Rows"), parent)
{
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

// Later structure commands have been undone by the time this runs, so row and column name the same
// cell as when the edit was recorded.
void EditTableCellCommand::undo()
{
    if (table)
        table->setCellHtml(row, column, oldHtml);
}

void EditTableCellCommand::redo()
{
    // QUndoStack::push() calls redo() at once, when the cell already holds the new HTML. Later
    // calls follow an undo() and have to write it.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (table)
        table->setCellHtml(row, column, newHtml);
}

// ---- ResizeTableStripCommand ----

ResizeTableStripCommand::ResizeTableStripCommand(TableItem *tableIn, TableAxis axisIn, int indexIn, double oldSizeIn,
                                                 double newSizeIn, const QString &text, QUndoCommand *parent)
    : QUndoCommand(parent)
    , table(tableIn)
    , axis(axisIn)
    , index(indexIn)
    , oldSize(oldSizeIn)
    , newSize(newSizeIn)
{
    setText(text);
}

void ResizeTableStripCommand::undo()
{
    apply(oldSize);
}

void ResizeTableStripCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(newSize);
}

// For a row, size is the manual floor and not the height seen on the board, so writing back a
// recorded 0 returns the row to automatic height.
void ResizeTableStripCommand::apply(double size)
{
    if (!table)
        return;
    if (axis == TableAxis::Columns)
        table->setColumnWidth(index, size);
    else
        table->setManualRowFloor(index, size);
}

ResizeTableColumnCommand::ResizeTableColumnCommand(TableItem *table, int column, double oldWidth, double newWidth,
                                                   QUndoCommand *parent)
    : ResizeTableStripCommand(table, TableAxis::Columns, column, oldWidth, newWidth, commandText("Resize Column"),
                              parent)
{
}

ResizeTableRowCommand::ResizeTableRowCommand(TableItem *table, int row, double oldHeight, double newHeight,
                                             QUndoCommand *parent)
    : ResizeTableStripCommand(table, TableAxis::Rows, row, oldHeight, newHeight, commandText("Resize Row"), parent)
{
}
