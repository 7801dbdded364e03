// Titles travelling with their hosts, by the keys in a shown main window: Ctrl+C then
// Ctrl+V (through the held clones, or through the item fragment on the clipboard) and
// Ctrl+D give copies whose titles are attached to the copied hosts at the same offsets,
// groups' titles included; undo takes the titles away with their hosts and redo brings
// them back attached. A title taken without its host arrives as a free note. A table
// copied alone goes to other programs as its text and HTML. A board of every kind of
// item, turned, scaled and styled, comes back from Ctrl+C and Ctrl+V with every property
// the item JSON writes, only moved to the pointer and stacked on top.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "BoardFixtures.h"
#include "BoardRecord.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "items/TextDocument.h"
#include "project/CrvFragment.h"
#include "project/ItemJson.h"
#include "transfer/ClipboardService.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QLineF>
#include <QMimeData>
#include <QThreadPool>
#include <QUndoStack>

#include <algorithm>
#include <memory>

using namespace corvana::test;

namespace {

bool near(QPointF a, QPointF b)
{
    return QLineF(a, b).length() < 1e-6;
}

// What the project writer writes of an item or a group.
QJsonObject writtenJson(QGraphicsItem *item)
{
    if (GroupItem *group = GroupItem::fromItem(item))
        return writeGroup(group);
    if (auto *text = dynamic_cast<MovableTextItem *>(item))
        return writeText(text);
    if (auto *stroke = dynamic_cast<DrawItem *>(item))
        return writeStroke(stroke);
    if (auto *shape = dynamic_cast<AnnotationItem *>(item))
        return writeShape(shape);
    if (auto *table = dynamic_cast<TableItem *>(item))
        return writeTable(table);
    if (auto *animation = dynamic_cast<AnimatedImageItem *>(item))
        return writeAnimatedItem(animation);
    return writeImageItem(dynamic_cast<MovableImageItem *>(item));
}

QString uuidOf(QGraphicsItem *item)
{
    if (GroupItem *group = GroupItem::fromItem(item))
        return group->uuid.toString(QUuid::WithoutBraces);
    return dynamic_cast<MovableImageItem *>(item)->uuid.toString(QUuid::WithoutBraces);
}

bool fragmentPublished()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    return mime && mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType));
}

} // namespace

