// Opening a project of 500 photos (2000 x 1500 JPEGs, stored as their source bytes):
//   1. the progressive load (CrvLoadSession): time to the placeholders, to the first
//      complete frame (a frame with nothing deferred, no texture work pending and every
//      item in view showing pixels; needs a GL viewport, so an X display), to all pixels,
//      the longest stall of the GUI thread (gaps between ticks of a 1 ms timer) and the
//      peak resident memory;
//   2. the progressive load again, zooming to 1:1 on one photo as soon as the board is
//      open and back out to the whole board: the longest stall and the peak memory;
//   3. the blocking load (CrvFormat::load) of the same file: time, stall, peak memory;
//   4. the baseline: decoding the same JPEGs in full on all cores with QtConcurrent;
//   5. (boards of at most 500 photos) the progressive load, then a pan at 1:1 across every
//      photo, row by row, and back out to the whole board: the longest stall, the memory
//      when loaded, at the end of the pan and settled, the item textures and tiles left,
//      and the peak memory.
// The blocking phase also reports its memory per stage of the load (decoding, building,
// waiting for the first frame), sampled every 5 ms; with CORVANA_BENCH_LOAD_MEMORY set the
// blocking and pan phases print the memory report (pixels, mips, bytes, textures).
// Each phase runs in a child process of its own, so that its peak memory is its own and
// no phase warms the next one's caches but the file system's.
//
// The project (BenchProject.h) is built once with the program's own saver into
// <temp>/corvana_bench_load/photos_<count>.crv and reused by later runs.
// Run: bench_load [photo count] [reference count]
//   (or CORVANA_BENCH_LOAD_PHOTOS=<count>; default 500). With a reference count (e.g.
//   "bench_load 2000 500") both boards are measured and the growth of time and memory
//   from the reference to the photo count is compared with the growth of the count (the
//   peaks also as memory above the process with an empty canvas).
// Under an X display the children use the xcb platform (GL viewport), else offscreen.
//
// Command-line mode: bench_load --cmdline [rounds] [photo count] (default 3 rounds, 500
// photos) starts the program itself with the project as its argument, as a user does from
// a shell, and reads the screen (as the X server shows it) until every photo is drawn:
// the time from the process start to the first frame without a placeholder left, and the
// program's peak memory (VmHWM) and processor time at that frame. Beside it, in the same
// rounds, the baseline: a process that reads the same stored rows and decodes them at the
// scale the load decodes them (JPEG at 1/4, straight to 500 x 375) on as many threads as
// it has cores, and does nothing else. With CORVANA_BENCH_CPUS=<list> (e.g. 0-5) both run
// under `taskset -c <list>`. With CORVANA_BENCH_BEFORE=<program> (an earlier build of the
// program) each round also opens the project in that one, for a before-and-after figure
// from the same rounds. Needs an X display (scripts/bench gives one).

#include "BenchCanvas.h"
#include "BenchPhotos.h"
#include "BenchProject.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/CrvProjectReader.h"
#include "render/MemoryStats.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <optional>
#include <thread>

#include <sqlite3.h>
#include <unistd.h>

namespace {

constexpr QSize kViewSize(1600, 900); // the canvas of the load phases, device-independent px

// Targets the numbers are compared against.
constexpr double kTargetFirstFrameRatio = 1.0; // first complete frame / all-cores full decode
constexpr double kTargetPlaceholdersMs = 300.0;
constexpr double kTargetStallMs = 50.0;
constexpr double kTargetPeakMiB = 1536.0;

// Boards measured with the pan phase (it visits every photo at 1:1).
constexpr int kMaxPanPhotos = 500;

double msSince(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e6;
}

// Peak resident set of this process so far, MiB (VmHWM).
double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// One figure of /proc/self/status in MiB (e.g. "VmRSS:", "RssAnon:", "RssFile:"); -1
// when it cannot be read.
double statusMiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Samples the resident set every 5 ms on a thread of its own and keeps the largest
// figures seen in each stage of a phase, so that a peak can be told where it comes from.
// The stage is set by the GUI thread (e.g. from a load's progress callback).
class MemorySampler
{
public:
    static constexpr int kStages = 8;

