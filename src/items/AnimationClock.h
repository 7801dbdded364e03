// The one time base and the one timer behind every playing animation of the process.
//
// Each playing AnimatedImageItem registers here. The clock asks every registered item a
// view shows how long until its shown frame changes and arms a single single-shot precise
// timer for the nearest of those moments; on timeout every such item advances to the same
// clock time. Items that measure time on this clock and share an origin therefore stay in
// step. A registered item out of every view is not timed: it wakes nothing until it is
// shown again (AnimatedImageItem::setInView).
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>

class AnimatedImageItem;

class AnimationClock : public QObject
{
    Q_OBJECT

public:
    // The process-wide clock, created on first use and destroyed at process exit.
    static AnimationClock *instance();

    // Milliseconds since the clock was created: the time base of every animation.
    qint64 nowMs() const;

    // Registers a playing item (null is ignored; an item is held at most once) and
    // re-arms the timer. The item is not owned.
    void add(AnimatedImageItem *item);
    // Unregisters the item; re-arms the timer when it was registered.
    void remove(AnimatedImageItem *item);
    // Arms the timer for the earliest frame change over the registered items in view, or
    // stops it when no such item is timed. While a Batch lives it only notes that it is
    // due.
    void reschedule();

    // While one lives, the clock re-arms its timer once, as the last one ends, however
    // many items change meanwhile (a frame that takes hundreds of animations in or out
    // of view walks the registered items once, not once for each).
    class Batch
    {
    public:
        Batch();
        ~Batch();
        Q_DISABLE_COPY_MOVE(Batch)
    };

    // Advances every registered item in view to one common clock time, then re-arms the
    // timer. Items unregistered (or deleted) by a frameChanged slot during the walk are
    // skipped.
    void onTimeout();

    // The registered (playing) items, in registration order.
    const QList<AnimatedImageItem *> &playingItems() const { return items; }
    // Whether the frame timer is armed, and the interval it was last armed with (ms).
    bool isTimerActive() const { return timer.isActive(); }
    int timerIntervalMs() const { return timer.interval(); }

    // Replaces the time base (tests drive the animations with their own clock); an empty
    // function goes back to the elapsed timer.
    void setTimeSource(std::function<qint64()> source);

private:
    AnimationClock();

    QTimer timer;
    QElapsedTimer clock;
    QList<AnimatedImageItem *> items;
    std::function<qint64()> timeSource;
    int batchDepth = 0;         // Batches alive
    bool rescheduleDue = false; // reschedule() was asked for while one lived
};
