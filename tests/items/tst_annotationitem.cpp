/*
 * Checks rectangle, ellipse and arrow annotations from three sides: the geometry they report, the
 * pixels they paint and the places where they can be hit. Pixel checks render an item into a
 * Raster and then ask for points in item units, so their expected numbers read like the shape's
 * own coordinates. Most arrows come from makeArrow, while the flip checks compute their own mirror
 * image and compare the item's drawn ends with it. The last checks call the free helpers for type
 * numbers, angle snapping and polygons directly. No slot relies on state left by another.
 */
#include "TestMain.h"

#include "items/AnnotationItem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <cmath>

namespace {

// The raster of a shape and the way back from item units to its pixels.
struct Raster
{
    QImage image;
    QRectF bounds;
    // Must be the scale the image was really rendered at. renderToImage limits its size to 2048
    // pixels a side, and beyond that limit the conversion in alpha() would pick wrong pixels.
    double scale = 1;

    // Takes the image and the bounds from the same state of the item. A Raster is a snapshot:
    // after a setter call a new one is needed, as the tests that change a head or a radius midway
    // do.
    static Raster of(AnnotationItem &item, double scale)
    {
        return Raster{item.renderToImage(scale), item.boundingRect(), scale};
    }
    // Alpha of the pixel covering the item point (x, y).
    int alpha(double x, double y) const
    {
        // Pixel (0, 0) sits at the top left of the bounds, not at the item's origin. With bounds
        // starting at x = -6 and scale 16, x = 50 lands in column 56 * 16 = 896. The point must
        // lie inside the bounds, as nothing here clamps it.
        return qAlpha(image.pixel(int((x - bounds.left()) * scale), int((y - bounds.top()) * scale)));
    }
    // The threshold leaves room for softened edges. A pixel with an alpha from 1 to 200 is neither
    // painted nor clear, so the two checks are not opposites and test points should keep away from
    // edges.
    bool painted(double x, double y) const { return alpha(x, y) > 200; }
    bool clear(double x, double y) const { return alpha(x, y) == 0; }
};

// The caller owns the result: tests either hold it in a unique_ptr or hand it to a scene, which
// then deletes it. `start` and `end` are head styles: 0 none, 1 open, 2 filled.
AnnotationItem *makeArrow(QPointF from, QPointF to, double width, int start, int end)
{
    auto *arrow = new AnnotationItem(AnnotationItem::Arrow);
    arrow->setStrokeWidth(width);
    arrow->setArrowStart(start);
    arrow->setArrowEnd(end);
    arrow->setLine(from, to);
    return arrow;
}

// `p` turned over about the centre of `bounds` on the flipped axes: where a flipped
// item shows its own point.
QPointF mirrored(QPointF p, const QRectF &bounds, bool flipH, bool flipV)
{
    // Reflection about c turns p into 2c - p: with the centre at x = 160, a point at 10 shows at
    // 310. Doing it twice gives the point back, which lets the flip test go from stored to drawn
    // ends and the other way with one function.
    const QPointF c = bounds.center();
    return QPointF(flipH ? 2 * c.x() - p.x() : p.x(), flipV ? 2 * c.y() - p.y() : p.y());
}

// Equal within a millionth of the points' size (at least of 1).
bool closeTo(QPointF a, QPointF b)
{
    // Only `b`, the wanted point, sets the tolerance. For (2e6, -4e6) it is 4 units, while for
    // points near the origin it stays at 1e-6.
    const double size = std::max({1.0, std::abs(b.x()), std::abs(b.y())});
    return QLineF(a, b).length() <= 1e-6 * size;
}

QByteArray describe(QPointF got, QPointF wanted)
{
    // Twelve digits keep a deviation of one millionth visible even in large coordinates, where the
    // default six would print both points alike.
    return "got " + QByteArray::number(got.x(), 'g', 12) + ", " + QByteArray::number(got.y(), 'g', 12) + " wanted "
        + QByteArray::number(wanted.x(), 'g', 12) + ", " + QByteArray::number(wanted.y(), 'g', 12);
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot named with the suffix _data
// fills the table for the slot it is named after. The column names there must match the QFETCH
// names, and the types too.
class TestAnnotationItem : public QObject
{
    Q_OBJECT
private slots:
    void newShapeHasTheDefaultLook()
    {
        AnnotationItem shape(AnnotationItem::Rectangle);
        QVERIFY(shape.isAnnotationItem());
        QVERIFY(!shape.isDrawItem() && !shape.isTextItem());
        QVERIFY(shape.pixels.isNull());
        // Compares the whole flag set, so adding or dropping a single flag in the item fails here.
        QCOMPARE(int(shape.flags()), 0x803);
        QCOMPARE(shape.zValue(), 500000.0);
        QCOMPARE(shape.strokeColor, QColor(255, 255, 255, 255));
        QCOMPARE(shape.fillColor, QColor(128, 128, 128, 160));
        QCOMPARE(shape.strokeWidth, 2.0);
        QVERIFY(shape.strokeEnabled && shape.fillEnabled);
        QVERIFY(shape.boundingRect().isNull());
        // A shape without geometry still renders to a valid image of one pixel, not to a null
        // image. Other tests use this size to recognise an empty shape.
        QCOMPARE(shape.renderToImage(2).size(), QSize(1, 1));
    }

    void boundsFollowTheGeometry_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("strokeOn");
        QTest::addColumn<QRectF>("expected");
        // The box grows by a fixed 2 on each side plus half the outline width: 2 + 1 = 3, so 100 x
        // 50 becomes 106 x 56. With the outline off only the 2 remain.
        QTest::newRow("rectangle, 2 wide outline") << int(AnnotationItem::Rectangle) << true << QRectF(-3, -3, 106, 56);
        QTest::newRow("rectangle, no outline") << int(AnnotationItem::Rectangle) << false << QRectF(-2, -2, 104, 54);
        QTest::newRow("ellipse") << int(AnnotationItem::Ellipse) << true << QRectF(-3, -3, 106, 56);
        // The constructor keeps a number it does not know, and such a shape has no bounds even
        // with a rectangle set. Turning unknown numbers into a usable type is the job of
        // shapeTypeFromInt.
        QTest::newRow("unknown type") << 7 << true << QRectF();
    }
    void boundsFollowTheGeometry()
    {
        QFETCH(int, type);
        QFETCH(bool, strokeOn);
        QFETCH(QRectF, expected);
        AnnotationItem shape(type);
        shape.setStrokeEnabled(strokeOn);
        shape.setRect(QRectF(0, 0, 100, 50));
        QCOMPARE(shape.boundingRect(), expected);
        QCOMPARE(shape.renderToImage(1).size().width() > 1, !expected.isNull());
    }

    void arrowBoundsHoldLineAndHeads()
    {
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {100, 0}, 2, 0, 0));
        QCOMPARE(arrow->boundingRect(), QRectF(-6, -6, 112, 12));
        arrow->setArrowEnd(AnnotationItem::ArrowFilled);
        // The head widens the box on its own side only: the right edge moves from 106 to 108 while
        // the left stays at -6, so the centre shifts from 50 to 51. Flipped arrows mirror about
        // that shifted centre.
        QCOMPARE(arrow->boundingRect(), QRectF(-6, -8, 114, 16));
        // Equal ends give the arrow no direction, so it has neither bounds nor a hit area.
        arrow->setLine({0, 0}, {0, 0});
        QVERIFY(arrow->boundingRect().isNull());
        QVERIFY(arrow->shape().isEmpty());
    }

    void shaftEndsWhereTheHeadsNeedIt_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<double>("shaftFrom");
        QTest::addColumn<double>("shaftTo");
        QTest::newRow("no heads: half a width beyond both points") << 0 << 0 << -1.0 << 101.0;
        // The head is 8 long at this width, with its base at 92. The shaft is pulled in by 8 less
        // half a width, 7 in all, so it overlaps the filled head by 1 and leaves no seam.
        QTest::newRow("filled end") << 0 << 2 << -1.0 << 93.0;
        // An open head is hollow, so the shaft must stop right at its base, the full 8 in. Any
        // overlap could show inside the hollow.
        QTest::newRow("open start") << 1 << 0 << 8.0 << 101.0;
    }
    void shaftEndsWhereTheHeadsNeedIt()
    {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(double, shaftFrom);
        QFETCH(double, shaftTo);
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {100, 0}, 2, start, end));
        const QPolygonF shaft = arrow->arrowShaft();
        QCOMPARE(shaft.size(), 4);
        QCOMPARE(shaft.boundingRect(), QRectF(shaftFrom, -1, shaftTo - shaftFrom, 2));
    }

    void filledEndArrowByPixels()
    {
        // (0, 0) - (100, 0), width 2, filled end: the shaft is 2 high and stops at 93
        // inside the head, which spans 92 .. 100 and is 8 wide at its base.
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {100, 0}, 2, 0, 2));
        arrow->setStrokeColor(QColor(255, 0, 0));
        const Raster r = Raster::of(*arrow, 16);
        QVERIFY(r.painted(50, 0));
        QVERIFY(r.painted(-0.6, 0)); // the bare start reaches half a width back
        QVERIFY(r.clear(-1.4, 0));
        QVERIFY(r.clear(50, 1.4)); // 2 units high
        // The head's half height falls from 4 at its base to 0 at the tip; at 93 it is 4 * 7 / 8 =
        // 3.5, so a point 3 off the axis is still inside.
        QVERIFY(r.painted(93, 3)); // head, beside the shaft
        QVERIFY(r.clear(91, 3)); // in front of the head's base
        QVERIFY(r.painted(99.5, 0)); // the tip
        // Here the head is only 0.25 high on each side of the axis, while a shaft running to the
        // tip would cover 1 on each side.
        QVERIFY(r.clear(99.5, 0.7)); // no shaft reaches past the narrowing head
        QVERIFY(r.clear(100.5, 0));
        QCOMPARE(QColor::fromRgba(r.image.pixel(int((50 - r.bounds.left()) * 16), int(-r.bounds.top() * 16))),
                 QColor(255, 0, 0));
    }

    void meetingHeadsDrawNoShaft()
    {
        // Two filled heads on an arrow 2 long: pulled in 7 each, the shaft would run
        // backwards; only the two head triangles are drawn.
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {2, 0}, 2, 2, 2));
        const Raster r = Raster::of(*arrow, 16);
        QVERIFY(r.painted(1, 0));
        // Both heads are 4 * 1 / 8 = 0.5 high on each side at x = 1, and a shaft would be 1. Only
        // a wrongly drawn shaft could therefore colour a point 0.9 off the axis.
        QVERIFY(r.clear(1, 0.9)); // outside both heads, where a shaft would lie
        QVERIFY(r.clear(1, -0.9));
        // The end head has its tip at 2 and its base at -6, well past the arrow's start. At -4 it
        // is 4 * 6 / 8 = 3 high on each side, so 2.5 is covered.
        QVERIFY(r.painted(-4, 2.5)); // inside the end head, near its base
        QVERIFY(arrow->arrowShaft().isEmpty());
    }

    void openHeadIsHollow()
    {
        // Width 4: the head triangle spans 184 .. 200, its band is 4 wide; the shaft stops
        // at the base.
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {200, 0}, 4, 0, 1));
        const Raster r = Raster::of(*arrow, 8);
        QVERIFY(r.painted(100, 0));
        QVERIFY(r.painted(184, 0)); // the band along the base
        QVERIFY(r.clear(189, 0)); // the hollow
        QVERIFY(r.painted(199, 0)); // the band at the tip
        arrow->setArrowEnd(AnnotationItem::ArrowFilled);
        // The same point that was clear in the open head is painted in the filled one, which shows
        // that the gap comes from the head style and not from a misplaced head.
        QVERIFY(Raster::of(*arrow, 8).painted(189, 0));
    }

    void roundnessCutsTheCorners()
    {
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {200, 0}, 4, 0, 2));
        // The head's base corners sit at (184, +-8).
        QVERIFY(Raster::of(*arrow, 8).painted(184.5, 7));
        // At 184.5 the sharp head is 7.75 high on each side, so (184.5, 7) lies just inside the
        // corner. Full roundness cuts the corner far enough to leave that point empty.
        arrow->setArrowRoundness(1);
        QVERIFY(Raster::of(*arrow, 8).clear(184.5, 7));
    }

    // An arrow's heads belong to its stroke, so switching the stroke off hides them along with the
    // shaft. Bounds and hit area stay, and the invisible arrow can still be picked.
    void strokeOffArrowDrawsNothingButKeepsItsPlace()
    {
        std::unique_ptr<AnnotationItem> arrow(makeArrow({0, 0}, {100, 0}, 2, 2, 2));
        arrow->setStrokeEnabled(false);
        QVERIFY(!arrow->boundingRect().isNull());
        QVERIFY(arrow->shape().contains(QPointF(50, 0)));
        const QImage raster = arrow->renderToImage(2);
        for (int y = 0; y < raster.height(); ++y)
            for (int x = 0; x < raster.width(); ++x)
                QCOMPARE(qAlpha(raster.pixel(x, y)), 0);
    }

    void hugeShapesRasterWithinTheCap()
    {
        AnnotationItem wide(AnnotationItem::Rectangle);
        wide.setRect(QRectF(0, 0, 1e300, 10));
        // The longer side is reduced to 2048 and the other shrinks in proportion, which would be
        // far below one pixel here, so it is held at 1.
        QCOMPARE(wide.renderToImage(1).size(), QSize(2048, 1));
        // Size times scale overflows to infinity here, and the result must still be the capped
        // image.
        QCOMPARE(wide.renderToImage(1e300).size(), QSize(2048, 1));
        AnnotationItem thick(AnnotationItem::Ellipse);
        thick.setStrokeWidth(1e300);
        thick.setRect(QRectF(0, 0, 10, 10));
        // The outline width alone makes the box huge in both directions, so both sides end at the
        // cap.
        QCOMPARE(thick.renderToImage(4).size(), QSize(2048, 2048));
    }

    void rectangleAndEllipsePaintFillAndOutline()
    {
        AnnotationItem rectangle(AnnotationItem::Rectangle);
        rectangle.setStrokeWidth(4);
        rectangle.setStrokeColor(QColor(0, 0, 255));
        rectangle.setFillColor(QColor(0, 255, 0));
        rectangle.setRect(QRectF(0, 0, 100, 50));
        Raster r = Raster::of(rectangle, 2);
        QCOMPARE(QColor::fromRgba(r.image.pixel(int((50 - r.bounds.left()) * 2), int((25 - r.bounds.top()) * 2))),
                 QColor(0, 255, 0));
        QCOMPARE(QColor::fromRgba(r.image.pixel(int((0 - r.bounds.left()) * 2), int((25 - r.bounds.top()) * 2))),
                 QColor(0, 0, 255));
        // The outline reaches 2 beyond the edge, and (-1.5, -1.5) is about 2.12 from the corner. A
        // round join would miss it; only a pointed corner covers it.
        QVERIFY(r.painted(-1.5, -1.5)); // miter corner

        rectangle.setCornerRadius(20);
        // With radius 20 the corner's arc is centred on (20, 20) and its outline ends 22 from
        // there. (1, 1) is almost 27 away, so it is outside.
        QVERIFY(Raster::of(rectangle, 2).clear(1, 1));

        AnnotationItem ellipse(AnnotationItem::Ellipse);
        ellipse.setFillEnabled(false);
        ellipse.setRect(QRectF(0, 0, 100, 50));
        r = Raster::of(ellipse, 2);
        QVERIFY(r.clear(50, 25)); // no fill
        QVERIFY(r.painted(50, 0.2)); // the outline
        QVERIFY(r.clear(3, 3)); // outside the curve
    }

    void clickInsideAnUnfilledEllipseHitsIt()
    {
        QGraphicsScene scene(0, 0, 400, 300);
        auto *ellipse = new AnnotationItem(AnnotationItem::Ellipse);
        ellipse->setFillEnabled(false);
        ellipse->setRect(QRectF(0, 0, 200, 100));
        ellipse->setPos(100, 100);
        scene.addItem(ellipse);
        auto *line = makeArrow({0, 0}, {200, 0}, 2, 0, 0);
        line->setPos(100, 250);
        scene.addItem(line);
        QGraphicsView view(&scene);
        // Without a frame the viewport has exactly the size of the scene, so the whole scene fits
        // without scrolling.
        view.setFrameShape(QFrame::NoFrame);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QPoint centre = view.mapFromScene(QPointF(200, 150));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QVERIFY(ellipse->isSelected());

        // The corner of the box, outside the curve, still belongs to the shape.
        scene.clearSelection();
        // The item sits at (100, 100), so this is its own point (3, 3), where the curve only
        // begins at about y = 16.5. Clearing the selection before each click keeps an earlier hit
        // from passing the next check.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(QPointF(103, 103)));
        QVERIFY(ellipse->isSelected());

        // A line is hit near it, not across its bounds.
        scene.clearSelection();
        // Four units below a line that is painted only 1 to each side: the hit area is wider than
        // the drawn line, so thin lines can still be clicked.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(QPointF(200, 254)));
        QVERIFY(line->isSelected());
        scene.clearSelection();
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.mapFromScene(QPointF(200, 242)));
        QVERIFY(!line->isSelected());
    }

    void settersStoreTheirRules()
    {
        AnnotationItem shape(AnnotationItem::Rectangle);
        shape.setRect(QRectF(0, 0, 10, 10));
        QSignalSpy changed(&shape, &AnnotationItem::contentChanged);
        // Read after setRect, so that only the setter calls below are counted.
        int serial = shape.contentSerial();

        shape.setArrowRoundness(1.5);
        QCOMPARE(shape.arrowRoundness, 1.0);
        shape.setCornerRadius(-5); // differs from 0 before clamping: stored as 0, rebuilt
        QCOMPARE(shape.cornerRadius, 0.0);
        shape.setStrokeWidth(0.1);
        QCOMPARE(shape.strokeWidth, 0.25);
        // The raised width counts in the bounds: 2 + 0.25 / 2 = 2.125 on each side, and 10 + 4.25
        // = 14.25 across.
        QCOMPARE(shape.boundingRect(), QRectF(-2.125, -2.125, 14.25, 14.25));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(shape.contentSerial(), serial + 3);

        // Equal values: nothing.
        serial = shape.contentSerial();
        shape.setArrowRoundness(1);
        shape.setCornerRadius(0);
        // The width is compared after being raised to its minimum, so 0.2 equals the stored 0.25
        // and changes nothing. The corner radius is compared before clamping, which is why -5
        // counted as a change above.
        shape.setStrokeWidth(0.2); // raised to 0.25 first
        shape.setRect(QRectF(0, 0, 10, 10));
        shape.setLine({0, 0}, {0, 0});
        shape.setStrokeColor(QColor(255, 255, 255));
        shape.setFillColor(QColor(128, 128, 128, 160));
        shape.setStrokeEnabled(true);
        shape.setFillEnabled(true);
        shape.setArrowStart(0);
        shape.setArrowEnd(0);
        QCOMPARE(shape.contentSerial(), serial);
        QCOMPARE(changed.size(), 3);
    }

    // Infinite or NaN input leaves the old value in place instead of being clamped. NaN differs
    // from every number, itself included, so a test for equal values alone would let it through.
    void damagedNumbersAreRefused()
    {
        AnnotationItem shape(AnnotationItem::Rectangle);
        shape.setRect(QRectF(0, 0, 10, 10));
        const QRectF before = shape.boundingRect();
        shape.setRect(QRectF(0, 0, qInf(), 10));
        shape.setCornerRadius(qQNaN());
        shape.setStrokeWidth(qQNaN());
        QCOMPARE(shape.boundingRect(), before);
        QCOMPARE(shape.cornerRadius, 0.0);
        QCOMPARE(shape.strokeWidth, 2.0);
    }

    // A copy looks the same but is an item of its own: it gets a new uuid, and its serial starts
    // at 0 whatever the source had reached.
    void copyKeepsEveryFieldWithAFreshSerial()
    {
        std::unique_ptr<AnnotationItem> arrow(makeArrow({1, 2}, {30, 40}, 3, 1, 2));
        arrow->setArrowRoundness(0.5);
        arrow->setStrokeColor(QColor(1, 2, 3, 4));
        AnnotationItem copy(*arrow);
        QCOMPARE(copy.shapeType, int(AnnotationItem::Arrow));
        QCOMPARE(copy.p1, QPointF(1, 2));
        QCOMPARE(copy.p2, QPointF(30, 40));
        QCOMPARE(copy.strokeWidth, 3.0);
        QCOMPARE(copy.arrowStart, 1);
        QCOMPARE(copy.arrowEnd, 2);
        QCOMPARE(copy.arrowRoundness, 0.5);
        QCOMPARE(copy.strokeColor, QColor(1, 2, 3, 4));
        QCOMPARE(copy.boundingRect(), arrow->boundingRect());
        QCOMPARE(copy.outline, arrow->outline);
        QCOMPARE(copy.contentSerial(), 0);
        QVERIFY(copy.uuid != arrow->uuid);
    }

    // A flipped arrow shows its ends mirrored about the centre of its bounds: its drawn
    // ends are there, its hit area lies along the drawn line, and setting the line by its
    // drawn ends puts them exactly where asked, for ends anywhere (far, close together,
    // either way round) and heads that make the bounds lopsided.
    void flippedArrowIsTakenAsDrawn_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<int>("startHead");
        QTest::addColumn<int>("endHead");
        QTest::addColumn<double>("width");
        const struct
        {
            const char *name;
            bool h, v;
        } flips[] = {{"horizontal", true, false}, {"vertical", false, true}, {"both", true, true}};
        for (const auto &flip : flips) {
            // Each flip is paired with heads at neither end, at the end and at the start, because
            // a head on one side moves the centre of the bounds away from the middle of the line.
            QTest::addRow("%s, bare line", flip.name) << flip.h << flip.v << 0 << 0 << 2.0;
            QTest::addRow("%s, filled end head", flip.name) << flip.h << flip.v << 0 << 2 << 12.0;
            QTest::addRow("%s, open start head", flip.name) << flip.h << flip.v << 1 << 0 << 7.5;
        }
        // With no flip mirrored() returns its point unchanged, so this row checks that drawn and
        // stored ends then agree.
        QTest::addRow("no flip, both heads") << false << false << 2 << 1 << 4.0;
    }
    void flippedArrowIsTakenAsDrawn()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(int, startHead);
        QFETCH(int, endHead);
        QFETCH(double, width);
        std::unique_ptr<AnnotationItem> arrow(makeArrow({10, 20}, {310, 170}, width, startHead, endHead));
        arrow->setFlippedH(flipH);
        arrow->setFlippedV(flipV);
        // Stored ends and bounds are read together, since the mirror's centre is that of the
        // current bounds.
        const QRectF bounds = arrow->boundingRect();
        const QPointF start = mirrored(arrow->p1, bounds, flipH, flipV);
        const QPointF end = mirrored(arrow->p2, bounds, flipH, flipV);
        QVERIFY2(closeTo(arrow->drawnStart(), start), describe(arrow->drawnStart(), start));
        QVERIFY2(closeTo(arrow->drawnEnd(), end), describe(arrow->drawnEnd(), end));

        // The hit area follows the drawn line; with one axis flipped the stored line
        // crosses it only in the middle.
        const QPainterPath hit = arrow->shape();
        for (double t : {0.05, 0.25, 0.75, 0.95})
            QVERIFY2(hit.contains(start + (end - start) * t), QByteArray::number(t));
        // Flipping both axes is a half turn, which leaves the line parallel to the stored one and
        // close to it, so the stored points may well be hit. Only a single flip tilts the line the
        // other way. The samples skip the middle, where the two lines cross.
        if (flipH != flipV) {
            for (double t : {0.05, 0.25, 0.75, 0.95})
                QVERIFY2(!hit.contains(arrow->p1 + (arrow->p2 - arrow->p1) * t), QByteArray::number(t));
        }

        // Lines set by their drawn ends, from ordinary to extreme.
        QRandomGenerator random(64);
        // The fixed seed gives the same lines in each run, so a failure can be repeated. The
        // listed lines add reversed, upright, nearly zero-length and very long ones.
        QList<std::pair<QPointF, QPointF>> lines = {{{0, 0}, {100, 0}},   {{100, 0}, {0, 0}},
                                                     {{0, 0}, {0, -100}}, {{5, 5}, {5.01, 5.02}},
                                                     {{-1e6, 3e5}, {2e6, -4e6}}};
        for (int i = 0; i < 40; ++i) {
            // Drawing the exponent from 0 up to 7 spreads the sizes evenly from 1 to ten million;
            // drawing the size itself would hardly ever give a small one.
            const double reach = std::pow(10.0, random.bounded(7.0));
            lines.append({QPointF(random.bounded(2 * reach) - reach, random.bounded(2 * reach) - reach),
                          QPointF(random.bounded(2 * reach) - reach, random.bounded(2 * reach) - reach)});
        }
        for (const auto &[a, b] : lines) {
            // The mirror's centre depends on the bounds, and these depend on the line being set.
            // Mirroring the wanted ends about the old bounds would therefore put them in the wrong
            // place.
            arrow->setDrawnLine(a, b);
            QVERIFY2(closeTo(arrow->drawnStart(), a), describe(arrow->drawnStart(), a));
            QVERIFY2(closeTo(arrow->drawnEnd(), b), describe(arrow->drawnEnd(), b));
            // The stored ends are the drawn ones seen through the same mirror.
            QVERIFY(closeTo(mirrored(arrow->p1, arrow->boundingRect(), flipH, flipV), a));
            QVERIFY(closeTo(mirrored(arrow->p2, arrow->boundingRect(), flipH, flipV), b));
            // The flips must survive: swapping the stored ends and dropping a flip could draw the
            // same line, but would change the item's state.
            QCOMPARE(arrow->flippedH, flipH);
            QCOMPARE(arrow->flippedV, flipV);
        }
        // Without flips the drawn ends are the stored ones, to the bit.
        arrow->setFlippedH(false);
        arrow->setFlippedV(false);
        arrow->setDrawnLine({0.1, 0.2}, {30.3, 40.4});
        QCOMPARE(arrow->p1, QPointF(0.1, 0.2));
        QCOMPARE(arrow->p2, QPointF(30.3, 40.4));
        QCOMPARE(arrow->drawnStart(), arrow->p1);
    }

    void storedNumbersBecomeShapeTypes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("type");
        QTest::newRow("0 rectangle") << 0 << 0;
        QTest::newRow("1 ellipse") << 1 << 1;
        // Both 2 and 3 load as an arrow, whose own number is 3. Other unknown numbers, negative
        // ones included, fall back to a rectangle.
        QTest::newRow("2 arrow") << 2 << 3;
        QTest::newRow("3 arrow") << 3 << 3;
        QTest::newRow("7 rectangle") << 7 << 0;
        QTest::newRow("-1 rectangle") << -1 << 0;
    }
    void storedNumbersBecomeShapeTypes()
    {
        QFETCH(int, stored);
        QFETCH(int, type);
        QCOMPARE(shapeTypeFromInt(stored), type);
    }

    void anglesSnapToMultiplesOf45_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("snapped");
        QTest::newRow("30 -> 45") << 30.0 << 45.0;
        QTest::newRow("20 -> 0") << 20.0 << 0.0;
        // Rounds to the nearest step in either direction: -100 / 45 is about -2.2, so it becomes
        // -2 steps, or -90.
        QTest::newRow("-100 -> -90") << -100.0 << -90.0;
        QTest::newRow("170 -> 180") << 170.0 << 180.0;
    }
    void anglesSnapToMultiplesOf45()
    {
        QFETCH(double, degrees);
        QFETCH(double, snapped);
        const QPointF origin(10, 20);
        const double length = 50;
        const double a = qDegreesToRadians(degrees);
        // The snap turns the point about `origin` and keeps its distance of 50. An origin away
        // from (0, 0) shows that the angle is measured from it.
        const QPointF result = snapTo45Degrees(origin, origin + QPointF(std::cos(a), std::sin(a)) * length);
        const double b = qDegreesToRadians(snapped);
        const QPointF expected = origin + QPointF(std::cos(b), std::sin(b)) * length;
        QVERIFY(std::abs(result.x() - expected.x()) < 1e-9 && std::abs(result.y() - expected.y()) < 1e-9);
    }

    void polygonsOffsetAndRound()
    {
        const QPolygonF square({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
        QCOMPARE(offsetPolygon(square, 1).boundingRect(), QRectF(-1, -1, 12, 12));
        QCOMPARE(offsetPolygon(square, -1).boundingRect(), QRectF(1, 1, 8, 8));
        // Two points enclose no area, so there is nothing to offset and the result is empty.
        QVERIFY(offsetPolygon(QPolygonF({{0, 0}, {1, 1}}), 1).isEmpty());

        QVERIFY(roundedPolygonPath(QPolygonF({{0, 0}}), true, 1).isEmpty());
        // Roundness 0 keeps the sharp corners; 1 cuts each at half its shorter edge, so the
        // triangle's outline runs through the edge midpoints and misses the corners.
        const QPolygonF triangle({{0, 0}, {100, 0}, {50, 86.6}});
        const QPainterPath sharp = roundedPolygonPath(triangle, true, 0);
        QVERIFY(sharp.contains(QPointF(2, 0.5)));
        const QPainterPath round = roundedPolygonPath(triangle, true, 1);
        // The slanted edges are about 99.998 long against 100 for the base, so the cut lies about
        // 0.001 from the exact midpoint, hence the tolerance.
        QVERIFY(QLineF(round.currentPosition(), QPointF(50, 0)).length() < 0.01); // closed at the first cut
        QVERIFY(!round.contains(QPointF(2, 0.5)));
        QVERIFY(round.contains(QPointF(50, 30)));
        QPointF in, out;
        // The shorter edge at the corner is 40, half of it is 20, and roundness 0.5 takes 10. Both
        // cuts lie that far from (100, 0): one back along the incoming edge, one ahead along the
        // outgoing edge.
        roundedCornerPoints({0, 0}, {100, 0}, {100, 40}, 0.5, &in, &out);
        QCOMPARE(in, QPointF(90, 0));
        QCOMPARE(out, QPointF(100, 10));
    }
};

// The moc include after this is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class has no meta-object code to link.
CORVANA_TEST_MAIN(TestAnnotationItem)
#include "tst_annotationitem.moc"
