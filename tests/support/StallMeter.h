// Measures how long the GUI thread goes without running its event loop: a repeating
// timer on the GUI thread notes the longest gap between two of its ticks. Tests report
// the figure (they never assert timings).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace corvana::test {

class StallMeter : public QObject
{
public:
    // Starts measuring at once; ticks every `intervalMs`.
    explicit StallMeter(int intervalMs = 5);
    // The longest gap between two ticks (or since the start) so far, in ms, counting the
    // time up to now.
    qint64 longestStallMs() const;
    // Writes "<what>: longest GUI-thread stall N ms" to the test log.
    void report(const char *what) const;

private:
    QTimer ticker;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    qint64 longestMs = 0;
};

} // namespace corvana::test
