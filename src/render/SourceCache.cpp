#include "render/SourceCache.h"

#include "canvas/ImageCanvas.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QSettings>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcSourceCache, "corvana.sourcecache", QtInfoMsg)

namespace {

// Images wider or taller than this never go cold: no single texture holds their level 0,
// so the tile path needs their full pixels.
constexpr int kMaxColdSide = 16384;
// Idle cold images are never trimmed below this floor (px), however low the floor sinks.
constexpr int kMinColdTrimFloor = 512;
// A resident floor from the environment is at least this (px): the smallest mip level.
constexpr int kMinEnvironmentFloor = 128;

// Values shared by every canvas of the process (GUI thread only).
struct ResidencyValues
{
    int baseResidentFloor = 512;
    int baseColdAfterMs = 10000;
    bool floorFromEnvironment = false;
    bool delayFromEnvironment = false;
    int residentFloor = 512;
    int coldAfterMs = 10000;
};

ResidencyValues &residency()
{
    static ResidencyValues values;
    return values;
}

bool isPlainStillImage(const MovableImageItem *item)
{
    return !item->isTextItem() && !item->isDrawItem() && !item->isTableItem() && !item->isAnnotationItem()
        && !item->isAnimated();
}

bool envIsSet(const char *name)
{
    return !qgetenv(name).isEmpty();
}

// The environment variable as an integer, or false when it is unset or does not parse.
bool envInt(const char *name, qint64 *value)
{
    bool ok = false;
    const qint64 parsed = qgetenv(name).trimmed().toLongLong(&ok);
    if (ok)
        *value = parsed;
    return ok;
}

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Installs a decoded image into every cold item of `items`; returns how many took it.
int installIntoColdItems(const std::vector<MovableImageItem *> &items, const QImage &image, const MipChain &chain,
                         qint64 now)
{
    int restored = 0;
    for (MovableImageItem *item : items) {
        if (!item->cold)
            continue;
        item->installRehydrated(image, chain);
        if (!item->cold) {
            item->lastUseMs = now;
            ++restored;
        }
    }
    return restored;
}

// Decoded bytes, with their chain, as a background rehydrate hands them back.
struct RehydrateResult
{
    QImage image;
    MipChain chain;
};

RehydrateResult rehydrateJob(const QByteArray &bytes, bool exifOrientation)
{
    RehydrateResult result;
    try {
        result.image = CrvCodec::decode(bytes, exifOrientation).image;
        if (!result.image.isNull())
            result.chain = buildMipChain(result.image);
    } catch (...) {
        return RehydrateResult();
    }
    return result;
}

bool verifyJob(const QByteArray &bytes, bool exifOrientation, const QImage &pixels)
{
    try {
        const QImage decoded = CrvCodec::decode(bytes, exifOrientation).image;
        return !decoded.isNull() && decoded == pixels;
    } catch (...) {
        return false;
    }
}

// Runs `result` on the GUI thread (a queued call on the application object). While the
// application shuts down there is no GUI thread left to take it, and it is dropped.
template <typename Functor>
void postToGuiThread(Functor &&result)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::forward<Functor>(result), Qt::QueuedConnection);
}

} // namespace

qint64 monotonicMs()
{
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed() + 1;
}

SourceKey SourceKey::of(const MovableImageItem *item)
{
    SourceKey key;
    if (item) {
        key.bytes = item->encodedBytes;
        key.exifOrientation = item->exifOrientation;
    }
    return key;
}

bool SourceKey::matches(const MovableImageItem *item) const
{
    return item && !item->encodedBytes.isEmpty() && item->encodedBytes.constData() == data()
        && item->exifOrientation == exifOrientation;
}

bool operator==(const SourceKey &a, const SourceKey &b)
{
    return a.data() == b.data() && a.exifOrientation == b.exifOrientation;
}

size_t qHash(const SourceKey &key, size_t seed)
{
    return qHashMulti(seed, static_cast<const void *>(key.data()), key.exifOrientation);
}

int readMemoryLevel()
{
    QSettings settings;
    if (settings.contains(QStringLiteral("memory/level")))
        return qBound(0, settings.value(QStringLiteral("memory/level")).toInt(), 4);
    if (settings.contains(QStringLiteral("memory/sourceCache")))
        return settings.value(QStringLiteral("memory/sourceCache")).toBool() ? 0 : 4;
    return 0;
}

