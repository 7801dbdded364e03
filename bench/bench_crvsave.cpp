// Saving a board of 500 photos:
//   1. a full save (every photo stored from its current source bytes) against writing the
//      same bytes with plain file writes (one file, flushed to disk once), and
//   2. an unchanged incremental save against the full save, twice: right after a save of
//      this process (its manifest rows are remembered) and as the first save of a file
//      this process did not write (its manifest is read and parsed).
// Prints the ratios (medians over a few rounds) with their targets as met or missed.
//
// With --saveas: Save As of a board of about 2 GB (56 noise PNGs of 4000x3000, imported
// as their folder) in the shown main window, the file name typed into the Save As dialog:
// how long the window leaves a _NET_WM_PING (sent every 100 ms, as a window manager does)
// unanswered from the Return in the dialog until the save is over, beside the same
// figure for the idle window (the baseline of this run) and the time to write the same
// bytes to one plain file and flush it to the disk. Needs an X display.
// With --compact: Ctrl+S after deleting images of a board opened from the command line
// in the shown main window (ten 4000x3000 noise PNGs with one deleted, then forty with 18
// deleted, or --count N --delete K): the deleted rows leave free pages that the save then
// compacts away. Its longest unanswered _NET_WM_PING beside the same-run baseline, a save
// after nudging an image (no row deleted), and where the time of the save went.
// With --pasted: Ctrl+S after pasting noise PNGs of 4000x3000 (ten, then forty, or
// --count N) as a list of files into a saved project of two small images, the program
// left to settle: the save adds the new images' rows to the file. Its longest unanswered
// _NET_WM_PING beside the same-run baseline, Save As of the same board to a new file, and
// where the time of both went. With --load, eight busy loops and a disk writer (files of
// 1.5 GB, each flushed with fsync, in the project's folder) run beside both saves.
// With --edited: a project of two photo-like JPEGs of 6000x4000 opened from the command
// line, one of them cropped to its middle (crop) or both merged into one image (merge),
// then Ctrl+S, and after the edit was undone and made again, Save As: the edited image has
// pixels but no file bytes, so the save encodes it (a PNG of about 120 MB for the merge).
// The longest unanswered _NET_WM_PING of each beside the same-run baseline (Ctrl+S after a
// nudge of the same board), and where the time went. --load as for --pasted; --edit crop
// or --edit merge for one of them.
// With --animation: a GIF of 40 photo-like frames of 1500x1000 imported onto a new board
// in the shown main window and cropped to 1320x720 (C held, a rectangle dragged), then the
// auto-backup, Ctrl+C and a drag-out, each after the crop was undone and made again (so
// each meets frames without bytes): the longest unanswered _NET_WM_PING of each beside the
// same-run baseline (the same animation nudged instead of cropped), where the frame blob
// was written, and the time to write it in parallel against one frame after another.
// --load as for --pasted.
// Run: bench_crvsave [photo count] | bench_crvsave --saveas [--count N] [--folder F]
//      | bench_crvsave --compact [--count N --delete K] [--folder F]
//      | bench_crvsave --pasted [--count N] [--load] [--folder F]
//      | bench_crvsave --edited [--edit crop|merge] [--load]
//      | bench_crvsave --animation [--load] [--folder F]

#include "BenchCanvas.h"
#include "BenchMainWindow.h"
#include "BenchPhotos.h"
#include "ModalDialogs.h"
#include "StallMeter.h"
#include "app/MainWindow.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvWriteSupport.h"
#include "project/CrvFragment.h"
#include "transfer/CanvasDragExport.h"
#include "transfer/CorvanaImageMimeData.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QClipboard>
#include <QDrag>
#include <QImageWriter>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QThread>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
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

// ---- Save As of a big board in the shown main window ----

constexpr int kBigWidth = 4000;
constexpr int kBigHeight = 3000;
constexpr int kBigCount = 56;
// A save is over once its window answers pings again within this.
constexpr qint64 kSaveAsPingTarget = 500;

// An opaque 4000x3000 picture of noise, stored as PNG without compression: noise does not
// compress, so the file holds its 36 MB of pixels either way.
QByteArray makeNoisePng(int seed)
{
    QImage image(kBigWidth, kBigHeight, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) * 104729u + 7u);
    for (int y = 0; y < kBigHeight; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < kBigWidth; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100); // no compression
    writer.write(image);
    return bytes;
}

QStringList pngFiles(const QString &folder)
{
    QStringList paths;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        paths.append(QDir(folder).filePath(name));
    return paths;
}

// The platform of the children that measure in the shown window: xcb, given through
// QT_QPA_PLATFORM_CHILD or a display. Empty (said on stdout) without an X display.
QString childPlatform()
{
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM_CHILD");
    if (platform.isEmpty())
        platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    if (platform == QLatin1String("xcb"))
        return platform;
    std::printf("  no X display: left out\n");
    return QString();
}

// Load beside the saves: busy loops on every core the issue names, and a writer that
// writes files of 1.5 GB into `folder` and flushes each to the disk, over and over.
class MachineLoad
{
public:
    MachineLoad(const QString &folder, int busyLoops)
    {
        for (int i = 0; i < busyLoops; ++i) {
            threads.emplace_back([this] {
                volatile quint64 spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        }
        threads.emplace_back([this, file = QDir(folder).filePath(QStringLiteral("load-writer.bin"))] {
            const QByteArray chunk(4 * 1024 * 1024, 'w');
            constexpr qint64 kFileBytes = 1536ll * 1024 * 1024;
            while (!stop.load()) {
                QFile out(file);
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return;
                for (qint64 written = 0; written < kFileBytes && !stop.load(); written += chunk.size())
                    out.write(chunk);
                out.flush();
                ::fsync(out.handle());
                out.close();
                QFile::remove(file);
                ++filesWritten;
            }
        });
    }
    ~MachineLoad()
    {
        stop.store(true);
        for (std::thread &thread : threads)
            thread.join();
    }
    int files() const { return filesWritten.load(); }

private:
    std::atomic<bool> stop{false};
    std::atomic<int> filesWritten{0};
    std::vector<std::thread> threads;
};

// Runs this program as the child of `phase` with `args` on `platform` and returns the
// values it printed. With `loadFolder`, a MachineLoad of 8 busy loops and a disk writer in
// that folder runs beside the child; *loadFiles gets the files it flushed.
QHash<QString, double> runSaveChild(const QString &platform, const QString &phase, const QStringList &args,
                                    const QString &loadFolder = QString(), int *loadFiles = nullptr)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false;corvana.*.debug=false"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    std::unique_ptr<MachineLoad> load;
    if (!loadFolder.isEmpty())
        load = std::make_unique<MachineLoad>(loadFolder, 8);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--phase"), phase} + args);
    const QHash<QString, double> values = finishedPhaseValues(child, phase);
    if (loadFiles)
        *loadFiles = load ? load->files() : 0;
    return values;
}

// The child: shows the main window, imports the folder, saves it as a new project through
// the Save As dialog, and prints "key=value" lines.
int runSaveAsChild(const QString &folder, const QString &target)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return 1;
    canvas->importDroppedUrls({QUrl::fromLocalFile(folder)}, QPointF());
    if (!QTest::qWaitFor([&] { return canvas->undoStack->count() > 0 && !canvas->boardBusy(); }, 600000)) {
        std::fprintf(stderr, "the import did not finish\n");
        return 1;
    }
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 1500);

    std::unique_ptr<corvana::test::XPingMeter> ping;
    std::unique_ptr<corvana::test::StallMeter> stall;
    QElapsedTimer clock;
    corvana::test::whenModal<QFileDialog>([&](QFileDialog *dialog) {
        // From the Return on: the save itself.
        ping = std::make_unique<corvana::test::XPingMeter>(window.get());
        stall = std::make_unique<corvana::test::StallMeter>(5);
        clock.start();
        corvana::test::typeNameAndReturn(dialog, target);
    });
    bool over = false;
    QTimer::singleShot(0, window.get(), [&] {
        window->saveAs();
        over = true;
    });
    const bool saved = QTest::qWaitFor([&] { return over; }, 600000) && canvas->undoStack->isClean();
    const double saveMs = clock.isValid() ? clock.nsecsElapsed() / 1e6 : 0.0;
    // What the save left to later event-loop turns counts too.
    QTest::qWait(500);
    QTextStream out(stdout);
    out << "saved=" << (saved && QFileInfo::exists(target) ? 1 : 0) << '\n'
        << "items=" << canvas->undoStack->count() << '\n'
        << "fileMB=" << QFileInfo(target).size() / 1048576.0 << '\n'
        << "saveMs=" << saveMs << '\n'
        << "pingMs=" << (ping ? ping->longestUnansweredMs() : -1) << '\n'
        << "pings=" << (ping ? ping->answeredCount() : 0) << '\n'
        << "stallMs=" << (stall ? stall->longestStallMs() : -1) << '\n'
        << "idlePingMs=" << idlePingMs << '\n';
    out.flush();
    std::_Exit(0);
}

