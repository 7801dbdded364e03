#include "TestMain.h"

#include "items/MipChain.h"
#include "items/MovableImageItem.h"

class TestMipChain : public QObject
{
    Q_OBJECT

    // The first pixel where `actual` and `expected` differ by more than `tolerance` in a
    // channel, as drawn: premultiplied, so a colour under zero alpha does not count.
    // Empty when none does.
    static QString firstDifference(const QImage &actualImage, const QImage &expectedImage, int tolerance)
    {
        if (actualImage.size() != expectedImage.size())
            return QStringLiteral("sizes differ");
        const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = expectedImage.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < actual.height(); ++y) {
            const auto *got = reinterpret_cast<const QRgb *>(actual.constScanLine(y));
            const auto *want = reinterpret_cast<const QRgb *>(expected.constScanLine(y));
            for (int x = 0; x < actual.width(); ++x) {
                const int worst = qMax(qMax(qAbs(qRed(got[x]) - qRed(want[x])), qAbs(qGreen(got[x]) - qGreen(want[x]))),
                                       qMax(qAbs(qBlue(got[x]) - qBlue(want[x])), qAbs(qAlpha(got[x]) - qAlpha(want[x]))));
                if (worst > tolerance)
                    return QStringLiteral("pixel (%1, %2): %3 against %4")
                        .arg(x)
                        .arg(y)
                        .arg(got[x], 8, 16, QLatin1Char('0'))
                        .arg(want[x], 8, 16, QLatin1Char('0'));
            }
        }
        return QString();
    }

