// The PSD decoder on documents written here byte by byte: every colour mode and depth it
// reads, raw and PackBits, the header's refusals, damaged and truncated files, the decode
// budget, and a layered document written by ImageMagick.
#include "TestImages.h"
#include "TestMain.h"

#include "render/PsdDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

namespace {

using Pixels = QList<quint32>; // 0xRRGGBBAA, row by row

// Appends the high byte first, since PSD numbers are big-endian whatever the host's byte order:
// 0x1234 becomes 0x12, 0x34.
void put16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8)).append(char(value & 0xff));
}

void put32(QByteArray &out, quint32 value)
{
    put16(out, quint16(value >> 16));
    put16(out, quint16(value & 0xffff));
}

// PackBits as Photoshop writes it: runs of three or more equal bytes as repeats, the rest
// as literals of at most 128 bytes.
QByteArray packBits(const QByteArray &row)
{
    QByteArray out;
    int i = 0;
    while (i < row.size()) {
        // The run stops at 128, the longest a repeat can express. Its header 1 - run then lies
        // between -2 and -127, so -128, the no-op, is never written here.
        int run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            // The bytes 5 5 5 6 give 0xfe 5 for the three fives (1 - 3 = -2), then 0x00 6 as a
            // literal of one.
            out.append(char(1 - run)).append(row[i]);
            i += run;
            continue;
        }
        int literal = 0;
        while (i + literal < row.size() && literal < 128) {
            const int at = i + literal;
            // A literal ends where three equal bytes begin, so that the next round can write them
            // as a repeat. It cannot end empty: at its first byte the run test above has just
            // found fewer than three equal bytes.
            if (at + 2 < row.size() && row[at] == row[at + 1] && row[at] == row[at + 2])
                break;
            ++literal;
        }
        // The literal's header is its length less one, 0 to 127, which keeps it apart from the
        // negative headers of repeats.
        out.append(char(literal - 1)).append(row.mid(i, literal));
        i += literal;
    }
    return out;
}

// What writePsd turns into a file. The defaults describe a 2 x 2 RGB document of 8 bits,
// uncompressed, so a test sets only what differs. Nothing ties the planes to width, height and
// depth: whoever changes one must change the other, unless a mismatch is the point of the test.
struct PsdDoc
{
    int width = 2;
    int height = 2;
    int depth = 8;
    int mode = 3;
    int version = 1;
    int compression = 0;
    QList<QByteArray> planes; // height rows of width x depth/8 bytes each
    QByteArray colorData;
    QByteArray resources;
    QByteArray layers;
    int channelsOverride = -1; // the header's channel count when it differs from planes
};

// Writes the sections in file order: a header of 26 bytes, then colour data, image resources and
// layers, each behind a length of four bytes, then the compression code and the planes. The tests
// patch fixed offsets in the result: version at 4, channels at 12, height at 14, width at 18,
// depth at 22 and mode at 24. With the three sections empty, the compression code is at 38 and the
// composite starts at 40.
QByteArray writePsd(const PsdDoc &doc)
{
    QByteArray out("8BPS");
    put16(out, quint16(doc.version));
    out.append(QByteArray(6, '\0'));
    put16(out, quint16(doc.channelsOverride >= 0 ? doc.channelsOverride : doc.planes.size()));
    put32(out, quint32(doc.height));
    put32(out, quint32(doc.width));
    put16(out, quint16(doc.depth));
    put16(out, quint16(doc.mode));
    put32(out, quint32(doc.colorData.size()));
    out.append(doc.colorData);
    put32(out, quint32(doc.resources.size()));
    out.append(doc.resources);
    put32(out, quint32(doc.layers.size()));
    out.append(doc.layers);
    put16(out, quint16(doc.compression));
    // Bytes of one row in one plane: 300 at width 300 and 8 bits, 4 at width 2 and 16 bits.
    const int rowBytes = doc.width * doc.depth / 8;
    if (doc.compression == 1) {
        // PackBits data starts with the packed length of each row of every plane, and only then
        // come the rows. The two parts are therefore gathered separately and joined after the
        // loop.
        QByteArray counts, rows;
        for (const QByteArray &plane : doc.planes) {
            for (int y = 0; y < doc.height; ++y) {
                const QByteArray packed = packBits(plane.mid(y * rowBytes, rowBytes));
                put16(counts, quint16(packed.size()));
                rows += packed;
            }
        }
        out += counts + rows;
    } else {
        for (const QByteArray &plane : doc.planes)
            out += plane;
    }
    return out;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// 16-bit samples from (high, low) pairs.
QByteArray words(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        put16(out, quint16(v));
    return out;
}

// Reads four bytes per pixel in memory order, so the image must be Format_RGBA8888; the caller
// checks that first. Shifting byte by byte gives the same numbers on hosts of either byte order.
Pixels pixelsOf(const QImage &image)
{
    Pixels out;
    for (int y = 0; y < image.height(); ++y) {
        const uchar *p = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4)
            out.append(quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]);
    }
    return out;
}