int runSaveAsPart(const QStringList &args)
{
    const int countAt = args.indexOf(QStringLiteral("--count"));
    const int count = countAt > 0 && countAt + 1 < args.size() ? qMax(1, args.at(countAt + 1).toInt()) : kBigCount;
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    QTemporaryDir temporary;
    const QString folder = folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1)
                                                                      : temporary.filePath(QStringLiteral("noise"));
    QDir().mkpath(folder);
    std::printf("Save As of a board of %d noise PNGs of %dx%d in the shown main window (generating...)\n", count,
                kBigWidth, kBigHeight);
    std::fflush(stdout);
    QList<int> seeds;
    for (int i = 0; i < count; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(seeds, [&folder](int seed) {
        QFile file(QDir(folder).filePath(QStringLiteral("noise%1.png").arg(seed, 3, 10, QLatin1Char('0'))));
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(makeNoisePng(seed));
    });
    const QStringList paths = pngFiles(folder);

    // The disk's floor: the same bytes written to one plain file and flushed.
    QTemporaryDir out;
    const QString plain = out.filePath(QStringLiteral("plain.bin"));
    QElapsedTimer timer;
    timer.start();
    qint64 bytes = 0;
    {
        QFile file(plain);
        file.open(QIODevice::WriteOnly);
        for (const QString &path : paths) {
            QFile in(path);
            if (in.open(QIODevice::ReadOnly))
                bytes += file.write(in.readAll());
        }
        file.flush();
        ::fsync(file.handle());
    }
    const double plainMs = msSince(timer);
    QFile::remove(plain);

    const QString platform = childPlatform();
    if (platform.isEmpty())
        return 0;
    const QHash<QString, double> values =
        runSaveChild(platform, QStringLiteral("saveas"),
                     {QStringLiteral("--folder"), folder, QStringLiteral("--target"), out.filePath(QStringLiteral("big.crv"))});
    const double pingMs = values.value(QStringLiteral("pingMs"), -1);
    std::printf("  images: %d, %.1f MB of PNG bytes; project file %.1f MB (%s)\n", int(paths.size()),
                bytes / 1048576.0, values.value(QStringLiteral("fileMB")),
                values.value(QStringLiteral("saved")) > 0 ? "saved" : "NOT saved");
    std::printf("  plain write + fsync of the same bytes: %9.0f ms  (baseline: the disk)\n", plainMs);
    std::printf("  Save As, Return to saved:              %9.0f ms  (%.2fx the plain write)\n",
                values.value(QStringLiteral("saveMs")), values.value(QStringLiteral("saveMs")) / qMax(plainMs, 1.0));
    std::printf("  idle window, longest unanswered ping:  %9.0f ms  (baseline: this machine's floor)\n",
                values.value(QStringLiteral("idlePingMs"), -1));
    std::printf("  Save As, longest unanswered ping:      %9.0f ms  (%.0f pings answered; GUI timer's longest gap %.0f ms)\n",
                pingMs, values.value(QStringLiteral("pings")), values.value(QStringLiteral("stallMs")));
    std::printf("  target: no ping unanswered beyond %lld ms during Save As: %s\n",
                static_cast<long long>(kSaveAsPingTarget), verdict(pingMs >= 0 && pingMs <= kSaveAsPingTarget));
    return 0;
}

// ---- Ctrl+S that compacts the file, in the shown main window ----

constexpr qint64 kCompactPingTarget = 500;

// The noise PNGs of the benchmark's boards in `folder` (made once, kept for later runs).
QStringList noisePngs(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QList<int> seeds;
    for (int i = 0; i < count; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(seeds, [&folder](int seed) {
        QFile file(QDir(folder).filePath(QStringLiteral("noise%1.png").arg(seed, 3, 10, QLatin1Char('0'))));
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(makeNoisePng(seed));
    });
    return pngFiles(folder).mid(0, count);
}

// A project of the given files (encoded images of one size and format) side by side,
// eight to a row, as a full save writes it. The items are cold (encoded bytes and small
// levels only), so making it needs no full decodes; the levels are the first file's,
// which the project does not store.
bool writeColdProject(const QList<QByteArray> &files, const QString &format, const QString &target)
{
    ImageCanvas canvas;
    canvas.resize(1280, 800);
    CrvDecodedImage cold;
    for (int i = 0; i < files.size(); ++i) {
        const QByteArray &bytes = files.at(i);
        if (i == 0)
            cold = CrvCodec::decodeCold(bytes, 256, false, false);
        auto *item = new MovableImageItem(cold.fullSize, QImage::Format_RGB32);
        item->setEncodedSource(bytes, format);
        std::vector<QImage> levels = cold.mips;
        if (!item->adoptColdMips(cold.fullSize, QImage::Format_RGB32, std::move(levels), cold.firstResidentLevel))
            return false;
        item->setPos((i % 8) * (cold.fullSize.width() + 100), (i / 8) * (cold.fullSize.height() + 100));
        item->setZValue(i);
        canvas.addItem(item);
    }
    QFile::remove(target);
    SaveError error;
    return CrvFormat::save(target, &canvas, {}, &error);
}

// A project of the given PNGs side by side (see writeColdProject).
bool writeNoiseProject(const QStringList &pngs, const QString &target)
{
    QList<QByteArray> files;
    for (const QString &path : pngs) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        files.append(file.readAll());
    }
    return writeColdProject(files, QStringLiteral("png"), target);
}

