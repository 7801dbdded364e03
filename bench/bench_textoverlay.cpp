// The text overlay's paint of a busy board: 300 notes stacked among 2,000 images, all
// in a 1920 x 1080 view, so that most notes are partly covered by images above them.
// The overlay's own paint event (scene query, the covering clip of every note, the
// notes) is timed against the same notes painted in the same order without any clip,
// in the same run. Both paint into a 1920 x 1080 premultiplied image.
//
// Runs on the offscreen platform (the overlay paints with QPainter alone):
//   bench/bench_textoverlay [--runs=N] [--turned]
// "--turned" turns every image by 30 degrees, so that the covering boxes are no longer
// upright rectangles on screen.

#include "canvas/ImageCanvas.h"
#include "canvas/TextOverlayWidget.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kImages = 2000;
constexpr int kNotes = 300;
// Images of 48 x 48 on a 38 x 27 pitch: 50 columns by 40 rows fill the view and
// overlap their neighbours.
constexpr int kColumns = 50;
constexpr double kPitchX = 38;
constexpr double kPitchY = 27;
constexpr int kImageSide = 48;

struct Figures
{
    double median = 0;
    double worst = 0;
};

Figures figures(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples.at(samples.size() / 2), samples.back()};
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    int runs = 40;
    bool turned = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--runs=")))
            runs = std::max(3, arg.mid(7).toInt());
        else if (arg == QLatin1String("--turned"))
            turned = true;
    }

    ImageCanvas canvas;
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    canvas.resize(kWidth, kHeight);
    canvas.show();
    QApplication::processEvents();

    QRandomGenerator random(25);
    QImage pixels(kImageSide, kImageSide, QImage::Format_RGBA8888);
    pixels.fill(QColor(90, 140, 200));
    // The stacking order shuffled, so that every note has images above and below it.
    std::vector<int> stack(kImages);
    for (int i = 0; i < kImages; ++i)
        stack[i] = i;
    std::shuffle(stack.begin(), stack.end(), random);
    std::vector<MovableImageItem *> images;
    for (int i = 0; i < kImages; ++i) {
        auto *image = new MovableImageItem(pixels, QImage::Format_RGBA8888);
        image->setPos((i % kColumns) * kPitchX, (i / kColumns) * kPitchY);
        image->setZValue(stack[i]);
        if (turned)
            image->setRotation(30);
        canvas.addItem(image);
        images.push_back(image);
    }
    // Notes of two lines at their design size, each between two images in the stack.
    std::vector<MovableTextItem *> notes;
    for (int i = 0; i < kNotes; ++i) {
        auto *note = new MovableTextItem(QStringLiteral("Note %1\nwith a second line").arg(i));
        note->setScale(1);
        note->setPos(random.bounded(kWidth - 200), random.bounded(kHeight - 60));
        note->setZValue(random.bounded(kImages) + 0.5);
        canvas.addItem(note);
        notes.push_back(note);
    }
    canvas.setTransform(QTransform());
    canvas.centerOn(QPointF(kWidth / 2.0, kHeight / 2.0));
    QApplication::processEvents();

    TextOverlayWidget *overlay = canvas.textOverlay;
    if (!overlay) {
        std::fprintf(stderr, "the canvas has no text overlay\n");
        return 1;
    }
    // The notes bottom first, as the overlay paints them.
    std::sort(notes.begin(), notes.end(),
              [](const MovableTextItem *a, const MovableTextItem *b) { return a->zValue() < b->zValue(); });
    const QTransform view = canvas.viewportTransform();

    // How much of the notes the images above them hide (by their boxes).
    int partly = 0;
    int wholly = 0;
    for (MovableTextItem *note : notes) {
        QPainterPath box;
        box.addPolygon(note->deviceTransform(view).map(QPolygonF(note->boundingRect())));
        QPainterPath left = box;
        for (MovableImageItem *image : images) {
            if (image->zValue() < note->zValue())
                continue;
            QPainterPath cover;
            cover.addPolygon(image->deviceTransform(view).map(QPolygonF(image->boundingRect())));
            if (cover.intersects(box))
                left = left.subtracted(cover);
        }
        if (left.isEmpty())
            ++wholly;
        else if (std::abs(left.boundingRect().width() * left.boundingRect().height()) > 0 && left != box)
            ++partly;
    }

    QImage target(overlay->size(), QImage::Format_ARGB32_Premultiplied);
    const auto paintOverlay = [&] {
        target.fill(Qt::transparent);
        overlay->render(&target);
    };
    const auto paintUnclipped = [&] {
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        for (MovableTextItem *note : notes) {
            painter.save();
            painter.setOpacity(note->opacity());
            painter.setWorldTransform(note->deviceTransform(view));
            note->paintText(&painter);
            painter.restore();
        }
    };

    // Warm up the glyph caches and the scene index.
    paintOverlay();
    paintUnclipped();
    std::vector<double> overlayMs;
    std::vector<double> unclippedMs;
    for (int i = 0; i < runs; ++i) {
        overlayMs.push_back(timeMs(paintOverlay));
        unclippedMs.push_back(timeMs(paintUnclipped));
    }
    const Figures o = figures(overlayMs);
    const Figures u = figures(unclippedMs);
    std::printf("text overlay, %d notes among %d images%s, %dx%d, %d runs\n", kNotes, kImages,
                turned ? " turned 30 degrees" : "", kWidth, kHeight, runs);
    std::printf("  notes partly covered %d, wholly covered %d\n", partly, wholly);
    std::printf("  overlay paint    median %8.2f ms  worst %8.2f ms\n", o.median, o.worst);
    std::printf("  notes unclipped  median %8.2f ms  worst %8.2f ms\n", u.median, u.worst);
    std::printf("  ratio            median %8.2fx   worst %8.2fx   (target within 1.5x)\n", o.median / u.median,
                o.worst / u.worst);
    return 0;
}
