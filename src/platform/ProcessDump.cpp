/*
 * Writes the parent's /proc entries into a new text file, runs a child program with a time limit,
 * and looks up whether this process has a tracer. writeProcessDump checks the process first and
 * the target path second, and creates the file only when both pass. From then on a failed step is
 * remembered in one flag while the later steps still run, and the flag decides at the end whether
 * the file is kept or deleted. runChildAndWait passes the child's exit code back, which is how a
 * HangDumpResult reaches the process that started the dump.
 */
#include "platform/ProcessDump.h"

#include "platform/SignalSafeIo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

bool writeText(int fd, const char *text) { return writeAll(fd, text, std::strlen(text)); }

// Copies a /proc file; a file the kernel does not let us read is noted, not fatal.
bool copyProcFile(int to, const char *path)
{
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return writeText(to, "(unavailable)\n");
    char chunk[8192];
    bool ok = true;
    bool endsInNewline = true;
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file and a read error both end the copy and leave ok alone: only a failed
        // write makes the result false.
        if (n <= 0)
            break;
        ok = writeAll(to, chunk, static_cast<size_t>(n)) && ok;
        endsInNewline = chunk[n - 1] == '\n';
    }
    ::close(from);
    if (!endsInNewline)
        ok = writeText(to, "\n") && ok;
    return ok;
}

// Resolves the parent folder and not the path itself, because the file does not exist yet and
// realpath would fail on it. Both sides are resolved, so links and a trailing slash make no
// difference: "/tmp/d/x.txt" is inside "/tmp/d/". A file in a subfolder is refused, since the two
// folders must be equal.
bool insideFolder(const char *path, const char *folder)
{
    if (!path || path[0] != '/' || !folder || !folder[0])
        return false;
    const char *slash = std::strrchr(path, '/');
    const char *name = slash + 1;
    if (!*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return false;
    char parent[PATH_MAX];
    const size_t parentLength = static_cast<size_t>(slash - path);
    // A length of 0 means a file directly in the root folder, such as "/x.txt"; it is refused.
    if (parentLength == 0 || parentLength >= sizeof parent)
        return false;
    std::memcpy(parent, path, parentLength);
    parent[parentLength] = '\0';
    char realParent[PATH_MAX];
    char realFolder[PATH_MAX];
    if (!::realpath(parent, realParent) || !::realpath(folder, realFolder))
        return false;
    return std::strcmp(realParent, realFolder) == 0;
}

} // namespace

int writeProcessDump(quint32 pid, const char *path, const char *comment, const char *allowedFolder)
{
    if (pid == 0)
        return HangDumpBadProcessId;
    // Only the process that started us: a dump shows another program's memory map and
    // threads, which a child has no business reading of anyone else.
    if (static_cast<quint32>(::getppid()) != pid)
        return HangDumpNoProcess;
    char procDir[64];
    std::snprintf(procDir, sizeof procDir, "/proc/%u", pid);
    char file[128];
    std::snprintf(file, sizeof file, "%s/status", procDir);
    if (::access(file, R_OK) != 0)
        return HangDumpNoProcess;

    if (!insideFolder(path, allowedFolder))
        return HangDumpNoFile;
    // With O_EXCL the file is certain to be new, so the unlink after a failure cannot delete one
    // that was there before.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return HangDumpNoFile;

    bool ok = true;
    if (comment && *comment)
        ok = writeText(fd, comment) && writeText(fd, "\n\n") && ok;
    char line[256];
    std::snprintf(line, sizeof line, "process %u, dump written by process %d\n", pid, int(::getpid()));
    ok = writeText(fd, line) && ok;
    // Here file still holds the status path from the access check above; it is overwritten for
    // maps next.
    ok = writeText(fd, "\n== status\n") && copyProcFile(fd, file) && ok;
    std::snprintf(file, sizeof file, "%s/maps", procDir);
    ok = writeText(fd, "\n== maps\n") && copyProcFile(fd, file) && ok;

    std::snprintf(file, sizeof file, "%s/task", procDir);
    if (DIR *tasks = ::opendir(file)) {
        while (dirent *entry = ::readdir(tasks)) {
            // Skips "." and ".."; the other entries are named by thread id. A thread that ends
            // during the loop leaves "(unavailable)" in its parts and does not spoil the dump.
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            std::snprintf(line, sizeof line, "\n== thread %s\n", entry->d_name);
            ok = writeText(fd, line) && ok;
            static const char *const kParts[] = {"stat", "wchan", "syscall"};
            for (const char *part : kParts) {
                std::snprintf(line, sizeof line, "%s: ", part);
                std::snprintf(file, sizeof file, "%s/task/%s/%s", procDir, entry->d_name, part);
                ok = writeText(fd, line) && copyProcFile(fd, file) && ok;
            }
        }
        ::closedir(tasks);
    } else {
        ok = false;
    }
    // The call stands before ok in these two lines so that it runs even after an earlier failure;
    // otherwise && would skip it and the descriptor would stay open.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path);
        return HangDumpWriteFailed;
    }
    return HangDumpWritten;
}

bool isBeingTraced()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char *line = std::strstr(buffer, "TracerPid:");
    if (!line)
        return false;
    // "TracerPid:" is 10 characters long, and strtol skips the tab after it: a value of 0 means no
    // tracer.
    return std::strtol(line + 10, nullptr, 10) != 0;
}

// Polls the child every 20 ms until it ends or the deadline passes. argv[0] must be a path, as
// posix_spawn does not search PATH.
int runChildAndWait(char *const argv[], int timeoutMs, int *spawnError)
{
    pid_t child = 0;
    const int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ);
    if (error != 0) {
        if (spawnError)
            *spawnError = error;
        return -1;
    }
    const long long deadline = signalSafeMonotonicMs() + timeoutMs;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR)
            return -2;
        // Checked after waitpid, so a child that has already ended is reported with its own code
        // even when the time is up.
        if (signalSafeMonotonicMs() >= deadline) {
            ::kill(child, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends soon; it collects the child,
            // which would otherwise remain as a zombie.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return -2;
        }
        struct timespec pause = {0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
