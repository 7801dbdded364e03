// Projects whose small files would decode to far more memory than the machine has: many
// items sharing one stored image, a compression bomb, and more large images than the
// decode budget holds together. Each is opened by both loaders, with full decodes (no
// born-cold floor) and with cold decodes; the longest GUI-thread stall is reported.
#include "TestMain.h"

#include "BoardLoading.h"

#include "ProjectFiles.h"
#include "AnimationFixtures.h"
#include "StallMeter.h"
#include "TestImages.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QLabel>
#include <QSet>
#include <QTemporaryDir>
#include <QUuid>

using namespace corvana::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Full: the source cache is off, so nothing is born cold. Cold: the cache's default
// floor of 512 px makes large images arrive with their small levels only.
enum class Decoding { Full, Cold };




void addLoaderAndDecodingColumns()
{
    QTest::addColumn<Loader>("loader");
    QTest::addColumn<Decoding>("decoding");
}

void addLoaderAndDecodingRows()
{
    QTest::newRow("blocking, full") << Loader::Blocking << Decoding::Full;
    QTest::newRow("blocking, cold") << Loader::Blocking << Decoding::Cold;
    QTest::newRow("progressive, full") << Loader::Progressive << Decoding::Full;
    QTest::newRow("progressive, cold") << Loader::Progressive << Decoding::Cold;
}


MovableImageItem *imageWithUuid(ImageCanvas &canvas, const QString &uuid)
{
    for (MovableImageItem *image : boardImages(canvas)) {
        if (image->uuid.toString(QUuid::WithoutBraces) == uuid)
            return image;
    }
    return nullptr;
}

QString uuidOf(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("uuid")).toString();
}

// The first pixel level an image holds: its full pixels, or its first resident level
// when cold; null for a placeholder.
const QImage *firstHeldLevel(const MovableImageItem *image)
{
    if (!image->pixels.isNull())
        return &image->pixels;
    if (image->cold && image->firstResidentLevel < int(image->mipLevels.size()))
        return &image->mipLevels[size_t(image->firstResidentLevel)];
    return nullptr;
}


// The load's hint naming how many stills and animations the budget refused, showing for
// its 5 s.
bool showsTooLargeHint(const ImageCanvas &canvas, const QString &counted)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible()
        && canvas.hintLabel->text()
               == counted + QStringLiteral(" too large for the memory budget: shown without their pixels (saving keeps them)")
        && canvas.hintTimer.isActive() && canvas.hintTimer.interval() == 5000;
}

bool showsAnyTooLargeHint(const ImageCanvas &canvas)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible() && canvas.hintLabel->text().contains("too large");
}

QJsonObject projectOf(const QJsonArray &items)
{
    return QJsonObject{{"version", 13}, {"items", items}};
}

} // namespace

