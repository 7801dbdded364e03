// Opening a BeeRef board of large photos: a ".bee" file of N JPEG photos (default 500 of
// 2000x1500) in BeeRef's schema, imported onto a shown board. Measured: the time to the
// first complete frame and to all pixels (the import returned with every item built), the
// longest stall of the GUI thread and the peak memory. The baseline is the time to decode
// the same JPEGs on all cores, measured in the same run.
//
// Each phase runs in a child process of its own, because the peak resident set of a
// process never goes down. The board is generated once into a temporary folder.
//
// Usage: bench_beeimport [N]   (run under an X display for the GL frame; offscreen
// otherwise, where no frame is drawn and the first-frame figure is missing)

#include "BenchCanvas.h"
#include "BenchPhotos.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "platform/SystemMemory.h"
#include "project/BeeRefImport.h"
#include "render/RhiViewport.h"
#include "render/TextureAtlas.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentMap>

#include <cstdio>
#include <optional>

namespace {

// Used as the JPEG size, the crop rectangle and, plus a gap of 50, the grid step, so the photos in
// the board stay uncropped and never overlap.
constexpr QSize kPhotoSize(2000, 1500);
constexpr QSize kViewSize(1600, 1000);
// BeeRef opens such a board here in about 36 s and 6 GB.
constexpr double kBeeRefMs = 36000;
// Both reference figures are divided before use: the limits checked at the end are 36000 / 10 =
// 3600 ms and 6000 / 4 = 1500 MiB.
constexpr double kBeeRefMiB = 6000;

// Reads nanoseconds because QElapsedTimer::elapsed() would cut the result to whole milliseconds.
double msSince(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double mib(qint64 bytes)
{
    return double(bytes) / 1048576.0;
}

// Writes the board: photos in a grid of 25 columns, one archive entry each.
bool writeBoard(const QString &path, const QList<QByteArray> &photos)
{
    // A leftover file would already hold the tables and make CREATE TABLE fail.
    QFile::remove(path);
    bool ok = false;
    {
        // The handle and its query live in this inner block so that both are destroyed before
        // removeDatabase below, since Qt warns about a connection that is still in use. If open
        // fails, ok stays false.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_bee"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            // The chain stops at the first statement that fails, and the insert loop then does not
            // start.
            ok = q.exec(QStringLiteral("PRAGMA application_id = 2060242126"))
                 && q.exec(QStringLiteral("PRAGMA user_version = 2"))
                 && q.exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT, x REAL, y REAL, "
                                          "z REAL, scale REAL, rotation REAL, flip INTEGER, data JSON)"))
                 && q.exec(QStringLiteral("CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER UNIQUE, "
                                          "mode INT, mtime TEXT, sz INT, data BLOB)"));
            // One transaction spans all inserts; otherwise SQLite would commit each row
            // separately, which is slow with hundreds of photos.
            db.transaction();
            for (int i = 0; ok && i < photos.size(); ++i) {
                const QJsonObject data{{QStringLiteral("filename"), QStringLiteral("photo%1.jpg").arg(i)},
                                       {QStringLiteral("opacity"), 1.0},
                                       {QStringLiteral("grayscale"), false},
                                       {QStringLiteral("crop"), QJsonArray{0, 0, kPhotoSize.width(), kPhotoSize.height()}}};
                q.prepare(QStringLiteral("INSERT INTO items VALUES (?, 'pixmap', ?, ?, ?, 1, 0, 1, ?)"));
                q.addBindValue(i + 1);
                // Photo 27 lands in column 2, row 1: x = 2 * 2050 = 4100 and y = 1 * 1550 = 1550.
                q.addBindValue((i % 25) * (kPhotoSize.width() + 50.0));
                q.addBindValue((i / 25) * (kPhotoSize.height() + 50.0));
                q.addBindValue(double(i));
                q.addBindValue(QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact)));
                ok = q.exec();
                // The second value repeats the items id, which ties the bytes to their item. The
                // size column equals the blob's length, which in an SQLite archive marks an entry
                // stored without compression.
                q.prepare(QStringLiteral("INSERT INTO sqlar VALUES (?, ?, 420, '2024-01-01 00:00:00', ?, ?)"));
                q.addBindValue(QStringLiteral("photo%1.jpg").arg(i));
                q.addBindValue(i + 1);
                q.addBindValue(photos.at(i).size());
                q.addBindValue(photos.at(i));
                ok = ok && q.exec();
            }
            // The commit comes first in the expression so that it runs even after a failed insert
            // and the transaction ends before close; the earlier failure still makes the result
            // false.
            ok = db.commit() && ok;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench_bee"));
    return ok;
}