SourceCache::Preset SourceCache::presetForLevel(int level)
{
    // Level 4 switches the cache off; its values are those of level 2.
    static const Preset presets[] = {{512, 10}, {1024, 10}, {1024, 30}, {2048, 60}, {1024, 30}};
    return presets[qBound(0, level, 4)];
}

SourceCache::SourceCache(ImageCanvas *canvasIn)
    : QObject(canvasIn)
    , canvas(canvasIn)
    , clock(monotonicMs)
{
    trimTimer.setInterval(kTrimIntervalMs);
    connect(&trimTimer, &QTimer::timeout, this, &SourceCache::trim);
    MemoryPressure *monitor = MemoryPressure::instance();
    connect(monitor, &MemoryPressure::levelChanged, this, &SourceCache::onPressureChanged);
    pressureLevel = monitor->level();
    reloadSettings();
}

void SourceCache::setClock(Clock clockIn)
{
    clock = clockIn ? std::move(clockIn) : Clock(monotonicMs);
}

void SourceCache::reloadSettings()
{
    const int level = readMemoryLevel();
    const Preset preset = presetForLevel(level);
    ResidencyValues &values = residency();

    qint64 parsed = 0;
    values.baseResidentFloor = envInt("CORVANA_RESIDENT_MAX_DIM", &parsed)
        ? int(qBound(qint64(kMinEnvironmentFloor), parsed, qint64(std::numeric_limits<int>::max())))
        : preset.residentFloor;
    // Seconds to milliseconds without overflow: the delay is clamped to what an int holds.
    values.baseColdAfterMs = envInt("CORVANA_COLD_AFTER_SEC", &parsed)
        ? int(qBound(qint64(1), parsed, qint64(std::numeric_limits<int>::max() / 1000)) * 1000)
        : preset.coldAfterSec * 1000;
    // A set but unparsable value still marks the figure as the environment's (so no cap
    // applies), with the preset value in place.
    values.floorFromEnvironment = envIsSet("CORVANA_RESIDENT_MAX_DIM");
    values.delayFromEnvironment = envIsSet("CORVANA_COLD_AFTER_SEC");

    const bool on = envIsSet("CORVANA_SOURCE_CACHE") ? qgetenv("CORVANA_SOURCE_CACHE") != "0" : level < 4;
    applyPressure(on);
    setEnabled(on);
}

void SourceCache::applyPressure(bool on)
{
    ResidencyValues &values = residency();
    int floor = values.baseResidentFloor;
    int delay = values.baseColdAfterMs;
    if (on && pressureLevel == MemoryPressure::Low) {
        floor = qMin(floor, 1024);
        delay = qMin(delay, 5000);
    } else if (on && pressureLevel == MemoryPressure::Critical) {
        floor = qMin(floor, 512);
        delay = qMin(delay, 2000);
    }
    values.residentFloor = values.floorFromEnvironment ? values.baseResidentFloor : floor;
    values.coldAfterMs = values.delayFromEnvironment ? values.baseColdAfterMs : delay;
}

void SourceCache::setEnabled(bool on)
{
    const char *pressureName = MemoryPressure::levelName(pressureLevel);
    if (on) {
        const bool wasOn = enabled;
        enabled = true;
        if (!trimTimer.isActive())
            trimTimer.start();
        qCInfo(lcSourceCache, "%s: resident floor %d px, cold after %.1f s (pressure %s)",
               wasOn ? "retuned" : "enabled", residentFloor(), coldAfterMs() / 1000.0, pressureName);
        return;
    }
    if (!enabled)
        return;
    enabled = false;
    trimTimer.stop();
    verifyQueue.clear();
    verifyingKeys.clear();
    // Every cold image comes back, in the background, a few at a time.
    int coldSeen = 0;
    const qint64 t = now();
    if (canvas && canvas->scene) {
        for (QGraphicsItem *graphicsItem : canvas->scene->items()) {
            auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
            if (!item || !item->cold)
                continue;
            ++coldSeen;
            if (item->encodedBytes.isEmpty())
                continue;
            const SourceKey key = SourceKey::of(item);
            if (pendingRehydrates.contains(key) || failedRecently(key, t))
                continue;
            pendingRehydrates.insert(key);
            rehydrateQueue.push_back(key);
        }
    }
    pump();
    qCInfo(lcSourceCache, "disabled: restoring %d image(s)", coldSeen);
}