// One Ctrl+S in the shown window: save time, longest unanswered ping, the GUI timer's
// longest gap, and the milliseconds from the save's start to the start of the compacted
// copy and of its flush (-1 when there was none).
struct SaveRun
{
    double saveMs = 0;
    qint64 pingMs = -1;
    int pings = 0;
    qint64 stallMs = -1;
    double copyStartMs = -1;
    double flushStartMs = -1;
};

SaveRun timedSave(MainWindow *window)
{
    QElapsedTimer clock;
    std::atomic<qint64> copyStartNs{-1};
    std::atomic<qint64> flushStartNs{-1};
    crvwrite::compactionWatcherForTests() = [&](qint64 copied) {
        if (copied == 0 && copyStartNs.load() < 0)
            copyStartNs.store(clock.nsecsElapsed());
    };
    crvwrite::fileReplacementWatcherForTests() = [&] { flushStartNs.store(clock.nsecsElapsed()); };
    corvana::test::XPingMeter ping(window);
    corvana::test::StallMeter stall(5);
    clock.start();
    bool over = false;
    QTimer::singleShot(0, window, [&] {
        window->save();
        over = true;
    });
    QTest::qWaitFor([&] { return over; }, 600000);
    SaveRun run;
    run.saveMs = clock.nsecsElapsed() / 1e6;
    // What the save left to later event-loop turns counts too.
    QTest::qWait(500);
    run.pingMs = ping.longestUnansweredMs();
    run.pings = ping.answeredCount();
    run.stallMs = stall.longestStallMs();
    run.copyStartMs = copyStartNs.load() < 0 ? -1 : copyStartNs.load() / 1e6;
    run.flushStartMs = flushStartNs.load() < 0 ? -1 : flushStartNs.load() / 1e6;
    crvwrite::compactionWatcherForTests() = nullptr;
    crvwrite::fileReplacementWatcherForTests() = nullptr;
    return run;
}

void printRun(QTextStream &out, const char *prefix, const SaveRun &run)
{
    out << prefix << "SaveMs=" << run.saveMs << '\n'
        << prefix << "PingMs=" << run.pingMs << '\n'
        << prefix << "Pings=" << run.pings << '\n'
        << prefix << "StallMs=" << run.stallMs << '\n'
        << prefix << "CopyStartMs=" << run.copyStartMs << '\n'
        << prefix << "FlushStartMs=" << run.flushStartMs << '\n';
}

// Shows the main window and opens `project` in it as the command line does; returns once
// the board is complete (false, with the reason on stderr, when it did not show or open).
bool openProjectInBenchWindow(std::unique_ptr<MainWindow> &window, ImageCanvas *&canvas, const QString &project)
{
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return false;
    window->openFilePath(project);
    if (!QTest::qWaitFor([&] { return !canvas->loadSession && !canvas->boardBusy(); }, 600000)) {
        std::fprintf(stderr, "the project did not open\n");
        return false;
    }
    return true;
}

// The child: opens the project as the command line does, saves after nudging an image
// (the baseline), then after deleting `deleteCount` images, and prints "key=value" lines.
int runCompactChild(const QString &project, int deleteCount)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    if (!openProjectInBenchWindow(window, canvas, project))
        return 1;
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 1500);
    std::vector<MovableImageItem *> images;
    for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.push_back(image);
    }
    if (int(images.size()) <= deleteCount) {
        std::fprintf(stderr, "the board has %d images\n", int(images.size()));
        return 1;
    }
    const qint64 sizeBefore = QFileInfo(project).size();

    // Baseline: a nudge, no row deleted.
    images.front()->moveBy(10, 0);
    QTest::qWait(1500);
    const SaveRun nudged = timedSave(window.get());

    // Every other image from the second on, as a user would pick them.
    canvas->scene->clearSelection();
    for (int i = 0; i < deleteCount; ++i)
        images.at(size_t(1 + (i * 2) % (int(images.size()) - 1)))->setSelected(true);
    canvas->deleteSelected();
    const int left = int(canvas->scene->items().size());
    // The user presses Ctrl+S a moment later: the board has drawn the deletion by then.
    QTest::qWait(1500);
    const SaveRun deleted = timedSave(window.get());

    QTextStream out(stdout);
    out << "images=" << images.size() << '\n'
        << "left=" << left << '\n'
        << "saved=" << (canvas->undoStack->isClean() ? 1 : 0) << '\n'
        << "fileMBBefore=" << sizeBefore / 1048576.0 << '\n'
        << "fileMBAfter=" << QFileInfo(project).size() / 1048576.0 << '\n'
        << "idlePingMs=" << idlePingMs << '\n';
    printRun(out, "nudge", nudged);
    printRun(out, "delete", deleted);
    out.flush();
    std::_Exit(0);
}

int runCompactPart(const QStringList &args)
{
    const int countAt = args.indexOf(QStringLiteral("--count"));
    const int deleteAt = args.indexOf(QStringLiteral("--delete"));
    QList<std::pair<int, int>> boards{{10, 1}, {40, 18}};
    if (countAt > 0 && countAt + 1 < args.size()) {
        const int count = qMax(2, args.at(countAt + 1).toInt());
        const int deleteCount = deleteAt > 0 && deleteAt + 1 < args.size() ? args.at(deleteAt + 1).toInt() : 1;
        boards = {{count, qBound(1, deleteCount, count - 1)}};
    }
    int most = 0;
    for (const auto &board : boards)
        most = qMax(most, board.first);
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    QTemporaryDir temporary;
    const QString folder = folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1)
                                                                      : temporary.filePath(QStringLiteral("noise"));
    std::printf("Ctrl+S after deleting images of a board of noise PNGs of %dx%d (generating...)\n", kBigWidth,
                kBigHeight);
    std::fflush(stdout);
    const QStringList pngs = noisePngs(folder, most);

    const QString platform = childPlatform();
    if (platform.isEmpty())
        return 0;
    QTemporaryDir out;
    for (const auto &[count, deleteCount] : boards) {
        const QString project = out.filePath(QStringLiteral("board%1.crv").arg(count));
        if (!writeNoiseProject(pngs.mid(0, count), project)) {
            std::printf("  could not write the project of %d images\n", count);
            return 1;
        }
        const QHash<QString, double> v =
            runSaveChild(platform, QStringLiteral("compact"),
                         {QStringLiteral("--target"), project, QStringLiteral("--delete"), QString::number(deleteCount)});
        const double deletePing = v.value(QStringLiteral("deletePingMs"), -1);
        const double saveMs = v.value(QStringLiteral("deleteSaveMs"));
        const double copyStart = v.value(QStringLiteral("deleteCopyStartMs"), -1);
        const double flushStart = v.value(QStringLiteral("deleteFlushStartMs"), -1);
        std::printf("  %d images, %d deleted: project %.0f MB, compacted to %.0f MB (%s)\n", count, deleteCount,
                    v.value(QStringLiteral("fileMBBefore")), v.value(QStringLiteral("fileMBAfter")),
                    v.value(QStringLiteral("saved")) > 0 ? "saved" : "NOT saved");
        std::printf("    idle window, longest unanswered ping:     %7.0f ms  (this machine's floor)\n",
                    v.value(QStringLiteral("idlePingMs"), -1));
        std::printf("    nudge + Ctrl+S (baseline): save %7.0f ms, longest unanswered ping %5.0f ms (GUI gap %.0f ms)\n",
                    v.value(QStringLiteral("nudgeSaveMs")), v.value(QStringLiteral("nudgePingMs"), -1),
                    v.value(QStringLiteral("nudgeStallMs"), -1));
        std::printf("    delete + Ctrl+S:           save %7.0f ms, longest unanswered ping %5.0f ms (GUI gap %.0f ms, %.0f pings answered)\n",
                    saveMs, deletePing, v.value(QStringLiteral("deleteStallMs"), -1),
                    v.value(QStringLiteral("deletePings")));
        if (copyStart >= 0 && flushStart >= 0)
            std::printf("      of which rows and commit %.0f ms, compacted copy %.0f ms, flush and rename %.0f ms\n",
                        copyStart, flushStart - copyStart, saveMs - flushStart);
        std::printf("    target: no ping unanswered beyond %lld ms during the compacting save: %s (%.1fx the baseline's)\n",
                    static_cast<long long>(kCompactPingTarget), verdict(deletePing >= 0 && deletePing <= kCompactPingTarget),
                    deletePing / qMax(1.0, v.value(QStringLiteral("nudgePingMs"), 1)));
        std::fflush(stdout);
        QFile::remove(project);
    }
    return 0;
}


