#include "project/ItemJson.h"

#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "project/ZIndexScope.h"

#include <QTextDocumentFragment>
#include <QUuid>

#include <cmath>

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

// The JSON's uuid string: a non-empty string that does not parse gives the null uuid.
QUuid parsedUuid(const QString &text)
{
    return QUuid::fromString(text);
}

} // namespace

QJsonValue zIndexValue(double z)
{
    // 2147483647: beyond it an integer would not survive readers that take ints.
    if (std::isfinite(z) && std::floor(z) == z && std::fabs(z) < 2147483647.0)
        return QJsonValue(static_cast<qint64>(z));
    return QJsonValue(z);
}

void writeItemCommon(QJsonObject &obj, const QGraphicsItem *item)
{
    obj.insert(QStringLiteral("x"), item->pos().x());
    obj.insert(QStringLiteral("y"), item->pos().y());
    obj.insert(QStringLiteral("scale"), item->scale());
    obj.insert(QStringLiteral("rotation"), item->rotation());
    int rank = 0;
    const ZIndexScope *scope = ZIndexScope::current();
    if (scope && scope->rankOf(item, &rank))
        obj.insert(QStringLiteral("z_index"), rank);
    else
        obj.insert(QStringLiteral("z_index"), zIndexValue(item->zValue()));
    obj.insert(QStringLiteral("opacity"), item->opacity());
    if (const auto *image = dynamic_cast<const MovableImageItem *>(item)) {
        obj.insert(QStringLiteral("uuid"), uuidText(image->uuid));
        obj.insert(QStringLiteral("flipped_h"), image->flippedH);
        obj.insert(QStringLiteral("flipped_v"), image->flippedV);
    }
    if (!item->isVisible())
        obj.insert(QStringLiteral("hidden"), true);
}

QJsonObject writeImageItem(const MovableImageItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    obj.insert(QStringLiteral("w"), item->fullSize.width());
    obj.insert(QStringLiteral("h"), item->fullSize.height());
    obj.insert(QStringLiteral("source_path"), item->sourcePath);
    obj.insert(QStringLiteral("export_name"), item->exportName);
    obj.insert(QStringLiteral("greyscale"), item->greyscale);
    if (item->exifOrientation)
        obj.insert(QStringLiteral("exif_orientation"), true);
    return obj;
}

QJsonObject writeText(const MovableTextItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    obj.insert(QStringLiteral("html"), item->toHtml());
    obj.insert(QStringLiteral("text"), item->toPlainText());
    if (!item->sourcePath.isEmpty())
        obj.insert(QStringLiteral("source_path"), item->sourcePath);
    obj.insert(QStringLiteral("title_alignment"), item->titleAlignment);
    if (item->userPositioned)
        obj.insert(QStringLiteral("user_positioned"), true);
    obj.insert(QStringLiteral("wrap_enabled"), item->wrapEnabled);
    obj.insert(QStringLiteral("wrap_width"), item->wrapWidth);
    obj.insert(QStringLiteral("links_enabled"), item->linksEnabled);
    if (item->bgColor.isValid())
        obj.insert(QStringLiteral("bg_color"), item->bgColor.name(QColor::HexArgb));
    return obj;
}

QJsonObject writeGroup(const GroupItem *group)
{
    QJsonObject obj;
    obj.insert(QStringLiteral("uuid"), uuidText(group->uuid));
    obj.insert(QStringLiteral("bg_color"), group->color.name(QColor::HexArgb));
    obj.insert(QStringLiteral("corner_radius"), group->cornerRadius);
    obj.insert(QStringLiteral("pos_x"), group->pos().x());
    obj.insert(QStringLiteral("pos_y"), group->pos().y());
    // A rotated or scaled group keeps its transform; readers default to 0 and 1.
    obj.insert(QStringLiteral("rotation"), group->rotation());
    obj.insert(QStringLiteral("scale"), group->scale());
    obj.insert(QStringLiteral("ext_x"), group->extent.x());
    obj.insert(QStringLiteral("ext_y"), group->extent.y());
    obj.insert(QStringLiteral("ext_w"), group->extent.width());
    obj.insert(QStringLiteral("ext_h"), group->extent.height());
    QJsonArray members;
    for (const QUuid &uuid : group->memberUuids())
        members.append(uuidText(uuid));
    obj.insert(QStringLiteral("member_uuids"), members);
    return obj;
}

QJsonArray groupsToJson(ImageCanvas *canvas)
{
    QJsonArray groups;
    if (!canvas)
        return groups;
    // Topmost first, in the scene's true stacking order.
    const std::vector<QGraphicsItem *> items = sceneItemsBottomUp(canvas->scene);
    for (auto it = items.crbegin(); it != items.crend(); ++it) {
        if (const GroupItem *group = GroupItem::fromItem(*it))
            groups.append(writeGroup(group));
    }
    return groups;
}

void readItemCommon(QGraphicsItem *item, const QJsonObject &obj, int defaultZ)
{
    if (!item)
        return;
    item->setPos(obj.value(QStringLiteral("x")).toDouble(0.0), obj.value(QStringLiteral("y")).toDouble(0.0));
    item->setScale(obj.value(QStringLiteral("scale")).toDouble(1.0));
    item->setRotation(obj.value(QStringLiteral("rotation")).toDouble(0.0));
    item->setZValue(obj.value(QStringLiteral("z_index")).toDouble(defaultZ));
    item->setOpacity(obj.value(QStringLiteral("opacity")).toDouble(1.0));
    if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty())
            image->uuid = parsedUuid(uuid);
        image->setFlippedH(obj.value(QStringLiteral("flipped_h")).toBool(false));
        image->setFlippedV(obj.value(QStringLiteral("flipped_v")).toBool(false));
    }
    if (obj.value(QStringLiteral("hidden")).toBool(false))
        item->setVisible(false);
}

