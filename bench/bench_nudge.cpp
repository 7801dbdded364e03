// Arrow-key nudges of a large selection in the shown main window, each count in a child
// process of its own. A project of N images of 16x16 (N = 200 as the same run's baseline,
// and 20,000) laid out in a grid is opened as the command line opens it, every item is
// selected, and then:
//
//   nudge: Right pressed and released on the board ten times, one at a time; each press
//          is timed from the key until the event loop has handled everything it brought
//          (the nudge, its undo entry and the frame it asked for). Median and worst, and
//          the median of the key's own handling (the step before its frame).
//   hold:  Right held on the X keyboard for 2 s with the server's auto-repeat on (the
//          first repeat after `--delay` ms, then one every `--interval` ms; 660 and 40 by
//          default, the server's own timing), with a window manager's probe sending a
//          _NET_WM_PING every 100 ms: the longest unanswered ping during the hold, and
//          how long after the key was let go the board was still moving. Also the presses
//          the board saw, the steps the selection moved and the undo entries made, which
//          must agree.
//
// Needs an X display and xdotool (scripts/bench gives the display).
//
// Usage: bench_nudge [--counts N,N,...] [--delay MS] [--interval MS] [--folder F]
// (--folder keeps the projects between runs; CORVANA_BENCH_PERF_CTL: see runChild)

#include "BenchCanvas.h"
#include "BenchMainWindow.h"
#include "ProjectFiles.h"
#include "StallMeter.h"
#include "TestImages.h"
#include "XAutoRepeat.h"
#include "XInput.h"

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvLoadSession.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QUndoStack>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <time.h>

namespace {

constexpr int kLoadTimeoutMs = 10 * 60 * 1000;
constexpr int kHoldMs = 2000;

// A project of `count` distinct 16x16 images in a grid of 150 columns, 24 units apart.
bool writeGridProject(const QString &path, int count)
{
    QJsonArray items;
    QHash<int, QByteArray> rows;
    for (int i = 0; i < count; ++i) {
        items.append(corvana::test::imageEntry(i + 1, QPointF((i % 150) * 24, (i / 150) * 24), QSize(16, 16)));
        rows.insert(i + 1, corvana::test::losslessPattern(QSize(16, 16), i).png);
    }
    return corvana::test::writeProjectFile(path, QJsonObject{{QStringLiteral("version"), 13}, {QStringLiteral("items"), items}},
                                           rows);
}

// CPU time of the calling thread so far: on a machine shared with other work the wall
// time of a step also holds the time others had the core.
double guiThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Counts the Right presses that reach the board.
class PressCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Each press once: where it is delivered first (the focus widget), not again on
        // its way through the window or up to parents.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Right
            && watched == QApplication::focusWidget())
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

