// Grouping, ungrouping, dropping into groups and releasing titles, driven by the keys of
// the main window and by drags on the board.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "UndoHistory.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/SaveError.h"

#include <QGraphicsScene>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

using namespace corvana::test;

namespace {

// Direct children only; a nested group counts as one child and its members are not listed. As a
// set, the result compares equal whatever the stacking order of the children.
QSet<QGraphicsItem *> childrenOf(QGraphicsItem *group)
{
    // childItems() returns a new list on each call, so it is held in a local: begin() and end()
    // must come from the same container.
    const QList<QGraphicsItem *> children = group->childItems();
    return QSet<QGraphicsItem *>(children.begin(), children.end());
}

// QCOMPARE wants both sides to have the same type. Passing a KindItem or GroupItem pointer through
// here converts it to the QGraphicsItem pointer that parentItem() and host are compared with.
QGraphicsItem *asItem(QGraphicsItem *item)
{
    return item;
}

} // namespace

// One main window serves all the tests, and init() empties its board before each of them. The
// helpers build a board directly, without undo entries, so the undo texts a test reads come only
// from the keys and drags it performs.
class TestGrouping : public QObject
{
    Q_OBJECT
private:
    // Owned by the class and deleted in cleanupTestCase(); `canvas` belongs to the window and must
    // not be used after that.
    MainWindow *window = nullptr;
    ImageCanvas *canvas = nullptr;

    // A 100 x 50 still image at the scene point.
    KindItem *image(QPointF pos)
    {
        auto *item = new KindItem(KindItem::Still, QSize(100, 50));
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    // A note attached to `host` as its title, placed above it.
    MovableTextItem *titleOf(QGraphicsItem *host, const QString &text)
    {
        auto *title = new MovableTextItem(text);
        canvas->addItem(title);
        // Attached first, so that repositionTitle() has a host to place the title by. The title
        // stays at the top level even when the host is in a group; a test that wants it beside its
        // host adds it to the group itself.
        title->attachTo(host);
        title->repositionTitle();
        return title;
    }
    // Builds a group without going through the undo stack. For nesting, the inner group is made
    // first and passed as one of `members`; `parent`, if given, must be a GroupItem, as the cast
    // does not check it.
    GroupItem *group(const std::vector<QGraphicsItem *> &members, QGraphicsItem *parent = nullptr)
    {
        auto *g = new GroupItem(canvas);
        canvas->scene->addItem(g);
        for (QGraphicsItem *m : members)
            g->addItem(m);
        if (parent)
            static_cast<GroupItem *>(parent)->addItem(g);
        // Laid out once all members are in, so the frame already encloses them when a test moves
        // the group or drops something on it.
        g->relayoutNow();
        return g;
    }
    // The selection is exactly `items` afterwards, since whatever was selected before is cleared
    // first.
    void select(const std::vector<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }
    // A key of the window, with the board focused as after a click on it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        // Focus is set before every key because the key is sent to the window handle, not to a
        // widget: Qt then finds the receiver by focus, as with a real keyboard.
        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // `pos` is in viewport pixels. `button` is the one that changed and `buttons` those held after
    // the event: a drag move has NoButton with LeftButton held, the release LeftButton with none
    // held. sendEvent() returns only after the board has handled the event, so results can be
    // checked at once.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget *vp = canvas->viewport();
        QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(vp, &event);
    }
    // The full qualification is needed: inside the class the plain name finds this member, which
    // hides the helper of the same name in the test namespace.
    QStringList undoTexts() const { return corvana::test::undoTexts(*canvas->undoStack); }

private slots:
    void initTestCase()
    {
        window = new MainWindow;
        window->resize(1000, 760);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
        canvas = window->canvas;
    }
    void cleanupTestCase()
    {
        // Marks the history as clean, so the window is not destroyed while its undo stack still
        // counts as modified.
        canvas->undoStack->setClean();
        delete window;
    }
    void init()
    {
        // The lock test leaves the board locked, so the lock is lifted here; otherwise the result
        // of a test would depend on which one ran before it.
        canvas->lockApplied = false;
        // The tests compare the complete list of undo texts, so they rely on starting with an
        // empty history as well as an empty board.
        canvas->clearCanvas();
        // At zoom 1.0 one viewport pixel is one scene unit, which lets the drop test use the same
        // numbers for mouse steps and scene distances.
        canvas->setViewState(0, 0, 1.0);
    }

