// Opacity adjustment: holding V and moving the pointer sets the opacity of every selected
// board item (groups left alone), 300 px per 1.0 and held within 0.01..1.0; the release
// records one "Change opacity" entry for what changed, Escape puts everything back, and
// items leaving the board drop out of the adjustment. Driven by real key and mouse events
// on the canvas.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QUndoStack>

#include <memory>

namespace {

// Shown at 800 x 600, centred on the origin at 1:1.
std::unique_ptr<ImageCanvas> shownCanvas()
{
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(800, 600);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

KindItem *addItem(ImageCanvas &canvas, QPointF pos, double opacity, KindItem::Kind kind = KindItem::Still)
{
    auto *item = new KindItem(kind, QSize(100, 50));
    item->setPos(pos);
    item->setOpacity(opacity);
    canvas.addItem(item);
    return item;
}

void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
}

// A pointer move without a button, as mouse tracking delivers it.
void hover(ImageCanvas &canvas, QPoint pos)
{
    mouse(canvas, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton);
}

// The pointer sits at `pos` and V goes down there.
void holdV(ImageCanvas &canvas, QPoint pos)
{
    QCursor::setPos(canvas.viewport()->mapToGlobal(pos));
    QTest::keyPress(canvas.viewport(), Qt::Key_V);
}

void releaseV(ImageCanvas &canvas)
{
    QTest::keyRelease(canvas.viewport(), Qt::Key_V);
}

const QPoint kStart(400, 300);

} // namespace

