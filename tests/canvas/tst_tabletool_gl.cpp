// Table creation in a shown main window: Shift+T and the Tools menu's "Create Table" row
// arm the mode, a real mouse drag sizes a new table cell by cell with a size readout
// beside it, the release keeps it as one "Create Table" entry, and what it draws is read
// back from the X screen. A click, Escape and the canvas lock leave nothing behind.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QMenuBar>
#include <QSignalSpy>
#include <QUndoStack>

#include <cmath>
#include <memory>

using corvana::test::nearColour;
using corvana::test::screenPixel;
using corvana::test::sendMouse;

namespace {

std::vector<TableItem *> tablesOn(QGraphicsScene *scene)
{
    std::vector<TableItem *> tables;
    for (QGraphicsItem *item : scene->items())
        if (auto *table = dynamic_cast<TableItem *>(item))
            tables.push_back(table);
    return tables;
}

const QColor kTableBackground(35, 35, 38);
const QColor kGrid(100, 100, 100);
const QColor kSelectionBlue(56, 164, 242);

constexpr double kViewScale = 2.0;

} // namespace

class TestTableToolGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // A left drag with the button held on every move, as the window system sends it.
    void leftDrag(QPoint from, QPoint to, int steps, bool release = true)
    {
        sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= steps; ++i) {
            const QPoint p = from + (to - from) * i / steps;
            sendMouse(view, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        }
        if (release)
            sendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    void pressShiftT() { QTest::keyClick(canvas, Qt::Key_T, Qt::ShiftModifier); }

    // A grid line crosses `at` (viewport pixels) or one of its neighbours across the line
    // (`along` is the direction the other pixels are taken in): a neutral grey clearly
    // lighter than the cell background.
    bool gridLineAt(QPoint at, Qt::Orientation along) const
    {
        const QPoint step = along == Qt::Horizontal ? QPoint(1, 0) : QPoint(0, 1);
        for (const QPoint p : {at - step, at, at + step}) {
            const QColor c = screenPixel(view, p);
            if (c.red() >= kTableBackground.red() + 20 && std::abs(c.red() - c.blue()) <= 6
                && c.red() <= kGrid.red() + 10)
                return true;
        }
        return false;
    }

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
        canvas->setTransform(QTransform::fromScale(kViewScale, kViewScale));
        canvas->centerOn(0, 0);
        canvas->setFocus();
        canvas->lockToastShownMs = -1;
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        if (canvas->toolMode == ModeTableCreate)
            canvas->exitTableMode();
        canvas->clearCanvas();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(tablesOn(canvas->scene).empty());
        QVERIFY(!canvas->tableTool.view);
        QVERIFY(!canvas->tableTool.table);
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // Shift+T and the menu row arm the mode with its hint and cross cursor; each toggles
    // it off again, and Escape leaves it too.
    void keyAndMenuRowToggleTheMode()
    {
        pressShiftT();
        QCOMPARE(canvas->toolMode, int(ModeTableCreate));
        QCOMPARE(canvas->tableTool.view, canvas);
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Click and drag to size table. Escape to exit."));
        QCOMPARE(view->cursor().shape(), Qt::CrossCursor);
        QCOMPARE(canvas->dragMode(), QGraphicsView::NoDrag);
        pressShiftT();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(canvas->dragMode(), QGraphicsView::RubberBandDrag);
        QVERIFY(!canvas->tableTool.view);

        QMenu *tools = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Tools"));
        QVERIFY(tools);
        QVERIFY(corvana::test::clickMenuRow(tools, QStringLiteral("Create Table")));
        QTRY_COMPARE(canvas->toolMode, int(ModeTableCreate));
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->hintLabel->isVisible());
    }

    // At view scale 2 the drag counts 40 x 30 screen pixels (20 x 15 scene units) per
    // cell, at most 64 of each; the table starts at the press and grows towards the
    // pointer by whole cells, at item scale 0.5. The readout names the size during the
    // drag; the release is one "Create Table" entry with the table alone selected, and
    // the mode ends.
    void dragSizesTheTableInWholeCells_data()
    {
        QTest::addColumn<QPoint>("delta"); // screen pixels from the press
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QPointF>("offset"); // scene units of the table's corner from the press
        QTest::newRow("200 px right") << QPoint(200, 0) << 1 << 5 << QPointF(0, 0);
        QTest::newRow("down") << QPoint(12, 100) << 4 << 1 << QPointF(0, 0);
        QTest::newRow("up-left") << QPoint(-90, -70) << 3 << 3 << QPointF(-60, -45);
        QTest::newRow("10000 px right") << QPoint(10000, 31) << 2 << 64 << QPointF(0, 0);
        QTest::newRow("10000 px up") << QPoint(-81, -10000) << 64 << 3 << QPointF(-60, -64 * 15.0);
    }
    void dragSizesTheTableInWholeCells()
    {
        QFETCH(QPoint, delta);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QPointF, offset);

        pressShiftT();
        const QPoint press(400, 300);
        const QPointF scenePress = canvas->mapToScene(press);
        leftDrag(press, press + delta, 8, false);
        QVERIFY(canvas->tableDragActive);
        const std::vector<TableItem *> during = tablesOn(canvas->scene);
        QCOMPARE(int(during.size()), 1);
        QCOMPARE(during.front()->rowCount(), rows);
        QCOMPARE(during.front()->columnCount(), cols);
        QVERIFY(canvas->readoutLabel && canvas->readoutLabel->isVisible());
        QCOMPARE(canvas->readoutLabel->text(), QStringLiteral("%1 × %2").arg(rows).arg(cols));
        // Beside the table's corner, never closer than 6 px to the canvas's edges.
        const QRect readout = canvas->readoutLabel->geometry();
        QVERIFY(readout.left() >= 6 && readout.top() >= 6);
        QVERIFY(readout.right() < canvas->width() - 6 && readout.bottom() < canvas->height() - 6);
        QCOMPARE(canvas->undoStack->count(), 0);

        sendMouse(view, QEvent::MouseButtonRelease, press + delta, Qt::LeftButton, Qt::NoButton);
        QVERIFY(!canvas->tableDragActive);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Create Table"));
        const std::vector<TableItem *> tables = tablesOn(canvas->scene);
        QCOMPARE(int(tables.size()), 1);
        TableItem *table = tables.front();
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), cols);
        QCOMPARE(table->scale(), 1.0 / kViewScale);
        QCOMPARE(table->pos(), scenePress + offset);
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{table});
        // Above everything else, and an ordinary board item.
        QVERIFY(table->zValue() > 0);
        QVERIFY(table->flags() & QGraphicsItem::ItemIsSelectable);
        QTRY_VERIFY(!canvas->readoutLabel->isVisible()); // faded out

        canvas->performUndo();
        QVERIFY(tablesOn(canvas->scene).empty());
        canvas->performRedo();
        QCOMPARE(tablesOn(canvas->scene), tables);
    }

    // A click, or a drag shorter than 10 screen pixels on both axes, leaves no table and no
    // entry and keeps the mode; the next drag creates one and leaves it.
    void clickLeavesNothingAndKeepsTheMode()
    {
        pressShiftT();
        const QPoint at(300, 250);
        sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(int(tablesOn(canvas->scene).size()), 1); // on the board from the press on
        sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        leftDrag(at, at + QPoint(9, -9), 3);
        QVERIFY(tablesOn(canvas->scene).empty());
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(canvas->toolMode, int(ModeTableCreate));
        QVERIFY(canvas->hintLabel->isVisible());

        leftDrag(at, at + QPoint(10, 0), 3);
        QCOMPARE(int(tablesOn(canvas->scene).size()), 1);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

    // Escape in the middle of a drag leaves the mode and takes the half-made table off the
    // board; the release that follows does nothing.
    void escapeMidDragRemovesTheTable()
    {
        pressShiftT();
        leftDrag(QPoint(300, 250), QPoint(460, 340), 6, false);
        QCOMPARE(int(tablesOn(canvas->scene).size()), 1);
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(tablesOn(canvas->scene).empty());
        QVERIFY(!canvas->tableDragActive);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(460, 340), Qt::LeftButton, Qt::NoButton);
        QVERIFY(tablesOn(canvas->scene).empty());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A locked canvas refuses the mode with the lock toast, by key and by menu row;
    // locking in the middle of a drag ends the mode and drops the table.
    void lockedCanvasRefuses()
    {
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        pressShiftT();
        leftDrag(QPoint(300, 250), QPoint(460, 340), 6, false);
        canvas->toggleCanvasLockAction();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(tablesOn(canvas->scene).empty());
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(460, 340), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 0);

        canvas->lockToastShownMs = -1;
        pressShiftT();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("Canvas locked")));
        canvas->lockToastShownMs = -1;
        canvas->createTableMode();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(toasts.count(), 2);
        leftDrag(QPoint(300, 250), QPoint(460, 340), 6);
        QVERIFY(tablesOn(canvas->scene).empty());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A table leaving the board in the middle of a cell edit ends the edit without an
    // entry and hears nothing more; back on the board, its structure requests reach the
    // canvas again (once: one entry per request).
    void tableLeavingMidEditEndsTheEdit()
    {
        pressShiftT();
        const QPoint press(300, 240);
        leftDrag(press, press + QPoint(60, 40), 4); // 2 columns, 2 rows
        const std::vector<TableItem *> tables = tablesOn(canvas->scene);
        QCOMPARE(int(tables.size()), 1);
        TableItem *table = tables.front();
        QCOMPARE(table->columnCount(), 2);

        const QPoint inFirstCell = press + QPoint(20, 15);
        sendMouse(view, QEvent::MouseButtonPress, inFirstCell, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, inFirstCell, Qt::LeftButton, Qt::NoButton);
        sendMouse(view, QEvent::MouseButtonDblClick, inFirstCell, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, inFirstCell, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->tableInEdit, table);
        QVERIFY(table->isEditing());
        QTest::keyClicks(canvas, QStringLiteral("ab"));
        QVERIFY(!table->cellHtml(0, 0).isEmpty());

        canvas->removeItem(table);
        QVERIFY(!canvas->tableInEdit);
        QCOMPARE(canvas->tableEditRow, -1);
        QCOMPARE(canvas->tableEditCol, -1);
        QVERIFY(canvas->tableEditOldHtml.isEmpty());
        QVERIFY(!table->isEditing());
        QCOMPARE(canvas->undoStack->count(), 1); // only "Create Table"
        emit table->structureChangeRequested(TableItem::AddColumnOp);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(table->columnCount(), 2);

        canvas->addItem(table);
        canvas->registerItem(table, false); // registered twice: still one connection each
        emit table->structureChangeRequested(TableItem::AddColumnOp);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Add Column"));
        QCOMPARE(table->columnCount(), 3);
    }

    // The new table as the window shows it: the dark cell background, grid lines on the
    // cell edges, and the selection frame around it.
    void newTableIsReadBackFromTheScreen()
    {
        pressShiftT();
        const QPoint press(300, 240);
        leftDrag(press, press + QPoint(100, 50), 5); // 3 columns, 2 rows
        const std::vector<TableItem *> tables = tablesOn(canvas->scene);
        QCOMPARE(int(tables.size()), 1);
        QCOMPARE(tables.front()->columnCount(), 3);
        QCOMPARE(tables.front()->rowCount(), 2);
        canvas->repaintViewport();

        // A cell is 54 x 30 screen pixels here (item units x 0.5 x 2).
        const int cellW = 54;
        const int cellH = 30;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                WAIT_FOR_SCREEN_WITHIN(view, press + QPoint(col * cellW + cellW / 2, row * cellH + cellH / 2),
                                       kTableBackground, 6);
        // Interior grid lines: a one-unit line on each inner column and row edge (spread
        // over the two pixels beside the edge by the raster's filtering) stands out grey
        // from the cells; the pixels a few steps inside the cells are background.
        QTRY_VERIFY_WITH_TIMEOUT(gridLineAt(press + QPoint(cellW, 10), Qt::Horizontal), 5000);
        QVERIFY(gridLineAt(press + QPoint(2 * cellW, 40), Qt::Horizontal));
        QVERIFY(gridLineAt(press + QPoint(80, cellH), Qt::Vertical));
        QVERIFY(gridLineAt(press + QPoint(150, cellH), Qt::Vertical));
        QVERIFY(nearColour(screenPixel(view, press + QPoint(cellW - 4, 10)), kTableBackground, 6));
        QVERIFY(nearColour(screenPixel(view, press + QPoint(cellW + 4, 10)), kTableBackground, 6));
        QVERIFY(nearColour(screenPixel(view, press + QPoint(80, cellH + 4)), kTableBackground, 6));
        QVERIFY(nearColour(screenPixel(view, press + QPoint(80, cellH - 4)), kTableBackground, 6));

        // The selection frame runs along the grid's left line: blue there, and the board
        // in the margin left of the grid, which the table leaves clear.
        bool blueFound = false;
        for (int dx = -2; dx <= 2 && !blueFound; ++dx)
            blueFound = nearColour(screenPixel(view, press + QPoint(dx, 30)), kSelectionBlue, 40);
        QVERIFY2(blueFound, "no selection frame along the table's left edge");
        QVERIFY(nearColour(screenPixel(view, press + QPoint(-16, 30)), canvas->canvasColor, 6));
        QVERIFY(nearColour(screenPixel(view, press + QPoint(-30, 30)), canvas->canvasColor, 6));
    }
};

CORVANA_TEST_MAIN(TestTableToolGl)
#include "tst_tabletool_gl.moc"
