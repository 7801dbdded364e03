// Notes and titles in project files, backups and clipboard fragments: formats, titles of
// images and groups, a moved title, wrapping, links off and an own background are written
// and read back by both loaders with their links to their hosts; files of old, missing
// hosts, and HTML that names files on the disk.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "FifoWatch.h"
#include "ProjectFiles.h"
#include "SaveRoundTrip.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "project/CrvFragment.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>

using namespace corvana::test;

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

MovableTextItem *addNote(ImageCanvas &canvas, const QString &text, QPointF pos)
{
    auto *note = new MovableTextItem(text);
    note->setPos(pos);
    canvas.addItem(note);
    return note;
}

// A title the way the canvas makes one: the host's rotation, attached, placed.
MovableTextItem *addTitle(ImageCanvas &canvas, QGraphicsItem *host, const QString &text, const QString &alignment)
{
    MovableTextItem *title = addNote(canvas, text, QPointF());
    title->setRotation(host->rotation());
    title->titleAlignment = alignment;
    if (GroupItem *group = GroupItem::fromItem(host))
        title->attachToGroup(group);
    else
        title->attachTo(host);
    title->repositionTitle();
    return title;
}

// A board with every kind of note the file keeps: a rotated, scaled image with a
// right-aligned title, an image whose title the user moved, a group (an image and a stroke
// inside) with its own title, a formatted note that wraps, has links off and its own
// background, and a plain note with a link.
void buildTextBoard(ImageCanvas &canvas)
{
    MovableImageItem *a = addPatternImage(canvas, QSize(120, 80), 1, QPointF(-200, 40));
    a->setScale(2);
    a->setRotation(15);
    addTitle(canvas, a, QStringLiteral("Right of A"), QStringLiteral("right"));

    MovableImageItem *b = addPatternImage(canvas, QSize(90, 60), 2, QPointF(300, 20));
    MovableTextItem *moved = addTitle(canvas, b, QStringLiteral("Moved title"), QStringLiteral("center"));
    moved->setPos(moved->pos() + QPointF(35.5, -22.25));

    auto *group = new GroupItem(&canvas);
    canvas.scene->addItem(group);
    MovableImageItem *c = addPatternImage(canvas, QSize(64, 64), 3, QPointF(500, 400));
    auto *stroke = new DrawItem(4, QColor(10, 200, 30), Qt::SolidLine, Qt::RoundCap);
    stroke->setPoints({{0, 0}, {30, 20}, {60, 0}});
    stroke->setPos(520, 480);
    canvas.addItem(stroke);
    group->addItem(c);
    group->addItem(stroke);
    canvas.addGroupItem(group);
    addTitle(canvas, group, QStringLiteral("Group title"), QStringLiteral("left"));

    MovableTextItem *formatted = addNote(canvas, QString(), QPointF(-400, -300));
    formatted->setHtml(QStringLiteral(
        "<p>Plain, <b>bold</b>, <i>italic</i>, <u>underlined</u>, <s>struck</s>, "
        "<span style=\"color:#e02040\">red</span> and <span style=\"font-size:22px\">large</span> words "
        "that wrap at the box width over several lines</p><p>Second paragraph www.example.com</p>"));
    // As every note on the board is after the canvas styles it with the preferences:
    // each fragment then names its font in full, which is what a load gives back.
    formatted->applyTextPreferences();
    formatted->setWrapWidth(160.5);
    formatted->setWrapEnabled(true);
    formatted->linksEnabled = false;
    formatted->setBackgroundColor(QColor(30, 60, 200, 210));
    formatted->setOpacity(0.75);

    MovableTextItem *link = addNote(canvas, QStringLiteral("see https://example.org/page for more"), QPointF(0, -200));
    link->setBackgroundColor(QColor(250, 240, 10));
}

double rounded(double value)
{
    return std::round(value * 1e9) / 1e9;
}

