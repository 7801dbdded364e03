// The erase tool bar by real clicks and drags: the size field's range, the preview dot,
// the smoothing toggle and the size-mode button with their signals, syncing from the
// controller without signals, and the bar's place in the viewport.

#include "TestMain.h"

#include "PointerEvents.h"
#include "canvas/ImageCanvas.h"
#include "items/EraseController.h"
#include "widgets/DragSpinBox.h"
#include "widgets/EraseToolBar.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using corvana::test::sendMouse;

namespace {

// The tooltips and the style fragment are compared as exact text, so a change of wording or
// spacing in the bar has to be made here too.
const QString kImageTip = QStringLiteral("Brush size follows image pixels (unchanged by zoom)");
const QString kScreenTip = QStringLiteral("Brush size follows screen pixels (scales with zoom)");
// This fragment is present in a button's style sheet while the button is checked and absent while
// it is not, which lets the tests check the look without rendering.
const QString kOnBackground = QStringLiteral("rgba(0, 120, 215, 180)");

// How many pixels of the preview's middle row the dot covers (mostly opaque).
int dotWidth(const QLabel *preview)
{
    // A label without a pixmap gives a null image of width 0, so the loop does not run and the
    // result is 0.
    const QImage image = preview->pixmap().toImage();
    const int y = image.height() / 2;
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        n += qAlpha(image.pixel(x, y)) >= 128;
    return n;
}

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every case
// gets a canvas of its own and may change sizes, modes and settings freely.
class TestEraseToolBar : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    // Borrowed from the canvas in init(); the test never deletes it.
    EraseToolBar *bar = nullptr;

