#include "project/CrvWriteSupport.h"

#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "items/TableItem.h"
#include "platform/AtomicReplace.h"
#include "platform/ProcessAlive.h"
#include "project/ImageSaveEncoding.h"
#include "project/ItemJson.h"
#include "project/UserInputBlocker.h"
#include "widgets/DocumentPalette.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace crvwrite {

const char *const kCreateManifest = "CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)";
const char *const kCreateImages = "CREATE TABLE images   (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, format TEXT NOT NULL)";
const char *const kCreateGifs = "CREATE TABLE gifs     (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)";
const char *const kJournalMode = "PRAGMA journal_mode = DELETE";

QString temporaryPathFor(const QString &path)
{
    return path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
}

void removeStaleTemporaries(const QString &folder)
{
    // "<name>.crv.<pid>.tmp" and its journal companions; the process id is that of the
    // program that wrote it. A writer killed halfway leaves them behind for good, and
    // they may be as large as the project, so they go once their writer is gone.
    static const QRegularExpression pattern(QStringLiteral("^.+\\.crv\\.(\\d{1,10})\\.tmp(-journal|-wal|-shm)?$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.tmp"), QStringLiteral("*.tmp-*")},
                                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        if (pid == QCoreApplication::applicationPid() || isProcessRunning(pid))
            continue;
        if (QFile::remove(dir.filePath(name)))
            qInfo("Removed %s, left by an unfinished save", qPrintable(dir.filePath(name)));
    }
}

void removeCompanions(const QString &path)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

void removeWithCompanions(const QString &path)
{
    QFile::remove(path);
    removeCompanions(path);
}

std::function<void()> &fileReplacementWatcherForTests()
{
    static std::function<void()> watcher;
    return watcher;
}

namespace {

// Flushes and renames on the calling thread; errno of a failure, else 0.
int replaceNow(const QString &temporary, const QString &path)
{
    if (const std::function<void()> &watcher = fileReplacementWatcherForTests())
        watcher();
    int osError = 0;
    return replaceFileAtomically(temporary, path, &osError) ? 0 : (osError ? osError : EIO);
}

// The thread that flushes finished project files while the GUI thread waits: its own, so
// that no decode or thumbnail work queued in the shared pool delays the end of a save.
QThreadPool *fileFlushPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("projectFileFlush"));
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

// Runs `work` on the flush thread while the calling thread runs a local event loop, so
// that the window paints and answers. The user's input is dropped meanwhile, as the
// save's progress reports drop it, so no click or key acts on the board in the middle
// of a save; the reports themselves stay one per change of their value.
template<typename Result>
Result runWhileAnswering(const std::function<Result()> &work)
{
    const UserInputBlocker blocker(nullptr);
    QFutureWatcher<Result> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(fileFlushPool(), work));
    // Work already over has posted its signal all the same.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::AllEvents);
    watcher.waitForFinished();
    return watcher.result();
}

int replaceWhileAnswering(const QString &temporary, const QString &path)
{
    return runWhileAnswering<int>([temporary, path] { return replaceNow(temporary, path); });
}

bool onGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The SQLite handle under a Qt connection; null for another driver.
sqlite3 *sqliteHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// What the worker's statement came to: SQLite's extended result code and message.
struct RowWrite
{
    int code = SQLITE_OK;
    QString message;
};

// The statements of storeRow, by table and change: as the connection runs them (bound
// in order), and as the raw handle runs them (parameter 1 the id, 2 the bytes, 3 the
// image's format), which lets one binding serve all four.
struct RowStatement
{
    const char *ordered;
    const char *numbered;
};

RowStatement rowStatement(RowTable table, RowChange change)
{
    if (table == RowTable::Images) {
        return change == RowChange::Insert
                   ? RowStatement{"INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)",
                                  "INSERT INTO images (id, image_data, format) VALUES (?1, ?2, ?3)"}
                   : RowStatement{"UPDATE images SET image_data = ?, format = ? WHERE id = ?",
                                  "UPDATE images SET image_data = ?2, format = ?3 WHERE id = ?1"};
    }
    return change == RowChange::Insert
               ? RowStatement{"INSERT INTO gifs (id, gif_data) VALUES (?, ?)", "INSERT INTO gifs (id, gif_data) VALUES (?1, ?2)"}
               : RowStatement{"UPDATE gifs SET gif_data = ? WHERE id = ?", "UPDATE gifs SET gif_data = ?2 WHERE id = ?1"};
}