// What the loaders must rebuild of each note and each host's side of the title links,
// read from the items themselves.
QJsonObject textRecord(ImageCanvas &canvas)
{
    QJsonArray notes;
    for (MovableTextItem *note : boardItemsOf<MovableTextItem>(canvas)) {
        QString hostUuid;
        if (const MovableImageItem *image = note->hostImage())
            hostUuid = uuidText(image->uuid);
        else if (const GroupItem *group = note->hostGroup())
            hostUuid = uuidText(group->uuid);
        notes.append(QJsonObject{
            {"uuid", uuidText(note->uuid)},
            {"html", note->toHtml()},
            {"plain", note->toPlainText()},
            {"title", note->isTitle},
            {"host", hostUuid},
            // The file keeps the title's position; its offset is taken again through the
            // host's transform on load, exact to rounding.
            {"offset", QJsonArray{rounded(note->titleOffset.x()), rounded(note->titleOffset.y())}},
            {"alignment", note->titleAlignment},
            {"user_positioned", note->userPositioned},
            {"wrap", QJsonArray{note->wrapEnabled, note->wrapWidth}},
            {"links", note->linksEnabled},
            {"bg", note->bgColor.isValid() ? note->bgColor.name(QColor::HexArgb) : QString()},
            {"bounds", QJsonArray{note->bounds.x(), note->bounds.y(), note->bounds.width(), note->bounds.height()}},
            {"scene_pos", QJsonArray{note->scenePos().x(), note->scenePos().y()}},
        });
    }
    QJsonArray hosts;
    const auto titleUuids = [](const std::vector<MovableTextItem *> &titles) {
        QJsonArray list;
        for (const MovableTextItem *title : titles)
            list.append(uuidText(title->uuid));
        return list;
    };
    for (QGraphicsItem *item : sceneItemsBottomUp(canvas.scene)) {
        if (const GroupItem *group = GroupItem::fromItem(item))
            hosts.append(QJsonObject{{uuidText(group->uuid), titleUuids(group->titles)}});
        else if (const auto *image = dynamic_cast<const MovableImageItem *>(item))
            hosts.append(QJsonObject{{uuidText(image->uuid), titleUuids(image->attachedTitles)}});
    }
    return QJsonObject{{"notes", notes}, {"hosts", hosts}};
}

QStringList recordDifferences(const QJsonObject &before, const QJsonObject &after)
{
    return boardDifferences(QJsonObject{{"text", before}}, QJsonObject{{"text", after}}, false);
}

} // namespace