// ---- Ctrl+S after pasting large images into a saved project, in the shown main window ----

constexpr qint64 kPastedPingTarget = 500;

// A project of two small photos, as a full save writes it: the saved board the user
// pastes into.
bool writeSmallProject(const QString &target)
{
    ImageCanvas canvas;
    canvas.resize(1280, 800);
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = benchPhotoJpeg(QSize(640, 480), 100 + i);
        auto *item = new MovableImageItem(QImage::fromData(bytes).convertToFormat(QImage::Format_RGBA8888));
        item->setEncodedSource(bytes, QStringLiteral("jpg"));
        item->setPos(i * 700, -600);
        item->setZValue(i);
        canvas.addItem(item);
    }
    QFile::remove(target);
    SaveError error;
    return CrvFormat::save(target, &canvas, {}, &error);
}

// Where the time of one save from the window went, in ms from the moment the save was
// asked for: the first image encoded (pixels without file bytes) and the first row of at
// least a megabyte handed to the disk after it, the first such row, the commit, the flush
// of a new file (-1 for what did not happen), and the encodes and rows of at least a
// megabyte done on the GUI thread and off it.
struct SaveSteps
{
    std::atomic<qint64> firstEncodeNs{-1};
    std::atomic<qint64> rowAfterEncodeNs{-1};
    std::atomic<qint64> firstRowNs{-1};
    std::atomic<qint64> commitNs{-1};
    std::atomic<qint64> flushNs{-1};
    std::atomic<int> encodesInPlace{0};
    std::atomic<int> encodesOnWorker{0};
    std::atomic<int> rowsInPlace{0};
    std::atomic<int> rowsOnWorker{0};
};

void watchSaveSteps(SaveSteps &steps, const QElapsedTimer &clock, QThread *guiThread)
{
    crvwrite::pixelEncodeWatcherForTests() = [&steps, &clock, guiThread](QSize size) {
        if (qint64(size.width()) * size.height() * 4 < 1024 * 1024)
            return;
        qint64 unset = -1;
        steps.firstEncodeNs.compare_exchange_strong(unset, clock.nsecsElapsed());
        ++(QThread::currentThread() == guiThread ? steps.encodesInPlace : steps.encodesOnWorker);
    };
    crvwrite::rowWriteWatcherForTests() = [&steps, &clock, guiThread](qsizetype bytes) {
        if (bytes < 1024 * 1024)
            return;
        qint64 unset = -1;
        steps.firstRowNs.compare_exchange_strong(unset, clock.nsecsElapsed());
        unset = -1;
        if (steps.firstEncodeNs.load() >= 0)
            steps.rowAfterEncodeNs.compare_exchange_strong(unset, clock.nsecsElapsed());
        ++(QThread::currentThread() == guiThread ? steps.rowsInPlace : steps.rowsOnWorker);
    };
    crvwrite::commitWatcherForTests() = [&steps, &clock] { steps.commitNs.store(clock.nsecsElapsed()); };
    crvwrite::fileReplacementWatcherForTests() = [&steps, &clock] { steps.flushNs.store(clock.nsecsElapsed()); };
}

void unwatchSaveSteps()
{
    crvwrite::pixelEncodeWatcherForTests() = nullptr;
    crvwrite::rowWriteWatcherForTests() = nullptr;
    crvwrite::commitWatcherForTests() = nullptr;
    crvwrite::fileReplacementWatcherForTests() = nullptr;
}

void printSteps(QTextStream &out, const char *prefix, const SaveSteps &steps, double saveMs, qint64 pingMs, int pings,
                qint64 stallMs)
{
    const auto ms = [](const std::atomic<qint64> &ns) { return ns.load() < 0 ? -1.0 : ns.load() / 1e6; };
    out << prefix << "SaveMs=" << saveMs << '\n'
        << prefix << "PingMs=" << pingMs << '\n'
        << prefix << "Pings=" << pings << '\n'
        << prefix << "StallMs=" << stallMs << '\n'
        << prefix << "FirstRowMs=" << ms(steps.firstRowNs) << '\n'
        << prefix << "CommitMs=" << ms(steps.commitNs) << '\n'
        << prefix << "FlushMs=" << ms(steps.flushNs) << '\n'
        << prefix << "RowsInPlace=" << steps.rowsInPlace.load() << '\n'
        << prefix << "RowsOnWorker=" << steps.rowsOnWorker.load() << '\n'
        << prefix << "FirstEncodeMs=" << ms(steps.firstEncodeNs) << '\n'
        << prefix << "RowAfterEncodeMs=" << ms(steps.rowAfterEncodeNs) << '\n'
        << prefix << "EncodesInPlace=" << steps.encodesInPlace.load() << '\n'
        << prefix << "EncodesOnWorker=" << steps.encodesOnWorker.load() << '\n';
}

// Ctrl+S (an empty `saveAsTarget`) or Save As to `saveAsTarget` (the name typed into the
// dialog) in the shown window, measured from the key (from the Return in the dialog) until
// the save is over, plus what it left to the event loop: its steps, its longest unanswered
// _NET_WM_PING and the GUI timer's longest gap, printed with `prefix`, then "<prefix>Saved".
void measuredSave(MainWindow *window, const QString &saveAsTarget, const char *prefix, QTextStream &out)
{
    SaveSteps steps;
    QElapsedTimer clock;
    std::unique_ptr<corvana::test::XPingMeter> ping;
    std::unique_ptr<corvana::test::StallMeter> stall;
    const auto start = [&] {
        watchSaveSteps(steps, clock, window->thread());
        ping = std::make_unique<corvana::test::XPingMeter>(window);
        stall = std::make_unique<corvana::test::StallMeter>(5);
        clock.start();
    };
    const bool saveAs = !saveAsTarget.isEmpty();
    if (saveAs) {
        corvana::test::whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // From the Return on: the save itself.
            start();
            corvana::test::typeNameAndReturn(dialog, saveAsTarget);
        });
    } else {
        start();
    }
    bool over = false;
    QTimer::singleShot(0, window, [&] {
        if (saveAs)
            window->saveAs();
        else
            window->save();
        over = true;
    });
    (void)QTest::qWaitFor([&] { return over; }, 900000);
    const double saveMs = clock.isValid() ? clock.nsecsElapsed() / 1e6 : 0.0;
    // What the save left to later event-loop turns counts too.
    QTest::qWait(500);
    printSteps(out, prefix, steps, saveMs, ping ? ping->longestUnansweredMs() : -1, ping ? ping->answeredCount() : 0,
               stall ? stall->longestStallMs() : -1);
    unwatchSaveSteps();
    const bool saved = window->canvas->undoStack->isClean() && (!saveAs || QFileInfo::exists(saveAsTarget));
    out << prefix << "Saved=" << (saved ? 1 : 0) << '\n';
}