    // With `emptied` false, a3 stays behind in the old group; with true, the group holds only a1
    // and a2, and grouping takes both away.
    void groupKeyMakesOneEntryAndTakesMembersOutOfTheirGroup_data()
    {
        QTest::addColumn<bool>("emptied");
        QTest::newRow("the old group keeps a member") << false;
        QTest::newRow("the old group is left empty") << true;
    }
    void groupKeyMakesOneEntryAndTakesMembersOutOfTheirGroup()
    {
        QFETCH(bool, emptied);
        KindItem *a1 = image({0, 0});
        KindItem *a2 = image({150, 0});
        KindItem *a3 = image({300, 0});
        KindItem *loose = image({0, 300});
        GroupItem *old = group(emptied ? std::vector<QGraphicsItem *>{a1, a2} : std::vector<QGraphicsItem *>{a1, a2, a3});
        // Moving the old group off its place makes a member's position within it differ from its
        // scene position. A change of parent that kept pos() instead of the scene place would then
        // show up.
        old->setPos(40, -30);
        const QPointF a1Place = a1->scenePos();
        select({a1, a2, loose});

        press(Qt::Key_G, Qt::ControlModifier);

        // Taking members out of the old group and making the new one share a single entry, so one
        // undo reverts both.
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Group Items")});
        auto *made = GroupItem::fromItem(a1->parentItem());
        QVERIFY(made && made != old);
        QVERIFY(!made->parentItem());
        QCOMPARE(childrenOf(made), (QSet<QGraphicsItem *>{a1, a2, loose}));
        QCOMPARE(made->color, canvas->groupColor);
        QCOMPARE(a1->scenePos(), a1Place);
        // The members' frame: their bounds grown by 20 on each side.
        const QRectF membersBox = a1->sceneBoundingRect() | a2->sceneBoundingRect() | loose->sceneBoundingRect();
        // `extent` is in the group's own coordinates and has to be mapped to the scene before it
        // can be compared with the members' bounds.
        QCOMPARE(made->mapRectToScene(made->extent), membersBox.adjusted(-20, -20, 20, 20));
        // A group that loses its last member leaves the scene; one that keeps a member stays.
        QCOMPARE(old->scene() != nullptr, !emptied);
        if (!emptied)
            QCOMPARE(childrenOf(old), QSet<QGraphicsItem *>{a3});
        QVERIFY(a1->isSelected() && loose->isSelected()); // the selection stays as it was

        canvas->performUndo();
        // The same group object returns to the scene, not a copy, so the `old` pointer stays
        // usable across undo and redo.
        QCOMPARE(old->scene(), canvas->scene);
        QCOMPARE(childrenOf(old), emptied ? (QSet<QGraphicsItem *>{a1, a2}) : (QSet<QGraphicsItem *>{a1, a2, a3}));
        QVERIFY(!loose->parentItem());
        // The undone group is out of the scene but still exists: redo puts this same object back,
        // as the comparison with `made` below shows.
        QVERIFY(!made->scene());
        QCOMPARE(a1->scenePos(), a1Place);

        canvas->performRedo();
        QCOMPARE(a1->parentItem(), asItem(made));
        QCOMPARE(childrenOf(made), (QSet<QGraphicsItem *>{a1, a2, loose}));
        QCOMPARE(old->scene() != nullptr, !emptied);
        QCOMPARE(a1->scenePos(), a1Place);
    }