// One row of stored bytes through the raw handle (on whichever thread calls it), with
// rowStatement's numbered text. `format` is bound only where the statement names it.
RowWrite storeRowNow(sqlite3 *handle, const char *statementText, int id, const QByteArray &bytes,
                     const QByteArray &format)
{
    if (const std::function<void(qsizetype)> &watcher = rowWriteWatcherForTests())
        watcher(bytes.size());
    RowWrite result;
    sqlite3_stmt *statement = nullptr;
    result.code = sqlite3_prepare_v2(handle, statementText, -1, &statement, nullptr);
    if (result.code == SQLITE_OK)
        result.code = sqlite3_bind_int64(statement, 1, id);
    if (result.code == SQLITE_OK)
        result.code = sqlite3_bind_blob64(statement, 2, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_STATIC);
    if (result.code == SQLITE_OK && sqlite3_bind_parameter_count(statement) >= 3)
        result.code = sqlite3_bind_text64(statement, 3, format.constData(), sqlite3_uint64(format.size()), SQLITE_STATIC,
                                          SQLITE_UTF8);
    if (result.code == SQLITE_OK) {
        result.code = sqlite3_step(statement);
        if (result.code == SQLITE_DONE)
            result.code = SQLITE_OK;
    }
    if (result.code != SQLITE_OK) {
        result.code = sqlite3_extended_errcode(handle);
        result.message = QString::fromUtf8(sqlite3_errmsg(handle));
    }
    sqlite3_finalize(statement);
    return result;
}

// Deletes rows by id through the raw handle (on whichever thread calls it).
RowWrite deleteRowsNow(sqlite3 *handle, const QByteArray &statementText, const QList<int> &ids)
{
    if (const std::function<void()> &watcher = rowDeleteWatcherForTests())
        watcher();
    RowWrite result;
    sqlite3_stmt *statement = nullptr;
    result.code = sqlite3_prepare_v2(handle, statementText.constData(), -1, &statement, nullptr);
    for (int i = 0; result.code == SQLITE_OK && i < ids.size(); ++i) {
        result.code = sqlite3_bind_int64(statement, 1, ids.at(i));
        if (result.code == SQLITE_OK) {
            result.code = sqlite3_step(statement);
            if (result.code == SQLITE_DONE)
                result.code = sqlite3_reset(statement);
        }
    }
    if (result.code != SQLITE_OK) {
        result.code = sqlite3_extended_errcode(handle);
        result.message = QString::fromUtf8(sqlite3_errmsg(handle));
    }
    sqlite3_finalize(statement);
    return result;
}

} // namespace

std::function<void()> &rowDeleteWatcherForTests()
{
    static std::function<void()> watcher;
    return watcher;
}

std::function<void()> &commitWatcherForTests()
{
    static std::function<void()> watcher;
    return watcher;
}

std::function<void(qsizetype)> &rowWriteWatcherForTests()
{
    static std::function<void(qsizetype)> watcher;
    return watcher;
}

std::function<void(qint64)> &compactionWatcherForTests()
{
    static std::function<void(qint64)> watcher;
    return watcher;
}

namespace {

// What a compaction came to: an SQLite failure (code and message) or a failed flush or
// rename (errno); all zero when the compacted file is in place.
struct Compaction
{
    int sqliteCode = SQLITE_OK;
    QString message;
    int osError = 0;
    bool ok() const { return sqliteCode == SQLITE_OK && osError == 0; }
};

// Between the copy's steps: the test watcher with the bytes copied so far. Always goes on.
int reportCompactionStep(void *temporary)
{
    if (const std::function<void(qint64)> &watcher = compactionWatcherForTests())
        watcher(QFileInfo(*static_cast<const QString *>(temporary)).size());
    return 0;
}

// The size of the file at `path` once its free pages are gone, in bytes; 0 when unknown.
qint64 liveBytes(const QSqlDatabase &db)
{
    const auto pragma = [&db](const char *name) -> qint64 {
        QSqlQuery query(db);
        return query.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(name))) && query.next()
                   ? query.value(0).toLongLong()
                   : 0;
    };
    return qMax<qint64>(0, pragma("page_count") - pragma("freelist_count")) * pragma("page_size");
}

