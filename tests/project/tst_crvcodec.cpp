/*
 * Tests CrvCodec by building small image files in memory, passing them through the probe, decode
 * and encode calls, and checking the shape, size and pixels that come back. A decode result has
 * one of three shapes: full (one image), cold (a mip chain whose largest levels are left null) or
 * empty (refused or unreadable). Some tests also take permits from the process-wide decode
 * semaphore, so each of them has to hand back what it took before the next one runs. Table-driven
 * tests pair a `_data` slot, which fills the rows, with a slot of the same name that runs once per
 * row.
 */
#include "TestMain.h"

#include "TestImages.h"

#include "items/MipChain.h"
#include "project/CrvCodec.h"

#include <QBuffer>
#include <QImageReader>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent>

using namespace corvana::test;

namespace {

// The bytes are built on the first call and kept for the life of the process, so further calls
// cost no second encode of 48 million pixels.
QByteArray largeJpeg()
{
    static const QByteArray bytes = [] {
        QImage image(8000, 6000, QImage::Format_RGB32);
        image.fill(QColor(40, 90, 160));
        QPainter painter(&image);
        painter.fillRect(QRect(1000, 1000, 3000, 2000), QColor(220, 200, 40));
        // Painting has to be finished before the image is encoded, because the painter stays in
        // scope until after the return expression has run.
        painter.end();
        return encodeImage(image, "jpg", 80);
    }();
    return bytes;
}

// A TGA without the TGA 2.0 footer (as most programs write it): the 18-byte header for
// `type` (3 raw grey, 10 run-length true colour, ...) at `bits` per pixel, then `body`.
QByteArray tgaFile(int type, int bits, QSize size, const QByteArray &body)
{
    QByteArray tga(18, '\0');
    tga[2] = char(type);
    // Sizes are stored low byte first: a width of 3000 (0x0BB8) gives 0xB8 here and 0x0B in the
    // next byte. Each side has 16 bits, so `size` must stay within 65535.
    tga[12] = char(size.width() & 0xff);
    tga[13] = char(size.width() >> 8);
    tga[14] = char(size.height() & 0xff);
    tga[15] = char(size.height() >> 8);
    tga[16] = char(bits);
    tga[17] = 0x20; // the first row is the top one
    return tga + body;
}

// Holds every permit of the full-decode semaphore until released.
struct AllPermitsHeld
{
    // Blocks until all three permits are free, so a permit that an earlier test failed to return
    // would hang the run here.
    AllPermitsHeld() { decodeSemaphore().acquire(3); }
    // Releases only what is still held. After one releaseOne() that is two, which brings the total
    // returned to three, also when a failed check leaves the test early.
    ~AllPermitsHeld() { decodeSemaphore().release(held); }
    void releaseOne()
    {
        // The count drops along with the release, or the destructor would return the same permit
        // again and leave the semaphore with more than three. Call this at most three times per
        // object.
        --held;
        decodeSemaphore().release(1);
    }
    int held = 3;
};

} // namespace

class TestCrvCodec : public QObject
{
    Q_OBJECT
private slots:
    void probeAndDecodeFollowTheExifFlag()
    {
        // EXIF orientation 6 is a quarter turn, so the 40x20 pixels stored in the file stand
        // upright as 20x40. Probe and decode must agree on the size for the same flag value, since
        // a caller may lay things out from the probe alone.
        const QByteArray bytes = withExifOrientation(encodeImage(patternImage(QSize(40, 20), 1), "jpg"), 6);
        QCOMPARE(CrvCodec::probeSize(bytes, false), QSize(40, 20));
        QCOMPARE(CrvCodec::probeSize(bytes, true), QSize(20, 40));
        const CrvDecodedImage upright = CrvCodec::decode(bytes, true);
        QVERIFY(upright.isFull());
        QCOMPARE(upright.image.size(), QSize(20, 40));
        QCOMPARE(upright.image.format(), QImage::Format_RGBA8888);
        QVERIFY(upright.sourceFormat != 0);
        QCOMPARE(CrvCodec::decode(bytes, false).image.size(), QSize(40, 20));
    }

