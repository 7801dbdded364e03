// Strokes and shapes in project files, backups and clipboard fragments: written, read
// back by both loaders, copied, and attached to the canvas when they arrive.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "SaveRoundTrip.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFragment.h"
#include "project/ItemJson.h"
#include "transfer/ClipboardService.h"
#include "transfer/ItemCloning.h"
#include "widgets/SelectionFilterBar.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <memory>

using namespace corvana::test;

namespace {

// Builds boards of strokes and shapes on real canvases and checks that style, geometry and
// placement survive project saves, clipboard fragments and cloning, and that the composed
// clipboard image shows them. The helpers below create items and hand them to a canvas; the board
// they make is shared by the round trip, cloning and fragment tests. The reader tests take the
// other direction: they parse small JSON texts, pass them to the readers and compare the resulting
// item and the problem count with a data row. Each test slot with a partner ending in _data runs
// once per row of it.
DrawItem *addStroke(ImageCanvas &canvas, double width, const QColor &color, int pen, int cap,
                    const QList<QPointF> &points, QPointF pos)
{
    auto *stroke = new DrawItem(width, color, pen, cap);
    stroke->setPoints(points);
    stroke->setPos(pos);
    canvas.addItem(stroke);
    return stroke;
}

// The shape is on the canvas before it has any geometry or style, so callers set those on an item
// that is already registered.
AnnotationItem *addShape(ImageCanvas &canvas, int type, QPointF pos)
{
    auto *shape = new AnnotationItem(type);
    shape->setPos(pos);
    canvas.addItem(shape);
    return shape;
}

// A board with a still image, every pen style and cap, a dot, every shape type with
// every style channel away from its reader default, placement away from the defaults
// (rotation, scale, opacity, flips, a hidden item) and a group holding a stroke and a
// shape.
void buildVectorBoard(ImageCanvas &canvas)
{
    addPatternImage(canvas, QSize(40, 30), 3);

    struct StrokeRow
    {
        double width;
        QColor color;
        int pen;
        int cap;
        QList<QPointF> points;
    };
    // Points are in item coordinates and the position is set separately. The alpha values run from
    // 1 to 255, so a colour stored without its alpha would show up.
    const StrokeRow strokes[] = {
        {3.5, QColor(200, 30, 40, 180), Qt::SolidLine, Qt::RoundCap, {{0, 0}, {12.25, 4.5}, {30, -7}}},
        {1.25, QColor(0, 0, 255), Qt::DashLine, Qt::FlatCap, {{0, 0}, {-40, 10}}},
        {8, QColor(20, 160, 20, 255), Qt::DotLine, Qt::SquareCap, {{0, 0}, {5, 5}, {10, 0}, {15, 5}}},
        {2, QColor(0, 0, 0), Qt::DashDotLine, Qt::RoundCap, {{0, 0}}}, // a dot
        {6, QColor(250, 220, 0, 90), Qt::DashDotDotLine, Qt::FlatCap, {{0, 0}, {0, 50}}},
        {0.5, QColor(255, 255, 255, 1), Qt::NoPen, Qt::SquareCap, {{0, 0}, {3, 3}}},
    };
    int i = 0;
    for (const StrokeRow &row : strokes) {
        // The third row, i = 2, lands at (140, -60).
        DrawItem *stroke = addStroke(canvas, row.width, row.color, row.pen, row.cap, row.points, QPointF(100 + 20 * i, -30 * i));
        // The z values 500000 to 500005 are distinct, so the stacking order to be preserved is
        // unambiguous.
        stroke->setZValue(500000 + i);
        ++i;
    }
    // Taken while the table's six strokes are the only ones on the canvas, so indices 0 to 4 exist
    // and the group's stroke, added later, is not among them. Each change goes to a different
    // stroke, so a lost property points to one item.
    std::vector<DrawItem *> drawn = boardItemsOf<DrawItem>(canvas);
    drawn[0]->setRotation(33);
    drawn[1]->setScale(2.5);
    drawn[2]->setOpacity(0.4);
    drawn[3]->setFlippedH(true);
    drawn[4]->setVisible(false);

    AnnotationItem *rounded = addShape(canvas, AnnotationItem::Rectangle, QPointF(-300, 40));
    // The rectangle spans (-40, -30) to (0, 0), so the item's origin is its bottom-right corner. A
    // reader that normalised the rectangle to the origin would shift the shape.
    rounded->setRect(QRectF(-40, -30, 40, 30)); // drawn up-left: negative top-left
    rounded->setCornerRadius(7);
    rounded->setStrokeColor(QColor(10, 20, 30, 40));
    rounded->setStrokeWidth(3.5);
    // Filling is off, yet a fill colour is set below: the colour must be kept even while it is not
    // shown, because the fill can be switched on again later, as the round trip's change does with
    // a shape.
    rounded->setFillEnabled(false);
    rounded->setFillColor(QColor(1, 2, 3, 4));

    AnnotationItem *plain = addShape(canvas, AnnotationItem::Rectangle, QPointF(-200, 40));
    plain->setRect(QRectF(0, 0, 80, 20));
    // Opposite to the reader's default, which is an enabled outline, so a missing key cannot pass
    // as a correct load.
    plain->setStrokeEnabled(false);
    plain->setFlippedV(true);

    AnnotationItem *ellipse = addShape(canvas, AnnotationItem::Ellipse, QPointF(-100, 40));
    ellipse->setRect(QRectF(0, 0, 60, 90));
    ellipse->setFillColor(QColor(0, 128, 255, 200));
    ellipse->setStrokeWidth(0.75);
    ellipse->setRotation(-15);

    AnnotationItem *arrow = addShape(canvas, AnnotationItem::Arrow, QPointF(0, 200));
    arrow->setLine(QPointF(0, 0), QPointF(100, -40));
    // The two ends get different heads, so swapping start and end on the way would be noticed.
    arrow->setArrowStart(AnnotationItem::ArrowOpen);
    arrow->setArrowEnd(AnnotationItem::ArrowFilled);
    // Lies below 1.0, the value to which the reader clamps larger ones, so it must come back
    // unchanged.
    arrow->setArrowRoundness(0.35);
    arrow->setStrokeWidth(4);
    arrow->setStrokeColor(QColor(255, 0, 128));
    arrow->setScale(0.5);

    AnnotationItem *line = addShape(canvas, AnnotationItem::Arrow, QPointF(50, 260));
    // The first end is not at the origin, so both ends have to be stored; keeping just the
    // difference between them would move the line.
    line->setLine(QPointF(-10, 5), QPointF(70, 5));
    line->setOpacity(0.7);

    // A group holding a stroke and a shape: members keep group coordinates.
    auto *group = new GroupItem(&canvas);
    // The order is: the empty group enters the scene, the members are added to the canvas like
    // loose items, they move into the group, and then the group itself is registered with the
    // canvas.
    canvas.scene->addItem(group);
    DrawItem *member = addStroke(canvas, 5, QColor(90, 0, 90), Qt::SolidLine, Qt::RoundCap, {{0, 0}, {20, 20}, {40, 0}},
                                 QPointF(400, 400));
    AnnotationItem *memberShape = addShape(canvas, AnnotationItem::Ellipse, QPointF(460, 420));
    memberShape->setRect(QRectF(0, 0, 30, 30));
    group->addItem(member);
    group->addItem(memberShape);
    canvas.addGroupItem(group);
    group->setColor(QColor(40, 140, 90, 200));
}

} // namespace