    explicit MemorySampler(QStringList stageNames)
        : names(std::move(stageNames))
    {
        for (int i = 0; i < kStages; ++i) {
            rss[i] = 0;
            anon[i] = 0;
            file[i] = 0;
        }
        thread = std::thread([this] {
            while (!stopping.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            sample();
        });
    }
    ~MemorySampler() { stop(); }

    void setStage(int value)
    {
        sample();
        stage.store(std::clamp(value, 0, int(names.size()) - 1));
        sample();
    }
    void stop()
    {
        if (thread.joinable()) {
            stopping.store(true);
            thread.join();
        }
    }
    // "<prefix>.<stage>_rss_mib" (and anon, file) for every stage that was entered.
    void report(const char *prefix) const
    {
        for (int i = 0; i < names.size() && i < kStages; ++i) {
            if (rss[i].load() <= 0)
                continue;
            for (const auto &[what, values] :
                 {std::pair<const char *, const std::atomic<double> *>{"rss", rss}, {"anon", anon}, {"file", file}})
                std::printf("%s.stage_%s_%s_mib %.3f\n", prefix, qPrintable(names.at(i)), what, values[i].load());
        }
    }

private:
    void sample()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return;
        const int at = stage.load();
        for (const QByteArray &line : status.readAll().split('\n')) {
            std::atomic<double> *target = line.startsWith("VmRSS:")   ? &rss[at]
                                          : line.startsWith("RssAnon:") ? &anon[at]
                                          : line.startsWith("RssFile:") ? &file[at]
                                                                        : nullptr;
            if (!target)
                continue;
            const double mib = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
            double seen = target->load();
            while (mib > seen && !target->compare_exchange_weak(seen, mib)) {
            }
        }
    }

