// Damaged and half-written project files: groups that hold each other, unusable view
// states, a save killed halfway through its transaction and the temporary files such a
// save leaves behind. Every case is opened by both loaders.
#include "TestMain.h"

#include "BoardLoading.h"
#include "BoardRecord.h"

#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/CrvProjectReader.h"
#include "project/CrvWriteSupport.h"

#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <atomic>
#include <cmath>
#include <csignal>
#include <unistd.h>

using namespace corvana::test;

namespace {


void addLoaderRows()
{
    QTest::addColumn<Loader>("loader");
    QTest::newRow("blocking") << Loader::Blocking;
    QTest::newRow("progressive") << Loader::Progressive;
}

QString uuidOf(const QGraphicsItem *item)
{
    if (auto *group = dynamic_cast<const GroupItem *>(item))
        return group->uuid.toString(QUuid::WithoutBraces);
    if (auto *image = dynamic_cast<const MovableImageItem *>(item))
        return image->uuid.toString(QUuid::WithoutBraces);
    return {};
}

QGraphicsItem *itemWithUuid(ImageCanvas &canvas, const QString &uuid)
{
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (uuidOf(item) == uuid)
            return item;
    }
    return nullptr;
}

QJsonObject groupEntry(const QString &uuid, const QStringList &members)
{
    return QJsonObject{{"uuid", uuid}, {"bg_color", "#336699"}, {"corner_radius", 12.0},
                       {"pos_x", 0.0},  {"pos_y", 0.0},         {"member_uuids", QJsonArray::fromStringList(members)}};
}

// Environment variables that turn this test executable into the writer that is killed
// in the middle of an incremental save (see killedSaveLeavesTheOldBoardOrTheNew): the
// project, and when to die: "row" (as the second large row is written), "encode" (as the
// second image without file bytes is encoded), "commit" (as the transaction is about to
// be committed) or "saved" (once the save reported its end).
const char kKilledWriterVar[] = "CORVANA_TEST_KILLED_WRITER";
const char kKilledWriterStageVar[] = "CORVANA_TEST_KILLED_WRITER_STAGE";

// The board the killed writer was saving, as it wrote it beside the project.
QString expectedBoardPath(const QString &project)
{
    return project + ".expected.json";
}

// Child side: loads the project, adds three large images and saves in place as the
// window saves (with progress reports, so their encoding, their rows and the commit run
// on a worker), and dies at `stage`. The images come with their PNG bytes, except for
// "encode", where they have none (as pasted image data has none) and the save encodes them.
[[noreturn]] void runKilledWriter(const QString &path, const QString &stage)
{
    ImageCanvas canvas;
    if (!CrvFormat::load(path, &canvas, {}))
        std::_Exit(3);
    for (int i = 0; i < 3; ++i) {
        const QImage pixels = noiseImage(QSize(1200, 1200), quint32(100 + i));
        auto *item = new MovableImageItem(pixels);
        if (stage != QLatin1String("encode"))
            item->setEncodedSource(encodeImage(pixels, "png"), QStringLiteral("png"));
        item->setPos(5000 + i * 1300, 0);
        canvas.addItem(item);
    }
    QFile expected(expectedBoardPath(path));
    if (!expected.open(QIODevice::WriteOnly) || expected.write(QJsonDocument(recordBoard(&canvas)).toJson()) <= 0)
        std::_Exit(5);
    expected.close();
    if (stage == QLatin1String("row")) {
        crvwrite::rowWriteWatcherForTests() = [](qsizetype bytes) {
            static std::atomic<int> largeRows{0};
            if (bytes >= crvwrite::kRowOffThreadBytes && ++largeRows == 2)
                std::raise(SIGKILL);
        };
    } else if (stage == QLatin1String("encode")) {
        crvwrite::pixelEncodeWatcherForTests() = [](QSize) {
            static std::atomic<int> encodes{0};
            if (++encodes == 2)
                std::raise(SIGKILL);
        };
    } else if (stage == QLatin1String("commit")) {
        crvwrite::commitWatcherForTests() = [] { std::raise(SIGKILL); };
    }
    const bool killWhenSaved = stage == QLatin1String("saved");
    CrvFormat::save(path, &canvas, [killWhenSaved](SavePhase phase, int done, int) {
        if (killWhenSaved && phase == SavePhase::Finishing && done == 1000)
            std::raise(SIGKILL);
    }, nullptr);
    std::_Exit(4); // the save ended without the kill: the parent reports it
}

