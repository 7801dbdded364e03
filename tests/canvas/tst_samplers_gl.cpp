// Sampling colours in a shown main window, by real keys and mouse events: eyedropper
// mode (E or I, or the Tools menu) copies the board's colour under each click until E or
// Escape; in pen mode Alt turns the pointer into a sampler whose colour the pen takes on
// a click or when Alt comes up; Alt + right drag sets the pen width.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "MenuInput.h"
#include "PointerEvents.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolCursors.h"
#include "items/DrawItem.h"
#include "render/RhiViewport.h"
#include "widgets/CreateToolBar.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenuBar>
#include <QUndoStack>

#include <memory>

using corvana::test::clickMenuRow;
using corvana::test::openMenuBarMenu;
using corvana::test::sendMouse;
using corvana::test::solidImage;

namespace {

const QColor kRed(220, 30, 40);     // "#DC1E28"
const QColor kBlue(30, 60, 210);    // "#1E3CD2"
const QColor kGreen(20, 200, 60);   // "#14C83C"
const QColor kStartPen(255, 255, 255);

int countStrokes(QGraphicsScene *scene)
{
    int n = 0;
    for (QGraphicsItem *item : scene->items())
        n += dynamic_cast<DrawItem *>(item) != nullptr;
    return n;
}

qint64 keyOf(const QCursor &cursor)
{
    return cursor.pixmap().cacheKey();
}

} // namespace

class TestSamplersGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    MovableImageItem *red = nullptr;
    MovableImageItem *blue = nullptr;
    MovableImageItem *green = nullptr;

    MovableImageItem *addImage(const QColor &color, QPointF pos)
    {
        auto *item = new MovableImageItem(solidImage(QSize(200, 200), color));
        canvas->addItem(item);
        item->setPos(pos);
        return item;
    }

    // The viewport point over the middle of an item.
    QPoint over(const MovableImageItem *item) const
    {
        return canvas->mapFromScene(item->sceneBoundingRect().center());
    }

    QPoint overEmptyBoard() const { return canvas->mapFromScene(QPointF(0, 250)); }

    void altMove(QPoint pos) { sendMouse(view, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::AltModifier); }

    void altClick(QPoint pos)
    {
        sendMouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, Qt::AltModifier);
        sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, Qt::AltModifier);
    }

    // D: create mode with the pen, drawing white.
    void enterPenMode()
    {
        QTest::keyClick(canvas, Qt::Key_D);
        QCOMPARE(canvas->toolMode, int(ModeCreate));
        QCOMPARE(canvas->createTool, int(CreateToolBar::Draw));
        canvas->penTool->setStrokeColor(kStartPen);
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
        canvas->setTransform(QTransform());
        canvas->centerOn(0, 0);
        red = addImage(kRed, QPointF(-350, -100));
        blue = addImage(kBlue, QPointF(-100, -100));
        green = addImage(kGreen, QPointF(150, -100));
        canvas->setFocus();
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->cancelActiveTool();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->penSamplerActive);
    }

    void cleanupTestCase()
    {
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // E enters the mode and clears the selection; every click copies the colour under
    // the pointer as upper-case "#RRGGBB" to the clipboard and "tool/color"; the mode
    // stays until E (or I, or Escape).
    void eyedropperCopiesEachClickUntilEOrEscape()
    {
        red->setSelected(true);
        QTest::keyClick(canvas, Qt::Key_E);
        QCOMPARE(canvas->toolMode, int(ModeEyedropper));
        QVERIFY(canvas->scene->selectedItems().isEmpty());
        QVERIFY(canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Click to sample color. E or Escape to exit."));
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperCursor()));

        // Over an item the cursor shows the sample, over empty board the plain dropper.
        QTest::mouseMove(view, over(blue));
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperSampleCursor()));
        QTest::mouseMove(view, overEmptyBoard());
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperCursor()));

        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, over(blue));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#1E3CD2"));
        QCOMPARE(QSettings().value(QStringLiteral("tool/color")).toString(), QStringLiteral("#1E3CD2"));
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperSampleCursor()));
        QCOMPARE(canvas->toolMode, int(ModeEyedropper));

        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, over(red));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#DC1E28"));
        QCOMPARE(QSettings().value(QStringLiteral("tool/color")).toString(), QStringLiteral("#DC1E28"));
        QCOMPARE(canvas->toolMode, int(ModeEyedropper));
        QVERIFY(canvas->scene->selectedItems().isEmpty()); // a click selects nothing

        QTest::keyClick(canvas, Qt::Key_E);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!view->testAttribute(Qt::WA_SetCursor));
        QVERIFY(!red->isSelected()); // the cleared selection is not given back

        QTest::keyClick(canvas, Qt::Key_I);
        QCOMPARE(canvas->toolMode, int(ModeEyedropper));
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // The Tools menu's "Color Sampler" row, showing "E / I", toggles the mode; a locked
    // board refuses it with the lock toast.
    void colorSamplerMenuRowAndLock()
    {
        QMenu *tools = openMenuBarMenu(window->menuBar(), QStringLiteral("Tools"));
        QVERIFY(tools);
        QVERIFY(clickMenuRow(tools, QStringLiteral("Color Sampler")));
        QCOMPARE(canvas->toolMode, int(ModeEyedropper));
        QVERIFY(clickMenuRow(openMenuBarMenu(window->menuBar(), QStringLiteral("Tools")),
                             QStringLiteral("Color Sampler")));
        QCOMPARE(canvas->toolMode, int(ModeIdle));

        canvas->toggleCanvasLockAction();
        canvas->lockToastShownMs = -1;
        QTest::keyClick(canvas, Qt::Key_E);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(canvas->lockToastShownMs >= 0);
    }

    // Hold Alt, move over red, release Alt: the pen is red. Hold Alt, click blue, move
    // over green, release: the pen stays blue. A move without Alt ends the sampling with
    // the colour last shown.
    void penSamplerTakesTheColourOnClickOrAltRelease()
    {
        enterPenMode();

        QTest::keyPress(canvas, Qt::Key_Alt);
        QVERIFY(canvas->penSamplerActive);
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperCursor()));
        altMove(over(red));
        QCOMPARE(keyOf(view->cursor()), keyOf(eyedropperSampleCursor()));
        QCOMPARE(canvas->penTool->color, kStartPen); // nothing taken yet
        QTest::keyRelease(canvas, Qt::Key_Alt);
        QVERIFY(!canvas->penSamplerActive);
        QCOMPARE(canvas->penTool->color, kRed);
        QCOMPARE(QColor(QSettings().value(QStringLiteral("draw/strokeColor")).toString()), kRed);
        QCOMPARE(view->cursor().hotSpot(), QPoint(3, 20)); // the pencil is back

        QTest::keyPress(canvas, Qt::Key_Alt);
        altMove(over(blue));
        altClick(over(blue));
        QCOMPARE(canvas->penTool->color, kBlue);
        altMove(over(green));
        QTest::keyRelease(canvas, Qt::Key_Alt);
        QCOMPARE(canvas->penTool->color, kBlue);

        QTest::keyPress(canvas, Qt::Key_Alt);
        altMove(over(green));
        QTest::mouseMove(view, over(red)); // Alt no longer held
        QVERIFY(!canvas->penSamplerActive);
        QCOMPARE(canvas->penTool->color, kGreen);
        QTest::keyRelease(canvas, Qt::Key_Alt);
        QCOMPARE(canvas->penTool->color, kGreen);

        // Sampling draws nothing and records nothing.
        QCOMPARE(countStrokes(canvas->scene), 0);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(canvas->toolMode, int(ModeCreate));

        // Leaving create mode while sampling takes the colour shown.
        QTest::keyPress(canvas, Qt::Key_Alt);
        altMove(over(blue));
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->penSamplerActive);
        QCOMPARE(canvas->penTool->color, kBlue);
        QTest::keyRelease(canvas, Qt::Key_Alt);
    }

    // Alt + right drag: half a pixel of width per pixel to the right, between 1 and 50,
    // the circle shown where the drag began; Alt must come up before it samples again.
    void altRightDragSetsThePenWidth()
    {
        enterPenMode();
        canvas->createToolBar->setStrokeWidthValue(7);
        QCOMPARE(canvas->penTool->width, 7.0);
        const QPoint press = view->rect().center();
        // The pointer is put back to the press point during the drag: start it there.
        QCursor::setPos(view->mapToGlobal(press));
        QTRY_COMPARE(QCursor::pos(), view->mapToGlobal(press));

        QTest::keyPress(canvas, Qt::Key_Alt);
        QVERIFY(canvas->penSamplerActive);
        sendMouse(view, QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton, Qt::AltModifier);
        QVERIFY(!canvas->penSamplerActive); // the drag ends the sampler
        QVERIFY(canvas->brushCursorLabelWanted);
        QCOMPARE(view->cursor().shape(), Qt::BlankCursor);

        sendMouse(view, QEvent::MouseMove, press + QPoint(20, 0), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 17);
        QCOMPARE(canvas->penTool->width, 17.0);
        // The circle of width 17 (radius 8) with its centre on the press point.
        QVERIFY(canvas->brushCursorLabel && canvas->brushCursorLabel->isVisible());
        QCOMPARE(canvas->brushCursorLabel->size(), QSize(29, 30));
        QCOMPARE(canvas->brushCursorLabel->pos(), canvas->mapFromGlobal(view->mapToGlobal(press)) - QPoint(10, 20));

        sendMouse(view, QEvent::MouseMove, press - QPoint(60, 0), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 1);
        sendMouse(view, QEvent::MouseMove, press + QPoint(200, 0), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
        QCOMPARE(canvas->createToolBar->strokeWidthValue(), 50);
        QCOMPARE(canvas->penTool->width, 50.0);

        sendMouse(view, QEvent::MouseButtonRelease, press, Qt::RightButton, Qt::NoButton, Qt::AltModifier);
        QVERIFY(!canvas->brushCursorLabelWanted);
        QVERIFY(!canvas->brushCursorLabel->isVisible());
        // Until the next stroke the pointer shows the pen's new width.
        QCOMPARE(view->cursor().pixmap().size(), QSize(54, 54));

        // Alt still held from the drag: moves do not sample.
        altMove(over(red));
        QVERIFY(!canvas->penSamplerActive);
        QTest::keyRelease(canvas, Qt::Key_Alt);
        altMove(over(red));
        QVERIFY(canvas->penSamplerActive);
        QTest::mouseMove(view, over(blue)); // Alt no longer held
        QVERIFY(!canvas->penSamplerActive);

        QCOMPARE(countStrokes(canvas->scene), 0);
        QCOMPARE(canvas->undoStack->count(), 0);
    }
};

CORVANA_TEST_MAIN(TestSamplersGl)
#include "tst_samplers_gl.moc"
