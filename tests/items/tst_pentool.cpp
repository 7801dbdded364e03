/*
 * Drives the freehand pen by calling beginStroke, extendStroke and finishStroke directly with
 * scene points, then reads the resulting stroke item. Board provides the view whose scale relates
 * scene units to screen pixels, and the tool must be given such a view through activate before a
 * stroke can begin. The two flags passed with a sample are grid snapping and Shift; they decide
 * whether the point is smoothed, taken as given or held to an axis. QSettings is shared state: a
 * new PenTool reads its defaults there and the setters write them back.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "items/PenTool.h"
#include "items/StrokeSmoother.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QSettings>

namespace {

// A view over a scene at a chosen zoom, as the pen tool sees the canvas.
struct Board
{
    // The scene is far larger than the view, which spans 1600 by 1200 units at zoom 0.5, the
    // smallest used here, so centring on the origin never meets the scene's edge. Declared before
    // the view, it also outlives it.
    QGraphicsScene scene{-5000, -5000, 10000, 10000};
    QGraphicsView view{&scene};

    explicit Board(double zoom = 1)
    {
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(800, 600);
        // Scale comes before centring, because centerOn works out its scroll position from the
        // transform in force.
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.centerOn(0, 0);
    }
};

// Stroke points are relative to the item, which sits at the stroke's first point. Mapping them to
// the scene makes them comparable with the samples passed in and with rawPoints.
QList<QPointF> sceneOf(const DrawItem *stroke)
{
    QList<QPointF> result;
    for (const QPointF &p : stroke->points)
        result.append(stroke->mapToScene(p));
    return result;
}

} // namespace

class TestPenTool : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each test and each data row, so a width or colour written by one
    // test cannot become the default of the next.
    void init()
    {
        QSettings().clear();
    }

    void smootherFollowsAFractionOfEachSample()
    {
        StrokeSmoother smoother(0.25);
        QCOMPARE(smoother.filter(QPointF(8, 8)), QPointF(8, 8)); // the first passes unchanged
        // A quarter of the way from (8, 8) to (16, 0): 8 + 0.25 * 8 = 10 and 8 - 0.25 * 8 = 6.
        QCOMPARE(smoother.filter(QPointF(16, 0)), QPointF(10, 6));
        smoother.reset();
        // After a reset the sample passes unchanged again; without it the result would be pulled
        // towards (10, 6) and come out as (6.5, 5).
        QCOMPARE(smoother.filter(QPointF(-4, 2)), QPointF(-4, 2));
        // The factor is held within 0.01 to 1. At 0 the output would never leave the first sample,
        // above 1 it would overshoot.
        QCOMPARE(StrokeSmoother(5).factor, 1.0);
        QCOMPARE(StrokeSmoother(0).factor, 0.01);
    }

    // A pass puts two points on each of the n - 1 segments and keeps both ends, which makes 2(n -
    // 1) + 2 = 2n: 3 becomes 6, then 12. Fewer than three points have no corner to cut and are
    // returned as they are.
    void cornerCuttingDoublesThePointsPerPass_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("passes");
        QTest::addColumn<int>("expected");
        QTest::newRow("3 points, 1 pass") << 3 << 1 << 6;
        QTest::newRow("3 points, 2 passes") << 3 << 2 << 12;
        QTest::newRow("5 points, 2 passes") << 5 << 2 << 20;
        QTest::newRow("2 points stay") << 2 << 2 << 2;
        QTest::newRow("no passes") << 4 << 0 << 4;
    }
    void cornerCuttingDoublesThePointsPerPass()
    {
        QFETCH(int, count);
        QFETCH(int, passes);
        QFETCH(int, expected);
        QList<QPointF> points;
        // A zigzag: for three points (0, 0), (10, 10), (20, 0).
        for (int i = 0; i < count; ++i)
            points.append(QPointF(i * 10, (i % 2) * 10));
        const QList<QPointF> cut = subdivideStroke(points, passes);
        QCOMPARE(cut.size(), expected);
        QCOMPARE(cut.front(), points.front());
        QCOMPARE(cut.back(), points.back());
        // The new points lie at a quarter and three quarters of each segment, so (0, 0) to (10,
        // 10) gives (2.5, 2.5) and (7.5, 7.5), and the corner at (10, 10) itself disappears.
        if (passes == 1 && count == 3)
            QCOMPARE(cut, (QList<QPointF>{{0, 0}, {2.5, 2.5}, {7.5, 7.5}, {12.5, 7.5}, {17.5, 2.5}, {20, 0}}));
    }

    void penDefaultsComeFromTheSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("width");
        QTest::newRow("missing: 7") << QVariant() << 7.0;
        QTest::newRow("80 -> 50") << QVariant(80.0) << 50.0;
        QTest::newRow("0 -> 1") << QVariant(0.0) << 1.0;
        QTest::newRow("12.5") << QVariant(12.5) << 12.5;
    }
    void penDefaultsComeFromTheSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, width);
        // The value has to be stored before the tool is constructed, as the constructor reads it.
        // An invalid variant means the key is left unwritten.
        if (stored.isValid())
            QSettings().setValue(QStringLiteral("draw/strokeWidth"), stored);
        PenTool pen;
        QCOMPARE(pen.width, width);
        QCOMPARE(pen.color, QColor(0x77, 0xBB, 0xFF));
        // The numbers are Qt::SolidLine (1) and Qt::RoundCap (32).
        QCOMPARE(pen.penStyle, 1);
        QCOMPARE(pen.capStyle, 32);
    }

    void settersWriteTheSettings()
    {
        PenTool pen;
        // Above the upper limit of 50, so the limit and not 70 must reach the settings.
        pen.setStrokeWidth(70);
        pen.setStrokeColor(QColor(0x11, 0x22, 0x33, 0x44));
        pen.setPenStyle(Qt::DashLine);
        pen.setCapStyle(Qt::FlatCap);
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("draw/strokeWidth")).toDouble(), 50.0);
        // Colours are stored as text with alpha first, which keeps the transparency: 0x44 leads,
        // then 11, 22, 33.
        QCOMPARE(settings.value(QStringLiteral("draw/strokeColor")).toString(), QStringLiteral("#44112233"));
        QCOMPARE(settings.value(QStringLiteral("draw/penStyle")).toInt(), int(Qt::DashLine));
        QCOMPARE(settings.value(QStringLiteral("draw/capStyle")).toInt(), int(Qt::FlatCap));
        PenTool again;
        QCOMPARE(again.color, QColor(0x11, 0x22, 0x33, 0x44));
        QCOMPARE(again.width, 50.0);
    }

    void withoutAViewNothingIsDrawn()
    {
        PenTool pen;
        QVERIFY(!pen.beginStroke(QPointF(0, 0), false, false));
        QVERIFY(!pen.finishStroke());
    }

    void clickMakesADotShapedByTheCap_data()
    {
        QTest::addColumn<int>("cap");
        QTest::addColumn<bool>("cornerPainted");
        QTest::newRow("round") << int(Qt::RoundCap) << false;
        QTest::newRow("square") << int(Qt::SquareCap) << true;
    }
    // Press and release without a move leave a single point, and the cap alone gives the dot its
    // form.
    void clickMakesADotShapedByTheCap()
    {
        QFETCH(int, cap);
        QFETCH(bool, cornerPainted);
        Board board;
        PenTool pen;
        pen.setStrokeWidth(20);
        pen.setCapStyle(cap);
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(40, 30), false, false);
        QVERIFY(stroke);
        QCOMPARE(stroke->scene(), &board.scene);
        QCOMPARE(pen.finishStroke(), stroke);
        QCOMPARE(stroke->points.size(), 1);
        QCOMPARE(stroke->pos(), QPointF(40, 30));
        const QImage dot = stroke->renderToImage(4);
        const QRectF bounds = stroke->boundingRect(); // (-15, -15, 30, 30)
        // Turns an item point into a pixel of the raster drawn at 4 pixels per unit: (0, 0) is 15
        // units from the bounds' corner and so lands on pixel (60, 60).
        auto alphaAt = [&](QPointF p) {
            return qAlpha(dot.pixel(int((p.x() - bounds.left()) * 4), int((p.y() - bounds.top()) * 4)));
        };
        QCOMPARE(alphaAt({0, 0}), 255);
        // With width 20 the round dot has radius 10. The point (8.5, 8.5) is about 12 units from
        // the centre, outside the disc but inside the square, while (11, 0) lies outside both.
        QCOMPARE(alphaAt({8.5, 8.5}) > 200, cornerPainted);
        QCOMPARE(alphaAt({11, 0}), 0);
    }

    void widthIsScreenPixelsAtTheZoomOfDrawing()
    {
        Board board(2);
        PenTool pen;
        pen.setStrokeWidth(10);
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, false);
        // 10 screen pixels at zoom 2 are 5 scene units; the item keeps the width in scene units.
        QCOMPARE(stroke->strokeWidth, 5.0);
        pen.setStrokeWidth(20); // applies to the next stroke only
        QCOMPARE(stroke->strokeWidth, 5.0);
        pen.finishStroke();
        QCOMPARE(pen.beginStroke(QPointF(50, 0), false, false)->strokeWidth, 10.0);
        pen.finishStroke();
    }

    // The distance is taken in screen pixels, as scene distance times zoom, and a sample under 2
    // is dropped. One unit right and one down at zoom 1 is about 1.4 pixels and goes; one unit at
    // zoom 2 is exactly 2 and stays.
    void samplesCloserThanTwoPixelsAreDropped_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("move");
        QTest::addColumn<int>("points");
        QTest::newRow("1 px right") << 1.0 << QPointF(1, 0) << 1;
        QTest::newRow("1 px right, 1 px down") << 1.0 << QPointF(1, 1) << 1;
        QTest::newRow("2 px right") << 1.0 << QPointF(2, 0) << 2;
        QTest::newRow("zoom 2: 1 unit is 2 px") << 2.0 << QPointF(1, 0) << 2;
        QTest::newRow("zoom 0.5: 2 units are 1 px") << 0.5 << QPointF(2, 0) << 1;
    }
    void samplesCloserThanTwoPixelsAreDropped()
    {
        QFETCH(double, zoom);
        QFETCH(QPointF, move);
        QFETCH(int, points);
        Board board(zoom);
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, false);
        pen.extendStroke(move, false, false);
        // The press already counts as one point, so 1 means the move was dropped. The item's list
        // and the raw list must agree.
        QCOMPARE(stroke->points.size(), points);
        QCOMPARE(pen.rawPoints.size(), points);
        pen.finishStroke();
    }

    void threeRawPointsBecomeTwelve()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, false);
        pen.extendStroke(QPointF(40, 0), false, false);
        pen.extendStroke(QPointF(80, 40), false, false);
        QCOMPARE(stroke->points.size(), 3);
        // Copied before finishing, so that the uncut points are at hand for the comparison below.
        const QList<QPointF> raw = pen.rawPoints;
        QCOMPARE(raw[1], QPointF(10, 0)); // a quarter of the way towards each sample
        QCOMPARE(pen.finishStroke(), stroke);
        // Cutting happens at the finish, not during the drag: two passes take 3 points to 6 and
        // then 12.
        QCOMPARE(stroke->points.size(), 12);
        const QList<QPointF> drawn = sceneOf(stroke);
        QCOMPARE(drawn.front(), raw.front());
        QCOMPARE(drawn.back(), raw.back());
        QCOMPARE(drawn, subdivideStroke(raw, 2));
    }

    void twoRawPointsAreNotCut()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, false);
        pen.extendStroke(QPointF(40, 0), false, false);
        pen.finishStroke();
        QCOMPARE(stroke->points.size(), 2);
    }

    // Snapped samples are neither smoothed nor cut. The corners have to come out exactly on the
    // given points; two cutting passes would have turned the four points into sixteen.
    void gridSnappedStrokesStayStraight()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), true, false);
        pen.extendStroke(QPointF(20, 0), true, false);
        pen.extendStroke(QPointF(20, 20), true, false);
        pen.extendStroke(QPointF(40, 20), true, false);
        pen.finishStroke();
        QCOMPARE(sceneOf(stroke), (QList<QPointF>{{0, 0}, {20, 0}, {20, 20}, {40, 20}}));
    }

    // While the lock is pending, the larger of the two offsets from the press decides the axis
    // anew for each sample, so (3, 1) gives (3, 0) but (3, 6) gives (0, 6). Once locked, (12, 60)
    // still gives (12, 0), although its vertical offset is larger.
    void shiftLocksAnAxisAfterEightPixels()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, true);
        // Within 8 px every sample follows its own dominant direction.
        pen.extendStroke(QPointF(3, 1), false, true);
        QCOMPARE(sceneOf(stroke).back(), QPointF(3, 0));
        pen.extendStroke(QPointF(3, 6), false, true);
        QCOMPARE(sceneOf(stroke).back(), QPointF(0, 6));
        QCOMPARE(pen.axisLock, int(PenTool::LockPending));
        // 10 px away, mostly sideways: horizontal from now on.
        pen.extendStroke(QPointF(10, 9), false, true);
        QCOMPARE(pen.axisLock, int(PenTool::LockHorizontal));
        pen.extendStroke(QPointF(12, 60), false, true);
        QCOMPARE(sceneOf(stroke).back(), QPointF(12, 0));
        pen.finishStroke();
    }

    void shiftSegmentCoversTheWholeStretch()
    {
        // Anchor at x = 0, right to 100, back to -50: one line over -50 .. 100 ending at -50.
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, true);
        // The height wobbles between 3 and -2 to show that the locked axis removes it.
        for (int x = 10; x <= 100; x += 10)
            pen.extendStroke(QPointF(x, (x % 20) ? 3 : -2), false, true);
        for (int x = 90; x >= -50; x -= 10)
            pen.extendStroke(QPointF(x, 4), false, true);
        QCOMPARE(pen.finishStroke(), stroke);
        // The 25 samples collapse into the anchor, the two extremes -50 and 100, and the current
        // end. The extremes are kept because the pointer turned back and the stretch out to 100
        // would otherwise be lost.
        const QList<QPointF> drawn = sceneOf(stroke);
        QCOMPARE(drawn, (QList<QPointF>{{0, 0}, {-50, 0}, {100, 0}, {-50, 0}}));
    }

    void releasingShiftContinuesFromTheConstrainedPoint()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *stroke = pen.beginStroke(QPointF(0, 0), false, false);
        for (int x = 10; x <= 100; x += 10)
            pen.extendStroke(QPointF(x, 3), false, true);
        const QPointF constrained = sceneOf(stroke).back();
        // Smoothing has to go on from the constrained end near (100, 0): a quarter step towards
        // (104, 4) is about 1.4 units long. Resuming from the press point would jump back some 74
        // units, and taking the sample unsmoothed would move 5.7, so the limit of 5 catches both.
        pen.extendStroke(QPointF(104, 4), false, false);
        const QPointF next = sceneOf(stroke).back();
        QVERIFY2(QLineF(constrained, next).length() < 5,
                 qPrintable(QStringLiteral("jumped from (%1, %2) to (%3, %4)")
                                .arg(constrained.x()).arg(constrained.y()).arg(next.x()).arg(next.y())));
        pen.finishStroke();
        QVERIFY(stroke->points.size() < 12); // straight parts: never corner-cut
    }

    void shiftAtThePressContinuesTheLastStroke()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        DrawItem *first = pen.beginStroke(QPointF(0, 0), false, false);
        pen.extendStroke(QPointF(30, 0), false, false);
        pen.finishStroke();
        // The drawn end, not the pointer: smoothing leaves it at (7.5, 0) for a sample at (30, 0).
        const QPointF end = sceneOf(first).back();

        DrawItem *second = pen.beginStroke(QPointF(60, 60), false, true);
        QCOMPARE(second->pos(), end);
        pen.extendStroke(QPointF(70, 70), false, false);
        pen.extendStroke(QPointF(80, 60), false, false);
        pen.finishStroke();
        const QList<QPointF> drawn = sceneOf(second);
        // The joined end, the press point and two samples. The straight joint keeps the whole
        // stroke from being cut.
        QCOMPARE(drawn.size(), 4); // never corner-cut
        QCOMPARE(drawn[0], end);
        QCOMPARE(drawn[1], QPointF(60, 60));

        // Entering the tool again forgets the last end.
        pen.activate(&board.view);
        DrawItem *fresh = pen.beginStroke(QPointF(200, 200), false, true);
        QCOMPARE(fresh->pos(), QPointF(200, 200));
        QCOMPARE(fresh->points.size(), 1);
        pen.finishStroke();
    }

    void onTheBoardStrokesGoOnTopAndLeaveThroughTheCanvas()
    {
        ImageCanvas canvas;
        // ImageCanvas has a data member named scene that hides QGraphicsView::scene(), so the base
        // reference is used to call the function.
        QGraphicsView &view = canvas;
        QImage pixels(16, 16, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkRed);
        auto *image = new MovableImageItem(pixels);
        canvas.addItem(image);
        image->setZValue(700000);
        PenTool pen;
        pen.activate(&canvas);
        QPointer<DrawItem> stroke = pen.beginStroke(QPointF(0, 0), false, false);
        QVERIFY(stroke);
        QCOMPARE(stroke->scene(), view.scene());
        QCOMPARE(stroke->zValue(), 700001.0); // above every board item
        pen.extendStroke(QPointF(30, 0), false, false);
        pen.deactivate(); // e.g. Escape: the stroke leaves the board and is deleted
        QVERIFY(stroke.isNull());
        QCOMPARE(view.scene()->items().size(), 1);
    }

    void deactivatingDiscardsTheStrokeInProgress()
    {
        Board board;
        PenTool pen;
        pen.activate(&board.view);
        // A QPointer turns null when its object is deleted, which tells deletion apart from mere
        // removal from the scene.
        QPointer<DrawItem> stroke = pen.beginStroke(QPointF(0, 0), false, false);
        pen.extendStroke(QPointF(20, 0), false, false);
        QCOMPARE(board.scene.items().size(), 1);
        pen.deactivate();
        QVERIFY(stroke.isNull());
        QVERIFY(board.scene.items().isEmpty());
        QVERIFY(!pen.active);
        QVERIFY(!pen.view);
        QVERIFY(!pen.finishStroke());
    }
};

CORVANA_TEST_MAIN(TestPenTool)
#include "tst_pentool.moc"
