// Both project loaders read the stored images while they decode them: every row reaches
// the entries that name it whatever the order of the ids in the manifest, images that
// share a row share its bytes and pixels, a row that cannot be read leaves its entry a
// placeholder without pixels, and a file that fails the first checks leaves the board
// as it was.

#include "TestMain.h"

#include "BoardLoading.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/CrvProjectReader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

using namespace corvana::test;

namespace {

void addLoaderColumn()
{
    QTest::addColumn<Loader>("loader");
}

QString uuidOf(const QJsonObject &entry)
{
    return entry.value(QStringLiteral("uuid")).toString();
}

// Breaks the link from the first to the second overflow page of the stored `bytes`: it
// points past the end of the file, so SQLite refuses to read that row.
bool damageRow(const QString &file, const QByteArray &bytes)
{
    const int pageSize = queryValue(file, QStringLiteral("PRAGMA page_size")).toInt();
    if (pageSize <= 0 || bytes.size() <= 3 * pageSize)
        return false;
    QFile damaged(file);
    if (!damaged.open(QIODevice::ReadWrite))
        return false;
    const qint64 at = damaged.readAll().indexOf(bytes.mid(pageSize + 2000, 64));
    if (at <= 0 || !damaged.seek(at / pageSize * pageSize))
        return false;
    return damaged.write(QByteArray(4, char(0x7f))) == 4;
}

} // namespace

