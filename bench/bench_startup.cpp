// Start-up: from starting a process to its first frame on the screen, for
//   - "bare": a bare Qt program (bench_startup_bare) showing one QOpenGLWidget of the
//     program's default window size, painted once: the baseline;
//   - "program": the program (corvana) with an empty board;
//   - "program+500": the program opening a project of 500 photos, to the first frame that
//     shows the photos' places (their placeholders, or pixels where already decoded);
// and, to tell where the program's extra time goes, this executable in its --bare mode
// (the same widget, with the program's library linked in) alone and after one or all of
// the program's start-up steps: the OpenGL 4.3 default surface format, the embedded fonts,
// the application style sheet.
//
// The frame is read from the X server, as a user sees it: the benchmark grabs a small
// square at the middle of the screen (inside both windows: neither is placed, so both
// open at the same place at the same size) every 2 ms until it shows the window's first
// frame: the baseline's colour, the program's uniform board, then with the project the
// board covered by the photos' places.
// Each start gets fresh empty settings and XDG folders, as on a first start. The cases
// take turns, so that a change of the machine's load falls on all of them alike.
//
// Needs an X display (scripts/bench runs it inside Xvfb).
// Run: bench_startup [starts per case] (default 7). With CORVANA_BENCH_STARTUP_SHOTS=<folder>
// it saves the screen at each detected frame there.

#include "BareGlWidget.h"
#include "BenchProject.h"
#include "app/Startup.h"
#include "app/StyleSheets.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kProbe = 48; // side of the square read from the middle of the screen
constexpr int kProjectPhotos = 500;
constexpr QSize kProgramWindow(1600, 900); // the program's default window size
constexpr double kTargetRatio = 1.3;       // program's first frame / bare Qt's

