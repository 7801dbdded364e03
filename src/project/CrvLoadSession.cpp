#include "project/CrvLoadSession.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"
#include "render/SourceCache.h"
#include "widgets/DocumentPalette.h"
#include "widgets/LoadingPill.h"
#include "widgets/RecentColors.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentMap>

#include <functional>

CrvLoadSession::CrvLoadSession(ImageCanvas *canvas)
    : QObject(canvas)
    , canvas(canvas)
{
    drainTimer.setInterval(kDrainIntervalMs);
    drainTimer.setSingleShot(false);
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
    // The row read below pumps events; nothing may change the board meanwhile.
    BoardOperationScope busy(canvas);

    const QString connection =
        QStringLiteral("crv_load_progressive_%1").arg(reinterpret_cast<quintptr>(this));
    QJsonObject manifest;
    if (!CrvProjectReader::readManifest(path, connection, &manifest))
        return false;

    const QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
    // Read before the board is cleared, so the old board stays whole while the rows arrive.
    const QHash<int, QByteArray> imageRows =
        CrvProjectReader::readRows(path, QStringLiteral("images"), CrvProjectReader::rowIdsOf(items, QStringLiteral("image_id")));

    if (manifest.contains(QStringLiteral("custom_colors")))
        importCustomColors(manifest.value(QStringLiteral("custom_colors")).toArray());
    canvas->clearCanvas();
    loadDocumentPalette(manifest.value(QStringLiteral("palette_colors")).toArray());

    ItemUuidMaps maps;
    for (const QJsonValue &value : items) {
        if (!value.isObject()) {
            ++maps.problems.entries;
            continue;
        }
        const QJsonObject entry = value.toObject();
        const auto row = imageRows.constFind(entry.value(QStringLiteral("image_id")).toInt(0));
        const QSize size = row == imageRows.constEnd() ? QSize() : CrvProjectReader::storedImageSize(entry, row.value());
        if (!size.isValid() || size.isEmpty()) {
            // The stored image is missing or unreadable: a placeholder keeps the entry on
            // the board, and its row (when the file has one) stays in place.
            MovableImageItem *placeholder = CrvProjectReader::unreadImagePlaceholder(
                entry, &maps, row == imageRows.constEnd() ? QByteArray() : row.value());
            canvas->addItemToScene(placeholder, false);
            rememberStoredImageRow(placeholder, path);
            continue;
        }
        const QString sourceFormat = readSourceFormat(entry);
        auto *item = new MovableImageItem(size, QImage::Format_Invalid);
        item->setEncodedSource(row.value(), sourceFormat);
        readImageItemExtras(item, entry, &maps.problems);
        enterItemUuid(&maps, entry.value(QStringLiteral("uuid")).toString(), item);
        canvas->addItemToScene(item, false);
        rememberStoredImageRow(item, path);
        PendingItem pending;
        pending.bytes = row.value();
        pending.item = item;
        pending.sourceFormat = sourceFormat;
        pending.applyExif = item->exifOrientation;
        pendingItems.append(pending);
    }
    total = pendingItems.size();

    readOverlayItems(manifest.value(QStringLiteral("texts")).toArray(), canvas->textPreferences, &maps,
                     [this](MovableImageItem *item) { canvas->addItem(item); });

    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [this](GroupItem *group) { canvas->scene->addItem(group); });
    canvas->lastLoadProblems = maps.problems;

    CrvProjectReader::applyViewState(canvas, manifest);
    canvas->updateViewport();

    if (pendingItems.isEmpty()) {
        finish();
        return true;
    }

    if (canvas->loadingPill)
        canvas->loadingPill->start(total);
    QList<DecodeJob> jobs;
    jobs.reserve(pendingItems.size());
    for (int i = 0; i < pendingItems.size(); ++i)
        jobs.append(DecodeJob{i, pendingItems[i].bytes, pendingItems[i].applyExif});
    bornColdFloor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;

    // Images that share a stored row share one decode (and so one set of pixels), and the
    // whole load stays within one decode budget: each decode gets its share, in board
    // order, before any decoding starts.
    QList<int> decodeOfItem;
    jobs = sharedDecodeJobs(jobs, &decodeOfItem);
    decodeMembers.resize(jobs.size());
    QList<QSize> sizes(jobs.size());
    for (int i = 0; i < pendingItems.size(); ++i) {
        const int decode = decodeOfItem.at(i);
        pendingItems[i].decode = decode;
        decodeMembers[decode].append(i);
        sizes[decode] = sizes[decode].expandedTo(pendingItems[i].item->fullSize);
    }
    for (const QList<int> &members : std::as_const(decodeMembers))
        decodeWaiting.append(int(members.size()));
    shareDecodeBudget(jobs, sizes, bornColdFloor, decodeBudget);

    watcher = new QFutureWatcher<CrvDecodedImage>(this);
    connect(watcher, &QFutureWatcherBase::resultReadyAt, this, &CrvLoadSession::onResultReady);
    connect(watcher, &QFutureWatcherBase::finished, this, &CrvLoadSession::onAllDecodeDone);
    const int floor = bornColdFloor;
    std::function<CrvDecodedImage(const DecodeJob &)> decodeJob = [floor](const DecodeJob &job) {
        return decodeLoadJob(job, floor);
    };
    QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
    watcher->setFuture(QtConcurrent::mapped(pool, std::move(jobs), decodeJob));
    return true;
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
        if (canvas)
            canvas->updateViewport();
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

void CrvLoadSession::onResultReady(int index)
{
    if (aborted || !watcher)
        return;
    // Taken now: the result stays valid here whatever becomes of the future later. Every
    // image that shares the decode is queued for it.
    readyResults.insert(index, watcher->resultAt(index));
    readyQueue.append(decodeMembers.value(index));
    if (!drainTimer.isActive())
        drainTimer.start();
}

void CrvLoadSession::onAllDecodeDone()
{
    allDecodeDone = true;
    if (!aborted && readyQueue.isEmpty())
        finish();
}

void CrvLoadSession::onDrainTick()
{
    for (int n = 0; n < kResultsPerTick && !readyQueue.isEmpty(); ++n)
        applyResult(readyQueue.takeFirst());
    emit progress(applied, total);
    if (readyQueue.isEmpty()) {
        drainTimer.stop();
        if (canvas)
            canvas->updateViewport();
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
        if (result.isEmpty()) {
            pending.failed = true;
            if (result.overBudget)
                ++tooLargeCount;
        } else {
            applyDecoded(pending, result);
        }
    }
    ++applied;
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
    canvas->refreshItemInViewport(item);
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
        if (!item || pending.failed || pending.bytes.isEmpty() || item->cold || !item->pixels.isNull())
            continue;
        qWarning("CrvLoadSession: decode wave missed an item — recovering synchronously");
        const CrvDecodedImage result = CrvCodec::decodeCold(pending.bytes, bornColdFloor, true, pending.applyExif);
        if (result.isEmpty())
            pending.failed = true;
        else
            applyDecoded(pending, result);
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
    if (tooLargeCount > 0 && canvas)
        canvas->showHint(tooLargeImageHint(), kTooLargeHintMs);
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