void SourceCache::onPressureChanged(MemoryPressure::Level level)
{
    if (level == pressureLevel)
        return;
    pressureLevel = level;
    const int oldFloor = residentFloor();
    const int oldDelay = coldAfterMs();
    applyPressure(enabled);
    if (oldFloor != residentFloor() || oldDelay != coldAfterMs()) {
        qCInfo(lcSourceCache, "memory pressure %s: resident floor %d -> %d px, cold after %.1f -> %.1f s",
               MemoryPressure::levelName(level), oldFloor, residentFloor(), oldDelay / 1000.0, coldAfterMs() / 1000.0);
    }
    if (enabled && level != MemoryPressure::Normal)
        trim();
}

int SourceCache::residentFloor()
{
    return residency().residentFloor;
}

int SourceCache::coldAfterMs()
{
    return residency().coldAfterMs;
}

bool SourceCache::bornColdSwitchFromEnvironment()
{
    return qgetenv("CORVANA_BORN_COLD") != "0";
}

int SourceCache::bornColdFloor() const
{
    static const bool bornColdOn = bornColdSwitchFromEnvironment();
    if (!enabled || !bornColdOn)
        return 0;
    return residentFloor();
}

namespace {

// Every condition for going cold but the idle time: a resident still image with a complete
// chain and current bytes, not selected, small enough for one texture and larger than the
// floor, seen by the cache (lastUseMs set).
bool coldEligibleButForTime(const MovableImageItem *item)
{
    if (!item || !isPlainStillImage(item))
        return false;
    if (item->cold || item->pixels.isNull())
        return false;
    if (item->fullSize.width() > kMaxColdSide || item->fullSize.height() > kMaxColdSide
        || !item->hasCurrentEncodedSource())
        return false;
    if (item->isSelected())
        return false;
    if (!item->hasCompleteMipChain())
        return false;
    const int longerSide = qMax(item->fullSize.width(), item->fullSize.height());
    return longerSide > SourceCache::residentFloor() && item->lastUseMs != 0;
}

} // namespace

bool SourceCache::isColdEligible(MovableImageItem *item, qint64 nowMs) const
{
    return coldEligibleButForTime(item) && nowMs - item->lastUseMs >= coldAfterMs();
}

bool SourceCache::failedRecently(const SourceKey &key, qint64 nowMs) const
{
    const auto it = failedAt.constFind(key);
    return it != failedAt.constEnd() && nowMs - it.value() < kRetryAfterFailureMs;
}

void SourceCache::requestRehydrate(MovableImageItem *item)
{
    if (!item || !item->cold || item->encodedBytes.isEmpty())
        return;
    const SourceKey key = SourceKey::of(item);
    if (pendingRehydrates.contains(key) || failedRecently(key, now()))
        return;
    pendingRehydrates.insert(key);
    rehydrateQueue.push_back(key);
    pump();
}

bool SourceCache::isRehydratePending(MovableImageItem *item) const
{
    return item && !item->encodedBytes.isEmpty() && pendingRehydrates.contains(SourceKey::of(item));
}

std::vector<MovableImageItem *> SourceCache::itemsForKey(const SourceKey &key) const
{
    std::vector<MovableImageItem *> items;
    if (!canvas || !canvas->scene || key.bytes.isEmpty())
        return items;
    for (QGraphicsItem *graphicsItem : canvas->scene->items(Qt::DescendingOrder)) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (key.matches(item))
            items.push_back(item);
    }
    return items;
}