int bareMode(int argc, char *argv[])
{
    QStringList steps;
    for (int i = 2; i < argc; ++i)
        steps.append(QString::fromLatin1(argv[i]));
    if (steps.contains(QLatin1String("format")))
        Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    if (steps.contains(QLatin1String("fonts")))
        Startup::registerEmbeddedFonts();
    if (steps.contains(QLatin1String("style")))
        app.setStyleSheet(appStyleSheet());
    BareGlWidget widget;
    widget.show();
    return app.exec();
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Share of the probe's pixels near `colour`.
double shareNear(const QImage &image, QRgb colour, int tolerance)
{
    int hits = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            hits += near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return double(hits) / std::max(1, image.width() * image.height());
}

bool uniform(const QImage &image)
{
    return shareNear(image, image.pixel(0, 0), 2) == 1.0;
}

struct Case
{
    QString name;
    QString program;
    QStringList arguments;
    // Whether the probe shows this case's first frame.
    std::function<bool(const QImage &)> shown;
    std::vector<double> ms;
    std::vector<double> cpuMs; // the process's processor time (every thread) at that frame
};

class Probe
{
public:
    Probe()
        : m_screen(QApplication::primaryScreen())
    {
        const QRect g = m_screen->geometry();
        m_rect = QRect(g.center().x() - kProbe / 2, g.center().y() - kProbe / 2, kProbe, kProbe);
        m_reference = grab();
        m_shots = qEnvironmentVariable("CORVANA_BENCH_STARTUP_SHOTS");
    }
    QImage grab() const
    {
        return m_screen->grabWindow(0, m_rect.x(), m_rect.y(), m_rect.width(), m_rect.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    const QImage &reference() const { return m_reference; }
    void shot(const QString &name) const
    {
        if (!m_shots.isEmpty())
            m_screen->grabWindow(0).save(QDir(m_shots).filePath(name + QStringLiteral(".png")));
    }
    // Waits until the screen's middle is back to what it was before any window.
    void waitForClear() const
    {
        QElapsedTimer clock;
        clock.start();
        while (grab() != m_reference && clock.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

private:
    QScreen *m_screen;
    QRect m_rect;
    QImage m_reference;
    QString m_shots;
};

// Processor time (user and system, every thread) the process has used so far, in ms; -1
// when it cannot be read. On a busy machine it tells the work apart from the waiting.
double cpuMsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Starts the case's process with fresh settings folders; milliseconds from the start to
// the frame the probe recognises, or -1; `cpuMs` receives the process's processor time
// at that moment.
double measure(const Case &c, const Probe &probe, int run, QImage *frame, double *cpuMs)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), dir);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    child.start(c.program, c.arguments);
    double ms = -1;
    while (clock.elapsed() < 60000) {
        const QImage image = probe.grab();
        if (c.shown(image)) {
            ms = clock.nsecsElapsed() / 1e6;
            *cpuMs = cpuMsOf(child.processId());
            *frame = image;
            probe.shot(QStringLiteral("%1-%2").arg(c.name).arg(run).replace(QLatin1Char('+'), QLatin1Char('_')));
            break;
        }
        if (child.state() == QProcess::NotRunning && child.error() != QProcess::UnknownError)
            break;
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    child.kill();
    child.waitForFinished(10000);
    probe.waitForClear();
    return ms;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && qstrcmp(argv[1], "--bare") == 0)
        return bareMode(argc, argv);

    qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_startup needs an X display (scripts/bench startup runs it in Xvfb)\n");
        return 1;
    }
    QApplication app(argc, argv); // the project is built with a canvas, a widget
    const int runs = argc >= 2 ? std::max(1, QString::fromLatin1(argv[1]).toInt()) : 7;

    const QString project = benchPhotoProjectPath(kProjectPhotos);
    if (manifestItemCount(project) != kProjectPhotos && !buildPhotoProject(project, kProjectPhotos, kProgramWindow)) {
        std::fprintf(stderr, "could not build the project\n");
        return 1;
    }

    Probe probe;
    const QString self = QCoreApplication::applicationFilePath();
    const QRgb bare = qRgb(kBareRed, kBareGreen, kBareBlue);
    const auto bareShown = [bare](const QImage &image) { return shareNear(image, bare, 3) == 1.0; };
    // The empty board: the probe uniform in a colour that is not what was there before.
    QRgb board = 0;
    bool boardKnown = false;
    const QImage reference = probe.reference();
    const auto boardShown = [&reference](const QImage &image) { return image != reference && uniform(image); };
    // The photos' places: most of the probe no longer the board's colour (the probe's
    // square holds about one photo and its gaps).
    const auto photosShown = [&board, &boardKnown, &reference](const QImage &image) {
        return boardKnown && image != reference && shareNear(image, board, 8) < 0.5;
    };

    std::vector<Case> cases = {
        {QStringLiteral("bare"), QStringLiteral(CORVANA_BARE_PROGRAM), {}, bareShown, {}},
        {QStringLiteral("bare+library"), self, {QStringLiteral("--bare")}, bareShown, {}},
        {QStringLiteral("bare+format"), self, {QStringLiteral("--bare"), QStringLiteral("format")}, bareShown, {}},
        {QStringLiteral("bare+fonts"), self, {QStringLiteral("--bare"), QStringLiteral("fonts")}, bareShown, {}},
        {QStringLiteral("bare+style"), self, {QStringLiteral("--bare"), QStringLiteral("style")}, bareShown, {}},
        {QStringLiteral("bare+all3"), self,
         {QStringLiteral("--bare"), QStringLiteral("format"), QStringLiteral("fonts"), QStringLiteral("style")},
         bareShown, {}},
        {QStringLiteral("program"), QStringLiteral(CORVANA_PROGRAM), {}, boardShown, {}},
        {QStringLiteral("program+500"), QStringLiteral(CORVANA_PROGRAM), {project}, photosShown, {}},
    };

    std::printf("start to first frame, %d starts per case, %d cores\n", runs, QThread::idealThreadCount());
    std::fflush(stdout);
    for (int run = 0; run < runs; ++run) {
        for (Case &c : cases) {
            QImage frame;
            double cpuMs = -1;
            const double ms = measure(c, probe, run, &frame, &cpuMs);
            if (ms < 0) {
                std::fprintf(stderr, "%s: no first frame seen\n", qPrintable(c.name));
                return 1;
            }
            if (c.name == QLatin1String("program") && !boardKnown) {
                board = frame.pixel(0, 0);
                boardKnown = true;
            }
            c.ms.push_back(ms);
            c.cpuMs.push_back(cpuMs);
        }
    }

    const double baseline = median(cases.front().ms);
    const double cpuBaseline = median(cases.front().cpuMs);
    std::printf("\n%-14s %9s %9s %9s %8s %9s %8s\n", "case", "median ms", "min ms", "max ms", "/ bare",
                "cpu ms", "/ bare");
    for (const Case &c : cases) {
        std::printf("%-14s %9.0f %9.0f %9.0f %8.2f %9.0f %8.2f\n", qPrintable(c.name), median(c.ms),
                    *std::min_element(c.ms.begin(), c.ms.end()), *std::max_element(c.ms.begin(), c.ms.end()),
                    median(c.ms) / baseline, median(c.cpuMs), median(c.cpuMs) / cpuBaseline);
    }
    const double ratio = median(cases.at(6).ms) / baseline;
    std::printf("\nprogram window / bare Qt window: %.2f (target at most %.1f): %s\n", ratio, kTargetRatio,
                ratio <= kTargetRatio ? "met" : "NOT met");
    std::printf("(cpu ms: processor time of the started process up to that frame, every thread; on a busy\n"
                "machine the wall times grow with the wait for a core, the processor times much less)\n");
    return 0;
}
