// The table commands: each structure command changes the grid in its first redo, each
// resize and cell command keeps the change the user already made, and undo and redo give
// back exactly each side (counts, widths, manual floors, row heights, every cell's HTML),
// through the canvas's own push path and undo stack.

#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "commands/TableCommands.h"
#include "items/TableItem.h"

#include <QUndoStack>

namespace {

// Everything a table command may touch.
struct TableState {
    std::vector<double> widths;
    std::vector<double> floors;
    std::vector<double> heights;
    QList<QStringList> html; // per row, per column

    bool operator==(const TableState &o) const
    {
        return widths == o.widths && floors == o.floors && heights == o.heights && html == o.html;
    }
};

TableState stateOf(const TableItem *table)
{
    TableState s{table->columnWidths, table->rowFloors, table->rowHeights, {}};
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c)
            row.append(table->cellHtml(r, c));
        s.html.append(row);
    }
    return s;
}

QString numbers(const std::vector<double> &values)
{
    QStringList parts;
    for (double v : values)
        parts.append(QString::number(v));
    return parts.join(QLatin1Char(','));
}

char *toString(const TableState &s)
{
    QStringList cells;
    for (const QStringList &row : s.html) {
        QStringList marks;
        for (const QString &cell : row)
            marks.append(cell.isEmpty() ? QStringLiteral("-") : QString::number(qHash(cell) % 1000));
        cells.append(marks.join(QLatin1Char(' ')));
    }
    return qstrdup(QStringLiteral("%1x%2 widths [%3] floors [%4] heights [%5] cells {%6}")
                       .arg(s.heights.size()).arg(s.widths.size())
                       .arg(numbers(s.widths), numbers(s.floors), numbers(s.heights), cells.join(QStringLiteral(" | ")))
                       .toUtf8().constData());
}

// A rows x cols table on the canvas whose cell (r, c) holds "r.c" (bold in (0, 0)), with
// column c c * 10 units wider than the default.
TableItem *addFilledTable(ImageCanvas &canvas, int rows, int cols)
{
    auto *table = new TableItem(rows, cols);
    canvas.addItem(table);
    for (int c = 0; c < cols; ++c)
        table->setColumnWidth(c, TableItem::kDefaultColumnWidth + c * 10);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const QString text = QStringLiteral("%1.%2").arg(r).arg(c);
            table->setCellHtml(r, c, r == 0 && c == 0 ? QStringLiteral("<b>%1</b>").arg(text) : text);
        }
    }
    return table;
}

} // namespace

