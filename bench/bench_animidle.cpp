// What an idle board costs with animations on it, in a shown main window (1100 x 800):
// frames drawn, frames the animations showed, timer events on the GUI thread and the
// process's CPU time (the renderer's threads included), each per second. Four stretches
// of the same run, the first the baseline:
//   - an empty board;
//   - a board of 45 images, 2 of them animations of 300 x 300 (10 and 14 frames per
//     second), all in view;
//   - the same board panned so that only stills are in view;
//   - the same board panned onto an empty part;
//   - one of the animations alone on the board, in view at zoom 1;
//   - the same selected (its selection frame, drawn above the board, and its bar shown);
//   - the same, not selected, panned out of view.
// Out of view the animations show no frame, no frame is drawn and the clock wakes
// nothing; in view a frame is drawn for each frame shown and no more.
//
// Run with a display (scripts/bench starts an Xvfb): bench/bench_animidle

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "render/RhiViewport.h"

#include "BenchPhotos.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr QRect kWindow(40, 40, 1100, 800);
constexpr int kColumns = 9;
constexpr int kRows = 5;
constexpr double kCell = 340; // scene units between image origins
constexpr QSize kStill(320, 240);
constexpr QSize kAnimation(300, 300);
constexpr int kSettleMs = 1500;
constexpr int kMeasureMs = 5000;

// CPU time of the whole process: the GUI thread and the renderer's threads.
qint64 processCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

QImage animationFrame(int animation, int frame)
{
    QImage image(kAnimation, QImage::Format_RGBA8888);
    image.fill(QColor::fromHsv((animation * 150 + frame * 29) % 360, 200, 230));
    QPainter p(&image);
    p.fillRect(QRect(frame * 20 % 260, 100, 40, 100), Qt::white);
    return image;
}

AnimatedImageItem *makeAnimation(int animation, int frameCount, int delayMs)
{
    QList<QImage> frames;
    QList<int> delays;
    for (int f = 0; f < frameCount; ++f) {
        frames.append(animationFrame(animation, f));
        delays.append(delayMs);
    }
    return new AnimatedImageItem(encodeFrameBlob(frames, delays));
}

// Counts the timer events the GUI thread delivers, except those of the stretch's own end.
struct TimerEventCounter : QObject
{
    const QObject *ignored = nullptr;
    int count = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Timer && watched != ignored)
            ++count;
        return false;
    }
};

void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Stretch
{
    double frames = 0;      // per second
    double shown = 0;       // animation frame changes per second
    double timerEvents = 0; // per second
    double cpuMs = 0;       // per second
};

// Lets the board settle, then counts for kMeasureMs while the event loop idles.
Stretch measure(ImageCanvas *canvas, const std::vector<AnimatedImageItem *> &animations)
{
    idle(kSettleMs);
    int frames = 0;
    int shown = 0;
    std::vector<QMetaObject::Connection> connections;
    connections.push_back(
        QObject::connect(canvas->rhiViewport, &RhiViewport::frameSubmitted, [&frames] { ++frames; }));
    for (AnimatedImageItem *item : animations)
        connections.push_back(QObject::connect(item, &AnimatedImageItem::frameChanged, [&shown] { ++shown; }));
    TimerEventCounter timers;
    QTimer end;
    end.setSingleShot(true);
    timers.ignored = &end;
    qApp->installEventFilter(&timers);
    QEventLoop loop;
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer wall;
    const qint64 cpuStart = processCpuNs();
    wall.start();
    end.start(kMeasureMs);
    loop.exec();
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const qint64 cpuNs = processCpuNs() - cpuStart;
    qApp->removeEventFilter(&timers);
    for (const QMetaObject::Connection &connection : connections)
        QObject::disconnect(connection);
    return Stretch{frames / seconds, shown / seconds, timers.count / seconds, double(cpuNs) / 1e6 / seconds};
}

