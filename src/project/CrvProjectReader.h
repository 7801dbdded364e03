// Reading pieces shared by the two project loaders (the progressive CrvLoadSession and
// the blocking CrvFormat::load): the manifest, the stored rows, placeholder sizes and
// the view state. GUI thread callers; the rows are read on a worker thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

class AnimatedImageItem;
class DecodeBudget;
class ImageCanvas;
class MovableImageItem;
struct ItemUuidMaps;
class QFutureWatcherBase;
class QSqlQuery;
struct sqlite3;
struct sqlite3_stmt;

namespace CrvProjectReader {

// When `path` has a hot rollback journal (a save was killed halfway), opens it once for
// writing so that SQLite rolls it back to the last complete save. True when there was
// nothing to do or the roll-back ran; false (with a log line) when it could not.
bool rollBackUnfinishedSave(const QString &path);

// Rolls back an unfinished save (rollBackUnfinishedSave), then opens `path` read-only through the connection `connectionName`, reads the manifest row
// (id 1) and parses it as UTF-8 JSON. False when the file does not open as SQLite, has no
// manifest row, or the row is not a JSON object. The connection is removed either way.
bool readManifest(const QString &path, const QString &connectionName, QJsonObject *manifest);

// readManifest run on a worker thread, with the ids of the rows of `table` that hold
// stored bytes (readStoredRowIds) when `ids` is given and the manifest names items: a
// large board's manifest takes a while to parse. Meanwhile a local event loop runs that
// holds back user input, as waitForFinished does.
bool readManifestAside(const QString &path, const QString &connectionName, QJsonObject *manifest,
                       const QString &table = QString(), QSet<int> *ids = nullptr);
// Called on the worker thread of readManifestAside, before it reads the file (tests hold
// the read there to see what the window does meanwhile). Empty by default.
std::function<void()> &manifestReadWatcherForTests();

// Why `path` cannot be opened as a project, in words for the user ("The file does not
// exist.", a folder, no permission, not a project file, damaged); empty when nothing is
// found wrong. The SQLite or reader error goes to the log.
QString describeOpenProblem(const QString &path);

// The integer `key` of every entry (e.g. "image_id" of "items"), default 0.
QSet<int> rowIdsOf(const QJsonArray &entries, const QString &key);

// The bytes of the rows `ids` of `table` ("images" or "gifs"). The rows are read one by
// one on a worker thread through a connection of its own, so the project's blobs are
// never all selected at once and the window keeps painting: the caller waits in a local
// event loop that holds back user input. Missing rows are simply absent.
QHash<int, QByteArray> readRows(const QString &path, const QString &table, const QSet<int> &ids);

// The ids of the rows of `table` that hold stored bytes, read without reading the bytes
// (SQLite takes a blob's length from the row header). False when the table cannot be
// read as a table of stored images (missing, or another layout); `ids` is then empty.
bool readStoredRowIds(const QString &path, const QString &table, QSet<int> *ids);

// Reads single stored rows of one table through a read-only connection of its own,
// opened on first use and closed and removed by the destructor. The file is memory-mapped,
// so a blob spread over many pages costs no read call per page. A whole row is read
// once, straight into an array of its size that the caller keeps (the decoder reads it
// and the item holds it): no copy is made on the way. One reader belongs to one thread:
// every worker that reads rows makes its own.
class StoredRowReader
{
public:
    StoredRowReader(const QString &path, const QString &table);
    ~StoredRowReader();
    StoredRowReader(const StoredRowReader &) = delete;
    StoredRowReader &operator=(const StoredRowReader &) = delete;

    // The bytes of row `id`. False when the row is missing or cannot be read (a damaged
    // page, another table layout, more bytes than SQLite allows a value); `bytes` is then
    // empty.
    bool read(int id, QByteArray *bytes);
    // At most the first `length` bytes of row `id` (enough for an image header), with the
    // same failures as read.
    bool readHead(int id, int length, QByteArray *bytes);

    // Connections readers have opened in this process so far (tests, diagnostics).
    static int connectionsOpened();

private:
    bool open();
    std::unique_ptr<QSqlQuery> prepare(const QString &sql);
    bool select(QSqlQuery *query, int id, QByteArray *bytes);
    // Reads row `id` with SQLite's incremental blob reading into an array allocated at the
    // stored size. NotHandled leaves the row to the query (no raw handle, a table without
    // row ids, a value that is neither blob nor text).
    enum class BlobRead { Read, Failed, NotHandled };
    BlobRead readBlob(int id, QByteArray *bytes);

