// Arrow-key nudges of a large selection in the shown main window. A step of many items
// must cost little enough that a held arrow never builds a backlog: the step rebuilds
// the selection overlays once, the scene hands its listeners no per-item areas for it
// (only a whole-board change), and the frame is asked for rather than drawn inside the
// key, so steps that arrive before the next frame share it. Undo and redo of the step
// move as cheaply. Held on the X keyboard with the server's auto-repeat on, Right moves
// the selection exactly one step per press the board saw, and undo takes every step back.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardFixtures.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/OverlayRebuilds.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QUndoStack>

#include <memory>
#include <vector>

using corvana::test::HeldXKey;

namespace {

constexpr int kItems = 400;

// Counts the presses of one key where the board receives them (each press once).
class PressCounter : public QObject
{
public:
    PressCounter(QWidget *board, int key)
        : QObject(board)
        , key(key)
    {
        board->installEventFilter(this);
    }
    int presses = 0;
    bool markerSeen = false; // the release of Pause, pressed after a hold

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == key)
            ++presses;
        if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Pause)
            markerSeen = true;
        return QObject::eventFilter(watched, event);
    }

private:
    int key;
};

} // namespace

class TestNudgeHoldGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::vector<MovableImageItem *> images;

    std::vector<QPointF> positions() const
    {
        std::vector<QPointF> all;
        for (MovableImageItem *image : images)
            all.push_back(image->pos());
        return all;
    }

    // A board of kItems small images in a grid, all selected, nothing pending.
    void freshBoard()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
        images.clear();
        for (int i = 0; i < kItems; ++i)
            images.push_back(corvana::test::addPatternImage(*canvas, QSize(16, 16), i, QPointF((i % 20) * 24, (i / 20) * 24)));
        canvas->selectAll();
        corvana::test::resetBoardView(canvas, QPointF(240, 240));
        QTest::qWait(50);
        QTRY_VERIFY(canvas->hasFocus());
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(corvana::test::xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QVERIFY(corvana::test::openShownMainWindow(window, canvas, view));
        QTRY_VERIFY(window->isActiveWindow());
    }
    void cleanupTestCase() { corvana::test::closeShownMainWindow(window); }

    // One step of every arrow: the selection is listed once (the overlays and the bars
    // read that list), the overlays are rebuilt once and no frame is drawn inside the key;
    // for the step and for its undo and redo the scene's change carries no area per item.
    void oneStepIsOneWalk_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("step");
        QTest::newRow("Right") << int(Qt::Key_Right) << 0 << QPointF(64, 0);
        QTest::newRow("Left") << int(Qt::Key_Left) << 0 << QPointF(-64, 0);
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << QPointF(0, -64);
        QTest::newRow("Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << QPointF(0, 640);
    }
    void oneStepIsOneWalk()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, step);
        freshBoard();
        const std::vector<QPointF> start = positions();

        // The areas the scene hands its listeners for what each action moved. The
        // connections end with this function, whichever way it ends.
        QObject listener;
        qsizetype areas = -1;
        connect(canvas->scene, &QGraphicsScene::changed, &listener,
                [&areas](const QList<QRectF> &rects) { areas = std::max(areas, rects.size()); });
        int frames = 0;
        connect(canvas->rhiViewport, &RhiViewport::frameRendered, &listener, [&frames] { ++frames; });

        enum Action { Press, Undo, Redo };
        for (Action action : {Press, Undo, Redo}) {
            // Whatever an earlier action left for later is done first.
            QTest::qWait(100);
            areas = -1;
            frames = 0;
            const quint64 rebuilds = selectionOverlayRebuildCount();
            const quint64 walks = selectionWalkCount();
            if (action == Press)
                QTest::keyClick(canvas, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            else if (action == Undo)
                canvas->performUndo();
            else
                canvas->performRedo();
            const char *name = action == Press ? "the key" : action == Undo ? "undo" : "redo";
            if (action == Press) {
                QVERIFY2(selectionOverlayRebuildCount() - rebuilds == 1,
                         qPrintable(QStringLiteral("the key rebuilt the overlays %1 times")
                                        .arg(selectionOverlayRebuildCount() - rebuilds)));
                QVERIFY2(selectionWalkCount() - walks == 1,
                         qPrintable(QStringLiteral("the key listed the selection %1 times")
                                        .arg(selectionWalkCount() - walks)));
                QVERIFY2(frames == 0, "a frame was drawn inside the key");
            }
            // The frame follows, and the scene's change carries the whole board, not
            // the old and new place of every item.
            QTRY_VERIFY(frames > 0);
            QTRY_VERIFY(areas >= 0);
            QVERIFY2(areas < 4, qPrintable(QStringLiteral("%1: %2 areas for %3 items").arg(QLatin1String(name)).arg(areas).arg(kItems)));
            const std::vector<QPointF> now = positions();
            for (size_t i = 0; i < images.size(); ++i)
                QCOMPARE(now[i], action == Undo ? start[i] : start[i] + step);
            QCOMPARE(canvas->undoStack->count(), 1);
        }
    }

    // Right held on the X keyboard with the server repeating it fast: as many steps and
    // undo entries as presses reached the board, and undo takes all of them back. Held
    // twice, the second time after the key was let go.
    void heldRightStepsOncePerPress()
    {
        corvana::test::XAutoRepeatRate rate(150, 30);
        QVERIFY(rate.isSet());
        freshBoard();
        QVERIFY(corvana::test::xPointerTo(view, view->rect().center()));
        QTRY_VERIFY(window->isActiveWindow());
        const std::vector<QPointF> start = positions();
        PressCounter counter(canvas, Qt::Key_Right);
        corvana::test::KeyReleaseCounter repeats(canvas, Qt::Key_Right);
        for (int hold = 0; hold < 2; ++hold) {
            counter.markerSeen = false;
            {
                HeldXKey held(QStringLiteral("Right"));
                QVERIFY(held.isDown());
                QTest::qWait(400);
                QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 3 * (hold + 1), 10000);
                QVERIFY(held.release());
            }
            // Once a key pressed after the hold has arrived, so has all of the hold.
            QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("Pause")}));
            QTRY_VERIFY_WITH_TIMEOUT(counter.markerSeen, 30000);
            QTest::qWait(50);
            const int presses = counter.presses;
            QVERIFY(presses >= 3);
            const std::vector<QPointF> now = positions();
            for (size_t i = 0; i < images.size(); ++i)
                QCOMPARE(now[i], start[i] + QPointF(64.0 * presses, 0));
            QCOMPARE(canvas->undoStack->count(), presses);
        }
        while (canvas->undoStack->canUndo())
            canvas->performUndo();
        const std::vector<QPointF> back = positions();
        for (size_t i = 0; i < images.size(); ++i)
            QCOMPARE(back[i], start[i]);
    }
};

CORVANA_TEST_MAIN(TestNudgeHoldGl)
#include "tst_nudgehold_gl.moc"
