/*
 * Checks that the undo commands for item placement, look, names and preference colours take a
 * change back and bring it again. In the placement tests the test changes the items itself,
 * records old and new values in the command and pushes it, so the push must not apply the change a
 * second time. The colour and rename tests leave the change to the push. After that, performUndo
 * and performRedo on the canvas drive the command while item states, extents and settings are
 * compared. QSettings is the state these tests share, and it is cleared between them.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "canvas/ImageCanvas.h"
#include "commands/PlacementCommands.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/SaveError.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <tuple>

using corvana::test::CountedImageItem;

namespace {

// Everything a placement or property command may touch on one item.
struct ItemState {
    // In the parent's coordinates, as QGraphicsItem::pos() gives it; for an item in no group these
    // are scene coordinates.
    QPointF pos;
    double rotation = 0.0;
    double scale = 1.0;
    double z = 0.0;
    double opacity = 1.0;
    bool flippedH = false;
    bool flippedV = false;
    bool greyscale = false;
    bool visible = true;

    // The doubles and flags use plain ==, while pos goes through QPointF's own operator, which
    // tolerates tiny differences in a coordinate.
    bool operator==(const ItemState &o) const
    {
        // Exact: a command writes back the very values it recorded.
        return pos == o.pos && rotation == o.rotation && scale == o.scale && z == o.z && opacity == o.opacity
            && flippedH == o.flippedH && flippedV == o.flippedV && greyscale == o.greyscale && visible == o.visible;
    }
};

// The braces fill ItemState in the order its fields are declared. A field added at the end of the
// struct but not here would keep its default on both sides, so comparisons would pass without
// looking at it; operator== and toString need the new field too.
ItemState stateOf(const MovableImageItem *item)
{
    return {item->pos(),   item->rotation(), item->scale(),  item->zValue(), item->opacity(),
            item->flippedH, item->flippedV,  item->greyscale, item->isVisible()};
}

// Failure messages name every field (found by argument-dependent lookup).
char *toString(const ItemState &s)
{
    // Qt Test frees the returned text with delete[], which is why it must come from qstrdup. The
    // temporary byte array lives until the end of the full expression, long enough to be copied.
    return qstrdup(QStringLiteral("pos(%1,%2) rot %3 scale %4 z %5 opacity %6 flipH %7 flipV %8 grey %9 visible %10")
                       .arg(s.pos.x()).arg(s.pos.y()).arg(s.rotation).arg(s.scale).arg(s.z).arg(s.opacity)
                       .arg(s.flippedH).arg(s.flippedV).arg(s.greyscale).arg(s.visible)
                       .toUtf8().constData());
}

} // namespace

// Qt Test runs each private slot as a test, with a slot of the same name plus _data supplying its
// rows. Each test builds its own ImageCanvas, so undo stacks and items are not carried over from
// one to the next.
class TestPlacementCommands : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and after each data row, so a colour written by one case is
    // gone before the next one starts.
    void cleanup() { QSettings().clear(); }

    // Each row applies a change to two items the way its verb does, pushes the command,
    // and checks that undo gives back exactly the state before and redo the state after.
    void commandsRestoreExactly_data()
    {
        // The kind picks the branch that makes the change and builds the command. A new row needs
        // a branch of its own, or cmd stays null and the row fails at QVERIFY(cmd).
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("move") << "move" << "Move 2 item(s)";
        // The last word comes from the direction handed to AlignCommand, here "left".
        QTest::newRow("align") << "align" << "Stack left";
        QTest::newRow("transform") << "transform" << "Transform 2 item(s)";
        QTest::newRow("flip horizontal") << "flipH" << "Flip horizontal";
        QTest::newRow("flip vertical") << "flipV" << "Flip vertical";
        QTest::newRow("z-order") << "z" << "Change Z-order";
        QTest::newRow("opacity") << "opacity" << "Change opacity";
        QTest::newRow("greyscale") << "greyscale" << "Toggle Greyscale";
        QTest::newRow("hide") << "hide" << "Hide 2 item(s)";
        QTest::newRow("unhide") << "unhide" << "Unhide 2 item(s)";
    }
    void commandsRestoreExactly()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedText);
        // The items are given this counter's address, so it is declared before the canvas and
        // outlives it.
        int destroyed = 0;
        ImageCanvas canvas;
        std::vector<MovableImageItem *> items;
        // The two items differ on purpose: item 0 sits at (10.125, 0) with z 2 and is greyscale,
        // item 1 at (110.125, -3.5) with rotation 7.25, scale 1.1 and z 3 and is flipped
        // vertically. A command that mixed up its items, or wrote one item's value to both, would
        // fail the comparison.
        for (int i = 0; i < 2; ++i) {
            auto *item = new CountedImageItem(QSize(64, 48), &destroyed);
            item->setPos(10.125 + 100 * i, -3.5 * i);
            item->setRotation(7.25 * i);
            item->setScale(1.0 + 0.1 * i);
            item->setZValue(2 + i);
            item->setOpacity(0.8);
            item->setFlippedV(i == 1);
            item->setGreyscale(i == 0);
            // Only the unhide row starts hidden; otherwise showing the items would change nothing
            // and the row would prove nothing.
            item->setVisible(kind != QLatin1String("unhide"));
            canvas.addItem(item);
            items.push_back(item);
        }
        // A vector of derived pointers does not convert to a vector of base pointers, so the list
        // for ToggleVisibilityCommand is built pointer by pointer.
        const std::vector<QGraphicsItem *> graphicsItems(items.begin(), items.end());
        const ItemState before0 = stateOf(items[0]);
        const ItemState before1 = stateOf(items[1]);

        QUndoCommand *cmd = nullptr;
        if (kind == QLatin1String("move") || kind == QLatin1String("align")) {
            std::vector<MoveCommand::Entry> entries;
            for (MovableImageItem *item : items) {
                // The entry is made before the item moves, since both values derive from the
                // current pos(). The item is then set from the entry itself, so board and command
                // hold the same doubles: item 0 goes from (10.125, 0) to about (43.425, -0.7).
                entries.push_back({item, item->pos(), item->pos() + QPointF(33.3, -0.7)});
                setItemPosition(item, entries.back().newPos);
            }
            if (kind == QLatin1String("move"))
                cmd = new MoveCommand(std::move(entries));
            else
                cmd = new AlignCommand(&canvas, std::move(entries), QStringLiteral("left"));
        } else if (kind == QLatin1String("transform")) {
            std::vector<TransformCommand::Entry> entries;
            for (MovableImageItem *item : items) {
                // Old and new alternate for position, rotation and scale, all read before the item
                // is touched. Item 1 goes from rotation 7.25 to 40.25 and from scale 1.1 to about
                // 1.87.
                entries.push_back({item, item->pos(), item->pos() + QPointF(1, 2), item->rotation(),
                                   item->rotation() + 33.0, item->scale(), item->scale() * 1.7});
                item->setPos(entries.back().newPos);
                item->setRotation(entries.back().newRotation);
                item->setScale(entries.back().newScale);
            }
            cmd = new TransformCommand(&canvas, std::move(entries));
        } else if (kind == QLatin1String("flipH") || kind == QLatin1String("flipV")) {
            const bool horizontal = kind == QLatin1String("flipH");
            for (MovableImageItem *item : items) {
                if (horizontal)
                    item->setFlippedH(!item->flippedH);
                else
                    item->setFlippedV(!item->flippedV);
            }
            // The command receives no old or new values, only the items and the axis. In the flipV
            // row item 0 went from false to true and item 1 from true to false, so undo has to
            // work in opposite directions for the two.
            cmd = new FlipCommand(&canvas, items, horizontal);
        } else if (kind == QLatin1String("z")) {
            std::vector<ZOrderCommand::Entry> entries;
            for (MovableImageItem *item : items) {
                // The z values 2 and 3 become 12.5 and 13.5, so the fraction must survive as well
                // as the order.
                entries.push_back({item, item->zValue(), item->zValue() + 10.5});
                item->setZValue(entries.back().newZ);
            }
            cmd = new ZOrderCommand(std::move(entries));
        } else if (kind == QLatin1String("opacity")) {
            std::vector<ChangeOpacityCommand::Entry> entries;
            for (MovableImageItem *item : items) {
                entries.push_back({item, item->opacity(), 0.25});
                item->setOpacity(0.25);
            }
            cmd = new ChangeOpacityCommand(std::move(entries));
        } else if (kind == QLatin1String("greyscale")) {
            // Each item turns its own flag round: item 0 loses its greyscale and item 1 gains it.
            // Setting both to one common value on undo would be noticed.
            for (MovableImageItem *item : items)
                item->setGreyscale(!item->greyscale);
            cmd = new ToggleGreyscaleCommand(&canvas, items);
        } else if (kind == QLatin1String("hide") || kind == QLatin1String("unhide")) {
            const bool hide = kind == QLatin1String("hide");
            for (MovableImageItem *item : items)
                item->setVisible(!hide);
            cmd = new ToggleVisibilityCommand(graphicsItems, hide);
        }
        QVERIFY(cmd);
        const ItemState after0 = stateOf(items[0]);
        const ItemState after1 = stateOf(items[1]);
        // Guards against an empty test: if the change had done nothing, the comparisons after undo
        // would hold for any command.
        QVERIFY(!(after0 == before0));

        // Pushing runs the command's redo() at once and hands its ownership to the undo stack, so
        // cmd is not deleted here. Since the items are changed already, a flip or greyscale that
        // toggled again now would land back on the state before.
        canvas.pushUndoCommand(cmd);
        QCOMPARE(canvas.undoStack->text(0), expectedText);
        QCOMPARE(stateOf(items[0]), after0); // the first redo left the caller's change alone
        QCOMPARE(stateOf(items[1]), after1);

        canvas.performUndo();
        QCOMPARE(stateOf(items[0]), before0);
        QCOMPARE(stateOf(items[1]), before1);

        canvas.performRedo();
        QCOMPARE(stateOf(items[0]), after0);
        QCOMPARE(stateOf(items[1]), after1);

        // A second undo catches a command that loses or overwrites its recorded values during
        // redo.
        canvas.performUndo();
        QCOMPARE(stateOf(items[0]), before0);
        QCOMPARE(stateOf(items[1]), before1);
    }

    void unhideUndoLeavesTheSelectionAlone()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *item = new CountedImageItem(QSize(10, 10), &destroyed);
        canvas.addItem(item);
        item->setVisible(false);
        item->setVisible(true); // the verb shows it...
        // Qt ignores setSelected(true) on a hidden item, so the item has to be shown first.
        item->setSelected(true); // ...and selects it
        canvas.pushUndoCommand(new ToggleVisibilityCommand({item}, false));
        canvas.performUndo();
        QVERIFY(!item->isVisible());
        canvas.performRedo();
        QVERIFY(item->isVisible());
        // Qt drops the selection of an item when it is hidden, which the undo just did. The item
        // being selected here means the redo selected it again.
        QVERIFY(item->isSelected());
    }

    // Two flips on the same axis must stay two entries. The flag runs false, true, false; the
    // first undo gives true and the second false. Had the entries been merged, the first undo
    // would not stop at true.
    void flipTwiceUndoesStepByStep()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *item = new CountedImageItem(QSize(10, 10), &destroyed);
        canvas.addItem(item);
        item->setFlippedH(true);
        canvas.pushUndoCommand(new FlipCommand(&canvas, {item}, true));
        item->setFlippedH(false);
        canvas.pushUndoCommand(new FlipCommand(&canvas, {item}, true));
        canvas.performUndo();
        QVERIFY(item->flippedH);
        canvas.performUndo();
        QVERIFY(!item->flippedH);
    }

    // A title typed at 4.9 times below its image, the image scaled to a fifth and the
    // title with it (what Match Heights does on Ctrl+A), recorded with the title's entry
    // before or after its host's: undo and redo give the title exactly its place, offset
    // and mark of either side, in both orders, with the image upright or turned; also
    // when the command is told nothing of the titles (a scale drag of both).
    void transformPutsTitlesBackInAnyOrder_data()
    {
        QTest::addColumn<bool>("titleFirst");
        QTest::addColumn<double>("turn");
        QTest::addColumn<bool>("told");
        QTest::newRow("host first") << false << 0.0 << true;
        QTest::newRow("title first") << true << 0.0 << true;
        // The angle is kept as given: 165.5 is the same turn as -194.5, but the comparison of
        // rotations would tell them apart.
        QTest::newRow("title first, turned") << true << -194.5 << true;
        QTest::newRow("host first, turned") << false << 90.0 << true;
        QTest::newRow("title first, not told") << true << 0.0 << false;
        QTest::newRow("title first, turned, not told") << true << -194.5 << false;
        QTest::newRow("host first, turned, not told") << false << -194.5 << false;
    }
    void transformPutsTitlesBackInAnyOrder()
    {
        QFETCH(bool, titleFirst);
        QFETCH(double, turn);
        QFETCH(bool, told);
        ImageCanvas canvas;
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(200, 200)));
        image->setPos(0, 300);
        image->setRotation(turn);
        canvas.addItem(image);
        auto *title = new MovableTextItem(QStringLiteral("Title"));
        title->setScale(4.9);
        title->setRotation(turn);
        canvas.addItem(title);
        title->attachTo(image);
        title->repositionTitle();
        // The image is 200 high, so y = 210 in its own coordinates is 10 below its bottom edge,
        // whatever its turn. Upright at (0, 300), that is the scene point (0, 510). Moving the
        // title after repositionTitle() is what sets userPositioned.
        title->setPos(image->mapToScene(QPointF(0, 210))); // dragged below the image
        QVERIFY(title->userPositioned);
        // Reads the title afresh on each call, so the same lambda gives the state before, after
        // and following each undo step. The offset and mark are included because
        // TransformCommand's entries have no field for them.
        const auto stateOfTitle = [title] {
            return std::make_tuple(title->pos(), title->rotation(), title->scale(), title->titleOffset,
                                   title->userPositioned);
        };
        const auto before = stateOfTitle();

        // Must be taken before the image is scaled, because the title moves along with its host.
        // takeAfter() then records the other side once both items have their final scale.
        FollowingTitles following = FollowingTitles::of({image, title});
        std::vector<TransformCommand::Entry> entries{
            {image, image->pos(), image->pos(), turn, turn, 1.0, 0.2},
            {title, title->pos(), title->pos(), turn, turn, 4.9, 1.0},
        };
        image->setScale(0.2);
        // Known only once the host has been scaled, hence the old position as a placeholder in the
        // entry above. The index counts on the title still being second, so the swap has to come
        // later.
        entries[1].newPos = title->pos(); // the title followed its host
        title->setScale(1.0);
        following.takeAfter();
        const auto after = stateOfTitle();
        // With the title first, the command handles it before its host, and scaling the host moves
        // the title once more. The title must still end in its recorded place.
        if (titleFirst)
            std::swap(entries[0], entries[1]);
        auto *command = new TransformCommand(&canvas, std::move(entries));
        // When not told, the command has just the two entries to go by, yet the title's offset and
        // mark must come back too.
        if (told)
            command->setFollowingTitles(std::move(following));
        canvas.pushUndoCommand(command);

        canvas.performUndo();
        QCOMPARE(image->scale(), 1.0);
        QVERIFY(stateOfTitle() == before);
        canvas.performRedo();
        QVERIFY(stateOfTitle() == after);
        canvas.performUndo();
        QVERIFY(stateOfTitle() == before);
    }

    // A title turned on its own takes its host's angle when the host moves (an align, a
    // sort); undo gives it its own turn back, and redo the host's again.
    void moveGivesATitleItsOwnTurnBack()
    {
        ImageCanvas canvas;
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(200, 100)));
        image->setRotation(90);
        canvas.addItem(image);
        auto *title = new MovableTextItem(QStringLiteral("Turned on its own"));
        title->setRotation(90);
        canvas.addItem(title);
        title->attachTo(image);
        title->repositionTitle();
        title->setRotation(33); // R
        title->setPos(title->pos() + QPointF(4, -3));
        const QPointF pos = title->pos();
        const QPointF offset = title->titleOffset;
        QVERIFY(title->userPositioned);

        // Only the image is passed, and its attached title is found through it. The title's own 33
        // degrees must be captured here, because the move below turns it to 90 at once.
        FollowingTitles following = FollowingTitles::of({image});
        image->setPos(500, 40);
        following.takeAfter();
        QCOMPARE(title->rotation(), 90.0);
        const QPointF movedPos = title->pos();
        // The entry speaks of the image alone, so the title's 33 degrees can reach the undo only
        // through the following titles.
        auto *command = new MoveCommand({{image, QPointF(0, 0), QPointF(500, 40)}});
        command->setFollowingTitles(std::move(following));
        canvas.pushUndoCommand(command);

        canvas.performUndo();
        QCOMPARE(title->rotation(), 33.0);
        QCOMPARE(title->pos(), pos);
        QCOMPARE(title->titleOffset, offset);
        QVERIFY(title->userPositioned);
        canvas.performRedo();
        QCOMPARE(title->rotation(), 90.0);
        QCOMPARE(title->pos(), movedPos);
        // The offset is the same on both sides of the move; only the title's place and angle
        // change.
        QCOMPARE(title->titleOffset, offset);
    }

    void transformSkipsItemsOffTheBoardAndRelayoutsParents()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        auto *inside = new CountedImageItem(QSize(40, 40), &destroyed);
        auto *gone = new CountedImageItem(QSize(40, 40), &destroyed);
        canvas.addItem(inside);
        canvas.addItem(gone);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->addItem(inside);
        group->relayoutNow();
        // Taken while the member is still at its old place; undo must bring back this very extent.
        const QRectF extent = group->extent;

        // The positions of the grouped item are in the group's coordinates, since pos() is read
        // after it joined the group.
        std::vector<TransformCommand::Entry> entries{
            {inside, inside->pos(), QPointF(500, 0), 0, 0, 1, 1},
            {gone, gone->pos(), QPointF(900, 900), 0, 45, 1, 2},
        };
        inside->setPos(500, 0);
        canvas.pushUndoCommand(new TransformCommand(&canvas, std::move(entries)));
        canvas.removeItem(gone); // left the board meanwhile
        // A position that is neither the entry's old one nor its new (900, 900), so any write to
        // the removed item would show.
        gone->setPos(-1, -1);

        canvas.performUndo();
        QCOMPARE(inside->pos(), QPointF(0, 0));
        QCOMPARE(gone->pos(), QPointF(-1, -1));
        // The parent group is laid out at once, back to its extent from before.
        QVERIFY(!group->relayoutTimer.isActive());
        QCOMPARE(group->extent, extent);
        // The item left the canvas, so the test deletes it, and only after the last undo because
        // the command still holds its pointer.
        delete gone;
    }

    // A member of a group inside a group, moved out to the side (its groups grew to hold
    // it) and the move undone, or undone and redone: every group that holds it is laid
    // out at once, innermost first, so before any event is handled both groups are back
    // to their extents, and a save made right then holds them so.
    void moveLaysOutNestedGroupsAtOnce_data()
    {
        QTest::addColumn<bool>("redo");
        QTest::newRow("undo") << false;
        QTest::newRow("undo, redo") << true;
    }
    void moveLaysOutNestedGroupsAtOnce()
    {
        QFETCH(bool, redo);
        ImageCanvas canvas;
        const auto image = [&canvas](QPointF at) {
            auto *item = new MovableImageItem(corvana::test::solidImage(QSize(40, 40)));
            item->setPos(at);
            canvas.addItem(item);
            return item;
        };
        MovableImageItem *member = image(QPointF(0, 0));
        MovableImageItem *sibling = image(QPointF(60, 0));
        MovableImageItem *neighbour = image(QPointF(0, 120));
        auto *inner = new GroupItem(&canvas);
        canvas.scene->addItem(inner);
        inner->addItem(member);
        inner->addItem(sibling);
        // The inner group is laid out before it joins the outer one, whose extent depends on it.
        inner->relayoutNow();
        auto *outer = new GroupItem(&canvas);
        canvas.scene->addItem(outer);
        outer->addItem(inner);
        outer->addItem(neighbour);
        outer->relayoutNow();
        // Waits in the event loop until no layout is pending, so the extents recorded next are
        // settled and no leftover layout can change them later.
        QTRY_VERIFY(!inner->relayoutTimer.isActive() && !outer->relayoutTimer.isActive());
        const QRectF innerBefore = inner->extent;
        const QRectF outerBefore = outer->extent;

        const QPointF from = member->pos();
        const QPointF to = from + QPointF(400, 300);
        member->setPos(to);
        // mapFromScene() turns a rectangle into a polygon, so its bounding rectangle is what the
        // outer extent must contain.
        QTRY_VERIFY(outer->extent.contains(outer->mapFromScene(member->sceneBoundingRect()).boundingRect()));
        QTRY_VERIFY(!inner->relayoutTimer.isActive() && !outer->relayoutTimer.isActive());
        const QRectF innerMoved = inner->extent;
        const QRectF outerMoved = outer->extent;
        // If the groups had not grown, extents that undo failed to restore would still compare
        // equal.
        QVERIFY(innerMoved != innerBefore && outerMoved != outerBefore);
        canvas.pushUndoCommand(new MoveCommand({{member, from, to}}));

        // No event is handled from here until the board is saved and read back.
        canvas.performUndo();
        QRectF innerWanted = innerBefore;
        QRectF outerWanted = outerBefore;
        // The redo row checks the undone state on its way, then expects the grown extents instead.
        if (redo) {
            QCOMPARE(inner->extent, innerBefore);
            canvas.performRedo();
            innerWanted = innerMoved;
            outerWanted = outerMoved;
        }
        // A plain QVERIFY on purpose: QTRY_VERIFY would process events and let a delayed layout
        // finish, hiding that it was not done at once.
        QVERIFY(!inner->relayoutTimer.isActive());
        QVERIFY(!outer->relayoutTimer.isActive());
        QCOMPARE(inner->extent, innerWanted);
        QCOMPARE(outer->extent, outerWanted);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested.crv"));
        SaveError error;
        QVERIFY(CrvFormat::saveFull(path, &canvas, {}, &error));

        ImageCanvas reopened;
        QVERIFY(corvana::test::loadWith(corvana::test::Loader::Blocking, path, reopened));
        const std::vector<GroupItem *> groups = corvana::test::boardItemsOf<GroupItem>(reopened);
        QCOMPARE(groups.size(), size_t(2));
        for (GroupItem *group : groups) {
            // The order in which the groups are read back does not matter: the inner one is known
            // by having a group as its parent.
            const bool isInner = GroupItem::fromItem(group->parentItem()) != nullptr;
            QCOMPARE(group->extent, isInner ? innerWanted : outerWanted);
        }
    }

    void alignClearsAGroupsDragOrigin()
    {
        ImageCanvas canvas;
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->hasDragStart = true;
        group->dragStartPos = QPointF(5, 5);
        setItemPosition(group, QPointF(100, 0));
        canvas.pushUndoCommand(new AlignCommand(&canvas, {{group, QPointF(0, 0), QPointF(100, 0)}},
                                                QStringLiteral("top")));
        // Raised again after the push, so the final check shows that the undo itself cleared it
        // and not the first redo.
        group->hasDragStart = true;
        canvas.performUndo();
        QCOMPARE(group->pos(), QPointF(0, 0));
        QVERIFY(!group->hasDragStart);
    }

    void groupColourUndoRestoresHandSetColours()
    {
        ImageCanvas canvas;
        const QColor oldDefault = canvas.groupColor;
        const QColor handSet(200, 10, 10, 90);
        const QColor newDefault(10, 200, 10, 90);
        auto *plain = new GroupItem(&canvas);
        auto *coloured = new GroupItem(&canvas);
        canvas.scene->addItem(plain);
        canvas.scene->addItem(coloured);
        plain->setColor(oldDefault);
        coloured->setColor(handSet);

        // Here the push applies the new colour to both groups and to the settings. The list gives
        // each group's colour from before; with the old default alone, undo could not return the
        // hand-set (200, 10, 10, 90).
        canvas.pushUndoCommand(new PreferenceColorCommand(&canvas, PreferenceColorCommand::GroupBackgroundColor,
                                                          oldDefault, newDefault,
                                                          {{plain, oldDefault}, {coloured, handSet}}));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Group Background Color"));
        QCOMPARE(coloured->color, newDefault);
        QCOMPARE(QSettings().value("group/bgColor").value<QColor>(), newDefault);

        canvas.performUndo();
        QCOMPARE(plain->color, oldDefault);
        QCOMPARE(coloured->color, handSet);
        QCOMPARE(QSettings().value("group/bgColor").value<QColor>(), oldDefault);
    }

    void preferenceColoursApplyAndWrite_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        // The enum travels as a plain int because the column is declared so and Qt Test checks the
        // type of each value; the test casts it back to Kind.
        QTest::newRow("canvas") << int(PreferenceColorCommand::CanvasColor) << "Canvas Color" << "canvas/bgColor";
        QTest::newRow("gradient 1") << int(PreferenceColorCommand::GradientColor1) << "Gradient Color 1"
                                    << "canvas/gradientColor1";
        QTest::newRow("gradient 2") << int(PreferenceColorCommand::GradientColor2) << "Gradient Color 2"
                                    << "canvas/gradientColor2";
        QTest::newRow("grid dots") << int(PreferenceColorCommand::GridDotColor) << "Grid Dot Color" << "grid/dotColor";
    }
    void preferenceColoursApplyAndWrite()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, key);
        ImageCanvas canvas;
        const QColor oldColor(1, 2, 3);
        const QColor newColor(40, 50, 60);
        canvas.pushUndoCommand(new PreferenceColorCommand(&canvas, PreferenceColorCommand::Kind(kind), oldColor,
                                                          newColor, {}));
        QCOMPARE(canvas.undoStack->text(0), text);
        QCOMPARE(QColor(QSettings().value(key).toString()), newColor);
        canvas.performUndo();
        // Undo writes the old colour that was handed to the command, whatever the canvas started
        // with.
        QCOMPARE(QColor(QSettings().value(key).toString()), oldColor);
    }

    void gridDotsBackToAutomaticRemovesTheKey()
    {
        ImageCanvas canvas;
        QSettings().setValue("grid/dotColor", QColor(9, 9, 9));
        // An invalid QColor stands for the automatic dot colour. It is expressed by removing the
        // key, not by storing an invalid value, and the canvas holds an invalid colour as well.
        canvas.pushUndoCommand(new PreferenceColorCommand(&canvas, PreferenceColorCommand::GridDotColor,
                                                          QColor(9, 9, 9), QColor(), {}));
        QVERIFY(!QSettings().contains("grid/dotColor"));
        QVERIFY(!canvas.gridSettings.dotColor.isValid());
    }

    void textBackgroundGoesToThePreferences()
    {
        ImageCanvas canvas;
        // Read from the live preferences, so the undo can be checked against the real starting
        // value.
        const QColor oldColor = canvas.textPreferences->backgroundColor();
        canvas.pushUndoCommand(new PreferenceColorCommand(&canvas, PreferenceColorCommand::TextBackgroundColor,
                                                          oldColor, QColor(90, 0, 90), {}));
        QCOMPARE(canvas.textPreferences->backgroundColor(), QColor(90, 0, 90));
        canvas.performUndo();
        QCOMPARE(canvas.textPreferences->backgroundColor(), oldColor);
    }

    void renameThreeImages()
    {
        int destroyed = 0;
        ImageCanvas canvas;
        std::vector<RenameImagesCommand::Entry> entries;
        for (int i = 0; i < 3; ++i) {
            auto *item = new CountedImageItem(QSize(10, 10), &destroyed);
            item->exportName = QStringLiteral("old%1").arg(i);
            canvas.addItem(item);
            entries.push_back({item, item->exportName, QStringLiteral("new%1").arg(i)});
        }
        // The command takes its entries by move, so it gets a copy; the originals are still needed
        // to compare the old names after undo.
        std::vector<RenameImagesCommand::Entry> copy = entries;
        canvas.pushUndoCommand(new RenameImagesCommand(std::move(copy)));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Rename 3 image(s)"));
        QCOMPARE(entries[2].item->exportName, QStringLiteral("new2"));
        canvas.performUndo();
        for (const auto &e : entries)
            QCOMPARE(e.item->exportName, e.oldName);
    }
};

// The Q_OBJECT class is defined in a .cpp, so the moc output has to be included after it, or its
// meta-object code would be missing at link time.
CORVANA_TEST_MAIN(TestPlacementCommands)
#include "tst_placementcommands.moc"
