/*
 * Reads a project file, an SQLite database that holds a JSON manifest and tables of stored image
 * bytes. A read starts with readManifest, which also restores the state of the last complete save
 * if a journal was left behind; the later row reads open the file read-only and rely on that. The
 * manifest's entries then name the row ids whose bytes StoredRowReader fetches, one connection per
 * reader, through a direct blob read with an ordinary query as its fallback. Reads moved to a
 * worker are waited for in a nested event loop, so the calling thread keeps handling timers and
 * repaints. The rest turns entries and bytes into items, sizes, decode runs, the view and messages
 * for the user.
 */
#include "project/CrvProjectReader.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "platform/RegularFile.h"
#include "project/ItemJson.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QFile>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <cmath>

#include <sqlite3.h>

namespace CrvProjectReader {

namespace {

// With this option SQLite neither writes to the file nor creates one: a plain open of a path that
// does not exist would leave an empty database there.
const QString kReadOnly = QStringLiteral("QSQLITE_OPEN_READONLY");

// A connection name no other use holds, on any thread: `prefix` and a process-wide count.
QString uniqueConnectionName(const QString &prefix)
{
    // fetchAndAdd returns the value before the addition, so two threads cannot get the same
    // number; relaxed order is enough because only uniqueness matters. The count is shared by all
    // prefixes: crv_probe_0 may be followed by crv_row_ids_1.
    static QAtomicInteger<quint64> counter;
    return prefix + QLatin1Char('_') + QString::number(counter.fetchAndAddRelaxed(1));
}

// Runs on a worker: one reader, rows in id order (the order a save writes them, so the
// file is read front to back).
QHash<int, QByteArray> readRowsNow(const QString &path, const QString &table, const QSet<int> &ids)
{
    QList<int> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    QHash<int, QByteArray> rows;
    rows.reserve(sorted.size());
    // The reader is created and destroyed inside this call because a Qt SQL connection may be used
    // only on the thread that opened it.
    StoredRowReader reader(path, table);
    for (int id : std::as_const(sorted)) {
        QByteArray bytes;
        // A missing, unreadable or empty row gets no key, so callers recognise it by its absence
        // from the hash.
        if (reader.read(id, &bytes))
            rows.insert(id, bytes);
    }
    return rows;
}

// Gives image_data for every table but gifs. Table and column names cannot be bound as SQL
// parameters, so callers splice them into the statement text, and `table` has to be one of the
// program's own table names.
QString storedBytesColumn(const QString &table)
{
    return table == QLatin1String("gifs") ? QStringLiteral("gif_data") : QStringLiteral("image_data");
}

// Connections opened by StoredRowReader.
QAtomicInt readerConnections;

// Memory-mapped reads: SQLite hands a blob's overflow pages out of the mapping instead of
// one read call per page. It caps the size at what it was built for; the rest of a
// larger file is read as usual.
const QString kMapWholeFile = QStringLiteral("PRAGMA mmap_size = 2147418112");

// The SQLite handle under a reader's connection; null for another driver.
sqlite3 *rawReaderHandle(const QSqlDatabase &db)
{
    // The type name is checked before the cast, since constData is an untyped pointer and would be
    // misread if the driver's handle were of another type.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // The variant stores the sqlite3 pointer itself, so its data is a pointer to that pointer. The
    // handle still belongs to the connection and must not be closed here.
    return *static_cast<sqlite3 *const *>(handle.constData());
}

} // namespace

// Returns true when there was nothing to roll back or the rollback worked, false when the database
// could not be opened or read.
bool rollBackUnfinishedSave(const QString &path)
{
    // A save killed halfway through its transaction leaves the file with a hot rollback
    // journal beside it. A read-only connection may not roll it back and SQLite then
    // refuses every read, so the first open that finds one writes: SQLite restores the
    // pages of the last complete save from the journal as soon as it reads the schema.
    const QFileInfo journal(path + QStringLiteral("-journal"));
    // SQLite can leave an empty journal behind after a normal commit, depending on its journal
    // mode; an empty one holds no pages to restore.
    if (!journal.exists() || journal.size() == 0)
        return true;
    const QString name = uniqueConnectionName(QStringLiteral("crv_rollback"));
    bool ok = false;
    {
        // No read-only option is set here, unlike in the other opens: restoring the pages has to
        // write to the file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) && query.next();
            if (!ok)
                qWarning("Rolling back the unfinished save of %s failed: %s", qPrintable(path),
                         qPrintable(query.lastError().text()));
        } else {
            qWarning("Rolling back the unfinished save of %s failed: %s", qPrintable(path),
                     qPrintable(db.lastError().text()));
        }
        db.close();
    }
    // The block above has ended the life of the query and the QSqlDatabase. Qt requires that
    // before removeDatabase; otherwise it warns that the connection is still in use. The other
    // functions here use an inner block for the same reason.
    QSqlDatabase::removeDatabase(name);
    if (ok)
        qInfo("Rolled back an unfinished save of %s", qPrintable(path));
    return ok;
}

