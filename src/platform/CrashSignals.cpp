/*
 * Turns a fatal signal or std::terminate into a text report and a notice, then ends the process by
 * that signal. Both entry points meet in one function, which fills a single static record, sends a
 * byte down the wake pipe and waits on the done pipe while a separate thread formats the report
 * into fixed buffers and starts the notice program. If that thread could not be started, the
 * crashing thread does the work itself. Set-up comes first: paths, local time offset, pipes and
 * thread are dealt with before a handler is installed.
 */
#include "platform/CrashSignals.h"

#include "platform/DumpFolders.h"
#include "platform/SignalSafeIo.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// Handed to the notice program, so that it inherits the display variables tested in install.
extern char **environ;

namespace {

// Longer paths are cut by copyText, which also needs room for the terminator.
constexpr int kPathBytes = 1024;
// Frames further out than this do not appear in the backtrace.
constexpr int kMaxFrames = 64;
// The crashing thread waits this long for the report and the user's answer to the notice.
constexpr int kNoticeWaitMs = 120000;
// The alternate stack runs the handler after a stack overflow; the unwinder taking the
// backtrace needs more than the system's minimum.
constexpr size_t kAltStackBytes = 256 * 1024;
// Has to hold copyFile's 4096-byte chunk or showNotice's text buffer along with the calls below
// them.
constexpr size_t kDumpThreadStackBytes = 65536;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the first crashing thread saw; written before the dump thread is woken, read by
// it after the wake-up (the pipe orders the two).
struct CrashRecord
{
    int signal = 0;
    int code = 0;
    void *address = nullptr;
    bool terminated = false; // std::terminate (uncaught exception, pure virtual call ...)
    // Stays false after std::terminate, which brings no interrupted context; `context` has meaning
    // only when this is true.
    bool hasContext = false;
    ucontext_t context;
    pid_t thread = 0;
    void *frames[kMaxFrames];
    int frameCount = 0;
};

// Everything the crash path shares sits in one static object, so a handler needs no allocation to
// reach it. install fills it, apart from crashFlag, record and dumpPath, which are written during
// a crash.
struct State
{
    char dumpPrefix[kPathBytes] = {};
    char noticeExecutable[kPathBytes] = {};
    char applicationName[64] = {};
    void (*onCrash)() = nullptr;
    bool showNoticeBox = false;
    // Carries one byte from the crashing thread to dumpThread; donePipe carries one back when the
    // notice is finished.
    int wakePipe[2] = {-1, -1};
    int donePipe[2] = {-1, -1};
    bool dumpThreadReady = false;
    // 0 until the first crash, then 1 for good; the thread that flips it is the one allowed to
    // fill `record`.
    std::atomic<int> crashFlag{0};
    CrashRecord record;
    // The 64 extra bytes take what writeReport adds to the prefix, at most 31 characters with a
    // ten-digit process id.
    char dumpPath[kPathBytes + 64] = {};
};

State state;

// Cuts the text to capacity - 1 characters and terminates it; a null source gives an empty string.
// The capacity must be at least 1.
void copyText(char *to, size_t capacity, const char *from)
{
    size_t i = 0;
    for (; from && from[i] && i + 1 < capacity; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

// Formatting into fixed buffers without the C library's printf (no locale, no locks).
class Line
{
public:
    Line(char *buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) { m_buffer[0] = '\0'; }
    Line &text(const char *s)
    {
        while (s && *s && m_length + 1 < m_capacity)
            m_buffer[m_length++] = *s++;
        m_buffer[m_length] = '\0';
        return *this;
    }
    // Digits come out lowest first, are padded with zeros up to `width` and then copied in
    // reverse: 7 with width 2 is stored as '7', '0' and written as "07". A 64-bit value has at
    // most 20 digits, so 24 are enough.
    Line &decimal(unsigned long long v, int width = 0)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n < width && n < 24)
            digits[n++] = '0';
        while (n && m_length + 1 < m_capacity)
            m_buffer[m_length++] = digits[--n];
        m_buffer[m_length] = '\0';
        return *this;
    }
    // Writes all 16 digits, highest first, so addresses line up: 0x1f becomes 0x000000000000001f.
    // The 19 bytes are the prefix, the digits and the terminator.
    Line &hex(unsigned long long v)
    {
        static const char kDigits[] = "0123456789abcdef";
        char out[19] = "0x";
        for (int i = 0; i < 16; ++i)
            out[2 + i] = kDigits[(v >> (60 - 4 * i)) & 0xf];
        out[18] = '\0';
        return text(out);
    }
    const char *data() const { return m_buffer; }
    size_t length() const { return m_length; }

private:
    char *m_buffer;
    size_t m_capacity;
    // Excludes the terminator and stays below m_capacity: text that does not fit is dropped rather
    // than written past the end.
    size_t m_length = 0;
};

void writeLine(int fd, const Line &line) { writeAll(fd, line.data(), line.length()); }

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeRegisters(int fd, const CrashRecord &record)
{
    char buffer[256];
#if defined(__x86_64__)
    static const struct { const char *name; int index; } kRegs[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    for (const auto &reg : kRegs) {
        // A new Line empties the shared buffer, so each register starts from length 0.
        Line line(buffer, sizeof buffer);
        line.text("  ").text(reg.name).text(" ")
            .hex(static_cast<unsigned long long>(record.context.uc_mcontext.gregs[reg.index])).text("\n");
        writeLine(fd, line);
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        Line line(buffer, sizeof buffer);
        line.text("  x").decimal(static_cast<unsigned>(i)).text(" ").hex(record.context.uc_mcontext.regs[i]).text("\n");
        writeLine(fd, line);
    }
    Line sp(buffer, sizeof buffer);
    sp.text("  sp ").hex(record.context.uc_mcontext.sp).text("\n  pc ").hex(record.context.uc_mcontext.pc).text("\n");
    writeLine(fd, sp);
#else
    writeAll(fd, "  (not recorded on this processor)\n", 35);
#endif
}

// Reads until end of file instead of asking for a size, because files under /proc report a size of
// 0. A file that cannot be opened just leaves its section empty.
void copyFile(int to, const char *path)
{
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(from, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(to, chunk, static_cast<size_t>(n));
    }
    ::close(from);
}

// Writes the report; true when the whole file was written. On failure no file remains.
bool writeReport()
{
    const CrashRecord &record = state.record;
    const CalendarTime t = localCalendarTime();
    // Builds the name directly in state.dumpPath, where showNotice picks it up. On 5 March 2024 at
    // 07:08:09, process 4321 adds "-20240305-070809-4321.dmp" to the prefix.
    Line path(state.dumpPath, sizeof state.dumpPath);
    path.text(state.dumpPrefix).text("-").decimal(unsigned(t.year), 4).decimal(unsigned(t.month), 2)
        .decimal(unsigned(t.day), 2).text("-").decimal(unsigned(t.hour), 2).decimal(unsigned(t.minute), 2)
        .decimal(unsigned(t.second), 2).text("-").decimal(unsigned(::getpid())).text(".dmp");

    // O_EXCL refuses a name that exists and O_NOFOLLOW a symbolic link, so no other file is
    // overwritten; mode 0600 keeps the report to its owner.
    const int fd = ::open(state.dumpPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char buffer[512];
    Line head(buffer, sizeof buffer);
    head.text(state.applicationName).text(" crash report\nprocess ").decimal(unsigned(::getpid()))
        .text(", thread ").decimal(unsigned(record.thread)).text("\nsignal ").decimal(unsigned(record.signal))
        .text(" (").text(signalName(record.signal)).text("), code ").decimal(unsigned(record.code))
        .text("\naddress ").hex(reinterpret_cast<unsigned long long>(record.address)).text("\n");
    if (record.terminated)
        head.text("reason std::terminate (an exception nothing caught, or a pure virtual call)\n");
    writeLine(fd, head);
    if (record.hasContext) {
        writeAll(fd, "\nregisters\n", 11);
        writeRegisters(fd, record);
    }
    writeAll(fd, "\nbacktrace\n", 11);
    // Writes straight to the descriptor, whereas backtrace_symbols would allocate its result with
    // malloc.
    backtrace_symbols_fd(const_cast<void *const *>(record.frames), record.frameCount, fd);
    writeAll(fd, "\nmemory map\n", 12);
    // The map relates the raw addresses above to the loaded modules. The dump thread belongs to
    // the crashed process, so /proc/self is the right one.
    copyFile(fd, "/proc/self/maps");
    // EINVAL means that the target does not support syncing, which is not counted as a failed
    // write.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (::close(fd) != 0 || !ok) {
        ::unlink(state.dumpPath);
        return false;
    }
    return true;
}

// The text goes to standard error first, so it is out even when no box can be started.
// `deadlineMs` is a point on the monotonic clock, not a duration.
void showNotice(bool written, long long deadlineMs)
{
    char buffer[kPathBytes + 256];
    Line text(buffer, sizeof buffer);
    text.text(state.applicationName);
    if (written) {
        text.text(" has crashed unexpectedly.\n\nA crash report was saved to:\n").text(state.dumpPath)
            .text("\n\nPlease include this file when reporting the problem.\n");
    } else {
        text.text(" has crashed unexpectedly.\n\n(A crash report could not be saved.)\n");
    }
    writeLine(STDERR_FILENO, text);

    if (!state.showNoticeBox || !state.noticeExecutable[0])
        return;
    // argv takes mutable strings, so the constant switch is copied to a local array.
    char noticeSwitch[sizeof CrashSignals::kNoticeSwitch];
    copyText(noticeSwitch, sizeof noticeSwitch, CrashSignals::kNoticeSwitch);
    char empty[1] = {'\0'};
    char *argv[] = {state.noticeExecutable, noticeSwitch, written ? state.dumpPath : empty, nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, state.noticeExecutable, nullptr, nullptr, argv, environ) != 0)
        return;
    // Until the user closes the box, at most until the crashing thread gives up.
    for (;;) {
        int status = 0;
        // WNOHANG keeps this a poll, repeated every 50 ms, so that the deadline is checked even
        // while the box stays open.
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR))
            return;
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec * 1000LL + now.tv_nsec / 1000000 >= deadlineMs) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return;
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

