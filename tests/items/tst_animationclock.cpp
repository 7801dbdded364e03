#include "TestMain.h"

#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"

#include <QSignalSpy>

#include <memory>

namespace {

QList<QImage> frames(int count)
{
    QList<QImage> list;
    for (int i = 0; i < count; ++i) {
        QImage image(QSize(4, 4), QImage::Format_RGBA8888);
        image.fill(QColor::fromHsv(i * 40, 255, 255));
        list.append(image);
    }
    return list;
}

// A paused item with `count` frames of `delayMs` each.
std::unique_ptr<AnimatedImageItem> animation(int count, int delayMs)
{
    auto item = std::make_unique<AnimatedImageItem>(QByteArray());
    item->setFrames(frames(count), QList<int>(count, delayMs), QByteArray());
    return item;
}

} // namespace

// The clock's timer is never left to fire on its own here: each test reads the interval it
// was armed with, moves the injected time to that moment and runs the timeout itself.
class TestAnimationClock : public QObject
{
    Q_OBJECT

    qint64 now = 0;
    AnimationClock *clock = nullptr;

    // Moves the time to the moment the timer is armed for and runs its timeout.
    qint64 fire()
    {
        now += clock->timerIntervalMs();
        clock->onTimeout();
        return now;
    }

private slots:
    void init()
    {
        clock = AnimationClock::instance();
        now = 0;
        clock->setTimeSource([this] { return now; });
    }
    void cleanup()
    {
        QVERIFY(clock->playingItems().isEmpty());
        QVERIFY(!clock->isTimerActive());
        clock->setTimeSource({});
    }

    void idleClockHasNoTimer()
    {
        QVERIFY(clock->playingItems().isEmpty());
        QVERIFY(!clock->isTimerActive());
        clock->reschedule();
        QVERIFY(!clock->isTimerActive());
        clock->add(nullptr);
        QVERIFY(clock->playingItems().isEmpty());
        // A registered item that is not timed arms nothing.
        auto still = animation(1, 100);
        clock->add(still.get());
        QVERIFY(!clock->isTimerActive());
        clock->remove(still.get());
    }

    void nowFollowsTheTimeSource()
    {
        now = 4242;
        QCOMPARE(clock->nowMs(), 4242);
        clock->setTimeSource({});
        const qint64 real = clock->nowMs();
        QVERIFY(real >= 0);
        QVERIFY(clock->nowMs() >= real);
        clock->setTimeSource([this] { return now; });
    }

    void addsEachItemOnce()
    {
        auto item = animation(3, 50);
        item->play();
        item->play();
        clock->add(item.get());
        QCOMPARE(clock->playingItems().size(), 1);
        item->pause();
    }

    // Items of 100 ms and 30 ms frames started together: the timer fires at 30, 60, 90,
    // 100, 120, and each item changes only at its own frame boundaries.
    void firesAtEveryItemsBoundary()
    {
        auto slow = animation(3, 100);
        auto fast = animation(5, 30);
        QSignalSpy slowChanged(slow.get(), &AnimatedImageItem::frameChanged);
        QSignalSpy fastChanged(fast.get(), &AnimatedImageItem::frameChanged);
        slow->play();
        fast->play();
        QList<qint64> fired;
        QList<int> slowFrames;
        QList<int> fastFrames;
        for (int i = 0; i < 5; ++i) {
            fired.append(fire());
            slowFrames.append(slow->currentFrame);
            fastFrames.append(fast->currentFrame);
        }
        QCOMPARE(fired, (QList<qint64>{30, 60, 90, 100, 120}));
        QCOMPARE(slowFrames, (QList<int>{0, 0, 0, 1, 1}));
        QCOMPARE(fastFrames, (QList<int>{1, 2, 3, 3, 4}));
        QCOMPARE(slowChanged.count(), 1);
        QCOMPARE(fastChanged.count(), 4);
        QCOMPARE(clock->timerIntervalMs(), 30); // next: 150, the fast loop's end
        slow->pause();
        fast->pause();
    }

