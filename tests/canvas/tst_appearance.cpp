// Hiding and showing, greyscale per item and for the whole board, and straightening,
// driven by the canvas keys on a shown canvas: what each key changes, the one undo entry
// it leaves (undone and redone exactly), what a locked or busy canvas refuses, and that
// hidden and grey items come back so from a saved project with either loader.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "canvas/SelectionOrder.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/SaveError.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <memory>

using corvana::test::Loader;
using corvana::test::solidImage;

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

MovableImageItem *addImage(ImageCanvas &canvas, QPointF pos, double z = 0)
{
    auto *item = new MovableImageItem(solidImage(QSize(100, 50)));
    item->setPos(pos);
    item->setZValue(z);
    canvas.addItem(item);
    return item;
}

AnnotationItem *addShape(ImageCanvas &canvas, QPointF pos)
{
    auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
    shape->setRect(QRectF(0, 0, 80, 40));
    shape->setFillColor(QColor(20, 200, 40));
    shape->setPos(pos);
    canvas.addItem(shape);
    return shape;
}

void select(ImageCanvas &canvas, const std::vector<QGraphicsItem *> &items)
{
    canvas.scene->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

void key(ImageCanvas &canvas, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(canvas.viewport(), k, modifiers);
}

void moveMouse(ImageCanvas &canvas, QPoint pos)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(QEvent::MouseMove, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(vp, &event);
}

} // namespace

class TestAppearance : public QObject
{
    Q_OBJECT
private slots:
    // The canvas keys as the main window registers them (H, B, Ctrl+Alt+G, Shift+R).
    void initTestCase() { registerCanvasKeys(); }

    void hideTwoThenShowThemSelected()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *a = addImage(*canvas, {0, 300}); // lower on the board than b
        AnnotationItem *b = addShape(*canvas, {200, 0});
        MovableImageItem *left = addImage(*canvas, {400, 0});
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(left);
        group->relayoutNow();
        select(*canvas, {a, b, group});

        // Every toggle, and its undo and redo, is one selection change however many
        // items it hides or shows.
        QSignalSpy changes(canvas->scene, &QGraphicsScene::selectionChanged);
        key(*canvas, Qt::Key_H);
        QCOMPARE(changes.count(), 1);
        QVERIFY(!a->isVisible());
        QVERIFY(!b->isVisible());
        QVERIFY(group->isVisible()); // groups are never hidden by it
        QVERIFY(left->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Hide 2 item(s)"));

        // Hidden items leave the selection, so the group alone stays selected; with it
        // deselected the same key brings back every hidden item, selected.
        QCOMPARE(canvas->scene->selectedItems(), QList<QGraphicsItem *>{group});
        group->setSelected(false);
        changes.clear();
        key(*canvas, Qt::Key_H);
        QCOMPARE(changes.count(), 1);
        QVERIFY(a->isVisible());
        QVERIFY(b->isVisible());
        QVERIFY(a->isSelected());
        QVERIFY(b->isSelected());
        // Shown from the top of the stack down, and selected in that order.
        std::vector<QGraphicsItem *> stackOrder;
        for (QGraphicsItem *item : canvas->scene->items(Qt::DescendingOrder)) {
            if (item == a || item == b)
                stackOrder.push_back(item);
        }
        // (The fixture puts them so that board position alone would give the other order.)
        const std::vector<QGraphicsItem *> byBoard =
            a->scenePos().y() < b->scenePos().y() ? std::vector<QGraphicsItem *>{a, b} : std::vector<QGraphicsItem *>{b, a};
        QVERIFY(stackOrder != byBoard);
        QCOMPARE(canvas->selectionOrder->order, stackOrder);
        QVERIFY(!left->isSelected());
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Unhide 2 item(s)"));

        changes.clear();
        canvas->performUndo();
        QCOMPARE(changes.count(), 1);
        QVERIFY(!a->isVisible());
        QVERIFY(!b->isVisible());
        canvas->performUndo();
        QVERIFY(a->isVisible());
        QVERIFY(b->isVisible());
        canvas->performRedo();
        QVERIFY(!a->isVisible());
        QVERIFY(!b->isVisible());
        canvas->performRedo();
        QVERIFY(a->isVisible());
        QVERIFY(b->isVisible());

        // Nothing selected and nothing hidden: nothing is pushed.
        canvas->scene->clearSelection();
        key(*canvas, Qt::Key_H);
        QCOMPARE(canvas->undoStack->count(), 2);
    }

