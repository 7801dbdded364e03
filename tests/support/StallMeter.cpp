/*
 * Measures GUI-thread stalls in two ways. StallMeter lives on the measured thread and keeps the
 * longest gap between timer ticks. XPingMeter starts pingLoop on a second thread with its own X
 * connection, which sends pings to the window and times the answers. The two threads share a
 * State: its mutex guards the figures, and the atomic `stop` ends the loop.
 */
#include "StallMeter.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtTest/QtTest>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <poll.h>

namespace corvana::test {

StallMeter::StallMeter(int intervalMs)
{
    clock.start();
    ticker.setInterval(intervalMs);
    // A coarse timer may shift its ticks by a few percent, which would blur the gaps being
    // measured.
    ticker.setTimerType(Qt::PreciseTimer);
    connect(&ticker, &QTimer::timeout, this, [this] {
        const qint64 now = clock.elapsed();
        // Ticks at 5, 10 and 90 ms give a longest gap of 80.
        longestMs = qMax(longestMs, now - lastTickMs);
        lastTickMs = now;
    });
    ticker.start();
}

qint64 StallMeter::longestStallMs() const
{
    // A stall still going on has no closing tick yet, so the time since the last tick competes
    // with the recorded maximum.
    return qMax(longestMs, clock.elapsed() - lastTickMs);
}

void StallMeter::report(const char *what) const
{
    qInfo("%s: longest GUI-thread stall %lld ms", what, static_cast<long long>(longestStallMs()));
}

// Owned jointly by the meter and its thread. Everything but `stop` is touched under the mutex once
// the thread runs.
struct XPingMeter::State
{
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    mutable std::mutex mutex;
    // Serials only grow and the map is sorted, so the first entry is the oldest unanswered ping.
    std::map<quint32, Clock::time_point> inFlight; // ping serial -> when it was sent
    // Stays -1 until pingLoop has its connection, atoms and root window.
    qint64 longestMs = -1;
    int answered = 0;
    Clock::time_point resetAt = Clock::now();

    qint64 longestNow() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        qint64 longest = longestMs;
        if (!inFlight.empty()) {
            // A ping sent before the last reset is timed from the reset: sent at 1000 ms, reset at
            // 1300, read at 1500 gives 200.
            const auto sent = std::max(inFlight.begin()->second, resetAt);
            longest = std::max<qint64>(
                longest, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
        }
        return longest;
    }
};

namespace {

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(strlen(name)), name), nullptr);
    // A failed request gives XCB_ATOM_NONE, which pingLoop checks for. The reply is malloc'ed by
    // xcb, hence the free.
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

void pingLoop(const std::shared_ptr<XPingMeter::State> &state, xcb_window_t window, int intervalMs)
{
    using Clock = XPingMeter::State::Clock;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection)
            xcb_disconnect(connection);
        return;
    }
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = internAtom(connection, "_NET_WM_PING");
    // Asked only for the root of the screen the window is on; the list of children is not used.
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const xcb_window_t root = tree ? tree->root : XCB_WINDOW_NONE;
    std::free(tree);
    if (root == XCB_WINDOW_NONE || protocols == XCB_ATOM_NONE || ping == XCB_ATOM_NONE) {
        xcb_disconnect(connection);
        return;
    }
    // The answer goes to the root window, as a window manager asked for it.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        // From here on 0 means that no wait has been measured yet, as opposed to -1 for a meter
        // that never ran.
        state->longestMs = 0;
    }
    quint32 serial = 1;
    auto nextPing = Clock::now();
    while (!state->stop.load()) {
        const auto now = Clock::now();
        if (now >= nextPing) {
            xcb_client_message_event_t event = {};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = serial; // the timestamp field carries the serial back
            event.data.data32[2] = window;
            {
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->inFlight.emplace(serial, now);
            }
            // With an empty event mask the X server delivers the event to the client that created
            // the window.
            xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
            xcb_flush(connection);
            ++serial;
            nextPing = now + std::chrono::milliseconds(intervalMs);
        }
        while (xcb_generic_event_t *generic = xcb_poll_for_event(connection)) {
            // The top bit marks events that came through a send request, as these answers do, so
            // it is masked off before comparing.
            if ((generic->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto *answer = reinterpret_cast<const xcb_client_message_event_t *>(generic);
                // Other client messages can reach the root window too; only a ping answer that
                // names this window counts.
                if (answer->type == protocols && answer->data.data32[0] == ping
                    && answer->data.data32[2] == window) {
                    const auto at = Clock::now();
                    const std::lock_guard<std::mutex> lock(state->mutex);
                    const auto it = state->inFlight.find(answer->data.data32[1]);
                    // Erasing the entry makes a repeated answer to the same serial have no effect.
                    if (it != state->inFlight.end()) {
                        const auto sent = std::max(it->second, state->resetAt);
                        state->longestMs = std::max<qint64>(
                            state->longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(at - sent).count());
                        ++state->answered;
                        state->inFlight.erase(it);
                    }
                }
            }
            std::free(generic);
        }
        if (xcb_connection_has_error(connection))
            break;
        // Sleeps until X data arrives or the next ping is due, but never over 20 ms, so `stop` is
        // noticed soon. With 73 ms left it sleeps 20 and goes round again.
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Clock::now()).count();
        ::poll(&fd, 1, int(std::clamp<qint64>(wait, 0, 20)));
    }
    xcb_disconnect(connection);
}

} // namespace

XPingMeter::XPingMeter(QWidget *window, int intervalMs)
    : state(std::make_shared<State>())
{
    // A widget whose top level has no native window yet gives no handle; the meter then starts no
    // thread and keeps its -1.
    QWindow *handle = window ? window->window()->windowHandle() : nullptr;
    if (!handle || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The id is fetched here, on the caller's thread; the pinging thread gets the bare number and
    // touches no Qt window.
    const auto id = xcb_window_t(handle->winId());
    thread = std::thread(pingLoop, state, id, intervalMs);
}

XPingMeter::~XPingMeter()
{
    // Must come before the join, which would otherwise wait for a loop that has no reason to end.
    state->stop.store(true);
    if (thread.joinable())
        thread.join();
}

qint64 XPingMeter::longestUnansweredMs() const
{
    return state->longestNow();
}

void XPingMeter::reset()
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    // An idle meter keeps its -1 through a reset. The count of answers is not cleared, and pings
    // in flight stay in the map.
    if (state->longestMs >= 0)
        state->longestMs = 0;
    state->resetAt = State::Clock::now();
}

int XPingMeter::answeredCount() const
{
    const std::lock_guard<std::mutex> lock(state->mutex);
    return state->answered;
}

} // namespace corvana::test
