/*
 * Checks a freehand stroke item from its points to its pixels. Points added in scene coordinates
 * are stored in item coordinates, and path and bounds are derived from them. Every effective
 * change raises the content serial by one, and the tests with a signal spy see one contentChanged
 * with it. Rendering, hit testing and the selection mark are then compared with bounds that are
 * the path grown by half the pen width plus 5 on each side.
 */
#include "TestMain.h"

#include "items/DrawItem.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>

namespace {

// Alpha of the raster pixel that covers the item point `p`.
int alphaAt(const QImage &image, const QRectF &bounds, double scale, QPointF p)
{
    // Maps item units to pixels: with bounds starting at -10 and scale 8, item x 0 lands in column
    // 80. This holds only while the raster was not capped in size, and the point must lie inside
    // the bounds.
    const QPoint pixel(int((p.x() - bounds.left()) * scale), int((p.y() - bounds.top()) * scale));
    return qAlpha(image.pixel(pixel));
}

} // namespace

class TestDrawItem : public QObject
{
    Q_OBJECT
private slots:
    void isAnEmptyVectorItem()
    {
        DrawItem stroke(4, Qt::red, Qt::SolidLine, Qt::RoundCap);
        QVERIFY(stroke.isDrawItem());
        QVERIFY(!stroke.isAnnotationItem() && !stroke.isTextItem() && !stroke.isAnimated());
        QVERIFY(stroke.pixels.isNull());
        QCOMPARE(int(stroke.flags()), 0x803);
        QCOMPARE(stroke.zValue(), 500000.0);
        // Without points the bounds stay null; the pen margin is not added around nothing.
        QVERIFY(stroke.boundingRect().isNull());
        QVERIFY(stroke.shape().isEmpty());
        QCOMPARE(stroke.contentSerial(), 0);
    }

