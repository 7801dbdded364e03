// The save snapshot (taken on the GUI thread) and its writer (any thread), used by the
// auto-backup: the board can change while the snapshot is written.

#include "project/CrvFormat.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvWriteSupport.h"
#include "project/ImageSaveEncoding.h"
#include "project/ItemJson.h"
#include "project/ZIndexScope.h"
#include "widgets/DocumentPalette.h"

#include <QFileInfo>
#include <QJsonDocument>

using namespace crvwrite;

// Walks the board once from bottom to top and sorts each item into one of three ways out:
// animations to `gifs`, vector items straight to JSON through appendVectorItem, stills to
// `images`. Pixels and bytes are gathered here but not encoded; that cost falls to writeSnapshot.
CrvSaveData CrvFormat::captureSaveData(QGraphicsView *view, FrameBlobAdoption *adoption)
{
    CrvSaveData data;
    // Read once at capture, so a setting changed during the write cannot give one file two image
    // formats.
    data.imageFormat = imageSaveFormatSetting();
    const std::vector<MovableImageItem *> items = boardItemsBottomUp(view);
    // Must outlive the loop: the item writers called below run while the scene's z ranks are in
    // force.
    ZIndexScope scope(view ? view->scene() : nullptr);
    for (MovableImageItem *item : items) {
        const ItemKind kind = classify(item);
        if (kind == ItemKind::Animated) {
            // An animation without bytes is captured as its frames, shared with the item:
            // the writer writes its frame blob on its own thread.
            auto *animation = static_cast<AnimatedImageItem *>(item);
            CrvSaveData::GifRec rec;
            // The id is the record's position in the list, so the third animation gets 2. The row
            // id, `gif_id` in the JSON and the index given to `adoption` therefore agree.
            rec.id = static_cast<int>(data.gifs.size());
            rec.unencoded = animation->frameBlobJob();
            if (rec.unencoded.isEmpty())
                rec.bytes = animation->encodedFrames(); // its own bytes: nothing to write
            else if (adoption)
                adoption->expect(int(data.gifs.size()), animation, rec.unencoded);
            rec.meta = writeAnimatedItem(animation);
            rec.meta.insert(QStringLiteral("gif_id"), rec.id);
            data.gifs.append(rec);
            continue;
        }
        if (kind != ItemKind::Still) {
            appendVectorItem(item, kind, &data);
            continue;
        }
        CrvSaveData::ImageRec rec;
        rec.id = static_cast<int>(data.images.size());
        // A cold item leaves `image` null, and the record then relies on its stored bytes.
        if (!item->cold)
            rec.image = item->pixels;
        // Only bytes that encode the present pixels describe the image.
        if (item->hasCurrentEncodedSource()) {
            rec.sourceBytes = item->encodedBytes;
            rec.sourceFormat = item->encodedFormat;
        }
        rec.meta = writeImageItem(item);
        data.images.append(rec);
    }
    data.groups = groupsToJson(qobject_cast<ImageCanvas *>(view));
    data.viewState = captureViewState(view);
    data.paletteColors = documentPaletteToJson();
    return data;
}

// Builds the whole project in a temporary database and puts it in place of `path` as the last
// step, so a failure before that leaves the existing file untouched.
bool CrvFormat::writeSnapshot(const QString &path, const CrvSaveData &data, const QString &connectionName,
                              QList<QByteArray> *frameBlobs)
{
    // One slot per animation from the start, so an index here matches the one `adoption` was
    // given. Slots stay empty for animations that had their own bytes, and for those not reached
    // after a failed statement.
    if (frameBlobs)
        *frameBlobs = QList<QByteArray>(data.gifs.size());
    const QString temporary = temporaryPathFor(path);
    removeWithCompanions(temporary);
    removeStaleTemporaries(QFileInfo(path).absolutePath());

    // The inner block destroys the statement runner and then the connection before the file is
    // removed or moved.
    bool committed = false;
    {
        NamedConnection connection(connectionName, temporary);
        if (!connection.database().open()) {
            removeWithCompanions(temporary);
            return false;
        }
        StatementRunner sql(connection.database());
        beginNewProjectFile(sql);

        QJsonArray images;
        for (const CrvSaveData::ImageRec &rec : data.images) {
            // Tested before encoding, so a failed statement does not cost the encoding of the
            // remaining images.
            if (sql.failed())
                break;
            QByteArray bytes;
            QString format;
            CrvCodec::encodeImageRec(rec, data.imageFormat, &bytes, &format);
            sql.execPrepared(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"),
                             {rec.id, blobValue(bytes), textValue(format)});
            // A copy, since the snapshot is const and the format is known only after encoding.
            QJsonObject obj = rec.meta;
            obj.insert(QStringLiteral("image_id"), rec.id);
            obj.insert(QStringLiteral("source_format"), format);
            images.append(obj);
        }
        QJsonArray gifs;
        for (qsizetype i = 0; i < data.gifs.size(); ++i) {
            if (sql.failed())
                break;
            const CrvSaveData::GifRec &rec = data.gifs.at(i);
            const QByteArray bytes = gifBytes(rec);
            if (frameBlobs && rec.bytes.isEmpty())
                (*frameBlobs)[i] = bytes;
            sql.execPrepared(QStringLiteral("INSERT INTO gifs (id, gif_data) VALUES (?, ?)"), {rec.id, blobValue(bytes)});
            gifs.append(rec.meta);
        }
        const QJsonObject manifest = buildManifest(images, gifs, data);
        sql.exec(QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, ?)"),
                 {QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact))});
        committed = sql.finish();
    }
    if (!committed) {
        removeWithCompanions(temporary);
        return false;
    }
    return replaceWithTemporary(temporary, path, nullptr);
}
