// Crash and hang diagnostics shared by the whole program.
//
// The hang watchdog: the GUI thread proves it is alive through a heartbeat timer (every
// 250 ms); a plain thread polls that heartbeat every 500 ms. When the GUI thread has not
// beaten for 4 s, a line with the board's statistics and the last user actions goes to
// "hang_log.txt" in the hangs folder, and a second copy of the program, started in the
// hang-dump mode, writes a report of this process (again at 12 s). Times are
// milliseconds of CLOCK_BOOTTIME, so a suspended machine shows as a pause, not a hang.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

// Writes a short action name ("drop", "press:L", "cmd:" plus an undo text ...) into the
// six-slot breadcrumb ring that the hang and crash reports list. Callable from any
// thread at any time; never blocks, never allocates. Keeps at most 47 characters:
// double quotes become apostrophes, non-printable bytes question marks.
void recordBreadcrumb(const char *name);

namespace HangWatchdog {

// The board's vital statistics, as the main window's provider returns them.
struct SceneStats {
    qint32 items = 0;    // graphics items in the board's scene
    qint32 selected = 0; // selected board items
    double zoom = 1.0;   // the view's scale (1.0 = 100 %)
};

// One breadcrumb as read back from the ring.
struct Breadcrumb {
    quint64 tickMs = 0;
    char name[48] = {};
};

// Copies the complete breadcrumbs, newest first, into `out` (at most `max`); returns the
// count. Slots being written at the time of reading are skipped.
int readBreadcrumbs(Breadcrumb *out, int max);

// The clock of heartbeats, polls and breadcrumbs: CLOCK_BOOTTIME in milliseconds unless
// a test hands in its own (null restores the real one).
using TickSource = quint64 (*)();
void setTickSource(TickSource source);
quint64 currentTick();

// <local state folder>/Corvana/hangs
QString hangFolder();

// Everything startHangWatchdog prepares except the heartbeat timer and the thread: the
// folder (0700, ten newest dumps kept), the log (deleted when over 1 MiB), the GUI
// thread's id (the calling thread), the SESSION line, the first heartbeat and a fresh
// poll state. `helperExecutable` is the program started in the hang-dump mode. False
// when it does not fit the fixed buffers.
bool prepare(const QByteArray &helperExecutable);

// The heartbeat: records the current tick and publishes the provider's statistics.
void heartbeat();

// One poll of the watchdog thread (the thread sleeps 500 ms before each).
void poll();

// The status text of a hang report: statistics and the recent breadcrumbs, newest first.
QByteArray formatStatus();

// Sets the stop flag; async-signal-safe (the crash handler calls it first).
void stopFromCrash();

// True while the watchdog thread runs.
bool isThreadRunning();

} // namespace HangWatchdog

// Stores the function that reports the board's statistics; called on the GUI thread at
// every heartbeat. Replaces (and destroys) an earlier one.
void setHangStatsProvider(std::function<HangWatchdog::SceneStats()> provider);

// Starts the watchdog on the GUI thread once the application object exists: nothing
// happens when CORVANA_NO_HANG_WATCHDOG holds a non-zero integer.
void startHangWatchdog();
// Tells the watchdog thread to end (within 500 ms); does not wait for it.
void stopHangWatchdog();

// The hang-dump mode, checked first in main: "<program> --write-hang-dump <pid> <path>
// [<comment>]" writes the dump and ends the process with the mode's exit code (see
// HangDumpResult); any other command line returns at once.
void runHangDumpHelperMode(int argc, char **argv);
