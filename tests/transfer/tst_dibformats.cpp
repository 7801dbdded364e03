// The bitmap bytes other programs read from the clipboard, and the reader of 32-bit DIBs
// with alpha: each checked byte for byte against the published layouts.
#include "TestMain.h"

#include "transfer/CorvanaImageMimeData.h"
#include "transfer/DibCodec.h"

#include <QtEndian>

#include <memory>

namespace {

// Reads four bytes at a byte offset without a bounds check, so a test compares the array's size
// before it relies on these offsets.
quint32 u32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

// Gives bytes as spaced upper-case pairs, so a failed comparison shows them readably. mid() stops
// at the end of the array: a short bitmap yields a shorter text and a mismatch, not a read past
// the end.
QByteArray hex(const QByteArray &bytes, int at, int count)
{
    return bytes.mid(at, count).toHex(' ').toUpper();
}

// 3 x 2, straight alpha. Top row: opaque dark blue-grey, half-transparent red, fully
// transparent black; bottom row: three opaque colours.
QImage translucentImage()
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(10, 20, 30, 255));
    image.setPixel(1, 0, qRgba(255, 0, 0, 128));
    image.setPixel(2, 0, qRgba(0, 0, 0, 0));
    image.setPixel(0, 1, qRgba(1, 2, 3, 255));
    image.setPixel(1, 1, qRgba(4, 5, 6, 255));
    image.setPixel(2, 1, qRgba(7, 8, 9, 255));
    // The two resolutions differ so that an encoder that swaps the horizontal and vertical fields
    // is caught.
    image.setDotsPerMeterX(4000);
    image.setDotsPerMeterY(5000);
    return image;
}

// Each channel value occurs once in the picture, so swapped channels, pixels or rows all show up.
// A width of 3 gives 9 bytes per 24-bit row, which forces padding.
QImage opaqueImage()
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(10, 20, 30));
    image.setPixel(1, 0, qRgb(40, 50, 60));
    image.setPixel(2, 0, qRgb(70, 80, 90));
    image.setPixel(0, 1, qRgb(1, 2, 3));
    image.setPixel(1, 1, qRgb(4, 5, 6));
    image.setPixel(2, 1, qRgb(7, 8, 9));
    image.setDotsPerMeterX(2000);
    image.setDotsPerMeterY(3000);
    return image;
}

// A 32-bit DIB: `rows` top-down, written bottom-up unless `topDown`.
struct DibFixture
{
    // The defaults describe a plain 2 x 2 image. Width and height are separate from the rows on
    // purpose: a case can make the header claim something that the pixel data does not hold.
    quint32 headerSize = 40;
    qint32 width = 2;
    qint32 height = 2; // sign from topDown below
    quint16 planes = 1;
    quint16 bits = 32;
    quint32 compression = 0;
    quint32 masks[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    bool topDown = false;
    QList<QList<QRgb>> rows;
    int dropBytes = 0; // cut from the end
};

// Builds the bitmap in memory: a zeroed header, the fields at their fixed offsets, then the rows
// as 32-bit pixels. Fields that are not written stay 0. No value is checked against another, so
// that broken bitmaps can be made as easily as good ones.
QByteArray makeDib(const DibFixture &fixture)
{
    // Pixels start right after the header, except that a 40-byte header with compression 3 is
    // followed by three 4-byte masks: 40 + 12 = 52. The longer headers hold the masks inside
    // themselves, at the same offset 40.
    int pixelStart = int(fixture.headerSize);
    if (fixture.compression == 3 && fixture.headerSize == 40)
        pixelStart = 52;
    // The fixed fields reach up to byte 20, so a fixture that claims a 12-byte header still needs
    // the larger buffer; without the minimum, the writes below would run past its end.
    QByteArray out(qMax(pixelStart, 40), '\0');
    char *d = out.data();
    qToLittleEndian<quint32>(fixture.headerSize, d);
    qToLittleEndian<qint32>(fixture.width, d + 4);
    // A negative height is how the format marks rows stored from the top down.
    qToLittleEndian<qint32>(fixture.topDown ? -fixture.height : fixture.height, d + 8);
    qToLittleEndian<quint16>(fixture.planes, d + 12);
    qToLittleEndian<quint16>(fixture.bits, d + 14);
    qToLittleEndian<quint32>(fixture.compression, d + 16);
    if (pixelStart >= 52) {
        for (int i = 0; i < 3; ++i)
            qToLittleEndian<quint32>(fixture.masks[i], d + 40 + 4 * i);
    }
    for (int r = 0; r < fixture.rows.size(); ++r) {
        // With two rows stored bottom-up, r = 0 picks row 1 and r = 1 picks row 0.
        const QList<QRgb> &row = fixture.rows.at(fixture.topDown ? r : fixture.rows.size() - 1 - r);
        for (QRgb p : row) {
            char px[4];
            // A QRgb is 0xAARRGGBB, so its little-endian bytes come out as blue, green, red,
            // alpha.
            qToLittleEndian<quint32>(p, px);
            out.append(px, 4);
        }
    }
    out.chop(fixture.dropBytes);
    return out;
}

// Partial alpha with a colour above its alpha: straight alpha.
const QList<QList<QRgb>> kStraight = {{qRgba(200, 10, 10, 128), qRgba(0, 0, 0, 0)},
                                      {qRgba(1, 2, 3, 255), qRgba(9, 8, 7, 255)}};
// Partial alpha with every colour at most its alpha: premultiplied.
const QList<QList<QRgb>> kPremultiplied = {{qRgba(100, 10, 10, 128), qRgba(0, 0, 0, 0)},
                                           {qRgba(1, 2, 3, 255), qRgba(9, 8, 7, 255)}};

} // namespace

