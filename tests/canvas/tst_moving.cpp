// Moving, nudging and selecting with the pointer and the arrow keys, driven by real
// mouse and key events on the canvas viewport.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "commands/PlacementCommands.h"
#include "items/GroupItem.h"

#include <QAction>
#include <QGraphicsScene>
#include <QUndoStack>

#include <memory>

namespace {

// Plain ints, so buttons, button masks and modifiers all fit the helpers' int parameters and the
// int data columns. mouse() casts them back to the Qt types.
constexpr int L = Qt::LeftButton;
constexpr int M = Qt::MiddleButton;
constexpr int Shift = Qt::ShiftModifier;
constexpr int Ctrl = Qt::ControlModifier;
constexpr int Alt = Qt::AltModifier;

// The canvas as the user sees it: shown at 800 x 600, centred on the origin at 1:1, so a
// scene point (x, y) sits at viewport pixel (x + 400, y + 300).
std::unique_ptr<ImageCanvas> shownCanvas()
{
    // Returns null when the window is not exposed in time, because QVERIFY cannot be used in a
    // function that returns a value. Callers check the pointer before they use the canvas.
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(800, 600);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    // Set last, because centring on a scene point depends on the size the viewport has by then.
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

// Sends the event straight to the viewport and returns once it has been handled, so a test can
// check the canvas on the next line. button is the one that changed and is NoButton for a move.
// buttons is what is held after the event, so a release leaves its own button out.
void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int button, int buttons, int modifiers)
{
    QWidget *vp = canvas.viewport();
    // The global position is derived from the local one, so the handlers see the same point
    // whichever of the two they read.
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(vp, &event);
}

// Uses the view as it is at the time of the call and rounds to whole pixels. At 1:1 the scene
// point (50, 25) becomes pixel (450, 325) with nothing lost.
QPoint at(const ImageCanvas &canvas, QPointF scenePoint)
{
    return canvas.mapFromScene(scenePoint);
}

// Press, move through the points with the button held, release at the last one.
void drag(ImageCanvas &canvas, const QList<QPoint> &path, int modifiers = 0, int button = L)
{
    // The path must hold at least one point. With exactly one, the loop below sends nothing and
    // the press is followed directly by the release.
    mouse(canvas, QEvent::MouseButtonPress, path.front(), button, button, modifiers);
    for (qsizetype i = 1; i < path.size(); ++i)
        mouse(canvas, QEvent::MouseMove, path[i], Qt::NoButton, button, modifiers);
    // The release repeats the last move's position, so it adds no travel of its own and the drag's
    // total is the last point minus the first.
    mouse(canvas, QEvent::MouseButtonRelease, path.back(), button, Qt::NoButton, modifiers);
}

// A drag along a single point, so the canvas gets no move event between press and release.
void click(ImageCanvas &canvas, QPoint pos, int modifiers = 0, int button = L)
{
    drag(canvas, {pos}, modifiers, button);
}

// A 100 x 50 still image at the scene point.
KindItem *addImage(ImageCanvas &canvas, QPointF pos)
{
    // The position is set before the item joins the canvas and no undo entry results, so the tests
    // can count entries from zero.
    auto *item = new KindItem(KindItem::Still, QSize(100, 50));
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// Qt puts a child into the scene of its parent, so the group joins the scene before it takes its
// members. The canvas is told about the group only when the members are in it.
GroupItem *groupOf(ImageCanvas &canvas, const QList<MovableImageItem *> &members)
{
    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    for (MovableImageItem *m : members)
        group->addItem(m);
    canvas.addGroupItem(group);
    return group;
}

// A set, because the order of selectedItems() is not defined and the comparisons must not depend
// on it.
QSet<QGraphicsItem *> selection(const ImageCanvas &canvas)
{
    const QList<QGraphicsItem *> s = canvas.scene->selectedItems();
    return QSet<QGraphicsItem *>(s.begin(), s.end());
}

// Looks at the command just below the stack's index, which is the last one done and not yet
// undone. The result is null when nothing is done or when that command is not a move.
const MoveCommand *lastMove(const ImageCanvas &canvas)
{
    const QUndoStack *stack = canvas.undoStack;
    return stack->index() > 0 ? dynamic_cast<const MoveCommand *>(stack->command(stack->index() - 1)) : nullptr;
}

} // namespace

// Each test builds its own canvas, so no board, selection or undo history is shared between them.
// Most compare item positions with the undo stack as well, since a drag can put items in the right
// place and still record the wrong number of entries.
class TestMoving : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row, so settings stored by one
    // cannot change the result of the next.
    void init() { QSettings().clear(); }

