// Background removal on one 6000 x 4000 RGBA image whose left half (a grainy near-white
// sheet with a wavy right edge) is the background: flooding that half from a corner
// (floodSelectByTolerance) and one hover preview through the canvas as the pointer moves
// on by a pixel (reading the target's pixels, the flood, the outline pieces and the
// tinted copy) against one convertToFormat of the same pixels (RGBA8888 to premultiplied
// ARGB32) in the same run. Targets: flood at most 3x the conversion, preview at most 5x.
// The whole removal of one click's pixels (applyBackgroundMask) is printed beside them.
// Best of five runs each; the canvas has no GPU viewport, so no upload is counted.
//
// Runs offscreen; use a Release build. Prints "met" or "missed".

#include "canvas/BgRemoveTool.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QRandomGenerator>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr QSize kImage(6000, 4000);
constexpr int kRuns = 5;
constexpr int kTolerance = 30;
constexpr double kFloodTarget = 3.0;
constexpr double kPreviewTarget = 5.0;

// Left of a wavy line near the middle: near-white paper with a grain of +-10 on every
// channel (within the tolerance of any paper pixel's neighbours' reference); right of it:
// a dark field with coloured blocks, far outside the tolerance.
QImage sheetWithBusyHalf()
{
    QImage image(kImage, QImage::Format_RGBA8888);
    QRandomGenerator random(7);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        const int edge = kImage.width() / 2 + int(std::lround(40.0 * std::sin(y / 50.0)));
        for (int x = 0; x < image.width(); ++x) {
            uchar *p = line + qint64(x) * 4;
            if (x < edge) {
                const int n = int(random.bounded(21u)) - 10;
                p[0] = uchar(240 + n);
                p[1] = uchar(238 + n);
                p[2] = uchar(236 + n);
            } else {
                const bool block = ((x / 64) + (y / 64)) % 3 == 0;
                p[0] = uchar(block ? 200 : 40);
                p[1] = uchar(block ? (x * 7) & 0xff : 40);
                p[2] = uchar(block ? (y * 5) & 0xff : 60);
            }
            p[3] = 255;
        }
    }
    return image;
}

void keepBest(qint64 &slot, qint64 value)
{
    slot = slot < 0 ? value : std::min(slot, value);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quiltane"));
    QApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    setBgRemoveTolerance(kTolerance);

    const QImage image = sheetWithBusyHalf();
    ImageCanvas canvas;
    // One view pixel per image pixel.
    canvas.setTransform(QTransform());
    auto *item = new MovableImageItem(image);
    canvas.addItem(item);
    item->setSelected(true);
    canvas.activateBgRemove();
    if (canvas.toolMode != 13) {
        std::fprintf(stderr, "background removal did not arm\n");
        return 1;
    }

    qint64 convertBest = -1;
    qint64 floodBest = -1;
    qint64 previewBest = -1;
    qint64 removeBest = -1;
    qint64 regionPixels = 0;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QImage converted = item->pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const qint64 convert = timer.nsecsElapsed();

        // A different seed each run, all in the paper half.
        const int seed = 10 + run;
        timer.restart();
        const RegionMask mask = floodSelectByTolerance(item->pixels, seed, seed, kTolerance);
        const qint64 flood = timer.nsecsElapsed();
        regionPixels = mask.count();

        // The pointer rests on the pixel to the left, then moves on by one: the preview is
        // rebuilt while the previous one is still held, as during a hover.
        const QPoint at = canvas.mapFromScene(QPointF(seed + 0.5, seed + 0.5));
        canvas.previewBackgroundRemoval(at - QPoint(1, 0));
        const QPoint firstPixel = canvas.bgRemoveSeed;
        timer.restart();
        canvas.previewBackgroundRemoval(at);
        const qint64 preview = timer.nsecsElapsed();
        if (converted.isNull() || canvas.bgRemoveSeed != firstPixel + QPoint(1, 0)
            || canvas.bgRemovePreviews.size() != 1 || canvas.bgRemovePreviews.front().segments.empty()) {
            std::fprintf(stderr, "the preview was not built\n");
            return 1;
        }

        timer.restart();
        const QImage removed = applyBackgroundMask(item->pixels, seed, seed, kTolerance);
        const qint64 remove = timer.nsecsElapsed();
        if (removed.isNull() || qAlpha(removed.pixel(0, 0)) != 0) {
            std::fprintf(stderr, "the removal did not run\n");
            return 1;
        }

        keepBest(convertBest, convert);
        keepBest(floodBest, flood);
        keepBest(previewBest, preview);
        keepBest(removeBest, remove);
    }

    const double ms = 1e-6;
    const double floodRatio = double(floodBest) / double(convertBest);
    const double previewRatio = double(previewBest) / double(convertBest);
    const double total = double(kImage.width()) * kImage.height();
    std::printf("%dx%d RGBA, tolerance %d, region %.1f%% of the pixels (best of %d)\n", kImage.width(),
                kImage.height(), kTolerance, 100.0 * double(regionPixels) / total, kRuns);
    std::printf("convertToFormat:       %8.1f ms\n", convertBest * ms);
    std::printf("flood:                 %8.1f ms  (%.2fx, target <= %.0fx: %s)\n", floodBest * ms, floodRatio,
                kFloodTarget, floodRatio <= kFloodTarget ? "met" : "missed");
    std::printf("hover preview:         %8.1f ms  (%.2fx, target <= %.0fx: %s)\n", previewBest * ms, previewRatio,
                kPreviewTarget, previewRatio <= kPreviewTarget ? "met" : "missed");
    std::printf("removal (mask + copy): %8.1f ms  (%.2fx)\n", removeBest * ms, double(removeBest) / double(convertBest));
    return 0;
}
