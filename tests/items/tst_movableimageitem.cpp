/*
 * Checks that an image item keeps its pixels, mip levels and encoded bytes in step while it is
 * built, copied, given new pixels, made cold and brought back. A cold item has let go of its full
 * pixels and relies on the encoded bytes to restore them, so many tests turn on whether those
 * bytes are current and verified. coldItem prepares such an item in the order the state needs:
 * bytes, verified mark, mip levels, then makeCold. The last tests cover the axis lock, the group
 * relayout and the greyscale conversion.
 */
#include "TestMain.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QBuffer>
#include <QGraphicsScene>

namespace {

QImage filled(int w, int h, QColor c, QImage::Format f = QImage::Format_RGBA8888)
{
    QImage image(w, h, f);
    image.fill(c);
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 600x400 item with verified PNG bytes, made cold down to the given level.
std::unique_ptr<MovableImageItem> coldItem(int level)
{
    const QImage image = filled(600, 400, Qt::magenta);
    auto item = std::make_unique<MovableImageItem>(image);
    item->setEncodedSource(pngBytes(image), QStringLiteral("PNG"));
    // The mark may be set by hand because the bytes were encoded from this very image; without it
    // makeCold refuses.
    item->bytesVerified = true;
    item->buildMipsSync();
    // A refusal comes back as a null pointer, so callers check the result with QVERIFY before they
    // use it.
    if (!item->makeCold(level))
        return nullptr;
    return item;
}

} // namespace

class TestMovableImageItem : public QObject
{
    Q_OBJECT
private slots:
    void constructionConvertsAndKeepsArrivalFormat()
    {
        MovableImageItem item(filled(40, 30, Qt::red, QImage::Format_ARGB32));
        QCOMPARE(item.pixels.format(), QImage::Format_RGBA8888);
        QCOMPARE(item.inputFormat, QImage::Format_ARGB32);
        QCOMPARE(item.boundingRect(), QRectF(0, 0, 40, 30));
        // The whole flag value is compared, so a flag added by accident fails the test just as a
        // missing one does.
        QCOMPARE(int(item.flags()), 0x803);
        MovableImageItem other(filled(40, 30, Qt::red));
        QVERIFY(item.uuid != other.uuid);
        QVERIFY(item.itemSerial() != other.itemSerial());
    }

    void encodedFormatIsNormalised_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("stored");
        QTest::newRow("TIFF") << "TIFF" << "tif";
        QTest::newRow("TiFf") << "TiFf" << "tif";
        QTest::newRow("tif") << "tif" << "tif";
        QTest::newRow("JPEG") << "JPEG" << "jpg";
        QTest::newRow("jpg") << "jpg" << "jpg";
        QTest::newRow("PNG") << "PNG" << "png";
        QTest::newRow("WebP") << "WebP" << "webp";
    }
    void encodedFormatIsNormalised()
    {
        QFETCH(QString, given);
        QFETCH(QString, stored);
        MovableImageItem item(filled(2, 2, Qt::red));
        // These bytes are no image at all. They still count as current, because that depends on
        // whether the pixels have changed since, not on whether the bytes decode.
        item.setEncodedSource("bytes", given);
        QCOMPARE(item.encodedFormat, stored);
        QVERIFY(item.hasCurrentEncodedSource());
    }

    // A copy takes the pixels, the flip, the mip levels and the encoded bytes, but starts its own
    // editing state: the edited mark and the axis lock stay behind, and uuid and serial are new.
    void copySharesPixelsWithANewIdentity()
    {
        MovableImageItem original(filled(300, 200, Qt::cyan));
        original.setEncodedSource("abc", QStringLiteral("png"));
        original.buildMipsSync();
        original.setFlippedH(true);
        original.pixelsEdited = true;
        original.setAxisLock(MovableImageItem::AxisHorizontal, QPointF(1, 2));
        MovableImageItem copy(original);
        QVERIFY(copy.uuid != original.uuid);
        QVERIFY(copy.itemSerial() != original.itemSerial());
        QCOMPARE(copy.pixels.constBits(), original.pixels.constBits()); // shared, not copied
        QCOMPARE(copy.encodedGeneration, 0);
        QVERIFY(copy.hasCurrentEncodedSource());
        QVERIFY(copy.flippedH);
        QVERIFY(!copy.pixelsEdited);
        QCOMPARE(copy.axisLockMode, int(MovableImageItem::AxisNone));
        QCOMPARE(copy.mipLevels.size(), original.mipLevels.size());
        QVERIFY(copy.attachedTitles.empty());
    }

