/*
 * Exercises an image item that can drop its full pixels, going cold, and get them back from its
 * encoded bytes. Apart from the test that adopts a ready-made chain, the tests start from a
 * resident item with verified PNG bytes and a complete mip chain, then read its public fields to
 * see which levels were emptied and what stayed. The way back is tried through installRehydrated,
 * the pixel accessors and SourceCache::rehydrateSync. Refused calls must leave the item in the
 * state it had.
 */
#include "TestImages.h"
#include "TestMain.h"

#include "items/MovableImageItem.h"
#include "render/SourceCache.h"

#include <memory>
#include <thread>

using namespace corvana::test;

namespace {

// A resident item with current, verified PNG bytes and its complete chain.
std::unique_ptr<MovableImageItem> verifiedItem(QSize size, int seed = 0)
{
    const EncodedPattern pattern = losslessPattern(size, seed);
    auto item = std::make_unique<MovableImageItem>(pattern.pixels);
    item->setEncodedSource(pattern.png, QStringLiteral("png"));
    // Set by hand, since this helper does not compare the PNG with the pixels. Without the flag
    // makeCold refuses, as the "bytes not verified" row shows.
    item->bytesVerified = true;
    item->buildMipsSync();
    return item;
}

int chainCount(const MovableImageItem &item)
{
    // Emptied levels still count, because going cold leaves their entries in place. The signed
    // result lets callers subtract from it and compare it with level numbers.
    return static_cast<int>(item.mipLevels.size());
}

} // namespace

