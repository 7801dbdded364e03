/*
 * Builds a callback that counts a save step and, off the window's thread, holds it until the
 * window runs a queued call or five seconds pass.
 */
#include "SaveStepWatch.h"

#include <QMetaObject>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace corvana::test {

std::function<void()> watchStep(QObject &window, Step &step)
{
    return [&window, &step] {
        step.thread = QThread::currentThread();
        ++step.count;
        if (step.thread == window.thread())
            return;
        auto taken = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(&window, [taken] { taken->release(); }, Qt::QueuedConnection);
        // After one timeout the && skips later waits and `answered` stays false.
        step.answered = step.answered && taken->tryAcquire(1, 5000);
    };
}

} // namespace corvana::test
