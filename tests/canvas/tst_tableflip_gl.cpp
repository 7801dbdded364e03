// Flipped tables in a shown main window, driven by real X input (xdotool) and read back
// from the X screen and the saved file: a table mirrored horizontally, vertically or both
// is drawn inside its selection frame, a double-click types into the cell drawn under the
// pointer (also after the board is saved and opened again), and its +/- buttons and
// border lines act on what is drawn. A border line of the last row or column near a
// corner of the frame resizes it, while the corner's own scale and rotation zones keep
// scaling and turning the table.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ScreenPixels.h"
#include "UndoHistory.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>

using corvana::test::xdotool;

namespace {

const QColor kTableBackground(35, 35, 38);
const QColor kAccent(56, 164, 242);

QList<TableItem *> tablesOn(QGraphicsScene *scene)
{
    QList<TableItem *> found;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *table = dynamic_cast<TableItem *>(item))
            found.append(table);
    }
    return found;
}

QString cellText(TableItem *table, int row, int col)
{
    return table->cellDocument(row, col)->toPlainText();
}

// The "tables" array of a saved project's manifest.
QJsonArray savedTables(const QString &path)
{
    QJsonArray tables;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tableflip-read"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest")) && query.next())
                tables = QJsonDocument::fromJson(query.value(0).toByteArray()).object().value(QStringLiteral("tables")).toArray();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tableflip-read"));
    return tables;
}

} // namespace

class TestTableFlipGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // ---- real X input ----
    QPoint global(QPoint viewPoint) const { return view->mapToGlobal(viewPoint); }
    bool xMoveTo(QPoint viewPoint)
    {
        const QPoint g = global(viewPoint);
        return xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y())});
    }
    bool xClick(QPoint viewPoint)
    {
        const bool ok = xMoveTo(viewPoint) && xdotool({QStringLiteral("click"), QStringLiteral("1")});
        QTest::qWait(30);
        return ok;
    }
    bool xDoubleClick(QPoint viewPoint)
    {
        const bool ok = xMoveTo(viewPoint)
            && xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
                        QStringLiteral("60"), QStringLiteral("1")});
        QTest::qWait(30);
        return ok;
    }
    // xdotool key names, one after the other ("Tab", "space", "ctrl+shift+f").
    bool xKeys(const QStringList &keys)
    {
        const bool ok = xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("30")} + keys);
        QTest::qWait(30);
        return ok;
    }
    bool xType(const QString &text)
    {
        const bool ok = xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text});
        QTest::qWait(30);
        return ok;
    }
    // A left-button drag with moves on the way, the last one at `to`.
    bool xDrag(QPoint from, QPoint to)
    {
        if (!xMoveTo(from) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        QTest::qWait(30);
        for (int i = 1; i <= 5; ++i) {
            if (!xMoveTo(from + (to - from) * i / 5)) {
                xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
                return false;
            }
            QTest::qWait(20);
        }
        const bool ok = xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(50);
        return ok;
    }
    // The pointer away from every table (no buttons shown).
    bool xPointerAway() { return xMoveTo(QPoint(view->width() - 20, view->height() - 20)); }

    // ---- geometry ----
    // The viewport point of an item point (where it is drawn).
    QPoint at(TableItem *table, QPointF itemPoint) const
    {
        return canvas->mapFromScene(table->mapToScene(itemPoint));
    }
    // Where the layout point of a table mirrored by its flips is drawn: the table is
    // mirrored about its grid's centre.
    static QPointF drawnAt(TableItem *table, QPointF layout)
    {
        return QPointF(table->flippedH ? table->totalWidth() - layout.x() : layout.x(),
                       table->flippedV ? table->totalHeight() - layout.y() : layout.y());
    }

    // The table made by hand: Shift+T and a drag of 100 x 50 pixels, a 2 x 3 grid.
    TableItem *drawTable()
    {
        const QList<TableItem *> before = tablesOn(canvas->scene);
        if (!xKeys({QStringLiteral("shift+t")}))
            return nullptr;
        if (!QTest::qWaitFor([this] { return canvas->toolMode == 16; }, 3000))
            return nullptr;
        const QPoint from = canvas->mapFromScene(QPointF(-80, -40));
        if (!xDrag(from, from + QPoint(100, 50)))
            return nullptr;
        const QList<TableItem *> after = tablesOn(canvas->scene);
        return after.size() == before.size() + 1 ? after.front() : nullptr;
    }

    // Type `text` into the cell drawn at `drawnPoint` after a double-click there, then
    // Escape.
    bool typeAt(TableItem *table, QPointF drawnPoint, const QString &text)
    {
        if (!xDoubleClick(at(table, drawnPoint)))
            return false;
        if (!QTest::qWaitFor([this, table] { return canvas->tableInEdit == table && table->isEditing(); }, 3000))
            return false;
        if (!xType(text) || !xKeys({QStringLiteral("Escape")}))
            return false;
        return QTest::qWaitFor([this] { return !canvas->tableInEdit; }, 3000);
    }

    // The selected table's frame runs along the grid as drawn: 3 pixels inside each edge
    // the table's background shows, 5 pixels outside it the board. A grid drawn beside
    // its frame shows the board inside on one side and itself outside on the other.
    void checkGridFillsItsFrame(TableItem *table)
    {
        QVERIFY(table->isSelected());
        QVERIFY(canvas->selectionFrame.valid);
        QCOMPARE(canvas->selectionFrame.rect, table->mapRectToScene(table->gridRect()));
        QVERIFY(xPointerAway());
        QTRY_VERIFY(!table->showColumnButtons && !table->showRowButtons);
        const double w = table->totalWidth();
        const double h = table->totalHeight();
        const double z = canvas->transform().m11() * table->scale();
        const double in = 3 / z;
        const double out = 5 / z;
        // Along the edges, clear of the corner handles, the edge grips and the texts.
        const QPointF left(0, h * 0.25), right(w, h * 0.25), top(w * 0.25, 0), bottom(w * 0.25, h);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, left + QPointF(in, 0)), kTableBackground, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, left - QPointF(out, 0)), canvas->canvasColor, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, right - QPointF(in, 0)), kTableBackground, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, right + QPointF(out, 0)), canvas->canvasColor, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, top + QPointF(0, in)), kTableBackground, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, top - QPointF(0, out)), canvas->canvasColor, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, bottom - QPointF(0, in)), kTableBackground, 6);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, bottom + QPointF(0, out)), canvas->canvasColor, 6);
    }

    // Pixels lighter than 140 in every channel (the cell text) on the screen inside the
    // item rectangle.
    int lightPixelsIn(TableItem *table, const QRectF &itemRect) const
    {
        return corvana::test::lightScreenPixels(
            view, QRect(at(table, itemRect.topLeft()), at(table, itemRect.bottomRight())).normalized());
    }

    // Flips the selection by its keys: F with Space held, and Ctrl+Shift+F.
    bool flipByKeys(bool horizontal, bool vertical)
    {
        if (horizontal
            && !xdotool({QStringLiteral("keydown"), QStringLiteral("space"), QStringLiteral("key"), QStringLiteral("f"),
                         QStringLiteral("keyup"), QStringLiteral("space")}))
            return false;
        if (vertical && !xKeys({QStringLiteral("ctrl+shift+f")}))
            return false;
        return true;
    }

    // A table of 3 columns (widths 40, 60 and 80) and 2 rows 50 high at the scene origin,
    // cell (r, c) holding "r.c", selected by a real click and flipped by the keys.
    TableItem *flippedTable(bool horizontal, bool vertical)
    {
        auto *table = new TableItem(2, 3);
        canvas->addItem(table);
        const double widths[3] = {40, 60, 80};
        for (int c = 0; c < 3; ++c)
            table->setColumnWidth(c, widths[c]);
        for (int r = 0; r < 2; ++r) {
            table->setManualRowFloor(r, 50);
            for (int c = 0; c < 3; ++c)
                table->setCellHtml(r, c, QStringLiteral("%1.%2").arg(r).arg(c));
        }
        canvas->scene->clearSelection();
        if (!xClick(at(table, QPointF(table->totalWidth() / 2, 25))) || !table->isSelected())
            return nullptr;
        if (!flipByKeys(horizontal, vertical))
            return nullptr;
        if (!QTest::qWaitFor([&] { return table->flippedH == horizontal && table->flippedV == vertical; }, 3000))
            return nullptr;
        canvas->undoStack->clear();
        return table;
    }

    QStringList entries() const { return corvana::test::undoTexts(*canvas->undoStack); }

