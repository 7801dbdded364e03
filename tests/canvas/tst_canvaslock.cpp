/*
 * Checks that the canvas lock and the selection filter decide which items can be selected and
 * moved, that the lock badge follows the lock, and that undo still works on a locked board. The
 * last two tests check that items taken off the board also vanish from the canvas's drop target
 * and selection order. Most tests start from a Board holding one item of several kinds and a group
 * with one member, then change canvas state directly and read the item flags back. A filter
 * written to the field takes effect on existing items through applySelectionFlags(), so the tests
 * call it after each change.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "canvas/SelectionOrder.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QSignalSpy>

namespace {

// Reads the permission bit, not whether the item is selected at the moment.
bool selectable(const QGraphicsItem *item)
{
    return item->flags() & QGraphicsItem::ItemIsSelectable;
}

bool movable(const QGraphicsItem *item)
{
    return item->flags() & QGraphicsItem::ItemIsMovable;
}

} // namespace

class TestCanvasLock : public QObject
{
    Q_OBJECT
private:
    // A canvas with an image, a text, a stroke and a group, placed 200 apart along x. The pointers
    // are plain references into the board and own nothing.
    struct Board
    {
        ImageCanvas canvas;
        KindItem *image = nullptr;
        KindItem *text = nullptr;
        KindItem *stroke = nullptr;
        GroupItem *group = nullptr;
        KindItem *member = nullptr;

        Board()
        {
            image = add(KindItem::Still, 0);
            text = add(KindItem::Text, 200);
            stroke = add(KindItem::Stroke, 400);
            group = new GroupItem(&canvas);
            member = new KindItem(KindItem::Still);
            member->setPos(600, 0);
            // The member joins the group before the group is registered and is never passed to
            // addItem() itself. The canvas therefore has to reach members through their group,
            // which the lock and selection tests rely on.
            group->addItem(member);
            canvas.addGroupItem(group);
        }
        KindItem *add(KindItem::Kind kind, double x)
        {
            auto *item = new KindItem(kind);
            item->setPos(x, 0);
            // Goes through the canvas rather than the scene, because registration is where a new
            // item takes on the current lock and filter.
            canvas.addItem(item);
            return item;
        }
    };

private slots:
    // Qt Test calls this before each test function, so stored settings do not carry over from one
    // test to the next.
    void init() { QSettings().clear(); }

    void lockingClearsTheSelectionAndFreezesEveryItem()
    {
        Board b;
        QSignalSpy toggled(&b.canvas, &ImageCanvas::canvasLockToggled);
        b.image->setSelected(true);
        b.group->setSelected(true);
        b.canvas.toggleCanvasLockAction();
        QVERIFY(b.canvas.canvasLocked);
        QVERIFY(b.canvas.lockApplied);
        QCOMPARE(toggled.size(), 1);
        QCOMPARE(toggled.front().front().toBool(), true);
        QVERIFY(b.canvas.scene->selectedItems().isEmpty());
        // The casts give the braced list a single element type; the mixed pointer types would not
        // deduce one.
        for (QGraphicsItem *item : {(QGraphicsItem *)b.image, (QGraphicsItem *)b.text, (QGraphicsItem *)b.stroke,
                                    (QGraphicsItem *)b.group, (QGraphicsItem *)b.member}) {
            QVERIFY(!selectable(item));
            QVERIFY(!movable(item));
        }
        // An item registered while locked is locked too.
        KindItem *late = b.add(KindItem::Still, 800);
        QVERIFY(!selectable(late));
        QVERIFY(!movable(late));
    }

    void unlockingRestoresOnlyWhatTheFilterAccepts()
    {
        Board b;
        b.canvas.selectionFilter = SelectImages | SelectStrokes;
        b.canvas.applySelectionFlags();
        // The first call locks and the second unlocks. Unlocking has to apply the filter again
        // instead of simply making every item selectable.
        b.canvas.toggleCanvasLockAction();
        b.canvas.toggleCanvasLockAction();
        QVERIFY(!b.canvas.canvasLocked);
        QVERIFY(!b.canvas.lockApplied);
        QVERIFY(selectable(b.image) && movable(b.image));
        QVERIFY(selectable(b.stroke) && movable(b.stroke));
        // A group member is judged by its own kind, here an image.
        QVERIFY(selectable(b.member) && movable(b.member));
        QVERIFY(!selectable(b.text));
        QVERIFY(!movable(b.text));
        // The group is selectable although the filter names only images and strokes.
        QVERIFY(selectable(b.group) && movable(b.group));
    }

    void filterChangeDeselectsWhatItRejects()
    {
        Board b;
        b.text->setSelected(true);
        b.stroke->setSelected(true);
        b.group->setSelected(true);
        b.canvas.selectionFilter = SelectImages;
        b.canvas.applySelectionFlags();
        QVERIFY(!b.text->isSelected());
        QVERIFY(!b.stroke->isSelected());
        QVERIFY(b.group->isSelected());
        QVERIFY(selectable(b.group));
        QVERIFY(!selectable(b.text));
        // A newly registered item follows the same filter.
        QVERIFY(!selectable(b.add(KindItem::Text, 900)));
        // A shape passes a filter of SelectImages alone, while the text above does not.
        QVERIFY(selectable(b.add(KindItem::Shape, 1000)));
    }

    void badgeShowsWhileLocked()
    {
        ImageCanvas canvas;
        canvas.resize(640, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY(canvas.lockBadge);
        QVERIFY(canvas.lockBadge->isHidden());
        canvas.toggleCanvasLockAction();
        QVERIFY(!canvas.lockBadge->isHidden());
        // The badge sits 12 px from the top and right edges. If it were 30 px wide, its x would be
        // 640 - 30 - 12 = 598.
        QCOMPARE(canvas.lockBadge->pos(), QPoint(640 - canvas.lockBadge->width() - 12, 12));
        QVERIFY(canvas.lockBadge->toolTip().startsWith(QStringLiteral("Canvas locked.")));

        canvas.resize(900, 500);
        // Compared without waiting, so the badge has to move during the resize itself.
        QCOMPARE(canvas.lockBadge->pos(), QPoint(900 - canvas.lockBadge->width() - 12, 12));

        canvas.setLockBadgeEnabled(false);
        // The badge needs both the lock and its own setting; either one missing hides it.
        QVERIFY(canvas.lockBadge->isHidden());
        canvas.setLockBadgeEnabled(true);
        QVERIFY(!canvas.lockBadge->isHidden());
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.lockBadge->isHidden());

        canvas.setLockBadgeEnabled(false);
        // The opposite order: the setting is already off when the lock comes on, and locking must
        // not show the badge.
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.lockBadge->isHidden());
    }

    void undoStillWorksWhileLocked()
    {
        ImageCanvas canvas;
        auto *command = new QUndoCommand(QStringLiteral("Step"));
        canvas.pushUndoCommand(command);
        canvas.toggleCanvasLockAction();
        canvas.performUndo();
        // The push moved the index to 1, so 0 proves that the undo ran despite the lock.
        QCOMPARE(canvas.undoStack->index(), 0);
    }

    // Items leaving the board take every mention of themselves with them.
    void leavingGroupIsNoDropTarget()
    {
        Board b;
        KindItem *dragged = b.add(KindItem::Still, 0);
        // Sets up by hand the state of a drag in progress, without mouse events, and puts the
        // pointer over the group's member. The member's position is read on each call, so the
        // lambda still works after the group has left and come back.
        auto dragOverGroup = [&] {
            b.canvas.scene->clearSelection();
            dragged->setSelected(true);
            dragged->dragStartPos = QPointF(0, 0);
            dragged->hasDragStart = true;
            dragged->setPos(b.member->scenePos() + QPointF(10, 10));
            b.canvas.updateGroupDropTarget(b.member->scenePos() + QPointF(20, 20));
        };
        dragOverGroup();
        QCOMPARE(b.canvas.dropTargetGroup, b.group);
        QVERIFY(b.group->dropHighlight);

        // Deleting the group (its members stay) takes it off the board through the canvas.
        b.canvas.scene->clearSelection();
        // The dragged item was deselected just before, so only the group is deleted.
        b.group->setSelected(true);
        b.canvas.deleteSelected();
        QVERIFY(!b.group->scene());
        QCOMPARE(b.canvas.dropTargetGroup, nullptr);
        QVERIFY(!b.group->dropHighlight);

        // Brings the group back so that the second way off the board, a direct removeGroupItem(),
        // can be tried from the same state.
        b.canvas.undoStack->undo();
        dragOverGroup();
        QCOMPARE(b.canvas.dropTargetGroup, b.group);
        b.canvas.removeGroupItem(b.group);
        QCOMPARE(b.canvas.dropTargetGroup, nullptr);
        b.canvas.addGroupItem(b.group);
    }

    void leavingItemsLeaveTheSelectionOrder()
    {
        Board b;
        KindItem *other = b.add(KindItem::Still, 0);
        b.member->setSelected(true);
        b.image->setSelected(true);
        other->setSelected(true);
        const std::vector<QGraphicsItem *> &order = b.canvas.selectionOrder->order;
        // The order is that of selecting, not of creation: the member comes first although it was
        // made after the image.
        QCOMPARE(order, (std::vector<QGraphicsItem *>{b.member, b.image, other}));

        // While a band runs the scene's selection changes are not applied, so only the
        // canvas's own forgetting keeps the lists clean.
        b.canvas.selectionOrder->beginBatch();
        // The batch now lists the image and the stroke, while the order list still holds the
        // earlier selection. The two removals below therefore have to clean both lists.
        b.canvas.selectionOrder->setBatchOrder(QPointF(0, 0), QPointF(900, 50), {b.image, b.stroke});
        b.canvas.removeGroupItem(b.group);
        b.canvas.removeItem(b.image);
        // Two entries are gone: the image, and the member, which left with its group without being
        // named.
        QCOMPARE(order, (std::vector<QGraphicsItem *>{other}));
        QVERIFY(!b.canvas.selectionOrder->known.contains(b.member));
        QCOMPARE(b.canvas.selectionOrder->batch, (std::vector<QGraphicsItem *>{b.stroke}));
        // Off the board, the image belongs to no scene, so the test deletes it. This comes before
        // endBatch() on purpose: an entry left in the batch would now point to freed memory.
        delete b.image;
        b.canvas.selectionOrder->endBatch();
        // Puts the group back in the scene, which deletes its items when it is destroyed.
        b.canvas.addGroupItem(b.group);
    }
};

CORVANA_TEST_MAIN(TestCanvasLock)
#include "tst_canvaslock.moc"
