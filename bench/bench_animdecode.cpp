// Animated items made from 200-frame 640 x 360 files, each against the same decoder's plain
// frame loop on the same file in the same run (target: the item at most 1.2 times the loop):
//   - GIF: AnimatedImageItem (path) against a QImageReader loop (read, convert to RGBA8888,
//     delay);
//   - animated WebP (gif2webp of that GIF): the same;
//   - AVIF sequence (avifenc of a Y4M of the same frames): against libavif's own loop
//     (next image, convert).
// Best of three runs each. Needs gif2webp (package webp) and avifenc (libavif-bin).
#include "items/AnimatedImageItem.h"
#include "render/AvifDecoder.h"

#include <avif/avif.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Synthesises one moving-band clip in memory, writes it to a temporary folder as GIF and Y4M, and
// has two external encoders derive the WebP and AVIF files from those. Each file then goes through
// a plain decode loop and through the item's constructor, both timed by the same helper, and the
// two times meet in a printed verdict. Files must exist before any timing starts, so a set-up
// failure ends the run early. The exit code is 0 when every format passes, 1 when one misses and 2
// when the set-up fails.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 200;
constexpr int kRuns = 3;
constexpr double kTarget = 1.2;

// Palette index of a pixel: diagonal bands of four colours that move with the frame.
int bandIndex(int x, int y, int frame)
{
    // Bands are 24 pixels wide along x + y and move 7 per frame, so neighbouring frames always
    // differ. For x + y = 30, frame 0 gives 30 / 24 = 1 and frame 3 gives 51 / 24 = 2. The mask
    // keeps the result inside the four palette entries.
    return ((x + y + frame * 7) / 24) & 3;
}
const QRgb kPalette[4] = {qRgb(200, 40, 40), qRgb(40, 160, 60), qRgb(40, 70, 200), qRgb(230, 220, 80)};

// A GIF of the moving bands, 40 ms a frame. Each pixel is written as a clear code and a
// literal, so the code width stays 3 bits (large, but a plain valid GIF).
QByteArray bandsGif()
{
    QByteArray gif("GIF89a");
    // GIF stores 16-bit numbers low byte first: 640 (0x280) becomes 80 02.
    const auto le16 = [&gif](int v) {
        gif.append(char(v & 0xff));
        gif.append(char(v >> 8));
    };
    le16(kWidth);
    le16(kHeight);
    // The low bits of 0x81 announce a global table of four colours, so this byte must change if
    // kPalette changes size.
    gif.append(char(0x81)).append('\0').append('\0');
    for (QRgb c : kPalette)
        gif.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    gif.append(QByteArray::fromHex("21ff0b4e45545343415045322e300301000000")); // loop forever
    for (int f = 0; f < kFrames; ++f) {
        gif.append(QByteArray::fromHex("21f904040400ff00")); // 4 cs, disposal "as is"
        gif.append(char(0x2c));
        le16(0);
        le16(0);
        le16(kWidth);
        le16(kHeight);
        // No local colour table, then a minimum code size of 2. That makes 4 the clear code and 5
        // the end code, and codes start 3 bits wide.
        gif.append('\0').append(char(2));
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        // Packs 3-bit codes from the low bit up. Codes 4, 1, 4 build 4 + 8 + 256 = 268 in 9 bits:
        // byte 0x0c goes out and one bit of value 1 stays for the next code.
        const auto put = [&](quint32 code) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                put(4);
                put(quint32(bandIndex(x, y, f)));
            }
        }
        put(5);
        // The last partial byte holds the end of the stream. A frame is 230400 * 6 + 3 bits, so 3
        // bits are left here, and dropping them would lose the end code.
        if (count > 0)
            data.append(char(bits & 0xff));
        // A sub-block's length is a single byte, hence at most 255 data bytes each. The 172801
        // bytes of a frame make 677 full blocks and one of 166; the zero length after the loop
        // ends the frame's data.
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            gif.append(char(block.size())).append(block);
        }
        gif.append('\0');
    }
    gif.append(';');
    return gif;
}

// The same frames as one 4:4:4 full-range Y4M.
QByteArray bandsY4m()
{
    QByteArray y4m = QStringLiteral("YUV4MPEG2 W%1 H%2 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\n")
                         .arg(kWidth)
                         .arg(kHeight)
                         .toLatin1();
    for (int f = 0; f < kFrames; ++f) {
        QByteArray planes[3];
        for (QByteArray &plane : planes)
            plane.resize(qsizetype(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb c = kPalette[bandIndex(x, y, f)];
                const double r = qRed(c), g = qGreen(c), b = qBlue(c);
                // One index serves all three planes because 4:4:4 keeps chroma at full resolution.
                const qsizetype at = qsizetype(y) * kWidth + x;
                planes[0][at] = char(std::clamp(0.299 * r + 0.587 * g + 0.114 * b, 0.0, 255.0));
                planes[1][at] = char(std::clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b, 0.0, 255.0));
                planes[2][at] = char(std::clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b, 0.0, 255.0));
            }
        }
        // Plane order is fixed by the format: Y, Cb, Cr. The whole clip is built in memory, about
        // 138 MB.
        y4m += "FRAME\n" + planes[0] + planes[1] + planes[2];
    }
    return y4m;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as failure. Leaving the scope closes the file, so the encoders started
    // later can read it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Merged so that the failure message below includes what the tool wrote to stderr.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