    void groupingAnItemBringsItsTitles()
    {
        // A top-level title joins after the selected items; a title beside its host in
        // the host's group leaves that group with it.
        KindItem *host = image({0, 0});
        MovableTextItem *topTitle = titleOf(host, QStringLiteral("top"));
        KindItem *inner = image({300, 0});
        KindItem *stays = image({500, 0});
        GroupItem *old = group({inner, stays});
        MovableTextItem *innerTitle = titleOf(inner, QStringLiteral("inner"));
        // titleOf() left this title at the top level; it is put beside its host by hand to get the
        // second case.
        old->addItem(innerTitle);
        const QPointF topPlace = topTitle->scenePos();
        select({host, inner});

        press(Qt::Key_G, Qt::ControlModifier);

        GroupItem *made = GroupItem::fromItem(host->parentItem());
        QVERIFY(made);
        QCOMPARE(childrenOf(made), (QSet<QGraphicsItem *>{host, topTitle, inner, innerTitle}));
        QCOMPARE(childrenOf(old), QSet<QGraphicsItem *>{stays});
        QCOMPARE(topTitle->scenePos(), topPlace);
        QCOMPARE(topTitle->host, asItem(host)); // still its title
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Group Items")});

        // Moving the new group carries the titles along at their offsets.
        made->setPos(made->pos() + QPointF(30, 40));
        QCOMPARE(topTitle->scenePos(), topPlace + QPointF(30, 40));

        // Ungrouping the image takes its title out with it.
        select({host});
        press(Qt::Key_G, Qt::ShiftModifier);
        QVERIFY(!host->parentItem());
        QVERIFY(!topTitle->parentItem());
        // Only the last text is compared, since the history still holds the grouping from before.
        QCOMPARE(undoTexts().last(), QStringLiteral("Remove from Group"));

        // Undo goes back past the grouping itself: `inner` and its title are in the old group
        // again, `host` and its title at the top level.
        canvas->performUndo();
        canvas->performUndo();
        canvas->performUndo();
        QCOMPARE(childrenOf(old), (QSet<QGraphicsItem *>{inner, stays, innerTitle}));
        QVERIFY(!host->parentItem() && !topTitle->parentItem());
    }

    void ungroupMovesOneLevelAndDissolvesTopLevelGroups()
    {
        KindItem *deep = image({0, 0});
        KindItem *side = image({200, 0});
        GroupItem *inner = group({deep});
        GroupItem *outer = group({inner, side});
        KindItem *other = image({0, 300});
        GroupItem *second = group({other});

        // A member of a nested group goes into the outer group, not to the top level.
        select({deep});
        press(Qt::Key_G, Qt::ShiftModifier);
        QCOMPARE(deep->parentItem(), asItem(outer));
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Remove from Group")});
        canvas->performUndo();
        QCOMPARE(deep->parentItem(), asItem(inner));

        // Two top-level groups: two entries; the nested group becomes top-level.
        select({outer, second});
        press(Qt::Key_G, Qt::AltModifier);
        // The undone "Remove from Group" is not in the list, because pushing to a QUndoStack
        // discards the entries that were undone.
        QCOMPARE(undoTexts(), (QStringList{QStringLiteral("Delete Group"), QStringLiteral("Delete Group")}));
        QVERIFY(!outer->scene() && !second->scene());
        QVERIFY(!inner->parentItem());
        QVERIFY(!side->parentItem() && !other->parentItem());
        // Only the selected top-level groups dissolve; the nested group keeps its own member.
        QCOMPARE(deep->parentItem(), asItem(inner));

        canvas->performUndo();
        canvas->performUndo();
        QCOMPARE(inner->parentItem(), asItem(outer));
        QCOMPARE(side->parentItem(), asItem(outer));
        QCOMPARE(other->parentItem(), asItem(second));
        canvas->performRedo();
        canvas->performRedo();
        QVERIFY(!outer->scene() && !second->scene());
    }