    QString path;
    QString table;
    QString connectionName;
    // Prepared once per reader; they go before the connection is removed.
    std::unique_ptr<QSqlQuery> wholeRow;
    std::unique_ptr<QSqlQuery> rowHead;
    bool wholeRowTried = false;
    bool rowHeadTried = false;
    // The raw handle of the connection and the statement that finds a row's row id
    // (every file the program writes keys its rows by row id; another layout is found
    // through it too). Finalised before the connection closes.
    sqlite3 *handle = nullptr;
    sqlite3_stmt *rowIdOf = nullptr;
    bool rowIdTried = false;
    bool opened = false;
    bool openFailed = false;
};

// The decodes of a load (numbered in manifest order) handed to the workers in runs of
// consecutive ones: a run's worker reads its rows through one connection. Opening a
// connection (and mapping the file) costs about as much as decoding a small image, so a
// board of many small images must not open one per image; a large image still makes a
// run of its own, so the workers share the large ones out evenly.
struct DecodeRun
{
    int first = 0; // the first decode of the run
    int count = 0; // decodes in the run
};
// Planned pixels a run may gather past its first decode.
constexpr qint64 kDecodeRunPixels = 1024 * 1024;
// Decodes in a run at most.
constexpr int kMaxDecodesPerRun = 64;
// Splits decodes 0 .. plannedSizes.size() - 1 into runs, in order: each run ends before
// the decode that would take it beyond kDecodeRunPixels (an invalid size counts as beyond)
// or beyond its length, which is kMaxDecodesPerRun, less where there are too few decodes
// to give each of `workers` threads at least four runs.
QList<DecodeRun> planDecodeRuns(const QList<QSize> &plannedSizes, int workers);

// Bytes of a stored image that hold its header (JPEG EXIF blocks may fill 64 KiB before
// the frame header that names the size).
constexpr int kImageHeadBytes = 128 * 1024;

// The size of a still image entry: its "w" and "h"; when either is below 1, the size
// read from the bytes' header (EXIF-transposed when the entry says so), else the size of
// a full decode. Invalid when none of these gives one.
QSize storedImageSize(const QJsonObject &entry, const QByteArray &bytes);

// The side of the square placeholder of an image entry whose size is unknown.
constexpr int kUnknownSizePlaceholderSide = 256;

// A placeholder for the image entry `entry` whose stored image is missing or cannot be
// read: no pixels, the row's `bytes` when there are any (so every save writes them back),
// the entry's size ("w", "h"; a square of kUnknownSizePlaceholderSide when unknown), the
// entry's other keys, and its uuid entered in `maps` (a taken uuid is replaced). Counted
// in maps->problems.images. The loader remembers the stored row for it, so saving the
// board in place keeps that row.
MovableImageItem *unreadImagePlaceholder(const QJsonObject &entry, ItemUuidMaps *maps,
                                         const QByteArray &bytes = QByteArray());

// Builds the animated images of the manifest's "gifs" array, in array order, from the
// rows of `path`'s gifs table (read and decoded on workers while a local event loop runs
// without user input; the items are made here). Every frame counts against `budget`, the
// load's ledger (a ledger of its own when null). An entry whose gif_id names no row is
// skipped and counted as a damaged entry; bytes that do not decode, or whose frames the
// budget refused, give an item without frames that keeps them, counted as an unreadable
// image. Each item's uuid is entered in `maps` and its row remembered for `path`, then it
// is handed to onItemRead, which puts it on the board. Returns how many animations the
// budget refused.
int readAnimatedItems(const QString &path, const QJsonArray &gifs, ItemUuidMaps *maps, DecodeBudget *budget,
                      const std::function<void(AnimatedImageItem *)> &onItemRead);

// Returns once the watcher's future has finished, running a local event loop meanwhile
// that keeps paint, timer and queued events flowing but holds back user input. A future
// that has already finished returns at once, without running the loop.
void waitForFinished(QFutureWatcherBase *watcher);

// Zoom factors a stored view may have. Framing is not bound by the wheel's limits, so
// these are wider than those; outside them the view is damaged.
constexpr double kMinStoredZoom = 1e-6;
constexpr double kMaxStoredZoom = 1e4;

// True when the centre lies on the board and the zoom is a finite factor in range.
bool isUsableViewState(double centreX, double centreY, double zoom);

// The hint of a load or paste whose decode budget refused `images` still images and
// `animations` animations, naming each count: kept without their pixels when `kept` (a
// load: saving keeps their stored bytes), else left out. The plain too-large hint when
// both counts are 0.
QString tooLargeItemsHint(int images, int animations, bool kept);

// True when the manifest does not say `companion_titles` (files of old): their titles
// store scale and rotation relative to the host.
bool isLegacyTitleFile(const QJsonObject &manifest);

// Centres the view on "view_state" (center_x, center_y default 0; zoom default 1). A view
// that is not usable is replaced by one that frames every item.
void applyViewState(ImageCanvas *canvas, const QJsonObject &manifest);

} // namespace CrvProjectReader