// The canvases are local to each test, so the temporary directory is the only state the tests
// share.
class TestStrokesAndShapes : public QObject
{
    Q_OBJECT
private:
    // Removed with its contents when the test object is destroyed. File names inside carry the
    // save and loader numbers, so one row does not overwrite another's file.
    QTemporaryDir dir;

private slots:
    // The shared helper supplies the rows. They must have int columns named save and loader, since
    // the test fetches them by those names.
    void everyKindAndStyleSurvivesEverySaveAndBothLoaders_data() { addSaveRoundTripRows(); }
    // Saves the vector board with one kind of save, loads it into a second canvas with one loader,
    // and relies on the round trip helper to compare both sides and return the differences as
    // text.
    void everyKindAndStyleSurvivesEverySaveAndBothLoaders()
    {
        QFETCH(int, save);
        QFETCH(int, loader);
        ImageCanvas source;
        buildVectorBoard(source);
        // Before the incremental save the file holds the board as built; the update must
        // rewrite every vector item, add the new one and drop the deleted one.
        const auto change = [&source] {
            // A snapshot of pointers: after the delete below, strokes[2] dangles and must not be
            // used again.
            std::vector<DrawItem *> strokes = boardItemsOf<DrawItem>(source);
            strokes[0]->setColor(QColor(1, 200, 3, 250));
            strokes[1]->setPenStyle(Qt::DotLine);
            DrawItem *gone = strokes[2];
            // Taking the stroke off the canvas does not destroy it, so it is removed first and
            // then deleted here.
            source.removeItem(gone);
            delete gone;
            std::vector<AnnotationItem *> shapes = boardItemsOf<AnnotationItem>(source);
            shapes[0]->setFillEnabled(true);
            shapes[2]->setArrowEnd(AnnotationItem::ArrowOpen);
            // One stroke leaves and one arrives, so the number of strokes stays the same. The
            // count comparison further down could therefore miss an update that did neither; the
            // comparison of the records has to catch it.
            addStroke(source, 9, QColor(3, 3, 3), Qt::DashLine, Qt::SquareCap, {{1, 1}, {2, 9}}, QPointF(-5, -5));
        };
        ImageCanvas target;
        // Every key the writer stores, each item's own fields, the stacking order and the
        // group membership; no load problem.
        const SaveRoundTrip trip =
            runSaveRoundTrip(Save(save), Loader(loader),
                             dir.filePath(QStringLiteral("vector-%1-%2.crv").arg(save).arg(loader)), source, target,
                             change, QStringLiteral("vector_backup"));
        // Joins the differences into one message, so a failing row shows them all and not just the
        // first.
        QVERIFY2(trip.failures.isEmpty(), qPrintable(trip.failures.join(QLatin1Char('\n'))));
        // Two empty records would also compare equal, so this makes sure the saved board really
        // held strokes, and the next line does so for shapes.
        QVERIFY(!trip.before.value("strokes").toArray().isEmpty());
        QVERIFY(!trip.before.value("shapes").toArray().isEmpty());
        // The expected count is read from the source as it is now, so it holds whether or not the
        // change was applied to it.
        QCOMPARE(boardItemsOf<DrawItem>(target).size(), boardItemsOf<DrawItem>(source).size());
        QCOMPARE(boardItemsOf<AnnotationItem>(target).size(), boardItemsOf<AnnotationItem>(source).size());
        // Loaded vector items are attached like drawn ones: selectable and movable.
        for (MovableImageItem *item : boardImages(target)) {
            QVERIFY(item->flags() & QGraphicsItem::ItemIsSelectable);
            QVERIFY(item->flags() & QGraphicsItem::ItemIsMovable);
        }
    }

