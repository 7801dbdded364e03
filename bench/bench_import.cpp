// Importing files, in two parts; each baseline is the time to simply decode the same
// files on all cores, measured in the same run.
//
// Photos: a folder of large photos imported into a board that is not shown: the time until
// the import's undo entry exists and the peak memory, with items created cold (the
// default: only the mip levels that fit the resident floor are kept) versus decoded in
// full (CORVANA_BORN_COLD=0).
//
// Many tiny images: N PNGs of 16x16 (N = 500, 5,000 and 20,000) pasted as a file list into
// the shown main window (as a file manager's copy and Ctrl+V) or, with --drop, dropped as
// their folder: the time until all are on the board (the import's undo entry) and until a
// frame has drawn them all, how the time grows with N, the longest GUI stall and how long
// the GUI thread ran. Beside the GUI-thread timer, a window manager's probe measures how
// long the window leaves a _NET_WM_PING (sent every 100 ms) unanswered, over the whole
// import and, as the same run's baseline, over 2 s of the idle window before it. Needs an
// X display (scripts/bench gives one).
//
// Opening and recovering the same tiny PNGs, measured beside their import in the same run:
// the board each import made is saved as a project (N = 2,000 and 20,000 by default) and
// opened in a fresh shown main window as the command line opens it (openFilePath), until
// every image shows its pixels and a frame has drawn them all; the board of 500 is written
// as an auto-backup and recovered as a crashed session's backup is (the recovery question
// answered "Recover"), beside opening that same file as a project. Both report the longest
// GUI stall and the frames drawn meanwhile.
//
// Each configuration runs in a child process of its own, because the peak resident set
// of a process never goes down. The files are generated once into a temporary folder.
//
// Usage: bench_import [--items N] [--width W] [--height H] [--folder F] [--cold-only]  (photos;
// default 200 of 4000x3000; the environment variable CORVANA_BENCH_IMPORT_ITEMS also sets N)
//        [--tiny N,N,...] [--drop] [--tiny-folder F] [--tiny-only] [--photos-only]  (tiny PNGs;
//        default 500,2000,5000,20000)
//        [--open N,N,...] [--recover N,N,...]  (counts among --tiny whose boards are also opened
//        as a project, default 2000,20000, and recovered from their auto-backup, default 500;
//        "none" for neither)

#include "BenchCanvas.h"
#include "BenchMainWindow.h"
#include "StallMeter.h"

#include "app/MainWindow.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrashRecovery.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "platform/SystemMemory.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QStandardPaths>
#include <QTest>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QAbstractButton>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <cstdio>

namespace {

struct Options
{
    int items = 200;
    int width = 4000;
    int height = 3000;
    QString phase;  // empty in the parent
    QString folder; // the photos (children only)
    QList<int> tinyCounts{500, 2000, 5000, 20000};
    QList<int> openCounts{2000, 20000};  // boards also saved and opened as a project
    QList<int> recoverCounts{500};       // boards also written as an auto-backup and recovered
    bool drop = false; // the tiny PNGs dropped as their folder instead of pasted
    QString save;      // import child: save the board here afterwards (when missing)
    QString backup;    // import child: write the board's auto-backup here afterwards (when missing)
    QString project;   // open and recover children: the file
};

QList<int> parseCounts(const QString &text)
{
    QList<int> counts;
    if (text == QLatin1String("none"))
        return counts;
    for (const QString &count : text.split(QLatin1Char(',')))
        counts.append(qMax(2, count.toInt()));
    return counts;
}

Options parseOptions(const QStringList &args)
{
    Options options;
    bool envCount = false;
    const int fromEnv = qEnvironmentVariableIntValue("CORVANA_BENCH_IMPORT_ITEMS", &envCount);
    if (envCount && fromEnv > 0)
        options.items = fromEnv;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--items"))
            options.items = qMax(2, args[++i].toInt());
        else if (args[i] == QLatin1String("--width"))
            options.width = qMax(16, args[++i].toInt());
        else if (args[i] == QLatin1String("--height"))
            options.height = qMax(16, args[++i].toInt());
        else if (args[i] == QLatin1String("--phase"))
            options.phase = args[++i];
        else if (args[i] == QLatin1String("--folder"))
            options.folder = args[++i];
        else if (args[i] == QLatin1String("--tiny"))
            options.tinyCounts = parseCounts(args[++i]);
        else if (args[i] == QLatin1String("--open"))
            options.openCounts = parseCounts(args[++i]);
        else if (args[i] == QLatin1String("--recover"))
            options.recoverCounts = parseCounts(args[++i]);
        else if (args[i] == QLatin1String("--save"))
            options.save = args[++i];
        else if (args[i] == QLatin1String("--backup"))
            options.backup = args[++i];
        else if (args[i] == QLatin1String("--project"))
            options.project = args[++i];
    }
    options.drop = args.contains(QLatin1String("--drop"));
    return options;
}

