// A pen stroke of 5,000 pointer samples drawn with real mouse input (xdotool through the X
// server) on a shown canvas, at a zoom where the stroke's raster reaches its 2048 px cap.
//
// Measured: for every move the canvas receives, the time from the move to the frame that
// shows it, as median and worst. The move's time is the X server's event time when that
// clock agrees with ours (both monotonic milliseconds), so time spent queued before the
// canvas saw the move counts too; otherwise the move's arrival in the canvas.
// Baseline, same run: one renderToImage of the finished stroke plus its upload, as the
// viewport does them: a frame that rasters the whole stroke and uploads it. (The upload
// cannot be timed outside a frame, and every frame also composes the window.)
// Target: the worst move within 1.5 x the baseline, i.e. at most one raster per frame
// however fast the pointer moves.
//
// Needs DISPLAY on an X server of at least 2400 x 1350 pixels and xdotool, e.g.
//   Xvfb :82 -screen 0 2560x1440x24 -nolisten tcp &   DISPLAY=:82 bench_stroke

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "render/RhiViewport.h"
#include "widgets/CreateToolBar.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSamples = 5000;
constexpr int kStrokeWidthPx = 2100; // on screen, beyond the 2048 px raster cap
constexpr double kTarget = 1.5;

// Monotonic milliseconds, the clock the X server stamps its events with.
double nowPreciseMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Counts the moves the canvas receives during the stroke and the frames that follow them.
class MoveClock : public QObject
{
public:
    struct Pending
    {
        double arrivedMs;
        double serverMs;
    };
    std::vector<Pending> pending;
    std::vector<double> fromArrival;
    std::vector<double> fromServer;
    int moves = 0;
    int frames = 0;
    bool serverClockAgrees = true;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove) {
            auto *move = static_cast<QMouseEvent *>(event);
            if (move->buttons() & Qt::LeftButton) {
                const double arrived = nowPreciseMs();
                const double server = double(move->timestamp());
                // The server's stamp is milliseconds of the same monotonic clock (coarse):
                // it may trail our clock, never run ahead by more than its tick.
                if (arrived - server < -20.0 || arrived - server > 60000.0)
                    serverClockAgrees = false;
                pending.push_back({arrived, server});
                ++moves;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    void onFrame()
    {
        if (pending.empty())
            return;
        ++frames;
        const double shown = nowPreciseMs();
        for (const Pending &p : pending) {
            fromArrival.push_back(shown - p.arrivedMs);
            fromServer.push_back(shown - p.serverMs);
        }
        pending.clear();
    }
};

bool runXdotool(const QStringList &arguments, int timeoutMs)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        process.waitForFinished(1);
    }
    return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

