#include "StallMeter.h"

#include <QtTest/QtTest>

namespace corvana::test {

StallMeter::StallMeter(int intervalMs)
{
    clock.start();
    ticker.setInterval(intervalMs);
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [this] {
        const qint64 now = clock.elapsed();
        longestMs = qMax(longestMs, now - lastTickMs);
        lastTickMs = now;
    });
    ticker.start();
}

qint64 StallMeter::longestStallMs() const
{
    return qMax(longestMs, clock.elapsed() - lastTickMs);
}

void StallMeter::report(const char *what) const
{
    qInfo("%s: longest GUI-thread stall %lld ms", what, static_cast<long long>(longestStallMs()));
}

} // namespace corvana::test
