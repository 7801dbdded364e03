/*
 * Checks how an ImageCanvas enters, refuses and leaves its tool modes, and how the canvas lock
 * affects them. Tests build their own canvas, drive it directly and read back its public state:
 * toolMode, drag mode, cursor and undo stack. Toasts are counted with a signal spy, and a
 * replaceable clock supplies the time for throttling. The override cursor is the one state here
 * that belongs to the whole application, so it must be empty again when a canvas is gone.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"

#include <QSignalSpy>
#include <QUndoCommand>
#include <QUndoStack>

namespace {

// Counts its own destruction, so a refused push can be seen to delete it.
class CountedCommand : public QUndoCommand
{
public:
    // The pointer is kept and written to by the destructor, so the counter must outlive the
    // command.
    explicit CountedCommand(int *deaths)
        : QUndoCommand(QStringLiteral("Counted"))
        , deaths(deaths)
    {
    }
    ~CountedCommand() override { ++*deaths; }
    int *deaths;
};

} // namespace

class TestToolModes : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test and each data row, so settings stored by one cannot reach
    // the next.
    void init() { QSettings().clear(); }

    void entryIsRefusedWhileAnotherModeRuns()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        QVERIFY(!canvas.refuseToolEntry());
        canvas.enterToolMode(ModeRotate, Qt::SizeAllCursor);
        QCOMPARE(canvas.toolMode, int(ModeRotate));
        QCOMPARE(canvas.dragMode(), QGraphicsView::NoDrag);
        QCOMPARE(canvas.cursor().shape(), Qt::SizeAllCursor);

        // True means refused. The running mode must survive the attempt.
        QVERIFY(canvas.refuseToolEntry());
        QCOMPARE(canvas.toolMode, int(ModeRotate));
        QCOMPARE(toasts.size(), 0); // refused silently when merely busy

        canvas.leaveToolMode();
        QCOMPARE(canvas.toolMode, int(ModeIdle));
        QCOMPARE(canvas.dragMode(), QGraphicsView::RubberBandDrag);
        QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!canvas.refuseToolEntry());
    }

    // Refused entries at the given clock times (ms) while locked: how many toasts appear.
    void lockedToastIsThrottled_data()
    {
        QTest::addColumn<QList<qint64>>("times");
        QTest::addColumn<int>("toasts");
        QTest::newRow("one refusal") << QList<qint64>{0} << 1;
        QTest::newRow("two within 2000 ms") << QList<qint64>{0, 1500} << 1;
        QTest::newRow("at exactly 2000 ms") << QList<qint64>{0, 2000} << 1;
        QTest::newRow("third after 2001 ms") << QList<qint64>{0, 1000, 2001} << 2;
        // 0 shows a toast, 1999 is too soon, 3000 shows the second, and 4002 is only 1002 ms after
        // that one. Counting from the last refusal instead would give 1, as no gap exceeds 2000.
        QTest::newRow("throttle counts from the shown toast") << QList<qint64>{0, 1999, 3000, 4002} << 2;
    }
    void lockedToastIsThrottled()
    {
        QFETCH(QList<qint64>, times);
        QFETCH(int, toasts);
        ImageCanvas canvas;
        qint64 now = 0;
        // The lambda reads now by reference, so the loop below moves time without waiting.
        canvas.lockToastClock = [&now] { return now + 1000000; };
        canvas.toggleCanvasLockAction();
        // Attached after locking, so only signals from the refusals are counted.
        QSignalSpy spy(&canvas, &ImageCanvas::undoToastRequested);
        for (qint64 t : times) {
            now = t;
            QVERIFY(canvas.refuseToolEntry());
        }
        QCOMPARE(spy.size(), toasts);
        QCOMPARE(spy.front().front().toString(), QStringLiteral("Canvas locked — unlock it from View ▸ Lock Canvas."));
        QCOMPARE(canvas.toolMode, int(ModeIdle));
    }

    void lockedPushDeletesTheCommandUnrun()
    {
        ImageCanvas canvas;
        qint64 now = 0;
        canvas.lockToastClock = [&now] { return now; };
        canvas.toggleCanvasLockAction();
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        int deaths = 0;
        canvas.pushUndoCommand(new CountedCommand(&deaths));
        // The push and a tool entry refused in the same second share one toast.
        QVERIFY(canvas.refuseToolEntry());
        // Checked while the canvas is still alive, so the deletion comes from the refused push and
        // not from the canvas's teardown.
        QCOMPARE(deaths, 1);
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(toasts.size(), 1);
    }

    void escapeLeavesAnyMode_data()
    {
        QTest::addColumn<int>("mode");
        // A hand-written list that skips 10; a new mode is not covered until its number is added.
        for (int mode : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17})
            QTest::newRow(qPrintable(QString::number(mode))) << mode;
    }
    void escapeLeavesAnyMode()
    {
        QFETCH(int, mode);
        ImageCanvas canvas;
        // Nothing is selected or dragged, so Escape has to work from the mode alone.
        canvas.enterToolMode(mode, Qt::CrossCursor);
        QTest::keyClick(&canvas, Qt::Key_Escape);
        QCOMPARE(canvas.toolMode, int(ModeIdle));
        QCOMPARE(canvas.dragMode(), QGraphicsView::RubberBandDrag);
        QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor);
    }

    void cancelLeavesTheWrapDragToItsRelease()
    {
        ImageCanvas canvas;
        canvas.cancelActiveTool(); // idle: nothing
        QCOMPARE(canvas.toolMode, int(ModeIdle));
        canvas.enterToolMode(ModeTextWrap, Qt::SizeHorCursor);
        // Callers cannot assume ModeIdle after a cancel: this mode stays.
        canvas.cancelActiveTool();
        QCOMPARE(canvas.toolMode, int(ModeTextWrap));
    }

    void lockingEndsTheActiveMode()
    {
        ImageCanvas canvas;
        canvas.enterToolMode(ModeScale, Qt::SizeFDiagCursor);
        canvas.toggleCanvasLockAction();
        QCOMPARE(canvas.toolMode, int(ModeIdle));
        QVERIFY(canvas.lockApplied);
    }

    void overrideCursorIsOwnedOnce()
    {
        QVERIFY(!QGuiApplication::overrideCursor());
        {
            ImageCanvas canvas;
            canvas.applyOverrideCursor(Qt::SizeAllCursor);
            canvas.applyOverrideCursor(Qt::SizeAllCursor);
            canvas.applyOverrideCursor(Qt::PointingHandCursor);
            QVERIFY(canvas.ownsOverrideCursor);
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
            // Qt stacks override cursors. Had each of the three calls above pushed one, a single
            // release would leave two behind.
            canvas.releaseOverrideCursor();
            QVERIFY(!QGuiApplication::overrideCursor());
            // With nothing owned, a second release must be harmless.
            canvas.releaseOverrideCursor();
            // Taken again so that the destructor has a cursor to give back at the end of the
            // scope.
            canvas.applyOverrideCursor(Qt::CrossCursor);
        }
        // The canvas gives back what it owns when it goes.
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

CORVANA_TEST_MAIN(TestToolModes)
#include "tst_toolmodes.moc"
