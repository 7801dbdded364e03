// Saving a board of 500 photos:
//   1. a full save (every photo stored from its current source bytes) against writing the
//      same bytes with plain file writes (one file, flushed to disk once), and
//   2. an unchanged incremental save against the full save.
// Prints both ratios. Run: bench_crvsave [photo count]

#include "BenchPhotos.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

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
    const QString project = dir.filePath(QStringLiteral("bench.crv"));
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));

    QElapsedTimer timer;
    timer.start();
    {
        QFile file(plain);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < count; ++i)
            file.write(sources[size_t(i % kDistinct)]);
        file.flush();
        ::fsync(file.handle());
    }
    const double plainMs = msSince(timer);

    timer.restart();
    SaveError error;
    if (!CrvFormat::save(project, &canvas, {}, &error)) {
        std::fprintf(stderr, "full save failed: %s\n", qPrintable(error.message));
        return 1;
    }
    const double fullMs = msSince(timer);

    timer.restart();
    if (!CrvFormat::save(project, &canvas, {}, &error)) {
        std::fprintf(stderr, "incremental save failed: %s\n", qPrintable(error.message));
        return 1;
    }
    const double incrementalMs = msSince(timer);

    std::printf("photos: %d, stored bytes: %.1f MB\n", count, totalBytes / 1048576.0);
    std::printf("plain file writes:         %9.1f ms\n", plainMs);
    std::printf("full save:                 %9.1f ms\n", fullMs);
    std::printf("unchanged incremental:     %9.1f ms\n", incrementalMs);
    std::printf("full save / plain writes:  %9.2f\n", fullMs / qMax(plainMs, 0.001));
    std::printf("incremental / full save:   %9.4f\n", incrementalMs / qMax(fullMs, 0.001));
    return 0;
}