    void dropAddsTheImageWithItsTitleButNotTheGroup()
    {
        KindItem *inside = image({0, 0});
        GroupItem *target = group({inside});
        target->setPos(100, 100);
        KindItem *dropped = image({400, 0});
        MovableTextItem *title = titleOf(dropped, QStringLiteral("dropped"));
        KindItem *grouped = image({620, 0});
        GroupItem *carried = group({grouped});
        select({dropped, carried});
        const QPointF titleOffset = title->titleOffset;

        // From the empty spot between the image and the group inside the selection frame
        // onto the target's background below its member.
        const QPoint gap = canvas->mapFromScene(QPointF(550, 25));
        // The image covers x 400 to 500 and the carried group's frame starts 20 left of its
        // member, at 600, so x 550 touches neither.
        mouse(QEvent::MouseButtonPress, gap, Qt::LeftButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, gap + QPoint(-200, 0), Qt::NoButton, Qt::LeftButton);
        // The pointer ends at scene (150, 160). The target's member covers y 100 to 150 and its
        // frame reaches 20 further, to 170, so the point lies on the background and not on the
        // member.
        mouse(QEvent::MouseMove, gap + QPoint(-400, 135), Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, gap + QPoint(-400, 135), Qt::LeftButton, Qt::NoButton);

        QCOMPARE(childrenOf(target), (QSet<QGraphicsItem *>{inside, dropped, title}));
        QVERIFY(!carried->parentItem());
        // Two entries, hence two undos below. The move counts the two selected items, the image
        // and the carried group; the title that came along is not counted.
        QCOMPARE(undoTexts(), (QStringList{QStringLiteral("Add to Group"), QStringLiteral("Move 2 item(s)")}));
        // Started at (400, 0) and dragged by (-400, 135). Joining the group must not shift it in
        // the scene.
        QCOMPARE(dropped->scenePos(), QPointF(0, 135));
        QCOMPARE(title->host, asItem(dropped));
        QCOMPARE(title->scenePos(), dropped->mapToScene(titleOffset));

        canvas->performUndo();
        canvas->performUndo();
        QVERIFY(!dropped->parentItem() && !title->parentItem());
        QCOMPARE(dropped->scenePos(), QPointF(400, 0));
        QCOMPARE(title->scenePos(), dropped->mapToScene(titleOffset));
    }

