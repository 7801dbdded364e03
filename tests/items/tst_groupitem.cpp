/*
 * Exercises GroupItem: how its extent follows its members, how joining and leaving keep scene
 * geometry, and how handles, hover fade and change signals respond. Moving a member only schedules
 * a relayout, so a test either calls relayoutNow() for an immediate result or waits on the event
 * loop with a QTRY macro. Heap-allocated items belong to the local scene once added and die with
 * it, while tests that need no scene keep the group on the stack.
 */
#include "TestMain.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QSignalSpy>

namespace {

// Builds an image item whose top-left corner lies at rect's top-left in the scene. The pixel size
// comes from toSize(), so a fractional rect size would be rounded. The scene owns the returned
// item.
MovableImageItem *imageAt(QGraphicsScene &scene, QRectF rect)
{
    QImage image(rect.size().toSize(), QImage::Format_RGBA8888);
    image.fill(Qt::red);
    auto *item = new MovableImageItem(image);
    scene.addItem(item);
    item->setPos(rect.topLeft());
    return item;
}

// Compares the four edges with an absolute tolerance, because mapping through a rotated and scaled
// parent and back leaves tiny rounding errors.
bool fuzzyRect(const QRectF &a, const QRectF &b)
{
    const double eps = 1e-6;
    return std::abs(a.left() - b.left()) < eps && std::abs(a.top() - b.top()) < eps
        && std::abs(a.right() - b.right()) < eps && std::abs(a.bottom() - b.bottom()) < eps;
}

} // namespace

// Qt Test runs each private slot as a test of its own; a slot ending in _data supplies the rows
// for the slot it is named after.
class TestGroupItem : public QObject
{
    Q_OBJECT
private slots:
    // The extent holds the members plus a margin, around the extent last set; a member
    // moved out widens it, and moved back it is as it was.
    void extentIsMembersPlusMarginAroundTheSetExtent()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        MovableImageItem *a = imageAt(scene, QRectF(0, 0, 100, 50));
        MovableImageItem *b = imageAt(scene, QRectF(200, 10, 40, 40));
        MovableImageItem *c = imageAt(scene, QRectF(50, 100, 10, 60));
        for (auto *item : {a, b, c})
            group->addItem(item);
        group->relayoutNow();
        // The members span (0, 0) to (240, 160): b reaches furthest right and c furthest down. A
        // margin of 20 on each side gives 280 x 200 from (-20, -20).
        QCOMPARE(group->extent, QRectF(-20, -20, 280, 200));
        QCOMPARE(group->boundingRect(), group->extent);

        b->setPos(b->pos() + QPointF(100, 0));
        QTRY_VERIFY(!group->relayoutTimer.isActive()); // the relayout runs on the next turn
        // b now ends at 340, plus the margin of 20.
        QCOMPARE(group->extent.right(), 360.0);
        b->setPos(b->pos() - QPointF(100, 0));
        group->relayoutNow();
        QCOMPARE(group->extent, QRectF(-20, -20, 280, 200)); // moved back: as it was

        // A larger extent set explicitly (a resize) is kept while the members lie within
        // it, widened while one lies beyond it, and back once it returns.
        const QRectF resized(-60, -40, 400, 260);
        group->setExtent(resized);
        QCOMPARE(group->extent, resized);
        group->relayoutNow();
        QCOMPARE(group->extent, resized);
        b->setPos(b->pos() + QPointF(200, 0));
        group->relayoutNow();
        // b ends at 440, so with the margin it passes the set right edge of 340. Only that side
        // grows; the left stays where setExtent put it.
        QCOMPARE(group->extent.right(), 460.0);
        QCOMPARE(group->extent.left(), -60.0);
        b->setPos(b->pos() - QPointF(200, 0));
        group->relayoutNow();
        QCOMPARE(group->extent, resized);

