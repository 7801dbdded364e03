/*
 * Reads project files back through short-lived SQLite connections and rebuilds a board from them
 * on the calling thread. withConnection opens the file, runs a body on it and drops the
 * connection; queryValue, execStatements and readRows supply such bodies, and readManifest parses
 * what queryValue returns. loadProject goes from manifest to palette, images, overlay items,
 * groups and view, with uuid maps carrying the images already built to the later readers.
 */
#include "ProjectTestLoader.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "project/CrvFormat.h"
#include "project/ItemJson.h"
#include "widgets/DocumentPalette.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace corvana::test {

namespace {

// The body's return type is also the result's type, and its empty form comes back when the file
// does not open: false, an invalid QVariant or an empty hash. The connection name is fixed, so a
// body must not call withConnection again.
template<typename Body>
auto withConnection(const QString &path, Body body)
{
    const QString name = QStringLiteral("test_reader");
    decltype(body(std::declval<QSqlDatabase &>())) result{};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open())
            result = body(db);
        db.close();
    }
    // `db` has left its scope here, and the body's queries with it, as removeDatabase needs.
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

QVariant queryValue(const QString &path, const QString &sql)
{
    return withConnection(path, [&](QSqlDatabase &db) {
        QSqlQuery query(db);
        if (query.exec(sql) && query.next())
            return query.value(0);
        return QVariant();
    });
}

bool execStatements(const QString &path, const QStringList &statements)
{
    return withConnection(path, [&](QSqlDatabase &db) {
        for (const QString &sql : statements) {
            QSqlQuery query(db);
            if (!query.exec(sql)) {
                qWarning() << "statement failed:" << sql << query.lastError().text();
                return false;
            }
        }
        return true;
    });
}

QJsonObject readManifest(const QString &path)
{
    const QVariant data = queryValue(path, QStringLiteral("SELECT data FROM manifest WHERE id = 1"));
    // A missing row gives an empty string, which parses to a null document and so to an empty
    // object.
    return QJsonDocument::fromJson(data.toString().toUtf8()).object();
}

QHash<int, QByteArray> readRows(const QString &path, const QString &table)
{
    return withConnection(path, [&](QSqlDatabase &db) {
        QHash<int, QByteArray> rows;
        QSqlQuery query(db);
        // Table and column names cannot be bound as values, so they are put into the SQL text. A
        // table other than "gifs" is read through image_data.
        const QString column = table == QLatin1String("gifs") ? QStringLiteral("gif_data") : QStringLiteral("image_data");
        if (query.exec(QStringLiteral("SELECT id, %1 FROM %2").arg(column, table))) {
            while (query.next())
                rows.insert(query.value(0).toInt(), query.value(1).toByteArray());
        }
        return rows;
    });
}

bool loadProject(const QString &path, ImageCanvas *canvas)
{
    const QJsonObject manifest = readManifest(path);
    if (manifest.isEmpty())
        return false;
    loadDocumentPalette(manifest.value(QStringLiteral("palette_colors")).toArray());
    const QHash<int, QByteArray> rows = readRows(path, QStringLiteral("images"));
    ItemUuidMaps maps;
    for (const QJsonValue &value : manifest.value(QStringLiteral("items")).toArray()) {
        const QJsonObject obj = value.toObject();
        const auto row = rows.constFind(obj.value(QStringLiteral("image_id")).toInt(0));
        // An entry whose image row is absent is left out; the others still load.
        if (row == rows.constEnd())
            continue;
        const CrvDecodedImage decoded = CrvCodec::decode(row.value(), readExifFlag(obj));
        MovableImageItem *item = nullptr;
        if (decoded.isFull()) {
            item = new MovableImageItem(decoded.image, QImage::Format(decoded.sourceFormat));
        } else {
            // Without a full decode the item gets only the manifest's size, so an entry with w or
            // h missing or 0 is left out.
            const QSize size(obj.value(QStringLiteral("w")).toInt(0), obj.value(QStringLiteral("h")).toInt(0));
            if (size.isEmpty())
                continue;
            item = new MovableImageItem(size, QImage::Format_Invalid);
        }
        readImageItemExtras(item, obj);
        item->setEncodedSource(row.value(), readSourceFormat(obj));
        rememberStoredImageRow(item, path);
        canvas->addItemToScene(item, true);
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty())
            maps.items.insert(uuid, item);
    }
    readOverlayItems(manifest.value(QStringLiteral("texts")).toArray(), manifest.value(QStringLiteral("strokes")).toArray(),
                     manifest.value(QStringLiteral("shapes")).toArray(), canvas->textPreferences, &maps,
                     [canvas](MovableImageItem *item) { canvas->addItem(item); });
    // Groups come after the images, whose uuids `maps` must hold by now.
    readGroups(manifest.value(QStringLiteral("groups")).toArray(), canvas, &maps,
               [canvas](GroupItem *group) { canvas->scene->addItem(group); });
    // A file without a view state is shown centred on (0, 0) at zoom 1.
    const QJsonObject view = manifest.value(QStringLiteral("view_state")).toObject();
    canvas->setViewState(view.value(QStringLiteral("center_x")).toDouble(0.0),
                         view.value(QStringLiteral("center_y")).toDouble(0.0),
                         view.value(QStringLiteral("zoom")).toDouble(1.0));
    return true;
}

} // namespace corvana::test
