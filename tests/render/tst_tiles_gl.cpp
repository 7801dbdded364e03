// Tile textures on real OpenGL (the Xvfb of the test run): what the tile uploads put
// into each texture level, and where a tiled image's pixels land on the screen, flipped
// or not.

#include "TestMain.h"

#include "GlDriverPin.h"
#include "TestImages.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "render/TileSet.h"

#include <QGraphicsScene>
#include <QThreadPool>
#include <QGraphicsView>

using namespace corvana::test;

namespace {

bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Every pixel of `frame` in `area` against the pixel of `image` that `source` names for
// it: empty when all are near, else the count and the first one wrong.
template<typename Source>
QString wrongPixels(const QImage &frame, const QRect &area, Source source, const QImage &image)
{
    int wrong = 0;
    QString first;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QPoint from = source(x, y);
            const QRgb expected = image.pixel(from);
            const QRgb seen = frame.pixel(x, y);
            if (near(seen, expected))
                continue;
            if (wrong++ == 0)
                first = QStringLiteral("at (%1, %2): #%3, expected image pixel (%4, %5) #%6")
                            .arg(x).arg(y).arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                            .arg(from.x()).arg(from.y()).arg(expected & 0xffffff, 6, 16, QLatin1Char('0'));
        }
    }
    return wrong ? QStringLiteral("%1 pixels wrong, first %2").arg(wrong).arg(first) : QString();
}

// Shows the view's scene one to one in `size` device pixels, off screen.
void showOneToOne(QGraphicsView &view, QSize size)
{
    view.setFrameShape(QFrame::NoFrame);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.resize(size);
    view.show();
}

} // namespace

class TestTilesGl : public QObject
{
    Q_OBJECT

    QGraphicsScene scene;
    QGraphicsView view{&scene};

