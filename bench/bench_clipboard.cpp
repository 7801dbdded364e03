// Copy and paste of a large board between two processes: 200 JPEG photos of 4000 x 3000
// (cold on the board, their file bytes held) are copied with Ctrl+C in a shown window,
// and pasted with Ctrl+V in a second process on the same X display, which reads the item
// fragment from the first process through the X clipboard.
//
// Measured: the copy's time on the GUI thread, the time until the fragment is on the
// system clipboard, the paste's time until its undo entry exists (in the other process),
// whether the pasted images were decoded cold (only their small mip levels), and the
// longest GUI stall of each process. The baseline is a plain decode of the same JPEGs on
// all cores, measured in the same run.
//
// Needs an X display (the clipboard between processes is the X server's): run it under
// one, for example `xvfb-run -a -s "-screen 0 1920x1080x24" bench_clipboard`.
//
// Usage: bench_clipboard [--items N] [--width W] [--height H]  (default 200 of 4000x3000)

#include "BenchPhotos.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFragment.h"
#include "render/SourceCache.h"
#include "transfer/ClipboardService.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentMap>
#include <qpa/qwindowsysteminterface.h>

#include <cstdio>
#include <functional>
#include <numeric>

namespace {

struct Options
{
    int items = 200;
    int width = 4000;
    int height = 3000;
    // Noise amplitude of the photos: light, so that 200 of them at 4000 x 3000 (about
    // 1 MB each) fit one item fragment (256 MiB); heavier grain gives files of 5 MB and
    // more, whose copies reach other processes as the composed image only.
    int grain = 6;
    int quality = 80;  // their JPEG quality
    bool child = false; // the pasting process
};

Options parseOptions(const QStringList &args)
{
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--child"))
            options.child = true;
        else if (i + 1 < args.size() && args[i] == QLatin1String("--items"))
            options.items = qMax(1, args[++i].toInt());
        else if (i + 1 < args.size() && args[i] == QLatin1String("--width"))
            options.width = qMax(16, args[++i].toInt());
        else if (i + 1 < args.size() && args[i] == QLatin1String("--height"))
            options.height = qMax(16, args[++i].toInt());
        else if (i + 1 < args.size() && args[i] == QLatin1String("--grain"))
            options.grain = qBound(0, args[++i].toInt(), 100);
        else if (i + 1 < args.size() && args[i] == QLatin1String("--quality"))
            options.quality = qBound(1, args[++i].toInt(), 100);
    }
    return options;
}

// The longest gap between ticks of a 1 ms timer on the GUI thread: the longest time the
// window could not have answered.
class StallMeter
{
public:
    StallMeter()
    {
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [this] { note(); });
        clock.start();
        last = clock.nsecsElapsed();
        tick.start();
    }
    // Counts the time since the last tick (call after a blocking step, too).
    void note()
    {
        const qint64 now = clock.nsecsElapsed();
        if (now - last > longest) {
            longest = now - last;
            longestEnd = now;
        }
        last = now;
    }
    double longestMs() const { return double(longest) / 1e6; }
    // When the longest gap began, in ms since the meter was made.
    double longestStartMs() const { return double(longestEnd - longest) / 1e6; }

private:
    QTimer tick;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 longestEnd = 0;
};

// Runs the event loop until `done` holds (checked every millisecond) or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}


bool fragmentOnClipboard()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime && mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType));
}

bool fullyPublished()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return fragmentOnClipboard() && mime->hasFormat(QStringLiteral("image/png"));
}

// Ctrl+<key> from the window system: through the window's shortcut map, as the keyboard
// delivers it. Returns once the key's command has run.
void pressKey(MainWindow &window, Qt::Key key)
{
    QApplication::setActiveWindow(&window);
    window.canvas->setFocus(Qt::OtherFocusReason);
    const QString text = QKeySequence(key).toString().toLower();
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
        window.windowHandle(), QEvent::KeyPress, key, Qt::ControlModifier, text);
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(
        window.windowHandle(), QEvent::KeyRelease, key, Qt::ControlModifier, text);
}

// ---- the pasting process ----

