/*
 * Detects when the GUI thread stops handling events, logs the hang and has a child process write
 * dumps of this one. A GUI timer stamps a heartbeat and publishes scene figures in atomics; a
 * separate thread polls the age of that stamp and keeps the hang state. Recent action names sit in
 * a small lock-free ring, from which the status line for the log and the dump is built.
 * Preparation must finish before the thread starts, because the path buffers and the poll state
 * are plain memory without locks. The dump child is this same executable, started with a special
 * command line.
 */
#include "app/HangWatchdog.h"

#include "app/Startup.h"
#include "platform/DumpFolders.h"
#include "platform/ProcessDump.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- breadcrumb ring ----

constexpr int kSlots = 6;
constexpr int kNameBytes = 48; // 47 characters and the terminating zero

// A slot's sequence is 0 when never written, odd while being written, even when complete.
struct Slot {
    std::atomic<int> sequence{0};
    std::atomic<quint64> tick{0};
    std::atomic<char> name[kNameBytes];
};

Slot ring[kSlots];
std::atomic<quint32> counter{0};

// CLOCK_BOOTTIME goes on counting while the system is suspended, so a sleep shows up as a long gap
// between two polls and poll() can tell it from a hang.
quint64 bootTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<quint64>(ts.tv_sec) * 1000u + static_cast<quint64>(ts.tv_nsec) / 1000000u;
}

std::atomic<HangWatchdog::TickSource> tickSource{&bootTimeMs};

// ---- watchdog ----

constexpr quint64 kHangMs = 4000;        // no heartbeat this long: a hang
constexpr quint64 kSecondDumpMs = 12000; // still hanging: a second dump
constexpr quint64 kPauseMs = 3000;       // a poll gap this long: the process did not run
constexpr int kDumpedHangs = 3;          // hangs per session that get dumps
constexpr int kKeptHangDumps = 10;
constexpr qint64 kMaxLogBytes = 1048576;
constexpr int kHelperWaitMs = 60000;
constexpr int kPollMs = 500;
constexpr int kPathBytes = 1024;
constexpr int kStatusBytes = 700;

std::function<HangWatchdog::SceneStats()> statsProvider; // GUI thread only