    QStringList names;
    std::atomic<int> stage{0};
    std::atomic<bool> stopping{false};
    std::atomic<double> rss[kStages];
    std::atomic<double> anon[kStages];
    std::atomic<double> file[kStages];
    std::thread thread;
};


void report(const char *key, double value)
{
    std::printf("%s %.3f\n", key, value);
}

int runProgressive(const QString &path)
{
    ImageCanvas canvas;
    const bool gl = showCanvas(canvas, kViewSize);
    const double emptyMiB = statusMiB("VmRSS:");
    std::optional<double> firstFrameMs;
    QElapsedTimer clock;
    if (gl) {
        QObject::connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&](bool deferred) {
            if (firstFrameMs || deferred || !canvas.rhiViewport->atlas.pending().isEmpty()
                || canvas.rhiViewport->atlasDirty || !viewShowsAllPixels(canvas))
                return;
            firstFrameMs = msSince(clock);
        });
    }

    StallMeter stall;
    stall.start();
    clock.start();
    if (!openProgressive(path, &canvas)) {
        std::fprintf(stderr, "progressive load failed\n");
        return 1;
    }
    const double placeholdersMs = msSince(clock);
    CrvLoadSession *session = canvas.loadSession;
    int cold = 0;
    if (session) {
        QEventLoop loop;
        QObject::connect(session, &CrvLoadSession::finished, &loop, [&] {
            cold = session->bornColdItems();
            loop.quit();
        });
        loop.exec();
    }
    const double allPixelsMs = msSince(clock);
    const double stallMs = stall.stop();
    // The first complete frame may come after the last pixels arrived.
    QElapsedTimer wait;
    wait.start();
    if (gl) {
        canvas.updateViewport();
        while (!firstFrameMs && wait.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    report("progressive.placeholders_ms", placeholdersMs);
    report("progressive.first_frame_ms", firstFrameMs.value_or(-1));
    report("progressive.all_pixels_ms", allPixelsMs);
    report("progressive.stall_ms", stallMs);
    report("progressive.peak_mib", peakRssMiB());
    report("progressive.empty_mib", emptyMiB);
    report("progressive.born_cold", cold);
    report("progressive.gl", gl ? 1 : 0);
    return 0;
}

// The centre of the photo in the middle of the board, in scene units.
QPointF middlePhotoCentre(int count)
{
    const int i = count / 2;
    return QPointF((i % kGridColumns) * (kPhotoSize.width() + kGap) + kPhotoSize.width() / 2.0,
                   (i / kGridColumns) * (kPhotoSize.height() + kGap) + kPhotoSize.height() / 2.0);
}

// Runs the event loop until `done` holds or `limitMs` has passed.
template<typename Done>
void runUntil(Done done, int limitMs)
{
    QElapsedTimer wait;
    wait.start();
    while (!done() && wait.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Opens the board and, as soon as open returns, zooms to 1:1 on the middle photo; once
// that view shows its pixels (or 5 s), back out to the whole board until the load has
// finished and a complete frame was drawn.
int runZoom(const QString &path, int count)
{
    ImageCanvas canvas;
    const bool gl = showCanvas(canvas, kViewSize);
    bool complete = false;
    if (gl) {
        QObject::connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&](bool deferred) {
            complete = !deferred && canvas.rhiViewport->atlas.pending().isEmpty() && !canvas.rhiViewport->atlasDirty
                       && viewShowsAllPixels(canvas);
        });
    }
    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    if (!openProgressive(path, &canvas)) {
        std::fprintf(stderr, "progressive load failed\n");
        return 1;
    }
    const double zoomOut = canvas.transform().m11();
    const QPointF boardCentre = canvas.mapToScene(canvas.viewport()->rect().center());
    const QPointF photo = middlePhotoCentre(count);
    complete = false;
    canvas.setViewState(photo.x(), photo.y(), 1.0);
    canvas.updateViewport();
    runUntil([&] { return complete; }, 5000);
    const double zoomedInMs = msSince(clock);
    const double stallIn = stall.stop();
    stall.start();
    complete = false;
    canvas.setViewState(boardCentre.x(), boardCentre.y(), zoomOut);
    canvas.updateViewport();
    runUntil([&] { return !canvas.loadSession && complete; }, 60000);
    const double stallOut = stall.stop();
    report("zoom.in_complete_ms", gl ? zoomedInMs : -1);
    report("zoom.back_complete_ms", gl && complete ? msSince(clock) : -1);
    report("zoom.stall_in_ms", stallIn);
    report("zoom.stall_out_ms", stallOut);
    report("zoom.peak_mib", peakRssMiB());
    return 0;
}

// Opens the board, waits for its first complete frame, then pans at 1:1 across every
// photo (row by row, one photo pitch every kPanStepMs, turning at the row ends) and zooms
// back out to the whole board until a complete frame is drawn: the longest stall and the
// peak memory. Textures made at 1:1 must be let go as the photos leave the view, so the
// peak stays near the loaded board's.
constexpr int kPanStepMs = 60;

int runPan(const QString &path, int count)
{
    ImageCanvas canvas;
    const bool gl = showCanvas(canvas, kViewSize);
    const double emptyMiB = statusMiB("VmRSS:");
    bool complete = false;
    if (gl) {
        QObject::connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&](bool deferred) {
            complete = !deferred && canvas.rhiViewport->atlas.pending().isEmpty() && !canvas.rhiViewport->atlasDirty
                       && viewShowsAllPixels(canvas);
        });
    }
    if (!openProgressive(path, &canvas)) {
        std::fprintf(stderr, "progressive load failed\n");
        return 1;
    }
    runUntil([&] { return !canvas.loadSession && complete; }, 120000);
    const double loadedMiB = statusMiB("VmRSS:");
    const double zoomOut = canvas.transform().m11();
    const QPointF boardCentre = canvas.mapToScene(canvas.viewport()->rect().center());

    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    const int rows = (count + kGridColumns - 1) / kGridColumns;
    int visited = 0;
    for (int row = 0; row < rows; ++row) {
        for (int step = 0; step < kGridColumns; ++step) {
            const int column = row % 2 == 0 ? step : kGridColumns - 1 - step;
            const int i = row * kGridColumns + column;
            if (i >= count)
                continue;
            canvas.setViewState(column * (kPhotoSize.width() + kGap) + kPhotoSize.width() / 2.0,
                                row * (kPhotoSize.height() + kGap) + kPhotoSize.height() / 2.0, 1.0);
            canvas.updateViewport();
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < kPanStepMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            ++visited;
        }
    }
    const double panMs = msSince(clock);
    const double panMiB = statusMiB("VmRSS:");
    const MemoryStats atEnd = collectMemoryStats(&canvas);
    complete = false;
    canvas.setViewState(boardCentre.x(), boardCentre.y(), zoomOut);
    canvas.updateViewport();
    runUntil([&] { return complete; }, 60000);
    const double backMs = msSince(clock) - panMs;
    const double stallMs = stall.stop();
    // The textures of the last photos go once no frame has drawn them for a while.
    runUntil([] { return false; }, int(RhiViewport::kIdleTextureNs / 1000000) + 500);
    canvas.updateViewport();
    runUntil([] { return false; }, 200);
    const MemoryStats settled = collectMemoryStats(&canvas);
    if (qEnvironmentVariableIsSet("CORVANA_BENCH_LOAD_MEMORY"))
        std::fprintf(stderr, "end of the pan:\n%s\nback out, settled:\n%s\n", qPrintable(memoryStatsText(atEnd)),
                     qPrintable(memoryStatsText(settled)));
    report("pan.photos", visited);
    report("pan.pan_ms", panMs);
    report("pan.back_complete_ms", gl && complete ? backMs : -1);
    report("pan.stall_ms", stallMs);
    report("pan.empty_mib", emptyMiB);
    report("pan.loaded_mib", loadedMiB);
    report("pan.end_of_pan_mib", panMiB);
    report("pan.settled_mib", statusMiB("VmRSS:"));
    report("pan.end_item_textures", atEnd.itemTextureCount);
    report("pan.end_tiles", atEnd.tileCount);
    report("pan.end_texture_mib", (atEnd.itemTextureBytes + atEnd.tileBytes) / 1048576.0);
    report("pan.settled_item_textures", settled.itemTextureCount);
    report("pan.settled_tiles", settled.tileCount);
    report("pan.settled_texture_mib", (settled.itemTextureBytes + settled.tileBytes) / 1048576.0);
    report("pan.peak_mib", peakRssMiB());
    return 0;
}

