// Crash and hang diagnostics shared by the whole program.
#pragma once

#include <QtGlobal>

// Writes a short action name ("drop", "press:L", "cmd:" plus an undo text ...) into the
// six-slot breadcrumb ring that the hang and crash reports list. Callable from any
// thread at any time; never blocks, never allocates. Keeps at most 47 characters:
// double quotes become apostrophes, non-printable bytes question marks.
void recordBreadcrumb(const char *name);

namespace HangWatchdog {

// One breadcrumb as read back from the ring.
struct Breadcrumb {
    quint64 tickMs = 0;
    char name[48] = {};
};

// Copies the complete breadcrumbs, newest first, into `out` (at most `max`); returns the
// count. Slots being written at the time of reading are skipped.
int readBreadcrumbs(Breadcrumb *out, int max);

} // namespace HangWatchdog