struct Shared {
    // Written by the GUI thread and read by the watchdog thread, hence atomic. The three figures
    // start at -1, which the status line shows as "?".
    std::atomic<quint64> lastHeartbeat{0};
    std::atomic<qint32> items{-1};
    std::atomic<qint32> selected{-1};
    std::atomic<qint32> zoomThousandths{-1};
    std::atomic<int> guiThread{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> threadRunning{false};
};
Shared shared;

// Prepared at start-up; the watchdog thread uses only these at hang time.
struct Buffers {
    char executable[kPathBytes] = {};
    char folder[kPathBytes] = {};
    char dumpPrefix[kPathBytes] = {};
    char logPath[kPathBytes] = {};
    // Filled by formatStatus; launchHangDumpHelper passes it to the child as its last argument.
    char status[kStatusBytes] = {};
};
Buffers buffers;

// The watchdog thread's own state between polls.
struct PollState {
    quint64 previousPoll = 0;
    // Earliest moment from which blocked time may count; moved forward after a pause so that the
    // time asleep is not taken for a hang.
    quint64 baseline = 0;
    bool inHang = false;
    // Tick from which the current hang is counted: the last heartbeat, or the baseline when that
    // is later.
    quint64 hangStart = 0;
    int dumpsThisHang = 0;
    int hangCount = 0;
};
PollState pollState;

bool copyInto(char *to, size_t capacity, const QByteArray &from)
{
    // A path that does not fit is refused, not cut, since a cut path would name another file. The
    // comparison leaves room for the zero: 1023 bytes fit into 1024, 1024 do not.
    if (static_cast<size_t>(from.size()) >= capacity)
        return false;
    std::memcpy(to, from.constData(), static_cast<size_t>(from.size()));
    to[from.size()] = '\0';
    return true;
}

void hangLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void hangLog(const char *format, ...)
{
    char message[1500];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const CalendarTime t = localCalendarTime();
    char line[1600];
    const int length = std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s\n", t.year, t.month,
                                     t.day, t.hour, t.minute, t.second, t.millisecond, message);
    // The log path is empty until prepare has filled it, so earlier messages are dropped.
    if (length < 2 || !buffers.logPath[0])
        return;
    // O_APPEND puts each line at the current end of the file, and O_NOFOLLOW makes the open fail
    // when the log's name is a symbolic link.
    const int fd = ::open(buffers.logPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // snprintf returns the length the full text would have had, so the count is limited to what
    // the buffer holds.
    const size_t bytes = std::min(static_cast<size_t>(length), sizeof line - 1);
    // One write of the whole line: lines of the GUI thread and the watchdog never mix.
    [[maybe_unused]] const ssize_t written = ::write(fd, line, bytes);
    ::close(fd);
}

// Runs on the watchdog thread, which does not poll while it waits for the child. The file name
// ends in process id, hang and dump number: "-1234-h2-1.dmp" is the first dump of the second hang
// in process 1234.
void launchHangDumpHelper(int hangNumber, int dumpNumber)
{
    const CalendarTime t = localCalendarTime();
    char path[1200];
    std::snprintf(path, sizeof path, "%s-%04d%02d%02d-%02d%02d%02d-%d-h%d-%d.dmp", buffers.dumpPrefix, t.year, t.month,
                  t.day, t.hour, t.minute, t.second, int(::getpid()), hangNumber, dumpNumber);
    char pid[24];
    std::snprintf(pid, sizeof pid, "%d", int(::getpid()));
    char flag[] = "--write-hang-dump";
    // No shell in between: each argument reaches the child as it is.
    char *argv[] = {buffers.executable, flag, pid, path, buffers.status, nullptr};
    const quint64 start = HangWatchdog::currentTick();
    int spawnError = 0;
    const int result = runChildAndWait(argv, kHelperWaitMs, &spawnError);
    const quint64 now = HangWatchdog::currentTick();
    const unsigned long long elapsed = now > start ? now - start : 0;
    if (result == -1) {
        hangLog("  dump %d NOT written: helper launch failed (error %d)", dumpNumber, spawnError);
        return;
    }
    if (result == 0)
        hangLog("  dump %d written in %llu ms: %s", dumpNumber, elapsed, path);
    else
        hangLog("  dump %d NOT written (helper code %d after %llu ms)", dumpNumber, result, elapsed);
}

void *watchdogThread(void *)
{
    // The stop flag takes effect at the next check, up to one pause of 500 ms later, or after a
    // running dump wait; poll() tests it again after the pause.
    while (!shared.stop.load()) {
        struct timespec pause = {0, kPollMs * 1000L * 1000L};
        ::nanosleep(&pause, nullptr);
        HangWatchdog::poll();
    }
    shared.threadRunning = false;
    return nullptr;
}

void appendNumberOrUnknown(char *to, size_t capacity, qint32 value, const char *suffix)
{
    if (value < 0)
        std::snprintf(to, capacity, "?");
    else
        std::snprintf(to, capacity, "%d%s", value, suffix);
}

} // namespace