    void copyOfStaleBytesCannotGoCold()
    {
        MovableImageItem original(filled(300, 200, Qt::cyan));
        original.setEncodedSource("abc", QStringLiteral("png"));
        original.setSourceImage(filled(300, 200, Qt::black)); // bytes no longer match
        QVERIFY(!original.hasCurrentEncodedSource());
        MovableImageItem copy(original);
        // A copy of current bytes gets generation 0, as the test above shows. Stale bytes get -1,
        // which matches no pixel generation, so copying cannot make them look current again.
        QCOMPARE(copy.encodedGeneration, -1);
        QVERIFY(!copy.hasCurrentEncodedSource());
        // With the verified mark and a full chain in place, the stale bytes are the one reason
        // left for makeCold to refuse.
        copy.bytesVerified = true;
        copy.buildMipsSync();
        QVERIFY(!copy.makeCold(1));
    }

    void copyOfAPreviewChainBuildsItsOwn()
    {
        MovableImageItem original(filled(5000, 100, Qt::cyan));
        original.setPreviewLevel();
        QCOMPARE(original.mipLevels.size(), size_t(1));
        QVERIFY(!original.hasCompleteMipChain());
        MovableImageItem copy(original);
        // A lone preview level is no complete chain, so the copy starts without levels instead of
        // taking it over.
        QVERIFY(copy.mipLevels.empty());
    }

    void copyOfAColdItemIsColdAndSharesLevels()
    {
        auto item = coldItem(1);
        QVERIFY(item);
        MovableImageItem copy(*item);
        QVERIFY(copy.cold);
        // Levels keep their index in a cold item: the first one still held is mipLevels[1], not
        // mipLevels[0].
        QCOMPARE(copy.firstResidentLevel, 1);
        QVERIFY(copy.pixels.isNull());
        QCOMPARE(copy.mipLevels[1].constBits(), item->mipLevels[1].constBits());
        QCOMPARE(copy.encodedBytes.constData(), item->encodedBytes.constData());
        QVERIFY(copy.uuid != item->uuid);
    }

    void coldItemRefusesNullPixelsAndEdits()
    {
        auto item = coldItem(1);
        QVERIFY(item);
        const int generation = item->pixelGeneration;
        // The expected warning has to be announced before the call that prints it. The test also
        // fails if the warning never comes.
        QTest::ignoreMessage(QtWarningMsg, "setSourceImage: refusing null pixels for a cold image");
        item->setSourceImage(QImage());
        QVERIFY(item->cold);
        QCOMPARE(item->pixelGeneration, generation);
        // An edit would make the encoded bytes stale, and for a cold item they are the only way
        // back to the full pixels; the call must therefore change nothing.
        item->markPixelsEdited();
        QVERIFY(!item->pixelsEdited);
        QVERIFY(!item->encodedBytes.isEmpty());
    }

    void makeColdNeedsVerifiedCurrentBytes()
    {
        MovableImageItem item(filled(600, 400, Qt::red));
        item.buildMipsSync();
        QVERIFY(!item.makeCold(1)); // no bytes at all: the pixels could never come back
        item.setEncodedSource(pngBytes(item.pixels), QStringLiteral("png"));
        QVERIFY(!item.makeCold(1)); // bytes not verified yet
        item.bytesVerified = true;
        // The level to keep must lie from 1 to the last index. Level 0 is the full image, so
        // nothing would be let go, and size() is one past the end. The accepted call comes last
        // because it changes the item.
        QVERIFY(!item.makeCold(0));
        QVERIFY(!item.makeCold(int(item.mipLevels.size())));
        QVERIFY(item.makeCold(int(item.mipLevels.size()) - 1));
    }

