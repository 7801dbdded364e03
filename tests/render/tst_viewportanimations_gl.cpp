// Playing animations cost nothing where nobody sees them. In a shown main window, an
// animation panned out of view with the middle button (real X input) changes no frame,
// arms no clock timer and has the board draw no frame, while another one in view plays
// on; panned back, it shows and plays again on the X screen, also when it was paused out
// of view and played once back. An idle board with an animation in view draws a frame for
// each frame the animation shows and no more.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "AnimationFixtures.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

constexpr QSize kFrameSize(96, 72);
// Four solid frames of 80 ms each: a frame change every 80 ms, one loop in 320 ms.
const QList<QColor> kColours{Qt::red, Qt::green, Qt::blue, Qt::yellow};
constexpr int kDelayCs = 8;
constexpr int kTolerance = 12;
// Frames drawn beyond the animation's frame changes in a counted stretch: a frame asked
// for just before the count began may land inside it.
constexpr int kSpareFrames = 2;

} // namespace

class TestViewportAnimationsGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir temp;
    QString gif;

    // Imports the fixture as a drop of the file does and puts its centre at (x, 0).
    AnimatedImageItem *importAt(double x)
    {
        const QList<QGraphicsItem *> before = canvas->scene->items();
        canvas->importDroppedUrls({QUrl::fromLocalFile(gif)}, QPointF(x, 0));
        AnimatedImageItem *added = nullptr;
        const bool imported = QTest::qWaitFor([&] {
            for (QGraphicsItem *item : canvas->scene->items()) {
                if (!before.contains(item) && (added = dynamic_cast<AnimatedImageItem *>(item)))
                    return true;
            }
            return false;
        }, 10000);
        if (imported)
            added->setPos(x - kFrameSize.width() / 2.0, -kFrameSize.height() / 2.0);
        return imported ? added : nullptr;
    }

    // Three quarters of the board's width at zoom 1: two animations this far apart are
    // never in view together, and one drag of the middle button takes the view this far.
    int apart() const { return view->width() * 3 / 4; }

    QPoint onScreen(const AnimatedImageItem *item) const
    {
        return canvas->mapFromScene(item->sceneBoundingRect().center());
    }

    bool inWidget(const AnimatedImageItem *item) const
    {
        return canvas->mapFromScene(item->sceneBoundingRect()).boundingRect().intersects(view->rect());
    }

    // Each of the fixture's colours in turn at the item's place on the X screen.
    void waitUntilPlayedOnScreen(const AnimatedImageItem *item)
    {
        const QPoint at = onScreen(item);
        for (const QColor &colour : kColours)
            WAIT_FOR_SCREEN_WITHIN(view, at, colour, kTolerance);
    }

    // A drag with the middle button on the X pointer from one point of the board to another.
    void middleDrag(QPoint from, QPoint to)
    {
        QVERIFY(xPointerTo(view, from));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("2")}));
        for (int step = 1; step <= 4; ++step)
            QVERIFY(xPointerTo(view, from + (to - from) * step / 4));
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("2")}));
    }

    // The board settled: nothing asks for frames of its own any more (the import's pulse
    // is over, no thumbnail is queued, the smoothing a pan suspends is back).
    void waitUntilSettled()
    {
        RhiViewport *gpu = canvas->rhiViewport;
        QTRY_VERIFY_WITH_TIMEOUT(gpu->spawnPulses.isEmpty() && !gpu->atlasDirty && gpu->atlas.pending().isEmpty()
                                     && !canvas->smoothSuspended,
                                 10000);
        // Parked on the board's corner, the pointer hovers nothing.
        QVERIFY(xPointerTo(view, QPoint(4, view->height() - 4)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer");
        QVERIFY(temp.isValid());
        gif = gifsicleAnimation(temp.path(), QStringLiteral("anim"), kFrameSize, kColours,
                                QList<int>(kColours.size(), kDelayCs));
        QVERIFY2(!gif.isEmpty(), "gifsicle (Debian package gifsicle) must make the fixture");
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        if (canvas)
            canvas->clearCanvas();
        closeShownMainWindow(window);
    }

    void init()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
        resetBoardView(canvas, QPointF(0, 0));
    }

    // Alone on an idle board, a playing animation in view has a frame drawn for each
    // frame it shows, and no more: selected (with its frame and the animation bar, as an
    // import leaves it) or not.
    void anIdleBoardDrawsOnlyTheFramesAnAnimationShows_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected") << true;
        QTest::newRow("not selected") << false;
    }
    void anIdleBoardDrawsOnlyTheFramesAnAnimationShows()
    {
        QFETCH(bool, selected);
        AnimatedImageItem *item = importAt(0);
        QVERIFY(item && item->isPlaying());
        if (!selected)
            canvas->scene->clearSelection();
        QCOMPARE(item->isSelected(), selected);
        waitUntilSettled();
        waitUntilPlayedOnScreen(item);
        QVERIFY(item->isInView());

        QSignalSpy drawn(canvas->rhiViewport, &RhiViewport::frameSubmitted);
        QSignalSpy shown(item, &AnimatedImageItem::frameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 12, 20000);
        QVERIFY2(drawn.size() <= shown.size() + kSpareFrames,
                 qPrintable(QStringLiteral("%1 frames drawn for %2 frames shown").arg(drawn.size()).arg(shown.size())));
        QVERIFY(!drawn.isEmpty());
        waitUntilPlayedOnScreen(item);
    }

    // Panned out of view, an animation shows no new frame, the clock does not time it and
    // the board draws nothing for it, while one in view plays on with a frame drawn per
    // frame it shows. Panned back, it shows and plays again; both out of view, the clock's
    // timer stops and nothing is drawn at all.
    void anAnimationOutOfViewDrawsAndWakesNothing()
    {
        AnimatedImageItem *left = importAt(0);
        QVERIFY(left);
        AnimatedImageItem *right = importAt(apart());
        QVERIFY(right);
        QVERIFY(left->isPlaying() && right->isPlaying());
        canvas->scene->clearSelection();
        resetBoardView(canvas, QPointF(0, 0));
        QVERIFY(inWidget(left) && !inWidget(right));
        waitUntilSettled();
        waitUntilPlayedOnScreen(left);
        QTRY_VERIFY(!right->isInView());
        AnimationClock *clock = AnimationClock::instance();

        // The middle button drags the board to the left: the right animation comes in and
        // the left one goes out.
        const QPoint rightSide(view->width() - view->width() / 8, view->height() / 2);
        const QPoint leftSide(view->width() / 8, view->height() / 2);
        middleDrag(rightSide, leftSide);
        QTRY_VERIFY(inWidget(right) && !inWidget(left));
        QTRY_VERIFY(!left->isInView() && right->isInView());
        waitUntilSettled();
        waitUntilPlayedOnScreen(right);
        {
            const int leftFrame = left->currentFrame;
            QSignalSpy drawn(canvas->rhiViewport, &RhiViewport::frameSubmitted);
            QSignalSpy leftShown(left, &AnimatedImageItem::frameChanged);
            QSignalSpy rightShown(right, &AnimatedImageItem::frameChanged);
            QTRY_VERIFY_WITH_TIMEOUT(rightShown.size() >= 12, 20000);
            QCOMPARE(leftShown.size(), 0);
            QCOMPARE(left->currentFrame, leftFrame);
            QVERIFY(left->isPlaying());
            QVERIFY2(drawn.size() <= rightShown.size() + kSpareFrames,
                     qPrintable(QStringLiteral("%1 frames drawn for %2 frames shown")
                                    .arg(drawn.size())
                                    .arg(rightShown.size())));
        }

        // Dragged on to an empty part of the board: no animation is in view, the clock's
        // timer is stopped and no frame is drawn for them while several loops' time goes
        // by (at most one the board asked for itself just before, as the smoothing a pan
        // suspends comes back).
        middleDrag(rightSide, leftSide);
        QTRY_VERIFY(!inWidget(right) && !inWidget(left));
        QTRY_VERIFY(!left->isInView() && !right->isInView());
        waitUntilSettled();
        QTRY_VERIFY(!clock->isTimerActive());
        {
            QSignalSpy drawn(canvas->rhiViewport, &RhiViewport::frameSubmitted);
            QSignalSpy leftShown(left, &AnimatedImageItem::frameChanged);
            QSignalSpy rightShown(right, &AnimatedImageItem::frameChanged);
            const qint64 start = clock->nowMs();
            QVERIFY(QTest::qWaitFor([&] { return clock->nowMs() - start > 4 * right->totalMs; }, 10000));
            QCOMPARE(leftShown.size(), 0);
            QCOMPARE(rightShown.size(), 0);
            QVERIFY2(drawn.size() <= kSpareFrames, qPrintable(QStringLiteral("%1 frames drawn").arg(drawn.size())));
            QVERIFY(!clock->isTimerActive());
            QVERIFY(left->isPlaying() && right->isPlaying());
        }

        // Dragged back twice: the left animation is in view again, and plays on screen.
        middleDrag(leftSide, rightSide);
        middleDrag(leftSide, rightSide);
        QTRY_VERIFY(inWidget(left) && !inWidget(right));
        QTRY_VERIFY(left->isInView() && !right->isInView());
        QVERIFY(clock->isTimerActive());
        waitUntilPlayedOnScreen(left);
    }

    // Paused with Space while out of view and played again with Space once panned back,
    // an animation plays on screen at once.
    void anAnimationPausedOutOfViewPlaysWhenPlayedInView()
    {
        AnimatedImageItem *item = importAt(0);
        QVERIFY(item && item->isPlaying());
        canvas->scene->clearSelection();
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const QPoint rightSide(view->width() - view->width() / 8, view->height() / 2);
        const QPoint leftSide(view->width() / 8, view->height() / 2);
        middleDrag(rightSide, leftSide);
        QTRY_VERIFY(!inWidget(item));
        QTRY_VERIFY(!item->isInView());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}));
        QTRY_VERIFY(item->isSelected());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(!item->isPlaying());

        middleDrag(leftSide, rightSide);
        QTRY_VERIFY(inWidget(item));
        const QColor paused = kColours.at(item->currentFrame);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(item), paused, kTolerance);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(item->isPlaying());
        waitUntilPlayedOnScreen(item);
    }
};

CORVANA_TEST_MAIN(TestViewportAnimationsGl)
#include "tst_viewportanimations_gl.moc"
