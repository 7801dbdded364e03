// Frame time of the GPU viewport for 2,000 atlas-drawn images at 1920 x 1080 on the
// OpenGL backend, against the same scene drawn by QPainter into a QImage in the same
// run. The GPU frame is timed until the GPU has finished it (glFinish), without
// reading it back, as the widget draws it.
//
// Run with a display (the program's Xvfb works): xvfb-run -a bench/bench_atlas_frame

#include "app/Startup.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kItems = 2000;
constexpr int kColumns = 50;   // 50 x 40 cells of 38 x 27 px cover the frame
constexpr int kRows = 40;
constexpr int kFrames = 60;

QImage testImage(int index)
{
    // Distinct pictures (a gradient with a colour per item), small enough for the atlas.
    QImage image(96, 64, QImage::Format_RGBA8888);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, 96, 64);
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 160, 90));
    p.fillRect(image.rect(), gradient);
    p.end();
    return image;
}

double msPerFrame(qint64 ns, int frames)
{
    return double(ns) / 1e6 / frames;
}

} // namespace

int main(int argc, char **argv)
{
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);

    QGraphicsScene scene(0, 0, kWidth, kHeight);
    QGraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(kWidth, kHeight);
    view.show();

    const double cellW = double(kWidth) / kColumns;
    const double cellH = double(kHeight) / kRows;
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < kItems; ++i) {
        auto *item = new MovableImageItem(testImage(i));
        item->setPos((i % kColumns) * cellW + 1, (i / kColumns) * cellH + 1);
        item->setScale((cellW - 2) / 96.0);
        scene.addItem(item);
        items.push_back(item);
    }

    // The GPU frame as the widget draws it (multisampling as the viewport chooses it).
    int drawn = 0;
    int samples = 0;
    size_t pages = 0;
    QString backend, gpu;
    auto gpuFrameNs = [&]() -> qint64 {
        RhiViewport viewport(&view);
        if (!viewport.startDetached(RhiViewport::Api::OpenGL, QSize(kWidth, kHeight)))
            return -1;
        for (MovableImageItem *item : items)
            viewport.itemAdded(item);
        viewport.markAtlasDirty();
        // Build the atlas (256 thumbnails per frame) and warm up.
        for (int i = 0; i < 20 || viewport.atlasDirty; ++i)
            viewport.renderDetachedFrameAndWait();
        if (viewport.atlas.atlasSlots.size() != kItems)
            return -1;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kFrames; ++i)
            viewport.renderDetachedFrameAndWait();
        const qint64 ns = timer.nsecsElapsed();
        drawn = viewport.atlas.batchedCount;
        samples = viewport.effectiveSampleCount();
        pages = viewport.atlas.pages.size();
        backend = viewport.backendName();
        gpu = viewport.gpuName();
        viewport.stopDetached();
        return ns;
    };
    const qint64 gpuNs = gpuFrameNs();
    if (gpuNs < 0) {
        std::fprintf(stderr, "bench_atlas_frame: no OpenGL QRhi (is a display set?) or the atlas stayed incomplete\n");
        return 1;
    }

    QElapsedTimer timer;
    // Baseline: the same items, each image drawn by QPainter at its place and scale.
    const QTransform viewTransform = view.viewportTransform();
    QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    auto paintFrame = [&] {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.fillRect(canvas.rect(), QColor(19, 19, 19));
        for (MovableImageItem *item : items) {
            p.setTransform(item->deviceTransform(viewTransform));
            p.drawImage(QRectF(QPointF(0, 0), QSizeF(item->fullSize)), item->pixels);
        }
    };
    for (int i = 0; i < 3; ++i)
        paintFrame();
    timer.start();
    for (int i = 0; i < kFrames; ++i)
        paintFrame();
    const qint64 painterNs = timer.nsecsElapsed();

    const double gpuMs = msPerFrame(gpuNs, kFrames);
    const double painterMs = msPerFrame(painterNs, kFrames);
    std::printf("atlas frame, %d items (%d drawn from the atlas, %zu page(s)) at %dx%d, %d frames each\n", kItems,
                drawn, pages, kWidth, kHeight, kFrames);
    std::printf("  backend %s, gpu %s, %d sample(s)\n", qPrintable(backend), qPrintable(gpu), samples);
    std::printf("  GPU viewport frame (finished):     %8.2f ms/frame\n", gpuMs);
    std::printf("  QPainter into a QImage (baseline): %8.2f ms/frame\n", painterMs);
    std::printf("  ratio GPU / QPainter:              %8.3f\n", gpuMs / painterMs);
    return 0;
}