        group->setExtent(QRectF(-20, -20, 280, 200)); // setExtent also narrows it
        QCOMPARE(group->extent, QRectF(-20, -20, 280, 200));
    }

    void lastMemberLeavingEmptiesTheExtent()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        MovableImageItem *a = imageAt(scene, QRectF(0, 0, 10, 10));
        group->addItem(a);
        group->relayoutNow();
        QVERIFY(!group->extent.isNull());
        group->removeItem(a);
        group->relayoutNow();
        QVERIFY(group->extent.isNull());
        // The probed point is the corner of a default QRectF, so distance alone would report a hit
        // there. An empty group must answer 0, meaning no handle.
        QCOMPARE(group->cornerHandleAt(QPointF(0, 0), 1.0), 0);
        QCOMPARE(group->edgeHandleAt(QPointF(0, 0), 1.0), 0);
    }

    void membershipKeepsSceneGeometryInATransformedGroup()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        group->setPos(40, -30);
        group->setRotation(30);
        group->setScale(2);
        MovableImageItem *a = imageAt(scene, QRectF(100, 80, 60, 40));
        MovableImageItem *b = imageAt(scene, QRectF(-50, 10, 30, 90));
        b->setRotation(15);
        // Taken before joining, as the reference for both the joined and the released state.
        const QRectF boundsA = a->sceneBoundingRect();
        const QRectF boundsB = b->sceneBoundingRect();

        group->addItem(a);
        group->addItem(b);
        QCOMPARE(a->parentItem(), group);
        // The member takes on the inverse of the group's transform: 30 - 30 leaves no rotation in
        // the scene, and 2 * 0.5 leaves scale 1.
        QCOMPARE(a->rotation(), -30.0);
        QCOMPARE(a->scale(), 0.5);
        QVERIFY(fuzzyRect(a->sceneBoundingRect(), boundsA));
        QVERIFY(fuzzyRect(b->sceneBoundingRect(), boundsB));

        group->removeItem(a);
        group->removeItem(b);
        QCOMPARE(a->parentItem(), nullptr);
        // qFuzzyCompare is relative and useless against zero, hence the shift by one.
        QVERIFY(qFuzzyCompare(a->rotation() + 1, 1.0));
        QCOMPARE(a->scale(), 1.0);
        QVERIFY(fuzzyRect(a->sceneBoundingRect(), boundsA));
        QVERIFY(fuzzyRect(b->sceneBoundingRect(), boundsB));
    }

    void nestedGroupsGrowOutward()
    {
        QGraphicsScene scene;
        auto *outer = new GroupItem(nullptr);
        scene.addItem(outer);
        auto *inner = new GroupItem(nullptr);
        scene.addItem(inner);
        MovableImageItem *a = imageAt(scene, QRectF(0, 0, 100, 100));
        inner->addItem(a);
        inner->relayoutNow();
        outer->addItem(inner);
        outer->relayoutNow();
        // Each level adds its own margin: inner spans -20 to 120, outer -40 to 140.
        QCOMPARE(outer->extent, QRectF(-40, -40, 180, 180));
        a->setPos(300, 0);
        // Only the innermost item moved, so the change has to pass through both groups' relayouts:
        // 400, then 420, then 440.
        QTRY_COMPARE(outer->extent.right(), 440.0);
    }

    void equalColourOrRadiusEmitsNothing()
    {
        GroupItem group(nullptr);
        QSignalSpy spy(&group, &GroupItem::visualChanged);
        // Both values equal what a new group already has; the radius differs by less than a fuzzy
        // comparison notices.
        group.setColor(QColor(60, 60, 70, 80));
        group.setCornerRadius(30.0 + 1e-13);
        QCOMPARE(spy.count(), 0);
        group.setColor(Qt::red);
        group.setCornerRadius(12);
        // The spy counts from the start of the test: one signal for each setter.
        QCOMPARE(spy.count(), 2);
    }

    void handleTolerancesFollowTheZoom_data()
    {
        QTest::addColumn<double>("viewScale");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("corner");
        // Corner 1 is top-left and 4 bottom-right; edge 2 is bottom and 3 left; 0 is none. A point
        // within reach of a corner reports no edge, even when it is near one too.
        QTest::addColumn<int>("edge");
        // Extent (0,0)-(400,300); tolerance 28 screen px.
        QTest::newRow("corner at 1:1") << 1.0 << QPointF(15, 15) << 1 << 0;
        QTest::newRow("28 px is still a corner") << 1.0 << QPointF(400 + 28, 300) << 4 << 0;
        QTest::newRow("left edge") << 1.0 << QPointF(-10, 150) << 0 << 3;
        QTest::newRow("bottom edge") << 1.0 << QPointF(200, 310) << 0 << 2;
        QTest::newRow("too far at 1:1") << 1.0 << QPointF(200, 350) << 0 << 0;
        // The tolerance is divided by the view scale: 28 / 0.5 = 56 units, which covers the 50
        // below the bottom edge.
        QTest::newRow("56 units at half zoom") << 0.5 << QPointF(200, 350) << 0 << 2;
        // 28 / 0.001 = 28000 units puts all corners within reach. The answer is 1 although corner
        // 4 is nearer, so the nearest corner does not win.
        QTest::newRow("zero scale is 0.001") << 0.0 << QPointF(5000, 5000) << 1 << 0;
    }
    void handleTolerancesFollowTheZoom()
    {
        QFETCH(double, viewScale);
        QFETCH(QPointF, point);
        QFETCH(int, corner);
        QFETCH(int, edge);
        GroupItem group(nullptr);
        group.setExtent(QRectF(0, 0, 400, 300));
        QCOMPARE(group.cornerHandleAt(point, viewScale), corner);
        QCOMPARE(group.edgeHandleAt(point, viewScale), edge);
    }

    void hoverFadeRisesAndFalls()
    {
        GroupItem group(nullptr);
        group.setHoveredCorner(2);
        group.setHoveredEdge(1);
        QCOMPARE(group.hoveredCorner, 0); // a corner and an edge are never hovered together
        QVERIFY(group.fadeTimer.isActive());
        // Called directly instead of through the timer, so each step is exact and needs no event
        // loop.
        group.animateHighlight();
        QCOMPARE(group.hoverFade, 0.28);
        // The cap of 100 ends the loop even if the timer never stops; the fade must then rest at
        // exactly 1.0.
        for (int i = 0; i < 100 && group.fadeTimer.isActive(); ++i)
            group.animateHighlight();
        QCOMPARE(group.hoverFade, 1.0);
        group.setHoveredEdge(0);
        group.animateHighlight();
        // The first step down is 0.18, smaller than the first step up.
        QCOMPARE(group.hoverFade, 1.0 - 0.18);
    }

    void memberUuidsListBoardItemsAndGroups()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        MovableImageItem *a = imageAt(scene, QRectF(0, 0, 10, 10));
        auto *nested = new GroupItem(nullptr);
        scene.addItem(nested);
        auto *stranger = new QGraphicsRectItem(0, 0, 5, 5);
        scene.addItem(stranger);
        group->addItem(a);
        group->addItem(nested);
        group->addItem(stranger);
        const std::vector<QUuid> ids = group->memberUuids();
        QCOMPARE(ids.size(), size_t(2)); // the plain rectangle is no member
        // Looked up with find, so the order of the ids is left open.
        QVERIFY(std::find(ids.begin(), ids.end(), a->uuid) != ids.end());
        QVERIFY(std::find(ids.begin(), ids.end(), nested->uuid) != ids.end());
        // Counts a alone: the nested group is listed by uuid but is not an image item.
        QCOMPARE(group->memberImageItems().size(), size_t(1));
    }
};

CORVANA_TEST_MAIN(TestGroupItem)
#include "tst_groupitem.moc"
