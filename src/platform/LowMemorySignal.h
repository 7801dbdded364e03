// The operating system's own "memory is low" signal, polled (never waited on).
//
// On Linux this is the memory pressure stall information in /proc/pressure/memory: the
// signal is set when, over the last ten seconds, every runnable task of the system was
// stalled waiting for memory at least kFullStallPercent of the time. Kernels without
// pressure information give no signal.
#pragma once

#include <QByteArray>

// Share of the last ten seconds (in percent) with all tasks stalled on memory from
// which the system counts as low on memory: the point where reclaim and swapping
// already cost the machine noticeable time.
constexpr double kFullStallPercent = 5.0;

// Whether /proc/pressure/memory text reports the low-memory state ("full avg10=").
bool parseMemoryPressureStall(const QByteArray &pressure);

// Reads the live file; false when it does not exist or cannot be read. Any thread.
bool lowMemorySignalled();