// Events keep arriving for a while after xdotool returns: run until `done` or the time out.
template <typename F>
bool pumpUntil(F done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::printf("bench_stroke: xdotool is needed for real pointer input\n");
        return 1;
    }
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    Startup::configureDefaultSurfaceFormat();
    // Every sample reaches the pen: Qt would otherwise merge the queued moves into one.
    QCoreApplication::setAttribute(Qt::AA_CompressHighFrequencyEvents, false);
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("bench_stroke: needs an X server (DISPLAY)\n");
        return 1;
    }
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (screen.width() < kStrokeWidthPx + 300 || screen.height() < 1350) {
        std::printf("bench_stroke: the screen is %d x %d; start the X server with at least 2400 x 1350\n",
                    screen.width(), screen.height());
        return 1;
    }

    ImageCanvas canvas;
    canvas.setGeometry(0, 0, kStrokeWidthPx + 300, 1350);
    canvas.show();
    if (!pumpUntil([&] { return canvas.rhiViewport && canvas.rhiViewport->rhi(); }, 20000)) {
        std::printf("bench_stroke: the GPU viewport did not start\n");
        return 1;
    }
    canvas.setTransform(QTransform()); // zoom 1: the stroke's raster is its on-screen size, capped
    canvas.setCreateTool(CreateToolBar::Draw);
    canvas.penTool->setStrokeWidth(6);
    canvas.penTool->setStrokeColor(QColor(230, 60, 40));

    MoveClock clock;
    canvas.viewport()->installEventFilter(&clock);
    QObject::connect(canvas.rhiViewport, &RhiViewport::frameSubmitted, &canvas, [&] { clock.onFrame(); });

    // A zig-zag of sweeps across the stroke's width, 3 px between samples (the pen keeps
    // every move of 2 px or more).
    const QPoint origin = canvas.viewport()->mapToGlobal(QPoint(150, 150));
    std::vector<QPoint> samples;
    samples.reserve(kSamples);
    constexpr int kStep = 3;
    const int perSweep = kStrokeWidthPx / kStep;
    for (int i = 0; i < kSamples; ++i) {
        const int sweep = i / perSweep;
        const int along = (i % perSweep) * kStep;
        const int x = sweep % 2 == 0 ? along : kStrokeWidthPx - along;
        const int y = sweep * 130 + int(std::lround(40 * std::sin(i * 0.02)));
        samples.push_back(origin + QPoint(x, y + 40));
    }

    // To the start, then the stroke as one xdotool run, one move every 2 ms (a 500 Hz
    // pointer): sent back to back, the moves pile up while a frame is drawn and Qt merges
    // them into one, so the canvas would see only a handful.
    runXdotool({QStringLiteral("mousemove"), QString::number(samples[0].x()), QString::number(samples[0].y())}, 10000);
    pumpUntil([] { return false; }, 300);
    QStringList stroke{QStringLiteral("mousedown"), QStringLiteral("1")};
    for (const QPoint &p : samples)
        stroke << QStringLiteral("mousemove") << QString::number(p.x()) << QString::number(p.y())
               << QStringLiteral("sleep") << QStringLiteral("0.002");
    stroke << QStringLiteral("mouseup") << QStringLiteral("1");
    QElapsedTimer strokeTimer;
    strokeTimer.start();
    if (!runXdotool(stroke, 300000)) {
        std::printf("bench_stroke: xdotool failed\n");
        return 1;
    }
    if (!pumpUntil([&] { return canvas.undoStack->count() == 1; }, 60000)) {
        std::printf("bench_stroke: the stroke was not committed\n");
        return 1;
    }
    const double strokeMs = double(strokeTimer.elapsed());

    DrawItem *drawn = nullptr;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (auto *d = dynamic_cast<DrawItem *>(item))
            drawn = d;
    }
    if (!drawn) {
        std::printf("bench_stroke: no stroke on the board\n");
        return 1;
    }

    // Baseline: the finished stroke's raster at the viewport's scale (1 at zoom 1) ...
    std::vector<double> renders;
    QSize rasterSize;
    for (int i = 0; i < 5; ++i) {
        const double t0 = nowPreciseMs();
        const QImage raster = drawn->renderToImage(1.0);
        renders.push_back(nowPreciseMs() - t0);
        rasterSize = raster.size();
    }
    // ... plus its upload: a frame that makes and uploads the raster again. A frame
    // that uploads nothing is timed too, for the record.
    // The GPU viewport draws from the event loop: a frame is timed from the request to
    // its submission.
    int submitted = 0;
    QObject::connect(canvas.rhiViewport, &RhiViewport::frameSubmitted, &canvas, [&] { ++submitted; });
    const auto timedFrame = [&] {
        const int before = submitted;
        const double t0 = nowPreciseMs();
        canvas.rhiViewport->update();
        pumpUntil([&] { return submitted > before; }, 10000);
        return nowPreciseMs() - t0;
    };
    std::vector<double> plainFrames;
    std::vector<double> rasterFrames;
    for (int i = 0; i < 5; ++i) {
        plainFrames.push_back(timedFrame());
        canvas.refreshItemInViewport(drawn);
        rasterFrames.push_back(timedFrame());
    }
    const double renderMs = median(renders);
    const double baselineMs = median(rasterFrames);

    const bool server = clock.serverClockAgrees && !clock.fromServer.empty();
    const std::vector<double> &latency = server ? clock.fromServer : clock.fromArrival;
    const double worst = latency.empty() ? 0.0 : *std::max_element(latency.begin(), latency.end());
    const double ratio = baselineMs > 0 ? worst / baselineMs : 0.0;

    std::printf("stroke: %d samples sent in %.0f ms; the canvas got %d moves (the rest merged by the server and "
                "Qt), %d frames showed them; %d points, raster %d x %d px\n",
                kSamples, strokeMs, clock.moves, clock.frames, int(drawn->points.size()), rasterSize.width(),
                rasterSize.height());
    std::printf("baseline: a frame rastering and uploading the whole stroke %.1f ms (renderToImage alone %.1f ms; a "
                "frame with nothing new %.1f ms)\n",
                baselineMs, renderMs, median(plainFrames));
    std::printf("move to frame (%s): median %.1f ms, worst %.1f ms\n",
                server ? "from the X server's event time" : "from arrival in the canvas", median(latency), worst);
    if (server)
        std::printf("move to frame (from arrival in the canvas): median %.1f ms, worst %.1f ms\n",
                    median(clock.fromArrival),
                    clock.fromArrival.empty() ? 0.0 : *std::max_element(clock.fromArrival.begin(), clock.fromArrival.end()));
    std::printf("worst / baseline = x%.2f (target x%.1f): %s\n", ratio, kTarget, ratio <= kTarget ? "met" : "missed");
    canvas.undoStack->clear();
    return 0;
}
