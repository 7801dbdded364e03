// The hang watchdog on an injected clock, its status text with the main window's
// statistics, the hang-dump mode of the program, and a real blocked GUI thread.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "app/HangWatchdog.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"

#include <QDir>
#include <QGraphicsScene>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvana::test;

namespace {

// Time in ms for the tests on the injected clock. It moves only when a test moves it and
// freshSession() does not reset it, so tests of blocks rely on differences, not on absolute
// values.
std::atomic<quint64> fakeNow{1000000};
quint64 fakeTick() { return fakeNow.load(); }

QString readFile(const QString &path)
{
    // A file that cannot be opened reads as empty, so callers may poll for a log that does not
    // exist yet.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString logPath() { return HangWatchdog::hangFolder() + QStringLiteral("/hang_log.txt"); }

QStringList logLines()
{
    // Empty parts are dropped so that the newline at the end of the log does not count as a line.
    return readFile(logPath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList linesContaining(const QString &text)
{
    // Matches a case-sensitive substring, so "HANG" finds both the start and the end lines of
    // hangs.
    return logLines().filter(text);
}

QStringList hangDumps()
{
    return QDir(HangWatchdog::hangFolder()).entryList({QStringLiteral("*.dmp")}, QDir::Files, QDir::Name);
}

int modeOf(const QString &path)
{
    struct stat st {};
    // lstat() looks at a link itself instead of its target. The -1 for a missing file equals no
    // permission value, so a comparison with 0600 or 0700 then fails.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Advances the clock in the watchdog's 500 ms steps, polling after each, while the GUI
// thread gives no heartbeat.
void blockFor(quint64 ms)
{
    // The clock moves before each poll, so 5000 ms makes ten polls, the last one at exactly 5000.
    // Everything runs on the calling thread without real waiting.
    for (quint64 t = 0; t < ms; t += 500) {
        fakeNow += 500;
        HangWatchdog::poll();
    }
}

// The GUI thread beats again; the next poll sees it.
void resume()
{
    // The beat comes before the clock step, so the block ends at the time of the beat. After
    // blockFor(5000) the log must therefore say 5000 ms, although the poll that notices it runs at
    // 5500.
    HangWatchdog::heartbeat();
    fakeNow += 500;
    HangWatchdog::poll();
}

// A fresh watchdog session (without its thread and timer) on the injected clock, with
// the program itself as the dump child.
void freshSession()
{
    // Removing the folder lets each test count log lines and dumps from zero. The clock is
    // injected before prepare() and the first heartbeat, and that heartbeat is the point from
    // which blockFor() measures.
    QDir(HangWatchdog::hangFolder()).removeRecursively();
    HangWatchdog::setTickSource(&fakeTick);
    QVERIFY(HangWatchdog::prepare(QFile::encodeName(qEnvironmentVariable("CORVANA_EXECUTABLE"))));
    HangWatchdog::heartbeat();
}

struct DumpRun
{
    int exitCode = -1;
    bool finished = false;
};

DumpRun runDumpMode(const QStringList &arguments)
{
    QProcess process;
    process.start(qEnvironmentVariable("CORVANA_EXECUTABLE"), QStringList{QStringLiteral("--write-hang-dump")} + arguments);
    DumpRun run;
    // True only if the child ended by itself within 30 seconds; the exit code means something only
    // in that case. The child is started directly from here, so getpid() of the test is its
    // parent's pid.
    run.finished = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}

} // namespace

// Tests the watchdog in three ways: by calling poll() by hand on the fake clock, by starting its
// real thread and timer, and by running the program or a helper as a child process. The watchdog's
// functions are static, so its state outlives a single test. The tests that look into this
// process's hang folder therefore empty it first and set up the clock or session they need.
class TestHangWatchdog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // An unset variable gives an empty path, which is not executable. A failure here makes Qt
        // Test skip the other tests, so a missing program is reported once, at the start.
        QVERIFY(QFileInfo(qEnvironmentVariable("CORVANA_EXECUTABLE")).isExecutable());
        QVERIFY(QFileInfo(qEnvironmentVariable("CORVANA_CRASH_CHILD")).isExecutable());
    }

    // Runs first: the breadcrumb ring is process-wide and must hold only these two.
    void statusTextShowsTheBoardAndTheRecentActions()
    {
        HangWatchdog::setTickSource(&fakeTick);
        // No provider and no heartbeat yet: nothing is known.
        QCOMPARE(HangWatchdog::formatStatus(), QByteArray("items ?, selected ?, zoom ?"));

        {
            // The inner block destroys the window before the last check, which needs a heartbeat
            // without a board.
            MainWindow window;
            window.show();
            ImageCanvas *canvas = window.canvas;
            // An untransformed view is what the status has to call "zoom 100%".
            canvas->resetTransform();
            // Three selected images first (their selection may add overlay items to the
            // scene), then unselected ones until the scene holds 152 items.
            for (int i = 0; i < 3; ++i) {
                auto *item = new MovableImageItem(solidImage(QSize(8, 8)));
                canvas->addItemToScene(item, false);
                item->setSelected(true);
            }
            QCoreApplication::processEvents();
            while (canvas->scene->items().size() < 152)
                canvas->addItemToScene(new MovableImageItem(solidImage(QSize(8, 8))), false);
            QCoreApplication::processEvents();
            // The loop stops at 152 or more, so this catches an addition that put several items
            // into the scene at once.
            QCOMPARE(canvas->scene->items().size(), 152);
            QCOMPARE(canvas->selectedBoardItemCount(), 3);

            // The breadcrumbs get their times from the fake clock: 498380 and 498466, read at
            // 500000, give ages of 1620 and 1534 ms. The status lists the newest first, the
            // reverse of the order recorded here.
            fakeNow = 500000 - 1620;
            recordBreadcrumb("press:L");
            fakeNow = 500000 - 1534;
            recordBreadcrumb("copy");
            fakeNow = 500000;
            // The item, selection and zoom figures are taken at a heartbeat, so it has to come
            // after the scene is complete.
            HangWatchdog::heartbeat();
            QCOMPARE(HangWatchdog::formatStatus(),
                     QByteArray("items 152, selected 3, zoom 100% | recent: copy (1534 ms ago), press:L (1620 ms ago)"));
        }
        // The window is gone: the heartbeat no longer reads its board, the last figures stay.
        HangWatchdog::heartbeat();
        QVERIFY(HangWatchdog::formatStatus().startsWith("items 152, selected 3, zoom 100% | recent: copy"));
    }

    void switchedOffByTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        // Only the value "1" switches the watchdog off; "0" and "yes" leave it on.
        QTest::newRow("1") << QByteArray("1") << false;
        QTest::newRow("0") << QByteArray("0") << true;
        QTest::newRow("yes") << QByteArray("yes") << true;
    }
    void switchedOffByTheEnvironment()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        // Takes out fakeTick, whose time stands still unless a test moves it, before the real
        // thread starts.
        HangWatchdog::setTickSource(nullptr);
        QDir(HangWatchdog::hangFolder()).removeRecursively();
        qputenv("CORVANA_NO_HANG_WATCHDOG", value);
        startHangWatchdog();
        // Unset before the first check, because a failing check returns at once and would leave
        // the variable set for later tests and the children that inherit it.
        qunsetenv("CORVANA_NO_HANG_WATCHDOG");
        auto *timer = qApp->findChild<QTimer *>(QStringLiteral("hangHeartbeat"));
        // The folder was removed above, so its existence shows whether the start got as far as
        // creating it.
        QCOMPARE(QFileInfo::exists(HangWatchdog::hangFolder()), on);
        QCOMPARE(timer != nullptr, on);
        QCOMPARE(HangWatchdog::isThreadRunning(), on);
        if (on) {
            QCOMPARE(modeOf(HangWatchdog::hangFolder()), 0700);
            QVERIFY(timer->isActive());
            QCOMPARE(linesContaining(QStringLiteral("SESSION start: Corvana 1.0.9, pid %1").arg(getpid())).size(), 1);
        }
        stopHangWatchdog();
        // Waits for the thread to end so that it does not run on into the tests that poll by hand.
        // Deleting the timer, or null when switched off, keeps findChild() in the next row from
        // finding an old one.
        QTRY_VERIFY_WITH_TIMEOUT(!HangWatchdog::isThreadRunning(), 2000);
        delete timer;
    }

