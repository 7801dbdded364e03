#include "TestMain.h"

#include "project/ProgressOverlay.h"
#include "project/UserInputBlocker.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>

namespace {

// A canvas stand-in that counts the input it receives.
class InputTarget : public QWidget
{
public:
    int presses = 0;
    int keys = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void keyPressEvent(QKeyEvent *) override { ++keys; }
};

} // namespace

class TestUserInputBlocker : public QObject
{
    Q_OBJECT
private slots:
    // The user's clicks and keys arriving while a progress callback pumps events are
    // dropped; Escape alone reaches the overlay, which cancels.
    void progressReportsDropInputButEscape_data()
    {
        QTest::addColumn<bool>("saveCallback");
        QTest::newRow("load") << false;
        QTest::newRow("save") << true;
    }
    void progressReportsDropInputButEscape()
    {
        QFETCH(bool, saveCallback);
        InputTarget canvas;
        canvas.setFocusPolicy(Qt::StrongFocus);
        canvas.resize(600, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.setFocus();
        ProgressOverlay overlay(&canvas);
        QSignalSpy cancelled(&overlay, &ProgressOverlay::cancelled);
        overlay.start(QStringLiteral("Working"), 10);
        // The overlay covers the canvas; input aimed at either must not act.
        QTimer::singleShot(0, &canvas, [&] {
            QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(5, 5));
            QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(300, 200));
            QTest::keyClick(&canvas, Qt::Key_Delete);
            QTest::keyClick(&canvas, Qt::Key_Escape);
        });
        if (saveCallback)
            createProgressCallback(&overlay, QStringLiteral("Saving"), 100)(SavePhase::Writing, 1, 10);
        else
            createLoadProgressCallback(&overlay, 100)(LoadPhase::Decoding, 1, 10);
        QCOMPARE(canvas.presses, 0);
        QCOMPARE(canvas.keys, 0);
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(overlay.isHidden());

        // Outside a report the canvas gets its input again.
        QTest::mouseClick(&canvas, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(canvas.presses, 1);
    }

    // Each press dropped is reported once, when it is first offered to the commands (its
    // shortcut override); a held key's repeats are no new press, whether Qt flagged them
    // or they came as X sends them, a release and a press with one time.
    void droppedPressesAreReportedOncePerPress()
    {
        InputTarget canvas;
        canvas.resize(300, 200);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QList<int> reported;
        QObject::connect(UserInputBlocker::droppedPresses(), &DroppedPresses::keyPressDropped, &canvas,
                         [&](const QKeyEvent &press) { reported << press.key(); });
        constexpr quint32 kScanCodeS = 39;
        constexpr quint32 kScanCodeZ = 52;
        const auto send = [&](QEvent::Type type, int key, quint32 scanCode, quint64 time, bool autoRepeat = false) {
            QKeyEvent event(type, key, Qt::ControlModifier, scanCode, 0, 0, QString(), autoRepeat);
            event.setTimestamp(time);
            QCoreApplication::sendEvent(&canvas, &event);
        };
        UserInputBlocker::takeKeysReleasedWhileBlocked(); // what earlier cases left
        {
            // A command's key comes as its override alone (the command's shortcut takes it;
            // a key press sent here would be offered once more).
            UserInputBlocker blocker(nullptr);
            // Ctrl+S pressed and held: a flagged repeat, then a pair Qt did not flag.
            send(QEvent::ShortcutOverride, Qt::Key_S, kScanCodeS, 1000);
            send(QEvent::ShortcutOverride, Qt::Key_S, kScanCodeS, 1700, true);
            send(QEvent::KeyRelease, Qt::Key_S, kScanCodeS, 1740);
            send(QEvent::ShortcutOverride, Qt::Key_S, kScanCodeS, 1740);
            // Let go, and pressed again: a new press. Then Z.
            send(QEvent::KeyRelease, Qt::Key_S, kScanCodeS, 1760);
            send(QEvent::ShortcutOverride, Qt::Key_S, kScanCodeS, 1900);
            send(QEvent::ShortcutOverride, Qt::Key_Z, kScanCodeZ, 1900);
        }
        QCOMPARE(reported, QList<int>({Qt::Key_S, Qt::Key_S, Qt::Key_Z}));
        QCOMPARE(canvas.keys, 0);
        // The release of S is kept for the board; Z was never let go.
        QCOMPARE(UserInputBlocker::takeKeysReleasedWhileBlocked(), QList<int>{Qt::Key_S});
    }

    void escapeIsDroppedWhenNoOverlayIsShown()
    {
        InputTarget canvas;
        canvas.resize(300, 200);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        ProgressOverlay overlay(&canvas);
        QSignalSpy cancelled(&overlay, &ProgressOverlay::cancelled);
        {
            UserInputBlocker blocker(&overlay);
            QTest::keyClick(&canvas, Qt::Key_Escape);
        }
        QCOMPARE(cancelled.count(), 0);
        QCOMPARE(canvas.keys, 0);
    }
};

CORVANA_TEST_MAIN(TestUserInputBlocker)
#include "tst_userinputblocker.moc"
