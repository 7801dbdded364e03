/*
 * Exercises an ImageCanvas around loading: the overlays it starts with, cancelling, the wait for a
 * ready frame, clearing the board, and the refusal of undo commands while a board operation runs.
 * Each test builds its own canvas and mostly reads the canvas's members directly afterwards.
 * Whether items and commands are really destroyed is seen through int counters that the counted
 * classes raise as they die, since a freed object cannot be asked. Tests that depend on layout or
 * key handling first show the canvas and wait until it is exposed; the others work on a canvas
 * that was never shown.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/ProgressOverlay.h"
#include "widgets/DocumentPalette.h"
#include "widgets/InfoHud.h"
#include "widgets/LoadingPill.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QUndoStack>

using namespace corvana::test;

namespace {

// An undo command with no effect on the board. Its destructor raises the caller's counter, which
// tells a command that was freed from one that merely left the stack.
class CountedCommand : public QUndoCommand
{
public:
    explicit CountedCommand(int *destroyed)
        : destroyed(destroyed)
    {
        setText(QStringLiteral("Counted"));
    }
    ~CountedCommand() override { ++*destroyed; }
    void redo() override {}
    void undo() override {}

private:
    int *destroyed;
};

// Counts images and groups at any depth, because the scene's item list includes children; anything
// else in the scene is ignored. The || binds tighter than the ?:, so an item adds 1 or 0. An outer
// group with one image and an inner group with another, plus a loose image, gives 5.
int boardItemCount(ImageCanvas &canvas)
{
    int n = 0;
    for (QGraphicsItem *item : canvas.scene->items())
        n += dynamic_cast<MovableImageItem *>(item) || GroupItem::fromItem(item) ? 1 : 0;
    return n;
}

} // namespace

class TestCanvasLoading : public QObject
{
    Q_OBJECT
private slots:
    void overlaysAreCreatedHiddenWithTheirParents()
    {
        ImageCanvas canvas;
        QVERIFY(canvas.loadingPill && canvas.progressOverlay && canvas.infoHud);
        QCOMPARE(canvas.loadingPill->parentWidget(), &canvas);
        QCOMPARE(canvas.progressOverlay->parentWidget(), &canvas);
        // Unlike the other two, this one is a child of the viewport, not of the canvas.
        QCOMPARE(canvas.infoHud->parentWidget(), canvas.viewport());
        QVERIFY(canvas.loadingPill->isHidden());
        QVERIFY(canvas.progressOverlay->isHidden());
        QVERIFY(canvas.infoHud->isHidden());
        QVERIFY(!canvas.loadSession);
    }

    void escapeOnTheOverlayMarksTheOperationCancelled()
    {
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.progressOverlay->startWithoutLabel(10);
        // The key goes straight to the overlay, so the result does not depend on which widget has
        // the focus.
        QTest::keyClick(canvas.progressOverlay, Qt::Key_Escape);
        QVERIFY(canvas.importCancelled);
        QVERIFY(canvas.progressOverlay->isHidden());
    }

    void resizingKeepsThePillInTheCornerAndTheOverlayCovering()
    {
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.loadingPill->start(3);
        canvas.progressOverlay->start(QStringLiteral("Working"), 10);
        canvas.resize(900, 700);
        // The size is polled because the overlay may catch up only once events run. The pill is
        // read after that.
        QTRY_COMPARE(canvas.progressOverlay->size(), canvas.size());
        const QRect pill = canvas.loadingPill->geometry();
        // QRect::right() is left + width - 1, so 1 is added to get the true edge. With a 16 px
        // margin the edge lies at 900 - 16 = 884, which means right() itself is 883; the bottom
        // edge lies at 684.
        QCOMPARE(pill.right() + 1, 900 - 16);
        QCOMPARE(pill.bottom() + 1, 700 - 16);
    }

    void cancelLoadWithoutASessionDoesNothing()
    {
        ImageCanvas canvas;
        canvas.cancelLoad();
        QVERIFY(!canvas.loadSession);
    }

    void waitForReadyFrameWithoutAViewportReturnsAtOnce()
    {
        ImageCanvas canvas;
        bool timerRan = false;
        // A zero-time timer fires as soon as an event loop runs, so the flag reveals whether the
        // wait below ran one.
        QTimer::singleShot(0, &canvas, [&] { timerRan = true; });
        canvas.waitForReadyFrame(10000);
        // No event loop ran: the zero-time timer is still pending.
        QVERIFY(!timerRan);
        // Shows that the timer was live, so the check above did not pass merely because it could
        // never fire.
        QTRY_VERIFY(timerRan);
    }

    void readyFrameWaitReportsPhaseTwoAroundTheWait()
    {
        ImageCanvas canvas;
        QList<QList<int>> reports;
        canvas.waitForReadyFrameWithProgress(
            [&](LoadPhase phase, int done, int total) { reports.append({int(phase), done, total}); }, 10000);
        // Each report is {phase, done, total}: 0 of 1 before the wait and 1 of 1 after it. Both
        // arrive even though this canvas was never shown.
        QCOMPARE(reports, (QList<QList<int>>{{2, 0, 1}, {2, 1, 1}}));
        // An empty callback is allowed.
        canvas.waitForReadyFrameWithProgress({}, 10000);
    }

    void clearingRemovesNestedGroupsAndItemsAndKeepsTheView()
    {
        ImageCanvas canvas;
        int destroyed = 0;
        auto *loose = new CountedImageItem(QSize(40, 30), &destroyed);
        auto *memberOuter = new CountedImageItem(QSize(40, 30), &destroyed);
        auto *memberInner = new CountedImageItem(QSize(40, 30), &destroyed);
        canvas.addItem(loose);
        canvas.addItem(memberOuter);
        canvas.addItem(memberInner);
        // Outer group holds an image and an inner group, which holds another image. The
        // inner group comes first in the scene's list, so a clear that walked the list
        // after deleting the outer group would touch the freed inner one.
        auto *outer = new GroupItem(&canvas);
        canvas.scene->addItem(outer);
        auto *inner = new GroupItem(&canvas, outer);
        inner->setZValue(50);
        outer->addItem(memberOuter);
        inner->addItem(memberInner);
        QCOMPARE(inner->parentItem(), outer);
        // Gives the metadata store an entry, so that clearing has something to remove there.
        canvas.metadataStore.put(ImageMetadata::fromItem(loose));
        QVERIFY(canvas.metadataStore.get(loose->uuid.toString(QUuid::WithoutBraces)));
        int commandsDestroyed = 0;
        canvas.pushUndoCommand(new CountedCommand(&commandsDestroyed));
        QCOMPARE(canvas.undoStack->count(), 1);
        // The document palette is reached through free functions, not through the canvas, yet
        // clearing the canvas has to empty it too.
        addDocumentColor(QColor(9, 9, 9));
        canvas.setCanvasColor(QColor(1, 2, 3));
        canvas.setViewState(10, 20, 2.5);
        const QTransform view = canvas.transform();

        canvas.clearCanvas();

        QCOMPARE(boardItemCount(canvas), 0);
        // Exactly 3: the loose image and both group members, each destroyed once, whatever their
        // depth.
        QCOMPARE(destroyed, 3);
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(commandsDestroyed, 1);
        QVERIFY(!canvas.metadataStore.get(loose->uuid.toString(QUuid::WithoutBraces)));
        QVERIFY(documentPalette().isEmpty());
        // The canvas colour and the view survive a clear, unlike the palette and the undo history.
        QCOMPARE(canvas.canvasColor, QColor(1, 2, 3));
        QCOMPARE(canvas.transform(), view);
    }

    void clearingEndsARunningToolMode()
    {
        ImageCanvas canvas;
        // The mode is set by hand, with no tool started. Clearing must bring back both the idle
        // mode and the rubber-band drag, or the board would be left without band selection.
        canvas.toolMode = 11;
        canvas.setDragMode(QGraphicsView::NoDrag);
        canvas.clearCanvas();
        QCOMPARE(canvas.toolMode, 0);
        QCOMPARE(canvas.dragMode(), QGraphicsView::RubberBandDrag);
    }

    void boardChangingPushesAreRefusedWhileASaveOrLoadRuns()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        int destroyed = 0;
        {
            BoardOperationScope outer(&canvas);
            {
                BoardOperationScope nested(&canvas);
                QVERIFY(canvas.boardBusy());
            }
            // The inner scope has ended but the outer one has not, so the board must still be
            // busy. A plain flag reset by the inner scope would fail here.
            QVERIFY(canvas.boardBusy());
            canvas.pushUndoCommand(new CountedCommand(&destroyed));
            QCOMPARE(canvas.undoStack->count(), 0);
            // Pushing hands the command over even when it is refused: the canvas deletes it, and
            // the caller must not use it again. The single toast tells the user.
            QCOMPARE(destroyed, 1);
            QCOMPARE(toasts.count(), 1);
        }
        QVERIFY(!canvas.boardBusy());
        canvas.pushUndoCommand(new CountedCommand(&destroyed));
        QCOMPARE(canvas.undoStack->count(), 1);
    }
};

CORVANA_TEST_MAIN(TestCanvasLoading)
#include "tst_canvasloading.moc"
