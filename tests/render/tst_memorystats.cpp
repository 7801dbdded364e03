/*
 * Checks the byte and image counts that collectMemoryStats gathers from a canvas, and the text
 * that memoryStatsText makes of them. The collecting cases put images of known size on a canvas,
 * or leave it empty, and compare the figures with arithmetic on those sizes. The last case uses no
 * canvas: it fills a MemoryStats by hand, so that each number in the report can be predicted.
 */
#include "TestImages.h"
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/MemoryStats.h"

using namespace corvana::test;

class TestMemoryStats : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots, so each of them sees the variable already set.
    void initTestCase() { qputenv("CORVANA_MEM_PRESSURE", "normal"); }

    void sharedBuffersCountOnce()
    {
        ImageCanvas canvas;
        const EncodedPattern pattern = losslessPattern(QSize(300, 200));
        auto *item = new MovableImageItem(pattern.pixels);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->buildMipsSync(); // level 0 is the pixels' own buffer
        canvas.addItem(item);
        // Copied only after the encoded bytes and the levels are in place, so that there is
        // something of each kind to share.
        auto *duplicate = new MovableImageItem(*item); // shares pixels, levels and bytes
        canvas.addItem(duplicate);

        const MemoryStats stats = collectMemoryStats(&canvas);
        // Two items of 240,000 bytes each are on the canvas, yet the sum stays 240,000 because
        // both point at one buffer.
        QCOMPARE(stats.sourceBytes, qint64(300 * 200 * 4));
        QCOMPARE(stats.mipBytes, qint64(150 * 100 * 4)); // level 0 counts under source only
        QCOMPARE(stats.encodedBytes, qint64(pattern.png.size()));
        QCOMPARE(stats.stillImageCount, 2);
        QCOMPARE(stats.coldImageCount, 0);
        QCOMPARE(stats.animationBytes, qint64(0));

        // An edit gives the duplicate buffers of its own.
        duplicate->setSourceImage(patternImage(QSize(300, 200), 7));
        QCOMPARE(collectMemoryStats(&canvas).sourceBytes, qint64(2 * 300 * 200 * 4));
    }

    void processFiguresAreFilled()
    {
        ImageCanvas canvas;
        const MemoryStats stats = collectMemoryStats(&canvas);
        QVERIFY(stats.rssBytes > 0);
        QVERIFY(stats.peakRssBytes >= stats.rssBytes);
        QCOMPARE(stats.dxgiLocalBytes, qint64(0));
        QCOMPARE(stats.dxgiSharedBytes, qint64(0));
        // Without a canvas even the resident size is zero, not only the image totals.
        const MemoryStats none = collectMemoryStats(nullptr);
        QCOMPARE(none.rssBytes, qint64(0));
        QCOMPARE(none.sourceBytes, qint64(0));
    }

    void coldCountSitsAtTheEndOfTheFirstLine()
    {
        ImageCanvas canvas;
        for (int i = 0; i < 10; ++i) {
            const EncodedPattern pattern = losslessPattern(QSize(300, 200), i);
            auto *item = new MovableImageItem(pattern.pixels);
            item->setEncodedSource(pattern.png, QStringLiteral("png"));
            item->bytesVerified = true;
            item->buildMipsSync();
            // Three of the ten go cold. They still count as still images, hence 3/10 in the text
            // and not 3/7.
            if (i < 3)
                QVERIFY(item->makeCold(1));
            canvas.addItem(item);
        }
        // An image still waiting for its pixels is neither still nor cold.
        canvas.addItem(new MovableImageItem(QSize(50, 50), QImage::Format_RGB32));
        const MemoryStats stats = collectMemoryStats(&canvas);
        QCOMPARE(stats.coldImageCount, 3);
        QCOMPARE(stats.stillImageCount, 10);
        const QStringList lines = memoryStatsText(stats).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(QStringLiteral(" MB | cold 3/10")), qPrintable(lines[0]));
    }

    void reportText()
    {
        MemoryStats stats;
        // Byte counts are shown in units of 1,048,576 with one decimal, so the 100 bytes of mips
        // below print as 0.0.
        stats.sourceBytes = 1572864; // 1.5 MiB
        stats.mipBytes = 100;
        stats.encodedBytes = 3 * 1048576;
        stats.undoBytes = 52428800;
        stats.atlasBytes = 1048576;
        stats.itemTextureBytes = 2097152;
        stats.itemTextureCount = 4;
        stats.tileBytes = 0;
        stats.tileCount = 0;
        stats.rssBytes = 104857600;
        stats.peakRssBytes = 209715200;
        stats.privateBytes = 52428800;
        QCOMPARE(memoryStatsText(stats),
                 QStringLiteral("Mem CPU: src 1.5 | mip 0.0 | enc 3.0 | anim 0.0 | undo 50.0 MB\n"
                                "GPU: atlas 1.0 | itemTex 2.0 (4) | tiles 0.0 (0) MB\n"
                                "OS: rss 100.0 (peak 200.0) | private 50.0 MB"));
        // Adapter figures appear only where the platform reports them.
        stats.dxgiLocalBytes = 1048576;
        // One adapter figure above zero brings both into the GPU line; the shared one, still zero,
        // prints as 0.0.
        QVERIFY(memoryStatsText(stats).contains(QStringLiteral("MB | dxgi local 1.0 / shared 0.0 MB\nOS:")));
    }
};

CORVANA_TEST_MAIN(TestMemoryStats)
#include "tst_memorystats.moc"