    // The member is selected along with the group that holds it. Only the group may be moved,
    // since the member is carried by its parent and would otherwise travel the distance twice.
    void dragOfAGroupAndItsMemberIsOneEntryForTheGroup()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *member = addImage(*canvas, {0, 0});
        KindItem *other = addImage(*canvas, {300, 0});
        GroupItem *group = groupOf(*canvas, {member});
        // Taken relative to the group, so it must be unchanged after the drag even though the
        // member's place in the scene is not.
        const QPointF memberInGroup = member->pos();
        group->setSelected(true);
        member->setSelected(true);

        // The press lands on the member, at its centre. The whole travel is (110, 65) minus (50,
        // 25), which gives the (60, 40) expected of the group below.
        drag(*canvas, {at(*canvas, {50, 25}), at(*canvas, {70, 35}), at(*canvas, {110, 65})});

        QCOMPARE(canvas->undoStack->count(), 1);
        const MoveCommand *move = lastMove(*canvas);
        QVERIFY(move);
        QCOMPARE(move->text(), QStringLiteral("Move 1 item(s)"));
        QCOMPARE(move->moves().size(), size_t(1));
        QCOMPARE(move->moves().front().item, static_cast<QGraphicsItem *>(group));
        QCOMPARE(group->pos(), QPointF(60, 40));
        QCOMPARE(member->pos(), memberInGroup);
        QCOMPARE(other->pos(), QPointF(300, 0));