class TestTableCommands : public QObject
{
    Q_OBJECT
private slots:
    // Each row builds one structure command on a 4 x 5 table (row 2 with a manual floor
    // of 60, row 3 with one of 40), pushes it, and checks the entry's text, the grid after
    // it, and that undo, redo and undo again give back exactly each side.
    void structureCommandsRestoreExactly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("colsAfter");
        QTest::newRow("add column") << "addColumn" << "Add Column" << 4 << 6;
        QTest::newRow("add row") << "addRow" << "Add Row" << 5 << 5;
        QTest::newRow("remove last column") << "removeColumn" << "Remove Column" << 4 << 4;
        QTest::newRow("remove last row, manual floor kept") << "removeRow" << "Remove Row" << 3 << 5;
        QTest::newRow("insert column at 0") << "insertColumn0" << "Insert Column" << 4 << 6;
        QTest::newRow("insert column at the end") << "insertColumnEnd" << "Insert Column" << 4 << 6;
        QTest::newRow("insert row at 1") << "insertRow1" << "Insert Row" << 5 << 5;
        QTest::newRow("delete rows 1-2") << "deleteRows" << "Delete Rows" << 2 << 5;
        QTest::newRow("delete columns 1-3") << "deleteColumns" << "Delete Columns" << 4 << 2;
        QTest::newRow("delete columns past the end keeps those that exist")
            << "deleteColumnsPastEnd" << "Delete Columns" << 4 << 3;
        QTest::newRow("delete every column changes nothing") << "deleteAllColumns" << "Delete Columns" << 4 << 5;
        QTest::newRow("delete every row changes nothing") << "deleteAllRows" << "Delete Rows" << 4 << 5;
    }
    void structureCommandsRestoreExactly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedText);
        QFETCH(int, rowsAfter);
        QFETCH(int, colsAfter);
        ImageCanvas canvas;
        TableItem *table = addFilledTable(canvas, 4, 5);
        table->setManualRowFloor(2, 60);
        table->setManualRowFloor(3, 40);
        const TableState before = stateOf(table);

        QUndoCommand *cmd = nullptr;
        if (kind == QLatin1String("addColumn"))
            cmd = new AddTableColumnCommand(table);
        else if (kind == QLatin1String("addRow"))
            cmd = new AddTableRowCommand(table);
        else if (kind == QLatin1String("removeColumn"))
            cmd = new RemoveTableColumnCommand(table);
        else if (kind == QLatin1String("removeRow"))
            cmd = new RemoveTableRowCommand(table);
        else if (kind == QLatin1String("insertColumn0"))
            cmd = new InsertTableColumnCommand(table, 0);
        else if (kind == QLatin1String("insertColumnEnd"))
            cmd = new InsertTableColumnCommand(table, 5);
        else if (kind == QLatin1String("insertRow1"))
            cmd = new InsertTableRowCommand(table, 1);
        else if (kind == QLatin1String("deleteRows"))
            cmd = new RemoveTableRowsCommand(table, 1, 2);
        else if (kind == QLatin1String("deleteColumns"))
            cmd = new RemoveTableColumnsCommand(table, 1, 3);
        else if (kind == QLatin1String("deleteColumnsPastEnd"))
            cmd = new RemoveTableColumnsCommand(table, 3, 9);
        else if (kind == QLatin1String("deleteAllColumns"))
            cmd = new RemoveTableColumnsCommand(table, 0, 5);
        else if (kind == QLatin1String("deleteAllRows"))
            cmd = new RemoveTableRowsCommand(table, 0, 4);
        QVERIFY(cmd);
        QCOMPARE(cmd->text(), expectedText);

        canvas.pushUndoCommand(cmd);
        QCOMPARE(canvas.undoStackPtr()->count(), 1);
        QCOMPARE(table->rowCount(), rowsAfter);
        QCOMPARE(table->columnCount(), colsAfter);
        const TableState after = stateOf(table);

        // What the grid holds after the change, as a user would check it.
        if (kind == QLatin1String("addColumn")) {
            QCOMPARE(table->columnWidths.back(), 54.0);
            QVERIFY(table->cellHtml(0, 5).isEmpty());
        } else if (kind == QLatin1String("addRow")) {
            QCOMPARE(table->rowFloors.back(), 0.0);
            QCOMPARE(table->rowHeights.back(), 30.0);
        } else if (kind == QLatin1String("insertColumn0")) {
            QCOMPARE(table->columnWidths.front(), 54.0);
            QVERIFY(table->cellHtml(1, 0).isEmpty());
            QCOMPARE(table->cellDocument(1, 1)->toPlainText(), QStringLiteral("1.0"));
        } else if (kind == QLatin1String("insertRow1")) {
            QCOMPARE(table->rowFloors[1], 0.0);
            QVERIFY(table->cellHtml(1, 2).isEmpty());
            QCOMPARE(table->cellDocument(2, 2)->toPlainText(), QStringLiteral("1.2"));
        } else if (kind == QLatin1String("deleteRows")) {
            QCOMPARE(table->cellDocument(1, 0)->toPlainText(), QStringLiteral("3.0"));
        } else if (kind == QLatin1String("deleteColumns")) {
            QCOMPARE(table->columnWidths, (std::vector<double>{54, 94}));
            QCOMPARE(table->cellDocument(2, 1)->toPlainText(), QStringLiteral("2.4"));
        }
        if (kind.startsWith(QLatin1String("deleteAll")))
            QCOMPARE(after, before);
        else
            QVERIFY(!(after == before));

        canvas.performUndo();
        QCOMPARE(stateOf(table), before);
        canvas.performRedo();
        QCOMPARE(stateOf(table), after);
        canvas.performUndo();
        QCOMPARE(stateOf(table), before);
    }

    // The last column and row of a table of one column or one row are never removed, and
    // undoing such a refused removal adds nothing either.
    void removingTheOnlyColumnOrRowChangesNothing_data()
    {
        QTest::addColumn<bool>("rows");
        QTest::newRow("column") << false;
        QTest::newRow("row") << true;
    }
    void removingTheOnlyColumnOrRowChangesNothing()
    {
        QFETCH(bool, rows);
        ImageCanvas canvas;
        TableItem *table = addFilledTable(canvas, rows ? 1 : 3, rows ? 3 : 1);
        const TableState before = stateOf(table);
        if (rows)
            canvas.pushUndoCommand(new RemoveTableRowCommand(table));
        else
            canvas.pushUndoCommand(new RemoveTableColumnCommand(table));
        QCOMPARE(stateOf(table), before);
        canvas.performUndo();
        QCOMPARE(stateOf(table), before);
    }

    // Removing the last column of a 3 x 3 table whose last column holds one edited cell:
    // undo brings back a column of the old width with that cell filled and the others
    // blank.
    void removedColumnComesBackWithItsOneCell()
    {
        ImageCanvas canvas;
        auto *table = new TableItem(3, 3);
        canvas.addItem(table);
        table->setColumnWidth(2, 97.5);
        table->setCellHtml(1, 2, QStringLiteral("<i>kept</i>"));
        const QString keptHtml = table->cellHtml(1, 2);
        canvas.pushUndoCommand(new RemoveTableColumnCommand(table));
        QCOMPARE(table->columnCount(), 2);
        canvas.performUndo();
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->columnWidths[2], 97.5);
        QCOMPARE(table->cellHtml(1, 2), keptHtml);
        QVERIFY(table->cellHtml(0, 2).isEmpty());
        QVERIFY(table->cellHtml(2, 2).isEmpty());
    }

    // The cell and resize commands are pushed after the change: the push keeps it as it
    // is, undo writes the old value back, redo the new one.
    void valueCommandsSkipTheirFirstRedo_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("edit cell") << "edit" << "Edit table cell";
        QTest::newRow("edit a never-written cell") << "editBlank" << "Edit table cell";
        QTest::newRow("resize column") << "column" << "Resize Column";
        QTest::newRow("resize row") << "row" << "Resize Row";
        QTest::newRow("resize row back to automatic") << "rowAuto" << "Resize Row";
    }
    void valueCommandsSkipTheirFirstRedo()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedText);
        ImageCanvas canvas;
        TableItem *table = addFilledTable(canvas, 3, 3);
        table->setManualRowFloor(1, 44);
        const TableState before = stateOf(table);

        QUndoCommand *cmd = nullptr;
        if (kind == QLatin1String("edit")) {
            const QString old = table->cellHtml(2, 1);
            table->setCellHtml(2, 1, QStringLiteral("<u>new</u> text"));
            cmd = new EditTableCellCommand(table, 2, 1, old, table->cellHtml(2, 1));
        } else if (kind == QLatin1String("editBlank")) {
            table->appendColumn(60);
            table->setCellHtml(0, 3, QStringLiteral("written"));
            cmd = new EditTableCellCommand(table, 0, 3, QString(), table->cellHtml(0, 3));
        } else if (kind == QLatin1String("column")) {
            table->setColumnWidth(1, 131);
            cmd = new ResizeTableColumnCommand(table, 1, before.widths[1], 131);
        } else if (kind == QLatin1String("row")) {
            table->setManualRowFloor(2, 75);
            cmd = new ResizeTableRowCommand(table, 2, 0, 75);
        } else {
            table->setManualRowFloor(1, 0);
            cmd = new ResizeTableRowCommand(table, 1, 44, 0);
        }
        QCOMPARE(cmd->text(), expectedText);
        const TableState after = stateOf(table);
        const int serial = table->contentSerial();
        canvas.pushUndoCommand(cmd);
        // The first redo wrote nothing.
        QCOMPARE(table->contentSerial(), serial);
        QCOMPARE(stateOf(table), after);

        canvas.performUndo();
        if (kind == QLatin1String("editBlank")) {
            // The new column stays (it is no part of the entry); its cell is blank again.
            QVERIFY(table->cellHtml(0, 3).isEmpty());
            QCOMPARE(table->cellDocument(0, 3)->toPlainText(), QString());
        } else {
            QCOMPARE(stateOf(table), before);
        }
        if (kind == QLatin1String("rowAuto"))
            QCOMPARE(table->rowFloors[1], 44.0);
        if (kind == QLatin1String("row"))
            QCOMPARE(table->rowHeights[2], 30.0);
        canvas.performRedo();
        QCOMPARE(stateOf(table), after);
        if (kind == QLatin1String("rowAuto"))
            QCOMPARE(table->rowHeights[1], 30.0);
        if (kind == QLatin1String("row"))
            QCOMPARE(table->rowHeights[2], 75.0);
    }

    // Deleting rows 1 and 2 of a table with a manual floor of 60 on row 2: undo puts both
    // back, row 2 again at least 60 high.
    void deletedRowsKeepTheirFloor()
    {
        ImageCanvas canvas;
        TableItem *table = addFilledTable(canvas, 4, 2);
        table->setManualRowFloor(2, 60);
        canvas.pushUndoCommand(new RemoveTableRowsCommand(table, 1, 2));
        QCOMPARE(table->rowCount(), 2);
        canvas.performUndo();
        QCOMPARE(table->rowCount(), 4);
        QCOMPARE(table->rowFloors[2], 60.0);
        QVERIFY(table->rowHeights[2] >= 60.0);
        QCOMPARE(table->cellDocument(2, 1)->toPlainText(), QStringLiteral("2.1"));
    }

    // A command without a table records nothing and does nothing.
    void nullTableIsANoOp()
    {
        std::vector<std::unique_ptr<QUndoCommand>> commands;
        commands.emplace_back(new AddTableColumnCommand(nullptr));
        commands.emplace_back(new AddTableRowCommand(nullptr));
        commands.emplace_back(new RemoveTableColumnCommand(nullptr));
        commands.emplace_back(new RemoveTableRowCommand(nullptr));
        commands.emplace_back(new InsertTableColumnCommand(nullptr, 0));
        commands.emplace_back(new InsertTableRowCommand(nullptr, 0));
        commands.emplace_back(new RemoveTableColumnsCommand(nullptr, 0, 2));
        commands.emplace_back(new RemoveTableRowsCommand(nullptr, 0, 2));
        commands.emplace_back(new EditTableCellCommand(nullptr, 0, 0, QString(), QStringLiteral("x")));
        commands.emplace_back(new ResizeTableColumnCommand(nullptr, 0, 54, 80));
        commands.emplace_back(new ResizeTableRowCommand(nullptr, 0, 0, 40));
        for (auto &cmd : commands) {
            cmd->redo();
            cmd->undo();
            cmd->redo();
        }
    }
};

CORVANA_TEST_MAIN(TestTableCommands)
#include "tst_tablecommands.moc"
