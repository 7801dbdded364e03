// Tile textures on real OpenGL (the Xvfb of the test run): what the tile uploads put
// into each texture level.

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
};

CORVANA_TEST_MAIN(TestTilesGl)
#include "tst_tiles_gl.moc"
