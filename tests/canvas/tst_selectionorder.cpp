/*
 * Tests how SelectionOrder turns changes of the scene's selection into an ordered list. Outside a
 * batch, newly selected items go to the end, sorted by row and then from left to right if several
 * arrive at once. A rubber band uses a batch: beginBatch() holds the list back, setBatchOrder()
 * reports the touched items as the band moves, and endBatch() brings the result into the list. The
 * tests with an ImageCanvas check the order that its own commands leave behind.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "canvas/SelectionOrder.h"

#include <QGraphicsScene>
#include <QSignalSpy>

#include <algorithm>

class TestSelectionOrder : public QObject
{
    Q_OBJECT
private:
    QGraphicsScene *scene = nullptr;
    SelectionOrder *order = nullptr;

    KindItem *add(double x, double y)
    {
        auto *item = new KindItem(KindItem::Still, QSize(40, 40));
        item->setPos(x, y);
        scene->addItem(item);
        return item;
    }

    // Selects the items in one selection change.
    void selectTogether(const QList<QGraphicsItem *> &items)
    {
        QPainterPath area;
        for (QGraphicsItem *i : items)
            area.addRect(i->sceneBoundingRect().adjusted(1, 1, -1, -1));
        // One call makes one selection change, whatever the number of items, which a setSelected()
        // on each would not. The rectangles are 1 smaller on each side, so that an item merely
        // touching one is not picked.
        scene->setSelectionArea(area, Qt::ReplaceSelection, Qt::IntersectsItemShape);
    }

    std::vector<QGraphicsItem *> listOf(std::initializer_list<QGraphicsItem *> items) { return items; }

private slots:
    void init()
    {
        scene = new QGraphicsScene;
        order = new SelectionOrder(scene, scene);
    }
    void cleanup() { delete scene; }

    void oneByOneKeepsTheClickOrder()
    {
        KindItem *a = add(0, 0), *b = add(100, 0), *c = add(200, 0);
        a->setSelected(true);
        c->setSelected(true);
        b->setSelected(true);
        QCOMPARE(order->order, listOf({a, c, b}));
        c->setSelected(false);
        QCOMPARE(order->order, listOf({a, b}));
    }

    void togetherSortsByBoardPosition()
    {
        KindItem *low = add(0, 100), *right = add(200, 0), *left = add(100, 0);
        selectTogether({low, right, left});
        // Rows come first: low has the smallest x but lies a row further down, so it is last.
        QCOMPARE(order->order, listOf({left, right, low}));
    }

    void selectAllResortsEverything()
    {
        KindItem *a = add(300, 300), *b = add(0, 0), *c = add(100, 0);
        // Selected first, a would normally keep the first place. resortAll drops the old places
        // for one change and is then reset, so a at (300, 300) goes last.
        a->setSelected(true);
        order->resortAll = true;
        selectTogether({a, b, c});
        QCOMPARE(order->order, listOf({b, c, a}));
        QVERIFY(!order->resortAll);
    }

    // A band swept from the origin to each point in turn over a row of two items at the
    // same height: the order follows the drag direction.
    void bandFollowsTheDragDirection_data()
    {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("leftFirst");
        QTest::newRow("rightward") << QPointF(-10, -10) << QPointF(300, 100) << true;
        QTest::newRow("leftward") << QPointF(300, -10) << QPointF(-10, 100) << false;
        QTest::newRow("no width keeps rightward") << QPointF(50, -10) << QPointF(50.5, 100) << true;
    }
    void bandFollowsTheDragDirection()
    {
        QFETCH(QPointF, origin);
        QFETCH(QPointF, point);
        QFETCH(bool, leftFirst);
        KindItem *left = add(0, 0), *right = add(200, 0);
        order->beginBatch();
        // The items are passed right before left, so a list that just kept the order of the call
        // would fail the rightward rows.
        order->setBatchOrder(origin, point, {right, left});
        // Only a move of more than 1 to the left counts as leftward. From 50 to 50.5 the direction
        // stays 1.
        QCOMPARE(order->direction, origin.x() > point.x() + 1 ? -1 : 1);
        selectTogether({left, right});
        QVERIFY(order->order.empty()); // waits for the band's end
        order->endBatch();
        QCOMPARE(order->order, leftFirst ? listOf({left, right}) : listOf({right, left}));
    }

    void bandAppendsRowsAsItReachesThem()
    {
        KindItem *upper = add(200, 0), *lower = add(0, 100), *passed = add(400, 0), *extra = add(0, 500);
        order->beginBatch();
        order->setBatchOrder(QPointF(150, -10), QPointF(500, 50), {upper, passed});
        // This call gives the band's whole new state, not an addition: upper keeps its place,
        // passed drops out and lower joins at the end.
        order->setBatchOrder(QPointF(150, -10), QPointF(300, 150), {upper, lower});
        // The band left `passed` again; `extra` was selected in the same change but never
        // touched by the band.
        QCOMPARE(order->batch, listOf({upper, lower}));
        selectTogether({upper, lower, extra});
        order->endBatch();
        QCOMPARE(order->order, listOf({upper, lower, extra}));
        QVERIFY(!order->suspended);
        QVERIFY(order->batch.empty());
    }

    void canvasSelectAllResortsAndDeleteForgets()
    {
        ImageCanvas canvas;
        auto place = [&](double x, double y) {
            auto *item = new KindItem(KindItem::Still, QSize(40, 40));
            item->setPos(x, y);
            canvas.addItem(item);
            return item;
        };
        KindItem *last = place(500, 500), *first = place(0, 0), *second = place(100, 0);
        last->setSelected(true);
        canvas.selectAll();
        const std::vector<QGraphicsItem *> expected{first, second, last};
        QCOMPARE(canvas.selectionOrder->order, expected);

        canvas.deleteSelected();
        QVERIFY(canvas.selectionOrder->order.empty());
        QVERIFY(canvas.selectionOrder->known.isEmpty());
        // Undo brings back the same objects, as expected still holds their pointers. An entry left
        // over from before the deletion could upset the order of the next selection.
        canvas.undoStack->undo();
        canvas.deselectAll();
        canvas.selectAll();
        QCOMPARE(canvas.selectionOrder->order, expected);
    }

    // Items made in bulk are selected in one selection change (each change makes every
    // follower walk the whole selection), yet in the order given, not by position.
    void manyItemsSelectedInOneChangeKeepTheirOrder()
    {
        ImageCanvas canvas;
        QSignalSpy changes(canvas.scene, &QGraphicsScene::selectionChanged);
        std::vector<QGraphicsItem *> made;
        for (int i = 0; i < 30; ++i) {
            auto *item = new KindItem(KindItem::Still, QSize(40, 40));
            // Item 0 is at (1000, 0), item 1 at (970, 50) and item 27 at (190, 0), so sorting by
            // position would put item 27 first.
            item->setPos(1000 - 30 * i, (i % 3) * 50); // board order is not the order made
            canvas.addItem(item);
            made.push_back(item);
        }
        changes.clear();
        canvas.selectItems(made);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(canvas.selectionOrder->order, made);
        QCOMPARE(canvas.scene->selectedItems().size(), 30);

        // A duplicate of them: one change clears the selection, one selects the copies,
        // each copy where its original was in the order; undo and redo alike.
        changes.clear();
        canvas.duplicateSelected();
        QCOMPARE(changes.count(), 2);
        // A copy of the list, not a reference: the live one changes with undo, and redo has to
        // bring back these same objects in this order.
        const std::vector<QGraphicsItem *> copies = canvas.selectionOrder->order;
        QCOMPARE(int(copies.size()), 30);
        for (size_t i = 0; i < copies.size(); ++i) {
            QVERIFY(std::find(made.begin(), made.end(), copies[i]) == made.end());
            // Copies land exactly on their originals, and no two originals share a position, so
            // this pairs each copy with its original.
            QCOMPARE(copies[i]->scenePos(), made[i]->scenePos());
        }
        changes.clear();
        canvas.undoStack->undo();
        QCOMPARE(changes.count(), 1);
        QVERIFY(canvas.scene->selectedItems().isEmpty());
        changes.clear();
        canvas.undoStack->redo();
        QVERIFY(changes.count() <= 2);
        QCOMPARE(canvas.selectionOrder->order, copies);
    }

    void forgottenItemsLeaveEveryList()
    {
        KindItem *a = add(0, 0), *b = add(100, 0);
        a->setSelected(true);
        order->beginBatch();
        // Now a is in both the finished list and the open batch, b in the batch alone. Forgetting
        // has to reach both lists in the middle of a batch, or the pointer of a deleted item would
        // stay behind.
        order->setBatchOrder(QPointF(0, 0), QPointF(200, 50), {a, b});
        order->forgetItems({b});
        QCOMPARE(order->batch, listOf({a}));
        order->forgetItems({a});
        QVERIFY(order->order.empty());
        QVERIFY(order->batch.empty());
        QVERIFY(!order->known.contains(a));
        QVERIFY(!order->batchSet.contains(b));
    }
};

CORVANA_TEST_MAIN(TestSelectionOrder)
#include "tst_selectionorder.moc"
