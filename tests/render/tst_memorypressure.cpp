/*
 * Feeds MemoryPressure made-up memory samples and checks the level it derives, how it signals and
 * logs a change, and how an environment variable overrides it. A test sets the fake sample first,
 * then builds the monitor or calls poll(), and only then reads the level. The last test uses the
 * process-wide instance instead and follows a level change into the SourceCache of a canvas.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "render/MemoryPressure.h"
#include "render/SourceCache.h"

#include <QSettings>
#include <QSignalSpy>

namespace {

constexpr qint64 kGiB = 1073741824;

// The fraction of a byte is cut off. Expected values go through this same conversion, so they can
// be compared exactly.
qint64 gib(double value)
{
    return qint64(value * double(kGiB));
}

// A sampler the test steers by changing `sample`.
struct FakeSystem
{
    MemoryPressure::Sample sample;
    // The returned function holds a pointer to this object, not a copy of the sample: later
    // changes reach the monitor at its next poll, and the object must outlive every use of the
    // function.
    MemoryPressure::Sampler sampler()
    {
        return [this] { return sample; };
    }
    // Leaving out `signal` clears a signal set earlier.
    void set(double totalGiB, double availableGiB, bool signal = false)
    {
        sample.totalBytes = gib(totalGiB);
        sample.availableBytes = gib(availableGiB);
        sample.lowMemorySignal = signal;
    }
    // A default-constructed Sample stands for a query that gave no sizes; only the signal is left
    // to decide the level.
    void fail(bool signal)
    {
        sample = MemoryPressure::Sample();
        sample.lowMemorySignal = signal;
    }
};

} // namespace

class TestMemoryPressure : public QObject
{
    Q_OBJECT
private slots:
    // A value inherited from the shell would force the level and override the samples.
    void init() { qunsetenv("CORVANA_MEM_PRESSURE"); }
    void cleanup() { qunsetenv("CORVANA_MEM_PRESSURE"); }

    // `available` and `levels` run in parallel, one poll per entry. In the first row 1.5 of 16 GiB
    // (9.4 %) is critical, 1.8 (11.3 %) is not enough to leave it, 2.2 (13.8 %) gives low and 4.5
    // (28 %) normal.
    void levelsMoveWithHysteresis_data()
    {
        QTest::addColumn<double>("totalGiB");
        QTest::addColumn<QList<double>>("available");
        QTest::addColumn<QList<int>>("levels");
        // Each row starts from Normal and takes the samples in order.
        QTest::newRow("16 GiB falling then recovering")
            << 16.0 << QList<double>{1.5, 1.8, 2.2, 4.5} << QList<int>{2, 2, 1, 0};
        // 3 of 64 GiB is 4.7 %, although the amount itself is far above 1 GiB.
        QTest::newRow("64 GiB with 3 GiB: the fraction alone is critical") << 64.0 << QList<double>{3.0}
                                                                            << QList<int>{2};
        QTest::newRow("10 GiB at 21 % stays normal, at 19 % low") << 10.0 << QList<double>{2.1, 1.9}
                                                                  << QList<int>{0, 1};
        // With 10 GiB both limits fall on the same point, 2.5 GiB, so 2.4 stays low and 2.6 leaves
        // it.
        QTest::newRow("low is left only above 25 % and 2.5 GiB")
            << 10.0 << QList<double>{1.9, 2.4, 2.6} << QList<int>{1, 1, 0};
        QTest::newRow("critical exit straight to normal") << 16.0 << QList<double>{0.9, 8.0} << QList<int>{2, 0};
        // 1.3 GiB passes both exit limits but is only 13 % of the total, so the level drops to low
        // and not to normal.
        QTest::newRow("critical stays until 12 % and 1.25 GiB")
            << 10.0 << QList<double>{0.9, 1.15, 1.3} << QList<int>{2, 2, 1};
        // 0.99 of 2 GiB is almost half the memory; here the absolute amount decides, not the
        // fraction.
        QTest::newRow("under 1 GiB is critical on a small machine") << 2.0 << QList<double>{0.99} << QList<int>{2};
    }
    void levelsMoveWithHysteresis()
    {
        QFETCH(double, totalGiB);
        QFETCH(QList<double>, available);
        QFETCH(QList<int>, levels);
        FakeSystem system;
        system.set(totalGiB, totalGiB);
        MemoryPressure monitor(system.sampler());
        // No poll has run yet: the constructor itself takes the first sample.
        QCOMPARE(monitor.level(), MemoryPressure::Normal);
        for (int i = 0; i < available.size(); ++i) {
            system.set(totalGiB, available[i]);
            monitor.poll();
            QCOMPARE(int(monitor.level()), levels[i]);
            QCOMPARE(monitor.availableBytes(), gib(available[i]));
        }
    }

    void failedQueryAndTheSystemSignal_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("signal");
        QTest::addColumn<int>("level");
        QTest::newRow("failed query") << true << false << int(MemoryPressure::Normal);
        QTest::newRow("failed query, low-memory signal") << true << true << int(MemoryPressure::Low);
        QTest::newRow("plenty, low-memory signal") << false << true << int(MemoryPressure::Low);
    }
    void failedQueryAndTheSystemSignal()
    {
        QFETCH(bool, failed);
        QFETCH(bool, signal);
        FakeSystem system;
        system.set(16, 1.5); // start critical, so that every row is a change
        MemoryPressure monitor(system.sampler());
        QCOMPARE(monitor.level(), MemoryPressure::Critical);
        if (failed)
            system.fail(signal);
        else
            system.set(16, 12, signal);
        monitor.poll();
        QTEST(int(monitor.level()), "level");
        if (failed) {
            // After a failed query the sizes read -1, which keeps "unknown" apart from zero bytes,
            // and the earlier 1.5 GiB is not kept.
            QCOMPARE(monitor.availableBytes(), qint64(-1));
            QCOMPARE(monitor.totalBytes(), qint64(-1));
        }
    }

    void changesAreSignalledAndLogged()
    {
        FakeSystem system;
        system.set(16, 8);
        MemoryPressure monitor(system.sampler());
        QSignalSpy spy(&monitor, &MemoryPressure::levelChanged);
        monitor.poll(); // no change, no signal
        QCOMPARE(spy.count(), 0);
        system.set(16, 1.5, true);
        // The expectation has to be registered before the poll that logs, and the test fails if
        // the message never comes. 1.5 GiB is 1536 MB and 16 GiB is 16384 MB.
        QTest::ignoreMessage(QtInfoMsg,
                             "memory pressure normal -> critical: available 1536 MB of 16384 MB (OS low-memory notification)");
        monitor.poll();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<MemoryPressure::Level>(), MemoryPressure::Critical);
    }

    void environmentForcesALevel_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<int>("level"); // with samples that say critical
        QTest::addColumn<int>("after"); // once the samples say plenty
        QTest::newRow("critical with blanks and capitals")
            << QByteArray("  Critical ") << true << int(MemoryPressure::Critical) << int(MemoryPressure::Critical);
        QTest::newRow("low") << QByteArray("low") << true << int(MemoryPressure::Low) << int(MemoryPressure::Low);
        QTest::newRow("normal, despite the system signal")
            << QByteArray("normal") << true << int(MemoryPressure::Normal) << int(MemoryPressure::Normal);
        QTest::newRow("unknown word: samples rule")
            << QByteArray("high") << false << int(MemoryPressure::Critical) << int(MemoryPressure::Normal);
    }
    void environmentForcesALevel()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, forced);
        // Set before the monitor is built, because the constructor reads it and logs the outcome.
        qputenv("CORVANA_MEM_PRESSURE", value);
        if (forced) {
            const QByteArray line = "level forced to " + value.trimmed().toLower() + " by CORVANA_MEM_PRESSURE";
            QTest::ignoreMessage(QtInfoMsg, line.constData());
        } else {
            QTest::ignoreMessage(QtWarningMsg, "ignoring CORVANA_MEM_PRESSURE = \"high\" (expected normal|low|critical)");
        }
        FakeSystem system;
        // Critical by amount and with the system signal on, so a forced low or normal has to win
        // over both.
        system.set(16, 1.5, true);
        MemoryPressure monitor(system.sampler());
        QCOMPARE(monitor.isForced(), forced);
        QTEST(int(monitor.level()), "level");
        system.set(16, 12);
        monitor.poll();
        QTEST(int(monitor.level()), "after");
    }

    void levelNames()
    {
        QCOMPARE(MemoryPressure::levelName(MemoryPressure::Normal), "normal");
        QCOMPARE(MemoryPressure::levelName(MemoryPressure::Low), "low");
        QCOMPARE(MemoryPressure::levelName(MemoryPressure::Critical), "critical");
        // A number outside the enum gives a placeholder.
        QCOMPARE(MemoryPressure::levelName(7), "?");
    }

    void sourceCachesFollowTheProcessMonitor()
    {
        QSettings().setValue(QStringLiteral("memory/level"), 3);
        FakeSystem system;
        system.set(16, 8);
        MemoryPressure *monitor = MemoryPressure::instance();
        QCOMPARE(MemoryPressure::instance(), monitor);
        // The instance is shared by the whole process, so the fake sampler stays installed until
        // it is replaced at the end.
        monitor->setSampler(system.sampler());
        // Brings the level to normal whatever the real memory of the machine gave before.
        monitor->poll();
        QCOMPARE(monitor->level(), MemoryPressure::Normal);

        ImageCanvas canvas;
        SourceCache *cache = canvas.sourceCache;
        QCOMPARE(cache->pressureLevel, MemoryPressure::Normal);
        // The floor and the delay are static, shared by all caches, while the level is read from
        // this canvas's own cache.
        QCOMPARE(SourceCache::residentFloor(), 2048);
        QCOMPARE(SourceCache::coldAfterMs(), 60000);

        system.set(16, 1.5);
        QTest::ignoreMessage(QtInfoMsg, "memory pressure critical: resident floor 2048 -> 512 px, cold after 60.0 -> 2.0 s");
        monitor->poll();
        QCOMPARE(cache->pressureLevel, MemoryPressure::Critical);
        QCOMPARE(SourceCache::residentFloor(), 512);
        QCOMPARE(SourceCache::coldAfterMs(), 2000);

        // 13.8 % is enough to leave critical but below the 25 % needed for normal, which gives the
        // middle values.
        system.set(16, 2.2);
        monitor->poll();
        QCOMPARE(cache->pressureLevel, MemoryPressure::Low);
        QCOMPARE(SourceCache::residentFloor(), 1024);
        QCOMPARE(SourceCache::coldAfterMs(), 5000);

        system.set(16, 8);
        monitor->poll();
        QCOMPARE(SourceCache::residentFloor(), 2048);
        QCOMPARE(SourceCache::coldAfterMs(), 60000);
        // The installed function points into `system`, which is destroyed on return while the
        // instance lives on.
        monitor->setSampler(MemoryPressure::Sampler());
    }
};

CORVANA_TEST_MAIN(TestMemoryPressure)
#include "tst_memorypressure.moc"
