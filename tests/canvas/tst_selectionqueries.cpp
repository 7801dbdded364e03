/*
 * Tests what ImageCanvas and the free query functions answer about the selection and about points
 * on the board: which menu actions apply, what a press or a drop at a point reaches, and which
 * items are in view. Each test builds its own canvas, fills it through add() and groupOf(), sets
 * the selection and then asks. A few states, such as the start of a drag, are written into the
 * items directly instead of being produced by mouse events.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>

class TestSelectionQueries : public QObject
{
    Q_OBJECT
private:
    static KindItem *add(ImageCanvas &canvas, KindItem::Kind kind, QPointF pos, QSize size = QSize(100, 50))
    {
        auto *item = new KindItem(kind, size);
        item->setPos(pos);
        canvas.addItem(item);
        return item;
    }

    // Takes members that add() has already put on the canvas and moves them into a new group. The
    // group first gets its place in the parent or the scene, then its members, and is handed to
    // the canvas last, when it is filled.
    static GroupItem *groupOf(ImageCanvas &canvas, const QList<QGraphicsItem *> &members, GroupItem *parent = nullptr)
    {
        auto *group = new GroupItem(&canvas);
        if (parent)
            parent->addItem(group);
        else
            canvas.scene->addItem(group);
        for (QGraphicsItem *m : members)
            group->addItem(m);
        canvas.addGroupItem(group);
        return group;
    }

private slots:
    // Runs before each test and data row, so that nothing one canvas may have stored can shape the
    // next.
    void init() { QSettings().clear(); }

    // Tokens name what is selected: still, text (typed), filetext (read from a file),
    // anim, stroke, shape, table, group (a group of one still image), member (a still
    // image inside an unselected group).
    void menuEnabling_data()
    {
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<QString>("expected");
        // Columns of `expected`: extract frames, group, merge, separate, properties,
        // sync animations, ungroup, all strokes.
        //                                                       EGMSPSUA
        QTest::newRow("empty") << QStringList{} << "00000000";
        // A lone still, stroke, shape or table can be grouped and separated and has properties.
        // Merging is off in every row with a single item.
        QTest::newRow("single still") << QStringList{"still"} << "01011000";
        QTest::newRow("single typed text") << QStringList{"text"} << "01000000";
        QTest::newRow("text from a file") << QStringList{"filetext"} << "01001000";
        // Extracting frames needs a selection of nothing but animations, and syncing needs two of
        // them. A still next to an animation turns both off but leaves merging on.
        QTest::newRow("single animation") << QStringList{"anim"} << "11001000";
        QTest::newRow("two animations") << QStringList{"anim", "anim"} << "11101100";
        QTest::newRow("animation and still") << QStringList{"anim", "still"} << "01101000";
        QTest::newRow("single stroke") << QStringList{"stroke"} << "01011001";
        QTest::newRow("single shape") << QStringList{"shape"} << "01011000";
        QTest::newRow("single table") << QStringList{"table"} << "01011000";
        QTest::newRow("strokes") << QStringList{"stroke", "stroke"} << "01101001";
        // A group in the selection rules out merging and the all strokes answer, and makes
        // ungrouping possible.
        QTest::newRow("strokes and a group") << QStringList{"stroke", "group"} << "01001010";
        QTest::newRow("mixed") << QStringList{"still", "text", "stroke"} << "01101000";
        QTest::newRow("group alone") << QStringList{"group"} << "01000010";
        // Ungrouping is also offered for a member whose group is not selected. Once the group is
        // selected too, separating is off: 01011010 becomes 01001010.
        QTest::newRow("member of a group") << QStringList{"member"} << "01011010";
        QTest::newRow("group with its member") << QStringList{"groupwithmember"} << "01001010";
    }
    void menuEnabling()
    {
        QFETCH(QStringList, selection);
        QFETCH(QString, expected);
        ImageCanvas canvas;
        double x = 0;
        for (const QString &token : selection) {
            x += 300;
            QGraphicsItem *chosen = nullptr;
            if (token == "still")
                chosen = add(canvas, KindItem::Still, QPointF(x, 0));
            else if (token == "text" || token == "filetext") {
                KindItem *text = add(canvas, KindItem::Text, QPointF(x, 0));
                if (token == "filetext")
                    text->sourcePath = QStringLiteral("/notes/todo.txt");
                chosen = text;
            } else if (token == "anim")
                chosen = add(canvas, KindItem::Animated, QPointF(x, 0));
            else if (token == "stroke")
                chosen = add(canvas, KindItem::Stroke, QPointF(x, 0));
            else if (token == "shape")
                chosen = add(canvas, KindItem::Shape, QPointF(x, 0));
            else if (token == "table")
                chosen = add(canvas, KindItem::Table, QPointF(x, 0));
            else if (token == "group")
                chosen = groupOf(canvas, {add(canvas, KindItem::Still, QPointF(x, 0))});
            else if (token == "member") {
                KindItem *member = add(canvas, KindItem::Still, QPointF(x, 0));
                groupOf(canvas, {member});
                chosen = member;
            } else if (token == "groupwithmember") {
                KindItem *member = add(canvas, KindItem::Still, QPointF(x, 0));
                chosen = groupOf(canvas, {member});
                // The member is selected here and its group after the chain, so that both end up
                // selected.
                member->setSelected(true);
            }
            // A mistyped token chooses nothing and fails here by name, instead of quietly testing
            // a smaller selection.
            QVERIFY2(chosen, qPrintable(token));
            chosen->setSelected(true);
        }
        // The calls follow the order of the columns in menuEnabling_data(). Each arg() fills the
        // lowest marker left, and its digit lands in front of the next percent sign, so it cannot
        // become part of a marker.
        const QString answers = QString("%1%2%3%4%5%6%7%8")
                                    .arg(int(canvas.canExtractFrames()))
                                    .arg(int(canvas.canGroupSelection()))
                                    .arg(int(canvas.canMergeSelection()))
                                    .arg(int(canvas.canSeparateSelection()))
                                    .arg(int(canvas.canShowProperties()))
                                    .arg(int(canvas.canSyncAnimations()))
                                    .arg(int(canvas.canUngroupSelection()))
                                    .arg(int(canvas.selectionIsAllStrokes()));
        QCOMPARE(answers, expected);
    }

    void lockedItemsAreLookedThrough()
    {
        ImageCanvas canvas;
        KindItem *below = add(canvas, KindItem::Still, QPointF(0, 0));
        KindItem *above = add(canvas, KindItem::Still, QPointF(20, 10));
        // This item covers (20, 10)-(120, 60) and lies on top at (50, 30), where below is present
        // too, while (115, 55) is on this item alone. Clearing both flags is what locks it here.
        above->setZValue(5);
        above->setFlag(QGraphicsItem::ItemIsSelectable, false);
        above->setFlag(QGraphicsItem::ItemIsMovable, false);
        QVERIFY(canvas.hasItemAtByShape(QPointF(50, 30)));
        QVERIFY(canvas.hasSelectableItemAt(QPointF(50, 30)));
        // Where only the locked item lies, nothing is hit.
        QVERIFY(!canvas.hasItemAtByShape(QPointF(115, 55)));
        QVERIFY(!canvas.hasSelectableItemAt(QPointF(115, 55)));
        // An invisible item is looked through as well.
        below->setVisible(false);
        QVERIFY(!canvas.hasItemAtByShape(QPointF(50, 30)));
        // A press still finds the locked item, although the two queries above ignore it.
        QCOMPARE(canvas.pressTargetAt(QPointF(50, 30)), above);
    }

    void groupMarqueeModeLooksThroughGroups()
    {
        ImageCanvas canvas;
        KindItem *member = add(canvas, KindItem::Still, QPointF(0, 0));
        GroupItem *group = groupOf(canvas, {member});
        const QPointF background(-10, -10); // inside the group's margin, beside the member
        QCOMPARE(canvas.pressTargetAt(background), group);
        QVERIFY(canvas.hasItemAtByShape(background));
        QVERIFY(!canvas.hasSelectableItemAt(background)); // groups never count here
        // In this mode the group's background counts as empty board, while its members can still
        // be hit.
        canvas.setGroupMarqueeMode(true);
        QCOMPARE(canvas.pressTargetAt(background), nullptr);
        QVERIFY(!canvas.hasItemAtByShape(background));
        QVERIFY(canvas.hasItemAtByShape(QPointF(10, 10)));
    }

    void groupAtPointFindsTheInnermostGroup()
    {
        ImageCanvas canvas;
        KindItem *outerMember = add(canvas, KindItem::Still, QPointF(0, 0));
        KindItem *innerMember = add(canvas, KindItem::Still, QPointF(300, 0));
        GroupItem *outer = groupOf(canvas, {outerMember});
        GroupItem *inner = groupOf(canvas, {innerMember}, outer);
        outer->relayoutNow();
        auto *empty = new GroupItem(&canvas);
        canvas.addGroupItem(empty);
        // This area, (250, -50)-(450, 150), covers the point (310, 10) used below, so the checks
        // would fail there if a group without members could be the answer.
        empty->setExtent(QRectF(250, -50, 200, 200));

        QCOMPARE(canvas.groupAtPoint(QPointF(310, 10), {}), inner);
        QCOMPARE(canvas.groupAtPoint(QPointF(10, 10), {}), outer);
        // The inner group's only member is being dragged: the drop goes to the outer one.
        QCOMPARE(canvas.groupAtPoint(QPointF(310, 10), {innerMember}), outer);
        // With both members dragged, the outer group holds nothing but the inner one, which has
        // nothing left itself, so neither takes the drop.
        QCOMPARE(canvas.groupAtPoint(QPointF(310, 10), {innerMember, outerMember}), nullptr);
        QCOMPARE(canvas.groupAtPoint(QPointF(5000, 5000), {}), nullptr);
    }

    void dropTargetFollowsTheMovedItems()
    {
        ImageCanvas canvas;
        KindItem *member = add(canvas, KindItem::Still, QPointF(0, 0));
        GroupItem *group = groupOf(canvas, {member});
        KindItem *dragged = add(canvas, KindItem::Still, QPointF(500, 500));
        dragged->setSelected(true);
        // Sets by hand what marks the start of a drag. While the item is still at this position no
        // group becomes the target, even with the point right over one.
        dragged->dragStartPos = dragged->pos();
        dragged->hasDragStart = true;

        canvas.updateGroupDropTarget(QPointF(10, 10)); // not moved yet
        QCOMPARE(canvas.dropTargetGroup, nullptr);
        dragged->setPos(0, 0);
        canvas.updateGroupDropTarget(QPointF(10, 10));
        QCOMPARE(canvas.dropTargetGroup, group);
        QVERIFY(group->dropHighlight);
        // The point decides, not the item, which still lies over the group. The old target has to
        // lose its highlight as well.
        canvas.updateGroupDropTarget(QPointF(4000, 4000));
        QCOMPARE(canvas.dropTargetGroup, nullptr);
        QVERIFY(!group->dropHighlight);
    }

    void visibleRectsAreTheItemsInView()
    {
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        canvas.setViewState(0, 0, 1.0);
        KindItem *shown = add(canvas, KindItem::Still, QPointF(0, 0));
        KindItem *hidden = add(canvas, KindItem::Still, QPointF(100, 100));
        hidden->setVisible(false);
        add(canvas, KindItem::Still, QPointF(5000, 5000));
        KindItem *selected = add(canvas, KindItem::Text, QPointF(-200, 0));
        selected->setSelected(true);
        auto *foreign = canvas.scene->addRect(0, 0, 10, 10);
        QVERIFY(foreign);

        QList<QRectF> rects = canvas.visibleItemRects();
        // The two are shown and selected. The others drop out: one is hidden, one lies far outside
        // the view, and foreign is no board item.
        QCOMPARE(rects.size(), 2);
        QVERIFY(rects.contains(shown->sceneBoundingRect()));
        // The function passed in tells which items to leave out, not which to keep: selected goes
        // and shown stays.
        rects = canvas.visibleItemRects(isEffectivelySelected);
        QCOMPARE(rects, QList<QRectF>{shown->sceneBoundingRect()});
    }

    void parentOffsetsAndGroupability()
    {
        ImageCanvas canvas;
        KindItem *member = add(canvas, KindItem::Still, QPointF(0, 0));
        GroupItem *group = groupOf(canvas, {member});
        group->setScale(2);
        // The member's parent is scaled by 2, so a scene offset of (10, 4) is (5, 2) in its
        // coordinates. The group has no parent item and gets the offset unchanged.
        QCOMPARE(sceneToParentOffset(QPointF(10, 4), member), QPointF(5, 2));
        QCOMPARE(sceneToParentOffset(QPointF(10, 4), group), QPointF(10, 4));
        QVERIFY(isGroupableItem(member));
        group->setSelected(true);
        // Selecting the group selects the member in effect, without the member's own flag being
        // set, and the member can then no longer be grouped on its own.
        QVERIFY(!isGroupableItem(member));
        QVERIFY(isEffectivelySelected(member));
        QVERIFY(isNonRasterItem(add(canvas, KindItem::Table, QPointF(0, 0))));
        QVERIFY(!isNonRasterItem(member));
        QVERIFY(isNonWaylandPlatform());
    }
};

CORVANA_TEST_MAIN(TestSelectionQueries)
#include "tst_selectionqueries.moc"