// Copies the live pages of `path` into `temporary` and puts the copy in place of `path`,
// on the calling thread. `expectedBytes` gets the size the copy will reach once known.
Compaction compactNow(const QString &path, const QString &temporary, std::atomic<qint64> *expectedBytes)
{
    Compaction result;
    {
        NamedConnection connection(QStringLiteral("crv_compact"), path);
        QSqlDatabase &db = connection.database();
        if (!db.open()) {
            result.sqliteCode = SQLITE_CANTOPEN;
            result.message = db.lastError().text();
            return result;
        }
        expectedBytes->store(liveBytes(db));
        QString watchedFile = temporary;
        sqlite3 *handle = sqliteHandle(db);
        if (compactionWatcherForTests()) {
            reportCompactionStep(&watchedFile);
            if (handle)
                sqlite3_progress_handler(handle, 1, reportCompactionStep, &watchedFile);
        }
        // The copy is a new file holding only the live pages; the project is only read.
        QSqlQuery vacuum(db);
        bool copied = vacuum.prepare(QStringLiteral("VACUUM INTO ?"));
        if (copied) {
            vacuum.addBindValue(temporary);
            copied = vacuum.exec();
        }
        if (handle)
            sqlite3_progress_handler(handle, 0, nullptr, nullptr);
        if (!copied) {
            result.sqliteCode = vacuum.lastError().nativeErrorCode().toInt();
            if (result.sqliteCode == SQLITE_OK)
                result.sqliteCode = SQLITE_ERROR;
            result.message = vacuum.lastError().text();
            return result;
        }
    }
    // The compacted file keeps who may read and write the project.
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) == 0)
        ::chmod(QFile::encodeName(temporary).constData(), info.st_mode & 07777);
    result.osError = replaceNow(temporary, path);
    return result;
}

} // namespace

bool compactProjectFile(const QString &path, const std::function<void(double)> &progress)
{
    // Through a symbolic link: the file it names is replaced, the link stays.
    const QFileInfo info(path);
    const QString target = info.isSymLink() ? info.canonicalFilePath() : path;
    if (target.isEmpty())
        return false;
    const QString temporary = temporaryPathFor(target);
    removeWithCompanions(temporary);
    removeStaleTemporaries(QFileInfo(target).absolutePath());

    auto expectedBytes = std::make_shared<std::atomic<qint64>>(0);
    const std::function<Compaction()> work = [target, temporary, expectedBytes] {
        return compactNow(target, temporary, expectedBytes.get());
    };
    Compaction result;
    if (progress && onGuiThread()) {
        // The copy's size on disk against the size it will reach. The share never goes
        // back: once renamed, the copy is no longer found under its temporary name.
        QTimer poll;
        poll.setInterval(100);
        double shareShown = 0.0;
        QObject::connect(&poll, &QTimer::timeout, [&progress, &temporary, &shareShown, expectedBytes] {
            const qint64 expected = expectedBytes->load();
            if (expected <= 0)
                return;
            const double share = qBound(0.0, double(QFileInfo(temporary).size()) / double(expected), 1.0);
            shareShown = qMax(shareShown, share);
            progress(shareShown);
        });
        poll.start();
        result = runWhileAnswering<Compaction>(work);
    } else {
        result = work();
    }
    if (!result.ok()) {
        qWarning("Compacting %s failed: %s", qPrintable(target),
                 qPrintable(result.osError ? QString::fromLocal8Bit(std::strerror(result.osError)) : result.message));
        removeWithCompanions(temporary);
        return false;
    }
    // Companions of the replaced file must not be applied to the compacted one.
    removeCompanions(target);
    return true;
}

