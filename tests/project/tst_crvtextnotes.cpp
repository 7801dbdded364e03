/*
 * Checks that text notes keep their content and settings when a board is saved and reopened, and
 * when a note is turned into JSON and back. Data rows pair a way of writing with a way of loading;
 * helpers then pick the one note and the one image off the resulting canvas for comparison. The
 * load helper hides the difference between a load that is over on return and one that goes on in
 * the event loop, so the same checks serve both. Other cases read hand-built manifests and JSON
 * objects to pin down what happens when keys are absent.
 */
#include "TestMain.h"

#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/TextPreferences.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/ItemJson.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace corvana::test;

namespace {

// Aborts the whole run through qFatal if the file cannot be opened or is written short, so callers
// need no check of their own. It hands the path back so that creating a file and naming it fit in
// one expression.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The board's items bottom-most first.
std::vector<MovableImageItem *> boardItems(ImageCanvas &canvas)
{
    std::vector<MovableImageItem *> items;
    // A scene may hold other graphics items as well, and the cast drops them. Notes pass it too,
    // because MovableTextItem derives from MovableImageItem; callers tell the two apart with
    // isTextItem().
    for (QGraphicsItem *item : canvas.scene->items(Qt::AscendingOrder)) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    return items;
}

// Returns null both when the board has no note and when it has more than one, so a non-null result
// also proves that the note was not duplicated.
MovableTextItem *onlyNote(ImageCanvas &canvas)
{
    MovableTextItem *note = nullptr;
    for (MovableImageItem *item : boardItems(canvas)) {
        if (item->isTextItem()) {
            if (note)
                return nullptr;
            // The static_cast relies on isTextItem() being true only for MovableTextItem objects.
            note = static_cast<MovableTextItem *>(item);
        }
    }
    return note;
}

// Counterpart of onlyNote: notes are skipped, and null means no image or several.
MovableImageItem *onlyImage(ImageCanvas &canvas)
{
    MovableImageItem *image = nullptr;
    for (MovableImageItem *item : boardItems(canvas)) {
        if (!item->isTextItem()) {
            if (image)
                return nullptr;
            image = item;
        }
    }
    return image;
}

// Returns true as soon as the canvas has no load session, at once if there was none to begin with,
// and false if one is still there after 60 seconds. It says nothing about whether the load
// succeeded.
bool waitForLoadEnd(ImageCanvas &canvas)
{
    QDeadlineTimer deadline(60000);
    // qWait keeps the event loop running between polls, which a load that proceeds through events
    // needs in order to advance.
    while (canvas.loadSession && !deadline.hasExpired())
        QTest::qWait(10);
    return !canvas.loadSession;
}

enum class Loader { Blocking, Progressive };

bool loadWith(Loader loader, const QString &path, ImageCanvas &canvas)
{
    if (loader == Loader::Blocking)
        return CrvFormat::load(path, &canvas, {});
    // The wait is reached only if opening succeeded; otherwise the absent session would look like
    // a finished load.
    return openProgressive(path, &canvas) && waitForLoadEnd(canvas);
}

// Selects the save path under test. Incremental needs an existing project, so its branch runs a
// full save first.
enum class Writer { Full, Incremental, Snapshot };

} // namespace

class TestCrvTextNotes : public QObject
{
    Q_OBJECT
private:
    // Shared by every test and data row of the class, so file names carry the row's tag to keep
    // the cases apart. The folder is deleted with the test object.
    QTemporaryDir dir;

private slots:
    // Crosses each writer with each loader. The tags also become file names, so they must stay
    // unique and free of path separators.
    void importedNoteSurvivesSaveAndLoad_data()
    {
        QTest::addColumn<Writer>("writer");
        QTest::addColumn<Loader>("loader");
        QTest::newRow("full, blocking") << Writer::Full << Loader::Blocking;
        QTest::newRow("full, progressive") << Writer::Full << Loader::Progressive;
        QTest::newRow("incremental, blocking") << Writer::Incremental << Loader::Blocking;
        QTest::newRow("incremental, progressive") << Writer::Incremental << Loader::Progressive;
        QTest::newRow("backup snapshot, blocking") << Writer::Snapshot << Loader::Blocking;
        QTest::newRow("backup snapshot, progressive") << Writer::Snapshot << Loader::Progressive;
    }