class TestDibFormats : public QObject
{
    Q_OBJECT

private slots:
    void dibIsBottomUpTwentyFourBitWithPaddedRows()
    {
        const QByteArray dib = encodeDib(opaqueImage());
        QCOMPARE(dib.size(), 64); // 40 + 2 rows x 12 (9 pixel bytes, 3 padding)
        QCOMPARE(u32(dib, 0), 40u);
        QCOMPARE(u32(dib, 4), 3u);
        QCOMPARE(u32(dib, 8), 2u);
        QCOMPARE(u16(dib, 12), quint16(1));
        QCOMPARE(u16(dib, 14), quint16(24));
        QCOMPARE(u32(dib, 16), 0u);
        // The size field counts pixel data alone, padding included: 2 rows x 12 bytes.
        QCOMPARE(u32(dib, 20), 24u);
        QCOMPARE(u32(dib, 24), 2000u);
        QCOMPARE(u32(dib, 28), 3000u);
        QCOMPARE(u32(dib, 32), 0u);
        QCOMPARE(u32(dib, 36), 0u);
        // The bottom row comes first, blue-green-red, padded with zeros.
        QCOMPARE(hex(dib, 40, 12), QByteArray("03 02 01 06 05 04 09 08 07 00 00 00"));
        // The top row comes last. Its first pixel (10, 20, 30) is 0A 14 1E in hexadecimal and is
        // stored in reverse, as 1E 14 0A.
        QCOMPARE(hex(dib, 52, 12), QByteArray("1E 14 0A 3C 32 28 5A 50 46 00 00 00"));
    }

    void dibOfOnePixelWideImageHasFourByteRows()
    {
        // The pixels are never set, so only sizes may be checked here. A row has 3 pixel bytes and
        // 1 byte of padding, and 5 rows make 20.
        const QByteArray dib = encodeDib(QImage(1, 5, QImage::Format_RGB32));
        QCOMPARE(dib.size(), 40 + 5 * 4);
        QCOMPARE(u32(dib, 20), 20u);
    }

    void dibV5CarriesStraightAlphaBottomUp()
    {
        const QByteArray v5 = encodeDibV5(translucentImage());
        // The pixels start at 136: a header of 124 bytes and then three masks of 4 bytes each.
        QCOMPARE(v5.size(), 160); // 136 + 2 x 3 x 4
        QCOMPARE(u32(v5, 0), 124u);
        QCOMPARE(u32(v5, 4), 3u);
        QCOMPARE(u32(v5, 8), 2u);
        QCOMPARE(u16(v5, 12), quint16(1));
        QCOMPARE(u16(v5, 14), quint16(32));
        // Compression 3 announces bit fields, which is why the masks for red, green, blue and
        // alpha are checked from offset 40 on.
        QCOMPARE(u32(v5, 16), 3u);
        QCOMPARE(u32(v5, 20), 24u);
        QCOMPARE(u32(v5, 24), 4000u);
        QCOMPARE(u32(v5, 28), 5000u);
        QCOMPARE(u32(v5, 32), 0u);
        QCOMPARE(u32(v5, 36), 0u);
        QCOMPARE(u32(v5, 40), 0x00FF0000u);
        QCOMPARE(u32(v5, 44), 0x0000FF00u);
        QCOMPARE(u32(v5, 48), 0x000000FFu);
        QCOMPARE(u32(v5, 52), 0xFF000000u);
        QCOMPARE(u32(v5, 56), 0x73524742u);
    }

