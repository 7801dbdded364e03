// The pixel eraser on an 8000 x 6000 photo with a 60 px brush, in a shown main window.
//
// 1. A 500-sample drag: time per sample of the eraser (stamping into its working copy and
//    handing the stamped rectangles to the GPU preview, throttled to 32 ms) against
//    stamping the same segments with QPainter into a copy of the same pixels, in the same
//    run. Target: at most 1.5x. The same drag sent as mouse events through the canvas
//    (each move also repaints the viewport synchronously) is printed beside it.
// 2. The longest GUI-thread stall from the release until the viewport has drawn the
//    erased image from its new mip chain, against one synchronous mip-chain build of the
//    image. Target: at most 0.2x.
//
// Needs a display (GL); run from a Release build. Prints "met" or "missed" per target.

#include "BenchPhotos.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUndoStack>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize kPhoto(8000, 6000);
constexpr int kBrush = 60;
constexpr int kSamples = 500;
constexpr double kZoom = 0.1;

// Notes the longest gap between ticks of a 1 ms timer on the GUI thread.
class StallMeter
{
public:
    StallMeter()
    {
        clock.start();
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { tick(); });
        ticker.start();
    }
    qint64 longestMs()
    {
        tick();
        return longest;
    }

private:
    void tick()
    {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    }
    QTimer ticker;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

void send(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A zigzag of `count` viewport points, 4 px apart, inside the photo's on-screen box.
std::vector<QPoint> dragPath(QRect box, int count)
{
    std::vector<QPoint> points;
    QPoint p = box.topLeft() + QPoint(20, 20);
    int dx = 4;
    for (int i = 0; i < count; ++i) {
        points.push_back(p);
        if (p.x() + dx > box.right() - 20 || p.x() + dx < box.left() + 20) {
            dx = -dx;
            p.ry() += 12;
        } else {
            p.rx() += dx;
        }
    }
    return points;
}

void waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

const char *verdict(bool met)
{
    return met ? "met" : "missed";
}

} // namespace

