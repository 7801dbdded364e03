/*
 * Checks how items are packed into a compact block, first on the layout functions and then through
 * the canvas's sort action. The layout cases use plain rectangles and look only at the returned
 * corners, which come in input order; nothing is moved. They cover a single item, an overlapping
 * pair and a larger set, which must stay free of overlaps, near square and centred where it was.
 * The canvas cases select images, sort them and look at the positions, the undo entry, and the
 * conditions under which sorting does nothing.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "commands/PackLayout.h"
#include "items/MovableImageItem.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QUndoStack>

using corvana::test::solidImage;

namespace {

// Plain rectangles standing for items: packItems only asks for their rectangles.
struct Rects
{
    // The two vectors run in step: the first owns the rectangles, the second holds the plain
    // pointers packItems takes. Index i means the same rectangle in both, and the helpers below
    // rely on that.
    std::vector<std::unique_ptr<QGraphicsRectItem>> owned;
    std::vector<QGraphicsItem *> items;

    void add(const QRectF &rect)
    {
        owned.push_back(std::make_unique<QGraphicsRectItem>(rect));
        items.push_back(owned.back().get());
    }
    // The cast holds because add creates nothing but QGraphicsRectItem. rect() leaves out the pen
    // width that boundingRect() would add, so the expected numbers stay exact.
    static QRectF rectOf(QGraphicsItem *item) { return static_cast<QGraphicsRectItem *>(item)->rect(); }
};

QRectF placedUnion(const Rects &rects, const std::vector<PackPlacement> &placements)
{
    // Starts as a null rectangle, which uniting ignores, so the origin does not slip into the
    // result. Sizes are looked up by index, which is right only while placements keep the input
    // order.
    QRectF united;
    for (size_t i = 0; i < placements.size(); ++i)
        united |= QRectF(placements[i].topLeft, Rects::rectOf(rects.items[i]).size());
    return united;
}

bool anyOverlap(const Rects &rects, const std::vector<PackPlacement> &placements)
{
    for (size_t i = 0; i < placements.size(); ++i) {
        for (size_t j = i + 1; j < placements.size(); ++j) {
            const QRectF a(placements[i].topLeft, Rects::rectOf(rects.items[i]).size());
            const QRectF b(placements[j].topLeft, Rects::rectOf(rects.items[j]).size());
            // Both sides of the shared area must be larger than a rounding error, so rectangles
            // that merely touch along an edge do not count as overlapping.
            if (a.intersected(b).width() > 1e-9 && a.intersected(b).height() > 1e-9)
                return true;
        }
    }
    return false;
}

} // namespace

class TestPackLayout : public QObject
{
    Q_OBJECT
private slots:
    void oneItemKeepsItsCorner()
    {
        Rects rects;
        rects.add(QRectF(13, -7, 50, 20));
        // With one item there is nothing to space out: the spacing of 5 must not shift its corner.
        const auto placements = packItems(rects.items, Rects::rectOf, 5);
        QCOMPARE(placements.size(), size_t(1));
        QCOMPARE(placements[0].item, rects.items[0]);
        QCOMPARE(placements[0].topLeft, QPointF(13, -7));
    }

    void overlappingPair_data()
    {
        QTest::addColumn<QSizeF>("a");
        QTest::addColumn<QSizeF>("b");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QPointF>("aAt");
        QTest::addColumn<QPointF>("bAt");
        // Both at the origin: the old union's centre is the centre of the larger one.
        // Tall pair, stacked would be 610 high >= 210 wide: side by side, gap max(1, 10).
        QTest::newRow("tall side by side") << QSizeF(100, 300) << QSizeF(100, 300) << 1 << QPointF(-55, 0)
                                           << QPointF(55, 0);
        // Wide pair: side by side would be wider than stacked is tall: stacked.
        QTest::newRow("wide stacked") << QSizeF(300, 100) << QSizeF(300, 100) << 20 << QPointF(0, -60)
                                      << QPointF(0, 60);
        // Unequal pairs: the second item starts after the first one's own height (or
        // width), not the second's. Union 300 x 100 centred at (150, 50); stacked 180 high.
        QTest::newRow("wide stacked, unequal") << QSizeF(300, 100) << QSizeF(280, 60) << 20 << QPointF(0, -40)
                                               << QPointF(10, 80);
        // Union 100 x 300 centred at (50, 150); side by side 100 + 10 + 60 = 170 wide.
        QTest::newRow("tall side by side, unequal") << QSizeF(100, 300) << QSizeF(60, 280) << 1 << QPointF(-35, 0)
                                                    << QPointF(75, 10);
    }
    void overlappingPair()
    {
        QFETCH(QSizeF, a);
        QFETCH(QSizeF, b);
        QFETCH(int, spacing);
        QFETCH(QPointF, aAt);
        QFETCH(QPointF, bAt);
        Rects rects;
        // Both rectangles share the corner (0, 0), so they always overlap and their union is easy
        // to work out by hand.
        rects.add(QRectF(QPointF(0, 0), a));
        rects.add(QRectF(QPointF(0, 0), b));
        const auto placements = packItems(rects.items, Rects::rectOf, spacing);
        // Traced for the unequal wide pair: the stack is 100 + 20 + 60 = 180 high around y = 50,
        // so it starts at 50 - 90 = -40. The second item follows at -40 + 100 + 20 = 80, and its x
        // is 150 - 140 = 10, because each item is centred across the stack.
        QCOMPARE(placements[0].topLeft, aAt);
        QCOMPARE(placements[1].topLeft, bAt);
    }

    void generalPackingIsCompactAndCentred()
    {
        Rects rects;
        const QList<QSizeF> sizes = {{80, 60}, {40, 40}, {120, 30}, {30, 90}, {60, 60}, {20, 20}, {50, 70}};
        double x = 0;
        QRectF before;
        for (const QSizeF &size : sizes) {
            rects.add(QRectF(QPointF(x, 1000), size)); // a row far from the origin, no overlaps
            before |= QRectF(QPointF(x, 1000), size);
            // The gaps of 300 make the starting row 2200 wide and 90 high, centred at (1100,
            // 1045). Leaving the items where they are would fail the near square check, and
            // packing them at the origin would fail the centre check.
            x += size.width() + 300;
        }
        const auto placements = packItems(rects.items, Rects::rectOf, 4);
        // The factor size_t(1) turns the signed list size into size_t, since QCOMPARE wants the
        // same type on both sides.
        QCOMPARE(placements.size(), sizes.size() * size_t(1));
        for (size_t i = 0; i < placements.size(); ++i)
            QCOMPARE(placements[i].item, rects.items[i]); // input order
        QVERIFY(!anyOverlap(rects, placements));
        const QRectF after = placedUnion(rects, placements);
        QCOMPARE(after.center(), before.center());
        // Near square: neither side more than twice the other.
        QVERIFY(after.width() < 2 * after.height());
        QVERIFY(after.height() < 2 * after.width());
    }

    void binNeverNarrowerThanTheWidestItem()
    {
        Rects rects;
        rects.add(QRectF(0, 0, 1000, 10));
        for (int i = 0; i < 5; ++i)
            rects.add(QRectF(2000 + i * 100, 0, 10, 10));
        std::vector<ArrangeEntry> entries;
        double area = 0;
        for (QGraphicsItem *item : rects.items) {
            entries.push_back({item, Rects::rectOf(item)});
            // The spacing of 2 is added to both sides of every item: 1002 x 12 for the long one
            // and 12 x 12 for the five small ones, 12744 in all. A square of that area is only
            // about 113 wide, far too narrow for the long item.
            area += (Rects::rectOf(item).width() + 2) * (Rects::rectOf(item).height() + 2);
        }
        // The sizes passed here include the spacing as well: 1000 + 2 = 1002 and 10 + 2 = 12.
        const double width = findPackWidth(entries, area, 1002, 12, 2, 12);
        QVERIFY(width >= 1002);
        const auto placements = packItems(rects.items, Rects::rectOf, 2);
        QVERIFY(!anyOverlap(rects, placements));
    }

    void sortPlacesOverlappingItemsSideBySide()
    {
        ImageCanvas canvas;
        // The default spacing is pinned because the gap of 10 expected below is the minimum for a
        // pair, not this value.
        QCOMPARE(canvas.layoutSpacing, 1);
        auto *a = new MovableImageItem(solidImage(QSize(100, 300)));
        auto *b = new MovableImageItem(solidImage(QSize(100, 300)));
        canvas.addItem(a);
        canvas.addItem(b);
        b->setPos(20, 0);
        a->setSelected(true);
        b->setSelected(true);

        canvas.sortSelected();
        // Old union (0,0)-(120,300), centre (60,150); side by side with a gap of 10.
        const QRectF left = a->x() < b->x() ? a->sceneBoundingRect() : b->sceneBoundingRect();
        const QRectF right = a->x() < b->x() ? b->sceneBoundingRect() : a->sceneBoundingRect();
        QCOMPARE(right.left() - left.right(), 10.0);
        QCOMPARE(left.top(), 0.0);
        QCOMPARE(right.top(), 0.0);
        QCOMPARE(left.united(right).center(), QPointF(60, 150));
        QCOMPARE(canvas.undoStack->count(), 1);
        // One sort is one undo entry, made as a move of both items, so a single undo brings both
        // back.
        QCOMPARE(canvas.undoStack->command(0)->text(), QStringLiteral("Move 2 item(s)"));

        canvas.performUndo();
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(b->pos(), QPointF(20, 0));
    }

    void sortAlwaysPushesAnEntry()
    {
        ImageCanvas canvas;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 4; ++i) {
            auto *item = new MovableImageItem(solidImage(QSize(30 + 10 * i, 40)));
            canvas.addItem(item);
            item->setPos(i * 200, i * 50);
            item->setSelected(true);
            items.push_back(item);
        }
        canvas.sortSelected();
        QList<QPointF> sorted;
        for (MovableImageItem *item : items)
            sorted.append(item->pos());
        canvas.sortSelected(); // already sorted: nothing moves, the entry is still made
        QCOMPARE(canvas.undoStack->count(), 2);
        // Sorting a sorted selection must give the same positions. If the block's centre drifted
        // or the order changed between runs, repeated sorting would make the images wander.
        for (size_t i = 0; i < items.size(); ++i)
            QCOMPARE(items[i]->pos(), sorted[int(i)]);
    }

    void sortNeedsTwoItemsAndAnUnlockedCanvas()
    {
        ImageCanvas canvas;
        auto *only = new MovableImageItem(solidImage(QSize(30, 30)));
        canvas.addItem(only);
        only->setSelected(true);
        canvas.sortSelected();
        QCOMPARE(canvas.undoStack->count(), 0);

        auto *other = new MovableImageItem(solidImage(QSize(30, 30)));
        canvas.addItem(other);
        // Placed before the lock goes on. Two items are now selected, so the lock is the one thing
        // left that can stop the sort.
        other->setPos(100, 0);
        other->setSelected(true);
        canvas.toggleCanvasLockAction();
        canvas.sortSelected();
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(other->pos(), QPointF(100, 0));
    }

    void sortKeyRunsTheSort()
    {
        // Done before the canvas exists, so the sort key is registered by the time the key press
        // arrives.
        registerCanvasKeys();
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        // The key press goes through a real window, so the test waits until that is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        auto *a = new MovableImageItem(solidImage(QSize(50, 50)));
        auto *b = new MovableImageItem(solidImage(QSize(50, 50)));
        canvas.addItem(a);
        canvas.addItem(b);
        b->setPos(500, 0);
        a->setSelected(true);
        b->setSelected(true);
        QTest::keyClick(&canvas, Qt::Key_S, Qt::ShiftModifier);
        QCOMPARE(canvas.undoStack->count(), 1);
        // The images start 500 apart. Side by side with the gap of 10 their corners are 60 apart,
        // and stacked they are 0 apart, so the limit of 100 accepts either layout but not the old
        // positions.
        QVERIFY(b->x() - a->x() < 100);
    }
};

CORVANA_TEST_MAIN(TestPackLayout)
#include "tst_packlayout.moc"