    // Each row gives the raw JSON text of the points value. A malformed entry is dropped and
    // counted, while the good points around it are kept.
    void strokeReaderTakesOnlyWholePoints_data()
    {
        QTest::addColumn<QByteArray>("points");
        QTest::addColumn<int>("expected"); // points kept; 0: no item
        QTest::addColumn<int>("problems");
        // The null here stands for an absent key: the test removes the key before reading, so
        // nothing is counted as a wrong type.
        QTest::newRow("missing") << QByteArray("null") << 0 << 0;
        QTest::newRow("empty") << QByteArray("[]") << 0 << 0;
        // A value that is no array at all counts once, however long its text is.
        QTest::newRow("not an array") << QByteArray("\"1,2\"") << 0 << 1;
        // Seven entries and seven problems: each bad entry is counted separately, including the
        // booleans, which must not pass as the numbers 1 and 0.
        QTest::newRow("only malformed") << QByteArray("[[1],[1,2,3],\"x\",[1,\"a\"],{},[true,false],null]") << 0 << 7;
        // [3] and [6,7,8] are dropped, leaving (1,2) and (4,5): two points kept, two problems.
        QTest::newRow("mixed") << QByteArray("[[1,2],[3],[4,5],[6,7,8]]") << 2 << 2;
        QTest::newRow("whole") << QByteArray("[[0,0],[10.5,-3]]") << 2 << 0;
    }
    void strokeReaderTakesOnlyWholePoints()
    {
        QFETCH(QByteArray, points);
        QFETCH(int, expected);
        QFETCH(int, problems);
        QJsonObject obj = QJsonDocument::fromJson("{\"p\":" + points + "}").object();
        // Moves the parsed value from the helper key to the real one. For the null row the key is
        // then removed, which turns it into the missing case.
        obj.insert("points", obj.take("p"));
        if (obj.value("points").isNull())
            obj.remove("points");

        // Through the loaders' reader on a real canvas: a stroke without points is no item
        // and no registration; the shape beside it still arrives.
        ImageCanvas canvas;
        ItemUuidMaps maps;
        int handed = 0;
        // The stroke under test and a plain shape are read in one call. The callback receives each
        // item that was built and passes it to the canvas, so the number of calls shows how many
        // items survived reading.
        readOverlayItems({}, QJsonArray{obj}, QJsonArray{QJsonObject{{"type", 1}}}, nullptr, &maps,
                         [&](MovableImageItem *item) {
                             ++handed;
                             canvas.addItem(item);
                         });
        const std::vector<DrawItem *> strokes = boardItemsOf<DrawItem>(canvas);
        QCOMPARE(boardItemsOf<AnnotationItem>(canvas).size(), size_t(1));
        // Two counters are kept apart: wrongTypes counts malformed values, while strokes counts
        // whole strokes that were dropped. The mixed row gives 2 and 0, the empty row 0 and 1.
        QCOMPARE(maps.problems.wrongTypes, problems);
        if (expected == 0) {
            // Just the shape was handed over.
            QCOMPARE(handed, 1);
            QVERIFY(strokes.empty());
            QCOMPARE(maps.problems.strokes, 1);
        } else {
            QCOMPARE(handed, 2);
            QCOMPARE(strokes.size(), size_t(1));
            QCOMPARE(strokes.front()->points.size(), expected);
            QCOMPARE(maps.problems.strokes, 0);
        }
    }

