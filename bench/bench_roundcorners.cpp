// Round corners on 20 selected 4000 x 3000 photos: the whole verb (reading each image's
// pixels, rounding its corners, installing the result, pushing the undo entry) against
// converting the same 20 images with QImage::convertToFormat (RGBA8888 to premultiplied
// ARGB32) in the same run. Target: at most 4x the conversion. The rounding alone
// (roundedImage) is printed beside it. Best of five runs each; the board has no GPU
// viewport, so no upload is counted.
//
// Runs offscreen; use a Release build. Prints "met" or "missed".

#include "BenchPhotos.h"

#include "canvas/ImageCanvas.h"
#include "canvas/RoundCorners.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QSettings>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr QSize kPhoto(4000, 3000);
constexpr int kCount = 20;
constexpr int kRuns = 5;
constexpr int kRadius = 40;
constexpr double kTarget = 4.0;

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quiltane"));
    QApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    QSettings().setValue(QStringLiteral("roundCorners/radius"), kRadius);

    ImageCanvas canvas;
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < kCount; ++i) {
        QImage photo = QImage::fromData(benchPhotoJpeg(kPhoto, i));
        auto *item = new MovableImageItem(photo);
        item->setPos(i * 4100.0, 0);
        canvas.addItem(item);
        item->setSelected(true);
        items.push_back(item);
    }

    qint64 convertBest = -1;
    qint64 roundAloneBest = -1;
    qint64 verbBest = -1;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        qint64 checksum = 0;
        for (MovableImageItem *item : items)
            checksum += item->pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied).width();
        const qint64 convert = timer.nsecsElapsed();

        timer.restart();
        for (MovableImageItem *item : items)
            checksum += roundedImage(item->pixels, kRadius).width();
        const qint64 roundAlone = timer.nsecsElapsed();

        timer.restart();
        canvas.roundCornersSelected();
        const qint64 verb = timer.nsecsElapsed();
        if (canvas.undoStack->count() != 1 || checksum != qint64(2) * kCount * kPhoto.width()) {
            std::fprintf(stderr, "round corners did not run\n");
            return 1;
        }
        // Back to the photos for the next run (untimed).
        canvas.performUndo();
        canvas.undoStack->clear();

        const auto best = [](qint64 &slot, qint64 value) { slot = slot < 0 ? value : std::min(slot, value); };
        best(convertBest, convert);
        best(roundAloneBest, roundAlone);
        best(verbBest, verb);
    }

    const double ms = 1e-6;
    const double ratio = double(verbBest) / double(convertBest);
    std::printf("%d photos %dx%d, radius %d (best of %d)\n", kCount, kPhoto.width(), kPhoto.height(), kRadius, kRuns);
    std::printf("convertToFormat:       %8.1f ms\n", convertBest * ms);
    std::printf("roundedImage alone:    %8.1f ms  (%.2fx)\n", roundAloneBest * ms,
                double(roundAloneBest) / double(convertBest));
    std::printf("round corners verb:    %8.1f ms  (%.2fx, target <= %.0fx: %s)\n", verbBest * ms, ratio, kTarget,
                ratio <= kTarget ? "met" : "missed");
    return 0;
}
