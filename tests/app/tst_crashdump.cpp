// Crash reports, from the outside: a small program on the library installs the crash
// handler and then fails; the test reads what it left behind.
#include "TestMain.h"

#include "TmpfsMount.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

using namespace corvana::test;

namespace {

// The outcome of one run of the crash child. The defaults stand for a child that never started: -1
// is neither QProcess::NormalExit (0) nor CrashExit (1), so a comparison with either fails.
struct ChildRun
{
    int exitStatus = -1;
    // The number of the signal that ended the child, 0 when none did.
    int signal = 0;
    qint64 pid = 0;
    QString standardError;
};

// Runs the crash child with its state folder below `stateHome`. The sanitizers leave the
// fatal signals to the program's own handler, and without a display the notice goes to
// standard error only.
ChildRun runChild(const QString &mode, const QString &stateHome)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:"
                              "allow_user_segv_handler=1:detect_leaks=0"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("CORVANA_CRASH_CHILD"), {mode});
    ChildRun run;
    if (!process.waitForStarted(10000))
        return run;
    // Taken while the child is known to have started, since QProcess gives 0 once the process has
    // ended; the report's file name is checked against it.
    run.pid = process.processId();
    // The result is not looked at: a child still running after a minute has no CrashExit status,
    // so its signal stays 0 and the callers' comparisons fail.
    process.waitForFinished(60000);
    run.exitStatus = process.exitStatus();
    // On Unix QProcess puts the signal number in exitCode() after a crash; after a normal exit the
    // same call gives the program's own code, which must not pass for a signal.
    run.signal = process.exitStatus() == QProcess::CrashExit ? process.exitCode() : 0;
    run.standardError = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString crashFolder(const QString &stateHome)
{
    return stateHome + QStringLiteral("/Corvana/crashes");
}

// The permission bits alone, without the file type, or -1 when stat fails, which equals no mode.
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestCrashDump : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A failure here keeps the other tests from running, so runChild can count on the
        // program's path.
        QVERIFY2(QFileInfo(qEnvironmentVariable("CORVANA_CRASH_CHILD")).isExecutable(),
                 "CORVANA_CRASH_CHILD must name the crash child");
    }

    void crashWritesOneReportAndEndsByTheSignal_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("write through null") << "null" << SIGSEGV << "";
        QTest::newRow("abort") << "abort" << SIGABRT << "";
        QTest::newRow("uncaught exception") << "throw" << SIGABRT << "std::terminate";
        QTest::newRow("pure virtual call") << "purevirtual" << SIGABRT << "std::terminate";
        QTest::newRow("main stack overflow") << "stackoverflow" << SIGSEGV << "";
        QTest::newRow("two threads at once") << "twothreads" << SIGSEGV << "";
    }
    void crashWritesOneReportAndEndsByTheSignal()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(QString, reason);
        // A fresh folder for each row, so the single report counted below can only come from this
        // run. The crash folder is not made here: its mode, checked below, is the one the child
        // gave it.
        QTemporaryDir state;
        const ChildRun run = runChild(mode, state.path());
        QCOMPARE(run.exitStatus, int(QProcess::CrashExit));
        QCOMPARE(run.signal, signal);

        const QString folder = crashFolder(state.path());
        const QStringList dumps = QDir(folder).entryList(QDir::Files);
        QCOMPARE(dumps.size(), 1);
        // The version is spelled out, so a report named with another one fails here. The process
        // id at the end ties the file to this child.
        const QRegularExpression name(
            QStringLiteral("^Corvana-1\\.0\\.9-\\d{8}-\\d{6}-%1\\.dmp$").arg(run.pid));
        QVERIFY2(name.match(dumps.first()).hasMatch(), qPrintable(dumps.first()));
        const QString path = folder + QLatin1Char('/') + dumps.first();
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(folder), 0700);

        const QString report = readFile(path);
        // The bracket closes the number: a search for signal 1 would not match a report of signal
        // 11.
        QVERIFY2(report.contains(QStringLiteral("signal %1 (").arg(signal)), qPrintable(report.left(400)));
        QVERIFY(report.contains(reason));
        // A backtrace of at least a few frames, and the memory map naming the program.
        const int backtrace = report.indexOf(QStringLiteral("\nbacktrace\n"));
        const int map = report.indexOf(QStringLiteral("\nmemory map\n"));
        QVERIFY(backtrace > 0 && map > backtrace);
        // The slice begins at the newline before the heading and stops short of the one before the
        // memory map. Four newlines are thus the two around the heading and two more, which means
        // at least three lines below it.
        QVERIFY(report.mid(backtrace, map - backtrace).count(QLatin1Char('\n')) >= 4);
        // Searched from the map's heading on, as a frame of the backtrace could name the program
        // too.
        QVERIFY(report.mid(map).contains(QStringLiteral("corvana_crashchild")));

        QVERIFY2(run.standardError.contains(QStringLiteral("A crash report was saved to:\n") + path),
                 qPrintable(run.standardError));
    }

    void startKeepsTheFiveNewestReports()
    {
        QTemporaryDir state;
        const QString folder = crashFolder(state.path());
        QVERIFY(QDir().mkpath(folder));
        // Days in the past and a minute apart, so old-0 is the oldest, old-6 the newest, and the
        // report of the coming crash newer than them all.
        const QDateTime base = QDateTime::currentDateTime().addDays(-10);
        for (int i = 0; i < 7; ++i) {
            QFile file(folder + QStringLiteral("/old-%1.dmp").arg(i));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old report");
            // Written out first: a flush at close would give the file the current time.
            QVERIFY(file.flush());
            QVERIFY(file.setFileTime(base.addSecs(i * 60), QFileDevice::FileModificationTime));
        }
        const ChildRun run = runChild(QStringLiteral("null"), state.path());
        QCOMPARE(run.signal, SIGSEGV);
        QStringList left = QDir(folder).entryList({QStringLiteral("old-*.dmp")}, QDir::Files, QDir::Name);
        QCOMPARE(left, QStringList({"old-2.dmp", "old-3.dmp", "old-4.dmp", "old-5.dmp", "old-6.dmp"}));
        // Five old reports and the new one: the old ones are thinned out before the crash adds its
        // own. Thinning to five afterwards would leave only four old ones.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 6);
    }

    void readOnlyFolderGivesTheSecondNoticeAndNoFile()
    {
        TmpfsMount mount(1 << 20);
        QVERIFY2(mount.isMounted(), qPrintable(mount.error()));
        // Made while the mount can still be written to, so what fails in the child is writing the
        // report, not a missing folder. A read-only mount refuses that even to root, which
        // permission bits would not.
        QVERIFY(QDir().mkpath(crashFolder(mount.path())));
        QVERIFY(mount.remountReadOnly());
        const ChildRun run = runChild(QStringLiteral("null"), mount.path());
        // A report that cannot be saved must not change how the process ends.
        QCOMPARE(run.signal, SIGSEGV);
        QVERIFY2(run.standardError.contains(
                     QStringLiteral("Corvana has crashed unexpectedly.\n\n(A crash report could not be saved.)")),
                 qPrintable(run.standardError));
        QVERIFY(QDir(crashFolder(mount.path())).entryList(QDir::Files).isEmpty());
    }
};

CORVANA_TEST_MAIN(TestCrashDump)
#include "tst_crashdump.moc"