bool replaceWithTemporary(const QString &temporary, const QString &path, SaveError *error, ProgressMeter *meter)
{
    const bool onWorker = meter && meter->reports() && onGuiThread();
    const int osError = onWorker ? replaceWhileAnswering(temporary, path) : replaceNow(temporary, path);
    if (osError != 0) {
        if (error) {
            if (osError == EACCES || osError == EPERM || osError == EROFS)
                error->kind = SaveError::NoWriteAccess;
            else if (osError == ENOSPC || osError == EDQUOT)
                error->kind = SaveError::DiskFull;
            else
                error->kind = SaveError::Other;
            error->message = QString::fromLocal8Bit(std::strerror(osError));
        }
        removeWithCompanions(temporary);
        return false;
    }
    // Companions of the replaced file (a stale journal above all) must not be applied
    // to the new one.
    removeCompanions(path);
    return true;
}

void beginNewProjectFile(StatementRunner &sql)
{
    // The page size only takes effect before the first table exists.
    sql.execUnchecked(QStringLiteral("PRAGMA page_size = %1").arg(kNewFilePageSize));
    sql.execUnchecked(QLatin1String(kJournalMode));
    sql.execUnchecked(QStringLiteral("PRAGMA synchronous = OFF"));
    // A small page cache: the rows stream through it to the file, and every megabyte of
    // fresh cache memory costs more to touch than the copy it would save.
    sql.execUnchecked(QStringLiteral("PRAGMA cache_size = -1024"));
    sql.exec(QLatin1String(kCreateManifest));
    sql.exec(QLatin1String(kCreateImages));
    sql.exec(QLatin1String(kCreateGifs));
    sql.exec(QStringLiteral("BEGIN TRANSACTION"));
}