// The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry 100 is 100, 155, 50,
// which the indexed rows expect as 0x649b32.
QByteArray palette()
{
    QByteArray out(768, '\0');
    for (int i = 0; i < 256; ++i) {
        out[i] = char(i);
        out[256 + i] = char(255 - i);
        out[512 + i] = char(i / 2);
    }
    return out;
}

// Four pixels in three planes. The first pixel takes the first byte of each plane, 10, 50 and 90,
// and so reads 0x0a325aff, opaque for want of a fourth plane.
PsdDoc rgbDoc(int compression = 0)
{
    PsdDoc doc;
    doc.compression = compression;
    doc.planes = {bytes({10, 20, 30, 40}), bytes({50, 60, 70, 80}), bytes({90, 100, 110, 120})};
    return doc;
}

// A document large enough for PackBits rows, the parallel row path and repeats.
PsdDoc wideDoc(int channels, int compression)
{
    // The first 100 columns hold one value per plane and pack as repeats; the others follow a
    // pattern that differs from plane to plane, so swapped channels or shifted rows would show.
    PsdDoc doc;
    doc.width = 300;
    doc.height = 70;
    doc.compression = compression;
    for (int c = 0; c < channels; ++c) {
        QByteArray plane(doc.width * doc.height, '\0');
        for (int i = 0; i < plane.size(); ++i)
            plane[i] = char((i % doc.width) < 100 ? 40 * c : (i * (c + 3)) % 251);
        doc.planes.append(plane);
    }
    return doc;
}

} // namespace

// Each case builds its file in memory, so the expected pixels follow from the bytes written. A
// slot whose name ends in _data fills a table, and Qt Test runs the slot of the same name once per
// row of it.
class TestPsdDecoder : public QObject
{
    Q_OBJECT
private slots:
    void decodesEveryModeAndDepth_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<Pixels>("pixels");

        QTest::newRow("RGB, 3 channels, raw") << writePsd(rgbDoc()) << QSize(2, 2)
                                              << Pixels{0x0a325aff, 0x143c64ff, 0x1e466eff, 0x285078ff};
        QTest::newRow("RGB, 3 channels, PackBits") << writePsd(rgbDoc(1)) << QSize(2, 2)
                                                   << Pixels{0x0a325aff, 0x143c64ff, 0x1e466eff, 0x285078ff};
        // The alpha values leave the colours alone: the first pixel keeps 0a325a at alpha 0, so
        // nothing is premultiplied.
        PsdDoc rgba = rgbDoc();
        rgba.planes.append(bytes({0, 128, 200, 255}));
        QTest::newRow("RGB, 4 channels: alpha") << writePsd(rgba) << QSize(2, 2)
                                                << Pixels{0x0a325a00, 0x143c6480, 0x1e466ec8, 0x285078ff};
        // Only the high byte of a sample counts, without rounding: 0x00ff gives 0x00, and 0x8081
        // gives 0x80.
        PsdDoc rgb16;
        rgb16.depth = 16;
        rgb16.width = 2;
        rgb16.height = 1;
        rgb16.planes = {words({0x1234, 0xff00}), words({0x00ff, 0x8081}), words({0xabcd, 0x0102})};
        QTest::newRow("RGB, 16 bits: high bytes") << writePsd(rgb16) << QSize(2, 1) << Pixels{0x1200abff, 0xff8001ff};
        rgb16.compression = 1;
        QTest::newRow("RGB, 16 bits, PackBits") << writePsd(rgb16) << QSize(2, 1) << Pixels{0x1200abff, 0xff8001ff};