// The child: opens the project as the command line does, pastes the PNGs as a list of
// files, lets the board settle, then Ctrl+S (into the project) and Save As (of the same
// board to a new file, the baseline), and prints "key=value" lines.
int runPastedChild(const QString &project, const QString &folder, int count, const QString &saveAsTarget)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    if (!openProjectInBenchWindow(window, canvas, project))
        return 1;
    const int stepsBefore = canvas->undoStack->count();
    QList<QUrl> urls;
    for (const QString &path : pngFiles(folder).mid(0, count))
        urls.append(QUrl::fromLocalFile(path));
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(mime);
    QElapsedTimer pasteClock;
    pasteClock.start();
    canvas->pasteAtCursor();
    if (!QTest::qWaitFor([&] { return canvas->undoStack->count() > stepsBefore && !canvas->boardBusy(); }, 600000)) {
        std::fprintf(stderr, "the paste did not finish\n");
        return 1;
    }
    const double pasteMs = pasteClock.nsecsElapsed() / 1e6;
    // The program left to settle: the pasted images drawn, their levels built.
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 5000);
    const qint64 sizeBefore = QFileInfo(project).size();

    QTextStream out(stdout);
    measuredSave(window.get(), QString(), "save", out);
    QTest::qWait(1500);
    measuredSave(window.get(), saveAsTarget, "saveAs", out);
    out << "pasteMs=" << pasteMs << '\n'
        << "idlePingMs=" << idlePingMs << '\n'
        << "fileMBBefore=" << sizeBefore / 1048576.0 << '\n'
        << "fileMBAfter=" << QFileInfo(project).size() / 1048576.0 << '\n'
        << "saveAsMB=" << QFileInfo(saveAsTarget).size() / 1048576.0 << '\n';
    out.flush();
    std::_Exit(0);
}

// Prints one save that measuredSave reported under `key` in a child's values: its time,
// longest unanswered ping, and where the time went.
void printSaveRun(const QHash<QString, double> &v, const QString &key, const char *label)
{
    const auto step = [&](const char *name) { return v.value(key + QLatin1String(name), -1); };
    const double saveMs = step("SaveMs");
    const double firstEncode = step("FirstEncodeMs");
    const double rowAfterEncode = step("RowAfterEncodeMs");
    const double firstRow = step("FirstRowMs");
    const double commit = step("CommitMs");
    const double flush = step("FlushMs");
    std::printf("    %-21s save %7.0f ms, longest unanswered ping %5.0f ms (GUI gap %.0f ms, %.0f pings answered)\n",
                label, saveMs, step("PingMs"), step("StallMs"), step("Pings"));
    if (firstEncode >= 0)
        std::printf("      images encoded on the GUI thread %.0f, on the worker %.0f; before the first encode %.0f ms,"
                    " from it to the next large row %.0f ms\n",
                    step("EncodesInPlace"), step("EncodesOnWorker"), firstEncode,
                    rowAfterEncode >= 0 ? rowAfterEncode - firstEncode : -1.0);
    std::printf("      large rows written on the GUI thread %.0f, on the worker %.0f", step("RowsInPlace"),
                step("RowsOnWorker"));
    if (firstRow >= 0 && commit >= 0)
        std::printf("; before the first large row %.0f ms, rows %.0f ms, commit and after %.0f ms", firstRow,
                    commit - firstRow, (flush >= 0 ? flush : saveMs) - commit);
    else if (commit >= 0)
        std::printf("; rows and all before the commit %.0f ms, commit and after %.0f ms", commit,
                    (flush >= 0 ? flush : saveMs) - commit);
    if (flush >= 0)
        std::printf(", flush and rename %.0f ms", saveMs - flush);
    std::printf("\n");
}

int runPastedPart(const QStringList &args)
{
    const int countAt = args.indexOf(QStringLiteral("--count"));
    QList<int> counts{10, 40};
    if (countAt > 0 && countAt + 1 < args.size())
        counts = {qMax(1, args.at(countAt + 1).toInt())};
    const bool loaded = args.contains(QStringLiteral("--load"));
    int most = 0;
    for (const int count : counts)
        most = qMax(most, count);
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    QTemporaryDir temporary;
    const QString folder = folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1)
                                                                      : temporary.filePath(QStringLiteral("noise"));
    std::printf("Ctrl+S after pasting noise PNGs of %dx%d into a saved project of two small images%s "
                "(generating...)\n",
                kBigWidth, kBigHeight, loaded ? ", beside 8 busy loops and a disk writer with fsync" : "");
    std::fflush(stdout);
    noisePngs(folder, most);

    const QString platform = childPlatform();
    if (platform.isEmpty())
        return 0;
    QTemporaryDir out;
    for (const int count : counts) {
        const QString project = out.filePath(QStringLiteral("board%1.crv").arg(count));
        const QString copy = out.filePath(QStringLiteral("copy%1.crv").arg(count));
        if (!writeSmallProject(project)) {
            std::printf("  could not write the project\n");
            return 1;
        }
        int loadFiles = 0;
        const QHash<QString, double> v = runSaveChild(
            platform, QStringLiteral("pasted"),
            {QStringLiteral("--target"), project, QStringLiteral("--folder"), folder, QStringLiteral("--count"),
             QString::number(count), QStringLiteral("--copy"), copy},
            loaded ? out.path() : QString(), &loadFiles);
        const auto value = [&v](const char *key) { return v.value(QLatin1String(key), -1); };
        const double savePing = value("savePingMs");
        const double saveAsPing = value("saveAsPingMs");
        std::printf("  %d images pasted (paste %.0f ms): project %.1f MB, after Ctrl+S %.1f MB (%s); Save As %.1f MB (%s)\n",
                    count, value("pasteMs"), value("fileMBBefore"), value("fileMBAfter"),
                    value("saveSaved") > 0 ? "saved" : "NOT saved", value("saveAsMB"),
                    value("saveAsSaved") > 0 ? "saved" : "NOT saved");
        if (loaded)
            std::printf("    disk writer: %d files of 1.5 GB flushed meanwhile\n", loadFiles);
        std::printf("    idle window, longest unanswered ping:   %6.0f ms  (this machine's floor)\n", value("idlePingMs"));
        printSaveRun(v, QStringLiteral("saveAs"), "Save As (baseline):");
        printSaveRun(v, QStringLiteral("save"), "Ctrl+S:");
        std::printf("    target: no ping unanswered beyond %lld ms during Ctrl+S: %s (%.1fx the Save As baseline's)\n",
                    static_cast<long long>(kPastedPingTarget), verdict(savePing >= 0 && savePing <= kPastedPingTarget),
                    savePing / qMax(1.0, saveAsPing));
        std::fflush(stdout);
        QFile::remove(project);
        QFile::remove(copy);
    }
    return 0;
}

