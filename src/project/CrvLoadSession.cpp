#include "project/CrvLoadSession.h"
#include "project/ProgressOverlay.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/EventSlices.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "widgets/DocumentPalette.h"
#include "widgets/LoadingPill.h"
#include "widgets/RecentColors.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QPair>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>

CrvLoadSession::CrvLoadSession(ImageCanvas *canvas)
    : QObject(canvas)
    , canvas(canvas)
{
    drainTimer.setInterval(kDrainIntervalMs);
    drainTimer.setSingleShot(false);
    steadyClock.start();
    connect(&drainTimer, &QTimer::timeout, this, &CrvLoadSession::onDrainTick);
}

CrvLoadSession::~CrvLoadSession()
{
    // Worker tasks read copies of the bytes only, but they must end before the lists go.
    if (watcher) {
        watcher->disconnect(this);
        watcher->cancel();
        watcher->waitForFinished();
        delete watcher;
        watcher = nullptr;
    }
}

bool CrvLoadSession::start(const QString &path)
{
    if (!canvas)
        return false;
    projectPath = path;
    // Nothing may change the board while it is being replaced.
    BoardOperationScope busy(canvas);

    const QString connection =
        QStringLiteral("crv_load_progressive_%1").arg(reinterpret_cast<quintptr>(this));
    QJsonObject manifest;
    // The rows the images table holds, listed without reading their bytes: the bytes are
    // read by the decodes, in manifest order, once the placeholders are on the board. A
    // table that cannot be listed leaves every image a placeholder. Both are read on a
    // worker, the window answering meanwhile.
    QSet<int> storedIds;
    if (!CrvProjectReader::readManifestAside(path, connection, &manifest, QStringLiteral("images"), &storedIds))
        return false;
    if (aborted)
        return false;

    const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();

    if (manifest.contains(QStringLiteral("custom_colors")))
        importCustomColors(manifest.value(QStringLiteral("custom_colors")).toArray());
    canvas->clearCanvas();
    loadDocumentPalette(manifest.value(QStringLiteral("palette_colors")).toArray());

    // Entries without a stored size are sized from their image header alone.
    std::unique_ptr<CrvProjectReader::StoredRowReader> headReader;
    ItemUuidMaps maps;
    // The still images are built and registered a slice per event-loop turn, the window's
    // events (but no user input) running between slices, and join the scene together once
    // all are built: built in one turn, tens of thousands keep the GUI thread for a while
    // and the first frame of the whole board follows in the same turn; joining the scene a
    // slice at a time would have every turn draw the growing pile again.
    std::vector<MovableImageItem *> built;
    built.reserve(size_t(items.size()));
    // Each image's decode is planned as it is built. Images that show the same stored row
    // the same way share one decode (and so one set of pixels). Decodes are numbered in
    // manifest order, so the rows are read front to back as the workers take them.
    QHash<QPair<int, bool>, int> decodeOfRow;
    QList<DecodeJob> jobs;
    QList<QSize> sizes;
    std::vector<StoredRow> decodeRows;
    decodeOfRow.reserve(items.size());
    jobs.reserve(items.size());
    sizes.reserve(items.size());
    decodeMembers.reserve(items.size());
    decodeRows.reserve(size_t(items.size()));
    EventSlices slices(kImagesBuiltPerTurn, kBuildSliceMs, QEventLoop::ExcludeUserInputEvents);
    const auto build = [&](MovableImageItem *item) {
        canvas->registerItem(item, false);
        rememberStoredImageRow(item, path);
        built.push_back(item);
        ++madeCount;
    };
    for (const QJsonValue &value : items) {
        if (slices.next() && aborted)
            break;
        if (!value.isObject()) {
            ++maps.problems.entries;
            continue;
        }
        const QJsonObject entry = value.toObject();
        const int rowId = entry.value(QStringLiteral("image_id")).toInt(0);
        if (!storedIds.contains(rowId)) {
            // The stored image is missing: a placeholder keeps the entry on the board.
            build(CrvProjectReader::unreadImagePlaceholder(entry, &maps));
            continue;
        }
        QSize size(entry.value(QStringLiteral("w")).toInt(0), entry.value(QStringLiteral("h")).toInt(0));
        if (size.width() < 1 || size.height() < 1) {
            if (!headReader)
                headReader = std::make_unique<CrvProjectReader::StoredRowReader>(path, QStringLiteral("images"));
            QByteArray head;
            headReader->readHead(rowId, CrvProjectReader::kImageHeadBytes, &head);
            size = CrvCodec::probeSize(head, readExifFlag(entry));
        }
        const bool sizeKnown = size.isValid() && !size.isEmpty();
        if (!sizeKnown) {
            // Its decode tells the size; until then it stands as a square.
            size = QSize(CrvProjectReader::kUnknownSizePlaceholderSide, CrvProjectReader::kUnknownSizePlaceholderSide);
        }
        const QString sourceFormat = readSourceFormat(entry);
        auto *item = new MovableImageItem(size, QImage::Format_Invalid);
        readImageItemExtras(item, entry, &maps.problems);
        enterItemUuid(&maps, entry.value(QStringLiteral("uuid")).toString(), item);
        build(item);
        PendingItem pending;
        pending.item = item;
        pending.sourceFormat = sourceFormat;
        pending.applyExif = item->exifOrientation;
        pending.sizeKnown = sizeKnown;
        pending.row = rowId;
        const QPair<int, bool> key(rowId, pending.applyExif);
        auto found = decodeOfRow.constFind(key);
        if (found == decodeOfRow.constEnd()) {
            found = decodeOfRow.insert(key, int(jobs.size()));
            jobs.append(DecodeJob{int(jobs.size()), QByteArray(), pending.applyExif});
            sizes.append(QSize());
            decodeMembers.append(QList<int>());
            StoredRow row;
            row.id = rowId;
            decodeRows.push_back(row);
        }
        pending.decode = found.value();
        decodeMembers[pending.decode].append(int(pendingItems.size()));
        // An image whose size is not known before decoding is given no share but the
        // load's ledger (its size stays invalid here).
        if (sizeKnown)
            sizes[pending.decode] = sizes[pending.decode].expandedTo(item->fullSize);
        pendingItems.append(pending);
    }
    headReader.reset();
    for (MovableImageItem *item : built)
        canvas->scene->addItem(item);
    if (aborted) {
        // Stopped while the images were being built: each one built keeps its stored bytes,
        // so the board holds every image it was given so far.
        CrvProjectReader::StoredRowReader reader(path, QStringLiteral("images"));
        for (const PendingItem &pending : std::as_const(pendingItems)) {
            QByteArray bytes;
            if (pending.item && reader.read(pending.row, &bytes))
                pending.item->setEncodedSource(bytes, pending.sourceFormat);
            else
                countUnreadable();
        }
        pendingItems.clear();
        decodeMembers.clear();
        canvas->updateViewport();
        return false;
    }
    total = pendingItems.size();

    // Animated images are built whole here, their frames decoded on workers within the
    // load's decode budget (the still images get their shares of what they leave).
    {
        // Frames of large animations take a while: the progress shows after a moment.
        const DelayedBusyProgress progress(canvas->progressOverlay);
        animationsTooLarge = CrvProjectReader::readAnimatedItems(
            path, manifest.value(QStringLiteral("gifs")).toArray(), &maps, &decodeBudget,
            [this](AnimatedImageItem *item) { canvas->addItem(item); });
    }
    if (animationsTooLarge > 0)
        canvas->showHint(CrvProjectReader::tooLargeItemsHint(0, animationsTooLarge, true), kTooLargeHintMs);

    std::vector<PendingTitle> titles;
    readOverlayItems(manifest.value(QStringLiteral("texts")).toArray(), manifest.value(QStringLiteral("strokes")).toArray(),
                     manifest.value(QStringLiteral("shapes")).toArray(), manifest.value(QStringLiteral("tables")).toArray(),
                     canvas->textPreferences, &maps, &titles,
                     [this](MovableImageItem *item) { canvas->addItem(item); });

    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [this](GroupItem *group) { canvas->scene->addItem(group); });
    // Titles find their hosts once every item and group is built; a placeholder image
    // hosts its titles like the image it becomes.
    relinkCompanionTitles(titles, maps, CrvProjectReader::isLegacyTitleFile(manifest), &maps.problems);
    canvas->lastLoadProblems = maps.problems;

    CrvProjectReader::applyViewState(canvas, manifest);
    canvas->updateViewport();

    if (pendingItems.isEmpty()) {
        finish();
        return true;
    }

    if (canvas->loadingPill)
        canvas->loadingPill->start(total);
    bornColdFloor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;

    storedRows = std::make_shared<std::vector<StoredRow>>(std::move(decodeRows));
    for (const QList<int> &members : std::as_const(decodeMembers))
        decodeWaiting.append(int(members.size()));
    // The whole load stays within one decode budget: each decode gets its share, in
    // manifest order, before any decoding starts.
    shareDecodeBudget(jobs, sizes, bornColdFloor, decodeBudget);

    watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcherBase::resultReadyAt, this, &CrvLoadSession::onResultReady);
    connect(watcher, &QFutureWatcherBase::finished, this, &CrvLoadSession::onAllDecodeDone);
    const int floor = bornColdFloor;
    const std::shared_ptr<std::vector<StoredRow>> rows = storedRows;
    QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
    // Each run of decodes reads its rows through a connection of its own, so the rows are
    // read in parallel and never all held before their pixels exist.
    decodeRuns = CrvProjectReader::planDecodeRuns(sizes, pool->maxThreadCount());
    std::function<int(const CrvProjectReader::DecodeRun &)> decodeRun =
        [floor, rows, path, jobs](const CrvProjectReader::DecodeRun &run) {
            CrvProjectReader::StoredRowReader reader(path, QStringLiteral("images"));
            for (int d = run.first; d < run.first + run.count; ++d) {
                StoredRow &row = (*rows)[size_t(d)];
                row.readable = reader.read(row.id, &row.bytes);
                row.read = true;
                if (!row.readable)
                    continue;
                DecodeJob withBytes = jobs.at(d);
                withBytes.bytes = row.bytes;
                row.result = decodeLoadJob(withBytes, floor);
            }
            return run.count;
        };
    pendingDecodeStart = [this, pool, runs = decodeRuns, decodeRun]() mutable {
        watcher->setFuture(QtConcurrent::mapped(pool, std::move(runs), decodeRun));
    };
    // The placeholders reach the screen first: the decodes would otherwise take every core
    // from the window's own thread and the GL driver while they make that frame (at start-
    // up, the window's very first one). A window that shows no frame soon (unmapped,
    // minimised) has its images decoded all the same.
    RhiViewport *gpu = canvas->rhiViewport;
    if (gpu && canvas->isVisible()) {
        connect(gpu, &QOpenGLWidget::frameSwapped, this, &CrvLoadSession::startDecodes);
        QTimer::singleShot(kDecodeStartFallbackMs, this, &CrvLoadSession::startDecodes);
    } else {
        startDecodes();
    }
    return true;
}