        PsdDoc grey;
        grey.mode = 1;
        grey.planes = {bytes({0, 64, 128, 255})};
        QTest::newRow("greyscale, 1 channel") << writePsd(grey) << QSize(2, 2)
                                              << Pixels{0x000000ff, 0x404040ff, 0x808080ff, 0xffffffff};
        grey.planes.append(bytes({255, 0, 10, 20}));
        QTest::newRow("greyscale, 2 channels: alpha") << writePsd(grey) << QSize(2, 2)
                                                      << Pixels{0x000000ff, 0x40404000, 0x8080800a, 0xffffff14};
        PsdDoc grey16;
        grey16.mode = 1;
        grey16.depth = 16;
        grey16.compression = 1;
        grey16.planes = {words({0x7f00, 0x7f00, 0x7fff, 0x0100})};
        QTest::newRow("greyscale, 16 bits, PackBits") << writePsd(grey16) << QSize(2, 2)
                                                      << Pixels{0x7f7f7fff, 0x7f7f7fff, 0x7f7f7fff, 0x010101ff};
        // A copy of the greyscale document: the ink data is ignored and the plane is read as grey.
        // Its planes are replaced because the copy already has two.
        PsdDoc duotone = grey;
        duotone.mode = 8;
        duotone.colorData = QByteArray(24, '\x07'); // skipped
        duotone.planes = {bytes({1, 2, 3, 4})};
        QTest::newRow("duotone, 1 channel") << writePsd(duotone) << QSize(2, 2)
                                            << Pixels{0x010101ff, 0x020202ff, 0x030303ff, 0x040404ff};
        duotone.planes.append(bytes({9, 8, 7, 6}));
        QTest::newRow("duotone, 2 channels") << writePsd(duotone) << QSize(2, 2)
                                             << Pixels{0x01010109, 0x02020208, 0x03030307, 0x04040406};

        PsdDoc indexed;
        indexed.mode = 2;
        indexed.colorData = palette();
        indexed.planes = {bytes({0, 1, 100, 255})};
        QTest::newRow("indexed") << writePsd(indexed) << QSize(2, 2)
                                 << Pixels{0x00ff00ff, 0x01fe00ff, 0x649b32ff, 0xff007fff};
        indexed.colorData += QByteArray(100, '\x55'); // more colour data than the palette
        indexed.planes.append(bytes({1, 1, 1, 1}));    // a further channel is ignored
        indexed.compression = 1;
        QTest::newRow("indexed, longer colour data, 2 channels, PackBits")
            << writePsd(indexed) << QSize(2, 2) << Pixels{0x00ff00ff, 0x01fe00ff, 0x649b32ff, 0xff007fff};

        // Samples are stored inverted, 255 meaning no ink. The third pixel has cyan and black at
        // 128 and the rest at 255: red is 128 * 128 / 255 = 64 (0x40), green and blue are 255 *
        // 128 / 255 = 128 (0x80).
        PsdDoc cmyk;
        cmyk.mode = 4;
        cmyk.planes = {bytes({255, 0, 128, 0}), bytes({255, 255, 255, 0}), bytes({255, 255, 255, 0}),
                       bytes({255, 255, 128, 0})};
        QTest::newRow("CMYK, 4 channels") << writePsd(cmyk) << QSize(2, 2)
                                          << Pixels{0xffffffff, 0x00ffffff, 0x408080ff, 0x000000ff};
        cmyk.planes.append(bytes({7, 8, 9, 10}));
        cmyk.compression = 1;
        QTest::newRow("CMYK, 5 channels, PackBits: alpha")
            << writePsd(cmyk) << QSize(2, 2) << Pixels{0xffffff07, 0x00ffff08, 0x40808009, 0x0000000a};

