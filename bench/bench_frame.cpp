// Frame time of the GPU viewport at 1920 x 1080 on the OpenGL backend, each case
// beside the same scene drawn by QPainter into a QImage in the same run:
//   1. 2,000 small images drawn from the atlas;
//   2. 200 images drawn from their own textures at full size (mip level 0);
//   3. one 20000 x 20000 image settling after a zoom to 1:1 (whole-image texture of
//      a coarser level with tiles on top), then its steady frame.
// GPU frames are timed until the GPU has finished them (glFinish), without reading
// them back, as the widget draws them.
//
// Run with a display (the program's Xvfb works): xvfb-run -a bench/bench_frame
// Pass "--no-huge" to skip the third case (it needs about 4 GB of memory), or
// "--only=atlas", "--only=full" or "--only=huge" to run one case.

#include "app/Startup.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 60;

// Distinct pictures: a diagonal gradient with a colour per item.
QImage testImage(QSize size, int index)
{
    QImage image(size, QImage::Format_RGBA8888);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 200, 230));
    gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 160, 90));
    p.fillRect(image.rect(), gradient);
    p.end();
    return image;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// One board: a scene shown 1:1 by a 1920 x 1080 view.
struct Board
{
    Board()
        : scene(0, 0, kWidth, kHeight)
        , view(&scene)
    {
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(kWidth, kHeight);
        view.show();
        // Lets the view lay out its viewport before the first frame asks for its rectangle.
        QCoreApplication::processEvents();
    }
    MovableImageItem *add(const QImage &image, QPointF pos, double scale)
    {
        auto *item = new MovableImageItem(image);
        item->setPos(pos);
        item->setScale(scale);
        scene.addItem(item);
        items.push_back(item);
        return item;
    }

    // The baseline: every item drawn by QPainter at its place and scale (QPainter
    // clips to the image, so only the visible part of a large image is read).
    qint64 painterFrameNs(int frames)
    {
        QImage canvas(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
        const QTransform viewTransform = view.viewportTransform();
        auto paint = [&] {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.fillRect(canvas.rect(), QColor(19, 19, 19));
            for (MovableImageItem *item : items) {
                p.setTransform(item->deviceTransform(viewTransform));
                p.drawImage(QRectF(QPointF(0, 0), QSizeF(item->fullSize)), item->pixels);
            }
        };
        paint();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < frames; ++i)
            paint();
        return timer.nsecsElapsed() / frames;
    }

    QGraphicsScene scene;
    QGraphicsView view;
    std::vector<MovableImageItem *> items;
};

// Draws frames until one leaves nothing pending (at most `limit`); the frames drawn.
// `longestNs` and `medianNs`, when given, receive the longest and the median of them.
int settle(RhiViewport &viewport, int limit, qint64 *longestNs = nullptr, qint64 *medianNs = nullptr)
{
    QElapsedTimer timer;
    std::vector<qint64> times;
    for (int i = 1; i <= limit; ++i) {
        timer.start();
        viewport.renderDetachedFrameAndWait();
        times.push_back(timer.nsecsElapsed());
        if (longestNs)
            *longestNs = std::max(*longestNs, times.back());
        if (medianNs) {
            std::vector<qint64> sorted = times;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            *medianNs = sorted[sorted.size() / 2];
        }
        if (!viewport.lastFrame().deferred && !viewport.atlasDirty)
            return i;
    }
    return -1;
}

qint64 steadyFrameNs(RhiViewport &viewport, int frames)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i)
        viewport.renderDetachedFrameAndWait();
    return timer.nsecsElapsed() / frames;
}

void printRatio(const char *what, qint64 gpuNs, qint64 painterNs)
{
    std::printf("  %-44s GPU %8.2f ms, QPainter %8.2f ms, ratio %6.3f\n", what, ms(gpuNs), ms(painterNs),
                double(gpuNs) / double(painterNs));
}

bool atlasCase()
{
    constexpr int kItems = 2000;
    constexpr int kColumns = 50; // 50 x 40 cells of 38 x 27 px cover the frame
    Board board;
    const double cellW = double(kWidth) / kColumns;
    const double cellH = double(kHeight) / 40;
    for (int i = 0; i < kItems; ++i)
        board.add(testImage(QSize(96, 64), i), QPointF((i % kColumns) * cellW + 1, (i / kColumns) * cellH + 1),
                  (cellW - 2) / 96.0);

    RhiViewport viewport(&board.view);
    if (!viewport.startDetached(RhiViewport::Api::OpenGL, QSize(kWidth, kHeight)))
        return false;
    for (MovableImageItem *item : board.items)
        viewport.itemAdded(item);
    viewport.markAtlasDirty();
    // Build the atlas (256 thumbnails per frame) and warm up.
    if (settle(viewport, 40) < 0 || int(viewport.atlas.atlasSlots.size()) != kItems)
        return false;
    const qint64 gpuNs = steadyFrameNs(viewport, kFrames);
    std::printf("backend %s, gpu %s, %d sample(s), %dx%d, %d frames per measurement\n",
                qPrintable(viewport.backendName()), qPrintable(viewport.gpuName()), viewport.effectiveSampleCount(),
                kWidth, kHeight, kFrames);
    std::printf("1. %d images, %d drawn from %zu atlas page(s)\n", kItems, viewport.atlas.batchedCount,
                viewport.atlas.pages.size());
    viewport.stopDetached();
    printRatio("frame", gpuNs, board.painterFrameNs(kFrames));
    return true;
}

