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
#include <QGraphicsView>

using namespace corvana::test;

namespace {

bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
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
        tileView.setFrameShape(QFrame::NoFrame);
        tileView.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tileView.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tileView.setAttribute(Qt::WA_DontShowOnScreen);
        tileView.resize(viewSize);
        tileView.show();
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
        for (int i = 0; i < 10; ++i) {
            frame = viewport.renderDetachedFrame();
            if (!viewport.lastFrame().deferred)
                break;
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
        int wrong = 0;
        QString first;
        for (int y = 0; y < viewSize.height(); ++y) {
            for (int x = itemAt.x() + 1; x < itemAt.x() + full.width() - 1; ++x) {
                const int localX = x - itemAt.x();
                const int localY = y - itemAt.y();
                const int column = flipH ? full.width() - 1 - localX : localX;
                const int row = flipV ? full.height() - 1 - localY : localY;
                const QRgb expected = pixels.pixel(column, row);
                const QRgb seen = frame.pixel(x, y);
                if (near(seen, expected))
                    continue;
                if (wrong++ == 0)
                    first = QStringLiteral("at (%1, %2): #%3, expected image pixel (%4, %5) #%6")
                                .arg(x).arg(y).arg(seen & 0xffffff, 6, 16, QLatin1Char('0'))
                                .arg(column).arg(row).arg(expected & 0xffffff, 6, 16, QLatin1Char('0'));
            }
        }
        QVERIFY2(wrong == 0, qPrintable(QStringLiteral("%1 pixels wrong, first %2").arg(wrong).arg(first)));
    }
};

CORVANA_TEST_MAIN(TestTilesGl)
#include "tst_tiles_gl.moc"
