// Opening a project without blocking the window: every item is put on the board at once
// (still images as placeholders of their full size holding their stored bytes), the
// stored images are decoded on worker threads in runs of rows (in a shown window, from
// the frame that shows the placeholders on), and a 16 ms drain timer gives placeholders
// their pixels on the GUI thread, each tick for a slice of time. The canvas holds at most
// one session at a time; its progress drives the canvas's loading pill, whose Cancel
// aborts it.
//
// GUI thread only, except the decodes, which read their rows themselves and hand back
// plain CrvDecodedImage values. Items are touched only on the GUI thread.
#pragma once

#include "project/CrvCodec.h"
#include "project/CrvProjectReader.h"
#include "transfer/DecodeBudget.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class ImageCanvas;
class MovableImageItem;

class CrvLoadSession : public QObject
{
    Q_OBJECT
public:
    // One still image created by start, in manifest order.
    struct PendingItem
    {
        QByteArray bytes;           // the image's stored bytes, once its row has been read
        MovableImageItem *item = nullptr; // null after forgetItem
        QString sourceFormat;       // the manifest's source_format, "png" when empty
        bool applyExif = false;     // the item's EXIF-orientation flag
        bool failed = false;        // no pixels could be obtained
        int decode = -1;            // the decode it shares with every image of its stored row
        int row = 0;                // its row in the images table
        bool sizeKnown = true;      // false: a square stand-in until its decode tells the size
    };

    // The stored row of one decode, and its result. The worker of the decode's run reads
    // the row just before decoding it and writes only the entries of its run; the GUI
    // thread reads them once the run has been reported (or every worker has ended).
    struct StoredRow
    {
        int id = 0;                 // row id in the images table
        QByteArray bytes;
        bool read = false;          // a worker has tried to read it
        bool readable = false;      // ... and got its bytes
        CrvDecodedImage result;     // the decode's result, handed over to readyResults
    };

    // A drain tick applies results for a slice of the GUI thread's time rather than a
    // fixed count: as long as the rest of the event loop took since the tick before (the
    // frame that shows what it applied, mostly), within these bounds in ms. A board of
    // thousands so fills at about the GUI thread's pace instead of a frame of the whole
    // board per few images, and the window answers within a slice and a frame.
    static constexpr int kMinDrainSliceMs = 8;
    static constexpr int kMaxDrainSliceMs = 50;
    // The tick interval in ms.
    static constexpr int kDrainIntervalMs = 16;
    // In a shown window the decodes start once the placeholders have reached the screen,
    // or after this many ms without a frame.
    static constexpr int kDecodeStartFallbackMs = 1000;

    // start builds and registers at most this many still images, and for about this many
    // ms, per event-loop turn; they join the board together once all are built.
    static constexpr int kImagesBuiltPerTurn = 256;
    static constexpr int kBuildSliceMs = 25;

    explicit CrvLoadSession(ImageCanvas *canvas);
    ~CrvLoadSession() override;

    // Reads the project and fills the board. False before the board is touched when the
    // file cannot be opened or holds no readable manifest. A project without still
    // images emits finished before returning.
    bool start(const QString &path);
    // Stops decoding (waiting for running decodes), applies the results already queued,
    // and emits finished unless it was emitted. Placeholders whose results were not yet
    // queued stay on the board with their stored bytes and no pixels.
    void abort();
    // The item is leaving the board: a late result for it is counted and dropped.
    void forgetItem(MovableImageItem *item);

    // Monotonic milliseconds the drain's slices are measured on; null: a steady clock of
    // the session's own. Tests set one of their own.
    std::function<qint64()> drainClock;

    int appliedCount() const { return applied; }
    // Results that have arrived and wait for a drain tick.
    int queuedResults() const { return int(readyQueue.size()); }
    int totalCount() const { return total; }
    // Still images start has built so far (placeholders and images whose row is missing).
    int builtCount() const { return madeCount; }
    int bornColdItems() const { return bornColdCount; }
    // Decodes run for the images (images that share a stored row share one).
    int decodeCount() const { return int(decodeMembers.size()); }
    // Images the load's decode budget refused: placeholders of their size without pixels.
    int tooLargeItems() const { return tooLargeCount; }
    bool isAborted() const { return aborted; }
    // Whether the decodes have been handed to the workers.
    bool decodesStarted() const { return watcher && !pendingDecodeStart; }

signals:
    void progress(int done, int total);
    // Exactly once per session.
    void finished();

private slots:
    // A run of decodes has ended: every image of its decodes is queued.
    void onResultReady(int run);
    void onAllDecodeDone();
    void onDrainTick();
    // Starts the decodes set up by start, once.
    void startDecodes();

private:
    void applyResult(int index);
    void applyDecoded(PendingItem &pending, const CrvDecodedImage &result);
    void finish();
    // Gives the pending item its stored bytes: those its decode read, else (the decode
    // never ran) read here. False when the row cannot be read.
    bool takeStoredBytes(PendingItem &pending);
    // A stored row that cannot be read: the item stays a placeholder without pixels or
    // bytes, told to the user as an image that could not be read.
    void markUnreadable(PendingItem &pending);
    // One more image the board shows as a placeholder because its stored data could not be read.
    void countUnreadable();

    ImageCanvas *canvas = nullptr;
    QList<PendingItem> pendingItems;
    // Watches the runs of decodes (CrvProjectReader::planDecodeRuns): the result index of
    // a run is its place in `decodeRuns`.
    QFutureWatcher<int> *watcher = nullptr;
    QList<CrvProjectReader::DecodeRun> decodeRuns;
    std::function<void()> pendingDecodeStart; // set between start and startDecodes
    QTimer drainTimer;
    QElapsedTimer steadyClock;   // drainClock's stand-in
    qint64 lastDrainEndMs = -1;  // when the last tick ended; -1 after the queue ran dry
    qint64 drainNow() const;
    QList<int> readyQueue;
    // Results by decode, taken from the future as they arrive and kept until every image
    // that shares them has been given its pixels.
    QHash<int, CrvDecodedImage> readyResults;
    // Per decode: the pending items that share it, and how many of them still wait for it.
    QList<QList<int>> decodeMembers;
    QList<int> decodeWaiting;
    // Per decode, in manifest order; shared with the decode function on the workers.
    std::shared_ptr<std::vector<StoredRow>> storedRows;
    // The load's decode budget: each decode's share is given before decoding starts.
    DecodeBudget decodeBudget;
    int tooLargeCount = 0;
    int animationsTooLarge = 0; // refused by the budget when the load started
    int applied = 0;
    int madeCount = 0;
    int total = 0;
    bool aborted = false;
    bool finishedEmitted = false;
    bool allDecodeDone = false;
    int bornColdFloor = 0;
    int bornColdCount = 0;
    QString projectPath;
};

// The open command's entry point: aborts the canvas's running load, attaches a new
// session to the canvas and starts it. False for a null canvas, while a save or blocking
// load runs on the board, or when the project cannot be read (the board is then as it was).
bool openProgressive(const QString &path, ImageCanvas *canvas);
