#include "TestImages.h"
#include "TestMain.h"

#include "project/CrvCodec.h"


using namespace corvana::test;

class TestCrvCodec : public QObject
{
    Q_OBJECT
private slots:
    void losslessBytesDecodeToTheSamePixels()
    {
        const EncodedPattern pattern = losslessPattern(QSize(37, 21), 3);
        const CrvDecodedImage decoded = CrvCodec::decode(pattern.png, false);
        QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
        QCOMPARE(decoded.image, pattern.pixels);
        QVERIFY(decoded.sourceFormat != QImage::Format_Invalid);
        QVERIFY(!decoded.fullSize.isValid());
        QVERIFY(decoded.mips.empty());
    }

    void unreadableBytesGiveAnEmptyResult()
    {
        const CrvDecodedImage decoded = CrvCodec::decode(QByteArray("definitely not an image"), false);
        QVERIFY(decoded.image.isNull());
        QVERIFY(!decoded.fullSize.isValid());
        QCOMPARE(decoded.sourceFormat, 0);
    }

    void imageOverTheBudgetIsRefusedBeforeDecoding()
    {
        // The header claims 200000 x 200000 px (160 GB of pixels); no pixel data follows.
        const QByteArray header = pngHeaderOnly(QSize(200000, 200000));
        QCOMPARE(CrvCodec::probeSize(header, false), QSize(200000, 200000));
        QTest::ignoreMessage(QtWarningMsg, "CrvCodec: 200000x200000 image exceeds the RAM budget - not decoded");
        const CrvDecodedImage decoded = CrvCodec::decode(header, false);
        QVERIFY(decoded.image.isNull());
        QCOMPARE(decoded.sourceFormat, 0);
    }

    void exifOrientationIsAppliedOnlyWhenAsked()
    {
        // Stored 40 x 20, shown turned a quarter clockwise.
        const QByteArray jpeg = withExifOrientation(encodeImage(patternImage(QSize(40, 20)), "jpg"), 6);

        QCOMPARE(CrvCodec::probeSize(jpeg, true), QSize(20, 40));
        QCOMPARE(CrvCodec::probeSize(jpeg, false), QSize(40, 20));
        QCOMPARE(CrvCodec::decode(jpeg, true).image.size(), QSize(20, 40));
        QCOMPARE(CrvCodec::decode(jpeg, false).image.size(), QSize(40, 20));
    }
};

CORVANA_TEST_MAIN(TestCrvCodec)
#include "tst_crvcodec.moc"