// Environment variables that turn this test executable into a writer killed while its
// save compacts the file (see saveKilledWhileCompactingLeavesTheSavedBoard): the project,
// the image to delete before saving, and when to die ("copy": while the compacted copy is
// written; "replace": once it is written, before it replaces the project).
const char kKilledCompactionVar[] = "CORVANA_TEST_KILLED_COMPACTION";
const char kKilledCompactionUuidVar[] = "CORVANA_TEST_KILLED_COMPACTION_UUID";
const char kKilledCompactionStageVar[] = "CORVANA_TEST_KILLED_COMPACTION_STAGE";

// Loads `path`, deletes the image `uuid` and saves in place, as the window saves (with
// progress reports, so the compaction runs on a worker thread).
[[noreturn]] void runKilledCompaction(const QString &path, const QString &uuid, const QString &stage)
{
    ImageCanvas canvas;
    if (!CrvFormat::load(path, &canvas, {}))
        std::_Exit(3);
    auto *doomed = dynamic_cast<MovableImageItem *>(itemWithUuid(canvas, uuid));
    if (!doomed)
        std::_Exit(5);
    canvas.removeItem(doomed);
    delete doomed;
    if (stage == QLatin1String("copy")) {
        crvwrite::compactionWatcherForTests() = [](qint64 copied) {
            if (copied > 0)
                std::raise(SIGKILL);
        };
    } else {
        crvwrite::fileReplacementWatcherForTests() = [] { std::raise(SIGKILL); };
    }
    CrvFormat::save(path, &canvas, [](SavePhase, int, int) {}, nullptr);
    std::_Exit(4); // the save ended without the kill: the parent reports it
}

// The board `path` holds without the image `uuid`, as the blocking loader builds it.
QJsonObject boardWithout(const QString &path, const QString &uuid)
{
    ImageCanvas canvas;
    if (!loadWith(Loader::Blocking, path, canvas))
        return {};
    if (auto *image = dynamic_cast<MovableImageItem *>(itemWithUuid(canvas, uuid))) {
        canvas.removeItem(image);
        delete image;
    }
    return recordBoard(&canvas);
}

} // namespace

