// The colour picker on the test run's X server: its eyedropper freezes the real screen
// and a click returns that pixel (alpha kept) or a cancel brings the popover back
// unchanged; and in a shown main window the create tool bar's colour buttons open it,
// a picked pen colour draws the next stroke, and a fill pick on a selected shape shows
// live and goes back on Escape without an undo entry (one entry when committed).

#include "TestMain.h"

#include "GlDriverPin.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "render/RhiViewport.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/CreateToolBar.h"
#include "widgets/EyedropperSampler.h"
#include "widgets/SamplerOverlay.h"

#include <QGraphicsScene>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using corvana::test::sendMouse;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 8)

namespace {

const QColor kLeft(220, 30, 40);
const QColor kRight(20, 200, 60);

// A 200 x 100 window: red on the left half, green on the right.
class ColourWindow : public QWidget
{
public:
    ColourWindow()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        setGeometry(700, 500, 200, 100);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(0, 0, 100, 100, kLeft);
        painter.fillRect(100, 0, 100, 100, kRight);
    }
};

QToolButton *barButton(CreateToolBar *bar, const QString &toolTip)
{
    for (QToolButton *b : bar->findChildren<QToolButton *>())
        if (b->toolTip() == toolTip && b->isVisible())
            return b;
    return nullptr;
}

void typeHex(ColorPickerPopover *popover, const QString &text)
{
    auto *hex = popover->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    QTest::keyClick(hex, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(hex, text);
    QTest::keyClick(hex, Qt::Key_Return);
}

void clickOutside(ColorPickerPopover *popover)
{
    QTest::mouseClick(popover->windowHandle(), Qt::LeftButton, {}, QPoint(-40, -40));
}

} // namespace

class TestColorPickerGl : public QObject
{
    Q_OBJECT

