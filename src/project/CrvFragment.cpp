#include "project/CrvFragment.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "project/CrvCodec.h"
#include "project/CrvProjectReader.h"
#include "project/ItemJson.h"
#include "project/ProgressOverlay.h"
#include "project/ZIndexScope.h"
#include "render/AvifDecoder.h"
#include "render/ParallelRows.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QImageReader>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace CrvFragment {

namespace {

constexpr int kFormatVersion = 2;
const char *const kAppName = "Corvana";
const char *const kAppVersion = "1.0.9";

// The longest format word taken from a document ("png", "jpg", "tif", "webp", "avif").
constexpr int kMaxFormatWordLength = 8;

QByteArray compactJson(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Writes one byte in every page of `size` bytes at `data`, from several threads: the
// kernel maps fresh pages on their first touch, one at a time per thread.
void prefault(char *data, qint64 size)
{
    constexpr qint64 kPage = 4096;
    constexpr qint64 kChunk = 4 << 20;
    if (size < 2 * kChunk)
        return;
    forEachIndex(int((size + kChunk - 1) / kChunk), [data, size](int chunk) {
        const qint64 start = qint64(chunk) * kChunk;
        const qint64 end = std::min(size, start + kChunk);
        for (qint64 at = start; at < end; at += kPage)
            data[at] = 0;
    });
}

// ---- capture ----

class SelectionWriter
{
public:
    SelectionWriter(Fragment *out, FrameBlobAdoption *adoption)
        : fragment(out)
        , adoption(adoption)
    {
    }

    void writeGroup(GroupItem *group, bool topLevel)
    {
        if (!group || visited.contains(group))
            return;
        visited.insert(group);
        QJsonObject obj = ::writeGroup(group);
        if (topLevel) {
            const QPointF scenePos = group->scenePos();
            obj.insert(QStringLiteral("pos_x"), scenePos.x());
            obj.insert(QStringLiteral("pos_y"), scenePos.y());
        }
        fragment->data.groups.append(obj);
        writeTitles(group->titles);
        for (QGraphicsItem *child : group->childItems()) {
            if (GroupItem *nested = GroupItem::fromItem(child))
                writeGroup(nested, false);
            else if (auto *item = dynamic_cast<MovableImageItem *>(child))
                writeItem(item, false);
        }
    }

    void writeItem(MovableImageItem *item, bool topLevel)
    {
        if (!item || visited.contains(item))
            return;
        visited.insert(item);
        writeOne(item, topLevel);
        // A copied item takes its titles along; they travel as top-level items.
        writeTitles(item->attachedTitles);
    }

private:
    void writeTitles(const std::vector<MovableTextItem *> &titles)
    {
        // A copy: writing may not change the list it walks. A title inside a group that is
        // being written keeps its place relative to that group like the group's other
        // members; any other title is placed on the board by its scene position.
        const std::vector<MovableTextItem *> copy = titles;
        for (MovableTextItem *title : copy) {
            if (title)
                writeItem(title, !title->parentItem() || !visited.contains(title->parentItem()));
        }
    }

    void writeOne(MovableImageItem *item, bool topLevel)
    {
        QJsonObject obj;
        if (auto *text = dynamic_cast<MovableTextItem *>(item)) {
            obj = writeText(text);
            placeTopLevel(item, topLevel, &obj);
            fragment->data.texts.append(obj);
            return;
        }
        if (auto *stroke = dynamic_cast<DrawItem *>(item)) {
            obj = writeStroke(stroke);
            placeTopLevel(item, topLevel, &obj);
            fragment->data.strokes.append(obj);
            return;
        }
        if (auto *shape = dynamic_cast<AnnotationItem *>(item)) {
            obj = writeShape(shape);
            placeTopLevel(item, topLevel, &obj);
            fragment->data.shapes.append(obj);
            return;
        }
        if (auto *table = dynamic_cast<TableItem *>(item)) {
            obj = writeTable(table);
            placeTopLevel(item, topLevel, &obj);
            fragment->data.tables.append(obj);
            return;
        }
        if (auto *animation = dynamic_cast<AnimatedImageItem *>(item)) {
            // The animation's own bytes (or its frame blob) reproduce every frame. One
            // without bytes goes as its frames: encode writes the blob on its worker.
            CrvSaveData::GifRec rec;
            rec.id = int(fragment->data.gifs.size());
            rec.unencoded = animation->frameBlobJob();
            if (rec.unencoded.isEmpty())
                rec.bytes = animation->encodedFrames(); // its own bytes: nothing to write
            else if (adoption)
                adoption->expect(rec.id, animation, rec.unencoded);
            rec.meta = writeAnimatedItem(animation);
            placeTopLevel(item, topLevel, &rec.meta);
            fragment->data.gifs.append(rec);
            return;
        }
        CrvSaveData::ImageRec rec;
        rec.id = int(fragment->data.images.size());
        // A cold image is never made resident for a copy: its stored bytes reproduce it.
        if (!item->cold)
            rec.image = item->pixels;
        if (item->hasCurrentEncodedSource()) {
            rec.sourceBytes = item->encodedBytes;
            rec.sourceFormat = item->encodedFormat;
        }
        rec.meta = writeImageItem(item);
        placeTopLevel(item, topLevel, &rec.meta);
        fragment->data.images.append(rec);
    }

    static void placeTopLevel(const QGraphicsItem *item, bool topLevel, QJsonObject *obj)
    {
        if (!topLevel)
            return;
        const QPointF scenePos = item->scenePos();
        obj->insert(QStringLiteral("x"), scenePos.x());
        obj->insert(QStringLiteral("y"), scenePos.y());
    }

    Fragment *fragment;
    FrameBlobAdoption *adoption;
    QSet<const QGraphicsItem *> visited;
};

// ---- decode ----

// A JSON document stored as a byte string: missing, empty or "null" gives no document
// (true, `out` untouched); anything that is not a byte string of valid JSON is malformed.
bool readJsonBytes(const QCborValue &value, QJsonDocument *out)
{
    if (value.isUndefined())
        return true;
    if (!value.isByteArray())
        return false;
    const QByteArray text = value.toByteArray().trimmed();
    if (text.isEmpty() || text == "null")
        return true;
    QJsonParseError error;
    *out = QJsonDocument::fromJson(text, &error);
    return error.error == QJsonParseError::NoError;
}

// How many elements the JSON array in `text` holds, counted without parsing it (strings
// and nesting are followed); malformed text gives a count the parser later refuses anyway.
qint64 jsonArrayLength(const QByteArray &text)
{
    qint64 commas = 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool sawElement = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            sawElement = sawElement || depth == 1;
            break;
        case '[':
        case '{':
            sawElement = sawElement || depth == 1;
            ++depth;
            break;
        case ']':
        case '}':
            --depth;
            break;
        case ',':
            if (depth == 1)
                ++commas;
            break;
        case ' ':
        case '\t':
        case '\n':
        case '\r':
            break;
        default:
            sawElement = sawElement || depth == 1;
            break;
        }
    }
    return sawElement ? commas + 1 : 0;
}