class TestLoadBudget : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        // The image reader may allocate what the decode budget allows, as in the program.
        Startup::configureImageLimits();
    }

    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
    }

    void sharedRowsShareOneDecode_data()
    {
        addLoaderAndDecodingColumns();
        addLoaderAndDecodingRows();
    }
    void sharedRowsShareOneDecode()
    {
        QFETCH(Loader, loader);
        QFETCH(Decoding, decoding);
        // Larger than the 512 px floor, so that the cold runs make it cold.
        const QSize size(1200, 800);
        const QSize otherSize(90, 60);
        constexpr int kSharing = 1200;
        QJsonArray items;
        QStringList sharing;
        for (int i = 0; i < kSharing; ++i) {
            const QJsonObject entry = imageEntry(1, QPointF((i % 40) * 1300, (i / 40) * 900), size);
            sharing.append(uuidOf(entry));
            items.append(entry);
        }
        const QJsonObject other = imageEntry(2, QPointF(-200, 0), otherSize);
        items.append(other);
        const QHash<int, QByteArray> rows{{1, losslessPattern(size, 1).png}, {2, losslessPattern(otherSize, 2).png}};
        QVERIFY(writeProjectFile(path("shared.crv"), projectOf(items), rows));

        SourceCacheSwitch cacheSwitch(decoding == Decoding::Cold);
        ShownCanvas canvas;
        QCOMPARE(canvas.sourceCache->bornColdFloor(), decoding == Decoding::Cold ? 512 : 0);
        StallMeter stalls;
        int decodes = -1;
        QVERIFY(loadWith(loader, path("shared.crv"), canvas, &decodes));
        stalls.report(QTest::currentDataTag());
        if (loader == Loader::Progressive)
            QCOMPARE(decodes, 2);

        QCOMPARE(boardImages(canvas).size(), size_t(kSharing + 1));
        QHash<QString, MovableImageItem *> byUuid;
        for (MovableImageItem *image : boardImages(canvas))
            byUuid.insert(image->uuid.toString(QUuid::WithoutBraces), image);
        QSet<const uchar *> pixelBuffers;
        QSet<const char *> byteBuffers;
        for (const QString &uuid : std::as_const(sharing)) {
            MovableImageItem *image = byUuid.value(uuid);
            QVERIFY(image);
            QCOMPARE(image->fullSize, size);
            QCOMPARE(image->cold, decoding == Decoding::Cold);
            const QImage *held = firstHeldLevel(image);
            QVERIFY(held);
            pixelBuffers.insert(held->constBits());
            byteBuffers.insert(image->encodedBytes.constData());
            QCOMPARE(image->encodedBytes, rows.value(1));
        }
        // One decode: every item of the row holds the very same pixels and bytes.
        QCOMPARE(pixelBuffers.size(), 1);
        QCOMPARE(byteBuffers.size(), 1);
        MovableImageItem *single = imageWithUuid(canvas, uuidOf(other));
        QVERIFY(single && firstHeldLevel(single));
        QVERIFY(!pixelBuffers.contains(firstHeldLevel(single)->constBits()));
        QCOMPARE(single->pixels, losslessPattern(otherSize, 2).pixels);

        // The board holds the row's pixels once, not once per item.
        const qint64 oneImage = qint64(size.width()) * size.height() * 4;
        QVERIFY2(heldPixelBytes(canvas) < 2 * oneImage, qPrintable(QString::number(heldPixelBytes(canvas))));
        QVERIFY(!canvas.hintLabel || !canvas.hintLabel->isVisible());
    }

    void theBudgetBoundsTheWholeLoad_data()
    {
        addLoaderAndDecodingColumns();
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("limit");
        // Two of the three images fit the limit together, three do not: 600 x 600 holds
        // 1.4 MiB of pixels; 2048 x 1536 cold keeps its 512 x 384 level and smaller, 1 MiB.
        const QSize full(600, 600);
        const QSize large(2048, 1536);
        QTest::newRow("blocking, full") << Loader::Blocking << Decoding::Full << full << 4 * kMiB;
        QTest::newRow("blocking, cold") << Loader::Blocking << Decoding::Cold << large << 5 * kMiB / 2;
        QTest::newRow("progressive, full") << Loader::Progressive << Decoding::Full << full << 4 * kMiB;
        QTest::newRow("progressive, cold") << Loader::Progressive << Decoding::Cold << large << 5 * kMiB / 2;
    }
    void theBudgetBoundsTheWholeLoad()
    {
        QFETCH(Loader, loader);
        QFETCH(Decoding, decoding);
        QFETCH(QSize, size);
        QFETCH(qint64, limit);
        QJsonArray items;
        QHash<int, QByteArray> rows;
        for (int i = 0; i < 3; ++i) {
            items.append(imageEntry(i + 1, QPointF(i * 2100, 0), size));
            rows.insert(i + 1, losslessPattern(size, 10 + i).png);
        }
        QVERIFY(writeProjectFile(path("three.crv"), projectOf(items), rows));

        DecodeBudget::setDefaultLimit(limit);
        SourceCacheSwitch cacheSwitch(decoding == Decoding::Cold);
        ShownCanvas canvas;
        StallMeter stalls;
        QVERIFY(loadWith(loader, path("three.crv"), canvas));
        stalls.report(QTest::currentDataTag());

        // The first two in board order are decoded; the third stays a placeholder of its
        // size that keeps its stored bytes, and the hint says why.
        for (int i = 0; i < 3; ++i) {
            MovableImageItem *image = imageWithUuid(canvas, uuidOf(items[i].toObject()));
            QVERIFY(image);
            QCOMPARE(image->fullSize, size);
            QCOMPARE(image->encodedBytes, rows.value(i + 1));
            QCOMPARE(firstHeldLevel(image) != nullptr, i < 2);
            if (i < 2)
                QCOMPARE(image->cold, decoding == Decoding::Cold);
            else
                QVERIFY(!image->cold && image->mipLevels.empty());
        }
        QVERIFY(heldPixelBytes(canvas) <= limit);
        QVERIFY(showsTooLargeHint(canvas, "1 image(s)"));
    }

    void compressionBombStaysAPlaceholderOfItsSize_data()
    {
        QTest::addColumn<Loader>("loader");
        QTest::addColumn<QString>("stored");
        for (const Loader loader : {Loader::Blocking, Loader::Progressive}) {
            const char *name = loader == Loader::Blocking ? "blocking" : "progressive";
            QTest::addRow("%s, size stored", name) << loader << "stored";
            QTest::addRow("%s, size from the header", name) << loader << "none";
            QTest::addRow("%s, a smaller size stored", name) << loader << "smaller";
            QTest::addRow("%s, 65535 px under the process budget", name) << loader << "process";
        }
    }
    void compressionBombStaysAPlaceholderOfItsSize()
    {
        QFETCH(Loader, loader);
        QFETCH(QString, stored);
        // A few kilobytes that decode to 256 MB; 64 MiB is the load's budget. The last
        // row keeps the process's own budget, which no 65535 x 65535 image fits.
        const bool processBudget = stored == QLatin1String("process");
        const QSize bombSize = processBudget ? QSize(65535, 65535) : QSize(8000, 8000);
        const QByteArray bomb = processBudget ? pngHeaderOnly(bombSize) : pngBomb(bombSize);
        QVERIFY(bomb.size() < 300 * 1024);
        const QSize entrySize = stored == QLatin1String("none") ? QSize()
            : stored == QLatin1String("smaller")               ? QSize(80, 80)
                                                                : bombSize;
        const QSize fineSize(64, 48);
        const QJsonObject bombEntry = imageEntry(1, QPointF(0, 0), entrySize);
        const QJsonObject fineEntry = imageEntry(2, QPointF(-100, 0), fineSize);
        const QHash<int, QByteArray> rows{{1, bomb}, {2, losslessPattern(fineSize, 3).png}};
        QVERIFY(writeProjectFile(path("bomb.crv"), projectOf({bombEntry, fineEntry}), rows));

        if (!processBudget)
            DecodeBudget::setDefaultLimit(64 * kMiB);
        SourceCacheSwitch cacheSwitch(false);
        ShownCanvas canvas;
        StallMeter stalls;
        QVERIFY(loadWith(loader, path("bomb.crv"), canvas));
        stalls.report(QTest::currentDataTag());

        MovableImageItem *placeholder = imageWithUuid(canvas, uuidOf(bombEntry));
        QVERIFY(placeholder);
        QCOMPARE(placeholder->fullSize, entrySize.isValid() ? entrySize : bombSize);
        QVERIFY(!firstHeldLevel(placeholder));
        QVERIFY(placeholder->mipLevels.empty());
        QCOMPARE(placeholder->encodedBytes, bomb); // saved back as it was
        MovableImageItem *fine = imageWithUuid(canvas, uuidOf(fineEntry));
        QVERIFY(fine);
        QCOMPARE(fine->pixels, losslessPattern(fineSize, 3).pixels);
        QVERIFY(heldPixelBytes(canvas) < kMiB);
        QVERIFY(showsTooLargeHint(canvas, "1 image(s)"));
    }

    // Animations count every frame against the load's one budget: of three that each fit
    // alone, the first two in the manifest are decoded; the third keeps its bytes (so a
    // save writes them back) without frames, and the hint tells why.
    void animationFramesShareTheLoadsBudget_data() { addBothLoaderRows(); }
    void animationFramesShareTheLoadsBudget()
    {
        QFETCH(int, loader);
        // 200 x 200 frames hold 160,000 bytes each: three animations of three frames do
        // not fit 1 MiB together.
        const QByteArray gif = solidColourGifFrames(QSize(200, 200), {Qt::red, Qt::green, Qt::blue});
        QJsonArray gifs;
        QHash<int, QByteArray> rows;
        QStringList uuids;
        for (int i = 1; i <= 3; ++i) {
            uuids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
            gifs.append(QJsonObject{{"gif_id", i}, {"x", i * 300.0}, {"y", 0.0}, {"uuid", uuids.last()}});
            rows.insert(i, gif);
        }
        QJsonObject manifest = projectOf({});
        manifest.insert("gifs", gifs);
        QVERIFY(writeProjectFile(path("animations.crv"), manifest, {}, rows));

        DecodeBudget::setDefaultLimit(kMiB);
        ShownCanvas canvas;
        QVERIFY(loadWith(Loader(loader), path("animations.crv"), canvas));
        const std::vector<AnimatedImageItem *> animations = boardItemsOf<AnimatedImageItem>(canvas);
        QCOMPARE(animations.size(), size_t(3));
        for (AnimatedImageItem *item : animations) {
            QCOMPARE(item->encodedAnimation, gif);
            const bool last = item->uuid.toString(QUuid::WithoutBraces) == uuids.last();
            QCOMPARE(item->frames.size(), last ? 0 : 3);
            QCOMPARE(item->decodeRefusedByBudget(), last);
        }
        QVERIFY(showsTooLargeHint(canvas, "1 animation(s)"));
    }

    // An animation refused after some of its frames were counted gives back what they
    // took: of a stored animation whose second frame no longer fits, nothing stays in the
    // ledger, and an image that the load decodes after it still gets its whole share.
    void refusedAnimationGivesBackWhatItTook()
    {
        const QSize stillSize(400, 300);
        const qint64 stillShare = loadedImageBytes(stillSize, 0);
        const QImage firstFrame = patternImage(QSize(300, 300), 4);
        const qint64 firstFrameBytes = qint64(firstFrame.width()) * firstFrame.height() * 4;
        // Room for the still beside half of the first frame, not beside all of it; the
        // second frame fits nothing.
        const qint64 limit = stillShare + firstFrameBytes / 2;
        QImage secondFrame(QSize(2000, 2000), QImage::Format_RGBA8888);
        secondFrame.fill(Qt::blue);
        const QByteArray blob = encodeFrameBlob({firstFrame, secondFrame}, {100, 100});

        // The ledger alone: as it was before, and whole for what follows.
        {
            DecodeBudget ledger(limit);
            const DecodedAnimation decoded = decodeAnimation(blob, &ledger);
            QVERIFY(decoded.refusedByBudget);
            QVERIFY(decoded.frames.isEmpty());
            QCOMPARE(ledger.taken(), 0);
            QVERIFY(ledger.take(stillShare));
        }

        // Through a load, which decodes the animations before it shares the rest out to
        // the stills.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonObject manifest = projectOf({imageEntry(1, QPointF(600, 0), stillSize)});
        manifest.insert("gifs", QJsonArray{QJsonObject{{"gif_id", 1}, {"x", 0.0}, {"y", 0.0}, {"uuid", uuid}}});
        const EncodedPattern still = losslessPattern(stillSize, 6);
        QVERIFY(writeProjectFile(path("refused-animation.crv"), manifest, {{1, still.png}}, {{1, blob}}));
        DecodeBudget::setDefaultLimit(limit);
        SourceCacheSwitch cacheSwitch(false);
        ShownCanvas canvas;
        QVERIFY(loadWith(Loader::Progressive, path("refused-animation.crv"), canvas));
        const std::vector<AnimatedImageItem *> animations = boardItemsOf<AnimatedImageItem>(canvas);
        QCOMPARE(animations.size(), size_t(1));
        QVERIFY(animations.front()->frames.isEmpty());
        QVERIFY(animations.front()->decodeRefusedByBudget());
        QCOMPARE(animations.front()->encodedAnimation, blob);
        MovableImageItem *image = nullptr;
        for (MovableImageItem *item : boardImages(canvas)) {
            if (!dynamic_cast<AnimatedImageItem *>(item))
                image = item;
        }
        QVERIFY(image);
        QCOMPARE(image->pixels, still.pixels);
        QVERIFY(showsTooLargeHint(canvas, "1 animation(s)"));
    }

    // A stored TGA without the footer opens with its pixels, not as a placeholder said to
    // be too large.
    void footerlessTgaShowsItsPixels_data() { addBothLoaderRows(); }
    void footerlessTgaShowsItsPixels()
    {
        QFETCH(int, loader);
        const QSize size(300, 200);
        QJsonObject entry = imageEntry(1, QPointF(0, 0), size);
        entry.insert("source_format", "tga");
        QVERIFY(writeProjectFile(path("tga.crv"), projectOf({entry}), {{1, footerlessTga(size)}}));
        SourceCacheSwitch cacheSwitch(false);
        ShownCanvas canvas;
        QVERIFY(loadWith(Loader(loader), path("tga.crv"), canvas));
        MovableImageItem *image = imageWithUuid(canvas, uuidOf(entry));
        QVERIFY(image);
        QCOMPARE(image->fullSize, size);
        QCOMPARE(image->pixels.size(), size);
        for (const QPoint p : {QPoint(0, 0), QPoint(299, 0), QPoint(17, 150), QPoint(299, 199)})
            QCOMPARE(image->pixels.pixelColor(p), QColor(p.x() & 0xff, p.y(), 0x80));
        QVERIFY(!showsAnyTooLargeHint(canvas));
    }
};

CORVANA_TEST_MAIN(TestLoadBudget)
#include "tst_loadbudget.moc"
