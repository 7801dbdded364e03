#include "project/CrvProjectReader.h"

#include "canvas/ImageCanvas.h"
#include "project/CrvCodec.h"
#include "project/ItemJson.h"

#include <QAtomicInteger>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtConcurrent/QtConcurrentRun>

namespace CrvProjectReader {

namespace {

const QString kReadOnly = QStringLiteral("QSQLITE_OPEN_READONLY");

// Runs on a worker: one prepared statement, one row at a time.
QHash<int, QByteArray> readRowsNow(const QString &path, const QString &table, const QSet<int> &ids)
{
    static QAtomicInteger<quint64> counter;
    const QString name = QStringLiteral("crv_rows_%1").arg(counter.fetchAndAddRelaxed(1));
    const QString column = table == QLatin1String("gifs") ? QStringLiteral("gif_data") : QStringLiteral("image_data");
    QHash<int, QByteArray> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(kReadOnly);
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (query.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(column, table))) {
                rows.reserve(ids.size());
                for (int id : ids) {
                    query.bindValue(0, id);
                    if (query.exec() && query.next())
                        rows.insert(id, query.value(0).toByteArray());
                    query.finish();
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

bool readManifest(const QString &path, const QString &connectionName, QJsonObject *manifest)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(kReadOnly);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next()) {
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

QSet<int> rowIdsOf(const QJsonArray &entries, const QString &key)
{
    QSet<int> ids;
    for (const QJsonValue &value : entries)
        ids.insert(value.toObject().value(key).toInt(0));
    return ids;
}

QHash<int, QByteArray> readRows(const QString &path, const QString &table, const QSet<int> &ids)
{
    if (ids.isEmpty())
        return {};
    QFutureWatcher<QHash<int, QByteArray>> watcher;
    watcher.setFuture(QtConcurrent::run(readRowsNow, path, table, ids));
    waitForFinished(&watcher);
    return watcher.result();
}

void waitForFinished(QFutureWatcherBase *watcher)
{
    // The watcher learns of the end through a queued event: until then isFinished is
    // false and the finished signal is still to come, so the loop cannot miss it.
    if (watcher->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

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

void applyViewState(ImageCanvas *canvas, const QJsonObject &manifest)
{
    const QJsonObject view = manifest.value(QStringLiteral("view_state")).toObject();
    canvas->setViewState(view.value(QStringLiteral("center_x")).toDouble(0.0),
                         view.value(QStringLiteral("center_y")).toDouble(0.0),
                         view.value(QStringLiteral("zoom")).toDouble(1.0));
}

} // namespace CrvProjectReader