// The item arrays and the most JSON text each may hold. Notes and tables carry text;
// strokes, shapes and groups only numbers and names.
struct ItemArray
{
    const char *key;
    qint64 maxBytes;
};
constexpr ItemArray kItemArrays[] = {{"texts", kMaxFragmentJsonBytes},
                                     {"tables", kMaxFragmentJsonBytes},
                                     {"strokes", kMaxFragmentJsonBytes / 4},
                                     {"shapes", kMaxFragmentJsonBytes / 4},
                                     {"groups", kMaxFragmentJsonBytes / 4}};

// A short text string at the reader (a map key, the program's name), read whole; null
// for anything else or anything longer than a key. The reader stands after it.
QString readShortString(QCborStreamReader &reader)
{
    if (!reader.isString() || !reader.isLengthKnown() || reader.length() > 64) {
        reader.next();
        return {};
    }
    QString text;
    for (auto chunk = reader.readString(); chunk.status == QCborStreamReader::Ok; chunk = reader.readString())
        text += chunk.data;
    return text;
}

// The limit of the first item array in a document of this program whose JSON text is
// longer than that limit; 0 when none is, or when the document is not this program's.
// Only the top level is walked and byte strings are skipped by their stated length, so
// an oversized document is refused without being copied: parsing it whole would take
// several copies of its size in fresh memory first.
qint64 oversizedItemArray(const QByteArray &bytes)
{
    QCborStreamReader reader(bytes);
    if (!reader.isMap() || !reader.enterContainer())
        return 0;
    bool ours = false;
    qint64 version = 0;
    qint64 oversized = 0;
    while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        const QString key = readShortString(reader);
        // A tag (the instance's UUID has one) stands before its value as an element of
        // its own.
        while (reader.isTag() && reader.next()) {
        }
        if (reader.lastError() != QCborError::NoError || !reader.hasNext())
            break;
        if (key == QLatin1String("v") && reader.isInteger()) {
            version = reader.toInteger();
        } else if (key == QLatin1String("app") && reader.isString()) {
            ours = readShortString(reader) == QLatin1String(kAppName);
            continue;
        } else if (reader.isByteArray() && reader.isLengthKnown() && !oversized) {
            for (const ItemArray &array : kItemArrays) {
                if (key == QLatin1String(array.key) && qint64(reader.length()) > array.maxBytes)
                    oversized = array.maxBytes;
            }
        }
        reader.next();
    }
    return ours && version >= kFormatVersion ? oversized : 0;
}