void SourceCache::trim()
{
    if (!enabled || !canvas || !canvas->scene || canvas->loadSession || canvas->toolMode != 0)
        return;
    const qint64 t = now();

    // Group the still images by key, in stacking order; first sight starts the idle time.
    std::vector<SourceKey> keys;
    QHash<SourceKey, std::vector<MovableImageItem *>> groups;
    for (QGraphicsItem *graphicsItem : canvas->scene->items(Qt::DescendingOrder)) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->encodedBytes.isEmpty() || !isPlainStillImage(item))
            continue;
        if (item->lastUseMs == 0)
            item->lastUseMs = t;
        const SourceKey key = SourceKey::of(item);
        auto it = groups.find(key);
        if (it == groups.end()) {
            keys.push_back(key);
            it = groups.insert(key, {});
        }
        it->push_back(item);
    }
    pruneRememberedKeys(QSet<SourceKey>(keys.begin(), keys.end()));

    const int floor = residentFloor();
    const int coldTrimFloor = qMax(floor, kMinColdTrimFloor);
    int wentCold = 0;
    int trimmed = 0;
    for (const SourceKey &key : keys) {
        if (mismatchedKeys.contains(key) || pendingRehydrates.contains(key))
            continue;
        const std::vector<MovableImageItem *> &members = groups.value(key);
        bool anyResident = false;
        bool allEligible = true;
        bool allVerified = true;
        for (MovableImageItem *item : members) {
            if (item->cold)
                continue;
            anyResident = true;
            allEligible = allEligible && isColdEligible(item, t);
            allVerified = allVerified && item->bytesVerified && item->hasCurrentEncodedSource();
        }
        if (anyResident) {
            if (!allEligible)
                continue;
            if (!allVerified) {
                if (!verifyingKeys.contains(key)) {
                    verifyingKeys.insert(key);
                    verifyQueue.push_back(key);
                }
                continue;
            }
            // Copies share their bytes and so their full size: the first one decides.
            const int level = mipLevelForFloor(members.front()->fullSize, floor);
            for (MovableImageItem *item : members) {
                if (!item->cold && item->makeCold(level))
                    ++wentCold;
            }
            continue;
        }
        // Every member is cold: shrink idle ones further towards the cold-trim floor.
        const int level = mipLevelForFloor(members.front()->fullSize, coldTrimFloor);
        bool idle = true;
        bool anyLarger = false;
        for (MovableImageItem *item : members) {
            idle = idle && !item->isSelected() && item->lastUseMs != 0 && t - item->lastUseMs >= coldAfterMs();
            anyLarger = anyLarger || item->firstResidentLevel < level;
        }
        if (!idle || !anyLarger)
            continue;
        for (MovableImageItem *item : members) {
            if (item->releaseColdLevelsBelow(level))
                ++trimmed;
        }
    }

    if (trimmed > 0)
        qCInfo(lcSourceCache, "trimmed %d cold item(s) to a %d px floor", trimmed, coldTrimFloor);
    if (wentCold > 0)
        qCInfo(lcSourceCache, "dropped %d item(s) to cold", wentCold);
    if (trimmed > 0 || wentCold > 0)
        canvas->updateViewport();
    enforceByteBudget();
    pump();
}

qint64 SourceCache::releasableBytes(const MovableImageItem *item, int level)
{
    if (!item || item->cold)
        return 0;
    qint64 bytes = 0;
    const int count = int(item->mipLevels.size());
    for (int i = 0; i < qMin(level, count); ++i)
        bytes += item->mipLevels[size_t(i)].sizeInBytes();
    // The full pixels are usually level 0 itself; a separate buffer counts on its own.
    if (!item->pixels.isNull() && (count == 0 || item->pixels.constBits() != item->mipLevels.front().constBits()))
        bytes += item->pixels.sizeInBytes();
    return bytes;
}