class TestTextSave : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void notesAndTitlesSurviveEverySaveAndBothLoaders_data() { addSaveRoundTripRows(); }
    void notesAndTitlesSurviveEverySaveAndBothLoaders()
    {
        QFETCH(int, save);
        QFETCH(int, loader);
        ImageCanvas source;
        buildTextBoard(source);
        std::vector<MovableTextItem *> notes = boardItemsOf<MovableTextItem>(source);
        QCOMPARE(notes.size(), size_t(5));
        QVERIFY(notes[1]->userPositioned); // the dragged title
        // Before the incremental save the file holds the board as built; the update
        // rewrites the notes, the new title and the moved host.
        const auto change = [&source, &notes] {
            notes[3]->setHtml(QStringLiteral("<p>Changed <b>after</b> the first save</p>"));
            notes[3]->applyTextPreferences();
            MovableImageItem *b = notes[1]->hostImage();
            QVERIFY(b);
            b->setPos(b->pos() + QPointF(-40, 70));
            b->setRotation(-20);
            notes[0]->titleAlignment = QStringLiteral("left");
            notes[0]->repositionTitle();
            MovableImageItem *d = addPatternImage(source, QSize(50, 40), 9, QPointF(-600, 500));
            addTitle(source, d, QStringLiteral("New title"), QStringLiteral("center"));
        };
        ImageCanvas target;
        // Every key the writer stores (the HTML, the host's uuid, the wrap, the links,
        // the background), the stacking order and the group membership; no load problem.
        const SaveRoundTrip trip =
            runSaveRoundTrip(Save(save), Loader(loader),
                             dir.filePath(QStringLiteral("text-%1-%2.crv").arg(save).arg(loader)), source, target,
                             change, QStringLiteral("text_backup"));
        QVERIFY2(trip.failures.isEmpty(), qPrintable(trip.failures.join(QLatin1Char('\n'))));
        // And the notes as the items hold them: both sides of every title link.
        const QStringList differences = recordDifferences(textRecord(source), textRecord(target));
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));

        // The loaded titles follow their hosts, the moved one at its own offset.
        for (MovableTextItem *title : boardItemsOf<MovableTextItem>(target)) {
            if (!title->isTitle)
                continue;
            QGraphicsItem *host = title->host;
            const QPointF offset = title->titleOffset;
            host->setPos(host->pos() + QPointF(123, -45));
            host->setRotation(host->rotation() + 30);
            const QPointF expected = host->mapToScene(offset);
            QVERIFY2(QLineF(title->scenePos(), expected).length() < 1e-6, qPrintable(title->toPlainText()));
            QCOMPARE(title->rotation(), host->rotation());
        }
    }

    // Titles in files without `companion_titles` store their scale and rotation relative
    // to the host; a title whose host is missing, or is a note, stays a free note.
    void titleLinksOfStoredFiles_data()
    {
        QTest::addColumn<int>("loader");
        QTest::addColumn<bool>("companionTitles");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("rotation");
        for (const bool companion : {false, true}) {
            QTest::addRow("blocking, %s", companion ? "current" : "legacy")
                << int(Loader::Blocking) << companion << (companion ? 0.5 : 1.0) << (companion ? 5.0 : 15.0);
            QTest::addRow("progressive, %s", companion ? "current" : "legacy")
                << int(Loader::Progressive) << companion << (companion ? 0.5 : 1.0) << (companion ? 5.0 : 15.0);
        }
    }
    void titleLinksOfStoredFiles()
    {
        QFETCH(int, loader);
        QFETCH(bool, companionTitles);
        QFETCH(double, scale);
        QFETCH(double, rotation);
        const EncodedPattern pattern = losslessPattern(QSize(100, 50), 4);
        QJsonObject host = imageEntry(0, QPointF(10, 20), QSize(100, 50));
        host.insert("scale", 2.0);
        host.insert("rotation", 10.0);
        const QString hostUuid = host.value("uuid").toString();
        const QString noteUuid = uuidText(QUuid::createUuid());
        const QJsonArray texts{
            QJsonObject{{"text", "title"}, {"parent_uuid", hostUuid}, {"scale", 0.5}, {"rotation", 5.0},
                        {"x", 30.0}, {"y", -15.0}, {"uuid", uuidText(QUuid::createUuid())}},
            QJsonObject{{"text", "orphan"}, {"parent_uuid", uuidText(QUuid::createUuid())}, {"x", 400.0},
                        {"y", 300.0}, {"scale", 0.5}},
            QJsonObject{{"text", "free"}, {"x", -50.0}, {"y", -60.0}, {"uuid", noteUuid}},
            QJsonObject{{"text", "title of a note"}, {"parent_uuid", noteUuid}, {"x", 7.0}, {"y", 8.0}},
        };
        QJsonObject manifest{{"version", 13}, {"items", QJsonArray{host}}, {"texts", texts}};
        if (companionTitles)
            manifest.insert("companion_titles", true);
        const QString file = dir.filePath(QStringLiteral("stored-%1-%2.crv").arg(loader).arg(companionTitles));
        QVERIFY(writeProjectFile(file, manifest, {{0, pattern.png}}));

        ImageCanvas target;
        QVERIFY(loadWith(Loader(loader), file, target));
        const std::vector<MovableTextItem *> notes = boardItemsOf<MovableTextItem>(target);
        QCOMPARE(notes.size(), size_t(4));
        MovableTextItem *title = nullptr;
        for (MovableTextItem *note : notes) {
            if (note->toPlainText() == QLatin1String("title"))
                title = note;
            else
                QVERIFY2(!note->isTitle && !note->host, qPrintable(note->toPlainText()));
        }
        QVERIFY(title);
        QVERIFY(title->isTitle);
        QCOMPARE(title->hostImage(), boardImages(target).front());
        QCOMPARE(boardImages(target).front()->attachedTitles, std::vector<MovableTextItem *>{title});
        QCOMPARE(title->scale(), scale);
        QCOMPARE(title->rotation(), rotation);
        // Attaching moves nothing: the title stays at its stored place.
        QCOMPARE(title->pos(), QPointF(30, -15));
        // The orphan stays where it was stored; the note named as a host is refused.
        for (MovableTextItem *note : notes) {
            if (note->toPlainText() == QLatin1String("orphan"))
                QCOMPARE(note->pos(), QPointF(400, 300));
        }
        QCOMPARE(target.lastLoadProblems.total(), 1);
    }

    // Note HTML may name any file as an image: the device that never ends, a FIFO that
    // blocks its reader, an image on the disk. The loaders read none of them.
    void htmlNamingFilesReadsNothing_data() { addBothLoaderRows(); }
    void htmlNamingFilesReadsNothing()
    {
        QFETCH(int, loader);
        const QString fifo = dir.filePath(QStringLiteral("pipe-%1").arg(loader));
        FifoWatch watch(fifo);
        QVERIFY(watch.created());
        const QString picture = dir.filePath(QStringLiteral("picture-%1.png").arg(loader));
        {
            QFile out(picture);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(losslessPattern(QSize(400, 300), 5).png);
        }
        const QString html = QStringLiteral("<p>zero <img src=\"/dev/zero\"> pipe <img src=\"%1\"> file "
                                            "<img src=\"file://%2\"> picture <img src=\"%2\"></p>"
                                            "<table background=\"%1\"><tr><td>cell</td></tr></table>")
                                 .arg(fifo, picture);
        const QJsonObject manifest{{"version", 13},
                                   {"companion_titles", true},
                                   {"texts", QJsonArray{QJsonObject{{"html", html}, {"text", "zero pipe file picture"}}}}};
        const QString file = dir.filePath(QStringLiteral("files-%1.crv").arg(loader));
        QVERIFY(writeProjectFile(file, manifest, {}));

        ImageCanvas target;
        const bool loaded = loadWith(Loader(loader), file, target);
        const std::vector<MovableTextItem *> notes = boardItemsOf<MovableTextItem>(target);
        // Paint it too, as the overlay and the GPU raster do.
        if (!notes.empty())
            notes.front()->renderToImage(1.0);
        QVERIFY(!watch.finish());
        QVERIFY(loaded);
        QCOMPARE(notes.size(), size_t(1));
        QVERIFY(notes.front()->toPlainText().startsWith(QLatin1String("zero")));
        // The picture of 400 x 300 was not laid out either.
        QVERIFY2(notes.front()->bounds.height() < 150, qPrintable(QString::number(notes.front()->bounds.height())));
    }

    // A copied image takes its title along; the paste attaches the new title to the new
    // image at the same offset, with new ids.
    void copiedTitleFollowsItsHostThroughTheFragment()
    {
        ImageCanvas source;
        MovableImageItem *host = addPatternImage(source, QSize(80, 60), 6, QPointF(50, 50));
        host->setRotation(20);
        MovableTextItem *title = addTitle(source, host, QStringLiteral("Copied title"), QStringLiteral("right"));
        title->setPos(title->pos() + QPointF(5, -5)); // moved by the user
        const CrvFragment::Fragment fragment =
            CrvFragment::fromSelection({}, {host}, host->sceneBoundingRect().center());
        QCOMPARE(fragment.data.texts.size(), qsizetype(1));
        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(CrvFragment::encode(fragment));
        QVERIFY(decoded);

        ImageCanvas target;
        const CrvFragment::Pasted pasted =
            CrvFragment::materialize(&target, decoded->data, QPointF(1000, 1000) - decoded->center);
        MovableImageItem *newHost = nullptr;
        MovableTextItem *newTitle = nullptr;
        for (MovableImageItem *item : pasted.items) {
            if (auto *text = dynamic_cast<MovableTextItem *>(item))
                newTitle = text;
            else
                newHost = item;
        }
        QVERIFY(newHost && newTitle);
        QCOMPARE(newTitle->hostImage(), newHost);
        QCOMPARE(newHost->attachedTitles, std::vector<MovableTextItem *>{newTitle});
        QVERIFY(newTitle->uuid != title->uuid);
        QVERIFY(newHost->uuid != host->uuid);
        QVERIFY(newTitle->userPositioned);
        QCOMPARE(newTitle->titleAlignment, QStringLiteral("right"));
        QVERIFY(QLineF(newTitle->titleOffset, title->titleOffset).length() < 1e-6);
        QVERIFY(pasted.titleLinks.empty()); // its host came along
    }
};

CORVANA_TEST_MAIN(TestTextSave)
#include "tst_textsave.moc"