int main(int argc, char **argv)
{
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    // As the program does: the photo is larger than the reader's default limit.
    QImageReader::setAllocationLimit(0);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("QuiltaneBench"));
    app.setApplicationName(QStringLiteral("bench_erase"));

    MainWindow window;
    window.setGeometry(50, 50, 1100, 800);
    window.show();
    ImageCanvas *canvas = window.canvas;
    QWidget *view = canvas->viewport();
    waitFor([&] { return canvas->rhiViewport && canvas->rhiViewport->rhi(); }, 10000);
    if (!canvas->rhiViewport || !canvas->rhiViewport->rhi()) {
        std::printf("no GPU viewport: run with a display\n");
        return 1;
    }

    const QImage photo = QImage::fromData(benchPhotoJpeg(kPhoto, 7)).convertToFormat(QImage::Format_RGBA8888);
    if (photo.size() != kPhoto) {
        std::printf("the photo did not decode\n");
        return 1;
    }
    auto *item = new MovableImageItem(photo);
    canvas->addItem(item);
    item->buildMipsSync();
    item->setSelected(true);
    canvas->setTransform(QTransform::fromScale(kZoom, kZoom));
    canvas->centerOn(item->sceneBoundingRect().center());
    canvas->eraseController.setBrushSize(kBrush);
    canvas->eraseController.setSizeMode(EraseController::ImagePixels);
    // The same segments in both runs: the samples as they arrive.
    canvas->eraseController.setSmoothing(false);
    canvas->toggleEraseMode();
    waitFor([] { return false; }, 300);

    const QRect box = canvas->mapFromScene(item->sceneBoundingRect()).boundingRect().intersected(view->rect());
    const std::vector<QPoint> path = dragPath(box, kSamples);

    // ---- 1a. the eraser's own work per sample ----
    EraseController &eraser = canvas->eraseController;
    // The press (which copies the whole image once) is not a sample.
    QElapsedTimer timer;
    timer.start();
    eraser.beginStroke(item, canvas->mapToScene(path.front()));
    const qint64 pressMs = timer.elapsed();
    std::vector<QPointF> imagePoints{eraser.toImagePoint(canvas->mapToScene(path.front()))};
    timer.restart();
    for (size_t i = 1; i < path.size(); ++i) {
        eraser.extendStroke(canvas->mapToScene(path[i]));
        imagePoints.push_back(eraser.toImagePoint(canvas->mapToScene(path[i])));
    }
    const qint64 eraserNs = timer.nsecsElapsed();
    eraser.abandonStroke();

    // ---- 1b. QPainter stamping the same segments into a copy ----
    QImage copy = photo.copy();
    timer.restart();
    for (size_t i = 1; i < imagePoints.size(); ++i) {
        QPainter painter(&copy);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        painter.setPen(QPen(Qt::black, kBrush, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(imagePoints[i - 1], imagePoints[i]);
    }
    const qint64 painterNs = timer.nsecsElapsed();

    const double segments = double(path.size() - 1);
    const double perEraser = double(eraserNs) / 1e3 / segments;
    const double perPainter = double(painterNs) / 1e3 / segments;
    const double ratio1 = perPainter > 0 ? perEraser / perPainter : 0;
    std::printf("drag of %d samples, %d px brush, %dx%d photo (press: %lld ms):\n", kSamples, kBrush, kPhoto.width(),
                kPhoto.height(), static_cast<long long>(pressMs));
    std::printf("  eraser %.1f us per sample, QPainter stamping %.1f us per sample: ratio %.2f (target <= 1.5: %s)\n",
                perEraser, perPainter, ratio1, verdict(ratio1 <= 1.5));

    // ---- 1c. the same drag as mouse events (every move repaints the viewport) ----
    send(view, QEvent::MouseButtonPress, path.front(), Qt::LeftButton, Qt::LeftButton);
    timer.restart();
    for (size_t i = 1; i < path.size(); ++i)
        send(view, QEvent::MouseMove, path[i], Qt::NoButton, Qt::LeftButton);
    const qint64 eventsNs = timer.nsecsElapsed();
    std::printf("  through the canvas with a synchronous repaint per move: %.1f us per sample\n",
                double(eventsNs) / 1e3 / segments);

    // ---- 2. the release ----
    bool frameAfterChain = false;
    QObject::connect(canvas->rhiViewport, &RhiViewport::frameSubmitted, [&] {
        if (item->hasCompleteMipChain())
            frameAfterChain = true;
    });
    StallMeter meter;
    QCoreApplication::processEvents();
    timer.restart();
    send(view, QEvent::MouseButtonRelease, path.back(), Qt::LeftButton, Qt::NoButton);
    const qint64 releaseMs = timer.elapsed();
    canvas->updateViewport();
    waitFor([&] { return frameAfterChain; }, 30000);
    const qint64 untilFrameMs = timer.elapsed();
    const qint64 stallMs = meter.longestMs();
    const bool entry = canvas->undoStack->count() == 1;

    timer.restart();
    const MipChain chain = buildMipChain(item->pixels);
    const qint64 mipMs = timer.elapsed();
    const double ratio2 = mipMs > 0 ? double(stallMs) / double(mipMs) : 0;
    std::printf("release: handler %lld ms, full frame from the new chain after %lld ms (%s), longest GUI stall %lld ms;"
                " one synchronous mip-chain build (%zu levels) %lld ms: ratio %.2f (target <= 0.2: %s)\n",
                static_cast<long long>(releaseMs), static_cast<long long>(untilFrameMs),
                entry ? "one Erase entry" : "NO ENTRY", static_cast<long long>(stallMs), chain.size(),
                static_cast<long long>(mipMs), ratio2, verdict(ratio2 <= 0.2));

    canvas->undoStack->clear();
    canvas->toggleEraseMode();
    return 0;
}