class TestColdImage : public QObject
{
    Q_OBJECT
private slots:
    void makeColdRefusals_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("levelFromEnd"); // level = count - levelFromEnd (a negative number means level 0)
        QTest::newRow("level 0") << "" << -1;
        // With the three levels of a 600 x 400 image this asks for level 3, one past the last
        // index.
        QTest::newRow("level count") << "" << 0;
        // Asks for level 2 while the item is cold at level 1: makeCold does not move a cold item
        // on to a smaller level, releaseColdLevelsBelow does.
        QTest::newRow("already cold") << "cold" << 1;
        QTest::newRow("no chain") << "nochain" << 1;
        QTest::newRow("bytes not verified") << "unverified" << 1;
        QTest::newRow("bytes of older pixels") << "stale" << 1;
        QTest::newRow("no bytes") << "nobytes" << 1;
        // Counting from the original three levels, 3 - 2 gives level 1, which still exists after
        // the last one is removed. The refusal therefore comes from the incomplete chain and not
        // from a level out of range.
        QTest::newRow("chain cut short") << "short" << 2;
    }
    void makeColdRefusals()
    {
        QFETCH(QString, setup);
        QFETCH(int, levelFromEnd);
        auto item = verifiedItem(QSize(600, 400));
        // Taken before the setup changes the chain, so the requested level does not shift when
        // levels are removed.
        const int count = chainCount(*item);
        if (setup == "cold")
            QVERIFY(item->makeCold(1));
        if (setup == "nochain")
            item->mipLevels.clear();
        if (setup == "unverified")
            item->bytesVerified = false;
        if (setup == "stale") {
            // New pixels: the old bytes no longer describe them.
            item->setSourceImage(patternImage(QSize(600, 400), 9));
            // Verified flag and chain are restored so that the mismatch between bytes and pixels
            // is the one reason left to refuse.
            item->bytesVerified = true;
            item->buildMipsSync();
        }
        if (setup == "nobytes")
            item->encodedBytes.clear();
        if (setup == "short")
            item->mipLevels.pop_back(); // as when a level failed to allocate
        const bool wasCold = item->cold;
        // This copy shares the item's buffer, so equal constBits() addresses afterwards show that
        // the very same pixels were kept, not an equal replacement.
        const QImage pixelsBefore = item->pixels;
        const int level = levelFromEnd < 0 ? 0 : count - levelFromEnd;
        QVERIFY(!item->makeCold(level));
        QCOMPARE(item->cold, wasCold);
        if (!wasCold) {
            // Nothing was dropped: the pixels can never be lost without a way back.
            QCOMPARE(item->pixels.constBits(), pixelsBefore.constBits());
            QCOMPARE(item->firstResidentLevel, 0);
        }
    }

    void makeColdKeepsTheLevelAndSmaller()
    {
        auto item = verifiedItem(QSize(600, 400));
        const int count = chainCount(*item);
        QCOMPARE(count, mipLevelCount(QSize(600, 400)));
        // The last level is the extreme case: for three levels, 0 and 1 are emptied and only level
        // 2 stays.
        QVERIFY(item->makeCold(count - 1));
        QVERIFY(item->cold);
        QVERIFY(item->pixels.isNull());
        QCOMPARE(item->firstResidentLevel, count - 1);
        for (int i = 0; i < count - 1; ++i)
            QVERIFY(item->mipLevels[size_t(i)].isNull());
        QVERIFY(!item->mipLevels.back().isNull());
        // Size and bounds must not depend on the pixels, or the item would change its geometry
        // when it goes cold.
        QCOMPARE(item->fullSize, QSize(600, 400));
        QCOMPARE(item->boundingRect(), QRectF(0, 0, 600, 400));
    }

    void releaseColdLevels_data()
    {
        QTest::addColumn<bool>("cold");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("accepted");
        // 600 x 400 has levels 600x400, 300x200, 150x100; cold at level 1.
        QTest::newRow("the current level") << true << 1 << false;
        QTest::newRow("a larger level") << true << 0 << false;
        QTest::newRow("beyond the chain") << true << 3 << false;
        // Level 2 would be accepted on an item cold at level 1, so this row is refused only
        // because the item is resident.
        QTest::newRow("resident item") << false << 2 << false;
        QTest::newRow("smaller level") << true << 2 << true;
    }
    void releaseColdLevels()
    {
        QFETCH(bool, cold);
        QFETCH(int, level);
        auto item = verifiedItem(QSize(600, 400));
        // The rows name fixed level numbers, which are only right for a chain of three.
        QCOMPARE(chainCount(*item), 3);
        if (cold)
            QVERIFY(item->makeCold(1));
        const int before = item->firstResidentLevel;
        QTEST(item->releaseColdLevelsBelow(level), "accepted");
        QFETCH(bool, accepted);
        QCOMPARE(item->firstResidentLevel, accepted ? level : before);
        if (accepted) {
            // Moving from level 1 to level 2 empties level 1 and keeps level 2, the new first
            // resident level.
            QVERIFY(item->mipLevels[1].isNull());
            QVERIFY(!item->mipLevels[2].isNull());
        }
    }

    void adoptColdMips_data()
    {
        QTest::addColumn<int>("chainDelta");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("withBytes");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("complete chain") << 0 << 1 << true << true;
        // The two remaining entries still include level 1, so it is the length that does not fit a
        // 600 x 400 image.
        QTest::newRow("chain one level short") << -1 << 1 << true << false;
        QTest::newRow("level 0") << 0 << 0 << true << false;
        QTest::newRow("no encoded bytes") << 0 << 1 << false << false;
        // -1 is a marker, not a level: the test turns it into level 1 and empties that entry.
        QTest::newRow("dropped level chosen") << 0 << -1 << true << false;
    }
    void adoptColdMips()
    {
        QFETCH(int, chainDelta);
        QFETCH(int, level);
        QFETCH(bool, withBytes);
        QFETCH(bool, accepted);
        const EncodedPattern pattern = losslessPattern(QSize(600, 400));
        MipChain chain = buildMipChain(pattern.pixels);
        // A chain for a cold item arrives without its full-size level.
        chain[0] = QImage();
        if (chainDelta < 0)
            chain.pop_back();
        if (level < 0) {
            // Level 1 is requested but arrives empty.
            chain[1] = QImage();
            level = 1;
        }
        MovableImageItem item(QSize(600, 400), QImage::Format_ARGB32);
        if (withBytes)
            item.setEncodedSource(pattern.png, QStringLiteral("png"));
        // Read after the bytes are attached, so only a change made by the adoption counts. The
        // generation goes up by one, yet the bytes must still be current for it.
        const int generation = item.pixelGeneration;
        // RGB32 differs from the ARGB32 the item was made with, which proves that inputFormat is
        // taken from this call.
        QCOMPARE(item.adoptColdMips(QSize(600, 400), QImage::Format_RGB32, std::move(chain), level), accepted);
        QVERIFY(chain.empty()); // consumed either way
        QCOMPARE(item.cold, accepted);
        if (accepted) {
            QCOMPARE(item.pixelGeneration, generation + 1);
            QVERIFY(item.bytesVerified);
            QVERIFY(item.hasCurrentEncodedSource());
            QCOMPARE(item.firstResidentLevel, 1);
            QCOMPARE(item.inputFormat, QImage::Format_RGB32);
            QCOMPARE(item.lastUseMs, qint64(0));
        }
    }

    void installRehydratedNeedsTheFullSize()
    {
        auto item = verifiedItem(QSize(600, 400));
        QVERIFY(item->makeCold(1));
        // The same pixels decoded without the EXIF turn would come back 400 x 600.
        const QImage turned = patternImage(QSize(400, 600));
        // Pixels and chain agree with each other here; only the size differs from the item's 600 x
        // 400.
        item->installRehydrated(turned, buildMipChain(turned));
        QVERIFY(item->cold);
        QVERIFY(item->pixels.isNull());
    }

    void rehydratedItemCanGoColdAgain()
    {
        auto item = verifiedItem(QSize(600, 400));
        const QImage original = item->pixels;
        // Holding this copy keeps the buffer alive, so its address cannot be reused by a new level
        // and the later constBits() comparison is meaningful.
        const QImage smallest = item->mipLevels[2];
        QVERIFY(item->makeCold(1));
        item->installRehydrated(original, buildMipChain(original));
        QVERIFY(!item->cold);
        QCOMPARE(item->firstResidentLevel, 0);
        QVERIFY(item->bytesVerified);
        QVERIFY(item->hasCompleteMipChain());
        QVERIFY(item->hasCurrentEncodedSource());
        // The levels kept while cold were not replaced.
        QCOMPARE(item->mipLevels[2].constBits(), smallest.constBits());
        // Going cold again needs no new check of the bytes and no rebuilt chain.
        QVERIFY(item->makeCold(2));
    }

    void accessorsRehydrateFromTheBytes()
    {
        auto item = verifiedItem(QSize(600, 400), 4);
        // A deep copy, compared by content later, because the accessors decode into new buffers.
        const QImage original = item->pixels.copy();
        QVERIFY(item->makeCold(1));
        // A request far above the full size gets the largest level still held, level 1.
        QCOMPARE(item->mipForExtent(4000).size(), QSize(300, 200)); // never rehydrates
        QVERIFY(item->cold);
        QCOMPARE(item->sourceImage(), original);
        QVERIFY(!item->cold);
        QVERIFY(item->makeCold(1));
        QCOMPARE(item->mipLevel(0), original);
        QVERIFY(item->makeCold(2));
        QCOMPARE(item->displayImage(), original);
    }

    void brokenBytesLeaveTheItemCold()
    {
        auto item = verifiedItem(QSize(600, 400));
        QVERIFY(item->makeCold(1));
        // Written straight into the field, so the item goes on treating these bytes as its source
        // and the failure only shows when they are decoded.
        item->encodedBytes = QByteArray("these bytes no longer decode");
        QTest::ignoreMessage(QtWarningMsg, "sync rehydrate decode failed for 600x400");
        QVERIFY(item->displayImage().isNull());
        QVERIFY(item->cold);
        QCOMPARE(item->firstResidentLevel, 1);
        QVERIFY(!item->mipLevels[1].isNull());
    }

    void rehydrateOffTheGuiThreadInstallsNothing()
    {
        auto item = verifiedItem(QSize(600, 400));
        QVERIFY(item->makeCold(1));
        QTest::ignoreMessage(QtWarningMsg, "sync rehydrate off the GUI thread - caller must read pixels on the GUI thread");
        // The worker borrows the item. It is joined before the checks, so the item outlives it and
        // is not read from two threads at once.
        MovableImageItem *raw = item.get();
        std::thread worker([raw] { SourceCache::rehydrateSync(raw); });
        worker.join();
        QVERIFY(item->cold);
        QVERIFY(item->pixels.isNull());
    }

    void copyOfAColdItem()
    {
        auto item = verifiedItem(QSize(600, 400));
        QVERIFY(item->makeCold(1));
        MovableImageItem copy(*item);
        QVERIFY(copy.cold);
        QCOMPARE(copy.firstResidentLevel, 1);
        // The same address means that the copy shares the level's buffer. Both items give the same
        // source key but keep separate identities.
        QCOMPARE(copy.mipLevels[1].constBits(), item->mipLevels[1].constBits());
        QVERIFY(SourceKey::of(&copy) == SourceKey::of(item.get()));
        QVERIFY(copy.uuid != item->uuid);
        QVERIFY(copy.itemSerial() != item->itemSerial());
    }

    void coldItemRefusesNullPixelsAndEdits()
    {
        auto item = verifiedItem(QSize(600, 400));
        QVERIFY(item->makeCold(1));
        QTest::ignoreMessage(QtWarningMsg, "setSourceImage: refusing null pixels for a cold image");
        item->setSourceImage(QImage());
        QVERIFY(item->cold);
        QCOMPARE(item->fullSize, QSize(600, 400));
        // On a cold item the encoded bytes are the only full-size picture left, so marking an edit
        // must not discard them.
        item->markPixelsEdited();
        QVERIFY(!item->pixelsEdited);
        QVERIFY(!item->encodedBytes.isEmpty());
    }
};

// The class with Q_OBJECT lives in this .cpp file, so the moc output has to be included below it.
CORVANA_TEST_MAIN(TestColdImage)
#include "tst_coldimage.moc"
