// Peak memory of a board of many large photos, fully resident versus with the default
// residency (idle images go cold after the delay), and the time to bring one cold image
// back on demand.
//
// Each configuration runs in a child process of its own, because the peak resident set
// of a process never goes down. Images arrive one per simulated second (the source
// cache's clock is driven by the benchmark), so with the default 10 s delay the cache
// has the chance it would have on a board the user fills over a few minutes.
//
// Usage: bench_residency [--items N] [--width W] [--height H]   (default 200 of 4000x3000)

#include "BenchCanvas.h"

#include "canvas/ImageCanvas.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "platform/SystemMemory.h"
#include "project/CrvCodec.h"
#include "render/SourceCache.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>

namespace {

struct Options
{
    int items = 200;
    int width = 4000;
    int height = 3000;
    QString phase; // empty in the parent
};

Options parseOptions(const QStringList &args)
{
    Options options;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--items"))
            options.items = qMax(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--width"))
            options.width = qMax(16, args[++i].toInt());
        else if (args[i] == QLatin1String("--height"))
            options.height = qMax(16, args[++i].toInt());
        else if (args[i] == QLatin1String("--phase"))
            options.phase = args[++i];
    }
    return options;
}

// A photo-like picture: smooth gradients with fine noise, so that JPEG has real work
// and the encoded size is close to a camera's.
QByteArray makePhotoJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int noise = int(random.bounded(24));
            line[x] = qRgb((x * 255 / width + noise) & 0xff, (y * 255 / height + noise) & 0xff,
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

// Forgets the peak so far (Linux: "5" to clear_refs resets VmHWM to the current RSS).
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

int runPhase(const Options &options)
{
    const bool residency = options.phase == QLatin1String("residency");
    qputenv("CORVANA_SOURCE_CACHE", residency ? "1" : "0");
    qputenv("CORVANA_MEM_PRESSURE", "normal"); // the machine's own state must not steer the run
    const QByteArray jpeg = makePhotoJpeg(options.width, options.height);

    ImageCanvas canvas;
    SourceCache *cache = canvas.sourceCache;
    qint64 simulatedNow = 1000;
    cache->setClock([&simulatedNow] { return simulatedNow; });
    const qint64 baselineRss = queryProcessMemory().rssBytes;
    resetPeakRss();

    // Every image gets pixels and levels of its own, as separately imported photos do.
    // They are copies of one decode (a copy costs a memcpy, a decode much more), so the
    // run measures memory, not the decoder; the template lives through both phases.
    const QImage templatePixels = CrvCodec::decode(jpeg, false).image;
    const MipChain templateChain = buildMipChain(templatePixels);

    std::vector<MovableImageItem *> items;
    for (int i = 0; i < options.items; ++i) {
        const QByteArray bytes(jpeg.constData(), jpeg.size());
        auto *item = new MovableImageItem(templatePixels.copy());
        item->setEncodedSource(bytes, QStringLiteral("jpg"));
        MipChain chain{item->pixels};
        for (size_t level = 1; level < templateChain.size(); ++level)
            chain.push_back(templateChain[level].copy());
        item->installMipChain(std::move(chain)); // as its first draw builds it
        item->setPos((i % 20) * (options.width + 50), (i / 20) * (options.height + 50));
        canvas.addItem(item);
        item->lastUseMs = simulatedNow;
        items.push_back(item);
        // One image per second; the background verifications keep up with that pace.
        simulatedNow += 1000;
        if (residency) {
            cache->trim();
            while (cache->jobsInFlight > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    if (residency) {
        // Let the last arrivals go idle, be verified and go cold.
        for (int round = 0; round < 3; ++round) {
            simulatedNow += SourceCache::coldAfterMs();
            cache->trim();
            while (cache->jobsInFlight > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    }
    const ProcessMemory afterLoad = queryProcessMemory();
    const int coldCount = int(std::count_if(items.begin(), items.end(), [](MovableImageItem *i) { return i->cold; }));

    // On-demand rehydration of single cold images, against a plain decode of the same bytes.
    std::vector<double> rehydrateMs;
    std::vector<double> decodeMs;
    for (MovableImageItem *item : items) {
        if (rehydrateMs.size() >= 5)
            break;
        if (!item->cold)
            continue;
        QElapsedTimer timer;
        timer.start();
        item->rehydrate();
        rehydrateMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const QImage plain = CrvCodec::decode(item->encodedBytes, false).image;
        decodeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };

    QTextStream out(stdout);
    out << "baselineRssMB=" << mb(baselineRss) << '\n'
        << "peakRssMB=" << mb(afterLoad.peakRssBytes) << '\n'
        << "endRssMB=" << mb(afterLoad.rssBytes) << '\n'
        << "cold=" << coldCount << '\n'
        << "jpegMB=" << mb(jpeg.size()) << '\n'
        << "rehydrateMs=" << median(rehydrateMs) << '\n'
        << "decodeMs=" << median(decodeMs) << '\n';
    out.flush();
    QThreadPool::globalInstance()->waitForDone();
    return 0;
}

QHash<QString, double> runChild(const Options &options, const QString &phase)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--phase"), phase, QStringLiteral("--items"), QString::number(options.items),
                 QStringLiteral("--width"), QString::number(options.width), QStringLiteral("--height"),
                 QString::number(options.height)});
    return finishedPhaseValues(child, phase);
}

} // namespace

int main(int argc, char **argv)
{
    // The canvas is a widget, but nothing is shown: no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A settings store of its own, so the user's memory level does not steer the run.
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    const Options options = parseOptions(app.arguments());
    if (!options.phase.isEmpty())
        return runPhase(options);

    std::printf("residency: %d images of %dx%d with their JPEG bytes\n", options.items, options.width, options.height);
    std::fflush(stdout);
    const QHash<QString, double> resident = runChild(options, QStringLiteral("resident"));
    const QHash<QString, double> cold = runChild(options, QStringLiteral("residency"));
    const double residentPeak = resident.value(QStringLiteral("peakRssMB"));
    const double residencyPeak = cold.value(QStringLiteral("peakRssMB"));
    std::printf("  JPEG bytes per image              %8.1f MB\n", cold.value(QStringLiteral("jpegMB")));
    std::printf("  fully resident:     peak RSS      %8.1f MB (end %.1f MB)\n", residentPeak,
                resident.value(QStringLiteral("endRssMB")));
    std::printf("  default residency:  peak RSS      %8.1f MB (end %.1f MB, %d of %d cold)\n", residencyPeak,
                cold.value(QStringLiteral("endRssMB")), int(cold.value(QStringLiteral("cold"))), options.items);
    std::printf("  ratio resident / residency        %8.2fx\n", residencyPeak > 0 ? residentPeak / residencyPeak : 0.0);
    const double rehydrate = cold.value(QStringLiteral("rehydrateMs"));
    const double decode = cold.value(QStringLiteral("decodeMs"));
    std::printf("  rehydrate one cold image          %8.1f ms (plain decode %.1f ms, ratio %.2fx)\n", rehydrate, decode,
                decode > 0 ? rehydrate / decode : 0.0);
    return 0;
}
