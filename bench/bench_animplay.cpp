// Playback cost on the GUI thread: 40 animations of 480 x 270 playing in step at 25 fps
// on a board shown in a 1920 x 1080 view, all selected (so the animation bar follows
// every frame change), against plain texture uploads of the same 40 frames.
//
// One tick: the animation clock's timeout advances every animation to the next frame
// (the canvas and the bar hear of each change), then the GPU viewport draws frames until
// every new frame is on screen, waiting for the GPU each time. The baseline uploads the
// 40 frames the animations then show into 40 textures of the same QRhi in one frame and
// waits for the GPU. The clock is driven by hand, 40 ms per tick, so both measure work,
// not waiting.
//
// Run with a display (the program's Xvfb works): xvfb-run -a bench/bench_animplay

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "widgets/GifControls.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kAnimations = 40;
constexpr int kFramesEach = 10;
constexpr int kDelayMs = 40; // 25 fps
constexpr int kTicks = 60;
constexpr QSize kFrameSize(480, 270);

QImage frameImage(int animation, int frame)
{
    QImage image(kFrameSize, QImage::Format_RGBA8888);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, kFrameSize.width(), kFrameSize.height());
    gradient.setColorAt(0, QColor::fromHsv((animation * 37 + frame * 11) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((animation * 37 + frame * 11 + 120) % 360, 160, 90));
    p.fillRect(image.rect(), gradient);
    p.end();
    return image;
}

// CPU time of the calling thread: what the GUI thread itself spends, without the time it
// waits for the renderer's threads (the GPU on a machine with one).
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

void waitForGpu()
{
    if (QOpenGLContext *ctx = QOpenGLContext::currentContext())
        ctx->functions()->glFinish();
}

