// Every thread of a pool held busy while it lives, or until let go: work started on the
// pool meanwhile waits. The held tasks share the holder's semaphore, so none of them
// outlives it whatever the test's outcome. Any thread may let go; only the first counts.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace corvana::test {

class PoolHold
{
public:
    explicit PoolHold(QThreadPool *pool)
        : threads(pool->maxThreadCount())
    {
        for (int i = 0; i < threads; ++i)
            pool->start([release = release] { release->acquire(); });
    }
    ~PoolHold() { letGo(); }
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    void letGo()
    {
        if (!released.exchange(true))
            release->release(threads);
    }
    bool isHeld() const { return !released; }

private:
    std::shared_ptr<QSemaphore> release = std::make_shared<QSemaphore>();
    const int threads;
    std::atomic<bool> released{false};
};

} // namespace corvana::test