void recordBreadcrumb(const char *name)
{
    if (!name || !*name)
        return;
    // The atomic counter gives each call its own number, and the remainder by 6 picks the slot:
    // number 7 goes to slot 1 and overwrites the name from number 1.
    Slot &slot = ring[counter.fetch_add(1, std::memory_order_relaxed) % kSlots];
    // Odd while the name is being written. The fence keeps the name's stores after the
    // odd mark on every processor, so a reader that sees an unchanged even sequence
    // around its copy has a whole name.
    slot.sequence.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    int i = 0;
    for (; i < kNameBytes - 1 && name[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char out = '?';
        if (c == '"')
            out = '\'';
        else if (c >= 0x20 && c <= 0x7e)
            out = static_cast<char>(c);
        slot.name[i].store(out, std::memory_order_relaxed);
    }
    slot.name[i].store('\0', std::memory_order_relaxed);
    slot.tick.store(HangWatchdog::currentTick(), std::memory_order_relaxed);
    // Makes the sequence even again; the release order publishes the name and tick stored before
    // it.
    slot.sequence.fetch_add(1, std::memory_order_release);
}

namespace HangWatchdog {

// Copies up to `max` entries, newest first, without blocking writers. With 8 names written it
// visits slots 1, 0, 5, 4, 3 and 2. A slot caught in the middle of a write is skipped, so the
// result can be shorter than the ring.
int readBreadcrumbs(Breadcrumb *out, int max)
{
    const quint32 written = counter.load(std::memory_order_acquire);
    int count = 0;
    for (int k = 0; k < kSlots && count < max; ++k) {
        if (written < static_cast<quint32>(k) + 1)
            break;
        const Slot &slot = ring[(written - 1 - k) % kSlots];
        const int before = slot.sequence.load(std::memory_order_acquire);
        if (before == 0 || (before & 1))
            continue;
        Breadcrumb copy;
        copy.tickMs = slot.tick.load(std::memory_order_relaxed);
        for (int i = 0; i < kNameBytes; ++i)
            copy.name[i] = slot.name[i].load(std::memory_order_relaxed);
        copy.name[kNameBytes - 1] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        // A changed sequence means a writer touched the slot during the copy, which may then mix
        // two names and is dropped.
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        out[count++] = copy;
    }
    return count;
}

void setTickSource(TickSource source)
{
    // A null source restores the boot clock, so currentTick always has a function to call.
    tickSource.store(source ? source : &bootTimeMs);
}

quint64 currentTick()
{
    return tickSource.load()();
}

QString hangFolder()
{
    return localStateFolder() + QStringLiteral("/%1/hangs").arg(QLatin1String(Startup::kApplicationName));
}

// Must run on the GUI thread, whose id it records, and before polling starts. Returns false when a
// path is too long for its buffer, before any folder or log is touched.
bool prepare(const QByteArray &helperExecutable)
{
    const QString folder = hangFolder();
    const QString prefix = folder + QStringLiteral("/%1-%2-hang").arg(QLatin1String(Startup::kApplicationName),
                                                                       QLatin1String(Startup::kVersion));
    const QString logPath = folder + QStringLiteral("/hang_log.txt");
    if (!copyInto(buffers.executable, sizeof buffers.executable, helperExecutable)
        || !copyInto(buffers.folder, sizeof buffers.folder, QFile::encodeName(folder))
        || !copyInto(buffers.dumpPrefix, sizeof buffers.dumpPrefix, QFile::encodeName(prefix))
        || !copyInto(buffers.logPath, sizeof buffers.logPath, QFile::encodeName(logPath)))
        return false;
    // The order matters: local time and the folder must be ready before the first hangLog, and an
    // oversized log is removed before the session line opens a new one.
    prepareLocalTime();
    makePrivateFolder(folder);
    pruneDumpFiles(folder, kKeptHangDumps);
    const QFileInfo log(logPath);
    if (log.exists() && log.size() > kMaxLogBytes)
        QFile::remove(logPath);

    shared.guiThread = static_cast<int>(::syscall(SYS_gettid));
    shared.stop = false;
    hangLog("SESSION start: %s %s, pid %d, %s", Startup::kApplicationName, Startup::kVersion, int(::getpid()),
            QSysInfo::prettyProductName().toUtf8().constData());
    const quint64 now = currentTick();
    shared.lastHeartbeat = now;
    pollState = PollState{};
    pollState.previousPoll = now;
    // Counting starts here, so a GUI thread that has not yet sent a heartbeat gets the full 4
    // seconds.
    pollState.baseline = now;
    return true;
}

void heartbeat()
{
    // Stamped before the provider runs, so a provider that fails cannot hold back the sign of
    // life.
    shared.lastHeartbeat.exchange(currentTick());
    if (!statsProvider)
        return;
    try {
        const SceneStats stats = statsProvider();
        shared.items = stats.items;
        shared.selected = stats.selected;
        // Kept as whole thousandths to fit an atomic integer: a zoom of 1.25 is stored as 1250 and
        // shown as 125%. The limit below keeps the conversion within 32 bits.
        const double scaled = stats.zoom * 1000.0;
        qint32 zoom = 0;
        if (scaled >= 2e9)
            zoom = 2000000000;
        else if (scaled >= 0.0)
            zoom = static_cast<qint32>(scaled);
        shared.zoomThousandths = zoom; // negative or not a number: 0
    } catch (...) {
        // A provider that fails leaves the last published values.
    }
}

// Writes the text into the shared status buffer and also returns a copy. poll() ignores the copy
// and uses the buffer, so the call must come before the log line and the dump.
QByteArray formatStatus()
{
    char items[24];
    char selected[24];
    char zoom[24];
    appendNumberOrUnknown(items, sizeof items, shared.items.load(), "");
    appendNumberOrUnknown(selected, sizeof selected, shared.selected.load(), "");
    const qint32 thousandths = shared.zoomThousandths.load();
    // The unknown mark is passed on explicitly, because -1 / 10 is 0 in integer division and would
    // show as "0%".
    appendNumberOrUnknown(zoom, sizeof zoom, thousandths < 0 ? -1 : thousandths / 10, "%");
    char *status = buffers.status;
    int length = std::snprintf(status, kStatusBytes, "items %s, selected %s, zoom %s", items, selected, zoom);
    length = std::min(length, kStatusBytes - 1);

    Breadcrumb crumbs[kSlots];
    const int count = readBreadcrumbs(crumbs, kSlots);
    const quint64 now = currentTick();
    for (int i = 0; i < count; ++i) {
        // An entry needs at most 88 characters: 11 for the lead-in, 47 for the name, 20 for the
        // digits and 10 for the rest. The reserve of 96 keeps entries whole.
        if (length + 96 >= kStatusBytes)
            break;
        const unsigned long long age = crumbs[i].tickMs < now ? now - crumbs[i].tickMs : 0;
        const int added = std::snprintf(status + length, static_cast<size_t>(kStatusBytes - length), "%s%s (%llu ms ago)",
                                        i == 0 ? " | recent: " : ", ", crumbs[i].name, age);
        length = std::min(length + std::max(added, 0), kStatusBytes - 1);
    }
    return QByteArray(status, length);
}

void poll()
{
    PollState &p = pollState;
    const quint64 now = currentTick();
    const quint64 gap = now > p.previousPoll ? now - p.previousPoll : 0;
    // Updated before the early returns, so time spent under a debugger does not add up to a false
    // pause once polling resumes.
    p.previousPoll = now;
    if (shared.stop.load() || isBeingTraced())
        return;
    if (gap > kPauseMs) {
        hangLog("PAUSE whole process did not run for %llu ms (system sleep/resume, or a machine-wide stall)",
                static_cast<unsigned long long>(gap));
        // After a 30 second sleep the last heartbeat is 30 seconds old, though the GUI thread had
        // no chance to run. The new baseline gives it the full limit again.
        p.baseline = now;
        return;
    }
    const quint64 heartbeat = shared.lastHeartbeat.load();
    // The later of the two counts. With the reference at 10000, a poll at 13999 sees 3999 ms and
    // returns; one at 14000 starts a hang.
    const quint64 reference = std::max(p.baseline, heartbeat);
    const quint64 blocked = now > reference ? now - reference : 0;
    if (!p.inHang) {
        if (blocked < kHangMs)
            return;
        p.inHang = true;
        p.hangStart = reference;
        p.dumpsThisHang = 0;
        ++p.hangCount;
        formatStatus();
        hangLog("HANG #%d start: GUI thread (id %d) unresponsive for %llu ms | %s", p.hangCount,
                shared.guiThread.load(), static_cast<unsigned long long>(blocked), buffers.status);
        // Hangs 1 to 3 get dumps. From the fourth on only start and end are logged: dumpsThisHang
        // stays 0, so the second dump is skipped as well.
        if (p.hangCount > kDumpedHangs) {
            hangLog("  (no dump: %d hangs already captured this session)", kDumpedHangs);
            return;
        }
        launchHangDumpHelper(p.hangCount, 1);
        p.dumpsThisHang = 1;
        // The wait for the dump child is no pause of the process.
        p.previousPoll = currentTick();
        return;
    }
    // Any heartbeat newer than the hang's start means the GUI thread ran again. The length comes
    // from that heartbeat, not from the poll: start 10000 and heartbeat 19000 give 9000 ms. Tested
    // before the second dump, so a hang that is over gets none.
    if (heartbeat > p.hangStart) {
        hangLog("HANG #%d end: GUI thread was blocked for %llu ms", p.hangCount,
                static_cast<unsigned long long>(heartbeat - p.hangStart));
        p.inHang = false;
        return;
    }
    // The time spent waiting for the first dump counts too, so after a slow child the second dump
    // can follow at the very next poll.
    if (p.dumpsThisHang == 1 && blocked >= kSecondDumpMs) {
        launchHangDumpHelper(p.hangCount, 2);
        p.dumpsThisHang = 2;
        p.previousPoll = currentTick();
    }
}

void stopFromCrash()
{
    // Only sets the flag and does not wait for the thread, so a crashing process is not held up
    // here.
    shared.stop.store(true);
}

bool isThreadRunning()
{
    return shared.threadRunning.load();
}

} // namespace HangWatchdog

void setHangStatsProvider(std::function<HangWatchdog::SceneStats()> provider)
{
    // heartbeat() reads this without a lock, so it must be set on the GUI thread. An empty
    // function stops updates, and the last published figures stay.
    statsProvider = std::move(provider);
}

// Call on the GUI thread once the application object exists: the timer becomes its child and runs
// in the calling thread's event loop. When the path cannot be read or prepare fails, neither timer
// nor thread is started.
void startHangWatchdog()
{
    if (qEnvironmentVariableIntValue("CORVANA_NO_HANG_WATCHDOG") != 0)
        return;
    char executable[kPathBytes] = {};
    const ssize_t n = ::readlink("/proc/self/exe", executable, sizeof executable);
    // readlink adds no terminating zero and cuts silently, so a result that fills the buffer may
    // be incomplete and is refused.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof executable))
        return;
    if (!HangWatchdog::prepare(QByteArray(executable, static_cast<int>(n))))
        return;

    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setObjectName(QStringLiteral("hangHeartbeat"));
    QObject::connect(timer, &QTimer::timeout, timer, &HangWatchdog::heartbeat);
    // Fires only while the event loop runs, which is what makes it a sign of life; the hang limit
    // of 4000 ms equals 16 missed beats.
    timer->start(250);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 262144);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    // Set before the thread exists; set afterwards, it could overwrite the false of a thread that
    // had already ended.
    shared.threadRunning = true;
    if (pthread_create(&thread, &attr, watchdogThread, nullptr) != 0)
        shared.threadRunning = false;
    pthread_attr_destroy(&attr);
}

void stopHangWatchdog()
{
    shared.stop.store(true);
}

// Returns at once for any other command line. Otherwise it never returns: the process exits with
// the dump's result code, which the waiting parent logs, taking 0 as written.
void runHangDumpHelperMode(int argc, char **argv)
{
    if ((argc != 4 && argc != 5) || std::strcmp(argv[1], "--write-hang-dump") != 0)
        return;
    char *end = nullptr;
    errno = 0;
    const unsigned long pid = std::strtoul(argv[2], &end, 10);
    // strtoul alone would accept leading blanks or a sign, so the first character must be a digit.
    // "12x" fails on the end check, and a value too large for the type on errno.
    const bool number = argv[2][0] >= '0' && argv[2][0] <= '9' && end && *end == '\0' && errno == 0
        && pid <= 0xffffffffUL;
    int code = HangDumpBadProcessId;
    if (number && pid != 0) {
        const QByteArray folder = QFile::encodeName(HangWatchdog::hangFolder());
        code = writeProcessDump(static_cast<quint32>(pid), argv[3], argc == 5 ? argv[4] : nullptr, folder.constData());
    }
    std::exit(code);
}
