/*
 * Checks that the undo commands for groups put a group and its members back where they were, and
 * free a group once nothing can bring it back. The cases build groups on a real canvas, push a
 * command and step the undo stack back and forth. Creating, adding, removing and resizing are done
 * by hand before the push, so the redo that comes with the push has to leave the board as it is;
 * deleting a group does its work in that redo. Placements recorded on the way are compared with
 * what later steps leave, and a counter shows whether member images were destroyed.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "commands/GroupCommands.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QUndoStack>

using corvana::test::CountedImageItem;

namespace {

// Mixes scene values with the item's own rotation and scale. The scene transform alone would not
// show a member that looks right but carries a rotation left over from its group.
struct Placement {
    QPointF scenePos;
    double rotation = 0.0;
    double scale = 1.0;
    QTransform sceneTransform;
};

Placement placementOf(const QGraphicsItem *item)
{
    return {item->scenePos(), item->rotation(), item->scale(), item->sceneTransform()};
}

// A failing QVERIFY leaves this helper, not the test that called it: the failure is recorded and
// the calling test runs on. The tolerances let through rounding from mapping into a group and out
// again, but nothing visible.
void comparePlacement(const QGraphicsItem *item, const Placement &expected)
{
    const Placement now = placementOf(item);
    QVERIFY(qAbs(now.scenePos.x() - expected.scenePos.x()) < 1e-9);
    QVERIFY(qAbs(now.scenePos.y() - expected.scenePos.y()) < 1e-9);
    QVERIFY(qAbs(now.rotation - expected.rotation) < 1e-9);
    QVERIFY(qAbs(now.scale - expected.scale) < 1e-12);
    QVERIFY(qFuzzyCompare(now.sceneTransform, expected.sceneTransform));
}

} // namespace

class TestGroupCommands : public QObject
{
    Q_OBJECT
private slots:
    void groupThreeThenUndoRestoresEveryPlacement()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        std::vector<QGraphicsItem *> items;
        std::vector<Placement> before;
        for (int i = 0; i < 3; ++i) {
            auto *item = new CountedImageItem(QSize(50 + 10 * i, 40), &destroyed);
            // Uneven values give the three items different places, turns and sizes. The second
            // one, for example, sits at (100.25, 22.5), turned 12.5 degrees and scaled 1.25, so a
            // placement swapped between members or reset to defaults would show.
            item->setPos(100.0 * i + 0.25, 30.0 * i - 7.5);
            item->setRotation(12.5 * i);
            item->setScale(0.75 + 0.5 * i);
            canvas.addItem(item);
            items.push_back(item);
            before.push_back(placementOf(item));
        }
        // Grouping as the verb does it: a group around the members, then the command.
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        // The group gets its own offset, turn and scale before the members join. Undo therefore
        // has to take these out of the members again, and not just clear their parent.
        group->setPos(35, 20);
        group->setRotation(5);
        group->setScale(1.25);
        for (QGraphicsItem *item : items)
            group->addItem(item);
        group->relayoutNow();
        // QUndoStack runs redo on push, with the members already inside. The parent check below
        // shows that this first redo has not taken them out.
        canvas.pushUndoCommand(new CreateGroupCommand(group, &canvas));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Group Items"));
        QCOMPARE(items[0]->parentItem(), group);

        canvas.performUndo();
        QVERIFY(!group->scene());
        for (std::size_t i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->parentItem(), nullptr);
            QCOMPARE(items[i]->scene(), canvas.scene);
            comparePlacement(items[i], before[i]);
        }

        canvas.performRedo();
        QCOMPARE(group->scene(), canvas.scene);
        for (QGraphicsItem *item : items)
            QCOMPARE(item->parentItem(), group);
        // Being back in the scene is not enough: after the redo the group must also have a frame
        // again, not an empty rectangle.
        QVERIFY(!group->extent.isNull());
    }

    void deleteGroupKeepsMembersWhereTheyAre()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *a = new CountedImageItem(QSize(40, 40), &destroyed);
        a->setPos(10, 10);
        canvas.addItem(a);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->setPos(50, 60);
        group->addItem(a);
        group->relayoutNow();
        // Taken while the image is a member. The group is moved but never turned or scaled here,
        // so the image's own rotation and scale should read the same inside the group and outside
        // it.
        const Placement before = placementOf(a);

        canvas.pushUndoCommand(new DeleteGroupCommand(group, &canvas));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Delete Group"));
        // No call before the push takes the group off the board, so this shows that the command's
        // first redo does the deleting.
        QVERIFY(!group->scene());
        QCOMPARE(a->scene(), canvas.scene);
        QCOMPARE(a->parentItem(), nullptr);
        comparePlacement(a, before);

        canvas.performUndo();
        QCOMPARE(group->scene(), canvas.scene);
        QCOMPARE(a->parentItem(), group);
        comparePlacement(a, before);
        // The member has left the group and come back as the same object; neither step may destroy
        // it.
        QCOMPARE(destroyed, 0);
    }

    void deletedNestedGroupComesBackInsideItsParent()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *a = new CountedImageItem(QSize(40, 40), &destroyed);
        auto *b = new CountedImageItem(QSize(40, 40), &destroyed);
        a->setPos(10, 10);
        b->setPos(300, 10);
        canvas.addItem(a);
        canvas.addItem(b);
        auto *inner = new GroupItem(&canvas);
        canvas.scene->addItem(inner);
        inner->addItem(a);
        inner->relayoutNow();
        auto *outer = new GroupItem(&canvas);
        canvas.scene->addItem(outer);
        outer->addItem(inner);
        outer->addItem(b);
        outer->relayoutNow();
        // The outer group is moved, turned and scaled after both levels are built, so the
        // placements recorded next include its 25 degrees and 1.5 scale. A member moved up without
        // regard to its parents' transforms would fail the comparison.
        outer->setPos(70, -30);
        outer->setRotation(25);
        outer->setScale(1.5);
        const Placement innerBefore = placementOf(inner);
        const Placement aBefore = placementOf(a);

        canvas.pushUndoCommand(new DeleteGroupCommand(inner, &canvas));
        QCOMPARE(a->parentItem(), outer); // the member moved up one level, in place
        comparePlacement(a, aBefore);

        canvas.performUndo();
        // The inner group has to return under the outer one, not to the top level of the scene,
        // and must take its member back from there.
        QCOMPARE(inner->parentItem(), outer);
        QCOMPARE(a->parentItem(), inner);
        comparePlacement(inner, innerBefore);
        comparePlacement(a, aBefore);
    }

    // The board can never get an out-of-scene group back once the command that took it
    // off is gone, so that command deletes it; a group on the board is never touched.
    void droppedCommandDeletesOnlyAGroupItTookOff_data()
    {
        QTest::addColumn<bool>("deleteGroup");
        QTest::addColumn<bool>("undoBeforeDrop");
        // The group survives when the first two columns are equal, that is, when it is on the
        // board at the moment the history is cleared: created and not undone, or deleted and
        // undone.
        QTest::addColumn<bool>("groupSurvives");
        QTest::newRow("create, done") << false << false << true;
        QTest::newRow("create, undone") << false << true << false;
        QTest::newRow("delete, done") << true << false << false;
        QTest::newRow("delete, undone") << true << true << true;
    }
    void droppedCommandDeletesOnlyAGroupItTookOff()
    {
        QFETCH(bool, deleteGroup);
        QFETCH(bool, undoBeforeDrop);
        QFETCH(bool, groupSurvives);
        int destroyed = 0;
        ImageCanvas canvas;
        auto *a = new CountedImageItem(QSize(40, 40), &destroyed);
        canvas.addItem(a);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->addItem(a);
        group->relayoutNow();
        // QPointer turns null when its object is destroyed, so the test can ask about the group
        // afterwards without touching freed memory.
        QPointer<GroupItem> guard(group);

        if (deleteGroup)
            canvas.pushUndoCommand(new DeleteGroupCommand(group, &canvas));
        else
            canvas.pushUndoCommand(new CreateGroupCommand(group, &canvas));
        if (undoBeforeDrop)
            canvas.performUndo();
        // Clearing deletes the command, and the guard is read straight after, with no event loop
        // in between. The group must therefore be deleted at once, not later.
        canvas.undoStack->clear();

        QCOMPARE(!guard.isNull(), groupSurvives);
        QCOMPARE(a->scene(), canvas.scene); // members are on the board in every state
        QCOMPARE(destroyed, 0);
    }

    void groupCreatedThenDeletedIsFreedOnce()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *a = new CountedImageItem(QSize(40, 40), &destroyed);
        canvas.addItem(a);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->addItem(a);
        group->relayoutNow();
        QPointer<GroupItem> guard(group);
        canvas.pushUndoCommand(new CreateGroupCommand(group, &canvas));
        // Two commands now refer to one group, and it is off the board because of the second.
        // Being out of the scene is thus not reason enough for the create command to delete it:
        // the delete command would then free it again.
        canvas.pushUndoCommand(new DeleteGroupCommand(group, &canvas));

        canvas.undoStack->clear(); // bottom first: the create command must leave it alone
        QVERIFY(guard.isNull());
        QCOMPARE(a->scene(), canvas.scene);
    }

    void addAndRemoveItemsUndo()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *a = new CountedImageItem(QSize(40, 40), &destroyed);
        auto *b = new CountedImageItem(QSize(40, 40), &destroyed);
        a->setPos(0, 0);
        b->setPos(200, 30);
        canvas.addItem(a);
        canvas.addItem(b);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->setRotation(20);
        group->addItem(a);
        group->relayoutNow();
        // Recorded before the image joins the rotated group, so undo has to give back its
        // unrotated state from outside.
        const Placement bBefore = placementOf(b);

        group->addItem(b); // the drop into the group
        canvas.pushUndoCommand(new AddItemsToGroupCommand(group, {b}, &canvas));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Add to Group"));
        canvas.performUndo();
        QCOMPARE(b->parentItem(), nullptr);
        comparePlacement(b, bBefore);
        canvas.performRedo();
        QCOMPARE(b->parentItem(), group);

        // This one is recorded inside the group, after its 20 degree turn, because undoing a
        // removal leads back into the group.
        const Placement aBefore = placementOf(a);
        group->removeItem(a);
        canvas.pushUndoCommand(new RemoveItemsFromGroupCommand(group, {a}, &canvas));
        // The entry has index 1 because the add was redone first. Pushing while it was still
        // undone would have dropped it from the stack and put this entry at 0.
        QCOMPARE(canvas.undoStack->text(1), QStringLiteral("Remove from Group"));
        canvas.performUndo();
        QCOMPARE(a->parentItem(), group);
        comparePlacement(a, aBefore);
    }

    void resizeGroupUndoRestoresTheExtent()
    {
        ImageCanvas canvas;
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        const QRectF oldExtent(0, 0, 100, 80);
        const QRectF newExtent(-10, -10, 300, 200);
        group->setExtent(oldExtent);
        group->setExtent(newExtent);
        // The command gets both rectangles, since by now the group holds only the new one. They
        // differ in corner and in size, so restoring just one of these would fail.
        canvas.pushUndoCommand(new ResizeGroupCommand(group, oldExtent, newExtent, &canvas));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Resize Group"));
        QCOMPARE(group->extent, newExtent);
        canvas.performUndo();
        QCOMPARE(group->extent, oldExtent);
        canvas.performRedo();
        QCOMPARE(group->extent, newExtent);
    }
};

// The test class with Q_OBJECT is declared in this source file, so its moc output has to be
// included below, after the class.
CORVANA_TEST_MAIN(TestGroupCommands)
#include "tst_groupcommands.moc"
