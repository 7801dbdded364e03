// The longest GUI-thread stall while a very large still image comes onto a shown board
// and is drawn one to one, from the moment it joins the scene until its full-size level
// is the texture drawn, against the same for an ordinary photo in the same run.
//
// The image arrives as an import leaves it: pixels and mip chain made on a worker, then
// the item added to the board on the GUI thread (the decode itself is not measured). The
// view shows the image's middle one to one, so the frame wants its full-size level.
// Each image runs in a child process of its own (a fresh board and a fresh driver).
//
// Usage: bench_largeimage [--side N]   (default 16000; the baseline is 2048)

#include "BenchCanvas.h"

#include "canvas/ImageCanvas.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QProcess>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBaselineSide = 2048;

// A photo-like picture without a pattern a texture could hide: smooth ramps and a
// fine grain, opaque.
QImage largePicture(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    if (image.isNull())
        return image;
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    const int bands = 64;
    for (int band = 0; band < bands; ++band) {
        pool.start([&image, side, band, bands] {
            const int y0 = side * band / bands, y1 = side * (band + 1) / bands;
            for (int y = y0; y < y1; ++y) {
                uchar *line = image.scanLine(y);
                for (int x = 0; x < side; ++x) {
                    const int grain = (x * 7 + y * 13) & 15;
                    line[4 * x + 0] = uchar((x * 255 / side + grain) & 0xff);
                    line[4 * x + 1] = uchar((y * 255 / side + grain) & 0xff);
                    line[4 * x + 2] = uchar(((x + y) * 127 / side + 64) & 0xff);
                    line[4 * x + 3] = 0xff;
                }
            }
        });
    }
    pool.waitForDone();
    return image;
}

int runPhase(int side)
{
    ImageCanvas canvas;
    if (!showCanvas(canvas, QSize(1280, 800))) {
        std::fprintf(stderr, "no GPU viewport\n");
        return 1;
    }
    RhiViewport *viewport = canvas.rhiViewport;

    // As an import leaves it: the pixels and their chain made off the GUI thread.
    QImage pixels = largePicture(side);
    MipChain chain = QtConcurrent::run([&pixels] { return buildMipChain(pixels); }).result();
    if (pixels.isNull() || chain.empty()) {
        std::fprintf(stderr, "could not make a %dx%d image\n", side, side);
        return 1;
    }
    auto *item = new MovableImageItem(pixels, QImage::Format_RGBA8888);
    item->installMipChain(std::move(chain));
    pixels = QImage();

    // Frames drawn while it comes in, and those that sent texture rows.
    int frames = 0;
    int sendingFrames = 0;
    QObject::connect(viewport, &RhiViewport::frameRendered, &canvas, [&] {
        ++frames;
        sendingFrames += viewport->lastFrame().bytesUploaded > 0 ? 1 : 0;
    });
    StallMeter stalls;
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    canvas.addItem(item);
    viewport->markAtlasDirty();
    // Its middle one to one in the view, before any frame draws it.
    canvas.setTransform(QTransform());
    canvas.centerOn(QPointF(side / 2.0, side / 2.0));
    // Full size in view: its own texture holds level 0, or the tiles in view do (an image
    // whose level 0 is more than one texture may hold), and nothing is left for later.
    auto fullSizeDrawn = [&] {
        if (viewport->lastFrame().deferred)
            return false;
        const auto held = viewport->itemTextures.constFind(item);
        if (held != viewport->itemTextures.constEnd() && held->texture && held->level == 0)
            return true;
        const TileSet tiles = viewport->itemTiles.value(item);
        return !tiles.tiles.isEmpty()
            && std::all_of(tiles.tiles.cbegin(), tiles.tiles.cend(), [](const TileTexture &t) { return t.level == 0; });
    };
    bool done = false;
    while (clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (fullSizeDrawn()) {
            done = true;
            break;
        }
    }
    const double fullMs = double(clock.nsecsElapsed()) / 1e6;
    const double stallMs = stalls.stop();

    QTextStream out(stdout);
    out << "done=" << (done ? 1 : 0) << '\n' << "stallMs=" << stallMs << '\n' << "fullMs=" << fullMs << '\n'
        << "frames=" << frames << '\n' << "sendingFrames=" << sendingFrames << '\n';
    out.flush();
    return 0;
}

QHash<QString, double> runChild(const QString &platform, int side)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("corvana.*.info=false"));
    env.insert(QStringLiteral("CORVANA_SOURCE_CACHE"), QStringLiteral("0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--phase"), QString::number(side)});
    return finishedPhaseValues(child, QString::number(side));
}

} // namespace

int main(int argc, char **argv)
{
    int phaseSide = 0;
    int side = 16000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--phase") == 0)
            phaseSide = QByteArray(argv[i + 1]).toInt();
        else if (qstrcmp(argv[i], "--side") == 0)
            side = qMax(kBaselineSide, QByteArray(argv[i + 1]).toInt());
    }
    const QString platform = prepareGlPhasePlatform(phaseSide > 0);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane-bench"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));
    if (phaseSide > 0)
        return runPhase(phaseSide);

    std::printf("largeimage: longest GUI-thread stall until a still image is drawn one to one at full size\n");
    std::fflush(stdout);
    const QHash<QString, double> base = runChild(platform, kBaselineSide);
    const QHash<QString, double> large = runChild(platform, side);
    const double baseStall = base.value(QStringLiteral("stallMs"));
    const double largeStall = large.value(QStringLiteral("stallMs"));
    auto line = [](const char *what, int n, const QHash<QString, double> &v) {
        std::printf("  %5d x %-5d %-11s stall %8.1f ms, full size after %8.1f ms in %d frames (%d sending)%s\n", n, n,
                    what, v.value(QStringLiteral("stallMs")), v.value(QStringLiteral("fullMs")),
                    int(v.value(QStringLiteral("frames"))), int(v.value(QStringLiteral("sendingFrames"))),
                    v.value(QStringLiteral("done")) > 0 ? "" : " (never reached)");
    };
    line("(baseline)", kBaselineSide, base);
    line("", side, large);
    std::printf("  ratio large / baseline stall     %8.2fx\n", baseStall > 0 ? largeStall / baseStall : 0.0);
    std::printf("  target: the window answers within 2 s throughout: %s\n", verdict(largeStall < 2000));
    return 0;
}
