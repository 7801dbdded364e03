// Watches the steps of a save that another thread runs while the window waits (a large
// row written, an image encoded, the file flushed): where each ran, how often, and whether
// the window went on processing its events meanwhile.
#pragma once

#include <functional>

class QObject;
class QThread;

namespace corvana::test {

// One step of a save that another thread runs while the window waits: where it ran, how
// often, and whether the window processed an event posted while the step was held up.
struct Step
{
    QThread *thread = nullptr;
    int count = 0;
    bool answered = true;
};

// Records the step on each call. Off the window's thread the call is held up until the
// window has taken an event posted to it (the semaphore outlives a wait that gives up);
// in place it returns at once, as the window could take nothing before it returns.
std::function<void()> watchStep(QObject &window, Step &step);

} // namespace corvana::test
