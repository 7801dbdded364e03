/*
 * Checks how SourceCache frees the decoded pixels of idle images and brings them back from their
 * encoded bytes. An item passes through steps: a trim notes when it was first seen, a later trim
 * starts a job that proves the bytes decode to the same pixels, the next trim makes it cold with
 * just its smaller mip levels, and a rehydrate decodes it again. Time is the member fakeNow, which
 * the tests move by hand, while jobs run on real threads and deliver through the event loop. So a
 * test advances the time, calls trim, waits for the jobs and then trims again. Settings and
 * environment variables have to be in place before the canvas is built.
 */
#include "TestImages.h"
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "project/CrvLoadSession.h"
#include "items/MovableImageItem.h"
#include "render/SourceCache.h"

#include <QGraphicsScene>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <memory>

using namespace corvana::test;

namespace {

// CORVANA_BORN_COLD is left alone: it is read once per process (see bornColdSwitchIsReadOnce).
const char *const kEnvironment[] = {"CORVANA_SOURCE_CACHE", "CORVANA_RESIDENT_MAX_DIM", "CORVANA_COLD_AFTER_SEC"};

} // namespace

// init builds a canvas for each test and cleanup destroys it. Items on the canvas belong to it, so
// a test deletes an item only after removeItem.
class TestSourceCache : public QObject
{
    Q_OBJECT

    qint64 fakeNow = 1000;
    std::unique_ptr<ImageCanvas> canvas;
    // Owned by the canvas and valid only as long as that is. Whoever resets the canvas must
    // replace this pointer or set it to null, because cleanup tests it before use.
    SourceCache *cache = nullptr;

    void freshCanvas()
    {
        // The old canvas goes first. Assigning the new one directly would build it while the old
        // one and its cache still exist.
        canvas.reset();
        canvas = std::make_unique<ImageCanvas>();
        cache = canvas->sourceCache;
        // The lambda reads the member on each call, so adding to fakeNow is all it takes to move
        // the cache's time.
        cache->setClock([this] { return fakeNow; });
    }

    // A resident image whose PNG bytes decode to exactly its pixels, with its chain built
    // (as after its first draw), on the board.
    MovableImageItem *addImage(QSize size, int seed = 0)
    {
        const EncodedPattern pattern = losslessPattern(size, seed);
        auto *item = new MovableImageItem(pattern.pixels);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->buildMipsSync();
        canvas->addItem(item);
        return item;
    }

    // A cold image built from a size and its bytes, as the cold load paths make them.
    MovableImageItem *addColdImage(QSize size, int seed, const QByteArray &bytes, int level = 1)
    {
        // The pixels serve only to build the mip chain; the item never gets them in full size. The
        // bytes are not checked against them, so a test can pass bytes that do not decode.
        const QImage pixels = patternImage(size, seed);
        auto *item = new MovableImageItem(size, QImage::Format_RGBA8888);
        item->setEncodedSource(bytes, QStringLiteral("png"));
        // level is the index of the largest mip kept: for 600x400, level 1 is 300x200. When the
        // item refuses the chain the caller gets null and must check for it.
        if (!item->adoptColdMips(size, QImage::Format_RGBA8888, buildMipChain(pixels), level)) {
            delete item;
            return nullptr;
        }
        canvas->addItem(item);
        return item;
    }

    // Both items keep the same source, so the cache counts them as one: one verify or one decode
    // serves the pair.
    void addCopy(MovableImageItem *item, MovableImageItem **copy)
    {
        *copy = new MovableImageItem(*item);
        canvas->addItem(*copy);
    }

    // Trims once more after the idle delay has passed.
    void trimAfterIdle()
    {
        // Exactly the delay is enough, as the limit is inclusive: with 10000 ms an item idle for
        // 9999 ms stays and one idle for 10000 ms is due.
        fakeNow += SourceCache::coldAfterMs();
        cache->trim();
    }

    void waitForJobs()
    {
        // The macro runs the event loop while it waits. Results are delivered there, so a plain
        // sleep would never see the count fall.
        QTRY_COMPARE_WITH_TIMEOUT(cache->jobsInFlight, 0, 30000);
        QVERIFY(cache->rehydrateQueue.empty());
        QVERIFY(cache->verifyQueue.empty());
    }

private slots:
    void initTestCase()
    {
        // The process monitor must not follow the test machine's memory.
        qputenv("CORVANA_MEM_PRESSURE", "normal");
    }