class TestDamagedProjects : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        const QByteArray killed = qgetenv(kKilledWriterVar);
        if (!killed.isEmpty())
            runKilledWriter(QString::fromLocal8Bit(killed), qEnvironmentVariable(kKilledWriterStageVar));
        const QByteArray compacting = qgetenv(kKilledCompactionVar);
        if (!compacting.isEmpty())
            runKilledCompaction(QString::fromLocal8Bit(compacting), qEnvironmentVariable(kKilledCompactionUuidVar),
                                qEnvironmentVariable(kKilledCompactionStageVar));
    }

    void groupsThatHoldEachOtherOrShareMembersLoadFlat_data()
    {
        addLoaderRows();
    }
    void groupsThatHoldEachOtherOrShareMembersLoadFlat()
    {
        QFETCH(Loader, loader);
        // Images 1..3; group A holds B and image 1, B holds A (a loop of two); C, D and E
        // hold one another in a loop of three; F names image 1 again (a second group) and
        // image 2; G names itself.
        QJsonArray items;
        QHash<int, QByteArray> rows;
        QStringList images;
        for (int i = 1; i <= 3; ++i) {
            const QJsonObject entry = imageEntry(i, QPointF(i * 100, 0), QSize(32, 24));
            images << entry.value("uuid").toString();
            items.append(entry);
            rows.insert(i, losslessPattern(QSize(32, 24), i).png);
        }
        QStringList g;
        for (int i = 0; i < 7; ++i)
            g << QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QJsonArray groups{groupEntry(g[0], {g[1], images[0]}), groupEntry(g[1], {g[0]}),
                                groupEntry(g[2], {g[3]}),            groupEntry(g[3], {g[4]}),
                                groupEntry(g[4], {g[2]}),            groupEntry(g[5], {images[0], images[1]}),
                                groupEntry(g[6], {g[6]})};
        QVERIFY(writeProjectFile(path("loops.crv"), QJsonObject{{"version", 13}, {"items", items}, {"groups", groups}},
                                 rows));

        ImageCanvas canvas;
        QVERIFY(loadWith(loader, path("loops.crv"), canvas));
        // No item is its own ancestor, and each is a child of one group at most.
        for (QGraphicsItem *item : canvas.scene->items()) {
            int depth = 0;
            for (QGraphicsItem *at = item->parentItem(); at; at = at->parentItem())
                QVERIFY2(++depth <= 7 && at != item, qPrintable(uuidOf(item)));
        }
        for (const QString &uuid : g + images)
            QVERIFY2(itemWithUuid(canvas, uuid), qPrintable(uuid));
        // Image 1 went to the group read first and stayed there; image 2 joined F.
        QGraphicsItem *image1 = itemWithUuid(canvas, images[0]);
        QVERIFY(image1->parentItem());
        QCOMPARE(itemWithUuid(canvas, images[1])->parentItem(), itemWithUuid(canvas, g[5]));
        QCOMPARE(itemWithUuid(canvas, g[6])->parentItem(), nullptr);

        // The board saves and reopens.
        QVERIFY(CrvFormat::saveFull(path("loops-saved.crv"), &canvas, {}, nullptr));
        ImageCanvas reopened;
        QVERIFY(loadWith(loader, path("loops-saved.crv"), reopened));
        QCOMPARE(reopened.scene->items().size(), canvas.scene->items().size());
    }

    void unusableViewStatesAreReplacedByAFittedView_data()
    {
        QTest::addColumn<Loader>("loader");
        QTest::addColumn<QJsonObject>("view");
        const QList<std::pair<const char *, QJsonObject>> views = {
            {"zoom 0", QJsonObject{{"center_x", 100.0}, {"center_y", 0.0}, {"zoom", 0.0}}},
            {"negative zoom", QJsonObject{{"center_x", 100.0}, {"center_y", 0.0}, {"zoom", -2.0}}},
            {"huge zoom", QJsonObject{{"center_x", 100.0}, {"center_y", 0.0}, {"zoom", 1e300}}},
            {"centre far off", QJsonObject{{"center_x", 1e308}, {"center_y", -1e308}, {"zoom", 1.0}}},
        };
        for (const auto &[name, view] : views) {
            QTest::newRow(qPrintable(QStringLiteral("blocking, %1").arg(QLatin1String(name))))
                << Loader::Blocking << view;
            QTest::newRow(qPrintable(QStringLiteral("progressive, %1").arg(QLatin1String(name))))
                << Loader::Progressive << view;
        }
    }
    void unusableViewStatesAreReplacedByAFittedView()
    {
        QFETCH(Loader, loader);
        QFETCH(QJsonObject, view);
        const QJsonArray items{imageEntry(1, QPointF(3000, 2000), QSize(64, 48))};
        const QString file = path(QStringLiteral("view-%1.crv").arg(QTest::currentDataTag()).replace(' ', '-').replace(',', '_'));
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}, {"view_state", view}},
                                 {{1, losslessPattern(QSize(64, 48), 1).png}}));
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY(loadWith(loader, file, canvas));
        const double zoom = canvas.transform().m11();
        QVERIFY2(std::isfinite(zoom) && zoom > 0, qPrintable(QString::number(zoom)));
        // The image is in view and fills much of it.
        const QRectF shown = canvas.mapFromScene(QRectF(3000, 2000, 64, 48)).boundingRect();
        QVERIFY2(canvas.viewport()->rect().contains(shown.toAlignedRect()), qPrintable(QString("%1 %2 %3 %4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QVERIFY(shown.width() > canvas.viewport()->width() / 2.0 || shown.height() > canvas.viewport()->height() / 2.0);

        // What is saved back is the fitted view, not the damaged one.
        QVERIFY(CrvFormat::saveFull(file, &canvas, {}, nullptr));
        const QJsonObject saved = readManifest(file).value("view_state").toObject();
        QVERIFY2(std::abs(saved.value("center_x").toDouble() - 3032) < 1, qPrintable(QJsonDocument(saved).toJson(QJsonDocument::Compact)));
        QVERIFY(std::abs(saved.value("center_y").toDouble() - 2024) < 1);
        QVERIFY(std::abs(saved.value("zoom").toDouble() - zoom) < 1e-9);
    }

    // A save that deleted an image has committed before it compacts the file. Killed
    // while it compacts, it leaves the project whole, as committed: both loaders open it
    // as the saved board, and the next compaction in the folder removes the dead writer's
    // copy.
    void saveKilledWhileCompactingLeavesTheSavedBoard_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::newRow("while the compacted copy is written") << "copy";
        QTest::newRow("before the copy replaces the project") << "replace";
    }
    void saveKilledWhileCompactingLeavesTheSavedBoard()
    {
        QFETCH(QString, stage);
        const QString project = path("compacting-" + stage + ".crv");
        QStringList uuids;
        {
            // Eight images of about 1 MB: the copy reaches the disk while it is written.
            ImageCanvas board;
            for (int i = 0; i < 8; ++i) {
                const QImage pixels = noiseImage(QSize(600, 600), quint32(i + 1));
                auto *image = new MovableImageItem(pixels);
                image->setEncodedSource(encodeImage(pixels, "png"), QStringLiteral("png"));
                image->setPos(i * 610, 0);
                board.addItem(image);
                uuids << image->uuid.toString(QUuid::WithoutBraces);
            }
            QVERIFY(CrvFormat::save(project, &board, {}, nullptr));
        }
        const QJsonObject expected = boardWithout(project, uuids[2]);
        QVERIFY(!expected.isEmpty());

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kKilledCompactionVar), project);
        env.insert(QLatin1String(kKilledCompactionUuidVar), uuids[2]);
        env.insert(QLatin1String(kKilledCompactionStageVar), stage);
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    corvana::test::testProcessArguments({QStringLiteral("openFailuresSayWhy")}));
        QVERIFY(child.waitForFinished(120000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(QString::number(child.exitCode())));
        QCOMPARE(child.exitCode(), int(SIGKILL));
        const QString copyPattern = QFileInfo(project).fileName() + ".*.tmp*";
        QVERIFY2(!QDir(dir.path()).entryList({copyPattern}, QDir::Files).isEmpty(),
                 "the kill left no compacted copy behind");

        QCOMPARE(queryValue(project, "PRAGMA integrity_check").toString(), QString("ok"));
        for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
            ImageCanvas canvas;
            QVERIFY(loadWith(loader, project, canvas));
            QCOMPARE(boardDifferences(expected, recordBoard(&canvas), false), QStringList());
        }

        ImageCanvas canvas;
        QVERIFY(loadWith(Loader::Blocking, project, canvas));
        auto *image = dynamic_cast<MovableImageItem *>(itemWithUuid(canvas, uuids[5]));
        QVERIFY(image);
        canvas.removeItem(image);
        delete image;
        QVERIFY(CrvFormat::save(project, &canvas, [](SavePhase, int, int) {}, nullptr));
        QCOMPARE(QDir(dir.path()).entryList({copyPattern}, QDir::Files), QStringList());
        QCOMPARE(queryValue(project, "PRAGMA freelist_count").toInt(), 0);
    }

    // A save that adds large images writes their rows into the project inside one
    // transaction. Killed while it writes them, while it encodes images that have no
    // file bytes yet (the first one's row written) or as it commits, it leaves the file
    // with a hot journal that gives back the last complete save; killed once it is over,
    // it leaves the new board. Either way both loaders open the file whole.
    void killedSaveLeavesTheOldBoardOrTheNew_data()
    {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("saved");
        QTest::newRow("while a large row is written") << "row" << false;
        QTest::newRow("while an image is encoded") << "encode" << false;
        QTest::newRow("as the save commits") << "commit" << false;
        QTest::newRow("once the save is over") << "saved" << true;
    }
    void killedSaveLeavesTheOldBoardOrTheNew()
    {
        QFETCH(QString, stage);
        QFETCH(bool, saved);
        // The last complete save: two images.
        const QString original = path("killed-" + stage + ".crv");
        QStringList uuids;
        QVERIFY(writePatternProject(original, 2, QSize(64, 48), &uuids));
        const QJsonObject manifestBefore = readManifest(original);
        QVERIFY(!manifestBefore.isEmpty());
        QJsonObject boardBefore;
        {
            ImageCanvas canvas;
            QVERIFY(loadWith(Loader::Blocking, original, canvas));
            boardBefore = recordBoard(&canvas);
        }

        // A child process loads it, adds three large images, saves and is killed.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kKilledWriterVar), original);
        env.insert(QLatin1String(kKilledWriterStageVar), stage);
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // initTestCase turns the child into the writer; the function named only keeps the
        // child from running the whole suite should the kill not come.
        child.start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({QStringLiteral("openFailuresSayWhy")}));
        QVERIFY(child.waitForFinished(120000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, qPrintable(QString::number(child.exitCode())));
        QCOMPARE(child.exitCode(), int(SIGKILL));
        QFile expectedFile(expectedBoardPath(original));
        QVERIFY(expectedFile.open(QIODevice::ReadOnly));
        const QJsonObject boardSaved = QJsonDocument::fromJson(expectedFile.readAll()).object();
        QVERIFY(!boardSaved.isEmpty());

        if (saved) {
            QVERIFY(!QFile::exists(original + "-journal"));
            QCOMPARE(queryValue(original, "PRAGMA integrity_check").toString(), QString("ok"));
            QCOMPARE(readRows(original, "images").size(), 5);
            for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
                ImageCanvas canvas;
                QVERIFY(loadWith(loader, original, canvas));
                QCOMPARE(boardDifferences(boardSaved, recordBoard(&canvas), false), QStringList());
            }
            return;
        }
        // Both loaders get a copy of the file with its hot journal.
        const bool journal = QFile(original + "-journal").size() > 0;
        for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
            const QString copy = path(loader == Loader::Blocking ? "copy-blocking.crv" : "copy-progressive.crv");
            crvwrite::removeWithCompanions(copy);
            QVERIFY(QFile::copy(original, copy));
            if (journal)
                QVERIFY(QFile::copy(original + "-journal", copy + "-journal"));
            ImageCanvas canvas;
            QVERIFY(loadWith(loader, copy, canvas));
            QVERIFY(!QFile::exists(copy + "-journal"));
            QCOMPARE(readManifest(copy), manifestBefore);
            QCOMPARE(readRows(copy, "images").size(), 2);
            QCOMPARE(boardDifferences(boardBefore, recordBoard(&canvas), false), QStringList());
            for (const QString &uuid : uuids)
                QVERIFY(itemWithUuid(canvas, uuid));
            QCOMPARE(queryValue(copy, "PRAGMA integrity_check").toString(), QString("ok"));
        }
        QVERIFY2(journal, "the killed save left no journal");
    }

    void unreadableImageRowsStayAsPlaceholdersAndKeepTheirRows_data()
    {
        addLoaderRows();
    }
    void unreadableImageRowsStayAsPlaceholdersAndKeepTheirRows()
    {
        QFETCH(Loader, loader);
        // A project whose images table has a layout the loader does not know.
        const QString file = path(loader == Loader::Blocking ? "renamed-blocking.crv" : "renamed-progressive.crv");
        QStringList uuids;
        QVERIFY(writePatternProject(file, 3, QSize(40, 30), &uuids));
        QVERIFY(execStatements(file, {"ALTER TABLE images RENAME COLUMN image_data TO pixels"}));
        const QJsonObject manifestBefore = readManifest(file);

        ImageCanvas canvas;
        QVERIFY(loadWith(loader, file, canvas));
        QCOMPARE(canvas.lastLoadProblems.images, 3);
        QCOMPARE(canvas.lastLoadProblems.total(), 3);
        for (int i = 0; i < 3; ++i) {
            auto *placeholder = dynamic_cast<MovableImageItem *>(itemWithUuid(canvas, uuids[i]));
            QVERIFY(placeholder);
            QCOMPARE(placeholder->fullSize, QSize(40, 30));
            QCOMPARE(placeholder->pos(), QPointF(i * 50, 0));
            QVERIFY(placeholder->pixels.isNull());
        }

        // Written back into the same file, every row stays and the entries keep them.
        QVERIFY(CrvFormat::save(file, &canvas, {}, nullptr));
        QCOMPARE(queryValue(file, "SELECT count(*) FROM images").toInt(), 3);
        const QJsonArray after = readManifest(file).value("items").toArray();
        QCOMPARE(after.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(after.at(i).toObject().value("uuid"), manifestBefore.value("items").toArray().at(i).toObject().value("uuid"));
            QCOMPARE(after.at(i).toObject().value("image_id"), manifestBefore.value("items").toArray().at(i).toObject().value("image_id"));
        }
        // Once the table is readable again, the pictures are all there.
        QVERIFY(execStatements(file, {"ALTER TABLE images RENAME COLUMN pixels TO image_data"}));
        ImageCanvas reopened;
        QVERIFY(loadWith(loader, file, reopened));
        QCOMPARE(reopened.lastLoadProblems.total(), 0);
        for (int i = 0; i < 3; ++i) {
            auto *image = dynamic_cast<MovableImageItem *>(itemWithUuid(reopened, uuids[i]));
            QVERIFY(image);
            if (!image->cold)
                QCOMPARE(image->pixels, losslessPattern(QSize(40, 30), i).pixels);
        }
    }

    void damagedPagesLoseNoEntry_data()
    {
        addLoaderRows();
    }
    void damagedPagesLoseNoEntry()
    {
        QFETCH(Loader, loader);
        // Forty images of random pixels, each stored over several pages. Two rows are
        // damaged: the link from the first to the second overflow page of their bytes
        // points past the end of the file, so SQLite refuses to read them.
        const QString file = path(loader == Loader::Blocking ? "pages-blocking.crv" : "pages-progressive.crv");
        QJsonArray items;
        QHash<int, QByteArray> rows;
        for (int i = 1; i <= 40; ++i) {
            items.append(imageEntry(i, QPointF(i * 70, 0), QSize(64, 64)));
            rows.insert(i, encodeImage(noiseImage(QSize(64, 64), quint32(i)), "png"));
        }
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}}, rows));
        const int pageSize = queryValue(file, "PRAGMA page_size").toInt();
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        const QByteArray content = damaged.readAll();
        for (int id : {10, 30}) {
            QVERIFY(rows.value(id).size() > 3 * pageSize);
            const qint64 at = content.indexOf(rows.value(id).mid(pageSize + 2000, 64));
            QVERIFY(at > 0);
            QVERIFY(damaged.seek(at / pageSize * pageSize)); // the page's "next page" number
            damaged.write(QByteArray(4, char(0x7f)));
        }
        damaged.close();

        ImageCanvas canvas;
        QVERIFY(loadWith(loader, file, canvas));
        // Every entry is on the board: pictures, or placeholders where a row is damaged.
        int onBoard = 0;
        for (const QJsonValue &entry : items)
            onBoard += itemWithUuid(canvas, entry.toObject().value("uuid").toString()) ? 1 : 0;
        QCOMPARE(onBoard, 40);
        QCOMPARE(canvas.lastLoadProblems.images, 2);
        for (int id : {10, 30}) {
            auto *placeholder = dynamic_cast<MovableImageItem *>(
                itemWithUuid(canvas, items.at(id - 1).toObject().value("uuid").toString()));
            QVERIFY(placeholder);
            QVERIFY(placeholder->pixels.isNull() && !placeholder->cold);
            QVERIFY(placeholder->encodedBytes.isEmpty());
        }
    }

    void duplicatedUuidsAndWrongTypesAreCountedAndMended_data()
    {
        addLoaderRows();
    }
    void duplicatedUuidsAndWrongTypesAreCountedAndMended()
    {
        QFETCH(Loader, loader);
        const QString file = path(loader == Loader::Blocking ? "dup-blocking.crv" : "dup-progressive.crv");
        QJsonObject first = imageEntry(1, QPointF(0, 0), QSize(20, 20));
        QJsonObject second = imageEntry(2, QPointF(100, 0), QSize(20, 20));
        const QString shared = first.value("uuid").toString();
        second.insert("uuid", shared);
        // Three fields of the wrong type: a text for a number, a zero scale, a text for a flag.
        second.insert("y", "forty");
        second.insert("scale", 0);
        second.insert("flipped_h", "yes");
        const QJsonArray texts{QJsonObject{{"uuid", shared}, {"text", "same id as the images"}, {"x", 0.0}, {"y", 200.0}},
                               QJsonValue(42)};
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", QJsonArray{first, second}}, {"texts", texts}},
                                 {{1, losslessPattern(QSize(20, 20), 1).png}, {2, losslessPattern(QSize(20, 20), 2).png}}));

        ImageCanvas canvas;
        QVERIFY(loadWith(loader, file, canvas));
        QCOMPARE(canvas.lastLoadProblems.duplicateUuids, 2);
        QCOMPARE(canvas.lastLoadProblems.wrongTypes, 3);
        QCOMPARE(canvas.lastLoadProblems.notes, 1);
        QSet<QString> seen;
        MovableImageItem *secondImage = nullptr;
        for (QGraphicsItem *item : canvas.scene->items()) {
            const QString uuid = uuidOf(item);
            QVERIFY2(!seen.contains(uuid), qPrintable(uuid));
            seen.insert(uuid);
            if (item->pos().x() == 100)
                secondImage = dynamic_cast<MovableImageItem *>(item);
        }
        QCOMPARE(seen.size(), 3);
        QVERIFY(secondImage);
        QCOMPARE(secondImage->pos(), QPointF(100, 0));
        QCOMPARE(secondImage->scale(), 1.0);
        QVERIFY(!secondImage->flippedH);

        // Saved and reopened, all three come back, each with its own id and stored row.
        QVERIFY(CrvFormat::saveFull(file, &canvas, {}, nullptr));
        ImageCanvas reopened;
        QVERIFY(loadWith(loader, file, reopened));
        QCOMPARE(reopened.lastLoadProblems.total(), 0);
        QCOMPARE(reopened.scene->items().size(), 3);
        QCOMPARE(readRows(file, "images").size(), 2);
    }

    void partlyReadBoardsAreToldOnceAndSavedElsewhereFirst()
    {
        const QString file = path("told.crv");
        QVERIFY(writePatternProject(file, 3, QSize(40, 30)));
        QVERIFY(execStatements(file, {"ALTER TABLE images RENAME COLUMN image_data TO pixels"}));
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray bytesBefore = original.readAll();
        original.close();

        MainWindow window;
        window.show();
        QStringList told;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            told << box->windowTitle() + '|' + box->text();
            box->accept();
        });
        window.openFilePath(file);
        QTRY_COMPARE(told.size(), 1);
        QVERIFY2(told.first().startsWith(QStringLiteral("Project Partly Read|3 item(s) could not be read from %1:").arg(file)),
                 qPrintable(told.first()));
        QVERIFY(told.first().contains("3 image(s) whose stored data is missing or unreadable"));
        QTRY_VERIFY(!window.canvas->loadSession);

        // Ctrl+S asks for a file name; cancelling leaves the file as it was.
        bool asked = false;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            asked = dialog->acceptMode() == QFileDialog::AcceptSave;
            dialog->reject();
        });
        window.save();
        QVERIFY(asked);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), bytesBefore);
        original.close();

        // Saved elsewhere, the board's later saves go there without asking.
        whenModal<QFileDialog>([&](QFileDialog *dialog) { typeNameAndReturn(dialog, path("elsewhere.crv")); });
        window.save();
        QTRY_VERIFY(QFile::exists(path("elsewhere.crv")));
        QCOMPARE(window.canvas->lastLoadProblems.total(), 0);
        UnexpectedModal none;
        window.save();
        QVERIFY(none.seen.isEmpty());
        dropPendingPollers();
    }

    void notesOverTheLayoutLimitShowTheirBeginningAndSaveWhole_data()
    {
        addLoaderRows();
    }
    void notesOverTheLayoutLimitShowTheirBeginningAndSaveWhole()
    {
        QFETCH(Loader, loader);
        // Somewhat more text than a note lays out, in lines of varied words and scripts.
        QString text;
        text.reserve(1100 * 1024 + 100);
        for (int line = 0; text.size() < 1100 * 1024; ++line)
            text += QStringLiteral("line %1 of a very long note \u00e9\u4e2d\U0001F600\n").arg(line);
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString file = path(loader == Loader::Blocking ? "long-blocking.crv" : "long-progressive.crv");
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13},
                                                   {"texts", QJsonArray{QJsonObject{{"uuid", uuid}, {"text", text}}}}},
                                 {}));
        ImageCanvas canvas;
        QVERIFY(loadWith(loader, file, canvas));
        auto *note = dynamic_cast<MovableTextItem *>(itemWithUuid(canvas, uuid));
        QVERIFY(note);
        // Only the beginning is laid out, and the note says how much is not shown.
        QVERIFY(note->textDocument()->characterCount() < MovableTextItem::kShownLongTextChars + 100);
        QVERIFY(note->toPlainText().startsWith(text.left(1000)));
        QVERIFY(note->toPlainText().contains(QStringLiteral("more character(s) not shown")));
        QCOMPARE(note->wholeText(), text);

        // Saved in full and in place, the whole text is written back unchanged.
        QVERIFY(CrvFormat::saveFull(path("long-saved.crv"), &canvas, {}, nullptr));
        QCOMPARE(readManifest(path("long-saved.crv")).value("texts").toArray().at(0).toObject().value("text").toString(), text);
        QVERIFY(CrvFormat::save(file, &canvas, {}, nullptr));
        QCOMPARE(readManifest(file).value("texts").toArray().at(0).toObject().value("text").toString(), text);
    }

    void imagesSharingARowKeepItThroughDeletesAndEdits_data()
    {
        addLoaderRows();
    }
    void imagesSharingARowKeepItThroughDeletesAndEdits()
    {
        QFETCH(Loader, loader);
        // Three images show stored row 1; one is deleted, one gets new pixels, and the
        // board is saved in place.
        const QString file = path(loader == Loader::Blocking ? "shared-blocking.crv" : "shared-progressive.crv");
        const EncodedPattern shared = losslessPattern(QSize(24, 16), 7);
        QJsonArray items;
        QStringList uuids;
        for (int i = 0; i < 3; ++i) {
            items.append(imageEntry(1, QPointF(i * 40, 0), QSize(24, 16)));
            uuids << items.last().toObject().value("uuid").toString();
        }
        QVERIFY(writeProjectFile(file, QJsonObject{{"version", 13}, {"items", items}}, {{1, shared.png}}));

        ImageCanvas canvas;
        QVERIFY(loadWith(loader, file, canvas));
        QGraphicsItem *deleted = itemWithUuid(canvas, uuids[0]);
        QVERIFY(deleted);
        canvas.scene->removeItem(deleted);
        delete deleted;
        auto *edited = dynamic_cast<MovableImageItem *>(itemWithUuid(canvas, uuids[1]));
        QVERIFY(edited);
        const QImage newPixels = patternImage(QSize(24, 16), 99);
        edited->setSourceImage(newPixels);
        QVERIFY(CrvFormat::save(file, &canvas, {}, nullptr));

        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, file, reopened));
        QCOMPARE(reopened.lastLoadProblems.total(), 0);
        QVERIFY(!itemWithUuid(reopened, uuids[0]));
        auto *kept = dynamic_cast<MovableImageItem *>(itemWithUuid(reopened, uuids[2]));
        auto *changed = dynamic_cast<MovableImageItem *>(itemWithUuid(reopened, uuids[1]));
        QVERIFY(kept && changed);
        kept->rehydrate();
        changed->rehydrate();
        QCOMPARE(kept->pixels.convertToFormat(QImage::Format_RGBA8888), shared.pixels.convertToFormat(QImage::Format_RGBA8888));
        QCOMPARE(changed->pixels.convertToFormat(QImage::Format_RGBA8888), newPixels.convertToFormat(QImage::Format_RGBA8888));
    }

    void openFailuresSayWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << "missing.crv" << "The file does not exist.";
        QTest::newRow("folder") << "folder.crv" << "It is a folder, not a project file.";
        QTest::newRow("text file") << "notes.crv" << "It is not a Corvana project file.";
        QTest::newRow("other database") << "other.crv" << "It is not a Corvana project file.";
        QTest::newRow("no manifest row") << "empty.crv" << "The project file is damaged: its table of contents is missing.";
        QTest::newRow("manifest no JSON") << "garbled.crv"
                                          << "The project file is damaged: its table of contents cannot be read.";
        QTest::newRow("truncated") << "truncated.crv" << "The project file is damaged.";
    }
    void openFailuresSayWhy()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString file = path(name);
        if (name == "folder.crv") {
            QVERIFY(QDir().mkpath(file));
        } else if (name == "notes.crv") {
            QFile text(file);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("just some words, no database at all\n");
        } else if (name == "other.crv") {
            QVERIFY(execStatements(file, {"CREATE TABLE things (id INTEGER PRIMARY KEY)"}));
        } else if (name == "empty.crv") {
            QVERIFY(execStatements(file, {"CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"}));
        } else if (name == "garbled.crv") {
            QVERIFY(execStatements(file, {"CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)",
                                          "INSERT INTO manifest VALUES (1, '{\"items\": [')"}));
        } else if (name == "truncated.crv") {
            QVERIFY(writePatternProject(file, 3, QSize(200, 200)));
            QFile cut(file);
            QVERIFY(cut.resize(cut.size() / 3));
        }
        // Neither loader opens it.
        ImageCanvas blocking;
        QVERIFY(!CrvFormat::load(file, &blocking, {}));
        ImageCanvas progressive;
        QVERIFY(!openProgressive(file, &progressive));

        QCOMPARE(CrvProjectReader::describeOpenProblem(file), expected);

        // The window says so in its "Open Failed" box.
        MainWindow window;
        QString shown;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            shown = box->windowTitle() + '|' + box->text();
            box->reject();
        });
        window.openFilePath(file);
        QCOMPARE(shown, QStringLiteral("Open Failed|Could not open %1\n\n%2").arg(file, expected));
        dropPendingPollers();
    }

    void savingRemovesTemporaryFilesOfWritersThatAreGone()
    {
        QTemporaryDir folder;
        // A process id that is surely gone: a shell that has ended and been reaped.
        QProcess probe;
        probe.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        QVERIFY(probe.waitForFinished());
        const qint64 dead = probe.readAllStandardOutput().trimmed().toLongLong();
        QVERIFY(dead > 0);
        const qint64 alive = QCoreApplication::applicationPid();
        // Another running process (this test's parent, e.g. ctest) keeps its files.
        const qint64 otherAlive = qint64(getppid());

        const auto touch = [&](const QString &name) {
            QFile file(folder.filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write("leftover") == 8;
        };
        const QStringList stale = {QStringLiteral("board.crv.%1.tmp").arg(dead),
                                   QStringLiteral("board.crv.%1.tmp-journal").arg(dead),
                                   QStringLiteral("other.CRV.%1.tmp").arg(dead)};
        const QStringList kept = {QStringLiteral("board.crv.%1.tmp").arg(otherAlive),
                                  QStringLiteral("notes.txt.%1.tmp").arg(dead), QStringLiteral("board.crv.tmp"),
                                  QStringLiteral("board.crv.%1.tmp.keep").arg(dead)};
        for (const QString &name : stale + kept)
            QVERIFY(touch(name));
        QVERIFY(dead != alive);

        ImageCanvas canvas;
        canvas.addItem(new MovableImageItem(patternImage(QSize(16, 16), 1)));
        QVERIFY(CrvFormat::saveFull(folder.filePath("board.crv"), &canvas, {}, nullptr));
        for (const QString &name : stale)
            QVERIFY2(!QFile::exists(folder.filePath(name)), qPrintable(name));
        for (const QString &name : kept)
            QVERIFY2(QFile::exists(folder.filePath(name)), qPrintable(name));
        QVERIFY(QFile::exists(folder.filePath("board.crv")));
    }
};

CORVANA_TEST_MAIN(TestDamagedProjects)
#include "tst_damagedprojects.moc"
