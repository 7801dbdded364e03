#include "items/AnimationClock.h"

#include "items/AnimatedImageItem.h"

#include <limits>

AnimationClock *AnimationClock::instance()
{
    static AnimationClock clockInstance;
    return &clockInstance;
}

AnimationClock::AnimationClock()
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &AnimationClock::onTimeout);
    clock.start();
}

qint64 AnimationClock::nowMs() const
{
    return timeSource ? timeSource() : clock.elapsed();
}

void AnimationClock::setTimeSource(std::function<qint64()> source)
{
    timeSource = std::move(source);
    reschedule();
}

void AnimationClock::add(AnimatedImageItem *item)
{
    if (!item)
        return;
    if (!items.contains(item))
        items.append(item);
    reschedule();
}

void AnimationClock::remove(AnimatedImageItem *item)
{
    if (items.removeAll(item) > 0)
        reschedule();
}

AnimationClock::Batch::Batch()
{
    ++instance()->batchDepth;
}

AnimationClock::Batch::~Batch()
{
    AnimationClock *clock = instance();
    if (--clock->batchDepth == 0 && clock->rescheduleDue) {
        clock->rescheduleDue = false;
        clock->reschedule();
    }
}

void AnimationClock::reschedule()
{
    if (batchDepth > 0) {
        rescheduleDue = true;
        return;
    }
    const qint64 now = nowMs();
    qint64 least = std::numeric_limits<qint64>::max();
    for (AnimatedImageItem *item : std::as_const(items)) {
        if (item->isInView())
            least = qMin(least, item->msUntilNextFrame(now));
    }
    if (least == std::numeric_limits<qint64>::max()) {
        timer.stop();
        return;
    }
    // A loop longer than INT_MAX ms is woken early and simply re-armed.
    timer.start(int(qMin(qMax(least, qint64(0)), qint64(std::numeric_limits<int>::max()))));
}

void AnimationClock::onTimeout()
{
    const qint64 now = nowMs();
    // Walk a snapshot of the items in view (only they are timed; the others cost no more
    // than this look): a frameChanged slot may pause, remove or delete items meanwhile,
    // and an item no longer registered at its turn is skipped.
    QList<AnimatedImageItem *> snapshot;
    for (AnimatedImageItem *item : std::as_const(items)) {
        if (item->isInView())
            snapshot.append(item);
    }
    for (AnimatedImageItem *item : std::as_const(snapshot)) {
        if (items.contains(item) && item->isInView())
            item->advanceTo(now);
    }
    reschedule();
}
