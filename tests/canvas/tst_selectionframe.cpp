/*
 * Tests the geometry of SelectionFrame: when a selection makes a frame, where its box lies and
 * which handle a viewport point hits. The tests of rebuild() put selected items into one shared
 * scene and let the frame read the selection from there; the others take plainFrame() and set the
 * fields they need. Positions are in scene coordinates, and the transform passed to a query
 * carries the zoom. Qt Test runs cleanup() after every test and data row, so no selection reaches
 * the next.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "canvas/SelectionFrame.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>

#include <memory>

namespace {

using H = SelectionHandle;

// An unrotated frame over scene (0, 0)-(100, 50).
SelectionFrame plainFrame()
{
    SelectionFrame f;
    f.rect = QRectF(0, 0, 100, 50);
    f.valid = true;
    return f;
}

QTransform zoom(double s)
{
    return QTransform::fromScale(s, s);
}

} // namespace

class TestSelectionFrame : public QObject
{
    Q_OBJECT
private:
    QGraphicsScene scene;

    // The item is selected after it joins the scene, so that the scene's selection holds it. The
    // scene then owns it, and cleanup() deletes it.
    KindItem *addItem(KindItem::Kind kind, QPointF pos, double rotation, QSize size = QSize(100, 50))
    {
        auto *item = new KindItem(kind, size);
        item->setPos(pos);
        item->setRotation(rotation);
        scene.addItem(item);
        item->setSelected(true);
        return item;
    }

private slots:
    void cleanup() { scene.clear(); }

    void meanAngle_data()
    {
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::addColumn<double>("angle");
        QTest::newRow("fuzzy equal") << 10.0 << 10.0000000000001 << 10.0;
        QTest::newRow("mean") << 10.0 << 30.0 << 20.0;
        // Results are brought to the turn around zero: 350 becomes 350 - 360 = -10, and the mean
        // of 170 and 230 is 200, which becomes -160.
        QTest::newRow("normalised") << 350.0 << 350.0 << -10.0;
        QTest::newRow("both zero") << 0.0 << 0.0 << 0.0;
        QTest::newRow("mean over 180") << 170.0 << 230.0 << -160.0;
        // 1e20 = 280 (mod 360): a turn at a time, the angle would never come down.
        QTest::newRow("far beyond one turn") << 1e20 << 1e20 << -80.0;
    }
    void meanAngle()
    {
        QFETCH(double, first);
        QFETCH(double, second);
        QFETCH(double, angle);
        QList<KindItem *> items{addItem(KindItem::Still, QPointF(0, 0), first),
                                addItem(KindItem::Still, QPointF(40, 80), second)};
        SelectionFrame f;
        f.rebuild(&scene);
        QVERIFY(f.valid);
        QCOMPARE(f.angle, angle);

        // The box holds every corner of every item, measured along its own axes.
        const QPointF centre = f.rect.center();
        for (KindItem *item : items) {
            for (const QPointF &corner : item->mapToScene(item->boundingRect())) {
                // The outermost corners lie exactly on the border, where rounding could put them
                // outside. Pulling each one a millionth of the way to the centre absorbs the
                // rounding but not a box that is really too small.
                const QPointF inward = corner + (centre - corner) * 1e-6;
                QVERIFY2(f.contains(inward), qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
            }
        }
    }

    void emptyOrForeignSelectionHasNoFrame()
    {
        // Starts from a valid frame, so the test fails if rebuild() leaves old values in place
        // when nothing is selected.
        SelectionFrame f = plainFrame();
        f.rebuild(&scene);
        QVERIFY(!f.valid);
        QVERIFY(f.rect.isNull());
        QCOMPARE(f.hitTest(QPointF(0, 0), QTransform(), false), H::None);
        QVERIFY(f.handleRects(QTransform()).isEmpty());

        auto *foreign = scene.addRect(0, 0, 10, 10);
        foreign->setFlag(QGraphicsItem::ItemIsSelectable);
        foreign->setSelected(true);
        f.rebuild(&scene);
        QVERIFY(!f.valid);
    }

    void selectedGroupFramesItsSelectedMembers()
    {
        ImageCanvas canvas;
        auto *group = new GroupItem(&canvas);
        auto *inner = new GroupItem(&canvas);
        scene.addItem(group);
        KindItem *text = addItem(KindItem::Text, QPointF(0, 0), 0);
        KindItem *image = addItem(KindItem::Still, QPointF(300, 0), 0);
        group->addItem(text);
        group->addItem(inner);
        inner->addItem(image);
        // The outer group is laid out again after the inner one, whose new area can change what
        // the outer has to cover.
        group->relayoutNow();
        inner->relayoutNow();
        group->relayoutNow();
        group->setSelected(true);
        inner->setSelected(true);

        SelectionFrame f;
        f.rebuild(&scene);
        // The member text is carried by its group: no wrap handle for it. The inner group
        // still counts as a frame item of its own.
        QVERIFY(!f.hasWrapHandle);
        const QRectF expected = group->sceneBoundingRect() | inner->sceneBoundingRect();
        QCOMPARE(f.rect, expected);
        // The groups were made with a pointer to the local canvas, which is gone when this method
        // returns, while cleanup() clears the scene only after that. So they are deleted here.
        scene.removeItem(group);
        delete group;
    }

    void singleTextGetsTheWrapHandle()
    {
        addItem(KindItem::Text, QPointF(0, 0), 0, QSize(200, 40));
        SelectionFrame f;
        f.rebuild(&scene);
        QVERIFY(f.hasWrapHandle);
        QCOMPARE(f.wrapHandle, QPointF(200, 20));
        QVERIFY(!f.hasLinkBadge);
        QCOMPARE(f.hitTest(QPointF(205, 20), QTransform(), false), H::TextWrap);
        QCOMPARE(f.pointHandleRects(QTransform()), QList<QRectF>{QRectF(194, 14, 12, 12)});
        // The wrap handle sits on the right edge, which then has no grip.
        const QList<EdgeGrip> grips = f.edgeGrips(zoom(2));
        // Zoom 2 makes the left edge 80 px high. At zoom 1 it would be 40 px, less than the 50 px
        // sides that have no grip in gripsOnlyOnLongEdges().
        QCOMPARE(grips.size(), 3);
        for (const EdgeGrip &g : grips)
            QVERIFY(g.normal != QPointF(1, 0));
    }

    // Frame over scene (0, 0)-(100, 50) seen at zoom 2: the box spans viewport pixels
    // (0, 0)-(200, 100); every distance below is in viewport pixels.
    void handleZones_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("wide");
        QTest::addColumn<int>("handle");
        // The corner zone reaches less far inwards than outwards: (5, 5) is about 7 px from the
        // corner and hits it, while (12, 0.5) already belongs to the edge. Outside, 18 px still
        // counts as the corner.
        QTest::newRow("inside, 7 px from corner") << QPointF(5, 5) << false << int(H::TopLeft);
        QTest::newRow("inside, 12 px from corner, on the edge") << QPointF(12, 0.5) << false << int(H::TopEdge);
        QTest::newRow("20 px outside a corner, wide") << QPointF(-20, 0) << true << int(H::TopLeft);
        // Beyond the corner zone comes the rotation zone, here from 20 px to 42 px. With wide set
        // both reach further: 20 px is still the corner, and rotation lasts to 63 px.
        QTest::newRow("20 px outside a corner") << QPointF(-20, 0) << false << int(H::RotateTopLeft);
        QTest::newRow("18 px outside a corner") << QPointF(-18, 0) << false << int(H::TopLeft);
        QTest::newRow("42 px outside") << QPointF(-42, 0) << false << int(H::RotateTopLeft);
        QTest::newRow("43 px outside") << QPointF(-43, 0) << false << int(H::None);
        QTest::newRow("63 px outside, wide") << QPointF(-63, 0) << true << int(H::RotateTopLeft);
        QTest::newRow("64 px outside, wide") << QPointF(-64, 0) << true << int(H::None);
        QTest::newRow("top right rotation") << QPointF(230, 0) << false << int(H::RotateTopRight);
        QTest::newRow("bottom left rotation") << QPointF(-30, 100) << false << int(H::RotateBottomLeft);
        QTest::newRow("bottom right corner") << QPointF(215, 100) << false << int(H::BottomRight);
        QTest::newRow("top edge outside") << QPointF(100, -15) << false << int(H::TopEdge);
        QTest::newRow("beyond the top edge") << QPointF(100, -19) << false << int(H::None);
        QTest::newRow("top edge, wide") << QPointF(100, -25) << true << int(H::TopEdge);
        // The bottom edge is at y = 100, so 92 is 8 px inside and hits, while 90 is 10 px inside
        // and does not.
        QTest::newRow("bottom edge inside") << QPointF(100, 92) << false << int(H::BottomEdge);
        QTest::newRow("too far inside") << QPointF(100, 90) << false << int(H::None);
        QTest::newRow("left edge") << QPointF(3, 50) << false << int(H::LeftEdge);
        QTest::newRow("right edge") << QPointF(197, 50) << false << int(H::RightEdge);
        QTest::newRow("centre") << QPointF(100, 50) << false << int(H::None);
    }
    void handleZones()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, wide);
        QFETCH(int, handle);
        QCOMPARE(int(plainFrame().hitTest(point, zoom(2), wide)), handle);
    }

    void rotatedFrameRotatesItsHandles()
    {
        SelectionFrame f = plainFrame();
        f.angle = 90;
        QPointF tl, tr, bl, br;
        f.corners(tl, tr, bl, br);
        // The box turns about its centre (50, 25). The top left corner is (-50, -25) from there; a
        // quarter turn with y pointing down maps (x, y) to (-y, x), which gives (25, -50) and so
        // the scene point (75, -25).
        QCOMPARE(tl, QPointF(75, -25));
        QCOMPARE(br, QPointF(25, 75));
        QCOMPARE(f.hitTest(QPointF(75, -25), QTransform(), false), H::TopLeft);
        // 20 px beyond the rotated top-left corner, along the rotated top edge (now +y).
        QCOMPARE(f.hitTest(QPointF(75, -45), QTransform(), false), H::RotateTopLeft);
        // The turned box spans x 25 to 75 and y -25 to 75. Without the angle both answers would be
        // the other way round.
        QVERIFY(f.contains(QPointF(50, 60)));
        QVERIFY(!f.contains(QPointF(90, 25)));
    }

    void handlesKeepTheirScreenSize()
    {
        const SelectionFrame f = plainFrame();
        for (double s : {0.25, 1.0, 4.0}) {
            const QList<QRectF> rects = f.handleRects(zoom(s));
            QCOMPARE(rects.size(), 4);
            QCOMPARE(rects[0], QRectF(-6, -6, 12, 12));
            QCOMPARE(rects[3], QRectF(100 * s - 6, 50 * s - 6, 12, 12));
        }
        SelectionFrame arrow = f;
        arrow.isArrow = true;
        arrow.arrowStart = QPointF(10, 10);
        arrow.arrowEnd = QPointF(90, 40);
        // The two arrow ends follow the four corners, the end point last: (90, 40) at zoom 2 is
        // (180, 80), and 6 px less gives (174, 74).
        QCOMPARE(arrow.handleRects(zoom(2)).size(), 6);
        QCOMPARE(arrow.handleRects(zoom(2))[5], QRectF(174, 74, 12, 12));
        QVERIFY(arrow.edgeGrips(zoom(2)).isEmpty());
        QCOMPARE(arrow.hitTest(QPointF(180 + 14, 80), zoom(2), false), H::ArrowEnd);
        // An arrow's frame has no edge zones.
        QCOMPARE(arrow.hitTest(QPointF(100, -15), zoom(2), false), H::None);
    }

    void gripsOnlyOnLongEdges()
    {
        const SelectionFrame f = plainFrame();
        // At zoom 1 the short sides are 50 px: only top and bottom have grips.
        QList<EdgeGrip> grips = f.edgeGrips(zoom(1));
        QCOMPARE(grips.size(), 2);
        // The grip is 18 px long and centred on the edge: 50 - 9 = 41 to 50 + 9 = 59.
        QCOMPARE(grips[0].start, QPointF(41, 0));
        QCOMPARE(grips[0].end, QPointF(59, 0));
        QCOMPARE(grips[0].normal, QPointF(0, -1));
        QCOMPARE(grips[1].normal, QPointF(0, 1));
        // 1.3 * 50 = 65 px is long enough for the short sides too. The order is top, bottom, left,
        // right, and each normal points out of the box.
        grips = f.edgeGrips(zoom(1.3));
        QCOMPARE(grips.size(), 4);
        QCOMPARE(grips[2].normal, QPointF(-1, 0));
        QCOMPARE(grips[3].normal, QPointF(1, 0));
        // A short edge without a grip is still hit-tested.
        QCOMPARE(f.hitTest(QPointF(2, 25), zoom(1), false), H::LeftEdge);
    }

    void pivotOfEachHandle_data()
    {
        QTest::addColumn<int>("handle");
        QTest::addColumn<QPointF>("pivot");
        // A corner gives the corner diagonally opposite, an edge the middle of the opposite edge.
        // Rotation handles, and an arrow end on a frame that is no arrow, give the centre (50,
        // 25).
        QTest::newRow("top left") << int(H::TopLeft) << QPointF(100, 50);
        QTest::newRow("top right") << int(H::TopRight) << QPointF(0, 50);
        QTest::newRow("bottom left") << int(H::BottomLeft) << QPointF(100, 0);
        QTest::newRow("bottom right") << int(H::BottomRight) << QPointF(0, 0);
        QTest::newRow("top edge") << int(H::TopEdge) << QPointF(50, 50);
        QTest::newRow("bottom edge") << int(H::BottomEdge) << QPointF(50, 0);
        QTest::newRow("left edge") << int(H::LeftEdge) << QPointF(100, 25);
        QTest::newRow("right edge") << int(H::RightEdge) << QPointF(0, 25);
        QTest::newRow("rotation") << int(H::RotateBottomLeft) << QPointF(50, 25);
        QTest::newRow("arrow end without arrow") << int(H::ArrowEnd) << QPointF(50, 25);
    }
    void pivotOfEachHandle()
    {
        QFETCH(int, handle);
        QFETCH(QPointF, pivot);
        QCOMPARE(plainFrame().handlePoint(handle), pivot);
    }

    void cropTargetReplacesTheBoxAlongTheFrameAxes()
    {
        SelectionFrame f = plainFrame();
        // An empty polygon changes nothing. The next one replaces the box; a union would have kept
        // the larger old one. A target without width makes the frame invalid.
        f.addCropTarget(QPolygonF());
        QCOMPARE(f.rect, QRectF(0, 0, 100, 50));
        f.addCropTarget(QPolygonF(QRectF(10, 10, 30, 20)));
        QCOMPARE(f.rect, QRectF(10, 10, 30, 20));
        QVERIFY(f.valid);
        f.addCropTarget(QPolygonF(QRectF(10, 10, 0, 20)));
        QVERIFY(!f.valid);
    }

    void linkBadgeSitsOutOnTheDiagonal()
    {
        SelectionFrame f = plainFrame();
        f.hasLinkBadge = true;
        f.linkBadgeAnchor = QPointF(100, 0);
        const QPointF c = f.linkBadgeCenter(zoom(2));
        // The badge is 26 px from its anchor at 45 degrees, so 26 * 0.7071 = 18.385 px right of
        // and above (200, 0). The constant has eight decimals, too few for the relative check of
        // QCOMPARE, hence the fixed tolerance.
        QVERIFY(std::abs(c.x() - (200 + 18.38477628)) < 1e-6);
        QVERIFY(std::abs(c.y() + 18.38477628) < 1e-6);
        // This point is about 34 px from the top right corner, a distance at which rotation is hit
        // otherwise, so the badge has to win over the rotation zone.
        QCOMPARE(f.hitTest(c + QPointF(10, 0), zoom(2), false), H::LinkBadge);
    }
};

CORVANA_TEST_MAIN(TestSelectionFrame)
#include "tst_selectionframe.moc"
