#include "TestMain.h"

#include "project/ProgressOverlay.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// A shown canvas stand-in with the overlay on it.
struct OverlayOnCanvas
{
    OverlayOnCanvas()
    {
        canvas.resize(600, 400);
        canvas.show();
    }
    QWidget canvas;
    ProgressOverlay overlay{&canvas};
};

} // namespace

class TestProgressOverlay : public QObject
{
    Q_OBJECT
private slots:
    void quickSaveNeverShowsTheOverlay()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        auto report = createProgressCallback(&overlay, QStringLiteral("Saving..."), 100);
        for (int i = 0; i < 5; ++i)
            report(SavePhase::Writing, i, 5);
        report(SavePhase::Writing, 5, 5);
        QTest::qWait(150);
        QVERIFY(!overlay.isVisible());
    }

    void finishingStepShowsAtOnce()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        auto report = createProgressCallback(&overlay, QStringLiteral("Saving..."), 100);
        report(SavePhase::Writing, 1, 4);
        QVERIFY(!overlay.isVisible());
        report(SavePhase::Finishing, 3, 4);
        QVERIFY(overlay.isVisible());
        QCOMPARE(overlay.labelText(), QStringLiteral("Finishing..."));
        QCOMPARE(overlay.value(), 3);
        report(SavePhase::Finishing, 4, 4);
        QVERIFY(!overlay.isVisible());
    }

    void slowSaveShowsAfterTheDelayAndZeroTotalIsIgnored()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        auto report = createProgressCallback(&overlay, QStringLiteral("Saving..."), 0);
        report(SavePhase::Writing, 2, 10);
        QTRY_VERIFY(overlay.isVisible());
        QCOMPARE(overlay.labelText(), QStringLiteral("Saving..."));
        QCOMPARE(overlay.value(), 2);
        report(SavePhase::Writing, 7, 0); // ignored
        QCOMPARE(overlay.value(), 2);
        // Escape hides it for the rest of the operation; the bar still follows.
        QSignalSpy cancelled(&overlay, &ProgressOverlay::cancelled);
        QTest::keyClick(&overlay, Qt::Key_Escape);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!overlay.isVisible());
        report(SavePhase::Writing, 6, 10);
        QVERIFY(!overlay.isVisible());
        QCOMPARE(overlay.value(), 6);
    }

    void loadPhasesMapToPercentBands()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        auto report = createLoadProgressCallback(&overlay, 0);
        report(LoadPhase::Decoding, 0, 10);
        QTRY_VERIFY(overlay.isVisible());
        QCOMPARE(overlay.labelText(), QStringLiteral("Loading..."));
        // Within a phase a new percentage waits until the bar's last change is a moment
        // old: a load reports every image, and each new value repaints the window. The
        // clock here starts before each change, so it reads at least the bar's age: while
        // it reads less than the interval, the bar must have kept its value (a busy
        // machine may take longer between two reports, and then either value is right).
        QElapsedTimer sinceChange;
        sinceChange.start();
        report(LoadPhase::Decoding, 5, 10);
        QCOMPARE(overlay.value(), 20);
        report(LoadPhase::Decoding, 8, 10);
        if (sinceChange.elapsed() < kLoadBarIntervalMs)
            QCOMPARE(overlay.value(), 20);
        else
            QVERIFY(overlay.value() == 20 || overlay.value() == 32);
        QTest::qWait(kLoadBarIntervalMs);
        report(LoadPhase::Decoding, 8, 10);
        QCOMPARE(overlay.value(), 32);
        // A new phase shows at once.
        sinceChange.start();
        report(LoadPhase::Building, 1, 4);
        QCOMPARE(overlay.value(), 52);
        report(LoadPhase::Building, 2, 4);
        if (sinceChange.elapsed() < kLoadBarIntervalMs)
            QCOMPARE(overlay.value(), 52);
        else
            QVERIFY(overlay.value() == 52 || overlay.value() == 65);
        QTest::qWait(kLoadBarIntervalMs);
        report(LoadPhase::Building, 9, 0);
        QCOMPARE(overlay.value(), 90);
        report(LoadPhase::WaitingForFrame, 0, 1);
        QCOMPARE(overlay.value(), 90);
        report(LoadPhase::WaitingForFrame, 1, 1);
        QVERIFY(!overlay.isVisible());
        report(LoadPhase::Decoding, 1, 10); // the callback has ended
        QTest::qWait(20);
        QVERIFY(!overlay.isVisible());
    }

    void droppingTheCallbackHidesWhatItShowed()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        {
            auto report = createProgressCallback(&overlay, QStringLiteral("Saving..."), 100);
            report(SavePhase::Finishing, 0, 2);
            QVERIFY(overlay.isVisible());
        }
        QVERIFY(!overlay.isVisible());
    }

    void focusGoesBackWhenTheOverlayHides_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::addColumn<bool>("editorHiddenMeanwhile");
        QTest::newRow("finished, editor still there") << false << false;
        QTest::newRow("escape, editor still there") << true << false;
        QTest::newRow("finished, editor gone") << false << true;
        QTest::newRow("escape, editor gone") << true << true;
    }

    void focusGoesBackWhenTheOverlayHides()
    {
        QFETCH(bool, byEscape);
        QFETCH(bool, editorHiddenMeanwhile);
        OverlayOnCanvas f;
        f.canvas.setFocusPolicy(Qt::StrongFocus);
        // A title editor on the board had the keyboard; a floating bar's button comes
        // after the overlay in the focus chain, where hiding a focused widget would send it.
        QLineEdit editor(&f.canvas);
        QToolButton barButton(&f.canvas);
        barButton.setFocusPolicy(Qt::StrongFocus);
        editor.show();
        barButton.show();
        QApplication::setActiveWindow(&f.canvas);
        QVERIFY(QTest::qWaitForWindowActive(&f.canvas));
        editor.setFocus();
        QTRY_VERIFY(editor.hasFocus());

        f.overlay.startWithoutLabel(3);
        QTRY_VERIFY(f.overlay.hasFocus());
        if (editorHiddenMeanwhile)
            editor.hide();
        if (byEscape)
            QTest::keyClick(&f.overlay, Qt::Key_Escape);
        else
            f.overlay.finish();

        QVERIFY(!f.overlay.isVisible());
        QWidget *const expected = editorHiddenMeanwhile ? &f.canvas : static_cast<QWidget *>(&editor);
        QTRY_COMPARE(QApplication::focusWidget(), expected);
    }

    void overlayCoversTheCanvasWithACentredPanel()
    {
        OverlayOnCanvas f;
        ProgressOverlay &overlay = f.overlay;
        overlay.start(QStringLiteral("Importing"), 10);
        QCOMPARE(overlay.size(), f.canvas.size());
        f.canvas.resize(900, 500);
        overlay.resize(900, 500);
        QCOMPARE(overlay.panel()->pos(),
                 QPoint((900 - overlay.panel()->width()) / 2, (500 - overlay.panel()->height()) / 2));
    }
};

CORVANA_TEST_MAIN(TestProgressOverlay)
#include "tst_progressoverlay.moc"