void CrvLoadSession::startDecodes()
{
    if (canvas && canvas->rhiViewport)
        disconnect(canvas->rhiViewport, &QOpenGLWidget::frameSwapped, this, &CrvLoadSession::startDecodes);
    if (!pendingDecodeStart || aborted)
        return;
    const std::function<void()> start = std::move(pendingDecodeStart);
    pendingDecodeStart = nullptr;
    start();
}

void CrvLoadSession::abort()
{
    if (!aborted) {
        aborted = true;
        if (watcher) {
            watcher->cancel();
            watcher->waitForFinished();
        }
        drainTimer.stop();
        while (!readyQueue.isEmpty())
            applyResult(readyQueue.takeFirst());
        // Placeholders whose decode never ran still get their stored bytes, so the board
        // keeps every image it was given (while start is still building them, it does that
        // itself once it sees the abort).
        for (PendingItem &pending : pendingItems) {
            if (storedRows && pending.item && pending.item->encodedBytes.isEmpty() && !pending.failed) {
                if (takeStoredBytes(pending))
                    pending.item->setEncodedSource(pending.bytes, pending.sourceFormat);
                else
                    markUnreadable(pending);
            }
        }
        if (canvas)
            canvas->updateViewport();
        if (storedRows)
            pendingItems.clear();
        readyResults.clear();
    }
    if (!finishedEmitted) {
        finishedEmitted = true;
        emit finished();
    }
}

