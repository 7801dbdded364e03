// The full rewrite: every row and the manifest into a new file beside the project, which
// replaces the project only once it is complete and committed.

#include "project/CrvFormat.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvWriteSupport.h"
#include "project/ImageSaveEncoding.h"
#include "project/ItemJson.h"
#include "project/ZIndexScope.h"
#include "widgets/DocumentPalette.h"

#include <QFileInfo>
#include <QJsonDocument>

using namespace crvwrite;

namespace {

// Progress weight of one item kind without image bytes.
constexpr qint64 kSmallItemWeight = 5;

} // namespace

bool CrvFormat::saveFull(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress, SaveError *error)
{
    if (error)
        *error = SaveError();
    const QString temporary = temporaryPathFor(path);
    removeWithCompanions(temporary);
    removeStaleTemporaries(QFileInfo(path).absolutePath());

    std::vector<WrittenRow> written;
    bool committed = false;
    QSqlError failure;
    ProgressMeter meter(progress, 1); // replaced once the weights are known
    {
        NamedConnection connection(QStringLiteral("crv_save"), temporary);
        if (!connection.database().open()) {
            saveErrorFromSql(error, connection.database().lastError());
            removeWithCompanions(temporary);
            return false;
        }
        StatementRunner sql(connection.database());
        sql.execUnchecked(QLatin1String(kJournalMode));
        sql.exec(QLatin1String(kCreateManifest));
        sql.exec(QLatin1String(kCreateImages));
        sql.exec(QLatin1String(kCreateGifs));
        sql.exec(QStringLiteral("BEGIN TRANSACTION"));

        const std::vector<MovableImageItem *> items = boardItemsBottomUp(view);
        ZIndexScope scope(view ? view->scene() : nullptr);
        const QString preference = imageSaveFormatSetting();

        qint64 byteCounter = 0;
        qint64 sum = 0;
        std::vector<qint64> weights;
        weights.reserve(items.size());
        for (MovableImageItem *item : items) {
            const qint64 weight = classify(item) == ItemKind::Still ? item->estimateSaveWeight(preference, &byteCounter)
                                                                     : kSmallItemWeight;
            weights.push_back(weight);
            sum += weight;
        }
        const qint64 finishingWeight = byteCounter / 4096 + 50;
        meter = ProgressMeter(progress, sum + finishingWeight);
        meter.start();

        CrvSaveData arrays;
        QJsonArray images;
        int nextImageId = 0;
        for (size_t i = 0; i < items.size() && !sql.failed(); ++i) {
            MovableImageItem *item = items[i];
            const ItemKind kind = classify(item);
            if (kind == ItemKind::Still) {
                QByteArray bytes;
                QString format;
                encodeImageForSave(item, &bytes, &format);
                const int id = nextImageId++;
                sql.exec(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"),
                         {id, blobValue(bytes), textValue(format)});
                QJsonObject obj = writeImageItem(item);
                obj.insert(QStringLiteral("image_id"), id);
                obj.insert(QStringLiteral("source_format"), format);
                images.append(obj);
                written.push_back({item, item->pixelGeneration});
            } else {
                appendVectorItem(item, kind, &arrays);
            }
            meter.advance(weights[i]);
        }
        // A long commit ahead: the label changes first.
        if (finishingWeight >= 10000)
            meter.enterFinishing();

        arrays.groups = groupsToJson(qobject_cast<ImageCanvas *>(view));
        arrays.viewState = captureViewState(view);
        arrays.paletteColors = documentPaletteToJson();
        const QJsonObject manifest = buildManifest(images, QJsonArray(), arrays);
        sql.exec(QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, ?)"),
                 {QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact))});
        committed = sql.finish();
        failure = sql.firstError();
    }

    if (!committed) {
        removeWithCompanions(temporary);
        saveErrorFromSql(error, failure);
        return false;
    }
    if (!replaceWithTemporary(temporary, path, error))
        return false;
    markRowsWritten(written, path);
    meter.finish();
    return true;
}
