// Per-canvas manager of cold and resident images. Once an image has been idle for a while
// and its encoded bytes are proven to reproduce its pixels exactly, the cache drops the
// full-size pixels and the larger mip levels (the item goes cold) and keeps the levels
// that fit the resident floor. When the viewport or an operation needs more, the image is
// decoded again from its bytes: at once on the GUI thread (rehydrateSync) or in the
// background (requestRehydrate). The floor and the idle delay come from the memory level
// setting, can be overridden from the environment, and are tightened while MemoryPressure
// reports low or critical memory.
//
// Thread rule: the cache lives on the GUI thread and alone touches items. Its jobs run on
// the global thread pool, compute plain results and post them back to the GUI thread.
#pragma once

#include "items/MipChain.h"
#include "render/MemoryPressure.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcSourceCache)

class ImageCanvas;
class MovableImageItem;

// The process-wide monotonic clock in milliseconds, never 0 (0 in lastUseMs means never
// used). Any thread.
qint64 monotonicMs();

// The key under which copies of one encoded image are decoded, verified and made cold
// together: the shared buffer of the items' encoded bytes plus their EXIF flag. Items
// whose byte arrays share one buffer (copies, duplicates) have one key.
//
// The key holds a reference to that buffer, so while the cache remembers a key (queued,
// verifying, mismatched, failed) the buffer cannot be freed and its address cannot be
// taken by the bytes of another image. Keys compare by buffer address, never by content.
struct SourceKey
{
    QByteArray bytes;
    bool exifOrientation = false;

    const char *data() const { return bytes.constData(); }
    // The key of an item (with empty bytes when the item has none).
    static SourceKey of(const MovableImageItem *item);
    bool matches(const MovableImageItem *item) const;
};
bool operator==(const SourceKey &a, const SourceKey &b);
inline bool operator!=(const SourceKey &a, const SourceKey &b) { return !(a == b); }
size_t qHash(const SourceKey &key, size_t seed = 0);

// The memory level setting, 0..4: "memory/level" clamped, else the older boolean
// "memory/sourceCache" (true 0, false 4), else 0.
int readMemoryLevel();

class SourceCache : public QObject
{
    Q_OBJECT
public:
    // Residency preset of a memory level (level 4 switches the cache off and keeps the
    // values of level 2).
    struct Preset
    {
        int residentFloor; // px
        int coldAfterSec;
    };
    static Preset presetForLevel(int level);

    // Default trim interval and the quiet time after a failed background decode.
    static constexpr int kTrimIntervalMs = 5000;
    static constexpr qint64 kRetryAfterFailureMs = 10000;
    // Background jobs (verify and rehydrate) running at once per cache.
    static constexpr int kMaxJobs = 2;

    // Connects to MemoryPressure::instance and applies the settings (reloadSettings).
    explicit SourceCache(ImageCanvas *canvas);

    // Re-reads the memory level and the environment overrides CORVANA_RESIDENT_MAX_DIM,
    // CORVANA_COLD_AFTER_SEC and CORVANA_SOURCE_CACHE, and applies them.
    void reloadSettings();
    // Effective floor and delay from the base values, with the pressure caps when `on`
    // (environment values are never capped).
    void applyPressure(bool on);
    // Turning off restores every cold image in the background.
    void setEnabled(bool on);
    bool isEnabled() const { return enabled; }

    // Effective resident floor (px) and idle delay (ms); process-wide.
    static int residentFloor();
    static int coldAfterMs();
    // Floor at which loading, pasting and importing create items cold; 0 when this cache
    // is off or CORVANA_BORN_COLD is "0" (read once, on the first call).
    int bornColdFloor() const;
    // Whether CORVANA_BORN_COLD allows born-cold items (re-read at every call).
    static bool bornColdSwitchFromEnvironment();

    // Whether the item may go cold now (still image, resident, complete chain, current
    // bytes, side at most 16384, not selected, larger than the floor, idle long enough).
    bool isColdEligible(MovableImageItem *item, qint64 now) const;
    // Asks for a background decode of a cold item's bytes. Ignored while one is pending
    // for its key or within 10 s of a failed one. The renderer calls it for dropped levels.
    void requestRehydrate(MovableImageItem *item);
    bool isRehydratePending(MovableImageItem *item) const;
    // Blocking decode of a cold item on the GUI thread; restores every cold item sharing
    // its bytes. Off the GUI thread it warns and installs nothing. A failed decode leaves
    // the items cold.
    static void rehydrateSync(MovableImageItem *item);

    // Every image item of the scene with this key, in descending stacking order.
    std::vector<MovableImageItem *> itemsForKey(const SourceKey &key) const;

    // One trim pass (run every 5 s while enabled, and at once when pressure rises).
    void trim();
    // Starts queued jobs while fewer than kMaxJobs run: rehydrates first, then verifies.
    void pump();

    // Decoded pixels above the resident floor that the cache keeps for images it could let
    // go (verified bytes, otherwise cold-eligible) before their idle delay has passed. Over
    // it, the least recently used of them that no frame has drawn large for kBudgetGraceMs
    // go cold at once, so roaming a board at close zoom holds only the images near the view.
    static constexpr qint64 kDefaultByteBudget = 64LL * 1024 * 1024;
    static constexpr qint64 kBudgetGraceMs = 250;
    qint64 byteBudget = kDefaultByteBudget;
    // Applies the byte budget now (after every rehydrate and every trim pass). Returns how
    // many items went cold.
    int enforceByteBudget();
    // Bytes that making the item cold at `level` frees (pixels and the levels below it).
    static qint64 releasableBytes(const MovableImageItem *item, int level);

    // The time source of this cache (monotonicMs unless a test injects its own clock).
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);
    qint64 now() const { return clock(); }

public slots:
    void onPressureChanged(MemoryPressure::Level level);

public:
    // State, in the order the residency design lists it. Touched on the GUI thread only.
    ImageCanvas *canvas = nullptr;
    QTimer trimTimer;
    std::deque<SourceKey> rehydrateQueue;
    std::deque<SourceKey> verifyQueue;
    QSet<SourceKey> pendingRehydrates;
    QSet<SourceKey> verifyingKeys;
    QSet<SourceKey> mismatchedKeys; // bytes that do not reproduce their pixels: never cold
    QHash<SourceKey, qint64> failedAt;
    int jobsInFlight = 0;
    bool enabled = false;
    MemoryPressure::Level pressureLevel = MemoryPressure::Normal;

private:
    void startRehydrate(const SourceKey &key);
    void startVerify(const SourceKey &key);
    void onRehydrateFinished(const SourceKey &key, const QImage &image, const MipChain &chain);
    void onVerifyFinished(const SourceKey &key, bool match, const QImage &verifiedPixels);
    bool failedRecently(const SourceKey &key, qint64 now) const;
    // Forgets mismatched and failed keys that no item on the board uses any more.
    void pruneRememberedKeys(const QSet<SourceKey> &inUse);
    static SourceCache *cacheOf(MovableImageItem *item);

    Clock clock;
};