// A photo-like picture: smooth gradients with fine noise, so that JPEG has real work and
// the encoded size is close to a camera's. `seed` makes each file different.
QByteArray makePhotoJpeg(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 1);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + noise + seed) & 0xff, (y * 255 / height + noise) & 0xff,
                           ((x + y) * 127 / (width + height) + 64 + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return bytes;
}

void resetPeakRss()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

double mb(qint64 bytes)
{
    return double(bytes) / 1048576.0;
}

// Time the calling thread has spent on a core and waiting for one, in ns (Linux's
// /proc/thread-self/schedstat; zeros where it is missing).
struct GuiThreadTimes
{
    qint64 ranNs = 0;
    qint64 waitedNs = 0;
};

GuiThreadTimes guiThreadTimes()
{
    GuiThreadTimes times;
    QFile file(QStringLiteral("/proc/thread-self/schedstat"));
    if (!file.open(QIODevice::ReadOnly))
        return times;
    const QList<QByteArray> fields = file.readAll().split(' ');
    times.ranNs = fields.value(0).toLongLong();
    times.waitedNs = fields.value(1).toLongLong();
    return times;
}

QStringList imageFiles(const QString &folder)
{
    QStringList paths;
    const QStringList patterns{QStringLiteral("*.jpg"), QStringLiteral("*.png")};
    for (const QString &name : QDir(folder).entryList(patterns, QDir::Files, QDir::Name))
        paths.append(QDir(folder).filePath(name));
    return paths;
}

int runPhase(const Options &options)
{
    qputenv("CORVANA_MEM_PRESSURE", "normal"); // the machine's own state must not steer the run
    const qint64 baselineRss = queryProcessMemory().rssBytes;
    resetPeakRss();
    QElapsedTimer timer;
    QTextStream out(stdout);
    qint64 longestStallNs = 0;
    qint64 longestStallEndNs = 0;
    qint64 stallRanNs = 0;
    qint64 stallWaitedNs = 0;
    qint64 undoEntryNs = 0;
    int itemCount = 0;
    int coldCount = 0;
    qint64 encodedBytes = 0;

    if (options.phase == QLatin1String("decode")) {
        const QStringList paths = imageFiles(options.folder);
        timer.start();
        QtConcurrent::blockingMap(paths, [](const QString &path) {
            QImageReader reader(path);
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            Q_UNUSED(image);
        });
    } else {
        ImageCanvas canvas;
        // The stall meter: a 1 ms timer on the GUI thread; the largest gap between its
        // ticks is the longest time the window could not have answered.
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        qint64 lastTickNs = 0;
        // What the GUI thread did during the longest gap: ran (its own work) or waited for
        // a core (other threads or processes had them), from the kernel's per-thread
        // counters. On a shared machine the waiting, not the program, makes most stalls.
        GuiThreadTimes atLastTick = guiThreadTimes();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = timer.nsecsElapsed();
            const GuiThreadTimes times = guiThreadTimes();
            if (now - lastTickNs > longestStallNs) {
                longestStallNs = now - lastTickNs;
                longestStallEndNs = now;
                stallRanNs = times.ranNs - atLastTick.ranNs;
                stallWaitedNs = times.waitedNs - atLastTick.waitedNs;
            }
            atLastTick = times;
            lastTickNs = now;
        });
        QObject::connect(canvas.undoStack, &QUndoStack::indexChanged, [&] {
            if (undoEntryNs == 0)
                undoEntryNs = timer.nsecsElapsed();
        });
        timer.start();
        tick.start();
        // The import returns once the entry exists; the stall up to it counts as well.
        canvas.importDroppedUrls({QUrl::fromLocalFile(options.folder)}, QPointF());
        const qint64 now = timer.nsecsElapsed();
        if (now - lastTickNs > longestStallNs) {
            const GuiThreadTimes times = guiThreadTimes();
            longestStallNs = now - lastTickNs;
            longestStallEndNs = now;
            stallRanNs = times.ranNs - atLastTick.ranNs;
            stallWaitedNs = times.waitedNs - atLastTick.waitedNs;
        }
        if (canvas.undoStack->count() != 1)
            std::fprintf(stderr, "import made %d entries\n", canvas.undoStack->count());
        // What the board holds: the items, how many are cold, and their encoded bytes.
        for (QGraphicsItem *graphicsItem : canvas.scene->items()) {
            auto *image = dynamic_cast<MovableImageItem *>(graphicsItem);
            if (!image)
                continue;
            ++itemCount;
            coldCount += image->cold ? 1 : 0;
            encodedBytes += image->encodedBytes.size();
        }
    }
    const double ms = double(undoEntryNs > 0 ? undoEntryNs : timer.nsecsElapsed()) / 1e6;
    const ProcessMemory memory = queryProcessMemory();
    out << "ms=" << ms << '\n'
        << "baselineRssMB=" << mb(baselineRss) << '\n'
        << "peakRssMB=" << mb(memory.peakRssBytes) << '\n'
        << "endRssMB=" << mb(memory.rssBytes) << '\n'
        << "stallMs=" << double(longestStallNs) / 1e6 << '\n'
        << "stallEndMs=" << double(longestStallEndNs) / 1e6 << '\n'
        << "stallRanMs=" << double(stallRanNs) / 1e6 << '\n'
        << "stallWaitedMs=" << double(stallWaitedNs) / 1e6 << '\n'
        << "items=" << itemCount << '\n'
        << "coldItems=" << coldCount << '\n'
        << "encodedMB=" << mb(encodedBytes) << '\n';
    out.flush();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

