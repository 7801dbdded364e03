/*
 * Writes small image and text files into temporary directories and checks what the import
 * functions report for them: probed size, scale and frame count, decoded pixels, or decoded text.
 * The helpers in the anonymous namespace build byte streams by hand where a test needs exact
 * control over headers, frame counts or markup. Qt Test runs each slot that has a _data partner
 * once per row, and QFETCH picks up the columns by name and type, so both halves of a pair must
 * change together. Each test that writes files owns its directory, so no state passes between
 * tests.
 */
#include "TestMain.h"

#include "TestImages.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

// A failed write ends the whole run through qFatal, since QVERIFY returns without a value and so
// cannot be used in a function that returns a path. The file closes on return, which flushes it
// before the caller reads it. The path is usable only while `dir` lives.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A BMP file and info header declaring `size` with no pixel rows behind them.
QByteArray bmpHeaderOnly(QSize size)
{
    // The 14-byte file header and 40-byte info header make 54 bytes, which is both the declared
    // file size and the offset of the pixel data. Fields not set below stay zero.
    QByteArray bytes(54, '\0');
    // Writes at a raw offset without a bounds check, so an offset plus its field width must stay
    // within the 54 bytes.
    auto put32 = [&bytes](int offset, quint32 value) { qToLittleEndian<quint32>(value, bytes.data() + offset); };
    auto put16 = [&bytes](int offset, quint16 value) { qToLittleEndian<quint16>(value, bytes.data() + offset); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(size.width()));
    put32(22, quint32(size.height()));
    put16(26, 1);
    put16(28, 24);
    return bytes;
}

// A 1 x 1 GIF with `frames` frames (each a graphic control extension and one image).
QByteArray gifFrames(int frames)
{
    // fromHex skips the spaces, which only group the digits.
    QByteArray bytes = QByteArray::fromHex("474946383961010001008000 00ffffff000000");
    for (int i = 0; i < frames; ++i)
        bytes += QByteArray::fromHex("21f90400 0a000000 2c000000000100010000 0202440100");
    // Ends the stream. A GIF header holds no frame count, so a reader has to walk the blocks to
    // learn how many images there are.
    bytes += QByteArray::fromHex("3b");
    return bytes;
}

// An uncompressed true-colour TGA with the TGA 2.0 footer (the only kind Qt reads).
QByteArray tgaBytes(const QImage &source)
{
    // ARGB32 lets each row be read as QRgb values and keeps the colours free of premultiplied
    // alpha.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // uncompressed true colour
    qToLittleEndian<quint16>(quint16(image.width()), bytes.data() + 12);
    qToLittleEndian<quint16>(quint16(image.height()), bytes.data() + 14);
    bytes[16] = 32;
    // The origin bit matches the loop below, which writes row 0 first; without it the picture
    // would be read upside down.
    bytes[17] = 0x28; // top-left origin, 8 alpha bits
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // TGA stores 32-bit pixels as blue, green, red, alpha.
            bytes += char(qBlue(row[x]));
            bytes += char(qGreen(row[x]));
            bytes += char(qRed(row[x]));
            bytes += char(qAlpha(row[x]));
        }
    }
    // The footer is 26 bytes: two zero 4-byte offsets for absent optional areas, the 17-character
    // signature and a closing zero.
    bytes += QByteArray(8, '\0');
    bytes += QByteArray("TRUEVISION-XFILE.", 17);
    bytes += '\0';
    return bytes;
}

// The attributes go into the tag unescaped, so they must already be valid markup. The rectangle
// starts at the origin so that pixel (0, 0) of the raster is covered.
QByteArray svgDocument(const QString &sizeAttributes)
{
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" %1>"
                          "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"red\"/></svg>")
        .arg(sizeAttributes)
        .toUtf8();
}

} // namespace

class TestFileImport : public QObject
{
    Q_OBJECT
private slots:
    // These paths are never created, so the answer has to come from the name. photo.JPG is the
    // check that case is ignored; a.AVIF would be refused either way.
    void suffixSets()
    {
        QCOMPARE(imageSuffixes().size(), 17);
        QVERIFY(imageSuffixes().contains("jfif"));
        QVERIFY(imageSuffixes().contains("svgz"));
        QCOMPARE(textSuffixes(), QSet<QString>({"txt", "md", "log"}));
        QVERIFY(isQtReaderFile("/x/photo.JPG"));
        QVERIFY(isQtReaderFile("/x/a.tga"));
        for (const char *own : {"a.psd", "a.AVIF", "a.hdr", "a.exr", "a.svg", "a.svgz"})
            QVERIFY2(!isQtReaderFile(own), own);
    }

