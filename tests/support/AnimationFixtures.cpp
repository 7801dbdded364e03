/*
 * Builds small test images whose frames are single solid colours, and finds where one frame's
 * bytes lie in an AVIF sequence. solidColourGif emits a whole one-frame GIF; solidColourGifFrames
 * and tinyFramesOnLargeScreen cut and patch that output at fixed byte offsets, so a change to its
 * layout has to be carried into them. The gifsicle and avifenc functions write one still per
 * colour into the folder, then pass the files to the external program through runTool. A failed
 * step there comes back as an empty path, which callers have to check before use.
 */
#include "AnimationFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>

namespace corvana::test {

namespace {

// The smallest LZW code size a GIF allows: codes 0-3 are colours, 4 clears, 5 ends.
constexpr int kLzwMinCodeSize = 2;
constexpr quint32 kClearCode = 4;
constexpr quint32 kEndCode = 5;
// One bit more than the minimum code size, the width at which GIF decoding starts; 3 bits hold 0
// to 7, enough for the end code 5.
constexpr int kCodeBits = 3;

// Low byte first, as GIF stores its 16-bit fields: 300 (0x012c) becomes 2c 01. Larger values than
// 65535 lose their upper bits.
void appendLe16(QByteArray &out, int value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // The destructor closes the file on return, so its buffered bytes are flushed before an
    // external tool opens it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Error output joins standard output, so the one readAll in the warning below shows both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        qWarning("%s could not be started (is its Debian package installed?)", qPrintable(program));
        return false;
    }
    process.waitForFinished(60000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))),
                 process.readAll().constData());
        return false;
    }
    return true;
}

// Gives 0 when the four bytes do not lie wholly inside the data. avifSampleRange leans on this: a
// chunk or sample count read as 0 makes it return its unset range.
quint32 readBe32(const QByteArray &data, qint64 at)
{
    if (at < 0 || at + 4 > data.size())
        return 0;
    return qFromBigEndian<quint32>(data.constData() + at);
}

} // namespace

QByteArray solidColourGif(QSize size, QColor colour)
{
    QByteArray gif("GIF89a");
    appendLe16(gif, size.width());
    appendLe16(gif, size.height());
    gif.append(char(0x81)); // global colour table of 4 entries
    gif.append('\0');       // background index
    gif.append('\0');       // aspect ratio
    // Only entry 0 carries the colour, and the pixels written below all use code 0; the other
    // three entries are black filler.
    const char table[12] = {char(colour.red()), char(colour.green()), char(colour.blue()), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    gif.append(table, sizeof(table));
    gif.append(char(0x2c)); // image descriptor
    appendLe16(gif, 0);
    appendLe16(gif, 0);
    appendLe16(gif, size.width());
    appendLe16(gif, size.height());
    gif.append('\0');
    gif.append(char(kLzwMinCodeSize));

    // Every pixel as a clear code and a literal: the code table never grows, so the code
    // width stays at 3 bits for any decoder.
    QByteArray data;
    // Codes are packed from the low bit up. Clear (4) and literal 0 fill six bits with the value
    // 4; the next clear lands at bit 6, giving 260 in 9 bits, so byte 04 goes out and a single 1
    // bit stays for the following code.
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](quint32 code) {
        bits |= code << count;
        count += kCodeBits;
        while (count >= 8) {
            data.append(char(bits & 0xff));
            bits >>= 8;
            count -= 8;
        }
    };
    for (qint64 i = 0; i < qint64(size.width()) * size.height(); ++i) {
        put(kClearCode);
        put(0);
    }
    put(kEndCode);
    // Flushes the bits short of a byte. For one pixel the codes 4, 0, 5 make 9 bits: 44 is already
    // out and 01 is added here, without which the end code would be cut.
    if (count > 0)
        data.append(char(bits & 0xff));
    // A block's length is stored in one byte, hence the limit of 255. An image of 96 x 72 gives
    // 6912 * 6 + 3 bits, so 5185 bytes: 20 full blocks and one of 85. The zero byte after the loop
    // ends the chain.
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif.append(char(block.size()));
        gif.append(block);
    }
    gif.append('\0');
    gif.append(';');
    return gif;
}

// An empty colour list still yields one frame, in black.
QByteArray solidColourGifFrames(QSize size, const QList<QColor> &colours)
{
    // Each frame brings its colour in the first table entry: the image blocks of one-frame
    // GIFs, each with a local colour table, follow the first file's header.
    QByteArray gif = solidColourGif(size, colours.value(0, Qt::black));
    gif.chop(1); // the trailer
    for (int i = 1; i < colours.size(); ++i) {
        const QByteArray one = solidColourGif(size, colours.at(i));
        constexpr int kHeaderBytes = 6 + 7; // signature and screen descriptor
        constexpr int kTableBytes = 12;
        const QByteArray table = one.mid(kHeaderBytes, kTableBytes);
        // Starts at the image descriptor: the 0x2c byte, then eight bytes of position and size,
        // which puts the flags at index 9. A local table has to sit right behind them, ahead of
        // the LZW code size.
        QByteArray image = one.mid(kHeaderBytes + kTableBytes);
        image.chop(1);
        image[9] = char(0x81); // local colour table of 4 entries
        image.insert(10, table);
        gif += image;
    }
    gif.append(';');
    return gif;
}

