#include "TestMain.h"

#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "render/TileSet.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QStyleOptionGraphicsItem>
#include <QThreadPool>

#include <sys/mman.h>

#include <cmath>
#include <memory>

using namespace corvana::test;

namespace {

// A zero-filled RGBA8888 image backed by an anonymous mapping that reserves nothing:
// pages cost memory only once written, and reading untouched pages costs nothing.
// Stands in for the gigabyte levels of a huge image; never write into it.
struct Mapping
{
    void *data;
    size_t bytes;
};

QImage mappedImage(QSize size)
{
    const qsizetype stride = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(stride) * size_t(size.height());
    void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data == MAP_FAILED)
        return QImage();
    auto *mapping = new Mapping{data, bytes};
    return QImage(static_cast<const uchar *>(data), size.width(), size.height(), stride, QImage::Format_RGBA8888,
                  [](void *info) {
                      auto *m = static_cast<Mapping *>(info);
                      munmap(m->data, m->bytes);
                      delete m;
                  },
                  mapping);
}

// An image whose whole chain lives in such mappings (1.6 GB at level 0 for the default
// 20000 x 20000).
std::unique_ptr<MovableImageItem> hugeImageItem(QSize full = QSize(20000, 20000))
{
    auto item = std::make_unique<MovableImageItem>(full, QImage::Format_RGBA8888);
    for (int level = 0; level < mipLevelCount(full); ++level)
        item->mipLevels.push_back(mappedImage(mipLevelSize(full, level)));
    return item;
}

// 8200 x 300: three levels (8200, 4100, 2050 wide), three tiles in one row (4096, 4096
// and 8 pixels wide). With a texture limit of 4096 it is drawn from level 2 and tiled.
std::unique_ptr<MovableImageItem> wideImageItem(int seed = 0)
{
    // Built once per seed and shared: chains are slow to build under the sanitizers.
    static QHash<int, MipChain> chains;
    if (!chains.contains(seed))
        chains.insert(seed, buildMipChain(patternImage(QSize(8200, 300), seed)));
    const MipChain &chain = chains[seed];
    auto item = std::make_unique<MovableImageItem>(chain.front());
    item->installMipChain(MipChain(chain));
    return item;
}

QList<QImage> chainOf(const QImage &image)
{
    const MipChain chain = buildMipChain(image);
    return QList<QImage>(chain.begin(), chain.end());
}

QList<QPair<int, int>> tileCells(const TileSet &set)
{
    QList<QPair<int, int>> tiles;
    for (const TileTexture &tile : set.tiles)
        tiles.append({tile.col, tile.row});
    std::sort(tiles.begin(), tiles.end());
    return tiles;
}

// Bytes of a w x h tile's levels first..last.
qint64 tileBytes(int w, int h, int first, int last)
{
    qint64 bytes = 0;
    for (int level = first; level <= last; ++level)
        bytes += qint64(std::max(w >> level, 1)) * std::max(h >> level, 1) * 4;
    return bytes;
}

} // namespace

class TestTiles : public QObject
{
    Q_OBJECT

    QGraphicsScene scene;
    QGraphicsView view{&scene};
    std::unique_ptr<RhiViewport> viewport;

    // One frame of the tile pass for `item` at the origin of the scene, seen through a
    // view of `size` widget pixels scrolled to `topLeft` and zoomed by `zoom`: the level
    // choice of the frame, then the tile pass for a tiled item or the drop for another.
    FrameContext tileFrame(MovableImageItem *item, QPointF topLeft, double zoom, QSize size, int maxTextureSize,
                           int uploadsBefore = 0)
    {
        QRhi *rhi = viewport->rhi();
        QRhiCommandBuffer *cb = nullptr;
        if (rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess)
            qFatal("no offscreen frame");
        FrameContext frame;
        frame.rhi = rhi;
        frame.updates = rhi->nextResourceUpdateBatch();
        frame.logicalSize = size;
        frame.pixelSize = size;
        frame.maxTextureSize = maxTextureSize;
        // Scene point topLeft at the widget's origin, then zoomed.
        frame.viewTransform = QTransform::fromTranslate(-topLeft.x(), -topLeft.y()) * QTransform::fromScale(zoom, zoom);
        frame.viewLod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(frame.viewTransform);
        frame.uploads = uploadsBefore;
        viewport->geometry.clear();
        const DrawLevel choice = chooseDrawLevel(item, std::abs(item->scale()) * frame.viewLod, maxTextureSize, false);
        if (choice.tiled)
            viewport->tilePass(frame, item, choice.ideal, 0);
        else
            viewport->dropItemTiles(item);
        cb->resourceUpdate(frame.updates);
        rhi->endOffscreenFrame();
        return frame;
    }