        canvas->performUndo();
        QCOMPARE(group->pos(), QPointF(0, 0));
        QCOMPARE(member->scenePos(), QPointF(0, 0));
    }

    // A press and release in one place selects the item, but must not leave an entry that would
    // make the next undo appear to do nothing.
    void clickWithoutMovingRecordsNothing()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *item = addImage(*canvas, {0, 0});
        click(*canvas, at(*canvas, {50, 25}));
        QVERIFY(item->isSelected());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void shiftClickTogglesAnItem()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        // The images cover x from 0 to 100 and from 200 to 300, so the points clicked below are
        // their centres.
        KindItem *a = addImage(*canvas, {0, 0});
        KindItem *b = addImage(*canvas, {200, 0});
        click(*canvas, at(*canvas, {50, 25}));
        QCOMPARE(selection(*canvas), (QSet<QGraphicsItem *>{a}));

        click(*canvas, at(*canvas, {250, 25}), Shift);
        QCOMPARE(selection(*canvas), (QSet<QGraphicsItem *>{a, b}));

        // The second Shift click on the first item takes just that item out and leaves the other
        // selected.
        click(*canvas, at(*canvas, {50, 25}), Shift);
        QCOMPARE(selection(*canvas), (QSet<QGraphicsItem *>{b}));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void shiftDragLocksTheDominantAxis_data()
    {
        // Both steps are offsets from the press in viewport pixels, which are also scene units at
        // 1:1. The end is the item's position, equal to its total travel because it starts at the
        // origin.
        QTest::addColumn<QPoint>("firstStep");
        QTest::addColumn<QPoint>("lastStep");
        QTest::addColumn<QPointF>("end");
        //                                 small step       then          item ends at
        QTest::newRow("mostly sideways") << QPoint(2, 1) << QPoint(40, 25) << QPointF(40, 0);
        QTest::newRow("mostly down") << QPoint(1, 2) << QPoint(-30, 60) << QPointF(0, 60);
    }
    void shiftDragLocksTheDominantAxis()
    {
        QFETCH(QPoint, firstStep);
        QFETCH(QPoint, lastStep);
        QFETCH(QPointF, end);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *item = addImage(*canvas, {0, 0});
        // Selected before the press, so that a drag mistaken for a Shift click would toggle the
        // item off and fail the check below.
        item->setSelected(true);
        const QPoint press = at(*canvas, {50, 25});
        // The first step stays under 3 units; the second one engages the lock along the
        // axis travelled most so far, and later travel across it is ignored.
        const QPoint firstLock = press + QPoint(firstStep.x() * 5, firstStep.y() * 5);
        // In the first row the moves are (2, 1), (10, 5) and (40, 25). Sideways travel leads when
        // the lock engages at (10, 5), so the final 25 down is dropped and the item ends at (40,
        // 0).
        drag(*canvas, {press, press + firstStep, firstLock, press + lastStep}, Shift);

        QCOMPARE(item->pos(), end);
        QVERIFY(item->isSelected()); // a Shift drag is no Shift click
        QCOMPARE(canvas->undoStack->count(), 1);
        // The lock must end with the drag, or the next one would start out bound to the old axis.
        QCOMPARE(item->axisLockMode, int(MovableImageItem::AxisNone));
    }

    void modifierBandsSubtractAndAdd_data()
    {
        // The lists hold indices into the row of images that the test builds, counted from the
        // left.
        QTest::addColumn<int>("modifier");
        QTest::addColumn<QList<int>>("selectedBefore");
        QTest::addColumn<QList<int>>("selectedAfter");
        // Five images in a row; the band sweeps the first three.
        QTest::newRow("Ctrl band over three of five selected") << Ctrl << QList<int>{0, 1, 2, 3, 4} << QList<int>{3, 4};
        // A Ctrl band only removes. It does not toggle, so the unselected images it sweeps stay
        // unselected and image 3, outside the band, keeps its selection.
        QTest::newRow("Ctrl band over unselected items") << Ctrl << QList<int>{3} << QList<int>{3};
        QTest::newRow("Shift band adds") << Shift << QList<int>{4} << QList<int>{0, 1, 2, 4};
        QTest::newRow("plain band replaces") << 0 << QList<int>{4} << QList<int>{0, 1, 2};
    }
    void modifierBandsSubtractAndAdd()
    {
        QFETCH(int, modifier);
        QFETCH(QList<int>, selectedBefore);
        QFETCH(QList<int>, selectedAfter);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        QList<KindItem *> items;
        // The left edges are at -350, -210, -70, 70 and 210. The band ends at x = -40, so it only
        // overlaps part of the third image, which runs from -70 to 30, and that is enough to catch
        // it.
        for (int i = 0; i < 5; ++i)
            items.append(addImage(*canvas, {-350.0 + i * 140, 0}));
        for (int i : selectedBefore)
            items[i]->setSelected(true);

        // From empty space above-left of the first item (clear of the frame's rotation
        // zone) to below the third.
        drag(*canvas, {at(*canvas, {-400, -60}), at(*canvas, {-300, 20}), at(*canvas, {-40, 80})}, modifier);

        QSet<QGraphicsItem *> expected;
        for (int i : selectedAfter)
            expected.insert(items[i]);
        QCOMPARE(selection(*canvas), expected);
        // The band must be gone after the release, and a change of selection is not an undoable
        // step.
        QVERIFY(canvas->rubberBandRect().isNull());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // In this mode a press near a group starts a band that reaches through to the members. The
    // band runs from (-60, -60) to (300, 100) and encloses both images, yet the group itself must
    // be neither selected nor moved.
    void groupMarqueeBandSelectsMembersNeverTheGroup()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        KindItem *b = addImage(*canvas, {150, 0});
        GroupItem *group = groupOf(*canvas, {a, b});
        canvas->setGroupMarqueeMode(true);

        // Starts clear of the group's resize handles and sweeps over the whole group.
        drag(*canvas, {at(*canvas, {-60, -60}), at(*canvas, {40, 30}), at(*canvas, {300, 100})});

        QCOMPARE(selection(*canvas), (QSet<QGraphicsItem *>{a, b}));
        QVERIFY(!group->isSelected());
        QCOMPARE(group->pos(), QPointF(0, 0));
    }

    void arrowKeysNudgeByTheGridSpacing_data()
    {
        // Each row gives the travel of one key press: 64 units, or ten times that with Shift.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("moved");
        QTest::newRow("right") << int(Qt::Key_Right) << 0 << QPointF(64, 0);
        QTest::newRow("left") << int(Qt::Key_Left) << 0 << QPointF(-64, 0);
        QTest::newRow("up") << int(Qt::Key_Up) << 0 << QPointF(0, -64);
        QTest::newRow("down with Shift") << int(Qt::Key_Down) << Shift << QPointF(0, 640);
    }
    void arrowKeysNudgeByTheGridSpacing()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QPointF, moved);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        KindItem *member = addImage(*canvas, {200, 0});
        GroupItem *group = groupOf(*canvas, {member});
        // Three items are selected but only two may be moved, the free image and the group. The
        // member follows its group.
        a->setSelected(true);
        group->setSelected(true);
        member->setSelected(true);

        // Two presses in a row check that they stay separate entries instead of merging into one.
        QTest::keyClick(canvas->viewport(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(canvas->viewport(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        QCOMPARE(a->pos(), moved * 2);
        QCOMPARE(group->pos(), moved * 2);
        // For the right arrow this is 200 + 128 = 328. A member moved on its own account as well
        // would end at 456.
        QCOMPARE(member->scenePos(), QPointF(200, 0) + moved * 2);
        QCOMPARE(canvas->undoStack->count(), 2); // one entry per press
        QCOMPARE(lastMove(*canvas)->moves().size(), size_t(2));
        // Undo takes back one press, which leaves the image one step from its start.
        canvas->performUndo();
        QCOMPARE(a->pos(), moved);
    }

    // The image is selected before the lock goes on, so the key and the drag both have a target
    // and only the lock can stop them.
    void aLockedCanvasNeitherNudgesNorDrags()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        a->setSelected(true);
        canvas->toggleCanvasLockAction();
        QTest::keyClick(canvas->viewport(), Qt::Key_Right);
        const QPoint press = at(*canvas, {50, 25});
        drag(*canvas, {press, press + QPoint(30, 30), press + QPoint(60, 40)});
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void arrowKeysWithoutSelectionMoveNothing()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        // The image is on the board but not selected, so the key must neither pick it up nor
        // record an empty move.
        QTest::keyClick(canvas->viewport(), Qt::Key_Right);
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void emptySpaceInsideTheFrameDeselectsOnClickAndMovesOnDrag()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        // The frame around both images runs from (0, 0) to (300, 150). Its middle, (150, 75), is
        // on neither of them.
        KindItem *b = addImage(*canvas, {200, 100});
        a->setSelected(true);
        b->setSelected(true);
        QVERIFY(canvas->selectionFrame.valid);
        const QPoint gap = at(*canvas, {150, 75}); // inside the frame, on no item

        click(*canvas, gap);
        QVERIFY(canvas->scene->selectedItems().isEmpty());

        // The click cleared the selection, so it is made again. The same press now has to keep it,
        // which means the canvas can only choose between deselecting and moving after the press.
        a->setSelected(true);
        b->setSelected(true);
        drag(*canvas, {gap, gap + QPoint(10, 0), gap + QPoint(30, 20)});
        QCOMPARE(a->pos(), QPointF(30, 20));
        QCOMPARE(b->pos(), QPointF(230, 120));
        QCOMPARE(selection(*canvas), (QSet<QGraphicsItem *>{a, b}));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(lastMove(*canvas)->moves().size(), size_t(2));
    }

    // Dragging by the frame has to reparent both images and also move them, as two entries whose
    // order matters. The move is recorded in the group's coordinates, so it has to be undone while
    // the images are still inside the group.
    void frameDragDropsImagesIntoAGroup()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *inside = addImage(*canvas, {0, 0});
        GroupItem *group = groupOf(*canvas, {inside});
        KindItem *a = addImage(*canvas, {400, 0});
        KindItem *b = addImage(*canvas, {600, 0});
        a->setSelected(true);
        b->setSelected(true);
        // The group stands away from the origin, so its coordinates are not the scene's.
        group->setPos(100, 100);
        // Between the two images, at viewport pixel (950, 325). That is beyond the 800 pixel
        // width, but the events are sent directly and arrive all the same.
        const QPoint gap = at(*canvas, {550, 25});
        // Onto the group's background, just below its member.
        drag(*canvas, {gap, gap + QPoint(-200, 0), gap + QPoint(-400, 135)});

        QCOMPARE(a->parentItem(), static_cast<QGraphicsItem *>(group));
        QCOMPARE(b->parentItem(), static_cast<QGraphicsItem *>(group));
        QCOMPARE(canvas->undoStack->count(), 2); // the drop, then the move
        // Compared in the scene, because pos() is measured from the group once the image has been
        // dropped into it.
        QCOMPARE(a->scenePos(), QPointF(0, 135));

        // Undo takes the move back inside the group, then the drop.
        canvas->performUndo();
        QCOMPARE(a->scenePos(), QPointF(400, 0));
        canvas->performUndo();
        // Leaving the group must not shift the image in the scene, so its scene position is the
        // same before and after this second undo.
        QVERIFY(!a->parentItem());
        QCOMPARE(a->scenePos(), QPointF(400, 0));
        QCOMPARE(b->scenePos(), QPointF(600, 0));
        canvas->performRedo();
        canvas->performRedo();
        QCOMPARE(a->parentItem(), static_cast<QGraphicsItem *>(group));
        QCOMPARE(a->scenePos(), QPointF(0, 135));
    }

    void ctrlMiddleClickFlipsAndNeverPans()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        a->setSelected(true);
        // Remembered before the drag, since a pan would bring another scene point to the middle of
        // the viewport.
        const QPointF centre = canvas->mapToScene(canvas->viewport()->rect().center());
        // The travel is 80 across and 40 down, so the sideways part decides and the flip is
        // horizontal. Without Ctrl the middle button would pan.
        drag(*canvas, {QPoint(300, 300), QPoint(380, 340)}, Ctrl, M);
        QVERIFY(a->flippedH);
        QVERIFY(!canvas->panning);
        QCOMPARE(canvas->mapToScene(canvas->viewport()->rect().center()), centre);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Flip horizontal"));
    }

    void altShiftDragFlipsOnce_data()
    {
        QTest::addColumn<QPoint>("travel");
        QTest::addColumn<bool>("horizontal");
        QTest::newRow("sideways") << QPoint(12, 4) << true;
        QTest::newRow("down") << QPoint(3, 11) << false;
    }
    void altShiftDragFlipsOnce()
    {
        QFETCH(QPoint, travel);
        QFETCH(bool, horizontal);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        a->setSelected(true);
        const QPoint press = at(*canvas, {50, 25});
        // In the first row the moves are (4, 4), (12, 4), (36, 12) and then back to (-24, -8).
        // Sideways travel decides the flip, and neither going further nor turning round may add a
        // second one.
        drag(*canvas, {press, press + QPoint(4, 4), press + travel, press + travel * 3, press - travel * 2}, Alt | Shift);
        QCOMPARE(a->flippedH, horizontal);
        QCOMPARE(a->flippedV, !horizontal);
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // Undo (here through its shortcut) while an item is being dragged: the drag ends,
    // the undo then takes the item off the board, and the rest of the press is inert.
    void undoDuringADragEndsTheDragFirst()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        auto *undoAction = new QAction(canvas.get());
        undoAction->setShortcut(QKeySequence::Undo);
        // The key press goes to the viewport, a child of the canvas, so the shortcut has to cover
        // child widgets too.
        undoAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        canvas->addAction(undoAction);
        QObject::connect(undoAction, &QAction::triggered, canvas.get(), &ImageCanvas::performUndo);
        canvas->setFocus();

        // This image is placed without an undo entry, while the other one gets an import command.
        // That import is the only thing on the stack for the undo to take back.
        KindItem *keep = addImage(*canvas, {-300, 0});
        auto *imported = new KindItem(KindItem::Still, QSize(100, 50));
        canvas->addItem(imported);
        canvas->pushUndoCommand(new ImportItemsCommand(canvas.get(), {imported}));
        keep->setSelected(true);
        imported->setSelected(true);

        const QPoint press = at(*canvas, {50, 25});
        mouse(*canvas, QEvent::MouseButtonPress, press, L, L, 0);
        mouse(*canvas, QEvent::MouseMove, press + QPoint(20, 20), Qt::NoButton, L, 0);
        // The items already follow the pointer during the drag, before any entry has been
        // recorded.
        QCOMPARE(imported->pos(), QPointF(20, 20));
        QTest::keyClick(canvas->viewport(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(canvas->undoStack->index(), 0);
        QVERIFY(!imported->scene());
        QCOMPARE(keep->pos(), QPointF(-300, 0)); // put back where the drag found it
        // The button is still down as far as the canvas knows. The late move and release must not
        // move the remaining image or reach for the one that has left the scene.
        mouse(*canvas, QEvent::MouseMove, press + QPoint(60, 40), Qt::NoButton, L, 0);
        mouse(*canvas, QEvent::MouseButtonRelease, press + QPoint(60, 40), L, Qt::NoButton, 0);

        QCOMPARE(keep->pos(), QPointF(-300, 0));
        QCOMPARE(canvas->undoStack->count(), 1);
        // The count alone would not reveal a stray move entry. Pushing one here would drop the
        // undone import and take its place, leaving the count at 1 but the index at 1 as well.
        QCOMPARE(canvas->undoStack->index(), 0);
        canvas->performRedo();
        QCOMPARE(imported->scene(), canvas->scene);
        // The (20, 20) of the interrupted drag must not have stuck to the item while it was off
        // the board.
        QCOMPARE(imported->pos(), QPointF(0, 0));

        // The next drag starts afresh.
        canvas->scene->clearSelection();
        // The centre of the remaining image, which covers x from -300 to -200. The other image is
        // no longer selected and has to stay where it is.
        const QPoint onKeep = at(*canvas, {-250, 25});
        drag(*canvas, {onKeep, onKeep + QPoint(5, 5), onKeep + QPoint(10, 10)});
        QCOMPARE(keep->pos(), QPointF(-290, 10));
        QCOMPARE(imported->pos(), QPointF(0, 0));
    }
};

CORVANA_TEST_MAIN(TestMoving)
#include "tst_moving.moc"
