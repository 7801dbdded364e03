/*
 * Samples physical memory on a timer, sorts each sample into one of three pressure levels and
 * emits levelChanged when the level moves. poll() drives it: it calls the sampler, passes the
 * result with the current level to classify(), and stores what comes back. Since the old level
 * feeds the next decision, the same sample can give different levels depending on what preceded
 * it. An environment variable can pin the level; samples then still refresh the stored figures but
 * no longer choose the level.
 */
#include "render/MemoryPressure.h"

#include "platform/LowMemorySignal.h"
#include "platform/SystemMemory.h"

Q_LOGGING_CATEGORY(lcMemPressure, "corvana.mempressure", QtInfoMsg)

namespace {

constexpr qint64 kGiB = 1073741824;
// Entry and exit thresholds: a level is entered at one pair and left only at a wider
// one, so a machine hovering near a threshold does not flap between levels.
constexpr double kCriticalEnterFraction = 0.10;
// Fraction and bytes work as a pair: falling below either enters the level, while leaving needs
// both exit values exceeded. With 64 GiB installed the 10 % limit (6.4 GiB) decides; with 4 GiB it
// is the 1 GiB floor.
constexpr qint64 kCriticalEnterBytes = kGiB;
constexpr double kCriticalExitFraction = 0.12;
constexpr qint64 kCriticalExitBytes = kGiB + kGiB / 4;
constexpr double kLowEnterFraction = 0.20;
constexpr qint64 kLowEnterBytes = 2 * kGiB;
constexpr double kLowExitFraction = 0.25;
constexpr qint64 kLowExitBytes = 2 * kGiB + kGiB / 2;
constexpr int kPollIntervalMs = 2000;

MemoryPressure::Sample systemSample()
{
    const PhysicalMemory memory = queryPhysicalMemory();
    MemoryPressure::Sample sample;
    if (memory.isValid()) {
        sample.availableBytes = memory.availableBytes;
        sample.totalBytes = memory.totalBytes;
    }
    sample.lowMemorySignal = lowMemorySignalled();
    return sample;
}

} // namespace

MemoryPressure *MemoryPressure::instance()
{
    // Created on first use and deliberately never destroyed: source caches of every
    // window hold connections to it until the process ends.
    static MemoryPressure *monitor = new MemoryPressure();
    return monitor;
}

MemoryPressure::MemoryPressure(Sampler samplerIn, QObject *parent)
    : QObject(parent)
    , sampler(samplerIn ? std::move(samplerIn) : Sampler(systemSample))
{
    qRegisterMetaType<MemoryPressure::Level>();
    const QByteArray forcedName = qgetenv("CORVANA_MEM_PRESSURE").trimmed().toLower();
    if (!forcedName.isEmpty()) {
        const Level levels[] = {Normal, Low, Critical};
        for (Level candidate : levels) {
            if (forcedName == levelName(candidate)) {
                forced = true;
                forcedLevel = candidate;
            }
        }
        if (forced)
            qCInfo(lcMemPressure) << "level forced to" << levelName(forcedLevel) << "by CORVANA_MEM_PRESSURE";
        else
            qCWarning(lcMemPressure) << "ignoring CORVANA_MEM_PRESSURE =" << forcedName << "(expected normal|low|critical)";
    }
    pollTimer.setTimerType(Qt::VeryCoarseTimer);
    pollTimer.setInterval(kPollIntervalMs);
    connect(&pollTimer, &QTimer::timeout, this, &MemoryPressure::poll);
    // This first poll runs before a caller can connect, so a level change found here reaches no
    // slot.
    poll();
    pollTimer.start();
}

const char *MemoryPressure::levelName(int level)
{
    switch (level) {
    case Normal:
        return "normal";
    case Low:
        return "low";
    case Critical:
        return "critical";
    default:
        return "?";
    }
}

// Example with 16 GiB in total: 3.5 GiB available (about 22 %) stays Normal coming from Normal,
// but stays Low coming from Low, which needs more than 25 %. From Critical, 1.8 GiB (11.25 %)
// stays Critical, 3 GiB gives Low and 5 GiB goes straight to Normal.
MemoryPressure::Level MemoryPressure::classify(Level old, const Sample &sample)
{
    Level next = Normal;
    // Without usable figures the old level is dropped and the result is Normal, unless the signal
    // below raises it.
    if (sample.availableBytes >= 0 && sample.totalBytes > 0) {
        const qint64 available = sample.availableBytes;
        const double r = double(available) / double(sample.totalBytes);
        const bool criticalEnter = r < kCriticalEnterFraction || available < kCriticalEnterBytes;
        const bool criticalExit = r > kCriticalExitFraction && available > kCriticalExitBytes;
        const bool lowEnter = r < kLowEnterFraction || available < kLowEnterBytes;
        const bool lowExit = r > kLowExitFraction && available > kLowExitBytes;
        if (criticalEnter)
            next = Critical;
        else if (old == Critical)
            next = !criticalExit ? Critical : (lowExit ? Normal : Low);
        else if (old == Low)
            next = lowExit ? Normal : Low;
        else
            next = lowEnter ? Low : Normal;
    }
    // The signal only lifts Normal to Low; it neither causes Critical nor softens it.
    if (sample.lowMemorySignal && next == Normal)
        next = Low;
    return next;
}

void MemoryPressure::setSampler(Sampler samplerIn)
{
    sampler = samplerIn ? std::move(samplerIn) : Sampler(systemSample);
}

void MemoryPressure::poll()
{
    const Sample sample = sampler();
    const bool valid = sample.availableBytes >= 0 && sample.totalBytes > 0;
    lastAvailable = valid ? sample.availableBytes : -1;
    lastTotal = valid ? sample.totalBytes : -1;
    const bool notified = sample.lowMemorySignal;
    // A forced level ignores the system's signal as well.
    const Level next = forced ? forcedLevel : classify(currentLevel, sample);
    if (next == currentLevel)
        return;
    const Level old = currentLevel;
    // Stored before the emit, so a directly connected slot already sees the new level.
    currentLevel = next;
    // Dividing -1 would give 0, so the unknown marker is passed through unchanged.
    const qint64 availableMb = lastAvailable < 0 ? -1 : lastAvailable / 1048576;
    const qint64 totalMb = lastTotal < 0 ? -1 : lastTotal / 1048576;
    qCInfo(lcMemPressure).nospace().noquote()
        << "memory pressure " << levelName(old) << " -> " << levelName(next) << ": available " << availableMb
        << " MB of " << totalMb << " MB" << (notified ? " (OS low-memory notification)" : "");
    emit levelChanged(next);
}