    void fiveSecondBlockIsLoggedAndDumpedOnce()
    {
        freshSession();
        recordBreadcrumb("drop");
        blockFor(5000);
        resume();
        const QStringList start = linesContaining(QStringLiteral("HANG #1 start"));
        QCOMPARE(start.size(), 1);
        const QRegularExpression blocked(QStringLiteral("unresponsive for (\\d+) ms \\| items "));
        const QRegularExpressionMatch match = blocked.match(start.first());
        QVERIFY2(match.hasMatch(), qPrintable(start.first()));
        // The start line is written while the block still lasts, so its figure only has a lower
        // bound. The end line below knows the whole length and is compared exactly.
        QVERIFY(match.captured(1).toInt() >= 4000);
        QVERIFY(start.first().contains(QStringLiteral("recent: drop (")));
        QCOMPARE(linesContaining(QStringLiteral("HANG #1 end: GUI thread was blocked for 5000 ms")).size(), 1);
        QCOMPARE(linesContaining(QStringLiteral("dump 1 written in")).size(), 1);

        const QStringList dumps = hangDumps();
        QCOMPARE(dumps.size(), 1);
        // After the version come eight and six digits, this process's pid, then the number of the
        // hang and the number of the dump within it: h1-1.
        QVERIFY2(QRegularExpression(QStringLiteral("^Corvana-1\\.0\\.9-hang-\\d{8}-\\d{6}-%1-h1-1\\.dmp$").arg(getpid()))
                     .match(dumps.first()).hasMatch(), qPrintable(dumps.first()));
        const QString dump = HangWatchdog::hangFolder() + QLatin1Char('/') + dumps.first();
        QCOMPARE(modeOf(dump), 0600);
        const QString text = readFile(dump);
        QVERIFY(text.startsWith(QStringLiteral("items ")));
        // On Linux the main thread's id equals the process id, so this section is that of the
        // blocked GUI thread.
        QVERIFY(text.contains(QStringLiteral("== thread %1\n").arg(getpid())));
    }