    // Variables and settings are cleared before freshCanvas, because the cache of the new canvas
    // takes its values from them.
    void init()
    {
        for (const char *name : kEnvironment)
            qunsetenv(name);
        QSettings().clear();
        fakeNow = 1000;
        freshCanvas();
    }

    void cleanup()
    {
        // Waits before the canvas goes, so that no job of this test is still running in the next.
        // The pointer is null when the test has destroyed the canvas itself.
        if (cache)
            QTRY_COMPARE_WITH_TIMEOUT(cache->jobsInFlight, 0, 30000);
        canvas.reset();
        cache = nullptr;
        for (const char *name : kEnvironment)
            qunsetenv(name);
    }

    // The presets for levels 0 to 3 are floors of 512, 1024, 1024 and 2048 px with delays of 10,
    // 10, 30 and 60 s. Low pressure caps them at 1024 px and 5 s, critical at 512 px and 2 s. A
    // cap takes the smaller value, so level 0 under low pressure keeps 512 px and drops from 10 s
    // to 5 s.
    void presetsAndOverrides_data()
    {
        QTest::addColumn<QVariant>("level");      // "memory/level", invalid when absent
        QTest::addColumn<QVariant>("legacy");     // "memory/sourceCache", invalid when absent
        QTest::addColumn<QStringList>("env");     // NAME=value pairs
        QTest::addColumn<int>("pressure");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("floor");
        QTest::addColumn<int>("delayMs");
        // An invalid QVariant tells the test not to write the key at all, which is different from
        // writing a default.
        const QVariant none;
        const int normal = MemoryPressure::Normal, low = MemoryPressure::Low, critical = MemoryPressure::Critical;
        QTest::newRow("no setting") << none << none << QStringList() << normal << true << 512 << 10000;
        QTest::newRow("level 0") << QVariant(0) << none << QStringList() << normal << true << 512 << 10000;
        QTest::newRow("level 1") << QVariant(1) << none << QStringList() << normal << true << 1024 << 10000;
        QTest::newRow("level 2") << QVariant(2) << none << QStringList() << normal << true << 1024 << 30000;
        QTest::newRow("level 3") << QVariant(3) << none << QStringList() << normal << true << 2048 << 60000;
        QTest::newRow("level 3, low") << QVariant(3) << none << QStringList() << low << true << 1024 << 5000;
        QTest::newRow("level 3, critical") << QVariant(3) << none << QStringList() << critical << true << 512 << 2000;
        QTest::newRow("level 0, low: caps only lower") << QVariant(0) << none << QStringList() << low << true << 512 << 5000;
        // Switched off, the cache still reports a floor and a delay, here the same numbers as
        // level 2.
        QTest::newRow("level 4: off") << QVariant(4) << none << QStringList() << normal << false << 1024 << 30000;
        QTest::newRow("level 4, critical: no caps while off") << QVariant(4) << none << QStringList() << critical << false
                                                              << 1024 << 30000;
        QTest::newRow("level 9 reads as 4") << QVariant(9) << none << QStringList() << normal << false << 1024 << 30000;
        QTest::newRow("level -1 reads as 0") << QVariant(-1) << none << QStringList() << normal << true << 512 << 10000;
        // Without a level, false in the older key acts like level 4 and true like level 0.
        QTest::newRow("older setting off") << none << QVariant(false) << QStringList() << normal << false << 1024 << 30000;
        QTest::newRow("older setting on") << none << QVariant(true) << QStringList() << normal << true << 512 << 10000;
        QTest::newRow("level wins over the older setting") << QVariant(1) << QVariant(false) << QStringList() << normal
                                                           << true << 1024 << 10000;
        // The variable changes only whether the cache is on; the floor and delay still come from
        // the level.
        QTest::newRow("CORVANA_SOURCE_CACHE=1 with level 4")
            << QVariant(4) << none << QStringList{"CORVANA_SOURCE_CACHE=1"} << normal << true << 1024 << 30000;
        QTest::newRow("CORVANA_SOURCE_CACHE=0 with level 0")
            << QVariant(0) << none << QStringList{"CORVANA_SOURCE_CACHE=0"} << normal << false << 512 << 10000;
        QTest::newRow("CORVANA_RESIDENT_MAX_DIM=64 gives 128")
            << none << none << QStringList{"CORVANA_RESIDENT_MAX_DIM=64"} << normal << true << 128 << 10000;
        QTest::newRow("CORVANA_COLD_AFTER_SEC=0 gives 1 s")
            << none << none << QStringList{"CORVANA_COLD_AFTER_SEC=0"} << normal << true << 512 << 1000;
        // Critical pressure would cap these at 512 px and 2 s. Values from the environment pass
        // through as 3000 px and 90 x 1000 = 90000 ms.
        QTest::newRow("environment values are not capped")
            << QVariant(3) << none << QStringList{"CORVANA_RESIDENT_MAX_DIM=3000", "CORVANA_COLD_AFTER_SEC=90"} << critical
            << true << 3000 << 90000;
        // The floor's variable is present, which lifts the cap although the value is unusable, so
        // 2048 stays. The delay has no variable and is capped from 60000 to 2000.
        QTest::newRow("unparsable value keeps the preset, uncapped")
            << QVariant(3) << none << QStringList{"CORVANA_RESIDENT_MAX_DIM=big"} << critical << true << 2048 << 2000;
        // The seconds are limited before they are multiplied: 2147483647 / 1000 = 2147483 whole
        // seconds, so 2147483000 ms, which still fits an int.
        QTest::newRow("huge delay does not overflow")
            << none << none << QStringList{"CORVANA_COLD_AFTER_SEC=99999999999"} << normal << true << 512
            << (std::numeric_limits<int>::max() / 1000) * 1000;
    }
    void presetsAndOverrides()
    {
        QFETCH(QVariant, level);
        QFETCH(QVariant, legacy);
        QFETCH(QStringList, env);
        QFETCH(int, pressure);
        QSettings settings;
        if (level.isValid())
            settings.setValue(QStringLiteral("memory/level"), level);
        if (legacy.isValid())
            settings.setValue(QStringLiteral("memory/sourceCache"), legacy);
        settings.sync();
        for (const QString &pair : env) {
            const QStringList parts = pair.split(QLatin1Char('='));
            qputenv(parts[0].toLatin1().constData(), parts[1].toLatin1());
        }
        // init has already made a canvas under empty settings, so a second one is needed that sees
        // the values of this row.
        freshCanvas();
        // Called directly because initTestCase pins the process monitor to normal, so no level
        // would arrive by itself.
        cache->onPressureChanged(MemoryPressure::Level(pressure));
        QTEST(cache->isEnabled(), "enabled");
        QTEST(SourceCache::residentFloor(), "floor");
        QTEST(SourceCache::coldAfterMs(), "delayMs");
        QFETCH(bool, enabled);
        QFETCH(int, floor);
        // Items are created cold at the effective floor, and never while the cache is off.
        QCOMPARE(cache->bornColdFloor(), enabled ? floor : 0);
        QCOMPARE(cache->trimTimer.isActive(), enabled);
        // The interval is set in rows with the cache off as well, where the timer is not running.
        QCOMPARE(cache->trimTimer.interval(), 5000);
    }

