#include "TestMain.h"

#include "NullRhi.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/TextureAtlas.h"

#include <QBuffer>

#include <memory>

namespace {

QImage solidImage(int w, int h, QColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

} // namespace

class TestTextureAtlas : public QObject
{
    Q_OBJECT

    // Runs one frame's worth of atlas building.
    TextureAtlas::BuildResult build(TextureAtlas &atlas, NullRhi &gpu)
    {
        QRhiResourceUpdateBatch *batch = gpu.batch();
        const TextureAtlas::BuildResult result = atlas.buildPending(gpu.rhi, gpu.sampler, gpu.uniformBuffer, batch);
        gpu.submit(batch);
        return result;
    }

private slots:
    void smallImageGetsAPageAndItsUv()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        MovableImageItem item(solidImage(100, 100));
        atlas.enqueue(&item);
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);

        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].side, 1024);
        QCOMPARE(atlas.pages[0].itemCount, 1);
        QVERIFY(atlas.pages[0].texture);
        QVERIFY(atlas.pageBindings(0));
        const AtlasSlot slot = atlas.atlasSlots.value(&item);
        QCOMPARE(slot.page, 0);
        QCOMPARE(slot.uv.left(), 1.0 / 1024);
        QCOMPARE(slot.uv.top(), 1.0 / 1024);
        QCOMPARE(slot.uv.width(), 100.0 / 1024);
        QCOMPARE(slot.uv.height(), 100.0 / 1024);
        QCOMPARE(slot.scale, 5.12f);
        QVERIFY(atlas.pending().isEmpty());

        const AtlasStats stats = atlas.stats(gpu.rhi);
        QCOMPARE(stats.pageCount, 1);
        QCOMPARE(stats.pageBytes, qint64(1024) * 1024 * 4);
        QVERIFY(stats.maxTextureSize > 0);
        QCOMPARE(atlas.stats(nullptr).maxTextureSize, 0);
    }

    // A frame draws every item in view: small thumbnails (a folder of icons) are placed by
    // the thousand per frame, not 256 at a time, or the frames needed grow with the items
    // and each of them with the items too. The rest wait in the order they came.
    void smallThumbnailsArePlacedByTheThousand_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("firstBuild");
        QTest::newRow("16 px: up to the most a build takes") << 16 << 5000 << TextureAtlas::kMaxItemsPerBuild;
        // 456 x 48 x 48 is the first count past 256 thumbnails of 64 x 64.
        QTest::newRow("48 px: up to the pixels of 256 of 64 px") << 48 << 1000 << 456;
        QTest::newRow("128 px: 256") << 128 << 300 << TextureAtlas::kItemsPerBuild;
    }

    void smallThumbnailsArePlacedByTheThousand()
    {
        QFETCH(int, side);
        QFETCH(int, count);
        QFETCH(int, firstBuild);
        NullRhi gpu;
        TextureAtlas atlas;
        std::vector<std::unique_ptr<MovableImageItem>> items;
        for (int i = 0; i < count; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(solidImage(side, side)));
            atlas.enqueue(items.back().get());
        }
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.atlasSlots.size(), firstBuild);
        QCOMPARE(atlas.pending().size(), count - firstBuild);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(atlas.hasSlot(items[size_t(i)].get()), i < firstBuild);
            if (i >= firstBuild)
                QCOMPARE(atlas.pending().at(i - firstBuild), items[size_t(i)].get());
        }
        while (!atlas.pending().isEmpty())
            QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.atlasSlots.size(), count);
        QCOMPARE(atlas.counters.thumbnailsPlaced, count);
    }

    void wideImageIsThumbnailedTo512()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        MovableImageItem item(solidImage(4000, 1000));
        QCOMPARE(TextureAtlas::thumbnailFor(&item).size(), QSize(512, 128));
        atlas.enqueue(&item);
        build(atlas, gpu);
        const AtlasSlot slot = atlas.atlasSlots.value(&item);
        QCOMPARE(slot.scale, 0.128f);
        QCOMPARE(slot.uv.width(), 512.0 / 1024);
        QCOMPARE(slot.uv.height(), double(float(129) / 1024 - float(1) / 1024));
    }

    void threeHundredItemsTakeTwoFrames()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        std::vector<std::unique_ptr<MovableImageItem>> items;
        // Pixels of their own each: items sharing pixels would share one thumbnail.
        for (int i = 0; i < 300; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(solidImage(128, 128)));
            atlas.enqueue(items.back().get());
        }
        QCOMPARE(atlas.pending().size(), 300);
        build(atlas, gpu);
        QCOMPARE(atlas.atlasSlots.size(), 256);
        QCOMPARE(atlas.pending().size(), 44);
        // The oldest items went first.
        QVERIFY(atlas.hasSlot(items.front().get()));
        QVERIFY(!atlas.hasSlot(items.back().get()));
        QRhiTexture *page = atlas.pages[0].texture;
        build(atlas, gpu);
        QCOMPARE(atlas.atlasSlots.size(), 300);
        QVERIFY(atlas.pending().isEmpty());
        // The other 44 found room on the page there was: no second page.
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].texture, page);
        QCOMPARE(atlas.pages[0].itemCount, 300);
        QCOMPARE(atlas.counters.pagesMade, 1);
        QCOMPARE(atlas.counters.placedIntoExistingPages, 44);
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Nothing);
    }

    void laterThumbnailsJoinThePageThereIs()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        MovableImageItem first(solidImage(100, 100));
        atlas.enqueue(&first);
        build(atlas, gpu);
        QCOMPARE(atlas.pages.size(), size_t(1));
        QRhiTexture *page = atlas.pages[0].texture;
        const TextureAtlas::BuildCounters afterFirst = atlas.counters;
        QCOMPARE(afterFirst.pagesMade, 1);
        QCOMPARE(afterFirst.bytesUploaded, qint64(102 * 102 * 4)); // the padded cell only

        // Three more, one frame later: sub-rectangles of the same page, no new page
        // and nothing of the first thumbnail sent again.
        MovableImageItem wide(solidImage(300, 40, Qt::green));
        MovableImageItem tall(solidImage(40, 300, Qt::blue));
        MovableImageItem small(solidImage(10, 10, Qt::white));
        for (MovableImageItem *item : {&wide, &tall, &small})
            atlas.enqueue(item);
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].texture, page);
        QCOMPARE(atlas.pages[0].itemCount, 4);
        QCOMPARE(atlas.counters.pagesMade, 1);
        QCOMPARE(atlas.counters.placedIntoExistingPages, 3);
        QCOMPARE(atlas.counters.bytesUploaded - afterFirst.bytesUploaded,
                 qint64(302 * 42 + 42 * 302 + 12 * 12) * 4);

        // Every thumbnail keeps its own rectangle: no two overlap, all lie on the page.
        const QList<MovableImageItem *> items{&first, &wide, &tall, &small};
        const QList<QSize> sizes{{100, 100}, {300, 40}, {40, 300}, {10, 10}};
        QList<QRect> texels;
        for (int i = 0; i < items.size(); ++i) {
            const AtlasSlot slot = atlas.atlasSlots.value(items[i]);
            QCOMPARE(slot.page, 0);
            const QRect rect(qRound(slot.uv.left() * 1024), qRound(slot.uv.top() * 1024),
                             qRound(slot.uv.width() * 1024), qRound(slot.uv.height() * 1024));
            QCOMPARE(rect.size(), sizes[i]);
            QVERIFY(QRect(0, 0, 1024, 1024).contains(rect.adjusted(-1, -1, 1, 1)));
            for (const QRect &other : std::as_const(texels))
                QVERIFY(!other.intersects(rect.adjusted(-1, -1, 1, 1)));
            texels.append(rect);
        }
    }

    void aFullPageIsFollowedByALargerOne()
    {
        // A 512 x 512 thumbnail fills a 1024 page (its padded cell is 514 wide); the
        // next one needs a new page, twice the side.
        NullRhi gpu;
        TextureAtlas atlas;
        MovableImageItem first(solidImage(512, 512));
        MovableImageItem second(solidImage(512, 512));
        atlas.enqueue(&first);
        build(atlas, gpu);
        atlas.enqueue(&second);
        build(atlas, gpu);
        QCOMPARE(atlas.pages.size(), size_t(2));
        QCOMPARE(atlas.pages[0].side, 1024);
        QCOMPARE(atlas.pages[1].side, 2048);
        QCOMPARE(atlas.counters.pagesMade, 2);
        QCOMPARE(atlas.counters.placedIntoExistingPages, 0);
    }

    void aBuildStopsWhenItsTimeIsSpent()
    {
        // A clock that moves 3 ms each time it is read, against the 8 ms budget: the
        // build reads it at its start and before each thumbnail after the first, so
        // three thumbnails are made per frame and the rest wait.
        NullRhi gpu;
        TextureAtlas atlas;
        qint64 now = 0;
        atlas.clock = [&now] { return now += 3'000'000; };
        QCOMPARE(atlas.buildBudgetNs, qint64(8'000'000));
        std::vector<std::unique_ptr<MovableImageItem>> items;
        for (int i = 0; i < 7; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(solidImage(20, 20)));
            atlas.enqueue(items.back().get());
        }
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.atlasSlots.size(), 3);
        QCOMPARE(atlas.pending().first(), items[3].get()); // the oldest waiting go next
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.atlasSlots.size(), 6);
        // A budget spent before the first thumbnail still lets one through.
        atlas.buildBudgetNs = 0;
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(atlas.atlasSlots.size(), 7);
        QCOMPARE(atlas.pages.size(), size_t(1));
    }

    void fullPageLeavesTheRestQueued()
    {
        // 256 cells of 514 x 514: the summed area asks for 8224, capped at 8192;
        // 15 x 15 cells fit, 31 stay queued and come first next time.
        const std::vector<QSize> sizes(256, QSize(512, 512));
        const TextureAtlas::PagePlan plan = TextureAtlas::planPage(sizes);
        QCOMPARE(plan.side, 8192);
        QCOMPARE(plan.placed.size(), size_t(225));
        QCOMPARE(plan.leftover.size(), size_t(31));
        for (size_t k = 0; k < plan.positions.size(); ++k) {
            QVERIFY(plan.positions[k].x() + 514 <= 8192);
            QVERIFY(plan.positions[k].y() + 514 <= 8192);
        }

        NullRhi gpu;
        TextureAtlas atlas;
        std::vector<std::unique_ptr<MovableImageItem>> items;
        // Pixels of their own each (items sharing pixels would share one thumbnail); at
        // 512 px the pixels are their own thumbnail.
        for (int i = 0; i < 256; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(solidImage(512, 512)));
            atlas.enqueue(items.back().get());
        }
        auto *late = new MovableImageItem(solidImage(8, 8));
        items.emplace_back(late);
        atlas.enqueue(late);

        build(atlas, gpu);
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].side, 8192);
        QCOMPARE(atlas.pages[0].itemCount, 225);
        QCOMPARE(atlas.pending().size(), 32);
        QCOMPARE(atlas.pending().last(), late); // leftovers stay ahead of the untaken
    }

    void pagePlanSides_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("side");
        QTest::newRow("one small") << QSize(10, 10) << 1 << 1024;
        QTest::newRow("area needs 2048") << QSize(300, 300) << 16 << 2048;
        QTest::newRow("area needs 4096") << QSize(512, 512) << 40 << 4096;
    }
    void pagePlanSides()
    {
        QFETCH(QSize, size);
        QFETCH(int, count);
        QFETCH(int, side);
        const TextureAtlas::PagePlan plan = TextureAtlas::planPage(std::vector<QSize>(size_t(count), size));
        QCOMPARE(plan.side, side);
        QCOMPARE(plan.placed.size(), size_t(count));
    }

    void removingThePageZeroItemRenumbersPageOne()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        // Thumbnails of 512 x 512 fill a page of 1024 each.
        MovableImageItem first(solidImage(512, 512));
        MovableImageItem second(solidImage(512, 512));
        atlas.enqueue(&first);
        build(atlas, gpu);
        atlas.enqueue(&second);
        build(atlas, gpu);
        QCOMPARE(atlas.pages.size(), size_t(2));
        QCOMPARE(atlas.atlasSlots.value(&second).page, 1);
        QRhiTexture *secondPage = atlas.pages[1].texture;

        atlas.dequeue(&first);
        QVERIFY(atlas.needsCompact);
        QCOMPARE(atlas.pages.size(), size_t(2)); // the page waits for the next build
        build(atlas, gpu);
        QVERIFY(!atlas.needsCompact);
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].texture, secondPage);
        QCOMPARE(atlas.atlasSlots.value(&second).page, 0);
    }

    void queueRules()
    {
        TextureAtlas atlas;
        MovableImageItem decoding(QSize(64, 64), QImage::Format_RGBA8888); // no pixels yet
        atlas.enqueue(&decoding);
        QVERIFY(atlas.pending().isEmpty());

        MovableImageItem item(solidImage(30, 30));
        atlas.enqueue(&item);
        atlas.enqueue(&item); // already waiting: not queued twice
        QCOMPARE(atlas.pending().size(), 1);
        atlas.dequeue(&item); // a queued item only leaves the queue
        QVERIFY(atlas.pending().isEmpty());
        QVERIFY(!atlas.needsCompact);

        QVERIFY(!atlas.pageBindings(-1));
        QVERIFY(!atlas.pageBindings(0));
    }

    void releaseKeepsTheQueueAndDropsSlots()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        MovableImageItem placed(solidImage(30, 30));
        MovableImageItem waiting(solidImage(30, 30));
        atlas.enqueue(&placed);
        build(atlas, gpu);
        atlas.enqueue(&waiting);
        atlas.batchedCount = 5;
        atlas.releaseResources();
        QVERIFY(atlas.pages.empty());
        QVERIFY(atlas.atlasSlots.isEmpty());
        QCOMPARE(atlas.batchedCount, 0);
        QCOMPARE(atlas.pending(), QList<MovableImageItem *>{&waiting});
    }

    void paddingRepeatsTheEdgePixels()
    {
        QImage thumbnail(3, 2, QImage::Format_RGBA8888);
        const QColor colours[2][3] = {{Qt::red, Qt::green, Qt::blue}, {Qt::yellow, Qt::cyan, Qt::magenta}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                thumbnail.setPixelColor(x, y, colours[y][x]);
        // The uploads of a cell at (10, 20), written into a page the way a texture
        // upload writes them: each piece's source rectangle (or whole image) at its
        // destination.
        QImage page(32, 32, QImage::Format_RGBA8888);
        page.fill(Qt::transparent);
        const QPoint cell(10, 20);
        for (const QRhiTextureUploadEntry &entry : TextureAtlas::cellUploads(thumbnail, cell)) {
            const QRhiTextureSubresourceUploadDescription piece = entry.description();
            QCOMPARE(piece.image().constBits(), thumbnail.constBits()); // read in place, not copied
            // No source size: the whole image, as the QRhi takes it.
            const QRect from = piece.sourceSize().isEmpty() ? piece.image().rect()
                                                            : QRect(piece.sourceTopLeft(), piece.sourceSize());
            for (int y = 0; y < from.height(); ++y)
                for (int x = 0; x < from.width(); ++x)
                    page.setPixelColor(piece.destinationTopLeft() + QPoint(x, y),
                                       piece.image().pixelColor(from.topLeft() + QPoint(x, y)));
        }
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const QPoint inCell = QPoint(x, y) - cell;
                if (!QRect(0, 0, 5, 4).contains(inCell)) {
                    QCOMPARE(page.pixelColor(x, y), QColor(Qt::transparent)); // nothing outside the cell
                    continue;
                }
                const int sx = std::clamp(inCell.x() - 1, 0, 2);
                const int sy = std::clamp(inCell.y() - 1, 0, 1);
                QCOMPARE(page.pixelColor(x, y), colours[sy][sx]);
            }
        }
    }

    // Pages grow only while making them is cheap: creation time grows with the area, so
    // a page that took over a quarter of its budget stops the growth, and one that took
    // longer than the budget halves the side of the next pages.
    void pagesStopGrowingWhenTheirCreationIsSlow_data()
    {
        QTest::addColumn<qint64>("tickNs"); // the clock moves this much per reading
        QTest::addColumn<int>("firstSide");
        QTest::addColumn<int>("secondSide");
        QTest::newRow("cheap") << qint64(1'000'000) << 2048 << 4096;
        QTest::newRow("over a quarter of the budget") << qint64(5'000'000) << 2048 << 2048;
        QTest::newRow("over the budget") << qint64(20'000'000) << 2048 << 1024;
    }
    void pagesStopGrowingWhenTheirCreationIsSlow()
    {
        QFETCH(qint64, tickNs);
        QFETCH(int, firstSide);
        QFETCH(int, secondSide);
        NullRhi gpu;
        TextureAtlas atlas;
        qint64 now = 0;
        atlas.clock = [&now, tickNs] { return now += tickNs; };
        atlas.buildBudgetNs = qint64(1) << 60; // only the page budget matters here
        // Nine thumbnails of 512 x 512 ask for a 2048 page and fill it (3 x 3 cells of
        // 514); one more needs a second page.
        // Pixels of their own each: items sharing pixels would share one thumbnail.
        std::vector<std::unique_ptr<MovableImageItem>> items;
        for (int i = 0; i < 9; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(solidImage(512, 512)));
            atlas.enqueue(items.back().get());
        }
        build(atlas, gpu);
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].side, firstSide);
        QCOMPARE(atlas.lastPageCreateNs, tickNs);
        MovableImageItem big(solidImage(512, 512));
        atlas.enqueue(&big);
        while (!atlas.pending().isEmpty() && atlas.pages.size() < 3)
            build(atlas, gpu);
        QVERIFY(atlas.hasSlot(&big));
        QCOMPARE(atlas.pages.back().side, secondSide);
    }

    // On screen, thumbnails that must be scaled are made on worker threads and placed by
    // a later build; an item removed meanwhile is never placed, and the pixels are those
    // the in-frame path makes.
    // Items that share pixels (copies of one image, of one chain) share one thumbnail and
    // its slot, however many they are and in whichever frame they arrive; pixels of their
    // own get a thumbnail of their own. The page stays while any sharer is on it.
    void itemsSharingPixelsShareOneThumbnail()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        const QImage image = solidImage(700, 500, Qt::green);
        const MipChain chain = buildMipChain(image);
        std::vector<std::unique_ptr<MovableImageItem>> items;
        for (int i = 0; i < 600; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(image));
            items.back()->installMipChain(MipChain(chain));
            atlas.enqueue(items.back().get());
        }
        MovableImageItem own(solidImage(700, 500, Qt::green));
        atlas.enqueue(&own);
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QCOMPARE(build(atlas, gpu), TextureAtlas::BuildResult::Built);
        QVERIFY(atlas.pending().isEmpty());
        QCOMPARE(atlas.counters.thumbnailsPlaced, 2);
        QCOMPARE(atlas.counters.slotsShared, 599);
        const AtlasSlot first = atlas.atlasSlots.value(items.front().get());
        for (const auto &item : items) {
            const AtlasSlot slot = atlas.atlasSlots.value(item.get());
            QCOMPARE(slot.page, first.page);
            QCOMPARE(slot.uv, first.uv);
            QCOMPARE(slot.scale, first.scale);
        }
        QVERIFY(atlas.atlasSlots.value(&own).uv != first.uv);

        // One arriving later takes the slot there is at once.
        MovableImageItem late(image);
        late.installMipChain(MipChain(chain));
        atlas.enqueue(&late);
        QVERIFY(atlas.hasSlot(&late));
        QCOMPARE(atlas.counters.thumbnailsPlaced, 2);

        // The first, whose thumbnail it was, leaves: the others keep showing it.
        atlas.dequeue(items.front().get());
        atlas.dequeue(&own);
        atlas.compact();
        QCOMPARE(atlas.pages.size(), size_t(1));
        QCOMPARE(atlas.pages[0].itemCount, 600);
        QCOMPARE(atlas.atlasSlots.value(items.back().get()).uv, first.uv);
    }

    void workersMakeTheScaledThumbnails()
    {
        NullRhi gpu;
        TextureAtlas atlas;
        QAtomicInt ready = 0;
        atlas.startThumbnailWorkers([&ready] { ready.fetchAndAddOrdered(1); });
        QImage picture(2000, 1000, QImage::Format_ARGB32);
        for (int y = 0; y < 1000; ++y)
            for (int x = 0; x < 2000; ++x)
                picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
        MovableImageItem item(picture);
        MovableImageItem removed(picture);
        MovableImageItem small(solidImage(40, 30)); // its level is its thumbnail: no job
        for (MovableImageItem *i : {&item, &removed, &small})
            atlas.enqueue(i);
        QVERIFY(item.mipLevels.empty()); // the chain is not built on this thread
        atlas.dequeue(&removed);
        QTRY_VERIFY_WITH_TIMEOUT((build(atlas, gpu), atlas.hasSlot(&item)), 10000);
        QVERIFY(atlas.hasSlot(&small));
        QVERIFY(!atlas.hasSlot(&removed));
        QVERIFY(atlas.pending().isEmpty());
        QVERIFY(ready.loadAcquire() >= 1);
        const AtlasSlot slot = atlas.atlasSlots.value(&item);
        QCOMPARE(qRound(slot.uv.width() * atlas.pages[0].side), 512);
        QCOMPARE(qRound(slot.uv.height() * atlas.pages[0].side), 256);
        // The same pixels as the thumbnail scaled from the item's own chain.
        item.buildMipsSync();
        QCOMPARE(TextureAtlas::thumbnailFromSource(picture, true),
                 TextureAtlas::thumbnailFromSource(item.mipForExtent(TextureAtlas::kThumbnailSide), false));
        atlas.stopThumbnailWorkers();
    }

    // A source larger than the thumbnail side is scaled to fit it as QImage::scaled does,
    // pixel for pixel, opaque or not (an opaque one reaches the scaler another way).
    void thumbnailIsTheSmoothScaleOfItsSource_data()
    {
        QTest::addColumn<bool>("opaque");
        QTest::newRow("opaque") << true;
        QTest::newRow("translucent") << false;
    }
    void thumbnailIsTheSmoothScaleOfItsSource()
    {
        QFETCH(bool, opaque);
        QImage source(1001, 751, QImage::Format_RGBA8888);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixelColor(x, y, QColor((x * 3) % 256, (y * 5 + x) % 256, (x ^ y) % 256, opaque ? 255 : (x + y) % 256));
        const QImage expected = source.scaled(TextureAtlas::kThumbnailSide, TextureAtlas::kThumbnailSide, Qt::KeepAspectRatio,
                                              Qt::SmoothTransformation)
                                    .convertToFormat(QImage::Format_RGBA8888);
        const QImage thumbnail = TextureAtlas::thumbnailFromSource(source, false);
        QCOMPARE(thumbnail.size(), QSize(512, 384));
        QCOMPARE(thumbnail, expected);
    }

    // The size planned for an item's thumbnail before it is made is the size it gets:
    // items with full pixels and no chain, with their chain, cold with small levels only,
    // and placeholders (the size their thumbnail will have once they have pixels).
    void thumbnailSizeIsTheSizeMade_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("coldLevel"); // -1: not cold
        QTest::addColumn<bool>("chain");
        QTest::newRow("small") << QSize(100, 60) << -1 << false;
        QTest::newRow("wide, pixels only") << QSize(4000, 1000) << -1 << false;
        QTest::newRow("photo, pixels only") << QSize(2000, 1500) << -1 << false;
        QTest::newRow("photo, chain") << QSize(2000, 1500) << -1 << true;
        QTest::newRow("odd halvings, chain") << QSize(1537, 771) << -1 << true;
        QTest::newRow("photo, cold below 512") << QSize(2000, 1500) << 2 << true;
        QTest::newRow("photo, cold above 512") << QSize(2000, 1500) << 1 << true;
        QTest::newRow("tall, cold") << QSize(700, 3000) << 2 << true;
    }

    void thumbnailSizeIsTheSizeMade()
    {
        QFETCH(QSize, size);
        QFETCH(int, coldLevel);
        QFETCH(bool, chain);
        const QImage picture = solidImage(size.width(), size.height(), Qt::darkCyan);
        MovableImageItem placeholder(size, QImage::Format_RGBA8888);
        std::unique_ptr<MovableImageItem> item;
        if (coldLevel >= 0) {
            item = std::make_unique<MovableImageItem>(size, QImage::Format_RGBA8888);
            QByteArray png;
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
            item->setEncodedSource(png, QStringLiteral("png")); // a cold item keeps its bytes
            // A cold decode keeps the levels from the first resident one on.
            MipChain levels = buildMipChain(picture);
            for (int i = 0; i < coldLevel; ++i)
                levels[static_cast<size_t>(i)] = QImage();
            QVERIFY(item->adoptColdMips(size, QImage::Format_RGBA8888, std::move(levels), coldLevel));
            QVERIFY(item->cold);
        } else {
            item = std::make_unique<MovableImageItem>(picture);
            if (chain)
                item->buildMipsSync();
        }
        const QSize planned = TextureAtlas::thumbnailSize(item.get());
        QCOMPARE(planned, TextureAtlas::thumbnailFor(item.get()).size());
        if (coldLevel < 0)
            QCOMPARE(TextureAtlas::thumbnailSize(&placeholder), planned);
    }
};

CORVANA_TEST_MAIN(TestTextureAtlas)
#include "tst_textureatlas.moc"