class TestOpacity : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerCanvasKeys(); }

    // Two items at 0.3 and 0.8 follow the pointer together, each from its own start.
    void pointerTravelSetsEveryOpacity_data()
    {
        QTest::addColumn<int>("dx");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::newRow("60 px right") << 60 << 0.5 << 1.0;
        QTest::newRow("30 px left") << -30 << 0.2 << 0.7;
        QTest::newRow("600 px left: never below 0.01") << -600 << 0.01 << 0.01;
        QTest::newRow("300 px right: never above 1") << 300 << 1.0 << 1.0;
    }
    void pointerTravelSetsEveryOpacity()
    {
        QFETCH(int, dx);
        QFETCH(double, first);
        QFETCH(double, second);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.3);
        KindItem *b = addItem(*canvas, {100, 50}, 0.8, KindItem::Text);
        a->setSelected(true);
        b->setSelected(true);

        holdV(*canvas, kStart);
        QCOMPARE(canvas->toolMode, int(ModeOpacity));
        QCOMPARE(canvas->cursor().shape(), Qt::SizeHorCursor);
        hover(*canvas, kStart + QPoint(dx / 2, 7));
        hover(*canvas, kStart + QPoint(dx, 40));
        QVERIFY2(qFuzzyCompare(a->opacity(), first), qPrintable(QString::number(a->opacity())));
        QVERIFY2(qFuzzyCompare(b->opacity(), second), qPrintable(QString::number(b->opacity())));

        releaseV(*canvas);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(canvas->dragMode(), QGraphicsView::RubberBandDrag);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Change opacity"));

        canvas->performUndo();
        QCOMPARE(a->opacity(), 0.3);
        QCOMPARE(b->opacity(), 0.8);
        canvas->performRedo();
        QVERIFY(qFuzzyCompare(a->opacity(), first));
        QVERIFY(qFuzzyCompare(b->opacity(), second));
    }

    void movingBackToTheStartPushesNothing()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.3);
        KindItem *b = addItem(*canvas, {100, 50}, 0.8);
        a->setSelected(true);
        b->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(60, 0));
        hover(*canvas, kStart);
        QCOMPARE(a->opacity(), 0.3);
        QCOMPARE(b->opacity(), 0.8);
        releaseV(*canvas);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Only the items that really changed are recorded: one already at 1.0 moved right
    // stays out of the entry, and its undo leaves it alone.
    void onlyChangedItemsAreRecorded()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *full = addItem(*canvas, {-200, -100}, 1.0);
        KindItem *half = addItem(*canvas, {100, 50}, 0.5);
        full->setSelected(true);
        half->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(30, 0));
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 1);
        full->setOpacity(0.25); // a change the entry must not know of
        canvas->performUndo();
        QCOMPARE(half->opacity(), 0.5);
        QCOMPARE(full->opacity(), 0.25);
    }

    // The record itself: a change of 0.001 or less counts as none.
    void changesUpToAThousandthCountAsNone()
    {
        QGraphicsScene scene;
        auto *a = new KindItem(KindItem::Still);
        auto *b = new KindItem(KindItem::Shape);
        auto *c = new KindItem(KindItem::Stroke);
        for (KindItem *item : {a, b, c}) {
            scene.addItem(item);
            item->setOpacity(0.5);
            item->setSelected(true);
        }
        OpacityAdjust adjust;
        adjust.begin(&scene, 10);
        QVERIFY(adjust.active);
        QCOMPARE(adjust.entries.size(), size_t(3));
        a->setOpacity(0.5 + 0.0009);
        b->setOpacity(0.5 - 0.0011);
        const std::vector<ChangeOpacityCommand::Entry> changed = adjust.finish();
        QVERIFY(!adjust.active);
        QVERIFY(adjust.entries.empty());
        QCOMPARE(changed.size(), size_t(1));
        QCOMPARE(changed[0].item, b);
        QCOMPARE(changed[0].oldOpacity, 0.5);
        QCOMPARE(changed[0].newOpacity, 0.5 - 0.0011);
        QCOMPARE(a->opacity(), 0.5 + 0.0009); // left where it was
        QVERIFY(adjust.finish().empty());     // inactive: nothing
        adjust.begin(nullptr, 0);
        QVERIFY(!adjust.active);
    }

    void escapeRestoresExactly()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.37);
        KindItem *b = addItem(*canvas, {100, 50}, 0.81);
        a->setSelected(true);
        b->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(-47, 0));
        QTest::keyClick(canvas->viewport(), Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(a->opacity(), 0.37);
        QCOMPARE(b->opacity(), 0.81);
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 0);
        // Moves after the end change nothing.
        hover(*canvas, kStart + QPoint(100, 0));
        QCOMPARE(a->opacity(), 0.37);
    }

    // Groups take no part; with nothing else selected the adjustment never starts.
    void groupsAndEmptySelectionsDoNotStart()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *member = addItem(*canvas, {-200, -100}, 0.6);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(member);
        canvas->addGroupItem(group);

        holdV(*canvas, kStart);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        releaseV(*canvas);

        group->setSelected(true);
        holdV(*canvas, kStart);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        releaseV(*canvas);

        KindItem *loose = addItem(*canvas, {100, 50}, 0.6);
        loose->setSelected(true);
        holdV(*canvas, kStart);
        QCOMPARE(canvas->toolMode, int(ModeOpacity));
        hover(*canvas, kStart + QPoint(30, 0));
        releaseV(*canvas);
        QCOMPARE(group->opacity(), 1.0);
        QCOMPARE(member->opacity(), 0.6);
        QVERIFY(qFuzzyCompare(loose->opacity(), 0.7));
    }

    // While adjusting, presses and releases do nothing: no selection change, no drag.
    void pressesAreSwallowed()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.5);
        KindItem *other = addItem(*canvas, {100, 50}, 0.5);
        a->setSelected(true);
        holdV(*canvas, kStart);
        const QPoint onOther = canvas->mapFromScene(QPointF(150, 75));
        mouse(*canvas, QEvent::MouseButtonPress, onOther, Qt::LeftButton, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseMove, onOther + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
        mouse(*canvas, QEvent::MouseButtonRelease, onOther + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
        QVERIFY(a->isSelected());
        QVERIFY(!other->isSelected());
        QCOMPARE(other->pos(), QPointF(100, 50));
        QCOMPARE(canvas->toolMode, int(ModeOpacity));
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // A locked canvas refuses with its toast, by key and by the menu's slot; another tool
    // mode refuses too.
    void lockedCanvasAndOtherModesRefuse()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        qint64 now = 100000;
        canvas->lockToastClock = [&now] { return now; };
        KindItem *a = addItem(*canvas, {-200, -100}, 0.5);
        a->setSelected(true);
        canvas->toggleCanvasLockAction();
        a->setSelected(true); // the lock clears the selection; a selection made anyhow
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(60, 0));
        releaseV(*canvas);
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("Canvas locked")));
        now += 5000;
        canvas->activateOpacityMode();
        QCOMPARE(toasts.count(), 2);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(a->opacity(), 0.5);
        QCOMPARE(canvas->undoStack->count(), 0);

        canvas->toggleCanvasLockAction();
        a->setSelected(true);
        canvas->activateRotateMode();
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        canvas->activateOpacityMode();
        QCOMPARE(canvas->toolMode, int(ModeRotate));
    }

    // Locking while adjusting ends the adjustment with the opacities put back.
    void lockingWhileAdjustingRestores()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.5);
        a->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(90, 0));
        canvas->toggleCanvasLockAction();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(a->opacity(), 0.5);
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // An item leaving the board drops out with its old opacity; the last one leaving ends
    // the adjustment, and the release then records nothing.
    void itemsLeavingTheBoardDropOut()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.3);
        KindItem *b = addItem(*canvas, {100, 50}, 0.6);
        a->setSelected(true);
        b->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(30, 0));
        canvas->removeItem(a);
        QCOMPARE(a->opacity(), 0.3);
        QCOMPARE(canvas->toolMode, int(ModeOpacity));
        hover(*canvas, kStart + QPoint(60, 0));
        QCOMPARE(a->opacity(), 0.3);
        QVERIFY(qFuzzyCompare(b->opacity(), 0.8));
        canvas->removeItem(b);
        QCOMPARE(b->opacity(), 0.6);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 0);
        delete a;
        delete b;
    }

    // Undo while adjusting records the adjustment first, as the key's release would, and
    // takes back that entry alone: the opacity before the hold comes back, the entry before
    // it stays, the key's release afterwards does nothing, and redo gives the hold's
    // opacity back.
    void undoWhileAdjustingRecordsFirst()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addItem(*canvas, {-200, -100}, 0.5);
        a->setSelected(true);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(60, 0));
        releaseV(*canvas);
        QCOMPARE(canvas->undoStack->count(), 1);
        holdV(*canvas, kStart);
        hover(*canvas, kStart + QPoint(-90, 0));
        QVERIFY(qFuzzyCompare(a->opacity(), 0.4));
        canvas->performUndo();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(qFuzzyCompare(a->opacity(), 0.7));
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->index(), 1);
        hover(*canvas, kStart + QPoint(-150, 0));
        releaseV(*canvas);
        QVERIFY(qFuzzyCompare(a->opacity(), 0.7));
        QCOMPARE(canvas->undoStack->count(), 2);
        canvas->performRedo();
        QVERIFY(qFuzzyCompare(a->opacity(), 0.4));
        canvas->performUndo();
        canvas->performUndo();
        QCOMPARE(a->opacity(), 0.5);
    }
};

CORVANA_TEST_MAIN(TestOpacity)
#include "tst_opacity.moc"
