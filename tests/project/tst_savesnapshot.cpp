/*
 * Checks what saving takes from a board: the format preference, the estimated cost of an image,
 * the bytes it is stored with, and the values captured from the canvas. The preference in
 * QSettings links the tests, since it decides whether stored bytes can be kept or pixels must be
 * encoded again. It and the document palette outlive a single test, so both are cleared before the
 * next one starts. Cold images, which hold small levels and encoded bytes only, show whether a
 * step decoded more than it had to.
 */
#include "TestMain.h"

#include "TestImages.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/ImageSaveEncoding.h"
#include "widgets/DocumentPalette.h"

#include <QGraphicsScene>
#include <QSettings>

using namespace corvana::test;

namespace {

// A cold image as loading makes it: only small levels and the encoded bytes.
MovableImageItem *coldPhoto(QSize size, const char *format)
{
    const QByteArray bytes = encodeImage(patternImage(size, 3), format);
    CrvDecodedImage decoded = CrvCodec::decodeCold(bytes, 128, false, false);
    auto *item = new MovableImageItem(size, QImage::Format_RGB32);
    item->setEncodedSource(bytes, QString::fromLatin1(format));
    // The levels are moved out of decoded here, so it must not be read for them afterwards. On
    // refusal the item is deleted and null returned, so callers check the pointer before using it;
    // otherwise the caller owns the item.
    if (!item->adoptColdMips(decoded.fullSize, QImage::Format_RGB32, std::move(decoded.mips), decoded.firstResidentLevel)) {
        delete item;
        return nullptr;
    }
    return item;
}

} // namespace