qint64 median(std::vector<qint64> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);

    qint64 now = 0;
    AnimationClock::instance()->setTimeSource([&now] { return now; });

    ImageCanvas canvas;
    canvas.setAttribute(Qt::WA_DontShowOnScreen);
    canvas.resize(kWidth, kHeight);
    canvas.show();
    canvas.setViewState(kWidth / 2.0, kHeight / 2.0, 1.0);
    QCoreApplication::processEvents();

    // 8 x 5 animations at half size cover the view; every one is drawn.
    std::vector<AnimatedImageItem *> items;
    QList<QImage> frames;
    QList<int> delays;
    for (int a = 0; a < kAnimations; ++a) {
        frames.clear();
        delays.clear();
        for (int f = 0; f < kFramesEach; ++f) {
            frames.append(frameImage(a, f));
            delays.append(kDelayMs);
        }
        auto *item = new AnimatedImageItem(encodeFrameBlob(frames, delays));
        item->setPos((a % 8) * 240.0, (a / 8) * 216.0);
        item->setScale(0.5);
        canvas.addItem(item);
        items.push_back(item);
    }
    for (AnimatedImageItem *item : items) {
        item->setSelected(true);
        item->syncStartTime(now);
    }
    if (!canvas.gifControls || canvas.gifControls->trackedItems().size() != kAnimations) {
        std::fprintf(stderr, "the animation bar does not track the %d animations\n", kAnimations);
        return 1;
    }

    RhiViewport viewport(&canvas);
    if (!viewport.startDetached(RhiViewport::Api::OpenGL, QSize(kWidth, kHeight))) {
        std::fprintf(stderr, "no OpenGL QRhi (is DISPLAY set?)\n");
        return 1;
    }
    for (AnimatedImageItem *item : items)
        viewport.itemAdded(item);
    // Warm up: every animation's first texture made.
    for (int i = 0; i < 200; ++i) {
        viewport.renderDetachedFrameAndWait();
        if (!viewport.lastFrame().deferred)
            break;
    }

    // ---- board ticks ----
    std::vector<qint64> tickNs;
    std::vector<qint64> tickCpuNs; // the GUI thread's own CPU time in the tick
    std::vector<qint64> clockNs;      // the clock's timeout: every item advanced, every slot run
    std::vector<qint64> firstFrameNs; // the first GPU frame after it
    std::vector<int> framesPerTick;
    int maxUploads = 0;
    for (int t = 0; t < kTicks; ++t) {
        now += kDelayMs;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        AnimationClock::instance()->onTimeout();
        clockNs.push_back(timer.nsecsElapsed());
        int drawn = 0;
        int uploads = 0;
        do {
            viewport.renderDetachedFrameAndWait();
            uploads += viewport.lastFrame().texturesUploaded;
            if (drawn == 0)
                firstFrameNs.push_back(timer.nsecsElapsed() - clockNs.back());
            ++drawn;
        } while (viewport.lastFrame().deferred && drawn < 100);
        tickNs.push_back(timer.nsecsElapsed());
        tickCpuNs.push_back(threadCpuNs() - cpuStart);
        framesPerTick.push_back(drawn);
        maxUploads = std::max(maxUploads, uploads);
        // Posted repaint requests are the real widget's business, not this view's.
        QCoreApplication::processEvents();
    }
    const int frameNow = items.front()->currentFrame;

    // ---- baseline: the same 40 frames uploaded into 40 textures ----
    QRhi *rhi = viewport.rhi();
    std::vector<QRhiTexture *> textures;
    for (int a = 0; a < kAnimations; ++a) {
        QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, kFrameSize);
        texture->create();
        textures.push_back(texture);
    }
    std::vector<qint64> uploadNs;
    std::vector<qint64> uploadCpuNs;
    for (int t = 0; t < kTicks; ++t) {
        const int f = (frameNow + 1 + t) % kFramesEach;
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        for (int a = 0; a < kAnimations; ++a)
            batch->uploadTexture(textures[a], items[a]->frames.at(f));
        QRhiCommandBuffer *cb = nullptr;
        if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) {
            std::fprintf(stderr, "no offscreen frame\n");
            return 1;
        }
        cb->resourceUpdate(batch);
        rhi->endOffscreenFrame();
        waitForGpu();
        uploadNs.push_back(timer.nsecsElapsed());
        uploadCpuNs.push_back(threadCpuNs() - cpuStart);
    }
    for (QRhiTexture *texture : textures)
        delete texture;
    viewport.stopDetached();

    const qint64 boardTick = median(tickNs);
    const qint64 plainTick = median(uploadNs);
    std::printf("%d animations of %dx%d at %d fps in a %dx%d view, %d ticks, all selected\n", kAnimations,
                kFrameSize.width(), kFrameSize.height(), 1000 / kDelayMs, kWidth, kHeight, kTicks);
    std::printf("  GPU frames drawn per tick: median %d, most %d; textures uploaded in a tick: most %d\n",
                int(median(std::vector<qint64>(framesPerTick.begin(), framesPerTick.end()))),
                *std::max_element(framesPerTick.begin(), framesPerTick.end()), maxUploads);
    std::printf("  of which the clock's timeout %8.2f ms, the first GPU frame %8.2f ms\n", ms(median(clockNs)),
                ms(median(firstFrameNs)));
    const double ratio = double(boardTick) / double(plainTick);
    std::printf("  GUI time per tick %8.2f ms, plain uploads of the 40 frames %8.2f ms, ratio %6.3f (target <= 1.5): "
                "%s\n",
                ms(boardTick), ms(plainTick), ratio, ratio <= 1.5 ? "met" : "missed");
    // The GUI time above includes waiting for the renderer's threads; on a machine with a
    // GPU that wait is the GPU's drawing. The GUI thread's own work, for comparison:
    const qint64 boardCpu = median(tickCpuNs);
    const qint64 plainCpu = median(uploadCpuNs);
    std::printf("  of which the GUI thread's own CPU time %8.2f ms, against %8.2f ms for the plain uploads, ratio %6.3f\n",
                ms(boardCpu), ms(plainCpu), double(boardCpu) / double(plainCpu));
    AnimationClock::instance()->setTimeSource({});
    return 0;
}