void writeReportAndNotify()
{
    // Taken before the report is written, so the time spent writing shortens the wait for the
    // user.
    const long long deadline = signalSafeMonotonicMs() + kNoticeWaitMs;
    showNotice(writeReport(), deadline);
}

void *dumpThread(void *)
{
    // Signals go to the program's own threads, never to the writer of their report.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(state.wakePipe[0], &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a real read error: the thread ends without writing a report.
        return nullptr;
    }
    writeReportAndNotify();
    // Releases the crashing thread from its poll; until then it keeps the process alive for the
    // report and the notice.
    writeAll(state.donePipe[1], "d", 1);
    return nullptr;
}

// Ends the process by `sig` with its default action. The faulting instruction is never
// run again: the signal is raised here, unblocked, and kills the process.
[[noreturn]] void endBySignal(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // The kernel blocks a signal while its handler runs, so without this step raise would only
    // leave it pending. The _exit after it is a fallback with the shell's convention, such as 139
    // for signal 11.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

[[noreturn]] void crashed(int sig, siginfo_t *info, void *context, bool terminated)
{
    // Comes before the race for crashFlag, so it runs on every thread that crashes, possibly on
    // several at once.
    if (state.onCrash)
        state.onCrash();
    int expected = 0;
    if (!state.crashFlag.compare_exchange_strong(expected, 1)) {
        // Another thread reports its crash; this one waits for the process to end.
        for (;;)
            ::pause();
    }
    CrashRecord &record = state.record;
    record.signal = sig;
    // std::terminate passes no siginfo; code and address are then reported as zero.
    record.code = info ? info->si_code : 0;
    record.address = info ? info->si_addr : nullptr;
    record.terminated = terminated;
    record.thread = static_cast<pid_t>(::syscall(SYS_gettid));
    if (context) {
        std::memcpy(&record.context, context, sizeof(ucontext_t));
        record.hasContext = true;
    }
    // Taken here because it must be the crashing thread's own stack; the dump thread could only
    // see its own.
    record.frameCount = ::backtrace(record.frames, kMaxFrames);

    if (state.dumpThreadReady) {
        // `record` must be complete by now, since the dump thread starts reading it after this
        // byte.
        writeAll(state.wakePipe[1], "w", 1);
        struct pollfd done = {state.donePipe[0], POLLIN, 0};
        const long long deadline = signalSafeMonotonicMs() + kNoticeWaitMs;
        for (;;) {
            // The remaining time is worked out anew on each pass, so interrupted polls do not
            // lengthen the total wait.
            const long long left = deadline - signalSafeMonotonicMs();
            if (left <= 0)
                break;
            const int n = ::poll(&done, 1, static_cast<int>(left));
            if (n > 0 || (n < 0 && errno != EINTR))
                break;
        }
    } else {
        // Without a dump thread the report is written here, on the stack of the crashed thread or
        // its alternate stack.
        writeReportAndNotify();
    }
    endBySignal(sig);
}

void onSignal(int sig, siginfo_t *info, void *context)
{
    crashed(sig, info, context, false);
}

// Goes directly to crashed; calling abort instead would arrive through onSignal and lose the
// `terminated` mark.
void onTerminate()
{
    crashed(SIGABRT, nullptr, nullptr, true);
}

} // namespace