QHash<QString, double> runChild(const Options &options, const QString &phase, bool bornCold)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false"));
    env.insert(QStringLiteral("CORVANA_BORN_COLD"), bornCold ? QStringLiteral("1") : QStringLiteral("0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--phase"), phase, QStringLiteral("--folder"), options.folder});
    return finishedPhaseValues(child, phase);
}


// ---- many tiny PNGs into the shown main window ----

constexpr int kTinySide = 16;
// An import that has not finished by then is reported as such.
constexpr int kTinyTimeoutMs = 15 * 60 * 1000;

// A 16x16 picture of coloured noise with a translucent corner, different for each seed.
QByteArray makeTinyPng(int seed)
{
    QImage image(kTinySide, kTinySide, QImage::Format_ARGB32);
    QRandomGenerator random(quint32(seed) * 7919u + 13u);
    for (int y = 0; y < kTinySide; ++y) {
        for (int x = 0; x < kTinySide; ++x)
            image.setPixel(x, y, qRgba(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)),
                                       x + y < 4 ? 128 : 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

// Writes the folder of `count` tiny PNGs (those already there are kept).
void makeTinyFolder(const QString &folder, int count)
{
    QDir().mkpath(folder);
    QList<int> seeds;
    for (int i = 0; i < count; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(seeds, [&folder](int seed) {
        QFile file(QDir(folder).filePath(QStringLiteral("tiny%1.png").arg(seed, 5, 10, QLatin1Char('0'))));
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(makeTinyPng(seed));
    });
}

// The board's images.
int boardImageCount(const ImageCanvas *canvas)
{
    int count = 0;
    for (QGraphicsItem *item : canvas->scene->items())
        count += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return count;
}

// A frame that left nothing for later: nothing deferred, the atlas neither marked dirty
// nor waiting to be compacted, and no upload pending.
bool frameLeftNothing(RhiViewport *viewport, bool deferred)
{
    return !deferred && !viewport->atlasDirty && !viewport->atlas.needsCompact && viewport->atlas.pending().isEmpty();
}

// A child: shows the main window, pastes the folder's PNGs as a file list (or drops the
// folder) and waits until all are on the board and drawn.
int runTinyPhase(const Options &options)
{
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return 1;
    // The floor of this machine: the idle window's longest unanswered ping.
    const qint64 idlePingMs = idleWindowPingMs(window.get(), 300);
    const QStringList paths = imageFiles(options.folder);
    if (!options.drop) {
        // A file manager's copy: the files as a URL list.
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls.append(QUrl::fromLocalFile(path));
        auto *mime = new QMimeData;
        mime->setUrls(urls);
        QGuiApplication::clipboard()->setMimeData(mime);
        QTest::qWait(100);
    }

    QElapsedTimer clock;
    RhiViewport *viewport = canvas->rhiViewport;
    qint64 placedNs = 0;
    qint64 drawnNs = 0;
    int frames = 0;
    qint64 lastFrameNs = 0;
    qint64 longestFrameGapNs = 0;
    QObject::connect(viewport, &RhiViewport::frameRendered, viewport, [&](bool deferred) {
        const qint64 now = clock.nsecsElapsed();
        ++frames;
        longestFrameGapNs = std::max(longestFrameGapNs, now - lastFrameNs);
        lastFrameNs = now;
        // All drawn: a frame after the import with nothing left for later.
        if (placedNs > 0 && drawnNs == 0 && frameLeftNothing(viewport, deferred))
            drawnNs = now;
    });
    StallMeter meter;
    corvana::test::XPingMeter ping(window.get());
    const GuiThreadTimes before = guiThreadTimes();
    clock.start();
    meter.start();
    if (options.drop) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(options.folder)});
        const QPoint pos = view->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pos, actions, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &enter);
        QDragMoveEvent move(pos, actions, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QDropEvent dropEvent(QPointF(pos), actions, &mime, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &dropEvent);
    } else {
        view->setFocus();
        QTest::keyClick(canvas, Qt::Key_V, Qt::ControlModifier);
    }
    const bool placed = QTest::qWaitFor(
        [&] { return canvas->undoStack->count() > 0 && !canvas->boardBusy() && !canvas->importRunning; },
        kTinyTimeoutMs);
    placedNs = clock.nsecsElapsed();
    const GuiThreadTimes atPlaced = guiThreadTimes();
    viewport->update();
    const bool drawn = placed && QTest::qWaitFor([&] { return drawnNs > 0; }, kTinyTimeoutMs);
    // Work left to later event-loop turns counts too.
    QTest::qWait(500);
    const double stallMs = meter.stop();
    const qint64 pingMs = ping.longestUnansweredMs();
    const int onBoard = boardImageCount(canvas);
    QTextStream out(stdout);
    out << "files=" << paths.size() << '\n'
        << "items=" << onBoard << '\n'
        << "placed=" << (placed ? 1 : 0) << '\n'
        << "drawn=" << (drawn ? 1 : 0) << '\n'
        << "placedMs=" << double(placedNs) / 1e6 << '\n'
        << "drawnMs=" << double(drawnNs) / 1e6 << '\n'
        << "guiRanMs=" << double(atPlaced.ranNs - before.ranNs) / 1e6 << '\n'
        << "frames=" << frames << '\n'
        << "longestFrameGapMs=" << double(longestFrameGapNs) / 1e6 << '\n'
        << "stallMs=" << stallMs << '\n'
        << "pingMs=" << pingMs << '\n'
        << "idlePingMs=" << idlePingMs << '\n';
    out.flush();
    // The files the open and recovery phases read: the board as a save writes it and as
    // the auto-backup does (each written beside its final name, then renamed).
    if (!options.save.isEmpty() && !QFileInfo::exists(options.save)) {
        const QString partial = options.save + QStringLiteral(".partial.crv");
        SaveError error;
        QFile::remove(partial);
        if (!CrvFormat::save(partial, canvas, {}, &error) || !QFile::rename(partial, options.save))
            std::fprintf(stderr, "saving %s failed\n", qPrintable(options.save));
    }
    if (!options.backup.isEmpty() && !QFileInfo::exists(options.backup)) {
        const QString partial = options.backup + QStringLiteral(".partial.crv");
        QFile::remove(partial);
        if (!CrvFormat::writeSnapshot(partial, CrvFormat::captureSaveData(canvas), QStringLiteral("bench_backup"))
            || !QFile::rename(partial, options.backup))
            std::fprintf(stderr, "writing the backup %s failed\n", qPrintable(options.backup));
    }
    // Tearing a board of many items down is not what is measured.
    std::_Exit(0);
}