void print(const char *name, const Stretch &s, const Stretch &base)
{
    std::printf("  %-34s %7.1f %9.1f %9.1f %9.1f   x%.2f\n", name, s.frames, s.shown, s.timerEvents, s.cpuMs,
                base.cpuMs > 0 ? s.cpuMs / base.cpuMs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The program's settings, recent files and recovery stay out of the user's folders.
    QTemporaryDir home;
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.path().toLocal8Bit());
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("CorvanaBench"));
    app.setApplicationName(QStringLiteral("bench_animidle"));

    MainWindow window;
    window.setGeometry(kWindow);
    window.show();
    ImageCanvas *canvas = window.canvas;
    QElapsedTimer wait;
    wait.start();
    while (!(canvas->rhiViewport && canvas->rhiViewport->rhi()) && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!canvas->rhiViewport || !canvas->rhiViewport->rhi()) {
        std::printf("no GPU viewport: run with a display\n");
        return 1;
    }

    const Stretch empty = measure(canvas, {});

    // 9 x 5 images; the animations at two corners of the grid.
    std::vector<AnimatedImageItem *> animations;
    for (int i = 0; i < kColumns * kRows; ++i) {
        const int column = i % kColumns;
        const int row = i / kColumns;
        MovableImageItem *item = nullptr;
        if (i == 0 || i == kColumns * kRows - 1) {
            const bool first = animations.empty();
            AnimatedImageItem *animation = makeAnimation(int(animations.size()), 10, first ? 100 : 70);
            animations.push_back(animation);
            item = animation;
        } else {
            item = new MovableImageItem(
                QImage::fromData(benchPhotoJpeg(kStill, i)).convertToFormat(QImage::Format_RGBA8888));
        }
        item->setPos(column * kCell, row * kCell);
        canvas->addItem(item);
    }
    canvas->scene->clearSelection();
    for (AnimatedImageItem *animation : animations) {
        if (!animation->isPlaying()) {
            std::printf("an animation does not play\n");
            return 1;
        }
    }

    canvas->frameItems(false);
    const Stretch inView = measure(canvas, animations);
    // At zoom 1 on the middle of the grid: stills only.
    canvas->setTransform(QTransform());
    canvas->centerOn(kColumns / 2 * kCell + kStill.width() / 2.0, kRows / 2 * kCell + kStill.height() / 2.0);
    const Stretch stillsOnly = measure(canvas, animations);
    canvas->centerOn(-20 * kCell, -20 * kCell);
    const Stretch nothing = measure(canvas, animations);

    // One animation alone, in view and panned away.
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item); image && image != animations.front()) {
            canvas->removeItem(image);
            delete image;
        }
    }
    const std::vector<AnimatedImageItem *> alone{animations.front()};
    canvas->centerOn(animations.front());
    const Stretch aloneInView = measure(canvas, alone);
    animations.front()->setSelected(true);
    const Stretch aloneSelected = measure(canvas, alone);
    canvas->scene->clearSelection();
    canvas->centerOn(-20 * kCell, -20 * kCell);
    const Stretch aloneOut = measure(canvas, alone);

    std::printf("idle main window %dx%d; a board of %d images, 2 of them animations of %dx%d at 10 and 14 fps\n",
                kWindow.width(), kWindow.height(), kColumns * kRows, kAnimation.width(), kAnimation.height());
    std::printf("  %-34s %7s %9s %9s %9s   %s\n", "per second:", "frames", "shown", "timers", "CPU ms",
                "CPU against the empty board");
    print("empty board (baseline)", empty, empty);
    print("animations in view", inView, empty);
    print("animations out of view, stills in", stillsOnly, empty);
    print("nothing in view", nothing, empty);
    print("one animation alone, in view", aloneInView, empty);
    print("one animation alone, selected", aloneSelected, empty);
    print("one animation alone, out of view", aloneOut, empty);
    std::printf("  CPU per frame drawn: %.1f ms on the board of 45, %.1f ms with the animation alone\n",
                inView.frames > 0 ? inView.cpuMs / inView.frames : 0.0,
                aloneInView.frames > 0 ? aloneInView.cpuMs / aloneInView.frames : 0.0);
    const bool outQuiet = stillsOnly.frames == 0 && stillsOnly.shown == 0 && nothing.frames == 0 && nothing.shown == 0
        && aloneOut.frames == 0 && aloneOut.shown == 0;
    std::printf("  out of view: no frame drawn, no frame shown: %s\n", outQuiet ? "met" : "missed");
    for (const auto &[name, stretch] : {std::pair{"board of 45", inView}, std::pair{"alone", aloneInView},
                                        std::pair{"alone, selected", aloneSelected}}) {
        std::printf("  in view (%s): frames drawn per frame shown %.2f (target <= 1.05): %s\n", name,
                    stretch.shown > 0 ? stretch.frames / stretch.shown : 0.0,
                    stretch.shown > 0 && stretch.frames <= stretch.shown * 1.05 ? "met" : "missed");
    }
    canvas->clearCanvas();
    return 0;
}