    void losslessBytesDecodeToTheSamePixels()
    {
        const EncodedPattern pattern = losslessPattern(QSize(37, 21), 3);
        const CrvDecodedImage decoded = CrvCodec::decode(pattern.png, false);
        QVERIFY(decoded.isFull());
        QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
        QCOMPARE(decoded.image, pattern.pixels);
        QVERIFY(decoded.sourceFormat != QImage::Format_Invalid);
        // A full result leaves the fields of the cold shape unset: no separate full size and no
        // mip levels.
        QVERIFY(!decoded.fullSize.isValid());
        QVERIFY(decoded.mips.empty());
    }

    void unreadableBytesGiveAnEmptyResult()
    {
        const QByteArray garbage("this is not an image at all");
        QVERIFY(!CrvCodec::probeSize(garbage, false).isValid());
        const CrvDecodedImage full = CrvCodec::decode(garbage, false);
        QVERIFY(full.isEmpty());
        // Zero is QImage::Format_Invalid, so an empty result carries no source format either.
        QCOMPARE(full.sourceFormat, 0);
        QVERIFY(CrvCodec::decodeCold(garbage, 256, true, false).isEmpty());
        QVERIFY(CrvCodec::decode(QByteArray(), false).isEmpty());
    }

    void imagesOverTheBudgetAreRefusedBeforeDecoding()
    {
        // 100000 x 100000 is ten billion pixels, about 40 GB at four bytes each. The probe still
        // reports the size; only the decodes refuse it.
        const QByteArray header = pngHeaderOnly(QSize(100000, 100000));
        QCOMPARE(CrvCodec::probeSize(header, false), QSize(100000, 100000));
        const char *warning = "CrvCodec: 100000x100000 image exceeds the RAM budget - not decoded";
        // Each ignoreMessage() call covers one message, and the test fails if that message never
        // comes. It is therefore set up again before the second decode, which must warn as well.
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(CrvCodec::decode(header, false).isEmpty());
        QTest::ignoreMessage(QtWarningMsg, warning);
        QVERIFY(CrvCodec::decodeCold(header, 512, true, false).isEmpty());
    }

