// The blocking project load: every stored image is decoded on worker threads first while
// the caller waits (the window keeps painting, the user's input is held back), then the
// whole board is built in one go on the GUI thread. Used by the crash-recovery restore;
// opening from the user interface runs the progressive CrvLoadSession instead.

#include "project/CrvFormat.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"
#include "widgets/DocumentPalette.h"
#include "widgets/RecentColors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QPair>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>

namespace {

// Longest stretch of item building between two turns of the event loop, in ms.
constexpr qint64 kBuildSliceMs = 12;

// The stored row of one decode: read by that decode's worker, used by the GUI thread
// once every worker has ended.
struct StoredRow
{
    int id = 0;
    QByteArray bytes;
    bool readable = false;
};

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
        // Bytes that do not decode leave a placeholder (keeping them) like a missing row,
        // and are told alike; images refused as too large are told by their own hint.
        if (!result.overBudget && problems)
            ++problems->images;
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
            } else if (problems) {
                ++problems->images;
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
    // The rows the images table holds, listed without reading their bytes; the decodes
    // read them. A table that cannot be listed leaves every image a placeholder. Both are
    // read on a worker while the window paints.
    QSet<int> storedIds;
    if (!CrvProjectReader::readManifestAside(path, QStringLiteral("crv_load"), &manifest, QStringLiteral("images"),
                                             &storedIds))
        return false;
    const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();

    if (manifest.contains(QStringLiteral("custom_colors")))
        importCustomColors(manifest.value(QStringLiteral("custom_colors")).toArray());
    // From here on the load always completes.
    canvas->clearCanvas();
    loadDocumentPalette(manifest.value(QStringLiteral("palette_colors")).toArray());
    // The window paints while the images decode and the items are built: it shows the
    // stored view from the start (applied again once the board is whole), so no frame
    // draws the board at another zoom and makes textures the loaded view never needs.
    {
        const QJsonObject view = manifest.value(QStringLiteral("view_state")).toObject();
        const double centreX = view.value(QStringLiteral("center_x")).toDouble(0.0);
        const double centreY = view.value(QStringLiteral("center_y")).toDouble(0.0);
        const double zoom = view.value(QStringLiteral("zoom")).toDouble(1.0);
        if (CrvProjectReader::isUsableViewState(centreX, centreY, zoom))
            canvas->setViewState(centreX, centreY, zoom);
    }

    const QJsonArray texts = manifest.value(QStringLiteral("texts")).toArray();
    const QJsonArray strokes = manifest.value(QStringLiteral("strokes")).toArray();
    const QJsonArray shapes = manifest.value(QStringLiteral("shapes")).toArray();
    const QJsonArray tables = manifest.value(QStringLiteral("tables")).toArray();
    const QJsonArray gifs = manifest.value(QStringLiteral("gifs")).toArray();
    // Strokes without points make no item: the count may end below the total.
    const int total = int(items.size() + gifs.size() + texts.size() + strokes.size() + shapes.size() + tables.size());
    int builtCount = 0;
    report(LoadPhase::Building, 0, total);

    // One job per entry with a stored row; entries that show the same row the same way
    // share one decode (and its pixels). Decodes are numbered in manifest order, so the
    // workers read the rows front to back.
    QList<DecodeJob> jobs;
    QList<int> decodeOfJob;
    QList<DecodeJob> decodes;
    std::vector<StoredRow> rows;
    {
        QHash<QPair<int, bool>, int> decodeOfRow;
        for (int i = 0; i < items.size(); ++i) {
            if (!items.at(i).isObject())
                continue;
            const QJsonObject entry = items.at(i).toObject();
            const int rowId = entry.value(QStringLiteral("image_id")).toInt(0);
            if (!storedIds.contains(rowId))
                continue;
            const bool exif = readExifFlag(entry);
            jobs.append(DecodeJob{i, QByteArray(), exif});
            const QPair<int, bool> key(rowId, exif);
            auto found = decodeOfRow.constFind(key);
            if (found == decodeOfRow.constEnd()) {
                found = decodeOfRow.insert(key, int(decodes.size()));
                decodes.append(DecodeJob{int(decodes.size()), QByteArray(), exif});
                rows.push_back(StoredRow{rowId, QByteArray(), false});
            }
            decodeOfJob.append(found.value());
        }
    }

    const int floor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;
    // The whole load stays within one decode budget: each decode gets its share in
    // manifest order before it runs. Sizes come from the entries; one without a stored
    // size gets the ledger, not a share, as its size is known only once decoded.
    DecodeBudget decodeBudget;
    QList<QSize> sizes(decodes.size());
    {
        for (int j = 0; j < jobs.size(); ++j) {
            const QJsonObject entry = items.at(jobs.at(j).index).toObject();
            const QSize stored(entry.value(QStringLiteral("w")).toInt(0), entry.value(QStringLiteral("h")).toInt(0));
            QSize &size = sizes[decodeOfJob.at(j)];
            if (stored.width() >= 1 && stored.height() >= 1)
                size = size.expandedTo(stored);
        }
        shareDecodeBudget(decodes, sizes, floor, decodeBudget);
    }
    QList<CrvDecodedImage> results;
    if (!decodes.isEmpty()) {
        const int jobCount = decodes.size();
        report(LoadPhase::Decoding, 0, jobCount);
        QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
        // Runs of decodes, each read through one connection; every worker writes only the
        // rows and results of its own run, read here once all have ended.
        const QList<CrvProjectReader::DecodeRun> runs = CrvProjectReader::planDecodeRuns(sizes, pool->maxThreadCount());
        std::vector<CrvDecodedImage> decoded(size_t(decodes.size()));
        StoredRow *rowData = rows.data();
        CrvDecodedImage *resultData = decoded.data();
        const DecodeJob *jobData = decodes.constData();
        std::function<int(const CrvProjectReader::DecodeRun &)> decodeRun =
            [floor, rowData, resultData, jobData, path](const CrvProjectReader::DecodeRun &run) {
                CrvProjectReader::StoredRowReader reader(path, QStringLiteral("images"));
                for (int d = run.first; d < run.first + run.count; ++d) {
                    StoredRow &row = rowData[d];
                    row.readable = reader.read(row.id, &row.bytes);
                    if (!row.readable)
                        continue;
                    DecodeJob withBytes = jobData[d];
                    withBytes.bytes = row.bytes;
                    resultData[d] = decodeLoadJob(withBytes, floor);
                }
                return run.count;
            };
        QFutureWatcher<int> watcher;
        int decodesDone = 0;
        QObject::connect(&watcher, &QFutureWatcherBase::resultReadyAt, &watcher,
                         [&report, &watcher, &decodesDone, jobCount](int index) {
                             decodesDone += watcher.resultAt(index);
                             report(LoadPhase::Decoding, decodesDone, jobCount);
                         });
        watcher.setFuture(QtConcurrent::mapped(pool, runs, decodeRun));
        CrvProjectReader::waitForFinished(&watcher);
        watcher.disconnect();
        watcher.setFuture(QFuture<int>());
        report(LoadPhase::Decoding, jobCount, jobCount);
        // One result and the stored bytes per entry again; the entries of a shared row
        // share its pixels and bytes.
        results.reserve(jobs.size());
        for (int j = 0; j < jobs.size(); ++j) {
            const int decode = decodeOfJob.at(j);
            results.append(size_t(decode) < decoded.size() ? decoded.at(size_t(decode)) : CrvDecodedImage());
            jobs[j].bytes = rows[size_t(decode)].bytes;
        }
    }
    const int refusedTooLarge = int(
        std::count_if(results.cbegin(), results.cend(), [](const CrvDecodedImage &r) { return r.overBudget; }));

    // Every entry in manifest order, so the stacking order holds: decoded images, and a
    // placeholder where the stored image is missing or unreadable (its row stays in place
    // when the board is saved back into this file). Each kind joins the scene in one go
    // once it is built, in the order it was built: each progress report runs the events,
    // and an item put on the board before it would have every report draw the whole board
    // again (a frame, and the window's composition, per item), the frames setting the pace.
    ItemUuidMaps maps;
    std::vector<MovableImageItem *> built;
    const auto addBuiltToBoard = [&](bool stillImages) {
        // Still images get their image-metadata row when they have pixels or are cold.
        for (MovableImageItem *item : built)
            canvas->addItemToScene(item, !stillImages || !item->pixels.isNull() || item->cold);
        built.clear();
    };
    int nextJob = 0;
    // The window keeps painting while the items are built: every kBuildSliceMs the
    // events other than user input run (the user cannot change the board meanwhile).
    QElapsedTimer slice;
    slice.start();
    for (int i = 0; i < items.size(); ++i) {
        if (slice.elapsed() >= kBuildSliceMs) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            slice.restart();
        }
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
            // A row that could not be read is told like a missing one.
            if (!bytes.isEmpty())
                item = buildStillImage(jobs.at(j), result, entry, &maps.problems);
            if (item)
                enterItemUuid(&maps, entry.value(QStringLiteral("uuid")).toString(), item);
        }
        if (!item)
            item = CrvProjectReader::unreadImagePlaceholder(entry, &maps, bytes);
        rememberStoredImageRow(item, path);
        built.push_back(item);
        report(LoadPhase::Building, ++builtCount, total);
    }
    addBuiltToBoard(true);

    // Every frame counts against what the still images left of the load's budget.
    const int animationsTooLarge = CrvProjectReader::readAnimatedItems(path, gifs, &maps, &decodeBudget,
                                                                       [&](AnimatedImageItem *item) {
                                                                           built.push_back(item);
                                                                           report(LoadPhase::Building, ++builtCount, total);
                                                                       });
    addBuiltToBoard(false);

    std::vector<PendingTitle> titles;
    readOverlayItems(texts, strokes, shapes, tables, canvas->textPreferences, &maps, &titles, [&](MovableImageItem *item) {
        built.push_back(item);
        report(LoadPhase::Building, ++builtCount, total);
    });
    addBuiltToBoard(false);
    if (builtCount < total)
        report(LoadPhase::Building, total, total); // entries that made no item count as done

    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [canvas](GroupItem *group) { canvas->scene->addItem(group); });
    // Titles find their hosts once every item and group is built.
    relinkCompanionTitles(titles, maps, CrvProjectReader::isLegacyTitleFile(manifest), &maps.problems);
    canvas->lastLoadProblems = maps.problems;

    CrvProjectReader::applyViewState(canvas, manifest);
    canvas->updateViewport();
    // Images refused by the load's decode budget stay placeholders of their size.
    if (refusedTooLarge > 0 || animationsTooLarge > 0)
        canvas->showHint(CrvProjectReader::tooLargeItemsHint(refusedTooLarge, animationsTooLarge, true),
                         kTooLargeHintMs);
    canvas->waitForReadyFrameWithProgress(progress, 10000);
    return true;
}
