// Pieces shared by the project writers (full rewrite, incremental update, snapshot):
// the file layout's statements, temporary names and replacement, the statement runner
// that keeps the first failure, the manifest, and the progress meter.
// Internal to src/project.
#pragma once

#include "project/CrvSaveData.h"
#include "project/SaveError.h"
#include "project/ProgressPhases.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSize>
#include <QString>
#include <QList>
#include <QVariantList>

#include <functional>
#include <vector>

class AnimatedImageItem;
class MovableImageItem;
class QGraphicsView;

namespace crvwrite {

class ProgressMeter;
class StatementRunner;

// Progress weight of one item kind without image bytes.
constexpr qint64 kSmallItemWeight = 5;

// The file layout, created by exactly these statements (the blanks are part of them).
extern const char *const kCreateManifest;
extern const char *const kCreateImages;
extern const char *const kCreateGifs;
extern const char *const kJournalMode;

// Page size of the files the writers create. Stored images are large blobs spread over
// chains of overflow pages, and SQLite writes one page per system call: large pages cut
// the calls sixteenfold against the default 4 KiB (readers take the size from the file).
constexpr int kNewFilePageSize = 65536;
// Manifest version written by this program.
constexpr int kManifestVersion = 13;

// The longest name suffix a writer appends to a project file name (temporary file with
// its rollback journal); the pre-check keeps names short enough for it.
constexpr int kLongestNameSuffix = 20;

// `path` plus ".<pid>.tmp": unique per process, in the project's own folder.
QString temporaryPathFor(const QString &path);
// Removes the temporary files (and their companions) that writers killed halfway left in
// `folder`: those whose process id names no running process.
void removeStaleTemporaries(const QString &folder);
// Removes the file and its "-journal", "-wal" and "-shm" companions (failures ignored).
void removeWithCompanions(const QString &path);
// Removes only the companions of `path`.
void removeCompanions(const QString &path);
// Starts a new, empty project file on an open connection to a temporary file: page size,
// the journal mode of the file layout, the three tables and BEGIN. The temporary file
// reaches the project's name only through replaceWithTemporary, which flushes it to the
// disk first, so SQLite's own syncs would only add waits: they are turned off here.
void beginNewProjectFile(StatementRunner &sql);
// Atomically puts the finished temporary file in place of `path`, then drops companions
// that belonged to the replaced file. On failure the error is filled and `path` untouched.
// Flushing a large file to the disk takes seconds: with a meter whose callback is set
// (a save from the window, whose reports process events), the flush and rename run on a
// worker thread while the calling thread runs the event loop with the user's input
// dropped, so the window paints and answers; otherwise they run on the calling thread.
bool replaceWithTemporary(const QString &temporary, const QString &path, SaveError *error,
                          ProgressMeter *meter = nullptr);
// Called on the thread that flushes and renames a finished file, just before it starts
// (tests watch where and when that happens). Empty by default.
std::function<void()> &fileReplacementWatcherForTests();
// Called by storeRow with the row's byte count, on the thread that writes the row, before
// it starts (tests tell the rows written on a worker from those written in place).
std::function<void(qsizetype)> &rowWriteWatcherForTests();

// Called on the thread that deletes rows (deleteRows), before it starts.
std::function<void()> &rowDeleteWatcherForTests();
// Called on the thread that commits a transaction with a meter (finish), before it starts.
std::function<void()> &commitWatcherForTests();

// Called on the thread that encodes an image's pixels (or writes an animation's frame
// blob) for a save, before it starts, with the pixel size of the image (of its first
// frame).
std::function<void(QSize)> &pixelEncodeWatcherForTests();

// Rewrites the project at `path` without the free pages that deleted rows leave behind.
// SQLite copies the live pages into a temporary file beside the project through a
// connection of its own ("crv_compact"; no other connection may hold the file meanwhile),
// and the copy then takes the project's place as replaceWithTemporary puts a file in place
// (flushed first, renamed in one step, the old file's permission bits kept). A process
// killed at any moment leaves the project whole: as committed before, or compacted.
// When `path` is a symbolic link, the file it names is compacted and the link stays.
// Copying and flushing a large file take seconds: with `progress` set, on the GUI thread,
// both run on the worker thread of the file flushes while this thread runs the event loop
// with the user's input dropped (as replaceWithTemporary does), and `progress` gets the
// share of the compacted file written so far (0 to 1) every 100 ms. Returns true when the
// file was compacted; on failure (no room for the copy) the file stays as it was.
bool compactProjectFile(const QString &path, const std::function<void(double)> &progress);
// Called on the thread that compacts a project file: once before the copy starts (with 0)
// and then between its steps, with the bytes of the copy written so far.
std::function<void(qint64)> &compactionWatcherForTests();

// Rows of stored bytes (an image's or an animation's) of at least this many bytes are
// written by storeRow on a worker.
constexpr qsizetype kRowOffThreadBytes = 1 << 20;

// The key under which items remember the file their image row was written to.
QString projectKey(const QString &path);

// The tables of stored bytes.
enum class RowTable { Images, Gifs };
// How stored bytes reach their table: a new row, or new bytes over the row of that id.
enum class RowChange { Insert, Update };

// Executes statements on one connection and keeps the first failure. Once a statement
// has failed, later ones are not run: the transaction must be rolled back, not committed.
class StatementRunner
{
public:
    explicit StatementRunner(const QSqlDatabase &db);