    // TGA has no length field: a header claiming more pixels than the file can hold is
    // refused by the probe and the decode alike, before any pixels are allocated, while
    // files that hold their pixels still decode.
    void tgaClaimsMustFitTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // invalid: refused
        const QSize claim(3000, 2000);
        QTest::newRow("raw grey, two bytes of pixels") << tgaFile(3, 8, claim, QByteArray(2, '\x80')) << QSize();
        // The body holds 59,999 of the 60,000 bytes needed, yet with its 18-byte header the file
        // is 60,017 bytes long. A check that compared the pixel count with the whole file length
        // would let this through.
        QTest::newRow("raw grey, one byte short")
            << tgaFile(3, 8, QSize(300, 200), QByteArray(300 * 200 - 1, '\x80')) << QSize();
        // One run-length packet of 128 pixels, where the claim needs 46,875.
        QTest::newRow("run-length colour, one packet")
            << tgaFile(10, 32, claim, QByteArray("\xff\x10\x20\x30\xff", 5)) << QSize();
        // Found by fuzzing: 20 bytes claiming 30358 x 16390 grey pixels.
        QTest::newRow("fuzzed grey header") << QByteArray::fromBase64("AAADIGZ0ABAAbQG3lnYGQAgAAAA=") << QSize();
        QTest::newRow("raw grey, whole") << tgaFile(3, 8, QSize(300, 200), QByteArray(300 * 200, '\x80'))
                                         << QSize(300, 200);
        QTest::newRow("run-length colour, whole") << rleTgaFile(QSize(300, 200), 2) << QSize(300, 200);
        // Long runs of one colour: 128 pixels in every five bytes.
        QByteArray runs;
        // 3000 x 2000 / 128 is exactly 46,875 packets, or 234,375 bytes for pixels that take
        // 24,000,000 unpacked. The size check must allow for this best case of run-length packing;
        // comparing with the unpacked size would refuse a valid file.
        for (int i = 0; i < 3000 * 2000 / 128; ++i)
            runs.append("\xff\x10\x20\x30\xff", 5);
        QTest::newRow("run-length colour, one colour") << tgaFile(10, 32, claim, runs) << claim;
    }
    void tgaClaimsMustFitTheFile()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        // For refused rows `size` is the invalid QSize(), which is also what the probe has to
        // return, so one comparison serves both kinds of row.
        QCOMPARE(CrvCodec::probeSize(bytes, false), size);
        const CrvDecodedImage decoded = CrvCodec::decode(bytes, false);
        if (!size.isValid()) {
            QVERIFY(decoded.isEmpty());
            return;
        }
        QVERIFY(decoded.isFull());
        QCOMPARE(decoded.image.size(), size);
    }

    void largeJpegDecodesColdThroughTheScaledPath()
    {
        const QByteArray bytes = largeJpeg();
        // The longest side halves from 8000 to 4000, 2000, 1000 and 500, so level 4 is the first
        // within 512.
        QCOMPARE(mipLevelsFor(QSize(8000, 6000), 512), 4);
        // With every full-decode permit taken, only a path that needs none can finish.
        AllPermitsHeld permits;
        // The decode runs on a worker because the GUI thread never waits for permits, so calling
        // it directly would prove nothing. If it did need a permit, result() below would block
        // forever instead of failing.
        QFuture<CrvDecodedImage> future = QtConcurrent::run([&] { return CrvCodec::decodeCold(bytes, 512, true, false); });
        const CrvDecodedImage cold = future.result();
        QVERIFY(cold.isCold());
        QCOMPARE(cold.fullSize, QSize(8000, 6000));
        QCOMPARE(cold.firstResidentLevel, 4);
        QCOMPARE(int(cold.mips.size()), mipLevelCount(QSize(8000, 6000)));
        // Levels above the resident one keep null places in the chain, so that an index into
        // `mips` is always the level number.
        for (int i = 0; i < 4; ++i)
            QVERIFY(cold.mips[size_t(i)].isNull());
        QCOMPARE(cold.mips[4].size(), QSize(500, 375));
        QCOMPARE(cold.mips[4].format(), QImage::Format_RGBA8888);
        QCOMPARE(cold.mips.back().size(), mipLevelSize(QSize(8000, 6000), 6));
        QByteArray copy = bytes;
        QBuffer buffer(&copy);
        // The source format is the one the decoder reports for the file, not the RGBA8888 that the
        // levels are converted to.
        QCOMPARE(cold.sourceFormat, int(QImageReader(&buffer).imageFormat()));
        // The yellow block sits where it does in the full image.
        QVERIFY(QColor(cold.mips[4].pixel(150, 120)).red() > 180);
        QVERIFY(QColor(cold.mips[4].pixel(20, 20)).red() < 100);

        // The level the decoder gives directly is the smooth halving of its 1/8 decode,
        // within one grey level.
        QBuffer eighthBuffer(&copy);
        QImageReader eighthReader(&eighthBuffer);
        // Must be set before read(). 1000x750 is exactly one eighth of each side, and the smooth
        // scaling below halves it to the size of level 4.
        eighthReader.setScaledSize(QSize(1000, 750));
        const QImage expected = eighthReader.read()
                                    .convertToFormat(QImage::Format_RGBA8888)
                                    .scaled(QSize(500, 375), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGB32);
        // Both sides are compared as RGB32, so only the three colour channels count.
        const QImage actual = cold.mips[4].convertToFormat(QImage::Format_RGB32);
        QCOMPARE(actual.size(), expected.size());
        int worst = 0;
        for (int y = 0; y < actual.height(); ++y) {
            for (int x = 0; x < actual.width(); ++x) {
                const QRgb a = actual.pixel(x, y);
                const QRgb e = expected.pixel(x, y);
                worst = qMax(worst, qMax(qAbs(qRed(a) - qRed(e)),
                                         qMax(qAbs(qGreen(a) - qGreen(e)), qAbs(qBlue(a) - qBlue(e)))));
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QStringLiteral("worst channel difference %1").arg(worst)));
    }

    void fullDecodesOnWorkersShareThreePermits()
    {
        const QByteArray png = encodeImage(patternImage(QSize(600, 400), 3), "png");
        AllPermitsHeld permits;
        QFuture<CrvDecodedImage> future = QtConcurrent::run([&] { return CrvCodec::decodeCold(png, 128, true, false); });
        // Gives the worker time to reach the semaphore. A decode this small would normally be done
        // well within 300 ms if it did not have to wait.
        QTest::qWait(300);
        QVERIFY(!future.isFinished()); // waiting for a permit
        permits.releaseOne();
        const CrvDecodedImage cold = future.result();
        QVERIFY(cold.isCold());
        QCOMPARE(cold.firstResidentLevel, mipLevelForFloor(QSize(600, 400), 128));
        // The test still holds two permits, so the one available is the one the worker took and
        // returned before its result was published.
        QCOMPARE(decodeSemaphore().available(), 1); // the worker gave its permit back
    }

    // Every permit is held by this same thread, so a decode that waited for one here would
    // deadlock.
    void guiThreadDecodesNeverWaitForPermits()
    {
        const QByteArray png = encodeImage(patternImage(QSize(600, 400), 3), "png");
        AllPermitsHeld permits;
        QVERIFY(CrvCodec::decode(png, false).isFull());
        QVERIFY(CrvCodec::decodeCold(png, 128, true, false).isCold());
    }

    void coldDecodeShapes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maxDim");
        QTest::addColumn<bool>("allowFull");
        QTest::addColumn<QString>("shape");
        // A side over 16384 gets no cold chain, so the outcome depends on `allowFull` alone. The
        // same goes for an image that already fits the floor and for a floor of 0, which means no
        // floor.
        QTest::newRow("long thin, no full") << QSize(20000, 100) << 512 << false << "empty";
        QTest::newRow("long thin, full allowed") << QSize(20000, 100) << 512 << true << "full";
        QTest::newRow("fits, full allowed") << QSize(300, 200) << 512 << true << "full";
        QTest::newRow("fits, no full") << QSize(300, 200) << 512 << false << "empty";
        QTest::newRow("no floor") << QSize(900, 600) << 0 << true << "full";
        QTest::newRow("no floor, no full") << QSize(900, 600) << 0 << false << "empty";
        // 900x600 halves to 450x300 and then 225x150, the first level within 256. A cold result is
        // possible here even though full ones are not allowed.
        QTest::newRow("larger than the floor") << QSize(900, 600) << 256 << false << "cold";
    }
    void coldDecodeShapes()
    {
        QFETCH(QSize, size);
        QFETCH(int, maxDim);
        QFETCH(bool, allowFull);
        QFETCH(QString, shape);
        const QByteArray png = encodeImage(patternImage(size, 1), "png");
        const CrvDecodedImage result = CrvCodec::decodeCold(png, maxDim, allowFull, false);
        QCOMPARE(result.isFull(), shape == "full");
        QCOMPARE(result.isCold(), shape == "cold");
        QCOMPARE(result.isEmpty(), shape == "empty");
        if (result.isFull())
            QCOMPARE(result.image.size(), size);
        if (result.isCold()) {
            QCOMPARE(result.fullSize, size);
            QVERIFY(result.firstResidentLevel >= 1);
            QVERIFY(qMax(result.mips[size_t(result.firstResidentLevel)].width(),
                         result.mips[size_t(result.firstResidentLevel)].height())
                    <= maxDim);
        }
    }

    void firstResidentLevel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("floor");
        QTest::addColumn<int>("level");
        QTest::newRow("8000x6000 under 512") << QSize(8000, 6000) << 512 << 4;
        QTest::newRow("600x400 under 512") << QSize(600, 400) << 512 << 1;
        // -1 means that no cold level applies: the image already fits, is too long on one side, or
        // has no valid size.
        QTest::newRow("fits the floor") << QSize(500, 500) << 512 << -1;
        QTest::newRow("over 16384") << QSize(20000, 100) << 512 << -1;
        QTest::newRow("invalid") << QSize() << 512 << -1;
    }
    void firstResidentLevel()
    {
        QFETCH(QSize, size);
        QFETCH(int, floor);
        QFETCH(int, level);
        QCOMPARE(mipLevelsFor(size, floor), level);
    }

    void assemblyRefusesIncompleteChains()
    {
        const QSize size(600, 400);
        MipChain chain = buildMipChain(patternImage(size, 2));
        // Lacks only the smallest level; a chain must run down to its last level to be accepted.
        MipChain shortChain(chain.begin(), chain.end() - 1);
        QVERIFY(assembleMipChain(size, QImage::Format_RGB32, std::move(shortChain), 1).isEmpty());
        MipChain holed = chain;
        // Level 1 is the first resident level passed in, so it may not be null.
        holed[1] = QImage();
        QVERIFY(assembleMipChain(size, QImage::Format_RGB32, std::move(holed), 1).isEmpty());
        // This call moves `chain` itself, so it has to come after the copies above are taken.
        const CrvDecodedImage cold = assembleMipChain(size, QImage::Format_RGB32, std::move(chain), 1);
        QVERIFY(cold.isCold());
        QVERIFY(cold.mips[0].isNull());
        QCOMPARE(cold.sourceFormat, int(QImage::Format_RGB32));
    }

    void storedBytesForSnapshotRecords_data()
    {
        QTest::addColumn<bool>("withPixels");
        QTest::addColumn<QString>("sourceFormat");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("sourceBytesKept");
        // Source bytes are kept as they are when the preference is "source" or equals the source
        // format, and also when there are no pixels to encode from. Otherwise the pixels are
        // encoded in the preferred format, with png standing in when "source" is asked for but no
        // source exists.
        QTest::newRow("png source, png") << true << "png" << "png" << "png" << true;
        QTest::newRow("jpg source, tif") << true << "jpg" << "tif" << "tif" << false;
        QTest::newRow("jpg source, source") << true << "jpg" << "source" << "jpg" << true;
        QTest::newRow("jpg source, png") << true << "jpg" << "png" << "png" << false;
        QTest::newRow("pixels only, source") << true << "" << "source" << "png" << false;
        // Without pixels the png preference cannot be met, so the jpg bytes are written and
        // reported as jpg.
        QTest::newRow("cold, png") << false << "jpg" << "png" << "jpg" << true;
        QTest::newRow("nothing at all") << false << "" << "png" << "png" << false;
    }
    void storedBytesForSnapshotRecords()
    {
        QFETCH(bool, withPixels);
        QFETCH(QString, sourceFormat);
        QFETCH(QString, preference);
        QFETCH(QString, format);
        QFETCH(bool, sourceBytesKept);
        const QImage pixels = patternImage(QSize(24, 16), 5);
        CrvSaveData::ImageRec rec;
        if (withPixels)
            rec.image = pixels;
        if (!sourceFormat.isEmpty()) {
            rec.sourceBytes = encodeImage(pixels, sourceFormat.toLatin1().constData());
            rec.sourceFormat = sourceFormat;
        }
        QByteArray bytes;
        QString written;
        CrvCodec::encodeImageRec(rec, preference, &bytes, &written);
        QCOMPARE(written, format);
        // The check for non-empty bytes matters in the "nothing at all" row, where both arrays are
        // empty and would otherwise compare as kept.
        QCOMPARE(!bytes.isEmpty() && bytes == rec.sourceBytes, sourceBytesKept);
        // A TIFF file starts with its byte order mark, II or MM.
        if (format == "tif")
            QVERIFY(bytes.startsWith("II*") || bytes.startsWith("MM"));
        if (!withPixels && sourceFormat.isEmpty())
            QVERIFY(bytes.isEmpty());
        else
            QCOMPARE(QImage::fromData(bytes).size(), QSize(24, 16));
    }

    void loadJobsDecodeColdOnlyUnderAFloor()
    {
        DecodeJob job;
        job.bytes = encodeImage(patternImage(QSize(900, 600), 1), "png");
        // A floor of 0 asks for the full image; 256 is below the 900-pixel side, so the second
        // call gives a mip chain.
        QVERIFY(decodeLoadJob(job, 0).isFull());
        QVERIFY(decodeLoadJob(job, 256).isCold());
    }

    void processWideDecodeResources()
    {
        // Also shows that the tests run before this one returned all their permits.
        QCOMPARE(decodeSemaphore().available(), 3);
        QThreadPool *pool = coldDecodePool();
        QCOMPARE(pool, coldDecodePool());
        QCOMPARE(pool->objectName(), QStringLiteral("bornColdDecode"));
        // At least two threads, even on a machine with a single core.
        QCOMPARE(pool->maxThreadCount(), qMax(QThread::idealThreadCount(), 2));
        // As a child of the application object, the pool is destroyed together with it.
        QCOMPARE(pool->parent(), QCoreApplication::instance());
    }

    void orientedSizeTransposesOnlyForQuarterTurns()
    {
        QCOMPARE(CrvCodec::orientedSize(QSize(4, 3), QImageIOHandler::TransformationRotate90), QSize(3, 4));
        QCOMPARE(CrvCodec::orientedSize(QSize(4, 3), QImageIOHandler::TransformationRotate180), QSize(4, 3));
        // An invalid size is -1 x -1, so it stays invalid when its sides are swapped.
        QCOMPARE(CrvCodec::orientedSize(QSize(), QImageIOHandler::TransformationRotate90), QSize());
    }
};

// The .moc include below is needed because a Q_OBJECT class is defined in this .cpp file, and it
// must come after the class.
CORVANA_TEST_MAIN(TestCrvCodec)
#include "tst_crvcodec.moc"
