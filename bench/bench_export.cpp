// Export Images of 100 photos of 4000 x 3000 into an empty folder, two ways:
//   unedited: the items still hold their JPEG files' bytes, which are written as they
//             are; against copying the same files with QFile::copy in the same run
//             (target at most 1.2x);
//   cropped:  the items hold only edited pixels (3800 x 2800, opaque), which are
//             re-encoded as JPEG quality 95; against encoding the same images as JPEG
//             quality 95 into memory on one thread (target at most 1.1x).
// The export runs through ImageExport::exportItems, the body of the Export Images
// command after the folder dialog. Ten distinct pictures are shared by the hundred
// items, so the pixels take about 430 MB. Each timed phase starts after a sync, so no
// phase is throttled for the dirty pages of the one before.
//
// Runs without a display (QT_QPA_PLATFORM=offscreen is set when none is given).
// Usage: bench_export [--runs N] [--dir PATH]  (default 3 runs, the median is reported;
// the folders are made under PATH, by default the system's temporary folder)

#include "BenchPhotos.h"

#include "items/MovableImageItem.h"
#include "transfer/ImageExport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr QSize kPhoto(4000, 3000);
constexpr QSize kCropped(3800, 2800);
constexpr int kItems = 100;
constexpr int kDistinct = 10;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool noConflict(const QStringList &, ImageExport::OverwritePolicy *)
{
    std::fprintf(stderr, "unexpected name conflict\n");
    return false;
}

// Every timed phase starts with no dirty pages waiting: the kernel throttles writers
// once enough have piled up, so without this a phase would pay for the one before it.
void settleDisk()
{
    ::sync();
}

double exportMs(const QList<MovableImageItem *> &items, const QString &parent, int *written)
{
    QTemporaryDir out(parent + QStringLiteral("/bench_export_XXXXXX"));
    settleDisk();
    QElapsedTimer timer;
    timer.start();
    const ImageExport::Result result = ImageExport::exportItems(items, out.path(), QString(), QString(), noConflict);
    const double ms = timer.nsecsElapsed() / 1e6;
    *written = result.exported;
    return ms;
}

double copyMs(const QStringList &files, const QString &parent)
{
    QTemporaryDir out(parent + QStringLiteral("/bench_copy_XXXXXX"));
    settleDisk();
    QElapsedTimer timer;
    timer.start();
    for (const QString &file : files)
        QFile::copy(file, out.path() + QLatin1Char('/') + QFileInfo(file).fileName());
    return timer.nsecsElapsed() / 1e6;
}

double encodeMs(const std::vector<QImage> &images)
{
    settleDisk();
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    for (int i = 0; i < kItems; ++i) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(95);
        writer.write(images[size_t(i % kDistinct)].convertToFormat(QImage::Format_RGB32));
        total += bytes.size();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (total == 0)
        std::fprintf(stderr, "encoding produced nothing\n");
    return ms;
}

void report(const char *name, double exportTime, double baseline, const char *baselineName, double target)
{
    const double ratio = exportTime / baseline;
    std::printf("%-10s export %9.1f ms   %-22s %9.1f ms   ratio %5.2fx (target %.1fx) %s\n", name, exportTime,
                baselineName, baseline, ratio, target, ratio <= target ? "ok" : "OVER");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 3;
    if (const int at = int(args.indexOf(QStringLiteral("--runs"))); at >= 0 && at + 1 < args.size())
        runs = std::max(1, args.at(at + 1).toInt());
    QString parent = QDir::tempPath();
    if (const int at = int(args.indexOf(QStringLiteral("--dir"))); at >= 0 && at + 1 < args.size())
        parent = args.at(at + 1);

    // The source files and the items: unedited ones hold the files' bytes (no pixels are
    // needed to write them), cropped ones only edited pixels.
    QTemporaryDir sources(parent + QStringLiteral("/bench_sources_XXXXXX"));
    QStringList files;
    std::vector<QByteArray> jpegs;
    std::vector<QImage> croppedPixels;
    for (int i = 0; i < kDistinct; ++i) {
        jpegs.push_back(benchPhotoJpeg(kPhoto, i));
        croppedPixels.push_back(QImage::fromData(jpegs.back())
                                    .copy(QRect(QPoint(100, 100), kCropped))
                                    .convertToFormat(QImage::Format_RGBA8888));
    }
    std::vector<std::unique_ptr<MovableImageItem>> unedited;
    std::vector<std::unique_ptr<MovableImageItem>> cropped;
    QList<MovableImageItem *> uneditedList;
    QList<MovableImageItem *> croppedList;
    for (int i = 0; i < kItems; ++i) {
        const QString path = sources.path() + QStringLiteral("/photo_%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(jpegs[size_t(i % kDistinct)]) != jpegs[size_t(i % kDistinct)].size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files.append(path);
        auto item = std::make_unique<MovableImageItem>(kPhoto, QImage::Format_RGB32);
        item->setEncodedSource(jpegs[size_t(i % kDistinct)], QStringLiteral("jpg"));
        item->sourcePath = path;
        uneditedList.append(item.get());
        unedited.push_back(std::move(item));

        auto edited = std::make_unique<MovableImageItem>(croppedPixels[size_t(i % kDistinct)]);
        edited->exportName = QStringLiteral("crop_%1").arg(i, 3, 10, QLatin1Char('0'));
        croppedList.append(edited.get());
        cropped.push_back(std::move(edited));
    }

    std::printf("export of %d photos %dx%d (cropped %dx%d), median of %d runs, in %s\n", kItems, kPhoto.width(),
                kPhoto.height(), kCropped.width(), kCropped.height(), runs, qPrintable(parent));
    std::vector<double> exportUnedited, copies, exportCropped, encodes;
    for (int r = 0; r < runs; ++r) {
        int written = 0;
        copies.push_back(copyMs(files, parent));
        exportUnedited.push_back(exportMs(uneditedList, parent, &written));
        if (written != kItems)
            std::fprintf(stderr, "unedited: %d of %d written\n", written, kItems);
        encodes.push_back(encodeMs(croppedPixels));
        exportCropped.push_back(exportMs(croppedList, parent, &written));
        if (written != kItems)
            std::fprintf(stderr, "cropped: %d of %d written\n", written, kItems);
    }
    report("unedited", median(exportUnedited), median(copies), "QFile::copy", 1.2);
    report("cropped", median(exportCropped), median(encodes), "JPEG q95, one thread", 1.1);
    return 0;
}