class TestCopyPasteTitles : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

    void pressKey(Qt::Key key)
    {
        QCursor::setPos(canvas->viewport()->mapToGlobal(QPoint(300, 200)));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(window->windowHandle(), key, Qt::ControlModifier);
    }

    void select(const QList<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }

    // A title the way the canvas makes one: attached to the host, placed above it.
    MovableTextItem *addTitle(QGraphicsItem *host, const QString &text)
    {
        auto *title = new MovableTextItem(text);
        canvas->addItem(title);
        title->setRotation(host->rotation());
        title->attachTo(host);
        title->repositionTitle();
        return title;
    }

    QList<MovableTextItem *> notesReading(const QString &text) const
    {
        QList<MovableTextItem *> notes;
        for (QGraphicsItem *item : canvas->scene->items()) {
            auto *note = dynamic_cast<MovableTextItem *>(item);
            if (note && note->wholeText() == text)
                notes.append(note);
        }
        return notes;
    }

    // The one note reading `text` other than `original`; fails the test otherwise.
    MovableTextItem *copyOf(MovableTextItem *original)
    {
        QList<MovableTextItem *> notes = notesReading(original->wholeText());
        notes.removeAll(original);
        if (notes.size() != 1)
            qWarning() << "notes reading" << original->wholeText() << ":" << notes.size();
        return notes.size() == 1 ? notes.front() : nullptr;
    }

    // The copy is attached to `host` at the original's offset and stands there.
    static bool followsAsTheOriginal(const MovableTextItem *copy, const QGraphicsItem *host,
                                     const MovableTextItem *original)
    {
        return copy && host && copy->host == host && near(copy->titleOffset, original->titleOffset)
               && near(host->mapToScene(copy->titleOffset), copy->scenePos()) && copy->scene() == host->scene();
    }

    template <typename T>
    T *newOne(const QList<QGraphicsItem *> &known) const
    {
        T *found = nullptr;
        for (QGraphicsItem *item : canvas->scene->items()) {
            auto *candidate = dynamic_cast<T *>(item);
            if (!candidate || known.contains(item) || item->parentItem()
                || dynamic_cast<MovableTextItem *>(item))
                continue;
            if (found)
                return nullptr; // more than one
            found = candidate;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanupTestCase()
    {
        QThreadPool::globalInstance()->waitForDone();
        ClipboardService::instance()->clearClones();
        canvas->undoStack->clear();
        window.reset();
    }

    void init()
    {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        canvas->clearCanvas();
        canvas->undoStack->clear();
        ClipboardService::instance()->clearClones();
    }

    // An image with its (unselected) title, and a turned, scaled group with a title of
    // its own and a title on its member.
    void titlesTravelWithTheirHosts_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("entry");
        QTest::newRow("paste of held clones") << "held" << "Paste 3 item(s)";
        QTest::newRow("paste of the fragment") << "fragment" << "Paste 3 item(s)";
        QTest::newRow("duplicate") << "duplicate" << "Duplicate 3 item(s)";
    }

    void titlesTravelWithTheirHosts()
    {
        QFETCH(QString, way);
        QFETCH(QString, entry);

        MovableImageItem *image = addPatternImage(*canvas, QSize(80, 60), 1, QPointF(-300, 0));
        image->setRotation(10);
        MovableTextItem *imageTitle = addTitle(image, QStringLiteral("Image title"));
        imageTitle->setPos(imageTitle->pos() + QPointF(6, -4)); // moved by the user
        imageTitle->attachTo(image);

        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        MovableImageItem *member = addPatternImage(*canvas, QSize(64, 48), 2, QPointF(100, 50));
        group->addItem(member);
        canvas->addGroupItem(group);
        group->setRotation(20);
        group->setScale(1.5);
        MovableTextItem *groupTitle = addTitle(group, QStringLiteral("Group title"));
        MovableTextItem *memberTitle = addTitle(member, QStringLiteral("Member title"));
        const QList<QGraphicsItem *> originals{image, imageTitle, group, member, groupTitle, memberTitle};
        const qsizetype itemsBefore = canvas->scene->items().size();

        select({image, group});
        if (way == QLatin1String("duplicate")) {
            pressKey(Qt::Key_D);
        } else {
            pressKey(Qt::Key_C);
            if (way == QLatin1String("fragment")) {
                QTRY_VERIFY(fragmentPublished());
                ClipboardService::instance()->clearClones();
            }
            pressKey(Qt::Key_V);
        }
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), entry);

        const auto checkCopies = [&] {
            auto *newImage = newOne<MovableImageItem>(originals);
            GroupItem *newGroup = nullptr;
            for (QGraphicsItem *item : canvas->scene->items()) {
                if (GroupItem::fromItem(item) && item != group)
                    newGroup = GroupItem::fromItem(item);
            }
            QVERIFY(newImage && newGroup && newImage != image);
            const std::vector<MovableImageItem *> members = newGroup->memberImageItems();
            QCOMPARE(members.size(), size_t(1));
            QVERIFY(followsAsTheOriginal(copyOf(imageTitle), newImage, imageTitle));
            QVERIFY(followsAsTheOriginal(copyOf(groupTitle), newGroup, groupTitle));
            QVERIFY(followsAsTheOriginal(copyOf(memberTitle), members.front(), memberTitle));
            // The originals keep theirs.
            QCOMPARE(imageTitle->host, image);
            QCOMPARE(groupTitle->host, group);
            QCOMPARE(memberTitle->host, member);
        };
        checkCopies();
        if (QTest::currentTestFailed())
            return;

        // Undo takes every copy away, titles included; redo brings them back attached.
        canvas->undoStack->undo();
        QCOMPARE(canvas->scene->items().size(), itemsBefore);
        for (MovableTextItem *title : {imageTitle, groupTitle, memberTitle})
            QCOMPARE(notesReading(title->wholeText()).size(), qsizetype(1));
        canvas->undoStack->redo();
        checkCopies();
    }

    // A title taken without its host arrives as a free note.
    void aTitleAloneArrivesFree_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("duplicate") << Qt::Key_D;
        QTest::newRow("copy and paste") << Qt::Key_C;
    }

    void aTitleAloneArrivesFree()
    {
        QFETCH(Qt::Key, key);
        MovableImageItem *image = addPatternImage(*canvas, QSize(80, 60), 3);
        MovableTextItem *title = addTitle(image, QStringLiteral("Lonely title"));
        select({title});
        pressKey(key);
        if (key == Qt::Key_C)
            pressKey(Qt::Key_V);
        QCOMPARE(canvas->undoStack->count(), 1);
        MovableTextItem *copy = copyOf(title);
        QVERIFY(copy);
        QVERIFY(!copy->host);
        QCOMPARE(image->attachedTitles, std::vector<MovableTextItem *>{title});
    }

    // One table copied alone: other programs read it as tab-separated text and as HTML,
    // not as an image; this program pastes it back as a table.
    void aTableAloneTravelsAsTextAndHtml()
    {
        auto *table = new TableItem(2, 2);
        table->cellDocument(0, 0)->setPlainText(QStringLiteral("a"));
        table->cellDocument(0, 1)->setPlainText(QStringLiteral("b"));
        table->cellDocument(1, 0)->setPlainText(QStringLiteral("c"));
        table->refreshLayout();
        canvas->addItem(table);
        select({table});
        pressKey(Qt::Key_C);
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        QVERIFY(mime);
        QCOMPARE(mime->text(), QStringLiteral("a\tb\nc\t\n"));
        QCOMPARE(mime->html(), table->toHtml());
        QVERIFY(mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType)));
        QVERIFY(!mime->hasImage());
        QVERIFY(!mime->hasFormat(QStringLiteral("image/png")));

        ClipboardService::instance()->clearClones();
        pressKey(Qt::Key_V);
        QCOMPARE(canvas->undoStack->count(), 1);
        auto *pasted = newOne<TableItem>({table});
        QVERIFY(pasted);
        QCOMPARE(pasted->toPlainText(), table->toPlainText());
    }

    // One item of every kind, each turned, scaled, faded and styled away from its
    // defaults (an image with a title and a group with a turned member among them), copied
    // with Ctrl+C and pasted with Ctrl+V through the held clones or through the fragment
    // on the clipboard. Each copy writes the JSON of its original, but for its uuid (and
    // the uuids it names, which name the copies), its place (moved by one offset for all)
    // and its z (stacked on top in the same order, members in the same order in their
    // group).
    void everyKindComesBackWithEveryWrittenProperty_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("paste of held clones") << "held";
        QTest::newRow("paste of the fragment") << "fragment";
    }
    void everyKindComesBackWithEveryWrittenProperty()
    {
        QFETCH(QString, way);
        const auto place = [](QGraphicsItem *item, QPointF pos, double rotation, double scale, double opacity) {
            item->setPos(pos);
            item->setRotation(rotation);
            item->setScale(scale);
            item->setOpacity(opacity);
        };

        MovableImageItem *image = addPatternImage(*canvas, QSize(80, 60), 1);
        place(image, QPointF(-400, -200), 17, 1.5, 0.6);
        image->setFlippedH(true);
        image->setGreyscale(true);
        image->sourcePath = QStringLiteral("/pictures/pattern.png");
        image->exportName = QStringLiteral("named pattern");
        image->exifOrientation = true;
        MovableTextItem *imageTitle = addTitle(image, QStringLiteral("Image title"));
        imageTitle->setPos(imageTitle->pos() + QPointF(6, -4)); // moved by the user
        imageTitle->attachTo(image);
        imageTitle->userPositioned = true;

        auto *animation = new AnimatedImageItem(solidColourGifFrames(QSize(40, 30), {Qt::red, Qt::blue, Qt::green}));
        canvas->addItem(animation);
        place(animation, QPointF(-200, -220), 23, 0.75, 0.8);
        animation->setFlippedV(true);
        animation->pause();
        animation->setCurrentFrame(1);

        auto *note = new MovableTextItem(QStringLiteral("see www.example.com and a few more words"));
        canvas->addItem(note);
        place(note, QPointF(0, -200), -12, 1.25, 0.9);
        note->setLinksEnabled(false);
        note->setBackgroundColor(QColor(10, 80, 40));
        note->setWrapWidth(160);
        note->setWrapEnabled(true);
        note->sourcePath = QStringLiteral("/notes/words.md");

        auto *stroke = new DrawItem(6.5, QColor(10, 200, 30, 200), Qt::DashLine, Qt::FlatCap);
        stroke->setPoints({QPointF(0, 0), QPointF(40, 25), QPointF(90, -10)});
        canvas->addItem(stroke);
        place(stroke, QPointF(250, -200), 31, 1.1, 0.7);
        stroke->setFlippedH(true);

        auto *box = new AnnotationItem(AnnotationItem::Rectangle);
        box->setRect(QRectF(0, 0, 90, 50));
        box->setCornerRadius(9);
        box->setStrokeColor(QColor(250, 200, 0));
        box->setStrokeWidth(3.5);
        box->setFillEnabled(true);
        box->setFillColor(QColor(0, 0, 200, 120));
        canvas->addItem(box);
        place(box, QPointF(-400, 100), 44, 0.9, 0.85);

        auto *arrow = new AnnotationItem(AnnotationItem::Arrow);
        arrow->setLine(QPointF(0, 0), QPointF(120, 40));
        arrow->setArrowStart(1);
        arrow->setArrowEnd(2);
        arrow->setArrowRoundness(0.3);
        canvas->addItem(arrow);
        place(arrow, QPointF(-200, 100), -30, 1.3, 1.0);

        auto *table = new TableItem(2, 3);
        table->setCellHtml(0, 0, QStringLiteral("<b>bold</b> cell"));
        table->setCellHtml(1, 2, QStringLiteral("last"));
        table->setColumnWidth(1, 140);
        table->refreshLayout();
        canvas->addItem(table);
        place(table, QPointF(0, 100), 8, 1.2, 0.95);

        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        MovableImageItem *member = addPatternImage(*canvas, QSize(64, 48), 2, QPointF(300, 150));
        member->setRotation(5);
        group->addItem(member);
        canvas->addGroupItem(group);
        group->setRotation(20);
        group->setScale(1.1);
        group->color = QColor(200, 40, 40, 90);
        group->cornerRadius = 12;
        group->relayoutNow();

        const QList<QGraphicsItem *> tops{image, imageTitle, animation, note, stroke, box, arrow, table};
        // Stacked bottom to top in that order: the copies keep the order.
        for (qsizetype i = 0; i < tops.size(); ++i)
            tops[i]->setZValue(double(i + 1));
        QList<QGraphicsItem *> originals = tops;
        originals << group << member;
        select({image, animation, note, stroke, box, arrow, table, group});
        pressKey(Qt::Key_C);
        if (way == QLatin1String("fragment")) {
            QTRY_VERIFY(fragmentPublished());
            ClipboardService::instance()->clearClones();
        }
        pressKey(Qt::Key_V);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Paste 9 item(s)"));

        // Originals and copies side by side: the top-level items (titles among them) in
        // stacking order, the groups, and the groups' members in member order.
        const auto byZ = [](QList<QGraphicsItem *> items) {
            std::stable_sort(items.begin(), items.end(),
                             [](QGraphicsItem *a, QGraphicsItem *b) { return a->zValue() < b->zValue(); });
            return items;
        };
        QList<QGraphicsItem *> newTops;
        QList<QGraphicsItem *> newGroups;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (item->parentItem() || originals.contains(item))
                continue;
            if (GroupItem::fromItem(item))
                newGroups.append(item);
            else if (dynamic_cast<MovableImageItem *>(item))
                newTops.append(item);
        }
        QList<QGraphicsItem *> before = tops;
        QList<QGraphicsItem *> after = byZ(newTops);
        QCOMPARE(after.size(), before.size());
        QCOMPARE(newGroups.size(), qsizetype(1));
        const qsizetype topCount = before.size();
        before << group;
        after << newGroups.front();
        const std::vector<MovableImageItem *> newMembers = GroupItem::fromItem(newGroups.front())->memberImageItems();
        QCOMPARE(newMembers.size(), size_t(1));
        before << member;
        after << newMembers.front();

        QHash<QString, QString> copyUuid;
        for (qsizetype i = 0; i < before.size(); ++i)
            copyUuid.insert(uuidOf(before[i]), uuidOf(after[i]));
        const QPointF offset = after.front()->scenePos() - before.front()->scenePos();
        QVERIFY(!offset.isNull());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QJsonObject original = writtenJson(before[i]);
            QJsonObject copy = writtenJson(after[i]);
            const bool top = i < topCount;
            const bool isGroup = GroupItem::fromItem(before[i]) != nullptr;
            // The place: one offset for everything on the board's top level.
            const char *xKey = isGroup ? "pos_x" : "x";
            const char *yKey = isGroup ? "pos_y" : "y";
            if (top || isGroup) {
                QVERIFY2(qAbs(copy.value(xKey).toDouble() - original.value(xKey).toDouble() - offset.x()) < 1e-6
                             && qAbs(copy.value(yKey).toDouble() - original.value(yKey).toDouble() - offset.y())
                                    < 1e-6,
                         qPrintable(QStringLiteral("item %1 moved by another offset: %2 against %3")
                                        .arg(i)
                                        .arg(QString::fromUtf8(compactJson(copy)), QString::fromUtf8(compactJson(original)))));
                for (QJsonObject *obj : {&original, &copy}) {
                    obj->remove(QLatin1String(xKey));
                    obj->remove(QLatin1String(yKey));
                }
            }
            // The z: a stacking order among siblings, which the pairing above holds (the
            // fragment stores ranks, as a project does, so a member's z comes back as its
            // rank in the group).
            original.remove(QStringLiteral("z_index"));
            copy.remove(QStringLiteral("z_index"));
            // The uuids: the copy's own, and the copies it names.
            original.remove(QStringLiteral("uuid"));
            copy.remove(QStringLiteral("uuid"));
            if (original.contains(QStringLiteral("parent_uuid")))
                original.insert(QStringLiteral("parent_uuid"),
                                copyUuid.value(original.value(QStringLiteral("parent_uuid")).toString()));
            if (original.contains(QStringLiteral("member_uuids"))) {
                QJsonArray named;
                for (const QJsonValue &uuid : original.value(QStringLiteral("member_uuids")).toArray())
                    named.append(copyUuid.value(uuid.toString()));
                original.insert(QStringLiteral("member_uuids"), named);
            }
            QCOMPARE(compactJson(copy), compactJson(original));
        }
    }
};

CORVANA_TEST_MAIN(TestCopyPasteTitles)
#include "tst_copypastetitles.moc"