// Runs on whichever thread calls it and keeps its connection within the call. `connectionName`
// must not be in use elsewhere, as addDatabase replaces an existing connection of that name.
// `*manifest` is written only on success.
bool readManifest(const QString &path, const QString &connectionName, QJsonObject *manifest)
{
    // SQLite would open a FIFO or a device like a file, and wait on it.
    if (regularFileStatus(path) != RegularFileRead::Ok)
        return false;
    // Has to come before the read-only open below. Its result is not needed: if the rollback
    // failed, the query below fails too and the function returns false.
    rollBackUnfinishedSave(path);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(kReadOnly);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next()) {
                // Text that is not JSON gives a null document and a top-level array is no object;
                // both leave `ok` false.
                const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8());
                if (doc.isObject()) {
                    *manifest = doc.object();
                    ok = true;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return ok;
}

// Runs readManifest on a worker and, if `ids` is given, lists the rows of `table` that hold bytes.
// The worker fills a Read of its own and the caller's variables are set only after the wait, so
// the two threads never write the same object. `*ids` is replaced even on failure, by an empty
// set; `*manifest` is left as it was.
bool readManifestAside(const QString &path, const QString &connectionName, QJsonObject *manifest,
                       const QString &table, QSet<int> *ids)
{
    struct Read
    {
        bool ok = false;
        QJsonObject manifest;
        QSet<int> ids;
    };
    const bool wantIds = ids != nullptr;
    QFutureWatcher<Read> watcher;
    // Everything is captured by value. The test callback is also copied here, on the calling
    // thread, so the worker does not read the static it comes from.
    watcher.setFuture(QtConcurrent::run([path, connectionName, table, wantIds, watch = manifestReadWatcherForTests()] {
        if (watch)
            watch();
        Read read;
        read.ok = readManifest(path, connectionName, &read.manifest);
        // A manifest without items needs no row list, which saves a second connection. A failed
        // listing does not make the read fail: `ids` is then empty while `ok` stays true.
        if (read.ok && wantIds && !read.manifest.value(QStringLiteral("items")).toArray().isEmpty())
            readStoredRowIds(path, table, &read.ids);
        return read;
    }));
    waitForFinished(&watcher);
    Read read = watcher.result();
    if (ids)
        *ids = std::move(read.ids);
    if (read.ok)
        *manifest = std::move(read.manifest);
    return read.ok;
}

// Returns a reference so that a test can assign its callback. An empty function, the default, is
// skipped by readManifestAside.
std::function<void()> &manifestReadWatcherForTests()
{
    static std::function<void()> watcher;
    return watcher;
}