int runBlocking(const QString &path)
{
    ImageCanvas canvas;
    const bool gl = showCanvas(canvas, kViewSize);
    const double emptyMiB = statusMiB("VmRSS:");
    // Stage 0 until the first progress report, then the load's own phases.
    MemorySampler memory({QStringLiteral("open"), QStringLiteral("decoding"), QStringLiteral("building"),
                          QStringLiteral("frame"), QStringLiteral("after")});
    const LoadProgressCallback progress = [&memory](LoadPhase phase, int, int) {
        memory.setStage(1 + int(phase));
    };
    StallMeter stall;
    stall.start();
    QElapsedTimer clock;
    clock.start();
    if (!CrvFormat::load(path, &canvas, progress)) {
        std::fprintf(stderr, "blocking load failed\n");
        return 1;
    }
    memory.setStage(4);
    report("blocking.total_ms", msSince(clock));
    report("blocking.stall_ms", stall.stop());
    memory.stop();
    report("blocking.peak_mib", peakRssMiB());
    report("blocking.empty_mib", emptyMiB);
    report("blocking.gl", gl ? 1 : 0);
    memory.report("blocking");
    if (qEnvironmentVariableIsSet("CORVANA_BENCH_LOAD_MEMORY")) {
        // Where the memory is once the load has returned, and again after 3 s.
        std::fprintf(stderr, "after load:\n%s\n", qPrintable(memoryStatsText(collectMemoryStats(&canvas))));
        runUntil([] { return false; }, 3000);
        std::fprintf(stderr, "3 s later:\n%s\n", qPrintable(memoryStatsText(collectMemoryStats(&canvas))));
    }
    return 0;
}

int runDecodeBaseline(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QJsonObject manifest;
    if (!CrvProjectReader::readManifest(path, QStringLiteral("bench_load_baseline"), &manifest))
        return 1;
    const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
    const QHash<int, QByteArray> rows = CrvProjectReader::readRows(
        path, QStringLiteral("images"), CrvProjectReader::rowIdsOf(items, QStringLiteral("image_id")));
    const double readMs = msSince(clock);
    const QList<QByteArray> bytes = rows.values();

    clock.restart();
    const QList<int> decoded = QtConcurrent::blockingMapped(bytes, [](const QByteArray &data) {
        const QImage image = QImage::fromData(data, "JPG");
        return image.isNull() ? 0 : 1;
    });
    const double decodeMs = msSince(clock);
    report("baseline.read_rows_ms", readMs);
    report("baseline.decode_ms", decodeMs);
    report("baseline.decoded", std::accumulate(decoded.begin(), decoded.end(), 0));
    report("baseline.peak_mib", peakRssMiB());
    return 0;
}

// Runs this program as a phase child on `platform`; its "key value" lines go into `values`.
bool runPhase(const QString &phase, const QString &path, int count, const QString &platform,
              QMap<QString, double> *values)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--phase"), phase, path, QString::number(count)});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "phase %s failed\n", qPrintable(phase));
        return false;
    }
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 2)
            values->insert(QString::fromUtf8(words.at(0)), words.at(1).toDouble());
    }
    return true;
}