QString tooLargeRefusal(qint64 limit)
{
    return QCoreApplication::translate("CrvFragment", "The copied items are too large to paste: "
                                                      "their text or drawing exceeds %1 MB.")
        .arg(limit / 1048576);
}

// A document of this program's format that cannot be read at all: nothing of it is pasted.
QString unreadableRefusal()
{
    return QCoreApplication::translate("CrvFragment", "The copied items could not be pasted: "
                                                      "their clipboard data is damaged or incomplete.");
}

// An array stored as a JSON byte string: missing gives an empty array; anything that is
// not a byte string of a JSON array (or of nothing) is malformed.
bool readJsonArray(const QCborMap &map, const char *key, QJsonArray *out)
{
    QJsonDocument doc;
    if (!readJsonBytes(map.value(QLatin1String(key)), &doc))
        return false;
    if (doc.isNull())
        return true;
    if (!doc.isArray())
        return false;
    *out = doc.array();
    return true;
}

// An item object stored as a JSON byte string: missing, empty or null gives an empty
// object; anything else that is not an object is malformed.
bool readJsonObject(const QCborValue &value, QJsonObject *out)
{
    QJsonDocument doc;
    if (!readJsonBytes(value, &doc))
        return false;
    if (doc.isNull())
        return true;
    if (!doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

// The format word an item keeps beside its bytes. A document's word is taken only when
// it is a short lower-case word of letters and digits (it later names files and selects
// writers); otherwise the bytes tell.
QString sanitisedFormat(const QCborValue &value, const QByteArray &bytes)
{
    static const QRegularExpression word(QStringLiteral("^[a-z0-9]{1,%1}$").arg(kMaxFormatWordLength));
    const QString given = value.isString() ? value.toString() : QString();
    if (word.match(given).hasMatch())
        return given;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QString detected = QString::fromLatin1(QImageReader::imageFormat(&buffer)).toLower();
    if (detected.isEmpty() && isAvifFile(bytes))
        detected = QStringLiteral("avif");
    if (detected == QLatin1String("jpeg"))
        detected = QStringLiteral("jpg");
    else if (detected == QLatin1String("tiff"))
        detected = QStringLiteral("tif");
    return detected;
}

// ---- materialize ----

// The size a record's image is given its share of the decode budget for: its stored
// "w" and "h", else what its header tells.
QSize plannedSize(const CrvSaveData::ImageRec &rec)
{
    if (!rec.image.isNull())
        return rec.image.size();
    const QSize stored(rec.meta.value(QStringLiteral("w")).toInt(0), rec.meta.value(QStringLiteral("h")).toInt(0));
    if (stored.width() >= 1 && stored.height() >= 1)
        return stored;
    return CrvCodec::probeSize(rec.sourceBytes, readExifFlag(rec.meta));
}

MovableImageItem *buildImage(const CrvSaveData::ImageRec &rec, const CrvDecodedImage &result)
{
    MovableImageItem *item = nullptr;
    if (result.isFull()) {
        item = new MovableImageItem(result.image, QImage::Format(result.sourceFormat));
        if (!result.mips.empty() && result.mips.front().size() == result.image.size())
            item->installMipChain(MipChain(result.mips));
    } else if (result.isCold()) {
        item = new MovableImageItem(result.fullSize, QImage::Format(result.sourceFormat));
    } else {
        return nullptr;
    }
    readImageItemExtras(item, rec.meta);
    if (!rec.sourceBytes.isEmpty())
        item->setEncodedSource(rec.sourceBytes, rec.sourceFormat);
    if (result.isCold()) {
        MipChain levels = result.mips;
        if (!item->adoptColdMips(result.fullSize, QImage::Format(result.sourceFormat), std::move(levels),
                                 result.firstResidentLevel)) {
            const CrvDecodedImage full = CrvCodec::decode(rec.sourceBytes, readExifFlag(rec.meta));
            if (!full.isFull()) {
                delete item;
                return nullptr;
            }
            item->setSourceImage(full.image);
            item->setEncodedSource(rec.sourceBytes, rec.sourceFormat);
        }
    }
    return item;
}

} // namespace

Fragment fromSelection(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
                       QPointF center, FrameBlobAdoption *adoption)
{
    Fragment fragment;
    QGraphicsScene *scene = nullptr;
    if (!groups.empty() && groups.front())
        scene = groups.front()->scene();
    else if (!items.empty() && items.front())
        scene = items.front()->scene();
    // Dense z ranks within the scene, as the project file writes them.
    ZIndexScope scope(scene);
    SelectionWriter writer(&fragment, adoption);
    for (GroupItem *group : groups)
        writer.writeGroup(group, true);
    for (MovableImageItem *item : items)
        writer.writeItem(item, true);
    fragment.center = center;
    return fragment;
}

QByteArray encode(const Fragment &fragment, QList<QByteArray> *frameBlobs)
{
    if (frameBlobs)
        frameBlobs->clear();
    const CrvSaveData &data = fragment.data;
    // The cap is tested before any image is encoded: stored bytes alone may exceed it.
    qint64 imagesStored = 0;
    for (const CrvSaveData::ImageRec &rec : data.images)
        imagesStored += rec.sourceBytes.size();
    qint64 storedTotal = imagesStored;
    for (const CrvSaveData::GifRec &gif : data.gifs)
        storedTotal += gif.bytes.size();
    if (storedTotal > kMaxFragmentBytes)
        return {};

    // Animations captured as frames get their frame blobs here, on this worker, each
    // blob's frames encoded in parallel; the blobs go back to the caller for the items.
    QList<QByteArray> gifData(data.gifs.size());
    qint64 gifTotal = 0;
    for (qsizetype i = 0; i < data.gifs.size(); ++i) {
        gifData[i] = gifBytes(data.gifs.at(i));
        gifTotal += gifData.at(i).size();
        if (imagesStored + gifTotal > kMaxFragmentBytes)
            return {};
    }
    if (frameBlobs) {
        *frameBlobs = QList<QByteArray>(data.gifs.size());
        for (qsizetype i = 0; i < data.gifs.size(); ++i) {
            if (data.gifs.at(i).bytes.isEmpty())
                (*frameBlobs)[i] = gifData.at(i);
        }
    }

    struct Encoded
    {
        QByteArray bytes;
        QString format;
        QByteArray meta;
    };
    // Stored bytes travel as they are (shared, not copied); only images without them are
    // written as PNG. A copy encodes on a worker of the global pool, so the images are
    // spread through forEachIndex, which such a worker may wait for.
    QList<Encoded> encoded(data.images.size());
    Encoded *const results = encoded.data();
    forEachIndex(int(data.images.size()), [&data, results](int i) {
        const CrvSaveData::ImageRec &rec = data.images.at(i);
        Encoded &out = results[i];
        CrvCodec::encodeImageRec(rec, QStringLiteral("source"), &out.bytes, &out.format);
        if (!out.bytes.isEmpty())
            out.meta = compactJson(rec.meta);
    });
    QList<QByteArray> gifMetas;
    gifMetas.reserve(data.gifs.size());
    for (const CrvSaveData::GifRec &gif : data.gifs)
        gifMetas.append(compactJson(gif.meta));
    const QByteArray texts = compactJson(data.texts);
    const QByteArray strokes = compactJson(data.strokes);
    const QByteArray shapes = compactJson(data.shapes);
    const QByteArray tables = compactJson(data.tables);
    const QByteArray groups = compactJson(data.groups);

    // The document's size, bounded from above: every string's bytes plus, per map, room for
    // its keys and the heads of its values (at most 9 bytes each in CBOR).
    constexpr qint64 kRecordOverhead = 96;
    qint64 total = gifTotal;
    qint64 bound = 256 + texts.size() + strokes.size() + shapes.size() + tables.size() + groups.size();
    qsizetype imageCount = 0;
    for (const Encoded &entry : encoded) {
        if (entry.bytes.isEmpty())
            continue;
        total += entry.bytes.size();
        if (total > kMaxFragmentBytes)
            return {};
        bound += kRecordOverhead + entry.bytes.size() + 3 * entry.format.size() + entry.meta.size();
        ++imageCount;
    }
    for (qsizetype i = 0; i < data.gifs.size(); ++i)
        bound += kRecordOverhead + gifData.at(i).size() + gifMetas.at(i).size();

    // One buffer, sized once; each image's bytes are copied into it exactly once. Its pages
    // are touched first from several threads, since the first touch of fresh memory costs
    // about as much as the copy itself.
    QByteArray bytes;
    bytes.reserve(bound);
    bytes.resize(bound);
    prefault(bytes.data(), bound);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QCborStreamWriter writer(&buffer);
        const auto key = [&writer](const char *name) { writer.append(QLatin1String(name)); };
        const auto blob = [&writer](const QByteArray &value) {
            writer.appendByteString(value.constData(), value.size());
        };
        writer.startMap(13);
        key("v");
        writer.append(qint64(kFormatVersion));
        key("app");
        writer.append(QLatin1String(kAppName));
        key("appVersion");
        writer.append(QLatin1String(kAppVersion));
        key("instance");
        writer.append(QCborKnownTags::Uuid);
        blob(fragment.instance.toRfc4122());
        key("generation");
        writer.append(fragment.generation);
        key("center");
        writer.startArray(2);
        writer.append(fragment.center.x());
        writer.append(fragment.center.y());
        writer.endArray();
        key("images");
        writer.startArray(quint64(imageCount));
        for (qsizetype i = 0; i < data.images.size(); ++i) {
            const Encoded &entry = encoded.at(i);
            if (entry.bytes.isEmpty())
                continue;
            writer.startMap(4);
            key("id");
            writer.append(qint64(data.images.at(i).id));
            key("bytes");
            blob(entry.bytes);
            key("format");
            writer.append(entry.format);
            key("meta");
            blob(entry.meta);
            writer.endMap();
        }
        writer.endArray();
        key("gifs");
        writer.startArray(quint64(data.gifs.size()));
        for (qsizetype i = 0; i < data.gifs.size(); ++i) {
            writer.startMap(3);
            key("id");
            writer.append(qint64(data.gifs.at(i).id));
            key("bytes");
            blob(gifData.at(i));
            key("meta");
            blob(gifMetas.at(i));
            writer.endMap();
        }
        writer.endArray();
        key("texts");
        blob(texts);
        key("strokes");
        blob(strokes);
        key("shapes");
        blob(shapes);
        key("tables");
        blob(tables);
        key("groups");
        blob(groups);
        writer.endMap();
    }
    const qint64 written = buffer.pos();
    buffer.close();
    if (written > kMaxFragmentBytes)
        return {};
    bytes.resize(written);
    return bytes;
}

