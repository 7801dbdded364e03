// Titles: notes attached to an image or a group, placed above it and following it.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "PointerEvents.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>

#include <cmath>
#include <memory>

using corvana::test::solidImage;

namespace {

// The item goes onto the scene first and is positioned afterwards. The scene then owns it, so
// callers hold a plain pointer and need not delete it. A test may still delete it early, because a
// Qt graphics item takes itself off its scene when destroyed.
MovableImageItem *imageAt(QGraphicsScene &scene, QPointF pos, QSize size = QSize(400, 300))
{
    auto *item = new MovableImageItem(solidImage(size));
    scene.addItem(item);
    item->setPos(pos);
    return item;
}

// The note starts free, with no host. Each test links it itself, so the state before and after the
// link can be compared. Ownership passes to the scene, as for the images.
MovableTextItem *noteAt(QGraphicsScene &scene, QPointF pos, const QString &text = QStringLiteral("Title"))
{
    auto *note = new MovableTextItem(text);
    scene.addItem(note);
    note->setPos(pos);
    return note;
}

// The tolerance is absolute and applies to each axis separately. QCOMPARE on doubles is relative,
// which makes it unreliable when an expected value is near zero. A NaN coordinate makes the
// comparison false, so a broken position fails instead of slipping through.
bool near(QPointF a, QPointF b, double eps = 1e-6)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

bool near(double a, double b, double eps = 1e-6)
{
    return std::abs(a - b) < eps;
}

// Where the title sits in its host's own coordinates, read from the board.
QPointF placeOnHost(const MovableTextItem *title, const QGraphicsItem *host)
{
    // Mapping into the host undoes its position, rotation and scale together. A title carried
    // along correctly therefore gives the same point before and after the host changes, whatever
    // the change was.
    return host->mapFromScene(title->scenePos());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data feeds rows to the test of
// the same name. The class has no fields and every test builds its own scene, so tests do not
// depend on each other's order.
class TestTextTitles : public QObject
{
    Q_OBJECT
private slots:
    void attachingKeepsTheNoteWhereItIs()
    {
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(100, 50));
        // With a turned and enlarged host, a point in host coordinates differs from the same point
        // on the board. Mixing up the two systems in titleOffset would show here, but could go
        // unnoticed on an upright host at scale 1.
        image->setRotation(20);
        image->setScale(1.5);
        MovableTextItem *note = noteAt(scene, QPointF(160, 120));

        note->attachTo(image);
        note->attachTo(image); // a second attach lists it once
        QCOMPARE(note->pos(), QPointF(160, 120));
        QVERIFY(note->isTitle);
        QCOMPARE(note->host, static_cast<QGraphicsItem *>(image));
        QCOMPARE(note->hostImage(), image);
        QCOMPARE(note->hostGroup(), nullptr);
        QVERIFY(near(image->mapToScene(note->titleOffset), QPointF(160, 120)));
        QCOMPARE(image->attachedTitles, std::vector<MovableTextItem *>{note});

        // Attaching to null is the way to detach. Both sides must be cleared: the note's host and
        // flag, and the image's list.
        note->attachTo(nullptr);
        QVERIFY(!note->isTitle);
        QCOMPARE(note->host, nullptr);
        QVERIFY(image->attachedTitles.empty());
        image->setPos(0, 0); // a freed title stays behind
        QCOMPARE(note->pos(), QPointF(160, 120));
    }

    // turn and move are added to the host's starting state, while newScale replaces its scale. The
    // host starts at 1.5, so rows with 1.5 leave the scale alone.
    void titleFollowsItsHost_data()
    {
        QTest::addColumn<double>("turn");
        QTest::addColumn<QPointF>("move");
        QTest::addColumn<double>("newScale");
        QTest::newRow("moved") << 0.0 << QPointF(300, -80) << 1.5;
        QTest::newRow("turned 30 degrees") << 30.0 << QPointF() << 1.5;
        QTest::newRow("scaled") << 0.0 << QPointF() << 2.5;
        QTest::newRow("turned 30 degrees and moved") << 30.0 << QPointF(-250, 400) << 1.5;
    }
    void titleFollowsItsHost()
    {
        QFETCH(double, turn);
        QFETCH(QPointF, move);
        QFETCH(double, newScale);
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(100, 50));
        image->setRotation(10);
        image->setScale(1.5);
        MovableTextItem *title = noteAt(scene, QPointF());
        title->setScale(0.8);
        title->setRotation(image->rotation()); // as the canvas makes a new title
        title->attachTo(image);
        // Attaching alone leaves the note where it stands, so the automatic place has to be asked
        // for before the reference offset is read.
        title->repositionTitle();
        const QPointF offset = placeOnHost(title, image);

        // Nothing is called on the title from here on, so the host's own setters must make it
        // follow. In the 30 degree rows the host goes from 10 to 40 degrees, and the title must
        // end at 40 too.
        image->setRotation(image->rotation() + turn);
        image->setPos(image->pos() + move);
        image->setScale(newScale);

        QVERIFY(near(placeOnHost(title, image), offset, 1e-4));
        QCOMPARE(title->rotation(), image->rotation());
        QCOMPARE(title->scale(), 0.8); // the title keeps its own scale
        // Being carried by the host must not count as a placement by the user, or automatic
        // placement would stop after the first move.
        QVERIFY(!title->userPositioned);
    }