int runChild(const QString &project, int delayMs, int intervalMs)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return 1;
    QTest::qWait(300);
    window->openFilePath(project);
    const bool loaded = QTest::qWaitFor([&] { return !canvas->loadSession && !canvas->boardBusy(); }, kLoadTimeoutMs);
    if (!loaded) {
        std::fprintf(stderr, "the project did not load\n");
        return 1;
    }
    QTest::qWait(500);
    corvana::test::resetBoardView(canvas, QPointF(1800, 1600));
    canvas->selectAll();
    QTest::qWait(300);
    const int selected = int(canvas->scene->selectedItems().size());
    MovableImageItem *probe = nullptr;
    for (QGraphicsItem *item : canvas->scene->selectedItems()) {
        if ((probe = dynamic_cast<MovableImageItem *>(item)))
            break;
    }
    if (!probe)
        return 1;
    const double spacing = canvas->gridSettings.spacing;
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 200);

    // One nudge at a time. With CORVANA_BENCH_PERF_CTL naming the control fifo of a
    // `perf record --control fifo:...` started disabled, the profile covers these nudges.
    const QByteArray perfCtl = qgetenv("CORVANA_BENCH_PERF_CTL");
    const auto perfControl = [&perfCtl](const char *command) {
        if (perfCtl.isEmpty())
            return;
        if (FILE *fifo = std::fopen(perfCtl.constData(), "w")) {
            std::fputs(command, fifo);
            std::fclose(fifo);
        }
    };
    // The floor of this machine: one frame of the whole board at rest, asked for and
    // measured the way a nudge is (until the event loop has handled all it brought).
    QList<double> frameMs;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer clock;
        clock.start();
        canvas->requestViewportFrame();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        frameMs.append(double(clock.nsecsElapsed()) / 1e6);
        QTest::qWait(100);
    }
    std::sort(frameMs.begin(), frameMs.end());

    perfControl("enable\n");
    QList<double> nudgeMs;
    QList<double> nudgeCpuMs;
    QList<double> stepMs;
    for (int i = 0; i < (perfCtl.isEmpty() ? 10 : 30); ++i) {
        QElapsedTimer clock;
        const double cpuBefore = guiThreadCpuMs();
        clock.start();
        QTest::keyPress(canvas, Qt::Key_Right);
        QTest::keyRelease(canvas, Qt::Key_Right);
        // The step itself: the key's handling, before the frame and what else it posted.
        stepMs.append(double(clock.nsecsElapsed()) / 1e6);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        nudgeMs.append(double(clock.nsecsElapsed()) / 1e6);
        nudgeCpuMs.append(guiThreadCpuMs() - cpuBefore);
        QTest::qWait(100);
    }
    perfControl("disable\n");
    // The first press after selecting lists the selection and measures its frame; the
    // presses after it step the selection the first one listed.
    const double firstNudgeMs = nudgeMs.first();
    std::sort(nudgeMs.begin(), nudgeMs.end());
    std::sort(nudgeCpuMs.begin(), nudgeCpuMs.end());
    std::sort(stepMs.begin(), stepMs.end());

    // The hold, with real X auto-repeat.
    corvana::test::XAutoRepeatRate rate{unsigned(delayMs), unsigned(intervalMs)};
    if (!QTest::qWaitFor([&] { return window->isActiveWindow(); }, 5000))
        std::fprintf(stderr, "the window is not active\n");
    corvana::test::xPointerTo(view, view->rect().center());
    canvas->setFocus();
    QTest::qWait(300);
    PressCounter counter;
    qApp->installEventFilter(&counter);
    const double startX = probe->x();
    const int startUndo = canvas->undoStack->count();
    QElapsedTimer clock;
    clock.start();
    // The board's last move: a 1 ms timer that only runs between events notes when the
    // probe item stood somewhere new.
    qint64 lastMoveNs = 0;
    double lastX = startX;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (probe->x() != lastX) {
            lastX = probe->x();
            lastMoveNs = clock.nsecsElapsed();
        }
    });
    watch.start();
    std::atomic<qint64> releasedNs{0};
    corvana::test::XPingMeter ping(window.get());
    // The key is held and let go from a thread of its own, so that the release happens
    // when it should whatever the GUI thread is doing.
    std::thread holder([&] {
        std::system("xdotool keydown Right");
        std::this_thread::sleep_for(std::chrono::milliseconds(kHoldMs));
        std::system("xdotool keyup Right");
        releasedNs = clock.nsecsElapsed();
    });
    const bool released = QTest::qWaitFor([&] { return releasedNs.load() > 0; }, 60000);
    const qint64 pingMs = ping.longestUnansweredMs();
    // Everything the hold sent has arrived once a key pressed after it has.
    bool marker = false;
    struct MarkerFilter : QObject
    {
        bool *seen;
        explicit MarkerFilter(bool *s) : seen(s) {}
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Pause)
                *seen = true;
            return QObject::eventFilter(o, e);
        }
    } markerFilter(&marker);
    qApp->installEventFilter(&markerFilter);
    std::thread pauser([] { std::system("xdotool key Pause"); });
    const bool allArrived = QTest::qWaitFor([&] { return marker; }, 120000);
    if (!released || !allArrived)
        std::fprintf(stderr, "the held key's events did not all arrive\n");
    pauser.join();
    holder.join();
    QTest::qWait(200);
    watch.stop();
    const double settleMs = double(lastMoveNs - releasedNs.load()) / 1e6;
    const int steps = int(std::lround((probe->x() - startX) / spacing));
    const int entries = canvas->undoStack->count() - startUndo;
    // Undo takes every step back.
    for (int i = 0; i < entries; ++i)
        canvas->undoStack->undo();
    const bool undone = qFuzzyCompare(probe->x() + 1e6, startX + 1e6);

    QTextStream out(stdout);
    out << "selected=" << selected << '\n'
        << "nudgeMedianMs=" << nudgeMs[nudgeMs.size() / 2] << '\n'
        << "nudgeWorstMs=" << nudgeMs.last() << '\n'
        << "nudgeCpuMs=" << nudgeCpuMs[nudgeCpuMs.size() / 2] << '\n'
        << "floorFrameMs=" << frameMs[frameMs.size() / 2] << '\n'
        << "stepMs=" << stepMs[stepMs.size() / 2] << '\n'
        << "firstNudgeMs=" << firstNudgeMs << '\n'
        << "idlePingMs=" << idlePingMs << '\n'
        << "holdPingMs=" << pingMs << '\n'
        << "settleMs=" << settleMs << '\n'
        << "presses=" << counter.presses << '\n'
        << "steps=" << steps << '\n'
        << "entries=" << entries << '\n'
        << "undone=" << (undone ? 1 : 0) << '\n';
    out.flush();
    std::_Exit(0);
}