// A child: shows a fresh main window and opens the project as the command line does
// ("open"), or recovers it as the auto-backup a crashed session left ("recover": the
// recovery question is answered Recover), and waits until every image shows its pixels
// and a frame has drawn them all. The clock starts as the open is asked for, or as
// Recover is clicked.
int runTinyLoadPhase(const Options &options)
{
    const bool recover = options.phase == QLatin1String("tinyrecover");
    if (recover) {
        // A session that ended without a clean exit, its unsaved board backed up in a copy
        // of the file where such backups live: the window's crash recovery finds it as it
        // starts.
        const QString backup = CrashRecovery::sessionsDir() + QStringLiteral("/crashed_unsaved_autoback.crv");
        if (!QFile::copy(options.project, backup)) {
            std::fprintf(stderr, "cannot copy the backup\n");
            return 1;
        }
        QFile json(CrashRecovery::sessionsDir() + QStringLiteral("/crashed.json"));
        if (!json.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the crashed session\n");
            return 1;
        }
        json.write(QJsonDocument(QJsonObject{{QStringLiteral("session_id"), QStringLiteral("crashed")},
                                             {QStringLiteral("started_at"), QStringLiteral("2026-12-10T00:00:00Z")},
                                             {QStringLiteral("current_project_path"), QString()},
                                             {QStringLiteral("unsaved_backup_path"), backup}})
                       .toJson());
    }
    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    if (!openBenchMainWindow(window, canvas, view))
        return 1;
    QTest::qWait(300);

    QElapsedTimer clock;
    RhiViewport *viewport = canvas->rhiViewport;
    qint64 drawnNs = 0;
    qint64 loadedNs = 0;
    int frames = 0;
    int progressReports = 0;
    bool started = false;
    const auto allPixels = [canvas] {
        for (QGraphicsItem *item : canvas->scene->items()) {
            auto *image = dynamic_cast<MovableImageItem *>(item);
            if (image && !image->cold && image->pixels.isNull())
                return false;
        }
        return true;
    };
    QObject::connect(viewport, &RhiViewport::frameRendered, viewport, [&](bool deferred) {
        if (!started)
            return;
        ++frames;
        if (drawnNs == 0 && loadedNs > 0 && frameLeftNothing(viewport, deferred))
            drawnNs = clock.nsecsElapsed();
    });
    StallMeter meter;
    const GuiThreadTimes before = guiThreadTimes();
    if (recover) {
        // Recover is clicked as soon as the question shows; the clock starts there.
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == QLatin1String("Recover")) {
                    answer.stop();
                    started = true;
                    clock.start();
                    meter.start();
                    button->click();
                    return;
                }
            }
        });
        answer.start();
        window->offerSessionRecovery();
        if (!started) {
            std::fprintf(stderr, "no recovery was offered\n");
            return 1;
        }
    } else {
        started = true;
        clock.start();
        meter.start();
        window->openFilePath(options.project);
        if (CrvLoadSession *session = canvas->loadSession)
            QObject::connect(session, &CrvLoadSession::progress, [&] { ++progressReports; });
    }
    const bool loaded =
        QTest::qWaitFor([&] { return !canvas->loadSession && !canvas->boardBusy() && allPixels(); }, kTinyTimeoutMs);
    loadedNs = clock.nsecsElapsed();
    const GuiThreadTimes atLoaded = guiThreadTimes();
    viewport->update();
    const bool drawn = loaded && QTest::qWaitFor([&] { return drawnNs > 0; }, kTinyTimeoutMs);
    const double stallMs = meter.stop();
    // The floor of this machine: the same board, fully loaded and at rest, redrawn whole a
    // few times; the longest stall of those frames is what one frame of it costs here.
    double floorMs = 0;
    if (drawn) {
        QTest::qWait(200);
        for (int round = 0; round < 4; ++round) {
            const int before = frames;
            StallMeter frameMeter;
            frameMeter.start();
            viewport->update();
            QTest::qWaitFor([&] { return frames > before; }, kTinyTimeoutMs);
            QTest::qWait(20);
            floorMs = std::max(floorMs, frameMeter.stop());
        }
    }
    QTextStream out(stdout);
    out << "items=" << boardImageCount(canvas) << '\n'
        << "floorFrameMs=" << floorMs << '\n'
        << "placed=" << (loaded ? 1 : 0) << '\n'
        << "drawn=" << (drawn ? 1 : 0) << '\n'
        << "placedMs=" << double(loadedNs) / 1e6 << '\n'
        << "drawnMs=" << double(drawnNs) / 1e6 << '\n'
        << "guiRanMs=" << double(atLoaded.ranNs - before.ranNs) / 1e6 << '\n'
        << "frames=" << frames << '\n'
        << "progressReports=" << progressReports << '\n'
        << "stallMs=" << stallMs << '\n';
    out.flush();
    std::_Exit(0);
}

