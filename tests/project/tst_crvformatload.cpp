/*
 * Checks how a project file is read back into an ImageCanvas, through the blocking CrvFormat::load
 * and, for one saved board, through openProgressive as well. Each test writes its input into a
 * shared temporary directory, builds a canvas of its own, loads, and then inspects what landed in
 * the scene. The inputs are either hand-made JSON entries paired with image rows, which allow rows
 * to be left out or sizes to be wrong, or live boards written by CrvFormat::saveFull. The refusal
 * tests put an item on the board first and expect that very item afterwards.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardRecord.h"
#include "ProjectFiles.h"
#include "TestImages.h"
#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"

#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace corvana::test;

namespace {

// Scans the whole scene by type, so images inside a group count as well: QGraphicsScene::items()
// lists children too. The result follows the stacking order and not the order in the file, so
// callers with several images match by uuid or by size.
std::vector<MovableImageItem *> boardImages(ImageCanvas &canvas)
{
    std::vector<MovableImageItem *> images;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.push_back(image);
    }
    return images;
}

// One call of the progress callback. The phase is kept as a plain int so that a whole report
// compares as a list of three numbers: 0 is decoding, 1 building, 2 the wait for a frame.
struct Report
{
    int phase;
    int done;
    int total;
};

} // namespace

class TestCrvFormatLoad : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object, and QTemporaryDir deletes the files with it. The directory
    // is shared, hence a different file name in each test.
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void reportsDecodingThenBuildingThenTheFrameWait()
    {
        // Four entries, three rows: the entry without a row becomes a placeholder.
        QJsonArray items;
        QHash<int, QByteArray> rows;
        for (int i = 1; i <= 4; ++i) {
            // Ids run from 1 to 4 and tie an entry to its row, so id 3 ends up with an entry and
            // no row.
            items.append(imageEntry(i, QPointF(i * 100, 0), QSize(40, 30)));
            if (i != 3)
                rows.insert(i, losslessPattern(QSize(40, 30), i).png);
        }
        QVERIFY(writeProjectFile(path("progress.crv"), QJsonObject{{"version", 13}, {"items", items}}, rows));
        ImageCanvas canvas;
        QList<Report> reports;
        QVERIFY(CrvFormat::load(path("progress.crv"), &canvas,
                                [&](LoadPhase phase, int done, int total) { reports.append({int(phase), done, total}); }));
        QCOMPARE(boardImages(canvas).size(), size_t(4));
        // A decoded image may hold its pixels or have gone cold, and either counts. The
        // placeholder is neither, which leaves 3 of 4.
        int decoded = 0;
        for (MovableImageItem *image : boardImages(canvas))
            decoded += !image->pixels.isNull() || image->cold ? 1 : 0;
        QCOMPARE(decoded, 3);
        QCOMPARE(canvas.lastLoadProblems.images, 1);

        // (1, 0, 4), then (0, 0, 3) .. (0, 3, 3) rising, then (1, 1..4, 4), then phase 2.
        QVERIFY(reports.size() >= 8);
        int at = 0;
        QCOMPARE((QList<int>{reports[at].phase, reports[at].done, reports[at].total}), (QList<int>{1, 0, 4}));
        ++at;
        QCOMPARE((QList<int>{reports[at].phase, reports[at].done, reports[at].total}), (QList<int>{0, 0, 3}));
        int lastDone = 0;
        // The loop starts on the (0, 0, 3) report checked just above. Counts may repeat or skip,
        // but must not fall and must end at 3.
        while (at < reports.size() && reports[at].phase == 0) {
            QCOMPARE(reports[at].total, 3);
            QVERIFY(reports[at].done >= lastDone);
            lastDone = reports[at].done;
            ++at;
        }
        QCOMPARE(lastDone, 3);
        // Decoding counts rows and building counts entries, hence totals of 3 and 4. Unlike
        // decoding, building has to report each step exactly once.
        for (int built = 1; built <= 4; ++built, ++at)
            QCOMPARE((QList<int>{reports[at].phase, reports[at].done, reports[at].total}), (QList<int>{1, built, 4}));
        QCOMPARE((QList<int>{reports[at].phase, reports[at].done, reports[at].total}), (QList<int>{2, 0, 1}));
        ++at;
        QCOMPARE((QList<int>{reports[at].phase, reports[at].done, reports[at].total}), (QList<int>{2, 1, 1}));
        // Here `at` is the index of the last expected report, so nothing may follow it.
        QCOMPARE(at + 1, reports.size());
    }

    // A board saved by the program comes back the same through either loader.
    void savedBoardRoundTrips_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::newRow("blocking") << false;
        QTest::newRow("progressive") << true;
    }
    void savedBoardRoundTrips()
    {
        QFETCH(bool, progressive);
        ImageCanvas source;
        QList<MovableImageItem *> originals;
        for (int i = 0; i < 3; ++i) {
            // Widths of 50, 51 and 52 make a mix-up between images show in fullSize.
            const EncodedPattern pattern = losslessPattern(QSize(50 + i, 40), i);
            auto *image = new MovableImageItem(pattern.pixels);
            image->setEncodedSource(pattern.png, QStringLiteral("png"));
            image->setPos(i * 80, 10 * i);
            source.addItem(image);
            originals.append(image);
        }
        auto *group = new GroupItem(&source);
        source.scene->addItem(group);
        // Two images go into the group and the first stays loose, so both kinds of parent are
        // compared below.
        group->addItem(originals[1]);
        group->addItem(originals[2]);
        source.addGroupItem(group);
        // Neither the colour nor the radius is a reader's default, so each one only comes
        // back when the writer stored it.
        group->setColor(QColor(40, 140, 90, 200));
        group->setCornerRadius(12);
        originals[0]->setFlippedV(true);
        originals[2]->setFlippedH(true);
        originals[2]->setZValue(5);
        // Recorded ahead of the save, so the comparison is against the board as it was before the
        // writer touched it.
        const QJsonObject before = recordBoard(&source);
        const QString file = path(progressive ? "round-p.crv" : "round-b.crv");
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, &source, {}, &error));

        ImageCanvas target;
        if (progressive) {
            QVERIFY(openProgressive(file, &target));
            // The progressive load goes on after openProgressive returns. The wait runs the event
            // loop until the session pointer is null, because the checks below need the finished
            // board.
            QTRY_VERIFY_WITH_TIMEOUT(!target.loadSession, 60000);
        } else {
            QVERIFY(CrvFormat::load(file, &target, {}));
        }
        QCOMPARE(boardImages(target).size(), size_t(3));
        QCOMPARE(target.allGroups().size(), size_t(1));
        for (MovableImageItem *original : originals) {
            MovableImageItem *loaded = nullptr;
            // A non-match keeps the previous value, so `loaded` stays null when no image has the
            // uuid.
            for (MovableImageItem *image : boardImages(target))
                loaded = image->uuid == original->uuid ? image : loaded;
            QVERIFY(loaded);
            QCOMPARE(loaded->scenePos(), original->scenePos());
            QCOMPARE(loaded->fullSize, original->fullSize);
            QCOMPARE(loaded->sourceImage(), original->pixels);
            QCOMPARE(bool(GroupItem::fromItem(loaded->parentItem())), bool(GroupItem::fromItem(original->parentItem())));
        }
        // Everything the writer stores, the stacking order and the group's looks.
        const QStringList differences = boardDifferences(before, recordBoard(&target), false);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
    }

    void aFileThatIsNotAProjectFailsAndLeavesTheBoard()
    {
        QFile notes(path("notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("shopping list\n");
        // Closing flushes QFile's buffer, so the loader finds the text on disk and not an empty
        // file.
        notes.close();
        ImageCanvas canvas;
        auto *kept = new MovableImageItem(solidImage(QSize(10, 10)));
        canvas.addItem(kept);
        QVERIFY(!CrvFormat::load(path("notes.txt"), &canvas, {}));
        QCOMPARE(boardImages(canvas).size(), size_t(1));
        // Compares pointers: the old item itself must still be there, not an equal one.
        QCOMPARE(boardImages(canvas).front(), kept);
    }

    void overBudgetAndSizelessImagesBecomePlaceholders()
    {
        const QSize huge(200000, 200000);
        // The first image would need 160 GB at four bytes a pixel. The second entry gives no size,
        // so the expected 70 x 50 can come only from the PNG header.
        QJsonArray items{imageEntry(1, QPointF(0, 0), huge), imageEntry(2, QPointF(10, 0), QSize())};
        QVERIFY(writeProjectFile(path("budget.crv"), QJsonObject{{"version", 13}, {"items", items}},
                                 {{1, pngHeaderOnly(huge)}, {2, pngHeaderOnly(QSize(70, 50))}}));
        ImageCanvas canvas;
        QVERIFY(CrvFormat::load(path("budget.crv"), &canvas, {}));
        const auto images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(2));
        QList<QSize> sizes;
        for (MovableImageItem *image : images) {
            QVERIFY(image->pixels.isNull());
            // The encoded bytes stay with the placeholder although nothing was decoded.
            QVERIFY(!image->encodedBytes.isEmpty());
            sizes.append(image->fullSize);
        }
        QVERIFY(sizes.contains(huge));
        QVERIFY(sizes.contains(QSize(70, 50)));
    }

    void itemsWithoutRowsStayAsPlaceholdersWithTheGroupsAndTheDefaultView()
    {
        const QString groupUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonObject manifest{{"version", 13},
                                   {"items", QJsonArray{imageEntry(7, QPointF(0, 0), QSize(10, 10))}},
                                   {"groups", QJsonArray{QJsonObject{{"uuid", groupUuid}}}}};
        QVERIFY(writeProjectFile(path("rowless.crv"), manifest, {}));
        ImageCanvas canvas;
        // A view far from the default: the manifest stores none, so the scale of 1 and the centre
        // near the origin checked below must come from the load.
        canvas.setViewState(500, 500, 3);
        QVERIFY(CrvFormat::load(path("rowless.crv"), &canvas, {}));
        // The entry whose row is missing stays as a placeholder of its size.
        QCOMPARE(boardImages(canvas).size(), size_t(1));
        QCOMPARE(boardImages(canvas).front()->fullSize, QSize(10, 10));
        QVERIFY(boardImages(canvas).front()->pixels.isNull());
        QCOMPARE(canvas.lastLoadProblems.images, 1);
        QCOMPARE(canvas.allGroups().size(), size_t(1));
        QCOMPARE(canvas.allGroups().front()->uuid, QUuid(groupUuid));
        QCOMPARE(canvas.transform().m11(), 1.0);
        const QPointF centre = canvas.mapToScene(canvas.viewport()->rect().center());
        // rect().center() is rounded to whole pixels, so the middle may be off by a fraction of a
        // unit.
        QVERIFY(qAbs(centre.x()) <= 1 && qAbs(centre.y()) <= 1);
    }

    // Saving and reopening in a window of the same size shows the same view, however
    // often it is repeated (odd sizes: the viewport's middle falls between pixels).
    void theViewStaysPutOverSavesAndReopens()
    {
        ImageCanvas canvas;
        canvas.resize(801, 601);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.addItem(new MovableImageItem(solidImage(QSize(300, 200))));
        canvas.setViewState(123.25, 77.5, 1.5);
        const QPointF shownBefore = canvas.mapFromScene(QPointF(0, 0));
        // Each round saves what the previous one loaded and compares with the view before the
        // first, so a small drift adds up instead of hiding.
        for (int round = 0; round < 4; ++round) {
            QVERIFY(CrvFormat::saveFull(path("view.crv"), &canvas, {}, nullptr));
            QVERIFY(CrvFormat::load(path("view.crv"), &canvas, {}));
            QCOMPARE(canvas.mapFromScene(QPointF(0, 0)), shownBefore.toPoint());
        }
    }

    void refusedWhileAnotherSaveOrLoadRuns()
    {
        // The file is a valid project, which leaves the running operation as the reason for the
        // refusal.
        QVERIFY(writePatternProject(path("busy.crv"), 1, QSize(8, 8)));
        ImageCanvas canvas;
        auto *kept = new MovableImageItem(solidImage(QSize(10, 10)));
        canvas.addItem(kept);
        // Holds the board until the end of the function, so the load below runs inside it.
        BoardOperationScope running(&canvas);
        QVERIFY(!CrvFormat::load(path("busy.crv"), &canvas, {}));
        QCOMPARE(boardImages(canvas).front(), kept);
    }
};

CORVANA_TEST_MAIN(TestCrvFormatLoad)
#include "tst_crvformatload.moc"