int runChild()
{
    MainWindow window;
    window.setGeometry(QRect(60, 60, 1000, 700));
    window.show();
    if (!waitUntil([&] { return window.isVisible() && window.windowHandle() && window.windowHandle()->isExposed(); },
                   10000)) {
        std::fprintf(stderr, "child window not shown\n");
        return 2;
    }
    ImageCanvas *canvas = window.canvas;
    QCursor::setPos(canvas->viewport()->mapToGlobal(canvas->viewport()->rect().center()));
    StallMeter stalls;
    waitUntil([] { return false; }, 100); // settle

    QElapsedTimer timer;
    timer.start();
    pressKey(window, Qt::Key_V);
    const double pasteMs = double(timer.nsecsElapsed()) / 1e6;
    stalls.note();
    const bool entry = canvas->undoStack->count() == 1;

    int images = 0;
    int cold = 0;
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
            ++images;
            cold += image->cold ? 1 : 0;
        }
    }
    waitUntil([] { return false; }, 200); // the first frames after the paste
    QTextStream out(stdout);
    out << "pasteMs=" << pasteMs << '\n'
        << "entry=" << (entry ? 1 : 0) << '\n'
        << "undoText=" << (entry ? canvas->undoStack->text(0) : QString()) << '\n'
        << "images=" << images << '\n'
        << "cold=" << cold << '\n'
        << "floor=" << (canvas->sourceCache ? canvas->sourceCache->bornColdFloor() : 0) << '\n'
        << "stallMs=" << stalls.longestMs() << '\n';
    out.flush();
    canvas->undoStack->clear();
    return 0;
}

// ---- the copying process ----

