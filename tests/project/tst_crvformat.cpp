/*
 * Checks the project file writers against real SQLite files on disk. A typical test fills a canvas
 * with generated images, saves it through CrvFormat, then reads the file back with SQL queries,
 * the manifest helpers or the loader and compares that with the canvas. The first save to a path
 * creates the file and later ones can update it in place, so tests of row changes save once,
 * install recording triggers, alter the board and save again. The canvas, the temporary folder,
 * the document palette and the image format setting are shared state that is reset before each
 * test. Small tmpfs mounts stand in for full and read-only disks.
 */
#include "TestMain.h"

#include "TestImages.h"
#include "ProjectTestLoader.h"
#include "TmpfsMount.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/StackingOrder.h"
#include "project/CrvFormat.h"
#include "widgets/DocumentPalette.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using namespace corvana::test;

namespace {

// A file that cannot be opened gives the same empty array as an empty file. Callers take the first
// reading right after a verified write, so a file that vanishes later shows up as a difference.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A photo as an import makes it: pixels plus the file's own bytes.
MovableImageItem *addPhoto(ImageCanvas *canvas, QSize size, int seed, const char *format = "jpg")
{
    const QImage pixels = patternImage(size, seed);
    auto *item = new MovableImageItem(pixels);
    // The item keeps the unencoded pixels beside the encoded bytes. For jpg the two differ
    // slightly because the encoding is lossy, so tests that compare a photo's pixels after a
    // reload ask for png.
    item->setEncodedSource(encodeImage(pixels, format), QString::fromLatin1(format));
    // The seed picks the pattern and also the stacking height: a photo with seed 30 lies above one
    // with seed 10, whatever order they were added in.
    item->setZValue(seed);
    canvas->addItem(item);
    return item;
}

// A photo of noise stored as PNG: its bytes take as much room in the file as its pixels.
MovableImageItem *addNoisePhoto(ImageCanvas *canvas, QSize size, int seed)
{
    const QImage pixels = noiseImage(size, quint32(seed + 1));
    auto *item = new MovableImageItem(pixels);
    item->setEncodedSource(encodeImage(pixels, "png"), QStringLiteral("png"));
    // Places the photos side by side with a gap of 10: with a width of 300, seed 2 lands at x = 2
    // * 310 = 620.
    item->setPos(seed * (size.width() + 10), 0);
    item->setZValue(seed);
    canvas->addItem(item);
    return item;
}

// Pixels without encoded bytes (a paste, an edit).
MovableImageItem *addPixels(ImageCanvas *canvas, const QImage &pixels, double z = 0)
{
    // No encoded source is set, so a save has to encode the pixels itself. Where the preference
    // asks for source bytes, such an item is expected to end up as png.
    auto *item = new MovableImageItem(pixels);
    item->setZValue(z);
    canvas->addItem(item);
    return item;
}

// The manifest stores uuids without braces, so this text can be compared directly with an item's
// "uuid" value.
QString uuidOf(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

// Image-row writes, recorded by triggers the test puts into the file.
bool installAudit(const QString &path)
{
    // The triggers refer to the images table, so a save must have created the file first. They
    // live inside the file: a save that updates it in place is recorded, while a full rewrite
    // would replace the file and lose both triggers and audit table.
    return execStatements(path, {
        QStringLiteral("CREATE TABLE audit (what TEXT, row INTEGER)"),
        QStringLiteral("CREATE TRIGGER audit_i AFTER INSERT ON images BEGIN INSERT INTO audit VALUES ('insert', NEW.id); END"),
        QStringLiteral("CREATE TRIGGER audit_u AFTER UPDATE ON images BEGIN INSERT INTO audit VALUES ('update', NEW.id); END"),
        QStringLiteral("CREATE TRIGGER audit_d AFTER DELETE ON images BEGIN INSERT INTO audit VALUES ('delete', OLD.id); END"),
        // Free pages that only a VACUUM gives back.
        QStringLiteral("CREATE TABLE junk (b BLOB)"),
        QStringLiteral("INSERT INTO junk VALUES (zeroblob(200000))"),
        QStringLiteral("DROP TABLE junk"),
    });
}

QStringList auditLog(const QString &path)
{
    // group_concat over no rows gives NULL, which reads as an empty string; it is turned into an
    // empty list here because splitting it would give a list with one empty entry. Rows (update,
    // 1) and (delete, 2) become "update 1, delete 2" and then two entries.
    const QVariant log = queryValue(path, QStringLiteral("SELECT group_concat(what || ' ' || row, ', ') FROM audit"));
    return log.toString().isEmpty() ? QStringList() : log.toString().split(QStringLiteral(", "));
}

int freePages(const QString &path)
{
    // Counts the pages SQLite holds in the file without using them. Deleting rows or tables raises
    // the number and a VACUUM brings it to 0, which is how the tests tell whether a file was
    // compacted.
    return queryValue(path, QStringLiteral("PRAGMA freelist_count")).toInt();
}

// Collects each progress report in the order it arrives. The callback captures this object by
// pointer, so the log has to stay in place until the save has returned.
struct ProgressLog
{
    QList<std::tuple<SavePhase, int, int>> reports;
    SaveProgressCallback callback()
    {
        return [this](SavePhase phase, int done, int total) { reports.append({phase, done, total}); };
    }
};

QStringList filesIn(const QString &folder)
{
    // Hidden files are included so that a leftover temporary file with a leading dot is noticed
    // too. Sorting by name lets callers compare with a fixed list. Subfolders are not listed.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Looks the row up by uuid in the manifest, so it gives the number the file holds now, whatever
// the item itself remembers. An item the manifest does not name gives -1, which is no valid row
// since numbering starts at 0.
int imageIdOf(const QString &path, const MovableImageItem *item)
{
    for (const QJsonValue &value : readManifest(path).value("items").toArray()) {
        if (value.toObject().value("uuid").toString() == uuidOf(item))
            return value.toObject().value("image_id").toInt();
    }
    return -1;
}

// Opens `path` with the program's loader and compares everything the writers store with
// the board of `original`: items in stacking order with their placement, flags, names
// and pixels, their groups, the document palette and the zoom.
void expectSameBoard(ImageCanvas *original, const QString &path)
{
    // The palette belongs to no canvas, so it would still hold the right colours if the loader
    // ignored it. It is copied and cleared first, so that equality below proves the colours came
    // from the file.
    const QList<QColor> palette = documentPalette();
    clearDocumentPalette();
    ImageCanvas loaded;
    loaded.resize(800, 600);
    QVERIFY(CrvFormat::load(path, &loaded, {}));
    QCOMPARE(documentPalette(), palette);
    // m11 is the horizontal scale of the view's transform, which is the zoom as long as the view
    // is not rotated.
    QCOMPARE(loaded.transform().m11(), original->transform().m11());

    // Keeps the images and drops other scene items, groups among them. A group is therefore
    // compared through its member images, further down.
    const auto imagesOf = [](ImageCanvas *canvas) {
        std::vector<MovableImageItem *> images;
        for (QGraphicsItem *item : sceneItemsBottomUp(canvas->scene)) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                images.push_back(image);
        }
        return images;
    };
    const std::vector<MovableImageItem *> before = imagesOf(original);
    const std::vector<MovableImageItem *> after = imagesOf(&loaded);
    // The macros return from this function on a failure, so the loop below is not reached with
    // lists of different length. They do not end the calling test, which has to ask for the
    // failure itself if it wants to stop.
    QCOMPARE(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        const MovableImageItem *a = before[i];
        const MovableImageItem *b = after[i];
        QCOMPARE(b->uuid, a->uuid);
        QCOMPARE(b->pos(), a->pos());
        QCOMPARE(b->scale(), a->scale());
        QCOMPARE(b->rotation(), a->rotation());
        QCOMPARE(b->opacity(), a->opacity());
        QCOMPARE(b->flippedH, a->flippedH);
        QCOMPARE(b->flippedV, a->flippedV);
        QCOMPARE(b->isVisible(), a->isVisible());
        QCOMPARE(b->greyscale, a->greyscale);
        QCOMPARE(b->sourcePath, a->sourcePath);
        QCOMPARE(b->exportName, a->exportName);
        QCOMPARE(b->fullSize, a->fullSize);
        // The scene transform combines the item's own placement with that of its group, so a group
        // restored wrongly shows here even when the item's own values match.
        QCOMPARE(b->sceneTransform(), a->sceneTransform());
        // Both sides are brought to one pixel format, since a decoder may hand back the same
        // colours in another layout and QImage would then compare as different.
        QCOMPARE(b->pixels.convertToFormat(QImage::Format_RGBA8888), a->pixels.convertToFormat(QImage::Format_RGBA8888));
        const GroupItem *groupA = GroupItem::fromItem(a->parentItem());
        const GroupItem *groupB = GroupItem::fromItem(b->parentItem());
        // Membership is compared before the group's values, so groupB is known to be set whenever
        // groupA is.
        QCOMPARE(groupB != nullptr, groupA != nullptr);
        if (groupA) {
            QCOMPARE(groupB->uuid, groupA->uuid);
            QCOMPARE(groupB->sceneTransform(), groupA->sceneTransform());
            QCOMPARE(groupB->extent, groupA->extent);
        }
    }
}

} // namespace

class TestCrvFormat : public QObject
{
    Q_OBJECT
private:
    // One folder serves the whole run. init() empties it of files but leaves subfolders alone, so
    // a test that makes a subfolder has to remove it itself.
    QTemporaryDir dir;
    std::unique_ptr<ImageCanvas> canvas;