QHash<QString, double> runTinyChild(const QString &folder, const QString &phase, bool drop,
                                    const QString &platform, const QStringList &extraArgs = {})
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               phase.startsWith(QLatin1String("tiny")) ? platform : QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false;corvana.*.debug=false"));
    // A home of its own: no session, setting or recent file of another run steers it.
    QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(QString::fromLatin1(name));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--phase"), phase, QStringLiteral("--folder"), folder};
    if (drop)
        args.append(QStringLiteral("--drop"));
    args.append(extraArgs);
    child.start(QCoreApplication::applicationFilePath(), args);
    return finishedPhaseValues(child, phase);
}

// One row of the open and recovery table.
void printLoadRow(const char *what, int count, double baselineMs, const QHash<QString, double> &values)
{
    const double drawnMs = values.value(QStringLiteral("drawnMs"));
    std::printf("  %-28s %7d %10.0f %10.0f %10.0f %8.2fx %9.0f %8.0f %8.0f%s\n", what, count, baselineMs,
                values.value(QStringLiteral("placedMs")), drawnMs, baselineMs > 0 ? drawnMs / baselineMs : 0.0,
                values.value(QStringLiteral("stallMs")), values.value(QStringLiteral("frames")),
                values.value(QStringLiteral("items")), values.value(QStringLiteral("drawn")) > 0 ? "" : "  (not finished)");
    std::fflush(stdout);
}

