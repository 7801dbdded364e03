// Tables in project files, backups and clipboard fragments: written by the full,
// incremental and backup writers, read back by both loaders, copied apart from their
// originals, and stored tables that cannot be built skipped while the rest loads.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "FifoWatch.h"
#include "ProjectFiles.h"
#include "SaveRoundTrip.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/TableItem.h"
#include "project/CrvFragment.h"
#include "project/ItemJson.h"
#include "transfer/ItemCloning.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTextCursor>

#include <memory>

using namespace corvana::test;

namespace {

std::vector<TableItem *> tablesOf(ImageCanvas &canvas)
{
    return boardItemsOf<TableItem>(canvas);
}

// A 3 x 4 table with every stored value away from its default: widths (one raised to the
// minimum), manual floors, a bold cell, a cell of two lines, a coloured and underlined
// one, and a never-written cell; placed away from the defaults.
TableItem *addTable(ImageCanvas &canvas, QPointF pos)
{
    auto *table = new TableItem(3, 4);
    table->setColumnWidth(0, 120.5);
    table->setColumnWidth(2, 3); // stored as the minimum, 16
    table->setManualRowFloor(1, 61.25);
    table->setCellHtml(0, 0, QStringLiteral("<b>bold</b> and plain"));
    table->setCellHtml(0, 1, QStringLiteral("first line<br>second line"));
    table->setCellHtml(1, 3, QStringLiteral("<u>under</u> <i>slanted</i>"));
    table->cellDocument(2, 2)->setPlainText(QStringLiteral("typed < & >"));
    table->refreshLayout();
    table->setPos(pos);
    table->setRotation(12.5);
    table->setScale(1.75);
    table->setOpacity(0.8);
    table->setZValue(3);
    canvas.addItem(table);
    return table;
}

void buildTableBoard(ImageCanvas &canvas)
{
    addPatternImage(canvas, QSize(40, 30), 3);
    addTable(canvas, QPointF(-220.5, 40));
    // A small table that is hidden and flipped, and one inside a group.
    TableItem *hidden = addTable(canvas, QPointF(300, -80));
    hidden->resizeGrid(1, 2);
    hidden->setVisible(false);
    hidden->setFlippedV(true);
    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    TableItem *member = addTable(canvas, QPointF(500, 500));
    group->addItem(member);
    canvas.addGroupItem(group);
}

QJsonObject goodTable()
{
    return QJsonObject{{"rows", 2}, {"cols", 2}, {"cells", QJsonArray{QJsonArray{"<b>kept</b>"}}}};
}

} // namespace