class TestCrvStreamedLoad : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void rowsReachTheirEntriesInManifestOrder_data()
    {
        addLoaderColumn();
        QTest::newRow("blocking") << Loader::Blocking;
        QTest::newRow("progressive") << Loader::Progressive;
    }
    void rowsReachTheirEntriesInManifestOrder()
    {
        QFETCH(Loader, loader);
        // Rows of different sizes, named by the manifest out of id order, some by several
        // entries; row 9 is damaged and one entry of row 3 has no stored size.
        const QHash<int, QSize> sizes{{3, QSize(41, 31)}, {5, QSize(52, 22)}, {7, QSize(23, 43)}};
        QHash<int, QByteArray> rows;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            rows.insert(it.key(), losslessPattern(it.value(), it.key()).png);
        rows.insert(9, encodeImage(noiseImage(QSize(64, 64), 9), "png"));
        const QList<int> named{5, 7, 3, 5, 9, 7, 3};
        QJsonArray items;
        for (int i = 0; i < named.size(); ++i) {
            const int row = named.at(i);
            const bool sizeless = i == named.size() - 1;
            items.append(imageEntry(row, QPointF(i * 100, 0), sizeless ? QSize() : sizes.value(row, QSize(64, 64))));
        }
        const QString file = path(loader == Loader::Blocking ? "order-blocking.crv" : "order-progressive.crv");
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}}, rows));
        QVERIFY(damageRow(file, rows.value(9)));

        ImageCanvas canvas;
        int decodes = -1;
        QVERIFY(loadWith(loader, file, canvas, &decodes));
        if (loader == Loader::Progressive)
            QCOMPARE(decodes, 4); // rows 5, 7, 3 and 9, each once

        // Stacked in manifest order, each at its place with its own row's pixels and bytes.
        const std::vector<MovableImageItem *> images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(named.size()));
        QHash<int, const char *> bytesOfRow;
        QHash<int, const uchar *> pixelsOfRow;
        for (int i = 0; i < named.size(); ++i) {
            MovableImageItem *image = images.at(size_t(i));
            const int row = named.at(i);
            QCOMPARE(image->uuid.toString(QUuid::WithoutBraces), uuidOf(items.at(i).toObject()));
            QCOMPARE(image->pos(), QPointF(i * 100, 0));
            QVERIFY(!image->cold);
            if (row == 9) {
                // The damaged row: a placeholder of the entry's size, without pixels or bytes.
                QCOMPARE(image->fullSize, QSize(64, 64));
                QVERIFY(image->pixels.isNull());
                QVERIFY(image->encodedBytes.isEmpty());
                continue;
            }
            QCOMPARE(image->fullSize, sizes.value(row));
            QCOMPARE(image->pixels, losslessPattern(sizes.value(row), row).pixels);
            QCOMPARE(image->encodedBytes, rows.value(row));
            QVERIFY(image->hasCurrentEncodedSource());
            // Entries of one row share its bytes and its pixels.
            QCOMPARE(bytesOfRow.value(row, image->encodedBytes.constData()), image->encodedBytes.constData());
            QCOMPARE(pixelsOfRow.value(row, image->pixels.constBits()), image->pixels.constBits());
            bytesOfRow.insert(row, image->encodedBytes.constData());
            pixelsOfRow.insert(row, image->pixels.constBits());
        }
        QCOMPARE(canvas.lastLoadProblems.images, 1);

        // Saved in place, every row stays, the damaged one too.
        QVERIFY(CrvFormat::save(file, &canvas, {}, nullptr));
        QCOMPARE(queryValue(file, "SELECT count(*) FROM images").toInt(), 4);
    }

    // A board of many small images is read through a few connections, each serving a run
    // of rows, not one per image; every image still gets its own row's pixels.
    void manySmallImagesAreReadThroughAFewConnections_data()
    {
        addLoaderColumn();
        QTest::newRow("blocking") << Loader::Blocking;
        QTest::newRow("progressive") << Loader::Progressive;
    }
    void manySmallImagesAreReadThroughAFewConnections()
    {
        QFETCH(Loader, loader);
        constexpr int kImages = 300;
        const QString file = path(loader == Loader::Blocking ? "small-blocking.crv" : "small-progressive.crv");
        QVERIFY(writePatternProject(file, kImages, QSize(8, 8)));
        ImageCanvas canvas;
        const int before = CrvProjectReader::StoredRowReader::connectionsOpened();
        QVERIFY(loadWith(loader, file, canvas));
        const int opened = CrvProjectReader::StoredRowReader::connectionsOpened() - before;
        qInfo("%d connection(s) for %d images", opened, kImages);
        QVERIFY2(opened >= 1 && opened <= kImages / 4, qPrintable(QString::number(opened)));
        const std::vector<MovableImageItem *> images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(kImages));
        for (int i = 0; i < kImages; ++i)
            QCOMPARE(images.at(size_t(i))->pixels, losslessPattern(QSize(8, 8), i).pixels);
    }

    // Runs of decodes: consecutive, covering every decode once; small images gather into
    // runs while large ones (and those of unknown size) start their own.
    void decodeRunsGatherSmallImages_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::addColumn<int>("workers");
        QTest::addColumn<QList<int>>("lengths");
        const QSize tiny(16, 16);
        const QSize photo(4000, 3000);
        QTest::newRow("none") << QList<QSize>() << 8 << QList<int>();
        QTest::newRow("few small, many workers: one each") << QList<QSize>(5, tiny) << 8 << QList<int>{1, 1, 1, 1, 1};
        QTest::newRow("many small: four runs per worker") << QList<QSize>(64, tiny) << 2 << QList<int>(8, 8);
        QTest::newRow("very many small: at most 64 a run")
            << QList<QSize>(1000, tiny) << 1 << (QList<int>(15, 64) << 40);
        // Sixteen decodes for one worker: runs of four at most.
        QTest::newRow("photos and unknown sizes stand alone")
            << (QList<QSize>{photo} << QList<QSize>(10, tiny) << photo << QSize() << QList<QSize>(3, tiny)) << 1
            << QList<int>{1, 4, 4, 2, 1, 1, 3};
        QTest::newRow("a run takes no more than a megapixel")
            << QList<QSize>(40, QSize(512, 512)) << 1 << QList<int>(10, 4);
    }
    void decodeRunsGatherSmallImages()
    {
        QFETCH(QList<QSize>, sizes);
        QFETCH(int, workers);
        QFETCH(QList<int>, lengths);
        const QList<CrvProjectReader::DecodeRun> runs = CrvProjectReader::planDecodeRuns(sizes, workers);
        QList<int> got;
        int next = 0;
        for (const CrvProjectReader::DecodeRun &run : runs) {
            QCOMPARE(run.first, next);
            got.append(run.count);
            next += run.count;
        }
        QCOMPARE(next, int(sizes.size()));
        QCOMPARE(got, lengths);
    }

    void filesFailingTheChecksLeaveTheBoard_data()
    {
        addLoaderColumn();
        QTest::addColumn<QString>("manifestText"); // empty: no manifest row
        QTest::addColumn<bool>("sqlite");
        for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
            const char *name = loader == Loader::Blocking ? "blocking" : "progressive";
            QTest::addRow("%s: text file", name) << loader << QString() << false;
            QTest::addRow("%s: no manifest row", name) << loader << QString() << true;
            QTest::addRow("%s: manifest not an object", name) << loader << QStringLiteral("[1, 2]") << true;
            QTest::addRow("%s: manifest not JSON", name) << loader << QStringLiteral("{\"items\": [") << true;
        }
    }
    void filesFailingTheChecksLeaveTheBoard()
    {
        QFETCH(Loader, loader);
        QFETCH(QString, manifestText);
        QFETCH(bool, sqlite);
        const QString file = path("failing.crv");
        QFile::remove(file);
        if (sqlite) {
            // A project with rows that a loader could read, but no usable manifest.
            QJsonArray items{imageEntry(1, QPointF(0, 0), QSize(30, 20))};
            QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}},
                                     {{1, losslessPattern(QSize(30, 20), 1).png}}));
            QVERIFY(execStatements(file, {manifestText.isEmpty()
                                              ? QStringLiteral("DELETE FROM manifest")
                                              : QStringLiteral("UPDATE manifest SET data = '%1'").arg(manifestText)}));
        } else {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("a shopping list\n");
        }

        ImageCanvas canvas;
        const QImage pixels = patternImage(QSize(12, 10), 4);
        auto *kept = new MovableImageItem(pixels);
        kept->setPos(5, 7);
        canvas.addItem(kept);
        const bool loaded = loader == Loader::Blocking ? CrvFormat::load(file, &canvas, {})
                                                        : openProgressive(file, &canvas);
        QVERIFY(!loaded);
        QVERIFY(!canvas.loadSession);
        const std::vector<MovableImageItem *> images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images.front(), kept);
        QCOMPARE(kept->pos(), QPointF(5, 7));
        QCOMPARE(kept->pixels, pixels.convertToFormat(QImage::Format_RGBA8888));
        QVERIFY(canvas.metadataStore.get(kept->uuid.toString(QUuid::WithoutBraces)));
    }
};

CORVANA_TEST_MAIN(TestCrvStreamedLoad)
#include "tst_crvstreamedload.moc"