    void importedNoteSurvivesSaveAndLoad()
    {
        QFETCH(Writer, writer);
        QFETCH(Loader, loader);
        // Turns a tag into a file name stem, for example "full, blocking" into "full-blocking".
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"));
        const QString notePath = writeFile(dir.filePath(tag + "-note.txt"), "Reference notes\nsecond line — ünïcode");
        const QString imagePath = writeFile(dir.filePath(tag + "-photo.png"), encodeImage(patternImage(QSize(40, 30)), "png"));
        const QString project = dir.filePath(tag + ".crv");

        ImageCanvas source;
        source.importDroppedUrls({QUrl::fromLocalFile(notePath), QUrl::fromLocalFile(imagePath)}, QPointF(10, 10));
        MovableTextItem *note = onlyNote(source);
        MovableImageItem *image = onlyImage(source);
        QVERIFY(note && image);
        QCOMPARE(note->sourcePath, notePath);
        // The values from here on are deliberately particular, so a field that is dropped on
        // saving or ignored on loading shows up as a mismatch below.
        note->setPos(-120.5, 75.25);
        note->setScale(1.75);
        note->setBackgroundColor(QColor(10, 20, 30, 200));
        note->setWrapWidth(140);
        note->setWrapEnabled(true);
        const QString noteUuid = note->uuid.toString(QUuid::WithoutBraces);

        switch (writer) {
        case Writer::Full:
            QVERIFY(CrvFormat::saveFull(project, &source, {}, nullptr));
            break;
        case Writer::Incremental:
            // The first save writes the note where it was; the update must move it.
            note->setPos(0, 0);
            QVERIFY(CrvFormat::saveFull(project, &source, {}, nullptr));
            note->setPos(-120.5, 75.25);
            QVERIFY(CrvFormat::saveIncremental(project, &source, {}, nullptr));
            break;
        case Writer::Snapshot:
            // This path writes from data captured beforehand instead of from the canvas itself.
            QVERIFY(CrvFormat::writeSnapshot(project, CrvFormat::captureSaveData(&source), QStringLiteral("crv_autoback_worker")));
            break;
        }

        // Looks at the stored manifest before any loader runs: the note must be under "texts" and
        // only the image under "items", so a note that was also stored as an image would fail
        // here.
        const QJsonArray texts = readManifest(project).value(QStringLiteral("texts")).toArray();
        QCOMPARE(texts.size(), 1);
        QCOMPARE(readManifest(project).value(QStringLiteral("items")).toArray().size(), 1);

        ImageCanvas loaded;
        QVERIFY(loadWith(loader, project, loaded));
        MovableTextItem *back = onlyNote(loaded);
        QVERIFY(back);
        QVERIFY(onlyImage(loaded));
        QCOMPARE(back->toPlainText(), note->toPlainText());
        QCOMPARE(back->sourcePath, notePath);
        QCOMPARE(back->pos(), QPointF(-120.5, 75.25));
        QCOMPARE(back->scale(), 1.75);
        QCOMPARE(back->uuid.toString(QUuid::WithoutBraces), noteUuid);
        // The expected stacking value comes from the manifest, not from the source note, so this
        // checks that the loader applies what was stored.
        QCOMPARE(back->zValue(), texts.at(0).toObject().value(QStringLiteral("z_index")).toDouble());
        QVERIFY(back->wrapEnabled);
        QCOMPARE(back->wrapWidth, 140.0);
        QCOMPARE(back->bgColor, QColor(10, 20, 30, 200));
        // Equal bounds show that text, wrapping and the other settings combine into the same
        // layout, beyond the fields compared one by one.
        QCOMPARE(back->boundingRect(), note->boundingRect());
        // The note must be attached to the preferences of the canvas it was loaded into. The
        // source canvas is still alive here, so a pointer to its preferences would be a different,
        // detectable address.
        QCOMPARE(back->preferences.data(), loaded.textPreferences);
        // The note was imported last, so it stays above the image.
        const auto order = boardItems(loaded);
        QCOMPARE(order.size(), size_t(2));
        QVERIFY(!order.front()->isTextItem());
        QVERIFY(order.back()->isTextItem());
    }

    void projectWithoutTextsStillLoads_data()
    {
        QTest::addColumn<Loader>("loader");
        QTest::newRow("blocking") << Loader::Blocking;
        QTest::newRow("progressive") << Loader::Progressive;
    }