    bool exec(const QString &sql, const QVariantList &bindings = {});
    // Runs `sql` with new bindings; the statement is compiled on first use and kept until
    // finish(), so a writer storing many rows compiles its INSERT once.
    bool execPrepared(const QString &sql, const QVariantList &bindings);
    // Stores one row of bytes: "INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"
    // or "UPDATE images SET image_data = ?, format = ? WHERE id = ?", and for animations
    // the same without the format ("INSERT INTO gifs (id, gif_data) VALUES (?, ?)",
    // "UPDATE gifs SET gif_data = ? WHERE id = ?"; `format` is not used). Writing a large
    // blob waits on the disk for as long as the disk takes to take it, and rewriting one
    // also journals and overwrites every page of the old bytes: with a meter whose
    // callback is set, on the GUI thread, a row of at least kRowOffThreadBytes is written
    // on the worker thread of the file flushes, through the connection's SQLite handle
    // (this thread does not touch the connection meanwhile), while this thread runs the
    // event loop as replaceWithTemporary does; other rows go as execPrepared. Either way
    // the row joins the connection's open transaction.
    bool storeRow(RowTable table, RowChange change, int id, const QByteArray &bytes, const QString &format,
                  ProgressMeter *meter);
    // "DELETE FROM images WHERE id = ?" (or gifs) for each id. Deleting a large row walks
    // its whole chain of pages, and SQLite built with secure delete (as Debian builds it)
    // also overwrites and journals every one of them: seconds for a few large images.
    // With a meter whose callback is set, on the GUI thread, the rows are deleted on the
    // worker thread of the file flushes as storeRow writes large rows; otherwise here.
    bool deleteRows(RowTable table, const QList<int> &ids, ProgressMeter *meter);
    // Result ignored (pragmas).
    void execUnchecked(const QString &sql);
    // COMMIT when nothing failed, otherwise ROLLBACK; true when committed. A commit syncs
    // the journal and the file, which after deleteRows hold every page of the rows gone:
    // with a meter whose callback is set, on the GUI thread, it runs on the worker thread
    // of the file flushes as deleteRows does.
    bool finish(ProgressMeter *meter = nullptr);

    bool failed() const { return hasFailed; }
    QSqlError firstError() const { return error; }

private:
    QSqlDatabase db;
    // Prepared statements by their text; dropped before COMMIT.
    QHash<QString, QSqlQuery> prepared;
    bool hasFailed = false;
    QSqlError error;
};

// The bytes and format a writer stores for a still image: encodeImageForSave's, with the
// same decision, encoder and settings. Encoding a large image takes seconds (two merged
// photos of 24 MP: ten and more): with a meter whose callback is set, on the GUI thread,
// pixels of at least kRowOffThreadBytes are encoded on the worker thread of the file
// flushes while this thread runs the event loop with the user's input dropped, as
// storeRow writes large rows. The item takes the new bytes as its encoded source
// afterwards, on this thread, only when it still holds the pixels encoded. Returns the
// pixel generation the bytes belong to, which is what the file holds once the row is
// committed.
int encodeStillForSave(MovableImageItem *item, const QString &preference, QByteArray *bytes, QString *format,
                       ProgressMeter *meter);
// The bytes that store an animation: AnimatedImageItem::encodedFrames, which for an item
// without bytes (a cropped animation) writes a frame blob of PNG frames. With a meter whose
// callback is set, on the GUI thread, a blob of frames of at least kRowOffThreadBytes in
// all is written on the worker thread of the file flushes while this thread runs the
// event loop as above, and the item keeps it when it still shows those frames. With
// `generation` set, it gets the pixel generation the bytes belong to.
QByteArray animationBytesForSave(AnimatedImageItem *item, ProgressMeter *meter, int *generation = nullptr);

// A blob for a NOT NULL column: empty bytes become a zero-length blob, never NULL.
QVariant blobValue(const QByteArray &bytes);
// A text for a NOT NULL column: never NULL.
QVariant textValue(const QString &text);

// center_x, center_y (scene point at the viewport's centre) and zoom of the view.
QJsonObject captureViewState(QGraphicsView *view);

// The manifest object with every key of the file layout.
QJsonObject buildManifest(const QJsonArray &items, const QJsonArray &gifs, const CrvSaveData &arrays);

// The manifest's compact JSON text: byte for byte what QJsonDocument writes for
// buildManifest(items, gifs, arrays), where `itemsText` is the text of the items array
// (appendImageItemJson's objects between brackets).
QByteArray manifestText(const QByteArray &itemsText, const QJsonArray &gifs, const CrvSaveData &arrays);
// True when the file keeps its text as UTF-8 (SQLite's default, and every file the
// writers create).
bool storesTextAsUtf8(const QSqlDatabase &db);
// Stores the manifest text (UTF-8 JSON) in row 1, as a new row or over the old one. The
// column holds TEXT either way; on a UTF-8 file the bytes go in as they are, sparing two
// conversions through UTF-16 of a text that grows with the board.
bool storeManifest(StatementRunner &sql, const QSqlDatabase &db, bool insert, const QByteArray &text);

// What a manifest says about the image and animation rows of its file.
struct ManifestRows
{
    QHash<QString, int> imageIds;         // uuid -> image_id
    QHash<QString, QString> imageFormats; // uuid -> source_format as written (may be empty)
    QHash<QString, int> gifIds;           // uuid -> gif_id
    QHash<int, int> gifRefs;              // gif_id -> how many entries name it (as imageRefs)
    // image_id -> how many entries name it: a file written elsewhere may let images share
    // one row, which must then be neither overwritten for one of them nor deleted while
    // another still shows it.
    QHash<int, int> imageRefs;
    // One above the largest id named (0 when none); 64-bit, as that id may be the largest int.
    qint64 nextImageId = 0;
    qint64 nextGifId = 0;