// A board of tiny PNGs to open or recover, with its import's time (same run).
struct TinyLoadRun
{
    int count = 0;
    double importDrawnMs = 0;
    QString project; // the saved project
    QString backup;  // the auto-backup
};

// Opening the saved boards beside their import, and recovering the auto-backups beside
// opening the same file as a project; the targets.
void runTinyLoads(const Options &options, const QString &platform, const QList<TinyLoadRun> &runs)
{
    if (runs.isEmpty())
        return;
    std::printf("\nopening and recovering those boards in a fresh shown main window\n");
    std::printf("  %-28s %7s %10s %10s %10s %9s %9s %8s %8s\n", "", "images", "base ms", "loaded ms", "drawn ms",
                "x base", "stall ms", "frames", "items");
    QStringList verdicts;
    for (const TinyLoadRun &run : runs) {
        if (options.openCounts.contains(run.count)) {
            const QHash<QString, double> open = runTinyChild(QString(), QStringLiteral("tinyopen"), false, platform,
                                                             {QStringLiteral("--project"), run.project});
            printLoadRow("open project (base: import)", run.count, run.importDrawnMs, open);
            const double ratio = run.importDrawnMs > 0 ? open.value(QStringLiteral("drawnMs")) / run.importDrawnMs : 0;
            const double stall = open.value(QStringLiteral("stallMs"));
            verdicts << QString::asprintf("  target: open of %d within 2x the import: %.2fx  %s; longest stall <= 250 ms: "
                                          "%.0f ms  %s (floor: one frame of the loaded board at rest %.0f ms)",
                                          run.count, ratio, verdict(open.value(QStringLiteral("drawn")) > 0 && ratio <= 2.0),
                                          stall, verdict(stall <= 250.0), open.value(QStringLiteral("floorFrameMs")));
        }
        if (options.recoverCounts.contains(run.count)) {
            const QHash<QString, double> open = runTinyChild(QString(), QStringLiteral("tinyopen"), false, platform,
                                                             {QStringLiteral("--project"), run.backup});
            const double openMs = open.value(QStringLiteral("drawnMs"));
            printLoadRow("open the backup (base: import)", run.count, run.importDrawnMs, open);
            const QHash<QString, double> recovered = runTinyChild(QString(), QStringLiteral("tinyrecover"), false,
                                                                  platform, {QStringLiteral("--project"), run.backup});
            printLoadRow("recover it (base: open)", run.count, openMs, recovered);
            const double ratio = openMs > 0 ? recovered.value(QStringLiteral("drawnMs")) / openMs : 0;
            const double stall = recovered.value(QStringLiteral("stallMs"));
            verdicts << QString::asprintf("  target: recovery of %d within 1.5x opening it: %.2fx  %s; longest stall: %.0f ms",
                                          run.count, ratio,
                                          verdict(recovered.value(QStringLiteral("drawn")) > 0 && ratio <= 1.5), stall);
        }
    }
    for (const QString &line : std::as_const(verdicts))
        std::printf("%s\n", qPrintable(line));
    std::printf("  base: the time the row is compared with (x base); loaded: every image has its pixels and the\n"
                "  load is over; drawn: a frame has drawn them with nothing left for later; frames: frames drawn\n"
                "  from the start until drawn\n");
}