    // A scrub of the size field: press on the number, move right by `dx`, release.
    void scrub(int dx)
    {
        // The events go to the line edit inside the spin box, since that is the widget under the
        // pointer when a user presses on the number.
        QLineEdit *edit = bar->sizeField()->findChild<QLineEdit *>();
        const QPoint from = edit->rect().center();
        sendMouse(edit, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // Four moves make it a drag rather than a jump: a `dx` of 600 gives offsets 150, 300, 450
        // and 600. A move is caused by no button, so the left button appears only among the held
        // ones.
        for (int i = 1; i <= 4; ++i)
            sendMouse(edit, QEvent::MouseMove, from + QPoint(dx * i / 4, 0), Qt::NoButton, Qt::LeftButton);
        sendMouse(edit, QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    }

private slots:
    void init()
    {
        // Cleared before the canvas is built, so that sizes and modes stored by an earlier test
        // cannot take the place of the defaults.
        QSettings().clear();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(800, 600);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        bar = canvas->eraseToolBar;
        QVERIFY(bar);
        QVERIFY(!bar->isVisible());
        // The bar starts hidden, and the clicks and drags below need it on the screen.
        bar->showBar();
    }

    // After this `bar` must not be used until the next init() fetches it from a new canvas.
    void cleanup() { canvas.reset(); }

    void startsAtThirtySmoothingOnImagePixels()
    {
        QCOMPARE(bar->brushSize(), 30);
        QCOMPARE(bar->sizeField()->minimum(), 1);
        QCOMPARE(bar->sizeField()->maximum(), 200);
        QCOMPARE(bar->sizeField()->suffix(), QStringLiteral("px"));
        QCOMPARE(bar->sizeField()->toolTip(), QStringLiteral("Eraser Size"));
        QVERIFY(bar->smoothingButton()->isChecked());
        QCOMPARE(bar->smoothingButton()->toolTip(), QStringLiteral("Stroke Smoothing"));
        QVERIFY(bar->sizeModeButton()->isChecked());
        QCOMPARE(bar->sizeModeButton()->toolTip(), kImageTip);
        QCOMPARE(bar->height(), 50);
    }

    // Dragging the size past either end stops at the end; each change is reported once
    // per value and reaches the eraser and its setting.
    void scrubbingIsClampedToOneToTwoHundred()
    {
        QSignalSpy sizes(bar, &EraseToolBar::brushSizeChanged);
        scrub(600); // 30 + 300 steps
        QCOMPARE(bar->brushSize(), 200);
        // Only the last report is compared, because the moves on the way may report values of
        // their own.
        QCOMPARE(sizes.last().at(0).toInt(), 200);
        QCOMPARE(canvas->eraseController.brushSize, 200);
        QCOMPARE(QSettings().value(QStringLiteral("erase/brushSize")).toInt(), 200);
        // At the same two pixels a step this is 400 steps down, far more than the 199 between 200
        // and 1.
        scrub(-800);
        QCOMPARE(bar->brushSize(), 1);
        QCOMPARE(sizes.last().at(0).toInt(), 1);
        QCOMPARE(canvas->eraseController.brushSize, 1);
        // The setter has to clamp as well, not only the drag.
        bar->setBrushSize(500);
        QCOMPARE(bar->brushSize(), 200);
    }

    void previewDotFollowsTheSize_data()
    {
        // The rows fit size * 26 / 200 rounded down, with a floor of 2: 23 gives 2.99 and so 2, 24
        // gives 3.12 and so 3, while 1 gives 0.13 and is lifted to 2.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("diameter");
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("16") << 16 << 2;
        QTest::newRow("23") << 23 << 2;
        QTest::newRow("24") << 24 << 3;
        QTest::newRow("30") << 30 << 3;
        QTest::newRow("100") << 100 << 13;
        QTest::newRow("200") << 200 << 26;
    }
    void previewDotFollowsTheSize()
    {
        QFETCH(int, size);
        QFETCH(int, diameter);
        QCOMPARE(EraseToolBar::previewDotDiameter(size), diameter);
        bar->setBrushSize(size);
        // The outline adds about a pixel to the filled dot.
        const int drawn = dotWidth(bar->previewLabel());
        // One pixel of slack either way allows for antialiased edges: a diameter of 13 passes with
        // 13 to 15 drawn pixels.
        QVERIFY2(qAbs(drawn - (diameter + 1)) <= 1, qPrintable(QString::number(drawn)));
    }

    // The size-mode button flips the mode, its look and its tooltip, and says so once.
    void sizeModeButtonFlipsModeStyleAndTooltip()
    {
        // Registered before the spy is built, as QSignalSpy can record only argument types that
        // the meta-type system knows.
        qRegisterMetaType<EraseController::SizeMode>();
        QSignalSpy modes(bar, &EraseToolBar::sizeModeChanged);
        QToolButton *button = bar->sizeModeButton();
        QVERIFY(button->styleSheet().contains(kOnBackground));

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(modes.size(), 1);
        QCOMPARE(modes.at(0).at(0).value<EraseController::SizeMode>(), EraseController::ScreenPixels);
        QVERIFY(!button->isChecked());
        QCOMPARE(bar->sizeMode(), EraseController::ScreenPixels);
        QVERIFY(!button->styleSheet().contains(kOnBackground));
        QCOMPARE(button->toolTip(), kScreenTip);
        QCOMPARE(canvas->eraseController.sizeMode, int(EraseController::ScreenPixels));
        // Compared with a literal 1 rather than the enumerator, so a change of the stored number
        // fails here.
        QCOMPARE(QSettings().value(QStringLiteral("erase/sizeMode")).toInt(), 1);

        QTest::mouseClick(button, Qt::LeftButton);
        // The spy keeps both emissions, so a total of 2 means the second click added exactly one.
        QCOMPARE(modes.size(), 2);
        QCOMPARE(modes.at(1).at(0).value<EraseController::SizeMode>(), EraseController::ImagePixels);
        QVERIFY(button->styleSheet().contains(kOnBackground));
        QCOMPARE(button->toolTip(), kImageTip);
    }

    void smoothingToggleSaysSoOnce()
    {
        QSignalSpy smoothing(bar, &EraseToolBar::smoothingChanged);
        // Smoothing starts switched on, so a single click turns it off.
        QTest::mouseClick(bar->smoothingButton(), Qt::LeftButton);
        QCOMPARE(smoothing.size(), 1);
        QCOMPARE(smoothing.at(0).at(0).toBool(), false);
        QVERIFY(!bar->smoothingButton()->styleSheet().contains(kOnBackground));
        QCOMPARE(canvas->eraseController.smoothing, false);
        QCOMPARE(QSettings().value(QStringLiteral("erase/smoothing")).toBool(), false);
    }

    void syncFromControllerEmitsNothing()
    {
        // A controller apart from the canvas's own, with all three values different from the
        // defaults. A setter that emitted on change would show up in the spies, and a leak into
        // the canvas's eraser in the last check.
        EraseController controller;
        controller.brushSize = 120;
        controller.smoothing = false;
        controller.sizeMode = EraseController::ScreenPixels;
        QSignalSpy sizes(bar, &EraseToolBar::brushSizeChanged);
        QSignalSpy smoothing(bar, &EraseToolBar::smoothingChanged);
        QSignalSpy modes(bar, &EraseToolBar::sizeModeChanged);
        bar->syncFromController(controller);
        // Counts cannot be negative, so a sum of 0 means that each spy is empty.
        QCOMPARE(sizes.size() + smoothing.size() + modes.size(), 0);
        QCOMPARE(bar->brushSize(), 120);
        QVERIFY(!bar->smoothingButton()->isChecked());
        QVERIFY(!bar->sizeModeButton()->isChecked());
        QCOMPARE(bar->sizeModeButton()->toolTip(), kScreenTip);
        QVERIFY(qAbs(dotWidth(bar->previewLabel()) - (EraseToolBar::previewDotDiameter(120) + 1)) <= 1);
        // The canvas's eraser kept its own values: nothing reached it.
        QCOMPARE(canvas->eraseController.brushSize, 30);
    }

    void sitsCentredAboveTheBottom_data()
    {
        QTest::addColumn<QSize>("canvasSize");
        QTest::newRow("wide") << QSize(800, 600);
        QTest::newRow("narrower than the bar") << QSize(120, 400);
        QTest::newRow("lower than the bar") << QSize(600, 40);
    }
    void sitsCentredAboveTheBottom()
    {
        QFETCH(QSize, canvasSize);
        canvas->resize(canvasSize);
        // The window system may apply the new size later, so the test waits for it before placing
        // the bar.
        QTRY_COMPARE(canvas->size(), canvasSize);
        bar->reposition();
        const QSize vp = canvas->viewport()->size();
        QCOMPARE(bar->x(), std::max(0, (vp.width() - bar->width()) / 2));
        // With a viewport 600 high and the bar's height of 50 this is 600 - 50 - 16 = 534. On the
        // canvas 40 high the difference is negative, and the bar stays at 0 instead of leaving the
        // top.
        QCOMPARE(bar->y(), std::max(0, vp.height() - bar->height() - 16));
        if (canvasSize.width() < bar->width())
            QCOMPARE(bar->x(), 0);
    }
};

// The .moc include after this is needed because the Q_OBJECT class is defined in a source file,
// not in a header.
CORVANA_TEST_MAIN(TestEraseToolBar)
#include "tst_erasetoolbar.moc"
