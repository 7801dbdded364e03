// Cropping 20 selected photos of 4000 x 3000 at once: ten upright, ten rotated by 30
// degrees, each set cut by one rectangle across its middle.
//
// Measured: the time from the left-button release that ends the rectangle drag until the
// "Crop" entry is on the undo stack, for each set, against QImage::copy of rectangles of
// the same pixel sizes from the same images, measured in the same run. Targets: upright
// at most 4x the copies, rotated at most 8x.
//
// Runs without a display (QT_QPA_PLATFORM=offscreen is set when none is given).
// Usage: bench_crop [--runs N]  (default 5; the median run is reported)

#include "BenchPhotos.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize kPhoto(4000, 3000);
constexpr int kPerSet = 10;
constexpr double kGap = 600.0;      // scene units between neighbours
constexpr double kCutHeight = 2000; // the rectangle's height, scene units

struct Run
{
    double cropMs = 0;
    double copyMs = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// One crop of a row of photos at `angle` degrees, timed from the release, and the copies
// of rectangles of the cut sizes from the same photos.
Run cropOnce(ImageCanvas &canvas, const std::vector<QImage> &photos, double angle)
{
    canvas.clearCanvas();
    std::vector<MovableImageItem *> items;
    double x = 0;
    QRectF row;
    for (const QImage &photo : photos) {
        auto *item = new MovableImageItem(photo);
        item->setRotation(angle);
        canvas.addItem(item);
        const QRectF box = item->sceneBoundingRect();
        item->setPos(x - box.left(), -box.top());
        x += box.width() + kGap;
        row = row.united(item->sceneBoundingRect());
        item->setSelected(true);
        items.push_back(item);
    }
    // A band across the middle of the row.
    const double top = row.center().y() - kCutHeight / 2;
    const QRectF cut(row.left() - 10, top, row.width() + 20, kCutHeight);

    canvas.enterCropMode();
    canvas.cropSession.beginDrag(cut.topLeft());
    canvas.cropSession.updateDrag(cut.bottomRight());
    const int entries = canvas.undoStack->count();

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QElapsedTimer timer;
    timer.start();
    QApplication::sendEvent(canvas.viewport(), &release);
    const double cropMs = double(timer.nsecsElapsed()) / 1e6;
    if (canvas.undoStack->count() != entries + 1)
        std::fprintf(stderr, "no crop entry was pushed\n");

    // The baseline: one copy per photo of a rectangle of its cut's size.
    std::vector<QImage> copies;
    copies.reserve(items.size());
    timer.restart();
    for (size_t i = 0; i < items.size(); ++i) {
        const QSize cutSize = items[i]->fullSize.boundedTo(photos[i].size());
        const QRect source(QPoint((photos[i].width() - cutSize.width()) / 2, (photos[i].height() - cutSize.height()) / 2),
                           cutSize);
        copies.push_back(photos[i].copy(source));
    }
    const double copyMs = double(timer.nsecsElapsed()) / 1e6;
    return {cropMs, copyMs};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--runs")));
    if (at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());

    std::vector<QImage> photos;
    for (int i = 0; i < kPerSet; ++i) {
        QImage photo = QImage::fromData(benchPhotoJpeg(kPhoto, i + 1)).convertToFormat(QImage::Format_RGBA8888);
        photos.push_back(photo);
    }

    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.setTransform(QTransform::fromScale(0.02, 0.02));

    const struct { const char *name; double angle; double target; } sets[] = {
        {"upright", 0.0, 4.0},
        {"rotated 30 degrees", 30.0, 8.0},
    };
    std::printf("crop of %d photos %dx%d per set, median of %d runs\n", kPerSet, kPhoto.width(), kPhoto.height(), runs);
    bool allMet = true;
    for (const auto &set : sets) {
        std::vector<double> crops;
        std::vector<double> copiesMs;
        for (int r = 0; r < runs; ++r) {
            const Run run = cropOnce(canvas, photos, set.angle);
            crops.push_back(run.cropMs);
            copiesMs.push_back(run.copyMs);
        }
        const double crop = median(crops);
        const double copy = median(copiesMs);
        const double ratio = copy > 0 ? crop / copy : 0.0;
        const bool met = ratio <= set.target;
        allMet = allMet && met;
        std::printf("%-20s release to entry %8.1f ms   QImage::copy %7.1f ms   ratio %5.2fx (target %.0fx) %s\n",
                    set.name, crop, copy, ratio, set.target, met ? "met" : "missed");
    }
    canvas.clearCanvas();
    return allMet ? 0 : 1;
}
