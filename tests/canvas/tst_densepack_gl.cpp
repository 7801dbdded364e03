// Packing densely on a shown main window with groups and titles, driven by real X keys
// (Ctrl+G, Ctrl+A, Ctrl+P, Ctrl+Z, Ctrl+Shift+Z, the arrow keys), read back from the
// screen and from a saved and reopened board: a group comes back exactly as it was after
// an undo of anything that moved its members, a selected group is packed as one block
// with its members in place, and a title wider than its rescaled image covers no image.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInput.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <memory>

using namespace corvana::test;

namespace {

const QString kModeKey = QStringLiteral("densePack/mode");

bool near(double a, double b, double eps = 1e-6)
{
    return std::abs(a - b) <= eps;
}

bool sameRect(const QRectF &a, const QRectF &b, double eps = 1e-6)
{
    return near(a.left(), b.left(), eps) && near(a.top(), b.top(), eps) && near(a.right(), b.right(), eps)
        && near(a.bottom(), b.bottom(), eps);
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Two rectangles share area (touching edges do not count).
bool overlap(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() - 1e-6 && b.left() < a.right() - 1e-6 && a.top() < b.bottom() - 1e-6
        && b.top() < a.bottom() - 1e-6;
}

GroupItem *onlyGroup(QGraphicsScene *scene)
{
    GroupItem *found = nullptr;
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item)) {
            if (found)
                return nullptr;
            found = group;
        }
    }
    return found;
}

// What a user sees of a group: where it stands and the background it draws.
struct GroupState
{
    QPointF pos;
    double scale = 1;
    QRectF extent;
    QRectF sceneRect;
};

GroupState stateOf(const GroupItem *group)
{
    return {group->pos(), group->scale(), group->extent, group->sceneBoundingRect()};
}

QString describe(const GroupState &s)
{
    return QStringLiteral("pos (%1, %2) scale %3 extent %4")
        .arg(s.pos.x())
        .arg(s.pos.y())
        .arg(s.scale)
        .arg(describe(s.extent));
}

bool sameState(const GroupState &a, const GroupState &b)
{
    return near(a.pos.x(), b.pos.x()) && near(a.pos.y(), b.pos.y()) && near(a.scale, b.scale)
        && sameRect(a.extent, b.extent) && sameRect(a.sceneRect, b.sceneRect);
}

} // namespace

class TestDensePackGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    // One real key press on the X keyboard (xdotool's key names).
    void key(const char *combo) { QVERIFY2(xdotool({QStringLiteral("key"), QString::fromLatin1(combo)}), combo); }

    MovableImageItem *addImage(QRectF rect, QColor colour)
    {
        auto *item = new MovableImageItem(solidImage(rect.size().toSize(), colour));
        item->setPos(rect.topLeft());
        canvas->addItem(item);
        return item;
    }

    // The board's pixel at a scene point, as the screen shows it.
    QColor screenAt(QPointF scenePoint) const { return screenPixel(view, canvas->mapFromScene(scenePoint)); }

    // A pixel shows the image's own colour a little inside each of its corners.
    bool cornersShow(const MovableImageItem *item, QColor colour, QString *why) const
    {
        const QRectF r = item->sceneBoundingRect().adjusted(3, 3, -3, -3);
        for (const QPointF &p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            const QColor got = screenAt(p);
            if (!nearColour(got, colour, 8)) {
                *why = QStringLiteral("at (%1, %2) of %3: ").arg(p.x()).arg(p.y()).arg(describe(item->sceneBoundingRect()))
                    + QString::fromLatin1(describeColours(got, colour));
                return false;
            }
        }
        return true;
    }

    // Two images grouped with Ctrl+G (left) and two loose ones (right), the view on them.
    struct Board
    {
        MovableImageItem *a, *b, *c, *d;
        GroupItem *group;
    };
    Board groupedBoard()
    {
        Board board{};
        board.a = addImage(QRectF(0, 0, 120, 90), QColor(220, 60, 50));
        board.b = addImage(QRectF(0, 130, 100, 100), QColor(60, 200, 80));
        board.c = addImage(QRectF(400, 0, 130, 80), QColor(60, 90, 230));
        board.d = addImage(QRectF(400, 140, 90, 120), QColor(230, 210, 40));
        resetBoardView(canvas, QPointF(250, 120));
        [&] { QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus()); }();
        canvas->scene->clearSelection();
        board.a->setSelected(true);
        board.b->setSelected(true);
        key("ctrl+g");
        [&] { QTRY_VERIFY(onlyGroup(canvas->scene)); }();
        board.group = onlyGroup(canvas->scene);
        if (board.group)
            [&] { QTRY_VERIFY(!board.group->relayoutTimer.isActive()); }();
        return board;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QSettings().setValue(QStringLiteral("layout/spacing"), 10);
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanup()
    {
        QSettings().remove(kModeKey);
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void cleanupTestCase()
    {
        closeShownMainWindow(window);
    }

    // The user's steps: a member nudged out of its group with the arrow key (the group
    // widens behind it), or the whole board packed with Ctrl+A, Ctrl+P; then Ctrl+Z.
    // The group is exactly as before, on screen and in the saved board; Ctrl+Shift+Z
    // brings back the state after the step.
    void undoLeavesEveryGroupAsItWas_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("member nudged out") << QStringLiteral("nudge");
        QTest::newRow("board packed") << QStringLiteral("pack");
    }
    void undoLeavesEveryGroupAsItWas()
    {
        QFETCH(QString, step);
        const Board board = groupedBoard();
        QVERIFY(board.group);
        const GroupState before = stateOf(board.group);
        QVERIFY2(sameRect(before.extent, QRectF(-20, -20, 160, 270)), qPrintable(describe(before)));
        // Right of the members, inside no image: the board until a member goes there.
        const QPointF besideGroup(170, 110);
        const QColor boardColour = screenAt(QPointF(300, 300));
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(besideGroup), boardColour, 2);
        const int commands = canvas->undoStack->count();

        if (step == QLatin1String("nudge")) {
            canvas->scene->clearSelection();
            board.a->setSelected(true);
            key("Right");
            QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
            QCOMPARE(board.a->pos(), QPointF(canvas->gridSettings.spacing, 0));
            // The group widened to hold the moved member: its background now lies there.
            QTRY_VERIFY(board.group->extent.right() > besideGroup.x());
            QTRY_VERIFY2(!nearColour(screenAt(besideGroup), boardColour, 4),
                         describeColours(screenAt(besideGroup), boardColour));
        } else {
            key("ctrl+a");
            QTRY_VERIFY(board.c->isSelected() && board.group->isSelected());
            key("ctrl+p");
            QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
            QVERIFY(!sameState(stateOf(board.group), before));
        }
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());
        const GroupState after = stateOf(board.group);

        key("ctrl+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), before),
                     qPrintable(describe(stateOf(board.group)) + QStringLiteral(" wanted ") + describe(before)));
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());
        QVERIFY2(sameState(stateOf(board.group), before), qPrintable(describe(stateOf(board.group))));
        WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(besideGroup), boardColour, 2);

        key("ctrl+shift+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), after),
                     qPrintable(describe(stateOf(board.group)) + QStringLiteral(" wanted ") + describe(after)));
        key("ctrl+z");
        QTRY_VERIFY(sameState(stateOf(board.group), before));
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());

        // Saved right after the undo and opened again: the same group.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grouped.crv"));
        QVERIFY(window->writeProject(path));
        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, path, reopened));
        GroupItem *loaded = onlyGroup(reopened.scene);
        QVERIFY(loaded);
        QVERIFY2(sameState(stateOf(loaded), before),
                 qPrintable(describe(stateOf(loaded)) + QStringLiteral(" wanted ") + describe(before)));
        QCOMPARE(int(loaded->memberImageItems().size()), 2);
    }

    // Ctrl+A, Ctrl+P on a board holding a group: the group is one block of the packing,
    // its members stay where they are inside it and its background keeps its size, and
    // nothing of the block overlaps. In both packing modes.
    void aSelectedGroupIsPackedAsOneBlock_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("no rescaling") << 0;
        QTest::newRow("rescaling") << 1;
    }
    void aSelectedGroupIsPackedAsOneBlock()
    {
        QFETCH(int, mode);
        QSettings().setValue(kModeKey, mode);
        const Board board = groupedBoard();
        QVERIFY(board.group);
        const GroupState before = stateOf(board.group);
        const QPointF aInGroup = board.a->pos();
        const QPointF bInGroup = board.b->pos();
        const int commands = canvas->undoStack->count();

        key("ctrl+a");
        QTRY_VERIFY(board.c->isSelected() && board.group->isSelected());
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);
        QTRY_VERIFY(!board.group->relayoutTimer.isActive());

        // The group moved as a whole: members in place inside it, background unchanged.
        QVERIFY(board.group->pos() != before.pos);
        QCOMPARE(board.a->pos(), aInGroup);
        QCOMPARE(board.b->pos(), bInGroup);
        QVERIFY2(sameRect(board.group->extent, before.extent), qPrintable(describe(board.group->extent)));
        QCOMPARE(board.a->parentItem(), static_cast<QGraphicsItem *>(board.group));
        QCOMPARE(board.b->parentItem(), static_cast<QGraphicsItem *>(board.group));
        const QRectF groupRect = board.group->sceneBoundingRect();
        const QRectF cRect = board.c->sceneBoundingRect();
        const QRectF dRect = board.d->sceneBoundingRect();
        QVERIFY2(!overlap(groupRect, cRect) && !overlap(groupRect, dRect) && !overlap(cRect, dRect),
                 qPrintable(describe(groupRect) + describe(cRect) + describe(dRect)));

        // On screen, without the selection's frame: every image whole.
        canvas->scene->clearSelection();
        resetBoardView(canvas, (groupRect | cRect | dRect).center());
        QString why;
        QTRY_VERIFY2(cornersShow(board.a, QColor(220, 60, 50), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.b, QColor(60, 200, 80), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.c, QColor(60, 90, 230), &why), qPrintable(why));
        QTRY_VERIFY2(cornersShow(board.d, QColor(230, 210, 40), &why), qPrintable(why));

        key("ctrl+z");
        QTRY_VERIFY2(sameState(stateOf(board.group), before), qPrintable(describe(stateOf(board.group))));
        QCOMPARE(board.c->pos(), QPointF(400, 0));
        QCOMPARE(board.d->pos(), QPointF(400, 140));
    }

    // A title wider than its image once the image is scaled down for its row: the packed
    // place of the titled image is as wide as its title, so the title covers no
    // neighbour; it stays above its own image at its own size; undo and redo put it back
    // on either side.
    void aWideTitleCoversNoImage()
    {
        QSettings().setValue(kModeKey, 1);
        MovableImageItem *hero = addImage(QRectF(0, 0, 300, 300), QColor(220, 60, 50));
        const QList<QColor> colours{QColor(60, 200, 80), QColor(60, 90, 230), QColor(230, 210, 40),
                                    QColor(200, 80, 220), QColor(60, 210, 210)};
        std::vector<MovableImageItem *> others;
        for (int i = 0; i < colours.size(); ++i)
            others.push_back(addImage(QRectF(350 + 130 * i, 0, 120, 70), colours[i]));
        auto *title = new MovableTextItem(QStringLiteral("A rather wide title for this image"));
        canvas->addItem(title);
        title->attachTo(hero);
        title->repositionTitle();
        const double titleWidth = title->sceneBoundingRect().width();
        const QPointF titleBefore = title->scenePos();
        const QPointF offsetBefore = title->titleOffset;
        resetBoardView(canvas, QPointF(400, 100));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const int commands = canvas->undoStack->count();

        key("ctrl+a");
        QTRY_VERIFY(hero->isSelected() && others.back()->isSelected());
        key("ctrl+p");
        QTRY_COMPARE(canvas->undoStack->count(), commands + 1);

        // The case at hand: the image ends up narrower than its title.
        const QRectF heroRect = hero->sceneBoundingRect();
        const QRectF titleRect = title->sceneBoundingRect();
        QVERIFY2(heroRect.width() < titleWidth - 20, qPrintable(describe(heroRect)));
        QVERIFY(near(titleRect.width(), titleWidth));
        // Above its own image, not over it, and over no other image.
        QVERIFY2(titleRect.bottom() <= heroRect.top() + 1e-6, qPrintable(describe(titleRect) + describe(heroRect)));
        std::vector<MovableImageItem *> all = others;
        all.push_back(hero);
        QRectF block;
        for (MovableImageItem *item : all) {
            block |= sceneRectWithTitles(item);
            if (item != hero)
                QVERIFY2(!overlap(titleRect, item->sceneBoundingRect()),
                         qPrintable(describe(titleRect) + describe(item->sceneBoundingRect())));
            for (MovableImageItem *other : all) {
                if (other != item)
                    QVERIFY2(!overlap(sceneRectWithTitles(item), sceneRectWithTitles(other)),
                             qPrintable(describe(sceneRectWithTitles(item)) + describe(sceneRectWithTitles(other))));
            }
        }
        // On screen (without the selection's frame) every neighbour shows whole, up to
        // its corners.
        canvas->scene->clearSelection();
        resetBoardView(canvas, block.center());
        QString why;
        for (int i = 0; i < colours.size(); ++i)
            QTRY_VERIFY2(cornersShow(others[size_t(i)], colours[i], &why), qPrintable(why));
        const QPointF titleAfter = title->scenePos();

        key("ctrl+z");
        QTRY_VERIFY(near(hero->scale(), 1.0));
        QTRY_VERIFY(near(title->scenePos().x(), titleBefore.x()) && near(title->scenePos().y(), titleBefore.y()));
        QCOMPARE(title->titleOffset, offsetBefore);
        QVERIFY(!title->userPositioned);
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(hero));

        key("ctrl+shift+z");
        QTRY_VERIFY(near(title->scenePos().x(), titleAfter.x()) && near(title->scenePos().y(), titleAfter.y()));
        QVERIFY(!title->userPositioned);
    }
};

CORVANA_TEST_MAIN(TestDensePackGl)
#include "tst_densepack_gl.moc"