// Returns the text of the first problem found, or an empty string when every check passes. The
// checks go from the file system to the header to the database, and each relies on the ones before
// it.
QString describeOpenProblem(const QString &path)
{
    const auto text = [](const char *source) { return QCoreApplication::translate("CrvProjectReader", source); };
    const QFileInfo info(path);
    if (!info.exists())
        return text("The file does not exist.");
    if (info.isDir())
        return text("It is a folder, not a project file.");
    // Must come before the QFile open below, which could block on a pipe that has no writer.
    if (regularFileStatus(path) == RegularFileRead::NotRegular)
        return text("It is not a regular file (a pipe, a socket or a device), so it was not read.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        return text("You do not have permission to read it.");
    }
    // Every SQLite database starts with these 16 bytes.
    static const QByteArray kSqliteHeader("SQLite format 3\0", 16);
    // The length 16 includes the zero byte written after the 15 visible characters. A file shorter
    // than 16 bytes yields fewer bytes and so fails the comparison as well.
    if (file.read(16) != kSqliteHeader)
        return text("It is not a Corvana project file.");
    file.close();

    const QString name = uniqueConnectionName(QStringLiteral("crv_probe"));
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(kReadOnly);
        if (!db.open()) {
            qWarning("Cannot open %s: %s", qPrintable(path), qPrintable(db.lastError().text()));
            problem = text("The project file is damaged.");
        } else {
            QSqlQuery query(db);
            // Opening an SQLite connection does not yet read the file, so a damaged page or a
            // leftover journal shows up at this first query. Asking for the table by name also
            // tells a database of another program from a damaged project.
            if (!query.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'manifest'"))) {
                qWarning("Cannot read %s: %s", qPrintable(path), qPrintable(query.lastError().text()));
                // 8 is SQLITE_READONLY and 776 is its extended code SQLITE_READONLY_ROLLBACK (8 +
                // 3 * 256), which SQLite reports when a hot journal needs a rollback that the
                // read-only connection may not do.
                problem = (query.lastError().nativeErrorCode() == QLatin1String("8")
                               || query.lastError().nativeErrorCode() == QLatin1String("776"))
                              ? text("It has an unfinished save that could not be rolled back (no permission to write).")
                              : text("The project file is damaged.");
            } else if (!query.next()) {
                problem = text("It is not a Corvana project file.");
            } else if (!query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1"))) {
                qWarning("Cannot read the manifest of %s: %s", qPrintable(path), qPrintable(query.lastError().text()));
                problem = text("The project file is damaged.");
            } else if (!query.next()) {
                qWarning("%s has no manifest row", qPrintable(path));
                problem = text("The project file is damaged: its table of contents is missing.");
            } else {
                QJsonParseError error;
                const QJsonDocument doc = QJsonDocument::fromJson(query.value(0).toString().toUtf8(), &error);
                if (!doc.isObject()) {
                    qWarning("The manifest of %s is no JSON object: %s", qPrintable(path), qPrintable(error.errorString()));
                    problem = text("The project file is damaged: its table of contents cannot be read.");
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return problem;
}

// Ids named twice are merged: 3, 3, 7 gives {3, 7}. An entry that is no object, or has no whole
// number under `key`, adds 0, which is then looked up like any other id.
QSet<int> rowIdsOf(const QJsonArray &entries, const QString &key)
{
    QSet<int> ids;
    for (const QJsonValue &value : entries)
        ids.insert(value.toObject().value(key).toInt(0));
    return ids;
}

// Returns false when the listing failed, which an empty set alone would not tell from a table
// without stored bytes.
bool readStoredRowIds(const QString &path, const QString &table, QSet<int> *ids)
{
    ids->clear();
    const QString name = uniqueConnectionName(QStringLiteral("crv_row_ids"));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(kReadOnly);
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            // length() of a blob is taken from the row's header: no stored byte is read.
            ok = query.exec(QStringLiteral("SELECT id, length(%1) FROM %2").arg(storedBytesColumn(table), table));
            while (ok && query.next()) {
                // NULL has a NULL length, which converts to 0, so rows with NULL or empty data are
                // left out. That matches StoredRowReader, which reports such rows as unreadable.
                if (query.value(1).toLongLong() > 0)
                    ids->insert(query.value(0).toInt());
            }
            // next() returns false both at the end and on an error in the middle; only lastError
            // tells them apart. A list cut short is thrown away rather than passed off as
            // complete.
            if (ok && query.lastError().isValid())
                ok = false;
            if (!ok) {
                qWarning("Cannot list the rows of %s in %s: %s", qPrintable(table), qPrintable(path),
                         qPrintable(query.lastError().text()));
                ids->clear();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// Only stores the names; the connection is made by the first read. A reader may therefore be
// constructed on one thread and used on another, but its reads and its destruction must share a
// thread.
StoredRowReader::StoredRowReader(const QString &path, const QString &table)
    : path(path)
    , table(table)
    , connectionName(uniqueConnectionName(QStringLiteral("crv_row_reader")))
{
}

StoredRowReader::~StoredRowReader()
{
    // With neither flag set, open() was never called and no connection was registered. A failed
    // open did register one, which still has to be removed.
    if (!opened && !openFailed)
        return;
    // Statements go before their connection: the queries keep it in use, and SQLite does not fully
    // close a database that has unfinalized statements.
    wholeRow.reset();
    rowHead.reset();
    sqlite3_finalize(rowIdOf); // a null statement is a no-op
    rowIdOf = nullptr;
    {
        // `false` fetches the connection without opening it again if it is closed.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

// Makes a single attempt per reader. A failure is remembered, so reading many rows of an
// unreadable file gives one warning instead of one per row.
bool StoredRowReader::open()
{
    if (opened || openFailed)
        return opened;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setDatabaseName(path);
    db.setConnectOptions(kReadOnly);
    if (!db.open()) {
        qWarning("Cannot open %s to read its %s: %s", qPrintable(path), qPrintable(table),
                 qPrintable(db.lastError().text()));
        openFailed = true;
        return false;
    }
    // The result is ignored because the mapping only adds speed; without it SQLite reads the file
    // in the usual way.
    QSqlQuery pragma(db);
    pragma.exec(kMapWholeFile);
    opened = true;
    readerConnections.fetchAndAddRelaxed(1);
    return true;
}

int StoredRowReader::connectionsOpened()
{
    return readerConnections.loadRelaxed();
}

// Returns null when the statement cannot be prepared. Callers keep a tried flag next to the
// result, so a failing statement is neither prepared nor warned about again.
std::unique_ptr<QSqlQuery> StoredRowReader::prepare(const QString &sql)
{
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(connectionName, false));
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        qWarning("Cannot read %s of %s: %s", qPrintable(table), qPrintable(path), qPrintable(query->lastError().text()));
        return nullptr;
    }
    return query;
}

// Expects the values to be bound already. A null query, a missing row, an SQL error and an empty
// value all return false with `bytes` empty; only the SQL error is logged here.
bool StoredRowReader::select(QSqlQuery *query, int id, QByteArray *bytes)
{
    bytes->clear();
    if (!query)
        return false;
    bool ok = query->exec() && query->next();
    if (ok)
        *bytes = query->value(0).toByteArray();
    else if (query->lastError().isValid())
        qWarning("Cannot read row %d of %s in %s: %s", id, qPrintable(table), qPrintable(path),
                 qPrintable(query->lastError().text()));
    // Ends the read and its lock on the file but keeps the statement prepared for the next id.
    query->finish();
    ok = ok && !bytes->isEmpty();
    if (!ok)
        bytes->clear();
    return ok;
}

// Finds the row's rowid, then copies the blob straight into a buffer of its exact size. Failed
// means the row is given up; NotHandled means this route does not work here and read() should try
// the ordinary query.
StoredRowReader::BlobRead StoredRowReader::readBlob(int id, QByteArray *bytes)
{
    if (!rowIdTried) {
        rowIdTried = true;
        handle = rawReaderHandle(QSqlDatabase::database(connectionName, false));
        // sqlite3_blob_open addresses a row by its rowid, which equals `id` only where that column
        // is an INTEGER PRIMARY KEY, so it is looked up instead of assumed.
        const QByteArray sql = QStringLiteral("SELECT rowid FROM %1 WHERE id = ?1").arg(table).toUtf8();
        if (handle && sqlite3_prepare_v2(handle, sql.constData(), -1, &rowIdOf, nullptr) != SQLITE_OK) {
            sqlite3_finalize(rowIdOf);
            rowIdOf = nullptr;
        }
    }
    if (!rowIdOf)
        return BlobRead::NotHandled;
    sqlite3_bind_int64(rowIdOf, 1, id);
    const int found = sqlite3_step(rowIdOf);
    const sqlite3_int64 rowId = found == SQLITE_ROW ? sqlite3_column_int64(rowIdOf, 0) : 0;
    // Reset at once: the statement's read lock ends before the blob takes its own.
    sqlite3_reset(rowIdOf);
    if (found == SQLITE_DONE)
        return BlobRead::Failed; // no such row
    if (found != SQLITE_ROW) {
        qWarning("Cannot read row %d of %s in %s: %s", id, qPrintable(table), qPrintable(path), sqlite3_errstr(found));
        return BlobRead::Failed;
    }
    sqlite3_blob *blob = nullptr;
    const QByteArray column = storedBytesColumn(table).toUtf8();
    // The 0 before &blob asks for read access only. The open fails, for example, when the stored
    // value is NULL; the ordinary query then finds it empty, and read() returns false.
    if (sqlite3_blob_open(handle, "main", table.toUtf8().constData(), column.constData(), rowId, 0, &blob)
        != SQLITE_OK) {
        sqlite3_blob_close(blob);
        return BlobRead::NotHandled;
    }
    // The size comes from the row's header; it is checked against what SQLite allows a
    // value before anything is allocated for it.
    const int size = sqlite3_blob_bytes(blob);
    // A new limit of -1 changes nothing and only returns the current one.
    const int limit = sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, -1);
    if (size <= 0 || size > limit) {
        sqlite3_blob_close(blob);
        if (size > limit)
            qWarning("Cannot read row %d of %s in %s: %d bytes, more than the %d a value may hold", id,
                     qPrintable(table), qPrintable(path), size, limit);
        return BlobRead::Failed;
    }
    // The buffer can stay uninitialized because a successful read fills all of it, and after a
    // failed one it is dropped without reaching the caller.
    QByteArray read(size, Qt::Uninitialized);
    const int code = sqlite3_blob_read(blob, read.data(), size, 0);
    sqlite3_blob_close(blob);
    if (code != SQLITE_OK) {
        qWarning("Cannot read row %d of %s in %s: %s", id, qPrintable(table), qPrintable(path), sqlite3_errstr(code));
        return BlobRead::Failed;
    }
    *bytes = std::move(read);
    return BlobRead::Read;
}

// Tries the blob route first and uses the prepared whole-row query only on NotHandled. After
// false, `bytes` is empty, whatever it held before.
bool StoredRowReader::read(int id, QByteArray *bytes)
{
    if (!open()) {
        bytes->clear();
        return false;
    }
    bytes->clear();
    switch (readBlob(id, bytes)) {
    case BlobRead::Read:
        return true;
    case BlobRead::Failed:
        return false;
    case BlobRead::NotHandled:
        break;
    }
    if (!wholeRowTried) {
        wholeRowTried = true;
        wholeRow = prepare(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(storedBytesColumn(table), table));
    }
    if (wholeRow)
        wholeRow->bindValue(0, id);
    return select(wholeRow.get(), id, bytes);
}

// Fetches at most `length` bytes from the start of the stored data, fewer if the row holds less.
// It uses a prepared query of its own, since the length is a bound value too.
bool StoredRowReader::readHead(int id, int length, QByteArray *bytes)
{
    if (!open()) {
        bytes->clear();
        return false;
    }
    if (!rowHeadTried) {
        rowHeadTried = true;
        rowHead = prepare(QStringLiteral("SELECT substr(%1, 1, ?) FROM %2 WHERE id = ?").arg(storedBytesColumn(table), table));
    }
    if (rowHead) {
        // A length of 0 would select an empty value, which select() counts as a failure, so at
        // least one byte is asked for.
        rowHead->bindValue(0, qMax(1, length));
        rowHead->bindValue(1, id);
    }
    return select(rowHead.get(), id, bytes);
}

// Returns only once the worker is done, although events are handled meanwhile. An empty set starts
// no worker and opens no connection.
QHash<int, QByteArray> readRows(const QString &path, const QString &table, const QSet<int> &ids)
{
    if (ids.isEmpty())
        return {};
    QFutureWatcher<QHash<int, QByteArray>> watcher;
    watcher.setFuture(QtConcurrent::run(readRowsNow, path, table, ids));
    waitForFinished(&watcher);
    return watcher.result();
}

// Splits the images into runs of neighbours that cover each index once, in order; no images give
// no runs. A run ends at a maximum count or at kDecodeRunPixels, whichever comes first, so a few
// large images do not pile up on one worker.
QList<DecodeRun> planDecodeRuns(const QList<QSize> &plannedSizes, int workers)
{
    const int count = int(plannedSizes.size());
    // Aims at about four runs per worker, so that one finishing early finds more to do. With 4
    // workers and 160 images, 160 / 16 allows 10 per run, unless kMaxDecodesPerRun is lower; with
    // 5 images the division gives 0, which is raised to 1.
    const int runsWanted = qMax(1, workers) * 4;
    const int longest = qBound(1, count / runsWanted, kMaxDecodesPerRun);
    QList<DecodeRun> runs;
    qint64 pixels = 0;
    for (int i = 0; i < count; ++i) {
        const QSize size = plannedSizes.at(i);
        // The product is taken in 64 bits, as 50000 x 50000 is already too large for an int. An
        // unknown size counts as one pixel over the limit, so that image gets a run to itself:
        // neither the image before it nor the one after can share it.
        const qint64 area = size.isValid() && !size.isEmpty() ? qint64(size.width()) * size.height()
                                                              : kDecodeRunPixels + 1;
        if (runs.isEmpty() || runs.last().count >= longest || pixels + area > kDecodeRunPixels) {
            runs.append(DecodeRun{i, 1});
            pixels = area; // a run is never empty, however large its first image
            continue;
        }
        ++runs.last().count;
        pixels += area;
    }
    return runs;
}

MovableImageItem *unreadImagePlaceholder(const QJsonObject &entry, ItemUuidMaps *maps, const QByteArray &bytes)
{
    QSize size(entry.value(QStringLiteral("w")).toInt(0), entry.value(QStringLiteral("h")).toInt(0));
    if (size.width() < 1 || size.height() < 1)
        size = QSize(kUnknownSizePlaceholderSide, kUnknownSizePlaceholderSide);
    auto *item = new MovableImageItem(size, QImage::Format_Invalid);
    if (!bytes.isEmpty())
        item->setEncodedSource(bytes, readSourceFormat(entry));
    readImageItemExtras(item, entry, maps ? &maps->problems : nullptr);
    enterItemUuid(maps, entry.value(QStringLiteral("uuid")).toString(), item);
    // Every placeholder made here with `maps` is counted as an image problem, so this is meant for
    // images whose data could not be used, not for ones still to be decoded.
    if (maps)
        ++maps->problems.images;
    return item;
}

// Returns how many animations the budget refused. All rows are read first and decoded together;
// the items are then made in array order, and each is passed to `onItemRead` after its uuid has
// been entered.
int readAnimatedItems(const QString &path, const QJsonArray &gifs, ItemUuidMaps *maps, DecodeBudget *budget,
                      const std::function<void(AnimatedImageItem *)> &onItemRead)
{
    if (gifs.isEmpty())
        return 0;
    const QHash<int, QByteArray> rows = readRows(path, QStringLiteral("gifs"), rowIdsOf(gifs, QStringLiteral("gif_id")));
    // Without a budget from the caller, the animations of this call share a fresh one.
    DecodeBudget own;
    DecodeBudget *ledger = budget ? budget : &own;
    // The stored bytes of each entry in array order (empty: no such row, or no entry).
    QList<QByteArray> stored;
    stored.reserve(gifs.size());
    for (const QJsonValue &value : gifs) {
        const auto row = value.isObject() ? rows.constFind(value.toObject().value(QStringLiteral("gif_id")).toInt(0))
                                          : rows.constEnd();
        stored.append(row == rows.constEnd() ? QByteArray() : row.value());
    }
    // Entries without bytes keep their place as empty arrays, so one index serves `gifs`, `stored`
    // and `decoded` in the loop below.
    QList<DecodedAnimation> decoded = decodeAnimations(stored, *ledger);

    int refused = 0;
    for (qsizetype i = 0; i < gifs.size(); ++i) {
        const QJsonValue &value = gifs.at(i);
        if (!value.isObject()) {
            if (maps)
                ++maps->problems.entries;
            continue;
        }
        const QJsonObject entry = value.toObject();
        // An entry whose row could not be read makes no item and is counted as a bad entry, while
        // one whose bytes merely fail to decode still becomes an item.
        if (!rows.contains(entry.value(QStringLiteral("gif_id")).toInt(0))) {
            if (maps)
                ++maps->problems.entries;
            continue;
        }
        // Taken before decoded[i] is moved into readAnimatedItem, after which the entry should no
        // longer be read.
        const bool tooLarge = decoded.at(i).refusedByBudget;
        refused += tooLarge ? 1 : 0;
        AnimatedImageItem *item =
            readAnimatedItem(std::move(decoded[i]), stored.at(i), entry, maps ? &maps->problems : nullptr);
        // Undecodable bytes stay with the item, so saving the board keeps them. Frames the
        // budget refused are told as too large, not as damage.
        if (item->frames.isEmpty() && !tooLarge && maps)
            ++maps->problems.images;
        enterItemUuid(maps, entry.value(QStringLiteral("uuid")).toString(), item);
        rememberStoredImageRow(item, path);
        if (onItemRead)
            onItemRead(item);
    }
    return refused;
}

void waitForFinished(QFutureWatcherBase *watcher)
{
    // isFinished follows the future itself, while the finished signal comes through an
    // event the worker posts when it ends: a future that ends after this check has that
    // event still to come, so the loop cannot miss it. One that has already ended (a quick
    // read, the GUI thread slow to get here) returns without running the loop.
    if (watcher->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    // Timers, repaints and queued calls still run during the wait, so the caller's state can
    // change before this returns. Qt holds user input back and delivers it later instead of
    // dropping it.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Tries the cheapest source first: the manifest's size, then a probe of the bytes, then a full
// decode whose pixels are thrown away. A usable manifest size is returned without checking it
// against the bytes. The result is an invalid QSize when all three fail.
QSize storedImageSize(const QJsonObject &entry, const QByteArray &bytes)
{
    QSize size(entry.value(QStringLiteral("w")).toInt(0), entry.value(QStringLiteral("h")).toInt(0));
    if (size.width() >= 1 && size.height() >= 1)
        return size;
    size = CrvCodec::probeSize(bytes, readExifFlag(entry));
    if (size.isValid() && !size.isEmpty())
        return size;
    const CrvDecodedImage decoded = CrvCodec::decode(bytes, readExifFlag(entry));
    return decoded.image.isNull() ? QSize() : decoded.image.size();
}

// The limits themselves are allowed. NaN and infinity are rejected for all three values.
bool isUsableViewState(double centreX, double centreY, double zoom)
{
    const auto onBoard = [](double v) {
        return std::isfinite(v) && std::abs(v) <= ImageCanvas::kSceneHalfExtent;
    };
    return onBoard(centreX) && onBoard(centreY) && std::isfinite(zoom) && zoom >= kMinStoredZoom
        && zoom <= kMaxStoredZoom;
}

// A missing key counts as legacy, and so does a value that is not a boolean.
bool isLegacyTitleFile(const QJsonObject &manifest)
{
    return !manifest.value(QStringLiteral("companion_titles")).toBool(false);
}

void applyViewState(ImageCanvas *canvas, const QJsonObject &manifest)
{
    // A missing view_state gives an empty object, so the defaults below apply: centre 0, 0 at zoom
    // 1. A value that is not a number falls back to its default in the same way.
    const QJsonObject view = manifest.value(QStringLiteral("view_state")).toObject();
    const double centreX = view.value(QStringLiteral("center_x")).toDouble(0.0);
    const double centreY = view.value(QStringLiteral("center_y")).toDouble(0.0);
    const double zoom = view.value(QStringLiteral("zoom")).toDouble(1.0);
    if (isUsableViewState(centreX, centreY, zoom)) {
        canvas->setViewState(centreX, centreY, zoom);
        return;
    }
    // A damaged view (zoom 0 or negative, a centre off the board) would open a blank
    // window and be saved back as it is: show the whole board instead.
    qWarning("Project view state unusable (centre %g, %g, zoom %g); framing the board", centreX, centreY, zoom);
    canvas->setViewState(0.0, 0.0, 1.0);
    canvas->frameItems(false);
}

QString tooLargeItemsHint(int images, int animations, bool kept)
{
    // Without any counts to name, the general hint is returned and `kept` plays no part.
    if (images <= 0 && animations <= 0)
        return tooLargeImageHint();
    QStringList counts;
    if (images > 0)
        counts << QCoreApplication::translate("CrvProjectReader", "%n image(s)", nullptr, images);
    if (animations > 0)
        counts << QCoreApplication::translate("CrvProjectReader", "%n animation(s)", nullptr, animations);
    // Only counts above zero are joined. Untranslated, 3 images and 1 animation with `kept` false
    // read "3 image(s) and 1 animation(s) too large for the memory budget: left out".
    const QString what = counts.join(QCoreApplication::translate("CrvProjectReader", " and "));
    return kept ? QCoreApplication::translate("CrvProjectReader",
                                              "%1 too large for the memory budget: shown without their pixels "
                                              "(saving keeps them)")
                      .arg(what)
                : QCoreApplication::translate("CrvProjectReader", "%1 too large for the memory budget: left out")
                      .arg(what);
}

} // namespace CrvProjectReader