    // One entry of the items or gifs array, in array order (a later entry with the same
    // uuid wins; entries without a uuid only count for the next id).
    void addImageEntry(int id, const QString &uuid, const QString &format);
    void addGifEntry(int id, const QString &uuid);
};
ManifestRows manifestRows(const QJsonObject &manifest);

// The rows of the manifest text this process wrote last. Parsing the manifest is most of
// the work of a save that changes no image, so the writers keep what they wrote: an
// incremental save that finds exactly this text in the file takes the rows from here. A
// file changed in any other way holds another text and is parsed. Any thread.
void rememberWrittenManifest(const QByteArray &text, ManifestRows rows);
// Moves the remembered rows into `rows` when `text` is the remembered text; false otherwise.
bool takeRememberedManifestRows(const QByteArray &text, ManifestRows *rows);

// The item kinds a writer tells apart, tested in this order.
enum class ItemKind { Table, Shape, Text, Stroke, Animated, Still };
ItemKind classify(const MovableImageItem *item);
// Appends the object of a table, shape, text or stroke item to its array in `arrays`;
// false for kinds whose writer this build does not have.
bool appendVectorItem(const MovableImageItem *item, ItemKind kind, CrvSaveData *arrays);

// Per-mille progress over a total weight, reported only when the value changes.
class ProgressMeter
{
public:
    ProgressMeter(const SaveProgressCallback &callback, qint64 totalWeight);

    void start();                  // (Writing, 0)
    void advance(qint64 weight);   // adds to the running weight; reports on change
    void enterFinishing();         // phase Finishing, reported at once
    void reportWith(qint64 extra); // running weight + extra, reported on change
    void finish();                 // (Finishing, 1000)
    bool reports() const { return bool(callback); }

private:
    int perMille(qint64 done) const;
    void report(int value, bool force);

    SaveProgressCallback callback;
    qint64 total;
    qint64 done = 0;
    int last = 0;
    SavePhase phase = SavePhase::Writing;
};

// RAII for one named SQLite connection: removed by name when the holder goes away
// (after every QSqlDatabase copy in scope is gone).
class NamedConnection
{
public:
    NamedConnection(const QString &name, const QString &file);
    ~NamedConnection();
    NamedConnection(const NamedConnection &) = delete;
    NamedConnection &operator=(const NamedConnection &) = delete;

    QSqlDatabase &database() { return db; }

private:
    QString name;
    QSqlDatabase db;
};

} // namespace crvwrite

namespace crvwrite {

// The board items (every kind but groups) in ascending stacking order, bottom-most first.
std::vector<MovableImageItem *> boardItemsBottomUp(QGraphicsView *view);

// A still image whose row a writer has put into the transaction, with the pixel
// generation the row encodes.
struct WrittenRow
{
    MovableImageItem *item;
    int pixelGeneration;
};
// After a successful commit (and replacement): the rows now hold these items' pixels.
void markRowsWritten(const std::vector<WrittenRow> &rows, const QString &projectPath);

} // namespace crvwrite
