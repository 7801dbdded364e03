#include "TestMain.h"

#include "items/MipChain.h"
#include "items/MovableImageItem.h"

class TestMipChain : public QObject
{
    Q_OBJECT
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
