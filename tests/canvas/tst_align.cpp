// Align, stack and match size as a user reaches them: the keys of their menu rows pressed
// in the shown, active main window, with the board read back afterwards.
#include "TestMain.h"

#include "BoardFixtures.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <cmath>

using corvana::test::solidImage;

namespace {

// Keys of the menu rows.
const QKeyCombination kAlignUp(Qt::AltModifier, Qt::Key_Up);
const QKeyCombination kAlignDown(Qt::AltModifier, Qt::Key_Down);
const QKeyCombination kAlignLeft(Qt::AltModifier, Qt::Key_Left);
const QKeyCombination kAlignRight(Qt::AltModifier, Qt::Key_Right);
const QKeyCombination kStackUp(Qt::ControlModifier, Qt::Key_Up);
const QKeyCombination kStackDown(Qt::ControlModifier, Qt::Key_Down);
const QKeyCombination kStackLeft(Qt::ControlModifier, Qt::Key_Left);
const QKeyCombination kStackRight(Qt::ControlModifier, Qt::Key_Right);
const QKeyCombination kMatchHeights(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Left);
const QKeyCombination kMatchWidths(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Right);

// The spacing the tests set: not the default 1, so a gap of the spacing is told apart.
constexpr int kSpacing = 7;

bool near(double a, double b)
{
    return std::abs(a - b) < 1e-6;
}

// Where every item on the board is and how it is turned and scaled.
struct Placement
{
    QGraphicsItem *item;
    QPointF pos;
    double rotation;
    double scale;
    bool operator==(const Placement &o) const
    {
        return item == o.item && near(pos.x(), o.pos.x()) && near(pos.y(), o.pos.y())
            && near(rotation, o.rotation) && near(scale, o.scale);
    }
};

} // namespace

class TestAlign : public QObject
{
    Q_OBJECT
private:
    MainWindow *m_window = nullptr;
    ImageCanvas *canvas() const { return m_window->canvas; }

    // An image of the given size, its top-left at `topLeft`, on the board.
    MovableImageItem *image(QPointF topLeft, QSize size = QSize(100, 50))
    {
        auto *item = new MovableImageItem(solidImage(size));
        item->setPos(topLeft);
        canvas()->addItem(item);
        return item;
    }
    GroupItem *group(const std::vector<QGraphicsItem *> &members)
    {
        auto *g = new GroupItem(canvas());
        canvas()->scene->addItem(g);
        for (QGraphicsItem *m : members)
            g->addItem(m);
        g->relayoutNow();
        return g;
    }
    void select(const std::vector<QGraphicsItem *> &items)
    {
        canvas()->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }
    void press(QKeyCombination key)
    {
        QTest::keyClick(m_window->windowHandle(), key.key(), key.keyboardModifiers());
    }
    std::vector<Placement> placements() const
    {
        std::vector<Placement> all;
        for (QGraphicsItem *item : canvas()->scene->items(Qt::AscendingOrder)) {
            if (GroupItem::fromItem(item) || dynamic_cast<MovableImageItem *>(item))
                all.push_back({item, item->pos(), item->rotation(), item->scale()});
        }
        return all;
    }
    // One entry with `text`; undo brings back `before` and redo the board as it is now.
    void checkOneExactEntry(const std::vector<Placement> &before, const QString &text)
    {
        QUndoStack *stack = canvas()->undoStack;
        QCOMPARE(stack->count(), 1);
        QCOMPARE(stack->undoText(), text);
        const std::vector<Placement> after = placements();
        QVERIFY(!(after == before));
        canvas()->performUndo();
        QVERIFY(placements() == before);
        canvas()->performRedo();
        QVERIFY(placements() == after);
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        m_window = new MainWindow;
        // Every refusal shows its toast: the clock moves on past the toast's quiet time.
        m_window->canvas->lockToastClock = [now = qint64(0)]() mutable { return now += 60000; };
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanupTestCase()
    {
        canvas()->undoStack->setClean();
        delete m_window;
    }
    void init()
    {
        if (canvas()->canvasLocked)
            canvas()->toggleCanvasLockAction();
        canvas()->clearCanvas();
        canvas()->undoStack->clear();
        canvas()->setViewState(0, 0, 1.0);
        canvas()->layoutSpacing = kSpacing;
        QApplication::setActiveWindow(m_window);
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        canvas()->setFocus(Qt::OtherFocusReason);
    }

    void alignUpMovesOnlyTheItemOutOfLine()
    {
        MovableImageItem *a = image({0, 10});
        MovableImageItem *b = image({150, 10});
        MovableImageItem *c = image({300, 40});
        select({a, b, c});
        const auto before = placements();

        press(kAlignUp);

        QCOMPARE(c->sceneBoundingRect().top(), 10.0);
        QCOMPARE(c->pos().x(), 300.0);
        QCOMPARE(a->pos(), QPointF(0, 10));
        QCOMPARE(b->pos(), QPointF(150, 10));
        checkOneExactEntry(before, QStringLiteral("Align Up"));

        // Everything in line already: nothing to push.
        press(kAlignUp);
        QCOMPARE(canvas()->undoStack->count(), 1);
    }

    // A member of an unselected, turned group reaches the target edge all the same.
    void alignReachesAMemberOfATurnedGroup_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<QPointF>("outsideAt");
        QTest::addColumn<QString>("text");
        // The unrelated item lies beyond the member on the side aligned to.
        QTest::newRow("up") << kAlignUp << QPointF(-400, -300) << QStringLiteral("Align Up");
        QTest::newRow("down") << kAlignDown << QPointF(700, 900) << QStringLiteral("Align Down");
        QTest::newRow("left") << kAlignLeft << QPointF(-400, -300) << QStringLiteral("Align Left");
        QTest::newRow("right") << kAlignRight << QPointF(900, 700) << QStringLiteral("Align Right");
    }
    void alignReachesAMemberOfATurnedGroup()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(QPointF, outsideAt);
        QFETCH(QString, text);
        MovableImageItem *outside = image(outsideAt, QSize(60, 40));
        MovableImageItem *member = image({200, 150});
        MovableImageItem *other = image({400, 350});
        GroupItem *g = group({member, other});
        g->setRotation(30);
        select({outside, member});
        const QRectF target = outside->sceneBoundingRect();
        const auto before = placements();

