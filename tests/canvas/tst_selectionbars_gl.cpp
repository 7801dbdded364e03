// The floating bars of the board in a shown main window: the selection filter bar
// appears with the info HUD, its clicked buttons turn grey or blue on screen and a
// rubber band then leaves the filtered kinds alone; the group mode bar appears over a
// selected group, a click on its other button switches the mode with one toast, and the
// group-marquee key moves its blue check. Bars that share a place stack without covering
// each other: the group mode bar under the filter bar, and the filmstrips of animations
// near the bottom of the view under their controls.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "AnimationFixtures.h"
#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "render/RhiViewport.h"
#include "widgets/FilmstripBar.h"
#include "widgets/GifControls.h"
#include "widgets/GroupModeBar.h"
#include "widgets/SelectionFilterBar.h"
#include "widgets/ToastNotification.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using corvana::test::screenPixel;
using corvana::test::sendMouse;

namespace {

QToolButton *buttonWithTip(QWidget *bar, const QString &tip)
{
    for (QToolButton *button : bar->findChildren<QToolButton *>()) {
        if (button->toolTip() == tip)
            return button;
    }
    return nullptr;
}

// A bar button shows blue on the screen: its pixel a little inside the left edge, where
// the icon does not reach.
bool blueOnScreen(QToolButton *button)
{
    const QColor c = screenPixel(button, QPoint(3, 15));
    return c.blue() > c.red() + 60;
}

// Which of the buttons show blue, as a string of 0 and 1 in the given order.
QString blueButtons(const QList<QToolButton *> &buttons)
{
    QString marks;
    for (QToolButton *button : buttons)
        marks += blueOnScreen(button) ? QLatin1Char('1') : QLatin1Char('0');
    return marks;
}

} // namespace

class TestSelectionBarsGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // A rubber band over the board between two scene points, drawn with the left button.
    void band(QPointF fromScene, QPointF toScene)
    {
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, canvas->mapFromScene(fromScene),
                            canvas->mapFromScene(toScene), 8);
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
        canvas->setViewState(0, 0, 1.0);
        canvas->setFocus();
    }

    void cleanup()
    {
        canvas->setInfoHudVisible(false);
        canvas->setGroupMarqueeMode(false);
        canvas->clearCanvas();
        canvas->selectionFilter = SelectAllTypes;
        canvas->applySelectionFlags();
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // The HUD key shows the filter bar, all four buttons blue. Images off: the all and
    // images buttons turn grey, and a band over the whole board selects the note and the
    // stroke but not the image. Text only, then text again: the filter is off, all blue.
    void filterBarClicksShowOnScreenAndFilterTheBand()
    {
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(120, 80)));
        image->setPos(-300, -40);
        canvas->addItem(image);
        auto *note = new MovableTextItem(QStringLiteral("a note"));
        note->setPos(-40, -20);
        canvas->addItem(note);
        auto *stroke = new DrawItem(6, Qt::yellow, Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({QPointF(0, 0), QPointF(100, 30)});
        stroke->setPos(180, -20);
        canvas->addItem(stroke);

        SelectionFilterBar *bar = canvas->selectionFilterBar;
        QVERIFY(!bar->isVisible());
        QTest::keyClick(canvas, Qt::Key_QuoteLeft); // the info HUD's canvas key
        QVERIFY(canvas->isInfoHudVisible());
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->pos(), QPoint((view->width() - bar->width()) / 2, 12));
        const QList<QToolButton *> buttons{buttonWithTip(bar, "Select All Types"), buttonWithTip(bar, "Select Images"),
                                           buttonWithTip(bar, "Select Text"), buttonWithTip(bar, "Select Strokes")};
        for (QToolButton *button : buttons)
            QVERIFY(button);
        QTRY_COMPARE(blueButtons(buttons), QString("1111"));

        QSignalSpy changes(bar, &SelectionFilterBar::filterChanged);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        QCOMPARE(int(changes.back().front().value<SelectionTypes>()), 6);
        QTRY_COMPARE(blueButtons(buttons), QString("0011"));

        band(QPointF(-400, -150), QPointF(400, 150));
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        QVERIFY(!selected.contains(image));
        QVERIFY(selected.contains(note));
        QVERIFY(selected.contains(stroke));

        QTest::mouseClick(buttons[3], Qt::LeftButton); // text only
        QTRY_COMPARE(blueButtons(buttons), QString("0010"));
        QVERIFY(!stroke->isSelected()); // the filter dropped it from the selection
        QTest::mouseClick(buttons[2], Qt::LeftButton); // the last kind off: everything
        QCOMPARE(changes.size(), 3);
        QCOMPARE(int(changes.back().front().value<SelectionTypes>()), 7);
        QTRY_COMPARE(blueButtons(buttons), QString("1111"));

        QTest::keyClick(canvas, Qt::Key_QuoteLeft);
        QVERIFY(!bar->isVisible());
    }

    // A band around a group shows the group mode bar, the one-unit button blue. A click on
    // the inside-group button switches the mode with its toast; a second click changes
    // nothing. Q moves the check back with the other toast.
    void groupModeBarSwitchesTheModeOnScreen()
    {
        auto *group = new GroupItem(canvas);
        auto *member = new MovableImageItem(corvana::test::solidImage(QSize(100, 70)));
        member->setPos(-50, -35);
        group->addItem(member);
        canvas->addGroupItem(group);
        GroupModeBar *bar = canvas->groupModeBar;
        QVERIFY(!bar->isVisible());
        const QList<QToolButton *> buttons{buttonWithTip(bar, "Select group as one unit (Q)"),
                                           buttonWithTip(bar, "Marquee-select inside group (Q)")};
        QVERIFY(buttons[0] && buttons[1]);
        ToastNotification *toast = window->toast;
        QSignalSpy toggled(canvas, &ImageCanvas::groupMarqueeModeToggled);

        const QRectF around = group->sceneBoundingRect().adjusted(-60, -60, 60, 60);
        band(around.topLeft(), around.bottomRight());
        QVERIFY(group->isSelected());
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->pos(), QPoint((view->width() - bar->width()) / 2, 12));
        QTRY_COMPARE(blueButtons(buttons), QString("10"));

        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QVERIFY(canvas->groupMarqueeMode);
        QCOMPARE(toggled.size(), 1);
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->text(), QString("ON: In-Group Marquee Selection Mode"));
        QTRY_COMPARE(blueButtons(buttons), QString("01"));

        QTest::mouseClick(buttons[1], Qt::LeftButton);
        QVERIFY(canvas->groupMarqueeMode);
        QCOMPARE(toggled.size(), 1);
        QTRY_COMPARE(blueButtons(buttons), QString("01"));

        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Q);
        QVERIFY(!canvas->groupMarqueeMode);
        QCOMPARE(toggled.size(), 2);
        QCOMPARE(toast->text(), QString("ON: Group Selection Mode"));
        QTRY_COMPARE(blueButtons(buttons), QString("10"));

        canvas->scene->clearSelection();
        QVERIFY(!bar->isVisible());
    }

    // The group mode bar and the filter bar share the top centre: with the info HUD on,
    // the group mode bar stacks 8 px under the filter bar, whichever came first, and on
    // screen the four filter buttons stay blue above the group bar's one blue button.
    // With the HUD off the group mode bar goes back to the top.
    void groupModeBarStacksUnderTheFilterBar()
    {
        auto *group = new GroupItem(canvas);
        auto *member = new MovableImageItem(corvana::test::solidImage(QSize(100, 70)));
        member->setPos(-50, -35);
        group->addItem(member);
        canvas->addGroupItem(group);
        GroupModeBar *groupBar = canvas->groupModeBar;
        SelectionFilterBar *filterBar = canvas->selectionFilterBar;
        const QList<QToolButton *> filterButtons{
            buttonWithTip(filterBar, "Select All Types"), buttonWithTip(filterBar, "Select Images"),
            buttonWithTip(filterBar, "Select Text"), buttonWithTip(filterBar, "Select Strokes")};
        const QList<QToolButton *> groupButtons{buttonWithTip(groupBar, "Select group as one unit (Q)"),
                                                buttonWithTip(groupBar, "Marquee-select inside group (Q)")};
        const QRectF around = group->sceneBoundingRect().adjusted(-60, -60, 60, 60);
        const auto stacked = [&] {
            QVERIFY(filterBar->isVisible() && groupBar->isVisible());
            QCOMPARE(filterBar->pos(), QPoint((view->width() - filterBar->width()) / 2, 12));
            QCOMPARE(groupBar->pos(), QPoint((view->width() - groupBar->width()) / 2, 12 + 50 + 8));
            QTRY_COMPARE(blueButtons(filterButtons), QString("1111"));
            QTRY_COMPARE(blueButtons(groupButtons), QString("10"));
        };

        // The group first, then the HUD.
        band(around.topLeft(), around.bottomRight());
        QVERIFY(group->isSelected());
        QTest::keyClick(canvas, Qt::Key_QuoteLeft);
        stacked();
        if (QTest::currentTestFailed())
            return;
        // The HUD off: the group mode bar has the top to itself.
        QTest::keyClick(canvas, Qt::Key_QuoteLeft);
        QVERIFY(!filterBar->isVisible());
        QCOMPARE(groupBar->pos(), QPoint((view->width() - groupBar->width()) / 2, 12));
        QTRY_COMPARE(blueButtons(groupButtons), QString("10"));

        // The HUD first, then the group.
        canvas->scene->clearSelection();
        QVERIFY(!groupBar->isVisible());
        QTest::keyClick(canvas, Qt::Key_QuoteLeft);
        band(around.topLeft(), around.bottomRight());
        QVERIFY(group->isSelected());
        stacked();
    }

    // Two animations near the bottom of the view: the filmstrip button opens a strip for
    // each, stacked under the GIF controls, and the stack moves up into the view so that
    // nothing covers anything. On screen each strip shows its own animation's first frame
    // and the controls show the filmstrip button's blue.
    void filmstripsNearTheBottomStackInsideTheView()
    {
        const QSize size(120, 90);
        auto *red = new AnimatedImageItem(corvana::test::solidColourGifFrames(size, {Qt::red, Qt::darkRed}));
        auto *green = new AnimatedImageItem(corvana::test::solidColourGifFrames(size, {Qt::green, Qt::darkGreen}));
        const double bottom = canvas->mapToScene(QPoint(0, view->height() - 30)).y();
        red->setPos(-200, bottom - size.height());
        green->setPos(80, bottom - size.height());
        canvas->addItem(red);
        canvas->addItem(green);
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, canvas->mapFromScene(red->sceneBoundingRect().center()));
        QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier,
                          canvas->mapFromScene(green->sceneBoundingRect().center()));
        QVERIFY(red->isSelected() && green->isSelected());
        GifControls *controls = canvas->gifControls;
        QVERIFY(controls->isVisible());
        QToolButton *filmstripButton = buttonWithTip(controls, QStringLiteral("Filmstrip — browse frames"));
        QVERIFY(filmstripButton);
        QTest::mouseClick(filmstripButton, Qt::LeftButton);

        QList<FilmstripBar *> strips;
        for (FilmstripBar *strip : std::as_const(canvas->filmstripBars)) {
            if (strip->item() && strip->isVisible())
                strips.append(strip);
        }
        QCOMPARE(strips.size(), 2);
        const QList<QWidget *> stack{controls, strips[0], strips[1]};
        const QRect viewArea(view->mapTo(canvas, QPoint(0, 0)), view->size());
        for (qsizetype i = 0; i < stack.size(); ++i) {
            QVERIFY2(viewArea.contains(stack[i]->geometry()), qPrintable(QString::number(i)));
            for (qsizetype j = i + 1; j < stack.size(); ++j)
                QVERIFY2(!stack[i]->geometry().intersects(stack[j]->geometry()),
                         qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
        }
        QCOMPARE(strips[0]->y(), controls->geometry().bottom() + 8);
        QCOMPARE(strips[1]->y(), strips[0]->geometry().bottom() + 8);
        // Moved up just far enough: the last strip ends on the view's bottom row.
        QCOMPARE(strips[1]->geometry().bottom(), view->height() - 1);

        // The first thumbnail's middle: 8 px padding and half of the 72 x 54 cell.
        for (FilmstripBar *strip : std::as_const(strips)) {
            const QColor wanted = strip->item() == red ? QColor(Qt::red) : QColor(Qt::green);
            WAIT_FOR_SCREEN_WITHIN(strip, QPoint(8 + 36, 8 + 27), wanted, 24);
        }
        QTRY_VERIFY(blueOnScreen(filmstripButton));
    }
};

CORVANA_TEST_MAIN(TestSelectionBarsGl)
#include "tst_selectionbars_gl.moc"