// Body of the import child. It reports through key=value lines on stdout, whose keys must match
// the ones main looks up.
int runImport(const QString &path)
{
    ImageCanvas canvas;
    const bool gl = showCanvas(canvas, kViewSize);
    std::optional<double> firstFrameMs;
    QElapsedTimer clock;
    if (gl) {
        // Connected before the import starts, so a frame completed while the import is still
        // running counts. Only the first frame that passes every check is recorded: not deferred,
        // a board with items, no pending or dirty atlas work, and all pixels shown.
        QObject::connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&](bool deferred) {
            if (firstFrameMs || deferred || canvas.scene->items().isEmpty()
                || !canvas.rhiViewport->atlas.pending().isEmpty() || canvas.rhiViewport->atlasDirty
                || !viewShowsAllPixels(canvas))
                return;
            firstFrameMs = msSince(clock);
        });
    }
    StallMeter stall;
    stall.start();
    clock.start();
    BeeImportReport report;
    if (!importBeeBoard(path, &canvas, &report, BeeImportOptions{false, true, true}, {})) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }
    // Both figures are taken as soon as the import returns, so the wait for a frame below adds to
    // neither of them.
    const double allPixelsMs = msSince(clock);
    const double stallMs = stall.stop();
    QElapsedTimer wait;
    wait.start();
    // If no complete frame came during the import, one more is requested and events are processed
    // for up to 60 s. Without GL, or on a timeout, first_frame_ms is printed as -1.
    if (gl) {
        canvas.updateViewport();
        while (!firstFrameMs && wait.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    int cold = 0;
    for (MovableImageItem *item : report.items)
        cold += item->cold ? 1 : 0;
    // The peak is read after the wait, so it includes the memory used for drawing the frames.
    std::printf("first_frame_ms=%.1f\nall_pixels_ms=%.1f\nstall_ms=%.1f\npeak_mib=%.1f\nitems=%d\ncold=%d\n",
                firstFrameMs.value_or(-1), allPixelsMs, stallMs, mib(queryProcessMemory().peakRssBytes),
                report.imported, cold);
    return 0;
}

// Body of the baseline child. The files must be numbered from 0 without gaps, because the first
// missing number ends the list; this scan is not timed.
int runDecode(const QString &folder)
{
    QStringList paths;
    for (int i = 0;; ++i) {
        const QString path = folder + QStringLiteral("/photo%1.jpg").arg(i);
        if (!QFile::exists(path))
            break;
        paths.append(path);
    }
    QElapsedTimer clock;
    clock.start();
    // Blocks until the global thread pool has read and decoded every file. Each image is dropped
    // when its call ends, so the peak covers about one decoded photo per thread (2000 * 1500 * 4
    // bytes, about 11.4 MiB), not the whole set.
    QtConcurrent::blockingMap(paths, [](const QString &path) {
        QImageReader reader(path);
        const QImage image = reader.read();
        Q_UNUSED(image);
    });
    std::printf("decode_ms=%.1f\npeak_mib=%.1f\n", msSince(clock), mib(queryProcessMemory().peakRssBytes));
    return 0;
}

// Starts this same executable again with the arguments that main recognises as a phase. The
// environment changes apply to the child only.
QHash<QString, double> runChild(const QString &phase, const QString &arg, const QString &platform)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false"));
    // Fixed so that the memory state of the machine does not steer the measurement.
    env.insert(QStringLiteral("CORVANA_MEM_PRESSURE"), QStringLiteral("normal"));
    child.setProcessEnvironment(env);
    // Errors from the child go straight to this process's stderr, while its stdout stays readable
    // for the figures.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--phase"), phase, arg});
    return finishedPhaseValues(child, phase);
}

} // namespace