std::optional<Fragment> decode(const QByteArray &bytes, QString *refusal)
{
    if (refusal)
        refusal->clear();
    // Whatever cannot be read is refused with a reason: the clipboard names this program's
    // format, so the user copied items and expects them.
    const auto unreadable = [refusal] {
        if (refusal)
            *refusal = unreadableRefusal();
        return std::nullopt;
    };
    // Refused unread: a document this size was never written by this program.
    if (bytes.size() > kMaxFragmentBytes) {
        if (refusal)
            *refusal = QCoreApplication::translate("CrvFragment", "The copied items are too large to paste: "
                                                                  "their clipboard data exceeds %1 MB.")
                           .arg(kMaxFragmentBytes / 1048576);
        return std::nullopt;
    }
    if (const qint64 limit = oversizedItemArray(bytes)) {
        if (refusal)
            *refusal = tooLargeRefusal(limit);
        return std::nullopt;
    }
    // Nesting deeper than any document of this program goes stops the parser (it
    // counts its depth), and is told as damage like any other malformed document.
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return unreadable();
    const QCborMap root = value.toMap();
    const QCborValue app = root.value(QLatin1String("app"));
    // Another program's document under this name, or one of an older version of this
    // program: not refused, so the paste goes on with what else the clipboard offers.
    if (!app.isString() || app.toString() != QLatin1String(kAppName))
        return std::nullopt;
    if (root.value(QLatin1String("v")).toInteger(0) < kFormatVersion)
        return std::nullopt;

    // What the paste would make is counted before any item array is parsed: a parsed
    // array takes many times its text's size, and every item costs the board its own.
    qint64 itemCount = root.value(QLatin1String("images")).toArray().size()
                       + root.value(QLatin1String("gifs")).toArray().size();
    qint64 tooLong = 0;
    for (const ItemArray &array : kItemArrays) {
        const QCborValue value = root.value(QLatin1String(array.key));
        if (!value.isByteArray())
            continue;
        const QByteArray text = value.toByteArray();
        if (text.size() > array.maxBytes) {
            tooLong = array.maxBytes;
            break;
        }
        itemCount += jsonArrayLength(text);
    }
    if (tooLong || itemCount > kMaxFragmentItems) {
        if (refusal) {
            *refusal = tooLong ? tooLargeRefusal(tooLong)
                               : QCoreApplication::translate("CrvFragment", "%1 copied items are too many to paste: "
                                                                            "at most %2 are pasted at once.")
                                     .arg(itemCount)
                                     .arg(kMaxFragmentItems);
        }
        return std::nullopt;
    }

    Fragment fragment;
    const QCborArray center = root.value(QLatin1String("center")).toArray();
    const QPointF centre(center.at(0).toDouble(0), center.at(1).toDouble(0));
    // A centre no board reaches would move every pasted item there.
    if (isStoredCoordinate(centre.x()) && isStoredCoordinate(centre.y()))
        fragment.center = centre;
    fragment.instance = root.value(QLatin1String("instance")).toUuid();
    fragment.generation = root.value(QLatin1String("generation")).toInteger(0);

    for (const QCborValue &entry : root.value(QLatin1String("images")).toArray()) {
        const QCborMap map = entry.toMap();
        CrvSaveData::ImageRec rec;
        rec.id = int(map.value(QLatin1String("id")).toInteger(0));
        rec.sourceBytes = map.value(QLatin1String("bytes")).toByteArray();
        rec.sourceFormat = sanitisedFormat(map.value(QLatin1String("format")), rec.sourceBytes);
        if (!readJsonObject(map.value(QLatin1String("meta")), &rec.meta))
            return unreadable();
        fragment.data.images.append(rec);
    }
    for (const QCborValue &entry : root.value(QLatin1String("gifs")).toArray()) {
        const QCborMap map = entry.toMap();
        CrvSaveData::GifRec rec;
        rec.id = int(map.value(QLatin1String("id")).toInteger(0));
        rec.bytes = map.value(QLatin1String("bytes")).toByteArray();
        if (!readJsonObject(map.value(QLatin1String("meta")), &rec.meta))
            return unreadable();
        fragment.data.gifs.append(rec);
    }
    CrvSaveData &data = fragment.data;
    if (!readJsonArray(root, "texts", &data.texts) || !readJsonArray(root, "strokes", &data.strokes)
        || !readJsonArray(root, "shapes", &data.shapes) || !readJsonArray(root, "tables", &data.tables)
        || !readJsonArray(root, "groups", &data.groups))
        return unreadable();
    return fragment;
}

