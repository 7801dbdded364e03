// The incremental update: rows of unchanged images stay, changed and new images are
// written, rows of images that left the board are deleted, the manifest is replaced.
// One transaction: any failing statement rolls everything back.

#include "project/CrvFormat.h"

#include "canvas/ImageCanvas.h"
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

#include <limits>

using namespace crvwrite;

namespace {

constexpr qint64 kSmallItemWeight = 5;

// What the old manifest says about the rows in the file.
struct OldRows
{
    QHash<QString, int> imageIds;        // uuid -> image_id
    QHash<QString, QString> imageFormats; // uuid -> source_format (may be empty)
    QHash<QString, int> gifIds;          // uuid -> gif_id
    // image_id -> how many entries name it: a file written elsewhere may let images share
    // one row, which must then be neither overwritten for one of them nor deleted while
    // another still shows it.
    QHash<int, int> imageRefs;
    // One above the largest id named; 64-bit, as that id may be the largest int.
    qint64 nextImageId = 0;
    qint64 nextGifId = 0;
};

OldRows readOldRows(const QJsonObject &manifest)
{
    OldRows rows;
    int largestImage = -1;
    for (const QJsonValue &value : manifest.value(QStringLiteral("items")).toArray()) {
        const QJsonObject obj = value.toObject();
        const int id = obj.value(QStringLiteral("image_id")).toInt(0);
        largestImage = qMax(largestImage, id);
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty()) {
            ++rows.imageRefs[id];
            rows.imageIds.insert(uuid, id);
            rows.imageFormats.insert(uuid, obj.value(QStringLiteral("source_format")).toString());
        }
    }
    int largestGif = -1;
    for (const QJsonValue &value : manifest.value(QStringLiteral("gifs")).toArray()) {
        const QJsonObject obj = value.toObject();
        const int id = obj.value(QStringLiteral("gif_id")).toInt(0);
        largestGif = qMax(largestGif, id);
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty())
            rows.gifIds.insert(uuid, id);
    }
    rows.nextImageId = qint64(largestImage) + 1;
    rows.nextGifId = qint64(largestGif) + 1;
    return rows;
}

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

        QJsonObject oldManifest;
        {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1"))) {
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
            const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
            if (!doc.isObject())
                return false;
            oldManifest = doc.object();
        }
        OldRows old = readOldRows(oldManifest);
        const qsizetype oldImageRows = old.imageIds.size();
        const qsizetype oldGifRows = old.gifIds.size();

        const std::vector<MovableImageItem *> items = boardItemsBottomUp(view);
        // Row ids are ints (readers take image_id as one) and new rows are numbered above
        // the largest id named. When they would not fit, the file is rewritten in full,
        // which numbers its rows afresh.
        if (old.nextImageId + qint64(items.size()) > std::numeric_limits<int>::max())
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

        qint64 byteCounter = 0;
        qint64 sum = 0;
        int matchedImages = 0;
        int matchedGifs = 0;
        std::vector<qint64> weights;
        weights.reserve(items.size());
        for (MovableImageItem *item : items) {
            qint64 weight = kSmallItemWeight;
            const ItemKind kind = classify(item);
            const QString uuid = uuidKey(item);
            if (kind == ItemKind::Animated) {
                if (old.gifIds.contains(uuid))
                    ++matchedGifs;
            } else if (kind == ItemKind::Still) {
                if (old.imageIds.contains(uuid))
                    ++matchedImages;
                if (!rowStays(item, uuid))
                    weight = item->estimateSaveWeight(preference, &byteCounter);
            }
            weights.push_back(weight);
            sum += weight;
        }
        qint64 finishingWeight = byteCounter / 4096 + 50;
        if (matchedImages < oldImageRows || matchedGifs < oldGifRows)
            finishingWeight += QFileInfo(path).size() / 2048; // rows go and the file is compacted
        meter = ProgressMeter(progress, qMax<qint64>(sum + finishingWeight, 1));
        meter.start();

        sql.exec(QStringLiteral("BEGIN TRANSACTION"));

        CrvSaveData arrays;
        QJsonArray images;
        QSet<int> namedImageIds; // rows the new manifest names
        for (size_t i = 0; i < items.size() && !sql.failed(); ++i) {
            MovableImageItem *item = items[i];
            const ItemKind kind = classify(item);
            const QString uuid = uuidKey(item);
            if (kind == ItemKind::Still) {
                QJsonObject obj = writeImageItem(item);
                if (rowStays(item, uuid)) {
                    const int id = old.imageIds.take(uuid);
                    namedImageIds.insert(id);
                    const QString oldFormat = old.imageFormats.value(uuid);
                    obj.insert(QStringLiteral("image_id"), id);
                    // The row's bytes did not change, so neither did their format.
                    obj.insert(QStringLiteral("source_format"), oldFormat.isEmpty() ? QStringLiteral("png") : oldFormat);
                } else {
                    QByteArray bytes;
                    QString format;
                    encodeImageForSave(item, &bytes, &format);
                    int id = 0;
                    if (old.imageIds.contains(uuid) && old.imageRefs.value(old.imageIds.value(uuid)) <= 1) {
                        id = old.imageIds.take(uuid);
                        sql.exec(QStringLiteral("UPDATE images SET image_data = ?, format = ? WHERE id = ?"),
                                 {blobValue(bytes), textValue(format), id});
                    } else {
                        // A row shared with other images keeps their pixels: this image
                        // gets a row of its own.
                        if (old.imageIds.contains(uuid))
                            --old.imageRefs[old.imageIds.take(uuid)];
                        id = int(old.nextImageId++);
                        sql.exec(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"),
                                 {id, blobValue(bytes), textValue(format)});
                    }
                    namedImageIds.insert(id);
                    obj.insert(QStringLiteral("image_id"), id);
                    obj.insert(QStringLiteral("source_format"), format.isEmpty() ? QStringLiteral("png") : format);
                    written.push_back({item, item->pixelGeneration});
                }
                images.append(obj);
            } else {
                appendVectorItem(item, kind, &arrays);
            }
            meter.advance(weights[i]);
        }
        if (finishingWeight >= 10000)
            meter.enterFinishing();

        QSet<int> deleted;
        for (const int id : std::as_const(old.imageIds)) {
            if (namedImageIds.contains(id) || deleted.contains(id))
                continue; // another image still shows it
            deleted.insert(id);
            deletedRows = true;
            sql.exec(QStringLiteral("DELETE FROM images WHERE id = ?"), {id});
        }
        for (const int id : std::as_const(old.gifIds)) {
            deletedRows = true;
            sql.exec(QStringLiteral("DELETE FROM gifs WHERE id = ?"), {id});
        }

        arrays.groups = groupsToJson(qobject_cast<ImageCanvas *>(view));
        arrays.viewState = captureViewState(view);
        arrays.paletteColors = documentPaletteToJson();
        const QJsonObject manifest = buildManifest(images, QJsonArray(), arrays);
        sql.exec(QStringLiteral("UPDATE manifest SET data = ? WHERE id = 1"),
                 {QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact))});
        committed = sql.finish();
        failure = sql.firstError();
        meter.reportWith(byteCounter / 4096 + 50);
        if (committed && deletedRows)
            sql.execUnchecked(QStringLiteral("VACUUM"));
    }

    if (!committed) {
        saveErrorFromSql(error, failure);
        return false;
    }
    markRowsWritten(written, path);
    meter.finish();
    return true;
}
