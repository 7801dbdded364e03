// Rotating and scaling the selection by its frame handles, by the rotate and scale modes
// and by Alt drags, and resizing a group's background, driven by real mouse and key
// events on the canvas viewport.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolCursors.h"
#include "commands/PlacementCommands.h"
#include "items/GroupItem.h"

#include <QGraphicsScene>
#include <QUndoStack>

#include <cmath>
#include <memory>

namespace {

// Plain ints, so modifiers can be OR-ed as in Ctrl | Alt and handed to mouse(), which casts them
// back to Qt's types.
constexpr int L = Qt::LeftButton;
constexpr int Shift = Qt::ShiftModifier;
constexpr int Ctrl = Qt::ControlModifier;
constexpr int Alt = Qt::AltModifier;

// Shown at 800 x 600, centred on the origin at 1:1.
std::unique_ptr<ImageCanvas> shownCanvas()
{
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(800, 600);
    canvas->show();
    // QVERIFY can't be used here because it returns without a value, so failure comes back as null
    // and each test checks the pointer itself.
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    // With the 800 x 600 size this puts scene (0, 0) at viewport (400, 300), one scene unit per
    // pixel. Tests that work in raw viewport pixels depend on it.
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

// Delivers the event synchronously, so a test can check the canvas on the very next line. `button`
// is the one that changed and `buttons` those down after the event. The real cursor does not move;
// tests that need it elsewhere set it with QCursor::setPos.
void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int button, int buttons, int modifiers)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(vp, &event);
}

void press(ImageCanvas &canvas, QPoint pos, int modifiers = 0)
{
    mouse(canvas, QEvent::MouseButtonPress, pos, L, L, modifiers);
}

void moveHeld(ImageCanvas &canvas, QPoint pos, int modifiers = 0)
{
    mouse(canvas, QEvent::MouseMove, pos, Qt::NoButton, L, modifiers);
}

// The released button is absent from the held buttons, as Qt reports it for a real release.
void release(ImageCanvas &canvas, QPoint pos, int modifiers = 0)
{
    mouse(canvas, QEvent::MouseButtonRelease, pos, L, Qt::NoButton, modifiers);
}

QPoint at(const ImageCanvas &canvas, QPointF scenePoint)
{
    return canvas.mapFromScene(scenePoint);
}

// The default 100 x 50 size is built into the coordinates of the tests. Adding an item leaves no
// undo entry, so the tests' entry counts cover only what they do afterwards.
KindItem *addImage(ImageCanvas &canvas, QPointF pos, QSize size = QSize(100, 50))
{
    auto *item = new KindItem(KindItem::Still, size);
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// The group is in the scene before it takes its members, and is registered with the canvas last,
// once it is filled. Like addImage, this leaves no undo entry.
GroupItem *groupOf(ImageCanvas &canvas, const QList<MovableImageItem *> &members)
{
    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    for (MovableImageItem *m : members)
        group->addItem(m);
    canvas.addGroupItem(group);
    return group;
}

// Viewport point of the selection frame's corner (1-4), pushed outward along the
// diagonal by `outward` pixels: 0 is on the corner handle, about 30 in its rotation zone.
QPoint frameCorner(const ImageCanvas &canvas, int corner, double outward)
{
    // The frame follows the selection, so items must be selected before this is called. An empty
    // frame would give a zero-length direction below.
    QPointF c[4];
    canvas.selectionFrame.corners(c[0], c[1], c[2], c[3]);
    const QPointF centre = canvas.selectionFrame.rect.center();
    const QPointF p = canvas.viewportTransform().map(c[corner - 1]);
    // Worked out in viewport pixels rather than scene units, so `outward` is the same distance on
    // screen at any zoom.
    QPointF dir = p - canvas.viewportTransform().map(centre);
    dir /= std::hypot(dir.x(), dir.y());
    return (p + dir * outward).toPoint();
}

// Rotation and scale are compared bit for bit, while QPointF's own == allows a tiny rounding
// difference in the position.
struct ItemState
{
    QPointF pos;
    double rotation;
    double scale;
    bool operator==(const ItemState &o) const { return pos == o.pos && rotation == o.rotation && scale == o.scale; }
};

ItemState stateOf(const QGraphicsItem *item)
{
    return {item->pos(), item->rotation(), item->scale()};
}

// The command before index() is the latest one still applied. The result is null when nothing is
// applied or when that command is of another kind. The stack owns the command.
const TransformCommand *lastTransform(const ImageCanvas &canvas)
{
    const QUndoStack *stack = canvas.undoStack;
    return stack->index() > 0 ? dynamic_cast<const TransformCommand *>(stack->command(stack->index() - 1)) : nullptr;
}

} // namespace

