// View commands of the board as a user meets them in the main window: the info HUD
// (its key, its View menu row and its count) and shrinking the window around the
// selection with F8 and back.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "widgets/InfoHud.h"

#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>

using namespace corvana::test;

namespace {

MovableImageItem *addImageAt(ImageCanvas *canvas, QPointF scenePos, QSize size)
{
    auto *item = new MovableImageItem(solidImage(size));
    item->setPos(scenePos);
    canvas->addItem(item);
    return item;
}

OptionsMenuAction *viewMenuRow(MainWindow &window, const QString &label, QMenu **menuOut = nullptr)
{
    for (QAction *top : window.menuBar()->actions()) {
        if (top->text() != QLatin1String("&View"))
            continue;
        for (QAction *action : top->menu()->actions()) {
            auto *row = qobject_cast<OptionsMenuAction *>(action);
            if (row && row->label() == label) {
                if (menuOut)
                    *menuOut = top->menu();
                return row;
            }
        }
    }
    return nullptr;
}

} // namespace

class TestCanvasViewCommands : public QObject
{
    Q_OBJECT

    // One window for all cases: the program has one window per process, and its
    // commands' keys are registered once per process.
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QRect available; // the screen's available area

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        available = window->screen()->availableGeometry();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void init()
    {
        if (canvas->isShrunkToSelection())
            canvas->shrinkToSelection(); // a failed case left it shrunk
        canvas->clearCanvas();
        canvas->setInfoHudVisible(false);
        window->setGeometry(QRect(available.topLeft() + QPoint(40, 30),
                                  QSize(available.width() - 120, available.height() - 100)));
        QTRY_COMPARE(window->geometry().topLeft(), available.topLeft() + QPoint(40, 30));
        canvas->setViewState(0, 0, 1.0);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
    }

    void infoHudCountsBoardItemsWhileShown()
    {
        MovableImageItem *a = addImageAt(canvas, QPointF(0, 0), QSize(40, 40));
        MovableImageItem *b = addImageAt(canvas, QPointF(60, 0), QSize(40, 40));
        addImageAt(canvas, QPointF(120, 0), QSize(40, 40));
        QVERIFY(!canvas->isInfoHudVisible()); // hidden until asked for
        a->setSelected(true);
        QCoreApplication::processEvents();
        QCOMPARE(canvas->infoHud->text(), QString("Selected 0 / 0 items in scene")); // not counted while hidden

        QTest::keyClick(canvas, Qt::Key_QuoteLeft); // the canvas key view.infoHud
        QVERIFY(canvas->isInfoHudVisible());
        QCOMPARE(canvas->infoHud->parentWidget(), canvas->viewport());
        QCOMPARE(canvas->infoHud->pos(), QPoint(8, 8));
        QCOMPARE(canvas->infoHud->text(), QString("Selected 1 / 3 items in scene"));

        // Selection and board changes follow; a group is not counted as an item.
        b->setSelected(true);
        QCOMPARE(canvas->infoHud->text(), QString("Selected 2 / 3 items in scene"));
        auto *group = new GroupItem(canvas);
        canvas->addGroupItem(group);
        group->setSelected(true);
        addImageAt(canvas, QPointF(180, 0), QSize(40, 40));
        QTRY_COMPARE(canvas->infoHud->text(), QString("Selected 2 / 4 items in scene"));

        QTest::keyClick(canvas, Qt::Key_QuoteLeft);
        QVERIFY(!canvas->isInfoHudVisible());
    }

    void infoHudMenuRowFollowsTheHud()
    {
        QMenu *menu = nullptr;
        OptionsMenuAction *row = viewMenuRow(*window, "Info HUD", &menu);
        QVERIFY(row);
        QVERIFY(row->isCheckable());
        QVERIFY(!row->isChecked());
        row->trigger(); // a click: the mark flips, then the HUD follows it
        QVERIFY(canvas->isInfoHudVisible());

        canvas->setInfoHudVisible(false); // hidden by its key meanwhile
        emit menu->aboutToShow();
        QVERIFY(!row->isChecked());
        row->trigger();
        QVERIFY(canvas->isInfoHudVisible());
    }