    void membershipsSurviveSaveAndReopen()
    {
        KindItem *host = image({0, 0});
        titleOf(host, QStringLiteral("caption"));
        KindItem *deep = image({300, 0});
        GroupItem *inner = group({deep});
        KindItem *loose = image({0, 300});
        select({host, inner, loose});
        press(Qt::Key_G, Qt::ControlModifier);
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Group Items")});

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("grouped.crv"));
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, canvas, {}, &error));
        const QJsonObject before = recordBoard(canvas);
        ImageCanvas reopened;
        // The file is loaded into a second, separate canvas, so nothing of the first board can
        // stand in for something the file failed to keep.
        QVERIFY(loadWith(Loader::Blocking, file, reopened));
        const QStringList differences = boardDifferences(before, recordBoard(&reopened), false);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
        // The group made by the key and the one nested in it.
        QCOMPARE(reopened.allGroups().size(), size_t(2));
    }

    void releaseLeavesTitlesBehindAndUndoReattaches_data()
    {
        // Key and modifiers are stored as plain ints and cast back to their Qt types where the key
        // is pressed.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("bothTitles");
        QTest::newRow("Alt+P, two titles and an image") << int(Qt::Key_P) << int(Qt::AltModifier) << true;
        QTest::newRow("Shift+G, an image and its title") << int(Qt::Key_G) << int(Qt::ShiftModifier) << false;
    }
    void releaseLeavesTitlesBehindAndUndoReattaches()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, bothTitles);
        KindItem *first = image({0, 0});
        KindItem *second = image({300, 0});
        MovableTextItem *firstTitle = titleOf(first, QStringLiteral("first"));
        MovableTextItem *secondTitle = titleOf(second, QStringLiteral("second"));
        // A title the user moved keeps its own offset through release and undo.
        firstTitle->setPos(firstTitle->pos() + QPointF(15, -10));
        // Read after the title was moved, so it is the user's offset and not the default one above
        // the host.
        const QPointF firstOffset = firstTitle->titleOffset;
        const QPointF firstPlace = firstTitle->scenePos();
        const QPointF secondPlace = secondTitle->scenePos();
        if (bothTitles)
            select({firstTitle, secondTitle, first});
        else
            select({first, firstTitle});

        press(Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // One entry even when two titles are released together.
        QCOMPARE(undoTexts(), QStringList{QStringLiteral("Release Title")});
        QVERIFY(!firstTitle->host && !firstTitle->isTitle);
        // The link is kept on both sides, in the title's `host` and in the host's
        // `attachedTitles`, and release has to clear both.
        QVERIFY(first->attachedTitles.empty());
        QCOMPARE(secondTitle->host != nullptr, !bothTitles);
        QCOMPARE(firstTitle->scenePos(), firstPlace);
        // The former host moves away without it.
        first->setPos(first->pos() + QPointF(50, 70));
        second->setPos(second->pos() + QPointF(-20, 30));
        QCOMPARE(firstTitle->scenePos(), firstPlace);
        // A released title stays where it was; in the Shift+G row the second title was not
        // selected, is still attached and follows its host by (-20, 30).
        QCOMPARE(secondTitle->scenePos(), bothTitles ? secondPlace : secondPlace + QPointF(-20, 30));

        canvas->performUndo();
        QCOMPARE(firstTitle->host, asItem(first));
        QCOMPARE(first->attachedTitles, std::vector<MovableTextItem *>{firstTitle});
        QCOMPARE(firstTitle->titleOffset, firstOffset);
        // Undo restores the offset, not the old scene place. The host has moved by (50, 70)
        // meanwhile, so the title lands that far from `firstPlace`.
        QCOMPARE(firstTitle->scenePos(), first->mapToScene(firstOffset));
        QCOMPARE(secondTitle->host, asItem(second));
        canvas->performRedo();
        QVERIFY(!firstTitle->host);
        QCOMPARE(secondTitle->host != nullptr, !bothTitles);
    }

    void lockedOrEmptySelectionChangesNothing()
    {
        KindItem *a = image({0, 0});
        MovableTextItem *title = titleOf(a, QStringLiteral("title"));
        KindItem *b = image({200, 0});
        GroupItem *g = group({b});

        // Nothing groupable, nothing group-related, no title: no entry.
        canvas->scene->clearSelection();
        press(Qt::Key_G, Qt::ControlModifier);
        press(Qt::Key_G, Qt::ShiftModifier);
        press(Qt::Key_P, Qt::AltModifier);
        select({a});
        press(Qt::Key_G, Qt::ShiftModifier); // an image without group nor selected title
        QCOMPARE(canvas->undoStack->count(), 0);

        // This selection would give each of the three actions something to do, so only the lock
        // can be what stops them.
        select({a, title, b});
        canvas->lockApplied = true;
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        press(Qt::Key_G, Qt::ControlModifier);
        // Clears the time of the last lock toast, so that the next refusal sends its own signal
        // and the three can be counted.
        canvas->lockToastShownMs = -1;
        press(Qt::Key_G, Qt::ShiftModifier);
        canvas->lockToastShownMs = -1;
        // Called directly instead of through Alt+P, which shows that the method itself respects
        // the lock.
        canvas->releaseSelectedTitles();
        QCOMPARE(toasts.count(), 3);
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(!a->parentItem());
        QCOMPARE(b->parentItem(), asItem(g));
        QCOMPARE(title->host, asItem(a));
    }
};

CORVANA_TEST_MAIN(TestGrouping)
#include "tst_grouping.moc"
