// Create mode in a shown main window: D and the number keys choose the pen and the shape
// tools, real mouse drags draw strokes and shapes, each one undo entry, and what they
// draw is read back from the X screen. Escape throws a stroke away; a locked board keeps
// the tools and their bar out of reach.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "PointerEvents.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "render/RhiViewport.h"
#include "widgets/CreateToolBar.h"

#include "ScreenPixels.h"

#include <QGraphicsScene>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QUndoStack>

#include <cmath>
#include <memory>

using corvana::test::screenPixel;
using corvana::test::sendMouse;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 8)

namespace {

template <typename T>
int countItems(QGraphicsScene *scene)
{
    int n = 0;
    for (QGraphicsItem *item : scene->items())
        n += dynamic_cast<T *>(item) != nullptr;
    return n;
}

const QColor kPenColor(230, 40, 40);
constexpr int kPenWidth = 20; // screen pixels at zoom 1

} // namespace

class TestCreateModeGl : public QObject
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

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
        canvas->penTool->setStrokeColor(kPenColor);
        canvas->penTool->setStrokeWidth(kPenWidth);
    }

    void init()
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(0, 0);
        canvas->setFocus();
        QVERIFY(!canvas->createToolBar->isVisible());
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        canvas->selectionFilter = SelectAll;
        canvas->applySelectionFlags();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(countItems<DrawItem>(canvas->scene), 0);
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // D enters create mode with the pen and shows the bar; a drag is one "Draw Stroke"
    // entry drawn in the pen's colour, as wide as the pen on screen; D again leaves.
    void penDragDrawsOneStrokeInPenColourAndWidth()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        QCOMPARE(canvas->toolMode, int(ModeCreate));
        QCOMPARE(canvas->createTool, int(CreateToolBar::Draw));
        QTRY_VERIFY(canvas->createToolBar->isVisible());

        const QPoint from(300, 300);
        const QPoint to(560, 300);
        leftDrag(from, to, 26);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Draw Stroke"));
        QCOMPARE(countItems<DrawItem>(canvas->scene), 1);

        const QPoint middle(430, 300);
        WAIT_FOR_SCREEN(view, middle, kPenColor);
        // Inside the line's width it is the pen; a few pixels beyond it, the board.
        WAIT_FOR_SCREEN(view, middle + QPoint(0, kPenWidth / 2 - 3), kPenColor);
        WAIT_FOR_SCREEN(view, middle - QPoint(0, kPenWidth / 2 - 3), kPenColor);
        WAIT_FOR_SCREEN(view, middle + QPoint(0, kPenWidth / 2 + 4), canvas->canvasColor);
        WAIT_FOR_SCREEN(view, middle - QPoint(0, kPenWidth / 2 + 4), canvas->canvasColor);

        QTest::keyClick(canvas, Qt::Key_D);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QTRY_VERIFY(!canvas->createToolBar->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // A click without a move leaves a round dot of the pen's width.
    void clickMakesADot()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        const QPoint at(400, 260);
        sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Draw Stroke"));
        WAIT_FOR_SCREEN(view, at, kPenColor);
        WAIT_FOR_SCREEN(view, at + QPoint(kPenWidth / 2 + 4, 0), canvas->canvasColor);
    }

    // Escape in the middle of a stroke leaves create mode and the board as it was.
    void escapeDiscardsTheStrokeInProgress()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        leftDrag(QPoint(300, 200), QPoint(500, 200), 10, false);
        QVERIFY(canvas->strokeInProgress);
        QTest::keyClick(canvas, Qt::Key_Escape);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(500, 200), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(countItems<DrawItem>(canvas->scene), 0);
        canvas->repaintViewport();
        WAIT_FOR_SCREEN(view, QPoint(400, 200), canvas->canvasColor);
    }

    // 3 in the middle of a stroke keeps it as its own entry and switches to rectangles:
    // the next drag is a shape.
    void keyThreeWhileDrawingCommitsAndSwitches()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        leftDrag(QPoint(300, 200), QPoint(500, 200), 10, false);
        QTest::keyClick(canvas, Qt::Key_3);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Draw Stroke"));
        QCOMPARE(canvas->createTool, int(CreateToolBar::Rectangle));
        QCOMPARE(canvas->createToolBar->currentTool(), CreateToolBar::Rectangle);
        QVERIFY(!canvas->strokeInProgress);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(500, 200), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 1);

        leftDrag(QPoint(300, 300), QPoint(420, 380), 6);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Create Shape"));
        QCOMPARE(countItems<DrawItem>(canvas->scene), 1);
        QCOMPARE(countItems<AnnotationItem>(canvas->scene), 1);
    }

    // Each shape key makes its own kind from one drag, one "Create Shape" entry; a drag
    // under 4 pixels makes nothing.
    void shapeDragIsOneEntry_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("shapeType");
        QTest::newRow("3 rectangle") << int(Qt::Key_3) << int(AnnotationItem::Rectangle);
        QTest::newRow("4 ellipse") << int(Qt::Key_4) << int(AnnotationItem::Ellipse);
        QTest::newRow("5 arrow") << int(Qt::Key_5) << int(AnnotationItem::Arrow);
    }
    void shapeDragIsOneEntry()
    {
        QFETCH(int, key);
        QFETCH(int, shapeType);
        QTest::keyClick(canvas, Qt::Key_D);
        QTest::keyClick(canvas, Qt::Key(key));
        QCOMPARE(canvas->toolMode, int(ModeCreate));
        QTRY_VERIFY(canvas->createToolBar->isVisible());

        leftDrag(QPoint(300, 300), QPoint(302, 301), 2);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(countItems<AnnotationItem>(canvas->scene), 0);

        leftDrag(QPoint(300, 300), QPoint(460, 400), 8);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Create Shape"));
        QCOMPARE(countItems<AnnotationItem>(canvas->scene), 1);
        AnnotationItem *shape = nullptr;
        for (QGraphicsItem *item : canvas->scene->items())
            if (auto *s = dynamic_cast<AnnotationItem *>(item))
                shape = s;
        QCOMPARE(shape->shapeType, shapeType);
        // Committed shapes are ordinary board items: selectable like the rest.
        QVERIFY(shape->flags() & QGraphicsItem::ItemIsSelectable);

        canvas->performUndo();
        QCOMPARE(countItems<AnnotationItem>(canvas->scene), 0);
        canvas->performRedo();
        QCOMPARE(countItems<AnnotationItem>(canvas->scene), 1);
    }

    // A stroke drawn while the selection filter leaves strokes out takes the filter's flags
    // like every other stroke on the board: a click cannot select it.
    void strokeDrawnWhileStrokesAreFilteredOutIsNotSelectable()
    {
        canvas->selectionFilter = SelectionTypes(SelectImages | SelectText);
        canvas->applySelectionFlags();
        QTest::keyClick(canvas, Qt::Key_D);
        leftDrag(QPoint(300, 300), QPoint(500, 300), 10);
        QCOMPARE(canvas->undoStack->count(), 1);
        for (QGraphicsItem *item : canvas->scene->items())
            if (dynamic_cast<DrawItem *>(item))
                QVERIFY(!(item->flags() & QGraphicsItem::ItemIsSelectable));
    }

    // The Tools menu's "Draw Shapes" row toggles create mode like D.
    void drawShapesMenuRowToggles()
    {
        QAction *row = nullptr;
        for (QAction *menu : window->menuBar()->actions())
            if (menu->menu())
                for (QAction *a : menu->menu()->actions())
                    if (a->text() == QStringLiteral("Draw Shapes"))
                        row = a;
        QVERIFY(row);
        row->trigger();
        QCOMPARE(canvas->toolMode, int(ModeCreate));
        QCOMPARE(canvas->createTool, int(CreateToolBar::Draw));
        row->trigger();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

    // With one stroke selected and the select tool, "]" widens it by one screen pixel at
    // the current zoom, as one undo entry.
    void widthKeyRestylesTheSelectedStroke()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        leftDrag(QPoint(300, 300), QPoint(500, 300), 10);
        QTest::keyClick(canvas, Qt::Key_1);
        QCOMPARE(canvas->createTool, int(CreateToolBar::Select));
        DrawItem *stroke = nullptr;
        for (QGraphicsItem *item : canvas->scene->items())
            if (auto *s = dynamic_cast<DrawItem *>(item))
                stroke = s;
        QVERIFY(stroke);
        canvas->zoomAt(view->rect().center(), 2.0);
        stroke->setSelected(true);
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 2 * kPenWidth);
        QTest::keyClick(canvas, Qt::Key_BracketRight);
        QCOMPARE(stroke->strokeWidth, (2 * kPenWidth + 1) / 2.0);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 2 * kPenWidth + 1);
        canvas->performUndo();
        QCOMPARE(stroke->strokeWidth, double(kPenWidth));
    }

    // With several strokes and shapes selected the bar describes the one selected first:
    // by clicks in either order, and by a band in either direction (the one it reached
    // first). Widths at zoom 1: left stroke 4, shape 9, right stroke 14.
    void theBarDescribesTheFirstSelectedOfSeveral()
    {
        auto stroke = [this](double width, double x) {
            auto *item = new DrawItem(width, kPenColor, Qt::SolidLine, Qt::RoundCap);
            item->setPoints({QPointF(0, 0), QPointF(100, 0)});
            item->setPos(x, 0);
            canvas->addItem(item);
            return item;
        };
        DrawItem *left = stroke(4, -300);
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setRect(QRectF(-50, -40, 100, 80));
        shape->strokeWidth = 9;
        canvas->addItem(shape);
        DrawItem *right = stroke(14, 200);
        const QPoint onLeft = canvas->mapFromScene(QPointF(-250, 0));
        const QPoint onRight = canvas->mapFromScene(QPointF(250, 0));

        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, onLeft);
        QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, onRight);
        QVERIFY(left->isSelected() && right->isSelected());
        QVERIFY(canvas->createToolBar->isVisible());
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 4);

        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, onRight);
        QVERIFY(!left->isSelected());
        QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, onLeft);
        QVERIFY(left->isSelected() && right->isSelected());
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 14);

        const QPoint upperLeft = canvas->mapFromScene(QPointF(-400, -100));
        const QPoint upperRight = canvas->mapFromScene(QPointF(400, -100));
        const QPoint lowerLeft = canvas->mapFromScene(QPointF(-400, 100));
        const QPoint lowerRight = canvas->mapFromScene(QPointF(400, 100));
        canvas->scene->clearSelection();
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, upperLeft, lowerRight, 8);
        QVERIFY(left->isSelected() && shape->isSelected() && right->isSelected());
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 4);
        canvas->scene->clearSelection();
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, upperRight, lowerLeft, 8);
        QVERIFY(left->isSelected() && shape->isSelected() && right->isSelected());
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 14);
    }

    // A locked board: D shows the lock toast and enters nothing; locking in create mode
    // leaves it and hides the bar.
    void lockedBoardRefusesCreateMode()
    {
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        QTest::keyClick(canvas, Qt::Key_D);
        QTRY_VERIFY(canvas->createToolBar->isVisible());
        canvas->toggleCanvasLockAction();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->createToolBar->isVisible());

        canvas->lockToastShownMs = -1;
        QTest::keyClick(canvas, Qt::Key_D);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->createToolBar->isVisible());
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("Canvas locked")));
    }
};

CORVANA_TEST_MAIN(TestCreateModeGl)
#include "tst_createmode_gl.moc"