    // The popover's eyedropper started by a click on its button, its overlay up.
    SamplerOverlay *startEyedropper(ColorPickerPopover *popover)
    {
        QPushButton *button = nullptr;
        for (QPushButton *b : popover->findChildren<QPushButton *>())
            if (b->toolTip() == QStringLiteral("Sample a colour from the screen"))
                button = b;
        if (!button)
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        if (!QTest::qWaitFor([popover] {
                auto *sampler = popover->findChild<EyedropperSampler *>();
                return sampler && sampler->overlay();
            }, 3000))
            return nullptr;
        SamplerOverlay *overlay = popover->findChild<EyedropperSampler *>()->overlay();
        return QTest::qWaitForWindowExposed(overlay) ? overlay : nullptr;
    }

private slots:
    // The eyedropper returns the clicked screen pixel and keeps the alpha; a cancel
    // shows the popover again with nothing changed.
    void eyedropperPicksTheScreenPixel()
    {
        ColourWindow colours;
        colours.show();
        QVERIFY(QTest::qWaitForWindowExposed(&colours));
        WAIT_FOR_SCREEN(&colours, QPoint(150, 50), kRight);

        QWidget anchor;
        anchor.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
        anchor.setGeometry(100, 100, 30, 30);
        anchor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&anchor));
        ColorPickerPopover::Options options;
        options.initialColor = QColor(10, 20, 30, 100);
        auto *popover = new ColorPickerPopover(options, &anchor);
        popover->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<ColorPickerPopover> alive(popover);
        QSignalSpy previewed(popover, &ColorPickerPopover::colorPreviewed);
        QSignalSpy committed(popover, &ColorPickerPopover::committed);
        popover->showAt(&anchor);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        const QPoint shownAt = popover->pos();

        // Cancel with Escape: back, unchanged, still open.
        SamplerOverlay *overlay = startEyedropper(popover);
        QVERIFY(overlay);
        QVERIFY(!popover->isVisible());
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(popover->isVisible());
        QVERIFY(!popover->findChild<EyedropperSampler *>() || !popover->findChild<EyedropperSampler *>()->overlay());
        QCOMPARE(popover->currentColor(), QColor(10, 20, 30, 100));
        QCOMPARE(popover->pos(), shownAt);
        QCOMPARE(previewed.count(), 0);
        QCOMPARE(committed.count(), 0);
        QTRY_VERIFY(!popover->findChild<EyedropperSampler *>()); // deleted after use

        // A click on the green half: that pixel, with the alpha kept.
        overlay = startEyedropper(popover);
        QVERIFY(overlay);
        const QPoint global = colours.mapToGlobal(QPoint(150, 50));
        QTest::mouseClick(overlay, Qt::LeftButton, {}, overlay->mapFromGlobal(global));
        QTRY_VERIFY(popover->isVisible());
        QCOMPARE(popover->currentColor(), QColor(kRight.red(), kRight.green(), kRight.blue(), 100));
        QCOMPARE(previewed.count(), 1);
        QCOMPARE(previewed.at(0).at(0).value<QColor>(), popover->currentColor());
        QCOMPARE(committed.count(), 0);

        clickOutside(popover);
        QTRY_VERIFY(!alive);
        QCOMPARE(committed.count(), 1);
    }

    // Through the shown main window: the pen colour button opens the popover, the picked
    // colour draws the next stroke; a fill pick on a selected shape shows live, Escape
    // puts it back with no entry, a commit is one "Change Fill".
    void createToolBarOpensThePopover()
    {
        auto window = std::make_unique<MainWindow>();
        ImageCanvas *canvas = window->canvas;
        QWidget *view = canvas->viewport();
        window->setGeometry(QRect(100, 80, 1000, 720));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(canvas->rhiViewport);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->rhiViewport->rhi(), 10000);
        canvas->penTool->setStrokeWidth(20);
        canvas->setFocus();
        CreateToolBar *bar = canvas->createToolBar;

        // The pen.
        QTest::keyClick(canvas, Qt::Key_D);
        QTRY_VERIFY(bar->isVisible());
        QToolButton *penButton = barButton(bar, QStringLiteral("Stroke Color"));
        QVERIFY(penButton);
        QTest::mouseClick(penButton, Qt::LeftButton);
        QPointer<ColorPickerPopover> popover = bar->findChild<ColorPickerPopover *>();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        // A second click on the button while it is open opens nothing more.
        QTest::mouseClick(penButton, Qt::LeftButton);
        QCOMPARE(bar->findChildren<ColorPickerPopover *>().size(), 1);
        const QColor picked(40, 190, 230);
        typeHex(popover, QStringLiteral("28BEE6"));
        QCOMPARE(canvas->penTool->color, picked); // live on the pen
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->penTool->color, picked);

        canvas->setFocus();
        sendMouse(view, QEvent::MouseButtonPress, QPoint(300, 200), Qt::LeftButton, Qt::LeftButton);
        for (int x = 310; x <= 500; x += 10)
            sendMouse(view, QEvent::MouseMove, QPoint(x, 200), Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(500, 200), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 1);
        WAIT_FOR_SCREEN(view, QPoint(400, 200), picked);

        // A shape, then selected with the select tool.
        const QColor fill(200, 120, 30);
        canvas->shapeTool->setFillColor(fill);
        QTest::keyClick(canvas, Qt::Key_3);
        sendMouse(view, QEvent::MouseButtonPress, QPoint(300, 320), Qt::LeftButton, Qt::LeftButton);
        for (int i = 1; i <= 6; ++i)
            sendMouse(view, QEvent::MouseMove, QPoint(300 + 30 * i, 320 + 20 * i), Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, QPoint(480, 440), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(canvas->undoStack->count(), 2);
        QTest::keyClick(canvas, Qt::Key_1);
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(390, 380));
        QCOMPARE(canvas->selectedShapeItems().size(), 1);
        AnnotationItem *shape = canvas->selectedShapeItems().first();
        WAIT_FOR_SCREEN(view, QPoint(390, 380), fill);

        QToolButton *fillButton = barButton(bar, QStringLiteral("Fill Color"));
        QVERIFY(fillButton);
        QTest::mouseClick(fillButton, Qt::LeftButton);
        popover = bar->findChild<ColorPickerPopover *>();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        typeHex(popover, QStringLiteral("#3040D0"));
        QCOMPARE(shape->fillColor, QColor(0x30, 0x40, 0xd0));
        WAIT_FOR_SCREEN(view, QPoint(390, 380), QColor(0x30, 0x40, 0xd0));
        QTest::keyClick(popover, Qt::Key_Escape);
        QTRY_VERIFY(!popover);
        QCOMPARE(shape->fillColor, fill);
        QCOMPARE(canvas->undoStack->count(), 2);
        WAIT_FOR_SCREEN(view, QPoint(390, 380), fill);

        // The same pick committed: one entry.
        QTest::mouseClick(fillButton, Qt::LeftButton);
        popover = bar->findChild<ColorPickerPopover *>();
        QVERIFY(popover);
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        typeHex(popover, QStringLiteral("#3040D0"));
        clickOutside(popover);
        QTRY_VERIFY(!popover);
        QCOMPARE(canvas->undoStack->count(), 3);
        QCOMPARE(canvas->undoStack->text(2), QStringLiteral("Change Fill"));
        canvas->undoStack->undo();
        QCOMPARE(shape->fillColor, fill);

        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }
};

CORVANA_TEST_MAIN(TestColorPickerGl)
#include "tst_colorpicker_gl.moc"
