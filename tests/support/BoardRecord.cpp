/*
 * Turns a live board into one JSON record and reports where two such records differ. A record
 * joins two sources: the data the project writer captures for a save, and fields read directly
 * from the scene's items in stacking order. Stored bytes and animation frames enter as SHA-1 text,
 * which keeps failure lines short. The comparison walks both records together, building a path
 * such as items[2].rotation as it goes, and demands equal values; the view state is set aside
 * first, because its centre needs a tolerance.
 */
#include "BoardRecord.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "items/TableItem.h"
#include "project/CrvFormat.h"

#include <QCryptographicHash>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace corvana::test {

namespace {

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

QString parentGroupUuid(QGraphicsItem *item)
{
    // An item outside a group records an empty string, so joining or leaving a group shows as a
    // changed "parent".
    const GroupItem *group = GroupItem::fromItem(item->parentItem());
    return group ? uuidText(group->uuid) : QString();
}

// The properties a project stores of one item, read from the item itself.
QJsonObject itemFields(QGraphicsItem *item)
{
    QJsonObject fields{{"parent", parentGroupUuid(item)},
                       {"x", item->pos().x()},
                       {"y", item->pos().y()},
                       {"scale", item->scale()},
                       {"rotation", item->rotation()}};
    // Groups must be handled and returned here, since the code below takes the item for a
    // MovableImageItem.
    if (const GroupItem *group = GroupItem::fromItem(item)) {
        fields.insert("kind", "group");
        fields.insert("uuid", uuidText(group->uuid));
        fields.insert("color", group->color.name(QColor::HexArgb));
        fields.insert("corner_radius", group->cornerRadius);
        fields.insert("extent", QJsonArray{group->extent.x(), group->extent.y(), group->extent.width(),
                                           group->extent.height()});
        return fields;
    }
    // The cast is used without a null check: callers may pass only groups and MovableImageItems,
    // which is what recordBoard's filter lets through. A new item kind outside these two needs its
    // own branch above.
    const auto *image = dynamic_cast<const MovableImageItem *>(item);
    fields.insert("uuid", uuidText(image->uuid));
    fields.insert("opacity", item->opacity());
    fields.insert("visible", item->isVisible());
    fields.insert("flipped_h", image->flippedH);
    fields.insert("flipped_v", image->flippedV);
    // Notes, strokes, shapes and tables are MovableImageItems too, so each is tested and returned
    // before the plain image fields at the end.
    if (const auto *text = dynamic_cast<const MovableTextItem *>(item)) {
        fields.insert("kind", "text");
        fields.insert("text", text->toPlainText());
        return fields;
    }
    if (const auto *stroke = dynamic_cast<const DrawItem *>(item)) {
        fields.insert("kind", "stroke");
        QJsonArray points;
        for (const QPointF &point : stroke->points)
            points.append(QJsonArray{point.x(), point.y()});
        fields.insert("points", points);
        fields.insert("width", stroke->strokeWidth);
        fields.insert("color", stroke->color.name(QColor::HexArgb));
        fields.insert("pen_style", stroke->penStyle);
        fields.insert("cap_style", stroke->capStyle);
        return fields;
    }
    if (const auto *shape = dynamic_cast<const AnnotationItem *>(item)) {
        fields.insert("kind", "shape");
        fields.insert("type", shape->shapeType);
        fields.insert("rect", QJsonArray{shape->rect.x(), shape->rect.y(), shape->rect.width(), shape->rect.height()});
        fields.insert("line", QJsonArray{shape->p1.x(), shape->p1.y(), shape->p2.x(), shape->p2.y()});
        fields.insert("corner_radius", shape->cornerRadius);
        // The enabled flag sits beside the colour and width, so a switched-off stroke that loses
        // its colour is still noticed.
        fields.insert("stroke", QJsonArray{shape->strokeEnabled, shape->strokeColor.name(QColor::HexArgb),
                                           shape->strokeWidth});
        fields.insert("fill", QJsonArray{shape->fillEnabled, shape->fillColor.name(QColor::HexArgb)});
        fields.insert("arrows", QJsonArray{shape->arrowStart, shape->arrowEnd, shape->arrowRoundness});
        return fields;
    }
    if (const auto *table = dynamic_cast<const TableItem *>(item)) {
        fields.insert("kind", "table");
        QJsonArray widths;
        for (double width : table->columnWidths)
            widths.append(width);
        fields.insert("column_widths", widths);
        // Floors and heights are recorded separately, so a row that keeps its height but loses its
        // floor still differs.
        QJsonArray floors;
        for (double floor : table->rowFloors)
            floors.append(floor);
        fields.insert("row_floors", floors);
        QJsonArray heights;
        for (double height : table->rowHeights)
            heights.append(height);
        fields.insert("row_heights", heights);
        QJsonArray cells;
        // Cells are nested by row, then column, so a changed cell is reported with a path ending
        // in cells[1][0] for the second row's first column.
        for (int r = 0; r < table->rowCount(); ++r) {
            QJsonArray row;
            for (int c = 0; c < table->columnCount(); ++c)
                row.append(table->cellHtml(r, c));
            cells.append(row);
        }
        fields.insert("cells", cells);
        return fields;
    }
    fields.insert("kind", "image");
    fields.insert("size", QJsonArray{image->fullSize.width(), image->fullSize.height()});
    fields.insert("source_path", image->sourcePath);
    fields.insert("export_name", image->exportName);
    fields.insert("greyscale", image->greyscale);
    fields.insert("exif_orientation", image->exifOrientation);
    // An animation keeps the image fields above; inserting "kind" again replaces the value
    // "image".
    if (const auto *animation = dynamic_cast<const AnimatedImageItem *>(item)) {
        // Each frame's pixels (SHA-1 over its rows), the loop's frame ends as the item
        // plays them, the shown frame and whether it plays.
        fields.insert("kind", "animation");
        QJsonArray frames;
        for (const QImage &frame : animation->frames) {
            QCryptographicHash hash(QCryptographicHash::Sha1);
            // One common pixel format makes the hash depend on the colours and not on the format a
            // frame happens to be held in. Each pixel then takes 4 bytes, so a row 100 pixels wide
            // adds 400 bytes.
            const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
            for (int y = 0; y < rgba.height(); ++y)
                hash.addData(QByteArrayView(reinterpret_cast<const char *>(rgba.constScanLine(y)), rgba.width() * 4));
            frames.append(QString::fromLatin1(hash.result().toHex()));
        }
        fields.insert("frames", frames);
        QJsonArray ends;
        for (qint64 end : animation->frameEnds)
            ends.append(end);
        fields.insert("frame_ends", ends);
        fields.insert("current_frame", animation->currentFrame);
        fields.insert("playing", animation->isPlaying());
    }
    return fields;
}

QString describe(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Undefined: return QStringLiteral("(missing)");
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // QJsonDocument takes only an object or an array at its top, so a plain value is wrapped in an
    // array and the brackets are cut off again: true becomes [true], then true.
    default: return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }
}

