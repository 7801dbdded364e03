// Undo commands of tables: adding, inserting and removing columns and rows, deleting
// strips of several columns or rows, resizing a column or a row, and editing one cell.
//
// The structure commands do their work in their first redo(): the canvas builds and
// pushes them before anything changed, and the remove commands read what they need to
// restore in their constructor, so they are built before anything is removed. The resize
// and cell commands are pushed after the change the user made and skip their first redo().
//
// Each holds a plain pointer to a table it does not own (a table never dies while a
// command on the stack refers to it: the lifecycle commands own removed items); a null
// table makes construction record nothing and every redo() and undo() a no-op.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUndoCommand>

#include <vector>

class TableItem;

// Columns and rows are strips of the grid along one axis.
enum class TableAxis { Columns, Rows };

// Every structure change: inserting `count` blank strips at `first` (columns of the
// default width, rows of automatic height), or removing the strips from `first` on. A
// removal keeps the strips that exist (widths, or manual floors, and cell HTML) and its
// undo inserts them back where they were; an insertion's undo removes what it added. The
// named commands below are this command with their own strips and texts.
class TableStripCommand : public QUndoCommand
{
public:
    enum class Change { Insert, Remove };

    TableStripCommand(TableItem *table, TableAxis axis, Change change, int first, int count, const QString &text,
                      QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

    // The table's columns or rows; 0 without a table.
    static int stripCount(const TableItem *table, TableAxis axis);

private:
    void insertStrips();
    void removeStrips();

    TableItem *table = nullptr;
    TableAxis axis = TableAxis::Columns;
    Change change = Change::Insert;
    int first = 0;
    int count = 0;
    std::vector<double> sizes;  // widths, or row heights the layout recomputes
    std::vector<double> floors; // rows: the manual floors (0: automatic)
    QList<QStringList> cells;   // one list per strip, across the other axis
    bool changed = false;       // the last redo changed the grid
};

class AddTableColumnCommand : public TableStripCommand
{
public:
    // Text "Add Column": appends a column of the default width; undo removes it.
    explicit AddTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
};

class AddTableRowCommand : public TableStripCommand
{
public:
    // Text "Add Row": appends a row of automatic height; undo removes it.
    explicit AddTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
};

class RemoveTableColumnCommand : public TableStripCommand
{
public:
    // Text "Remove Column": removes the last column; undo puts it back with its width and
    // cell HTML.
    explicit RemoveTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
};

class RemoveTableRowCommand : public TableStripCommand
{
public:
    // Text "Remove Row": removes the last row; undo puts it back with its manual floor and
    // cell HTML.
    explicit RemoveTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
};

class InsertTableColumnCommand : public TableStripCommand
{
public:
    // Text "Insert Column": one blank column of the default width at `index`.
    InsertTableColumnCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
};

class InsertTableRowCommand : public TableStripCommand
{
public:
    // Text "Insert Row": one blank row of automatic height at `index`.
    InsertTableRowCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
};

class RemoveTableColumnsCommand : public TableStripCommand
{
public:
    // Text "Delete Columns": removes `count` columns from `first`; undo inserts them back
    // with their widths and cell HTML. Only columns that exist are kept.
    RemoveTableColumnsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
};

class RemoveTableRowsCommand : public TableStripCommand
{
public:
    // Text "Delete Rows": removes `count` rows from `first`; undo inserts them back with
    // their manual floors and cell HTML. Only rows that exist are kept.
    RemoveTableRowsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
};

class EditTableCellCommand : public QUndoCommand
{
public:
    // Text "Edit table cell". The cell's HTML before and after the edit; pushed after it.
    EditTableCellCommand(TableItem *table, int row, int column, const QString &oldHtml, const QString &newHtml,
                         QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int row = 0;
    int column = 0;
    QString oldHtml;
    QString newHtml;
    bool skipFirstRedo = true;
};

// A border drag of one strip, pushed after it: a column's width, or a row's manual floor
// (0 is automatic height), before and after.
class ResizeTableStripCommand : public QUndoCommand
{
public:
    ResizeTableStripCommand(TableItem *table, TableAxis axis, int index, double oldSize, double newSize,
                            const QString &text, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void apply(double size);

    TableItem *table = nullptr;
    TableAxis axis = TableAxis::Columns;
    int index = 0;
    double oldSize = 0.0;
    double newSize = 0.0;
    bool skipFirstRedo = true;
};

class ResizeTableColumnCommand : public ResizeTableStripCommand
{
public:
    // Text "Resize Column". The column's width before and after a border drag.
    ResizeTableColumnCommand(TableItem *table, int column, double oldWidth, double newWidth,
                             QUndoCommand *parent = nullptr);
};

class ResizeTableRowCommand : public ResizeTableStripCommand
{
public:
    // Text "Resize Row". The row's manual floor before and after a border drag (0 is
    // automatic height).
    ResizeTableRowCommand(TableItem *table, int row, double oldHeight, double newHeight,
                          QUndoCommand *parent = nullptr);
};