        // A -128 header byte inside a PackBits row writes nothing.
        PsdDoc noop = rgbDoc(1);
        // One row per plane keeps the packed data short enough to be replaced by hand below.
        noop.height = 1;
        noop.planes = {bytes({5, 6}), bytes({7, 8}), bytes({9, 10})};
        QByteArray file = writePsd(noop);
        // The second row's trailing no-op is read before the third row.
        QByteArray rows = bytes({0x80, 1, 5, 6, 1, 7, 8, 0x80, 1, 9, 10});
        // Cuts off what writePsd packed: three counts of two bytes and three rows of three bytes
        // (header 1 and two literals). The sections before them, the compression code included,
        // stay.
        file.chop(3 * 2 + 3 * 3);
        file += words({4, 4, 3}) + rows;
        QTest::newRow("PackBits no-op bytes") << file << QSize(2, 1) << Pixels{0x050709ff, 0x06080aff};
        // Image resources and a layer section are skipped.
        PsdDoc skipped = rgbDoc();
        // Filler of 40 and 33 bytes. The odd length matters: a reader that rounded it up to an
        // even one would find the compression code one byte too late.
        skipped.resources = QByteArray(40, '\x11');
        skipped.layers = QByteArray(33, '\x22');
        QTest::newRow("resources and layers skipped")
            << writePsd(skipped) << QSize(2, 2) << Pixels{0x0a325aff, 0x143c64ff, 0x1e466eff, 0x285078ff};
    }

    void decodesEveryModeAndDepth()
    {
        QFETCH(QByteArray, file);
        QFETCH(QSize, size);
        QFETCH(Pixels, pixels);
        // The size comes from a separate entry point that needs no decoding, so it is checked
        // apart from the image.
        QCOMPARE(psdImageSize(file), size);
        const QImage image = decodePsdImage(file);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        QCOMPARE(image.size(), size);
        QCOMPARE(pixelsOf(image), pixels);

        QTemporaryDir dir;
        const QString path = dir.filePath("doc.psd");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Closing flushes the buffered bytes; the load by path below would otherwise find a short
        // or empty file.
        out.close();
        QCOMPARE(pixelsOf(loadPsdImage(path)), pixels);
    }

    void rawAndPackBitsAgreeOnLargerDocuments()
    {
        for (int channels : {3, 4}) {
            const QImage raw = decodePsdImage(writePsd(wideDoc(channels, 0)));
            const QImage packed = decodePsdImage(writePsd(wideDoc(channels, 1)));
            QCOMPARE(raw.size(), QSize(300, 70));
            QCOMPARE(packed, raw);
            // Agreement alone would let both paths be wrong alike, so one pixel of the raw image
            // is checked against wideDoc's formula. Index 10 * 300 + 250 = 3250 gives red 3250 * 3
            // % 251 = 212 and, with a fourth plane, alpha 3250 * 6 % 251 = 173.
            const QRgb at = raw.pixel(250, 10);
            QCOMPARE(qRed(at), (10 * 300 + 250) * 3 % 251);
            QCOMPARE(qAlpha(at), channels == 4 ? (10 * 300 + 250) * 6 % 251 : 255);
        }
    }

    void rowCountsThatLieFallBackToTheRowsThemselves()
    {
        // The counts are not used to find the rows: wrong ones change nothing.
        QByteArray file = writePsd(wideDoc(3, 1));
        const QImage expected = decodePsdImage(file);
        // The count table follows the header, three empty sections of four bytes each and the
        // compression code: offset 40.
        const int tableAt = 26 + 4 + 4 + 4 + 2;
        // Overwrites all 210 counts, 70 for each of three planes, with values from 0 to 6.
        for (int row = 0; row < 3 * 70; ++row)
            qToBigEndian(quint16(row % 7), file.data() + tableAt + 2 * row);
        QCOMPARE(decodePsdImage(file), expected);
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray good = writePsd(rgbDoc());
        // Both helpers patch a copy of a valid file in place, so each row of the table departs
        // from it in a single field and a refusal can be laid to that field.
        auto patched16 = [&](int offset, int value) {
            QByteArray f = good;
            qToBigEndian(quint16(value), f.data() + offset);
            return f;
        };
        auto patched32 = [&](int offset, quint32 value) {
            QByteArray f = good;
            qToBigEndian(value, f.data() + offset);
            return f;
        };
        QTest::newRow("version 2") << patched16(4, 2);
        QTest::newRow("0 channels") << patched16(12, 0);
        QTest::newRow("57 channels") << patched16(12, 57);
        // One more than the width of 30000 that hugeHeadersOverShortDataAllocateNothing expects
        // the header check to accept.
        QTest::newRow("width 30001") << patched32(18, 30001);
        QTest::newRow("height 0") << patched32(14, 0);
        QTest::newRow("depth 32") << patched16(22, 32);
        QTest::newRow("depth 1") << patched16(22, 1);
        QTest::newRow("mode 0 (bitmap)") << patched16(24, 0);
        QTest::newRow("mode 7 (multichannel)") << patched16(24, 7);
        QTest::newRow("mode 9 (Lab)") << patched16(24, 9);
        // The header alone is changed; the three planes are still in the file.
        QTest::newRow("RGB with 2 channels") << patched16(12, 2);
        // Replaces the two bytes at 38, after the header and the three empty section lengths.
        QTest::newRow("compression 2") << good.left(26 + 12) + words({2}) + good.mid(26 + 14);
        QTest::newRow("25 bytes") << good.left(25);
        QTest::newRow("no signature") << QByteArray("8BPX") + good.mid(4);
        PsdDoc indexed16;
        indexed16.mode = 2;
        indexed16.depth = 16;
        indexed16.colorData = palette();
        indexed16.planes = {words({0, 1, 2, 3})};
        QTest::newRow("indexed at 16 bits") << writePsd(indexed16);
        PsdDoc shortPalette;
        shortPalette.mode = 2;
        // A full palette takes 768 bytes, so this one stops within the blues.
        shortPalette.colorData = palette().left(700);
        shortPalette.planes = {bytes({0, 1, 2, 3})};
        QTest::newRow("indexed with 700 bytes of colour data") << writePsd(shortPalette);
        QTest::newRow("raw data one byte short") << good.left(good.size() - 1);
        // Offset 34 holds the length of the layer section, as the two sections before it are
        // empty. It announces 1000 bytes in a file of 52.
        QTest::newRow("layer section longer than the file") << patched32(34, 1000);

        // PackBits: a run past the row, and data that ends early.
        PsdDoc one = rgbDoc(1);
        one.height = 1;
        one.planes = {bytes({5, 6}), bytes({7, 8}), bytes({9, 10})};
        QByteArray head = writePsd(one);
        // Keeps the file up to and including the compression code; the rows below add counts and
        // packed data of their own.
        head.chop(3 * 2 + 3 * 3);
        // Header 2 announces three literal bytes for a row of two. The counts 4, 3, 3 match the
        // data, so the overrun is the only thing wrong.
        QTest::newRow("PackBits literal past the row") << head + words({4, 3, 3}) + bytes({2, 5, 6, 6, 1, 7, 8, 1, 9, 10});
        // Header 0xfe is -2, three copies of 5, again one more than the row holds.
        QTest::newRow("PackBits repeat past the row") << head + words({2, 3, 3}) + bytes({0xfe, 5, 1, 7, 8, 1, 9, 10});
        // The last literal announces two bytes, but only the 9 is left.
        QTest::newRow("PackBits ending early") << head + words({3, 3, 3}) + bytes({1, 5, 6, 1, 7, 8, 1, 9});
        // Three bytes of a table that needs six.
        QTest::newRow("PackBits row counts cut off") << head + words({3, 3}).left(3);
    }

    void refusals()
    {
        QFETCH(QByteArray, file);
        QVERIFY(decodePsdImage(file).isNull());
    }

    void headerRefusalsGiveNoSize()
    {
        const QByteArray good = writePsd(rgbDoc());
        QCOMPARE(psdImageSize(good), QSize(2, 2));
        QVERIFY(!psdImageSize(good.left(25)).isValid());
        QByteArray v2 = good;
        // The low byte of the version, which sits at offsets 4 and 5.
        v2[5] = 2;
        QVERIFY(!psdImageSize(v2).isValid());
        QVERIFY(loadPsdImage(QStringLiteral("/nonexistent/doc.psd")).isNull());
    }

    void hugeHeadersOverShortDataAllocateNothing()
    {
        // 30000 x 20000 RGB announced, a few bytes of data: refused before the planes or the
        // result exist (an allocation of 4 GB would show under the sanitizer).
        PsdDoc doc = rgbDoc(1);
        QByteArray file = writePsd(doc);
        qToBigEndian(quint32(20000), file.data() + 14);
        qToBigEndian(quint32(30000), file.data() + 18);
        QVERIFY(psdImageSize(file).isValid());
        // The header is acceptable, yet the count table alone would need 3 * 20000 * 2 = 120,000
        // bytes and the file has a few dozen.
        QVERIFY(decodePsdImage(file).isNull());
        QByteArray raw = writePsd(rgbDoc(0));
        qToBigEndian(quint32(20000), raw.data() + 14);
        qToBigEndian(quint32(30000), raw.data() + 18);
        // Uncompressed planes would take 1,800,000,000 bytes, where twelve are present.
        QVERIFY(decodePsdImage(raw).isNull());
        // 2 GiB of composite and more: refused by the header itself.
        qToBigEndian(quint16(4), raw.data() + 12);
        // A fourth channel raises the composite from 1.8 to 2.4 thousand million bytes, past 2 GiB
        // (2,147,483,648), so here the size check itself refuses.
        QVERIFY(!psdImageSize(raw).isValid());
    }

    void planesAndResultMustFitTheDecodeBudget()
    {
        // 600 x 600 RGB: 1,080,000 bytes of planes and 1,440,000 of pixels.
        PsdDoc doc;
        doc.width = doc.height = 600;
        for (int c = 0; c < 3; ++c)
            doc.planes.append(QByteArray(600 * 600, char(60 * c)));
        for (int compression : {0, 1}) {
            doc.compression = compression;
            const QByteArray file = writePsd(doc);
            // One byte below the sum is refused and the exact sum accepted, which pins down both
            // the amount counted and that the limit is inclusive. Both compressions must need the
            // same amount.
            DecodeBudget::setDefaultLimit(1080000 + 1440000 - 1);
            QVERIFY(decodePsdImage(file).isNull());
            DecodeBudget::setDefaultLimit(1080000 + 1440000);
            // The last pixel shows that the planes were decoded to their end; each plane holds 60
            // times its index.
            QCOMPARE(decodePsdImage(file).pixel(599, 599), qRgb(0, 60, 120));
            // The limit is not tied to one decode, so it is set back to 0 before the next file is
            // written and for the cases that follow.
            DecodeBudget::setDefaultLimit(0);
        }
    }

    void truncationsAndByteFlipsNeverCrash()
    {
        PsdDoc cmyk;
        cmyk.mode = 4;
        cmyk.compression = 1;
        cmyk.planes = {bytes({255, 0, 128, 0}), bytes({255, 255, 255, 0}), bytes({255, 255, 255, 0}),
                       bytes({255, 255, 128, 0}), bytes({1, 2, 3, 4})};
        PsdDoc indexed;
        indexed.mode = 2;
        indexed.colorData = palette();
        indexed.planes = {bytes({0, 1, 100, 255})};
        PsdDoc wide = wideDoc(4, 1);
        // Four rows instead of 70, because the file is decoded again for every possible length.
        // The planes are cut to match, as writePsd takes them whole when it does not pack.
        wide.height = 4;
        for (QByteArray &plane : wide.planes)
            plane.truncate(300 * 4);
        const QList<QByteArray> fixtures = {writePsd(rgbDoc(1)), writePsd(cmyk), writePsd(indexed), writePsd(wide)};
        for (const QByteArray &file : fixtures) {
            // The intact file must decode, or the count of zero below would prove nothing.
            QVERIFY(!decodePsdImage(file).isNull());
            int images = 0;
            for (int length = 0; length < file.size(); ++length)
                images += decodePsdImage(file.left(length)).isNull() ? 0 : 1;
            QCOMPARE(images, 0); // every cut loses composite bytes
        }
        // A fixed seed makes the same damage on each run, so a failure can be repeated.
        QRandomGenerator random(2812);
        for (const QByteArray &file : fixtures) {
            for (int round = 0; round < 300; ++round) {
                QByteArray damaged = file;
                // One to four bytes are overwritten. Such a file may still decode, for instance
                // when only a sample changed, so either outcome is accepted; an image must merely
                // have the usual format.
                const int flips = 1 + random.bounded(4);
                for (int i = 0; i < flips; ++i)
                    damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
                const QImage image = decodePsdImage(damaged);
                QVERIFY(image.isNull() || image.format() == QImage::Format_RGBA8888);
            }
        }
    }

    // Import, load and paste decode on the global pool's workers, and a large document
    // spreads its rows over the cores. Two documents decoded at once by both workers of a
    // two-thread pool (two PSDs imported together on a two-core machine) both finish.
    void documentsDecodedByEveryWorkerAtOnceAllFinish()
    {
        // The global pool is shared with the rest of the process, so its thread count is kept here
        // and put back once both decodes are done.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(2);
        const QByteArray file = corvana::test::psdFile(QSize(1024, 512), 5);
        QSemaphore started;
        QList<QFuture<QImage>> decodes;
        for (int i = 0; i < 2; ++i) {
            decodes.append(QtConcurrent::run(pool, [&started, file] {
                // Both workers are taken before either decodes.
                started.release();
                // The semaphore acts as a gate. The first worker brings it to 1 and waits; the
                // second brings it to 2, takes both and gives them back, which lets the first
                // through. Neither can decode before both threads are occupied.
                started.acquire(2);
                started.release(2);
                return decodePsdImage(file);
            }));
        }
        QDeadlineTimer deadline(60000);
        const auto finished = [&decodes] {
            return std::all_of(decodes.cbegin(), decodes.cend(), [](const QFuture<QImage> &f) { return f.isFinished(); });
        };
        // Polls with a time limit instead of waiting on the futures, since such a wait would have
        // no end if the workers blocked each other. Leaving the loop finished also matters for the
        // semaphore, which the tasks hold by reference to this stack frame.
        while (!finished() && !deadline.hasExpired())
            QThread::msleep(10);
        // Workers that wait for each other never return: the pool could not be torn down.
        if (!finished())
            qFatal("two PSD documents decoded by the pool's two workers did not finish within 60 s");
        pool->setMaxThreadCount(threads);
        for (const QFuture<QImage> &decode : decodes) {
            QCOMPARE(decode.result().size(), QSize(1024, 512));
            // Besides finishing, both must give the same pixels, so neither decode disturbed the
            // other.
            QCOMPARE(decode.result(), decodes.first().result());
        }
    }

    void imageMagickLayeredDocumentShowsItsComposite()
    {
        const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
        if (convert.isEmpty())
            QSKIP("ImageMagick's convert is not installed");
        QTemporaryDir dir;
        const QString path = dir.filePath("layered.psd");
        // The first image is the flattened composite, the second a layer.
        const int exitCode = QProcess::execute(convert, {"-size", "40x30", "xc:#c81e32", "(", "-size", "20x10",
                                                         "xc:#0000ff", ")", path});
        // A converter that is present but cannot write PSD says nothing about the decoder, so the
        // case is skipped, not failed.
        if (exitCode != 0 || !QFile::exists(path))
            QSKIP("ImageMagick's convert could not write a PSD");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // It has a layer section.
        const int l1 = qFromBigEndian<quint32>(bytes.constData() + 26);
        // Each section is found by adding up the lengths before it: colour data at 26, resources
        // at 30 + l1, layers at 34 + l1 + l2. A layer length of zero would leave the case without
        // a layer to ignore.
        const int l2 = qFromBigEndian<quint32>(bytes.constData() + 30 + l1);
        QVERIFY(qFromBigEndian<quint32>(bytes.constData() + 34 + l1 + l2) > 0);
        const QImage image = loadPsdImage(path);
        QCOMPARE(image.size(), QSize(40, 30));
        // The 20 x 10 blue layer has its own pixels; a decoder that drew it at the top left corner
        // would give blue at the first two points. The third is the far corner of the composite.
        for (const QPoint p : {QPoint(0, 0), QPoint(5, 5), QPoint(39, 29)})
            QCOMPARE(image.pixel(p), qRgb(0xc8, 0x1e, 0x32));
    }
};

CORVANA_TEST_MAIN(TestPsdDecoder)
#include "tst_psddecoder.moc"