// Hues step by 37 degrees and wrap, so frame 10 has hue 10; as 37 and 360 share no factor, a hue
// first repeats after 360 frames.
QByteArray tinyFramesOnLargeScreen(QSize screen, int frames)
{
    QList<QColor> colours;
    for (int i = 0; i < frames; ++i)
        colours.append(QColor::fromHsv((i * 37) % 360, 255, 255));
    QByteArray gif = solidColourGifFrames(QSize(1, 1), colours);
    // The screen descriptor follows the six signature bytes.
    QByteArray size;
    appendLe16(size, screen.width());
    appendLe16(size, screen.height());
    // Four bytes replace four, so nothing behind them moves; the image descriptors keep their 1 x
    // 1 size.
    gif.replace(6, 4, size);
    return gif;
}

QByteArray solidColourY4m(QSize size, QColor colour)
{
    const double r = colour.red(), g = colour.green(), b = colour.blue();
    // The clamp matters for saturated colours: pure red has a Cr of 128 + 127.5 = 255.5, which
    // rounds to 256 and would wrap to 0 as a byte.
    const auto byte = [](double v) { return char(qBound(0, int(std::lround(v)), 255)); };
    const qint64 plane = qint64(size.width()) * size.height();
    QByteArray y4m = QStringLiteral("YUV4MPEG2 W%1 H%2 F25:1 Ip A1:1 C444 XCOLORRANGE=FULL\nFRAME\n")
                         .arg(size.width())
                         .arg(size.height())
                         .toLatin1();
    // The planes follow in the order Y, Cb, Cr, all of full size because C444 does not subsample
    // chroma.
    y4m += QByteArray(plane, byte(0.299 * r + 0.587 * g + 0.114 * b));
    y4m += QByteArray(plane, byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
    y4m += QByteArray(plane, byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
    return y4m;
}

QString gifsicleAnimation(const QString &folder, const QString &name, QSize size, const QList<QColor> &colours,
                          const QList<int> &delaysCs)
{
    const QDir dir(folder);
    // Disposal "asis" gives every frame its control block, so a delay of 0 is written too
    // (without one a reader picks its own default).
    QStringList arguments{QStringLiteral("--merge"), QStringLiteral("--loopcount=forever"),
                          QStringLiteral("--disposal"), QStringLiteral("asis")};
    for (int i = 0; i < colours.size(); ++i) {
        const QString frame = dir.filePath(QStringLiteral("%1-frame%2.gif").arg(name).arg(i));
        if (!writeFile(frame, solidColourGif(size, colours.at(i))))
            return QString();
        // gifsicle applies a delay to the frames named after it, so the option goes before its
        // file. A colour without a delay gets 0.
        arguments << QStringLiteral("--delay") << QString::number(delaysCs.value(i)) << frame;
    }
    const QString out = dir.filePath(name + QStringLiteral(".gif"));
    arguments << QStringLiteral("-o") << out;
    return runTool(QStringLiteral("gifsicle"), arguments) ? out : QString();
}

QString gif2webpAnimation(const QString &gifPath)
{
    // Swaps the last four characters, so the path has to end in ".gif" or another extension of
    // that length.
    QString out = gifPath;
    out.replace(out.size() - 4, 4, QStringLiteral(".webp"));
    return runTool(QStringLiteral("gif2webp"), {QStringLiteral("-quiet"), gifPath, QStringLiteral("-o"), out})
               ? out
               : QString();
}

QString avifencSequence(const QString &folder, const QString &name, QSize size, const QList<QColor> &colours,
                        const QList<int> &durations, int timescale)
{
    const QDir dir(folder);
    // Fastest speed, near-lossless quantisers: solid frames come back within a few levels.
    QStringList arguments{QStringLiteral("-s"),   QStringLiteral("10"),   QStringLiteral("--min"),
                          QStringLiteral("0"),    QStringLiteral("--max"), QStringLiteral("4"),
                          QStringLiteral("--timescale"), QString::number(timescale)};
    for (int i = 0; i < colours.size(); ++i) {
        const QString frame = dir.filePath(QStringLiteral("%1-frame%2.y4m").arg(name).arg(i));
        if (!writeFile(frame, solidColourY4m(size, colours.at(i))))
            return QString();
        // A colour without a duration lasts one tick of the timescale.
        arguments << QStringLiteral("--duration") << QString::number(durations.value(i, 1)) << frame;
    }
    const QString out = dir.filePath(name + QStringLiteral(".avif"));
    arguments << out;
    return runTool(QStringLiteral("avifenc"), arguments) ? out : QString();
}

// Adds the sizes of the earlier samples to the offset of the single chunk: with sizes 100, 40 and
// 60 and a chunk at 1000, index 2 gives offset 1140 and length 60. More than one chunk is refused,
// since the samples would then not lie in one run.
ByteRange avifSampleRange(const QByteArray &file, int index)
{
    // The boxes are looked for ahead of the media data only, where no frame bytes lie.
    const qint64 mediaData = file.indexOf("mdat");
    const QByteArray head = file.left(mediaData < 0 ? file.size() : mediaData);
    const qint64 sizes = head.indexOf("stsz");
    const qint64 chunks = head.indexOf("stco");
    if (sizes < 0 || chunks < 0 || readBe32(head, chunks + 8) != 1)
        return {};
    // Positions count from the box's type name: four bytes of name and four of version and flags
    // come before the first field.
    const quint32 uniformSize = readBe32(head, sizes + 8);
    const quint32 count = readBe32(head, sizes + 12);
    if (index < 0 || quint32(index) >= count)
        return {};
    // A non-zero uniform size applies to all samples and the box then has no table, so entries are
    // read only when it is 0.
    const auto sampleSize = [&](int i) { return uniformSize ? uniformSize : readBe32(head, sizes + 16 + 4 * i); };
    qint64 offset = readBe32(head, chunks + 12);
    for (int i = 0; i < index; ++i)
        offset += sampleSize(i);
    return {offset, sampleSize(index)};
}

} // namespace corvana::test