private slots:
    void chainSizes_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<QList<QSize>>("levels");
        QTest::newRow("1x1") << QSize(1, 1) << QList<QSize>{{1, 1}};
        QTest::newRow("100x100") << QSize(100, 100) << QList<QSize>{{100, 100}};
        QTest::newRow("129x129") << QSize(129, 129) << QList<QSize>{{129, 129}, {64, 64}};
        QTest::newRow("4096x4096") << QSize(4096, 4096)
                                   << QList<QSize>{{4096, 4096}, {2048, 2048}, {1024, 1024},
                                                   {512, 512},   {256, 256},   {128, 128}};
        QTest::newRow("5000x3000") << QSize(5000, 3000)
                                   << QList<QSize>{{5000, 3000}, {2500, 1500}, {1250, 750},
                                                   {625, 375},   {312, 187},   {156, 93}};
        QTest::newRow("40000x100") << QSize(40000, 100)
                                   << QList<QSize>{{40000, 100}, {20000, 50}, {10000, 25}};
    }
    void chainSizes()
    {
        QFETCH(QSize, full);
        QFETCH(QList<QSize>, levels);
        QImage image(full, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        const MipChain chain = buildMipChain(image);
        QCOMPARE(int(chain.size()), int(levels.size()));
        QCOMPARE(mipLevelCount(full), int(chain.size()));
        for (int i = 0; i < levels.size(); ++i) {
            QCOMPARE(chain[size_t(i)].size(), levels[i]);
            QCOMPARE(chain[size_t(i)].format(), QImage::Format_RGBA8888);
            QCOMPARE(mipLevelSize(full, i), levels[i]);
        }
    }

    void countMatchesBuildForAwkwardSizes()
    {
        // The cold paths accept chains built elsewhere only when the counts agree.
        const QSize sizes[] = {{16385, 100}, {200, 20000}, {3, 70000}, {257, 129}, {129, 1}};
        for (QSize s : sizes) {
            QImage image(s, QImage::Format_RGBA8888);
            image.fill(Qt::white);
            QCOMPARE(mipLevelCount(s), int(buildMipChain(image).size()));
        }
        QCOMPARE(mipLevelCount(QSize()), 0);
        QVERIFY(buildMipChain(QImage()).empty());
    }

    // Each halved level against QImage::scaled's smooth halving of the level above it, as
    // drawn: premultiplied, so a colour under zero alpha does not count. Every fixture has
    // rows that differ, so a halving that mixes up rows shows too.
    void halvingMatchesSmoothScaling_data()
    {
        QTest::addColumn<QImage>("image");
        const QSize size(260, 258); // even sides: both halvings of interest are exact

        QImage checker(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                checker.setPixelColor(x, y, (x + y) % 2 ? Qt::white : Qt::black);
        QTest::newRow("one-pixel checkerboard") << checker;

        QImage rows(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                rows.setPixelColor(x, y, y % 2 ? QColor(250, 10, 30) : QColor(20, 240, 90));
        QTest::newRow("alternating rows") << rows;

        QImage gradient(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                gradient.setPixelColor(x, y, QColor(x % 256, (y * 7 + (y % 2) * 90) % 256, (x * y) % 256,
                                                    (y * 3 + x + (y % 2) * 60) % 256));
        QTest::newRow("gradient with alpha") << gradient;

        // Transparent red next to opaque blue, the edge inside the 2x2 blocks: the red must
        // not bleed into the edge pixels.
        QImage edge(size, QImage::Format_RGBA8888);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                edge.setPixelColor(x, y, (x + y / 2) % 4 < 1 + y % 2 ? QColor(255, 0, 0, 0) : QColor(0, 0, 255));
        QTest::newRow("transparent colour edge") << edge;
    }
    void halvingMatchesSmoothScaling()
    {
        QFETCH(QImage, image);
        const MipChain chain = buildMipChain(image);
        QCOMPARE(int(chain.size()), 3);
        for (size_t level = 1; level < chain.size(); ++level) {
            const QImage &above = chain[level - 1];
            const QImage expected = above.scaled(chain[level].size(), Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation);
            QCOMPARE(chain[level].format(), QImage::Format_RGBA8888);
            const QString difference = firstDifference(chain[level], expected, 1);
            if (!difference.isEmpty())
                QFAIL(qPrintable(QStringLiteral("level %1: %2").arg(level).arg(difference)));
        }
    }

    // The top-left 4x4 pixels of a 260x260 image halve to the 2x2 pixels below, checked by
    // hand: channel averages round to nearest, and colours are weighed by their alpha.
    void halvingAveragesEachTwoByTwoBlock()
    {
        QImage image(260, 260, QImage::Format_RGBA8888);
        image.fill(Qt::gray);
        const QColor source[4][4] = {
            // opaque, uneven sums            one opaque white among transparent red
            {QColor(10, 20, 30), QColor(11, 20, 30), QColor(255, 255, 255), QColor(255, 0, 0, 0)},
            {QColor(10, 21, 30), QColor(11, 21, 33), QColor(255, 0, 0, 0), QColor(255, 0, 0, 0)},
            // half-transparent red over blue  black and white
            {QColor(200, 0, 0, 128), QColor(0, 0, 200, 128), QColor(0, 0, 0), QColor(255, 255, 255)},
            {QColor(0, 0, 200, 128), QColor(200, 0, 0, 128), QColor(255, 255, 255), QColor(0, 0, 0)},
        };
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                image.setPixelColor(x, y, source[y][x]);

        const MipChain chain = buildMipChain(image);
        QVERIFY(chain.size() >= 2);
        const QImage &half = chain[1];
        QCOMPARE(half.size(), QSize(130, 130));
        // (10.5, 20.5, 30.75); white at a quarter alpha; premultiplied (50, 0, 50) at 128
        // is straight (100, 0, 100); 127.5 grey.
        QCOMPARE(half.pixelColor(0, 0), QColor(11, 21, 31, 255));
        QCOMPARE(half.pixelColor(1, 0), QColor(255, 255, 255, 64));
        QCOMPARE(half.pixelColor(0, 1), QColor(100, 0, 100, 128));
        QCOMPARE(half.pixelColor(1, 1), QColor(128, 128, 128, 255));
        QCOMPARE(half.pixelColor(2, 2), QColor(Qt::gray));
    }

    // An odd side has no exact halving: each pixel of such a level is the area-weighted
    // average of what it covers, as QImage::scaled's smooth scaler makes it (within two
    // grey levels: the scaler weighs in fixed point its own way), on opaque pixels and on transparent ones; the odd level may lie below an
    // exact one. The fixture changes from pixel to pixel, so a shifted, flipped or
    // wrongly weighed row shows.
    void oddSidesMatchSmoothScaling_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("opaque");
        QTest::addColumn<int>("oddLevel");
        QTest::newRow("with alpha") << QSize(261, 259) << false << 1;
        QTest::newRow("opaque") << QSize(261, 259) << true << 1;
        QTest::newRow("odd width only") << QSize(261, 260) << false << 1;
        QTest::newRow("odd height only") << QSize(260, 259) << true << 1;
        QTest::newRow("opaque, below an exact halving") << QSize(522, 518) << true << 2;
        QTest::newRow("one transparent pixel, below an exact halving") << QSize(522, 518) << false << 2;
        // Large enough to be made in bands on several threads.
        QTest::newRow("large, with alpha") << QSize(2049, 1537) << false << 1;
    }

    void oddSidesMatchSmoothScaling()
    {
        QFETCH(QSize, size);
        QFETCH(bool, opaque);
        QFETCH(int, oddLevel);
        QImage image(size, QImage::Format_RGBA8888);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor((x * 5) % 256, (y * 3 + x * x) % 256, (x + y * 50) % 256,
                                                 opaque || oddLevel > 1 ? 255 : (x * (y + 1)) % 256));
        if (!opaque && oddLevel > 1)
            image.setPixelColor(size.width() - 1, size.height() - 1, QColor(255, 0, 0, 0));
        const MipChain chain = buildMipChain(image);
        QVERIFY(int(chain.size()) > oddLevel);
        const QImage &above = chain[size_t(oddLevel - 1)];
        const QImage &odd = chain[size_t(oddLevel)];
        QVERIFY(above.width() % 2 == 1 || above.height() % 2 == 1);
        QCOMPARE(odd.format(), QImage::Format_RGBA8888);
        const QImage expected = above.scaled(odd.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString difference = firstDifference(odd, expected, 2);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(mipLevelForExtent(image, odd.width()), odd);
    }

    // Five columns halve to two: each output pixel covers two and a half source columns
    // (shares 0.4, 0.4, 0.2 and 0.2, 0.4, 0.4), the last column included; rows halve in
    // pairs. Each row pair has its own colours, so a shifted or flipped row shows; the
    // image is tall, as the chain only halves a thin image while it is that long.
    void oddWidthAveragesTheAreaEachPixelCovers()
    {
        QImage image(5, 40000, QImage::Format_RGBA8888);
        image.fill(QColor(128, 128, 128));
        const int reds[5] = {100, 200, 50, 150, 250};
        const int greens[5] = {10, 20, 30, 40, 250};
        for (int x = 0; x < 5; ++x) {
            image.setPixelColor(x, 0, QColor(reds[x], 0, 0));
            image.setPixelColor(x, 1, QColor(0, greens[x], 0));
            image.setPixelColor(x, 2, QColor(0, 0, 200));
            image.setPixelColor(x, 3, QColor(0, 0, 200));
            image.setPixelColor(x, 39998, QColor(0, 0, 0));
            image.setPixelColor(x, 39999, QColor(0, 0, 0));
        }
        image.setPixelColor(4, 39999, QColor(255, 255, 255, 0)); // counts for nothing

        const MipChain chain = buildMipChain(image);
        QCOMPARE(int(chain.size()), 3);
        const QImage &half = chain[1];
        QCOMPARE(half.size(), QSize(2, 20000));
        // Red (0.4 * 100 + 0.4 * 200 + 0.2 * 50) / 2, green (0.4 * 10 + 0.4 * 20 + 0.2 * 30) / 2.
        QCOMPARE(half.pixelColor(0, 0), QColor(65, 9, 0));
        // Red (0.2 * 50 + 0.4 * 150 + 0.4 * 250) / 2, green (0.2 * 30 + 0.4 * 40 + 0.4 * 250) / 2.
        QCOMPARE(half.pixelColor(1, 0), QColor(85, 61, 0));
        QCOMPARE(half.pixelColor(0, 1), QColor(0, 0, 200));
        QCOMPARE(half.pixelColor(1, 1), QColor(0, 0, 200));
        QCOMPARE(half.pixelColor(0, 2), QColor(128, 128, 128));
        QCOMPARE(half.pixelColor(1, 19998), QColor(128, 128, 128));
        QCOMPARE(half.pixelColor(0, 19999), QColor(0, 0, 0));
        // Black over 0.4 + 0.4 + 0.4 of the area, nothing over the last 0.4: alpha 0.8.
        QCOMPARE(half.pixelColor(1, 19999), QColor(0, 0, 0, 204));

        const QImage &quarter = chain[2];
        QCOMPARE(quarter.size(), QSize(1, 10000));
        // The 2x2 average of the level above, each channel rounded to nearest.
        QCOMPARE(quarter.pixelColor(0, 0), QColor(38, 18, 100));
        QCOMPARE(quarter.pixelColor(0, 1), QColor(128, 128, 128));
        // Two 128 greys, opaque black and black at 204: alpha 242.25, colour 64 premultiplied.
        QCOMPARE(quarter.pixelColor(0, 9999), QColor(67, 67, 67, 242));
    }

    // A strip 300,001 pixels long and 3 high (as a 2,621,697 x 16 image halves through
    // such shapes) builds its whole chain, the rows averaged into each level's single
    // row and the last column kept at every level.
    void veryWideStripBuildsItsChain()
    {
        QImage image(300001, 3, QImage::Format_RGBA8888);
        const QColor rows[3] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
        for (int y = 0; y < 3; ++y) {
            image.scanLine(y); // detach before filling by words
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, x == image.width() - 1 ? QColor(Qt::white) : rows[y]);
        }
        const MipChain chain = buildMipChain(image);
        const QList<QSize> sizes{{300001, 3}, {150000, 1}, {75000, 1}, {37500, 1}, {18750, 1}, {9375, 1}};
        QCOMPARE(int(chain.size()), int(sizes.size()));
        QCOMPARE(mipLevelCount(image.size()), int(sizes.size()));
        // The last pixel of level 1 covers the last two columns: (85 + 255) / 2; each
        // exact halving below averages it with an 85 grey.
        int lastGrey = 170;
        for (int level = 1; level < int(chain.size()); ++level) {
            const QImage &made = chain[size_t(level)];
            QCOMPARE(made.size(), sizes[level]);
            const int width = made.width();
            for (int x : {0, 1, width / 2, width - 2}) {
                QVERIFY2(made.pixelColor(x, 0) == QColor(85, 85, 85),
                         qPrintable(QStringLiteral("level %1 pixel %2").arg(level).arg(x)));
            }
            const QColor last = made.pixelColor(width - 1, 0);
            QVERIFY2(qAbs(last.red() - lastGrey) <= 1 && last.red() == last.green() && last.green() == last.blue(),
                     qPrintable(QStringLiteral("level %1: last pixel %2").arg(level).arg(last.name())));
            lastGrey = (85 + lastGrey + 1) / 2;
        }
    }

    void levelForFloor()
    {
        QCOMPARE(mipLevelForFloor(QSize(5000, 3000), 512), 4);
        QCOMPARE(mipLevelForFloor(QSize(5000, 3000), 1024), 3);
        QCOMPARE(mipLevelForFloor(QSize(100, 100), 512), 0);
        QCOMPARE(mipLevelForFloor(QSize(5000, 3000), 10), 5); // none fits: the last level
        QCOMPARE(mipLevelForFloor(QSize(), 512), -1);
    }

    void mipForExtentPicksTheSmallestLongEnoughLevel()
    {
        QImage image(5000, 3000, QImage::Format_RGBA8888);
        image.fill(Qt::blue);
        MovableImageItem item(image);
        QCOMPARE(item.mipForExtent(512).size(), QSize(625, 375));
        QCOMPARE(item.mipForExtent(100000).size(), QSize(5000, 3000));

        QImage small(300, 200, QImage::Format_RGBA8888);
        small.fill(Qt::green);
        MovableImageItem one(small);
        QCOMPARE(one.mipForExtent(512).size(), QSize(300, 200));
    }

    // The level a thumbnail worker makes from full pixels is the very level the item's
    // chain hands out, pixel for pixel (odd sides included, where the smooth scaler works).
    void levelForExtentIsTheChainsLevel_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<int>("extent");
        QTest::addColumn<QSize>("level");
        QTest::newRow("photo, exact halvings") << QSize(2000, 1500) << 512 << QSize(1000, 750);
        QTest::newRow("odd sides") << QSize(5001, 3001) << 512 << QSize(625, 375);
        QTest::newRow("smaller than the extent") << QSize(300, 200) << 512 << QSize(300, 200);
        QTest::newRow("exactly the extent") << QSize(1024, 512) << 512 << QSize(512, 256);
    }
    void levelForExtentIsTheChainsLevel()
    {
        QFETCH(QSize, full);
        QFETCH(int, extent);
        QFETCH(QSize, level);
        QImage image(full, QImage::Format_ARGB32);
        for (int y = 0; y < full.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < full.width(); ++x)
                line[x] = qRgba(x * 7 & 0xff, y * 5 & 0xff, (x ^ y) & 0xff, 128 + (x + y) % 128);
        }
        MovableImageItem item(image);
        const QImage fromChain = item.mipForExtent(extent);
        const QImage made = mipLevelForExtent(image, extent);
        QCOMPARE(made.size(), level);
        QCOMPARE(made.format(), QImage::Format_RGBA8888);
        QCOMPARE(made, fromChain);
        QVERIFY(mipLevelForExtent(QImage(), extent).isNull());
    }

    void mipForExtentNeverHandsOutADroppedLevel()
    {
        QImage image(600, 400, QImage::Format_RGBA8888);
        image.fill(Qt::yellow);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        MovableImageItem item(image);
        item.setEncodedSource(png, QStringLiteral("png"));
        item.bytesVerified = true;
        item.buildMipsSync();
        QVERIFY(item.makeCold(2));
        for (int extent : {1, 100, 150, 512, 100000}) {
            const QImage &level = item.mipForExtent(extent);
            QVERIFY2(!level.isNull(), qPrintable(QString::number(extent)));
        }
        QCOMPARE(item.mipForExtent(100000).size(), QSize(150, 100));
        QVERIFY(item.cold); // mipForExtent never rehydrates
    }
};

CORVANA_TEST_MAIN(TestMipChain)
#include "tst_mipchain.moc"