void diff(const QString &path, const QJsonValue &before, const QJsonValue &after, QStringList *out)
{
    if (before.isObject() && after.isObject()) {
        const QJsonObject a = before.toObject(), b = after.toObject();
        // The keys of both sides are joined, so a key that only `after` has is reported as well.
        // Looking up an absent key yields Undefined, which differs from a stored null and prints
        // as "(missing)".
        QStringList keys = a.keys();
        for (const QString &key : b.keys()) {
            if (!a.contains(key))
                keys.append(key);
        }
        for (const QString &key : std::as_const(keys))
            diff(path.isEmpty() ? key : path + QLatin1Char('.') + key, a.value(key), b.value(key), out);
        return;
    }
    if (before.isArray() && after.isArray()) {
        const QJsonArray a = before.toArray(), b = after.toArray();
        // Entries are matched by index, and only those both sides have are compared. With 3
        // entries before and 2 after, the count gets one line and indexes 0 and 1 are compared; an
        // entry lost from the middle therefore also shows as differences in those after it.
        if (a.size() != b.size())
            out->append(QStringLiteral("%1: %2 entries, now %3").arg(path).arg(a.size()).arg(b.size()));
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i)
            diff(QStringLiteral("%1[%2]").arg(path).arg(i), a.at(i), b.at(i), out);
        return;
    }
    // Reached by plain values and by pairs of unlike type, such as an object against an array.
    // Numbers get no tolerance.
    if (before != after)
        out->append(QStringLiteral("%1: %2, now %3").arg(path, describe(before), describe(after)));
}

} // namespace