    void sourceImageRehydratesAColdItem()
    {
        auto item = coldItem(2);
        QVERIFY(item);
        // Asking for the full image is enough to warm the item: the pixels are restored from the
        // PNG bytes, which stay current because the picture is the same.
        const QImage &full = item->sourceImage();
        QCOMPARE(full.size(), QSize(600, 400));
        QVERIFY(!item->cold);
        QCOMPARE(item->firstResidentLevel, 0);
        QCOMPARE(QColor(full.pixel(10, 10)), QColor(Qt::magenta));
        QVERIFY(item->hasCurrentEncodedSource());
    }

    void setSourceImageResetsTheChain()
    {
        MovableImageItem item(filled(300, 200, Qt::red));
        item.setEncodedSource("x", QStringLiteral("png"));
        item.bytesVerified = true;
        item.buildMipsSync();
        item.setSourceImage(filled(500, 100, Qt::blue, QImage::Format_RGB32));
        QCOMPARE(item.fullSize, QSize(500, 100));
        QCOMPARE(item.inputFormat, QImage::Format_RGB32);
        QVERIFY(item.mipLevels.empty());
        // The generation goes from 0 to 1 while the bytes keep the one they were set at. They are
        // thus kept but no longer current, and the verified mark falls with them.
        QCOMPARE(item.pixelGeneration, 1);
        QVERIFY(!item.bytesVerified);
        QVERIFY(!item.hasCurrentEncodedSource());
        QVERIFY(!item.encodedBytes.isEmpty());
    }

    void axisLockHoldsOneCoordinate_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("none") << int(MovableImageItem::AxisNone) << QPointF(70, 80);
        // With the anchor at (10, 20) and a move to (70, 80), the horizontal lock lets x go to 70
        // and holds y at 20; the vertical one does the reverse.
        QTest::newRow("horizontal") << int(MovableImageItem::AxisHorizontal) << QPointF(70, 20);
        QTest::newRow("vertical") << int(MovableImageItem::AxisVertical) << QPointF(10, 80);
    }
    void axisLockHoldsOneCoordinate()
    {
        QFETCH(int, mode);
        QFETCH(QPointF, expected);
        QGraphicsScene scene;
        auto *item = new MovableImageItem(filled(10, 10, Qt::red));
        scene.addItem(item);
        item->setPos(10, 20);
        item->setAxisLock(mode, QPointF(10, 20));
        item->setPos(70, 80);
        QCOMPARE(item->pos(), expected);
        item->clearAxisLock();
        item->setPos(1, 2);
        QCOMPARE(item->pos(), QPointF(1, 2));
    }

    void movingAMemberSchedulesOneGroupRelayout()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        auto *item = new MovableImageItem(filled(10, 10, Qt::red));
        group->addItem(item);
        group->relayoutNow();
        // An idle timer here proves that the active one below comes from the move and the
        // rotation.
        QVERIFY(!group->relayoutTimer.isActive());
        item->setPos(100, 0);
        item->setRotation(10);
        QVERIFY(group->relayoutTimer.isActive());
    }

    void greyscaleUsesTheLumaWeights()
    {
        const QImage grey = greyscaleImage(filled(1, 1, QColor(255, 0, 0, 200)));
        QCOMPARE(grey.format(), QImage::Format_RGBA8888);
        const QColor c = grey.pixelColor(0, 0);
        // Red weighs 0.299: 255 * 0.299 = 76.2, stored as 76. A plain average of the channels
        // would give 85. Alpha passes through unchanged.
        QCOMPARE(c.red(), 76);
        QCOMPARE(c.green(), 76);
        QCOMPARE(c.alpha(), 200);
    }
};

CORVANA_TEST_MAIN(TestMovableImageItem)
#include "tst_movableimageitem.moc"
