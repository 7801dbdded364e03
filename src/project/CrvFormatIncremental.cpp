// The incremental update: rows of unchanged images stay, changed and new images are
// written, rows of images that left the board are deleted, the manifest is replaced.
// One transaction: any failing statement rolls everything back. When rows were deleted,
// the committed file is then compacted. A save from the window (with progress reports)
// writes the rows of large images, deletes rows, commits and compacts on the worker
// thread of the file flushes while the window answers; this thread reads the live items
// and hands their bytes over.

#include "project/CrvFormat.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvWriteSupport.h"
#include "project/ImageSaveEncoding.h"
#include "project/ItemJson.h"
#include "project/ZIndexScope.h"
#include "widgets/DocumentPalette.h"

#include <QSet>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlQuery>

#include <algorithm>
#include <limits>

using namespace crvwrite;

namespace {

QString uuidKey(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

} // namespace

bool CrvFormat::saveIncremental(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress,
                                SaveError *error)
{
    if (error)
        *error = SaveError();
    // Opening would create an empty database where there is no file.
    if (!QFileInfo::exists(path))
        return false;
    const QString key = projectKey(path);

    std::vector<WrittenRow> written;
    bool committed = false;
    bool deletedRows = false;
    qint64 writtenWeight = 0;    // rows and manifest, once committed
    qint64 compactionWeight = 0; // the compaction's share of the progress total
    QSqlError failure;
    ProgressMeter meter(progress, 1);
    {
        NamedConnection connection(QStringLiteral("crv_incr"), path);
        QSqlDatabase &db = connection.database();
        if (!db.open()) {
            saveErrorFromSql(error, db.lastError());
            return false;
        }
        StatementRunner sql(db);
        sql.execUnchecked(QLatin1String(kJournalMode));

        // What the old manifest says about the rows in the file. On a UTF-8 file the text
        // comes back as its stored bytes, without a trip through UTF-16.
        const bool utf8 = storesTextAsUtf8(db);
        QByteArray oldText;
        {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            const QString select = utf8 ? QStringLiteral("SELECT CAST(data AS BLOB) FROM manifest WHERE id = 1")
                                        : QStringLiteral("SELECT data FROM manifest WHERE id = 1");
            if (!query.exec(select)) {
                // A file we may not write or that sits on a full disk stops the save; any
                // other reason means "not a readable project": rewrite it in full.
                SaveError kind;
                saveErrorFromSql(&kind, query.lastError());
                if (kind.kind == SaveError::NoWriteAccess || kind.kind == SaveError::DiskFull) {
                    if (error)
                        *error = kind;
                }
                return false;
            }
            if (!query.next())
                return false;
            const QVariant value = query.value(0);
            oldText = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : value.toString().toUtf8();
        }
        // The text this process wrote last needs no parsing: its rows were kept.
        ManifestRows old;
        if (!utf8 || !takeRememberedManifestRows(oldText, &old)) {
            const QJsonDocument doc = QJsonDocument::fromJson(oldText);
            if (!doc.isObject())
                return false;
            old = manifestRows(doc.object());
        }
        const qsizetype oldImageRows = old.imageIds.size();
        const qsizetype oldGifRows = old.gifIds.size();

        const std::vector<MovableImageItem *> items = boardItemsBottomUp(view);
        // Row ids are ints (readers take image_id as one) and new rows are numbered above
        // the largest id named. When they would not fit, the file is rewritten in full,
        // which numbers its rows afresh.
        if (old.nextImageId + qint64(items.size()) > std::numeric_limits<int>::max()
            || old.nextGifId + qint64(items.size()) > std::numeric_limits<int>::max())
            return false;
        ZIndexScope scope(view ? view->scene() : nullptr);
        const QString preference = imageSaveFormatSetting();

        // A row stays when the file already holds exactly this item's pixels in a format
        // the preference accepts. The pixel generation decides, so a change that forgot to
        // mark the pixels edited is still saved.
        auto rowStays = [&](const MovableImageItem *item, const QString &uuid) {
            const auto it = old.imageIds.constFind(uuid);
            if (it == old.imageIds.constEnd() || item->pixelsEdited)
                return false;
            if (item->storedProjectPath != key || item->storedPixelGeneration != item->pixelGeneration)
                return false;
            return preference == QLatin1String("source") || preference == old.imageFormats.value(uuid);
        };

        // An animation's row stays on the same terms: the file holds the bytes of exactly
        // these frames (any new frames, a crop or a reload, start a new pixel generation).
        auto gifRowStays = [&](const MovableImageItem *item, const QString &uuid) {
            return old.gifIds.contains(uuid) && item->storedProjectPath == key
                && item->storedPixelGeneration == item->pixelGeneration;
        };

        // Reported before the weights are known: writing an animation's frame blob below
        // may take a while, during which the window shows the save's progress.
        meter.start();

        qint64 byteCounter = 0;
        qint64 sum = 0;
        int matchedImages = 0;
        int matchedGifs = 0;
        std::vector<qint64> weights;
        weights.reserve(items.size());
        std::vector<QString> uuids;
        uuids.reserve(items.size());
        for (MovableImageItem *item : items) {
            qint64 weight = kSmallItemWeight;
            const ItemKind kind = classify(item);
            uuids.push_back(uuidKey(item));
            const QString &uuid = uuids.back();
            if (kind == ItemKind::Animated) {
                if (old.gifIds.contains(uuid))
                    ++matchedGifs;
                if (!gifRowStays(item, uuid)) {
                    // The first call may write the frame blob; the item keeps it for the pass below.
                    const qint64 size = animationBytesForSave(static_cast<AnimatedImageItem *>(item), &meter).size();
                    byteCounter += size;
                    weight = size / 10240 + kSmallItemWeight;
                }
            } else if (kind == ItemKind::Still) {
                if (old.imageIds.contains(uuid))
                    ++matchedImages;
                if (!rowStays(item, uuid))
                    weight = item->estimateSaveWeight(preference, &byteCounter);
            }
            weights.push_back(weight);
            sum += weight;
        }
        writtenWeight = byteCounter / 4096 + 50;
        if (matchedImages < oldImageRows || matchedGifs < oldGifRows)
            compactionWeight = QFileInfo(path).size() / 2048; // rows go and the file is compacted
        const qint64 finishingWeight = writtenWeight + compactionWeight;
        meter = ProgressMeter(progress, qMax<qint64>(sum + finishingWeight, 1)); // at 0, as started

        sql.exec(QStringLiteral("BEGIN TRANSACTION"));

        CrvSaveData arrays;
        // The items array as JSON text, and the rows it names for the next save.
        QByteArray itemsText;
        itemsText.reserve(qsizetype(items.size()) * 320 + 2);
        itemsText.append('[');
        ManifestRows writtenRows;
        QSet<int> namedImageIds; // rows the new manifest names
        QSet<int> namedGifIds;
        QJsonArray gifs;
        for (size_t i = 0; i < items.size() && !sql.failed(); ++i) {
            MovableImageItem *item = items[i];
            const ItemKind kind = classify(item);
            const QString &uuid = uuids[i];
            if (kind == ItemKind::Still) {
                int id = 0;
                QString format;
                if (rowStays(item, uuid)) {
                    id = old.imageIds.take(uuid);
                    // The row's bytes did not change, so neither did their format.
                    format = old.imageFormats.value(uuid);
                } else {
                    QByteArray bytes;
                    // A large image is encoded off this thread; the window answers.
                    const int generation = encodeStillForSave(item, preference, &bytes, &format, &meter);
                    RowChange change = RowChange::Update;
                    if (old.imageIds.contains(uuid) && old.imageRefs.value(old.imageIds.value(uuid)) <= 1) {
                        id = old.imageIds.take(uuid);
                    } else {
                        // A row shared with other images keeps their pixels: this image
                        // gets a row of its own.
                        if (old.imageIds.contains(uuid))
                            --old.imageRefs[old.imageIds.take(uuid)];
                        id = int(old.nextImageId++);
                        change = RowChange::Insert;
                    }
                    // A large row goes to the disk off this thread; the window answers.
                    sql.storeRow(RowTable::Images, change, id, bytes, format, &meter);
                    written.push_back({item, generation});
                }
                if (format.isEmpty())
                    format = QStringLiteral("png");
                namedImageIds.insert(id);
                if (itemsText.size() > 1)
                    itemsText.append(',');
                appendImageItemJson(&itemsText, item, id, format);
                writtenRows.addImageEntry(id, uuid, format);
            } else if (kind == ItemKind::Animated) {
                auto *animation = static_cast<AnimatedImageItem *>(item);
                int id = 0;
                if (gifRowStays(item, uuid)) {
                    id = old.gifIds.take(uuid);
                } else {
                    RowChange change = RowChange::Update;
                    if (old.gifIds.contains(uuid) && old.gifRefs.value(old.gifIds.value(uuid)) <= 1) {
                        id = old.gifIds.take(uuid);
                    } else {
                        // A row shared with another animation keeps that one's frames.
                        if (old.gifIds.contains(uuid))
                            --old.gifRefs[old.gifIds.take(uuid)];
                        id = int(old.nextGifId++);
                        change = RowChange::Insert;
                    }
                    int generation = 0;
                    sql.storeRow(RowTable::Gifs, change, id, animationBytesForSave(animation, &meter, &generation),
                                 QString(), &meter);
                    written.push_back({item, generation});
                }
                namedGifIds.insert(id);
                QJsonObject obj = writeAnimatedItem(animation);
                obj.insert(QStringLiteral("gif_id"), id);
                gifs.append(obj);
                writtenRows.addGifEntry(id, uuid);
            } else {
                appendVectorItem(item, kind, &arrays);
            }
            meter.advance(weights[i]);
        }
        itemsText.append(']');
        if (finishingWeight >= 10000)
            meter.enterFinishing();

        QSet<int> deleted;
        for (const int id : std::as_const(old.imageIds)) {
            if (namedImageIds.contains(id) || deleted.contains(id))
                continue; // another image still shows it
            deleted.insert(id);
        }
        QSet<int> deletedGifs;
        for (const int id : std::as_const(old.gifIds)) {
            if (namedGifIds.contains(id) || deletedGifs.contains(id))
                continue; // another animation still shows it
            deletedGifs.insert(id);
        }
        deletedRows = !deleted.isEmpty() || !deletedGifs.isEmpty();
        // In id order: the rows lie in the file in that order.
        QList<int> imageRowsGone(deleted.cbegin(), deleted.cend());
        QList<int> gifRowsGone(deletedGifs.cbegin(), deletedGifs.cend());
        std::sort(imageRowsGone.begin(), imageRowsGone.end());
        std::sort(gifRowsGone.begin(), gifRowsGone.end());
        sql.deleteRows(RowTable::Images, imageRowsGone, &meter);
        sql.deleteRows(RowTable::Gifs, gifRowsGone, &meter);

        arrays.groups = groupsToJson(qobject_cast<ImageCanvas *>(view));
        arrays.viewState = captureViewState(view);
        arrays.paletteColors = documentPaletteToJson();
        const QByteArray text = manifestText(itemsText, gifs, arrays);
        storeManifest(sql, db, false, text);
        committed = sql.finish(&meter);
        if (committed)
            rememberWrittenManifest(text, std::move(writtenRows));
        failure = sql.firstError();
        meter.reportWith(writtenWeight);
    }

    if (!committed) {
        saveErrorFromSql(error, failure);
        return false;
    }
    // The save stands once committed. Deleted rows left free pages that only a rewrite of
    // the file gives back; this connection is closed, so the compaction's own has the file.
    // Its failure (no room for the copy) leaves the committed file as it is.
    if (deletedRows) {
        std::function<void(double)> compactionProgress;
        if (meter.reports())
            compactionProgress = [&meter, writtenWeight, compactionWeight](double share) {
                meter.reportWith(writtenWeight + qint64(share * double(compactionWeight)));
            };
        compactProjectFile(path, compactionProgress);
    }
    markRowsWritten(written, path);
    meter.finish();
    return true;
}
