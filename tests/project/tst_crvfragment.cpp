// The clipboard item fragment: what a copy captures, the document it encodes to, the
// documents it refuses, and the items a paste makes of it on another board.
#include "TestMain.h"

#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "project/CrvFragment.h"
#include "project/ItemJson.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QGraphicsScene>
#include <QJsonDocument>

#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace corvana::test;

namespace {

// With empty `bytes` the item gets no encoded source and has its pixels alone; `format` is then
// ignored.
MovableImageItem *addImage(ImageCanvas &canvas, const QImage &pixels, const QByteArray &bytes, const char *format,
                           QPointF pos, double z)
{
    auto *item = new MovableImageItem(pixels);
    if (!bytes.isEmpty())
        item->setEncodedSource(bytes, QString::fromLatin1(format));
    item->setPos(pos);
    item->setZValue(z);
    canvas.addItem(item);
    return item;
}

// The item's JSON as the project writer makes it, without what a paste renews (uuids) or
// restacks (z ranks), and with a top-level position moved back by `offset`.
QJsonObject comparable(QJsonObject obj, QPointF offset, bool topLevel)
{
    obj.remove(QStringLiteral("uuid"));
    obj.remove(QStringLiteral("z_index"));
    obj.remove(QStringLiteral("member_uuids"));
    if (topLevel) {
        // Groups store their position as pos_x and pos_y, images as x and y, so the key is taken
        // from the object itself. With an offset of (1000, -500), a group pasted at (1100, -450)
        // goes back to (100, 50). The original runs through the same step with a zero offset, so
        // both sides hold numbers written the same way.
        const char *xKey = obj.contains(QStringLiteral("pos_x")) ? "pos_x" : "x";
        const char *yKey = obj.contains(QStringLiteral("pos_y")) ? "pos_y" : "y";
        obj.insert(QLatin1String(xKey), obj.value(QLatin1String(xKey)).toDouble() - offset.x());
        obj.insert(QLatin1String(yKey), obj.value(QLatin1String(yKey)).toDouble() - offset.y());
    }
    return obj;
}

// QJsonObject keeps its keys sorted, so two objects with the same content give the same bytes
// whatever order they were filled in.
QByteArray json(const QJsonObject &obj)
{
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

// A well-formed document with one PNG image; `edit` changes it before it is written.
QByteArray document(const std::function<void(QCborMap &)> &edit = {})
{
    QCborMap image;
    image.insert(QStringLiteral("id"), 0);
    image.insert(QStringLiteral("bytes"), losslessPattern(QSize(8, 6), 1).png);
    image.insert(QStringLiteral("format"), QStringLiteral("png"));
    // The JSON parts travel as CBOR byte strings holding JSON text, not as CBOR maps or arrays.
    // The refusal tests below rely on that difference.
    image.insert(QStringLiteral("meta"), QByteArray("{\"x\":1,\"y\":2}"));
    QCborMap root;
    root.insert(QStringLiteral("v"), 2);
    root.insert(QStringLiteral("app"), QStringLiteral("Corvana"));
    root.insert(QStringLiteral("appVersion"), QStringLiteral("1.0.9"));
    root.insert(QStringLiteral("instance"), QCborValue(QUuid::createUuid()));
    root.insert(QStringLiteral("generation"), 3);
    root.insert(QStringLiteral("center"), QCborArray{10.5, -4.0});
    root.insert(QStringLiteral("images"), QCborArray{image});
    root.insert(QStringLiteral("gifs"), QCborArray());
    // One text item, so a paste of this document makes two items, the image and this note.
    root.insert(QStringLiteral("texts"), QByteArray("[{\"text\":\"note\"}]"));
    root.insert(QStringLiteral("strokes"), QByteArray("[]"));
    root.insert(QStringLiteral("shapes"), QByteArray("[]"));
    root.insert(QStringLiteral("tables"), QByteArray("[]"));
    root.insert(QStringLiteral("groups"), QByteArray("[]"));
    // Runs last, so an edit can replace or remove whatever was set above. The check is needed
    // because calling an empty std::function throws.
    if (edit)
        edit(root);
    return QCborValue(root).toCbor();
}

// Sets one field of the document's single image, or removes the field when the value is undefined.
void setImageField(QCborMap &root, const QString &key, const QCborValue &value)
{
    // The containers hand out copies, so the changed image has to be put back into the root. The
    // array is rebuilt with this one image.
    QCborMap image = root.value(QStringLiteral("images")).toArray().at(0).toMap();
    if (value.isUndefined())
        image.remove(key);
    else
        image.insert(key, value);
    root.insert(QStringLiteral("images"), QCborArray{image});
}

// Anonymous memory that costs nothing until written: big documents without big RSS.
struct MappedBytes
{
    // A failed mapping leaves MAP_FAILED in `data` and throws nothing, so users must check it
    // before calling bytes().
    explicit MappedBytes(qint64 size) : size(size)
    {
        // MAP_NORESERVE asks the kernel not to set swap aside for the full size. Pages that were
        // not written read as zeros.
        data = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~MappedBytes()
    {
        if (data != MAP_FAILED)
            munmap(data, size_t(size));
    }
    char *bytes() const { return static_cast<char *>(data); }
    // The length must stay as it was mapped, since the destructor unmaps by it. The destructor
    // also ends every QByteArray made over this memory with fromRawData, so those have to be gone
    // first.
    qint64 size;
    void *data;
};

} // namespace

// Each test takes a fragment through some stretch of one path: fromSelection captures items,
// encode turns them into a document, decode reads it back, and materialize creates the items on a
// board. Malformed input is made by editing the result of document(), so that a single change
// separates it from one that decodes.
class TestCrvFragment : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> source;
    // Selections are captured from `source` and pastes land on `target`, so a pasted item cannot
    // be mistaken for the one it was copied from.
    std::unique_ptr<ImageCanvas> target;

private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so no items or stacking ranks carry over from one case to the next.
    void init()
    {
        source = std::make_unique<ImageCanvas>();
        target = std::make_unique<ImageCanvas>();
    }

    void cleanup()
    {
        target.reset();
        source.reset();
    }

    void groupsKeepSceneTransformAndMembersStayRelative()
    {
        auto *group = new GroupItem(source.get());
        source->scene->addItem(group);
        MovableImageItem *member = addImage(*source, patternImage(QSize(40, 30), 1), {}, "", QPointF(0, 0), 2);
        // The parent is set before the position, because setPos is read in the parent's
        // coordinates: (15, 25) is relative to the group.
        member->setParentItem(group);
        member->setPos(15, 25);
        group->setPos(300, -120);
        group->setRotation(30);
        group->setScale(1.5);
        MovableImageItem *loose = addImage(*source, patternImage(QSize(20, 20), 2), {}, "", QPointF(-50, 70), 3);

        // The member reached a second time, as a loose item, is written once.
        const CrvFragment::Fragment fragment = CrvFragment::fromSelection({group}, {member, loose}, QPointF(5, 6));
        QCOMPARE(fragment.center, QPointF(5, 6));
        // fromSelection leaves the instance null and the generation 0. Whoever makes the copy
        // fills them in, as the paste test below does.
        QVERIFY(fragment.instance.isNull());
        QCOMPARE(fragment.generation, qint64(0));
        QCOMPARE(fragment.data.groups.size(), 1);
        const QJsonObject groupObj = fragment.data.groups.at(0).toObject();
        QCOMPARE(groupObj.value("pos_x").toDouble(), 300.0);
        QCOMPARE(groupObj.value("pos_y").toDouble(), -120.0);
        QCOMPARE(groupObj.value("rotation").toDouble(), 30.0);
        QCOMPARE(groupObj.value("scale").toDouble(), 1.5);
        // The group's member comes first and the loose image second. The member keeps its (15, 25)
        // untouched by the group's move, rotation and scale, while the loose one has its scene
        // position.
        QCOMPARE(fragment.data.images.size(), 2);
        QCOMPARE(fragment.data.images.at(0).meta.value("x").toDouble(), 15.0);
        QCOMPARE(fragment.data.images.at(0).meta.value("y").toDouble(), 25.0);
        QCOMPARE(fragment.data.images.at(1).meta.value("x").toDouble(), -50.0);
        QCOMPARE(fragment.data.images.at(1).meta.value("y").toDouble(), 70.0);
    }

    void coldImagesTravelAsTheirBytesWithoutBecomingResident()
    {
        const EncodedPattern encoded = losslessPattern(QSize(1024, 768), 4);
        // Built from a size and a format alone, so the item starts without pixels.
        auto *item = new MovableImageItem(encoded.pixels.size(), QImage::Format_RGB32);
        item->setEncodedSource(encoded.png, QStringLiteral("png"));
        MipChain levels = buildMipChain(encoded.pixels);
        // Levels 0 and 1 are emptied and the chain is handed over as starting at index 2, which
        // leaves the item with the smaller levels and its PNG bytes.
        const int first = 2;
        for (int i = 0; i < first; ++i)
            levels[size_t(i)] = QImage();
        QVERIFY(item->adoptColdMips(encoded.pixels.size(), QImage::Format_RGB32, std::move(levels), first));
        source->addItem(item);

        const CrvFragment::Fragment fragment = CrvFragment::fromSelection({}, {item}, QPointF());
        // Checked after the capture: reading the item for a copy must not have brought its pixels
        // back into memory.
        QVERIFY(item->cold);
        QVERIFY(item->pixels.isNull());
        QCOMPARE(fragment.data.images.size(), 1);
        // The record carries the encoded bytes as they are and no decoded image, so nothing has to
        // be compressed again.
        QVERIFY(fragment.data.images.at(0).image.isNull());
        QCOMPARE(fragment.data.images.at(0).sourceBytes, encoded.png);
        QCOMPARE(fragment.data.images.at(0).sourceFormat, QStringLiteral("png"));
    }

    void pasteOnAnotherBoardKeepsEverythingWithFreshUuids()
    {
        // JPEG is lossy, so decoding and encoding again would in general change the bytes. Finding
        // these exact bytes on the pasted member shows that they were passed along.
        const QByteArray jpeg = encodeImage(patternImage(QSize(64, 48), 5), "jpg", 90);
        const EncodedPattern png = losslessPattern(QSize(30, 20), 6);
        auto *group = new GroupItem(source.get());
        group->setColor(QColor(10, 200, 30, 90));
        group->setCornerRadius(7);
        source->scene->addItem(group);
        MovableImageItem *member = addImage(*source, QImage::fromData(jpeg), jpeg, "jpg", QPointF(0, 0), 1);
        member->setParentItem(group);
        member->setPos(12, 8);
        member->setRotation(-10);
        member->setOpacity(0.5);
        // Nothing in the test opens this path; it is there to be carried along as a string in the
        // item's JSON.
        member->sourcePath = QStringLiteral("/pictures/harbour.jpg");
        auto *note = new MovableTextItem(QStringLiteral("a note in the group"));
        source->addItem(note);
        note->setParentItem(group);
        note->setPos(5, 60);
        group->setPos(100, 50);
        group->setRotation(25);
        group->setScale(0.75);
        group->relayoutNow();
        MovableImageItem *loose = addImage(*source, png.pixels, png.png, "png", QPointF(-200, 30), 4);
        loose->setFlippedH(true);
        loose->setScale(2.5);
        loose->exportName = QStringLiteral("front");

        // The image and the note inside the group are not listed here, as the group brings its own
        // members.
        CrvFragment::Fragment fragment = CrvFragment::fromSelection({group}, {loose}, QPointF(-40, 60));
        fragment.instance = QUuid::createUuid();
        fragment.generation = 12;
        const QByteArray bytes = CrvFragment::encode(fragment);
        QVERIFY(!bytes.isEmpty());
        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(bytes);
        QVERIFY(decoded);
        QCOMPARE(decoded->instance, fragment.instance);
        QCOMPARE(decoded->generation, qint64(12));
        QCOMPARE(decoded->center, QPointF(-40, 60));

        const QPointF offset(1000, -500);
        // The same decoded data is pasted twice, so materialize must leave it usable and must give
        // the second set uuids of its own.
        for (int round = 0; round < 2; ++round) {
            const CrvFragment::Pasted pasted = CrvFragment::materialize(target.get(), decoded->data, offset);
            QCOMPARE(pasted.groups.size(), size_t(1));
            // Members are reached through their group and are not repeated among the loose items,
            // so one item is expected here and not three.
            QCOMPARE(pasted.items.size(), size_t(1));
            GroupItem *newGroup = pasted.groups.front();
            // Only top-level things move by the paste offset. The group and the loose image are
            // therefore shifted back before comparing, and the members below are compared with no
            // offset.
            QCOMPARE(json(comparable(writeGroup(newGroup), offset, true)), json(comparable(writeGroup(group), {}, true)));
            QCOMPARE(newGroup->scene(), target->scene);
            MovableImageItem *newLoose = pasted.items.front();
            QCOMPARE(json(comparable(writeImageItem(newLoose), offset, true)),
                     json(comparable(writeImageItem(loose), {}, true)));
            QCOMPARE(newLoose->encodedBytes, png.png);
            QCOMPARE(newLoose->encodedFormat, QStringLiteral("png"));
            // QImage's comparison takes the format into account, so the original is converted to
            // the RGBA8888 the pasted item holds.
            QCOMPARE(newLoose->pixels, png.pixels.convertToFormat(QImage::Format_RGBA8888));

            const std::vector<MovableImageItem *> members = newGroup->memberImageItems();
            QCOMPARE(members.size(), size_t(2));
            // The order of the members is not part of what is tested, so the note and the image
            // are told apart by type.
            auto *newMember = members.at(0)->isTextItem() ? members.at(1) : members.at(0);
            auto *newNote = dynamic_cast<MovableTextItem *>(members.at(0)->isTextItem() ? members.at(0) : members.at(1));
            QVERIFY(newNote);
            QCOMPARE(json(comparable(writeImageItem(newMember), {}, false)),
                     json(comparable(writeImageItem(member), {}, false)));
            QCOMPARE(newMember->encodedBytes, jpeg);
            QCOMPARE(newMember->encodedFormat, QStringLiteral("jpg"));
            QCOMPARE(json(comparable(writeText(newNote), {}, false)), json(comparable(writeText(note), {}, false)));

            // Every pasted item is new: no uuid of the copied board, none of the first paste.
            static QSet<QUuid> seen;
            // The set is static and so outlives the round: four uuids go in each time, and the
            // second round is checked against the first.
            for (const QUuid &uuid : {newGroup->uuid, newLoose->uuid, newMember->uuid, newNote->uuid}) {
                QVERIFY(!uuid.isNull());
                QVERIFY(uuid != group->uuid && uuid != loose->uuid && uuid != member->uuid && uuid != note->uuid);
                QVERIFY(!seen.contains(uuid));
                seen.insert(uuid);
            }
        }
    }

    void documentCarriesEverythingTheWriterWrites()
    {
        // Lengths on each side of CBOR's one-, two- and four-byte length heads, an image
        // with pixels only (written as PNG), one with neither (left out), an animation,
        // and every item array.
        const EncodedPattern pixelsOnly = losslessPattern(QSize(37, 21), 8);
        QByteArray noise(70000, Qt::Uninitialized);
        // The values start 7, 138, 18 and repeat every 251 bytes. That period does not line up
        // with powers of two, so a chunk that was shifted or left out would show in the
        // comparison.
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 7) % 251);
        CrvFragment::Fragment fragment;
        // The x value fits a 32-bit float exactly but the y value does not: it would come back as
        // 3333333.25, so coordinates have to travel as doubles.
        fragment.center = QPointF(-1234.625, 1e7 / 3);
        fragment.instance = QUuid::createUuid();
        // Beyond 32 bits: cut down to an int, this number would read as 5.
        fragment.generation = (qint64(1) << 40) + 5;
        const auto addRec = [&fragment](const QByteArray &bytes, const QString &format, const QImage &image,
                                        const QJsonObject &meta) {
            CrvSaveData::ImageRec rec;
            // The id is the record's position at the time it is added, 0 to 4, which lets the
            // checks below find a record after another has been left out.
            rec.id = int(fragment.data.images.size());
            rec.sourceBytes = bytes;
            rec.sourceFormat = format;
            rec.image = image;
            rec.meta = meta;
            fragment.data.images.append(rec);
        };
        // 20 bytes is below 24, so CBOR puts this length into the initial byte. The name holds
        // characters outside Latin-1 to test the text encoding of the metadata.
        addRec(noise.left(20), QStringLiteral("jpg"), {}, {{"x", 1.5}, {"exportName", QStringLiteral("ö → ✓")}});
        addRec({}, {}, pixelsOnly.pixels, {{"x", -3}, {"y", 4}});
        addRec({}, {}, {}, {{"x", 9}});
        // 300 does not fit one length byte and takes two. The metadata is empty here and has to
        // come back empty.
        addRec(noise.left(300), QStringLiteral("webp"), {}, {});
        addRec(noise, QStringLiteral("tif"), {}, {{"flip_h", true}});
        CrvSaveData::GifRec gif;
        gif.id = 0;
        // 65536 is the smallest length that needs CBOR's four-byte form.
        gif.bytes = noise.left(65536);
        gif.meta = {{"gif_id", 0}, {"x", 2}};
        fragment.data.gifs.append(gif);
        fragment.data.texts = QJsonArray{QJsonObject{{"text", QStringLiteral("a note")}}};
        fragment.data.strokes = QJsonArray{QJsonObject{{"points", QJsonArray{1, 2, 3}}}};
        fragment.data.shapes = QJsonArray{QJsonObject{{"kind", QStringLiteral("ellipse")}}};
        fragment.data.tables = QJsonArray{QJsonObject{{"rows", 3}}};
        fragment.data.groups = QJsonArray{QJsonObject{{"pos_x", 4.25}, {"scale", 0.5}}};

        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(CrvFragment::encode(fragment));
        QVERIFY(decoded);
        QCOMPARE(decoded->center, fragment.center);
        QCOMPARE(decoded->instance, fragment.instance);
        QCOMPARE(decoded->generation, fragment.generation);
        const QList<CrvSaveData::ImageRec> &images = decoded->data.images;
        // Five records went in and four come out, because the one with id 2 had neither bytes nor
        // pixels.
        QCOMPARE(images.size(), 4);
        for (const int source : {0, 3, 4}) {
            const CrvSaveData::ImageRec &written = fragment.data.images.at(source);
            // Searched by id, since the gap shifts the positions: id 3 is now at index 2 and id 4
            // at index 3.
            const auto read = std::find_if(images.begin(), images.end(),
                                           [source](const CrvSaveData::ImageRec &rec) { return rec.id == source; });
            QVERIFY(read != images.end());
            QCOMPARE(read->sourceBytes, written.sourceBytes);
            QCOMPARE(read->sourceFormat, written.sourceFormat);
            QCOMPARE(json(read->meta), json(written.meta));
        }
        // This record comes before the one left out, so its index and id still agree. It was given
        // pixels alone, so the encoder supplied both the bytes and the format word.
        QCOMPARE(images.at(1).id, 1);
        QCOMPARE(images.at(1).sourceFormat, QStringLiteral("png"));
        // There are no original bytes to compare with, so the PNG is decoded and its pixels are
        // compared in a common format.
        QCOMPARE(QImage::fromData(images.at(1).sourceBytes, "png").convertToFormat(QImage::Format_RGBA8888),
                 pixelsOnly.pixels.convertToFormat(QImage::Format_RGBA8888));
        QCOMPARE(json(images.at(1).meta), json(fragment.data.images.at(1).meta));
        QCOMPARE(decoded->data.gifs.size(), 1);
        QCOMPARE(decoded->data.gifs.at(0).id, gif.id);
        QCOMPARE(decoded->data.gifs.at(0).bytes, gif.bytes);
        QCOMPARE(json(decoded->data.gifs.at(0).meta), json(gif.meta));
        QCOMPARE(decoded->data.texts, fragment.data.texts);
        QCOMPARE(decoded->data.strokes, fragment.data.strokes);
        QCOMPARE(decoded->data.shapes, fragment.data.shapes);
        QCOMPARE(decoded->data.tables, fragment.data.tables);
        QCOMPARE(decoded->data.groups, fragment.data.groups);
    }

    void groupsArriveInTheirStackingOrder()
    {
        // Two overlapping groups: the one copied on top must land on top.
        std::vector<GroupItem *> groups;
        for (int i = 0; i < 2; ++i) {
            auto *group = new GroupItem(source.get());
            source->scene->addItem(group);
            MovableImageItem *member = addImage(*source, patternImage(QSize(50, 50), i), {}, "", QPointF(), 1);
            member->setParentItem(group);
            // The second group sits at (20, 10), so the two 50 x 50 members overlap by 30 x 40 and
            // it matters which is on top.
            group->setPos(20.0 * i, 10.0 * i);
            group->relayoutNow();
            groups.push_back(group);
        }
        // A precondition of the test: without a known order on the source board, the check at the
        // end would prove nothing.
        QVERIFY(stacksAbove(groups[1], groups[0]));
        const std::optional<CrvFragment::Fragment> decoded =
            CrvFragment::decode(CrvFragment::encode(CrvFragment::fromSelection(groups, {}, QPointF())));
        QVERIFY(decoded);
        const CrvFragment::Pasted pasted = CrvFragment::materialize(target.get(), decoded->data, QPointF());
        QCOMPARE(pasted.groups.size(), size_t(2));
        GroupItem *lower = nullptr;
        GroupItem *upper = nullptr;
        for (GroupItem *group : pasted.groups)
            (group->pos() == QPointF() ? lower : upper) = group;
        QVERIFY(lower && upper);
        QVERIFY(stacksAbove(upper, lower));
    }

    void formatWordIsTakenOnlyWhenItIsOne_data()
    {
        QTest::addColumn<QCborValue>("format");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QByteArray png = losslessPattern(QSize(8, 6), 1).png;
        const QByteArray jpeg = encodeImage(patternImage(QSize(8, 6), 1), "jpg");
        const QByteArray tiff = encodeImage(patternImage(QSize(8, 6), 1), "tiff");
        QTest::newRow("jpg") << QCborValue(QStringLiteral("jpg")) << jpeg << QStringLiteral("jpg");
        // The word wins over the content: these are PNG bytes, yet a well-formed "webp" is kept as
        // it is.
        QTest::newRow("webp word kept") << QCborValue(QStringLiteral("webp")) << png << QStringLiteral("webp");
        QTest::newRow("upper case: from the bytes") << QCborValue(QStringLiteral("PNG")) << jpeg << QStringLiteral("jpg");
        QTest::newRow("path: from the bytes") << QCborValue(QStringLiteral("../../x")) << png << QStringLiteral("png");
        // Nine lower-case letters, so the length alone is what rules this word out. The TIFF bytes
        // then give the three-letter "tif".
        QTest::newRow("too long: from the bytes") << QCborValue(QStringLiteral("pngpngpng")) << tiff << QStringLiteral("tif");
        QTest::newRow("not a text: from the bytes") << QCborValue(42) << jpeg << QStringLiteral("jpg");
        QTest::newRow("missing: from the bytes") << QCborValue() << png << QStringLiteral("png");
        QTest::newRow("empty: from the bytes") << QCborValue(QString()) << tiff << QStringLiteral("tif");
    }

    void formatWordIsTakenOnlyWhenItIsOne()
    {
        QFETCH(QCborValue, format);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(document([&](QCborMap &root) {
            setImageField(root, QStringLiteral("bytes"), bytes);
            // An undefined value makes setImageField drop the key. Null is turned into undefined
            // first, so the "missing" row tests an absent field and not a field holding null.
            setImageField(root, QStringLiteral("format"), format.isNull() ? QCborValue(QCborValue::Undefined) : format);
        }));
        QVERIFY(decoded);
        QCOMPARE(decoded->data.images.at(0).sourceFormat, expected);
        const CrvFragment::Pasted pasted = CrvFragment::materialize(target.get(), decoded->data, QPointF());
        QCOMPARE(pasted.items.size(), size_t(2)); // the image and the note
        // The image comes ahead of the note in the pasted items, so front() is the one whose
        // format is checked.
        QCOMPARE(pasted.items.front()->encodedFormat, expected);
    }

    void foreignAndMalformedDocumentsFallThrough_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Rows made with this begin with the well-formed document, so the single edit is what
        // causes the refusal.
        const auto edited = [](const std::function<void(QCborMap &)> &edit) { return document(edit); };
        // 0xff is CBOR's break code, which cannot begin an item, so parsing fails at the first
        // byte.
        QTest::newRow("not CBOR") << QByteArray("\xff\xff\xff", 3);
        QTest::newRow("empty") << QByteArray();
        // Valid CBOR, but the root has to be a map.
        QTest::newRow("an array") << QCborValue(QCborArray{1, 2}).toCbor();
        QTest::newRow("another program")
            << edited([](QCborMap &r) { r.insert(QStringLiteral("app"), QStringLiteral("Pictura")); });
        QTest::newRow("no program") << edited([](QCborMap &r) { r.remove(QStringLiteral("app")); });
        QTest::newRow("version 1") << edited([](QCborMap &r) { r.insert(QStringLiteral("v"), 1); });
        QTest::newRow("no version") << edited([](QCborMap &r) { r.remove(QStringLiteral("v")); });
        // The type counts as well as the value: the text "2" is not the number 2.
        QTest::newRow("version as text") << edited([](QCborMap &r) { r.insert(QStringLiteral("v"), QStringLiteral("2")); });
        // Valid JSON of the wrong shape: an image's metadata must be an object, just as the item
        // lists further down must be arrays.
        QTest::newRow("meta holds an array")
            << edited([](QCborMap &r) { setImageField(r, QStringLiteral("meta"), QByteArray("[1,2]")); });
        // The content would be acceptable, but it comes as a CBOR text string where a byte string
        // is required.
        QTest::newRow("meta as a text string")
            << edited([](QCborMap &r) { setImageField(r, QStringLiteral("meta"), QStringLiteral("{}")); });
        QTest::newRow("meta not JSON")
            << edited([](QCborMap &r) { setImageField(r, QStringLiteral("meta"), QByteArray("{x")); });
        QTest::newRow("texts hold an object")
            << edited([](QCborMap &r) { r.insert(QStringLiteral("texts"), QByteArray("{}")); });
        QTest::newRow("groups not JSON")
            << edited([](QCborMap &r) { r.insert(QStringLiteral("groups"), QByteArray("[{")); });
        QTest::newRow("tables as a CBOR array")
            << edited([](QCborMap &r) { r.insert(QStringLiteral("tables"), QCborArray()); });
    }

    void foreignAndMalformedDocumentsFallThrough()
    {
        QFETCH(QByteArray, bytes);
        // One bad part refuses the whole document. No fragment is returned with the remaining
        // parts in it.
        QVERIFY(!CrvFragment::decode(bytes));
    }

    void missingPartsReadAsEmpty()
    {
        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(document([](QCborMap &r) {
            r.remove(QStringLiteral("texts"));
            r.remove(QStringLiteral("center"));
            r.remove(QStringLiteral("instance"));
            // A JSON null counts as no groups, whereas an object in place of a list is refused, as
            // the "texts hold an object" row shows.
            r.insert(QStringLiteral("groups"), QByteArray("null"));
            // An empty byte string stands for empty metadata and is not treated as broken JSON,
            // unlike "{x" above.
            setImageField(r, QStringLiteral("meta"), QByteArray());
        }));
        QVERIFY(decoded);
        QVERIFY(decoded->data.texts.isEmpty());
        QVERIFY(decoded->data.groups.isEmpty());
        QCOMPARE(decoded->center, QPointF(0, 0));
        QVERIFY(decoded->instance.isNull());
        QVERIFY(decoded->data.images.at(0).meta.isEmpty());
    }

    void documentsOverTheCapAreRefusedUnread()
    {
        // A valid document followed by zeros: read as such it would decode (the parser
        // stops after the first item), so only the size can refuse it.
        const QByteArray valid = document();
        // One byte over the limit. The same mapping serves both checks below, with only the stated
        // length differing.
        const qint64 size = CrvFragment::kMaxFragmentBytes + 1;
        MappedBytes mapped(size);
        QVERIFY(mapped.data != MAP_FAILED);
        memcpy(mapped.bytes(), valid.constData(), size_t(valid.size()));
        // The limit itself is still accepted. fromRawData wraps the mapping without copying, which
        // keeps the untouched pages from taking up memory.
        QVERIFY(CrvFragment::decode(QByteArray::fromRawData(mapped.bytes(), qsizetype(CrvFragment::kMaxFragmentBytes))));
        QVERIFY(!CrvFragment::decode(QByteArray::fromRawData(mapped.bytes(), qsizetype(size))));
    }

    void selectionsOverTheCapEncodeToNothing()
    {
        // Each half fits on its own, but two come to one or two bytes over the limit depending on
        // its parity, so the encoder has to judge the sum.
        const qint64 half = CrvFragment::kMaxFragmentBytes / 2 + 1;
        // Declared before the fragment, so it is destroyed after it. The records point into this
        // memory without owning it, and both share the one mapping.
        MappedBytes mapped(half);
        QVERIFY(mapped.data != MAP_FAILED);
        CrvFragment::Fragment fragment;
        for (int i = 0; i < 2; ++i) {
            CrvSaveData::ImageRec rec;
            rec.id = i;
            rec.sourceBytes = QByteArray::fromRawData(mapped.bytes(), qsizetype(half));
            rec.sourceFormat = QStringLiteral("png");
            fragment.data.images.append(rec);
        }
        // Refusal shows as an empty array, so whoever calls encode has to test for that before
        // using the result.
        QVERIFY(CrvFragment::encode(fragment).isEmpty());
    }
};

CORVANA_TEST_MAIN(TestCrvFragment)
#include "tst_crvfragment.moc"