namespace CrashSignals {

bool install(const Setup &setup)
{
    copyText(state.dumpPrefix, sizeof state.dumpPrefix, setup.dumpPrefix);
    copyText(state.noticeExecutable, sizeof state.noticeExecutable, setup.noticeExecutable);
    copyText(state.applicationName, sizeof state.applicationName, setup.applicationName);
    state.onCrash = setup.onCrash;
    // Read at start-up because getenv is not async-signal-safe. One non-empty variable is enough
    // to count as having a display.
    const char *x11 = ::getenv("DISPLAY");
    const char *wayland = ::getenv("WAYLAND_DISPLAY");
    state.showNoticeBox = (x11 && *x11) || (wayland && *wayland);
    prepareLocalTime();

    // The unwinder loads its library on first use: do that now, not in a crashed process.
    void *warm[2];
    ::backtrace(warm, 2);

    // Both pipes must exist before the thread starts, as it reads from one at once and answers on
    // the other.
    if (::pipe2(state.wakePipe, O_CLOEXEC) == 0 && ::pipe2(state.donePipe, O_CLOEXEC) == 0) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kDumpThreadStackBytes);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        state.dumpThreadReady = pthread_create(&thread, &attr, dumpThread, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }

    // Stays mapped for the life of the process. sigaltstack covers only the calling thread, so
    // other threads handle signals on their normal stacks.
    void *altStack = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (altStack != MAP_FAILED) {
        stack_t stack {};
        stack.ss_sp = altStack;
        stack.ss_size = kAltStackBytes;
        ::sigaltstack(&stack, nullptr);
    }

    bool any = false;
    for (int sig : kSignals) {
        struct sigaction action {};
        action.sa_sigaction = onSignal;
        // SA_ONSTACK makes the handler use the alternate stack, without which an overflowed stack
        // would leave it no room to run.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        // The call stands left of ||, so it runs for each signal even after an earlier success.
        any = ::sigaction(sig, &action, nullptr) == 0 || any;
    }
    std::set_terminate(onTerminate);
    return any;
}

} // namespace CrashSignals
