// High-dynamic-range stills: the tone curve on its defining values, OpenEXR files written
// by tinyexr's own saver (half and float samples, ZIP) and Radiance files written by
// stb's writer, decoded to those values; refusals, header-first size limits, and damaged
// or truncated files.
#include "TestMain.h"

#include "render/HdrExrDecoder.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <stb_image_write.h>
#include <tinyexr.h>

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using Pixels = QList<quint32>; // 0xRRGGBBAA, row by row

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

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

struct ExrChannelData
{
    const char *name;
    std::vector<float> samples;
};

// An OpenEXR file written by tinyexr: float samples stored as `storedType` (half or float).
QByteArray writeExr(int width, int height, std::vector<ExrChannelData> channels, int storedType,
                    int compression = TINYEXR_COMPRESSIONTYPE_ZIP)
{
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    const int n = int(channels.size());
    std::vector<EXRChannelInfo> infos(static_cast<size_t>(n));
    std::vector<int> given(static_cast<size_t>(n), TINYEXR_PIXELTYPE_FLOAT);
    std::vector<int> stored(static_cast<size_t>(n), storedType);
    std::vector<unsigned char *> planes(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::strncpy(infos[size_t(i)].name, channels[size_t(i)].name, 255);
        planes[size_t(i)] = reinterpret_cast<unsigned char *>(channels[size_t(i)].samples.data());
    }
    header.num_channels = n;
    header.channels = infos.data();
    header.pixel_types = given.data();
    header.requested_pixel_types = stored.data();
    header.compression_type = compression;
    image.num_channels = n;
    image.images = planes.data();
    image.width = width;
    image.height = height;
    unsigned char *memory = nullptr;
    const char *error = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (error)
        FreeEXRErrorMessage(error);
    QByteArray out(reinterpret_cast<const char *>(memory), qsizetype(size));
    std::free(memory);
    return out;
}

void appendBytes(void *context, void *data, int size)
{
    static_cast<QByteArray *>(context)->append(static_cast<const char *>(data), size);
}

// A Radiance file written by stb (run-length encoded RGBE rows).
QByteArray writeHdr(int width, int height, const std::vector<float> &rgb)
{
    QByteArray out;
    stbi_write_hdr_to_func(appendBytes, &out, width, height, 3, rgb.data());
    return out;
}

// The 14 values of the tone table, as red, green and blue of one pixel each.
const std::vector<float> kColourValues = {0.0f, 1.0f, 1e30f, -1.0f, kNaN, kInf, 0.5f, 2.0f};
const Pixels kColourBytes = {0x000000ff, 0xbababaff, 0xffffffff, 0x000000ff,
                             0x000000ff, 0xffffffff, 0x9b9b9bff, 0xd4d4d4ff};

QByteArray writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    file.write(bytes);
    return path.toUtf8();
}

// The data window of an EXR header, patched to `width` x `height`.
QByteArray withDataWindow(QByteArray exr, int width, int height)
{
    const QByteArray key("dataWindow\0box2i\0", 17);
    const int at = int(exr.indexOf(key));
    if (at < 0)
        return QByteArray();
    char *box = exr.data() + at + key.size() + 4;
    const qint32 values[4] = {0, 0, width - 1, height - 1};
    std::memcpy(box, values, sizeof values);
    return exr;
}

} // namespace