    void shrinkFitsTheWindowAroundTheSelection_data()
    {
        QTest::addColumn<QPoint>("viewPos"); // where the selection is shown, viewport pixels
        QTest::addColumn<QSize>("size");     // its size in viewport pixels (zoom 1)
        QTest::addColumn<QString>("placement");
        QTest::newRow("small selection: 200 x 200 of board") << QPoint(100, 80) << QSize(50, 30) << "free";
        QTest::newRow("larger selection: its own size") << QPoint(60, 50) << QSize(320, 250) << "free";
        QTest::newRow("near the screen's right edge: moved left") << QPoint(-1, 60) << QSize(50, 30) << "right";
        QTest::newRow("larger than the screen: the work area, top-left") << QPoint(10, 10) << QSize(4000, 3000)
                                                                         << "pinned";
    }
    void shrinkFitsTheWindowAroundTheSelection()
    {
        QFETCH(QPoint, viewPos);
        QFETCH(QSize, size);
        QFETCH(QString, placement);
        if (viewPos.x() < 0)
            viewPos.setX(canvas->viewport()->width() - 60);
        const QPointF scenePos = canvas->mapToScene(viewPos);
        MovableImageItem *item = addImageAt(canvas, scenePos, size);
        item->setSelected(true);
        const QRect before = window->geometry();
        const QSize chrome = window->size() - canvas->size();
        const QTransform zoom = canvas->transform();

        QTest::keyClick(window.get(), Qt::Key_F8);
        QVERIFY(canvas->isShrunkToSelection());

        // At least 200 x 200 of board, and never below the window's own minimum size; never
        // larger than the screen's work area with the frame.
        const QMargins frame(window->geometry().left() - window->frameGeometry().left(),
                             window->geometry().top() - window->frameGeometry().top(),
                             window->frameGeometry().right() - window->geometry().right(),
                             window->frameGeometry().bottom() - window->geometry().bottom());
        const QSize expected = (chrome + size.expandedTo(QSize(200, 200)))
                                   .expandedTo(window->minimumSize())
                                   .boundedTo(available.marginsRemoved(frame).size());
        QTRY_COMPARE(window->size(), expected);
        QCOMPARE(canvas->transform(), zoom); // the zoom stays
        const QRect shrunk = window->geometry();
        if (placement == QLatin1String("free")) {
            // The board's top-left corner lands where the selection's top-left was shown.
            QCOMPARE(shrunk.topLeft(), before.topLeft() + canvas->viewport()->pos() + viewPos);
        } else if (placement == QLatin1String("right")) {
            QCOMPARE(window->frameGeometry().right(), available.right()); // the frame stays on the screen
        } else {
            QCOMPARE(window->frameGeometry().topLeft(), available.topLeft());
        }
        // The selection's top-left corner is shown at the board's top-left corner.
        QCOMPARE(canvas->mapFromScene(scenePos), QPoint(0, 0));

        // F8 again: window, zoom and scroll come back.
        QTest::keyClick(window.get(), Qt::Key_F8);
        QVERIFY(!canvas->isShrunkToSelection());
        QTRY_COMPARE(window->geometry(), before);
        QCOMPARE(canvas->transform(), zoom);
        QCOMPARE(canvas->mapFromScene(scenePos), viewPos);
    }

    void shrinkRestoresScrollAndZoomChangedWhileShrunk()
    {
        MovableImageItem *item = addImageAt(canvas, QPointF(30, 20), QSize(80, 60));
        item->setSelected(true);
        canvas->zoomAt(QPoint(10, 10), ImageCanvas::kZoomStep);
        const QRect before = window->geometry();
        const QTransform zoom = canvas->transform();
        const int scrollX = canvas->horizontalScrollBar()->value();
        const int scrollY = canvas->verticalScrollBar()->value();

        canvas->shrinkToSelection();
        QTRY_VERIFY(window->geometry() != before);
        canvas->panBy(QPoint(-35, 12));
        canvas->zoomAt(QPoint(5, 5), ImageCanvas::kZoomStep);
        canvas->shrinkToSelection();

        QTRY_COMPARE(window->geometry(), before);
        QCOMPARE(canvas->transform(), zoom);
        QCOMPARE(canvas->horizontalScrollBar()->value(), scrollX);
        QCOMPARE(canvas->verticalScrollBar()->value(), scrollY);
    }

    void shrinkWithoutSelectionDoesNothing()
    {
        addImageAt(canvas, QPointF(0, 0), QSize(50, 50));
        const QRect before = window->geometry();
        QTest::keyClick(window.get(), Qt::Key_F8);
        QVERIFY(!canvas->isShrunkToSelection());
        QCoreApplication::processEvents();
        QCOMPARE(window->geometry(), before);
    }
};

CORVANA_TEST_MAIN(TestCanvasViewCommands)
#include "tst_canvasviewcommands.moc"