// Builds (when needed) and measures the board of `count` photos; prints its figures.
bool measureBoard(int count, const QString &platform, QMap<QString, double> *out)
{
    const QString path = benchPhotoProjectPath(count);
    if (manifestItemCount(path) != count && !buildPhotoProject(path, count, kViewSize)) {
        std::fprintf(stderr, "could not build the project\n");
        return false;
    }
    QMap<QString, double> &v = *out;
    if (!runPhase(QStringLiteral("baseline"), path, count, platform, &v)
        || !runPhase(QStringLiteral("progressive"), path, count, platform, &v)
        || !runPhase(QStringLiteral("zoom"), path, count, platform, &v)
        || !runPhase(QStringLiteral("blocking"), path, count, platform, &v))
        return false;
    // The pan visits every photo at 1:1: boards up to kMaxPanPhotos only.
    const bool pan = count <= kMaxPanPhotos;
    if (pan && !runPhase(QStringLiteral("pan"), path, count, platform, &v))
        return false;

    const double baseline = std::max(v.value("baseline.decode_ms"), 0.001);
    const bool gl = v.value("progressive.gl") > 0;
    const double firstFrame = v.value("progressive.first_frame_ms");
    const bool frameKnown = gl && firstFrame >= 0;
    std::printf("\nphotos: %d (%dx%d JPEG), project %.1f MB, %d cores, born cold: %d\n", count, kPhotoSize.width(),
                kPhotoSize.height(), QFileInfo(path).size() / 1048576.0, QThread::idealThreadCount(),
                int(v.value("progressive.born_cold")));
    std::printf("baseline: read rows                %9.1f ms\n", v.value("baseline.read_rows_ms"));
    std::printf("baseline: decode on all cores      %9.1f ms   peak %7.1f MiB\n", baseline, v.value("baseline.peak_mib"));
    std::printf("progressive: placeholders          %9.1f ms\n", v.value("progressive.placeholders_ms"));
    if (frameKnown)
        std::printf("progressive: first complete frame  %9.1f ms\n", firstFrame);
    else
        std::printf("progressive: first complete frame        n/a   (%s)\n", gl ? "not reached" : "no GL viewport");
    std::printf("progressive: all pixels            %9.1f ms\n", v.value("progressive.all_pixels_ms"));
    std::printf("progressive: longest GUI stall     %9.1f ms\n", v.value("progressive.stall_ms"));
    std::printf("progressive: peak RSS              %9.1f MiB\n", v.value("progressive.peak_mib"));
    std::printf("zoom 1:1 and out: stall in / out   %9.1f / %.1f ms   (1:1 complete at %.0f ms, back out at %.0f ms)\n",
                v.value("zoom.stall_in_ms"), v.value("zoom.stall_out_ms"), v.value("zoom.in_complete_ms"),
                v.value("zoom.back_complete_ms"));
    std::printf("zoom 1:1 and out: peak RSS         %9.1f MiB\n", v.value("zoom.peak_mib"));
    std::printf("blocking: total                    %9.1f ms\n", v.value("blocking.total_ms"));
    std::printf("blocking: longest GUI stall        %9.1f ms\n", v.value("blocking.stall_ms"));
    std::printf("blocking: peak RSS                 %9.1f MiB   (decoding %.1f, building %.1f, first frame %.1f; empty "
                "process %.1f)\n",
                v.value("blocking.peak_mib"), v.value("blocking.stage_decoding_rss_mib"),
                v.value("blocking.stage_building_rss_mib"), v.value("blocking.stage_frame_rss_mib"),
                v.value("blocking.empty_mib"));
    if (pan) {
        std::printf("pan 1:1 over %d photos and out:     %9.1f ms   (back out complete in %.0f ms), longest stall %.1f ms\n",
                    int(v.value("pan.photos")), v.value("pan.pan_ms"), v.value("pan.back_complete_ms"),
                    v.value("pan.stall_ms"));
        std::printf("pan: RSS loaded / end of pan / settled   %.1f / %.1f / %.1f MiB, peak %.1f MiB\n",
                    v.value("pan.loaded_mib"), v.value("pan.end_of_pan_mib"), v.value("pan.settled_mib"),
                    v.value("pan.peak_mib"));
        std::printf("pan: item textures + tiles at the end %d + %d (%.1f MiB), settled %d + %d (%.1f MiB)\n",
                    int(v.value("pan.end_item_textures")), int(v.value("pan.end_tiles")),
                    v.value("pan.end_texture_mib"), int(v.value("pan.settled_item_textures")),
                    int(v.value("pan.settled_tiles")), v.value("pan.settled_texture_mib"));
    }
    std::printf("per photo: first frame %.2f ms, all pixels %.2f ms, progressive peak %.2f MiB, blocking peak %.2f MiB\n",
                firstFrame / count, v.value("progressive.all_pixels_ms") / count,
                v.value("progressive.peak_mib") / count, v.value("blocking.peak_mib") / count);
    std::printf("\nratios against the all-cores decode:\n");
    if (frameKnown)
        std::printf("progressive first frame / decode   %9.2f\n", firstFrame / baseline);
    std::printf("progressive all pixels / decode    %9.2f\n", v.value("progressive.all_pixels_ms") / baseline);
    std::printf("blocking total / decode            %9.2f\n", v.value("blocking.total_ms") / baseline);

    std::printf("\ntarget: first complete frame <= %.1fx decode: %s\n", kTargetFirstFrameRatio,
                frameKnown ? verdict(firstFrame / baseline <= kTargetFirstFrameRatio) : "n/a");
    std::printf("target: placeholders <= %.0f ms: %s\n", kTargetPlaceholdersMs,
                verdict(v.value("progressive.placeholders_ms") <= kTargetPlaceholdersMs));
    std::printf("target: progressive stall <= %.0f ms: %s\n", kTargetStallMs,
                verdict(v.value("progressive.stall_ms") <= kTargetStallMs));
    std::printf("target: zoom 1:1 and out stall <= %.0f ms: %s\n", kTargetStallMs,
                verdict(std::max(v.value("zoom.stall_in_ms"), v.value("zoom.stall_out_ms")) <= kTargetStallMs));
    std::printf("target: blocking stall <= %.0f ms: %s\n", kTargetStallMs,
                verdict(v.value("blocking.stall_ms") <= kTargetStallMs));
    std::printf("target: progressive peak <= %.0f MiB: %s\n", kTargetPeakMiB,
                verdict(v.value("progressive.peak_mib") <= kTargetPeakMiB));
    std::printf("target: zoom peak <= %.0f MiB: %s\n", kTargetPeakMiB,
                verdict(v.value("zoom.peak_mib") <= kTargetPeakMiB));
    std::printf("target: blocking peak <= %.0f MiB: %s\n", kTargetPeakMiB,
                verdict(v.value("blocking.peak_mib") <= kTargetPeakMiB));
    if (pan)
        std::printf("target: pan 1:1 peak <= %.0f MiB: %s\n", kTargetPeakMiB,
                    verdict(v.value("pan.peak_mib") <= kTargetPeakMiB));
    std::fflush(stdout);
    return true;
}

// ---- command-line mode ----