QHash<QString, double> runChildProcess(const QString &project, int delayMs, int intervalMs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false;corvana.*.debug=false"));
    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), project, QStringLiteral("--delay"), QString::number(delayMs),
                 QStringLiteral("--interval"), QString::number(intervalMs)});
    child.waitForFinished(-1);
    QHash<QString, double> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromLatin1(line.left(eq)), line.mid(eq + 1).toDouble());
    }
    return values;
}

} // namespace

int main(int argc, char **argv)
{
    QString childProject;
    QList<int> counts{200, 20000};
    int delayMs = 660;
    int intervalMs = 40;
    QString folder;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--child") == 0)
            childProject = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--delay") == 0)
            delayMs = std::max(50, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--folder") == 0)
            folder = QString::fromLocal8Bit(argv[++i]);
        else if (qstrcmp(argv[i], "--interval") == 0)
            intervalMs = std::max(10, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--counts") == 0) {
            counts.clear();
            for (const QByteArray &n : QByteArray(argv[++i]).split(','))
                counts.append(std::max(2, n.toInt()));
        }
    }
    if (!childProject.isEmpty()) {
        QStandardPaths::setTestModeEnabled(true);
        Startup::configureWidgetsRhiBackend();
        Startup::configureDefaultSurfaceFormat();
        Startup::configureImageLimits();
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    if (!childProject.isEmpty())
        return runChild(childProject, delayMs, intervalMs);

    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::printf("bench_nudge: xdotool is needed for the held key\n");
        return 1;
    }
    QTemporaryDir dir;
    std::printf("Right nudges of every item of a board of N 16x16 images, opened from a project and all selected\n"
                "(auto-repeat: first after %d ms, then every %d ms; the key held %d ms)\n",
                delayMs, intervalMs, kHoldMs);
    std::printf("  %7s %8s %10s %10s %8s %9s %9s %9s %8s %6s %8s %6s\n", "N", "selected", "nudge ms", "worst ms", "CPU ms",
                "idle ping", "hold ping", "settle ms", "presses", "steps", "entries", "undo");
    QHash<QString, double> baseline;
    for (int count : counts) {
        const QString project = QDir(folder.isEmpty() ? dir.path() : folder).filePath(QStringLiteral("grid%1.crv").arg(count));
        if (!QFileInfo::exists(project) && !writeGridProject(project, count)) {
            std::printf("  %7d  could not write the project\n", count);
            continue;
        }
        const QHash<QString, double> r = runChildProcess(project, delayMs, intervalMs);
        if (r.isEmpty()) {
            std::printf("  %7d  the run failed\n", count);
            continue;
        }
        if (baseline.isEmpty())
            baseline = r;
        std::printf("  %7d %8.0f %10.1f %10.1f %8.1f %9.0f %9.0f %9.0f %8.0f %6.0f %8.0f %6s\n", count,
                    r.value(QStringLiteral("selected")), r.value(QStringLiteral("nudgeMedianMs")),
                    r.value(QStringLiteral("nudgeWorstMs")), r.value(QStringLiteral("nudgeCpuMs")), r.value(QStringLiteral("idlePingMs")),
                    r.value(QStringLiteral("holdPingMs")), r.value(QStringLiteral("settleMs")),
                    r.value(QStringLiteral("presses")), r.value(QStringLiteral("steps")),
                    r.value(QStringLiteral("entries")), r.value(QStringLiteral("undone")) > 0 ? "back" : "NOT");
        std::fflush(stdout);
        if (count >= 20000) {
            const double base = baseline.value(QStringLiteral("nudgeMedianMs"));
            const double nudge = r.value(QStringLiteral("nudgeMedianMs"));
            const double baseCpu = baseline.value(QStringLiteral("nudgeCpuMs"));
            const double cpu = r.value(QStringLiteral("nudgeCpuMs"));
            std::printf("  ratio to the baseline (%d items): nudge %.1fx, GUI-thread CPU %.1fx\n", counts.first(),
                        base > 0 ? nudge / base : 0.0, baseCpu > 0 ? cpu / baseCpu : 0.0);
            const double floorMs = r.value(QStringLiteral("floorFrameMs"));
            std::printf("  target: one nudge of %d within %d ms: %.1f ms  %s (floor: one frame of the board at rest "
                        "%.1f ms; the nudge less that frame %.1f ms)\n",
                        count, intervalMs, nudge, verdict(nudge <= intervalMs), floorMs, nudge - floorMs);
            std::printf("  of the nudge: the key's own handling %.1f ms (baseline %.1f ms), the frame and the rest it "
                        "posted %.1f ms\n",
                        r.value(QStringLiteral("stepMs")), baseline.value(QStringLiteral("stepMs")),
                        nudge - r.value(QStringLiteral("stepMs")));
            std::printf("  the first press after selecting (it lists the selection and measures its frame): %.1f ms\n",
                        r.value(QStringLiteral("firstNudgeMs")));
            const double ping = r.value(QStringLiteral("holdPingMs"));
            std::printf("  target: longest unanswered ping while held at most 1000 ms: %.0f ms  %s\n", ping,
                        verdict(ping >= 0 && ping <= 1000));
            const double settle = r.value(QStringLiteral("settleMs"));
            std::printf("  target: the board still within 500 ms of the release: %.0f ms  %s\n", settle,
                        verdict(settle <= 500));
            const bool agree = r.value(QStringLiteral("presses")) == r.value(QStringLiteral("steps"))
                               && r.value(QStringLiteral("steps")) == r.value(QStringLiteral("entries"));
            std::printf("  presses, steps and undo entries agree: %s\n", verdict(agree));
        }
    }
    std::printf("  nudge: one press of Right until the event loop has handled all it brought (median of 10);\n"
                "  CPU: the GUI thread's CPU time of the same (median);\n"
                "  hold ping: longest unanswered _NET_WM_PING while Right was held 2 s (idle ping: the idle window);\n"
                "  settle: from the key's release to the board's last move; presses: Right presses the board saw\n");
    return 0;
}