    // The expected edge is a column of its own because it can differ from the requested alignment.
    // Names are matched exactly, so "Left" and "RIGHT" are not recognised and end up centred, like
    // any row without a known name.
    void automaticPlacementAlignsAboveTheHost_data()
    {
        QTest::addColumn<QString>("alignment");
        QTest::addColumn<double>("scale"); // of the host and of the title
        QTest::addColumn<QString>("edge"); // the edge the title lines up with
        QTest::newRow("left") << "left" << 1.0 << "left";
        QTest::newRow("right") << "right" << 1.0 << "right";
        QTest::newRow("right, both at scale 2") << "right" << 2.0 << "right";
        QTest::newRow("center") << "center" << 1.0 << "centre";
        QTest::newRow("center, both at scale 0.5") << "center" << 0.5 << "centre";
        QTest::newRow("Left (letter case differs)") << "Left" << 1.0 << "centre";
        QTest::newRow("RIGHT (letter case differs)") << "RIGHT" << 1.0 << "centre";
        QTest::newRow("empty") << "" << 1.0 << "centre";
    }
    void automaticPlacementAlignsAboveTheHost()
    {
        QFETCH(QString, alignment);
        QFETCH(double, scale);
        QFETCH(QString, edge);
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(100, 200));
        image->setScale(scale);
        // The title starts far from the host, so the checks can pass only if repositionTitle
        // really moves it.
        MovableTextItem *title = noteAt(scene, QPointF(-500, -500));
        title->setScale(scale);
        title->titleAlignment = alignment;
        title->attachTo(image);
        title->repositionTitle();