    void dibV5HeaderBodyIsZeroWhereUnused()
    {
        const QByteArray v5 = encodeDibV5(translucentImage());
        QCOMPARE(v5.mid(60, 48), QByteArray(48, '\0')); // endpoints and gammas
        QCOMPARE(u32(v5, 108), 4u);                     // LCS_GM_IMAGES
        QCOMPARE(v5.mid(112, 12), QByteArray(12, '\0'));
        // The three colour masks appear a second time between the header and the pixels, at bytes
        // 124 to 135. A reader that skips them by mistake would shift the picture by three pixels.
        QCOMPARE(u32(v5, 124), 0x00FF0000u);
        QCOMPARE(u32(v5, 128), 0x0000FF00u);
        QCOMPARE(u32(v5, 132), 0x000000FFu);
        // Bottom row first; then the top row: opaque, half-transparent red in straight
        // alpha, and transparent written as transparent white.
        QCOMPARE(hex(v5, 136, 12), QByteArray("03 02 01 FF 06 05 04 FF 09 08 07 FF"));
        // The second pixel tells straight from premultiplied alpha: red stays FF beside alpha 80,
        // where premultiplied red would have dropped to 80 as well.
        QCOMPARE(hex(v5, 148, 12), QByteArray("1E 14 0A FF 00 00 FF 80 FF FF FF 00"));
    }

    void dibV5OfOpaqueImageIsOpaque()
    {
        const QByteArray v5 = encodeDibV5(opaqueImage());
        // The source format has no alpha channel of its own, yet each pixel must carry alpha FF;
        // with 00 a reader that honours alpha would show nothing.
        QCOMPARE(hex(v5, 136, 12), QByteArray("03 02 01 FF 06 05 04 FF 09 08 07 FF"));
    }

    void emptyImagesGiveNoBitmap()
    {
        // An image without pixels must give an empty array, not a header that describes nothing.
        QVERIFY(encodeDib(QImage()).isEmpty());
        QVERIFY(encodeDibV5(QImage()).isEmpty());
        QVERIFY(encodeDib(QImage(0, 0, QImage::Format_ARGB32)).isEmpty());
        QVERIFY(encodeDibV5(QImage(0, 0, QImage::Format_ARGB32)).isEmpty());
    }

    void decodeDib_data()
    {
        QTest::addColumn<DibFixture>("fixture");
        QTest::addColumn<int>("format"); // QImage::Format, Format_Invalid for refused
        DibFixture base;
        // The cases below copy this fixture, or one derived from it, and alter only the fields
        // they are about, so a different result can be traced to those fields.
        base.rows = kStraight;

        QTest::newRow("40-byte header, bottom-up, straight alpha") << base << int(QImage::Format_ARGB32);
        DibFixture topDown = base;
        topDown.topDown = true;
        QTest::newRow("negative height: rows top-down") << topDown << int(QImage::Format_ARGB32);
        DibFixture premultiplied = base;
        // The first pixel's red is 100 here, under its alpha of 128. In the base it is 200, which
        // no premultiplied pixel can hold, and that one value decides the format expected.
        premultiplied.rows = kPremultiplied;
        QTest::newRow("colours never above alpha: premultiplied") << premultiplied
                                                                  << int(QImage::Format_ARGB32_Premultiplied);
        DibFixture v4 = base;
        // Compression stays 0, so this also shows that a longer header is taken without bit
        // fields. The pixels then begin at byte 108.
        v4.headerSize = 108;
        QTest::newRow("108-byte header") << v4 << int(QImage::Format_ARGB32);
        DibFixture v5 = base;
        v5.headerSize = 124;
        v5.compression = 3;
        QTest::newRow("124-byte header with bit fields") << v5 << int(QImage::Format_ARGB32);
        DibFixture fields = base;
        fields.compression = 3;
        QTest::newRow("bit fields after a 40-byte header") << fields << int(QImage::Format_ARGB32);

        // This value marks the rows for which the reader must return a null image.
        const int refused = int(QImage::Format_Invalid);
        DibFixture opaque = base;
        opaque.rows = {{qRgba(1, 2, 3, 255), qRgba(4, 5, 6, 255)}, {qRgba(7, 8, 9, 255), qRgba(1, 1, 1, 255)}};
        QTest::newRow("alpha 255 everywhere") << opaque << refused;
        DibFixture clear = base;
        clear.rows = {{qRgba(1, 2, 3, 0), qRgba(4, 5, 6, 0)}, {qRgba(7, 8, 9, 0), qRgba(1, 1, 1, 0)}};
        QTest::newRow("alpha 0 everywhere") << clear << refused;
        DibFixture otherMasks = fields;
        // Red and blue change places. The case starts from the fixture with compression 3 because
        // only then do the masks say how the pixels are laid out.
        otherMasks.masks[0] = 0x000000FFu;
        otherMasks.masks[2] = 0x00FF0000u;
        QTest::newRow("bit fields in another order") << otherMasks << refused;
        DibFixture coreHeader = base;
        // Only the claimed size is 12; the array still has 40 header bytes before the pixels.
        coreHeader.headerSize = 12;
        QTest::newRow("unknown header size") << coreHeader << refused;
        DibFixture rle = base;
        rle.compression = 1;
        QTest::newRow("compressed") << rle << refused;
        DibFixture planes = base;
        planes.planes = 2;
        QTest::newRow("two planes") << planes << refused;
        DibFixture truncated = base;
        // The complete bitmap is 40 + 16 = 56 bytes, so the reader gets 55.
        truncated.dropBytes = 1;
        QTest::newRow("pixel data one byte short") << truncated << refused;
        DibFixture zeroWidth = base;
        zeroWidth.width = 0;
        QTest::newRow("width 0") << zeroWidth << refused;
        DibFixture wide = base;
        wide.width = 100001;
        QTest::newRow("width above 100000") << wide << refused;
        DibFixture zeroHeight = base;
        zeroHeight.height = 0;
        QTest::newRow("height 0") << zeroHeight << refused;
        // 65536 x 16384 x 4 is exactly 2^32: a 32-bit product wraps to 0 and the header
        // alone would pass for the whole image.
        DibFixture wraps = base;
        // With compression 3 and no rows the array is just 52 bytes, header and masks.
        wraps.width = 65536;
        wraps.height = 16384;
        wraps.compression = 3;
        wraps.rows.clear();
        QTest::newRow("sizes whose product wraps in 32 bits") << wraps << refused;
    }