    int drawnTiles() const { return int(viewport->frameGeometry().commands.size()); }

    TileSet tilesOf(MovableImageItem *item) const { return viewport->itemTiles.value(item); }

private slots:
    void init()
    {
        viewport = std::make_unique<RhiViewport>(&view);
        QVERIFY(viewport->startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        viewport->renderDetachedFrame(); // creates the samplers and buffers tiles bind
        QVERIFY(viewport->resourcesReady());
    }

    void cleanup() { viewport.reset(); }

    // ---- level choice ----

    void levelForScale_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("level");
        // 1024 x 1024: levels 1024, 512, 256, 128.
        QTest::newRow("1.0") << QSize(1024, 1024) << 1.0 << 0;
        QTest::newRow("above 1") << QSize(1024, 1024) << 3.0 << 0;
        QTest::newRow("0.5") << QSize(1024, 1024) << 0.5 << 1;
        QTest::newRow("0.3") << QSize(1024, 1024) << 0.3 << 1;
        QTest::newRow("0.25") << QSize(1024, 1024) << 0.25 << 2;
        QTest::newRow("0.2") << QSize(1024, 1024) << 0.2 << 2;
        QTest::newRow("never beyond the last") << QSize(1024, 1024) << 0.001 << 3;
        QTest::newRow("one level") << QSize(100, 30) << 0.001 << 0;
    }

    void levelForScale()
    {
        QFETCH(QSize, size);
        QFETCH(double, scale);
        QFETCH(int, level);
        MovableImageItem item(patternImage(size));
        QVERIFY(item.mipLevels.empty());
        QCOMPARE(mipLevelForScale(&item, scale), level);
        QCOMPARE(item.mipLevels.size(), size_t(mipLevelCount(size))); // built on the way
        QCOMPARE(itemMipLevelCount(&item), mipLevelCount(size));
    }