    void coldRules_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("goesCold");
        QTest::addColumn<QSize>("kept"); // the largest level kept while cold
        QTest::newRow("600x400 over the 512 floor") << QSize(600, 400) << true << QSize(300, 200);
        QTest::newRow("500x500 fits the floor") << QSize(500, 500) << false << QSize();
        // One pixel over the size limit. The side is far above the 512 floor, so only that limit
        // can keep the image resident.
        QTest::newRow("over 16384 px on a side") << QSize(16385, 8) << false << QSize();
    }
    // The first trim at 1000 stamps the item, the second at 10999 is 1 ms early, and the third at
    // 20999 starts the verify. Proving the bytes and dropping the pixels take separate trims,
    // since the job's result arrives in between.
    void coldRules()
    {
        QFETCH(QSize, size);
        QFETCH(bool, goesCold);
        QFETCH(QSize, kept);
        MovableImageItem *item = addImage(size);
        // A shallow copy on the same buffer. It keeps the original pixels alive for the comparison
        // after the item has dropped its own, and lets constBits show that a resident item kept
        // its very buffer.
        const QImage original = item->pixels;
        cache->trim(); // first sight starts the idle time
        QCOMPARE(item->lastUseMs, fakeNow);
        fakeNow += 9999;
        cache->trim(); // not idle long enough
        QVERIFY(cache->verifyingKeys.isEmpty());
        QVERIFY(!item->cold);
        trimAfterIdle();
        QCOMPARE(cache->verifyingKeys.size(), goesCold ? 1 : 0);
        waitForJobs();
        QCOMPARE(item->bytesVerified, goesCold);
        cache->trim();
        QCOMPARE(item->cold, goesCold);
        if (!goesCold) {
            QCOMPARE(item->pixels.constBits(), original.constBits());
            return;
        }
        QVERIFY(item->pixels.isNull());
        QCOMPARE(item->mipLevels[size_t(item->firstResidentLevel)].size(), kept);
        // Levels run from large to small. Those before the first resident one hold the memory that
        // was freed; the rest must all be there, as they are what a cold item is drawn from.
        for (int i = 0; i < item->firstResidentLevel; ++i)
            QVERIFY(item->mipLevels[size_t(i)].isNull());
        for (size_t i = size_t(item->firstResidentLevel); i < item->mipLevels.size(); ++i)
            QVERIFY(!item->mipLevels[i].isNull());
        // Back sharp when needed.
        QCOMPARE(item->sourceImage(), original);
        // Asking for the full image counts as a use, so the idle time starts again from now.
        QCOMPARE(item->lastUseMs, fakeNow);
    }

    // Copies share their source, so dropping the pixels of one frees nothing while the other still
    // holds them. A selected copy therefore keeps the whole group resident, and neither a verify
    // nor a drop is started for it.
    void copiesShareOneVerifyAndASelectedCopyKeepsBothResident()
    {
        MovableImageItem *item = addImage(QSize(600, 400));
        MovableImageItem *copy = nullptr;
        addCopy(item, &copy);
        copy->setSelected(true);
        cache->trim();
        trimAfterIdle();
        trimAfterIdle();
        QVERIFY(cache->verifyingKeys.isEmpty());
        QCOMPARE(cache->jobsInFlight, 0);
        QVERIFY(!item->cold && !copy->cold);

        copy->setSelected(false);
        // The clock is not moved after the selection ends: the idle time already counted is enough
        // for this one trim to start the verify.
        cache->trim();
        QCOMPARE(cache->verifyingKeys.size(), 1);
        QCOMPARE(cache->jobsInFlight, 1);
        waitForJobs();
        QVERIFY(item->bytesVerified && copy->bytesVerified);
        // An expected message that does not come fails the test, so this also checks the count of
        // 2 items.
        QTest::ignoreMessage(QtInfoMsg, "dropped 2 item(s) to cold");
        cache->trim();
        QVERIFY(item->cold && copy->cold);

        // One decode brings both back.
        cache->requestRehydrate(item);
        // The second request joins the decode already under way: both items are pending, but there
        // is one job.
        cache->requestRehydrate(copy);
        QCOMPARE(cache->jobsInFlight, 1);
        QVERIFY(cache->isRehydratePending(copy));
        waitForJobs();
        QVERIFY(!item->cold && !copy->cold);
        // Equal addresses show that the copies share one decoded buffer again, so the memory is
        // not used twice.
        QCOMPARE(item->pixels.constBits(), copy->pixels.constBits());
        QCOMPARE(item->lastUseMs, fakeNow);
        QVERIFY(!cache->isRehydratePending(copy));
    }

    // An item may drop its pixels only if its bytes give them back exactly. A mismatch is
    // remembered under the source key, so that later trims do not decode the same bytes again in
    // vain.
    void bytesForOtherPixelsStayResident()
    {
        // JPEG is lossy: its bytes decode to pixels close to, but not exactly, the original.
        const QImage pixels = patternImage(QSize(600, 400), 5);
        const QByteArray jpeg = encodeImage(pixels, "jpg", 90);
        auto *item = new MovableImageItem(pixels);
        item->setEncodedSource(jpeg, QStringLiteral("jpg"));
        item->buildMipsSync();
        canvas->addItem(item);
        cache->trim();
        QTest::ignoreMessage(QtWarningMsg, "600x400: stored bytes do not reproduce the pixels - kept in memory");
        trimAfterIdle();
        waitForJobs();
        QVERIFY(cache->mismatchedKeys.contains(SourceKey::of(item)));
        QVERIFY(!item->bytesVerified);
        // Two further idle periods, each of which would start another verify if the mismatch were
        // not remembered.
        trimAfterIdle();
        trimAfterIdle();
        QVERIFY(!item->cold);
        QVERIFY(cache->verifyingKeys.isEmpty());
        QCOMPARE(cache->jobsInFlight, 0);

        // Once no item uses those bytes, the cache forgets them; a new image with the same
        // content in a new buffer, whose pixels do come from the bytes, goes cold normally.
        canvas->removeItem(item);
        delete item;
        // A trim also clears out remembered keys that no item on the board uses any longer.
        cache->trim();
        QVERIFY(cache->mismatchedKeys.isEmpty());
        // This QByteArray constructor copies the data, so the new item has equal bytes at another
        // address.
        const QByteArray sameContent(jpeg.constData(), jpeg.size());
        // Here the pixels are themselves decoded from the JPEG, so the verify finds them
        // identical.
        auto *fresh = new MovableImageItem(QImage::fromData(jpeg).convertToFormat(QImage::Format_RGBA8888));
        fresh->setEncodedSource(sameContent, QStringLiteral("jpg"));
        fresh->buildMipsSync();
        canvas->addItem(fresh);
        cache->trim();
        trimAfterIdle();
        waitForJobs();
        cache->trim();
        QVERIFY(fresh->cold);
    }

    // The decode fails at 1000. Requests at 4000 and at 10999, which is 9999 ms later, are turned
    // away; the one at 11000 is 10000 ms later and starts a new job. The wait keeps a broken image
    // from being decoded on every request.
    void failedRehydrateIsRetriedAfterTenSeconds()
    {
        MovableImageItem *item = addColdImage(QSize(600, 400), 1, QByteArray("not an image at all"));
        QVERIFY(item);
        QTest::ignoreMessage(QtWarningMsg, "rehydrate decode failed - item stays at its resident level");
        cache->requestRehydrate(item);
        QVERIFY(cache->isRehydratePending(item));
        waitForJobs();
        QVERIFY(item->cold);
        // A failed decode leaves the item as it was: cold, but still drawable from its 300x200
        // level.
        QCOMPARE(item->firstResidentLevel, 1);
        QVERIFY(cache->failedAt.contains(SourceKey::of(item)));

        fakeNow += 3000;
        cache->requestRehydrate(item);
        QVERIFY(!cache->isRehydratePending(item));
        fakeNow += 6999;
        cache->requestRehydrate(item);
        QVERIFY(!cache->isRehydratePending(item));
        fakeNow += 1;
        QTest::ignoreMessage(QtWarningMsg, "rehydrate decode failed - item stays at its resident level");
        cache->requestRehydrate(item);
        QVERIFY(cache->isRehydratePending(item));
        waitForJobs();

        // Forgotten once the image is gone from the board.
        canvas->removeItem(item);
        delete item;
        cache->trim();
        QVERIFY(cache->failedAt.isEmpty());
    }

    // Of five requests two run and three wait in the queue. pendingRehydrates counts both sorts,
    // hence 5, and an item leaves it only when it has been dealt with.
    void neverMoreThanTwoJobs()
    {
        std::vector<MovableImageItem *> items;
        std::vector<QImage> originals;
        for (int seed = 0; seed < 5; ++seed) {
            const EncodedPattern pattern = losslessPattern(QSize(600, 400), seed);
            originals.push_back(pattern.pixels);
            items.push_back(addColdImage(QSize(600, 400), seed, pattern.png));
            QVERIFY(items.back());
        }
        for (MovableImageItem *item : items)
            cache->requestRehydrate(item);
        QCOMPARE(cache->jobsInFlight, 2);
        QCOMPARE(int(cache->rehydrateQueue.size()), 3);
        QCOMPARE(cache->pendingRehydrates.size(), 5);
        int most = 0;
        QElapsedTimer guard;
        guard.start();
        // Events are handled in short rounds so that the job count can be sampled as results come
        // in and queued jobs start. After 30 s the loop gives up, and the checks below report what
        // is still cold.
        while (std::any_of(items.begin(), items.end(), [](MovableImageItem *i) { return i->cold; })
               && guard.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            most = qMax(most, cache->jobsInFlight);
        }
        QVERIFY(most <= 2);
        for (size_t i = 0; i < items.size(); ++i) {
            QVERIFY(!items[i]->cold);
            QCOMPARE(items[i]->pixels, originals[i]);
            QVERIFY(items[i]->hasCompleteMipChain());
        }
        QVERIFY(cache->pendingRehydrates.isEmpty());
    }

    // With the cache off nothing would bring the images back later, so switching it off requests
    // them all. The limit of two jobs still holds, and the third image waits its turn.
    void disablingRestoresEveryColdImage()
    {
        std::vector<MovableImageItem *> items;
        for (int seed = 0; seed < 3; ++seed)
            items.push_back(addColdImage(QSize(600, 400), seed, losslessPattern(QSize(600, 400), seed).png));
        QTest::ignoreMessage(QtInfoMsg, "disabled: restoring 3 image(s)");
        cache->setEnabled(false);
        QVERIFY(!cache->trimTimer.isActive());
        QVERIFY(cache->jobsInFlight <= 2);
        QCOMPARE(cache->bornColdFloor(), 0);
        waitForJobs();
        for (MovableImageItem *item : items)
            QVERIFY(!item->cold);
    }

    void trimWaitsWhileAToolOrALoadRuns()
    {
        MovableImageItem *item = addImage(QSize(600, 400));
        // Set by hand to leave out the verify job, so that a single trim would be enough to make
        // the item cold.
        item->bytesVerified = true;
        item->lastUseMs = fakeNow;
        fakeNow += 60000;
        canvas->toolMode = 11; // crop
        cache->trim();
        QVERIFY(!item->cold);
        canvas->toolMode = 0;
        CrvLoadSession session(canvas.get()); // a load that has not started decoding
        // The canvas holds a plain pointer to a local object, so it has to be cleared again before
        // the session goes out of scope.
        canvas->loadSession = &session;
        cache->trim();
        QVERIFY(!item->cold);
        canvas->loadSession = nullptr;
        // The time has not moved since the refused trims: they put the work off without restarting
        // the idle time.
        cache->trim();
        QVERIFY(item->cold);
    }

    void idleColdImagesShrinkToTheColdTrimFloor()
    {
        // Cold at 1200x800; the 512 px floor wants 300x200.
        MovableImageItem *item = addColdImage(QSize(2400, 1600), 2, QByteArray("bytes are not read here"));
        QVERIFY(item);
        // The first sight of the item only starts its idle time; no level is dropped yet.
        cache->trim();
        QCOMPARE(item->firstResidentLevel, 1);
        QTest::ignoreMessage(QtInfoMsg, "trimmed 1 cold item(s) to a 512 px floor");
        trimAfterIdle();
        // From 2400x1600 the levels are 1200x800, 600x400 and 300x200. Level 2 is still wider than
        // 512 px, so level 3 is the first that fits. Shrinking only drops levels, so the bytes are
        // not needed.
        QCOMPARE(item->firstResidentLevel, 3);
        QCOMPARE(item->mipLevels[3].size(), QSize(300, 200));
        QVERIFY(item->mipLevels[2].isNull());
    }

    // Level 3 has a 2048 px floor and a 60 s delay. Critical pressure lowers them to 512 px and 2
    // s, so an item idle for 3 s becomes due at that moment.
    void risingPressureTrimsAtOnce()
    {
        QSettings().setValue(QStringLiteral("memory/level"), 3);
        freshCanvas();
        MovableImageItem *item = addImage(QSize(1200, 800));
        item->bytesVerified = true; // as after an earlier verification or a rehydrate
        cache->trim();
        fakeNow += 3000;
        cache->trim(); // 1200 px fits the 2048 px floor: stays
        QVERIFY(!item->cold);
        // No trim follows in the test, so the change of level has to run one itself. The item goes
        // from 1200x800 past 600x400 to 300x200, the first level within 512 px.
        cache->onPressureChanged(MemoryPressure::Critical);
        QVERIFY(item->cold);
        QCOMPARE(item->mipLevels[size_t(item->firstResidentLevel)].size(), QSize(300, 200));
    }

    // sourceImage has to return full pixels at once, so it decodes in the calling thread. The
    // result goes to each copy and stamps each as used, or the other copy would need a decode of
    // its own.
    void syncRehydrateRestoresEveryCopy()
    {
        MovableImageItem *item = addImage(QSize(600, 400), 3);
        // A deep copy, so the comparison does not rest on a buffer that the items share.
        const QImage original = item->pixels.copy();
        MovableImageItem *copy = nullptr;
        addCopy(item, &copy);
        item->bytesVerified = copy->bytesVerified = true;
        QVERIFY(item->makeCold(1) && copy->makeCold(1));
        fakeNow += 777;
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^sync rehydrate 600x400 took \\d+ ms$"));
        QCOMPARE(copy->sourceImage(), original);
        QVERIFY(!item->cold);
        QCOMPARE(item->lastUseMs, fakeNow);
        QCOMPARE(copy->lastUseMs, fakeNow);
    }

    // Over the byte budget, images brought back from their bytes go cold again before
    // their idle delay: the least recently drawn first, never one drawn within the grace
    // time, a selected one, or one whose bytes were never proven; one that went cold is
    // decoded again when needed and shows the same pixels.
    void byteBudgetLetsTheLeastRecentlyUsedGo_data()
    {
        // The halves keep each budget well clear of a whole number of images, so a few bytes more
        // or less do not change how many must go. One release is enough at 3.5 and two at 2.5,
        // which fits four counted images at the start.
        QTest::addColumn<double>("budgetInImages"); // the budget, in decoded images
        QTest::addColumn<QString>("expectCold");    // items that went cold, by letter
        QTest::newRow("under the budget") << 5.5 << QString();
        QTest::newRow("one over") << 3.5 << QStringLiteral("a");
        QTest::newRow("two over") << 2.5 << QStringLiteral("ab");
        QTest::newRow("nothing left: recent, selected and unproven stay") << 0.0 << QStringLiteral("abc");
    }
    // Calls enforceByteBudget directly. The clock moves by only 1500 ms, far below the idle delay
    // of 10000 ms, so whatever goes cold does so because of the budget.
    void byteBudgetLetsTheLeastRecentlyUsedGo()
    {
        QFETCH(double, budgetInImages);
        QFETCH(QString, expectCold);
        const QSize size(600, 400);
        // a, b, c, d and e are brought back from their bytes at once; e is selected; f is
        // resident with bytes that were never verified.
        std::vector<MovableImageItem *> items;
        std::vector<QImage> originals;
        for (int seed = 0; seed < 5; ++seed) {
            const EncodedPattern pattern = losslessPattern(size, seed);
            originals.push_back(pattern.pixels);
            items.push_back(addColdImage(size, seed, pattern.png));
            QVERIFY(items.back());
            cache->requestRehydrate(items.back());
        }
        waitForJobs();
        MovableImageItem *unproven = addImage(size, 9);
        unproven->lastUseMs = fakeNow;
        for (MovableImageItem *item : items)
            QVERIFY(!item->cold);
        // The bytes that would be freed by keeping only level 1 and smaller. The full pixels alone
        // are 600 x 400 x 4 = 960000 bytes.
        const qint64 perImage = SourceCache::releasableBytes(items[0], 1);
        QVERIFY(perImage >= qint64(size.width()) * size.height() * 4);

        // Last drawn large: a first, then b, c; d just now, e is selected.
        items[0]->lastUseMs = fakeNow;
        items[1]->lastUseMs = fakeNow + 100;
        items[2]->lastUseMs = fakeNow + 200;
        fakeNow += 1500;
        // One millisecond inside the grace time. The first three items were used 1500, 1400 and
        // 1300 ms ago, which also gives the order in which they go.
        items[3]->lastUseMs = fakeNow - SourceCache::kBudgetGraceMs + 1;
        items[4]->setSelected(true);
        cache->byteBudget = qint64(budgetInImages * double(perImage));
        cache->enforceByteBudget();

        const QString letters = QStringLiteral("abcde");
        QString cold;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]->cold)
                cold += letters[int(i)];
        }
        QCOMPARE(cold, expectCold);
        QVERIFY(!unproven->cold);
        // Put back before the images are requested again; under the tiny budget they could be sent
        // off as soon as they return.
        cache->byteBudget = SourceCache::kDefaultByteBudget;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!items[i]->cold)
                continue;
            // Cold at the floor: the 300 x 200 level and smaller stay.
            QCOMPARE(items[i]->firstResidentLevel, 1);
            QVERIFY(items[i]->pixels.isNull());
            QCOMPARE(items[i]->mipLevels[1], buildMipChain(originals[i])[1]);
            // Needed again: decoded from the bytes, the same pixels.
            cache->requestRehydrate(items[i]);
        }
        waitForJobs();
        for (size_t i = 0; i < items.size(); ++i) {
            QVERIFY(!items[i]->cold);
            QCOMPARE(items[i]->pixels, originals[i]);
            QVERIFY(items[i]->hasCompleteMipChain());
        }
    }

    // bornColdFloor keeps to the value the process read first, while bornColdSwitchFromEnvironment
    // reads the variable on each call. Only the exact text 0 turns the switch off; 00 leaves it
    // on.
    void bornColdSwitch()
    {
        QCOMPARE(cache->bornColdFloor(), 512);
        QVERIFY(SourceCache::bornColdSwitchFromEnvironment());
        qputenv("CORVANA_BORN_COLD", "0");
        QVERIFY(!SourceCache::bornColdSwitchFromEnvironment());
        QCOMPARE(cache->bornColdFloor(), 512); // the process read it already
        qputenv("CORVANA_BORN_COLD", "00");
        QVERIFY(SourceCache::bornColdSwitchFromEnvironment());
        // Removed here because kEnvironment leaves this variable out, so cleanup does not touch
        // it.
        qunsetenv("CORVANA_BORN_COLD");
    }

    // The value is fixed for the life of a process, so the off state needs a process that starts
    // with it. The test runs itself again as a child, and the marker variable sends the child into
    // the first branch, which also keeps it from starting another.
    void bornColdSwitchIsReadOnce()
    {
        if (qEnvironmentVariableIsSet("CORVANA_TEST_BORN_COLD_CHILD")) {
            // In a process started with CORVANA_BORN_COLD=0.
            QCOMPARE(cache->bornColdFloor(), 0);
            qputenv("CORVANA_BORN_COLD", "1");
            QCOMPARE(cache->bornColdFloor(), 0);
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANA_BORN_COLD"), QStringLiteral("0"));
        env.insert(QStringLiteral("CORVANA_TEST_BORN_COLD_CHILD"), QStringLiteral("1"));
        // The changed environment applies to the child alone; the variables of this process stay
        // as they are.
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({QStringLiteral("bornColdSwitchIsReadOnce")}));
        QVERIFY(child.waitForFinished(120000));
        // An exit code means something only after a normal exit, so both are checked. The child's
        // output becomes the failure message.
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 child.readAllStandardOutput().constData());
    }

    // A job can outlive the cache that started it. Its result must then be thrown away and not
    // reach a deleted cache or item; the test passes by not crashing.
    void resultsAfterTheCanvasIsGoneAreDropped()
    {
        MovableImageItem *item = addColdImage(QSize(600, 400), 1, losslessPattern(QSize(600, 400), 1).png);
        cache->requestRehydrate(item);
        cache->trim();
        canvas.reset();
        // Tells cleanup that there is no job count left to wait for.
        cache = nullptr;
        // The job finishes and posts into nothing.
        QThreadPool::globalInstance()->waitForDone();
        // The pool is finished by now, so anything a job has posted is already in the queue and is
        // delivered here, within the test.
        QCoreApplication::processEvents();
    }
};

CORVANA_TEST_MAIN(TestSourceCache)
#include "tst_sourcecache.moc"