constexpr int kCmdlineRounds = 3;
// Placeholders (images whose pixels have not arrived) are drawn in 0.3 grey.
constexpr int kPlaceholderGrey = 77;
constexpr int kGreyTolerance = 3;
// A frame shows every photo once fewer placeholder-grey pixels are left than this many
// above the settled board's count: one placeholder at the board's framing covers about
// 1,200 pixels.
constexpr int kGreyLeftOver = 300;
// The screen is read every this many ms (a full-screen read itself takes a few ms).
constexpr int kGrabEveryMs = 8;

// The first line of /proc/<pid>/status starting with `key`, in MiB; -1 when unknown.
double procStatusMiB(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Processor time (user and system, every thread) of the process so far, ms; -1 when unknown.
double procCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The baseline child: every stored row of the project read with SQLite's incremental blob
// reading (one copy, straight into the buffer the decoder reads) and decoded as the load's
// scaled JPEG path decodes it, at 1/4 of its size, on as many threads as this process has
// cores. Nothing is kept.
int runScaledDecodeBaseline(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    // The manifest's items, in order: every item's row is read and decoded (the board
    // repeats rows only as copies of bytes, each decoded again).
    QJsonObject manifest;
    CrvProjectReader::readManifest(path, QStringLiteral("bench_load_scaled_baseline"), &manifest);
    QList<qint64> rows;
    for (const QJsonValue &item : manifest.value(QStringLiteral("items")).toArray())
        rows.append(item.toObject().value(QStringLiteral("image_id")).toInteger());
    const int threads = std::max(1, QThread::idealThreadCount());
    std::atomic<int> next{0};
    std::atomic<int> decoded{0};
    std::atomic<qint64> bytesRead{0};
    const QByteArray file = path.toUtf8();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
                return;
            sqlite3_exec(db, "PRAGMA mmap_size = 2147418112", nullptr, nullptr, nullptr);
            for (int i = next.fetch_add(1); i < rows.size(); i = next.fetch_add(1)) {
                sqlite3_blob *blob = nullptr;
                if (sqlite3_blob_open(db, "main", "images", "image_data", rows.at(i), 0, &blob) != SQLITE_OK)
                    continue;
                QByteArray bytes(sqlite3_blob_bytes(blob), Qt::Uninitialized);
                const bool ok = sqlite3_blob_read(blob, bytes.data(), int(bytes.size()), 0) == SQLITE_OK;
                sqlite3_blob_close(blob);
                if (!ok)
                    continue;
                bytesRead += bytes.size();
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer, "jpeg");
                const QSize size = reader.size();
                reader.setScaledSize(QSize(std::max(size.width() / 4, 1), std::max(size.height() / 4, 1)));
                if (!reader.read().isNull())
                    ++decoded;
            }
            sqlite3_close(db);
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    report("scaled.decode_ms", msSince(clock));
    report("scaled.decoded", decoded.load());
    report("scaled.threads", threads);
    report("scaled.mib_read", bytesRead.load() / 1048576.0);
    report("scaled.peak_mib", peakRssMiB());
    return 0;
}

// `program` with `arguments`, under `taskset -c <cpus>` when cpus is not empty.
void startPinned(QProcess &child, const QString &cpus, const QString &program, const QStringList &arguments)
{
    if (cpus.isEmpty())
        child.start(program, arguments);
    else
        child.start(QStringLiteral("taskset"), QStringList{QStringLiteral("-c"), cpus, program} + arguments);
}

// Pixels of the placeholders' grey in the image (every second pixel of every second row,
// counted four times).
int placeholderPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); x += 2) {
            const QRgb p = line[x];
            count += std::abs(qRed(p) - kPlaceholderGrey) <= kGreyTolerance
                             && std::abs(qGreen(p) - kPlaceholderGrey) <= kGreyTolerance
                             && std::abs(qBlue(p) - kPlaceholderGrey) <= kGreyTolerance
                         ? 4
                         : 0;
        }
    }
    return count;
}

struct CmdlineRun
{
    double fullFrameMs = -1;   // first frame with every photo drawn
    double placeholdersMs = -1; // first frame showing the placeholders
    double peakMiB = -1;       // VmHWM at the full frame
    double cpuMs = -1;         // processor time at the full frame
    double endPeakMiB = -1;    // VmHWM once the board had settled
};