class TestTableSave : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void tablesSurviveEverySaveAndBothLoaders_data() { addSaveRoundTripRows(); }
    void tablesSurviveEverySaveAndBothLoaders()
    {
        QFETCH(int, save);
        QFETCH(int, loader);
        ImageCanvas source;
        buildTableBoard(source);
        // Before the incremental save the file holds the board as built; the update
        // rewrites the changed table, adds a new one and drops a deleted one.
        const auto change = [&source] {
            std::vector<TableItem *> tables = tablesOf(source);
            tables[0]->appendColumn(70);
            tables[0]->setCellHtml(2, 4, QStringLiteral("<i>new column</i>"));
            tables[0]->setManualRowFloor(1, 0);
            TableItem *gone = tables[1];
            source.removeItem(gone);
            delete gone;
            addTable(source, QPointF(-5, -5))->setRotation(-30);
        };
        ImageCanvas target;
        // Every key the writer stores, each table's sizes, floors and cell HTML read from
        // the item, the stacking order and the group membership; no load problem.
        const SaveRoundTrip trip =
            runSaveRoundTrip(Save(save), Loader(loader),
                             dir.filePath(QStringLiteral("tables-%1-%2.crv").arg(save).arg(loader)), source, target,
                             change, QStringLiteral("table_backup"));
        QVERIFY2(trip.failures.isEmpty(), qPrintable(trip.failures.join(QLatin1Char('\n'))));
        QCOMPARE(trip.before.value("tables").toArray().size(), qsizetype(tablesOf(source).size()));
        QCOMPARE(tablesOf(target).size(), tablesOf(source).size());
        for (TableItem *table : tablesOf(target)) {
            QVERIFY(table->flags() & QGraphicsItem::ItemIsSelectable);
            QVERIFY(table->flags() & QGraphicsItem::ItemIsMovable);
        }
        // The bold survives as bold, not as markup text.
        TableItem *first = tablesOf(target).front();
        QTextCursor cursor(first->cellDocument(0, 0));
        cursor.setPosition(2);
        QCOMPARE(cursor.charFormat().fontWeight(), 700);
        QCOMPARE(first->cellDocument(0, 0)->toPlainText(), QStringLiteral("bold and plain"));
    }

    void storedTableReadWhereWhole()
    {
        // Short arrays leave defaults, entries of the wrong type are skipped and counted,
        // entries past the grid are ignored.
        const QJsonObject obj{{"rows", 3},
                              {"cols", 3},
                              {"column_widths", QJsonArray{80, "wide"}},
                              {"manual_row_floors", QJsonArray{-4, 40, 0, 90}},
                              {"cells", QJsonArray{QJsonArray{"a", 7, "", "past the grid"}, "not a row",
                                                   QJsonArray{QJsonValue(), "<b>c</b>"}, QJsonArray{"past"}}},
                              {"x", 12.5},
                              {"rotation", 45}};
        ReadProblems problems;
        std::unique_ptr<TableItem> table(readTable(obj, &problems));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 3);
        QCOMPARE(table->columnWidths, (std::vector<double>{80, 54, 54}));
        QCOMPARE(table->rowFloors, (std::vector<double>{0, 40, 0}));
        QCOMPARE(table->cellDocument(0, 0)->toPlainText(), QStringLiteral("a"));
        QVERIFY(!table->cells[0][1]);
        QVERIFY(!table->cells[0][2]);
        QVERIFY(!table->cells[1][0]);
        QCOMPARE(table->cellDocument(2, 1)->toPlainText(), QStringLiteral("c"));
        QVERIFY(!table->cells[2][0]);
        QCOMPARE(problems.wrongTypes, 4); // "wide", 7, "not a row", null
        QCOMPARE(table->pos(), QPointF(12.5, 0));
        QCOMPARE(table->rotation(), 45.0);
        QCOMPARE(table->zValue(), 0.0);
        // The row with a floor of 40 is laid out at least that high.
        QCOMPARE(table->rowHeights[1], 40.0);
    }

    // A stored table without rows or columns, or with more cells than a board builds, is
    // skipped and counted; the table and shape beside it still load.
    void storedTablesThatCannotBeBuiltAreSkipped_data()
    {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<bool>("built");
        QTest::addColumn<bool>("tooLarge"); // refused with a warning in the log
        QTest::newRow("rows 0") << QJsonObject{{"rows", 0}, {"cols", 3}} << false << false;
        QTest::newRow("cols missing") << QJsonObject{{"rows", 2}} << false << false;
        QTest::newRow("negative rows") << QJsonObject{{"rows", -1}, {"cols", 2}} << false << false;
        QTest::newRow("fractional rows") << QJsonObject{{"rows", 1.5}, {"cols", 2}} << false << false;
        QTest::newRow("rows as text") << QJsonObject{{"rows", "2"}, {"cols", 2}} << false << false;
        QTest::newRow("one cell past a million") << QJsonObject{{"rows", 1000}, {"cols", 1001}} << false << true;
        QTest::newRow("product past 32 bits") << QJsonObject{{"rows", 65536}, {"cols", 65537}} << false << true;
        QTest::newRow("rows past 32 bits") << QJsonObject{{"rows", 1e12}, {"cols", 1}} << false << true;
        QTest::newRow("a million cells") << QJsonObject{{"rows", 1000}, {"cols", 1000}} << true << false;
        QTest::newRow("one cell") << QJsonObject{{"rows", 1}, {"cols", 1}} << true << false;
    }
    void storedTablesThatCannotBeBuiltAreSkipped()
    {
        QFETCH(QJsonObject, stored);
        QFETCH(bool, built);
        QFETCH(bool, tooLarge);
        ImageCanvas canvas;
        ItemUuidMaps maps;
        int handed = 0;
        if (tooLarge)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^A table of .* was not loaded")));
        readOverlayItems({}, {}, QJsonArray{QJsonObject{{"type", 1}}}, QJsonArray{stored, goodTable()}, nullptr, &maps,
                         nullptr, [&](MovableImageItem *item) {
                             ++handed;
                             canvas.addItem(item);
                         });
        // Malformed sizes and too large grids are counted alike.
        const std::vector<TableItem *> tables = tablesOf(canvas);
        QCOMPARE(tables.size(), size_t(built ? 2 : 1));
        QCOMPARE(handed, built ? 3 : 2);
        QCOMPARE(maps.problems.tables, built ? 0 : 1);
        TableItem *kept = tables.back();
        QCOMPARE(kept->rowCount(), 2);
        QCOMPARE(kept->cellDocument(0, 0)->toPlainText(), QStringLiteral("kept"));
        if (built) {
            QCOMPARE(qint64(tables.front()->rowCount()) * tables.front()->columnCount(),
                     qint64(stored.value("rows").toInt()) * stored.value("cols").toInt());
        }
    }

    void projectWithUnbuildableTablesLoadsTheRest_data() { addBothLoaderRows(); }
    void projectWithUnbuildableTablesLoadsTheRest()
    {
        QFETCH(int, loader);
        QJsonObject kept = goodTable();
        kept.insert("x", 40);
        kept.insert("uuid", "7d0a3c1e-2b44-4f6a-9a51-0c1d2e3f4a5b");
        const QJsonObject manifest{
            {"version", 13},
            {"companion_titles", true},
            {"strokes", QJsonArray{QJsonObject{{"points", QJsonArray{QJsonArray{0, 0}, QJsonArray{5, 5}}}}}},
            {"tables", QJsonArray{QJsonObject{{"rows", 0}, {"cols", 4}}, QJsonObject{{"rows", 100000}, {"cols", 100000}},
                                  kept}}};
        const QString file = dir.filePath(QStringLiteral("unbuildable-%1.crv").arg(loader));
        QVERIFY(writeProjectFile(file, manifest, {}));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^A table of 100000 x 100000 cells")));
        ImageCanvas target;
        QVERIFY(loadWith(Loader(loader), file, target));
        const std::vector<TableItem *> tables = tablesOf(target);
        QCOMPARE(tables.size(), size_t(1));
        QCOMPARE(tables.front()->pos(), QPointF(40, 0));
        QCOMPARE(tables.front()->uuid.toString(QUuid::WithoutBraces), kept.value("uuid").toString());
        QCOMPARE(tables.front()->cellDocument(0, 0)->toPlainText(), QStringLiteral("kept"));
        QCOMPARE(target.lastLoadProblems.tables, 2);
        QCOMPARE(target.lastLoadProblems.total(), 2);
        QVERIFY(target.lastLoadProblems.describe().contains(QLatin1String("2 table(s)")));
        int strokes = 0;
        for (QGraphicsItem *item : target.scene->items())
            strokes += dynamic_cast<DrawItem *>(item) ? 1 : 0;
        QCOMPARE(strokes, 1);
    }

    // Stored cell HTML may name any file; neither loader, nor painting the loaded table,
    // opens it.
    void loadedCellHtmlNamingFilesReadsNothing_data() { addBothLoaderRows(); }
    void loadedCellHtmlNamingFilesReadsNothing()
    {
        QFETCH(int, loader);
        const QString fifo = dir.filePath(QStringLiteral("cell-pipe-%1").arg(loader));
        FifoWatch watch(fifo);
        QVERIFY(watch.created());
        const QString cell = QStringLiteral("<p>zero <img src=\"/dev/zero\"> pipe <img src=\"%1\"> url "
                                            "<img src=\"file://%1\"></p>")
                                 .arg(fifo);
        const QJsonObject manifest{
            {"version", 13},
            {"companion_titles", true},
            {"tables", QJsonArray{QJsonObject{{"rows", 1}, {"cols", 1}, {"cells", QJsonArray{QJsonArray{cell}}}}}}};
        const QString file = dir.filePath(QStringLiteral("cell-files-%1.crv").arg(loader));
        QVERIFY(writeProjectFile(file, manifest, {}));
        ImageCanvas target;
        const bool loaded = loadWith(Loader(loader), file, target);
        const std::vector<TableItem *> tables = tablesOf(target);
        if (!tables.empty())
            tables.front()->renderToImage(1.0);
        QVERIFY(!watch.finish());
        QVERIFY(loaded);
        QCOMPARE(tables.size(), size_t(1));
        QVERIFY(tables.front()->cellDocument(0, 0)->toPlainText().startsWith(QLatin1String("zero")));
    }

    void copiesEditApart()
    {
        ImageCanvas canvas;
        TableItem *original = addTable(canvas, QPointF(10, 20));
        const QJsonObject originalJson = writeTable(original);
        std::unique_ptr<MovableImageItem> cloned(cloneCanvasItem(original));
        auto *copy = dynamic_cast<TableItem *>(cloned.get());
        QVERIFY(copy);
        QVERIFY(copy->uuid != original->uuid);
        QCOMPARE(compactJson(withoutPlacement(writeTable(copy))), compactJson(withoutPlacement(originalJson)));
        QCOMPARE(copy->boundingRect(), original->boundingRect());

        // Editing either leaves the other as it was.
        copy->setCellHtml(0, 0, QStringLiteral("changed"));
        copy->cellDocument(1, 3)->setPlainText(QStringLiteral("typed in the copy"));
        copy->setColumnWidth(1, 200);
        QCOMPARE(compactJson(writeTable(original)), compactJson(originalJson));
        const QJsonObject copyJson = writeTable(copy);
        original->cellDocument(0, 1)->setPlainText(QStringLiteral("typed in the original"));
        original->removeLastRow();
        QCOMPARE(compactJson(writeTable(copy)), compactJson(copyJson));

        // Through the clipboard fragment the same.
        ImageCanvas source;
        TableItem *copied = addTable(source, QPointF(-40, 60));
        const std::optional<CrvFragment::Fragment> decoded =
            CrvFragment::decode(CrvFragment::encode(CrvFragment::fromSelection({}, {copied}, QPointF(0, 0))));
        QVERIFY(decoded);
        ImageCanvas target;
        const CrvFragment::Pasted pasted = CrvFragment::materialize(&target, decoded->data, QPointF(100, 100));
        QCOMPARE(pasted.items.size(), size_t(1));
        auto *pastedTable = dynamic_cast<TableItem *>(pasted.items.front());
        QVERIFY(pastedTable);
        QCOMPARE(pastedTable->scene(), target.scene);
        QCOMPARE(pastedTable->pos(), copied->pos() + QPointF(100, 100));
        QCOMPARE(pastedTable->rotation(), copied->rotation());
        QVERIFY(pastedTable->uuid != copied->uuid);
        const QJsonObject copiedJson = writeTable(copied);
        QCOMPARE(compactJson(withoutPlacement(writeTable(pastedTable))), compactJson(withoutPlacement(copiedJson)));
        pastedTable->setCellHtml(0, 0, QStringLiteral("pasted and changed"));
        QCOMPARE(compactJson(writeTable(copied)), compactJson(copiedJson));
    }
};

CORVANA_TEST_MAIN(TestTableSave)
#include "tst_tablesave.moc"
