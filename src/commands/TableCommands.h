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

class AddTableColumnCommand : public QUndoCommand
{
public:
    // Text "Add Column": appends a column of the default width; undo removes the last one.
    explicit AddTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
};

class AddTableRowCommand : public QUndoCommand
{
public:
    // Text "Add Row": appends a row of automatic height; undo removes the last one.
    explicit AddTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
};

class RemoveTableColumnCommand : public QUndoCommand
{
public:
    // Text "Remove Column": removes the last column; undo appends one of the kept width
    // and gives its cells the kept HTML.
    explicit RemoveTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    double width = 0.0;
    QStringList cells; // the last column's cell HTML, top to bottom
    bool removed = false; // the last redo took a column away
};

class RemoveTableRowCommand : public QUndoCommand
{
public:
    // Text "Remove Row": removes the last row; undo appends a row with the kept manual
    // floor and gives its cells the kept HTML.
    explicit RemoveTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    double height = 0.0;   // the last row's computed height
    double floor = 0.0;    // its manual floor (0: automatic)
    QStringList cells;     // its cell HTML, left to right
    bool removed = false;  // the last redo took a row away
};

class InsertTableColumnCommand : public QUndoCommand
{
public:
    // Text "Insert Column": one blank column of the default width at `index`.
    InsertTableColumnCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int index = 0;
    bool inserted = false; // the last redo added one
};

class InsertTableRowCommand : public QUndoCommand
{
public:
    // Text "Insert Row": one blank row of automatic height at `index`.
    InsertTableRowCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int index = 0;
    bool inserted = false; // the last redo added one
};

class RemoveTableColumnsCommand : public QUndoCommand
{
public:
    // Text "Delete Columns": removes `count` columns from `first`; undo inserts them back
    // with their widths and cell HTML. Only columns that exist are kept.
    RemoveTableColumnsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int first = 0;
    int count = 0;
    std::vector<double> widths;
    QList<QStringList> cells; // one list per column, one entry per row
    bool removed = false;     // the last redo took the columns away
};

class RemoveTableRowsCommand : public QUndoCommand
{
public:
    // Text "Delete Rows": removes `count` rows from `first`; undo inserts them back with
    // their manual floors and cell HTML. Only rows that exist are kept.
    RemoveTableRowsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int first = 0;
    int count = 0;
    std::vector<double> heights;
    std::vector<double> floors;
    QList<QStringList> cells; // one list per row, one entry per column
    bool removed = false;     // the last redo took the rows away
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

class ResizeTableColumnCommand : public QUndoCommand
{
public:
    // Text "Resize Column". The column's width before and after a border drag.
    ResizeTableColumnCommand(TableItem *table, int column, double oldWidth, double newWidth,
                             QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int column = 0;
    double oldWidth = 0.0;
    double newWidth = 0.0;
    bool skipFirstRedo = true;
};

class ResizeTableRowCommand : public QUndoCommand
{
public:
    // Text "Resize Row". The row's manual floor before and after a border drag (0 is
    // automatic height).
    ResizeTableRowCommand(TableItem *table, int row, double oldHeight, double newHeight,
                          QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table = nullptr;
    int row = 0;
    double oldHeight = 0.0;
    double newHeight = 0.0;
    bool skipFirstRedo = true;
};