// ---- Ctrl+S and Save As after a crop or a merge of large photos, in the shown main window ----

constexpr QSize kPhotoSize(6000, 4000);
constexpr qint64 kEditedPingTarget = 500;

// The edit of the board the user saves: the bottom photo cropped to its middle (C held, a
// rectangle dragged), or both photos merged into one image (Ctrl+E). Either leaves an
// image with pixels and no file bytes.
void editBoard(ImageCanvas *canvas, const QString &edit)
{
    std::vector<MovableImageItem *> photos;
    for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
        if (auto *photo = dynamic_cast<MovableImageItem *>(item))
            photos.push_back(photo);
    }
    canvas->scene->clearSelection();
    for (MovableImageItem *photo : photos)
        photo->setSelected(edit == QLatin1String("merge") || photo == photos.front());
    if (edit == QLatin1String("merge")) {
        canvas->mergeSelectedItems();
        return;
    }
    const QRectF box = photos.front()->sceneBoundingRect();
    canvas->enterCropMode();
    canvas->cropSession.beginDrag(box.topLeft() + QPointF(box.width() / 4, box.height() / 4));
    canvas->cropSession.updateDrag(box.topLeft() + QPointF(box.width() * 3 / 4, box.height() * 3 / 4));
    canvas->applyCrop();
}

// The user presses the next key a moment after the last one: the board has drawn the
// change and built its levels by then.
void letTheBoardSettle(ImageCanvas *canvas)
{
    QTest::qWait(1500);
    (void)QTest::qWaitFor([&] { return !canvas->boardBusy(); }, 600000);
}

// The child: opens the project as the command line does; Ctrl+S after a nudge (the
// baseline), the edit and Ctrl+S, then Ctrl+Z, the same edit again and Save As; prints
// "key=value" lines.
int runEditedChild(const QString &project, const QString &edit, const QString &saveAsTarget)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    if (!openProjectInBenchWindow(window, canvas, project))
        return 1;
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 5000);
    QTextStream out(stdout);

    for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
        if (auto *photo = dynamic_cast<MovableImageItem *>(item)) {
            photo->moveBy(10, 0);
            break;
        }
    }
    letTheBoardSettle(canvas);
    measuredSave(window.get(), QString(), "nudge", out);

    QElapsedTimer editClock;
    editClock.start();
    editBoard(canvas, edit);
    out << "editMs=" << editClock.nsecsElapsed() / 1e6 << '\n';
    letTheBoardSettle(canvas);
    measuredSave(window.get(), QString(), "save", out);
    out << "fileMB=" << QFileInfo(project).size() / 1048576.0 << '\n';

    canvas->performUndo();
    letTheBoardSettle(canvas);
    editBoard(canvas, edit);
    letTheBoardSettle(canvas);
    measuredSave(window.get(), saveAsTarget, "saveAs", out);
    out << "saveAsMB=" << QFileInfo(saveAsTarget).size() / 1048576.0 << '\n'
        << "idlePingMs=" << idlePingMs << '\n';
    out.flush();
    std::_Exit(0);
}

int runEditedPart(const QStringList &args)
{
    const bool loaded = args.contains(QStringLiteral("--load"));
    const int editAt = args.indexOf(QStringLiteral("--edit"));
    QStringList edits{QStringLiteral("crop"), QStringLiteral("merge")};
    if (editAt > 0 && editAt + 1 < args.size())
        edits = {args.at(editAt + 1)};
    std::printf("Ctrl+S and Save As after editing photo-like JPEGs of %dx%d in a project of two%s (generating...)\n",
                kPhotoSize.width(), kPhotoSize.height(),
                loaded ? ", beside 8 busy loops and a disk writer with fsync" : "");
    std::fflush(stdout);
    QList<QByteArray> photos;
    for (int seed : {1, 2})
        photos.append(benchPhotoJpeg(kPhotoSize, seed));

    const QString platform = childPlatform();
    if (platform.isEmpty())
        return 0;
    QTemporaryDir out;
    for (const QString &edit : std::as_const(edits)) {
        const QString project = out.filePath(QStringLiteral("photos-%1.crv").arg(edit));
        const QString copy = out.filePath(QStringLiteral("copy-%1.crv").arg(edit));
        if (!writeColdProject(photos, QStringLiteral("jpg"), project)) {
            std::printf("  could not write the project\n");
            return 1;
        }
        const double projectMB = QFileInfo(project).size() / 1048576.0;
        int loadFiles = 0;
        const QHash<QString, double> v = runSaveChild(
            platform, QStringLiteral("edited"),
            {QStringLiteral("--target"), project, QStringLiteral("--edit"), edit, QStringLiteral("--copy"), copy},
            loaded ? out.path() : QString(), &loadFiles);
        const auto value = [&v](const char *key) { return v.value(QLatin1String(key), -1); };
        std::printf("  %s (%.0f ms on the GUI thread): project %.1f MB, after Ctrl+S %.1f MB (%s); Save As %.1f MB (%s)\n",
                    edit == QLatin1String("merge") ? "both photos merged (Ctrl+E)" : "one photo cropped to its middle",
                    value("editMs"), projectMB, value("fileMB"), value("saveSaved") > 0 ? "saved" : "NOT saved",
                    value("saveAsMB"), value("saveAsSaved") > 0 ? "saved" : "NOT saved");
        if (loaded)
            std::printf("    disk writer: %d files of 1.5 GB flushed meanwhile\n", loadFiles);
        std::printf("    idle window, longest unanswered ping:   %6.0f ms  (this machine's floor)\n", value("idlePingMs"));
        printSaveRun(v, QStringLiteral("nudge"), "nudge, Ctrl+S (base):");
        printSaveRun(v, QStringLiteral("save"), "edit, Ctrl+S:");
        printSaveRun(v, QStringLiteral("saveAs"), "edit, Save As:");
        for (const char *which : {"save", "saveAs"}) {
            const double ping = v.value(QLatin1String(which) + QLatin1String("PingMs"), -1);
            std::printf("    target: no ping unanswered beyond %lld ms during %s: %s (%.1fx the baseline's)\n",
                        static_cast<long long>(kEditedPingTarget), qstrcmp(which, "save") == 0 ? "Ctrl+S" : "Save As",
                        verdict(ping >= 0 && ping <= kEditedPingTarget), ping / qMax(1.0, value("nudgePingMs")));
        }
        std::fflush(stdout);
        QFile::remove(project);
        QFile::remove(copy);
    }
    return 0;
}


// ---- Auto-backup, Ctrl+C and drag-out of a cropped animation, in the shown main window ----

constexpr QSize kAnimationSize(1500, 1000);
constexpr int kAnimationFrames = 40;
// The crop, in the animation's own pixels: 1320x720 out of its middle.
constexpr QRect kAnimationCrop(90, 140, 1320, 720);
constexpr qint64 kAnimationPingTarget = 500;

