// Classifies how much physical memory the system has left into three levels and tells
// listeners when the level changes. One monitor per process (instance()), created on
// first use; it samples every two seconds on the GUI thread and also counts the
// operating system's own low-memory signal. CORVANA_MEM_PRESSURE ("normal", "low" or
// "critical") forces a level for diagnosis.
#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QTimer>

#include <functional>

Q_DECLARE_LOGGING_CATEGORY(lcMemPressure)

class MemoryPressure : public QObject
{
    Q_OBJECT
public:
    enum Level { Normal = 0, Low = 1, Critical = 2 };
    Q_ENUM(Level)

    // One reading of the system: bytes available and in total (-1 for both when the
    // query failed) and whether the system signals low memory itself.
    struct Sample
    {
        qint64 availableBytes = -1;
        qint64 totalBytes = -1;
        bool lowMemorySignal = false;
    };
    using Sampler = std::function<Sample()>;

    // The process-wide monitor, sampling the real system; never destroyed before exit.
    static MemoryPressure *instance();

    // A monitor reading `sampler` (the system when empty). Reads CORVANA_MEM_PRESSURE,
    // takes the first sample and starts the two-second poll.
    explicit MemoryPressure(Sampler sampler = Sampler(), QObject *parent = nullptr);

    Level level() const { return currentLevel; }
    // "normal", "low", "critical"; "?" for anything else.
    static const char *levelName(int level);
    // The next level after `old` for one sample, with the hysteresis of the thresholds:
    // Critical below 10 % or 1 GiB available, left above 12 % and 1.25 GiB; Low below
    // 20 % or 2 GiB, left above 25 % and 2.5 GiB. A failed reading gives Normal, which the
    // system's low-memory signal raises to Low.
    static Level classify(Level old, const Sample &sample);

    // Replaces the source of readings (tests drive the monitor through it); the next
    // poll uses it.
    void setSampler(Sampler sampler);
    // Takes one sample; emits levelChanged when the level moved.
    void poll();

    qint64 availableBytes() const { return lastAvailable; }
    qint64 totalBytes() const { return lastTotal; }
    bool isForced() const { return forced; }

signals:
    void levelChanged(MemoryPressure::Level level);

private:
    QTimer pollTimer;
    Level currentLevel = Normal;
    qint64 lastAvailable = -1;
    qint64 lastTotal = -1;
    bool forced = false;
    Level forcedLevel = Normal;
    Sampler sampler;
};