private slots:
    void initTestCase()
    {
        QVERIFY2(corvana::test::xdotoolAvailable(), "xdotool is needed for the X input");
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
    }

    void init()
    {
        corvana::test::resetBoardView(canvas, QPointF(0, 0));
        canvas->activateWindow();
        QTRY_VERIFY(canvas->hasFocus());
    }

    void cleanup()
    {
        canvas->commitTableCellEdit();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        canvas->undoStack->setClean();
    }

    void cleanupTestCase() { corvana::test::closeShownMainWindow(window); }

    // The steps of a user: Shift+T and a drag make a 2 x 3 table, A to F typed through
    // its cells with Tab, then the flip keys. The grid is drawn inside its frame, each
    // cell's text where the mirror puts it, and a double-click just before the text drawn
    // in each cell types in front of that text, in that cell; all of it again after the
    // board is saved and opened, where the file keeps the flips and the position.
    void doubleClickTypesIntoTheCellDrawnUnderThePointer_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("horizontal") << true << false;
        QTest::newRow("vertical") << false << true;
        QTest::newRow("both") << true << true;
    }
    void doubleClickTypesIntoTheCellDrawnUnderThePointer()
    {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        TableItem *table = drawTable();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->columnCount(), 3);
        QVERIFY(xDoubleClick(at(table, table->cellRect(0, 0).center())));
        QTRY_VERIFY(table->isEditing());
        const QString letters = QStringLiteral("ABCDEF");
        for (int i = 0; i < 6; ++i) {
            QVERIFY(xType(QString(letters[i])));
            QVERIFY(xKeys({i < 5 ? QStringLiteral("Tab") : QStringLiteral("Escape")}));
        }
        QTRY_VERIFY(!canvas->tableInEdit);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(cellText(table, i / 3, i % 3), QString(letters[i]));
        QVERIFY(table->isSelected());
        const QPointF pos = table->pos();
        QVERIFY(flipByKeys(horizontal, vertical));
        QTRY_VERIFY(table->flippedH == horizontal && table->flippedV == vertical);
        QCOMPARE(table->pos(), pos);
        QCOMPARE(table->rotation(), 0.0);
        QCOMPARE(table->scale(), 1.0);
        checkGridFillsItsFrame(table);
        if (QTest::currentTestFailed())
            return;

        // Each text shows in its cell as drawn, on the side the mirror puts its start.
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                const QRectF cell = table->cellRect(r, c);
                const QRectF startHalf(cell.left() + 2, cell.top() + 2, cell.width() / 2 - 2, cell.height() - 4);
                const QRectF endHalf(cell.center().x(), cell.top() + 2, cell.width() / 2 - 2, cell.height() - 4);
                const QRectF drawnStart = QRectF(drawnAt(table, startHalf.topLeft()), drawnAt(table, startHalf.bottomRight())).normalized();
                const QRectF drawnEnd = QRectF(drawnAt(table, endHalf.topLeft()), drawnAt(table, endHalf.bottomRight())).normalized();
                QTRY_VERIFY2(lightPixelsIn(table, drawnStart) > 5, qPrintable(QStringLiteral("cell %1, %2").arg(r).arg(c)));
                QCOMPARE(lightPixelsIn(table, drawnEnd), 0);
            }
        }

        // A double-click just before the text drawn in each cell: the digit goes in front.
        // Cells are numbered 0..5 in layout order; ' ' leaves a cell out.
        const auto typeInCells = [&](const QString &digits) {
            for (int i = 0; i < 6; ++i) {
                if (digits[i] == QLatin1Char(' '))
                    continue;
                const QRectF cell = table->cellRect(i / 3, i % 3);
                QVERIFY(typeAt(table, drawnAt(table, QPointF(cell.left() + 5, cell.center().y())), QString(digits[i])));
            }
        };
        typeInCells(QStringLiteral("123456"));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(cellText(table, i / 3, i % 3), QString(QString(QStringLiteral("123456")[i]) + letters[i]));
        QCOMPARE(entries().count(QStringLiteral("Edit table cell")), 6 + 6);

        // Saved and opened again.
        QTemporaryDir folder;
        const QString project = folder.filePath(QStringLiteral("flipped.crv"));
        QVERIFY(window->writeProject(project));
        const QJsonArray saved = savedTables(project);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].toObject().value(QStringLiteral("flipped_h")).toBool(), horizontal);
        QCOMPARE(saved[0].toObject().value(QStringLiteral("flipped_v")).toBool(), vertical);
        QCOMPARE(saved[0].toObject().value(QStringLiteral("x")).toDouble(), pos.x());
        QCOMPARE(saved[0].toObject().value(QStringLiteral("y")).toDouble(), pos.y());
        canvas->undoStack->setClean();
        window->openFilePath(project);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);
        const QList<TableItem *> loaded = tablesOn(canvas->scene);
        QCOMPARE(loaded.size(), 1);
        table = loaded.front();
        QCOMPARE(table->flippedH, horizontal);
        QCOMPARE(table->flippedV, vertical);
        QCOMPARE(table->pos(), pos);
        canvas->scene->clearSelection();
        QVERIFY(xClick(at(table, table->gridRect().center() + QPointF(3, 3))));
        QTRY_VERIFY(table->isSelected());
        checkGridFillsItsFrame(table);
        if (QTest::currentTestFailed())
            return;
        // Two opposite corners of the grid after the reopening.
        typeInCells(QStringLiteral("7    z"));
        for (int i = 0; i < 6; ++i)
            QCOMPARE(cellText(table, i / 3, i % 3),
                     (QStringLiteral("7    z")[i] == QLatin1Char(' ') ? QString() : QString(QStringLiteral("7    z")[i]))
                         + QStringLiteral("123456")[i] + letters[i]);
    }

    // The +/- buttons of a flipped table come up where the mirror draws them, beside the
    // last column (row) as drawn, and act there; undone by Ctrl+Z.
    void buttonsShowAndActWhereDrawn_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("horizontal") << true << false;
        QTest::newRow("vertical") << false << true;
        QTest::newRow("both") << true << true;
    }
    void buttonsShowAndActWhereDrawn()
    {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        TableItem *table = flippedTable(horizontal, vertical);
        QVERIFY(table);
        const double w = table->totalWidth();
        const double h = table->totalHeight();
        struct Button {
            QPointF centre; // in the layout
            bool columns;
            QString entry;
            int columnsAfter;
            int rowsAfter;
        };
        const Button buttons[4] = {
            {QPointF(w - 8.5, -9), true, QStringLiteral("Add Column"), 4, 2},
            {QPointF(w + 8.5, -9), true, QStringLiteral("Remove Column"), 2, 2},
            {QPointF(-9, h - 8.5), false, QStringLiteral("Add Row"), 3, 3},
            {QPointF(-9, h + 8.5), false, QStringLiteral("Remove Row"), 3, 1},
        };
        for (const Button &button : buttons) {
            const QPoint centre = at(table, drawnAt(table, button.centre));
            QVERIFY(xPointerAway());
            QTRY_VERIFY(!table->showColumnButtons && !table->showRowButtons);
            QVERIFY(xMoveTo(centre + QPoint(1, 1)));
            QVERIFY(xMoveTo(centre));
            QTRY_VERIFY(button.columns ? table->showColumnButtons : table->showRowButtons);
            // Inside the disc, clear of its white bars.
            WAIT_FOR_SCREEN_WITHIN(view, centre + QPoint(3, 3), kAccent, 24);
            QVERIFY(xClick(centre));
            QTRY_COMPARE(entries(), QStringList{button.entry});
            QCOMPARE(table->columnCount(), button.columnsAfter);
            QCOMPARE(table->rowCount(), button.rowsAfter);
            QVERIFY(xKeys({QStringLiteral("ctrl+z")}));
            QTRY_COMPARE(table->columnCount(), 3);
            QTRY_COMPARE(table->rowCount(), 2);
            canvas->undoStack->clear();
        }
    }

    // Border lines of a flipped table, dragged by the X pointer: each resizes the column
    // drawn left of it (the row drawn above it) and stays under the pointer; the grid's
    // top-left corner stays where it is. The outer right and bottom lines as drawn are
    // borders too, the outer left and top ones are not.
    void borderLinesResizeWhatIsDrawn_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("horizontal") << true << false;
        QTest::newRow("vertical") << false << true;
        QTest::newRow("both") << true << true;
    }
    void borderLinesResizeWhatIsDrawn()
    {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        TableItem *table = flippedTable(horizontal, vertical);
        QVERIFY(table);
        const QPointF pos = table->pos();
        // Drawn from the left: the layout's columns in reverse when mirrored.
        const std::vector<double> widths = table->columnWidths;
        const auto drawnColumn = [&](int k) { return horizontal ? 2 - k : k; };
        const auto drawnRow = [&](int k) { return vertical ? 1 - k : k; };

        // The line between the first two drawn columns, 30 to the right.
        const double first = widths[size_t(drawnColumn(0))];
        QVERIFY(xDrag(at(table, QPointF(first, 20)), at(table, QPointF(first + 30, 20))));
        QTRY_COMPARE(entries(), QStringList{QStringLiteral("Resize Column")});
        QCOMPARE(table->columnWidths[size_t(drawnColumn(0))], first + 30);
        QCOMPARE(table->columnWidths[size_t(drawnColumn(1))], widths[size_t(drawnColumn(1))]);
        QCOMPARE(table->borderAt(QPointF(first + 30, 20)), std::make_pair(int(TableItem::ColumnBorder), drawnColumn(0)));
        QCOMPARE(table->pos(), pos);
        // The grid grew on the right and stays inside its frame.
        checkGridFillsItsFrame(table);
        if (QTest::currentTestFailed())
            return;

        // The outer right line, 20 to the left.
        const double w = table->totalWidth();
        const double last = table->columnWidths[size_t(drawnColumn(2))];
        QVERIFY(xDrag(at(table, QPointF(w, 50)), at(table, QPointF(w - 20, 50))));
        QTRY_COMPARE(entries().size(), 2);
        QCOMPARE(table->columnWidths[size_t(drawnColumn(2))], last - 20);

        // The line between the two drawn rows, 25 down.
        const double upper = table->rowHeights[size_t(drawnRow(0))];
        QVERIFY(xDrag(at(table, QPointF(20, upper)), at(table, QPointF(20, upper + 25))));
        QTRY_COMPARE(entries().size(), 3);
        QCOMPARE(entries().last(), QStringLiteral("Resize Row"));
        QCOMPARE(table->rowFloors[size_t(drawnRow(0))], upper + 25);
        QCOMPARE(table->rowFloors[size_t(drawnRow(1))], 50.0);
        QCOMPARE(table->pos(), pos);
        checkGridFillsItsFrame(table);
        if (QTest::currentTestFailed())
            return;

        // The outer left line as drawn is no border: a press there on the selected table
        // is the frame's edge, never a column of the table.
        QCOMPARE(table->borderAt(QPointF(0, 20)).first, int(TableItem::NoBorder));
        QCOMPARE(table->borderAt(QPointF(20, 0)).first, int(TableItem::NoBorder));
    }

    // The cell menu of a right click on a flipped table in edit: Add > Row puts the new
    // row directly below the row drawn under the pointer, Add > Column right of the
    // column drawn there.
    void cellMenuAddsBesideWhatIsDrawn_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QString>("row");
        QTest::newRow("horizontal, Add > Column") << true << false << "Column";
        QTest::newRow("vertical, Add > Row") << false << true << "Row";
        QTest::newRow("both, Add > Row") << true << true << "Row";
    }
    void cellMenuAddsBesideWhatIsDrawn()
    {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QFETCH(QString, row);
        TableItem *table = flippedTable(horizontal, vertical);
        QVERIFY(table);
        // The cell holding "0.0", where it is drawn.
        const QPoint clicked = at(table, drawnAt(table, table->cellRect(0, 0).center()));
        QVERIFY(xDoubleClick(clicked));
        QTRY_VERIFY(canvas->tableInEdit == table);
        // The menu runs its own event loop from the right click on: a poll picks the row
        // once it shows.
        bool chosen = false;
        bool seen = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (seen || !menu || !menu->isVisible())
                return;
            seen = true;
            poll.stop();
            if (QMenu *sub = corvana::test::openSubmenu(menu, QStringLiteral("Add")))
                chosen = corvana::test::clickMenuRow(sub, row);
            if (!chosen)
                menu->close();
        });
        poll.start(30);
        QVERIFY(xMoveTo(clicked));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("3")}));
        QTRY_VERIFY(chosen);
        QTRY_COMPARE(table->rowCount() * table->columnCount(), row == QLatin1String("Row") ? 9 : 8);
        // What the pointer pressed still shows "0.0"; the cell drawn beside it, below or to
        // the right, is the new blank one.
        const QPointF pressed = table->mapFromScene(canvas->mapToScene(clicked));
        int r = -1;
        int c = -1;
        QVERIFY(table->cellAt(pressed, &r, &c));
        QCOMPARE(cellText(table, r, c), QStringLiteral("0.0"));
        const QPointF beside = pressed + (row == QLatin1String("Row") ? QPointF(0, 50) : QPointF(40, 0));
        QVERIFY(table->cellAt(beside, &r, &c));
        QVERIFY2(table->cellHtml(r, c).isEmpty(), qPrintable(cellText(table, r, c)));
    }

    // A press on the last column's or the last row's border near a corner of the frame,
    // outside the corner's scale handle, and a drag resize the border; the corner handle
    // scales and the zone beyond it turns the table. Also on flipped tables, whose last
    // drawn column and row are the layout's first.
    void lastBorderNearACornerResizes_data()
    {
        QTest::addColumn<QString>("flip");
        QTest::addColumn<QString>("grip");
        QTest::addColumn<QPointF>("press"); // from the grid's corner named by the grip, screen pixels
        QTest::addColumn<QPointF>("move");  // screen pixels
        for (const char *flip : {"none", "horizontal", "vertical"}) {
            const QString f = QString::fromLatin1(flip);
            const bool flipped = f != QLatin1String("none");
            QTest::addRow("%s, column border 23 px below the top right", flip) << f << "column top-right" << QPointF(2, 23) << QPointF(30, 0);
            if (!flipped) {
                QTest::addRow("%s, column border 33 px below the top right", flip) << f << "column top-right" << QPointF(2, 33) << QPointF(30, 0);
                QTest::addRow("%s, column border 25 px above the bottom right", flip) << f << "column bottom-right" << QPointF(1, -25) << QPointF(30, 0);
                QTest::addRow("%s, row border 30 px from the bottom right", flip) << f << "row bottom-right" << QPointF(-30, 2) << QPointF(0, 30);
            }
            QTest::addRow("%s, row border 24 px from the bottom left", flip) << f << "row bottom-left" << QPointF(24, 1) << QPointF(0, 30);
            // A corner without the +/- buttons, which come up over the corner they are
            // drawn beside.
            if (f == QLatin1String("none"))
                QTest::addRow("%s, bottom-right corner handle", flip) << f << "scale bottom-right" << QPointF(4, 4) << QPointF(40, 40);
            else if (f == QLatin1String("horizontal"))
                QTest::addRow("%s, bottom-left corner handle", flip) << f << "scale bottom-left" << QPointF(-4, 4) << QPointF(-40, 40);
            else
                QTest::addRow("%s, top-right corner handle", flip) << f << "scale top-right" << QPointF(4, -4) << QPointF(40, -40);
            QTest::addRow("%s, rotation zone off the top-right corner", flip) << f << "rotate top-right" << QPointF(20, -20) << QPointF(40, 40);
        }
    }
    void lastBorderNearACornerResizes()
    {
        QFETCH(QString, flip);
        QFETCH(QString, grip);
        QFETCH(QPointF, press);
        QFETCH(QPointF, move);
        auto *table = new TableItem(3, 3);
        canvas->addItem(table);
        for (int r = 0; r < 3; ++r)
            table->setManualRowFloor(r, 50);
        canvas->scene->clearSelection();
        QVERIFY(xClick(at(table, QPointF(80, 75))));
        QTRY_VERIFY(table->isSelected());
        // The flip keys are the other tests' part; here the slots they call.
        if (flip == QLatin1String("horizontal"))
            canvas->flipHorizontal();
        else if (flip == QLatin1String("vertical"))
            canvas->flipVertical();
        canvas->undoStack->clear();
        const double w = table->totalWidth();
        const double h = table->totalHeight();
        const QPointF corner(grip.endsWith(QLatin1String("left")) ? 0 : w, grip.contains(QLatin1String("top")) ? 0 : h);
        const QPoint from = at(table, corner) + press.toPoint();
        QVERIFY(xDrag(from, from + move.toPoint()));
        QTest::qWait(50);
        // The last drawn column and row: the layout's first ones when mirrored.
        const size_t lastColumn = flip == QLatin1String("horizontal") ? 0 : 2;
        const size_t lastRow = flip == QLatin1String("vertical") ? 0 : 2;
        if (grip.startsWith(QLatin1String("column"))) {
            QCOMPARE(entries(), QStringList{QStringLiteral("Resize Column")});
            QCOMPARE(table->columnWidths[lastColumn], 54.0 + 30);
            QCOMPARE(table->rotation(), 0.0);
            QCOMPARE(table->scale(), 1.0);
        } else if (grip.startsWith(QLatin1String("row"))) {
            QCOMPARE(entries(), QStringList{QStringLiteral("Resize Row")});
            QCOMPARE(table->rowFloors[lastRow], 50.0 + 30);
            QCOMPARE(table->rotation(), 0.0);
            QCOMPARE(table->scale(), 1.0);
        } else if (grip.startsWith(QLatin1String("scale"))) {
            QVERIFY2(table->scale() > 1.2, qPrintable(QString::number(table->scale())));
            QCOMPARE(table->rotation(), 0.0);
            QCOMPARE(table->columnWidths, std::vector<double>(3, 54.0));
        } else {
            QVERIFY2(std::abs(table->rotation()) > 5, qPrintable(QString::number(table->rotation())));
            QCOMPARE(table->scale(), 1.0);
            QCOMPARE(table->columnWidths, std::vector<double>(3, 54.0));
        }
    }
};

CORVANA_TEST_MAIN(TestTableFlipGl)
#include "tst_tableflip_gl.moc"