// Keeps the fastest of kRuns runs, the one least disturbed by other load. The frame count is that
// of the last run, and the time includes freeing whatever the work function held.
double bestMs(const std::function<int()> &work, int *frames)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        *frames = work();
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    return best;
}

// Keeps every converted frame and delay until the end, so the baseline pays for that memory too. A
// read error ends the loop early and shows up as a low count.
int readerLoop(const QString &path)
{
    QImageReader reader(path);
    QList<QImage> frames;
    QList<int> delays;
    while (reader.canRead()) {
        QImage image = reader.read();
        if (image.isNull())
            break;
        frames.append(image.convertToFormat(QImage::Format_RGBA8888));
        delays.append(reader.nextImageDelay());
    }
    return int(frames.size());
}

// The decoder reads from the caller's bytes without copying them, so they must outlive it. Each
// picture is converted before the next call, which reuses decoder->image. A failed set-up returns
// 0 frames.
int libavifLoop(const QByteArray &bytes)
{
    avifDecoder *decoder = avifDecoderCreate();
    QList<QImage> frames;
    if (avifDecoderSetIOMemory(decoder, reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()))
            == AVIF_RESULT_OK
        && avifDecoderParse(decoder) == AVIF_RESULT_OK) {
        while (avifDecoderNextImage(decoder) == AVIF_RESULT_OK)
            frames.append(convertAvifImage(decoder->image));
    }
    avifDecoderDestroy(decoder);
    return int(frames.size());
}

// Counts the frames present as soon as the constructor returns; no event loop runs in between.
int itemFrames(const QString &path)
{
    AnimatedImageItem item(path);
    return int(item.frames.size());
}

// Speed alone does not pass: both sides must also deliver all 200 frames, so a decode that stops
// early cannot win. With full counts, 115 ms against 100 ms gives 1.15 and passes, while 130 ms
// misses.
bool report(const char *name, double itemMs, int itemCount, double loopMs, int loopCount)
{
    const double ratio = itemMs / loopMs;
    const bool ok = ratio <= kTarget && itemCount == kFrames && loopCount == kFrames;
    std::printf("%-5s item %8.1f ms (%d frames) | plain loop %8.1f ms (%d frames) | ratio %.2f (target <= %.1f) %s\n",
                name, itemMs, itemCount, loopMs, loopCount, ratio, kTarget, ok ? "ok" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the application object, which picks its platform when constructed. A
    // platform set by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("bands.gif"));
    const QString webp = dir.filePath(QStringLiteral("bands.webp"));
    const QString y4m = dir.filePath(QStringLiteral("bands.y4m"));
    const QString avif = dir.filePath(QStringLiteral("bands.avif"));
    std::printf("making %d-frame %d x %d fixtures...\n", kFrames, kWidth, kHeight);
    std::fflush(stdout);
    // The order matters: each encoder reads a file written earlier in this chain, and the first
    // failure skips the rest.
    if (!writeFile(gif, bandsGif()) || !writeFile(y4m, bandsY4m())
        || !run(QStringLiteral("gif2webp"), {QStringLiteral("-quiet"), gif, QStringLiteral("-o"), webp})
        || !run(QStringLiteral("avifenc"), {QStringLiteral("-s"), QStringLiteral("10"), QStringLiteral("-j"),
                                            QStringLiteral("all"), y4m, avif}))
        return 2;
    QFile avifFile(avif);
    if (!avifFile.open(QIODevice::ReadOnly))
        return 2;
    // Read once outside the timing, so the libavif loop starts from memory while the item starts
    // from a path.
    const QByteArray avifBytes = avifFile.readAll();

    bool ok = true;
    int itemCount = 0;
    int loopCount = 0;
    for (const auto &[name, path] : {std::pair{"GIF", gif}, std::pair{"WebP", webp}}) {
        const double loopMs = bestMs([&] { return readerLoop(path); }, &loopCount);
        const double itemMs = bestMs([&] { return itemFrames(path); }, &itemCount);
        // report() stands left of && so that it still runs and prints after an earlier miss.
        ok = report(name, itemMs, itemCount, loopMs, loopCount) && ok;
    }
    const double loopMs = bestMs([&] { return libavifLoop(avifBytes); }, &loopCount);
    const double itemMs = bestMs([&] { return itemFrames(avif); }, &itemCount);
    ok = report("AVIF", itemMs, itemCount, loopMs, loopCount) && ok;
    return ok ? 0 : 1;
}