    QString path(const QString &name = QStringLiteral("board.crv")) const { return dir.filePath(name); }

private slots:
    void init()
    {
        // A test that sets a save format leaves it in the settings. Removing it here makes the
        // next test start from the default again.
        QSettings().remove(QStringLiteral("imageSaveFormat"));
        clearDocumentPalette();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(800, 600);
        for (const QString &name : filesIn(dir.path()))
            QFile::remove(dir.filePath(name));
    }
    // Destroys the canvas after each test, also one that failed or was skipped half way, so no
    // items carry over. Item pointers a test obtained are invalid from here on.
    void cleanup() { canvas.reset(); }

    void layoutJournalModeAndManifestKeysAreExact()
    {
        addPhoto(canvas.get(), QSize(64, 48), 1);
        SaveError error;
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, &error));
        QCOMPARE(error.kind, quint8(SaveError::None));
        // sqlite_master keeps the text of a CREATE statement as it was written, so the run of
        // spaces after "images" and "gifs" in the next checks is part of what is compared.
        QCOMPARE(queryValue(path(), "SELECT sql FROM sqlite_master WHERE name = 'manifest'").toString(),
                 QStringLiteral("CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"));
        QCOMPARE(queryValue(path(), "SELECT sql FROM sqlite_master WHERE name = 'images'").toString(),
                 QStringLiteral("CREATE TABLE images   (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, format TEXT NOT NULL)"));
        QCOMPARE(queryValue(path(), "SELECT sql FROM sqlite_master WHERE name = 'gifs'").toString(),
                 QStringLiteral("CREATE TABLE gifs     (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)"));
        // Three tables and nothing else: an INTEGER PRIMARY KEY is the rowid itself, so SQLite
        // adds no index entry for it.
        QCOMPARE(queryValue(path(), "SELECT count(*) FROM sqlite_master").toInt(), 3);
        // WAL mode is recorded in the database file and would be reported here when the file is
        // opened again, so "delete" shows the saved file needs no companion file.
        QCOMPARE(queryValue(path(), "PRAGMA journal_mode").toString(), QStringLiteral("delete"));