void readImageItemExtras(MovableImageItem *item, const QJsonObject &obj)
{
    if (!item)
        return;
    readItemCommon(item, obj, 0);
    item->sourcePath = obj.value(QStringLiteral("source_path")).toString();
    item->exportName = obj.value(QStringLiteral("export_name")).toString();
    if (obj.value(QStringLiteral("greyscale")).toBool(false))
        item->setGreyscale(true);
    item->exifOrientation = readExifFlag(obj);
}

MovableTextItem *readText(const QJsonObject &obj, TextPreferences *prefs)
{
    auto *item = new MovableTextItem(QString());
    if (prefs)
        item->setTextPreferences(prefs);
    // Notes hold plain text: `text` is their content. A file whose object carries only
    // the HTML form still gives its words back rather than an empty note.
    QString text = obj.value(QStringLiteral("text")).toString();
    const QString html = obj.value(QStringLiteral("html")).toString();
    if (text.isEmpty() && !html.isEmpty())
        text = QTextDocumentFragment::fromHtml(html).toPlainText();
    item->setPlainText(text);
    readItemCommon(item, obj, 1000000);
    item->sourcePath = obj.value(QStringLiteral("source_path")).toString();
    item->titleAlignment = obj.value(QStringLiteral("title_alignment")).toString(QStringLiteral("center"));
    item->userPositioned = obj.value(QStringLiteral("user_positioned")).toBool(false);
    const double wrapWidth = obj.value(QStringLiteral("wrap_width")).toDouble(0.0);
    if (wrapWidth > 0)
        item->setWrapWidth(wrapWidth);
    if (obj.value(QStringLiteral("wrap_enabled")).toBool(false))
        item->setWrapEnabled(true);
    item->setLinksEnabled(obj.value(QStringLiteral("links_enabled")).toBool(true));
    const QColor background(obj.value(QStringLiteral("bg_color")).toString());
    if (background.isValid())
        item->setBackgroundColor(background);
    return item;
}

void readOverlayItems(const QJsonArray &texts, TextPreferences *prefs, ItemUuidMaps *maps,
                      const std::function<void(MovableImageItem *)> &onItemRead)
{
    for (const QJsonValue &value : texts) {
        const QJsonObject obj = value.toObject();
        MovableTextItem *item = readText(obj, prefs);
        if (onItemRead)
            onItemRead(item);
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (maps && !uuid.isEmpty())
            maps->items.insert(uuid, item);
    }
}

bool readExifFlag(const QJsonObject &obj)
{
    return obj.value(QStringLiteral("exif_orientation")).toBool(false);
}

QString readSourceFormat(const QJsonObject &obj)
{
    const QString format = obj.value(QStringLiteral("source_format")).toString();
    return format.isEmpty() ? QStringLiteral("png") : format;
}

void readGroups(const QJsonArray &groups, QGraphicsView *view, ItemUuidMaps *maps,
                const std::function<void(GroupItem *)> &onGroupRead)
{
    auto *canvas = qobject_cast<ImageCanvas *>(view);
    struct Kept
    {
        GroupItem *group;
        QJsonObject obj;
    };
    std::vector<Kept> kept;
    kept.reserve(static_cast<size_t>(groups.size()));

    // The array lists groups topmost first; siblings of equal z stack in the order they
    // enter the scene, so they are built bottom-most first.
    for (qsizetype i = groups.size() - 1; i >= 0; --i) {
        const QJsonObject obj = groups.at(i).toObject();
        auto *group = new GroupItem(canvas, nullptr);
        const QString uuid = obj.value(QStringLiteral("uuid")).toString();
        if (!uuid.isEmpty())
            group->uuid = parsedUuid(uuid);
        const QColor color(obj.value(QStringLiteral("bg_color")).toString());
        if (color.isValid())
            group->setColor(color);
        group->setCornerRadius(obj.value(QStringLiteral("corner_radius")).toDouble(30.0));
        group->setPos(obj.value(QStringLiteral("pos_x")).toDouble(0.0), obj.value(QStringLiteral("pos_y")).toDouble(0.0));
        group->setRotation(obj.value(QStringLiteral("rotation")).toDouble(0.0));
        group->setScale(obj.value(QStringLiteral("scale")).toDouble(1.0));
        if (onGroupRead)
            onGroupRead(group);
        if (maps && !uuid.isEmpty())
            maps->groups.insert(uuid, group);
        kept.push_back({group, obj});
    }

    for (const Kept &entry : kept) {
        const QJsonArray members = entry.obj.value(QStringLiteral("member_uuids")).toArray();
        for (const QJsonValue &value : members) {
            const QString uuid = value.toString();
            if (uuid.isEmpty() || !maps)
                continue;
            QGraphicsItem *member = maps->items.value(uuid, nullptr);
            if (!member)
                member = maps->groups.value(uuid, nullptr);
            // Members are stored in group coordinates: no position change on reparenting.
            if (member && member != entry.group)
                member->setParentItem(entry.group);
        }
    }

    for (const Kept &entry : kept) {
        if (entry.obj.contains(QStringLiteral("ext_w"))) {
            entry.group->setExtent(QRectF(entry.obj.value(QStringLiteral("ext_x")).toDouble(0.0),
                                          entry.obj.value(QStringLiteral("ext_y")).toDouble(0.0),
                                          entry.obj.value(QStringLiteral("ext_w")).toDouble(0.0),
                                          entry.obj.value(QStringLiteral("ext_h")).toDouble(0.0)));
        } else {
            entry.group->relayoutNow();
        }
    }
}