    // Texture levels first..last of a tile texture of `size`, filled by `upload` in one
    // frame and read back in the next.
    template<typename Upload>
    QList<QImage> uploadAndReadBack(QRhi *rhi, QSize size, int first, int last, Upload upload)
    {
        QRhiTexture *texture = rhi->newTexture(QRhiTexture::RGBA8, size, 1,
                                               QRhiTexture::MipMapped | QRhiTexture::UsedAsTransferSource);
        if (!texture->create()) {
            delete texture;
            return {};
        }
        QRhiCommandBuffer *cb = nullptr;
        rhi->beginOffscreenFrame(&cb);
        QRhiResourceUpdateBatch *batch = rhi->nextResourceUpdateBatch();
        upload(texture, batch);
        QList<QRhiReadbackResult> results(last - first + 1);
        for (int level = first; level <= last; ++level) {
            QRhiReadbackDescription description(texture);
            description.setLevel(level);
            batch->readBackTexture(description, &results[level - first]);
        }
        cb->resourceUpdate(batch);
        rhi->endOffscreenFrame();
        delete texture;

        QList<QImage> levels;
        for (const QRhiReadbackResult &result : results) {
            const QImage image(reinterpret_cast<const uchar *>(result.data.constData()), result.pixelSize.width(),
                               result.pixelSize.height(), QImage::Format_RGBA8888);
            levels.append(image.copy());
        }
        return levels;
    }

private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        pinLoadedGlDrivers();
    }

    void bothUploadPathsFillTheTileLevels()
    {
        RhiViewport viewport(&view);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(64, 48)), "no OpenGL QRhi");
        QRhi *rhi = viewport.rhi();

        // Three levels (8200, 4100, 2050 wide); the middle tile starts at x 4096. Texture
        // levels 0..2 come from the item's levels, 3..12 are scaled from level 2.
        MovableImageItem item(patternImage(QSize(8200, 300), 4));
        item.buildMipsSync();
        const int x = 4096, w = 4096, h = 300;
        const int last = tileMaxLevel(w, h);
        QCOMPARE(last, 12);

        const QList<QImage> inPlace = uploadAndReadBack(rhi, QSize(w, h), 0, last, [&](QRhiTexture *t, auto *batch) {
            QList<QRhiTextureUploadEntry> entries;
            uploadTileLevelsSync(&item, x, 0, w, h, 0, last, entries);
            QRhiTextureUploadDescription description;
            description.setEntries(entries.cbegin(), entries.cend());
            batch->uploadTexture(t, description);
        });
        QList<QImage> levels(item.mipLevels.begin(), item.mipLevels.end());
        const QList<QImage> cut = cutTileLevels(levels, x, 0, w, h, 0, last);
        const QList<QImage> fromCut = uploadAndReadBack(rhi, QSize(w, h), 0, last, [&](QRhiTexture *t, auto *batch) {
            QList<QRhiTextureUploadEntry> entries;
            for (int level = 0; level <= last; ++level)
                entries.append(QRhiTextureUploadEntry(0, level, QRhiTextureSubresourceUploadDescription(cut[level])));
            QRhiTextureUploadDescription description;
            description.setEntries(entries.cbegin(), entries.cend());
            batch->uploadTexture(t, description);
        });
        viewport.stopDetached();

        QCOMPARE(inPlace.size(), last + 1);
        for (int level = 0; level <= 2; ++level) {
            const QImage expected = item.mipLevels[level].copy(x >> level, 0, w >> level, h >> level);
            QCOMPARE(inPlace[level].size(), expected.size());
            QVERIFY2(inPlace[level] == expected, qPrintable(QStringLiteral("level %1").arg(level)));
        }
        for (int level = 0; level <= last; ++level) {
            QCOMPARE(inPlace[level].size(), QSize(std::max(w >> level, 1), std::max(h >> level, 1)));
            QVERIFY2(inPlace[level] == fromCut[level], qPrintable(QStringLiteral("level %1").arg(level)));
        }
    }

    // A 300 x 6000 image of random pixels under a texture limit of 4096 is drawn from its
    // level 1 (150 x 3000) and covered by two rows of tiles (image rows 0..4095 and
    // 4096..5999). The view shows 300 item rows one to one, centred on the seam of the
    // two rows (item row 4096 upright, 1904 upside down). Every pixel must be the image's
    // own pixel at the mirrored place: a tile placed, textured or chosen as if the image
    // were upright shows other pixels, and the coarse level below shows blurred ones.
    void tiledImagesShowEveryPixelWhereTheFlipsPutIt_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::newRow("upright") << false << false;
        QTest::newRow("flipped upside down") << false << true;
        QTest::newRow("flipped left-right") << true << false;
        QTest::newRow("flipped both ways") << true << true;
    }
    void tiledImagesShowEveryPixelWhereTheFlipsPutIt()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        const QSize full(300, 6000);
        const int seam = flipV ? full.height() - 4096 : 4096; // item rows
        const QPoint itemAt(50, 150 - seam); // scene units = device pixels
        const QSize viewSize(400, 300);

        QGraphicsScene tileScene(0, 0, viewSize.width(), viewSize.height());
        QGraphicsView tileView(&tileScene);
        showOneToOne(tileView, viewSize);
        QCOMPARE(tileView.mapFromScene(QPointF(0, 0)), QPoint(0, 0));

        static const QImage pixels = noiseImage(full, 11);
        auto *item = new MovableImageItem(pixels);
        item->buildMipsSync();
        item->setPos(itemAt);
        item->setFlippedH(flipH);
        item->setFlippedV(flipV);
        tileScene.addItem(item);

        RhiViewport viewport(&tileView);
        viewport.maxTextureSizeOverride = 4096;
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, viewSize), "no OpenGL QRhi");
        QImage frame;
        for (int i = 0; i < 100; ++i) {
            frame = viewport.renderDetachedFrame();
            if (!viewport.lastFrame().deferred)
                break;
            viewport.tilePool->waitForDone(); // the tiles are cut on the pool
        }
        QVERIFY(!viewport.lastFrame().deferred);
        // Both rows of tiles are in view.
        QList<int> rows;
        for (const TileTexture &tile : viewport.itemTiles.value(item).tiles)
            rows.append(tile.row);
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<int>{0, 1}));
        frame = frame.convertToFormat(QImage::Format_RGB32);
        viewport.stopDetached();

        // Inside the item, one pixel in from its edges; the whole height of the view.
        const QString wrong = wrongPixels(frame, QRect(itemAt.x() + 1, 0, full.width() - 2, viewSize.height()),
                                          [&](int x, int y) {
                                              const int localX = x - itemAt.x();
                                              const int localY = y - itemAt.y();
                                              return QPoint(flipH ? full.width() - 1 - localX : localX,
                                                            flipV ? full.height() - 1 - localY : localY);
                                          },
                                          pixels);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A 4100 x 1100 image of random pixels under a texture limit of 4096 is drawn from
    // its level 1 with tiles on top; the view shows the first tile (4096 x 1100, 24 MB
    // with its levels) one to one. Its blank texture is made ahead on a worker, its
    // levels are cut on the pool, and the frames send them in bands: no frame sends more
    // than the budget (plus one row), level 0 alone needs two frames, every byte arrives,
    // the tile is not drawn before level 0 is complete, and then every pixel in view is
    // the image's own.
    void aTileGoesUpInBandsWithinTheFrameBudget()
    {
        const QSize full(4100, 1100);
        const QSize viewSize(400, 300);
        QGraphicsScene tileScene(0, 0, viewSize.width(), viewSize.height());
        QGraphicsView tileView(&tileScene);
        showOneToOne(tileView, viewSize);

        const QImage pixels = noiseImage(full, 5);
        auto *item = new MovableImageItem(pixels);
        item->buildMipsSync();
        tileScene.addItem(item);

        RhiViewport viewport(&tileView);
        viewport.maxTextureSizeOverride = 4096;
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, viewSize), "no OpenGL QRhi");
        QVERIFY2(viewport.startPagePreparer(), "no worker contexts sharing with the QRhi's");

        const int w = 4096, h = 1100;
        qint64 expectedBytes = 0;
        for (int level = 0; level <= tileMaxLevel(w, h); ++level)
            expectedBytes += qint64(std::max(w >> level, 1)) * std::max(h >> level, 1) * 4;
        qint64 sentBytes = 0;
        int framesSending = 0;
        QImage frame;
        for (int i = 0; i < 1000; ++i) {
            frame = viewport.renderDetachedFrame();
            const FrameContext &f = viewport.lastFrame();
            QVERIFY2(f.tileBytesSent <= kBandBytesPerFrame + w * 4,
                     qPrintable(QStringLiteral("frame %1 sent %2 bytes").arg(i).arg(f.tileBytesSent)));
            sentBytes += f.tileBytesSent;
            framesSending += f.tileBytesSent > 0 ? 1 : 0;
            const QList<TileTexture> tiles = viewport.itemTiles.value(item).tiles;
            for (const TileTexture &tile : tiles) {
                if (tile.level == 0)
                    continue;
                for (const DrawCommand &command : viewport.frameGeometry().commands)
                    QVERIFY2(command.bindings != tile.bindings, "a tile drawn before its level 0 is complete");
            }
            if (!f.deferred)
                break;
            viewport.tilePool->waitForDone();
            QTest::qWait(5); // the blank texture is being made on a worker
        }
        QVERIFY(!viewport.lastFrame().deferred);
        const QList<TileTexture> tiles = viewport.itemTiles.value(item).tiles;
        QCOMPARE(tiles.size(), 1);
        QCOMPARE(tiles[0].level, 0);
        QVERIFY(tiles[0].pending.isEmpty());
        QVERIFY(tiles[0].nativeTexture != 0); // made ahead, not inside a frame
        QCOMPARE(sentBytes, expectedBytes);
        QVERIFY2(framesSending >= 2, qPrintable(QString::number(framesSending)));
        frame = frame.convertToFormat(QImage::Format_RGB32);
        viewport.stopDetached();

        const QString wrong =
            wrongPixels(frame, QRect(QPoint(0, 0), viewSize), [](int x, int y) { return QPoint(x, y); }, pixels);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

CORVANA_TEST_MAIN(TestTilesGl)
#include "tst_tiles_gl.moc"