        const QString text = queryValue(path(), "SELECT data FROM manifest WHERE id = 1").toString();
        // Compact JSON has no line breaks and no space after the colon that follows a key.
        QVERIFY(!text.contains(QLatin1Char('\n')) && !text.contains(QStringLiteral("\": ")));
        const QJsonObject manifest = readManifest(path());
        // QJsonObject returns its keys sorted, so the expected list is alphabetical and says
        // nothing about an order of writing.
        QStringList keys = manifest.keys();
        QCOMPARE(keys, QStringList({"arrows", "companion_titles", "gifs", "groups", "image_format", "items",
                                    "palette_colors", "saved_views", "shapes", "strokes", "tables", "texts",
                                    "version", "view_state"}));
        QCOMPARE(manifest.value("version").toInt(), 13);
        QCOMPARE(manifest.value("image_format").toString(), QStringLiteral("source"));
        QCOMPARE(manifest.value("companion_titles").toBool(), true);
        QCOMPARE(manifest.value("saved_views").toObject(), QJsonObject());
        QCOMPARE(manifest.value("arrows").toArray(), QJsonArray());
        QCOMPARE(filesIn(dir.path()), QStringList({"board.crv"}));
    }

    void emptyBoardSavesEmptyArraysWithTwoReports()
    {
        ProgressLog log;
        QVERIFY(CrvFormat::save(path(), canvas.get(), log.callback(), nullptr));
        // With no images there is nothing to report between start and end, which leaves 0 of 1000
        // and 1000 of 1000.
        QCOMPARE(log.reports.size(), 2);
        QCOMPARE(log.reports.first(), std::make_tuple(SavePhase::Writing, 0, 1000));
        QCOMPARE(log.reports.last(), std::make_tuple(SavePhase::Finishing, 1000, 1000));
        const QJsonObject manifest = readManifest(path());
        for (const char *key : {"items", "gifs", "texts", "strokes", "shapes", "tables", "groups", "palette_colors"})
            QCOMPARE(manifest.value(key).toArray().size(), 0);
    }

    void boardRoundTripsItemForItem()
    {
        MovableImageItem *photo = addPhoto(canvas.get(), QSize(120, 80), 3);
        MovableImageItem *png = addPixels(canvas.get(), patternImage(QSize(40, 30), 9), 7);
        MovableImageItem *below = addPhoto(canvas.get(), QSize(50, 50), 2, "png");
        // Overrides the height 2 that came from the seed. The check after loading that the height
        // is still below -100 makes sure negative heights survive and are not renumbered from
        // zero.
        below->setZValue(-250);
        photo->setPos(10.5, -20.25);
        photo->setScale(0.5);
        photo->setRotation(12.5);
        photo->setFlippedV(true);
        photo->setOpacity(0.6);
        png->setFlippedH(true);
        png->setVisible(false);
        png->setPos(300, 40);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->setPos(100, 100);
        group->addItem(photo);
        group->addItem(png);
        group->setRotation(15);
        group->setScale(1.25);
        // Lays the group out before the save, so the extent and transforms compared after loading
        // are the ones that were written.
        group->relayoutNow();
        addDocumentColor(QColor(10, 20, 30, 128));
        addDocumentColor(QColor(Qt::yellow));
        canvas->setViewState(250.0, -75.0, 2.0);

        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        const QJsonObject manifest = readManifest(path());
        // Images inside a group are listed among the items as well, so two grouped ones and one
        // loose one make three.
        QCOMPARE(manifest.value("items").toArray().size(), 3);

        clearDocumentPalette();
        ImageCanvas loaded;
        loaded.resize(800, 600);
        QVERIFY(loadProject(path(), &loaded));

        // Loading creates new objects, so originals and copies are matched by uuid, and the two
        // stacking orders are compared as lists of uuids.
        QHash<QUuid, MovableImageItem *> byUuid;
        std::vector<QUuid> loadedOrder;
        for (QGraphicsItem *item : sceneItemsBottomUp(loaded.scene)) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
                byUuid.insert(image->uuid, image);
                loadedOrder.push_back(image->uuid);
            }
        }
        std::vector<QUuid> originalOrder;
        for (QGraphicsItem *item : sceneItemsBottomUp(canvas->scene)) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                originalOrder.push_back(image->uuid);
        }
        QCOMPARE(loadedOrder, originalOrder);

        for (MovableImageItem *original : {photo, png, below}) {
            MovableImageItem *copy = byUuid.value(original->uuid);
            // A uuid that was not loaded gives a null pointer from the hash, so this has to come
            // before the first use of copy.
            QVERIFY(copy);
            QCOMPARE(copy->pos(), original->pos());
            QCOMPARE(copy->scale(), original->scale());
            QCOMPARE(copy->rotation(), original->rotation());
            QCOMPARE(copy->opacity(), original->opacity());
            QCOMPARE(copy->flippedH, original->flippedH);
            QCOMPARE(copy->flippedV, original->flippedV);
            QCOMPARE(copy->isVisible(), original->isVisible());
            QCOMPARE(copy->fullSize, original->fullSize);
            QCOMPARE(GroupItem::fromItem(copy->parentItem()) != nullptr, original->parentItem() != nullptr);
            QCOMPARE(copy->sceneTransform(), original->sceneTransform());
        }
        QVERIFY(byUuid.value(below->uuid)->zValue() < -100);
        // Lossless rows give the same pixels back.
        QCOMPARE(byUuid.value(png->uuid)->pixels, png->pixels);
        // The photo was stored as jpg, so its format is checked here and its pixels are not
        // compared; decoding them would not give the original pattern exactly.
        QCOMPARE(byUuid.value(photo->uuid)->encodedFormat, QStringLiteral("jpg"));

        GroupItem *loadedGroup = GroupItem::fromItem(byUuid.value(photo->uuid)->parentItem());
        QCOMPARE(loadedGroup->uuid, group->uuid);
        QCOMPARE(loadedGroup->rotation(), 15.0);
        QCOMPARE(loadedGroup->scale(), 1.25);
        QCOMPARE(loadedGroup->extent, group->extent);

        QCOMPARE(documentPalette(), QList<QColor>({QColor(10, 20, 30, 128), QColor(Qt::yellow)}));
        // Compares the packed value as well, which includes the alpha of 128. The palette was
        // cleared before loading, so the colour can have come from the file only.
        QCOMPARE(documentPalette().first().rgba(), QColor(10, 20, 30, 128).rgba());
        QCOMPARE(loaded.transform().m11(), 2.0);
        const QPointF centre = loaded.mapToScene(loaded.viewport()->rect().center());
        // The view's centre is an integer pixel, and at zoom 2 one pixel covers half a scene unit.
        // A tolerance of 1.0 absorbs that rounding around the saved centre of (250, -75).
        QVERIFY(qAbs(centre.x() - 250.0) <= 1.0 && qAbs(centre.y() + 75.0) <= 1.0);
    }

    void rowIdsFollowTheStackingOrder()
    {
        // The photos are added top, bottom, middle, so an order of insertion cannot pass for the
        // stacking order.
        MovableImageItem *top = addPhoto(canvas.get(), QSize(20, 20), 30);
        MovableImageItem *bottom = addPhoto(canvas.get(), QSize(20, 20), 10);
        MovableImageItem *middle = addPhoto(canvas.get(), QSize(20, 20), 20);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        const QJsonArray items = readManifest(path()).value("items").toArray();
        QCOMPARE(items.size(), 3);
        const MovableImageItem *expected[] = {bottom, middle, top};
        for (int i = 0; i < 3; ++i) {
            // In a new file row ids count from 0 and z_index from 1, both from the bottom up. The
            // photo with seed 10 gets id 0 and z_index 1, the one with seed 30 gets id 2 and
            // z_index 3.
            QCOMPARE(items.at(i).toObject().value("image_id").toInt(), i);
            QCOMPARE(items.at(i).toObject().value("uuid").toString(), uuidOf(expected[i]));
            QCOMPARE(items.at(i).toObject().value("z_index").toInt(), i + 1);
        }
        QCOMPARE(readRows(path(), "images").keys().size(), 3);
    }

    void storedBytesFollowThePreference_data()
    {
        // Preferences are matched exactly: "png" and "tif" force a format, and other values, "PNG"
        // and "tiff" included, behave like "source". Pixels without source bytes have nothing to
        // keep, so "source" falls back to png for them. A null preference means the setting is not
        // written at all.
        QTest::addColumn<QString>("preference");
        QTest::addColumn<bool>("withSourceBytes");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("sourceBytesKept");
        QTest::newRow("jpeg, default") << QString() << true << "jpg" << true;
        QTest::newRow("jpeg, source") << "source" << true << "jpg" << true;
        QTest::newRow("jpeg, png") << "png" << true << "png" << false;
        QTest::newRow("jpeg, tif") << "tif" << true << "tif" << false;
        QTest::newRow("jpeg, PNG is read as source") << "PNG" << true << "jpg" << true;
        QTest::newRow("jpeg, tiff is read as source") << "tiff" << true << "jpg" << true;
        QTest::newRow("pixels only, source") << "source" << false << "png" << false;
        QTest::newRow("pixels only, png") << "png" << false << "png" << false;
        QTest::newRow("pixels only, tif") << "tif" << false << "tif" << false;
    }
    void storedBytesFollowThePreference()
    {
        QFETCH(QString, preference);
        QFETCH(bool, withSourceBytes);
        QFETCH(QString, format);
        QFETCH(bool, sourceBytesKept);
        if (!preference.isNull())
            QSettings().setValue("imageSaveFormat", preference);
        MovableImageItem *item = withSourceBytes ? addPhoto(canvas.get(), QSize(48, 32), 4)
                                                 : addPixels(canvas.get(), patternImage(QSize(48, 32), 4));
        // Taken before the save, because saving replaces the item's encoded bytes when it
        // re-encodes. For an item made of pixels alone this is empty and so differs from the
        // stored row.
        const QByteArray source = item->encodedBytes;
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        const QJsonObject obj = readManifest(path()).value("items").toArray().first().toObject();
        QCOMPARE(obj.value("source_format").toString(), format);
        const QByteArray row = readRows(path(), "images").value(obj.value("image_id").toInt());
        QCOMPARE(row == source, sourceBytesKept);
        QCOMPARE(queryValue(path(), "SELECT format FROM images").toString(), format);
        // Re-encoded bytes become the item's source, so the next save keeps them.
        QCOMPARE(item->encodedBytes, row);
        QCOMPARE(item->encodedFormat, format);
        const QImage decoded = QImage::fromData(row);
        QCOMPARE(decoded.size(), QSize(48, 32));
        // png and tif rows decode to exactly the item's pixels; jpg is lossy, so its size is all
        // that is compared.
        if (format != QLatin1String("jpg"))
            QCOMPARE(decoded.convertToFormat(QImage::Format_RGBA8888), item->pixels);
    }

    void unchangedSecondSaveWritesOnlyTheManifest()
    {
        for (int i = 0; i < 3; ++i)
            addPhoto(canvas.get(), QSize(64, 64), i);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // Installed after the first save, so that only the second one is recorded.
        QVERIFY(installAudit(path()));
        // Makes sure there are free pages to begin with; otherwise the later check that no VACUUM
        // ran would have nothing to show.
        QVERIFY(freePages(path()) > 0);
        const QHash<int, QByteArray> before = readRows(path(), "images");
        // Placement is kept in the manifest, so a move must not touch any image row. It does not
        // matter which item comes first here, since the test later looks for any item at x = 17.
        canvas->scene->items().first()->moveBy(17, 0);

        ProgressLog log;
        SaveError error;
        QVERIFY(CrvFormat::save(path(), canvas.get(), log.callback(), &error));
        QCOMPARE(error.kind, quint8(SaveError::None));
        QCOMPARE(auditLog(path()), QStringList());
        QVERIFY(freePages(path()) > 0); // no VACUUM
        QCOMPARE(readRows(path(), "images"), before);
        // The audit table exists in this file alone, so finding it again proves the file was
        // updated in place and not replaced by a new one. Without this an empty log could also
        // mean a fresh file.
        QCOMPARE(queryValue(path(), "SELECT count(*) FROM sqlite_master WHERE name = 'audit'").toInt(), 1);
        QCOMPARE(log.reports.last(), std::make_tuple(SavePhase::Finishing, 1000, 1000));
        // The photos start at x = 0, so a stored x of 17 can come from the move alone and shows
        // that the manifest was written.
        bool moved = false;
        for (const QJsonValue &value : readManifest(path()).value("items").toArray())
            moved = moved || value.toObject().value("x").toDouble() == 17.0;
        QVERIFY(moved);
    }

    void rowChangesAreUpdatesInsertsAndDeletes()
    {
        // The seeds give the three photos rows 0, 1 and 2 in this order. After the changes row 1
        // is updated and row 2 deleted. The duplicate gets row 3, because a freed number is not
        // used again in the same save.
        MovableImageItem *kept = addPhoto(canvas.get(), QSize(64, 64), 1);
        MovableImageItem *edited = addPhoto(canvas.get(), QSize(64, 64), 2);
        MovableImageItem *removed = addPhoto(canvas.get(), QSize(64, 64), 3);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        QVERIFY(installAudit(path()));
        const QHash<int, QByteArray> before = readRows(path(), "images");

        // An edit in place: flagged, new pixels.
        edited->markPixelsEdited();
        edited->setSourceImage(patternImage(QSize(64, 64), 42));
        // The mark has to outlast the exchange of pixels, since the save reads it afterwards.
        QVERIFY(edited->pixelsEdited);
        // Taking the item off the canvas leaves the test as its owner, hence the delete.
        canvas->removeItem(removed);
        delete removed;
        auto *duplicate = new MovableImageItem(*kept);
        canvas->addItem(duplicate);

        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        QStringList log = auditLog(path());
        // The test is about which rows were written and not in which order, so the log is sorted
        // before the comparison.
        log.sort();
        QCOMPARE(log, QStringList({"delete 2", "insert 3", "update 1"}));
        QCOMPARE(freePages(path()), 0); // rows were deleted: the file was compacted
        // A committed save clears the mark; otherwise each later save would write the row again.
        QVERIFY(!edited->pixelsEdited);
        const QHash<int, QByteArray> after = readRows(path(), "images");
        QCOMPARE(after.value(0), before.value(0));
        QCOMPARE(QImage::fromData(after.value(1)).convertToFormat(QImage::Format_RGBA8888), edited->pixels);
        // The duplicate shares the photo's source bytes, and these are stored unchanged instead of
        // being encoded again.
        QCOMPARE(after.value(3), kept->encodedBytes);
    }

    // Deleting an image and saving compacts the file: its free pages go, it keeps its
    // permission bits, a symbolic link to it stays a link, nothing is left beside it, and
    // it opens as the board that was saved. The window's saves (with progress reports)
    // compact on a worker thread, the others in place.
    void deletingAnImageCompactsTheFile_data()
    {
        // The modes are octal permission bits. They differ from row to row, so a compacted file
        // that just took default permissions would not pass all of them.
        QTest::addColumn<bool>("reported");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<int>("mode");
        QTest::newRow("in place") << false << false << 0644;
        QTest::newRow("with progress reports") << true << false << 0644;
        QTest::newRow("private file") << true << false << 0600;
        QTest::newRow("group may write, in place") << false << false << 0664;
        QTest::newRow("through a symbolic link") << true << true << 0640;
    }
    void deletingAnImageCompactsTheFile()
    {
        QFETCH(bool, reported);
        QFETCH(bool, throughLink);
        QFETCH(int, mode);
        QDir(dir.path()).mkpath("real");
        // init() removes plain files only, so the subfolder is cleared here. The guard also runs
        // when a failed check returns early.
        const auto tidy = qScopeGuard([this] { QDir(path("real")).removeRecursively(); });
        // The file sits in a subfolder and the link outside it, so the listing of "real" shows
        // leftovers beside the file itself and not beside the link.
        const QString file = path("real/board.crv");
        const QString saved = throughLink ? path("link.crv") : file;
        std::vector<MovableImageItem *> images;
        for (int i = 0; i < 4; ++i)
            images.push_back(addNoisePhoto(canvas.get(), QSize(300, 300), i));
        QVERIFY(CrvFormat::save(file, canvas.get(), {}, nullptr));
        if (throughLink)
            QVERIFY(QFile::link(file, saved));
        // The mode is set after the first save, so it is the second save, the one that compacts,
        // that has to preserve it.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);
        const qint64 sizeBefore = QFileInfo(file).size();

        // images[1] still holds the old address after the delete; the vector must not be used for
        // that entry again.
        canvas->removeItem(images[1]);
        delete images[1];
        ProgressLog log;
        SaveError error;
        QVERIFY(CrvFormat::save(saved, canvas.get(), reported ? log.callback() : SaveProgressCallback(), &error));
        QCOMPARE(error.kind, quint8(SaveError::None));
        QCOMPARE(freePages(file), 0);
        QVERIFY2(QFileInfo(file).size() < sizeBefore, qPrintable(QString::number(QFileInfo(file).size())));
        struct stat info{};
        // lstat does not follow links, so the regular-file check below shows that the file itself
        // was not turned into a link.
        QVERIFY(::lstat(QFile::encodeName(file).constData(), &info) == 0);
        // The mask drops the file type and keeps the permission, set-id and sticky bits.
        QCOMPARE(int(info.st_mode & 07777), mode);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(filesIn(path("real")), QStringList{"board.crv"});
        if (throughLink) {
            QVERIFY(QFileInfo(saved).isSymLink());
            QCOMPARE(QFileInfo(saved).symLinkTarget(), file);
        }
        QCOMPARE(readRows(file, "images").size(), 3);
        expectSameBoard(canvas.get(), saved);
        if (reported) {
            // Starting at -1 lets the first report be 0. Equal values are allowed in a row, a step
            // back is not.
            int last = -1;
            for (const auto &[phase, done, total] : log.reports) {
                QVERIFY(done >= last);
                last = done;
            }
            QCOMPARE(log.reports.last(), std::make_tuple(SavePhase::Finishing, 1000, 1000));
        }
    }

    // With no room on the disk for the compacted copy, the save stands as committed: the
    // file keeps its free pages, no copy is left behind, and it opens as the saved board.
    void compactionWithoutRoomKeepsTheSavedFile_data()
    {
        QTest::addColumn<bool>("reported");
        QTest::newRow("in place") << false;
        QTest::newRow("with progress reports") << true;
    }
    void compactionWithoutRoomKeepsTheSavedFile()
    {
        QFETCH(bool, reported);
        // The 3.2 MB file and the 2.4 MB copy need 5.6 MB together, more than the 5 MB of this
        // disk, so the copy cannot be finished.
        TmpfsMount disk(5 * 1024 * 1024);
        // Mounting may be refused to the user who runs the tests. That says nothing about the
        // writers, so the test is skipped and not failed.
        if (!disk.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + disk.error()));
        const QString target = disk.filePath("board.crv");
        // Four images of about 0.8 MB: the file takes 3.2 MB, its compacted copy 2.4 MB more.
        std::vector<MovableImageItem *> images;
        for (int i = 0; i < 4; ++i)
            images.push_back(addNoisePhoto(canvas.get(), QSize(512, 512), i));
        QVERIFY(CrvFormat::save(target, canvas.get(), {}, nullptr));
        canvas->removeItem(images[0]);
        delete images[0];

        SaveError error;
        int reports = 0;
        const SaveProgressCallback progress = [&reports](SavePhase, int, int) { ++reports; };
        QVERIFY(CrvFormat::save(target, canvas.get(), reported ? progress : SaveProgressCallback(), &error));
        QCOMPARE(error.kind, quint8(SaveError::None));
        // Holds in both directions: reports arrived if a callback was given, and the counter
        // stayed at 0 if none was.
        QCOMPARE(reports > 0, reported);
        // The deleted image's pages are still in the file, which proves the compaction did not
        // happen although the save reports success without an error.
        QVERIFY(freePages(target) > 0);
        QCOMPARE(filesIn(disk.path()), QStringList({"board.crv"}));
        QCOMPARE(readRows(target, "images").size(), 3);
        expectSameBoard(canvas.get(), target);
    }

    void pixelChangeWithoutEditMarkIsStillSaved()
    {
        MovableImageItem *item = addPhoto(canvas.get(), QSize(32, 32), 1, "png");
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // New pixels, but nobody called markPixelsEdited.
        const QImage replaced = patternImage(QSize(32, 32), 77);
        item->setSourceImage(replaced);
        // If exchanging the pixels set the mark by itself, this test would only repeat the marked
        // case, so the absence of the mark is checked first.
        QVERIFY(!item->pixelsEdited);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // The only image has row 0, and the second save must update that row and not add another
        // one.
        const QByteArray row = readRows(path(), "images").value(0);
        QCOMPARE(QImage::fromData(row).convertToFormat(QImage::Format_RGBA8888), replaced);
        // And the stale bytes of the old pixels are never stored for the new ones.
        QCOMPARE(readManifest(path()).value("items").toArray().first().toObject().value("source_format").toString(),
                 QStringLiteral("png"));
    }

    void newRowsContinueAfterTheLargestOldId()
    {
        MovableImageItem *a = addPhoto(canvas.get(), QSize(16, 16), 1);
        MovableImageItem *b = addPhoto(canvas.get(), QSize(16, 16), 2);
        MovableImageItem *c = addPhoto(canvas.get(), QSize(16, 16), 3);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // Renumber the rows 0, 3, 7 as an older file might have them.
        QJsonObject manifest = readManifest(path());
        QJsonArray items = manifest.value("items").toArray();
        const int ids[] = {0, 3, 7};
        // Gives the manifest items, listed as 0, 1, 2, the new numbers 0, 3, 7. The SQL below
        // moves the image rows the same way, and both have to agree for the file to stay readable.
        for (int i = 0; i < 3; ++i) {
            QJsonObject obj = items.at(i).toObject();
            obj.insert("image_id", ids[i]);
            items.replace(i, obj);
        }
        manifest.insert("items", items);
        // The JSON text is pasted into a quoted SQL literal. That works as long as no name in the
        // manifest contains an apostrophe, which would end the literal early.
        QVERIFY(execStatements(path(), {"UPDATE images SET id = 7 WHERE id = 2", "UPDATE images SET id = 3 WHERE id = 1",
                                        "UPDATE manifest SET data = '"
                                            + QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact))
                                            + "' WHERE id = 1"}));
        // The rows now belong to the items only through the file: a fresh load would
        // remember them, so do the same here.
        for (MovableImageItem *item : {a, b, c})
            rememberStoredImageRow(item, path());
        MovableImageItem *added = addPhoto(canvas.get(), QSize(16, 16), 4);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        QList<int> rows = readRows(path(), "images").keys();
        std::sort(rows.begin(), rows.end());
        // The new row takes the largest id plus one, 7 + 1 = 8. Neither the gap at 1 nor the
        // number of rows, 3, decides it. The keys come from a hash without an order, hence the
        // sort.
        QCOMPARE(rows, QList<int>({0, 3, 7, 8}));
        for (const QJsonValue &value : readManifest(path()).value("items").toArray()) {
            if (value.toObject().value("uuid").toString() == uuidOf(added))
                QCOMPARE(value.toObject().value("image_id").toInt(), 8);
        }
    }

    void preferenceChangeRewritesOnlyRowsOfOtherFormats()
    {
        addPhoto(canvas.get(), QSize(32, 32), 1, "jpg");
        addPhoto(canvas.get(), QSize(32, 32), 2, "png");
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        QVERIFY(installAudit(path()));
        // Changed between the saves: the jpg in row 0 no longer fits the preference and is encoded
        // again, while row 1 is png already and must not be touched.
        QSettings().setValue("imageSaveFormat", "png");
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        QCOMPARE(auditLog(path()), QStringList({"update 0"}));
        QCOMPARE(queryValue(path(), "SELECT group_concat(format) FROM images ORDER BY id").toString(),
                 QStringLiteral("png,png"));
    }

    void fileWithoutReadableManifestIsRewrittenInFull_data()
    {
        // A row without statements stands for a file that is no database; its plainContent is then
        // written as it is.
        QTest::addColumn<QStringList>("statements");
        QTest::addColumn<QByteArray>("plainContent");
        QTest::newRow("manifest not JSON")
            << QStringList({"CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)",
                            "INSERT INTO manifest VALUES (1, 'not json')"})
            << QByteArray();
        QTest::newRow("no manifest row")
            << QStringList({"CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"}) << QByteArray();
        QTest::newRow("not a database") << QStringList() << QByteArray("just some text\n");
    }
    void fileWithoutReadableManifestIsRewrittenInFull()
    {
        QFETCH(QStringList, statements);
        QFETCH(QByteArray, plainContent);
        if (statements.isEmpty()) {
            // The file object closes at the end of this block, so the text is on disk before the
            // save opens the path.
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(plainContent);
        } else {
            QVERIFY(execStatements(path(), statements));
        }
        SaveError incremental;
        // The incremental writer returns false but sets no error. That means the file cannot be
        // updated in place and a full rewrite is due, unlike a failed statement, which reports an
        // error kind and a message.
        QVERIFY(!CrvFormat::saveIncremental(path(), canvas.get(), {}, &incremental));
        QCOMPARE(incremental.kind, quint8(SaveError::None));
        addPhoto(canvas.get(), QSize(16, 16), 1);
        SaveError error;
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, &error));
        QCOMPARE(readManifest(path()).value("items").toArray().size(), 1);
        QCOMPARE(filesIn(dir.path()), QStringList({"board.crv"}));
    }

    void failingStatementRollsBackAndReportsFailure()
    {
        MovableImageItem *edited = addPhoto(canvas.get(), QSize(32, 32), 1);
        addPhoto(canvas.get(), QSize(32, 32), 2);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // A stray row where the next new image would go makes its INSERT fail.
        QVERIFY(execStatements(path(), {"INSERT INTO images VALUES (2, x'00', 'png')"}));
        const QByteArray before = fileBytes(path());
        // The edited photo has row 0, so its UPDATE runs in the same transaction as the INSERT
        // that fails on id 2. Without the edit there would be nothing to roll back and the
        // comparison of the bytes would prove little.
        edited->markPixelsEdited();
        edited->setSourceImage(patternImage(QSize(32, 32), 50));
        addPhoto(canvas.get(), QSize(32, 32), 3);

        SaveError error;
        // Called directly, because save() would go on to a full rewrite and hide the failure.
        QVERIFY(!CrvFormat::saveIncremental(path(), canvas.get(), {}, &error));
        QCOMPARE(error.kind, quint8(SaveError::Other));
        QVERIFY(!error.message.isEmpty());
        QCOMPARE(fileBytes(path()), before); // the UPDATE before the failure was rolled back
        QVERIFY(edited->pixelsEdited);       // nothing was committed

        // The entry point falls back to a full rewrite, which replaces the file.
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, &error));
        QCOMPARE(error.kind, quint8(SaveError::None));
        QVERIFY(!edited->pixelsEdited);
        // The rewrite builds the file from the board alone, so the stray row is gone and the three
        // photos remain.
        QCOMPARE(readRows(path(), "images").size(), 3);
        QCOMPARE(filesIn(dir.path()), QStringList({"board.crv"}));
    }

    void emptyBytesAreStoredAsAnEmptyBlob()
    {
        // An item that has a size but no pixels, so there is nothing to encode and the stored
        // bytes are empty.
        auto *item = new MovableImageItem(QSize(10, 10), QImage::Format_Invalid);
        canvas->addItem(item);
        SaveError error;
        QVERIFY2(CrvFormat::save(path(), canvas.get(), {}, &error), qPrintable(error.message));
        // The column is NOT NULL, and a null value bound in place of an empty one would make the
        // INSERT fail. typeof tells an empty blob from an empty text.
        QCOMPARE(queryValue(path(), "SELECT typeof(image_data) FROM images").toString(), QStringLiteral("blob"));
        QCOMPARE(queryValue(path(), "SELECT length(image_data) FROM images").toInt(), 0);
        // The width in the manifest comes from the item's size and not from the image data, so it
        // survives without any bytes.
        QCOMPARE(readManifest(path()).value("items").toArray().first().toObject().value("w").toInt(), 10);
    }

    void staleCompanionsOfTheReplacedFileAreRemoved()
    {
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // SQLite pairs these names with the database file. Left beside a replaced file, they could
        // be taken for its own journal or log when it is next opened.
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QVERIFY(writeFiller(path() + suffix, 4096));
        addPhoto(canvas.get(), QSize(16, 16), 1);
        // Calls the full writer itself, so the replacement of the file is tested whatever the
        // incremental path would make of such companions.
        QVERIFY(CrvFormat::saveFull(path(), canvas.get(), {}, nullptr));
        QCOMPARE(filesIn(dir.path()), QStringList({"board.crv"}));
        QCOMPARE(readManifest(path()).value("items").toArray().size(), 1);
    }

    void preCheckRefusesBadTargets_data()
    {
        QTest::addColumn<QString>("target");
        // The kinds checkProjectWritable returns in these tests are 0 for a usable target, 1 for a
        // missing folder, 2 for a name or path that is too long, 3 for a read-only volume and 4
        // for too little room.
        QTest::addColumn<int>("kind");
        // A long folder name keeps the file names short, so only the path length counts.
        const QString base = dir.path() + QLatin1Char('/') + QString(150, QLatin1Char('d')) + QLatin1Char('/');
        QTest::newRow("folder missing") << base + "missing/board.crv" << 1;
        // The filler makes up what base and the 4 units of ".crv" leave over, so the whole path is
        // 256 units long here and 255 in the next row, just on either side of the limit.
        QTest::newRow("256 units") << base + QString(256 - base.size() - 4, QLatin1Char('a')) + ".crv" << 2;
        QTest::newRow("255 units") << base + QString(255 - base.size() - 4, QLatin1Char('a')) + ".crv" << 0;
        // Short in UTF-16 units, but too many bytes for one file name.
        QTest::newRow("name too long in bytes") << dir.path() + "/" + QString(80, QChar(0x6f22)) + ".crv" << 2;
        QTest::newRow("ordinary") << dir.path() + "/board.crv" << 0;
    }
    void preCheckRefusesBadTargets()
    {
        QFETCH(QString, target);
        QFETCH(int, kind);
        // The folder has to exist in all other cases, or the missing folder would be reported in
        // place of the condition being tested.
        if (kind != 1)
            QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QCOMPARE(checkProjectWritable(target), kind);
        // Removes the long folder that init() would leave behind; where it was not created this
        // does nothing.
        QDir(dir.filePath(QString(150, QLatin1Char('d')))).removeRecursively();
    }

    void progressRisesToTheEndAndConnectionsAreGone()
    {
        for (int i = 0; i < 6; ++i)
            addPixels(canvas.get(), patternImage(QSize(200, 150), i), i);
        // No file exists in the first round, so it is written whole; the second round finds it and
        // updates it. Both have to report on the same scale of 0 to 1000.
        for (int round = 0; round < 2; ++round) { // full, then incremental
            ProgressLog log;
            QVERIFY(CrvFormat::save(path(), canvas.get(), log.callback(), nullptr));
            QCOMPARE(log.reports.first(), std::make_tuple(SavePhase::Writing, 0, 1000));
            QCOMPARE(log.reports.last(), std::make_tuple(SavePhase::Finishing, 1000, 1000));
            int last = -1;
            for (const auto &[phase, done, total] : log.reports) {
                QCOMPARE(total, 1000);
                QVERIFY(done >= last);
                last = done;
            }
            // Connection names are global to the process. One left registered would keep its
            // database handle and clash with the next save that uses the same name.
            QVERIFY(!QSqlDatabase::contains(QStringLiteral("crv_save")));
            QVERIFY(!QSqlDatabase::contains(QStringLiteral("crv_incr")));
        }
    }

    void readOnlyVolumeStopsTheSaveWithoutRewriting()
    {
        TmpfsMount disk(8 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + disk.error()));
        const QString target = disk.filePath("board.crv");
        addPhoto(canvas.get(), QSize(32, 32), 1);
        QVERIFY(CrvFormat::save(target, canvas.get(), {}, nullptr));
        const QByteArray before = fileBytes(target);
        QVERIFY(disk.remountReadOnly());
        QCOMPARE(checkProjectWritable(target), 3);
        // Gives the board a change that a save would have to write.
        canvas->scene->items().first()->moveBy(5, 5);
        SaveError error;
        QVERIFY(!CrvFormat::save(target, canvas.get(), {}, &error));
        // The distinct error kind and the unchanged bytes show that a refused write ends the save,
        // and that no full rewrite is used as a way out.
        QCOMPARE(error.kind, quint8(SaveError::NoWriteAccess));
        QCOMPARE(fileBytes(target), before);
        QCOMPARE(filesIn(disk.path()), QStringList({"board.crv"}));
    }

    void preCheckProbesWithItsOwnTemporaryFile()
    {
        // Someone else's file with the name a fixed probe would use stays untouched.
        QVERIFY(writeFiller(path() + ".probe", 100));
        const QByteArray foreign = fileBytes(path() + ".probe");
        QCOMPARE(checkProjectWritable(path()), 0);
        QCOMPARE(fileBytes(path() + ".probe"), foreign);
        // The listing also shows that the check left neither a probe file nor the project file
        // itself behind.
        QCOMPARE(filesIn(dir.path()), QStringList({"board.crv.probe"}));
    }

    void nearlyFullDiskIsRefusedByThePreCheck()
    {
        TmpfsMount small(3 * 1024 * 1024);
        if (!small.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + small.error()));
        QCOMPARE(checkProjectWritable(small.filePath("board.crv")), 4);

        TmpfsMount medium(22 * 1024 * 1024);
        QVERIFY(medium.isMounted());
        QVERIFY(writeFiller(medium.filePath("big.crv"), 12 * 1024 * 1024));
        // The 12 MB file leaves about 10 MB free on the 22 MB disk. That is too little for
        // replacing the large file but enough for a new one, so the room required depends on the
        // size of the file already there.
        QCOMPARE(checkProjectWritable(medium.filePath("big.crv")), 4);
        QCOMPARE(checkProjectWritable(medium.filePath("new.crv")), 0);
    }

    void diskFullDuringSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<bool>("unreadableManifest");
        QTest::addColumn<bool>("reported"); // with progress reports, as the window saves
        QTest::newRow("incremental update") << false << false;
        QTest::newRow("full rewrite") << true << false;
        // Large rows are then written on a worker thread.
        QTest::newRow("incremental update with progress reports") << false << true;
        QTest::newRow("full rewrite with progress reports") << true << true;
    }
    void diskFullDuringSaveKeepsTheOldFile()
    {
        QFETCH(bool, unreadableManifest);
        QFETCH(bool, reported);
        TmpfsMount disk(6 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + disk.error()));
        const QString target = disk.filePath("board.crv");
        MovableImageItem *edited = addPhoto(canvas.get(), QSize(64, 64), 1);
        QVERIFY(CrvFormat::save(target, canvas.get(), {}, nullptr));
        // With a manifest that cannot be parsed the incremental path gives up, which sends this
        // case through the full rewrite.
        if (unreadableManifest)
            QVERIFY(execStatements(target, {"UPDATE manifest SET data = 'garbage' WHERE id = 1"}));
        // Read after the manifest was spoiled, so the comparison covers the file exactly as the
        // failing save found it.
        const QByteArray before = fileBytes(target);

        // Adds a small row change that fits on the disk, so there is something to undo when the
        // large images no longer fit. The mark must remain, or a later save would take the edit as
        // stored.
        edited->markPixelsEdited();
        edited->setSourceImage(patternImage(QSize(64, 64), 9));
        // About 12 MB of incompressible pixels for a 6 MB disk.
        for (quint32 i = 0; i < 3; ++i)
            addPixels(canvas.get(), noiseImage(QSize(1024, 1024), i + 1), 10 + i);
        SaveError error;
        int reports = 0;
        const SaveProgressCallback progress = [&reports](SavePhase, int, int) { ++reports; };
        QVERIFY(!CrvFormat::save(target, canvas.get(), reported ? progress : SaveProgressCallback(), &error));
        QCOMPARE(reports > 0, reported);
        QCOMPARE(error.kind, quint8(SaveError::DiskFull));
        QVERIFY(!error.message.isEmpty());
        QCOMPARE(fileBytes(target), before);
        QVERIFY(edited->pixelsEdited);
        // A partly written temporary file or journal would show up in this list and keep using up
        // the full disk.
        QCOMPARE(filesIn(disk.path()), QStringList({"board.crv"}));
    }

    void storedManifestIsCompactQtJsonText()
    {
        // Odd numbers, names that need escaping, hidden and flagged items, a group and a
        // palette: the stored text is exactly what Qt prints for the object it holds.
        // (Integral numbers beyond 2^53 read back as integers and would print otherwise;
        // the item writer's own test covers them.)
        MovableImageItem *a = addPhoto(canvas.get(), QSize(30, 20), 1);
        MovableImageItem *b = addPixels(canvas.get(), patternImage(QSize(20, 20), 2), 1e17);
        MovableImageItem *c = addPhoto(canvas.get(), QSize(20, 30), 3, "png");
        // 0.1 + 0.2 is 0.30000000000000004, which needs all 17 digits to read back as the same
        // double. The third and the negative zero below test the number printing in the same way.
        a->setPos(0.1 + 0.2, -12345.5);
        a->setScale(1.0 / 3.0);
        a->setRotation(-0.0);
        // The name holds a two-byte letter, a quote, a backslash, a tab and a character outside
        // the 16-bit range, which QString keeps as a surrogate pair.
        a->sourcePath = QString::fromUtf8("/fotos/caf\xc3\xa9 \"\\\t\xf0\x9f\x98\x80.jpg");
        b->setVisible(false);
        b->setFlippedH(true);
        b->exifOrientation = true;
        b->exportName = QStringLiteral("plain export");
        c->setOpacity(0.25);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(c);
        group->relayoutNow();
        addDocumentColor(QColor(10, 20, 30, 128));
        canvas->setViewState(12.5, -3.0, 1.5);

        // The first pass creates the file and the second updates it, so both writers have to
        // produce the same form of text. The label appears in the message if a save fails.
        for (const char *save : {"full", "incremental"}) {
            QVERIFY2(CrvFormat::save(path(), canvas.get(), {}, nullptr), save);
            QCOMPARE(queryValue(path(), "SELECT typeof(data) FROM manifest").toString(), QStringLiteral("text"));
            const QByteArray stored = queryValue(path(), "SELECT data FROM manifest").toString().toUtf8();
            // Parsing and printing again gives sorted keys and Qt's own number format and escapes,
            // so any difference in the writer's text shows byte for byte.
            QCOMPARE(stored, QJsonDocument(readManifest(path())).toJson(QJsonDocument::Compact));
            QCOMPARE(readManifest(path()).value("items").toArray().size(), 3);
            // Moves an item, so the second pass has a new manifest to write.
            a->moveBy(0.5, 0);
        }
    }

    void incrementalSaveAfterAnotherWriterKeepsEveryItem()
    {
        // A save remembers the rows of the manifest it wrote, and the next save of the file
        // starts from them. Here another writer renumbers the rows in between.
        std::vector<MovableImageItem *> photos;
        for (int i = 0; i < 4; ++i) {
            // The widths 24, 28, 32 and 36 differ, so images that were swapped between rows cannot
            // compare as equal.
            photos.push_back(addPhoto(canvas.get(), QSize(24 + 4 * i, 20), i + 1, "png"));
            photos.back()->setPos(i * 40.5, -i * 3.25);
        }
        photos[1]->setRotation(30);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(photos[1]);
        group->addItem(photos[2]);
        group->relayoutNow();
        addDocumentColor(QColor(Qt::green));
        canvas->setViewState(40.0, 10.0, 1.25);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        const int firstRow = imageIdOf(path(), photos[0]);

        // The auto-backup's writer puts a snapshot of the board in reversed stacking
        // order at the project's name: the same images under other row numbers.
        for (int i = 0; i < 4; ++i)
            photos[size_t(i)]->setZValue(10 - i);
        QVERIFY(CrvFormat::writeSnapshot(path(), CrvFormat::captureSaveData(canvas.get()), "other_writer"));
        // Guards the setup: if the other writer had happened to keep this number, the test would
        // not notice a save that trusts outdated rows.
        QVERIFY(imageIdOf(path(), photos[0]) != firstRow);
        // Read before the item is removed, because the next manifest no longer names it.
        const int removedRow = imageIdOf(path(), photos[3]);
        QVERIFY(installAudit(path()));

        // Back to the first order, one item moved, one removed: the save keeps the rows
        // the file names now.
        for (int i = 0; i < 4; ++i)
            photos[size_t(i)]->setZValue(i);
        photos[0]->moveBy(5, 7.5);
        canvas->removeItem(photos[3]);
        delete photos[3];
        photos.pop_back();
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // One delete and no update. A save that went by the row numbers it remembered would
        // rewrite good rows or delete the wrong one.
        QCOMPARE(auditLog(path()), QStringList({QStringLiteral("delete %1").arg(removedRow)}));
        expectSameBoard(canvas.get(), path());
        // A failed check inside expectSameBoard returns from that function alone, so the test asks
        // here before it builds on the result.
        if (QTest::currentTestFailed())
            return;

        // Saves that follow one another: a new photo gets a new row, the others stay.
        QVERIFY(execStatements(path(), {"DELETE FROM audit"}));
        MovableImageItem *added = addPhoto(canvas.get(), QSize(16, 16), 9, "png");
        photos[2]->setOpacity(0.5);
        QVERIFY(CrvFormat::save(path(), canvas.get(), {}, nullptr));
        // Opacity is kept in the manifest, so the new photo's INSERT is the only image row
        // written.
        QCOMPARE(auditLog(path()), QStringList({QStringLiteral("insert %1").arg(imageIdOf(path(), added))}));
        expectSameBoard(canvas.get(), path());
    }

    void snapshotWritesACompleteProject()
    {
        MovableImageItem *photo = addPhoto(canvas.get(), QSize(40, 40), 1);
        addPixels(canvas.get(), patternImage(QSize(20, 20), 2), 5);
        addDocumentColor(QColor(Qt::blue));
        // Captured before the move below, so the snapshot must show x = 0 and not 999.
        const CrvSaveData data = CrvFormat::captureSaveData(canvas.get());
        // The board may change while the snapshot is written: it holds its own values.
        photo->setPos(999, 999);
        const QString backup = path("backup.crv");
        QVERIFY(writeFiller(backup, 10)); // an older backup, replaced as a whole
        QVERIFY(writeFiller(backup + ".tmp", 10)); // another process's temporary name
        QVERIFY(CrvFormat::writeSnapshot(backup, data, QStringLiteral("crv_autoback_worker")));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("crv_autoback_worker")));
        const QJsonObject manifest = readManifest(backup);
        QCOMPARE(manifest.keys().size(), 14);
        QCOMPARE(manifest.value("items").toArray().size(), 2);
        QCOMPARE(manifest.value("items").toArray().first().toObject().value("x").toDouble(), 0.0);
        // The alpha comes first in the stored text: ff for opaque, then 00, 00 and ff for blue.
        QCOMPARE(manifest.value("palette_colors").toArray(), QJsonArray({"#ff0000ff"}));
        // The photo lies below the item at height 5, so it has row 0, and its source bytes are
        // stored without encoding them again.
        QCOMPARE(readRows(backup, "images").value(0), photo->encodedBytes);
        // A writer that used the plain ".tmp" name for its own work would have overwritten or
        // removed this file.
        QCOMPARE(fileBytes(backup + ".tmp").size(), 10);
        QCOMPARE(filesIn(dir.path()), QStringList({"backup.crv", "backup.crv.tmp"}));
    }

    void failedSnapshotKeepsThePreviousBackup()
    {
        TmpfsMount disk(4 * 1024 * 1024);
        if (!disk.isMounted())
            QSKIP(qPrintable("tmpfs mount refused: " + disk.error()));
        const QString backup = disk.filePath("backup.crv");
        addPhoto(canvas.get(), QSize(16, 16), 1);
        QVERIFY(CrvFormat::writeSnapshot(backup, CrvFormat::captureSaveData(canvas.get()), "snap"));
        const QByteArray before = fileBytes(backup);
        // Each of these images has about 4 MB of pixels that hardly compress, so two of them
        // cannot fit on the 4 MB disk.
        for (quint32 i = 0; i < 2; ++i)
            addPixels(canvas.get(), noiseImage(QSize(1024, 1024), i + 5), 10 + i);
        // Uses the same connection name as the first snapshot, which therefore has to have been
        // released by then.
        QVERIFY(!CrvFormat::writeSnapshot(backup, CrvFormat::captureSaveData(canvas.get()), "snap"));
        QCOMPARE(fileBytes(backup), before);
        QCOMPARE(filesIn(disk.path()), QStringList({"backup.crv"}));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for the signal and slot tables to be compiled in.
CORVANA_TEST_MAIN(TestCrvFormat)
#include "tst_crvformat.moc"