    void decodeDib()
    {
        QFETCH(DibFixture, fixture);
        QFETCH(int, format);
        // The leading :: is needed because this slot has the same name as the function it tests
        // and would hide it.
        const QImage image = ::decodeDib(makeDib(fixture));
        if (format == int(QImage::Format_Invalid)) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.size(), QSize(2, 2));
        // The stored values, top row first, unchanged whichever alpha form they are in.
        for (int y = 0; y < 2; ++y) {
            // The scan lines are read raw because QImage::pixel() would convert premultiplied
            // values back to straight ones and hide a change in what is stored.
            for (int x = 0; x < 2; ++x)
                QCOMPARE(reinterpret_cast<const QRgb *>(image.constScanLine(y))[x], fixture.rows.at(y).at(x));
        }
    }

    void mimeDataOffersHeldPngBytes()
    {
        // These bytes are not a picture any encoder would write, so getting them back shows that
        // the held bytes are passed on and that the image beside them is not encoded again.
        const QByteArray png("\x89PNG held bytes", 15);
        std::unique_ptr<CorvanaImageMimeData> mime(createImageMimeData(translucentImage(), png));
        mime->setData(QStringLiteral("application/x-corvana-items-v2"), QByteArray("items"));
        // The order matters to this check: the picture comes first and data set later follows it.
        QCOMPARE(mime->formats(),
                 QStringList({QStringLiteral("image/png"), QStringLiteral("application/x-corvana-items-v2")}));
        QVERIFY(mime->hasFormat(QStringLiteral("image/png")));
        // Format names are matched with their case.
        QVERIFY(!mime->hasFormat(QStringLiteral("image/PNG")));
        QCOMPARE(mime->data(QStringLiteral("image/png")), png);
        QCOMPARE(mime->data(QStringLiteral("application/x-corvana-items-v2")), QByteArray("items"));
    }

    void mimeDataEncodesPngOnceOnRequest()
    {
        const QImage image = opaqueImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        std::unique_ptr<CorvanaImageMimeData> mime(createImageMimeData(image, QByteArray()));
        QVERIFY(mime->heldPng().isEmpty()); // nothing encoded before a reader asks
        QCOMPARE(mime->formats(), QStringList{QStringLiteral("image/png")});
        const QByteArray first = mime->data(QStringLiteral("image/png"));
        QVERIFY(!first.isEmpty());
        // Converting an opaque picture to premultiplied form and back loses nothing, since alpha
        // 255 leaves each colour as it is; both sides can therefore be compared exactly.
        QCOMPARE(QImage::fromData(first).convertToFormat(QImage::Format_RGB32), opaqueImage());
        // Kept for the next reader.
        QCOMPARE(mime->heldPng(), first);
        QCOMPARE(mime->data(QStringLiteral("image/png")), first);
    }

    void mimeDataWithoutImageOffersNoPng()
    {
        std::unique_ptr<CorvanaImageMimeData> mime(createImageMimeData(QImage(), QByteArray()));
        QVERIFY(!mime->hasFormat(QStringLiteral("image/png")));
        QVERIFY(mime->formats().isEmpty());
        // Asking for a format that was not offered must give empty data, not the encoding of a
        // null image.
        QVERIFY(mime->data(QStringLiteral("image/png")).isEmpty());
    }
};

CORVANA_TEST_MAIN(TestDibFormats)
#include "tst_dibformats.moc"