int runParent(const Options &options, const QStringList &args)
{
    std::printf("clipboard: %d JPEG photos of %dx%d, copied in this process, pasted in another\n", options.items,
                options.width, options.height);
    std::printf("  generating...\n");
    std::fflush(stdout);
    QList<int> seeds(options.items);
    std::iota(seeds.begin(), seeds.end(), 1);
    const QSize size(options.width, options.height);
    const int grain = options.grain;
    const int quality = options.quality;
    const QList<QByteArray> jpegs = QtConcurrent::blockingMapped(
        seeds, std::function<QByteArray(const int &)>([size, grain, quality](const int &seed) {
            return benchPhotoJpeg(size, seed, grain, quality);
        }));
    qint64 totalBytes = 0;
    for (const QByteArray &jpeg : jpegs)
        totalBytes += jpeg.size();

    // Baseline: decode every photo in full on all cores.
    QElapsedTimer timer;
    timer.start();
    QtConcurrent::blockingMap(jpegs, [](const QByteArray &jpeg) {
        const QImage image = CrvCodec::decodeImage(jpeg, true);
        Q_UNUSED(image);
    });
    const double decodeMs = double(timer.nsecsElapsed()) / 1e6;

    MainWindow window;
    window.setGeometry(QRect(40, 40, 1200, 800));
    window.show();
    ImageCanvas *canvas = window.canvas;
    waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 10000);

    // The board: cold items as an import makes them (their bytes held, only the small
    // levels resident), shown at a tenth of their size in a grid.
    const int floor = canvas->sourceCache ? qMax(1, canvas->sourceCache->bornColdFloor()) : 512;
    const QList<CrvDecodedImage> decoded =
        QtConcurrent::blockingMapped(jpegs, std::function<CrvDecodedImage(const QByteArray &)>(
                                                [floor](const QByteArray &jpeg) {
                                                    return CrvCodec::decodeCold(jpeg, floor, true, true);
                                                }));
    const int columns = 20;
    for (int i = 0; i < options.items; ++i) {
        const CrvDecodedImage &d = decoded.at(i);
        const auto format = QImage::Format(d.sourceFormat);
        MovableImageItem *item = nullptr;
        if (d.isCold()) {
            item = new MovableImageItem(d.fullSize, format);
            item->setEncodedSource(jpegs.at(i), QStringLiteral("jpg"));
            if (!item->adoptColdMips(d.fullSize, format, MipChain(d.mips), d.firstResidentLevel)) {
                delete item;
                item = nullptr;
            }
        }
        if (!item) {
            item = new MovableImageItem(CrvCodec::decodeImage(jpegs.at(i), true));
            item->setEncodedSource(jpegs.at(i), QStringLiteral("jpg"));
        }
        item->exifOrientation = true;
        item->setScale(0.1);
        item->setPos((i % columns) * options.width * 0.1, (i / columns) * options.height * 0.1);
        item->setZValue(i + 1);
        canvas->addItem(item);
        item->setSelected(true);
    }
    canvas->frameItems(true);
    waitUntil([] { return false; }, 300);

    // Copy: the time on the GUI thread, then until the fragment and the image are published.
    bool fragmentRefused = false;
    QObject::connect(canvas, &ImageCanvas::undoToastRequested, [&fragmentRefused](const QString &text) {
        std::printf("  toast: %s\n", qPrintable(text));
        fragmentRefused = true;
    });
    std::printf("  copying...\n");
    std::fflush(stdout);
    StallMeter stalls;
    timer.restart();
    pressKey(window, Qt::Key_C);
    const double copyMs = double(timer.nsecsElapsed()) / 1e6;
    stalls.note();
    double fragmentMs = -1;
    if (waitUntil([&] { return fragmentOnClipboard() || fragmentRefused; }, 600000) && !fragmentRefused)
        fragmentMs = double(timer.nsecsElapsed()) / 1e6;
    double publishedMs = -1;
    if (waitUntil([&] { return fullyPublished() || fragmentRefused; }, 600000) && !fragmentRefused)
        publishedMs = double(timer.nsecsElapsed()) / 1e6;
    const double copyStallMs = stalls.longestMs();
    const double copyStallStartMs = stalls.longestStartMs();

    // Paste in another process while this one serves the clipboard.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList(args.mid(1)) << QStringLiteral("--child"));
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    if (child.state() != QProcess::NotRunning)
        loop.exec();
    QHash<QString, QString> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    const double pasteMs = values.value(QStringLiteral("pasteMs"), QStringLiteral("-1")).toDouble();
    const int pastedImages = values.value(QStringLiteral("images")).toInt();
    const int pastedCold = values.value(QStringLiteral("cold")).toInt();
    const double pasteStallMs = values.value(QStringLiteral("stallMs"), QStringLiteral("-1")).toDouble();

    // Where the publication's time goes: the fragment's capture and encoding alone.
    std::vector<MovableImageItem *> selected;
    for (QGraphicsItem *item : canvas->scene->selectedItems()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            selected.push_back(image);
    }
    timer.restart();
    const CrvFragment::Fragment fragment = CrvFragment::fromSelection({}, selected, QPointF());
    const double captureMs = double(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    const qint64 fragmentBytes = CrvFragment::encode(fragment).size();
    const double encodeMs = double(timer.nsecsElapsed()) / 1e6;

    const auto ratio = [decodeMs](double ms) { return decodeMs > 0 ? ms / decodeMs : 0.0; };
    const auto verdict = [](bool met) { return met ? "met" : "missed"; };
    std::printf("  photos: %.1f MB of JPEG bytes (%.2f MB each, grain %d, quality %d; the fragment holds at most "
                "256 MB), %d threads\n",
                double(totalBytes) / 1048576.0, double(totalBytes) / 1048576.0 / options.items, options.grain,
                options.quality, QThread::idealThreadCount());
    std::printf("  %-40s %9.1f ms  (baseline)\n", "decode all on all cores", decodeMs);
    std::printf("  %-40s %9.1f ms  %.3fx\n", "copy on the GUI thread", copyMs, ratio(copyMs));
    std::printf("  %-40s %9.1f ms  %.3fx\n", "fragment on the clipboard", fragmentMs, ratio(fragmentMs));
    std::printf("  %-40s %9.1f ms  %.3fx\n", "fragment and image on the clipboard", publishedMs, ratio(publishedMs));
    std::printf("  %-40s %9.1f ms  %.3fx  (%s, %d images, %d cold, floor %s px)\n",
                "paste in another process: undo entry", pasteMs, ratio(pasteMs),
                qPrintable(values.value(QStringLiteral("undoText"))), pastedImages, pastedCold,
                qPrintable(values.value(QStringLiteral("floor"))));
    std::printf("  %-40s %9.1f ms  (capture %.1f ms, %.1f MB)\n", "  of which: fragment encoding alone", encodeMs,
                captureMs, double(fragmentBytes) / 1048576.0);
    std::printf("  longest GUI stall: copying process %.1f ms (from %.1f ms after the key), pasting process %.1f ms\n",
                copyStallMs, copyStallStartMs, pasteStallMs);
    std::printf("  target: copy's GUI time <= 0.02x: %.3fx  %s\n", ratio(copyMs), verdict(ratio(copyMs) <= 0.02));
    std::printf("  target: fragment published <= 0.1x: %.3fx  %s\n", ratio(fragmentMs),
                verdict(fragmentMs >= 0 && ratio(fragmentMs) <= 0.1));
    std::printf("  target: paste's undo entry <= 0.5x: %.3fx  %s\n", ratio(pasteMs),
                verdict(pasteMs >= 0 && ratio(pasteMs) <= 0.5));
    std::printf("  target: decoding cold: %d of %d pasted images cold  %s\n", pastedCold, pastedImages,
                verdict(pastedImages == options.items && pastedCold == pastedImages));
    canvas->undoStack->clear();
    ClipboardService::instance()->clearClones();
    return child.exitCode();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "bench_clipboard needs an X display (for example: xvfb-run -a bench_clipboard)\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("CORVANA_MEM_PRESSURE", "normal"); // the machine's own state must not steer the run
    QSurfaceFormat format;
    format.setVersion(4, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    QSurfaceFormat::setDefaultFormat(format);
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("CorvanaBench"));
    app.setApplicationName(QStringLiteral("bench_clipboard"));
    const QStringList args = app.arguments();
    const Options options = parseOptions(args);
    return options.child ? runChild() : runParent(options, args);
}
