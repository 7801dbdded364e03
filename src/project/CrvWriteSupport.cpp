#include "project/CrvWriteSupport.h"

#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "platform/AtomicReplace.h"
#include "platform/ProcessAlive.h"
#include "project/ItemJson.h"
#include "widgets/DocumentPalette.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QRegularExpression>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>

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

bool replaceWithTemporary(const QString &temporary, const QString &path, SaveError *error)
{
    int osError = 0;
    if (!replaceFileAtomically(temporary, path, &osError)) {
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

void StatementRunner::execUnchecked(const QString &sql)
{
    QSqlQuery query(db);
    query.exec(sql);
}

bool StatementRunner::finish()
{
    if (!hasFailed && exec(QStringLiteral("COMMIT")))
        return true;
    execUnchecked(QStringLiteral("ROLLBACK"));
    // After an I/O failure (a full disk) SQLite may leave the rollback to the next reader
    // of the file, with the journal beside it. Reading now plays the journal back, so the
    // file on disk is the old file again before this save reports its failure.
    execUnchecked(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    return false;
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
    if (item->isAnimated())
        return ItemKind::Animated;
    return ItemKind::Still;
}

bool appendVectorItem(const MovableImageItem *item, ItemKind kind, CrvSaveData *arrays)
{
    if (kind == ItemKind::Text) {
        if (const auto *text = dynamic_cast<const MovableTextItem *>(item)) {
            arrays->texts.append(writeText(text));
            return true;
        }
    }
    // Stroke, shape, table and animated items add their writers here as those kinds join
    // the board; until then nothing of theirs can be on it.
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