    void levelSizes_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<int>("n");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("none") << QSize(20000, 20000) << 0 << QSize(20000, 20000);
        QTest::newRow("two halvings") << QSize(20000, 20000) << 2 << QSize(5000, 5000);
        QTest::newRow("odd sides") << QSize(8199, 301) << 1 << QSize(4099, 150);
        QTest::newRow("never below 1") << QSize(5, 1) << 4 << QSize(1, 1);
    }

    void levelSizes()
    {
        QFETCH(QSize, full);
        QFETCH(int, n);
        QFETCH(QSize, expected);
        QCOMPARE(levelSize(full, n), expected);
    }

    void firstResidentLevelOfColdItems()
    {
        const EncodedPattern pattern = losslessPattern(QSize(600, 400));
        MovableImageItem resident(pattern.pixels);
        QCOMPARE(itemFirstResidentLevel(&resident), 0);

        MovableImageItem cold(QSize(600, 400), QImage::Format_RGBA8888);
        cold.setEncodedSource(pattern.png, QStringLiteral("png"));
        MipChain chain = buildMipChain(pattern.pixels);
        chain[0] = QImage();
        chain[1] = QImage();
        QVERIFY(cold.adoptColdMips(QSize(600, 400), QImage::Format_RGBA8888, std::move(chain), 2));
        QCOMPARE(itemFirstResidentLevel(&cold), 2);
    }

    void drawLevelPushDown_data()
    {
        QTest::addColumn<QSize>("full");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("maxTextureSize");
        QTest::addColumn<bool>("cropPreview");
        QTest::addColumn<int>("ideal");
        QTest::addColumn<int>("drawn");
        QTest::addColumn<bool>("tiled");
        // 20000 x 20000: level 1 (10000 x 10000) fits the side limit but holds 400000000
        // bytes, above 128 MiB; level 2 holds 100000000.
        const QSize huge(20000, 20000);
        QTest::newRow("scale 1, limit 16384") << huge << 1.0 << 16384 << false << 0 << 2 << true;
        QTest::newRow("scale 0.5") << huge << 0.5 << 16384 << false << 1 << 2 << true;
        QTest::newRow("scale 0.25: no tiles") << huge << 0.25 << 16384 << false << 2 << 2 << false;
        QTest::newRow("limit 4096") << huge << 1.0 << 4096 << false << 0 << 3 << true;
        QTest::newRow("crop preview item") << huge << 1.0 << 16384 << true << 0 << 2 << false;
        QTest::newRow("limit unknown") << huge << 1.0 << 0 << false << 0 << 0 << false;
        // Sides within the limit do not lift the byte cap: level 0 of 16000 x 16000 holds
        // 1024000000 bytes, level 1 256000000, level 2 64000000.
        const QSize large(16000, 16000);
        QTest::newRow("16000 px, scale 1") << large << 1.0 << 16384 << false << 0 << 2 << true;
        // 5792 x 5792 holds 134189056 bytes, just within 128 MiB.
        QTest::newRow("5792 px, scale 1") << QSize(5792, 5792) << 1.0 << 16384 << false << 0 << 0 << false;
        QTest::newRow("5793 px, scale 1") << QSize(5793, 5793) << 1.0 << 16384 << false << 0 << 1 << true;
    }

    void drawLevelPushDown()
    {
        QFETCH(QSize, full);
        QFETCH(double, scale);
        QFETCH(int, maxTextureSize);
        QFETCH(bool, cropPreview);
        const auto item = hugeImageItem(full);
        const DrawLevel choice = chooseDrawLevel(item.get(), scale, maxTextureSize, cropPreview);
        QTEST(choice.ideal, "ideal");
        QTEST(choice.drawn, "drawn");
        QTEST(choice.tiled, "tiled");
    }

    void tileLevelCount_data()
    {
        QTest::addColumn<QSize>("tile");
        QTest::addColumn<int>("maxLevel");
        QTest::newRow("4096 x 4096") << QSize(4096, 4096) << 12;
        QTest::newRow("3616 x 4096") << QSize(3616, 4096) << 12;
        QTest::newRow("3616 x 3616") << QSize(3616, 3616) << 11;
        QTest::newRow("100 x 30") << QSize(100, 30) << 6;
        QTest::newRow("1 x 1") << QSize(1, 1) << 0;
    }

    void tileLevelCount()
    {
        QFETCH(QSize, tile);
        QTEST(tileMaxLevel(tile.width(), tile.height()), "maxLevel");
    }

    // ---- cutting ----

    void cutCopiesWhereTheLevelCoversTheTile()
    {
        const QImage image = patternImage(QSize(1000, 600), 3); // levels 1000, 500, 250, 125 wide
        const QList<QImage> levels = chainOf(image);
        QCOMPARE(levels.size(), 4);
        const QList<QImage> cut = cutTileLevels(levels, 512, 256, 488, 344, 0, 3);
        QCOMPARE(cut.size(), 4);
        for (int level = 0; level <= 3; ++level) {
            const QRect expected(512 >> level, 256 >> level, 488 >> level, 344 >> level);
            QCOMPARE(cut[level].size(), expected.size());
            QCOMPARE(cut[level].format(), QImage::Format_RGBA8888);
            QCOMPARE(cut[level], levels[level].copy(expected));
        }
    }

    void cutScalesWhereNoLevelCoversTheTile_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QSize>("tileSize");
        // Tile (512, 0, 488, 600) of a 1000 x 600 image.
        QTest::newRow("beyond the chain") << 5 << QSize(15, 18);
        QTest::newRow("far beyond: never below 1") << 11 << QSize(1, 1);
        QTest::newRow("level too small") << 1 << QSize(244, 300);
    }

    void cutScalesWhereNoLevelCoversTheTile()
    {
        QFETCH(int, level);
        QFETCH(QSize, tileSize);
        QImage image(1000, 600, QImage::Format_RGBA8888);
        image.fill(QColor(10, 200, 30));
        QList<QImage> levels = chainOf(image);
        // Level 1 narrower than the halving says (it ends at 400 instead of 500), and in
        // another format: the cut scales from what the level has and converts.
        levels[1] = levels[1].copy(0, 0, 400, 300).convertToFormat(QImage::Format_ARGB32);
        const QList<QImage> cut = cutTileLevels(levels, 512, 0, 488, 600, level, level);
        QCOMPARE(cut.size(), 1);
        QCOMPARE(cut[0].size(), tileSize);
        QCOMPARE(cut[0].format(), QImage::Format_RGBA8888);
        QCOMPARE(cut[0].pixelColor(0, 0), QColor(10, 200, 30));
        QCOMPARE(cut[0].pixelColor(tileSize.width() - 1, tileSize.height() - 1), QColor(10, 200, 30));
    }

    void cutOfANullLevelIsNull()
    {
        QList<QImage> levels = chainOf(patternImage(QSize(1000, 600)));
        levels[1] = QImage();
        const QList<QImage> cut = cutTileLevels(levels, 0, 0, 488, 600, 0, 2);
        QCOMPARE(cut.size(), 3);
        QVERIFY(!cut[0].isNull());
        QVERIFY(cut[1].isNull());
        QVERIFY(!cut[2].isNull());
        QVERIFY(cutTileLevels({}, 0, 0, 10, 10, 0, 1).at(1).isNull());
    }

    void syncUploadReadsLevelsInPlace()
    {
        const auto item = wideImageItem();
        QList<QRhiTextureUploadEntry> entries;
        // Tile column 2 (x 8192, 8 x 300), levels 0..8: the chain has three levels.
        const qint64 bytes = uploadTileLevelsSync(item.get(), 8192, 0, 8, 300, 0, 8, entries);
        QCOMPARE(bytes, tileBytes(8, 300, 0, 8));
        QCOMPARE(entries.size(), 9);
        for (int level = 0; level <= 8; ++level) {
            const QRhiTextureUploadEntry &entry = entries[level];
            QCOMPARE(entry.level(), level);
            const QRhiTextureSubresourceUploadDescription &sub = entry.description();
            const QSize tileSize(std::max(8 >> level, 1), std::max(300 >> level, 1));
            if (level < 3) {
                // In place: the whole level with a source rectangle, no copy.
                QCOMPARE(sub.image().size(), item->mipLevels[level].size());
                QCOMPARE(sub.sourceTopLeft(), QPoint(8192 >> level, 0));
                QCOMPARE(sub.sourceSize(), tileSize);
            } else {
                QCOMPARE(sub.image().size(), tileSize);
                QCOMPARE(sub.image().format(), QImage::Format_RGBA8888);
                QVERIFY(sub.sourceSize().isEmpty());
            }
        }
    }

    void syncUploadRehydratesDroppedLevels()
    {
        const EncodedPattern pattern = losslessPattern(QSize(8200, 300), 5);
        MovableImageItem item(QSize(8200, 300), QImage::Format_RGBA8888);
        item.setEncodedSource(pattern.png, QStringLiteral("png"));
        MipChain chain = buildMipChain(pattern.pixels);
        chain[0] = QImage();
        QVERIFY(item.adoptColdMips(QSize(8200, 300), QImage::Format_RGBA8888, std::move(chain), 1));

        QList<QRhiTextureUploadEntry> entries;
        uploadTileLevelsSync(&item, 4096, 0, 4096, 300, 0, 0, entries);
        QVERIFY(!item.cold);
        QCOMPARE(entries.size(), 1);
        const QRhiTextureSubresourceUploadDescription &sub = entries[0].description();
        QCOMPARE(sub.image().copy(QRect(sub.sourceTopLeft(), sub.sourceSize())),
                 pattern.pixels.copy(4096, 0, 4096, 300));
    }

    // ---- the tile pass, synchronous (without a GPU: the Null backend) ----

    void hugeImageTilesAppearOnePerFrame()
    {
        const auto item = hugeImageItem();
        // Half size (level 1 wanted, level 2 drawn), 400 x 150 pixels showing the bottom
        // edge where tiles (3, 4) and (4, 4) meet: the last column and row are 3616 wide.
        const QPointF seam(16384 - 400, 20000 - 300);
        const QSize area(400, 150);
        for (int frameNo = 1; frameNo <= 2; ++frameNo) {
            const FrameContext frame = tileFrame(item.get(), seam, 0.5, area, 16384);
            QCOMPARE(frame.tilesUploaded, 1);
            QCOMPARE(frame.uploads, 2);
            QCOMPARE(drawnTiles(), frameNo);
            QCOMPARE(frame.deferred, frameNo < 2);
        }
        const TileSet set = tilesOf(item.get());
        QCOMPARE(tileCells(set), (QList<QPair<int, int>>{{3, 4}, {4, 4}}));
        for (const TileTexture &tile : set.tiles) {
            QCOMPARE(tile.level, 1);
            QCOMPARE(tile.texture->pixelSize(), QSize(tile.col == 4 ? 3616 : 4096, 3616));
            QVERIFY(tile.texture->flags().testFlag(QRhiTexture::MipMapped));
        }
        QCOMPARE(viewport->textureStats().tileCount, 2);
        QCOMPARE(viewport->textureStats().tileBytes, (qint64(4096) * 3616 + qint64(3616) * 3616) * 16 / 3);

        // Settled: nothing more to upload, nothing pending.
        const FrameContext settled = tileFrame(item.get(), seam, 0.5, area, 16384);
        QCOMPARE(settled.tilesUploaded, 0);
        QVERIFY(!settled.deferred);
        QCOMPARE(drawnTiles(), 2);

        // Scrolled right: tile (3, 4) leaves the view and gives its texture back.
        const FrameContext scrolled = tileFrame(item.get(), seam + QPointF(500, 0), 0.5, area, 16384);
        QCOMPARE(tileCells(tilesOf(item.get())), (QList<QPair<int, int>>{{4, 4}}));
        QCOMPARE(scrolled.tilesUploaded, 0);
        QCOMPARE(viewport->textureStats().tileCount, 1);
    }

    void tileUploadWaitsForTheFrameBudget_data()
    {
        QTest::addColumn<int>("uploadsBefore");
        QTest::addColumn<bool>("uploaded");
        QTest::newRow("nothing uploaded yet") << 0 << true;
        QTest::newRow("one texture uploaded") << 1 << true;
        QTest::newRow("budget spent") << 2 << false;
    }

    void tileUploadWaitsForTheFrameBudget()
    {
        QFETCH(int, uploadsBefore);
        QFETCH(bool, uploaded);
        const auto item = wideImageItem();
        const FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096, uploadsBefore);
        QCOMPARE(frame.tilesUploaded, uploaded ? 1 : 0);
        QCOMPARE(drawnTiles(), uploaded ? 1 : 0);
        QCOMPARE(frame.deferred, !uploaded);
        QCOMPARE(frame.uploads, 2);
    }

    void zoomingInRefinesTheTile()
    {
        const auto item = wideImageItem();
        // At half size the tile gets levels 1 and below, not level 0.
        FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 0.5, QSize(800, 150), 4096);
        QCOMPARE(frame.tilesUploaded, 1);
        QCOMPARE(tilesOf(item.get()).tiles.value(0).level, 1);
        QCOMPARE(frame.bytesUploaded, tileBytes(4096, 300, 1, 12));
        // Back at full size: level 0 goes up into the same texture.
        QRhiTexture *texture = tilesOf(item.get()).tiles.value(0).texture;
        frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 1);
        QCOMPARE(frame.bytesUploaded, tileBytes(4096, 300, 0, 0));
        QCOMPARE(tilesOf(item.get()).tiles.value(0).texture, texture);
        QCOMPARE(tilesOf(item.get()).tiles.value(0).level, 0);
        QCOMPARE(drawnTiles(), 1);
    }

    void newPixelsDropTheTiles()
    {
        const auto item = wideImageItem();
        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(tilesOf(item.get()).tiles.size(), 1);
        QCOMPARE(tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096).tilesUploaded, 0);

        item->pixelGeneration += 1;
        const FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 1); // cut again from the new pixels
        QCOMPARE(tilesOf(item.get()).generation, item->pixelGeneration);
        QCOMPARE(tilesOf(item.get()).tiles.size(), 1);
    }

    void untiledItemsAndReleaseDropEveryTile()
    {
        const auto item = wideImageItem();
        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QVERIFY(viewport->itemTiles.contains(item.get()));
        // Zoomed out to level 2 the whole-image texture is enough.
        tileFrame(item.get(), QPointF(0, 0), 0.25, QSize(800, 300), 4096);
        QVERIFY(!viewport->itemTiles.contains(item.get()));
        QCOMPARE(viewport->textureStats().tileCount, 0);

        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        viewport->itemRemoved(item.get());
        QVERIFY(viewport->itemTiles.isEmpty());

        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        viewport->stopDetached(); // releases every GPU object, tiles included
        QVERIFY(viewport->itemTiles.isEmpty());
    }

    void tilesLargerThanTheLimitAreNotMade()
    {
        const auto item = wideImageItem();
        // Limit 2048: drawn from its last level, 2 (2050 wide), and tiled; tiles of 4096
        // cannot be made, so none is, and nothing stays pending.
        const FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 2048);
        QCOMPARE(frame.tilesUploaded, 0);
        QVERIFY(!frame.deferred);
        QCOMPARE(drawnTiles(), 0);
    }

    void flippedItemsMirrorTheTiles()
    {
        const auto item = wideImageItem();
        item->setFlippedH(true);
        // Item x 0..800 shows image x 7400..8200: tiles 1 and 2.
        for (int i = 0; i < 2; ++i)
            tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(tileCells(tilesOf(item.get())), (QList<QPair<int, int>>{{1, 0}, {2, 0}}));
        QCOMPARE(drawnTiles(), 2);
        // The 8-pixel tile 2 (image x 8192..8200) sits at item x 0..8, its texture
        // running from u = 1 at the left to u = 0 at the right.
        const std::vector<float> &v = viewport->frameGeometry().vertices;
        bool found = false;
        for (const DrawCommand &command : viewport->frameGeometry().commands) {
            float minX = 1e9, maxX = -1e9, uAtMinX = -1;
            for (int i = command.firstVertex; i < command.firstVertex + command.vertexCount; ++i) {
                const float x = v[size_t(i) * 4], u = v[size_t(i) * 4 + 2];
                if (x < minX) {
                    minX = x;
                    uAtMinX = u;
                }
                maxX = std::max(maxX, x);
            }
            if (qFuzzyCompare(maxX - minX, 8.0f)) {
                found = true;
                QCOMPARE(minX, 0.0f);
                QCOMPARE(uAtMinX, 1.0f);
            }
        }
        QVERIFY(found);
    }

    // ---- the tile pass with cuts on the pool (the GPU backends) ----

    void cutsOnThePoolArriveOnLaterFrames()
    {
        viewport->cutTilesOnPool = true;
        const auto item = wideImageItem();
        const quint64 serial = item->itemSerial();
        const QSize wholeImage(8200, 300);

        FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, wholeImage, 4096);
        QVERIFY(frame.deferred);
        QCOMPARE(drawnTiles(), 0);
        QCOMPARE(viewport->tileJobsInFlight.value(serial).size(), 3);
        viewport->tilePool->waitForDone();
        {
            QMutexLocker lock(&viewport->tileMutex);
            QCOMPARE(viewport->completedTiles.size(), 3);
            const TileResult result = viewport->completedTiles.value(TileResultKey{serial, tileKey(2, 0)});
            QCOMPARE(result.firstLevel, 0);
            QCOMPARE(result.levels.size(), tileMaxLevel(8, 300) + 1);
            QCOMPARE(result.levels[0], item->mipLevels[0].copy(8192, 0, 8, 300));
        }

        // One finished cut goes up per frame.
        for (int frameNo = 1; frameNo <= 3; ++frameNo) {
            frame = tileFrame(item.get(), QPointF(0, 0), 1.0, wholeImage, 4096);
            QCOMPARE(frame.tilesUploaded, 1);
            QCOMPARE(drawnTiles(), frameNo);
            QCOMPARE(frame.deferred, frameNo < 3);
        }
        QVERIFY(!viewport->tileJobsInFlight.contains(serial));
        QMutexLocker lock(&viewport->tileMutex);
        QVERIFY(viewport->completedTiles.isEmpty());
        QVERIFY(viewport->tileResultOwners.isEmpty());
    }

    void refinementOnThePool()
    {
        viewport->cutTilesOnPool = true;
        const auto item = wideImageItem();
        tileFrame(item.get(), QPointF(0, 0), 0.5, QSize(400, 150), 4096);
        viewport->tilePool->waitForDone();
        tileFrame(item.get(), QPointF(0, 0), 0.5, QSize(400, 150), 4096);
        QCOMPARE(tilesOf(item.get()).tiles.value(0).level, 1);

        // Zoomed in: level 0 alone is cut, then uploaded into the same texture.
        FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QVERIFY(frame.deferred);
        QCOMPARE(drawnTiles(), 0); // lacks the detail: the whole image shows through
        viewport->tilePool->waitForDone();
        {
            QMutexLocker lock(&viewport->tileMutex);
            const TileResult result = viewport->completedTiles.value(TileResultKey{item->itemSerial(), tileKey(0, 0)});
            QCOMPARE(result.firstLevel, 0);
            QCOMPARE(result.levels.size(), 1);
        }
        frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 1);
        QCOMPARE(tilesOf(item.get()).tiles.value(0).level, 0);
        QCOMPARE(drawnTiles(), 1);
    }

    void staleCutsAreDropped()
    {
        viewport->cutTilesOnPool = true;
        const auto item = wideImageItem();
        const quint64 serial = item->itemSerial();
        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        viewport->tilePool->waitForDone();

        // New pixels: the cut of the old ones is never uploaded; the tile is cut again.
        item->pixelGeneration += 1;
        FrameContext frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 0);
        QVERIFY(frame.deferred);
        QCOMPARE(viewport->tileJobsInFlight.value(serial), QSet<TileKey>{tileKey(0, 0)});
        viewport->tilePool->waitForDone();
        frame = tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 1);

        // Scrolled away before its cut was taken: the result goes with the key.
        tileFrame(item.get(), QPointF(4096, 0), 1.0, QSize(800, 300), 4096); // schedules tile 1
        viewport->tilePool->waitForDone();
        {
            QMutexLocker lock(&viewport->tileMutex);
            QVERIFY(viewport->completedTiles.contains(TileResultKey{serial, tileKey(1, 0)}));
        }
        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096); // tile 0 is cut again
        QCOMPARE(viewport->tileJobsInFlight.value(serial), QSet<TileKey>{tileKey(0, 0)});
        viewport->tilePool->waitForDone();
        QMutexLocker lock(&viewport->tileMutex);
        QVERIFY(viewport->completedTiles.keys() == QList<TileResultKey>{(TileResultKey{serial, tileKey(0, 0)})});
    }

    void cutsOfRemovedItemsAreDropped()
    {
        viewport->cutTilesOnPool = true;
        auto item = wideImageItem();
        const quint64 serial = item->itemSerial();
        tileFrame(item.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        viewport->tilePool->waitForDone();
        viewport->itemRemoved(item.get());
        QVERIFY(viewport->tileJobsInFlight.isEmpty());
        {
            QMutexLocker lock(&viewport->tileMutex);
            QVERIFY(viewport->completedTiles.isEmpty());
        }

        // A cut that finishes after its item was removed stores nothing.
        TileJob late;
        late.viewport = viewport.get();
        late.levels = QList<QImage>(item->mipLevels.begin(), item->mipLevels.end());
        late.w = 64;
        late.h = 64;
        late.lastLevel = 6;
        late.fullSize = item->fullSize;
        late.itemSerial = serial;
        runTileJob(late);
        {
            QMutexLocker lock(&viewport->tileMutex);
            QVERIFY(viewport->completedTiles.isEmpty());
        }

        // A new item (whatever its address) never takes the old item's cuts: results
        // are keyed by the item's serial.
        item.reset();
        const auto next = wideImageItem(1);
        QVERIFY(next->itemSerial() != serial);
        tileFrame(next.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        {
            QMutexLocker lock(&viewport->tileMutex);
            viewport->tileResultOwners.insert(serial); // as if the old job had raced in
        }
        runTileJob(late);
        viewport->tilePool->waitForDone();
        const FrameContext frame = tileFrame(next.get(), QPointF(0, 0), 1.0, QSize(800, 300), 4096);
        QCOMPARE(frame.tilesUploaded, 1);
        QMutexLocker lock(&viewport->tileMutex);
        QVERIFY(viewport->completedTiles.keys() == QList<TileResultKey>{(TileResultKey{serial, tileKey(0, 0)})});
    }

    void scheduleRehydratesAColdItem()
    {
        viewport->cutTilesOnPool = true;
        const EncodedPattern pattern = losslessPattern(QSize(8200, 300), 7);
        MovableImageItem item(QSize(8200, 300), QImage::Format_RGBA8888);
        item.setEncodedSource(pattern.png, QStringLiteral("png"));
        MipChain chain = buildMipChain(pattern.pixels);
        chain[0] = QImage();
        QVERIFY(item.adoptColdMips(QSize(8200, 300), QImage::Format_RGBA8888, std::move(chain), 1));

        viewport->scheduleTileJob(&item, item.pixelGeneration, tileKey(1, 0), 4096, 0, 4096, 300, 0, 0);
        // A view without a board has no source cache: the levels are decoded at once.
        QVERIFY(!item.cold);
        viewport->tilePool->waitForDone();
        QMutexLocker lock(&viewport->tileMutex);
        const TileResult result = viewport->completedTiles.value(TileResultKey{item.itemSerial(), tileKey(1, 0)});
        QCOMPARE(result.generation, item.pixelGeneration);
        QCOMPARE(result.fullSize, QSize(8200, 300));
        QCOMPARE(result.levels.size(), 1);
        QCOMPARE(result.levels[0], pattern.pixels.copy(4096, 0, 4096, 300));
    }

    // On a board, whose source cache decodes cold images again on its worker, a cold
    // item's dropped levels are left to the cache: nothing is cut and the item stays cold
    // through the frame that asked (a large image would stop the window for seconds);
    // once the cache has brought them back, the cut is made of the right pixels.
    void scheduleLeavesTheDecodeToTheBoardsSourceCache()
    {
        ImageCanvas canvas;
        QVERIFY(canvas.sourceCache);
        RhiViewport boardViewport(&canvas);
        QVERIFY(boardViewport.startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        boardViewport.cutTilesOnPool = true;
        const EncodedPattern pattern = losslessPattern(QSize(8200, 300), 7);
        auto *item = new MovableImageItem(QSize(8200, 300), QImage::Format_RGBA8888);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        MipChain chain = buildMipChain(pattern.pixels);
        chain[0] = QImage();
        QVERIFY(item->adoptColdMips(QSize(8200, 300), QImage::Format_RGBA8888, std::move(chain), 1));
        canvas.addItem(item);

        QVERIFY(!boardViewport.scheduleTileJob(item, item->pixelGeneration, tileKey(1, 0), 4096, 0, 4096, 300, 0, 0));
        QVERIFY(item->cold);
        QVERIFY(canvas.sourceCache->isRehydratePending(item));
        QTRY_VERIFY_WITH_TIMEOUT(!item->cold, 30000);

        QVERIFY(boardViewport.scheduleTileJob(item, item->pixelGeneration, tileKey(1, 0), 4096, 0, 4096, 300, 0, 0));
        boardViewport.tilePool->waitForDone();
        QMutexLocker lock(&boardViewport.tileMutex);
        const TileResult result = boardViewport.completedTiles.value(TileResultKey{item->itemSerial(), tileKey(1, 0)});
        QCOMPARE(result.levels.size(), 1);
        QCOMPARE(result.levels[0], pattern.pixels.copy(4096, 0, 4096, 300));
    }
};

CORVANA_TEST_MAIN(TestTiles)
#include "tst_tiles.moc"