        // Neither item is rotated, so the edges of the board rectangles can be compared directly.
        // The expected gap grows with the scale: 6 units at scale 2 and 1.5 at scale 0.5. Host and
        // title share one scale here, so these rows do not tell which of the two sets the gap.
        const QRectF host = image->sceneBoundingRect();
        const QRectF box = title->sceneBoundingRect();
        if (edge == QLatin1String("left"))
            QVERIFY2(near(box.left(), host.left()), qPrintable(QString::number(box.left())));
        else if (edge == QLatin1String("right"))
            QVERIFY2(near(box.right(), host.right()), qPrintable(QString::number(box.right())));
        else
            QVERIFY2(near(box.center().x(), host.center().x()), qPrintable(QString::number(box.center().x())));
        // The box ends one vertical padding (3 units without preferences) above the host.
        QVERIFY2(near(host.top() - box.bottom(), 3.0 * scale), qPrintable(QString::number(host.top() - box.bottom())));
        QVERIFY(!title->userPositioned);
    }

    // Converting board distances to host units by dividing by a scale of zero would give infinity
    // or NaN. The expected behaviour is that zero counts as one, so the offset equals the one
    // computed before the scale was changed.
    void hostOfScaleZeroPlacesLikeScaleOne()
    {
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(0, 0));
        MovableTextItem *title = noteAt(scene, QPointF());
        title->setScale(0.5);
        title->attachTo(image);
        title->repositionTitle();
        const QPointF atScaleOne = title->titleOffset;

        image->setScale(0.0);
        title->repositionTitle();
        QCOMPARE(title->titleOffset, atScaleOne);
        // The offset alone is not enough: the position derived from it must also stay finite,
        // since a NaN there would spread to later mapping.
        QVERIFY(std::isfinite(title->pos().x()) && std::isfinite(title->pos().y()));
    }

    void contentChangesReplaceTheTitleUntilTheUserDragsIt()
    {
        QGraphicsScene scene;
        // A fixed rectangle, shared with the view below, keeps the scene from growing as items
        // move. Growth could scroll the view and shift the mapping between pixels and board
        // points.
        scene.setSceneRect(-200, -200, 1000, 800);
        MovableImageItem *image = imageAt(scene, QPointF(100, 200));
        MovableTextItem *title = noteAt(scene, QPointF());
        title->attachTo(image);
        title->repositionTitle();

        // Typing re-centres a title placed automatically.
        title->setPlainText(QStringLiteral("A much longer title than before"));
        QVERIFY(near(title->sceneBoundingRect().center().x(), image->sceneBoundingRect().center().x()));

        QGraphicsView view(&scene);
        view.resize(1000, 800);
        view.setSceneRect(scene.sceneRect());
        view.show();
        // The window must be on screen before the title's pixel position is computed, since its
        // final size affects the mapping and the mouse events need a live viewport.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The point is read after the text change, because typing has just resized and moved the
        // title. The press must land on the title to start a drag.
        const QPoint from = view.mapFromScene(title->sceneBoundingRect().center());
        corvana::test::leftDrag(view.viewport(), from, from + QPoint(20, -10), from + QPoint(60, -30), true);
        QVERIFY(title->userPositioned);
        const QPointF dragged = title->pos();
        QVERIFY(!near(dragged, QPointF()));
        // The drag must also refresh the stored offset. Otherwise the next move of the host would
        // pull the title back to its old place.
        QVERIFY(near(image->mapToScene(title->titleOffset), title->scenePos()));

        // Typing no longer moves it; the host still carries it at the dragged offset.
        title->setPlainText(QStringLiteral("Short"));
        QCOMPARE(title->pos(), dragged);
        image->setPos(image->pos() + QPointF(40, 40));
        // The host is neither turned nor scaled, so a shift of (40, 40) reaches the title
        // unchanged.
        QVERIFY(near(title->pos(), dragged + QPointF(40, 40)));

        // A new alignment places it again, and the flag stays.
        title->titleAlignment = QStringLiteral("left");
        // The userPositioned flag holds back placement after a text change, but not an explicit
        // call like this one. Setting the alignment field does not move the title by itself, so
        // the call has to follow it.
        title->repositionTitle();
        QVERIFY(near(title->sceneBoundingRect().left(), image->sceneBoundingRect().left()));
        QVERIFY(title->userPositioned);
    }

    void groupTitlesAndMemberTitlesFollowTheGroup()
    {
        QGraphicsScene scene;
        MovableImageItem *member = imageAt(scene, QPointF(100, 100), QSize(120, 80));
        MovableImageItem *other = imageAt(scene, QPointF(400, 150), QSize(60, 60));
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        group->addItem(member);
        group->addItem(other);
        group->relayoutNow();

        MovableTextItem *groupTitle = noteAt(scene, QPointF(), QStringLiteral("Group"));
        groupTitle->attachToGroup(group);
        QCOMPARE(groupTitle->hostGroup(), group);
        // A group keeps its titles in titles, whereas images and notes use attachedTitles. Code
        // that walks links has to look at both.
        QCOMPARE(group->titles, std::vector<MovableTextItem *>{groupTitle});
        groupTitle->repositionTitle();
        MovableTextItem *memberTitle = noteAt(scene, QPointF(), QStringLiteral("Member"));
        memberTitle->attachTo(member);
        memberTitle->repositionTitle();
        const QPointF groupOffset = placeOnHost(groupTitle, group);
        const QPointF memberOffset = placeOnHost(memberTitle, member);

        // The member's own position, rotation and scale stay the same during these three calls.
        // The group must therefore pass its change on to the titles of its members as well as to
        // its own.
        group->setRotation(30);
        group->setPos(group->pos() + QPointF(-70, 250));
        group->setScale(1.25);

        QVERIFY(near(placeOnHost(groupTitle, group), groupOffset, 1e-4));
        QCOMPARE(groupTitle->rotation(), 30.0);
        QVERIFY(near(placeOnHost(memberTitle, member), memberOffset, 1e-4));
        // The title of a member stands at its host's angle on the board, not at the
        // member's own rotation inside the turned group.
        member->setRotation(15);
        QVERIFY(near(placeOnHost(memberTitle, member), memberOffset, 1e-4));
        // The title needs the sum of both rotations: 30 from the group plus 15 from the member
        // gives 45. Copying the member's rotation() would give only 15.
        QVERIFY(near(memberTitle->rotation(), 45.0));
        // A unit line along the x axis is mapped to the board for both items and the angles are
        // compared. This checks what is actually seen, whichever parent contributes the rotation.
        QVERIFY(near(memberTitle->sceneTransform().map(QLineF(0, 0, 1, 0)).angle(),
                     member->sceneTransform().map(QLineF(0, 0, 1, 0)).angle()));
        QVERIFY(!groupTitle->userPositioned);
        QVERIFY(!memberTitle->userPositioned);

        groupTitle->attachToGroup(nullptr);
        QVERIFY(group->titles.empty());
        QVERIFY(!groupTitle->isTitle);
    }

    // A refused host does not leave the old link in place. The note ends up free, just as if null
    // had been passed.
    void unsuitableHostsLeaveTheNoteFree()
    {
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF());
        MovableTextItem *a = noteAt(scene, QPointF(0, -50), QStringLiteral("a"));
        MovableTextItem *b = noteAt(scene, QPointF(0, -100), QStringLiteral("b"));
        auto *plain = new QGraphicsRectItem(0, 0, 10, 10);
        scene.addItem(plain);

        a->attachTo(image);
        a->attachTo(a); // itself: freed, and gone from the image's list
        QVERIFY(!a->isTitle);
        QVERIFY(image->attachedTitles.empty());

        a->attachTo(b); // a is the title of b ...
        QCOMPARE(a->host, static_cast<QGraphicsItem *>(b));
        b->attachTo(a); // ... so b cannot become the title of a: they would chase each other
        QVERIFY(!b->isTitle);
        QCOMPARE(b->host, nullptr);
        // Refusing the reverse link must leave the existing one untouched. Only the note being
        // attached is affected.
        QCOMPARE(a->host, static_cast<QGraphicsItem *>(b));

        a->attachTo(plain); // not a board item
        QVERIFY(!a->isTitle);
        QVERIFY(b->attachedTitles.empty());
    }

    // Either side of a link may be deleted first; the other side never keeps its address
    // (ASan reports any use after it).
    void deletingEitherSideUnlinksBoth_data()
    {
        QTest::addColumn<bool>("groupHost");
        QTest::addColumn<bool>("hostFirst");
        QTest::newRow("image deleted first") << false << true;
        QTest::newRow("title of an image deleted first") << false << false;
        QTest::newRow("group deleted first") << true << true;
        QTest::newRow("title of a group deleted first") << true << false;
    }
    void deletingEitherSideUnlinksBoth()
    {
        QFETCH(bool, groupHost);
        QFETCH(bool, hostFirst);
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(0, 0));
        // The common base pointer lets one body serve both hosts. attachTo works out the kind of
        // host itself, and the delete below goes through the item's virtual destructor.
        QGraphicsItem *host = image;
        GroupItem *group = nullptr;
        if (groupHost) {
            group = new GroupItem(nullptr);
            scene.addItem(group);
            group->addItem(image);
            group->relayoutNow();
            host = group;
        }
        MovableTextItem *title = noteAt(scene, QPointF(0, -40));
        title->attachTo(host);
        title->repositionTitle();

        if (hostFirst) {
            delete host; // a group takes its member image with it
            QVERIFY(!title->isTitle);
            QCOMPARE(title->host, nullptr);
            // These three calls would reach freed memory if the title still held its host's
            // address. With a null host they must simply do nothing with it.
            title->setPos(10, 10); // no host to ask
            title->repositionTitle();
            title->followHost();
            delete title;
        } else {
            // The title must remove itself from its host's list while being destroyed. The setPos
            // calls below walk that list, so a stale entry would be used there.
            delete title;
            if (group) {
                QVERIFY(group->titles.empty());
                group->setPos(50, 50); // the group makes its titles follow
            } else {
                QVERIFY(image->attachedTitles.empty());
                image->setPos(50, 50); // the image makes its titles follow
            }
            delete host;
        }
        // In the group rows this also shows that the member image went with its group, since it
        // would otherwise still be on the scene.
        QVERIFY(scene.items().isEmpty());
    }

    // There is nothing to assert after the reset, as every pointer is dangling by then. The test
    // passes if destruction neither crashes nor trips a memory checker, so the unlinking must work
    // in any order. The image's title shares a group with its host, which lets both go down in the
    // same nested deletion.
    void deletingTheSceneWithLinkedItems()
    {
        auto scene = std::make_unique<QGraphicsScene>();
        MovableImageItem *image = imageAt(*scene, QPointF(0, 0));
        MovableImageItem *other = imageAt(*scene, QPointF(500, 0));
        auto *group = new GroupItem(nullptr);
        scene->addItem(group);
        group->addItem(image);
        group->addItem(other);
        MovableTextItem *imageTitle = noteAt(*scene, QPointF());
        imageTitle->attachTo(image);
        MovableTextItem *groupTitle = noteAt(*scene, QPointF());
        groupTitle->attachTo(group);
        group->addItem(imageTitle); // a title may be a member of a group itself
        scene.reset(); // deletes everything in an order of Qt's choosing
    }

    void detachTitlesFreesEveryLinkAmongTheItems()
    {
        QGraphicsScene scene;
        MovableImageItem *image = imageAt(scene, QPointF(0, 0));
        auto *group = new GroupItem(nullptr);
        scene.addItem(group);
        group->addItem(imageAt(scene, QPointF(600, 0)));
        MovableTextItem *imageTitle = noteAt(scene, QPointF());
        imageTitle->attachTo(image);
        MovableTextItem *groupTitle = noteAt(scene, QPointF());
        groupTitle->attachTo(group);

        // The list holds hosts and titles alike, including the untitled image inside the group, so
        // the function has to cope with items that have no link. The items themselves survive, and
        // only the links go, on both sides.
        MovableTextItem::detachTitles(scene.items());
        QVERIFY(!imageTitle->isTitle);
        QVERIFY(!groupTitle->isTitle);
        QVERIFY(image->attachedTitles.empty());
        QVERIFY(group->titles.empty());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file. Without
// it the class's meta-object code would be missing when linking.
CORVANA_TEST_MAIN(TestTextTitles)
#include "tst_texttitles.moc"
