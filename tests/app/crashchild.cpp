// A small program on the library for the crash and hang tests: it installs the crash
// handler (or the hang watchdog) as the program does, then fails in the way its first
// argument names. Like the program, it answers the hang-dump and notice modes first.
#include "app/CrashDump.h"
#include "app/HangWatchdog.h"
#include "app/Startup.h"

#include <QApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

namespace {

// The faults below are what the program is to survive; the sanitizers' own checks would
// report them first.
#define NO_SANITIZE __attribute__((no_sanitize("address", "undefined"), noinline))

NO_SANITIZE void writeThroughNull()
{
    volatile int *volatile target = nullptr;
    *target = 42;
}

struct Base
{
    Base() { callEarly(); }
    NO_SANITIZE void callEarly() { describe(); }
    virtual ~Base() = default;
    virtual void describe() = 0;
};

struct Derived : Base
{
    void describe() override {}
};

NO_SANITIZE int recurse(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}

[[noreturn]] void throwUncaught()
{
    throw std::runtime_error("nobody catches this");
}

void faultOnTwoThreads()
{
    std::atomic<int> ready{0};
    auto fault = [&ready] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        writeThroughNull();
    };
    std::thread first(fault);
    std::thread second(fault);
    first.join();
    second.join();
}

int blockTheGuiThread(int argc, char **argv)
{
    QApplication app(argc, argv);
    Startup::configureApplicationNames(app);
    startHangWatchdog();
    recordBreadcrumb("press:L");
    // Blocked for 5 s shortly after start, then running again for a while so the
    // watchdog sees the heartbeat come back.
    QTimer::singleShot(300, [] { QThread::msleep(5000); });
    QTimer::singleShot(300 + 5000 + 1500, &app, &QCoreApplication::quit);
    const int code = app.exec();
    stopHangWatchdog();
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    runHangDumpHelperMode(argc, argv);
    int noticeCode = 0;
    if (runCrashNoticeMode(argc, argv, &noticeCode))
        return noticeCode;

    // No core files from the crashes the tests cause.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "hang") == 0)
        return blockTheGuiThread(argc, argv);

    installCrashHandler();
    if (std::strcmp(mode, "null") == 0) {
        writeThroughNull();
    } else if (std::strcmp(mode, "abort") == 0) {
        std::abort();
    } else if (std::strcmp(mode, "throw") == 0) {
        throwUncaught();
    } else if (std::strcmp(mode, "purevirtual") == 0) {
        Derived object;
        object.describe();
    } else if (std::strcmp(mode, "stackoverflow") == 0) {
        // A small stack overflows after a few hundred frames, not after seconds.
        const rlimit small{1 << 20, 1 << 20};
        setrlimit(RLIMIT_STACK, &small);
        std::printf("%d\n", recurse(0));
    } else if (std::strcmp(mode, "twothreads") == 0) {
        faultOnTwoThreads();
    }
    return 0;
}