// Starts the program on the project and reads the screen until the board has settled.
CmdlineRun runProgramOnce(const QString &program, const QString &path, const QString &cpus, const QString &shots,
                          int round)
{
    struct Sample
    {
        double ms;
        int grey;
        double hwm;
        double cpu;
    };
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                             "XDG_RUNTIME_DIR"}) {
        const QString dir = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), dir);
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QScreen *screen = QGuiApplication::primaryScreen();
    QProcess child;
    child.setProcessEnvironment(env);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    startPinned(child, cpus, program, {path});
    child.waitForStarted(10000);
    const qint64 pid = child.processId();
    std::vector<Sample> samples;
    int peakGrey = 0;
    double settledSinceMs = -1;
    int settledGrey = -1;
    int lowestGrey = std::numeric_limits<int>::max();
    QImage fullShot;
    while (clock.elapsed() < 60000 && child.state() == QProcess::Running) {
        const double ms = clock.nsecsElapsed() / 1e6;
        const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
        const int grey = placeholderPixels(image);
        samples.push_back({ms, grey, procStatusMiB(pid, "VmHWM:"), procCpuMs(pid)});
        peakGrey = std::max(peakGrey, grey);
        // Settled: the placeholders were seen and the count has stayed put for 2 s.
        if (peakGrey > 100 * kGreyLeftOver && grey < peakGrey / 10) {
            if (settledGrey < 0 || std::abs(grey - settledGrey) > kGreyLeftOver) {
                settledGrey = grey;
                settledSinceMs = ms;
            } else if (ms - settledSinceMs > 2000) {
                break;
            }
        }
        // The shot of the first frame at the lowest count so far: once the board has
        // settled, the frame the time is taken at.
        if (!shots.isEmpty() && peakGrey > 100 * kGreyLeftOver && grey < lowestGrey - kGreyLeftOver) {
            lowestGrey = grey;
            fullShot = image;
        }
        QThread::msleep(kGrabEveryMs);
    }
    CmdlineRun run;
    run.endPeakMiB = procStatusMiB(pid, "VmHWM:");
    child.kill();
    child.waitForFinished(10000);
    if (settledGrey < 0)
        return run;
    for (const Sample &sample : samples) {
        if (run.placeholdersMs < 0 && sample.grey > 100 * kGreyLeftOver)
            run.placeholdersMs = sample.ms;
        if (run.placeholdersMs >= 0 && sample.grey <= settledGrey + kGreyLeftOver) {
            run.fullFrameMs = sample.ms;
            run.peakMiB = sample.hwm;
            run.cpuMs = sample.cpu;
            break;
        }
    }
    if (!shots.isEmpty() && !fullShot.isNull())
        fullShot.save(QDir(shots).filePath(QStringLiteral("cmdline-%1.png").arg(round)));
    return run;
}

