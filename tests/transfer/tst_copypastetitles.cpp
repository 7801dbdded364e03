// Titles travelling with their hosts, by the keys in a shown main window: Ctrl+C then
// Ctrl+V (through the held clones, or through the item fragment on the clipboard) and
// Ctrl+D give copies whose titles are attached to the copied hosts at the same offsets,
// groups' titles included; undo takes the titles away with their hosts and redo brings
// them back attached. A title taken without its host arrives as a free note. A table
// copied alone goes to other programs as its text and HTML.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "items/TextDocument.h"
#include "project/CrvFragment.h"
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
};

CORVANA_TEST_MAIN(TestCopyPasteTitles)
#include "tst_copypastetitles.moc"
