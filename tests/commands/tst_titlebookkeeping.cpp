// Titles through the commands that take items off the board and put them back: delete,
// group delete, import, paste and duplicate, and clearing the board.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QPointer>
#include <QUndoStack>

#include <cmath>

using corvana::test::solidImage;

namespace {

MovableImageItem *placeImage(ImageCanvas &canvas, QPointF pos, QSize size = QSize(200, 120))
{
    auto *item = new MovableImageItem(solidImage(size));
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// A title above `host`, on the board, placed as the canvas places a new one.
MovableTextItem *placeTitle(ImageCanvas &canvas, QGraphicsItem *host, const QString &text = QStringLiteral("Title"))
{
    auto *title = new MovableTextItem(text);
    title->setRotation(host->rotation());
    canvas.addItem(title);
    title->attachTo(host);
    title->repositionTitle();
    return title;
}

GroupItem *groupAround(ImageCanvas &canvas, const std::vector<QGraphicsItem *> &members)
{
    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->relayoutNow();
    return group;
}

void selectOnly(ImageCanvas &canvas, const std::vector<QGraphicsItem *> &items)
{
    canvas.scene->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

bool near(QPointF a, QPointF b, double eps = 1e-4)
{
    return std::abs(a.x() - b.x()) < eps && std::abs(a.y() - b.y()) < eps;
}

// The title is attached to `host` at `offset` and sits there on the board.
bool attachedAt(const MovableTextItem *title, const QGraphicsItem *host, QPointF offset)
{
    return title->isTitle && title->host == host && near(title->titleOffset, offset)
        && near(host->mapFromScene(title->scenePos()), offset);
}

bool lists(const MovableImageItem *host, const MovableTextItem *title)
{
    return std::count(host->attachedTitles.begin(), host->attachedTitles.end(), title) == 1;
}

} // namespace

class TestTitleBookkeeping : public QObject
{
    Q_OBJECT
private slots:
    void deletingAnImageFreesItsTitleAndUndoAttachesItAgain()
    {
        ImageCanvas canvas;
        MovableImageItem *image = placeImage(canvas, QPointF(100, 100));
        image->setRotation(30);
        MovableTextItem *title = placeTitle(canvas, image);
        selectOnly(canvas, {image});

        canvas.deleteSelected();
        QCOMPARE(canvas.undoStack->text(canvas.undoStack->count() - 1), QStringLiteral("Delete 1 item(s)"));
        QVERIFY(!image->scene());
        QCOMPARE(title->scene(), canvas.scene); // the title stays, free
        QVERIFY(!title->isTitle);
        QVERIFY(image->attachedTitles.empty());

        title->setPos(title->pos() + QPointF(15, -5)); // moved while free
        const QPointF freePlace = title->scenePos();
        canvas.performUndo();
        QCOMPARE(image->scene(), canvas.scene);
        QVERIFY(lists(image, title));
        QVERIFY(attachedAt(title, image, image->mapFromScene(freePlace))); // attached where it now is

        const QPointF offset = title->titleOffset;
        image->setRotation(60);
        image->setPos(image->pos() + QPointF(-300, 200));
        QVERIFY(near(image->mapFromScene(title->scenePos()), offset));
        QCOMPARE(title->rotation(), 60.0);

        canvas.performRedo(); // frees it again
        QVERIFY(!title->isTitle);
        QVERIFY(image->attachedTitles.empty());
    }

    void deletingAnImageWithItsTitleRestoresTheOldOffset()
    {
        ImageCanvas canvas;
        MovableImageItem *image = placeImage(canvas, QPointF(0, 0));
        MovableTextItem *title = placeTitle(canvas, image);
        title->setPos(title->pos() + QPointF(30, -12)); // dragged away: its own offset
        QVERIFY(title->userPositioned);
        const QPointF offset = title->titleOffset;
        selectOnly(canvas, {image, title});

        canvas.deleteSelected();
        QCOMPARE(canvas.undoStack->text(canvas.undoStack->count() - 1), QStringLiteral("Delete 2 item(s)"));
        QVERIFY(!image->scene());
        QVERIFY(!title->scene());
        QVERIFY(!title->isTitle);

        canvas.performUndo();
        QVERIFY(attachedAt(title, image, offset));
        QVERIFY(lists(image, title));
        image->setPos(500, 500);
        QVERIFY(near(image->mapFromScene(title->scenePos()), offset));

        canvas.performRedo();
        canvas.undoStack->clear(); // the command deletes both: neither names the other
    }

    void deletingAGroupFreesItsTitleAndUndoAttachesItAtTheOldOffset()
    {
        ImageCanvas canvas;
        MovableImageItem *a = placeImage(canvas, QPointF(0, 0));
        MovableImageItem *b = placeImage(canvas, QPointF(300, 40));
        GroupItem *group = groupAround(canvas, {a, b});
        MovableTextItem *title = placeTitle(canvas, group, QStringLiteral("Group title"));
        const QPointF offset = title->titleOffset;
        const QPointF place = title->scenePos();
        selectOnly(canvas, {group});

        canvas.deleteSelected();
        QCOMPARE(canvas.undoStack->text(canvas.undoStack->count() - 1), QStringLiteral("Delete Group"));
        QVERIFY(!group->scene());
        QCOMPARE(a->scene(), canvas.scene);
        QCOMPARE(title->scene(), canvas.scene);
        QVERIFY(!title->isTitle);
        QVERIFY(group->titles.empty());
        QVERIFY(near(title->scenePos(), place)); // left where it was

        title->setPos(title->pos() + QPointF(0, -50));
        canvas.performUndo();
        QCOMPARE(group->scene(), canvas.scene);
        QVERIFY(attachedAt(title, group, offset)); // back at the old offset
        QCOMPARE(group->titles, std::vector<MovableTextItem *>{title});
        group->setRotation(30);
        group->setPos(group->pos() + QPointF(80, 80));
        QVERIFY(near(group->mapFromScene(title->scenePos()), offset));
    }

    void importOfATitleDetachesOnUndoAndAttachesOnRedo()
    {
        ImageCanvas canvas;
        MovableImageItem *image = placeImage(canvas, QPointF(50, 50));
        image->setScale(2.0);
        MovableTextItem *title = placeTitle(canvas, image);
        const QPointF offset = title->titleOffset;
        QPointer<MovableTextItem> titleGuard(title);
        canvas.pushUndoCommand(new ImportItemsCommand(&canvas, {title}));

        canvas.performUndo();
        QVERIFY(!title->scene());
        QVERIFY(!title->isTitle);
        QVERIFY(image->attachedTitles.empty());
        image->setPos(0, 0);

        canvas.performRedo();
        QCOMPARE(title->scene(), canvas.scene);
        QVERIFY(attachedAt(title, image, offset));
        QVERIFY(lists(image, title));

        canvas.performUndo();
        canvas.undoStack->clear(); // the undone import owns the title
        QVERIFY(titleGuard.isNull());
        QVERIFY(image->attachedTitles.empty());
        image->setPos(10, 10);
    }

    void pastedTitlesAttachToThePastedHosts()
    {
        ImageCanvas canvas;
        // As the clipboard leaves them before the push: on the board, titles attached.
        MovableImageItem *image = placeImage(canvas, QPointF(0, 0));
        MovableTextItem *imageTitle = placeTitle(canvas, image);
        MovableImageItem *member = placeImage(canvas, QPointF(400, 0));
        GroupItem *group = groupAround(canvas, {member});
        MovableTextItem *groupTitle = placeTitle(canvas, group, QStringLiteral("Group"));
        const QPointF imageOffset = imageTitle->titleOffset;
        const QPointF groupOffset = groupTitle->titleOffset;
        QPointer<MovableTextItem> imageTitleGuard(imageTitle);
        QPointer<MovableTextItem> groupTitleGuard(groupTitle);
        canvas.pushUndoCommand(new PasteCommand(&canvas, {image, imageTitle}, {group},
                                                {{groupTitle, group, groupOffset}}));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Paste 3 item(s)"));

        canvas.performUndo();
        for (QGraphicsItem *item : std::vector<QGraphicsItem *>{image, imageTitle, group, groupTitle})
            QVERIFY(!item->scene());
        QVERIFY(!imageTitle->isTitle);
        QVERIFY(!groupTitle->isTitle);
        QVERIFY(image->attachedTitles.empty());
        QVERIFY(group->titles.empty());

        canvas.performRedo();
        QVERIFY(attachedAt(imageTitle, image, imageOffset));
        QVERIFY(attachedAt(groupTitle, group, groupOffset));
        QVERIFY(lists(image, imageTitle));
        QVERIFY(image->isSelected() && imageTitle->isSelected() && group->isSelected());

        canvas.performUndo();
        canvas.undoStack->clear(); // the undone paste owns all of them
        QVERIFY(imageTitleGuard.isNull());
        QVERIFY(groupTitleGuard.isNull());
    }

    // Clearing deletes hosts and titles in whatever order the scene lists them, while
    // the history still holds commands that name some of them (ASan reports any use of a
    // deleted address).
    void clearingTheBoardWithTitlesOfImagesAndGroups()
    {
        ImageCanvas canvas;
        MovableImageItem *a = placeImage(canvas, QPointF(0, 0));
        MovableImageItem *b = placeImage(canvas, QPointF(400, 0));
        MovableImageItem *c = placeImage(canvas, QPointF(800, 0));
        MovableImageItem *d = placeImage(canvas, QPointF(0, 600));
        GroupItem *inner = groupAround(canvas, {b});
        GroupItem *outer = groupAround(canvas, {inner, c});
        MovableTextItem *titleA = placeTitle(canvas, a);
        placeTitle(canvas, b);
        placeTitle(canvas, inner, QStringLiteral("Inner"));
        MovableTextItem *outerTitle = placeTitle(canvas, outer, QStringLiteral("Outer"));
        outer->addItem(outerTitle); // a title inside the group it names
        inner->addItem(titleA); // a title inside a group its host is not in
        MovableTextItem *titleD = placeTitle(canvas, d);
        // History: d deleted (its title stays on the board, free), and an undone import
        // of a title of a.
        selectOnly(canvas, {d});
        canvas.deleteSelected();
        QVERIFY(!titleD->isTitle);
        titleD->attachTo(a); // now the title of a board image again
        MovableTextItem *imported = placeTitle(canvas, a, QStringLiteral("Imported"));
        canvas.pushUndoCommand(new ImportItemsCommand(&canvas, {imported}));
        canvas.performUndo();

        canvas.clearCanvas();
        QVERIFY(canvas.scene->items().isEmpty());
        QCOMPARE(canvas.undoStack->count(), 0);
    }
};

CORVANA_TEST_MAIN(TestTitleBookkeeping)
#include "tst_titlebookkeeping.moc"
