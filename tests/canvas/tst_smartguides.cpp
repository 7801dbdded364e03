/*
 * Checks how rectangles and points snap to the edges and centres of other items, first on a bare
 * SmartGuides and then through an ImageCanvas with items and mouse events. A snap call returns the
 * offset or the snapped point, and leaves the lines to draw in the `guides` list, which the next
 * call replaces. The on/off switch is kept in QSettings and so outlives its object, which is why
 * the settings are cleared before each test.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "canvas/SmartGuides.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QSignalSpy>

class TestSmartGuides : public QObject
{
    Q_OBJECT
private:
    // The size is rounded to whole pixels while the position keeps its fractions, so a gap such as
    // 1.5 units reaches the snapping code exactly.
    static KindItem *add(ImageCanvas &canvas, QRectF rect, bool selected = false)
    {
        auto *item = new KindItem(KindItem::Still, rect.size().toSize());
        item->setPos(rect.topLeft());
        canvas.addItem(item);
        item->setSelected(selected);
        return item;
    }

    // The view is set last, because centring on a scene point depends on the size the viewport has
    // once shown.
    static void showAt(ImageCanvas &canvas, double zoom, QPointF centre)
    {
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.setViewState(centre.x(), centre.y(), zoom);
    }

private slots:
    // Tests here switch the guides on and leave that stored, while others expect a new canvas to
    // start with them off.
    void init() { QSettings().clear(); }

    // `offset` is what must be added to `moving` to align it, with a threshold of 8 units on each
    // axis separately.
    void snapRect_data()
    {
        QTest::addColumn<QRectF>("moving");
        QTest::addColumn<QList<QRectF>>("others");
        QTest::addColumn<QPointF>("offset");
        const QRectF box(0, 0, 100, 50);
        QTest::newRow("3 units from a right edge snaps flush") << QRectF(103, 200, 50, 50) << QList<QRectF>{box} << QPointF(-3, 0);
        QTest::newRow("9 units does not move") << QRectF(109, 200, 50, 50) << QList<QRectF>{box} << QPointF(0, 0);
        // The left edge goes from 103 to 100 and the top edge from 47 to the box's bottom at 50.
        QTest::newRow("both axes") << QRectF(103, 47, 50, 50) << QList<QRectF>{box} << QPointF(-3, 3);
        // The centre is at x = 1, near the box's left edge at 0, but centres pair only with
        // centres. The item's own edges, at -9 and 11, are both more than 8 units from that edge.
        QTest::newRow("centre 1 unit from a left edge") << QRectF(-9, 300, 20, 20) << QList<QRectF>{box} << QPointF(0, 0);
        QTest::newRow("centre to centre") << QRectF(42, 300, 20, 20) << QList<QRectF>{box} << QPointF(-2, 0);
        // The left edge at 103 is 3 units from both 100 and 106, so the order of the list decides.
        QTest::newRow("equal distance, earlier rectangle wins")
            << QRectF(103, 300, 50, 50) << QList<QRectF>{box, QRectF(106, -200, 10, 10)} << QPointF(-3, 0);
        // The left edge at 2 lies midway between the other's left at 0 and right at 4; left to
        // left is tried before left to right.
        QTest::newRow("equal distance, earlier pair wins")
            << QRectF(2, 300, 50, 50) << QList<QRectF>{QRectF(0, 0, 4, 50)} << QPointF(-2, 0);
        QTest::newRow("nearer later candidate wins")
            << QRectF(103, 300, 50, 50) << QList<QRectF>{box, QRectF(102, -200, 10, 10)} << QPointF(-1, 0);
    }
    void snapRect()
    {
        QFETCH(QRectF, moving);
        QFETCH(QList<QRectF>, others);
        QFETCH(QPointF, offset);
        SmartGuides guides;
        QCOMPARE(guides.snapRect(moving, others, 8.0), offset);
        // One line is expected for each axis that moved. This takes a zero offset as no snap, so
        // the rows avoid axes that are already aligned.
        int lines = (offset.x() != 0 ? 1 : 0) + (offset.y() != 0 ? 1 : 0);
        QCOMPARE(guides.guides.size(), lines);
    }

    void guideLinesSpanTheAlignedItems()
    {
        SmartGuides guides;
        // Once snapped, the moving item has its left edge at x = 100, where the first two
        // rectangles have their right edges. The line therefore runs from the first one's top at 0
        // to the second one's bottom at 410, and the third adds nothing.
        const QList<QRectF> others{QRectF(0, 0, 100, 50), QRectF(60, 400, 40, 10), QRectF(500, 500, 10, 10)};
        QCOMPARE(guides.snapRect(QRectF(103, 200, 50, 50), others, 8.0), QPointF(-3, 0));
        QCOMPARE(guides.guides.size(), 1);
        const GuideLine line = guides.guides.front();
        QCOMPARE(line.orientation, int(GuideLine::Vertical));
        QCOMPARE(line.position, 100.0);
        QCOMPARE(line.from, 0.0);
        QCOMPARE(line.to, 410.0);

        // A point snaps to edges only; vertical lines come first.
        QCOMPARE(guides.snapPoint(QPointF(103, 52), {QRectF(0, 0, 100, 50)}, 8.0), QPointF(100, 50));
        QCOMPARE(guides.guides.size(), 2);
        QCOMPARE(guides.guides[0].orientation, int(GuideLine::Vertical));
        QCOMPARE(guides.guides[1].orientation, int(GuideLine::Horizontal));
        // This is the rectangle's centre, 50 and 25 units from its nearest edges. The call must
        // also drop the two lines left by the one before.
        QCOMPARE(guides.snapPoint(QPointF(50, 25), {QRectF(0, 0, 100, 50)}, 8.0), QPointF(50, 25));
        QVERIFY(guides.guides.isEmpty());
        QCOMPARE(guides.snapPoint(QPointF(103, 52), {QRectF(0, 0, 100, 50)}, 0.0), QPointF(103, 52));
    }

    void switchIsAUserSetting()
    {
        {
            SmartGuides guides;
            QVERIFY(!guides.enabled);
            // snapRect works with the switch off; the switch is for callers to check.
            guides.snapRect(QRectF(103, 200, 50, 50), {QRectF(0, 0, 100, 50)}, 8.0);
            guides.setEnabled(true);
            QVERIFY(!guides.guides.isEmpty());
            guides.setEnabled(false);
            QVERIFY(guides.guides.isEmpty());
            guides.setEnabled(true);
        }
        // The first object is gone by now, so the value can only come from the settings.
        QVERIFY(SmartGuides().enabled);
    }

    // The threshold is 8 screen pixels: the selection is `gap` scene units right of the
    // other item's right edge.
    void selectionSnapsWithinEightScreenPixels_data()
    {
        // What decides is gap times zoom: 1.5 units at zoom 4 are 6 px and snap, while 17 units at
        // zoom 0.5 are 8.5 px and do not.
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("snaps");
        QTest::newRow("1:1, 3 px") << 1.0 << 3.0 << true;
        QTest::newRow("1:1, 9 px") << 1.0 << 9.0 << false;
        QTest::newRow("zoom 4, 1.5 units") << 4.0 << 1.5 << true;
        QTest::newRow("zoom 4, 2.5 units") << 4.0 << 2.5 << false;
        QTest::newRow("zoom 0.5, 15 units") << 0.5 << 15.0 << true;
        QTest::newRow("zoom 0.5, 17 units") << 0.5 << 17.0 << false;
    }
    void selectionSnapsWithinEightScreenPixels()
    {
        QFETCH(double, zoom);
        QFETCH(double, gap);
        QFETCH(bool, snaps);
        ImageCanvas canvas;
        add(canvas, QRectF(0, 0, 100, 50));
        KindItem *moving = add(canvas, QRectF(100 + gap, 200, 50, 50), true);
        showAt(canvas, zoom, QPointF(100, 100));
        // The guides are off here, yet a direct call snaps.
        canvas.snapSelectionToGuides();
        QCOMPARE(moving->pos().x(), snaps ? 100.0 : 100 + gap);
        QCOMPARE(canvas.smartGuides.guides.isEmpty(), !snaps);
        canvas.clearGuideLines();
        QVERIFY(canvas.smartGuides.guides.isEmpty());
    }

    void selectedItemsAreNoTargetsAndGroupsMoveAsOne()
    {
        ImageCanvas canvas;
        add(canvas, QRectF(0, 0, 100, 50));
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        KindItem *member = add(canvas, QRectF(300, 300, 50, 50));
        group->addItem(member);
        canvas.addGroupItem(group);
        group->setSelected(true);
        member->setSelected(true);
        // The group's box frames its member with 20 units on every side, so their centres
        // coincide: were the member a target, it would hold the group in place. Put the
        // group's box 4 units right of the target's right edge.
        group->setPos(group->pos() + QPointF(100 + 4 - group->sceneBoundingRect().left(), 0));
        showAt(canvas, 1.0, QPointF(150, 250));

        // This position is relative to the group, so it would change only if the member were moved
        // on its own as well.
        const QPointF memberBefore = member->pos();
        const double groupLeft = group->sceneBoundingRect().left();
        canvas.snapSelectionToGuides();
        QCOMPARE(group->sceneBoundingRect().left(), groupLeft - 4);
        QCOMPARE(member->pos(), memberBefore); // carried by the group, not moved twice
    }

    void cropPointsSnapWithShiftEvenWhenOff()
    {
        ImageCanvas canvas;
        add(canvas, QRectF(0, 0, 100, 50));
        showAt(canvas, 1.0, QPointF(50, 50));
        QVERIFY(!canvas.smartGuides.enabled);
        QCOMPARE(canvas.snapPointToGuides(QPointF(103, 52), false), QPointF(103, 52));
        QVERIFY(canvas.smartGuides.guides.isEmpty());
        QCOMPARE(canvas.snapPointToGuides(QPointF(103, 52), true), QPointF(100, 50));
        QCOMPARE(canvas.smartGuides.guides.size(), 2);
        // A call that does not snap must still clear the lines of the earlier one.
        QCOMPARE(canvas.snapPointToGuides(QPointF(103, 52), false), QPointF(103, 52));
        QVERIFY(canvas.smartGuides.guides.isEmpty());
    }

    // A real drag: press on the selected item, move with the button held, release.
    void draggedSelectionSnapsAndTheLinesGoOnRelease()
    {
        ImageCanvas canvas;
        add(canvas, QRectF(0, 0, 100, 50));
        KindItem *moving = add(canvas, QRectF(200, 200, 50, 50), true);
        showAt(canvas, 1.0, QPointF(100, 100));
        canvas.smartGuides.setEnabled(true);
        QWidget *vp = canvas.viewport();
        // Events go straight to the viewport and are handled before the call returns. At zoom 1
        // whole scene units map to whole pixels, so rounding does not disturb the distances below.
        auto send = [&](QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons) {
            const QPoint pos = canvas.mapFromScene(scenePoint);
            QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp, &event);
        };
        send(QEvent::MouseButtonPress, QPointF(225, 225), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(canvas.guidesArmed);
        // Dragged 97 units left: its left edge would sit 3 units right of the other's right.
        send(QEvent::MouseMove, QPointF(128, 225), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(moving->pos(), QPointF(100, 200));
        QCOMPARE(canvas.smartGuides.guides.size(), 1);
        // Further on, 9 units away: no snap, and the earlier snap does not linger.
        send(QEvent::MouseMove, QPointF(134, 225), Qt::NoButton, Qt::LeftButton);
        // The place is counted from the press: 200 + (134 - 225) = 109. Counted from the snapped
        // 100 it would be 106, which is close enough to snap again.
        QCOMPARE(moving->pos(), QPointF(109, 200));
        QVERIFY(canvas.smartGuides.guides.isEmpty());
        send(QEvent::MouseMove, QPointF(127, 225), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(moving->pos(), QPointF(100, 200));
        send(QEvent::MouseButtonRelease, QPointF(127, 225), Qt::LeftButton, Qt::NoButton);
        QVERIFY(!canvas.guidesArmed);
        QVERIFY(canvas.smartGuides.guides.isEmpty());
        QCOMPARE(moving->pos(), QPointF(100, 200));

        // With the guides off the same drag does not snap.
        canvas.smartGuides.setEnabled(false);
        // The item now spans 100 to 150, so this presses its middle again.
        send(QEvent::MouseButtonPress, QPointF(125, 225), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!canvas.guidesArmed);
        send(QEvent::MouseMove, QPointF(128, 225), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(moving->pos(), QPointF(103, 200));
        send(QEvent::MouseButtonRelease, QPointF(128, 225), Qt::LeftButton, Qt::NoButton);
    }

    void togglingOffDisarmsAndClears()
    {
        ImageCanvas canvas;
        QSignalSpy toggled(&canvas, &ImageCanvas::smartGuidesToggled);
        canvas.toggleSmartGuidesAction();
        QVERIFY(canvas.smartGuides.enabled);
        // Armed state and a line are set by hand, standing in for a drag under way when the guides
        // are switched off.
        canvas.guidesArmed = true;
        canvas.smartGuides.guides.append({GuideLine::Vertical, 0, 0, 10});
        canvas.toggleSmartGuidesAction();
        QVERIFY(!canvas.smartGuides.enabled);
        QVERIFY(!canvas.guidesArmed);
        QVERIFY(canvas.smartGuides.guides.isEmpty());
        QCOMPARE(toggled.size(), 2);
        QCOMPARE(toggled[0][0].toBool(), true);
        QCOMPARE(toggled[1][0].toBool(), false);
        QCOMPARE(QSettings().value("view/smartGuides").toBool(), false);
    }
};

CORVANA_TEST_MAIN(TestSmartGuides)
#include "tst_smartguides.moc"
