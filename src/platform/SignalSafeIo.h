// Small I/O helpers the crash and hang-dump paths share. Both are async-signal-safe:
// they allocate nothing, take no lock and call only write(2) and clock_gettime(2).
#pragma once

#include <cstddef>

// Writes all `length` bytes to `fd`, retrying after interrupted and partial writes; false
// when the descriptor refuses more.
bool writeAll(int fd, const char *data, std::size_t length);

// Milliseconds on the monotonic clock.
long long signalSafeMonotonicMs();
