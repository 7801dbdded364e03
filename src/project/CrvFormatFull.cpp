// The full rewrite: every row and the manifest into a new file beside the project, which
// replaces the project only once it is complete and committed.

#include "project/CrvFormat.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvWriteSupport.h"
#include "project/ImageSaveEncoding.h"
#include "project/ItemJson.h"
#include "project/ZIndexScope.h"
#include "widgets/DocumentPalette.h"

#include <QFileInfo>
#include <QUuid>

using namespace crvwrite;

bool CrvFormat::saveFull(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress, SaveError *error)
{
    if (error)
        *error = SaveError();
    const QString temporary = temporaryPathFor(path);
    removeWithCompanions(temporary);
    removeStaleTemporaries(QFileInfo(path).absolutePath());

    std::vector<WrittenRow> written;
    QByteArray text;  // the manifest
    ManifestRows rows; // what it says about the rows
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
        beginNewProjectFile(sql);

        const std::vector<MovableImageItem *> items = boardItemsBottomUp(view);
        ZIndexScope scope(view ? view->scene() : nullptr);
        const QString preference = imageSaveFormatSetting();
        // Reported before the weights are known: writing an animation's frame blob below
        // may take a while, during which the window shows the save's progress.
        meter.start();

        qint64 byteCounter = 0;
        qint64 sum = 0;
        std::vector<qint64> weights;
        weights.reserve(items.size());
        for (MovableImageItem *item : items) {
            qint64 weight = kSmallItemWeight;
            const ItemKind kind = classify(item);
            if (kind == ItemKind::Still) {
                weight = item->estimateSaveWeight(preference, &byteCounter);
            } else if (kind == ItemKind::Animated) {
                // The first call may write the frame blob; the item keeps it for the pass below.
                const qint64 size = animationBytesForSave(static_cast<AnimatedImageItem *>(item), &meter).size();
                byteCounter += size;
                weight = size / 10240 + kSmallItemWeight;
            }
            weights.push_back(weight);
            sum += weight;
        }
        const qint64 finishingWeight = byteCounter / 4096 + 50;
        meter = ProgressMeter(progress, sum + finishingWeight); // at 0, as started

        CrvSaveData arrays;
        // The items array as JSON text, and the rows it names for the next save.
        QByteArray itemsText;
        itemsText.reserve(qsizetype(items.size()) * 320 + 2);
        itemsText.append('[');
        int nextImageId = 0;
        int nextGifId = 0;
        QJsonArray gifs;
        for (size_t i = 0; i < items.size() && !sql.failed(); ++i) {
            MovableImageItem *item = items[i];
            const ItemKind kind = classify(item);
            if (kind == ItemKind::Still) {
                QByteArray bytes;
                QString format;
                // A large image is encoded off this thread; the window answers.
                const int generation = encodeStillForSave(item, preference, &bytes, &format, &meter);
                const int id = nextImageId++;
                // A large row goes to the disk off this thread; the window answers.
                sql.storeRow(RowTable::Images, RowChange::Insert, id, bytes, format, &meter);
                if (itemsText.size() > 1)
                    itemsText.append(',');
                appendImageItemJson(&itemsText, item, id, format);
                rows.addImageEntry(id, item->uuid.toString(QUuid::WithoutBraces), format);
                written.push_back({item, generation});
            } else if (kind == ItemKind::Animated) {
                auto *animation = static_cast<AnimatedImageItem *>(item);
                const int id = nextGifId++;
                int generation = 0;
                sql.storeRow(RowTable::Gifs, RowChange::Insert, id, animationBytesForSave(animation, &meter, &generation),
                             QString(), &meter);
                QJsonObject obj = writeAnimatedItem(animation);
                obj.insert(QStringLiteral("gif_id"), id);
                gifs.append(obj);
                rows.addGifEntry(id, item->uuid.toString(QUuid::WithoutBraces));
                written.push_back({item, generation});
            } else {
                appendVectorItem(item, kind, &arrays);
            }
            meter.advance(weights[i]);
        }
        itemsText.append(']');
        // A long commit ahead: the label changes first.
        if (finishingWeight >= 10000)
            meter.enterFinishing();

        arrays.groups = groupsToJson(qobject_cast<ImageCanvas *>(view));
        arrays.viewState = captureViewState(view);
        arrays.paletteColors = documentPaletteToJson();
        text = manifestText(itemsText, gifs, arrays);
        storeManifest(sql, connection.database(), true, text);
        committed = sql.finish();
        failure = sql.firstError();
    }

    if (!committed) {
        removeWithCompanions(temporary);
        saveErrorFromSql(error, failure);
        return false;
    }
    // The flush of the new file to the disk runs off this thread; the window answers.
    if (!replaceWithTemporary(temporary, path, error, &meter))
        return false;
    rememberWrittenManifest(text, std::move(rows));
    markRowsWritten(written, path);
    meter.finish();
    return true;
}
