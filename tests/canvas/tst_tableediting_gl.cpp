// Editing tables on the board in a shown main window, by real mouse and key events: a
// double-click opens a cell, typing and cell moves become one "Edit table cell" entry per
// changed cell, the keys move between cells and format the text, the +/- buttons, strip
// drags, the cell menu and border drags become their table entries, and every undo gives
// back the widths, floors and cell HTML exactly.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "UndoHistory.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <functional>
#include <memory>

using corvana::test::sendMouse;

namespace {

// Everything an undo must give back on a table.
struct TableState {
    std::vector<double> widths;
    std::vector<double> floors;
    QList<QStringList> html;

    bool operator==(const TableState &o) const
    {
        return widths == o.widths && floors == o.floors && html == o.html;
    }
};

TableState stateOf(const TableItem *table)
{
    TableState s{table->columnWidths, table->rowFloors, {}};
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table->columnCount(); ++c)
            row.append(table->cellHtml(r, c));
        s.html.append(row);
    }
    return s;
}

char *toString(const TableState &s)
{
    QStringList widths;
    for (double w : s.widths)
        widths.append(QString::number(w));
    QStringList floors;
    for (double f : s.floors)
        floors.append(QString::number(f));
    QStringList cells;
    for (const QStringList &row : s.html)
        cells.append(QString::number(row.size()));
    return qstrdup(QStringLiteral("widths [%1] floors [%2] cells per row [%3]")
                       .arg(widths.join(QLatin1Char(',')), floors.join(QLatin1Char(',')), cells.join(QLatin1Char(',')))
                       .toUtf8().constData());
}

QString cellText(TableItem *table, int row, int col)
{
    return table->cellDocument(row, col)->toPlainText();
}

// Presses the keys named in `keys`, separated by spaces: a single character is typed as
// text, anything else is a key sequence such as "Tab", "Ctrl+B" or "Shift+Left".
void pressKeys(QWidget *target, const QString &keys)
{
    for (const QString &token : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (token.size() == 1) {
            QTest::keyClicks(target, token);
            continue;
        }
        const QKeyCombination combo = QKeySequence::fromString(token)[0];
        QTest::keyClick(target, combo.key(), combo.keyboardModifiers());
    }
}

// Runs `step` once the popup menu the next event opens is shown.
void whenMenuShows(std::function<void(QMenu *)> step)
{
    QTimer::singleShot(0, [step] {
        QMenu *menu = nullptr;
        const bool shown = QTest::qWaitFor([&menu] {
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 3000);
        if (shown)
            step(menu);
    });
}

} // namespace

class TestTableEditingGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // A rows x cols table at the scene origin (at item scale 1, so item units are
    // pixels) whose cell (r, c) holds "r.c" when `filled`.
    TableItem *addTable(int rows, int cols, bool filled)
    {
        auto *table = new TableItem(rows, cols);
        canvas->addItem(table);
        if (filled) {
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    table->setCellHtml(r, c, QStringLiteral("%1.%2").arg(r).arg(c));
        }
        return table;
    }

    // The viewport point of an item point of the table.
    QPoint at(TableItem *table, QPointF itemPoint) const
    {
        return canvas->mapFromScene(table->mapToScene(itemPoint));
    }
    // A point in cell (row, col), 6 units in from its right edge (behind short text).
    QPoint inCell(TableItem *table, int row, int col) const
    {
        const QRectF rect = table->cellRect(row, col);
        return at(table, QPointF(rect.right() - 6, rect.center().y()));
    }

    void click(QPoint pos, Qt::MouseButton button = Qt::LeftButton)
    {
        sendMouse(view, QEvent::MouseButtonPress, pos, button, button);
        sendMouse(view, QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
    }
    void doubleClick(QPoint pos)
    {
        click(pos);
        sendMouse(view, QEvent::MouseButtonDblClick, pos, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton);
    }
    void hover(QPoint pos)
    {
        sendMouse(view, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
    }
    void leftDrag(QPoint from, QPoint to, int steps = 6)
    {
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, from, to, steps);
    }
    // A double-click on the cell, and the canvas then edits it.
    bool openCell(TableItem *table, int row, int col)
    {
        doubleClick(inCell(table, row, col));
        return canvas->tableInEdit == table && table->isEditing() && table->editRow == row && table->editCol == col;
    }
    // Pixels of the X screen inside the cell, 4 units in from its edges, lighter than
    // 140 in every channel: the light cell text (the grid, the board and the accent blue
    // of the selection all have a darker channel).
    int lightPixelsIn(TableItem *table, int row, int col) const
    {
        const QRectF inset = table->cellRect(row, col).adjusted(4, 4, -4, -4);
        return corvana::test::lightScreenPixels(view, QRect(at(table, inset.topLeft()), at(table, inset.bottomRight())));
    }
    // The X screen under the viewport rectangle `area`.
    QImage screenArea(const QRect &area) const
    {
        const QPoint global = view->mapToGlobal(area.topLeft());
        return view->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Pixels at which two images of one size differ by more than 3 in some channel.
    static int differingPixels(const QImage &a, const QImage &b)
    {
        if (a.size() != b.size())
            return -1;
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += corvana::test::nearColour(a.pixelColor(x, y), b.pixelColor(x, y), 3) ? 0 : 1;
        return differing;
    }
    QStringList entries() const { return corvana::test::undoTexts(*canvas->undoStack); }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void init()
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 80);
        canvas->activateWindow();
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->commitTableCellEdit();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        QVERIFY(!canvas->tableInEdit);
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // Typing in (0, 0), Tab, typing in (0, 1) and Escape: two "Edit table cell" entries,
    // one per cell, each undone on its own.
    void typingInTwoCellsGivesTwoEntries()
    {
        TableItem *table = addTable(2, 3, false);
        QVERIFY(openCell(table, 0, 0));
        pressKeys(canvas, QStringLiteral("a b Tab c d"));
        QCOMPARE(table->editCol, 1);
        QCOMPARE(canvas->tableEditCol, 1);
        QCOMPARE(entries(), QStringList{QStringLiteral("Edit table cell")});
        pressKeys(canvas, QStringLiteral("Esc"));
        QVERIFY(!canvas->tableInEdit);
        QVERIFY(!table->isEditing());
        QCOMPARE(entries(), (QStringList{QStringLiteral("Edit table cell"), QStringLiteral("Edit table cell")}));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("ab"));
        QCOMPARE(cellText(table, 0, 1), QStringLiteral("cd"));

        canvas->performUndo();
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("ab"));
        QVERIFY(table->cellHtml(0, 1).isEmpty());
        canvas->performUndo();
        QVERIFY(table->cellHtml(0, 0).isEmpty());
        canvas->performRedo();
        canvas->performRedo();
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("ab"));
        QCOMPARE(cellText(table, 0, 1), QStringLiteral("cd"));
    }

    // What the window shows of a cell edit: the cell in edit tinted with the accent, the
    // typed text drawn light once the edit ends, the neighbour cell untouched, and the
    // text gone again after the undo.
    void anEditedCellIsReadBackFromTheScreen()
    {
        TableItem *table = addTable(1, 2, false);
        table->setColumnWidth(0, 80);
        table->setColumnWidth(1, 80);
        QVERIFY(openCell(table, 0, 0));
        // rgba(56, 164, 242, 36) over the cell background rgb(35, 35, 38).
        const QColor tint(38, 53, 67);
        const QColor background(35, 35, 38);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(74, 24)), tint, 5);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(154, 24)), background, 5);
        pressKeys(canvas, QStringLiteral("M W M W"));
        pressKeys(canvas, QStringLiteral("Esc"));
        QCOMPARE(entries(), QStringList{QStringLiteral("Edit table cell")});
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(74, 24)), background, 5);
        QTRY_VERIFY_WITH_TIMEOUT(lightPixelsIn(table, 0, 0) > 20, 5000);
        QCOMPARE(lightPixelsIn(table, 0, 1), 0);
        canvas->performUndo();
        QTRY_COMPARE_WITH_TIMEOUT(lightPixelsIn(table, 0, 0), 0, 5000);
    }

    // Opening and closing a cell, written or never written, and moving through cells
    // without typing record nothing; typing that is taken back in the cell neither.
    void openingAndClosingRecordsNothing_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QString>("keys");
        QTest::newRow("never-written cell, Escape") << false << "Esc";
        QTest::newRow("written cell, Escape") << true << "Esc";
        QTest::newRow("never-written cells, Tab through") << false << "Tab Tab Backtab Esc";
        QTest::newRow("written cells, Tab through") << true << "Tab Tab Esc";
        QTest::newRow("typed and deleted again") << false << "x Backspace Esc";
        QTest::newRow("typed and undone in the cell") << true << "x y Ctrl+Z Esc";
    }
    void openingAndClosingRecordsNothing()
    {
        QFETCH(bool, filled);
        QFETCH(QString, keys);
        TableItem *table = addTable(2, 3, filled);
        const TableState before = stateOf(table);
        QVERIFY(openCell(table, 0, 0));
        pressKeys(canvas, keys);
        QVERIFY(!canvas->tableInEdit);
        QCOMPARE(entries(), QStringList());
        QCOMPARE(stateOf(table), before);
    }

    // Ctrl+S in a cell reaches no window shortcut (an untitled board would ask for a
    // file name) and types nothing.
    void ctrlSInACellReachesNoShortcut()
    {
        TableItem *table = addTable(2, 2, true);
        QVERIFY(openCell(table, 1, 1));
        bool dialogSeen = false;
        QTimer guard;
        QObject::connect(&guard, &QTimer::timeout, [&dialogSeen] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                dialogSeen = true;
                modal->close();
            }
        });
        guard.start(20);
        pressKeys(canvas, QStringLiteral("Ctrl+S"));
        QTest::qWait(100);
        guard.stop();
        QVERIFY(!dialogSeen);
        QVERIFY(table->isEditing());
        QCOMPARE(cellText(table, 1, 1), QStringLiteral("1.1"));
        pressKeys(canvas, QStringLiteral("Esc"));
        QCOMPARE(entries(), QStringList());
    }

    // The keys of a cell in edit on a 3 x 3 table whose cells hold "r.c", opened by a
    // double-click behind the text of the start cell (caret at its end): the cell in edit
    // afterwards and the text of one cell.
    void keysOfACell_data()
    {
        QTest::addColumn<int>("startRow");
        QTest::addColumn<int>("startCol");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("endRow");
        QTest::addColumn<int>("endCol");
        QTest::addColumn<int>("checkRow");
        QTest::addColumn<int>("checkCol");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("htmlHas");

        QTest::newRow("Tab in the last cell stays") << 2 << 2 << "Tab x" << 2 << 2 << 2 << 2 << "2.2x" << "";
        QTest::newRow("Backtab in the first cell stays") << 0 << 0 << "Backtab x" << 0 << 0 << 0 << 0 << "0.0x" << "";
        QTest::newRow("Tab wraps to the next row") << 0 << 2 << "Tab x" << 1 << 0 << 1 << 0 << "1.0x" << "";
        QTest::newRow("Backtab wraps to the row above") << 1 << 0 << "Backtab x" << 0 << 2 << 0 << 2 << "0.2x" << "";
        QTest::newRow("Left at 0 goes to the previous cell's end")
            << 1 << 1 << "Home Left x" << 1 << 0 << 1 << 0 << "1.0x" << "";
        QTest::newRow("Right at the end goes to the next cell's start")
            << 1 << 1 << "Right x" << 1 << 2 << 1 << 2 << "x1.2" << "";
        QTest::newRow("Up from the first line goes to the cell above") << 1 << 1 << "Up" << 0 << 1 << 0 << 1 << "0.1" << "";
        QTest::newRow("Down from the last line goes to the cell below at its start")
            << 1 << 1 << "Down x" << 2 << 1 << 2 << 1 << "x2.1" << "";
        QTest::newRow("Up stays on a second line of the cell")
            << 1 << 1 << "Return y Up Home x" << 1 << 1 << 1 << 1 << "x1.1\ny" << "";
        QTest::newRow("Ctrl+Return goes to the cell below") << 0 << 1 << "Ctrl+Return x" << 1 << 1 << 1 << 1 << "1.1x" << "";
        QTest::newRow("Ctrl+Return in the last row stays") << 2 << 0 << "Ctrl+Return x" << 2 << 0 << 2 << 0 << "2.0x" << "";
        QTest::newRow("Ctrl+B bolds the selection")
            << 0 << 0 << "Shift+Left Shift+Left Ctrl+B" << 0 << 0 << 0 << 0 << "0.0" << "font-weight:700";
        QTest::newRow("Ctrl+I makes it italic")
            << 0 << 0 << "Shift+Left Ctrl+I" << 0 << 0 << 0 << 0 << "0.0" << "font-style:italic";
        QTest::newRow("Ctrl+U underlines it")
            << 0 << 0 << "Shift+Left Ctrl+U" << 0 << 0 << 0 << 0 << "0.0" << "text-decoration: underline";
        QTest::newRow("Ctrl+B without a selection changes nothing") << 0 << 0 << "Ctrl+B" << 0 << 0 << 0 << 0 << "0.0" << "";
        QTest::newRow("Ctrl+Z undoes the typing in the cell") << 1 << 1 << "a b Ctrl+Z" << 1 << 1 << 1 << 1 << "1.1" << "";
        QTest::newRow("Ctrl+Shift+Z redoes it") << 1 << 1 << "a Ctrl+Z Ctrl+Shift+Z" << 1 << 1 << 1 << 1 << "1.1a" << "";
        QTest::newRow("Ctrl+C and Ctrl+V copy text into another cell")
            << 0 << 0 << "Ctrl+A Ctrl+C Tab Ctrl+V" << 0 << 1 << 0 << 1 << "0.10.0" << "";
        QTest::newRow("Ctrl+X cuts the selection") << 0 << 0 << "Ctrl+A Ctrl+X Tab Ctrl+V" << 0 << 1 << 0 << 0 << "" << "";
        QTest::newRow("the cut text pastes") << 0 << 0 << "Ctrl+A Ctrl+X Tab Ctrl+V" << 0 << 1 << 0 << 1 << "0.10.0" << "";
        QTest::newRow("letters without Ctrl are text") << 2 << 1 << "b i u z v" << 2 << 1 << 2 << 1 << "2.1biuzv" << "";
    }
    void keysOfACell()
    {
        QFETCH(int, startRow);
        QFETCH(int, startCol);
        QFETCH(QString, keys);
        QFETCH(int, endRow);
        QFETCH(int, endCol);
        QFETCH(int, checkRow);
        QFETCH(int, checkCol);
        QFETCH(QString, text);
        QFETCH(QString, htmlHas);
        QGuiApplication::clipboard()->clear();
        TableItem *table = addTable(3, 3, true);
        QVERIFY(openCell(table, startRow, startCol));
        pressKeys(canvas, keys);
        QVERIFY(table->isEditing());
        QCOMPARE(table->editRow, endRow);
        QCOMPARE(table->editCol, endCol);
        QCOMPARE(canvas->tableEditRow, endRow);
        QCOMPARE(canvas->tableEditCol, endCol);
        QCOMPARE(cellText(table, checkRow, checkCol), text);
        if (!htmlHas.isEmpty())
            QVERIFY2(table->cellHtml(checkRow, checkCol).contains(htmlHas),
                     qPrintable(table->cellHtml(checkRow, checkCol)));
        else
            QVERIFY(!table->cellHtml(checkRow, checkCol).contains(QLatin1String("font-weight:700")));
        // Every changed cell is one entry once the edit ends, and undoing them all gives
        // the table back as it was.
        pressKeys(canvas, QStringLiteral("Esc"));
        while (canvas->undoStack->canUndo())
            canvas->performUndo();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                QCOMPARE(cellText(table, r, c), QStringLiteral("%1.%2").arg(r).arg(c));
    }

    // A locked board opens no cell; Ctrl+V pastes into none and adds nothing, and a table
    // left editing under the lock refuses the paste too.
    void lockedBoardPastesNothing()
    {
        TableItem *table = addTable(2, 2, true);
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        QVERIFY(openCell(table, 0, 0));
        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->lockApplied);
        // Locking ended the edit.
        QVERIFY(!canvas->tableInEdit);
        QVERIFY(!table->isEditing());
        doubleClick(inCell(table, 1, 1));
        QVERIFY(!canvas->tableInEdit);
        const int items = canvas->scene->items().size();
        pressKeys(canvas, QStringLiteral("Ctrl+V"));
        QCOMPARE(canvas->scene->items().size(), items);
        table->beginEditing(1, 1);
        QVERIFY(!table->pasteClipboardText());
        QCOMPARE(cellText(table, 1, 1), QStringLiteral("1.1"));
        table->endEditing();
        QCOMPARE(entries(), QStringList());
    }

    // Hovering near the right edge of a selected table shows the column buttons in the
    // accent colour; + adds a column as "Add Column", whose undo restores the table.
    void plusButtonAddsAColumn()
    {
        TableItem *table = addTable(2, 2, true);
        table->setColumnWidth(0, 70);
        const TableState before = stateOf(table);
        click(inCell(table, 0, 0));
        QVERIFY(table->isSelected());
        const double w = table->totalWidth();
        const QPoint plus = at(table, QPointF(w - 8.5, -9));
        hover(plus + QPoint(2, 0));
        hover(plus);
        QVERIFY(table->showColumnButtons);
        // Inside the round button, off its white bars.
        WAIT_FOR_SCREEN_WITHIN(view, plus + QPoint(2, 3), QColor(56, 164, 242), 24);
        WAIT_FOR_SCREEN_WITHIN(view, plus + QPoint(-5, -3), QColor(56, 164, 242), 24);
        click(plus);
        QCOMPARE(entries(), QStringList{QStringLiteral("Add Column")});
        QCOMPARE(table->columnCount(), 3);
        canvas->performUndo();
        QCOMPARE(stateOf(table), before);
    }

    // The minus button of a one-column table does nothing.
    void minusOnOneColumnDoesNothing()
    {
        TableItem *table = addTable(2, 1, true);
        click(inCell(table, 0, 0));
        const QPoint minus = at(table, QPointF(table->totalWidth() + 8.5, -9));
        hover(minus + QPoint(-2, 0));
        hover(minus);
        QVERIFY(table->showColumnButtons);
        click(minus);
        QCOMPARE(table->columnCount(), 1);
        QCOMPARE(entries(), QStringList());
    }

    // The minus button of the rows while the caret is in the last row: the cell's typing
    // is recorded first, then "Remove Row"; its undo brings the row back with its text
    // and its manual floor.
    void minusOnTheCaretsRowRecordsTheCellFirst()
    {
        TableItem *table = addTable(3, 2, true);
        table->setManualRowFloor(2, 60);
        QVERIFY(openCell(table, 2, 1));
        pressKeys(canvas, QStringLiteral("z z"));
        const TableState typed = stateOf(table);
        QVERIFY(table->isSelected());
        const QPoint minus = at(table, QPointF(-9, table->totalHeight() + 8.5));
        hover(minus + QPoint(0, -2));
        hover(minus);
        QVERIFY(table->showRowButtons);
        click(minus);
        QCOMPARE(entries(), (QStringList{QStringLiteral("Edit table cell"), QStringLiteral("Remove Row")}));
        QCOMPARE(table->rowCount(), 2);
        QVERIFY(!canvas->tableInEdit);
        canvas->performUndo();
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->rowFloors[2], 60.0);
        QCOMPARE(cellText(table, 2, 1), QStringLiteral("2.1zz"));
        QCOMPARE(stateOf(table), typed);
        canvas->performUndo();
        QCOMPARE(cellText(table, 2, 1), QStringLiteral("2.1"));
    }

    // A drag across cells of the cell in edit selects a strip of columns (horizontal) or
    // rows (diagonal or vertical); Delete removes it as one entry, never the whole table.
    void stripDragAndDelete_data()
    {
        QTest::addColumn<int>("cols");
        QTest::addColumn<QPoint>("fromCell"); // (column, row)
        QTest::addColumn<QPoint>("toCell");
        QTest::addColumn<int>("stripMode");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("colsAfter");
        QTest::addColumn<int>("steps"); // pointer moves along the drag
        QTest::newRow("columns 1-3 of 5") << 5 << QPoint(1, 2) << QPoint(3, 2) << 2 << "Delete Columns" << 4 << 2 << 6;
        QTest::newRow("every column: nothing") << 3 << QPoint(0, 2) << QPoint(2, 2) << 2 << "" << 4 << 3 << 6;
        // The first cell the pointer reaches outside the press cell decides: straight
        // onto the diagonal neighbour is a tie, which makes rows.
        QTest::newRow("diagonal: rows 0-1") << 3 << QPoint(0, 0) << QPoint(1, 1) << 1 << "Delete Rows" << 2 << 3 << 1;
        QTest::newRow("rows 3 up to 1") << 3 << QPoint(2, 3) << QPoint(2, 1) << 1 << "Delete Rows" << 1 << 3 << 6;
    }
    void stripDragAndDelete()
    {
        QFETCH(int, cols);
        QFETCH(QPoint, fromCell);
        QFETCH(QPoint, toCell);
        QFETCH(int, stripMode);
        QFETCH(QString, entry);
        QFETCH(int, rowsAfter);
        QFETCH(int, colsAfter);
        QFETCH(int, steps);
        TableItem *table = addTable(4, cols, true);
        table->setColumnWidth(1, 80);
        table->setManualRowFloor(1, 50);
        const TableState before = stateOf(table);
        QVERIFY(openCell(table, fromCell.y(), fromCell.x()));
        leftDrag(inCell(table, fromCell.y(), fromCell.x()), inCell(table, toCell.y(), toCell.x()), steps);
        QCOMPARE(table->stripMode, stripMode);
        pressKeys(canvas, QStringLiteral("Delete"));
        QCOMPARE(table->rowCount(), rowsAfter);
        QCOMPARE(table->columnCount(), colsAfter);
        if (entry.isEmpty()) {
            QCOMPARE(entries(), QStringList());
            return;
        }
        QCOMPARE(entries(), QStringList{entry});
        QVERIFY(!canvas->tableInEdit);
        canvas->performUndo();
        QCOMPARE(stateOf(table), before);
    }

    // A strip deleted while the cell in edit was typed into: the typing is recorded first.
    void stripDeleteRecordsTheTypingFirst()
    {
        TableItem *table = addTable(4, 2, true);
        QVERIFY(openCell(table, 3, 0));
        pressKeys(canvas, QStringLiteral("q"));
        leftDrag(inCell(table, 3, 0), inCell(table, 1, 0));
        pressKeys(canvas, QStringLiteral("Backspace"));
        QCOMPARE(entries(), (QStringList{QStringLiteral("Edit table cell"), QStringLiteral("Delete Rows")}));
        canvas->performUndo();
        QCOMPARE(cellText(table, 3, 0), QStringLiteral("3.0q"));
    }

    // The menu of a right click on a cell of the table in edit: Add > Row inserts a blank
    // row directly below the clicked row; Add > Column right of the clicked column;
    // Delete > Row removes the clicked row; each undo restores the table exactly.
    void cellMenuAddsAndDeletes_data()
    {
        QTest::addColumn<QString>("submenu");
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("rowsAfter");
        QTest::addColumn<int>("colsAfter");
        QTest::addColumn<QPoint>("blankCell"); // (column, row) of a new blank cell, or (-1, -1)
        QTest::newRow("Add > Row") << "Add" << "Row" << "Insert Row" << 4 << 2 << QPoint(1, 2);
        QTest::newRow("Add > Column") << "Add" << "Column" << "Insert Column" << 3 << 3 << QPoint(2, 0);
        QTest::newRow("Delete > Row") << "Delete" << "Row" << "Delete Rows" << 2 << 2 << QPoint(-1, -1);
        QTest::newRow("Delete > Column") << "Delete" << "Column" << "Delete Columns" << 3 << 1 << QPoint(-1, -1);
    }
    void cellMenuAddsAndDeletes()
    {
        QFETCH(QString, submenu);
        QFETCH(QString, row);
        QFETCH(QString, entry);
        QFETCH(int, rowsAfter);
        QFETCH(int, colsAfter);
        QFETCH(QPoint, blankCell);
        TableItem *table = addTable(3, 2, true);
        table->setManualRowFloor(1, 48);
        table->setColumnWidth(1, 77);
        const TableState before = stateOf(table);
        QVERIFY(openCell(table, 0, 0));
        bool chosen = false;
        whenMenuShows([&](QMenu *menu) {
            QCOMPARE(corvana::test::menuRowLabels(menu), (QStringList{QStringLiteral("Add"), QStringLiteral("Delete")}));
            if (QMenu *sub = corvana::test::openSubmenu(menu, submenu))
                chosen = corvana::test::clickMenuRow(sub, row);
            if (!chosen)
                menu->close();
        });
        // The clicked cell: row 1, column 1.
        click(inCell(table, 1, 1), Qt::RightButton);
        QVERIFY(chosen);
        QCOMPARE(entries(), QStringList{entry});
        QCOMPARE(table->rowCount(), rowsAfter);
        QCOMPARE(table->columnCount(), colsAfter);
        if (blankCell.x() >= 0) {
            QVERIFY(table->cellHtml(blankCell.y(), blankCell.x()).isEmpty());
            // The rows and columns beside it keep their text.
            QCOMPARE(cellText(table, 1, 1), QStringLiteral("1.1"));
        } else if (submenu == QLatin1String("Delete") && row == QLatin1String("Row")) {
            QCOMPARE(cellText(table, 1, 0), QStringLiteral("2.0"));
        } else {
            QCOMPARE(cellText(table, 2, 0), QStringLiteral("2.0"));
        }
        canvas->performUndo();
        QCOMPARE(stateOf(table), before);
    }

    // On a one-row table the menu's Delete > Row is greyed out; a right click with no cell
    // in edit shows no table menu.
    void cellMenuOnOneRow()
    {
        TableItem *table = addTable(1, 3, true);
        QVERIFY(!canvas->showTableContextMenu(view->mapToGlobal(inCell(table, 0, 1)),
                                              table->mapToScene(table->cellRect(0, 1).center())));
        QVERIFY(openCell(table, 0, 0));
        bool deleteRowEnabled = true;
        bool deleteColumnEnabled = false;
        whenMenuShows([&](QMenu *menu) {
            if (QMenu *sub = corvana::test::openSubmenu(menu, QStringLiteral("Delete"))) {
                for (QAction *action : sub->actions()) {
                    if (action->text() == QLatin1String("Row"))
                        deleteRowEnabled = action->isEnabled();
                    if (action->text() == QLatin1String("Column"))
                        deleteColumnEnabled = action->isEnabled();
                }
                QVERIFY(!corvana::test::clickMenuRow(sub, QStringLiteral("Row")));
                sub->close();
            }
            menu->close();
        });
        click(inCell(table, 0, 2), Qt::RightButton);
        QVERIFY(!deleteRowEnabled);
        QVERIFY(deleteColumnEnabled);
        QCOMPARE(entries(), QStringList());
        QCOMPARE(table->rowCount(), 1);
    }

    // A three-line note whose bottom sits just above the top grid line of a table stacked
    // above it shows whole, its last line and its corners included: the margins around
    // the grid (room for the structure buttons) hide nothing. The table selected by a
    // click of the X pointer is framed along its grid, and the column buttons that the
    // pointer brings up over the note show above it.
    void aNoteJustAboveTheGridShowsWhole()
    {
        QVERIFY2(corvana::test::xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer");
        const QColor noteRed(220, 40, 40);
        const QColor accent(56, 164, 242);
        const QColor tableBackground(35, 35, 38);
        const double zoom = 1.5;
        canvas->setTransform(QTransform::fromScale(zoom, zoom));
        TableItem *table = addTable(2, 3, true);
        MovableTextItem *note = canvas->addTextItemAt(QStringLiteral("First line\nSecond line\nThird line"), QPointF());
        note->setScale(1);
        note->setBackgroundColor(noteRed);
        note->setWrapWidth(200);
        note->setWrapEnabled(true);
        // Across the grid's right edge, 2 units above its top line.
        const double w = table->totalWidth();
        const QRectF box = note->sceneBoundingRect();
        note->setPos(note->pos() + QPointF(w - 60 - box.left(), -2 - box.bottom()));
        table->setZValue(note->zValue() + 1);
        canvas->scene->clearSelection();
        canvas->centerOn(QPointF(w / 2, 0));
        QVERIFY(canvas->mapToScene(view->rect()).boundingRect().contains(note->sceneBoundingRect()));
        const QRect noteArea = canvas->mapFromScene(note->sceneBoundingRect()).boundingRect().adjusted(-1, -1, 1, 1);
        const QPoint blankCell = inCell(table, 1, 1);

        // The note as it shows with nothing above it.
        table->setVisible(false);
        WAIT_FOR_SCREEN_WITHIN(view, blankCell, canvas->canvasColor, 3);
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(note->sceneBoundingRect().center()), noteRed, 3);
        const QImage alone = screenArea(noteArea);
        table->setVisible(true);
        WAIT_FOR_SCREEN_WITHIN(view, blankCell, tableBackground, 3);
        // The last line of the note, 1 unit above the grid, shows the note.
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w - 45, -3)), noteRed, 3);
        canvas->repaintViewport();
        QCOMPARE(differingPixels(screenArea(noteArea), alone), 0);

        // A real click selects the table: the frame fits the grid.
        QVERIFY(corvana::test::xPointerTo(view, blankCell));
        QVERIFY(corvana::test::xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY(table->isSelected());
        QVERIFY(canvas->selectionFrame.valid);
        QCOMPARE(canvas->selectionFrame.rect, table->mapRectToScene(table->gridRect()));
        // The frame's line runs along the grid's top line (it lies within a pixel of it).
        const QPoint top = at(table, QPointF(w / 2, 0));
        const auto frameOnTopLine = [&] {
            for (int dy = -1; dy <= 1; ++dy)
                if (corvana::test::nearColour(corvana::test::screenPixel(view, top + QPoint(0, dy)), accent, 12))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(frameOnTopLine(), 5000);
        // The note keeps its look up to the corner handle at the grid's top right.
        canvas->repaintViewport();
        const QRect leftOfHandle(noteArea.topLeft(), QPoint(at(table, QPointF(w, 0)).x() - 12, noteArea.bottom()));
        const QRect part = leftOfHandle.translated(-noteArea.topLeft());
        QTRY_COMPARE(differingPixels(screenArea(leftOfHandle), alone.copy(part)), 0);

        // The pointer on the column buttons brings them up; they show above the note,
        // and the note around them stays.
        QVERIFY(corvana::test::xPointerTo(view, at(table, QPointF(w + 12, -4))));
        QTRY_VERIFY(table->showColumnButtons);
        // Inside each disc, clear of its white bars.
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w - 8.5 + 3.5, -9 + 3.5)), accent, 12);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w + 8.5 + 3.5, -9 + 3.5)), accent, 12);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w + 30, -5)), noteRed, 3);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w - 30, -5)), noteRed, 3);
        QVERIFY(corvana::test::xPointerTo(view, view->rect().bottomLeft() + QPoint(10, -10)));
        QTRY_VERIFY(!table->showColumnButtons);
        WAIT_FOR_SCREEN_WITHIN(view, at(table, QPointF(w - 8.5 + 3.5, -9 + 3.5)), noteRed, 3);
    }

    // The selection frame runs along the grid: a drag on the last column's right border
    // or the last row's bottom border resizes it, while a drag on the frame's corner there
    // scales the table.
    void lastBordersResizeAndTheCornerScales_data()
    {
        QTest::addColumn<QString>("grip");
        QTest::addColumn<QString>("entry");
        QTest::newRow("last column's right border") << "column" << "Resize Column";
        QTest::newRow("last row's bottom border") << "row" << "Resize Row";
        QTest::newRow("bottom-right corner") << "corner" << "";
    }
    void lastBordersResizeAndTheCornerScales()
    {
        QFETCH(QString, grip);
        QFETCH(QString, entry);
        TableItem *table = addTable(3, 3, true);
        click(inCell(table, 0, 0));
        QVERIFY(table->isSelected());
        const double w = table->totalWidth();
        const double h = table->totalHeight();
        const QPointF from = grip == QLatin1String("column") ? QPointF(w, h / 2)
                           : grip == QLatin1String("row")    ? QPointF(w / 2, h)
                                                             : QPointF(w, h);
        const QPointF by = grip == QLatin1String("column") ? QPointF(40, 0)
                         : grip == QLatin1String("row")    ? QPointF(0, 40)
                                                           : QPointF(40, 40);
        leftDrag(at(table, from), at(table, from + by));
        if (grip == QLatin1String("column")) {
            QCOMPARE(table->columnWidths[2], 94.0);
            QCOMPARE(table->scale(), 1.0);
        } else if (grip == QLatin1String("row")) {
            QCOMPARE(table->rowFloors[2], 70.0);
            QCOMPARE(table->scale(), 1.0);
        } else {
            QVERIFY2(table->scale() > 1.2, qPrintable(QString::number(table->scale())));
            QCOMPARE(table->columnWidths[2], 54.0);
        }
        if (!entry.isEmpty())
            QCOMPARE(entries(), QStringList{entry});
    }

    // Border drags of a selected table: a column border is one "Resize Column" and never
    // narrower than 16; a row border dragged above its row's top sets the floor back to 0
    // (automatic); a drag that ends where it began records nothing.
    void borderDrags_data()
    {
        QTest::addColumn<bool>("column");
        QTest::addColumn<double>("move"); // item units, right or down
        QTest::addColumn<QString>("entry");
        QTest::addColumn<double>("valueAfter");
        QTest::newRow("column wider") << true << 40.0 << "Resize Column" << 94.0;
        QTest::newRow("column never below 16") << true << -200.0 << "Resize Column" << 16.0;
        QTest::newRow("column back to its start") << true << 0.0 << "" << 54.0;
        QTest::newRow("row floor taller") << false << 30.0 << "Resize Row" << 90.0;
        QTest::newRow("row above its top: automatic") << false << -80.0 << "Resize Row" << 0.0;
        QTest::newRow("row back to its start") << false << 0.0 << "" << 60.0;
    }
    void borderDrags()
    {
        QFETCH(bool, column);
        QFETCH(double, move);
        QFETCH(QString, entry);
        QFETCH(double, valueAfter);
        TableItem *table = addTable(3, 3, true);
        table->setManualRowFloor(1, 60);
        const TableState before = stateOf(table);
        click(inCell(table, 0, 0));
        QVERIFY(table->isSelected());
        // The right border of column 0, or the bottom border of row 1.
        const QPointF border = column ? QPointF(table->columnWidths[0], 15)
                                      : QPointF(20, table->rowHeights[0] + table->rowHeights[1]);
        const QPointF end = border + (column ? QPointF(move, 0) : QPointF(0, move));
        if (move == 0.0) {
            // Out and back again within one press.
            const QPoint from = at(table, border);
            sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            sendMouse(view, QEvent::MouseMove, from + QPoint(25, 25), Qt::NoButton, Qt::LeftButton);
            sendMouse(view, QEvent::MouseMove, from, Qt::NoButton, Qt::LeftButton);
            sendMouse(view, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
        } else {
            leftDrag(at(table, border), at(table, end));
        }
        QCOMPARE(column ? table->columnWidths[0] : table->rowFloors[1], valueAfter);
        QCOMPARE(table->pos(), QPointF(0, 0)); // the table itself never moved
        if (entry.isEmpty()) {
            QCOMPARE(entries(), QStringList());
            QCOMPARE(stateOf(table), before);
            return;
        }
        QCOMPARE(entries(), QStringList{entry});
        const TableState after = stateOf(table);
        canvas->performUndo();
        QCOMPARE(stateOf(table), before);
        canvas->performRedo();
        QCOMPARE(stateOf(table), after);
    }
};

CORVANA_TEST_MAIN(TestTableEditingGl)
#include "tst_tableediting_gl.moc"