int SourceCache::enforceByteBudget()
{
    if (!enabled || !canvas || !canvas->scene || canvas->toolMode != 0)
        return 0;
    const qint64 t = now();
    const int floor = residentFloor();

    // The keys whose resident items could all go cold now but for their idle time, with
    // what that would free (copies share their buffers: the first one counts) and when
    // any of them was last drawn large.
    struct Candidate
    {
        SourceKey key;
        int level = 0;
        qint64 bytes = 0;
        qint64 lastUseMs = 0;
        bool eligible = true;
    };
    std::vector<Candidate> candidates;
    QHash<SourceKey, size_t> index;
    for (QGraphicsItem *graphicsItem : canvas->scene->items(Qt::DescendingOrder)) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->cold || item->encodedBytes.isEmpty() || !isPlainStillImage(item))
            continue;
        const SourceKey key = SourceKey::of(item);
        auto it = index.constFind(key);
        if (it == index.constEnd()) {
            Candidate candidate;
            candidate.key = key;
            candidate.level = mipLevelForFloor(item->fullSize, floor);
            candidate.bytes = releasableBytes(item, candidate.level);
            it = index.insert(key, candidates.size());
            candidates.push_back(candidate);
        }
        Candidate &candidate = candidates[it.value()];
        candidate.eligible = candidate.eligible && coldEligibleButForTime(item) && item->bytesVerified;
        candidate.lastUseMs = qMax(candidate.lastUseMs, item->lastUseMs);
    }
    qint64 total = 0;
    std::vector<Candidate *> releasable;
    for (Candidate &candidate : candidates) {
        if (!candidate.eligible || candidate.level < 1 || mismatchedKeys.contains(candidate.key)
            || pendingRehydrates.contains(candidate.key) || verifyingKeys.contains(candidate.key))
            continue;
        total += candidate.bytes;
        releasable.push_back(&candidate);
    }
    if (total <= byteBudget)
        return 0;

    // Least recently used first; images drawn large within the grace time stay.
    std::stable_sort(releasable.begin(), releasable.end(),
                     [](const Candidate *a, const Candidate *b) { return a->lastUseMs < b->lastUseMs; });
    int wentCold = 0;
    for (const Candidate *candidate : releasable) {
        if (total <= byteBudget || t - candidate->lastUseMs < kBudgetGraceMs)
            break;
        bool any = false;
        for (MovableImageItem *item : itemsForKey(candidate->key)) {
            if (!item->cold && item->makeCold(candidate->level)) {
                ++wentCold;
                any = true;
            }
        }
        if (any)
            total -= candidate->bytes;
    }
    if (wentCold > 0) {
        qCInfo(lcSourceCache, "over the %lld MiB budget: dropped %d item(s) to cold",
               static_cast<long long>(byteBudget / (1024 * 1024)), wentCold);
        canvas->updateViewport();
    }
    return wentCold;
}

void SourceCache::pruneRememberedKeys(const QSet<SourceKey> &inUse)
{
    // The keys hold their byte buffers: forgetting unused ones frees the bytes of deleted
    // images, and an image that later brings back the same bytes is judged afresh.
    for (auto it = mismatchedKeys.begin(); it != mismatchedKeys.end();) {
        if (inUse.contains(*it))
            ++it;
        else
            it = mismatchedKeys.erase(it);
    }
    for (auto it = failedAt.begin(); it != failedAt.end();) {
        if (inUse.contains(it.key()))
            ++it;
        else
            it = failedAt.erase(it);
    }
}

void SourceCache::pump()
{
    while (jobsInFlight < kMaxJobs) {
        if (!rehydrateQueue.empty()) {
            const SourceKey key = rehydrateQueue.front();
            rehydrateQueue.pop_front();
            if (itemsForKey(key).empty())
                pendingRehydrates.remove(key);
            else
                startRehydrate(key);
            continue;
        }
        if (verifyQueue.empty())
            break;
        const SourceKey key = verifyQueue.front();
        verifyQueue.pop_front();
        startVerify(key);
    }
}

void SourceCache::startRehydrate(const SourceKey &key)
{
    ++jobsInFlight;
    QPointer<SourceCache> guard(this);
    // The job and its result each hold the key, and so the byte buffer its address names.
    (void)QtConcurrent::run([guard, key] {
        RehydrateResult result = rehydrateJob(key.bytes, key.exifOrientation);
        postToGuiThread([guard, key, result = std::move(result)] {
            if (guard)
                guard->onRehydrateFinished(key, result.image, result.chain);
        });
    });
}