Pasted materialize(ImageCanvas *canvas, const CrvSaveData &data, QPointF offset)
{
    Pasted pasted;
    if (!canvas)
        return pasted;
    const int floor = canvas->sourceCache ? canvas->sourceCache->bornColdFloor() : 0;

    // Every image gets its share of the decode budget before anything is decoded, so that
    // a fragment of many large images cannot exhaust memory together.
    QList<DecodeJob> jobs;
    QList<QSize> sizes;
    jobs.reserve(data.images.size());
    for (qsizetype i = 0; i < data.images.size(); ++i) {
        const CrvSaveData::ImageRec &rec = data.images.at(i);
        DecodeJob job;
        job.index = int(i);
        job.bytes = rec.sourceBytes;
        job.applyExif = readExifFlag(rec.meta);
        jobs.append(job);
        sizes.append(plannedSize(rec));
    }
    DecodeBudget budget;
    shareDecodeBudget(jobs, sizes, floor, budget);
    QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
    std::function<CrvDecodedImage(const DecodeJob &)> decodeStill = [floor, &data](const DecodeJob &job) {
        const QImage &pixels = data.images.at(job.index).image;
        if (!pixels.isNull()) {
            // Pixels captured in this process travel as they are.
            CrvDecodedImage result;
            result.image = pixels;
            result.sourceFormat = pixels.format();
            return result;
        }
        if (job.allowance == 0)
            return CrvDecodedImage(); // refused by the budget unread
        return decodeLoadJob(job, floor);
    };
    QList<CrvDecodedImage> results;
    QList<DecodedAnimation> animations;
    {
        // Decoded on workers; meanwhile the window paints and answers, user input waits,
        // and the board counts as busy. Animations count every frame against what the
        // stills' shares left of the same budget.
        BoardOperationScope busy(canvas, BoardOperation::Import);
        // Decodes that take more than a moment show the progress, without a count (an
        // animation's frames are not known before it is read).
        const DelayedBusyProgress progress(canvas->progressOverlay);
        QFutureWatcher<CrvDecodedImage> stills;
        stills.setFuture(QtConcurrent::mapped(pool, jobs, decodeStill));
        QList<QByteArray> animationBytes;
        animationBytes.reserve(data.gifs.size());
        for (const CrvSaveData::GifRec &rec : data.gifs)
            animationBytes.append(rec.bytes);
        animations = decodeAnimations(animationBytes, budget);
        CrvProjectReader::waitForFinished(&stills);
        results = stills.future().results();
    }

    std::vector<MovableImageItem *> created;
    ItemUuidMaps maps;
    int imagesTooLarge = 0;
    int animationsTooLarge = 0;
    for (qsizetype i = 0; i < data.images.size(); ++i) {
        if (results.at(i).overBudget || (jobs.at(i).allowance == 0 && data.images.at(i).image.isNull()))
            ++imagesTooLarge;
        MovableImageItem *item = buildImage(data.images.at(i), results.at(i));
        if (!item)
            continue;
        created.push_back(item);
        enterItemUuid(&maps, data.images.at(i).meta.value(QStringLiteral("uuid")).toString(), item);
    }
    for (qsizetype i = 0; i < data.gifs.size(); ++i) {
        const CrvSaveData::GifRec &rec = data.gifs.at(i);
        // An animation the budget refused is not pasted.
        if (animations.at(i).refusedByBudget) {
            ++animationsTooLarge;
            continue;
        }
        AnimatedImageItem *item = readAnimatedItem(std::move(animations[i]), rec.bytes, rec.meta);
        created.push_back(item);
        enterItemUuid(&maps, rec.meta.value(QStringLiteral("uuid")).toString(), item);
    }
    if (imagesTooLarge > 0 || animationsTooLarge > 0)
        canvas->showHint(CrvProjectReader::tooLargeItemsHint(imagesTooLarge, animationsTooLarge, false),
                         kTooLargeHintMs);
    std::vector<PendingTitle> titles;
    readOverlayItems(data.texts, data.strokes, data.shapes, data.tables, canvas->textPreferences, &maps, &titles,
                     [&created](MovableImageItem *item) { created.push_back(item); });
    std::vector<GroupItem *> groups;
    readGroups(data.groups, canvas, &maps, [&groups](GroupItem *group) { groups.push_back(group); });
    // readGroups builds from the end of the array; the fragment lists groups bottom-most
    // first, so they are added in array order to keep their stacking.
    std::reverse(groups.begin(), groups.end());

    // Links through the old uuids are resolved: everything becomes a new item.
    for (MovableImageItem *item : created)
        item->uuid = QUuid::createUuid();
    for (GroupItem *group : groups)
        group->uuid = QUuid::createUuid();

    for (GroupItem *group : groups) {
        if (group->parentItem())
            continue;
        group->setPos(group->pos() + offset);
        canvas->addGroupItem(group);
        pasted.groups.push_back(group);
    }
    for (MovableImageItem *item : created) {
        if (item->parentItem())
            continue;
        item->setPos(item->pos() + offset);
        canvas->addItem(item);
        pasted.items.push_back(item);
    }

    // Titles of copied hosts attach to the new hosts where they now are. A title whose
    // host is not itself a pasted top-level item (a group, or a member of one) travels as
    // a link beside the items: it comes and goes with its host's group.
    relinkCompanionTitles(titles, maps, false);
    std::unordered_set<const QGraphicsItem *> tops(pasted.items.cbegin(), pasted.items.cend());
    std::vector<MovableImageItem *> items;
    items.reserve(pasted.items.size());
    for (MovableImageItem *item : pasted.items) {
        auto *title = dynamic_cast<MovableTextItem *>(item);
        if (title && title->host && !tops.count(title->host))
            pasted.titleLinks.push_back(TitleLink{title, title->host, title->titleOffset});
        else
            items.push_back(item);
    }
    pasted.items = std::move(items);
    pasted.problems = maps.problems;
    return pasted;
}

} // namespace CrvFragment
