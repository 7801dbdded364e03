/*
 * Puts toasts, a loading pill and an info readout over a plain parent widget and checks when each
 * appears, what it says, where it sits and what makes it go. A toast from showMessage() leaves by
 * its timer, while one from showAction() stays until its button is clicked or the canvas gets
 * input. Each test declares its canvas before the overlay on it, so the overlay is destroyed
 * first. Fades run on the event loop, so their results are awaited with the QTRY_ macros instead
 * of being checked at once.
 */
#include "TestMain.h"

#include "widgets/InfoHud.h"
#include "widgets/LoadingPill.h"
#include "widgets/ToastNotification.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

namespace {

// A canvas stand-in that records the clicks it receives.
class ClickTarget : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

class TestOverlayWidgets : public QObject
{
    Q_OBJECT
private slots:
    void timedToastFadesAwayAndLetsClicksThrough()
    {
        ClickTarget canvas;
        canvas.resize(800, 700);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        ToastNotification toast(&canvas);
        toast.showMessage(QStringLiteral("Hello"), 400);
        QVERIFY(toast.isVisible());
        QCOMPARE(toast.actionMode(), 0);
        QVERIFY(toast.testAttribute(Qt::WA_TransparentForMouseEvents));
        // Waits for the fade-in to finish; the 400 ms given above also have to leave time for the
        // click before the toast goes.
        QTRY_COMPARE(toast.opacityEffect()->opacity(), 1.0);
        // A click on the toast's place reaches the canvas beneath it.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, toast.geometry().center());
        QCOMPARE(canvas.presses, 1);
        QTRY_VERIFY(!toast.isVisible());
    }

    void newMessageReplacesAFadingOne()
    {
        QWidget canvas;
        canvas.resize(800, 700);
        canvas.show();
        ToastNotification toast(&canvas);
        toast.showMessage(QStringLiteral("first"), 1);
        // Opacity below 1 also holds during the fade-in, so the stopped timer is what shows that
        // the time-out has passed and the toast is on its way out.
        QTRY_VERIFY(toast.opacityEffect()->opacity() < 1.0 && !toast.autoHideTimer()->isActive());
        // The long time-out keeps the timer from ending the second toast during the test.
        toast.showMessage(QStringLiteral("second"), 100000);
        QCOMPARE(toast.text(), QStringLiteral("second"));
        QVERIFY(toast.autoHideTimer()->isActive());
        // The old fade-out has to be dropped: if it ran on, it would pull the opacity down again
        // or hide the new message.
        QTRY_COMPARE(toast.opacityEffect()->opacity(), 1.0);
        QVERIFY(toast.isVisible());
    }

    void upperPlacementFollowsTheCanvasHeight_data()
    {
        QTest::addColumn<int>("canvasHeight");
        QTest::addColumn<int>("expectedY");
        // For 700 this is 100 - 30 = 70. For 140 the same sum would be 20 - 30 = -10, above the
        // canvas, and the toast is expected at 14 instead.
        QTest::newRow("700 high") << 700 << 700 / 7 - 60 / 2;
        QTest::newRow("140 high") << 140 << 14;
    }
    void upperPlacementFollowsTheCanvasHeight()
    {
        QFETCH(int, canvasHeight);
        QFETCH(int, expectedY);
        QWidget canvas;
        canvas.setGeometry(100, 100, 600, canvasHeight);
        canvas.show();
        ToastNotification toast(&canvas);
        toast.showMessage(QStringLiteral("x"), 100000);
        // A fixed size makes the expected position independent of the font. The second
        // showMessage() is needed to place the toast again for that size.
        toast.setFixedSize(200, 60);
        toast.showMessage(QStringLiteral("x"), 100000);
        QCOMPARE(toast.pos(), QPoint((600 - 200) / 2, expectedY));
    }

    void actionToastCallsBackOnlyFromItsButton()
    {
        ClickTarget canvas;
        canvas.resize(800, 700);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        ToastNotification toast(&canvas);
        int calls = 0;
        toast.showAction(QStringLiteral("Saved"), QStringLiteral("Open"), [&calls] { ++calls; });
        QVERIFY(toast.actionButton()->isVisible());
        QVERIFY(!toast.autoHideTimer()->isActive()); // no time-out
        QCOMPARE(toast.pos().y(), 700 - toast.height() - 36);
        // A click on the canvas away from the toast dismisses it without running the callback.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!toast.isVisible());
        QCOMPARE(calls, 0);

        // The same toast is used again after hiding, and `calls` is still 0, so the 1 below comes
        // from the button alone.
        toast.showAction(QStringLiteral("Saved"), QStringLiteral("Open"), [&calls] { ++calls; });
        QTest::mouseClick(toast.actionButton(), Qt::LeftButton);
        QCOMPARE(calls, 1);
        QTRY_VERIFY(!toast.isVisible());
    }

    void buttonlessActionToastWaitsForInput()
    {
        QWidget canvas;
        canvas.resize(800, 700);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        ToastNotification toast(&canvas);
        // An empty button text leaves the button out, so the null callback has nothing to trigger
        // it.
        toast.showAction(QStringLiteral("Auto-backup failed"), QString(), nullptr);
        QVERIFY(!toast.actionButton()->isVisible());
        QTest::qWait(50);
        QVERIFY(toast.isVisible());
        // The key goes to the canvas, so the toast has to notice input outside itself.
        QTest::keyClick(&canvas, Qt::Key_A);
        QTRY_VERIFY(!toast.isVisible());
    }

    void loadingPillCountsAndHides()
    {
        QWidget canvas;
        canvas.resize(900, 600);
        canvas.show();
        LoadingPill pill(&canvas);
        QSignalSpy cancel(&pill, &LoadingPill::cancelRequested);
        // With nothing to load the pill stays hidden.
        pill.start(0);
        QVERIFY(!pill.isVisible());
        pill.start(3);
        QVERIFY(pill.isVisible());
        QCOMPARE(pill.text(), QStringLiteral("Loading 0 of 3…"));
        // The pill is 36 high and keeps 16 from the right and bottom edges, so y is 548; x depends
        // on the width of its text.
        QCOMPARE(pill.pos(), QPoint(900 - pill.width() - 16, 600 - 36 - 16));
        pill.setProgress(1, 3);
        QCOMPARE(pill.text(), QStringLiteral("Loading 1 of 3…"));
        pill.setProgress(2, 3);
        QCOMPARE(pill.text(), QStringLiteral("Loading 2 of 3…"));
        QTest::mouseClick(pill.cancelButton(), Qt::LeftButton);
        QCOMPARE(cancel.count(), 1);
        // Reaching the total hides the pill without a separate call to end it.
        pill.setProgress(3, 3);
        QVERIFY(!pill.isVisible());
        pill.setProgress(1, 3); // never shows a hidden pill
        QVERIFY(!pill.isVisible());
    }

    void infoHudShowsTheCounts()
    {
        QWidget viewport;
        // The first argument is null here, so the counts are set by hand.
        InfoHud hud(nullptr, &viewport);
        QVERIFY(!hud.isVisible());
        hud.setCounts(2, 10);
        hud.reposition();
        QCOMPARE(hud.text(), QStringLiteral("Selected 2 / 10 items in scene"));
        QCOMPARE(hud.pos(), QPoint(8, 8));
        QCOMPARE(hud.height(), 50);
    }
};

CORVANA_TEST_MAIN(TestOverlayWidgets)
#include "tst_overlaywidgets.moc"
