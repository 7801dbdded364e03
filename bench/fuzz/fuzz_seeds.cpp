// Writes the starting corpus of every fuzz target, made by the program's own code:
//   <out>/manifest/  the manifest row of a project written by the project writer, that
//                    manifest with its groups made to hold each other, and with entries
//                    for the damaged rows fuzz_manifest adds to its project
//   <out>/item/      each item, note and group object of that manifest, and each array whole
//   <out>/codec/     small images encoded by Qt's writers and libavif
//   <out>/fragment/  the seed board's items as the clipboard document the program copies
//   <out>/pasteimage/ the codec's images and a DIB, each behind the byte that names its type
//   <out>/tiffpages/ Qt's TIFF and TIFFs of several pages (one chained to itself)
//   <out>/bee/       BeeRef boards: an image stored plain, one stored zlib-compressed, a note
//   <out>/animation/ a two-frame GIF, the program's own frame blob, and the AVIF seeds
//   <out>/json.dict  every key and string constant of the manifest, for libFuzzer's -dict
// Usage: fuzz_seeds <out>

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFragment.h"
#include "transfer/DibCodec.h"

#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QtEndian>
#include <QUuid>

#include <cstdio>

namespace {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray compact(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

void collectKeys(const QJsonValue &value, QSet<QString> *keys)
{
    if (value.isObject()) {
        const QJsonObject obj = value.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            keys->insert(it.key());
            collectKeys(it.value(), keys);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &element : value.toArray())
            collectKeys(element, keys);
    }
}

// The first group made a member of the last and the last of the first: a loop of parents.
QJsonObject withGroupCycle(QJsonObject manifest)
{
    QJsonArray groups = manifest.value(QStringLiteral("groups")).toArray();
    if (groups.size() < 2)
        return manifest;
    QJsonObject first = groups.first().toObject();
    QJsonObject last = groups.last().toObject();
    QJsonArray firstMembers = first.value(QStringLiteral("member_uuids")).toArray();
    QJsonArray lastMembers = last.value(QStringLiteral("member_uuids")).toArray();
    firstMembers.append(last.value(QStringLiteral("uuid")));
    lastMembers.append(first.value(QStringLiteral("uuid")));
    first.insert(QStringLiteral("member_uuids"), firstMembers);
    last.insert(QStringLiteral("member_uuids"), lastMembers);
    groups.replace(0, first);
    groups.replace(groups.size() - 1, last);
    manifest.insert(QStringLiteral("groups"), groups);
    return manifest;
}

// Entries for the rows addDamagedRows adds, copies of the first image entry: the
// truncated PNG keeps a size, the others leave it to the bytes' header.
QJsonObject withDamagedRows(QJsonObject manifest, const QList<int> &ids)
{
    QJsonArray items = manifest.value(QStringLiteral("items")).toArray();
    if (items.isEmpty())
        return manifest;
    for (int i = 0; i < ids.size(); ++i) {
        QJsonObject entry = items.first().toObject();
        entry.insert(QStringLiteral("image_id"), ids.at(i));
        entry.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        entry.insert(QStringLiteral("x"), 400 + 60 * i);
        if (i > 0) {
            entry.insert(QStringLiteral("w"), 0);
            entry.insert(QStringLiteral("h"), 0);
        }
        items.append(entry);
    }
    manifest.insert(QStringLiteral("items"), items);
    return manifest;
}

// A board in BeeRef's schema (items with JSON data, an SQLite Archive of the images),
// written with SQL: a PNG stored plain, the same stored zlib-compressed, and a note.
bool writeBeeSeed(const QString &path, const QByteArray &png)
{
    QFile::remove(path);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bee_seed"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(QStringLiteral("PRAGMA application_id = 2060242126"))
                 && query.exec(QStringLiteral("PRAGMA user_version = 2"))
                 && query.exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT, x REAL, y REAL, "
                                              "z REAL, scale REAL, rotation REAL, flip INTEGER, data JSON)"))
                 && query.exec(QStringLiteral("CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER, mode INT, "
                                              "mtime INT, sz INT, data BLOB)"));
            const QByteArray compressed = qCompress(png).mid(4); // the zlib stream without Qt's length
            const struct
            {
                int id;
                const char *type;
                const char *data;
                QByteArray stored;
            } rows[] = {
                {1, "pixmap", R"({"filename":"plain.png","opacity":0.5,"crop":[1,2,30,20]})", png},
                {2, "pixmap", R"({"filename":"packed.png","grayscale":true})", compressed},
                {3, "text", R"({"text":"a note"})", QByteArray()},
            };
            for (const auto &row : rows) {
                if (!ok)
                    break;
                query.prepare(QStringLiteral("INSERT INTO items VALUES (?, ?, 10, 20, ?, 1.5, 30, ?, ?)"));
                query.addBindValue(row.id);
                query.addBindValue(QString::fromLatin1(row.type));
                query.addBindValue(row.id);
                query.addBindValue(row.id == 2 ? -1 : 1);
                query.addBindValue(QString::fromLatin1(row.data));
                ok = query.exec();
                if (ok && !row.stored.isEmpty()) {
                    query.prepare(QStringLiteral("INSERT INTO sqlar VALUES (?, ?, 420, 0, ?, ?)"));
                    query.addBindValue(QStringLiteral("%1.png").arg(row.id));
                    query.addBindValue(row.id);
                    query.addBindValue(qint64(png.size()));
                    query.addBindValue(row.stored);
                    ok = query.exec();
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bee_seed"));
    QFile file(path);
    return ok && file.size() > 0;
}

// A 1 x 1 GIF of two frames, 10 ms apart, the second drawn over the first.
QByteArray twoFrameGif()
{
    static const unsigned char kScreen[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,
                                            0xff, 0xff, 0xff, 0, 0, 0};
    static const unsigned char kFrame[] = {0x21, 0xf9, 4, 0, 1, 0, 0, 0,        // graphic control: 10 ms
                                           0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0,    // image descriptor
                                           2, 2, 0x44, 0x01, 0};               // LZW data
    QByteArray gif(reinterpret_cast<const char *>(kScreen), sizeof kScreen);
    for (int i = 0; i < 2; ++i)
        gif.append(reinterpret_cast<const char *>(kFrame), sizeof kFrame);
    gif.append(';');
    return gif;
}

// A TIFF of `pages` uncompressed 4 x 4 grey pages, each with pixels of its own; `looped`:
// the last page names the first as the next.
QByteArray pagedTiff(int pages, bool looped, bool bigEndian = false)
{
    QByteArray out(bigEndian ? "MM\0*" : "II*\0", 4);
    const auto u16 = [&out, bigEndian](quint16 v) {
        char b[2];
        bigEndian ? qToBigEndian<quint16>(v, b) : qToLittleEndian<quint16>(v, b);
        out.append(b, 2);
    };
    const auto u32 = [&out, bigEndian](quint32 v) {
        char b[4];
        bigEndian ? qToBigEndian<quint32>(v, b) : qToLittleEndian<quint32>(v, b);
        out.append(b, 4);
    };
    constexpr int kEntries = 9;
    constexpr quint32 kDirectory = 2 + kEntries * 12 + 4;
    constexpr quint32 kPage = 16 + kDirectory; // pixels, then the directory
    u32(8 + 16);
    for (int page = 0; page < pages; ++page) {
        const quint32 pixelsAt = 8 + quint32(page) * kPage;
        for (int i = 0; i < 16; ++i)
            out.append(char(page * 60 + i * 4));
        const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
            u16(tag);
            u16(type);
            u32(1);
            if (type == 3) {
                u16(quint16(value));
                u16(0);
            } else {
                u32(value);
            }
        };
        u16(kEntries);
        entry(256, 3, 4);  // width
        entry(257, 3, 4);  // height
        entry(258, 3, 8);  // bits per sample
        entry(259, 3, 1);  // no compression
        entry(262, 3, 1);  // black is zero
        entry(273, 4, pixelsAt);
        entry(277, 3, 1);  // samples per pixel
        entry(278, 3, 4);  // rows per strip
        entry(279, 4, 16); // strip bytes
        const quint32 next = page + 1 < pages ? pixelsAt + kPage + 16 : (looped ? 8 + 16 : 0);
        u32(next);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    corvana::fuzz::startApplication(&argc, &argv, 0);
    for (const char *sub : {"manifest", "item", "codec", "fragment", "bee", "animation", "pasteimage", "tiffpages"})
        QDir(out).mkpath(QString::fromLatin1(sub));

    ImageCanvas canvas;
    const QString project = corvana::fuzz::scratchFolder() + QStringLiteral("/seed.crv");
    if (!corvana::fuzz::writeSeedProject(&canvas, project)) {
        std::fprintf(stderr, "fuzz_seeds: the seed project could not be written\n");
        return 1;
    }
    const QList<int> damagedIds = corvana::fuzz::addDamagedRows(project);
    const QByteArray row = corvana::fuzz::readManifestRow(project);
    const QJsonDocument doc = QJsonDocument::fromJson(row);
    if (!doc.isObject()) {
        std::fprintf(stderr, "fuzz_seeds: the seed project has no readable manifest\n");
        return 1;
    }
    const QJsonObject manifest = doc.object();
    bool ok = writeFile(out + QStringLiteral("/manifest/written.json"), row);
    ok = writeFile(out + QStringLiteral("/manifest/group-cycle.json"), compact(withGroupCycle(manifest))) && ok;
    ok = writeFile(out + QStringLiteral("/manifest/damaged-rows.json"), compact(withDamagedRows(manifest, damagedIds)))
         && ok;

    int count = 0;
    for (const char *array : {"items", "texts", "groups"}) {
        const QJsonArray entries = manifest.value(QString::fromLatin1(array)).toArray();
        ok = writeFile(out + QStringLiteral("/item/%1-all.json").arg(QString::fromLatin1(array)), compact(entries)) && ok;
        for (const QJsonValue &entry : entries)
            ok = writeFile(out + QStringLiteral("/item/%1-%2.json").arg(QString::fromLatin1(array)).arg(++count),
                           compact(entry))
                 && ok;
    }
    // Items and groups in one list, as readGroups finds its members among the items read.
    QJsonArray mixed = manifest.value(QStringLiteral("items")).toArray();
    for (const QJsonValue &group : manifest.value(QStringLiteral("groups")).toArray())
        mixed.append(group);
    ok = writeFile(out + QStringLiteral("/item/items-and-groups.json"), compact(mixed)) && ok;

    for (const auto &seed : corvana::fuzz::codecSeeds())
        ok = writeFile(out + QStringLiteral("/codec/") + seed.first, seed.second) && ok;

    QSet<QString> keys;
    collectKeys(manifest, &keys);
    QStringList names(keys.begin(), keys.end());
    names.sort();
    QByteArray dict;
    for (const QString &name : names)
        dict += "\"\\\"" + name.toUtf8() + "\\\"\"\n";
    // JSON's tokens and the numbers at the edges of what readers convert: int limits,
    // the largest and smallest doubles, exact-integer limits of doubles.
    for (const char *token : {"{", "}", "[", "]", ":", ",", "true", "false", "null", "\"\"", "-0", "-1", "0.5",
                              "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
                              "9007199254740993", "1e308", "-1e308", "1e-308", "4.9e-324"})
        dict += "\"" + QByteArray(token).replace("\"", "\\\"") + "\"\n";
    ok = writeFile(out + QStringLiteral("/json.dict"), dict) && ok;

    // The seed board's top-level items and groups, copied as the program copies them.
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (item->parentItem())
            continue;
        if (GroupItem *group = GroupItem::fromItem(item))
            groups.push_back(group);
        else if (auto *image = dynamic_cast<MovableImageItem *>(item))
            items.push_back(image);
    }
    const QByteArray fragment = CrvFragment::encode(CrvFragment::fromSelection(groups, items, QPointF(40, 30)));
    ok = !fragment.isEmpty() && writeFile(out + QStringLiteral("/fragment/board.cbor"), fragment) && ok;

    const QByteArray png = corvana::fuzz::encodeWithQt(corvana::fuzz::patternImage(40, 30, 3), "png");
    const QString bee = corvana::fuzz::scratchFolder() + QStringLiteral("/seed.bee");
    QFile beeFile(bee);
    ok = writeBeeSeed(bee, png) && beeFile.open(QIODevice::ReadOnly)
         && writeFile(out + QStringLiteral("/bee/board.bee"), beeFile.readAll()) && ok;

    ok = writeFile(out + QStringLiteral("/animation/two-frames.gif"), twoFrameGif()) && ok;
    const QByteArray blob = encodeFrameBlob(
        {corvana::fuzz::patternImage(12, 8, 1), corvana::fuzz::patternImage(12, 8, 2)}, {40, 60});
    ok = !blob.isEmpty() && writeFile(out + QStringLiteral("/animation/frames.blob"), blob) && ok;
    for (const auto &[name, bytes] : corvana::fuzz::codecSeeds()) {
        if (name.endsWith(QLatin1String(".avif")) || name.endsWith(QLatin1String(".webp")))
            ok = writeFile(out + QStringLiteral("/animation/") + name, bytes) && ok;
    }

    // The type byte of fuzz_pasteimage: 0 PNG, 2 DIB, 3 JPEG, 4 TIFF, 5 BMP; with the top bit,
    // large images go cold.
    for (const auto &[name, bytes] : corvana::fuzz::codecSeeds()) {
        const QString suffix = name.section(QLatin1Char('.'), -1);
        const int type = suffix == QLatin1String("png")   ? 0
                         : suffix == QLatin1String("jpg") ? 3
                         : suffix == QLatin1String("tif") ? 4
                         : suffix == QLatin1String("bmp") ? 5
                                                          : -1;
        if (type < 0)
            continue;
        ok = writeFile(out + QStringLiteral("/pasteimage/") + name, QByteArray(1, char(type)) + bytes) && ok;
        ok = writeFile(out + QStringLiteral("/pasteimage/cold-") + name, QByteArray(1, char(type | 0x80)) + bytes) && ok;
        if (type == 4)
            ok = writeFile(out + QStringLiteral("/tiffpages/") + name, bytes) && ok;
    }
    const QByteArray dib = encodeDib(corvana::fuzz::patternImage(12, 8, 4));
    ok = !dib.isEmpty() && writeFile(out + QStringLiteral("/pasteimage/layer.dib"), QByteArray(1, char(2)) + dib) && ok;
    ok = writeFile(out + QStringLiteral("/tiffpages/three-pages.tif"), pagedTiff(3, false)) && ok;
    ok = writeFile(out + QStringLiteral("/tiffpages/looped.tif"), pagedTiff(2, true)) && ok;
    ok = writeFile(out + QStringLiteral("/tiffpages/three-pages-big-endian.tif"), pagedTiff(3, false, true)) && ok;
    return ok ? 0 : 1;
}
