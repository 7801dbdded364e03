#include "TestMain.h"

#include "project/ProgressOverlay.h"
#include "project/UserInputBlocker.h"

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