// Each test builds its own canvas, places items at known scene points and sends events to the
// viewport. The drag tests follow one path: the press picks a tool mode, held moves change the
// items live, and the release ends the mode with a single undo entry. They therefore check three
// things together: toolMode, the items' state and the undo stack.
class TestTransformDrags : public QObject
{
    Q_OBJECT
private slots:
    // The canvas keys (R rotates) as the main window registers them.
    void initTestCase() { registerCanvasKeys(); }
    // Runs before every test function and data row, so stored settings can't carry over from one
    // to the next.
    void init() { QSettings().clear(); }

    void escapeRestoresExactlyWithoutAnEntry_data()
    {
        QTest::addColumn<double>("outward");
        QTest::addColumn<int>("mode");
        QTest::newRow("corner scale") << 0.0 << int(ModeHandleScale);
        QTest::newRow("rotation zone") << 30.0 << int(ModeHandleRotate);
    }
    void escapeRestoresExactlyWithoutAnEntry()
    {
        QFETCH(double, outward);
        QFETCH(int, mode);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {-130.25, 10.5});
        KindItem *b = addImage(*canvas, {60, -40}, QSize(70, 90));
        // Fractional values give a restore that merely reversed the arithmetic a chance to leave a
        // rounding error, which the comparison with `before` would show.
        b->setRotation(17.5);
        b->setScale(1.25);
        a->setSelected(true);
        b->setSelected(true);
        const ItemState before[2] = {stateOf(a), stateOf(b)};

        const QPoint handle = frameCorner(*canvas, 4, outward);
        press(*canvas, handle);
        QCOMPARE(canvas->toolMode, mode);
        moveHeld(*canvas, handle + QPoint(57, 23));
        moveHeld(*canvas, handle + QPoint(91, -44));
        // Shows that the drag really changed the item; without this the checks after Escape would
        // pass even if nothing had happened.
        QVERIFY(!(stateOf(a) == before[0]));
        QTest::keyClick(canvas->viewport(), Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(stateOf(a) == before[0]);
        QVERIFY(stateOf(b) == before[1]);
        // The button is still down after Escape. Letting it go must neither move the items nor
        // push an entry for the cancelled drag.
        release(*canvas, handle + QPoint(91, -44));
        QVERIFY(stateOf(a) == before[0]);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void handleScaleStaysWithinItsLimits_data()
    {
        // The scale is the pointer's distance from the pivot over that of the handle: (200, 100)
        // against (100, 50) gives 2. The far point would give 400 and is held at 100; the pivot
        // itself would give 0 and is held at 0.01.
        QTest::addColumn<QPointF>("towardsScene");
        QTest::addColumn<double>("scale");
        // The bottom-right handle scales about the top-left corner (0, 0).
        QTest::newRow("far out") << QPointF(40000, 20000) << 100.0;
        QTest::newRow("onto the pivot") << QPointF(0, 0) << 0.01;
        QTest::newRow("double") << QPointF(200, 100) << 2.0;
    }
    void handleScaleStaysWithinItsLimits()
    {
        QFETCH(QPointF, towardsScene);
        QFETCH(double, scale);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        a->setSelected(true);
        const QPoint handle = at(*canvas, {100, 50});
        press(*canvas, handle);
        QCOMPARE(canvas->toolMode, int(ModeHandleScale));
        // The far target lies well outside the viewport, but the event is sent straight to it and
        // so still arrives.
        moveHeld(*canvas, at(*canvas, towardsScene));
        release(*canvas, at(*canvas, towardsScene));

        QVERIFY(qFuzzyCompare(a->scale(), scale));
        // The item's origin is the pivot here, so scaling must leave its position alone.
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        const TransformCommand *t = lastTransform(*canvas);
        QVERIFY(t);
        QCOMPARE(canvas->undoStack->count(), 1);
        canvas->performUndo();
        QCOMPARE(a->scale(), 1.0);
    }

    void shiftOnACornerScalesEachItemAboutItsOwnCentre()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        KindItem *b = addImage(*canvas, {200, 0});
        a->setSelected(true);
        b->setSelected(true);
        // The bottom-right corner of the frame around both items, which spans (0, 0) to (300, 50).
        const QPoint handle = at(*canvas, {300, 50});
        press(*canvas, handle);
        const double start = std::hypot(300.0, 50.0);
        // Comes to (450, 75), 1.5 times as far from the frame's top-left corner as the handle.
        const QPointF target = QPointF(300, 50) * (1.5 * start / start);
        // Shift is down only from the move on, so it has to take effect in the middle of a drag
        // and not just at the press.
        moveHeld(*canvas, at(*canvas, target), Shift);
        release(*canvas, at(*canvas, target), Shift);
        QVERIFY(qFuzzyCompare(a->scale(), 1.5));
        // The centres stay at 50 and 250. Scaling both about the shared top-left corner would have
        // taken them to 75 and 375.
        QVERIFY(qFuzzyCompare(a->sceneBoundingRect().center().x(), 50.0));
        QVERIFY(qFuzzyCompare(b->sceneBoundingRect().center().x(), 250.0));
    }