    void strokeWithoutPointsDrawsNothing()
    {
        DrawItem stroke(4, Qt::red, Qt::SolidLine, Qt::RoundCap);
        // Left unfilled, since only the return value of paintContent is looked at.
        QImage canvas(10, 10, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&canvas);
        QVERIFY(!stroke.paintContent(&painter));
        painter.end();
        const QImage raster = stroke.renderToImage(3);
        // Empty bounds would give a 0 x 0 image at this scale, so the size is raised to one
        // transparent pixel.
        QCOMPARE(raster.size(), QSize(1, 1));
        QCOMPARE(raster.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(qAlpha(raster.pixel(0, 0)), 0);
    }

    void pointsArriveInSceneCoordinatesAndGrowTheBounds()
    {
        QGraphicsScene scene;
        auto *stroke = new DrawItem(4, Qt::red, Qt::SolidLine, Qt::RoundCap);
        // From here the scene owns the stroke and deletes it.
        scene.addItem(stroke);
        stroke->setPos(100, 50);
        QSignalSpy changed(stroke, &DrawItem::contentChanged);
        // The item sits at (100, 50), so this scene point becomes (0, 0) in the item. Half of
        // width 4 plus 5 gives a margin of 7.
        stroke->addPoint(QPointF(100, 50));
        // One point: a square of side width + 10 around it.
        QCOMPARE(stroke->points, QList<QPointF>{QPointF(0, 0)});
        QCOMPARE(stroke->boundingRect(), QRectF(-7, -7, 14, 14));
        stroke->addPoint(QPointF(130, 10));
        QCOMPARE(stroke->points.back(), QPointF(30, -40));
        // The path spans x 0 to 30 and y -40 to 0; with the margin of 7 that is -7 to 37 and -47
        // to 7.
        QCOMPARE(stroke->boundingRect(), QRectF(-7, -47, 44, 54));
        QCOMPARE(stroke->path.elementCount(), 2);
        QCOMPARE(changed.size(), 2);
        QCOMPARE(stroke->contentSerial(), 2);
    }

    void replacingPointsRebuildsPathAndBounds()
    {
        DrawItem stroke(2, Qt::red, Qt::SolidLine, Qt::FlatCap);
        stroke.setPoints({{0, 0}, {10, 0}, {20, 0}});
        QCOMPARE(stroke.boundingRect(), QRectF(-6, -6, 32, 12));
        const QPointF last[2] = {{30, 10}, {40, 20}};
        // The first point stays and the last two are exchanged. The bounds must be computed
        // afresh: x now runs from -6 to 46 and y from -6 to 26.
        stroke.replaceLastPoints(2, last);
        QCOMPARE(stroke.points, (QList<QPointF>{{0, 0}, {30, 10}, {40, 20}}));
        QCOMPARE(stroke.boundingRect(), QRectF(-6, -6, 52, 32));
        // The serial counts calls, not points: one for setPoints and one for the replacement.
        QCOMPARE(stroke.contentSerial(), 2);
    }

    void replacingMorePointsThanHeldDoesNothing()
    {
        DrawItem stroke(2, Qt::red, Qt::SolidLine, Qt::FlatCap);
        stroke.setPoints({{0, 0}, {10, 0}});
        const int serial = stroke.contentSerial();
        const QPointF three[3] = {{1, 1}, {2, 2}, {3, 3}};
        // Only two points are held, so replacing three is ignored as a whole instead of replacing
        // the two that exist. A count of zero is ignored too.
        stroke.replaceLastPoints(3, three);
        stroke.replaceLastPoints(0, three);
        QCOMPARE(stroke.points, (QList<QPointF>{{0, 0}, {10, 0}}));
        QCOMPARE(stroke.contentSerial(), serial);
    }

    void equalValuesChangeNothing()
    {
        DrawItem stroke(3, QColor(10, 20, 30), Qt::DashLine, Qt::SquareCap);
        stroke.setPoints({{0, 0}, {10, 0}});
        QSignalSpy changed(&stroke, &DrawItem::contentChanged);
        const int serial = stroke.contentSerial();
        stroke.setColor(QColor(10, 20, 30));
        stroke.setPenStyle(Qt::DashLine);
        stroke.setCapStyle(Qt::SquareCap);
        // Not the same double as 3, but close enough to count as unchanged, so rounding noise
        // causes no repaint signal.
        stroke.setStrokeWidth(3 + 1e-14);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(stroke.contentSerial(), serial);

        stroke.setStrokeWidth(9);
        // The new margin is 9 / 2 + 5 = 9.5, so a width change has to update the bounds even
        // though no point moved.
        QCOMPARE(stroke.boundingRect(), QRectF(-9.5, -9.5, 29, 19));
        stroke.setColor(Qt::blue);
        stroke.setPenStyle(Qt::SolidLine);
        stroke.setCapStyle(Qt::RoundCap);
        // One signal each for width, colour, pen style and cap.
        QCOMPARE(changed.size(), 4);
        QCOMPARE(stroke.contentSerial(), serial + 4);
    }

    void capChoosesTheJoin()
    {
        DrawItem stroke(3, Qt::red, Qt::SolidLine, Qt::RoundCap);
        QCOMPARE(stroke.pen().joinStyle(), Qt::RoundJoin);
        // A cosmetic pen would keep its width at any zoom; this one has to grow with the scale of
        // the raster.
        QVERIFY(!stroke.pen().isCosmetic());
        stroke.setCapStyle(Qt::SquareCap);
        QCOMPARE(stroke.pen().joinStyle(), Qt::BevelJoin);
        QCOMPARE(stroke.pen().capStyle(), Qt::SquareCap);
        QCOMPARE(stroke.pen().widthF(), 3.0);
    }

    void singlePointIsADotShapedByTheCap_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("cornerPainted");
        QTest::newRow("round cap: round dot") << int(Qt::RoundCap) << false;
        QTest::newRow("square cap: square dot") << int(Qt::SquareCap) << true;
    }
    void singlePointIsADotShapedByTheCap()
    {
        QFETCH(int, cap);
        QFETCH(bool, cornerPainted);
        DrawItem stroke(10, Qt::black, Qt::SolidLine, cap);
        stroke.setPoints({{0, 0}});
        // At width 10 the dot reaches 5 units from its centre. The probe at (4.3, 4.3) is about
        // 6.08 away, outside the circle but within 5 on both axes, and so inside the square.
        const double scale = 8;
        const QImage raster = stroke.renderToImage(scale);
        const QRectF bounds = stroke.boundingRect();
        // The margin is 10 / 2 + 5 = 10 on each side, and 20 units at scale 8 give 160 pixels.
        QCOMPARE(bounds, QRectF(-10, -10, 20, 20));
        QCOMPARE(raster.size(), QSize(160, 160));
        QCOMPARE(alphaAt(raster, bounds, scale, {0, 0}), 255);
        // Near the corner of the dot's square: inside a square dot, outside a round one.
        QCOMPARE(alphaAt(raster, bounds, scale, {4.3, 4.3}) > 200, cornerPainted);
        // Beyond the half width of 5 for either cap, but still inside the margin of the bounds.
        QCOMPARE(alphaAt(raster, bounds, scale, {6, 0}), 0);
    }