    void fifteenSecondBlockGetsASecondDump()
    {
        freshSession();
        // One unbroken block of thirty polls stays hang #1, so the two files differ in their last
        // number: h1-1 and h1-2.
        blockFor(15000);
        resume();
        const QStringList dumps = hangDumps();
        QCOMPARE(dumps.size(), 2);
        QVERIFY(dumps.at(0).endsWith(QStringLiteral("-h1-1.dmp")) || dumps.at(1).endsWith(QStringLiteral("-h1-1.dmp")));
        QVERIFY(dumps.at(0).endsWith(QStringLiteral("-h1-2.dmp")) || dumps.at(1).endsWith(QStringLiteral("-h1-2.dmp")));
        QCOMPARE(linesContaining(QStringLiteral("HANG #1 end: GUI thread was blocked for 15000 ms")).size(), 1);
    }

    void fourthHangIsLoggedWithoutADump()
    {
        freshSession();
        for (int hang = 0; hang < 4; ++hang) {
            // Nine polls reach 4500 ms, long enough for a hang and its first dump but not for a
            // second. The resume() after it closes the hang, so the next round counts as a new
            // one.
            blockFor(4500);
            resume();
        }
        for (int hang = 1; hang <= 4; ++hang) {
            QCOMPARE(linesContaining(QStringLiteral("HANG #%1 start").arg(hang)).size(), 1);
            QCOMPARE(linesContaining(QStringLiteral("HANG #%1 end").arg(hang)).size(), 1);
        }
        QCOMPARE(linesContaining(QStringLiteral("  (no dump: 3 hangs already captured this session)")).size(), 1);
        // One dump for each of the first three hangs.
        QCOMPARE(hangDumps().size(), 3);
        // The no-dump line belongs to the fourth hang.
        const QStringList lines = logLines();
        const int fourth = lines.indexOf(linesContaining(QStringLiteral("HANG #4 start")).first());
        QVERIFY(lines.at(fourth + 1).contains(QStringLiteral("(no dump: 3 hangs")));
    }

    void suspendIsAPauseNotAHang()
    {
        freshSession();
        // The clock jumps an hour with no poll in between, which means that the watchdog did not
        // run either. In a hang the polls go on while the heartbeat is missing.
        fakeNow += 3600000;
        HangWatchdog::poll();
        // The last heartbeat is now 3601500 ms old, yet no hang may be reported: the pause must
        // not count as blocked time, and 1500 ms alone is too short.
        blockFor(1500);
        QCOMPARE(linesContaining(QStringLiteral("PAUSE whole process did not run for 3600000 ms")).size(), 1);
        QCOMPARE(linesContaining(QStringLiteral("HANG")).size(), 0);
        QVERIFY(hangDumps().isEmpty());
    }