void CrvLoadSession::forgetItem(MovableImageItem *item)
{
    if (!item)
        return;
    for (PendingItem &pending : pendingItems) {
        if (pending.item == item) {
            pending.item = nullptr;
            return;
        }
    }
}

void CrvLoadSession::onResultReady(int run)
{
    if (aborted || !watcher || run < 0 || run >= decodeRuns.size() || !storedRows)
        return;
    // Taken now: the results stay valid here whatever becomes of the future later. Every
    // image that shares a decode is queued for it.
    const CrvProjectReader::DecodeRun &decodes = decodeRuns.at(run);
    for (int d = decodes.first; d < decodes.first + decodes.count && size_t(d) < storedRows->size(); ++d) {
        readyResults.insert(d, std::move((*storedRows)[size_t(d)].result));
        readyQueue.append(decodeMembers.value(d));
    }
    if (!drainTimer.isActive())
        drainTimer.start();
}

void CrvLoadSession::onAllDecodeDone()
{
    allDecodeDone = true;
    if (!aborted && readyQueue.isEmpty())
        finish();
}

qint64 CrvLoadSession::drainNow() const
{
    return drainClock ? drainClock() : steadyClock.elapsed();
}

void CrvLoadSession::onDrainTick()
{
    const qint64 start = drainNow();
    const qint64 slice = lastDrainEndMs < 0 ? qint64(kMinDrainSliceMs)
                                            : std::clamp(start - lastDrainEndMs, qint64(kMinDrainSliceMs),
                                                         qint64(kMaxDrainSliceMs));
    while (!readyQueue.isEmpty()) {
        applyResult(readyQueue.takeFirst());
        if (drainNow() - start >= slice)
            break;
    }
    lastDrainEndMs = drainNow();
    emit progress(applied, total);
    if (readyQueue.isEmpty()) {
        lastDrainEndMs = -1; // the next results may come after a wait: a short slice first
        drainTimer.stop();
        // The frame that shows the last images comes at once; those before come at
        // the load's pace.
        if (canvas && applied >= total)
            canvas->updateViewport();
        else if (canvas)
            canvas->requestLoadFrame();
        if (allDecodeDone)
            finish();
    }
}

