// The photo board the load and start-up benchmarks open: `count` photo-like 2000 x 1500
// JPEGs (50 distinct ones, repeated) in rows of 25, saved with the program's own saver as
// cold photo items holding their source bytes, the view framing the whole board.
// benchPhotoProjectPath() names the file under the temporary folder, where it is built
// once and reused by later runs of either benchmark.
#pragma once

#include "BenchPhotos.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvProjectReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>

constexpr QSize kPhotoSize(2000, 1500);
constexpr int kDistinctPhotos = 50;   // the board repeats these; every row is its own copy
constexpr int kGridColumns = 25;
constexpr int kGap = 100;             // scene units between photos

inline QByteArray photoBytes(int seed)
{
    return benchPhotoJpeg(kPhotoSize, seed);
}

inline QString benchPhotoProjectPath(int count)
{
    return QDir::tempPath() + QStringLiteral("/corvana_bench_load/photos_%1.crv").arg(count);
}

// Items in the project's manifest; -1 when there is no readable project.
inline int manifestItemCount(const QString &path)
{
    QJsonObject manifest;
    if (!QFileInfo::exists(path)
        || !CrvProjectReader::readManifest(path, QStringLiteral("bench_load_probe"), &manifest))
        return -1;
    return manifest.value(QStringLiteral("items")).toArray().size();
}

// Builds the project; `viewSize` is the view the saved view state frames the board in.
inline bool buildPhotoProject(const QString &path, int count, QSize viewSize)
{
    std::printf("building %s (%d photos)...\n", qPrintable(path), count);
    std::fflush(stdout);
    QList<int> seeds;
    for (int i = 0; i < kDistinctPhotos; ++i)
        seeds.append(i);
    const QList<QByteArray> sources = QtConcurrent::blockingMapped(seeds, photoBytes);
    const CrvDecodedImage cold = CrvCodec::decodeCold(sources.front(), 256, false, false);
    if (!cold.isCold())
        return false;

    ImageCanvas canvas;
    canvas.resize(viewSize);
    const int rows = (count + kGridColumns - 1) / kGridColumns;
    for (int i = 0; i < count; ++i) {
        auto *item = new MovableImageItem(cold.fullSize, QImage::Format_RGB32);
        item->setEncodedSource(sources.at(i % kDistinctPhotos), QStringLiteral("jpg"));
        std::vector<QImage> levels = cold.mips;
        if (!item->adoptColdMips(cold.fullSize, QImage::Format_RGB32, std::move(levels), cold.firstResidentLevel))
            return false;
        item->setPos((i % kGridColumns) * (kPhotoSize.width() + kGap), (i / kGridColumns) * (kPhotoSize.height() + kGap));
        item->setZValue(i);
        canvas.addItem(item);
    }
    const double boardWidth = std::min(count, kGridColumns) * (kPhotoSize.width() + kGap);
    const double boardHeight = rows * (kPhotoSize.height() + kGap);
    const double zoom = 0.95 * std::min(viewSize.width() / boardWidth, viewSize.height() / boardHeight);
    canvas.setViewState(boardWidth / 2, boardHeight / 2, zoom);

    QDir().mkpath(QFileInfo(path).absolutePath());
    SaveError error;
    if (!CrvFormat::save(path, &canvas, {}, &error)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(error.message));
        return false;
    }
    return true;
}