        press(key);

        const QRectF m = member->sceneBoundingRect();
        const double edges[][2] = {{m.top(), target.top()}, {m.bottom(), target.bottom()},
                                   {m.left(), target.left()}, {m.right(), target.right()}};
        const int edge = key == kAlignUp ? 0 : key == kAlignDown ? 1 : key == kAlignLeft ? 2 : 3;
        QVERIFY2(near(edges[edge][0], edges[edge][1]),
                 qPrintable(QStringLiteral("%1 vs %2").arg(edges[edge][0]).arg(edges[edge][1])));
        QCOMPARE(outside->sceneBoundingRect(), target);
        QVERIFY(!g->isSelected());
        checkOneExactEntry(before, text);
    }

    // Stacking ends each item `layout/spacing` from the one it meets.
    void stackEndsAtTheSpacing()
    {
        // A column of three separate items: the top one stays, the others close up.
        MovableImageItem *top = image({0, 0});
        MovableImageItem *middle = image({10, 100});
        MovableImageItem *bottom = image({-10, 250});
        select({bottom, top, middle});
        auto before = placements();
        press(kStackUp);
        QCOMPARE(top->pos(), QPointF(0, 0));
        QCOMPARE(middle->pos(), QPointF(10, 50 + kSpacing));
        QCOMPARE(bottom->pos(), QPointF(-10, 100 + 2 * kSpacing));
        checkOneExactEntry(before, QStringLiteral("Stack Up"));
    }
    void stackPilesAnOverlappingPairOnTheLowerOne()
    {
        MovableImageItem *upper = image({0, 0});
        MovableImageItem *lower = image({20, 30});
        select({upper, lower});
        const auto before = placements();
        press(kStackUp);
        QCOMPARE(lower->pos(), QPointF(20, 30));
        QCOMPARE(upper->sceneBoundingRect().bottom(), 30.0 - kSpacing);
        checkOneExactEntry(before, QStringLiteral("Stack Up"));
    }
    void stackMovesASingleItemAgainstItsObstacle()
    {
        MovableImageItem *obstacle = image({0, 0});
        // Lower than the obstacle but beside the stacked item's column: no obstacle.
        image({500, 100});
        MovableImageItem *single = image({40, 300});
        select({single});
        const auto before = placements();
        press(kStackUp);
        QCOMPARE(single->pos(), QPointF(40, obstacle->sceneBoundingRect().bottom() + kSpacing));
        checkOneExactEntry(before, QStringLiteral("Stack Up"));

        // Nothing below it: stacking down changes nothing.
        press(kStackDown);
        QCOMPARE(canvas()->undoStack->count(), 1);
    }

    // A host's title stacks with it (the gap is measured to the title) and is never
    // moved on its own, also when it is selected.
    void aTitleStacksWithItsHost()
    {
        MovableImageItem *above = image({0, 0});
        MovableImageItem *host = image({20, 300});
        auto *title = new MovableTextItem(QStringLiteral("Title"));
        title->setPos(20, 260);
        canvas()->addItem(title);
        title->attachTo(host);
        QVERIFY(title->isTitle);
        QVERIFY(title->sceneBoundingRect().top() < host->sceneBoundingRect().top());
        select({above, host, title});
        const QPointF titleFromHost = title->scenePos() - host->scenePos();
        const auto before = placements();

        press(kStackUp);

        QCOMPARE(above->pos(), QPointF(0, 0));
        QVERIFY(near(title->sceneBoundingRect().top(), 50 + kSpacing));
        QCOMPARE(title->scenePos() - host->scenePos(), titleFromHost);
        checkOneExactEntry(before, QStringLiteral("Stack Up"));
    }

    // A selected group and its selected member: the member moves once, with its group.
    void aGroupAndItsSelectedMemberMoveOnce_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("align") << kAlignLeft;
        QTest::newRow("stack") << kStackLeft;
    }
    void aGroupAndItsSelectedMemberMoveOnce()
    {
        QFETCH(QKeyCombination, key);
        MovableImageItem *anchor = image({-500, 0});
        MovableImageItem *member = image({100, 0});
        MovableImageItem *mate = image({250, 20});
        GroupItem *g = group({member, mate});
        select({g, member, anchor});
        const QPointF memberInGroup = member->pos();
        const QRectF groupRect = g->sceneBoundingRect();
        const QRectF memberRect = member->sceneBoundingRect();

        press(key);

        const double shift = g->sceneBoundingRect().left() - groupRect.left();
        QVERIFY(shift < 0);
        QCOMPARE(member->pos(), memberInGroup);
        QVERIFY(near(member->sceneBoundingRect().left(), memberRect.left() + shift));
        QCOMPARE(canvas()->undoStack->count(), 1);
    }

    void matchHeightsFollowsTheImageNotTheText()
    {
        MovableImageItem *picture = image({0, 0}, QSize(80, 200));
        auto *note = new MovableTextItem(QStringLiteral("Note"));
        note->setPos(200, 0);
        canvas()->addItem(note);
        note->setScale(50.0 / note->boundingRect().height());
        select({picture, note});
        const auto before = placements();

        press(kMatchHeights);

        QVERIFY(near(note->boundingRect().height() * note->scale(), 200));
        QCOMPARE(picture->scale(), 1.0);
        QCOMPARE(note->pos(), QPointF(200, 0));
        checkOneExactEntry(before, QStringLiteral("Match heights"));
    }

    // A rotate mode still running is put back first; only the match is undoable.
    void matchSizeEndsARunningRotateFirst()
    {
        MovableImageItem *small = image({0, 0}, QSize(40, 40));
        MovableImageItem *large = image({200, 0}, QSize(80, 80));
        select({small, large});
        canvas()->activateRotateMode();
        QCOMPARE(canvas()->toolMode, int(ModeRotate));
        canvas()->applyRotation(30);
        QCOMPARE(large->rotation(), 30.0);

        press(kMatchWidths);

        QCOMPARE(canvas()->toolMode, int(ModeIdle));
        QCOMPARE(large->rotation(), 0.0);
        QCOMPARE(large->pos(), QPointF(200, 0));
        QCOMPARE(large->scale(), 0.5);
        QCOMPARE(canvas()->undoStack->count(), 1);
        QCOMPARE(canvas()->undoStack->undoText(), QStringLiteral("Match widths"));
        canvas()->performUndo();
        QCOMPARE(large->scale(), 1.0);
        QCOMPARE(large->rotation(), 0.0);
    }

    // Sizes are compared on the board: a member of a scaled group counts at its group's
    // scale.
    void matchWidthsCountsTheScaleOfParentGroups()
    {
        MovableImageItem *loose = image({0, 0}, QSize(150, 40));
        MovableImageItem *member = image({300, 0}, QSize(100, 40));
        MovableImageItem *mate = image({450, 0}, QSize(100, 40));
        GroupItem *g = group({member, mate});
        g->setScale(2.0);
        select({loose, member});
        const auto before = placements();

        press(kMatchWidths);

        QCOMPARE(loose->scale(), 1.0);
        QVERIFY(near(member->sceneBoundingRect().width(), 150));
        checkOneExactEntry(before, QStringLiteral("Match widths"));
    }

    // Too few items, a locked canvas, or nothing to change: no entry and no change.
    void verbsRefuseWithoutAChange_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("locked");
        QTest::newRow("align one") << kAlignRight << 1 << false;
        QTest::newRow("stack none") << kStackRight << 0 << false;
        QTest::newRow("match one") << kMatchWidths << 1 << false;
        QTest::newRow("align locked") << kAlignDown << 2 << true;
        QTest::newRow("stack locked") << kStackLeft << 2 << true;
        QTest::newRow("match locked") << kMatchHeights << 2 << true;
    }
    void verbsRefuseWithoutAChange()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(int, selected);
        QFETCH(bool, locked);
        MovableImageItem *a = image({0, 0}, QSize(60, 30));
        MovableImageItem *b = image({200, 100}, QSize(90, 70));
        std::vector<QGraphicsItem *> picked{a, b};
        picked.resize(size_t(selected));
        select(picked);
        if (locked)
            canvas()->toggleCanvasLockAction();
        QSignalSpy toasts(canvas(), &ImageCanvas::undoToastRequested);
        const auto before = placements();

        press(key);

        QVERIFY(placements() == before);
        QCOMPARE(canvas()->undoStack->count(), 0);
        QCOMPARE(toasts.count(), locked ? 1 : 0);
    }
};

CORVANA_TEST_MAIN(TestAlign)
#include "tst_align.moc"