void SourceCache::onRehydrateFinished(const SourceKey &key, const QImage &image, const MipChain &chain)
{
    --jobsInFlight;
    pendingRehydrates.remove(key);
    const qint64 t = now();
    if (image.isNull()) {
        failedAt.insert(key, t);
        qWarning("rehydrate decode failed - item stays at its resident level");
    } else {
        const std::vector<MovableImageItem *> items = itemsForKey(key);
        const bool anyCold = std::any_of(items.begin(), items.end(), [](MovableImageItem *i) { return i->cold; });
        const int restored = installIntoColdItems(items, image, chain, t);
        if (anyCold && restored == 0) {
            // The bytes decode, but not to the image the items show (another size):
            // treat it as a failure so the renderer does not ask again every frame.
            failedAt.insert(key, t);
            qWarning("rehydrate decoded %dx%d, not the item's size - item stays at its resident level",
                     image.width(), image.height());
        } else {
            failedAt.remove(key);
        }
        if (restored > 0 && canvas)
            canvas->updateViewport();
        if (restored > 0)
            enforceByteBudget();
    }
    pump();
}

void SourceCache::startVerify(const SourceKey &key)
{
    const std::vector<MovableImageItem *> items = itemsForKey(key);
    const auto resident = std::find_if(items.begin(), items.end(),
                                       [](MovableImageItem *i) { return !i->cold && !i->pixels.isNull(); });
    if (resident == items.end()) {
        verifyingKeys.remove(key);
        return;
    }
    ++jobsInFlight;
    const QImage pixels = (*resident)->pixels; // shared: keeps the compared buffer alive
    QPointer<SourceCache> guard(this);
    (void)QtConcurrent::run([guard, key, pixels] {
        const bool match = verifyJob(key.bytes, key.exifOrientation, pixels);
        postToGuiThread([guard, key, match, pixels] {
            if (guard)
                guard->onVerifyFinished(key, match, pixels);
        });
    });
}

void SourceCache::onVerifyFinished(const SourceKey &key, bool match, const QImage &verifiedPixels)
{
    --jobsInFlight;
    verifyingKeys.remove(key);
    if (match) {
        // Only items still showing the very buffer that was compared count as verified.
        for (MovableImageItem *item : itemsForKey(key)) {
            if (item->pixels.constBits() == verifiedPixels.constBits() && item->hasCurrentEncodedSource())
                item->bytesVerified = true;
        }
    } else {
        mismatchedKeys.insert(key);
        qWarning("%dx%d: stored bytes do not reproduce the pixels - kept in memory", verifiedPixels.width(),
                 verifiedPixels.height());
    }
    pump();
}

SourceCache *SourceCache::cacheOf(MovableImageItem *item)
{
    if (!item || !item->scene())
        return nullptr;
    const QList<QGraphicsView *> views = item->scene()->views();
    for (QGraphicsView *view : views) {
        if (auto *imageCanvas = qobject_cast<ImageCanvas *>(view))
            return imageCanvas->sourceCache;
    }
    return nullptr;
}

void SourceCache::rehydrateSync(MovableImageItem *item)
{
    if (!item || !item->cold)
        return;
    // Item pixels belong to the GUI thread: installing from here would race with it, so
    // the call only warns. Callers that need pixels on a worker rehydrate on the GUI
    // thread first.
    if (!onGuiThread()) {
        qWarning("sync rehydrate off the GUI thread - caller must read pixels on the GUI thread");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const QImage image = CrvCodec::decode(item->encodedBytes, item->exifOrientation).image;
    if (image.isNull()) {
        qWarning("sync rehydrate decode failed for %dx%d", item->fullSize.width(), item->fullSize.height());
        return;
    }
    const MipChain chain = buildMipChain(image);
    SourceCache *cache = cacheOf(item);
    std::vector<MovableImageItem *> items;
    if (cache)
        items = cache->itemsForKey(SourceKey::of(item));
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
    installIntoColdItems(items, image, chain, cache ? cache->now() : monotonicMs());
    if (item->cold) {
        qWarning("sync rehydrate decoded %dx%d for a %dx%d image - item stays at its resident level",
                 image.width(), image.height(), item->fullSize.width(), item->fullSize.height());
        return;
    }
    qCInfo(lcSourceCache, "sync rehydrate %dx%d took %lld ms", image.width(), image.height(),
           static_cast<long long>(timer.elapsed()));
    // The budget is applied once the caller, which wanted these pixels now, has finished.
    if (cache)
        QMetaObject::invokeMethod(cache, [cache] { cache->enforceByteBudget(); }, Qt::QueuedConnection);
}
