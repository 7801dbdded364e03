// Saving a board of 500 photos:
//   1. a full save (every photo stored from its current source bytes) against writing the
//      same bytes with plain file writes (one file, flushed to disk once), and
//   2. an unchanged incremental save against the full save, twice: right after a save of
//      this process (its manifest rows are remembered) and as the first save of a file
//      this process did not write (its manifest is read and parsed).
// Prints the ratios (medians over a few rounds) with their targets as met or missed.
// Run: bench_crvsave [photo count]

#include "BenchPhotos.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvWriteSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

QByteArray photoBytes(int seed)
{
    return benchPhotoJpeg(QSize(1024, 768), seed);
}

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A full save may take at most this multiple of writing its bytes to one plain file; an
// unchanged incremental save less than this fraction of a full save.
constexpr double kFullTarget = 1.5;
constexpr double kIncrementalTarget = 0.05;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Quiltane"));
    app.setApplicationName(QStringLiteral("CorvanaBench"));
    const int count = argc > 1 ? qMax(1, atoi(argv[1])) : 500;
    constexpr int kDistinct = 50;

    std::vector<QByteArray> sources;
    for (int i = 0; i < kDistinct; ++i)
        sources.push_back(photoBytes(i));
    // Photos on a large board are cold: encoded bytes and small levels only.
    CrvDecodedImage cold = CrvCodec::decodeCold(sources.front(), 256, false, false);

    ImageCanvas canvas;
    canvas.resize(1280, 800);
    qint64 totalBytes = 0;
    for (int i = 0; i < count; ++i) {
        const QByteArray &bytes = sources[size_t(i % kDistinct)];
        auto *item = new MovableImageItem(cold.fullSize, QImage::Format_RGB32);
        item->setEncodedSource(bytes, QStringLiteral("jpg"));
        std::vector<QImage> levels = cold.mips;
        if (!item->adoptColdMips(cold.fullSize, QImage::Format_RGB32, std::move(levels), cold.firstResidentLevel)) {
            std::fprintf(stderr, "could not build a cold photo\n");
            return 1;
        }
        item->setPos((i % 25) * 1100, (i / 25) * 800);
        item->setZValue(i);
        canvas.addItem(item);
        totalBytes += bytes.size();
    }

    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));

    // Rounds alternate the baseline and the saves, so a busy machine slows both alike;
    // the medians are compared.
    constexpr int kRounds = 5;
    std::vector<double> plainRuns;
    std::vector<double> fullRuns;
    std::vector<double> incrementalRuns;
    std::vector<double> parsedRuns;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(plain);
        timer.start();
        {
            QFile file(plain);
            file.open(QIODevice::WriteOnly);
            for (int i = 0; i < count; ++i)
                file.write(sources[size_t(i % kDistinct)]);
            file.flush();
            ::fsync(file.handle());
        }
        plainRuns.push_back(msSince(timer));

        // A new name each round: a save to an existing file would be incremental.
        const QString project = dir.filePath(QStringLiteral("bench-%1.crv").arg(round));
        timer.restart();
        SaveError error;
        if (!CrvFormat::save(project, &canvas, {}, &error)) {
            std::fprintf(stderr, "full save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        fullRuns.push_back(msSince(timer));

        timer.restart();
        if (!CrvFormat::save(project, &canvas, {}, &error)) {
            std::fprintf(stderr, "incremental save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        incrementalRuns.push_back(msSince(timer));

        // As if the file came from elsewhere (opened, not saved, by this process).
        crvwrite::rememberWrittenManifest(QByteArray(), crvwrite::ManifestRows());
        timer.restart();
        if (!CrvFormat::save(project, &canvas, {}, &error)) {
            std::fprintf(stderr, "incremental save failed: %s\n", qPrintable(error.message));
            return 1;
        }
        parsedRuns.push_back(msSince(timer));
        if (round == kRounds - 1)
            std::printf("project file: %.1f MB\n", QFileInfo(project).size() / 1048576.0);
        QFile::remove(project);
    }

    const double plainMs = median(plainRuns);
    const double fullMs = median(fullRuns);
    const double incrementalMs = median(incrementalRuns);
    const double fullRatio = fullMs / qMax(plainMs, 0.001);
    const double incrementalRatio = incrementalMs / qMax(fullMs, 0.001);
    const double parsedMs = median(parsedRuns);
    const double parsedRatio = parsedMs / qMax(fullMs, 0.001);
    std::printf("photos: %d, stored bytes: %.1f MB, medians of %d rounds\n", count, totalBytes / 1048576.0, kRounds);
    std::printf("plain file writes:         %9.1f ms\n", plainMs);
    std::printf("full save:                 %9.1f ms\n", fullMs);
    std::printf("unchanged incremental:     %9.1f ms  (after a save of this process)\n", incrementalMs);
    std::printf("  same, manifest parsed:   %9.1f ms  (first save of a file written elsewhere)\n", parsedMs);
    std::printf("full save / plain writes:  %9.2f  (target at most %.2f: %s)\n", fullRatio, kFullTarget,
                fullRatio <= kFullTarget ? "met" : "missed");
    std::printf("incremental / full save:   %9.4f  (target under %.2f: %s)\n", incrementalRatio, kIncrementalTarget,
                incrementalRatio < kIncrementalTarget ? "met" : "missed");
    std::printf("  manifest parsed / full:  %9.4f  (target under %.2f: %s)\n", parsedRatio, kIncrementalTarget,
                parsedRatio < kIncrementalTarget ? "met" : "missed");
    return 0;
}