// The tiny-PNG part: for each count a decode child and an import child; the table, the
// growth between counts and the target; then the opens and recoveries.
void runTinyPart(const Options &options, const QString &platform)
{
    std::printf("\nimport of many tiny PNGs (%dx%d), %s into the shown main window\n", kTinySide, kTinySide,
                options.drop ? "dropped as their folder" : "pasted as a file list");
    if (platform == QLatin1String("offscreen")) {
        std::printf("  no X display: left out\n");
        return;
    }
    std::printf("  %7s %10s %10s %10s %9s %9s %9s %8s %7s %8s %9s %9s\n", "files", "decode ms", "placed ms", "drawn ms",
                "x decode", "GUI ran", "stall ms", "frames", "growth", "items", "ping ms", "idle ping");
    std::fflush(stdout);
    // --tiny-folder keeps the PNGs between runs.
    QTemporaryDir temporary;
    const QStringList args = QCoreApplication::arguments();
    const int kept = args.indexOf(QStringLiteral("--tiny-folder"));
    const QDir dir(kept > 0 && kept + 1 < args.size() ? args.at(kept + 1) : temporary.path());
    int previousCount = 0;
    double previousMs = 0;
    QList<TinyLoadRun> loadRuns;
    for (const int count : options.tinyCounts) {
        const QString folder = dir.absoluteFilePath(QStringLiteral("tiny%1").arg(count));
        makeTinyFolder(folder, count);
        const QHash<QString, double> decode = runTinyChild(folder, QStringLiteral("decode"), false, platform);
        QStringList saveArgs;
        const QString project = folder + QStringLiteral(".crv");
        const QString backup = folder + QStringLiteral("_autoback.crv");
        if (options.openCounts.contains(count))
            saveArgs << QStringLiteral("--save") << project;
        if (options.recoverCounts.contains(count))
            saveArgs << QStringLiteral("--backup") << backup;
        const QHash<QString, double> import =
            runTinyChild(folder, QStringLiteral("tiny"), options.drop, platform, saveArgs);
        const double decodeMs = decode.value(QStringLiteral("ms"));
        const double placedMs = import.value(QStringLiteral("placedMs"));
        const double drawnMs = import.value(QStringLiteral("drawnMs"));
        // The exponent of N: 1 is linear, 2 quadratic.
        QString growth = QStringLiteral("-");
        if (previousCount > 0 && previousMs > 0 && drawnMs > 0)
            growth = QString::number(std::log(drawnMs / previousMs) / std::log(double(count) / previousCount), 'f', 2);
        const double pingMs = import.value(QStringLiteral("pingMs"), -1);
        std::printf("  %7d %10.0f %10.0f %10.0f %8.1fx %8.0f %9.0f %8.0f %7s %8.0f %9.0f %9.0f%s\n", count, decodeMs,
                    placedMs, drawnMs, decodeMs > 0 ? drawnMs / decodeMs : 0.0,
                    import.value(QStringLiteral("guiRanMs")), import.value(QStringLiteral("stallMs")),
                    import.value(QStringLiteral("frames")), qPrintable(growth), import.value(QStringLiteral("items")),
                    pingMs, import.value(QStringLiteral("idlePingMs"), -1),
                    import.value(QStringLiteral("drawn")) > 0 ? "" : "  (not finished)");
        if (count >= 20000)
            std::printf("  target: %d files, no ping unanswered beyond 500 ms: %.0f ms  %s\n", count, pingMs,
                        verdict(pingMs >= 0 && pingMs <= 500.0));
        std::fflush(stdout);
        if (count == 5000) {
            const double limit = 3.0 * decodeMs + 2000.0;
            std::printf("  target: 5,000 on the board and drawn within 3x their decode + 2 s (%.0f ms): %.0f ms  %s\n",
                        limit, drawnMs, verdict(drawnMs > 0 && drawnMs <= limit));
        }
        previousCount = count;
        previousMs = drawnMs;
        if (options.openCounts.contains(count) || options.recoverCounts.contains(count))
            loadRuns.append({count, drawnMs, project, backup});
    }
    std::printf("  placed: the import's undo entry exists; drawn: a frame has drawn them with nothing left for later;\n"
                "  GUI ran: CPU time of the GUI thread until placed; growth: exponent of N from the row before;\n"
                "  ping: longest unanswered _NET_WM_PING (every 100 ms) from the paste until drawn + 0.5 s; idle ping:\n"
                "  the same over 2 s of the idle window before (baseline)\n");
    runTinyLoads(options, platform, loadRuns);
}
} // namespace

