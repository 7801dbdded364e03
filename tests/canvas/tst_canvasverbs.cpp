/*
 * Calls the canvas's selection and stacking verbs directly, with no window shown and no key
 * pressed, and checks what they leave behind. A case builds its own board of images and groups,
 * usually picks a selection, runs a verb, then reads z values, scene membership, selection flags
 * and the undo stack. The number of undo entries matters as much as the result, because one entry
 * is one step back for the user. Cases share no board, so they can run alone or in any order.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QSignalSpy>
#include <QUndoStack>

using corvana::test::CountedImageItem;

namespace {

// The board's image kinds beyond still images do not exist yet, so the tests build
// boards of still images and groups.
class Board
{
public:
    Board() = default;
    ~Board() = default;

    CountedImageItem *image(double z, QPointF pos = QPointF())
    {
        auto *item = new CountedImageItem(QSize(40, 30), &destroyed);
        item->setPos(pos);
        item->setZValue(z);
        canvas.addItem(item);
        return item;
    }
    // The group joins the scene before its members, and the layout runs once after the last of
    // them, so the extent covers the whole list. An empty list is allowed and gives a group
    // without members.
    GroupItem *group(const std::vector<QGraphicsItem *> &members)
    {
        auto *g = new GroupItem(&canvas);
        canvas.scene->addItem(g);
        for (QGraphicsItem *m : members)
            g->addItem(m);
        g->relayoutNow();
        return g;
    }
    // Clearing first makes the selection exactly the given items. Each setSelected is a separate
    // scene change, so a test that counts selectionChanged must attach its spy after calling this.
    void select(const std::vector<QGraphicsItem *> &items)
    {
        canvas.scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }

    int destroyed = 0; // declared first: outlives the canvas, whose scene deletes the items
    ImageCanvas canvas;
};

} // namespace

class TestCanvasVerbs : public QObject
{
    Q_OBJECT
private slots:
    void bringToFrontStacksAboveTheTopInOrder()
    {
        Board board;
        board.image(10);
        board.image(-4);
        CountedImageItem *five = board.image(5);
        CountedImageItem *one = board.image(1);
        CountedImageItem *three = board.image(3);
        board.select({five, one, three});

        board.canvas.bringToFront();

        // The highest z on the board is 10, so the three selected images take 11, 12 and 13. They
        // are dealt out by old z (1, 3, 5), not by the order of selection (five, one, three),
        // which keeps their stacking among themselves.
        QCOMPARE(five->zValue(), 13.0);
        QCOMPARE(one->zValue(), 11.0);
        QCOMPARE(three->zValue(), 12.0);
        QCOMPARE(board.canvas.undoStack->count(), 1);
        QCOMPARE(board.canvas.undoStack->text(0), QStringLiteral("Change Z-order"));

        // One undo has to restore all three values, since the move was a single entry.
        board.canvas.performUndo();
        QCOMPARE(five->zValue(), 5.0);
        QCOMPARE(one->zValue(), 1.0);
        QCOMPARE(three->zValue(), 3.0);
    }

    void bringToFrontOfTheTopmostStillRaisesIt()
    {
        Board board;
        board.image(2);
        CountedImageItem *top = board.image(10);
        board.select({top});
        board.canvas.bringToFront();
        // The selected image counts towards the maximum itself: 10 + 1 = 11, and the move is
        // recorded although the image was already on top.
        QCOMPARE(top->zValue(), 11.0);
        QCOMPARE(board.canvas.undoStack->count(), 1);
    }

    void sendToBackStacksBelowTheBottomInOrder()
    {
        Board board;
        board.image(0);
        CountedImageItem *four = board.image(4);
        CountedImageItem *two = board.image(2);
        board.select({two, four});
        board.canvas.sendToBack();
        // The lowest z is 0, so the selection goes below it from the top down: the higher image
        // gets -1 and the lower one -2, again whatever the order of selection.
        QCOMPARE(four->zValue(), -1.0);
        QCOMPARE(two->zValue(), -2.0);
    }

    void zOrderCountsItemsInsideGroupsButNeverMovesGroups()
    {
        Board board;
        CountedImageItem *deep = board.image(20);
        GroupItem *group = board.group({deep});
        CountedImageItem *loose = board.image(0);
        board.select({group, loose});
        board.canvas.bringToFront();
        // The highest z belongs to the image inside the group, so the loose one gets 20 + 1 = 21.
        // The group was selected as well but keeps its z of -100.
        QCOMPARE(loose->zValue(), 21.0);
        QCOMPARE(group->zValue(), -100.0);

        board.select({group});
        board.canvas.bringToFront();
        board.canvas.sendToBack();
        QCOMPARE(board.canvas.undoStack->count(), 1); // groups alone: nothing pushed
    }

    void lockedCanvasRefusesTheVerbs()
    {
        Board board;
        CountedImageItem *item = board.image(1);
        board.image(7);
        board.select({item});
        board.canvas.lockApplied = true;
        // The spy is attached before the first verb, so it sees the refusals of both.
        QSignalSpy toasts(&board.canvas, &ImageCanvas::undoToastRequested);
        board.canvas.bringToFront();
        board.canvas.deleteSelected();
        QCOMPARE(item->zValue(), 1.0);
        QCOMPARE(item->scene(), board.canvas.scene);
        QCOMPARE(board.canvas.undoStack->count(), 0);
        QCOMPARE(toasts.count(), 1); // the second refusal falls inside the toast's quiet time
    }

    void deletingTwoGroupsAndThreeItemsMakesThreeEntries()
    {
        Board board;
        CountedImageItem *m1 = board.image(0, QPointF(0, 0));
        CountedImageItem *m2 = board.image(0, QPointF(100, 0));
        CountedImageItem *m3 = board.image(0, QPointF(200, 0));
        GroupItem *g1 = board.group({m1});
        GroupItem *g2 = board.group({m2, m3});
        CountedImageItem *a = board.image(0, QPointF(0, 300));
        CountedImageItem *b = board.image(0, QPointF(100, 300));
        // The two groups make one entry each; a, b and m3 share the third, which is why its text
        // says 3.
        board.select({g1, g2, a, b, m3}); // m3 is selected inside its group
        // The scene position is noted because pos() is relative to the parent, and m1 loses its
        // parent when g1 is deleted.
        const QPointF m1Place = m1->scenePos();

        board.canvas.deleteSelected();

        QUndoStack *stack = board.canvas.undoStack;
        QCOMPARE(stack->count(), 3);
        QCOMPARE(stack->text(0), QStringLiteral("Delete Group"));
        QCOMPARE(stack->text(1), QStringLiteral("Delete Group"));
        QCOMPARE(stack->text(2), QStringLiteral("Delete 3 item(s)"));
        QVERIFY(!g1->scene() && !g2->scene());
        QVERIFY(!a->scene() && !b->scene() && !m3->scene());
        // Members of the deleted groups stay on the board unless selected themselves.
        QCOMPARE(m1->scene(), board.canvas.scene);
        QCOMPARE(m2->scene(), board.canvas.scene);
        QCOMPARE(m1->scenePos(), m1Place);

        // Undo runs backwards: the images return first, then the groups, and m3 must end up inside
        // g2 again.
        for (int i = 0; i < 3; ++i)
            board.canvas.performUndo();
        QCOMPARE(m1->parentItem(), g1);
        QCOMPARE(m3->parentItem(), g2);
        QCOMPARE(a->scene(), board.canvas.scene);
        // Deleting only takes images off the scene. The same objects come back, so none may have
        // been destroyed on the way.
        QCOMPARE(board.destroyed, 0);
    }

    void deleteWithNothingSelectedPushesNothing()
    {
        Board board;
        board.image(0);
        board.canvas.deleteSelected();
        QCOMPARE(board.canvas.undoStack->count(), 0);
    }

    // The flags travel as int and are cast back in the test. Groups have no column, because they
    // are expected to be selected under every filter here.
    void selectAllFollowsTheFilter_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<bool>("imagesSelected");
        QTest::newRow("everything") << int(SelectAll) << true;
        QTest::newRow("images") << int(SelectImages) << true;
        QTest::newRow("text only") << int(SelectText) << false;
    }
    void selectAllFollowsTheFilter()
    {
        QFETCH(int, filter);
        QFETCH(bool, imagesSelected);
        Board board;
        CountedImageItem *a = board.image(0);
        CountedImageItem *inGroup = board.image(0, QPointF(200, 0));
        GroupItem *group = board.group({inGroup});
        board.canvas.selectionFilter = SelectionTypes(filter);
        QSignalSpy changes(board.canvas.scene, &QGraphicsScene::selectionChanged);

        board.canvas.selectAll();

        // Up to three items become selected, yet listeners must hear of it once, not once per
        // item.
        QCOMPARE(changes.count(), 1);
        QVERIFY(group->isSelected());
        QCOMPARE(a->isSelected(), imagesSelected);
        QCOMPARE(inGroup->isSelected(), imagesSelected);
        QCOMPARE(board.canvas.undoStack->count(), 0);
    }

    void selectAllSkipsUnselectableItems()
    {
        Board board;
        CountedImageItem *a = board.image(0);
        a->setFlag(QGraphicsItem::ItemIsSelectable, false);
        CountedImageItem *b = board.image(0);
        board.canvas.selectAll();
        QVERIFY(!a->isSelected());
        QVERIFY(b->isSelected());
    }

    void deselectAllClearsTheSelection()
    {
        Board board;
        CountedImageItem *a = board.image(0);
        GroupItem *group = board.group({board.image(0)});
        board.select({a, group});
        board.canvas.deselectAll();
        QVERIFY(board.canvas.scene->selectedItems().isEmpty());
        QCOMPARE(board.canvas.undoStack->count(), 0);
    }

    // The result is the highest image z plus 1, with the highest taken as at least 0: -5 and -2
    // give 1, not -1, while 7.5 gives 8.5.
    void nextTopZValue_data()
    {
        QTest::addColumn<QList<double>>("zValues");
        QTest::addColumn<double>("expected");
        QTest::newRow("empty board") << QList<double>{} << 1.0;
        QTest::newRow("all negative") << QList<double>{-5, -2} << 1.0;
        QTest::newRow("highest 7.5") << QList<double>{3, 7.5, -1} << 8.5;
    }
    void nextTopZValue()
    {
        QFETCH(QList<double>, zValues);
        QFETCH(double, expected);
        Board board;
        for (double z : zValues)
            board.image(z);
        board.group({}); // groups (z -100) do not count
        QCOMPARE(board.canvas.nextTopZValue(), expected);
    }

    void relayoutGroupTreeGrowsNestedGroupsFirst()
    {
        Board board;
        CountedImageItem *item = board.image(0, QPointF(0, 0));
        GroupItem *inner = board.group({item});
        GroupItem *outer = board.group({inner});
        // The position is in the coordinates of inner, the item's parent. Only outer is passed to
        // the relayout, so the call must reach inner by itself, and inner must grow first because
        // outer is measured around it.
        item->setPos(500, 500); // outside both extents
        relayoutGroupTree(outer);
        const QRectF itemInOuter = item->mapRectToItem(outer, item->boundingRect());
        QVERIFY(outer->extent.contains(itemInOuter));
        QVERIFY(inner->extent.contains(item->mapRectToParent(item->boundingRect())));
    }
};

CORVANA_TEST_MAIN(TestCanvasVerbs)
#include "tst_canvasverbs.moc"