QJsonObject recordBoard(ImageCanvas *canvas)
{
    // One capture supplies all the writer's JSON, so those parts of the record describe the same
    // moment.
    const CrvSaveData data = CrvFormat::captureSaveData(canvas);
    QJsonArray images;
    for (const CrvSaveData::ImageRec &rec : data.images) {
        QJsonObject obj = rec.meta;
        obj.insert("stored_format", rec.sourceFormat);
        // Without source bytes the entry is an empty string, not the hash of empty data, which
        // keeps "nothing stored" easy to tell in a failure.
        obj.insert("stored_bytes", rec.sourceBytes.isEmpty()
                                       ? QString()
                                       : QString::fromLatin1(QCryptographicHash::hash(rec.sourceBytes,
                                                                                      QCryptographicHash::Sha1)
                                                                 .toHex()));
        images.append(obj);
    }
    QJsonArray gifs;
    for (const CrvSaveData::GifRec &rec : data.gifs) {
        QJsonObject obj = rec.meta;
        obj.insert("stored_bytes", QString::fromLatin1(QCryptographicHash::hash(gifBytes(rec), QCryptographicHash::Sha1).toHex()));
        gifs.append(obj);
    }
    QJsonArray items;
    // The array index is the stacking position, so two items that swap places differ at both
    // indexes even when neither changed otherwise.
    for (QGraphicsItem *item : sceneItemsBottomUp(canvas->scene)) {
        if (GroupItem::fromItem(item) || dynamic_cast<MovableImageItem *>(item))
            items.append(itemFields(item));
    }
    return QJsonObject{{"images", images},
                       {"gifs", gifs},
                       {"texts", data.texts},
                       {"strokes", data.strokes},
                       {"shapes", data.shapes},
                       {"tables", data.tables},
                       {"groups", data.groups},
                       {"items", items},
                       {"view", data.viewState}};
}

QStringList boardDifferences(const QJsonObject &before, const QJsonObject &after, bool withView)
{
    QStringList out;
    // Working on copies keeps the callers' records whole; the view is removed from both so that
    // the exact comparison cannot report it.
    QJsonObject a = before, b = after;
    a.remove("view");
    b.remove("view");
    diff(QString(), a, b, &out);
    if (withView) {
        const QJsonObject v = before.value("view").toObject(), w = after.value("view").toObject();
        const double zoom = v.value("zoom").toDouble();
        if (w.value("zoom").toDouble() != zoom)
            out.append(QStringLiteral("view.zoom: %1, now %2").arg(zoom).arg(w.value("zoom").toDouble()));
        for (const char *key : {"center_x", "center_y"}) {
            const double from = v.value(key).toDouble(), to = w.value(key).toDouble();
            // The scene distance times the zoom gives device pixels. At zoom 2, a centre off by
            // 0.5 scene units is 1 pixel and passes, while one off by 1 unit is 2 pixels and is
            // reported.
            if (std::abs(from - to) * zoom > 1.5)
                out.append(QStringLiteral("view.%1: %2, now %3 (zoom %4)").arg(QLatin1String(key)).arg(from).arg(to).arg(zoom));
        }
    }
    return out;
}

QJsonObject withoutPlacement(QJsonObject obj)
{
    // `obj` is the function's own copy, so the caller's object stays as it was. Removing a key
    // that is absent does nothing.
    for (const char *key : {"x", "y", "z_index", "uuid", "scale", "rotation", "opacity", "hidden"})
        obj.remove(QLatin1String(key));
    return obj;
}

QByteArray compactJson(const QJsonObject &obj)
{
    // QJsonObject keeps its keys sorted, so equal objects give equal text whatever order their
    // keys were inserted in.
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

} // namespace corvana::test