int main(int argc, char **argv)
{
    bool tinyChild = false;
    for (int i = 1; i + 1 < argc; ++i)
        tinyChild = tinyChild || (qstrcmp(argv[i], "--phase") == 0 && qstrncmp(argv[i + 1], "tiny", 4) == 0);
    // The platform the shown window's children get: the one asked for, else xcb under an
    // X display.
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        platform = qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("offscreen") : QStringLiteral("xcb");
    if (tinyChild) {
        // As the program starts: the GPU viewport's surface and the image readers' limit.
        QStandardPaths::setTestModeEnabled(true);
        Startup::configureWidgetsRhiBackend();
        Startup::configureDefaultSurfaceFormat();
        Startup::configureImageLimits();
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // The photos' canvas is a widget, but nothing is shown: no display is needed.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // A settings store of its own, so the user's memory level does not steer the run.
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    Options options = parseOptions(app.arguments());
    if (tinyChild)
        return options.phase == QLatin1String("tiny") ? runTinyPhase(options) : runTinyLoadPhase(options);
    if (!options.phase.isEmpty())
        return runPhase(options);
    if (!app.arguments().contains(QStringLiteral("--photos-only")))
        runTinyPart(options, platform);
    if (app.arguments().contains(QStringLiteral("--tiny-only")))
        return 0;
    std::printf("\n");

    // --folder keeps the photos between runs (those already there are not written again).
    QTemporaryDir dir;
    if (options.folder.isEmpty())
        options.folder = dir.path();
    QDir().mkpath(options.folder);
    std::printf("import: %d JPEG photos of %dx%d from a folder (generating...)\n", options.items, options.width,
                options.height);
    std::fflush(stdout);
    QList<int> seeds;
    for (int i = 0; i < options.items; ++i)
        seeds.append(i);
    QtConcurrent::blockingMap(seeds, [&options](int seed) {
        QFile file(QDir(options.folder).filePath(QStringLiteral("photo%1.jpg").arg(seed, 4, 10, QLatin1Char('0'))));
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write(makePhotoJpeg(options.width, options.height, seed));
    });

    const QHash<QString, double> decode = runChild(options, QStringLiteral("decode"), true);
    const QHash<QString, double> cold = runChild(options, QStringLiteral("import"), true);
    // --cold-only leaves out the full-decode import (quicker runs while tuning).
    const bool coldOnly = app.arguments().contains(QStringLiteral("--cold-only"));
    const QHash<QString, double> full =
        coldOnly ? QHash<QString, double>() : runChild(options, QStringLiteral("import"), false);
    const double decodeMs = decode.value(QStringLiteral("ms"));
    const auto report = [decodeMs](const char *name, const QHash<QString, double> &values) {
        const double ms = values.value(QStringLiteral("ms"));
        std::printf("  %-28s %9.0f ms  (%.2fx the parallel decode)  peak RSS %8.1f MB (end %.1f MB)  "
                    "longest GUI stall %.1f ms (ending at %.0f ms; the GUI thread ran %.1f ms of it and "
                    "waited %.1f ms for a core)\n"
                    "  %-28s %9.0f items, %.0f cold, %.1f MB of encoded bytes held\n",
                    name, ms, decodeMs > 0 ? ms / decodeMs : 0.0, values.value(QStringLiteral("peakRssMB")),
                    values.value(QStringLiteral("endRssMB")), values.value(QStringLiteral("stallMs")),
                    values.value(QStringLiteral("stallEndMs")), values.value(QStringLiteral("stallRanMs")),
                    values.value(QStringLiteral("stallWaitedMs")), "", values.value(QStringLiteral("items")),
                    values.value(QStringLiteral("coldItems")), values.value(QStringLiteral("encodedMB")));
    };
    std::printf("  %-28s %9.0f ms  (baseline, %d threads)  peak RSS %8.1f MB\n", "decode all on all cores", decodeMs,
                QThreadPool::globalInstance()->maxThreadCount(), decode.value(QStringLiteral("peakRssMB")));
    report("import, born cold", cold);
    if (!coldOnly)
        report("import, full decode", full);
    const double coldPeak = cold.value(QStringLiteral("peakRssMB"));
    const double fullPeak = full.value(QStringLiteral("peakRssMB"));
    const double coldMs = cold.value(QStringLiteral("ms"));
    if (!coldOnly) {
        std::printf("  peak RSS full / born cold    %9.2fx\n", coldPeak > 0 ? fullPeak / coldPeak : 0.0);
        std::printf("  time full / born cold        %9.2fx\n",
                    coldMs > 0 ? full.value(QStringLiteral("ms")) / coldMs : 0.0);
    }
    // Targets of the born-cold import (the default): the undo entry no later than the
    // parallel full decode of the same files, and no GUI stall above 50 ms.
    const double ratio = decodeMs > 0 ? coldMs / decodeMs : 0.0;
    const double stall = cold.value(QStringLiteral("stallMs"));
    std::printf("  target: undo entry <= 1.0x the parallel decode: %.2fx  %s\n", ratio,
                ratio > 0 && ratio <= 1.0 ? "met" : "missed");
    std::printf("  target: longest GUI stall <= 50 ms: %.1f ms  %s\n", stall, stall <= 50.0 ? "met" : "missed");
    return 0;
}
