// Physical memory of the machine and memory use of this process, read from Linux's
// /proc files. The parsers take the file text so that they can be checked on any input;
// the query functions read the live files.
//
// Machine figures follow the memory the process may actually use: when it runs in a
// cgroup v2 with a "memory.max" limit, the total is capped at that limit and the
// available memory at what is left of it. Graphics memory has no portable source on
// Linux, so none is reported.
#pragma once

#include <QByteArray>
#include <QtGlobal>

// Bytes of physical memory; -1 for both when the figures could not be read.
struct PhysicalMemory
{
    qint64 totalBytes = -1;
    qint64 availableBytes = -1;

    bool isValid() const { return totalBytes > 0 && availableBytes >= 0; }
};

// Bytes of this process; 0 where a figure could not be read.
struct ProcessMemory
{
    qint64 rssBytes = 0;     // resident set now (VmRSS)
    qint64 peakRssBytes = 0; // highest resident set so far (VmHWM)
    qint64 privateBytes = 0; // anonymous memory private to the process, resident or swapped (RssAnon + VmSwap)
};

// "MemTotal" and "MemAvailable" of /proc/meminfo text; invalid when either is missing.
PhysicalMemory parseMeminfo(const QByteArray &meminfo);

// Caps `machine` by a cgroup's "memory.max" and "memory.current" texts. "max", an empty
// or unreadable limit leaves the figures unchanged; an unreadable current use counts as
// nothing used yet.
PhysicalMemory applyCgroupLimit(PhysicalMemory machine, const QByteArray &memoryMax, const QByteArray &memoryCurrent);

// The figures of /proc/self/status text.
ProcessMemory parseProcessStatus(const QByteArray &status);

// Live queries. Cheap enough to call every few seconds; any thread.
PhysicalMemory queryPhysicalMemory();
ProcessMemory queryProcessMemory();
