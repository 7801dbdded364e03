/*
 * Checks the parsers behind the memory figures and the low-memory signal. Most tests pass in
 * literal text in the format of the kernel's meminfo, cgroup, process status and pressure files,
 * so their results do not depend on the machine. One test queries the running system and checks
 * only how its figures relate to each other.
 */
#include "TestMain.h"

#include "platform/LowMemorySignal.h"
#include "platform/SystemMemory.h"

namespace {
// The kernel's "kB" stands for 1024 bytes, so parsed figures are multiplied by this.
constexpr qint64 kKiB = 1024;
constexpr qint64 kGiB = 1073741824;
} // namespace

class TestSystemMemory : public QObject
{
    Q_OBJECT
private slots:
    void meminfoIsRead_data()
    {
        QTest::addColumn<QByteArray>("meminfo");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("available");
        // 16777216 kB times 1024 is 16 GiB, and 4194304 kB is 4 GiB. The small MemFree value would
        // show up if it were read in place of MemAvailable.
        QTest::newRow("typical") << QByteArray("MemTotal:       16777216 kB\nMemFree:  100 kB\nMemAvailable:    4194304 kB\n")
                                 << 16 * kGiB << 4 * kGiB;
        // One missing figure makes both -1, although MemTotal is readable here; MemFree does not
        // stand in for MemAvailable.
        QTest::newRow("no MemAvailable (old kernel)") << QByteArray("MemTotal: 1000 kB\nMemFree: 10 kB\n") << qint64(-1)
                                                      << qint64(-1);
        QTest::newRow("empty file") << QByteArray() << qint64(-1) << qint64(-1);
        // The same holds for a value that is no number: the readable MemAvailable is dropped with
        // it.
        QTest::newRow("garbage value") << QByteArray("MemTotal: lots kB\nMemAvailable: 5 kB\n") << qint64(-1)
                                       << qint64(-1);
    }
    void meminfoIsRead()
    {
        QFETCH(QByteArray, meminfo);
        const PhysicalMemory memory = parseMeminfo(meminfo);
        QTEST(memory.totalBytes, "total");
        QTEST(memory.availableBytes, "available");
    }

    void cgroupLimitCapsTheMachine_data()
    {
        // The text "max" means that the group has no limit, and then the use figure has no effect.
        QTest::addColumn<QByteArray>("memoryMax");
        QTest::addColumn<QByteArray>("memoryCurrent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("available");
        // Machine: 16 GiB total, 10 GiB available.
        QTest::newRow("no limit") << QByteArray("max\n") << QByteArray("123\n") << 16 * kGiB << 10 * kGiB;
        // Empty text leaves the machine's own figures as they are.
        QTest::newRow("no cgroup files") << QByteArray() << QByteArray() << 16 * kGiB << 10 * kGiB;
        // The limit becomes the total, and what is left of it, 4 - 1 = 3 GiB, replaces the larger
        // 10 GiB.
        QTest::newRow("4 GiB limit, 1 GiB used") << QByteArray("4294967296\n") << QByteArray("1073741824\n")
                                                 << 4 * kGiB << 3 * kGiB;
        // A limit of 32 GiB exceeds both machine figures, so neither changes. The texts also lack
        // the final newline, which must not matter.
        QTest::newRow("limit above the machine") << QByteArray("34359738368") << QByteArray("0") << 16 * kGiB
                                                 << 10 * kGiB;
        // Use can exceed the limit: 1 - 2 GiB would be negative, so the available figure stops at
        // 0.
        QTest::newRow("limit used up") << QByteArray("1073741824") << QByteArray("2147483648") << kGiB << qint64(0);
        // Unreadable use counts as none, which leaves the whole 2 GiB available.
        QTest::newRow("limit, use unreadable") << QByteArray("2147483648") << QByteArray() << 2 * kGiB << 2 * kGiB;
    }
    void cgroupLimitCapsTheMachine()
    {
        QFETCH(QByteArray, memoryMax);
        QFETCH(QByteArray, memoryCurrent);
        PhysicalMemory machine;
        machine.totalBytes = 16 * kGiB;
        machine.availableBytes = 10 * kGiB;
        const PhysicalMemory capped = applyCgroupLimit(machine, memoryMax, memoryCurrent);
        QTEST(capped.totalBytes, "total");
        QTEST(capped.availableBytes, "available");
    }

    void processStatusIsRead()
    {
        const QByteArray status("Name:\tcorvana\nVmHWM:\t  204800 kB\nVmRSS:\t  102400 kB\nRssAnon:\t   51200 kB\n"
                                "VmSwap:\t    1024 kB\n");
        const ProcessMemory memory = parseProcessStatus(status);
        QCOMPARE(memory.rssBytes, 102400 * kKiB);
        QCOMPARE(memory.peakRssBytes, 204800 * kKiB);
        // Private memory is the anonymous resident part plus what was swapped out: 51200 + 1024 =
        // 52224 kB.
        QCOMPARE(memory.privateBytes, (51200 + 1024) * kKiB);
        // Without text these figures are 0, not the -1 that parseMeminfo gives.
        const ProcessMemory none = parseProcessStatus(QByteArray());
        QCOMPARE(none.rssBytes, qint64(0));
        QCOMPARE(none.privateBytes, qint64(0));
    }

    void liveFiguresAreSane()
    {
        const PhysicalMemory machine = queryPhysicalMemory();
        // Needed before the comparison below, which would also hold if both figures were -1.
        QVERIFY(machine.isValid());
        QVERIFY(machine.availableBytes <= machine.totalBytes);
        const ProcessMemory process = queryProcessMemory();
        // Zero is what an empty status gives, so a positive figure shows that real text was read.
        QVERIFY(process.rssBytes > 0);
        QVERIFY(process.peakRssBytes >= process.rssBytes);
    }

    void pressureStallSetsTheLowMemorySignal_data()
    {
        QTest::addColumn<QByteArray>("pressure");
        QTest::addColumn<bool>("signalled");
        QTest::newRow("idle") << QByteArray("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"
                                            "full avg10=0.00 avg60=0.00 avg300=0.00 total=0\n")
                              << false;
        // Here "some" stands at 40.00 while "full", the share of time in which all non-idle tasks
        // stalled at once, is only 1.20. The "some" line alone must not signal.
        QTest::newRow("some stalls only") << QByteArray("some avg10=40.00 avg60=1.00 avg300=0.00 total=9\n"
                                                        "full avg10=1.20 avg60=0.00 avg300=0.00 total=3\n")
                                          << false;
        // A "full" avg10 of exactly 5.00 already signals, though "some" is lower than in the row
        // before.
        QTest::newRow("full stalls at the threshold") << QByteArray("some avg10=30.00 avg60=1.00 avg300=0.00 total=9\n"
                                                                    "full avg10=5.00 avg60=0.00 avg300=0.00 total=3\n")
                                                      << true;
        // A kernel may offer no pressure file; empty text then means no signal rather than an
        // error.
        QTest::newRow("no pressure file") << QByteArray() << false;
    }
    void pressureStallSetsTheLowMemorySignal()
    {
        QFETCH(QByteArray, pressure);
        QTEST(parseMemoryPressureStall(pressure), "signalled");
    }
};

CORVANA_TEST_MAIN(TestSystemMemory)
#include "tst_systemmemory.moc"