void CrvLoadSession::applyResult(int index)
{
    if (index < 0 || index >= pendingItems.size())
        return;
    PendingItem &pending = pendingItems[index];
    const CrvDecodedImage result = readyResults.value(pending.decode);
    if (pending.decode >= 0 && pending.decode < decodeWaiting.size() && --decodeWaiting[pending.decode] == 0)
        readyResults.remove(pending.decode);
    if (pending.item) {
        if (!takeStoredBytes(pending)) {
            markUnreadable(pending);
        } else if (result.isEmpty()) {
            // Not decodable (or refused by the budget): a placeholder keeping its bytes.
            pending.failed = true;
            pending.item->setEncodedSource(pending.bytes, pending.sourceFormat);
            if (result.overBudget)
                ++tooLargeCount;
            else
                countUnreadable();
        } else {
            applyDecoded(pending, result);
        }
    }
    ++applied;
}

bool CrvLoadSession::takeStoredBytes(PendingItem &pending)
{
    if (!pending.bytes.isEmpty())
        return true;
    if (!storedRows || pending.decode < 0 || size_t(pending.decode) >= storedRows->size())
        return false;
    StoredRow &row = (*storedRows)[size_t(pending.decode)];
    if (!row.read) {
        // Only after every worker has ended (abort, the sweep): no decode reads it now.
        CrvProjectReader::StoredRowReader reader(projectPath, QStringLiteral("images"));
        row.readable = reader.read(row.id, &row.bytes);
        row.read = true;
    }
    pending.bytes = row.bytes;
    return row.readable;
}

