// Capture of fatal signals and std::terminate: the crashing thread records what happened
// and wakes a dump thread prepared at start-up, which writes a text report (signal,
// address, registers, backtrace, memory map) and shows the notice; then the process ends
// by the original signal with its default action.
//
// The crash path allocates nothing and creates no Qt object: every buffer is prepared by
// installCrashSignals.
#pragma once

namespace CrashSignals {

struct Setup
{
    // Reports are named <dumpPrefix>-YYYYMMDD-HHMMSS-<pid>.dmp.
    const char *dumpPrefix = "";
    // Program started as "<noticeExecutable> --crash-notice <report path>" (an empty
    // path when no report could be written) to show the notice in a message box; empty
    // for none. The notice also goes to standard error.
    const char *noticeExecutable = "";
    const char *applicationName = "";
    // Runs first on the crashing thread; must be async-signal-safe.
    void (*onCrash)() = nullptr;
};

// Installs the handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate
// stack of the calling thread) and the terminate handler, and starts the dump thread.
// Call once, from the main thread, before other threads exist. False when nothing could
// be installed.
bool install(const Setup &setup);

// The command-line switch of the notice mode.
inline constexpr char kNoticeSwitch[] = "--crash-notice";

} // namespace CrashSignals
