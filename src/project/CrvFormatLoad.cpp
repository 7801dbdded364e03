// The blocking project load: every stored image is decoded on worker threads first while
// the caller waits (the window keeps painting, the user's input is held back), then the
// whole board is built in one go on the GUI thread. Used by the crash-recovery restore;
// opening from the user interface runs the progressive CrvLoadSession instead.

#include "project/CrvFormat.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"
#include "render/SourceCache.h"
#include "widgets/DocumentPalette.h"
#include "widgets/RecentColors.h"

#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>

namespace {

// The still image of one decode job, or null when no size can be found for it.
MovableImageItem *buildStillImage(const DecodeJob &job, const CrvDecodedImage &result, const QJsonObject &entry)
{
    MovableImageItem *item = nullptr;
    if (result.isFull()) {
        item = new MovableImageItem(result.image, QImage::Format(result.sourceFormat));
    } else if (result.isCold()) {
        item = new MovableImageItem(result.fullSize, QImage::Format(result.sourceFormat));
    } else {
        const QSize size = CrvProjectReader::storedImageSize(entry, job.bytes);
        if (!size.isValid() || size.isEmpty())
            return nullptr;
        item = new MovableImageItem(size, QImage::Format_Invalid);
    }
    readImageItemExtras(item, entry);
    const QString format = readSourceFormat(entry);
    item->setEncodedSource(job.bytes, format);
    if (result.isCold()) {
        MipChain levels = result.mips;
        if (!item->adoptColdMips(result.fullSize, QImage::Format(result.sourceFormat), std::move(levels),
                                 result.firstResidentLevel)) {
            const CrvDecodedImage full = CrvCodec::decode(job.bytes, job.applyExif);
            if (full.isFull()) {
                item->setSourceImage(full.image);
                // New pixels start a new generation: the bytes are their source again.
                item->setEncodedSource(job.bytes, format);
            }
        }
    }
    return item;
}

} // namespace

bool CrvFormat::load(const QString &path, ImageCanvas *canvas, const LoadProgressCallback &progress)
{
    if (!canvas || canvas->rejectIfBoardBusy())
        return false;
    // Progress reports and the decode wait pump events; nothing may change the board.
    BoardOperationScope busy(canvas);
    const auto report = [&progress](LoadPhase phase, int done, int total) {
        if (progress)
            progress(phase, done, total);
    };

    QJsonObject manifest;
    if (!CrvProjectReader::readManifest(path, QStringLiteral("crv_load"), &manifest))
        return false;
    const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
    // Read before the board is cleared, so the old board stays whole while they arrive.
    const QHash<int, QByteArray> imageRows =
        CrvProjectReader::readRows(path, QStringLiteral("images"), CrvProjectReader::rowIdsOf(items, QStringLiteral("image_id")));

    if (manifest.contains(QStringLiteral("custom_colors")))
        importCustomColors(manifest.value(QStringLiteral("custom_colors")).toArray());
    // From here on the load always completes.
    canvas->clearCanvas();
    loadDocumentPalette(manifest.value(QStringLiteral("palette_colors")).toArray());

    const QJsonArray texts = manifest.value(QStringLiteral("texts")).toArray();
    const int total = items.size() + texts.size();
    int built = 0;
    report(LoadPhase::Building, 0, total);

    QList<DecodeJob> jobs;
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject entry = items.at(i).toObject();
        const auto row = imageRows.constFind(entry.value(QStringLiteral("image_id")).toInt(0));
        if (row != imageRows.constEnd())
            jobs.append(DecodeJob{i, row.value(), readExifFlag(entry)});
    }

    const int floor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;
    QList<CrvDecodedImage> results;
    if (!jobs.isEmpty()) {
        const int jobCount = jobs.size();
        report(LoadPhase::Decoding, 0, jobCount);
        std::function<CrvDecodedImage(const DecodeJob &)> decodeJob = [floor](const DecodeJob &job) {
            return decodeLoadJob(job, floor);
        };
        QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
        QFutureWatcher<CrvDecodedImage> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &watcher,
                         [&report, jobCount](int value) { report(LoadPhase::Decoding, value, jobCount); });
        watcher.setFuture(QtConcurrent::mapped(pool, jobs, decodeJob));
        CrvProjectReader::waitForFinished(&watcher);
        results = watcher.future().results();
        report(LoadPhase::Decoding, jobCount, jobCount);
    }

    ItemUuidMaps maps;
    for (int j = 0; j < jobs.size(); ++j) {
        const DecodeJob &job = jobs.at(j);
        const CrvDecodedImage result = j < results.size() ? results.at(j) : CrvDecodedImage();
        const QJsonObject entry = items.at(job.index).toObject();
        MovableImageItem *item = buildStillImage(job, result, entry);
        if (!item)
            continue;
        canvas->addItemToScene(item, !item->pixels.isNull() || item->cold);
        rememberStoredImageRow(item, path);
        const QString uuid = entry.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty())
            maps.items.insert(uuid, item);
        report(LoadPhase::Building, ++built, total);
    }

    readOverlayItems(texts, canvas->textPreferences, &maps, [&](MovableImageItem *item) {
        canvas->addItem(item);
        report(LoadPhase::Building, ++built, total);
    });

    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [canvas](GroupItem *group) { canvas->scene->addItem(group); });

    CrvProjectReader::applyViewState(canvas, manifest);
    canvas->updateViewport();
    canvas->waitForReadyFrameWithProgress(progress, 10000);
    return true;
}