void CrvLoadSession::markUnreadable(PendingItem &pending)
{
    pending.failed = true;
    pending.bytes.clear();
    countUnreadable();
}

void CrvLoadSession::countUnreadable()
{
    // Every image left a placeholder for its stored data is told, whatever the reason:
    // a missing or unreadable row, or bytes that do not decode.
    if (canvas)
        ++canvas->lastLoadProblems.images;
}

void CrvLoadSession::applyDecoded(PendingItem &pending, const CrvDecodedImage &result)
{
    MovableImageItem *item = pending.item;
    if (result.isCold()) {
        item->setEncodedSource(pending.bytes, pending.sourceFormat);
        MipChain levels = result.mips;
        if (item->adoptColdMips(result.fullSize, QImage::Format(result.sourceFormat), std::move(levels),
                                result.firstResidentLevel)) {
            ++bornColdCount;
        } else {
            const CrvDecodedImage full = CrvCodec::decode(pending.bytes, pending.applyExif);
            if (full.image.isNull()) {
                pending.failed = true;
                countUnreadable();
                return;
            }
            item->setSourceImage(full.image);
            item->setEncodedSource(pending.bytes, pending.sourceFormat);
        }
    } else {
        item->setSourceImage(result.image);
        // The chain decoded with the pixels, shared by every image of the row.
        if (!result.mips.empty() && result.mips.front().size() == result.image.size())
            item->installMipChain(MipChain(result.mips));
        if (!pending.bytes.isEmpty())
            item->setEncodedSource(pending.bytes, pending.sourceFormat);
    }
    // The stored row still holds exactly these pixels' bytes.
    rememberStoredImageRow(item, projectPath);
    canvas->refreshLoadedItemInViewport(item);
    canvas->buildMipsIfOversized(item);
    if (!canvas->metadataStore.get(item->uuid.toString(QUuid::WithoutBraces)))
        canvas->metadataStore.put(ImageMetadata::fromItem(item));
}

void CrvLoadSession::finish()
{
    if (finishedEmitted)
        return;
    // Images the decode wave missed (a result that never arrived) are decoded here.
    bool recovered = false;
    for (PendingItem &pending : pendingItems) {
        MovableImageItem *item = pending.item;
        if (!item || pending.failed || item->cold || !item->pixels.isNull())
            continue;
        qWarning("CrvLoadSession: decode wave missed an item — recovering synchronously");
        if (!takeStoredBytes(pending)) {
            markUnreadable(pending);
        } else {
            const CrvDecodedImage result =
                CrvCodec::decodeCold(pending.bytes, bornColdFloor, true, pending.applyExif);
            if (result.isEmpty()) {
                pending.failed = true;
                item->setEncodedSource(pending.bytes, pending.sourceFormat);
                if (result.overBudget)
                    ++tooLargeCount;
                else
                    countUnreadable();
            } else {
                applyDecoded(pending, result);
            }
        }
        ++applied;
        recovered = true;
    }
    if (recovered) {
        emit progress(applied, total);
        canvas->updateViewport();
    }
    if (bornColdFloor > 0)
        qCInfo(lcSourceCache, "load: %d of %d image(s) born cold (floor %d px)", bornColdCount, total, bornColdFloor);
    // Images refused by the load's decode budget stay placeholders of their size.
    // Told again with the animations the start refused, so that the last word names both.
    if (tooLargeCount > 0 && canvas)
        canvas->showHint(CrvProjectReader::tooLargeItemsHint(tooLargeCount, animationsTooLarge, true),
                         kTooLargeHintMs);
    finishedEmitted = true;
    emit finished();
}

bool openProgressive(const QString &path, ImageCanvas *canvas)
{
    if (!canvas || canvas->rejectIfBoardBusy())
        return false;
    canvas->cancelLoad();
    auto *session = new CrvLoadSession(canvas);
    canvas->attachLoadSession(session);
    if (!session->start(path)) {
        canvas->cancelLoad();
        return false;
    }
    return true;
}