    void groupAndItsChildRotateOnce()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *member = addImage(*canvas, {0, 0});
        GroupItem *group = groupOf(*canvas, {member});
        group->setSelected(true);
        // With both selected, turning each in its own right would turn the member twice: once
        // itself and once with its group.
        member->setSelected(true);
        const QPointF pivot = canvas->selectionFrame.rect.center();
        const QPoint zone = frameCorner(*canvas, 2, 30);
        press(*canvas, zone);
        QCOMPARE(canvas->toolMode, int(ModeHandleRotate));
        // A quarter turn clockwise about the frame centre.
        const QPointF v = canvas->mapToScene(zone) - pivot;
        // With y pointing down, (x, y) to (-y, x) is clockwise: (3, -2), up and to the right,
        // becomes (2, 3), down and to the right.
        const QPointF turned = pivot + QPointF(-v.y(), v.x());
        moveHeld(*canvas, at(*canvas, turned));
        release(*canvas, at(*canvas, turned));

        // The tolerance covers the rounding of the press and target points to whole pixels.
        QVERIFY(std::abs(group->rotation() - 90.0) < 1.0);
        QCOMPARE(member->rotation(), 0.0);
        QCOMPARE(member->pos(), QPointF(0, 0));
        const TransformCommand *t = lastTransform(*canvas);
        QVERIFY(t);
        // The count in the text confirms that the command holds the group alone, without the
        // selected member.
        QCOMPARE(t->text(), QStringLiteral("Transform 1 item(s)"));
    }

    void shiftSnapsRotationToMultiplesOf45()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {-50, -50}, QSize(100, 100));
        a->setSelected(true);
        const QPoint zone = frameCorner(*canvas, 4, 30); // at 45 degrees from the centre (0, 0)
        press(*canvas, zone);
        QCOMPARE(canvas->toolMode, int(ModeHandleRotate));
        // The press point's distance from (400, 300), the viewport point of the item's centre.
        const double r = std::hypot(zone.x() - 400.0, zone.y() - 300.0);
        // Viewport point at the press radius, with angles running clockwise from the right. The
        // press is at 45 degrees, so atAngle(45 + n) stands for a turn of n.
        const auto atAngle = [&](double degrees) {
            const double rad = degrees * M_PI / 180.0;
            return QPoint(400 + int(std::lround(r * std::cos(rad))), 300 + int(std::lround(r * std::sin(rad))));
        };
        moveHeld(*canvas, atAngle(45 + 58), Shift); // 58 degrees of turn snaps to 45
        QCOMPARE(a->rotation(), 45.0);
        // -70 / 45 is about -1.56, which rounds to -2 steps. The turn counts from the press, not
        // from the 45 just reached.
        moveHeld(*canvas, atAngle(45 - 70), Shift); // -70 snaps to -90
        QCOMPARE(a->rotation(), -90.0);
        moveHeld(*canvas, atAngle(45 + 30)); // no Shift: free
        // Releasing Shift gives the plain turn since the press, with nothing left over from the
        // snapped angles.
        QVERIFY(std::abs(a->rotation() - 30.0) < 1.0);
        release(*canvas, atAngle(45 + 30));
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    void ctrlAltDragScalesAboutTheCentreAndCommitsOnRelease()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {-50, -25});
        KindItem *other = addImage(*canvas, {300, 0});
        a->setSelected(true);
        // This is also the frame's bottom-right corner, yet with Ctrl and Alt held the press
        // starts ModeScale rather than ModeHandleScale.
        const QPoint pressAt = at(*canvas, {50, 25});
        QCursor::setPos(canvas->viewport()->mapToGlobal(pressAt));
        press(*canvas, pressAt, Ctrl | Alt);
        // The mode starts at the press itself, whereas Alt alone waits for the pointer to move.
        QCOMPARE(canvas->toolMode, int(ModeScale));
        moveHeld(*canvas, at(*canvas, {100, 50}), Ctrl | Alt);
        release(*canvas, at(*canvas, {100, 50}), Ctrl | Alt);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        // The pointer went from (50, 25) to (100, 50), twice as far from the centre.
        QVERIFY(qFuzzyCompare(a->scale(), 2.0));
        QCOMPARE(a->sceneBoundingRect().center(), QPointF(0, 0));
        QCOMPARE(other->scale(), 1.0);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    void altDragOnASelectedItemScalesAndAltClickChangesNothing()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {-50, -25});
        a->setSelected(true);
        // Well inside the item, away from the frame's handles.
        const QPoint pressAt = at(*canvas, {20, 5});

        // A press and release without a move must not leave an entry that changes nothing.
        press(*canvas, pressAt, Alt);
        release(*canvas, pressAt, Alt);
        QCOMPARE(a->scale(), 1.0);
        QCOMPARE(canvas->undoStack->count(), 0);

        press(*canvas, pressAt, Alt);
        moveHeld(*canvas, pressAt + QPoint(1, 1), Alt);
        QCOMPARE(canvas->toolMode, int(ModeIdle)); // under 3 px
        moveHeld(*canvas, at(*canvas, {40, 10}), Alt);
        QCOMPARE(canvas->toolMode, int(ModeScale));
        moveHeld(*canvas, at(*canvas, {60, 15}), Alt);
        release(*canvas, at(*canvas, {60, 15}), Alt);
        // (60, 15) is three times as far from the centre as the press at (20, 5). Measuring from
        // (40, 10), where the mode began, would have given 1.5.
        QVERIFY(qFuzzyCompare(a->scale(), 3.0));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    void rotateKeyTwiceCommitsAndEscapeCancels()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {-50, -25});
        a->setSelected(true);
        // A key press carries no pointer position, so the real cursor is put to the right of the
        // item's centre to make the starting angle 0.
        QCursor::setPos(canvas->viewport()->mapToGlobal(at(*canvas, {100, 0})));
        QTest::keyClick(canvas->viewport(), Qt::Key_R);
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        // No button is held: after the key, bare pointer moves turn the item. (0, 100) is straight
        // below the centre, a quarter turn clockwise.
        mouse(*canvas, QEvent::MouseMove, at(*canvas, {0, 100}), Qt::NoButton, Qt::NoButton, 0);
        QVERIFY(std::abs(a->rotation() - 90.0) < 1.0);
        QTest::keyClick(canvas->viewport(), Qt::Key_Escape);
        QCOMPARE(a->rotation(), 0.0);
        QCOMPARE(a->pos(), QPointF(-50, -25));
        QCOMPARE(canvas->undoStack->count(), 0);

        // The sent moves left the real cursor at (100, 0), so this second rotation starts from the
        // same angle as the first.
        QTest::keyClick(canvas->viewport(), Qt::Key_R);
        mouse(*canvas, QEvent::MouseMove, at(*canvas, {0, 100}), Qt::NoButton, Qt::NoButton, 0);
        QTest::keyClick(canvas->viewport(), Qt::Key_R);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(std::abs(a->rotation() - 90.0) < 1.0);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    void groupCornerDragStopsAtTheMembersBox()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *member = addImage(*canvas, {0, 0});
        GroupItem *group = groupOf(*canvas, {member});
        const QRectF extentBefore = group->extent;
        // The member's box, (0, 0) to (100, 50), with 20 added on each side.
        QCOMPARE(extentBefore, QRectF(-20, -20, 140, 90));

        // Bottom-right corner dragged far inward, then outward.
        const QPoint corner = at(*canvas, {120, 70});
        press(*canvas, corner);
        moveHeld(*canvas, at(*canvas, {30, 10}));
        // The right edge stops at -20 + 120 = 100 and the bottom at -20 + 70 = 50, the member's
        // own edges.
        QCOMPARE(group->extent, QRectF(-20, -20, 120, 70)); // stops at the member's box
        moveHeld(*canvas, at(*canvas, {180, 90}));
        release(*canvas, at(*canvas, {180, 90}));
        // Past the limit the corner is back under the pointer: -20 + 200 = 180 and -20 + 110 = 90.
        QCOMPARE(group->extent, QRectF(-20, -20, 200, 110));
        QCOMPARE(member->pos(), QPointF(0, 0));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Resize Group"));
        canvas->performUndo();
        QCOMPARE(group->extent, extentBefore);
    }

    void hoverOverHandlesShowsTheirCursorsUntilThePointerMovesOff_data()
    {
        QTest::addColumn<QPointF>("hoverScene");
        QTest::addColumn<int>("shape");
        // The frame's drawn resize cursor turned by this many degrees (its arrows point to
        // the top-right at 0); NaN for the group's handles, which show Qt's shapes.
        QTest::addColumn<double>("frameAngle");
        // The selected image spans (0, 0)-(100, 50); the group's background (200, 0)-(340, 90).
        QTest::newRow("frame top-left corner") << QPointF(0, 0) << int(Qt::BitmapCursor) << -90.0;
        QTest::newRow("frame top-right corner") << QPointF(100, 0) << int(Qt::BitmapCursor) << 0.0;
        QTest::newRow("frame top edge") << QPointF(50, 0) << int(Qt::BitmapCursor) << -45.0;
        // The member at (220, 20) with the 20 margin gives the background its span, so the middle
        // of its top edge is at x = 270.
        QTest::newRow("group bottom-left corner") << QPointF(200, 90) << int(Qt::SizeBDiagCursor) << qQNaN();
        QTest::newRow("group top edge") << QPointF(270, 0) << int(Qt::SizeVerCursor) << qQNaN();
    }
    void hoverOverHandlesShowsTheirCursorsUntilThePointerMovesOff()
    {
        QFETCH(QPointF, hoverScene);
        QFETCH(int, shape);
        QFETCH(double, frameAngle);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        KindItem *member = addImage(*canvas, {220, 20});
        groupOf(*canvas, {member});
        // Only the image is selected; the group's handles have to answer to hovering without a
        // selection.
        a->setSelected(true);

        mouse(*canvas, QEvent::MouseMove, at(*canvas, hoverScene), Qt::NoButton, Qt::NoButton, 0);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(int(QGuiApplication::overrideCursor()->shape()), shape);
        // Equal cache keys mean the same pixmap data, so this relies on resizeHandleCursor handing
        // out the same pixmap again for the same angle.
        if (!qIsNaN(frameAngle))
            QCOMPARE(QGuiApplication::overrideCursor()->pixmap().cacheKey(),
                     resizeHandleCursor(frameAngle).pixmap().cacheKey());
        mouse(*canvas, QEvent::MouseMove, at(*canvas, {-200, -200}), Qt::NoButton, Qt::NoButton, 0);
        // Override cursors nest, so null here means that each one set while hovering was also
        // taken back.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void undoDuringAHandleDragCancelsItFirst()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        KindItem *a = addImage(*canvas, {0, 0});
        a->setSelected(true);
        // The arrow key nudges the image by 64 and gives the stack the one entry that the undo
        // below should reach.
        QTest::keyClick(canvas->viewport(), Qt::Key_Right);
        QCOMPARE(a->pos(), QPointF(64, 0));

        const QPoint handle = at(*canvas, {164, 50});
        press(*canvas, handle);
        moveHeld(*canvas, at(*canvas, {264, 100}));
        // The pivot is now (64, 0), so the pointer at (264, 100) is twice as far away as the
        // handle was, a scale of about 2.
        QVERIFY(a->scale() > 1.5);
        canvas->performUndo();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(a->scale(), 1.0);
        QCOMPARE(a->pos(), QPointF(0, 0)); // the nudge was undone
        // The button is still held after the cancel; further moves and the release must not take
        // the drag up again.
        moveHeld(*canvas, at(*canvas, {300, 120}));
        release(*canvas, at(*canvas, {300, 120}));
        QCOMPARE(a->scale(), 1.0);
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas->undoStack->count(), 1);
        // The nudge is undone but still there to redo. Had the cancelled drag pushed a command,
        // that would have replaced it and left the index at 1.
        QCOMPARE(canvas->undoStack->index(), 0);
    }
};

CORVANA_TEST_MAIN(TestTransformDrags)
#include "tst_transformdrags.moc"
