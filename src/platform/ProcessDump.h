// Process inspection for the hang reports: the dump child that writes a text picture of
// its parent from /proc, starting that child without a shell, and whether a debugger is
// attached.
#pragma once

#include <QtGlobal>

// Exit codes of the dump child.
enum HangDumpResult : int {
    HangDumpWritten = 0,
    HangDumpBadProcessId = 1, // the id was 0 or not a number
    HangDumpNoProcess = 2,    // not the parent of the dump child, or /proc could not be read
    HangDumpNoFile = 3,       // path outside `allowedFolder`, an existing file or a link
    HangDumpWriteFailed = 4,  // writing failed; the file was deleted
};

// Writes a text dump of process `pid` into a new file `path` (mode 0600): the comment
// first, then the process's status and memory map, then each thread's state, kernel
// wait channel and current system call. Only the caller's own parent may be dumped, and
// only into a new file directly inside `allowedFolder`.
int writeProcessDump(quint32 pid, const char *path, const char *comment, const char *allowedFolder);

// True when a debugger or another tracer is attached to this process.
bool isBeingTraced();

// Starts `argv[0]` with the arguments `argv` (null-terminated) and this process's
// environment, and waits for it at most `timeoutMs`; a child still running then is
// killed and reaped. Returns the child's exit code, -1 when it could not be started
// (*spawnError says why), -2 when it was killed or died by a signal.
int runChildAndWait(char *const argv[], int timeoutMs, int *spawnError);