bool fullLevelCase()
{
    // 600 x 400 images at scale 1: above the 512 px thumbnail, so each has its own
    // level-0 texture; 20 x 10 of them overlap across the frame.
    constexpr int kItems = 200;
    Board board;
    for (int i = 0; i < kItems; ++i) {
        // Mip chains made beforehand, so that the settling below times the uploads.
        board.add(testImage(QSize(600, 400), i), QPointF((i % 20) * 66.0, (i / 20) * 68.0), 1.0)->buildMipsSync();
    }

    RhiViewport viewport(&board.view);
    if (!viewport.startDetached(RhiViewport::Api::OpenGL, QSize(kWidth, kHeight)))
        return false;
    viewport.startPagePreparer();
    // The viewport's first frame (pipelines and shaders readied by the driver) is drawn
    // before the images arrive, as on screen, so that the settling frames time the
    // uploads.
    for (MovableImageItem *item : board.items)
        item->setVisible(false);
    viewport.renderDetachedFrameAndWait();
    for (MovableImageItem *item : board.items)
        item->setVisible(true);
    QElapsedTimer timer;
    timer.start();
    qint64 longestNs = 0;
    qint64 medianNs = 0;
    const int frames = settle(viewport, 400, &longestNs, &medianNs);
    const qint64 settleNs = timer.nsecsElapsed();
    if (frames < 0 || viewport.itemTextures.size() != kItems)
        return false;
    const qint64 gpuNs = steadyFrameNs(viewport, kFrames);
    const qint64 painterNs = board.painterFrameNs(kFrames / 4);
    std::printf("2. %d images at full texture level: uploads took %d frames, %.1f ms\n", kItems, frames, ms(settleNs));
    // A settling frame draws what has arrived so far and uploads more; beyond the
    // steady frame, its time is the uploads' share (an upper bound while the steady
    // frame draws more images than the settling one).
    std::printf("  settling frames: median %.2f ms, longest %.2f ms; longest over the steady frame %.2f ms "
                "(target 16 ms: %s)\n",
                ms(medianNs), ms(longestNs), ms(longestNs - gpuNs), longestNs - gpuNs <= 16'000'000 ? "met" : "missed");
    printRatio("steady frame", gpuNs, painterNs);
    std::printf("  steady frame at most 1.5x QPainter: %s\n", gpuNs <= painterNs * 3 / 2 ? "met" : "missed");
    viewport.stopDetached();
    return true;
}

bool hugeImageCase()
{
    constexpr int kSide = 20000;
    Board board;
    QImage image(kSide, kSide, QImage::Format_RGBA8888);
    if (image.isNull())
        return false;
    {
        // Bands of colour, so every tile has content to upload.
        QPainter p(&image);
        for (int band = 0; band < 20; ++band)
            p.fillRect(0, band * 1000, kSide, 1000, QColor::fromHsv(band * 17 % 360, 180, 200));
    }
    MovableImageItem *item = board.add(image, QPointF(0, 0), 1.0);
    image = QImage();
    item->buildMipsSync();
    board.scene.setSceneRect(0, 0, kSide, kSide);

    RhiViewport viewport(&board.view);
    if (!viewport.startDetached(RhiViewport::Api::OpenGL, QSize(kWidth, kHeight)))
        return false;
    // As on screen: blank textures are made ahead on worker threads.
    viewport.startPagePreparer();
    // Whole image in view first, then a zoom to 1:1 around its centre.
    const double fit = double(kHeight) / kSide;
    board.view.setTransform(QTransform::fromScale(fit, fit));
    board.view.centerOn(kSide / 2.0, kSide / 2.0);
    if (settle(viewport, 100) < 0)
        return false;
    board.view.setTransform(QTransform());
    board.view.centerOn(kSide / 2.0, kSide / 2.0);
    QElapsedTimer timer;
    timer.start();
    qint64 longestNs = 0;
    const int frames = settle(viewport, 400, &longestNs);
    const qint64 settleNs = timer.nsecsElapsed();
    if (frames < 0)
        return false;
    const qint64 gpuNs = steadyFrameNs(viewport, kFrames / 4);
    const qint64 painterNs = board.painterFrameNs(kFrames / 4);
    std::printf("3. one %dx%d image zoomed to 1:1: settled in %d frame(s), %.1f ms (%.2f ms per frame)\n", kSide,
                kSide, frames, ms(settleNs), ms(settleNs) / frames);
    printRatio("settling, per frame", settleNs / frames, painterNs);
    printRatio("steady frame", gpuNs, painterNs);
    std::printf("  longest settling frame %.2f ms (target 50 ms: %s)\n", ms(longestNs),
                longestNs <= 50'000'000 ? "met" : "missed");
    viewport.stopDetached();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each result shows as soon as it is known
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    const bool huge = !app.arguments().contains(QStringLiteral("--no-huge"));
    QString only;
    for (const QString &argument : app.arguments()) {
        if (argument.startsWith(QStringLiteral("--only=")))
            only = argument.mid(7);
    }

    const std::tuple<const char *, const char *, std::function<bool()>> cases[] = {
        {"atlas", "atlas", atlasCase},
        {"full", "full level", fullLevelCase},
        {"huge", "huge image", huge ? std::function<bool()>(hugeImageCase) : std::function<bool()>([] { return true; })},
    };
    for (const auto &[key, name, run] : cases) {
        if (!only.isEmpty() && only != QLatin1String(key))
            continue;
        if (!run()) {
            std::fprintf(stderr, "bench_frame: the %s case failed (no OpenGL QRhi, or the frame never settled)\n",
                         name);
            return 1;
        }
    }
    return 0;
}