int main(int argc, char **argv)
{
    // Four arguments are required because argv[3], the board or folder path, is read below.
    const bool phaseChild = argc >= 4 && qstrcmp(argv[1], "--phase") == 0;
    // Must come before QApplication, which loads its platform plugin on construction. The returned
    // name is handed to the import child later.
    const QString platform = prepareGlPhasePlatform(phaseChild);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Quiltane-bench"));
    app.setApplicationName(QStringLiteral("CorvanaBench"));
    if (phaseChild) {
        const QString arg = QString::fromLocal8Bit(argv[3]);
        return qstrcmp(argv[2], "import") == 0 ? runImport(arg) : runDecode(arg);
    }

    // Text that is not a number gives 0 from atoi and is raised to 1 photo.
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    QTemporaryDir dir;
    std::printf("bee import: %d JPEG photos of %dx%d (generating...)\n", count, kPhotoSize.width(),
                kPhotoSize.height());
    // Shows the line before the long generation even when stdout is a pipe and therefore buffered.
    std::fflush(stdout);
    QList<int> seeds;
    for (int i = 0; i < count; ++i)
        seeds.append(i);
    // Results keep the order of the seeds, so photo i is the one made from seed i.
    const QList<QByteArray> photos =
        QtConcurrent::blockingMapped(seeds, [](int seed) { return benchPhotoJpeg(kPhotoSize, seed); });
    // The same bytes go into loose files for the baseline and into the board, so both phases
    // decode identical JPEGs.
    for (int i = 0; i < count; ++i) {
        QFile file(dir.filePath(QStringLiteral("photo%1.jpg").arg(i)));
        if (!file.open(QIODevice::WriteOnly) || file.write(photos.at(i)) != photos.at(i).size())
            return 1;
    }
    const QString board = dir.filePath(QStringLiteral("board.bee"));
    if (!writeBoard(board, photos)) {
        std::fprintf(stderr, "cannot write the board\n");
        return 1;
    }

    const QHash<QString, double> decode = runChild(QStringLiteral("decode"), dir.path(), QStringLiteral("offscreen"));
    const QHash<QString, double> import = runChild(QStringLiteral("import"), board, platform);
    // A key the child did not report reads as 0, which is why the ratio and the verdicts below
    // test for values above 0.
    const double decodeMs = decode.value(QStringLiteral("decode_ms"));
    const double firstMs = import.value(QStringLiteral("first_frame_ms"));
    const double allMs = import.value(QStringLiteral("all_pixels_ms"));
    const double peak = import.value(QStringLiteral("peak_mib"));
    std::printf("  baseline: decode all on all cores  %8.0f ms  (%d threads)\n", decodeMs,
                QThreadPool::globalInstance()->maxThreadCount());
    std::printf("  first complete frame               %8.0f ms\n", firstMs);
    std::printf("  all pixels                         %8.0f ms  (%.2fx the baseline)\n", allMs,
                decodeMs > 0 ? allMs / decodeMs : 0.0);
    std::printf("  longest GUI stall                  %8.1f ms\n", import.value(QStringLiteral("stall_ms")));
    std::printf("  peak RSS                           %8.1f MiB\n", peak);
    std::printf("  items %.0f, cold %.0f\n", import.value(QStringLiteral("items")),
                import.value(QStringLiteral("cold")));
    // With a baseline of 4000 ms, for example, the import may take up to 5200 ms.
    std::printf("  target: all pixels <= 1.3x the baseline: %s\n", verdict(decodeMs > 0 && allMs <= 1.3 * decodeMs));
    // The test for a positive first frame also rejects the -1 of a run without GL, so such a run
    // counts as missed.
    std::printf("  target: first frame and all pixels <= %.0f ms: %s\n", kBeeRefMs / 10,
                verdict(firstMs > 0 && firstMs <= kBeeRefMs / 10 && allMs <= kBeeRefMs / 10));
    std::printf("  target: peak RSS <= %.0f MiB: %s\n", kBeeRefMiB / 4, verdict(peak > 0 && peak <= kBeeRefMiB / 4));
    return 0;
}