double medianOf(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int runCommandLine(int rounds, int count)
{
    const QString path = benchPhotoProjectPath(count);
    if (manifestItemCount(path) != count && !buildPhotoProject(path, count, kViewSize)) {
        std::fprintf(stderr, "could not build the project\n");
        return 1;
    }
    const QString cpus = qEnvironmentVariable("CORVANA_BENCH_CPUS");
    const QString shots = qEnvironmentVariable("CORVANA_BENCH_LOAD_SHOTS");
    const QString before = qEnvironmentVariable("CORVANA_BENCH_BEFORE");
    std::vector<double> baseline, baselinePeak;
    // Per program (this build, then the one before when given).
    struct Figures
    {
        QString name;
        QString program;
        std::vector<double> frame, placeholders, peak, cpu, endPeak;
    };
    std::vector<Figures> programs{{QStringLiteral("program"), QStringLiteral(CORVANA_PROGRAM), {}, {}, {}, {}, {}}};
    if (!before.isEmpty())
        programs.push_back({QStringLiteral("before"), before, {}, {}, {}, {}, {}});
    int threads = 0;
    for (int round = 0; round < rounds; ++round) {
        // The baseline first in each round: both find the file in the page cache.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startPinned(child, cpus, QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--phase"), QStringLiteral("scaled"), path, QString::number(count)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "baseline failed\n");
            return 1;
        }
        QMap<QString, double> v;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.trimmed().split(' ');
            if (words.size() == 2)
                v.insert(QString::fromUtf8(words.at(0)), words.at(1).toDouble());
        }
        if (int(v.value("scaled.decoded")) != count)
            std::fprintf(stderr, "baseline decoded %d of %d\n", int(v.value("scaled.decoded")), count);
        threads = int(v.value("scaled.threads"));
        baseline.push_back(v.value("scaled.decode_ms"));
        baselinePeak.push_back(v.value("scaled.peak_mib"));
        std::printf("round %d: baseline %.0f ms\n", round + 1, baseline.back());
        for (Figures &f : programs) {
            const CmdlineRun run = runProgramOnce(f.program, path, cpus, shots, round);
            f.frame.push_back(run.fullFrameMs);
            f.placeholders.push_back(run.placeholdersMs);
            f.peak.push_back(run.peakMiB);
            f.cpu.push_back(run.cpuMs);
            f.endPeak.push_back(run.endPeakMiB);
            std::printf("  %s: placeholders %.0f ms, every photo drawn %.0f ms (cpu %.0f ms), peak %.1f MiB "
                        "(%.1f MiB settled)\n",
                        qPrintable(f.name), run.placeholdersMs, run.fullFrameMs, run.cpuMs, run.peakMiB,
                        run.endPeakMiB);
        }
        std::fflush(stdout);
    }
    const double base = medianOf(baseline);
    std::printf("\ncommand-line open of %d photos (%dx%d JPEG, project %.1f MB), %d threads%s%s, median of %d:\n",
                count, kPhotoSize.width(), kPhotoSize.height(), QFileInfo(path).size() / 1048576.0, threads,
                cpus.isEmpty() ? "" : " on cpus ", qPrintable(cpus), rounds);
    std::printf("baseline: read + 1/4 decode          %9.1f ms   peak %7.1f MiB\n", base, medianOf(baselinePeak));
    double full = -1;
    for (const Figures &f : programs) {
        const double drawn = medianOf(f.frame);
        if (full < 0)
            full = drawn;
        const QByteArray nameBytes = f.name.toLocal8Bit();
        const char *name = nameBytes.constData();
        std::printf("%s: placeholders on screen      %9.1f ms\n", name, medianOf(f.placeholders));
        std::printf("%s: every photo drawn           %9.1f ms   (processor time %.0f ms)\n", name, drawn,
                    medianOf(f.cpu));
        std::printf("%s: peak memory at that frame   %9.1f MiB  (settled %.1f MiB)\n", name, medianOf(f.peak),
                    medianOf(f.endPeak));
        std::printf("%s: every photo drawn / baseline %8.2f\n", name, base > 0 && drawn > 0 ? drawn / base : -1);
    }
    std::fflush(stdout);
    return full > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const bool phaseChild = argc >= 5 && qstrcmp(argv[1], "--phase") == 0;
    // The command-line mode reads the X screen itself.
    const bool cmdline = argc >= 2 && qstrcmp(argv[1], "--cmdline") == 0;
    // The load phases want a GL viewport; building the project needs no display.
    const QString phasePlatform = prepareGlPhasePlatform(phaseChild || cmdline);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Quiltane"));
    app.setApplicationName(QStringLiteral("CorvanaBench"));

    if (phaseChild) {
        const QString phase = QString::fromLocal8Bit(argv[2]);
        const QString path = QString::fromLocal8Bit(argv[3]);
        const int count = atoi(argv[4]);
        if (phase == QLatin1String("progressive"))
            return runProgressive(path);
        if (phase == QLatin1String("zoom"))
            return runZoom(path, count);
        if (phase == QLatin1String("blocking"))
            return runBlocking(path);
        if (phase == QLatin1String("pan"))
            return runPan(path, count);
        if (phase == QLatin1String("scaled"))
            return runScaledDecodeBaseline(path);
        return runDecodeBaseline(path);
    }

    if (cmdline)
        return runCommandLine(argc > 2 ? std::max(1, atoi(argv[2])) : kCmdlineRounds, argc > 3 ? std::max(1, atoi(argv[3])) : 500);

    int count = qEnvironmentVariableIntValue("CORVANA_BENCH_LOAD_PHOTOS");
    if (argc > 1)
        count = atoi(argv[1]);
    if (count <= 0)
        count = 500;
    const int reference = argc > 2 ? atoi(argv[2]) : 0;

    QMap<QString, double> v;
    if (!measureBoard(count, phasePlatform, &v))
        return 1;
    if (reference <= 0 || reference == count)
        return 0;
    QMap<QString, double> r;
    if (!measureBoard(reference, phasePlatform, &r))
        return 1;

    // Growth from the reference board to this one against the growth of the photo count.
    const double countRatio = double(count) / reference;
    std::printf("\ngrowth from %d to %d photos (x%.2f):\n", reference, count, countRatio);
    const char *keys[][2] = {{"progressive.first_frame_ms", "first complete frame"},
                             {"progressive.all_pixels_ms", "all pixels"},
                             {"progressive.peak_mib", "progressive peak RSS"},
                             {"zoom.peak_mib", "zoom peak RSS"},
                             {"blocking.total_ms", "blocking total"},
                             {"blocking.peak_mib", "blocking peak RSS"},
                             {"baseline.decode_ms", "baseline decode (for scale)"}};
    for (const auto &key : keys) {
        const double from = r.value(QLatin1String(key[0]));
        const double to = v.value(QLatin1String(key[0]));
        const double growth = from > 0 ? to / from : -1;
        // The baseline is the machine's own scale, not a target.
        const bool scale = qstrcmp(key[0], "baseline.decode_ms") == 0;
        std::printf("  %-28s x%5.2f   %s\n", key[1], growth,
                    growth < 0 ? "n/a" : scale ? "-" : verdict(growth <= countRatio * 1.05));
    }
    // Memory the board itself takes: the peak above the process with an empty canvas.
    const char *peaks[][3] = {{"progressive.peak_mib", "progressive.empty_mib", "progressive peak above empty"},
                              {"blocking.peak_mib", "blocking.empty_mib", "blocking peak above empty"}};
    for (const auto &key : peaks) {
        const double from = r.value(QLatin1String(key[0])) - r.value(QLatin1String(key[1]));
        const double to = v.value(QLatin1String(key[0])) - v.value(QLatin1String(key[1]));
        const double growth = from > 0 && to > 0 ? to / from : -1;
        std::printf("  %-28s x%5.2f   %s   (%.1f -> %.1f MiB)\n", key[2], growth,
                    growth < 0 ? "n/a" : verdict(growth <= countRatio * 1.05), from, to);
    }
    return 0;
}
