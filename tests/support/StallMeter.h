// Measures how long the GUI thread goes without running its event loop: a repeating
// timer on the GUI thread notes the longest gap between two of its ticks. Tests report
// the figure (they never assert timings).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

class QWidget;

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

// The same figure as a window manager sees it: from a thread with an X connection of its
// own, a _NET_WM_PING goes to the top-level window every `intervalMs`; the window answers
// only when its GUI thread runs the event loop. The figure is the longest time a ping
// waited for its answer (a ping still unanswered counts up to now). Needs the xcb
// platform; elsewhere the meter stays idle and reports -1.
class XPingMeter
{
public:
    explicit XPingMeter(QWidget *window, int intervalMs = 100);
    ~XPingMeter();
    XPingMeter(const XPingMeter &) = delete;
    XPingMeter &operator=(const XPingMeter &) = delete;

    // Longest unanswered time so far, in ms; -1 when no ping could be sent.
    qint64 longestUnansweredMs() const;
    // Forgets the figure so far (pings in flight still count from when they were sent).
    void reset();
    // Pings sent and answered so far.
    int answeredCount() const;

    struct State; // shared with the pinging thread

private:
    std::shared_ptr<State> state;
    std::thread thread;
};

} // namespace corvana::test