    void tracedProcessReportsNothing()
    {
        freshSession();
        // A child attaches to this process as a debugger does (without stopping it).
        int ready[2];
        // The child sends its result through ready, then stays attached until the parent closes
        // its end of release.
        int release[2];
        QCOMPARE(::pipe(ready), 0);
        QCOMPARE(::pipe(release), 0);
        // Taken before the fork, since getpid() in the child would return the child's own pid.
        const pid_t self = ::getpid();
        const pid_t tracer = ::fork();
        QVERIFY(tracer >= 0);
        if (tracer == 0) {
            ::close(release[1]); // so that the parent's close ends the read below
            // After the fork the child makes only plain system calls and leaves with _exit(), so
            // it runs none of the copied test's destructors or exit handlers.
            const char ok = ::ptrace(PTRACE_SEIZE, self, nullptr, nullptr) == 0 ? '1' : '0';
            [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
            char byte;
            // Blocks until the parent closes the pipe; the process remains traced for that long.
            n = ::read(release[0], &byte, 1);
            ::_exit(0);
        }
        char attached = 0;
        QCOMPARE(::read(ready[0], &attached, 1), ssize_t(1));
        const bool traced = attached == '1';
        // The same block that is logged and dumped in fiveSecondBlockIsLoggedAndDumpedOnce() must
        // leave no trace here.
        blockFor(5000);
        resume();
        ::close(release[1]);
        ::waitpid(tracer, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(release[0]);
        // Checked only after the child is reaped and the pipes are closed, because a failing check
        // returns at once.
        QVERIFY2(traced, "the kernel refused the test's tracer");
        QCOMPARE(linesContaining(QStringLiteral("HANG")).size(), 0);
        QVERIFY(hangDumps().isEmpty());
    }

    void oversizedLogStartsAfresh()
    {
        // Does not use freshSession(), which would remove the folder and with it the large log
        // that prepare() has to find.
        QDir(HangWatchdog::hangFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(HangWatchdog::hangFolder()));
        QFile old(logPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        // 1500 * 1024 bytes and a newline make 1536001 bytes in a single line. If prepare()
        // appended to it, the log would have two lines instead of one.
        old.write(QByteArray(1500 * 1024, 'x').append('\n'));
        old.close();
        HangWatchdog::setTickSource(&fakeTick);
        QVERIFY(HangWatchdog::prepare(QFile::encodeName(qEnvironmentVariable("CORVANA_EXECUTABLE"))));
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} SESSION start: "
                                                  "Corvana 1\\.0\\.9, pid \\d+, \\S"))
                    .match(lines.first()).hasMatch());
    }

    void dumpModeWritesOnlyForItsParentIntoTheHangsFolder()
    {
        QDir(HangWatchdog::hangFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(HangWatchdog::hangFolder()));
        const QString folder = HangWatchdog::hangFolder();
        const QString pid = QString::number(getpid());

        const QString good = folder + QStringLiteral("/good.dmp");
        // The arguments are the pid to dump, the output file and an optional status text, which
        // becomes the first line of the dump.
        DumpRun run = runDumpMode({pid, good, QStringLiteral("items 3, selected 1, zoom 50%")});
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(modeOf(good), 0600);
        const QString text = readFile(good);
        QVERIFY(text.startsWith(QStringLiteral("items 3, selected 1, zoom 50%\n")));
        QVERIFY(text.contains(QStringLiteral("\n== maps\n")));
        // The maps name the watched process's own executable.
        QVERIFY(text.contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
        QVERIFY(text.contains(QStringLiteral("== thread %1\n").arg(pid)));
        QVERIFY(text.contains(QStringLiteral("wchan: ")));

        // The exit codes tell the refusals apart: 1 for a pid that is not a number, 2 for a
        // process that is not the parent, 3 for an output path that is not accepted.
        QCOMPARE(runDumpMode({QStringLiteral("abc"), folder + QStringLiteral("/a.dmp")}).exitCode, 1);
        QCOMPARE(runDumpMode({QStringLiteral("1"), folder + QStringLiteral("/b.dmp")}).exitCode, 2);

        QTemporaryDir elsewhere;
        const QString outside = elsewhere.filePath(QStringLiteral("c.dmp"));
        QCOMPARE(runDumpMode({pid, outside}).exitCode, 3);
        QVERIFY(!QFileInfo::exists(outside));
        // The path begins with the right folder but leads out of it, so comparing the beginning of
        // the text would not be enough.
        QCOMPARE(runDumpMode({pid, folder + QStringLiteral("/../d.dmp")}).exitCode, 3);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/../d.dmp")));

        // An existing file and a link are never written through.
        QCOMPARE(runDumpMode({pid, good}).exitCode, 3);
        QCOMPARE(readFile(good), text);
        const QString target = elsewhere.filePath(QStringLiteral("target.txt"));
        // The link's target does not exist, so writing through the link would create it, which the
        // check below would notice.
        QVERIFY(QFile::link(target, folder + QStringLiteral("/link.dmp")));
        QCOMPARE(runDumpMode({pid, folder + QStringLiteral("/link.dmp")}).exitCode, 3);
        QVERIFY(!QFileInfo::exists(target));

        // QDir::System is needed to list a link whose target is missing. The count of two also
        // shows that the refused a.dmp and b.dmp left nothing behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System).size(), 2); // good.dmp and the link
    }

    void otherArgumentCountsStartTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Dump mode takes two or three arguments after the switch; one or four have to lead to a
        // normal start.
        QTest::newRow("one further") << QStringList{QStringLiteral("--write-hang-dump"), QStringLiteral("1")};
        QTest::newRow("four further") << QStringList{QStringLiteral("--write-hang-dump"), QStringLiteral("1"),
                                                     QStringLiteral("/x.dmp"), QStringLiteral("c"), QStringLiteral("d")};
    }
    void otherArgumentCountsStartTheWindow()
    {
        QFETCH(QStringList, arguments);
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("corvana.log"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Makes Qt log the backing store message that the test waits for as the sign of a shown
        // window.
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.backingstore.debug=true"));
        env.insert(QStringLiteral("CORVANA_LOG_FILE"), log);
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // Without a watchdog the child leaves alone the hang folder that it would otherwise share
        // with this test.
        env.insert(QStringLiteral("CORVANA_NO_HANG_WATCHDOG"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("CORVANA_EXECUTABLE"), arguments);
        QVERIFY(process.waitForStarted());
        // Qt writes this line when the main window is first shown.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(log).contains(QStringLiteral("Check for forced use of QRhi")), 60000);
        // Dump mode would have ended by itself; the window stays open until it is killed.
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        process.waitForFinished(10000);
    }

    void blockedGuiThreadOfARealProgramLeavesTheLinesAndADump()
    {
        QTemporaryDir state;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the child's log and dumps to a temporary folder, so the counts below see this run
        // alone.
        env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // In a build with AddressSanitizer, a leak report at exit would change the exit code
        // checked below.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        process.setProcessEnvironment(env);
        process.start(qEnvironmentVariable("CORVANA_CRASH_CHILD"), {QStringLiteral("hang")});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString folder = state.path() + QStringLiteral("/Corvana/hangs");
        const QStringList lines = readFile(folder + QStringLiteral("/hang_log.txt")).split(QLatin1Char('\n'));
        QCOMPARE(lines.filter(QStringLiteral("SESSION start: Corvana 1.0.9")).size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("HANG #1 start: GUI thread")).size(), 1);
        QVERIFY(lines.filter(QStringLiteral("HANG #1 start")).first().contains(QStringLiteral("recent: press:L (")));
        QCOMPARE(lines.filter(QStringLiteral("dump 1 written in")).size(), 1);
        // The child runs in real time, so the length of the block is left unchecked.
        QCOMPARE(lines.filter(QStringLiteral("HANG #1 end: GUI thread was blocked for")).size(), 1);
        const QStringList dumps = QDir(folder).entryList({QStringLiteral("*-h1-1.dmp")}, QDir::Files);
        QCOMPARE(dumps.size(), 1);
        QVERIFY(readFile(folder + QLatin1Char('/') + dumps.first()).contains(QStringLiteral("== thread ")));
    }
};

CORVANA_TEST_MAIN(TestHangWatchdog)
#include "tst_hangwatchdog.moc"