    void pausingTheOnlyItemStopsTheTimer()
    {
        auto item = animation(2, 100);
        item->play();
        QVERIFY(clock->isTimerActive());
        QCOMPARE(clock->timerIntervalMs(), 100);
        now = 40;
        item->pause();
        QVERIFY(!clock->isTimerActive());
        QVERIFY(clock->playingItems().isEmpty());
        // Playing again arms the timer for the time left in the frame.
        now = 5000;
        item->play();
        QVERIFY(clock->isTimerActive());
        QCOMPARE(clock->timerIntervalMs(), 60);
        QCOMPARE(fire(), 5060);
        QCOMPARE(item->currentFrame, 1);
        item->pause();
    }

    void seekingReschedules()
    {
        auto item = animation(3, 100);
        item->play();
        now = 30;
        item->setCurrentFrame(2);
        QCOMPARE(clock->timerIntervalMs(), 100);
        QCOMPARE(fire(), 130);
        QCOMPARE(item->currentFrame, 0);
        item->pause();
    }

    // A frameChanged slot that deletes another playing item during a timeout: the deleted
    // item is not advanced afterwards (the sanitizers see any use of it).
    void itemDeletedMidTimeoutIsSkipped()
    {
        auto first = animation(2, 50);
        auto second = animation(2, 50);
        auto third = animation(2, 50);
        first->play();
        second->play();
        third->play();
        AnimatedImageItem *doomed = second.get();
        connect(first.get(), &AnimatedImageItem::frameChanged, this, [&second] { second.reset(); });
        QSignalSpy thirdChanged(third.get(), &AnimatedImageItem::frameChanged);
        QCOMPARE(fire(), 50);
        QVERIFY(!second);
        QVERIFY(!clock->playingItems().contains(doomed));
        QCOMPARE(clock->playingItems().size(), 2);
        QCOMPARE(thirdChanged.count(), 1);
        QCOMPARE(first->currentFrame, 1);
        QCOMPARE(clock->timerIntervalMs(), 50);
        first->disconnect(this);
        first->pause();
        third->pause();
    }

    // An item no view shows stays registered and keeps its place in the loop, but the
    // clock does not time it: its frame stays, and alone it arms no timer. Shown again it
    // shows the frame due at once and is timed from there, in step with an item that
    // played on in view.
    void itemsOutOfViewAreNotTimed()
    {
        auto seen = animation(4, 100);
        auto hidden = animation(4, 30);
        auto twin = animation(4, 30);
        QSignalSpy hiddenChanged(hidden.get(), &AnimatedImageItem::frameChanged);
        seen->play();
        hidden->play();
        twin->play();
        twin->setInView(false);
        hidden->setInView(false);
        QCOMPARE(clock->playingItems().size(), 3);
        QVERIFY(hidden->isPlaying());
        QCOMPARE(clock->timerIntervalMs(), 100);
        QCOMPARE(fire(), 100);
        QCOMPARE(fire(), 200);
        QCOMPARE(seen->currentFrame, 2);
        QCOMPARE(hidden->currentFrame, 0);
        QCOMPARE(hiddenChanged.count(), 0);

        // Alone out of view: no timer at all.
        seen->pause();
        QVERIFY(!clock->isTimerActive());
        clock->reschedule();
        QVERIFY(!clock->isTimerActive());

        // Back in view at 300, 60 ms into its 120 ms loop: it shows its third frame at
        // once, and the timer is armed for that frame's end, 30 ms later.
        now = 300;
        hidden->setInView(true);
        QCOMPARE(hidden->currentFrame, 2);
        QCOMPARE(hiddenChanged.count(), 1);
        QVERIFY(clock->isTimerActive());
        QCOMPARE(clock->timerIntervalMs(), 30);
        // From then on it keeps in step with its twin, shown again too.
        twin->setInView(true);
        QCOMPARE(twin->currentFrame, 2);
        for (int i = 0; i < 5; ++i) {
            fire();
            QCOMPARE(hidden->currentFrame, int((now % 120) / 30));
            QCOMPARE(twin->currentFrame, hidden->currentFrame);
        }
        hidden->pause();
        twin->pause();
    }

    void destroyedItemLeavesTheClock()
    {
        auto item = animation(2, 100);
        item->play();
        QCOMPARE(clock->playingItems().size(), 1);
        item.reset();
        QVERIFY(clock->playingItems().isEmpty());
        QVERIFY(!clock->isTimerActive());
    }
};

CORVANA_TEST_MAIN(TestAnimationClock)
#include "tst_animationclock.moc"