// A GIF of photo-like frames, each a photo of its own, assembled by ImageMagick's convert
// (Qt writes no GIF) at 80 ms a frame.
bool writeBenchAnimation(const QString &folder, const QString &target)
{
    QDir().mkpath(folder);
    QList<int> seeds;
    for (int i = 0; i < kAnimationFrames; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(seeds, [&folder](int seed) {
        QFile file(QDir(folder).filePath(QStringLiteral("frame%1.jpg").arg(seed, 2, 10, QLatin1Char('0'))));
        if (file.open(QIODevice::WriteOnly))
            file.write(benchPhotoJpeg(kAnimationSize, 300 + seed));
    });
    QStringList args{QStringLiteral("-delay"), QStringLiteral("8"), QStringLiteral("-loop"), QStringLiteral("0")};
    for (int i = 0; i < kAnimationFrames; ++i)
        args.append(QDir(folder).filePath(QStringLiteral("frame%1.jpg").arg(i, 2, 10, QLatin1Char('0'))));
    args.append(target);
    return QProcess::execute(QStringLiteral("convert"), args) == 0 && QFileInfo(target).size() > 0;
}

// The animation's edit: cropped as the crop tool does (C mode, the rectangle dragged,
// applied), or nudged 10 px to the right (the baseline).
void editAnimation(ImageCanvas *canvas, AnimatedImageItem *animation, bool crop)
{
    canvas->scene->clearSelection();
    animation->setSelected(true);
    if (!crop) {
        canvas->nudgeSelection(10, 0);
        return;
    }
    const QPointF origin = animation->sceneBoundingRect().topLeft();
    canvas->enterCropMode();
    canvas->cropSession.beginDrag(origin + QPointF(kAnimationCrop.topLeft()));
    canvas->cropSession.updateDrag(origin + QPointF(kAnimationCrop.topLeft() + QPoint(kAnimationCrop.width(),
                                                                                      kAnimationCrop.height())));
    canvas->applyCrop();
}

// One of the three, started from the event loop as a key or the backup timer starts it,
// measured until its work is over (the backup written, the clipboard holding the items
// and the image, the drag ended) and half a second after: the time, the longest
// unanswered ping, the GUI timer's longest gap and where frame blobs were written.
void measuredAnimationStep(MainWindow *window, const char *prefix, const std::function<void()> &start,
                           const std::function<bool()> &over, QTextStream &out)
{
    std::atomic<int> inPlace{0};
    std::atomic<int> onWorker{0};
    QThread *guiThread = window->thread();
    frameBlobEncodeWatcherForTests() = [&](QSize) {
        ++(QThread::currentThread() == guiThread ? inPlace : onWorker);
    };
    corvana::test::XPingMeter ping(window);
    corvana::test::StallMeter stall(5);
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, window, start);
    const bool finished = QTest::qWaitFor(over, 120000);
    const double ms = clock.nsecsElapsed() / 1e6;
    QTest::qWait(500);
    out << prefix << "Ms=" << ms << '\n'
        << prefix << "Over=" << (finished ? 1 : 0) << '\n'
        << prefix << "PingMs=" << ping.longestUnansweredMs() << '\n'
        << prefix << "Pings=" << ping.answeredCount() << '\n'
        << prefix << "StallMs=" << stall.longestStallMs() << '\n'
        << prefix << "BlobsInPlace=" << inPlace.load() << '\n'
        << prefix << "BlobsOnWorker=" << onWorker.load() << '\n';
    frameBlobEncodeWatcherForTests() = nullptr;
}

// The child: imports the GIF onto a new board; for the backup, Ctrl+C and the drag-out in
// turn, edits the animation (crop or nudge), lets the board settle, measures, and undoes
// the edit; prints "key=value" lines.
int runAnimationChild(const QString &gif, bool crop)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return 1;
    canvas->importDroppedUrls({QUrl::fromLocalFile(gif)}, QPointF());
    if (!QTest::qWaitFor([&] { return canvas->undoStack->count() > 0 && !canvas->boardBusy(); }, 600000)) {
        std::fprintf(stderr, "the import did not finish\n");
        return 1;
    }
    AnimatedImageItem *animation = nullptr;
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (auto *found = dynamic_cast<AnimatedImageItem *>(item))
            animation = found;
    }
    if (!animation || animation->frames.size() != kAnimationFrames) {
        std::fprintf(stderr, "the GIF did not come in as an animation of %d frames\n", kAnimationFrames);
        return 1;
    }
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 1500);
    QTextStream out(stdout);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString fragmentType = QString::fromLatin1(CrvFragment::kMimeType);

    const auto edited = [&](const char *prefix, const std::function<void()> &start, const std::function<bool()> &over) {
        editAnimation(canvas, animation, crop);
        letTheBoardSettle(canvas);
        measuredAnimationStep(window.get(), prefix, start, over, out);
        canvas->performUndo();
        letTheBoardSettle(canvas);
    };
    bool backedUp = false;
    edited("backup", [&] {
        window->autoBackup();
        backedUp = true;
    }, [&] { return backedUp && !window->autoBackupRunning(); });
    clipboard->clear();
    // Over once the clipboard holds the items and the composed image together.
    edited("copy", [&] { canvas->copySelected(); }, [&] {
        const QMimeData *mime = clipboard->mimeData();
        return dynamic_cast<const CorvanaImageMimeData *>(mime) && mime->hasFormat(fragmentType);
    });
    bool dragged = false;
    edited("dragout", [&] {
        // No drop target takes it: the drag is called off once it runs.
        QTimer::singleShot(1000, [] { QDrag::cancel(); });
        CanvasDragExport::startDrag(canvas->viewport(), {animation});
        dragged = true;
    }, [&] { return dragged; });

    // The encode itself: the cropped frames written in parallel, and one after another as
    // before (the frames' PNGs joined the same way).
    editAnimation(canvas, animation, true);
    const FrameBlobJob job = animation->frameBlobJob();
    QElapsedTimer clock;
    clock.start();
    const QByteArray parallel = encodeFrameBlob(job);
    const double parallelMs = clock.nsecsElapsed() / 1e6;
    clock.restart();
    qsizetype serialBytes = 12;
    for (const QImage &frame : job.frames) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "PNG", -1);
        serialBytes += 8 + png.size();
    }
    const double serialMs = clock.nsecsElapsed() / 1e6;
    out << "encodeParallelMs=" << parallelMs << '\n'
        << "encodeSerialMs=" << serialMs << '\n'
        << "blobMB=" << parallel.size() / 1048576.0 << '\n'
        << "blobSameSize=" << (serialBytes == parallel.size() ? 1 : 0) << '\n'
        << "idlePingMs=" << idlePingMs << '\n';
    out.flush();
    std::_Exit(0);
}

