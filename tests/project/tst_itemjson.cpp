/*
 * Checks how board items turn into manifest JSON and back. Image items are set up in a scene,
 * written with writeImageItem, and compared key by key, as printed text, or after
 * readImageItemExtras has put the object into a fresh item. While a ZIndexScope is alive the
 * written z_index is a rank in that scope's scene; without one it is the item's own z value, so
 * where a scope starts and ends decides what a test sees. Groups are written with writeGroup or
 * groupsToJson and rebuilt by readGroups, which finds members through ItemUuidMaps and hands new
 * groups to a callback that adds them to the scene.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/ItemJson.h"
#include "project/ZIndexScope.h"

#include <QGraphicsScene>
#include <QJsonDocument>

#include <optional>

namespace {

// The scene owns the returned item. Items with equal z stack in the order they were added, so the
// order of calls to this helper is part of what the stacking tests set up.
MovableImageItem *addImage(QGraphicsScene *scene, double z, QPointF pos = {})
{
    QImage pixels(8, 8, QImage::Format_RGBA8888);
    // A QImage made from a size alone has uninitialised pixels.
    pixels.fill(Qt::red);
    auto *item = new MovableImageItem(pixels);
    item->setZValue(z);
    item->setPos(pos);
    scene->addItem(item);
    return item;
}

// The JSON number as it prints in the compact manifest text.
QString printed(const QJsonValue &value)
{
    // A JSON document holds an object or an array, not a bare number, so the value is wrapped and
    // cut out again. For 7 the text is {"v":7}, 7 characters: 5 before the value and 1 after it,
    // so mid(5, 1) gives "7".
    QJsonObject obj{{QStringLiteral("v"), value}};
    const QString text = QString::fromUtf8(QJsonDocument(obj).toJson(QJsonDocument::Compact));
    return text.mid(5, text.size() - 6);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot it is named after. The class has no fields, so each test builds the scenes and items it
// needs on its own stack.
class TestItemJson : public QObject
{
    Q_OBJECT
private slots:
    void zIndexWithoutScopeKeepsTheValue_data()
    {
        QTest::addColumn<double>("z");
        QTest::addColumn<QString>("text");
        QTest::newRow("integral") << 7.0 << "7";
        QTest::newRow("fraction stays a double") << 3.5 << "3.5";
        QTest::newRow("negative integral") << -200.0 << "-200";
        // 3e9 is above the largest 32-bit int, 2147483647, so a writer that went through int would
        // lose it.
        QTest::newRow("beyond int range") << 3e9 << "3000000000";
    }
    void zIndexWithoutScopeKeepsTheValue()
    {
        QFETCH(double, z);
        QFETCH(QString, text);
        QGraphicsScene scene;
        MovableImageItem *item = addImage(&scene, z);
        const QJsonValue written = writeImageItem(item).value(QStringLiteral("z_index"));
        // The text and the number are both checked: the text pins how the manifest looks, the
        // number shows that no precision was lost.
        QCOMPARE(printed(written), text);
        QCOMPARE(written.toDouble(), z);
    }

    void scopeGivesCompactRanksInStackingOrder()
    {
        // The board's scene (no spatial index), filled out of z order: the ranks follow the
        // stacking order, not the order of insertion.
        ImageCanvas canvas;
        QGraphicsScene &scene = *canvas.scene;
        MovableImageItem *d = addImage(&scene, -200);
        MovableImageItem *b = addImage(&scene, 5);
        MovableImageItem *a = addImage(&scene, 0);
        MovableImageItem *c = addImage(&scene, 5);
        ZIndexScope scope(&scene);
        // From bottom to top the order is d (-200), a (0), b (5), c (5), where b lies under c
        // because it was added first. The three above the group layer at -100 count up from 1,
        // while d, below that layer, gets -101.
        QCOMPARE(writeImageItem(a).value(QStringLiteral("z_index")).toInt(), 1);
        QCOMPARE(writeImageItem(b).value(QStringLiteral("z_index")).toInt(), 2);
        QCOMPARE(writeImageItem(c).value(QStringLiteral("z_index")).toInt(), 3);
        QCOMPARE(writeImageItem(d).value(QStringLiteral("z_index")).toInt(), -101);
        QCOMPARE(printed(writeImageItem(c).value(QStringLiteral("z_index"))), QStringLiteral("3"));
    }

    void scopesNestAndEndWithTheirLifetime()
    {
        QGraphicsScene scene;
        MovableImageItem *item = addImage(&scene, 40);
        {
            ZIndexScope outer(&scene);
            {
                QGraphicsScene other;
                // Declared after its scene, so it is destroyed before it; the outer scope is then
                // current again.
                ZIndexScope inner(&other);
                QCOMPARE(ZIndexScope::current(), &inner);
                // Only the innermost scope is asked. The item is not in its scene, so its own z of
                // 40 is written, although the outer scope has a rank for it.
                QCOMPARE(writeImageItem(item).value(QStringLiteral("z_index")).toInt(), 40); // no rank there
            }
            QCOMPARE(ZIndexScope::current(), &outer);
            QCOMPARE(writeImageItem(item).value(QStringLiteral("z_index")).toInt(), 1);
        }
        QCOMPARE(ZIndexScope::current(), nullptr);
    }

    // The images and the group share the layer at -100, so only the order of insertion tells which
    // image lies under the group. The ranks must keep that: below -100 for the one under it, above
    // 0 for the one over it.
    void itemsAtTheGroupLayerKeepTheirSideOfTheGroups()
    {
        QGraphicsScene scene;
        MovableImageItem *under = addImage(&scene, -100);
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        MovableImageItem *over = addImage(&scene, -100);
        ZIndexScope scope(&scene);
        QVERIFY(writeImageItem(under).value(QStringLiteral("z_index")).toInt() < -100);
        QVERIFY(writeImageItem(over).value(QStringLiteral("z_index")).toInt() > 0);
    }

    void commonAndImageKeysRoundTrip()
    {
        QGraphicsScene scene;
        // No scope is alive here, so z is written as 12 and can be compared after reading.
        MovableImageItem *item = addImage(&scene, 12, QPointF(10.25, -3.5));
        item->setScale(0.75);
        item->setRotation(33.5);
        item->setOpacity(0.4);
        item->setFlippedH(true);
        item->setVisible(false);
        item->sourcePath = QStringLiteral("/photos/cat.jpg");
        item->exportName = QStringLiteral("cat-export");
        item->setGreyscale(true);
        item->exifOrientation = true;
        const QJsonObject obj = writeImageItem(item);
        QCOMPARE(obj.value(QStringLiteral("uuid")).toString(), item->uuid.toString(QUuid::WithoutBraces));
        QCOMPARE(obj.value(QStringLiteral("w")).toInt(), 8);
        QVERIFY(obj.value(QStringLiteral("hidden")).toBool());

        // The copy starts with a size but no pixels, and with defaults that differ from the values
        // set above, so a key that is not read shows up as a mismatch.
        MovableImageItem copy(QSize(8, 8), QImage::Format_Invalid);
        readImageItemExtras(&copy, obj);
        QCOMPARE(copy.pos(), item->pos());
        QCOMPARE(copy.scale(), 0.75);
        QCOMPARE(copy.rotation(), 33.5);
        QCOMPARE(copy.zValue(), 12.0);
        QCOMPARE(copy.opacity(), 0.4);
        QCOMPARE(copy.uuid, item->uuid);
        QVERIFY(copy.flippedH);
        // Only the horizontal flip was set, so this catches the two flip keys being swapped or
        // merged.
        QVERIFY(!copy.flippedV);
        QVERIFY(!copy.isVisible());
        QCOMPARE(copy.sourcePath, item->sourcePath);
        QCOMPARE(copy.exportName, item->exportName);
        QVERIFY(copy.greyscale);
        QVERIFY(copy.exifOrientation);
    }

    // These keys are left out at their default value, which works because a reader takes a missing
    // hidden key as visible.
    void visibleItemsWriteNoHiddenKey()
    {
        QGraphicsScene scene;
        const QJsonObject obj = writeImageItem(addImage(&scene, 0));
        QVERIFY(!obj.contains(QStringLiteral("hidden")));
        QVERIFY(!obj.contains(QStringLiteral("exif_orientation")));
    }

    // The text column is used for the source path, the export name and the source format alike, so
    // each string goes through the escaping in three places.
    void imageItemTextIsWhatQtPrintsForTheObject_data()
    {
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<double>("z");
        QTest::addColumn<bool>("ranked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("flagsSet");
        QTest::newRow("integral values, null strings")
            << QPointF(1100, -25) << 1.0 << 0.0 << 1.0 << 3.0 << false << QString() << false;
        // The z of 7.5 is not what gets written: above the other image at -5, this item has rank
        // 2.
        QTest::newRow("fractions and a ranked z")
            << QPointF(10.25, -0.1) << 0.3333333333333333 << 33.5 << 0.4 << 7.5 << true
            << QStringLiteral("/photos/cat.jpg") << true;
        // 9007199254740994 is 2^53 + 2, past the range in which a double holds every whole number,
        // and 1e-7 is small enough to need an exponent. The path brings in backslashes and quotes.
        QTest::newRow("large and tiny numbers")
            << QPointF(1e16, 9007199254740994.0) << 1e-7 << 359.99999999999994 << 0.0 << 3e9 << false
            << QStringLiteral("C:\\photos\\\"quoted\"\\a.png") << false;
        // Mixes control characters, a slash, and two-byte and four-byte UTF-8. The space after
        // \x7f is needed: a hex escape takes in every hex digit that follows, so the c and a of
        // the next word would become part of it.
        QTest::newRow("negative zero, beyond 2^53 z")
            << QPointF(-0.0, 123456789.125) << 1e6 << -90.0 << 0.5 << 1e17 << false
            << QString::fromUtf8("tab\there/new\nline \x01 \x7f caf\xc3\xa9 \xf0\x9f\x98\x80") << true;
        // 0.1 + 0.2 is 0.30000000000000004, which needs all 17 digits. The lone high surrogate is
        // not valid UTF-16, so both writers must replace it in the same way.
        QTest::newRow("broken surrogate, fractional z")
            << QPointF(0.1 + 0.2, 1.0 / 3.0) << 4.0 << 1e-300 << 1.0 << -0.25 << false
            << (QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y")) << false;
    }
    // appendImageItemJson writes its text straight into a byte array. It must match, byte for
    // byte, what Qt prints for the object from writeImageItem, including key order, number format
    // and escapes.
    void imageItemTextIsWhatQtPrintsForTheObject()
    {
        QFETCH(QPointF, pos);
        QFETCH(double, scale);
        QFETCH(double, rotation);
        QFETCH(double, opacity);
        QFETCH(double, z);
        QFETCH(bool, ranked);
        QFETCH(QString, text);
        QFETCH(bool, flagsSet);
        ImageCanvas canvas;
        // A second image below the tested one, so that its rank is not simply the first.
        addImage(canvas.scene, -5);
        MovableImageItem *item = addImage(canvas.scene, z, pos);
        item->setScale(scale);
        item->setRotation(rotation);
        item->setOpacity(opacity);
        item->sourcePath = text;
        // A null text stays null here; adding the suffix to it would give a non-null string and
        // lose the null case.
        item->exportName = text.isNull() ? QString() : text + QStringLiteral(" export");
        item->setFlippedH(flagsSet);
        // The opposite of the horizontal flip, so the two flags differ in every row and a mix-up
        // changes the text.
        item->setFlippedV(!flagsSet);
        item->setGreyscale(flagsSet);
        item->exifOrientation = flagsSet;
        item->setVisible(!flagsSet);
        // Lives to the end of the test when set, so both writers below run under the same scope.
        std::optional<ZIndexScope> scope;
        if (ranked)
            scope.emplace(canvas.scene);

        QJsonObject obj = writeImageItem(item);
        // The two keys that appendImageItemJson takes as arguments. Inserting them last does not
        // put them last: QJsonObject keeps its keys sorted, and the direct writer has to give the
        // same order.
        obj.insert(QStringLiteral("image_id"), 41);
        obj.insert(QStringLiteral("source_format"), text.isNull() ? QStringLiteral("png") : text);
        // The appended text is one array element without brackets, so they are added here to match
        // the one-element array printed by Qt.
        QByteArray written("[");
        appendImageItemJson(&written, item, 41, text.isNull() ? QStringLiteral("png") : text);
        written.append(']');
        QCOMPARE(written, QJsonDocument(QJsonArray{obj}).toJson(QJsonDocument::Compact));
    }

    void readersUseDefaultsForMissingAndMalformedKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("wrong types") << QByteArray(R"({"x":"a","y":[1],"scale":"big","rotation":{},"z_index":"top",)"
                                                   R"("opacity":null,"flipped_h":3,"greyscale":"yes","uuid":5})");
    }
    void readersUseDefaultsForMissingAndMalformedKeys()
    {
        QFETCH(QByteArray, json);
        MovableImageItem item(QSize(4, 4), QImage::Format_Invalid);
        // The item has a uuid from its construction. A missing uuid key, or one that is not a
        // string, must leave it alone.
        const QUuid before = item.uuid;
        readImageItemExtras(&item, QJsonDocument::fromJson(json).object());
        QCOMPARE(item.pos(), QPointF(0, 0));
        QCOMPARE(item.scale(), 1.0);
        QCOMPARE(item.rotation(), 0.0);
        QCOMPARE(item.zValue(), 0.0);
        QCOMPARE(item.opacity(), 1.0);
        QVERIFY(!item.flippedH);
        QVERIFY(!item.greyscale);
        QVERIFY(item.isVisible());
        QCOMPARE(item.uuid, before);
        // Neither row names a source format, so this is the default for a missing one.
        QCOMPARE(readSourceFormat(QJsonDocument::fromJson(json).object()), QStringLiteral("png"));
    }

    // Unlike a missing or wrongly typed uuid, which keeps the item's own, a string that cannot be
    // parsed replaces it with the null uuid.
    void unparsableUuidGivesTheNullUuid()
    {
        MovableImageItem item(QSize(4, 4), QImage::Format_Invalid);
        readImageItemExtras(&item, QJsonObject{{QStringLiteral("uuid"), QStringLiteral("not-a-uuid")}});
        QVERIFY(item.uuid.isNull());
    }

    void groupsRebuildMembersNestingAndExtent()
    {
        ImageCanvas canvas;
        MovableImageItem *a = addImage(canvas.scene, 1, QPointF(5, 5));
        MovableImageItem *b = addImage(canvas.scene, 2, QPointF(50, 5));
        ItemUuidMaps maps;
        // The images must be in the map before readGroups runs, since member_uuids are looked up
        // there.
        maps.items.insert(a->uuid.toString(QUuid::WithoutBraces), a);
        maps.items.insert(b->uuid.toString(QUuid::WithoutBraces), b);
        const QString outerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString innerId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QJsonArray groups;
        // Topmost first: the nested group lies above its parent.
        groups.append(QJsonObject{{"uuid", innerId},
                                  {"pos_x", 40.0},
                                  {"member_uuids", QJsonArray{b->uuid.toString(QUuid::WithoutBraces)}}});
        // Lists an image, the nested group and a uuid that matches nothing; the last must be
        // passed over without spoiling the others. The colour is in #AARRGGBB form, so 80 is the
        // alpha.
        groups.append(QJsonObject{{"uuid", outerId},
                                  {"bg_color", "#80102030"},
                                  {"corner_radius", 12.0},
                                  {"pos_x", 100.0},
                                  {"pos_y", 200.0},
                                  {"ext_x", -5.0},
                                  {"ext_y", -6.0},
                                  {"ext_w", 300.0},
                                  {"ext_h", 400.0},
                                  {"member_uuids", QJsonArray{a->uuid.toString(QUuid::WithoutBraces), innerId,
                                                              QStringLiteral("no-such-item")}}});
        std::vector<GroupItem *> read;
        readGroups(groups, &canvas, &maps, [&](GroupItem *group) {
            canvas.scene->addItem(group);
            read.push_back(group);
        });
        QCOMPARE(read.size(), size_t(2));
        GroupItem *outer = maps.groups.value(outerId);
        GroupItem *inner = maps.groups.value(innerId);
        // value() gives null for a uuid that is not in the map, so this has to come before the
        // pointers are used.
        QVERIFY(outer && inner);
        QCOMPARE(a->parentItem(), outer);
        QCOMPARE(inner->parentItem(), outer);
        QCOMPARE(b->parentItem(), inner);
        QCOMPARE(a->pos(), QPointF(5, 5)); // stored in group coordinates: no position change
        QCOMPARE(outer->extent, QRectF(-5, -6, 300, 400));
        QCOMPARE(outer->color, QColor::fromString("#80102030"));
        QCOMPARE(outer->cornerRadius, 12.0);
        QCOMPARE(outer->pos(), QPointF(100, 200));
        // Without ext_w the extent comes from the members.
        QVERIFY(!inner->extent.isEmpty());
        // b sits at (50, 5) in the group's coordinates and is 8 by 8, so the extent has to cover x
        // 50 to 58 and y 5 to 13.
        QVERIFY(inner->extent.contains(QRectF(b->pos(), QSizeF(8, 8))));
        // The object has no z key; the group ends up on the group layer.
        QCOMPARE(outer->zValue(), -100.0);
    }

    void groupRotationAndScaleRoundTrip()
    {
        ImageCanvas canvas;
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->setRotation(30);
        group->setScale(1.5);
        const QJsonObject obj = writeGroup(group);
        QCOMPARE(obj.value(QStringLiteral("rotation")).toDouble(), 30.0);
        QCOMPARE(obj.value(QStringLiteral("scale")).toDouble(), 1.5);
        // Starts empty, so the lookup below finds the group that was read and not the original,
        // which has the same uuid and is still on the canvas.
        ItemUuidMaps maps;
        readGroups(QJsonArray{obj}, &canvas, &maps, [&](GroupItem *g) { canvas.scene->addItem(g); });
        GroupItem *copy = maps.groups.value(group->uuid.toString(QUuid::WithoutBraces));
        QVERIFY(copy && copy != group);
        QCOMPARE(copy->rotation(), 30.0);
        QCOMPARE(copy->scale(), 1.5);
        // Objects of older files have neither key.
        QJsonObject older = obj;
        older.remove(QStringLiteral("rotation"));
        older.remove(QStringLiteral("scale"));
        // The map still holds the first copy under the old uuid, so a new one keeps the two apart.
        older.insert(QStringLiteral("uuid"), QStringLiteral("11111111-2222-3333-4444-555555555555"));
        readGroups(QJsonArray{older}, &canvas, &maps, [&](GroupItem *g) { canvas.scene->addItem(g); });
        GroupItem *plain = maps.groups.value(QStringLiteral("11111111-2222-3333-4444-555555555555"));
        QVERIFY(plain);
        QCOMPARE(plain->rotation(), 0.0);
        QCOMPARE(plain->scale(), 1.0);
    }

    void overlappingSiblingGroupsKeepTheirStackingOrder()
    {
        ImageCanvas canvas;
        std::vector<GroupItem *> groups;
        for (int i = 0; i < 3; ++i) {
            auto *group = new GroupItem(&canvas);
            canvas.scene->addItem(group);
            // The extents start at x 0, 10 and 20 and are 100 wide, so all three overlap between
            // 20 and 100.
            group->setExtent(QRectF(i * 10, 0, 100, 100));
            groups.push_back(group);
        }
        // Bottom to top as created: 0, 1, 2.
        const QJsonArray written = groupsToJson(&canvas);
        QCOMPARE(written.size(), 3);
        // The array runs from top to bottom, so the group created last comes first.
        QCOMPARE(written.at(0).toObject().value("uuid").toString(), groups[2]->uuid.toString(QUuid::WithoutBraces));

        ImageCanvas loaded;
        ItemUuidMaps maps;
        readGroups(written, &loaded, &maps, [&](GroupItem *g) { loaded.scene->addItem(g); });
        // Bottom first, the reverse of the array. If readGroups left the groups stacked in array
        // order, this would give 2, 1, 0 instead of 0, 1, 2.
        const QList<QGraphicsItem *> order = loaded.scene->items(Qt::AscendingOrder);
        QCOMPARE(order.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(GroupItem::fromItem(order[i])->uuid, groups[static_cast<size_t>(i)]->uuid);
    }
};

CORVANA_TEST_MAIN(TestItemJson)
#include "tst_itemjson.moc"