    // The extra text is added to a stroke with valid points, so a refused field shows its effect
    // alone: that field falls back to its default and is counted once, and the stroke is still
    // built.
    void strokeReaderDefaultsAndRefusals_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<double>("width");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("pen");
        QTest::addColumn<int>("cap");
        QTest::addColumn<double>("z");
        QTest::addColumn<int>("problems");
        // Opaque black, with pen 1 being Qt::SolidLine and cap 32 being Qt::RoundCap.
        QTest::newRow("defaults") << QByteArray() << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 0;
        QTest::newRow("stored") << QByteArray("\"stroke_width\":4.5,\"color\":\"#80102030\",\"pen_style\":3,\"cap_style\":0,\"z_index\":7")
                                << 4.5 << "#80102030" << 3 << 0 << 7.0 << 0;
        QTest::newRow("width not positive") << QByteArray("\"stroke_width\":-3") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
        QTest::newRow("colour unreadable") << QByteArray("\"color\":\"not a colour\"") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
        // 6 is Qt::CustomDashLine: a real value of the enum, yet refused like an unknown one.
        QTest::newRow("custom dash pen") << QByteArray("\"pen_style\":6") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
        // Does not fit in 32 bits, so the range has to be checked before the number is narrowed to
        // int; otherwise it could wrap into some other value.
        QTest::newRow("pen out of range") << QByteArray("\"pen_style\":99999999999") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
        // The caps in Qt are 0, 16 and 32, so 5 lies between valid values and a plain range check
        // would let it through.
        QTest::newRow("cap not a cap") << QByteArray("\"cap_style\":5") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
        QTest::newRow("style as text") << QByteArray("\"pen_style\":\"dash\"") << 2.0 << "#ff000000" << 1 << 32 << 0.0 << 1;
    }
    void strokeReaderDefaultsAndRefusals()
    {
        QFETCH(QByteArray, extra);
        QFETCH(double, width);
        QFETCH(QString, color);
        QFETCH(int, pen);
        QFETCH(int, cap);
        QFETCH(double, z);
        QFETCH(int, problems);
        // The comma is added only with extra fields. A trailing comma would make the JSON invalid,
        // and the parsed object would be empty and without points.
        QByteArray text = "{\"points\":[[0,0],[5,5]]";
        if (!extra.isEmpty())
            text += ',' + extra;
        text += '}';
        ReadProblems counted;
        // The returned item belongs to the caller. QVERIFY and QCOMPARE return from the function
        // on failure, so the smart pointer is what frees the item then.
        std::unique_ptr<DrawItem> stroke(readStroke(QJsonDocument::fromJson(text).object(), &counted));
        QVERIFY(stroke);
        QCOMPARE(stroke->strokeWidth, width);
        // HexArgb puts alpha first: "#80102030" has alpha 0x80 and red 0x10.
        QCOMPARE(stroke->color.name(QColor::HexArgb), color);
        QCOMPARE(stroke->penStyle, pen);
        QCOMPARE(stroke->capStyle, cap);
        QCOMPARE(stroke->zValue(), z);
        QCOMPARE(counted.wrongTypes, problems);
    }

    void hugeStoredSizesStayDrawable()
    {
        // A damaged or hostile file: sizes far beyond any board must neither overflow the
        // raster size nor make an item that cannot be drawn or picked.
        ReadProblems counted;
        // 1e300 is a finite double and valid JSON, so it reaches the item, but it is far outside
        // the range of the int that an image size needs.
        std::unique_ptr<DrawItem> stroke(readStroke(
            QJsonDocument::fromJson("{\"points\":[[0,0],[1e300,-1e300]],\"stroke_width\":1e300}").object(), &counted));
        QVERIFY(stroke);
        const QImage strokeRaster = stroke->renderToImage(1.0);
        QVERIFY(!strokeRaster.isNull());
        QVERIFY(qMax(strokeRaster.width(), strokeRaster.height()) <= 2048);
        // The result is not used; the call just has to return for an item of this size.
        stroke->hitShape();
        std::unique_ptr<AnnotationItem> shape(readShape(
            QJsonDocument::fromJson("{\"rect\":[0,0,1e300,1e300],\"stroke_width\":1e300,\"corner_radius\":1e300}").object(),
            &counted));
        QVERIFY(shape);
        // Asks for four times the scale, and the longer side must still stay within 2048 pixels.
        const QImage shapeRaster = shape->renderToImage(4.0);
        QVERIFY(!shapeRaster.isNull());
        QVERIFY(qMax(shapeRaster.width(), shapeRaster.height()) <= 2048);
    }

    // Geometry is taken whole or not at all. In the rows with a problem the rectangle or line
    // keeps its default, and each broken rectangle or pair of ends counts once.
    void shapeReaderAppliesOnlyWholeGeometry_data()
    {
        QTest::addColumn<QByteArray>("geometry");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("p1");
        QTest::addColumn<QPointF>("p2");
        QTest::addColumn<int>("problems");
        QTest::newRow("none") << QByteArray() << QRectF() << QPointF() << QPointF() << 0;
        QTest::newRow("four numbers") << QByteArray("\"rect\":[-4,-5,6,7]") << QRectF(-4, -5, 6, 7) << QPointF() << QPointF() << 0;
        QTest::newRow("three numbers keep the default")
            << QByteArray("\"rect\":[1,2,3]") << QRectF() << QPointF() << QPointF() << 1;
        QTest::newRow("five numbers") << QByteArray("\"rect\":[1,2,3,4,5]") << QRectF() << QPointF() << QPointF() << 1;
        QTest::newRow("a text in the rect") << QByteArray("\"rect\":[1,2,\"3\",4]") << QRectF() << QPointF() << QPointF() << 1;
        QTest::newRow("line") << QByteArray("\"p1\":[1,2],\"p2\":[30,40]") << QRectF() << QPointF(1, 2) << QPointF(30, 40) << 0;
        // The ends belong together: a valid p1 is also dropped when p2 is absent, and that counts
        // as one problem, not two.
        QTest::newRow("p1 without p2 sets no line") << QByteArray("\"p1\":[1,2]") << QRectF() << QPointF() << QPointF() << 1;
        QTest::newRow("p2 without p1") << QByteArray("\"p2\":[1,2]") << QRectF() << QPointF() << QPointF() << 1;
        // p1 is fine here, but the extra number in p2 makes the reader drop both.
        QTest::newRow("p2 of three numbers") << QByteArray("\"p1\":[1,2],\"p2\":[3,4,5]") << QRectF() << QPointF() << QPointF() << 1;
    }
    void shapeReaderAppliesOnlyWholeGeometry()
    {
        QFETCH(QByteArray, geometry);
        QFETCH(QRectF, rect);
        QFETCH(QPointF, p1);
        QFETCH(QPointF, p2);
        QFETCH(int, problems);
        ReadProblems counted;
        const QJsonObject obj = QJsonDocument::fromJson("{" + geometry + "}").object();
        std::unique_ptr<AnnotationItem> shape(readShape(obj, &counted));
        QVERIFY(shape);
        QCOMPARE(shape->rect, rect);
        QCOMPARE(shape->p1, p1);
        QCOMPARE(shape->p2, p2);
        QCOMPARE(counted.wrongTypes, problems);
    }

    // Covers which stored values are refused and counted, and which are quietly converted.
    void shapeReaderStylesAndTypes_data()
    {
        QTest::addColumn<QByteArray>("fields");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("strokeColor");
        QTest::addColumn<QString>("fillColor");
        QTest::addColumn<int>("arrowStart");
        QTest::addColumn<int>("arrowEnd");
        QTest::addColumn<double>("roundness");
        QTest::addColumn<int>("problems");
        QTest::newRow("defaults") << QByteArray() << 0 << "#ffffffff" << "#a0808080" << 0 << 0 << 0.0 << 0;
        QTest::newRow("ellipse") << QByteArray("\"type\":1") << 1 << "#ffffffff" << "#a0808080" << 0 << 0 << 0.0 << 0;
        // 2 is accepted as another number for the arrow and becomes 3, without being counted as a
        // problem.
        QTest::newRow("old arrow number") << QByteArray("\"type\":2") << 3 << "#ffffffff" << "#a0808080" << 0 << 0 << 0.0 << 0;
        // Falls back to 0, the type of an object without the key, and unlike a bad arrow head it
        // is not counted.
        QTest::newRow("unknown type") << QByteArray("\"type\":7") << 0 << "#ffffffff" << "#a0808080" << 0 << 0 << 0.0 << 0;
        QTest::newRow("stored") << QByteArray("\"type\":3,\"stroke_color\":\"#11223344\",\"fill_color\":\"#55667788\",\"arrow_start\":1,\"arrow_end\":2,\"arrow_roundness\":0.25")
                                << 3 << "#11223344" << "#55667788" << 1 << 2 << 0.25 << 0;
        // Each head is checked separately, hence two problems; the valid type is kept.
        QTest::newRow("heads out of range") << QByteArray("\"type\":3,\"arrow_start\":-1,\"arrow_end\":9") << 3 << "#ffffffff"
                                            << "#a0808080" << 0 << 0 << 0.0 << 2;
        QTest::newRow("colours unreadable") << QByteArray("\"stroke_color\":\"nope\",\"fill_color\":17") << 0 << "#ffffffff"
                                            << "#a0808080" << 0 << 0 << 0.0 << 2;
        // Too large a roundness is limited to 1.0 and not replaced by the default 0.0, and it is
        // not counted.
        QTest::newRow("roundness clamped") << QByteArray("\"arrow_roundness\":4") << 0 << "#ffffffff" << "#a0808080" << 0 << 0
                                           << 1.0 << 0;
    }
    void shapeReaderStylesAndTypes()
    {
        QFETCH(QByteArray, fields);
        QFETCH(int, type);
        QFETCH(QString, strokeColor);
        QFETCH(QString, fillColor);
        QFETCH(int, arrowStart);
        QFETCH(int, arrowEnd);
        QFETCH(double, roundness);
        QFETCH(int, problems);
        ReadProblems counted;
        std::unique_ptr<AnnotationItem> shape(readShape(QJsonDocument::fromJson("{" + fields + "}").object(), &counted));
        QVERIFY(shape);
        QCOMPARE(shape->shapeType, type);
        QCOMPARE(shape->strokeColor.name(QColor::HexArgb), strokeColor);
        QCOMPARE(shape->fillColor.name(QColor::HexArgb), fillColor);
        QCOMPARE(shape->arrowStart, arrowStart);
        QCOMPARE(shape->arrowEnd, arrowEnd);
        QCOMPARE(shape->arrowRoundness, roundness);
        // No row stores the enabled flags, the stroke width or the z value, so the defaults below
        // hold for all of them.
        QVERIFY(shape->strokeEnabled);
        QVERIFY(shape->fillEnabled);
        QCOMPARE(shape->strokeWidth, 2.0);
        QCOMPARE(shape->zValue(), 0.0);
        QCOMPARE(counted.wrongTypes, problems);
    }

    // Compares each clone with its original by writing both to JSON, which covers whatever fields
    // the writer stores without listing them here. For the image on the board just the id and kind
    // checks apply.
    void copiesKeepEveryStyleAndGetNewIds()
    {
        ImageCanvas canvas;
        buildVectorBoard(canvas);
        for (MovableImageItem *item : boardImages(canvas)) {
            // The clone is not put on a canvas, so it stays owned here.
            std::unique_ptr<MovableImageItem> clone(cloneCanvasItem(item));
            QVERIFY(clone);
            QVERIFY(clone->uuid != item->uuid);
            QCOMPARE(clone->isDrawItem(), item->isDrawItem());
            QCOMPARE(clone->isAnnotationItem(), item->isAnnotationItem());
            if (auto *stroke = dynamic_cast<DrawItem *>(item)) {
                QCOMPARE(compactJson(withoutPlacement(writeStroke(static_cast<DrawItem *>(clone.get())))), compactJson(withoutPlacement(writeStroke(stroke))));
                // A bounding rectangle is in item coordinates, so it must match even though the
                // placement is left out of the JSON comparison.
                QCOMPARE(clone->boundingRect(), stroke->boundingRect());
            } else if (auto *shape = dynamic_cast<AnnotationItem *>(item)) {
                QCOMPARE(compactJson(withoutPlacement(writeShape(static_cast<AnnotationItem *>(clone.get())))),
                         compactJson(withoutPlacement(writeShape(shape))));
                QCOMPARE(clone->boundingRect(), shape->boundingRect());
            }
        }
    }

    void clipboardFragmentCarriesStrokesAndShapes()
    {
        ImageCanvas source;
        buildVectorBoard(source);
        GroupItem *group = source.allGroups().front();
        std::vector<MovableImageItem *> loose;
        for (MovableImageItem *item : boardImages(source)) {
            // Grouped items have a parent and travel with their group; listing them here as well
            // would copy them twice. The kind check leaves out the image.
            if (!item->parentItem() && (item->isDrawItem() || item->isAnnotationItem()))
                loose.push_back(item);
        }
        // Encodes and decodes again, so the paste below works from what the encoded form carries
        // and not from the live items.
        const std::optional<CrvFragment::Fragment> decoded =
            CrvFragment::decode(CrvFragment::encode(CrvFragment::fromSelection({group}, loose, QPointF(10, 10))));
        QVERIFY(decoded);

        ImageCanvas target;
        const QPointF offset(500, -250);
        const CrvFragment::Pasted pasted = CrvFragment::materialize(&target, decoded->data, offset);
        // The loop below indexes pasted.items by positions in loose, so equal sizes must be
        // established first. It also relies on the paste keeping the order of the selection.
        QCOMPARE(pasted.items.size(), loose.size());
        QCOMPARE(pasted.groups.size(), size_t(1));
        QCOMPARE(pasted.groups.front()->memberImageItems().size(), size_t(2));
        // Each pasted item has the copied one's style at the copied place plus the offset,
        // a new id, and is attached to the canvas.
        for (size_t i = 0; i < loose.size(); ++i) {
            MovableImageItem *copy = pasted.items[i];
            MovableImageItem *original = loose[i];
            QCOMPARE(copy->isDrawItem(), original->isDrawItem());
            const QJsonObject a = copy->isDrawItem() ? writeStroke(static_cast<DrawItem *>(copy))
                                                     : writeShape(static_cast<AnnotationItem *>(copy));
            const QJsonObject b = original->isDrawItem() ? writeStroke(static_cast<DrawItem *>(original))
                                                         : writeShape(static_cast<AnnotationItem *>(original));
            QCOMPARE(compactJson(withoutPlacement(a)), compactJson(withoutPlacement(b)));
            // The stroke copied at (100, 0) must land at (600, -250). The point (10, 10) given
            // when copying does not enter into it.
            QCOMPARE(copy->pos(), original->pos() + offset);
            QCOMPARE(copy->rotation(), original->rotation());
            QCOMPARE(copy->scale(), original->scale());
            QCOMPARE(copy->opacity(), original->opacity());
            QVERIFY(copy->uuid != original->uuid);
            QCOMPARE(copy->scene(), target.scene);
            QVERIFY(copy->flags() & QGraphicsItem::ItemIsSelectable);
        }
        int members = 0;
        // The weights tell the kinds apart in one sum: one stroke and one shape give 11, while two
        // strokes would give 2, two shapes 20, and anything else at least 100.
        for (MovableImageItem *member : pasted.groups.front()->memberImageItems())
            members += member->isDrawItem() ? 1 : member->isAnnotationItem() ? 10 : 100;
        QCOMPARE(members, 11);
    }

    void copiedImageForOtherProgramsShowsStrokesAndShapes()
    {
        // Side by side at scale 1: a thick red stroke and a blue filled rectangle.
        ImageCanvas canvas;
        // With width 20 and flat caps the stroke covers x from 0 to 100 and y from -10 to 10.
        DrawItem *stroke = addStroke(canvas, 20, QColor(230, 20, 20), Qt::SolidLine, Qt::FlatCap,
                                     {{0, 0}, {100, 0}}, QPointF(0, 0));
        // The rectangle covers x from 200 to 300 and y from -40 to 40, leaving a gap of 100
        // between it and the stroke.
        AnnotationItem *shape = addShape(canvas, AnnotationItem::Rectangle, QPointF(200, -40));
        shape->setRect(QRectF(0, 0, 100, 80));
        shape->setStrokeEnabled(false);
        shape->setFillColor(QColor(20, 40, 230));
        QRectF rect;
        // Also fills rect with the scene area of the picture, which the sampling below needs to
        // find its pixels.
        const std::vector<ComposeSource> sources = ClipboardService::collectComposeSources({}, {stroke, shape}, &rect);
        QCOMPARE(sources.size(), size_t(2));
        const ClipboardImageResult result = ClipboardService::composeSelectionImage(sources, rect);
        QVERIFY(!result.image.isNull());
        const auto pixel = [&](QPointF scene) {
            // Maps a scene point to a pixel: the offset from the area's top left, times image
            // pixels per scene unit. The ratio comes from the width and is used for both axes, so
            // the test does not depend on the resolution chosen.
            const QPointF p = (scene - rect.topLeft()) * (result.image.width() / rect.width());
            return result.image.pixelColor(p.toPoint());
        };
        QCOMPARE(pixel(QPointF(50, 0)), QColor(230, 20, 20));
        QCOMPARE(pixel(QPointF(250, 0)), QColor(20, 40, 230));
        // The middle of the gap must be fully transparent, not painted with a background.
        QCOMPARE(pixel(QPointF(150, 0)).alpha(), 0);
    }

    void registrationTakesTheLockAndTheFilter_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("strokeSelectable");
        QTest::addColumn<bool>("shapeSelectable");
        QTest::newRow("everything") << int(SelectAll) << false << true << true;
        // The shape stays selectable without the strokes bit, and the next row shows that this bit
        // alone does not select it: shapes are not filtered as strokes.
        QTest::newRow("strokes filtered out") << int(SelectImages | SelectText) << false << false << true;
        QTest::newRow("only strokes") << int(SelectStrokes) << false << true << false;
        // The lock wins even when the filter lets everything through.
        QTest::newRow("locked") << int(SelectAll) << true << false << false;
    }
    void registrationTakesTheLockAndTheFilter()
    {
        QFETCH(int, filter);
        QFETCH(bool, locked);
        QFETCH(bool, strokeSelectable);
        QFETCH(bool, shapeSelectable);
        ImageCanvas canvas;
        // Filter and lock are set before any item arrives, because the test is about the flags an
        // item is given on registration.
        canvas.selectionFilter = SelectionTypes(filter);
        canvas.canvasLocked = locked;
        canvas.lockApplied = locked;
        // As a committed stroke arrives: already in the scene, then registered.
        auto *stroke = new DrawItem(3, Qt::red, Qt::SolidLine, Qt::RoundCap);
        // The two items come in by different routes: the stroke is put in the scene and registered
        // separately, the shape goes through addItem. Both must end up with flags that fit the
        // filter and the lock.
        canvas.scene->addItem(stroke);
        stroke->addPoint(QPointF(0, 0));
        stroke->addPoint(QPointF(20, 5));
        canvas.registerItem(stroke, false);
        AnnotationItem *shape = addShape(canvas, AnnotationItem::Ellipse, QPointF(50, 50));
        // The conversion to bool is needed because masking flags gives a flags value, and QCOMPARE
        // wants both sides to have the same type.
        QCOMPARE(bool(stroke->flags() & QGraphicsItem::ItemIsSelectable), strokeSelectable);
        QCOMPARE(bool(stroke->flags() & QGraphicsItem::ItemIsMovable), strokeSelectable);
        QCOMPARE(bool(shape->flags() & QGraphicsItem::ItemIsSelectable), shapeSelectable);
        QCOMPARE(bool(shape->flags() & QGraphicsItem::ItemIsMovable), shapeSelectable);
    }
};

// The class with Q_OBJECT is defined in this source and not in a header, so the generated moc code
// is included after it.
CORVANA_TEST_MAIN(TestStrokesAndShapes)
#include "tst_strokesandshapes.moc"
