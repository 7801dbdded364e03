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
#include "transfer/DecodeBudget.h"
#include "widgets/DocumentPalette.h"
#include "widgets/RecentColors.h"

#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>

namespace {

// The size an entry's image is given its share of the decode budget for: its stored "w"
// and "h", else the size its header tells; invalid when neither does (never decodes).
QSize plannedImageSize(const QJsonObject &entry, const QByteArray &bytes)
{
    const QSize stored(entry.value(QStringLiteral("w")).toInt(0), entry.value(QStringLiteral("h")).toInt(0));
    if (stored.width() >= 1 && stored.height() >= 1)
        return stored;
    return CrvCodec::probeSize(bytes, readExifFlag(entry));
}

// The still image of one decode job, or null when no size can be found for it.
MovableImageItem *buildStillImage(const DecodeJob &job, const CrvDecodedImage &result, const QJsonObject &entry,
                                  ReadProblems *problems)
{
    MovableImageItem *item = nullptr;
    if (result.isFull()) {
        item = new MovableImageItem(result.image, QImage::Format(result.sourceFormat));
        // The chain decoded with the pixels, shared by every entry of the row.
        if (!result.mips.empty() && result.mips.front().size() == result.image.size())
            item->installMipChain(MipChain(result.mips));
    } else if (result.isCold()) {
        item = new MovableImageItem(result.fullSize, QImage::Format(result.sourceFormat));
    } else {
        // An image refused as too large is never decoded here to learn its size.
        QSize size;
        if (result.overBudget) {
            size = plannedImageSize(entry, job.bytes);
            if (size.isEmpty())
                size = result.refusedSize;
        } else {
            size = CrvProjectReader::storedImageSize(entry, job.bytes);
        }
        if (!size.isValid() || size.isEmpty())
            return nullptr;
        item = new MovableImageItem(size, QImage::Format_Invalid);
    }
    readImageItemExtras(item, entry, problems);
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
        if (!items.at(i).isObject())
            continue;
        const auto row = imageRows.constFind(entry.value(QStringLiteral("image_id")).toInt(0));
        if (row != imageRows.constEnd())
            jobs.append(DecodeJob{i, row.value(), readExifFlag(entry)});
    }

    const int floor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;
    // Entries that share a stored row share one decode, and the whole load stays within
    // one decode budget: each decode gets its share in manifest order before it runs.
    QList<int> decodeOfJob;
    QList<DecodeJob> decodes = sharedDecodeJobs(jobs, &decodeOfJob);
    DecodeBudget decodeBudget;
    {
        QList<QSize> sizes(decodes.size());
        for (int j = 0; j < jobs.size(); ++j) {
            QSize &size = sizes[decodeOfJob.at(j)];
            size = size.expandedTo(plannedImageSize(items.at(jobs.at(j).index).toObject(), jobs.at(j).bytes));
        }
        shareDecodeBudget(decodes, sizes, floor, decodeBudget);
    }
    QList<CrvDecodedImage> results;
    if (!decodes.isEmpty()) {
        const int jobCount = decodes.size();
        report(LoadPhase::Decoding, 0, jobCount);
        std::function<CrvDecodedImage(const DecodeJob &)> decodeJob = [floor](const DecodeJob &job) {
            return decodeLoadJob(job, floor);
        };
        QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
        QFutureWatcher<CrvDecodedImage> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &watcher,
                         [&report, jobCount](int value) { report(LoadPhase::Decoding, value, jobCount); });
        watcher.setFuture(QtConcurrent::mapped(pool, decodes, decodeJob));
        CrvProjectReader::waitForFinished(&watcher);
        const QList<CrvDecodedImage> decoded = watcher.future().results();
        report(LoadPhase::Decoding, jobCount, jobCount);
        // One result per entry again; the entries of a shared row share its pixels.
        results.reserve(jobs.size());
        for (int j = 0; j < jobs.size(); ++j)
            results.append(decodeOfJob.at(j) < decoded.size() ? decoded.at(decodeOfJob.at(j)) : CrvDecodedImage());
    }
    const bool refusedTooLarge =
        std::any_of(results.cbegin(), results.cend(), [](const CrvDecodedImage &r) { return r.overBudget; });

    // Every entry in manifest order, so the stacking order holds: decoded images, and a
    // placeholder where the stored image is missing or unreadable (its row stays in place
    // when the board is saved back into this file).
    ItemUuidMaps maps;
    int nextJob = 0;
    for (int i = 0; i < items.size(); ++i) {
        if (!items.at(i).isObject()) {
            ++maps.problems.entries;
            continue;
        }
        const QJsonObject entry = items.at(i).toObject();
        MovableImageItem *item = nullptr;
        QByteArray bytes;
        if (nextJob < jobs.size() && jobs.at(nextJob).index == i) {
            const int j = nextJob++;
            const CrvDecodedImage result = j < results.size() ? results.at(j) : CrvDecodedImage();
            bytes = jobs.at(j).bytes;
            item = buildStillImage(jobs.at(j), result, entry, &maps.problems);
            if (item)
                enterItemUuid(&maps, entry.value(QStringLiteral("uuid")).toString(), item);
        }
        if (!item)
            item = CrvProjectReader::unreadImagePlaceholder(entry, &maps, bytes);
        canvas->addItemToScene(item, !item->pixels.isNull() || item->cold);
        rememberStoredImageRow(item, path);
        report(LoadPhase::Building, ++built, total);
    }

    readOverlayItems(texts, canvas->textPreferences, &maps, [&](MovableImageItem *item) {
        canvas->addItem(item);
        report(LoadPhase::Building, ++built, total);
    });

    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [canvas](GroupItem *group) { canvas->scene->addItem(group); });
    canvas->lastLoadProblems = maps.problems;

    CrvProjectReader::applyViewState(canvas, manifest);
    canvas->updateViewport();
    // Images refused by the load's decode budget stay placeholders of their size.
    if (refusedTooLarge)
        canvas->showHint(tooLargeImageHint(), kTooLargeHintMs);
    canvas->waitForReadyFrameWithProgress(progress, 10000);
    return true;
}