    // A selection of only groups, a locked canvas and a running tool mode change nothing.
    void visibilityRefusals()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *a = addImage(*canvas, {0, 0});
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(addImage(*canvas, {300, 0}));
        group->relayoutNow();

        select(*canvas, {group});
        canvas->toggleVisibilityAction();
        QCOMPARE(canvas->undoStack->count(), 0);

        select(*canvas, {a});
        QCursor::setPos(canvas->viewport()->mapToGlobal(canvas->mapFromScene(QPointF(200, 0))));
        key(*canvas, Qt::Key_R);
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        key(*canvas, Qt::Key_H);
        canvas->toggleVisibilityAction();
        QVERIFY(a->isVisible());
        key(*canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));

        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        canvas->toggleCanvasLockAction();
        a->setSelected(true);
        key(*canvas, Qt::Key_H);
        key(*canvas, Qt::Key_B);
        canvas->toggleGreyscaleSelected();
        canvas->resetRotation();
        QVERIFY(a->isVisible());
        QVERIFY(!a->greyscale);
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(toasts.count() >= 1);
    }

    void greyscaleInvertsEachImageAndLeavesTextAndStrokes()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *grey = addImage(*canvas, {0, 0});
        grey->setGreyscale(true);
        MovableImageItem *colour = addImage(*canvas, {200, 0});
        AnnotationItem *shape = addShape(*canvas, {400, 0});
        auto *text = new MovableTextItem(QStringLiteral("note"));
        text->setPos(0, 200);
        canvas->addItem(text);
        auto *stroke = new DrawItem(4, QColor(255, 0, 0), Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({QPointF(0, 0), QPointF(50, 50)});
        stroke->setPos(200, 200);
        canvas->addItem(stroke);
        select(*canvas, {grey, colour, shape, text, stroke});

        key(*canvas, Qt::Key_B);
        QVERIFY(!grey->greyscale);
        QVERIFY(colour->greyscale);
        QVERIFY(shape->greyscale);
        QVERIFY(!text->greyscale);
        QVERIFY(!stroke->greyscale);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Toggle Greyscale"));

        canvas->performUndo();
        QVERIFY(grey->greyscale);
        QVERIFY(!colour->greyscale);
        QVERIFY(!shape->greyscale);
        canvas->performRedo();
        QVERIFY(!grey->greyscale);
        QVERIFY(colour->greyscale);
        QVERIFY(shape->greyscale);

        // Only text items and strokes: nothing to turn, nothing pushed.
        select(*canvas, {text, stroke});
        key(*canvas, Qt::Key_B);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // The whole-board grey view: a view setting, announced, never an undo entry, and
    // allowed on a locked canvas.
    void greyscaleAllIsAViewSetting()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *a = addImage(*canvas, {0, 0});
        QSignalSpy toggled(canvas.get(), &ImageCanvas::greyscaleAllToggled);
        QVERIFY(!canvas->isGreyscaleAll());

        key(*canvas, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(canvas->isGreyscaleAll());
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.at(0).at(0).toBool(), true);

        canvas->toggleCanvasLockAction();
        key(*canvas, Qt::Key_G, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(!canvas->isGreyscaleAll());
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.at(1).at(0).toBool(), false);
        QVERIFY(!a->greyscale);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void straightenRecordsOnlyRotatedItems()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *turned = addImage(*canvas, {10, 20});
        turned->setRotation(30);
        turned->setScale(1.5);
        MovableImageItem *straight = addImage(*canvas, {300, 20});
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(addImage(*canvas, {0, 300}));
        group->relayoutNow();
        group->setRotation(45);
        select(*canvas, {turned, straight, group});

        key(*canvas, Qt::Key_R, Qt::ShiftModifier);
        QCOMPARE(turned->rotation(), 0.0);
        QCOMPARE(turned->pos(), QPointF(10, 20));
        QCOMPARE(turned->scale(), 1.5);
        QCOMPARE(group->rotation(), 45.0); // groups are not straightened
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Transform 1 item(s)"));

        canvas->performUndo();
        QCOMPARE(turned->rotation(), 30.0);
        QCOMPARE(turned->pos(), QPointF(10, 20));
        QCOMPARE(turned->scale(), 1.5);
        canvas->performRedo();
        QCOMPARE(turned->rotation(), 0.0);

        // Only straight items: nothing pushed.
        key(*canvas, Qt::Key_R, Qt::ShiftModifier);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // Shift+R in the middle of a rotate-mode turn first puts the turn back, so the one
    // entry undoes to the rotation from before the turn.
    void straightenDuringARotateTurn()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *a = addImage(*canvas, {-50, -25});
        a->setRotation(30);
        a->setSelected(true);
        QCursor::setPos(canvas->viewport()->mapToGlobal(canvas->mapFromScene(QPointF(100, 0))));
        key(*canvas, Qt::Key_R);
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        moveMouse(*canvas, canvas->mapFromScene(QPointF(0, 100)));
        QVERIFY(std::abs(a->rotation() - 30.0) > 10.0);

        key(*canvas, Qt::Key_R, Qt::ShiftModifier);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(a->rotation(), 0.0);
        QCOMPARE(a->pos(), QPointF(-50, -25));
        QCOMPARE(canvas->undoStack->count(), 1);
        canvas->performUndo();
        QCOMPARE(a->rotation(), 30.0);
        QCOMPARE(a->pos(), QPointF(-50, -25));
    }

    void hiddenAndGreySurviveSaveAndReopen_data()
    {
        QTest::addColumn<Loader>("loader");
        QTest::newRow("blocking") << Loader::Blocking;
        QTest::newRow("progressive") << Loader::Progressive;
    }

    void hiddenAndGreySurviveSaveAndReopen()
    {
        QFETCH(Loader, loader);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("board.crv"));

        // uuid -> {visible, greyscale} as the board was saved.
        QHash<QUuid, QPair<bool, bool>> saved;
        {
            auto canvas = shownCanvas();
            QVERIFY(canvas);
            MovableImageItem *hiddenImage = addImage(*canvas, {0, 0});
            MovableImageItem *greyImage = addImage(*canvas, {200, 0});
            MovableImageItem *plainImage = addImage(*canvas, {400, 0});
            AnnotationItem *hiddenShape = addShape(*canvas, {0, 200});
            AnnotationItem *greyShape = addShape(*canvas, {200, 200});
            select(*canvas, {greyImage, greyShape});
            key(*canvas, Qt::Key_B);
            select(*canvas, {hiddenImage, hiddenShape});
            key(*canvas, Qt::Key_H);
            for (MovableImageItem *item : {hiddenImage, greyImage, plainImage, static_cast<MovableImageItem *>(hiddenShape),
                                           static_cast<MovableImageItem *>(greyShape)})
                saved.insert(item->uuid, {item->isVisible(), item->greyscale});
            SaveError error;
            QVERIFY2(CrvFormat::save(path, canvas.get(), {}, &error), qPrintable(error.message));
        }

        auto reopened = shownCanvas();
        QVERIFY(reopened);
        QVERIFY(corvana::test::loadWith(loader, path, *reopened));
        int found = 0;
        for (QGraphicsItem *item : reopened->scene->items()) {
            auto *board = dynamic_cast<MovableImageItem *>(item);
            if (!board || !saved.contains(board->uuid))
                continue;
            ++found;
            QCOMPARE(board->isVisible(), saved.value(board->uuid).first);
            QCOMPARE(board->greyscale, saved.value(board->uuid).second);
        }
        QCOMPARE(found, 5);
    }
};

CORVANA_TEST_MAIN(TestAppearance)
#include "tst_appearance.moc"