    // The manifest has no "texts" key at all, and both loaders must take that as a board without
    // notes, not as a failure.
    void projectWithoutTextsStillLoads()
    {
        QFETCH(Loader, loader);
        const QString project = dir.filePath(QStringLiteral("old-%1.crv").arg(QTest::currentDataTag()));
        const EncodedPattern pattern = losslessPattern(QSize(32, 16));
        QJsonObject manifest;
        manifest.insert(QStringLiteral("version"), 12);
        // The entry's id 0 has to match the key 0 of the stored row below, or the image would have
        // no data to load.
        manifest.insert(QStringLiteral("items"), QJsonArray{imageEntry(0, QPointF(5, 6), QSize(32, 16))});
        QVERIFY(writeProjectFile(project, manifest, {{0, pattern.png}}));

        ImageCanvas loaded;
        QVERIFY(loadWith(loader, project, loaded));
        QCOMPARE(boardItems(loaded).size(), size_t(1));
        QVERIFY(onlyImage(loaded));
        QCOMPARE(onlyImage(loaded)->pos(), QPointF(5, 6));
    }

    void textObjectReadsWithDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("z");
        QTest::addColumn<bool>("links");
        QTest::addColumn<QString>("alignment");
        QTest::newRow("text only") << QByteArray(R"({"text":"plain"})") << "plain" << 1000000.0 << true << "center";
        // Each stored key here differs from its default: 3 against 1000000, false against true,
        // "left" against "center". A reader that ignored the keys would fail this row.
        QTest::newRow("stored keys") << QByteArray(R"({"text":"a","z_index":3,"links_enabled":false,"title_alignment":"left"})")
                                     << "a" << 3.0 << false << "left";
        // A file whose note carries only its HTML form keeps the words.
        QTest::newRow("html only") << QByteArray(R"({"html":"<p>from <b>html</b></p>"})") << "from html" << 1000000.0
                                   << true << "center";
        // Even an object without any keys must give a note, with empty text and the defaults,
        // instead of null.
        QTest::newRow("empty object") << QByteArray("{}") << "" << 1000000.0 << true << "center";
    }

    void textObjectReadsWithDefaults()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QFETCH(double, z);
        QFETCH(bool, links);
        QFETCH(QString, alignment);
        TextPreferences prefs;
        // The test owns the returned item, since no scene takes it. The preferences are declared
        // first so that they outlive the item pointing to them.
        std::unique_ptr<MovableTextItem> item(readText(QJsonDocument::fromJson(json).object(), &prefs));
        QVERIFY(item);
        QCOMPARE(item->toPlainText(), text);
        QCOMPARE(item->zValue(), z);
        QCOMPARE(item->linksEnabled, links);
        QCOMPARE(item->titleAlignment, alignment);
        // No data row sets the keys behind these last checks, so their expected defaults are the
        // same for every row and need no column.
        QCOMPARE(item->scale(), 1.0);
        QVERIFY(!item->wrapEnabled);
        QVERIFY(!item->bgColor.isValid());
        QVERIFY(item->sourcePath.isEmpty());
    }

    // Goes straight from writeText to readText without a project file or canvas, so a failure here
    // points to the JSON conversion and not to saving or loading.
    void writtenObjectRoundTrips()
    {
        MovableTextItem note(QStringLiteral("round trip"));
        note.setPos(3, 4);
        note.setRotation(30);
        note.setOpacity(0.5);
        // Set away from the default on purpose: if the key were lost, the note would read back
        // with links enabled. The same goes for the "right" alignment, which would fall back to
        // "center".
        note.setLinksEnabled(false);
        note.titleAlignment = QStringLiteral("right");
        note.userPositioned = true;
        const QJsonObject obj = writeText(&note);
        // Unset values are left out instead of being written as empty ones; reading an object
        // without these keys gives an empty path and an invalid colour, so nothing is lost.
        QVERIFY(!obj.contains(QStringLiteral("source_path")));
        QVERIFY(!obj.contains(QStringLiteral("bg_color")));
        QVERIFY(!obj.value(QStringLiteral("html")).toString().isEmpty());

        // Also covers reading a note without any preferences object.
        std::unique_ptr<MovableTextItem> back(readText(obj, nullptr));
        QCOMPARE(back->toPlainText(), QStringLiteral("round trip"));
        QCOMPARE(back->pos(), QPointF(3, 4));
        QCOMPARE(back->rotation(), 30.0);
        QCOMPARE(back->opacity(), 0.5);
        QCOMPARE(back->uuid, note.uuid);
        QVERIFY(!back->linksEnabled);
        QCOMPARE(back->titleAlignment, QStringLiteral("right"));
        QVERIFY(back->userPositioned);
    }
};

CORVANA_TEST_MAIN(TestCrvTextNotes)
#include "tst_crvtextnotes.moc"