    void readsAndProbesQtFormats_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        const QImage source = corvana::test::patternImage(QSize(48, 32), 3);
        using corvana::test::encodeImage;
        QTest::newRow("png") << "picture.png" << encodeImage(source, "png");
        QTest::newRow("jpeg") << "picture.jpeg" << encodeImage(source, "jpg");
        QTest::newRow("bmp") << "picture.bmp" << encodeImage(source, "bmp");
        QTest::newRow("tiff") << "picture.tif" << encodeImage(source, "tiff");
        QTest::newRow("webp") << "picture.webp" << encodeImage(source, "webp");
        QTest::newRow("ico") << "picture.ico" << encodeImage(source, "ico");
        QTest::newRow("tga") << "picture.tga" << tgaBytes(source);
    }
    void readsAndProbesQtFormats()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        // Stops the row when encoding produced nothing, before the importer gets the blame.
        QVERIFY(!bytes.isEmpty());
        QTemporaryDir dir;
        const QString path = writeFile(dir, name, bytes);

        const ImageProbe probe = probeImageFile(path);
        QCOMPARE(probe.size, QSize(48, 32));
        QVERIFY(!probe.animated);
        QCOMPARE(probe.frameCount, 1);
        QCOMPARE(probe.scale, 1.0);
        const QImage decoded = decodeImageFile(path, true);
        QCOMPARE(decoded.size(), QSize(48, 32));
    }

    void hugeHeadersAreProbedWithoutDecoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("png") << "huge.png" << corvana::test::pngHeaderOnly(QSize(60000, 60000));
    }
    void hugeHeadersAreProbedWithoutDecoding()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const ImageProbe probe = probeImageFile(writeFile(dir, name, bytes));
        QCOMPARE(probe.size, QSize(60000, 60000));
        // 60000 x 60000 is 3.6 billion pixels, too many for a signed 32-bit int, so a budget check
        // that multiplied in int could go negative and pass.
        QVERIFY(!fitsRamBudget(probe.size, probe.frameCount));
    }

    void svgIsRasterisedAtItsLongerSide_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<QSize>("rasterSize");
        QTest::addColumn<double>("scale");
        // The longer side becomes 2048 and the other follows: 100 x 50 grows by 20.48 to 2048 x
        // 1024. The scale leads back from raster pixels to declared units, here 100 / 2048.
        QTest::newRow("100 x 50") << "width=\"100\" height=\"50\"" << QSize(2048, 1024) << 100.0 / 2048;
        QTest::newRow("view box only") << "viewBox=\"0 0 30 60\"" << QSize(1024, 2048) << 60.0 / 2048;
        QTest::newRow("no size, no view box") << "" << QSize(2048, 2048) << 1.0;
    }
    void svgIsRasterisedAtItsLongerSide()
    {
        QFETCH(QString, attributes);
        QFETCH(QSize, rasterSize);
        QFETCH(double, scale);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "drawing.svg", svgDocument(attributes));
        const ImageProbe probe = probeImageFile(path);
        QCOMPARE(probe.size, rasterSize);
        QCOMPARE(probe.scale, scale);
        const QImage image = decodeImageFile(path, false);
        // The decoded size must equal the probed one, so that a decision made on the probe holds
        // for the decode.
        QCOMPARE(image.size(), rasterSize);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // QColor built from a QRgb ignores alpha, so an undrawn pixel would compare as black and
        // still fail.
        QCOMPARE(QColor(image.pixel(0, 0)), QColor(Qt::red)); // drawn, not left transparent
    }

    // 4096 x 3 is halved, giving 1.5 for the short side. 100000 x 1 shrinks it to about 0.02,
    // which would round to 0 and make an empty image.
    void svgRenderSizeRoundsHalfAwayFromZero()
    {
        QCOMPARE(svgRenderSize(QSizeF(4096, 3)), QSize(2048, 2)); // 1.5 rounds up
        QCOMPARE(svgRenderSize(QSizeF(100000, 1)), QSize(2048, 1)); // never below 1
    }

    void unreadableFilesGiveNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // Qt's BMP reader refuses sides whose product is above 16384 squared at the header.
        QTest::newRow("bmp beyond the reader's limit") << "huge.bmp" << bmpHeaderOnly(QSize(60000, 60000));
        QTest::newRow("broken svg") << "broken.svg" << QByteArray("<svg");
        QTest::newRow("garbage png") << "garbage.png" << QByteArray("not an image at all");
        QTest::newRow("psd") << "layers.psd" << QByteArray("8BPS");
        QTest::newRow("hdr") << "sky.hdr" << QByteArray("#?RADIANCE\n");
        QTest::newRow("exr") << "render.exr" << QByteArray("\x76\x2f\x31\x01", 4);
        // The explicit length is needed because the data starts with a zero byte, where a plain C
        // string would end. The literal is split after \x14 because the following "f" would
        // otherwise be read as another hex digit.
        QTest::newRow("avif") << "photo.avif" << QByteArray("\0\0\0\x14" "ftypavif\0\0\0\0avif", 20);
    }
    void unreadableFilesGiveNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = writeFile(dir, name, bytes);
        // Failure shows only in the returned values. isValid accepts 0 x 0, so a failed probe must
        // carry a negative side, as a default QSize does.
        QVERIFY(!probeImageFile(path).size.isValid());
        QVERIFY(decodeImageFile(path, true).isNull());
    }

    void animatedGifsAreRecognised()
    {
        QTemporaryDir dir;
        const ImageProbe animated = probeImageFile(writeFile(dir, "two.gif", gifFrames(2)));
        QVERIFY(animated.animated);
        QCOMPARE(animated.frameCount, 2);
        QCOMPARE(animated.size, QSize(1, 1));
        // Takes bytes alone, so there is no file name to judge by.
        QVERIFY(isAnimatedImageData(gifFrames(3)));

        const ImageProbe still = probeImageFile(writeFile(dir, "one.gif", gifFrames(1)));
        QVERIFY(!still.animated);
        QCOMPARE(still.frameCount, 1);
        QVERIFY(!isAnimatedImageData(gifFrames(1)));
        QVERIFY(!isAnimatedImageData(corvana::test::encodeImage(corvana::test::patternImage(QSize(4, 4)), "png")));
    }

    void readsTextFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // The euro sign is outside Latin-1 and has a non-zero high byte in UTF-16, so a wrong
        // fallback or swapped byte order changes the text.
        const QString accented = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac");
        QByteArray utf16le("\xff\xfe", 2);
        QByteArray utf16be("\xfe\xff", 2);
        // Each character here fits one UTF-16 unit, so splitting it into two bytes is enough.
        for (QChar c : accented) {
            const char lo = char(c.unicode() & 0xff);
            const char hi = char(c.unicode() >> 8);
            utf16le += lo;
            utf16le += hi;
            utf16be += hi;
            utf16be += lo;
        }
        QTest::newRow("plain utf-8") << accented.toUtf8() << accented;
        QTest::newRow("utf-8 with mark") << QByteArray("\xef\xbb\xbf") + accented.toUtf8() << accented;
        QTest::newRow("utf-16 le with mark") << utf16le << accented;
        QTest::newRow("utf-16 be with mark") << utf16be << accented;
        // 0xe9 would open a three-byte UTF-8 sequence, but a space follows, so the whole text is
        // expected to be read as Latin-1.
        QTest::newRow("invalid utf-8 is latin-1") << QByteArray("caf\xe9 cr\xe8me") << QString::fromLatin1("caf\xe9 cr\xe8me");
        // CRLF and a lone CR each become one newline, and newlines at the end are dropped.
        QTest::newRow("line ends") << QByteArray("a\r\nb\rc\n\n") << QString("a\nb\nc");
        QTest::newRow("only newlines") << QByteArray("\n\r\n") << QString("");
    }
    void readsTextFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString read = readTextFile(writeFile(dir, "note.txt", bytes));
        QCOMPARE(read, text);
        // QCOMPARE treats null and empty strings as equal, so the "only newlines" row needs this
        // check to tell empty text from a failed read.
        QVERIFY(!read.isNull());
    }

    // The limit counts bytes and is inclusive: 1048576 is read and one more gives a null string. A
    // missing file gives null too, so the result alone does not tell the two apart, while an empty
    // file is a success and gives an empty, non-null string.
    void textSizeLimitIsOneMebibyte()
    {
        QTemporaryDir dir;
        const QString exact = readTextFile(writeFile(dir, "exact.txt", QByteArray(1048576, 'x')));
        QCOMPARE(exact.size(), 1048576);
        QVERIFY(readTextFile(writeFile(dir, "over.txt", QByteArray(1048577, 'x'))).isNull());
        QVERIFY(readTextFile(dir.filePath("missing.txt")).isNull());

        const QString empty = readTextFile(writeFile(dir, "empty.txt", QByteArray()));
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
    }
};

// The moc output is included below because a Q_OBJECT class declared in a .cpp file needs its
// meta-object code in the same translation unit.
CORVANA_TEST_MAIN(TestFileImport)
#include "tst_fileimport.moc"