class TestHdrExr : public QObject
{
    Q_OBJECT
private slots:
    void toneCurve_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("colour");
        QTest::addColumn<int>("alpha");
        QTest::newRow("0") << 0.0f << 0 << 0;
        QTest::newRow("1") << 1.0f << 186 << 255;
        QTest::newRow("0.5") << 0.5f << 155 << 128;
        QTest::newRow("2") << 2.0f << 212 << 255;
        QTest::newRow("0.25") << 0.25f << 123 << 64;
        QTest::newRow("huge") << 1e30f << 255 << 255;
        QTest::newRow("largest float") << FLT_MAX << 255 << 255;
        QTest::newRow("negative") << -1.0f << 0 << 0;
        QTest::newRow("negative huge") << -1e30f << 0 << 0;
        QTest::newRow("NaN") << kNaN << 0 << 0;
        QTest::newRow("+Inf") << kInf << 255 << 255;
        QTest::newRow("-Inf") << -kInf << 0 << 0;
        QTest::newRow("smallest positive") << std::numeric_limits<float>::denorm_min() << 0 << 0;
    }

    void toneCurve()
    {
        QFETCH(float, value);
        QFETCH(int, colour);
        QFETCH(int, alpha);
        QCOMPARE(int(toneMapChannel(value)), colour);
        QCOMPARE(int(toneMapAlpha(value)), alpha);
        // Through a whole image: three channels are opaque, the fourth is alpha.
        const float rgb[3] = {value, value, value};
        QCOMPARE(pixelsOf(toneMapFloatImage(rgb, 1, 1, 3)),
                 Pixels{quint32(colour) << 24 | quint32(colour) << 16 | quint32(colour) << 8 | 0xff});
        const float rgba[4] = {0.0f, 1.0f, value, value};
        QCOMPARE(pixelsOf(toneMapFloatImage(rgba, 1, 1, 4)),
                 Pixels{0x00ba0000u | quint32(colour) << 8 | quint32(alpha)});
    }

    void toneCurveFollowsItsFormulaAtEveryStep()
    {
        // (x / (x + 1)) ^ (1 / 2.2) in single precision, scaled and rounded: the curve's
        // tables must give exactly this, also at the floats around each step where
        // rounding makes it fall back by one.
        const auto formula = [](float x) {
            const float t = ::powf(x / (x + 1.0f), 0.45454544f);
            return int(std::min(t * 255.0f + 0.5f, 255.0f));
        };
        int checked = 0;
        quint32 bits = 1;
        for (int k = 1; k < 256; ++k) {
            // The first float of step k.
            quint32 low = bits, high = 0x7f7fffff;
            while (low < high) {
                const quint32 mid = low + (high - low) / 2;
                float x;
                std::memcpy(&x, &mid, 4);
                if (formula(x) >= k)
                    high = mid;
                else
                    low = mid + 1;
            }
            for (quint32 b = low - qMin<quint32>(low - 1, 40); b <= low + 40; ++b) {
                float x;
                std::memcpy(&x, &b, 4);
                QCOMPARE(int(toneMapChannel(x)), formula(x));
                ++checked;
            }
            bits = low;
        }
        QRandomGenerator random(113);
        for (int i = 0; i < 200000; ++i) {
            const quint32 b = random.bounded(1u, 0x7f7fffffu);
            float x;
            std::memcpy(&x, &b, 4);
            QCOMPARE(int(toneMapChannel(x)), formula(x));
        }
        QVERIFY(checked > 255 * 40);
        // The values where this machine's single-precision arithmetic falls back.
        for (float x : {0.466420829f, 1.11183572f, 3.35692644f, 7.86649084f})
            QCOMPARE(int(toneMapChannel(x)), formula(x));
    }

    void exrFilesDecodeToTheToneTable_data()
    {
        QTest::addColumn<int>("storedType");
        QTest::newRow("half, ZIP") << int(TINYEXR_PIXELTYPE_HALF);
        QTest::newRow("float, ZIP") << int(TINYEXR_PIXELTYPE_FLOAT);
    }

    void exrFilesDecodeToTheToneTable()
    {
        QFETCH(int, storedType);
        // One pixel per table value; half samples cannot hold 1e30, so 60000 stands in.
        std::vector<float> values = kColourValues;
        if (storedType == TINYEXR_PIXELTYPE_HALF)
            values[2] = 60000.0f;
        const int width = int(values.size());
        std::vector<float> alpha = {1.0f, 0.5f, 2.0f, -1.0f, kNaN, kInf, 0.0f, 1.0f};
        const QByteArray exr =
            writeExr(width, 1, {{"A", alpha}, {"B", values}, {"G", values}, {"R", values}}, storedType);
        QVERIFY(isExrData(exr));
        QCOMPARE(exrImageSize(exr), QSize(width, 1));
        const QImage image = decodeExrImage(exr);
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        Pixels expected = kColourBytes;
        const QList<int> alphaBytes = {255, 128, 255, 0, 0, 255, 0, 255};
        for (int i = 0; i < expected.size(); ++i)
            expected[i] = (expected[i] & 0xffffff00u) | quint32(alphaBytes[i]);
        QCOMPARE(pixelsOf(image), expected);

        // Without an alpha channel every pixel is opaque; a single channel is grey with
        // the same value as alpha.
        const QByteArray rgb = writeExr(width, 1, {{"B", values}, {"G", values}, {"R", values}}, storedType);
        QCOMPARE(pixelsOf(decodeExrImage(rgb)), kColourBytes);
        const QByteArray grey = writeExr(2, 1, {{"Y", {1.0f, 0.5f}}}, storedType);
        QCOMPARE(pixelsOf(decodeExrImage(grey)), (Pixels{0xbababaff, 0x9b9b9b80}));
        // Colour channels missing: refused.
        QVERIFY(decodeExrImage(writeExr(2, 1, {{"G", {1, 1}}, {"R", {1, 1}}}, storedType)).isNull());

        // Through the file path, the suffix in any case.
        QTemporaryDir dir;
        QCOMPARE(pixelsOf(loadHdrOrExrImage(QString::fromUtf8(writeFile(dir, "light.EXR", exr)))), expected);
        QCOMPARE(pixelsOf(decodeImageFile(QString::fromUtf8(writeFile(dir, "light.exr", exr)), false)), expected);
    }

    void largerExrRowsSpreadOverTheCores()
    {
        // 700 x 500: enough rows to be split into bands.
        const int width = 700, height = 500;
        std::vector<float> r(size_t(width * height)), g(r.size()), b(r.size());
        for (int i = 0; i < width * height; ++i) {
            r[size_t(i)] = float(i % width) / 100.0f;
            g[size_t(i)] = float(i / width) / 50.0f;
            b[size_t(i)] = 1.0f;
        }
        const QImage image = decodeExrImage(writeExr(width, height, {{"B", b}, {"G", g}, {"R", r}},
                                                     TINYEXR_PIXELTYPE_FLOAT));
        QCOMPARE(image.size(), QSize(width, height));
        QCOMPARE(image.pixel(100, 0), qRgb(186, 0, 186));
        QCOMPARE(image.pixel(0, 499), qRgb(0, toneMapChannel(499 / 50.0f), 186));
    }

    void hdrFilesDecodeToTheToneTable()
    {
        // RGBE holds 0, 1 and a huge value exactly enough.
        const std::vector<float> rgb = {0, 0, 0, 1, 1, 1, 1e30f, 1e30f, 1e30f, 0.5f, 0.5f, 0.5f};
        const QByteArray hdr = writeHdr(2, 2, rgb);
        QVERIFY(isHdrData(hdr));
        QCOMPARE(hdrImageSize(hdr), QSize(2, 2));
        const Pixels expected = {0x000000ff, 0xbababaff, 0xffffffff, 0x9b9b9bff};
        QCOMPARE(pixelsOf(decodeHdrImage(hdr)), expected);
        QTemporaryDir dir;
        QCOMPARE(pixelsOf(loadHdrOrExrImage(QString::fromUtf8(writeFile(dir, "SKY.HDR", hdr)))), expected);
        QCOMPARE(pixelsOf(decodeImageFile(QString::fromUtf8(writeFile(dir, "sky.hdr", hdr)), false)), expected);
    }

    void refusals()
    {
        QTemporaryDir dir;
        // PNG bytes in a .hdr file: stb's float loader would take them, the decoder does not.
        QImage png(4, 4, QImage::Format_RGBA8888);
        png.fill(Qt::red);
        QByteArray pngBytes;
        QBuffer buffer(&pngBytes);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
        QVERIFY(loadHdrOrExrImage(QString::fromUtf8(writeFile(dir, "photo.hdr", pngBytes))).isNull());
        QVERIFY(decodeHdrImage(pngBytes).isNull());
        QVERIFY(!isHdrData(pngBytes));
        QVERIFY(decodeHdrImage(QByteArray("#?RADIANCE\n")).isNull());
        // An empty .exr, and one that cannot be opened.
        QVERIFY(loadHdrOrExrImage(QString::fromUtf8(writeFile(dir, "empty.exr", QByteArray()))).isNull());
        QVERIFY(decodeExrImage(QByteArray()).isNull());
        QVERIFY(loadHdrOrExrImage(dir.filePath("missing.exr")).isNull());
        QVERIFY(decodeExrImage(pngBytes).isNull());
        QVERIFY(!exrImageSize(pngBytes).isValid());
    }

    void sizesComeFromTheHeaderBeforeAnyDecoding()
    {
        const QByteArray exr = writeExr(4, 3, {{"B", std::vector<float>(12, 1.0f)},
                                               {"G", std::vector<float>(12, 1.0f)},
                                               {"R", std::vector<float>(12, 1.0f)}},
                                        TINYEXR_PIXELTYPE_HALF);
        // 20000 x 20000 announced over 12 pixels of data: above 268,435,456 pixels, refused
        // by the header (no 6.4 GB of floats, no 1.6 GB result under the sanitizer).
        const QByteArray huge = withDataWindow(exr, 20000, 20000);
        QCOMPARE(exrImageSize(huge), QSize(20000, 20000));
        QVERIFY(decodeExrImage(huge).isNull());
        // 8000 x 6000 fits the pixel limit; with a decode budget of 64 MB the halves and the
        // result (48,000,000 x 10 bytes) do not.
        const QByteArray large = withDataWindow(exr, 8000, 6000);
        DecodeBudget::setDefaultLimit(64 * 1024 * 1024);
        QVERIFY(decodeExrImage(large).isNull());
        // 4 x 3: 6 x 12 bytes of halves plus 48 of pixels fit a budget of exactly 120 bytes.
        DecodeBudget::setDefaultLimit(120);
        QCOMPARE(decodeExrImage(exr).size(), QSize(4, 3));
        DecodeBudget::setDefaultLimit(119);
        QVERIFY(decodeExrImage(exr).isNull());

        const QByteArray hdr = writeHdr(4, 3, std::vector<float>(36, 1.0f));
        // 4 x 3 x 3 floats (144 bytes) plus 48 bytes of pixels.
        DecodeBudget::setDefaultLimit(192);
        QCOMPARE(decodeHdrImage(hdr).size(), QSize(4, 3));
        DecodeBudget::setDefaultLimit(191);
        QVERIFY(decodeHdrImage(hdr).isNull());
        DecodeBudget::setDefaultLimit(0);

        // A Radiance header announcing 20000 x 20000 over two rows of data.
        QByteArray bigHdr = hdr;
        bigHdr.replace("-Y 3 +X 4", "-Y 20000 +X 20000");
        QCOMPARE(hdrImageSize(bigHdr), QSize(20000, 20000));
        QVERIFY(decodeHdrImage(bigHdr).isNull());
    }

    void truncationsAndByteFlipsNeverCrash()
    {
        std::vector<float> values = {0.0f, 1.0f, 0.5f, 2.0f, 4.0f, 0.25f};
        const QList<QByteArray> exrs = {
            writeExr(3, 2, {{"A", values}, {"B", values}, {"G", values}, {"R", values}}, TINYEXR_PIXELTYPE_HALF),
            writeExr(3, 2, {{"B", values}, {"G", values}, {"R", values}}, TINYEXR_PIXELTYPE_FLOAT),
            writeExr(3, 2, {{"Y", values}}, TINYEXR_PIXELTYPE_HALF, TINYEXR_COMPRESSIONTYPE_NONE),
        };
        const QByteArray hdr = writeHdr(3, 2, std::vector<float>(18, 0.75f));
        for (const QByteArray &exr : exrs) {
            QVERIFY(!decodeExrImage(exr).isNull());
            for (int length = 0; length < exr.size(); ++length) {
                const QImage image = decodeExrImage(exr.left(length));
                QVERIFY(image.isNull() || image.size() == QSize(3, 2));
                exrImageSize(exr.left(length));
            }
        }
        QVERIFY(!decodeHdrImage(hdr).isNull());
        for (int length = 0; length < hdr.size(); ++length) {
            const QImage image = decodeHdrImage(hdr.left(length));
            QVERIFY(image.isNull() || image.size() == QSize(3, 2));
        }
        QRandomGenerator random(47);
        QList<QByteArray> all = exrs;
        all.append(hdr);
        for (const QByteArray &file : std::as_const(all)) {
            for (int round = 0; round < 300; ++round) {
                QByteArray damaged = file;
                const int flips = 1 + random.bounded(3);
                for (int i = 0; i < flips; ++i)
                    damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
                const QImage image = isExrData(file) ? decodeExrImage(damaged) : decodeHdrImage(damaged);
                QVERIFY(image.isNull() || image.format() == QImage::Format_RGBA8888);
            }
        }
    }
};

CORVANA_TEST_MAIN(TestHdrExr)
#include "tst_hdrexr.moc"