int runAnimationPart(const QStringList &args)
{
    const bool loaded = args.contains(QStringLiteral("--load"));
    std::printf("Auto-backup, Ctrl+C and drag-out of a GIF of %d frames of %dx%d cropped to %dx%d%s (generating...)\n",
                kAnimationFrames, kAnimationSize.width(), kAnimationSize.height(), kAnimationCrop.width(),
                kAnimationCrop.height(), loaded ? ", beside 8 busy loops and a disk writer with fsync" : "");
    std::fflush(stdout);
    QTemporaryDir out;
    // With --folder, the GIF is made there once and taken again by later runs.
    const int folderAt = args.indexOf(QStringLiteral("--folder"));
    const QString folder = folderAt > 0 && folderAt + 1 < args.size() ? args.at(folderAt + 1) : out.path();
    const QString gif = QDir(folder).filePath(QStringLiteral("photos.gif"));
    if (!QFileInfo::exists(gif) && !writeBenchAnimation(QDir(folder).filePath(QStringLiteral("frames")), gif)) {
        std::printf("  could not write the GIF (ImageMagick's convert)\n");
        return 1;
    }
    const QString platform = childPlatform();
    if (platform.isEmpty())
        return 0;
    std::printf("  GIF: %.1f MB\n", QFileInfo(gif).size() / 1048576.0);
    QHash<QString, QHash<QString, double>> runs;
    for (const char *edit : {"nudge", "crop"}) {
        int loadFiles = 0;
        runs.insert(QLatin1String(edit),
                    runSaveChild(platform, QStringLiteral("animation"),
                                 {QStringLiteral("--target"), gif, QStringLiteral("--edit"), QLatin1String(edit)},
                                 loaded ? out.path() : QString(), &loadFiles));
        if (loaded)
            std::printf("  %s run: disk writer flushed %d files of 1.5 GB meanwhile\n", edit, loadFiles);
    }
    const QHash<QString, double> &base = runs[QStringLiteral("nudge")];
    const QHash<QString, double> &cropped = runs[QStringLiteral("crop")];
    const auto value = [](const QHash<QString, double> &v, const QString &key) { return v.value(key, -1); };
    std::printf("  idle window, longest unanswered ping: %6.0f ms  (this machine's floor)\n",
                value(cropped, QStringLiteral("idlePingMs")));
    for (const char *step : {"backup", "copy", "dragout"}) {
        const QString key = QLatin1String(step);
        const double ping = value(cropped, key + QLatin1String("PingMs"));
        const double basePing = value(base, key + QLatin1String("PingMs"));
        const char *label = qstrcmp(step, "backup") == 0 ? "auto-backup" : qstrcmp(step, "copy") == 0 ? "Ctrl+C" : "drag-out";
        std::printf("  %-11s nudged (base): %6.0f ms, longest unanswered ping %5.0f ms (GUI gap %.0f ms)\n", label,
                    value(base, key + QLatin1String("Ms")), basePing, value(base, key + QLatin1String("StallMs")));
        std::printf("  %-11s cropped:       %6.0f ms, longest unanswered ping %5.0f ms (GUI gap %.0f ms, %.0f pings "
                    "answered); blobs written on the GUI thread %.0f, on a worker %.0f%s\n",
                    label, value(cropped, key + QLatin1String("Ms")), ping, value(cropped, key + QLatin1String("StallMs")),
                    value(cropped, key + QLatin1String("Pings")), value(cropped, key + QLatin1String("BlobsInPlace")),
                    value(cropped, key + QLatin1String("BlobsOnWorker")),
                    value(cropped, key + QLatin1String("Over")) > 0 ? "" : " (NOT over)");
        std::printf("    target: no ping unanswered beyond %lld ms: %s (%.1fx the baseline's)\n",
                    static_cast<long long>(kAnimationPingTarget), verdict(ping >= 0 && ping <= kAnimationPingTarget),
                    ping / qMax(1.0, basePing));
    }
    std::printf("  frame blob of the crop (%.1f MB): %.0f ms with the frames in parallel, %.0f ms one after another "
                "(%.1fx)%s\n",
                value(cropped, QStringLiteral("blobMB")), value(cropped, QStringLiteral("encodeParallelMs")),
                value(cropped, QStringLiteral("encodeSerialMs")),
                value(cropped, QStringLiteral("encodeSerialMs")) / qMax(1.0, value(cropped, QStringLiteral("encodeParallelMs"))),
                value(cropped, QStringLiteral("blobSameSize")) > 0 ? "" : " (SIZES DIFFER)");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool saveAsChild = false;
    bool saveAsPart = false;
    bool compactChild = false;
    bool compactPart = false;
    bool pastedChild = false;
    bool pastedPart = false;
    bool editedChild = false;
    bool editedPart = false;
    bool animationChild = false;
    bool animationPart = false;
    for (int i = 1; i < argc; ++i) {
        pastedChild = pastedChild || (i + 1 < argc && qstrcmp(argv[i], "--phase") == 0 && qstrcmp(argv[i + 1], "pasted") == 0);
        pastedPart = pastedPart || qstrcmp(argv[i], "--pasted") == 0;
        editedChild = editedChild || (i + 1 < argc && qstrcmp(argv[i], "--phase") == 0 && qstrcmp(argv[i + 1], "edited") == 0);
        editedPart = editedPart || qstrcmp(argv[i], "--edited") == 0;
        animationChild = animationChild
                         || (i + 1 < argc && qstrcmp(argv[i], "--phase") == 0 && qstrcmp(argv[i + 1], "animation") == 0);
        animationPart = animationPart || qstrcmp(argv[i], "--animation") == 0;
        saveAsChild = saveAsChild || (i + 1 < argc && qstrcmp(argv[i], "--phase") == 0 && qstrcmp(argv[i + 1], "saveas") == 0);
        compactChild = compactChild || (i + 1 < argc && qstrcmp(argv[i], "--phase") == 0 && qstrcmp(argv[i + 1], "compact") == 0);
        saveAsPart = saveAsPart || qstrcmp(argv[i], "--saveas") == 0;
        compactPart = compactPart || qstrcmp(argv[i], "--compact") == 0;
    }
    if (saveAsChild || compactChild || pastedChild || editedChild || animationChild) {
        // As the program starts: the GPU viewport's surface and the image readers' limit.
        QStandardPaths::setTestModeEnabled(true);
        Startup::configureWidgetsRhiBackend();
        Startup::configureDefaultSurfaceFormat();
        Startup::configureImageLimits();
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Quiltane-bench"));
        QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));
        const QStringList args = app.arguments();
        const auto arg = [&args](const char *name) { return args.value(args.indexOf(QLatin1String(name)) + 1); };
        if (pastedChild)
            return runPastedChild(arg("--target"), arg("--folder"), arg("--count").toInt(), arg("--copy"));
        if (editedChild)
            return runEditedChild(arg("--target"), arg("--edit"), arg("--copy"));
        if (animationChild)
            return runAnimationChild(arg("--target"), arg("--edit") == QLatin1String("crop"));
        if (compactChild)
            return runCompactChild(args.value(args.indexOf(QStringLiteral("--target")) + 1),
                                   args.value(args.indexOf(QStringLiteral("--delete")) + 1).toInt());
        return runSaveAsChild(args.value(args.indexOf(QStringLiteral("--folder")) + 1),
                              args.value(args.indexOf(QStringLiteral("--target")) + 1));
    }
    if (saveAsPart || compactPart || pastedPart || editedPart || animationPart) {
        if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM_CHILD", qgetenv("QT_QPA_PLATFORM"));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        if (pastedPart)
            return runPastedPart(app.arguments());
        if (editedPart)
            return runEditedPart(app.arguments());
        if (animationPart)
            return runAnimationPart(app.arguments());
        return compactPart ? runCompactPart(app.arguments()) : runSaveAsPart(app.arguments());
    }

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