    void rasterFollowsTheStroke()
    {
        DrawItem stroke(2, QColor(255, 0, 0), Qt::SolidLine, Qt::FlatCap);
        stroke.setPoints({{0, 0}, {40, 0}});
        const double scale = 4;
        const QImage raster = stroke.renderToImage(scale);
        const QRectF bounds = stroke.boundingRect();
        // Small enough to escape the cap: bounds of 52 x 12 at scale 4 give 208 x 48.
        QCOMPARE(raster.size(), QSize(int(bounds.width() * scale), int(bounds.height() * scale)));
        const QPoint onLine(int((20 - bounds.left()) * scale), int((0 - bounds.top()) * scale));
        QCOMPARE(QColor::fromRgba(raster.pixel(onLine)), QColor(255, 0, 0));
        // The line reaches only 1 unit to each side, so 2 units away is empty.
        QCOMPARE(alphaAt(raster, bounds, scale, {20, 2}), 0);
        QCOMPARE(alphaAt(raster, bounds, scale, {-0.5, 0}), 0); // flat cap: nothing past the end
    }

    void rasterSizeIsCapped_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        // The longer side is limited to 2048 and the other shrinks with it, cut down to a whole
        // pixel. For 5000 x 100 the factor is 0.4096, and 40.96 becomes 40.
        QTest::addColumn<QSize>("size");
        // Bounds are the path grown by width / 2 + 5 on every side.
        QTest::newRow("5000 x 100 at scale 1") << QList<QPointF>{{0, 0}, {4980, 80}} << 10.0 << 1.0 << QSize(2048, 40);
        QTest::newRow("3000 x 3000") << QList<QPointF>{{0, 0}, {2980, 2980}} << 10.0 << 1.0 << QSize(2048, 2048);
        // Bounds of 10.1 units at scale 0.02 are about 0.2 pixels, which is raised to the minimum
        // of 1.
        QTest::newRow("tiny") << QList<QPointF>{{0, 0}} << 0.1 << 0.02 << QSize(1, 1);
        // Bounds of 22 x 12 are far below the limit, so the scale applies in full.
        QTest::newRow("small at scale 2") << QList<QPointF>{{0, 0}, {10, 0}} << 2.0 << 2.0 << QSize(44, 24);
        // The margin swamps the 10 units of path, so the bounds are practically square. Such a
        // size does not fit an int and has to be limited while it is still a double.
        QTest::newRow("1e300 wide pen") << QList<QPointF>{{0, 0}, {10, 0}} << 1e300 << 1.0 << QSize(2048, 2048);
        QTest::newRow("huge scale") << QList<QPointF>{{0, 0}, {10, 10}} << 2.0 << 1e300 << QSize(2048, 2048);
    }
    void rasterSizeIsCapped()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(QSize, size);
        DrawItem stroke(width, Qt::white, Qt::SolidLine, Qt::RoundCap);
        stroke.setPoints(points);
        const QImage raster = stroke.renderToImage(scale);
        QCOMPARE(raster.size(), size);
        QCOMPARE(raster.format(), QImage::Format_ARGB32_Premultiplied);
    }

    void hitShapeFollowsTheLineNotTheBounds()
    {
        DrawItem stroke(1, Qt::white, Qt::SolidLine, Qt::RoundCap);
        stroke.setPoints({{0, 0}, {100, 100}});
        const QPainterPath hit = stroke.hitShape();
        // The hit band reaches 5.5 units to each side. (50, 54) is about 2.8 from the diagonal,
        // (80, 20) about 42. shape() still covers the whole bounds, so it cannot tell these two
        // apart.
        QVERIFY(hit.contains(QPointF(50, 50)));
        QVERIFY(hit.contains(QPointF(50, 54))); // within (1 + 10) / 2 of the line
        QVERIFY(!hit.contains(QPointF(80, 20))); // inside the bounds, far from the line
        QVERIFY(stroke.shape().contains(QPointF(80, 20)));
    }

    void aDotCanBeHit()
    {
        DrawItem stroke(4, Qt::white, Qt::SolidLine, Qt::RoundCap);
        stroke.setPoints({{0, 0}});
        const QPainterPath hit = stroke.hitShape();
        QVERIFY(hit.contains(QPointF(0, 0)));
        // The reach is (4 + 10) / 2 = 7, so a click 5 units away hits although the painted dot
        // ends at 2, while 9 misses.
        QVERIFY(hit.contains(QPointF(5, 0)));
        QVERIFY(!hit.contains(QPointF(9, 0)));
    }

    void selectedStrokeShowsItsBoundsInBlue()
    {
        DrawItem stroke(2, Qt::white, Qt::SolidLine, Qt::RoundCap);
        stroke.setPoints({{10, 10}, {30, 10}});
        QImage canvas(60, 40, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        QStyleOptionGraphicsItem option;
        // paint() takes the selection from the option; the item itself is never selected here.
        option.state = QStyle::State_Selected;
        stroke.paint(&painter, &option, nullptr);
        // The painter must be finished before the pixels are read and before another one opens on
        // the same image.
        painter.end();
        // Bounds (4, 4) - (36, 16): the mark lies on its edge, not on the stroke.
        const QRect mark = stroke.boundingRect().toRect();
        // The hairline straddles the pixel edge, so it is half covered: accent blue, part alpha.
        const QColor edge = QColor::fromRgba(canvas.pixel(mark.left(), mark.center().y()));
        QVERIFY2(edge.alpha() > 60 && edge.red() < 4 && std::abs(edge.green() - 120) < 4
                     && std::abs(edge.blue() - 215) < 4,
                 qPrintable(edge.name(QColor::HexArgb)));
        // fromRgb ignores alpha, so this compares only the colour of the stroke.
        QCOMPARE(QColor::fromRgb(canvas.pixel(20, 10)), QColor(Qt::white));

        option.state = QStyle::State_None;
        // Without clearing, the mark from the first pass would still be there and the last check
        // would fail.
        canvas.fill(Qt::transparent);
        QPainter plain(&canvas);
        stroke.paint(&plain, &option, nullptr);
        plain.end();
        QCOMPARE(qAlpha(canvas.pixel(mark.left(), mark.center().y())), 0);
    }

    void copyKeepsPointsAndStylesWithAFreshSerial()
    {
        DrawItem stroke(6, QColor(1, 2, 3, 4), Qt::DotLine, Qt::SquareCap);
        stroke.setPoints({{0, 0}, {5, 5}, {10, 0}});
        stroke.setPos(7, 8);
        DrawItem copy(stroke);
        QCOMPARE(copy.points, stroke.points);
        QCOMPARE(copy.path, stroke.path);
        QCOMPARE(copy.strokeWidth, 6.0);
        QCOMPARE(copy.color, QColor(1, 2, 3, 4));
        QCOMPARE(copy.penStyle, int(Qt::DotLine));
        QCOMPARE(copy.capStyle, int(Qt::SquareCap));
        QCOMPARE(copy.boundingRect(), stroke.boundingRect());
        QCOMPARE(copy.contentSerial(), 0);
        // Shows that the source had a serial above zero, so the 0 in the copy is a fresh start and
        // not a copied value.
        QVERIFY(stroke.contentSerial() > 0);
        QVERIFY(copy.uuid != stroke.uuid);
        QVERIFY(!copy.scene());
    }
};

// As the Q_OBJECT class is defined in this source file, its moc output is included after it.
CORVANA_TEST_MAIN(TestDrawItem)
#include "tst_drawitem.moc"