QString projectKey(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

StatementRunner::StatementRunner(const QSqlDatabase &database)
    : db(database)
{
}

bool StatementRunner::exec(const QString &sql, const QVariantList &bindings)
{
    if (hasFailed)
        return false;
    QSqlQuery query(db);
    bool ok = false;
    if (bindings.isEmpty()) {
        ok = query.exec(sql);
    } else {
        ok = query.prepare(sql);
        if (ok) {
            for (const QVariant &value : bindings)
                query.addBindValue(value);
            ok = query.exec();
        }
    }
    if (!ok) {
        hasFailed = true;
        error = query.lastError();
    }
    return ok;
}

bool StatementRunner::execPrepared(const QString &sql, const QVariantList &bindings)
{
    if (hasFailed)
        return false;
    auto it = prepared.find(sql);
    if (it == prepared.end()) {
        QSqlQuery query(db);
        if (!query.prepare(sql)) {
            hasFailed = true;
            error = query.lastError();
            return false;
        }
        it = prepared.insert(sql, query);
    }
    QSqlQuery &query = it.value();
    for (int i = 0; i < bindings.size(); ++i)
        query.bindValue(i, bindings.at(i));
    const bool ok = query.exec();
    if (!ok) {
        hasFailed = true;
        error = query.lastError();
    }
    return ok;
}

bool StatementRunner::storeRow(RowTable table, RowChange change, int id, const QByteArray &bytes,
                               const QString &format, ProgressMeter *meter)
{
    const RowStatement statement = rowStatement(table, change);
    sqlite3 *handle = sqliteHandle(db);
    if (hasFailed || bytes.size() < kRowOffThreadBytes || !meter || !meter->reports() || !handle || !onGuiThread()) {
        if (const std::function<void(qsizetype)> &watcher = rowWriteWatcherForTests(); watcher && !hasFailed)
            watcher(bytes.size());
        QVariantList bindings;
        if (table == RowTable::Images) {
            bindings = change == RowChange::Insert ? QVariantList{id, blobValue(bytes), textValue(format)}
                                                   : QVariantList{blobValue(bytes), textValue(format), id};
        } else {
            bindings = change == RowChange::Insert ? QVariantList{id, blobValue(bytes)} : QVariantList{blobValue(bytes), id};
        }
        return execPrepared(QLatin1String(statement.ordered), bindings);
    }
    // The bytes travel to the worker by reference count, not by copy.
    const QByteArray formatText = format.toUtf8();
    const char *text = statement.numbered;
    const RowWrite written = runWhileAnswering<RowWrite>(
        [handle, text, id, bytes, formatText] { return storeRowNow(handle, text, id, bytes, formatText); });
    if (written.code == SQLITE_OK)
        return true;
    hasFailed = true;
    error = QSqlError(QStringLiteral("Unable to store the image"), written.message, QSqlError::StatementError,
                      QString::number(written.code));
    return false;
}

bool StatementRunner::deleteRows(RowTable table, const QList<int> &ids, ProgressMeter *meter)
{
    if (hasFailed || ids.isEmpty())
        return !hasFailed;
    const QString statement = table == RowTable::Images ? QStringLiteral("DELETE FROM images WHERE id = ?")
                                                        : QStringLiteral("DELETE FROM gifs WHERE id = ?");
    sqlite3 *handle = sqliteHandle(db);
    if (!meter || !meter->reports() || !handle || !onGuiThread()) {
        if (const std::function<void()> &watcher = rowDeleteWatcherForTests())
            watcher();
        for (const int id : ids) {
            if (!exec(statement, {id}))
                return false;
        }
        return true;
    }
    // This thread does not touch the connection while the worker uses its handle.
    const QByteArray statementText = statement.toUtf8();
    const RowWrite deleted =
        runWhileAnswering<RowWrite>([handle, statementText, ids] { return deleteRowsNow(handle, statementText, ids); });
    if (deleted.code == SQLITE_OK)
        return true;
    hasFailed = true;
    error = QSqlError(QStringLiteral("Unable to delete the rows"), deleted.message, QSqlError::StatementError,
                      QString::number(deleted.code));
    return false;
}

void StatementRunner::execUnchecked(const QString &sql)
{
    QSqlQuery query(db);
    query.exec(sql);
}

bool StatementRunner::finish(ProgressMeter *meter)
{
    prepared.clear();
    sqlite3 *handle = sqliteHandle(db);
    if (!hasFailed && meter && meter->reports() && handle && onGuiThread()) {
        const RowWrite committed = runWhileAnswering<RowWrite>([handle] {
            if (const std::function<void()> &watcher = commitWatcherForTests())
                watcher();
            RowWrite result;
            result.code = sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
            if (result.code != SQLITE_OK) {
                result.code = sqlite3_extended_errcode(handle);
                result.message = QString::fromUtf8(sqlite3_errmsg(handle));
            }
            return result;
        });
        if (committed.code == SQLITE_OK)
            return true;
        hasFailed = true;
        error = QSqlError(QStringLiteral("Unable to commit the save"), committed.message,
                          QSqlError::TransactionError, QString::number(committed.code));
    } else if (!hasFailed) {
        if (const std::function<void()> &watcher = commitWatcherForTests())
            watcher();
        if (exec(QStringLiteral("COMMIT")))
            return true;
    }
    execUnchecked(QStringLiteral("ROLLBACK"));
    // After an I/O failure (a full disk) SQLite may leave the rollback to the next reader
    // of the file, with the journal beside it. Reading now plays the journal back, so the
    // file on disk is the old file again before this save reports its failure.
    execUnchecked(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return false;
}

std::function<void(QSize)> &pixelEncodeWatcherForTests()
{
    static std::function<void(QSize)> watcher;
    return watcher;
}

namespace {

// True when work of `bytes` bytes for a save reporting through `meter` goes to the flush
// thread while this thread answers.
bool answersWhileWorking(qsizetype bytes, ProgressMeter *meter)
{
    return bytes >= kRowOffThreadBytes && meter && meter->reports() && onGuiThread();
}

struct EncodedPixels
{
    QByteArray bytes;
    QString format;
};

EncodedPixels encodeNow(const QImage &pixels, const QString &encoding)
{
    if (const std::function<void(QSize)> &watcher = pixelEncodeWatcherForTests())
        watcher(pixels.size());
    EncodedPixels encoded;
    encoded.bytes = encodePixelsForStorage(pixels, encoding, &encoded.format);
    return encoded;
}

} // namespace

int encodeStillForSave(MovableImageItem *item, const QString &preference, QByteArray *bytes, QString *format,
                       ProgressMeter *meter)
{
    const ImageSavePlan plan = planImageSave(item, preference);
    EncodedPixels encoded{plan.bytes, plan.format};
    if (plan.encode) {
        // The pixels travel to the worker by reference count; the item may drop or replace
        // its own meanwhile without touching them.
        const QImage pixels = plan.pixels;
        const QString encoding = plan.encoding;
        encoded = answersWhileWorking(pixels.sizeInBytes(), meter)
                      ? runWhileAnswering<EncodedPixels>([pixels, encoding] { return encodeNow(pixels, encoding); })
                      : encodeNow(pixels, encoding);
        adoptEncodedPixels(item, plan, encoded.bytes, encoded.format);
    }
    if (bytes)
        *bytes = encoded.bytes;
    if (format)
        *format = encoded.format;
    return plan.pixelGeneration;
}

QByteArray animationBytesForSave(AnimatedImageItem *item, ProgressMeter *meter, int *generation)
{
    const int framesGeneration = item->pixelGeneration;
    if (generation)
        *generation = framesGeneration;
    if (!item->encodedAnimation.isEmpty() || item->frames.isEmpty())
        return item->encodedFrames();
    qsizetype frameBytes = 0;
    for (const QImage &frame : std::as_const(item->frames))
        frameBytes += frame.sizeInBytes();
    if (!answersWhileWorking(frameBytes, meter)) {
        if (const std::function<void(QSize)> &watcher = pixelEncodeWatcherForTests())
            watcher(item->frames.constFirst().size());
        return item->encodedFrames();
    }
    // The lists travel to the worker by reference count, as the pixels of a still image.
    const FrameBlobJob job = item->frameBlobJob();
    const QByteArray blob = runWhileAnswering<QByteArray>([job] {
        if (const std::function<void(QSize)> &watcher = pixelEncodeWatcherForTests())
            watcher(job.frames.constFirst().size());
        return encodeFrameBlob(job);
    });
    item->adoptFrameBlob(blob, framesGeneration);
    return blob;
}

QVariant blobValue(const QByteArray &bytes)
{
    // The SQLite driver binds a null QByteArray as NULL; a zero-length blob is not null.
    return bytes.isNull() ? QVariant(QByteArray("", 0)) : QVariant(bytes);
}

QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QJsonObject captureViewState(QGraphicsView *view)
{
    QJsonObject state;
    QPointF centre;
    double zoom = 1.0;
    if (view) {
        // The exact middle of the viewport (QRect::center rounds down to (w - 1) / 2,
        // which would move the view half a pixel at every save and reopen).
        const QSize size = view->viewport()->size();
        centre = view->viewportTransform().inverted().map(QPointF(size.width() / 2.0, size.height() / 2.0));
        zoom = view->transform().m11();
    }
    state.insert(QStringLiteral("center_x"), centre.x());
    state.insert(QStringLiteral("center_y"), centre.y());
    state.insert(QStringLiteral("zoom"), zoom);
    return state;
}

QJsonObject buildManifest(const QJsonArray &items, const QJsonArray &gifs, const CrvSaveData &arrays)
{
    QJsonObject manifest;
    manifest.insert(QStringLiteral("version"), kManifestVersion);
    manifest.insert(QStringLiteral("image_format"), QStringLiteral("source"));
    manifest.insert(QStringLiteral("companion_titles"), true);
    manifest.insert(QStringLiteral("items"), items);
    manifest.insert(QStringLiteral("gifs"), gifs);
    manifest.insert(QStringLiteral("texts"), arrays.texts);
    manifest.insert(QStringLiteral("strokes"), arrays.strokes);
    manifest.insert(QStringLiteral("shapes"), arrays.shapes);
    manifest.insert(QStringLiteral("tables"), arrays.tables);
    manifest.insert(QStringLiteral("groups"), arrays.groups);
    manifest.insert(QStringLiteral("arrows"), QJsonArray());
    manifest.insert(QStringLiteral("view_state"), arrays.viewState);
    manifest.insert(QStringLiteral("saved_views"), QJsonObject());
    manifest.insert(QStringLiteral("palette_colors"), arrays.paletteColors);
    return manifest;
}

namespace {

void appendKey(QByteArray *out, const char *key)
{
    out->append('"').append(key).append("\":");
}

QByteArray compactJson(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

QByteArray manifestText(const QByteArray &itemsText, const QJsonArray &gifs, const CrvSaveData &arrays)
{
    // buildManifest's keys in the sorted order QJsonObject prints them.
    QByteArray text;
    text.reserve(itemsText.size() + 4096);
    text.append('{');
    appendKey(&text, "arrows");
    text.append("[],");
    appendKey(&text, "companion_titles");
    text.append("true,");
    appendKey(&text, "gifs");
    text.append(compactJson(gifs)).append(',');
    appendKey(&text, "groups");
    text.append(compactJson(arrays.groups)).append(',');
    appendKey(&text, "image_format");
    text.append("\"source\",");
    appendKey(&text, "items");
    text.append(itemsText).append(',');
    appendKey(&text, "palette_colors");
    text.append(compactJson(arrays.paletteColors)).append(',');
    appendKey(&text, "saved_views");
    text.append("{},");
    appendKey(&text, "shapes");
    text.append(compactJson(arrays.shapes)).append(',');
    appendKey(&text, "strokes");
    text.append(compactJson(arrays.strokes)).append(',');
    appendKey(&text, "tables");
    text.append(compactJson(arrays.tables)).append(',');
    appendKey(&text, "texts");
    text.append(compactJson(arrays.texts)).append(',');
    appendKey(&text, "version");
    text.append(QByteArray::number(kManifestVersion)).append(',');
    appendKey(&text, "view_state");
    text.append(compactJson(arrays.viewState));
    text.append('}');
    return text;
}

bool storesTextAsUtf8(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    return query.exec(QStringLiteral("PRAGMA encoding")) && query.next()
        && query.value(0).toString() == QLatin1String("UTF-8");
}

bool storeManifest(StatementRunner &sql, const QSqlDatabase &db, bool insert, const QByteArray &text)
{
    // Bytes bind as a blob; the cast reads them as text in the file's encoding.
    const bool utf8 = storesTextAsUtf8(db);
    const QString value = utf8 ? QStringLiteral("CAST(? AS TEXT)") : QStringLiteral("?");
    const QString statement = insert ? QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, %1)").arg(value)
                                     : QStringLiteral("UPDATE manifest SET data = %1 WHERE id = 1").arg(value);
    return sql.exec(statement, {utf8 ? blobValue(text) : QVariant(QString::fromUtf8(text))});
}

void ManifestRows::addImageEntry(int id, const QString &uuid, const QString &format)
{
    nextImageId = qMax(nextImageId, qint64(id) + 1);
    if (uuid.isEmpty())
        return;
    ++imageRefs[id];
    imageIds.insert(uuid, id);
    imageFormats.insert(uuid, format);
}

void ManifestRows::addGifEntry(int id, const QString &uuid)
{
    nextGifId = qMax(nextGifId, qint64(id) + 1);
    if (uuid.isEmpty())
        return;
    ++gifRefs[id];
    gifIds.insert(uuid, id);
}

ManifestRows manifestRows(const QJsonObject &manifest)
{
    ManifestRows rows;
    for (const QJsonValue &value : manifest.value(QStringLiteral("items")).toArray()) {
        const QJsonObject obj = value.toObject();
        rows.addImageEntry(obj.value(QStringLiteral("image_id")).toInt(0), obj.value(QStringLiteral("uuid")).toString(),
                           obj.value(QStringLiteral("source_format")).toString());
    }
    for (const QJsonValue &value : manifest.value(QStringLiteral("gifs")).toArray()) {
        const QJsonObject obj = value.toObject();
        rows.addGifEntry(obj.value(QStringLiteral("gif_id")).toInt(0), obj.value(QStringLiteral("uuid")).toString());
    }
    return rows;
}

namespace {

struct RememberedManifest
{
    QMutex mutex;
    QByteArray text;
    ManifestRows rows;
};

RememberedManifest &rememberedManifest()
{
    static RememberedManifest remembered;
    return remembered;
}

} // namespace

void rememberWrittenManifest(const QByteArray &text, ManifestRows rows)
{
    RememberedManifest &remembered = rememberedManifest();
    const QMutexLocker lock(&remembered.mutex);
    remembered.text = text;
    remembered.rows = std::move(rows);
}

bool takeRememberedManifestRows(const QByteArray &text, ManifestRows *rows)
{
    RememberedManifest &remembered = rememberedManifest();
    const QMutexLocker lock(&remembered.mutex);
    if (remembered.text.isNull() || remembered.text != text)
        return false;
    *rows = std::move(remembered.rows);
    remembered.rows = ManifestRows();
    remembered.text = QByteArray();
    return true;
}

ItemKind classify(const MovableImageItem *item)
{
    if (item->isTableItem())
        return ItemKind::Table;
    if (item->isAnnotationItem())
        return ItemKind::Shape;
    if (item->isTextItem())
        return ItemKind::Text;
    if (item->isDrawItem())
        return ItemKind::Stroke;
    // By type, not by isAnimated(): an animation of one frame, or one whose bytes did not
    // decode, is still stored as the animation it came from (its bytes kept).
    if (dynamic_cast<const AnimatedImageItem *>(item))
        return ItemKind::Animated;
    return ItemKind::Still;
}

bool appendVectorItem(const MovableImageItem *item, ItemKind kind, CrvSaveData *arrays)
{
    switch (kind) {
    case ItemKind::Text:
        if (const auto *text = dynamic_cast<const MovableTextItem *>(item)) {
            arrays->texts.append(writeText(text));
            return true;
        }
        break;
    case ItemKind::Stroke:
        if (const auto *stroke = dynamic_cast<const DrawItem *>(item)) {
            arrays->strokes.append(writeStroke(stroke));
            return true;
        }
        break;
    case ItemKind::Shape:
        if (const auto *shape = dynamic_cast<const AnnotationItem *>(item)) {
            arrays->shapes.append(writeShape(shape));
            return true;
        }
        break;
    case ItemKind::Table:
        if (const auto *table = dynamic_cast<const TableItem *>(item)) {
            arrays->tables.append(writeTable(table));
            return true;
        }
        break;
    default:
        break;
    }
    // Animated and still images have rows of their own and never come here.
    qWarning("CrvFormat: an item of a kind without a writer was not stored");
    return false;
}

ProgressMeter::ProgressMeter(const SaveProgressCallback &callbackIn, qint64 totalWeight)
    : callback(callbackIn)
    , total(qMax<qint64>(totalWeight, 1))
{
}

int ProgressMeter::perMille(qint64 value) const
{
    return static_cast<int>(qBound(qint64(0), value * 1000 / total, qint64(999)));
}

void ProgressMeter::report(int value, bool force)
{
    if (!callback || (!force && value == last))
        return;
    last = value;
    callback(phase, value, 1000);
}

void ProgressMeter::start()
{
    last = 0;
    if (callback)
        callback(SavePhase::Writing, 0, 1000);
}

void ProgressMeter::advance(qint64 weight)
{
    done += weight;
    report(perMille(done), false);
}

void ProgressMeter::enterFinishing()
{
    phase = SavePhase::Finishing;
    report(perMille(done), true);
}

void ProgressMeter::reportWith(qint64 extra)
{
    report(perMille(done + extra), false);
}

void ProgressMeter::finish()
{
    if (callback)
        callback(SavePhase::Finishing, 1000, 1000);
}

NamedConnection::NamedConnection(const QString &nameIn, const QString &file)
    : name(nameIn)
    , db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), nameIn))
{
    db.setDatabaseName(file);
}

NamedConnection::~NamedConnection()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

} // namespace crvwrite

void saveErrorFromSql(SaveError *error, const QSqlError &sqlError)
{
    if (!error)
        return;
    const int primary = sqlError.nativeErrorCode().toInt() & 0xff;
    switch (primary) {
    case 13:
        error->kind = SaveError::DiskFull;
        break;
    case 3:
    case 8:
    case 14:
        error->kind = SaveError::NoWriteAccess;
        break;
    default:
        error->kind = SaveError::Other;
        break;
    }
    error->message = sqlError.text();
}

namespace crvwrite {

std::vector<MovableImageItem *> boardItemsBottomUp(QGraphicsView *view)
{
    std::vector<MovableImageItem *> items;
    if (!view || !view->scene())
        return items;
    for (QGraphicsItem *item : sceneItemsBottomUp(view->scene())) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            items.push_back(image);
    }
    return items;
}

void markRowsWritten(const std::vector<WrittenRow> &rows, const QString &projectPath)
{
    const QString key = projectKey(projectPath);
    for (const WrittenRow &row : rows) {
        row.item->pixelsEdited = false;
        row.item->storedProjectPath = key;
        row.item->storedPixelGeneration = row.pixelGeneration;
    }
}

} // namespace crvwrite
