/*
 * Builds SQLite project files from nothing, with the manifest as one JSON text and the encoded
 * images and animations as blobs. writePatternProject makes matching pairs of manifest entries and
 * image rows and hands them to writeProjectFile, which stores what it is given without checking
 * that the two agree. That lets a caller write a manifest naming a row that does not exist.
 */
#include "ProjectFiles.h"

#include "TestImages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace corvana::test {

bool writeProjectFile(const QString &path, const QJsonObject &manifest, const QHash<int, QByteArray> &images,
                      const QHash<int, QByteArray> &gifs)
{
    // CREATE TABLE would fail on the tables of an earlier file, so that file goes first.
    QFile::remove(path);
    const QString name = QStringLiteral("test_project_writer");
    bool ok = false;
    {
        // The connection lives in its own scope: `db` and the queries must be gone before
        // removeDatabase, which otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"))
                && q.exec(QStringLiteral("CREATE TABLE images (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, "
                                         "format TEXT NOT NULL)"))
                && q.exec(QStringLiteral("CREATE TABLE gifs (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)"));
            ok = ok && q.prepare(QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, ?)"));
            q.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            ok = ok && q.exec();
            // `ok` is part of the loop condition, so the first failed insert ends both loops and
            // becomes the result.
            for (auto it = images.constBegin(); ok && it != images.constEnd(); ++it) {
                QSqlQuery insert(db);
                ok = insert.prepare(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, 'png')"));
                insert.addBindValue(it.key());
                insert.addBindValue(it.value());
                ok = ok && insert.exec();
            }
            for (auto it = gifs.constBegin(); ok && it != gifs.constEnd(); ++it) {
                QSqlQuery insert(db);
                ok = insert.prepare(QStringLiteral("INSERT INTO gifs (id, gif_data) VALUES (?, ?)"));
                insert.addBindValue(it.key());
                insert.addBindValue(it.value());
                ok = ok && insert.exec();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QJsonObject imageEntry(int imageId, QPointF pos, QSize size)
{
    QJsonObject entry{{QStringLiteral("image_id"), imageId},
                      {QStringLiteral("x"), pos.x()},
                      {QStringLiteral("y"), pos.y()},
                      {QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {QStringLiteral("source_format"), QStringLiteral("png")}};
    // isValid accepts 0 x 0, so a zero size is written; only a negative side, as in a default
    // QSize, leaves out the keys.
    if (size.isValid()) {
        entry.insert(QStringLiteral("w"), size.width());
        entry.insert(QStringLiteral("h"), size.height());
    }
    return entry;
}

bool writePatternProject(const QString &path, int count, QSize size, QStringList *uuids)
{
    QJsonArray items;
    QHash<int, QByteArray> rows;
    for (int i = 0; i < count; ++i) {
        // Row ids start at 1 and images stand 10 apart: at a width of 100, the first three get
        // rows 1, 2, 3 and x = 0, 110, 220.
        const QJsonObject entry = imageEntry(i + 1, QPointF(i * (size.width() + 10), 0), size);
        if (uuids)
            uuids->append(entry.value(QStringLiteral("uuid")).toString());
        items.append(entry);
        rows.insert(i + 1, losslessPattern(size, i).png);
    }
    return writeProjectFile(path, QJsonObject{{QStringLiteral("version"), 13}, {QStringLiteral("items"), items}}, rows);
}

} // namespace corvana::test
