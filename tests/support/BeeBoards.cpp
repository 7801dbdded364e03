#include "BeeBoards.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <QtDebug>

#include <zlib.h>

namespace corvana::test {

namespace {

// The buffer starts at zlib's worst-case size, and compress2 replaces length with the bytes really
// used, to which the result is cut. A failure gives an empty array, which would be stored as an
// empty entry.
QByteArray zlibCompressed(const QByteArray &bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &length, reinterpret_cast<const Bytef *>(bytes.constData()),
                  uLong(bytes.size()), Z_BEST_COMPRESSION)
        != Z_OK)
        return QByteArray();
    out.truncate(qsizetype(length));
    return out;
}

bool run(QSqlQuery &query, const QString &sql)
{
    if (query.exec(sql))
        return true;
    qWarning("BeeBoards: %s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
    return false;
}

// Stops at the first failing statement and returns false; ending the transaction is left to the
// caller. Row ids are written as given, so two rows with the same id fail on the primary key.
bool writeRows(QSqlDatabase &db, const BeeFixtureBoard &board)
{
    QSqlQuery query(db);
    if (!run(query, QStringLiteral("PRAGMA application_id = %1").arg(board.applicationId))
        || !run(query, QStringLiteral("PRAGMA user_version = %1").arg(board.userVersion)))
        return false;
    const QString itemsTable = board.legacy
                                   ? QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                    "type TEXT NOT NULL, x REAL DEFAULT 0, y REAL DEFAULT 0, "
                                                    "z REAL DEFAULT 0, scale REAL DEFAULT 1, rotation REAL DEFAULT 0, "
                                                    "flip INTEGER DEFAULT 1, filename TEXT)")
                                   : QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                                    "type TEXT NOT NULL, x REAL DEFAULT 0, y REAL DEFAULT 0, "
                                                    "z REAL DEFAULT 0, scale REAL DEFAULT 1, rotation REAL DEFAULT 0, "
                                                    "flip INTEGER DEFAULT 1, data JSON)");
    if (!run(query, itemsTable)
        || !run(query, QStringLiteral("CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER NOT NULL UNIQUE, "
                                      "mode INT, mtime TEXT, sz INT, data BLOB, "
                                      "FOREIGN KEY (item_id) REFERENCES items (id) ON DELETE CASCADE)")))
        return false;
    for (const BeeFixtureRow &row : board.rows) {
        query.prepare(board.legacy ? QStringLiteral("INSERT INTO items (id, type, x, y, z, scale, rotation, flip, "
                                                    "filename) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                   : QStringLiteral("INSERT INTO items (id, type, x, y, z, scale, rotation, flip, "
                                                    "data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(row.id);
        query.addBindValue(row.type);
        query.addBindValue(row.x);
        query.addBindValue(row.y);
        query.addBindValue(row.z);
        query.addBindValue(row.scale);
        query.addBindValue(row.rotation);
        query.addBindValue(row.flip);
        // The legacy table has no JSON column: of the row's data only the file name is kept, and
        // values such as crop or opacity are dropped.
        if (board.legacy)
            query.addBindValue(row.data.value(QStringLiteral("filename")).toString());
        else
            query.addBindValue(QString::fromUtf8(QJsonDocument(row.data).toJson(QJsonDocument::Compact)));
        if (!query.exec()) {
            qWarning("BeeBoards: item %lld: %s", row.id, qPrintable(query.lastError().text()));
            return false;
        }
    }
    // Entries refer to items by id, so they follow in a second pass once the items exist. A row
    // not marked archived leaves an item without image bytes.
    for (const BeeFixtureRow &row : board.rows) {
        if (!row.archived)
            continue;
        query.prepare(QStringLiteral("INSERT INTO sqlar (name, item_id, mode, mtime, sz, data) "
                                     "VALUES (?, ?, ?, ?, ?, ?)"));
        // Id 7 gives "0007-" and eight random hex digits, which keeps the names, the table's
        // primary key, apart.
        query.addBindValue(QStringLiteral("%1-%2.png").arg(row.id, 4, 10, QLatin1Char('0')).arg(
            QUuid::createUuid().toString(QUuid::Id128).left(8)));
        query.addBindValue(row.id);
        query.addBindValue(0644);
        query.addBindValue(QStringLiteral("2024-01-02 03:04:05"));
        // A size of 0 or more is stored as it stands, so a fixture can declare a length that
        // differs from its bytes; a negative one means the real length before compression.
        query.addBindValue(row.size >= 0 ? row.size : qint64(row.bytes.size()));
        query.addBindValue(row.compressed ? zlibCompressed(row.bytes) : row.bytes);
        if (!query.exec()) {
            qWarning("BeeBoards: entry of %lld: %s", row.id, qPrintable(query.lastError().text()));
            return false;
        }
    }
    return true;
}

} // namespace

bool writeBeeBoard(const QString &path, const BeeFixtureBoard &board)
{
    // An existing file would still hold its tables, and CREATE TABLE would fail on them.
    QFile::remove(path);
    // A fresh connection name keeps this from replacing a connection that is already open in the
    // process.
    const QString name = QStringLiteral("bee_fixture_") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            db.transaction();
            ok = writeRows(db, board);
            // The commit comes first in the expression so that it runs even after writeRows
            // failed. A board that returns false can therefore leave a partly filled file behind.
            ok = db.commit() && ok;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QJsonObject beeImageData(const QString &filename, double x, double y, double w, double h, double opacity,
                         bool grayscale)
{
    // The crop is stored as position and size (x, y, width, height), not as two corners.
    return QJsonObject{{QStringLiteral("filename"), filename},
                       {QStringLiteral("opacity"), opacity},
                       {QStringLiteral("grayscale"), grayscale},
                       {QStringLiteral("crop"), QJsonArray{x, y, w, h}}};
}

// The size is for each of the four rows, so 64 MiB here stands for 256 MiB once all are inflated.
// Runs of zeros shrink about a thousandfold under deflate, which keeps the board file small.
BeeFixtureBoard zlibBombBoard(qsizetype inflatedBytes)
{
    const QByteArray zeros(inflatedBytes, '\0');
    BeeFixtureBoard board;
    for (int i = 1; i <= 4; ++i) {
        BeeFixtureRow row;
        row.id = i;
        // The rows share one buffer through Qt's implicit sharing, so the zeros are held in memory
        // once.
        row.bytes = zeros;
        row.compressed = true;
        row.data = beeImageData(QStringLiteral("bomb%1.png").arg(i), 0, 0, 4096, 4096);
        board.rows.append(row);
    }
    return board;
}

} // namespace corvana::test