class TestSaveSnapshot : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so a "png" or "tif" left in
    // the settings by one cannot change what the next reads.
    void init()
    {
        QSettings().remove(QStringLiteral("imageSaveFormat"));
        clearDocumentPalette();
    }

    void preferenceIsReadStrictly_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("missing") << QVariant() << "source";
        QTest::newRow("png") << QVariant("png") << "png";
        QTest::newRow("tif") << QVariant("tif") << "tif";
        // Only the exact lower-case spelling counts: "PNG", "tiff" and a number fall back to
        // "source", as a missing key does.
        QTest::newRow("upper case") << QVariant("PNG") << "source";
        QTest::newRow("tiff") << QVariant("tiff") << "source";
        QTest::newRow("number") << QVariant(3) << "source";
    }
    void preferenceIsReadStrictly()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        // The invalid variant of the "missing" row writes nothing, so that row reads a key that
        // init() has removed.
        if (stored.isValid())
            QSettings().setValue("imageSaveFormat", stored);
        QCOMPARE(imageSaveFormatSetting(), read);
    }

    void saveWeightEstimates_data()
    {
        QTest::addColumn<bool>("withBytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<qint64>("weight");
        QTest::addColumn<qint64>("bytes");
        // The 1000 x 1000 RGBA image holds 4,000,000 bytes of pixels: the tif estimate counts them
        // in full, the png estimate half.
        QTest::newRow("no bytes, png") << false << "png" << qint64(3533) << qint64(2000000);
        QTest::newRow("no bytes, tif") << false << "tif" << qint64(3728) << qint64(4000000);
        // The -1 values are never compared: the test replaces them with figures derived from the
        // source bytes.
        QTest::newRow("source bytes kept") << true << "source" << qint64(-1) << qint64(-1);
    }
    void saveWeightEstimates()
    {
        QFETCH(bool, withBytes);
        QFETCH(QString, format);
        QFETCH(qint64, weight);
        QFETCH(qint64, bytes);
        QImage pixels(1000, 1000, QImage::Format_RGBA8888);
        pixels.fill(Qt::gray);
        MovableImageItem item(pixels);
        if (withBytes) {
            item.setEncodedSource(QByteArray(30000, 'x'), "jpg");
            // Integer division: 30000 / 10240 gives 2, so the expected weight is 7.
            weight = 5 + 30000 / 10240;
            bytes = 30000;
        }
        // Starting at 100 shows that the estimate adds to the counter instead of overwriting it:
        // the png row ends at 2,000,100. The counter is optional, and null leaves the weight the
        // same.
        qint64 counter = 100;
        QCOMPARE(item.estimateSaveWeight(format, &counter), weight);
        QCOMPARE(counter, 100 + bytes);
        QCOMPARE(item.estimateSaveWeight(format, nullptr), weight);
    }

    void coldImagesAreDecodedOnlyWhenTheyMustBeReencoded()
    {
        std::unique_ptr<MovableImageItem> item(coldPhoto(QSize(600, 400), "jpg"));
        QVERIFY(item && item->cold);
        const QByteArray original = item->encodedBytes;
        QByteArray bytes;
        QString format;
        // With no preference set, the format is "source": the stored JPEG bytes come back
        // unchanged and the item stays cold.
        encodeImageForSave(item.get(), &bytes, &format);
        QCOMPARE(format, QStringLiteral("jpg"));
        QCOMPARE(bytes, original);
        QVERIFY(item->cold);

        // A png preference does not match the stored jpg, so the full pixels are needed and the
        // item stops being cold.
        QSettings().setValue("imageSaveFormat", "png");
        encodeImageForSave(item.get(), &bytes, &format);
        QCOMPARE(format, QStringLiteral("png"));
        QVERIFY(!item->cold);
        QCOMPARE(item->encodedBytes, bytes);
        // The full 600 x 400 size shows that the PNG was not made from one of the small levels.
        QCOMPARE(QImage::fromData(bytes).size(), QSize(600, 400));
        // The item now holds PNG bytes: the next save keeps them.
        QByteArray again;
        encodeImageForSave(item.get(), &again, &format);
        QCOMPARE(again, bytes);
    }

    void captureHoldsValuesOfEveryImageInStackingOrder()
    {
        ImageCanvas canvas;
        MovableImageItem *cold = coldPhoto(QSize(600, 400), "jpg");
        QVERIFY(cold);
        // Items are added with z values 3, 1, 2, so the captured order cannot simply be the order
        // of insertion.
        cold->setZValue(3);
        canvas.addItem(cold);
        auto *pasted = new MovableImageItem(patternImage(QSize(20, 20), 1));
        pasted->setZValue(1);
        canvas.addItem(pasted);
        auto *photo = new MovableImageItem(patternImage(QSize(30, 30), 2));
        photo->setEncodedSource(encodeImage(photo->pixels, "png"), "png");
        photo->setZValue(2);
        canvas.addItem(photo);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->addItem(photo);
        // A hidden image must still be captured, with its state in the metadata, or saving would
        // lose it.
        photo->setVisible(false);
        addDocumentColor(QColor(1, 2, 3, 4));
        canvas.setViewState(10, 20, 0.5);
        QSettings().setValue("imageSaveFormat", "tif");

        const CrvSaveData data = CrvFormat::captureSaveData(&canvas);
        QCOMPARE(data.imageFormat, QStringLiteral("tif"));
        QCOMPARE(data.images.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(data.images[i].id, i);
        // The grouped photo lies on its group, under the top-level items.
        QCOMPARE(data.images[0].meta.value("uuid").toString(), photo->uuid.toString(QUuid::WithoutBraces));
        // The photo keeps its own png format although the preference is tif: capturing records the
        // preference beside the images and leaves their source bytes as they are.
        QCOMPARE(data.images[0].sourceFormat, QStringLiteral("png"));
        QVERIFY(data.images[0].meta.value("hidden").toBool());
        QCOMPARE(data.images[1].meta.value("uuid").toString(), pasted->uuid.toString(QUuid::WithoutBraces));
        QVERIFY(data.images[1].sourceBytes.isEmpty());
        QVERIFY(data.images[1].sourceFormat.isEmpty());
        QVERIFY(data.images[2].image.isNull()); // cold: bytes only, nothing decoded
        QCOMPARE(data.images[2].sourceBytes, cold->encodedBytes);
        QVERIFY(cold->cold);
        QVERIFY(!data.images[0].meta.contains("image_id"));
        QCOMPARE(data.images[2].meta.value("z_index").toInt(), 3);
        QCOMPARE(data.groups.size(), 1);
        // Alpha comes first in the stored text: QColor(1, 2, 3, 4) has alpha 4 and becomes
        // #04010203.
        QCOMPARE(data.paletteColors, QJsonArray({"#04010203"}));
        QCOMPARE(data.viewState.value("zoom").toDouble(), 0.5);
    }
};

CORVANA_TEST_MAIN(TestSaveSnapshot)
#include "tst_savesnapshot.moc"
