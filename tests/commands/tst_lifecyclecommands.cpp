/*
 * Checks the undo commands that put items on the board or take them off: delete, import,
 * duplicate, paste, separate and merge. Besides what undo and redo show on the board, the cases
 * settle who owns an item: when the history is dropped, a command frees the items it keeps off the
 * board and leaves those on it alone. A counter handed to the image items tells how many were
 * destroyed, and QPointer guards do the same for groups. Most of the setup goes through two
 * helpers that place an image or wrap items in a group.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QUndoStack>

using corvana::test::CountedImageItem;

namespace {

// The canvas's scene takes the item over, so callers must not delete it. The counter is kept as a
// pointer and has to live longer than the canvas.
CountedImageItem *placeImage(ImageCanvas &canvas, QPointF pos, int *destroyed, QSize size = QSize(60, 40))
{
    auto *item = new CountedImageItem(size, destroyed);
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// A group around the items, on the board, laid out.
GroupItem *groupAround(ImageCanvas &canvas, const std::vector<QGraphicsItem *> &members)
{
    // The group enters the scene before its members and is laid out once they are all in. Members
    // may be groups themselves, which is how the tests nest them: an inner group passed here moves
    // under the new one.
    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->relayoutNow();
    return group;
}

} // namespace

class TestLifecycleCommands : public QObject
{
    Q_OBJECT
private slots:
    void deleteInsideNestedGroupsUndoesIntoTheInnerGroup()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *image = placeImage(canvas, QPointF(100, 50), &destroyed);
        image->setRotation(15);
        image->setScale(1.5);
        CountedImageItem *neighbour = placeImage(canvas, QPointF(300, 50), &destroyed);
        GroupItem *inner = groupAround(canvas, {image});
        GroupItem *outer = groupAround(canvas, {inner, neighbour});
        // Moving and turning the outer group after nesting gives the image a scene transform built
        // from three levels. It is recorded after that, so undo must restore the right parent and
        // the right local placement together.
        outer->setPos(40, -20);
        outer->setRotation(10);
        const QTransform before = image->sceneTransform();

        // Unlike the import below, nothing is taken off beforehand: the redo that runs on push
        // removes the image.
        canvas.pushUndoCommand(new DeleteCommand(&canvas, {image}));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Delete 1 item(s)"));
        QVERIFY(!image->scene());
        // The image must also let go of its group; an item off the board that still had a parent
        // would be deleted along with it.
        QCOMPARE(image->parentItem(), nullptr);

        canvas.performUndo();
        QCOMPARE(image->scene(), canvas.scene);
        QCOMPARE(image->parentItem(), inner);
        QCOMPARE(inner->parentItem(), outer);
        // Undo leaves the returned item selected, ready to work on.
        QVERIFY(image->isSelected());
        QVERIFY(qFuzzyCompare(image->sceneTransform(), before));

        canvas.performRedo();
        QVERIFY(!image->scene());
        // Through delete, undo and redo it is the same object that leaves and returns. The command
        // holds it meanwhile and must not free it while it can still come back.
        QCOMPARE(destroyed, 0);
    }

    void droppedHistoryDeletesOnlyWhatItOwns_data()
    {
        QTest::addColumn<bool>("undoFirst");
        QTest::addColumn<int>("expectedDestroyed");
        // Deleted items belong to the command, so dropping it frees both. After an undo they
        // belong to the scene again, and freeing them would leave it with dangling pointers.
        QTest::newRow("delete, clear: items freed") << false << 2;
        QTest::newRow("delete, undo, clear: items stay") << true << 0;
    }
    void droppedHistoryDeletesOnlyWhatItOwns()
    {
        QFETCH(bool, undoFirst);
        QFETCH(int, expectedDestroyed);
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *a = placeImage(canvas, QPointF(0, 0), &destroyed);
        CountedImageItem *b = placeImage(canvas, QPointF(100, 0), &destroyed);
        canvas.pushUndoCommand(new DeleteCommand(&canvas, {a, b}));
        if (undoFirst)
            canvas.performUndo();

        canvas.undoStack->clear();
        // Read while the canvas is still alive, so deletions by the scene at the end of the test
        // cannot blur the count.
        QCOMPARE(destroyed, expectedDestroyed);
        if (undoFirst) {
            QCOMPARE(a->scene(), canvas.scene);
            QCOMPARE(b->scene(), canvas.scene);
        }
    }

    void deleteCountsItsSnapshots()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *a = placeImage(canvas, QPointF(0, 0), &destroyed, QSize(100, 50));
        CountedImageItem *b = placeImage(canvas, QPointF(0, 0), &destroyed, QSize(10, 10));
        auto *cmd = new DeleteCommand(&canvas, {a, b});
        canvas.pushUndoCommand(cmd);
        // Four bytes a pixel: 100 x 50 gives 20000 and 10 x 10 gives 400, together 20400. The
        // canvas's budget must arrive at the same total from this single entry.
        QCOMPARE(cmd->memoryBytes(), qint64(100 * 50 * 4 + 10 * 10 * 4));
        QCOMPARE(canvas.undoBudget.totalBytes, cmd->memoryBytes());

        // Releasing gives up what the command counts, not the items. It still holds both off the
        // board at this point, and their own pixels have to stay.
        cmd->releaseMemory();
        QCOMPARE(cmd->memoryBytes(), qint64(0));
        QCOMPARE(a->pixels.size(), QSize(100, 50)); // the items keep their pixels
    }

    void refusedPushLeavesTheBoardAlone()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *a = placeImage(canvas, QPointF(0, 0), &destroyed);
        // Set directly, so that only the push meets the lock and no other effect of locking the
        // canvas comes into play.
        canvas.lockApplied = true;
        canvas.pushUndoCommand(new DeleteCommand(&canvas, {a}));
        // The delete happens in redo, which a refused push must not run. The image is on the board
        // and so is not the command's to free either.
        QCOMPARE(a->scene(), canvas.scene);
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(destroyed, 0);
    }

    void importUndoRedoAndDrop()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *a = placeImage(canvas, QPointF(0, 0), &destroyed);
        CountedImageItem *b = placeImage(canvas, QPointF(80, 0), &destroyed);
        // Both images are already on the board, as after a finished import, so the first redo has
        // nothing to add.
        canvas.pushUndoCommand(new ImportItemsCommand(&canvas, {a, b}));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Import 2 image(s)"));
        QCOMPARE(a->scene(), canvas.scene); // the first redo changed nothing

        canvas.performUndo();
        QVERIFY(!a->scene());
        QVERIFY(!b->scene());
        canvas.performRedo();
        QCOMPARE(b->scene(), canvas.scene);
        // The last undo makes the command the owner of both images again, so the clear that
        // follows has to free exactly these two.
        canvas.performUndo();
        canvas.undoStack->clear();
        QCOMPARE(destroyed, 2);
    }

    void duplicateOfNestedGroupsComesBackNested()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *member = placeImage(canvas, QPointF(10, 10), &destroyed);
        CountedImageItem *loose = placeImage(canvas, QPointF(400, 10), &destroyed);
        GroupItem *inner = groupAround(canvas, {member});
        GroupItem *outer = groupAround(canvas, {inner});
        outer->setPos(25, -40);
        outer->setRotation(30);
        // The counter only sees the images, so the two groups need guards of their own to show
        // that they were freed.
        QPointer<GroupItem> innerGuard(inner);
        QPointer<GroupItem> outerGuard(outer);
        const QTransform memberPlace = member->sceneTransform();
        // The inner group is listed first: it must still travel inside the outer one.
        canvas.pushUndoCommand(new DuplicateCommand(&canvas, {member, loose}, {inner, outer}));
        // Groups count as items here: two images and two groups make four.
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Duplicate 4 item(s)"));

        canvas.performUndo();
        QVERIFY(!outer->scene() && !inner->scene());
        QVERIFY(!member->scene());
        QVERIFY(!loose->scene());

        canvas.performRedo();
        QCOMPARE(outer->scene(), canvas.scene);
        // Redo has to rebuild the nesting, not just put four items back side by side. The
        // transform check then shows that the member is also in its old place under the turned
        // outer group.
        QCOMPARE(inner->parentItem(), outer);
        QCOMPARE(member->parentItem(), inner);
        QVERIFY(qFuzzyCompare(member->sceneTransform(), memberPlace));
        QVERIFY(member->isSelected() && loose->isSelected() && inner->isSelected() && outer->isSelected());

        canvas.performUndo();
        canvas.undoStack->clear();
        // Two means one deletion for each image. Freeing a member with its group and then once
        // more on its own would not leave this count.
        QCOMPARE(destroyed, 2);
        QVERIFY(innerGuard.isNull());
        QVERIFY(outerGuard.isNull());
    }

    void pasteText()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *a = placeImage(canvas, QPointF(0, 0), &destroyed);
        // The second list, for groups, is empty, so the text counts just the image.
        canvas.pushUndoCommand(new PasteCommand(&canvas, {a}, {}));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Paste 1 item(s)"));
    }

    void separationSwapsSourceAndParts()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        // This image is never added to the canvas, which is the state after a separation: the
        // parts are on the board and the source is off it, in the command's hands.
        auto *source = new CountedImageItem(QSize(90, 30), &destroyed); // already off the board
        std::vector<MovableImageItem *> parts;
        for (int i = 0; i < 3; ++i)
            parts.push_back(placeImage(canvas, QPointF(i * 40, 0), &destroyed, QSize(30, 30)));
        canvas.pushUndoCommand(new SeparateImagesCommand(&canvas, source, parts));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Separate Images (3 parts)"));

        // Undo trades places: the source comes in and the parts go out. Ownership changes with it,
        // which is what the clear below relies on.
        canvas.performUndo();
        QCOMPARE(source->scene(), canvas.scene);
        QVERIFY(source->isSelected());
        for (MovableImageItem *part : parts)
            QVERIFY(!part->scene());

        canvas.undoStack->clear(); // dropped while undone: the parts go
        // Three for the parts. A fourth would mean that the source had been freed while the scene
        // still held it.
        QCOMPARE(destroyed, 3);
        QCOMPARE(source->scene(), canvas.scene);
    }

    void mergeUndoTakesOnlyTheMergedItem()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        CountedImageItem *original = placeImage(canvas, QPointF(0, 0), &destroyed);
        CountedImageItem *merged = placeImage(canvas, QPointF(0, 0), &destroyed);
        // The command is given the merged item alone. The original stays on the board throughout,
        // so undo has nothing to restore and must not touch it.
        canvas.pushUndoCommand(new MergeItemsCommand(&canvas, merged));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Merge Items"));

        canvas.performUndo();
        QVERIFY(!merged->scene());
        QCOMPARE(original->scene(), canvas.scene);
        canvas.performRedo();
        QCOMPARE(merged->scene(), canvas.scene);
        canvas.performUndo();
        canvas.undoStack->clear();
        // The merged item is freed with the dropped command; the original still belongs to the
        // scene.
        QCOMPARE(destroyed, 1);
    }
};

CORVANA_TEST_MAIN(TestLifecycleCommands)
#include "tst_lifecyclecommands.moc"
