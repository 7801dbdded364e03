#include "project/ItemJson.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "items/TableItem.h"
#include "project/ZIndexScope.h"
#include "transfer/DecodeBudget.h"

#include <QJsonDocument>
#include <QLocale>
#include <QTextDocumentFragment>
#include <QUuid>

#include <charconv>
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

// Field readers that take the default for a missing or null value and count a value
// of another type, or a number that is not finite, as a problem.
double numberField(const QJsonObject &obj, QLatin1String key, double fallback, ReadProblems *problems)
{
    const QJsonValue value = obj.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.isDouble() && std::isfinite(value.toDouble()))
        return value.toDouble();
    if (problems)
        ++problems->wrongTypes;
    return fallback;
}

bool boolField(const QJsonObject &obj, QLatin1String key, bool fallback, ReadProblems *problems)
{
    const QJsonValue value = obj.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.isBool())
        return value.toBool();
    if (problems)
        ++problems->wrongTypes;
    return fallback;
}

QString stringField(const QJsonObject &obj, QLatin1String key, const QString &fallback, ReadProblems *problems)
{
    const QJsonValue value = obj.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.isString())
        return value.toString();
    if (problems)
        ++problems->wrongTypes;
    return fallback;
}

// A position coordinate: beyond kMaxStoredCoordinate from the origin it counts as a
// problem and gives 0 (a view framed on such an item would show nothing).
double coordinateField(const QJsonObject &obj, QLatin1String key, ReadProblems *problems)
{
    const double value = numberField(obj, key, 0.0, problems);
    if (isStoredCoordinate(value))
        return value;
    if (problems)
        ++problems->wrongTypes;
    return 0.0;
}

// The "scale" field: one that is not positive, or beyond kMaxStoredScale, counts as a
// problem and gives 1.
double scaleField(const QJsonObject &obj, ReadProblems *problems)
{
    const double scale = numberField(obj, QLatin1String("scale"), 1.0, problems);
    if (scale > 0.0 && scale <= kMaxStoredScale)
        return scale;
    if (problems)
        ++problems->wrongTypes;
    return 1.0;
}

// An integer field: a number that is not a whole value within int range (a cast of such a
// double would be undefined), or that `isValid` rejects, counts as a problem and gives the
// default.
int intField(const QJsonObject &obj, QLatin1String key, int fallback, ReadProblems *problems,
             bool (*isValid)(int) = nullptr)
{
    const double value = numberField(obj, key, fallback, problems);
    if (std::trunc(value) == value && value >= -2147483648.0 && value <= 2147483647.0
        && (!isValid || isValid(static_cast<int>(value))))
        return static_cast<int>(value);
    if (problems)
        ++problems->wrongTypes;
    return fallback;
}

// A colour field: a string that names no colour counts as a problem and gives the default.
QColor colorField(const QJsonObject &obj, QLatin1String key, const QColor &fallback, ReadProblems *problems)
{
    const QString text = stringField(obj, key, QString(), problems);
    if (text.isEmpty())
        return fallback;
    const QColor color(text);
    if (color.isValid())
        return color;
    if (problems)
        ++problems->wrongTypes;
    return fallback;
}

// An array of exactly `count` numbers, or false.
bool numbersArray(const QJsonValue &value, int count, double *out)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    if (array.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        if (!array.at(i).isDouble() || !std::isfinite(array.at(i).toDouble()))
            return false;
        out[i] = array.at(i).toDouble();
    }
    return true;
}

QJsonArray pointArray(const QPointF &point)
{
    return QJsonArray{point.x(), point.y()};
}

// Styles Qt draws with: a stored number outside them would reach QPen as an undefined
// enumeration value. Custom dashes need a pattern that is not stored, so they are out too.
bool isStoredPenStyle(int style)
{
    return style >= Qt::NoPen && style <= Qt::DashDotDotLine;
}

bool isStoredCapStyle(int cap)
{
    return cap == Qt::FlatCap || cap == Qt::SquareCap || cap == Qt::RoundCap;
}

bool isStoredArrowhead(int style)
{
    return style >= AnnotationItem::ArrowNone && style <= AnnotationItem::ArrowFilled;
}

} // namespace

bool isStoredCoordinate(double value)
{
    return std::isfinite(value) && std::fabs(value) <= kMaxStoredCoordinate;
}

double storedRotation(double degrees)
{
    return std::isfinite(degrees) ? std::fmod(degrees, 360.0) : 0.0;
}

void enterItemUuid(ItemUuidMaps *maps, const QString &uuid, MovableImageItem *item)
{
    if (!maps || uuid.isEmpty() || !item)
        return;
    if (maps->items.contains(uuid) || maps->groups.contains(uuid)) {
        // Two items with one id would share one stored row and one metadata row.
        ++maps->problems.duplicateUuids;
        item->uuid = QUuid::createUuid();
        return;
    }
    maps->items.insert(uuid, item);
}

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

QJsonObject writeAnimatedItem(const AnimatedImageItem *item)
{
    QJsonObject obj = writeImageItem(item);
    obj.insert(QStringLiteral("current_frame"), item->currentFrame);
    obj.insert(QStringLiteral("is_playing"), item->isPlaying());
    return obj;
}

namespace {

// Pieces of JSON text in exactly the forms QJsonDocument prints them (compact).

void appendJsonInteger(QByteArray *out, qint64 value)
{
    char buffer[24];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    out->append(buffer, end.ptr - buffer);
}

// A JSON value made from a double holds an integer when the double is integral and
// within the 53 bits a double holds exactly; it prints as that integer. Other finite
// values print in their shortest form, others as null.
void appendJsonDouble(QByteArray *out, double value)
{
    constexpr double kExactIntegers = 9007199254740992.0; // 2^53
    if (!std::isfinite(value))
        out->append("null");
    else if (std::trunc(value) == value && std::fabs(value) <= kExactIntegers)
        appendJsonInteger(out, static_cast<qint64>(value));
    else
        out->append(QByteArray::number(value, 'g', QLocale::FloatingPointShortest));
}

void appendJsonBool(QByteArray *out, bool value)
{
    out->append(value ? "true" : "false");
}

void appendJsonString(QByteArray *out, const QString &text)
{
    // Printable ASCII goes as it is, with quotes and backslashes escaped; anything else
    // (control characters, non-ASCII, broken surrogates) is left to Qt's own writer.
    bool plain = true;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u > 0x7e) {
            plain = false;
            break;
        }
    }
    if (!plain) {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        out->append(array.constData() + 1, array.size() - 2); // without [ and ]
        return;
    }
    out->append('"');
    for (const QChar c : text) {
        const char ascii = char(c.unicode());
        if (ascii == '"' || ascii == '\\')
            out->append('\\');
        out->append(ascii);
    }
    out->append('"');
}

} // namespace

void appendImageItemJson(QByteArray *out, const MovableImageItem *item, int imageId, const QString &sourceFormat)
{
    // The keys of writeItemCommon and writeImageItem plus image_id and source_format, in
    // the sorted order QJsonObject keeps them.
    out->append('{');
    if (item->exifOrientation)
        out->append("\"exif_orientation\":true,");
    out->append("\"export_name\":");
    appendJsonString(out, item->exportName);
    out->append(",\"flipped_h\":");
    appendJsonBool(out, item->flippedH);
    out->append(",\"flipped_v\":");
    appendJsonBool(out, item->flippedV);
    out->append(",\"greyscale\":");
    appendJsonBool(out, item->greyscale);
    out->append(",\"h\":");
    appendJsonInteger(out, item->fullSize.height());
    if (!item->isVisible())
        out->append(",\"hidden\":true");
    out->append(",\"image_id\":");
    appendJsonInteger(out, imageId);
    out->append(",\"opacity\":");
    appendJsonDouble(out, item->opacity());
    out->append(",\"rotation\":");
    appendJsonDouble(out, item->rotation());
    out->append(",\"scale\":");
    appendJsonDouble(out, item->scale());
    out->append(",\"source_format\":");
    appendJsonString(out, sourceFormat);
    out->append(",\"source_path\":");
    appendJsonString(out, item->sourcePath);
    out->append(",\"uuid\":\"");
    out->append(item->uuid.toByteArray(QUuid::WithoutBraces));
    out->append("\",\"w\":");
    appendJsonInteger(out, item->fullSize.width());
    out->append(",\"x\":");
    appendJsonDouble(out, item->pos().x());
    out->append(",\"y\":");
    appendJsonDouble(out, item->pos().y());
    out->append(",\"z_index\":");
    int rank = 0;
    const ZIndexScope *scope = ZIndexScope::current();
    if (scope && scope->rankOf(item, &rank))
        appendJsonInteger(out, rank);
    else
        appendJsonDouble(out, item->zValue()); // prints as zIndexValue's value does
    out->append('}');
}

QJsonObject writeText(const MovableTextItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    // A note showing only the beginning of a long text stores the whole text, and no
    // HTML of the part it shows.
    const bool shortened = !item->heldText.isNull();
    obj.insert(QStringLiteral("html"), shortened ? QString() : item->toHtml());
    obj.insert(QStringLiteral("text"), item->wholeText());
    if (!item->sourcePath.isEmpty())
        obj.insert(QStringLiteral("source_path"), item->sourcePath);
    // A title names its host: the image it sits above, else its group.
    if (item->isTitle && item->host) {
        if (const auto *image = dynamic_cast<const MovableImageItem *>(item->host))
            obj.insert(QStringLiteral("parent_uuid"), uuidText(image->uuid));
        else if (const GroupItem *group = GroupItem::fromItem(item->host))
            obj.insert(QStringLiteral("parent_uuid"), uuidText(group->uuid));
    }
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

QJsonObject writeStroke(const DrawItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    obj.insert(QStringLiteral("stroke_width"), item->strokeWidth);
    obj.insert(QStringLiteral("color"), item->color.name(QColor::HexArgb));
    obj.insert(QStringLiteral("pen_style"), item->penStyle);
    obj.insert(QStringLiteral("cap_style"), item->capStyle);
    QJsonArray points;
    for (const QPointF &point : item->points)
        points.append(pointArray(point));
    obj.insert(QStringLiteral("points"), points);
    return obj;
}

QJsonObject writeShape(const AnnotationItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    obj.insert(QStringLiteral("schema"), 2);
    obj.insert(QStringLiteral("type"), item->shapeType);
    const QRectF &rect = item->rect;
    obj.insert(QStringLiteral("rect"), QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
    obj.insert(QStringLiteral("p1"), pointArray(item->p1));
    obj.insert(QStringLiteral("p2"), pointArray(item->p2));
    obj.insert(QStringLiteral("corner_radius"), item->cornerRadius);
    obj.insert(QStringLiteral("stroke_enabled"), item->strokeEnabled);
    obj.insert(QStringLiteral("stroke_color"), item->strokeColor.name(QColor::HexArgb));
    obj.insert(QStringLiteral("stroke_width"), item->strokeWidth);
    obj.insert(QStringLiteral("fill_enabled"), item->fillEnabled);
    obj.insert(QStringLiteral("fill_color"), item->fillColor.name(QColor::HexArgb));
    obj.insert(QStringLiteral("arrow_start"), item->arrowStart);
    obj.insert(QStringLiteral("arrow_end"), item->arrowEnd);
    obj.insert(QStringLiteral("arrow_roundness"), item->arrowRoundness);
    // A shape greyed on the board stays grey when reopened (written only when set).
    if (item->greyscale)
        obj.insert(QStringLiteral("greyscale"), true);
    return obj;
}

QJsonObject writeTable(const TableItem *item)
{
    QJsonObject obj;
    writeItemCommon(obj, item);
    const int rows = item->rowCount();
    const int cols = item->columnCount();
    obj.insert(QStringLiteral("rows"), rows);
    obj.insert(QStringLiteral("cols"), cols);
    QJsonArray widths;
    for (double width : item->columnWidths)
        widths.append(width);
    obj.insert(QStringLiteral("column_widths"), widths);
    QJsonArray floors;
    for (double floor : item->rowFloors)
        floors.append(floor);
    obj.insert(QStringLiteral("manual_row_floors"), floors);
    QJsonArray cells;
    for (int r = 0; r < rows; ++r) {
        QJsonArray row;
        for (int c = 0; c < cols; ++c)
            row.append(item->cellHtml(r, c));
        cells.append(row);
    }
    obj.insert(QStringLiteral("cells"), cells);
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

void readItemCommon(QGraphicsItem *item, const QJsonObject &obj, int defaultZ, ReadProblems *problems)
{
    if (!item)
        return;
    item->setPos(coordinateField(obj, QLatin1String("x"), problems), coordinateField(obj, QLatin1String("y"), problems));
    item->setScale(scaleField(obj, problems));
    item->setRotation(storedRotation(numberField(obj, QLatin1String("rotation"), 0.0, problems)));
    item->setZValue(numberField(obj, QLatin1String("z_index"), defaultZ, problems));
    item->setOpacity(numberField(obj, QLatin1String("opacity"), 1.0, problems));
    if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
        const QString uuid = stringField(obj, QLatin1String("uuid"), QString(), problems);
        if (!uuid.isEmpty())
            image->uuid = parsedUuid(uuid);
        image->setFlippedH(boolField(obj, QLatin1String("flipped_h"), false, problems));
        image->setFlippedV(boolField(obj, QLatin1String("flipped_v"), false, problems));
    }
    if (boolField(obj, QLatin1String("hidden"), false, problems))
        item->setVisible(false);
}

void readImageItemExtras(MovableImageItem *item, const QJsonObject &obj, ReadProblems *problems)
{
    if (!item)
        return;
    readItemCommon(item, obj, 0, problems);
    item->sourcePath = stringField(obj, QLatin1String("source_path"), QString(), problems);
    item->exportName = stringField(obj, QLatin1String("export_name"), QString(), problems);
    if (boolField(obj, QLatin1String("greyscale"), false, problems))
        item->setGreyscale(true);
    item->exifOrientation = boolField(obj, QLatin1String("exif_orientation"), false, problems);
}

AnimatedImageItem *readAnimatedItem(const QByteArray &bytes, const QJsonObject &obj, ReadProblems *problems)
{
    DecodeBudget budget;
    return readAnimatedItem(decodeAnimation(bytes, &budget), bytes, obj, problems);
}

AnimatedImageItem *readAnimatedItem(DecodedAnimation &&decoded, const QByteArray &bytes, const QJsonObject &obj,
                                    ReadProblems *problems)
{
    // The item starts playing once decoded; the stored state decides.
    auto *item = new AnimatedImageItem(std::move(decoded), bytes);
    readImageItemExtras(item, obj, problems);
    const bool playing = boolField(obj, QLatin1String("is_playing"), false, problems);
    item->pause();
    item->setCurrentFrame(intField(obj, QLatin1String("current_frame"), 0, problems));
    if (playing)
        item->play();
    return item;
}

MovableTextItem *readText(const QJsonObject &obj, TextPreferences *prefs, ReadProblems *problems)
{
    auto *item = new MovableTextItem(QString());
    if (prefs)
        item->setTextPreferences(prefs);
    // The HTML is the note's content with its formats; the plain text serves files that
    // carry no HTML. The note's own document parses the HTML, and it loads no resource a
    // file names (only inline data), so a note cannot make the load read the disk.
    const QString text = stringField(obj, QLatin1String("text"), QString(), problems);
    const QString html = stringField(obj, QLatin1String("html"), QString(), problems);
    if (text.toUtf8().size() > MovableTextItem::kMaxLaidOutTextBytes) {
        // A text beyond what is laid out on the GUI thread shows its beginning and is
        // kept whole for saving (such a note is stored without HTML).
        item->setLongPlainText(text);
    } else if (html.size() > 8 * MovableTextItem::kMaxLaidOutTextBytes) {
        // HTML far beyond its plain text (formats around every character, or a text
        // missing) would be parsed and laid out on the GUI thread: its text stands in, or,
        // without one, the HTML's own characters, shown in part.
        item->setLongPlainText(text.isEmpty() ? html : text);
    } else if (!html.isEmpty()) {
        item->setHtml(html);
    } else {
        item->setPlainText(text);
    }
    readItemCommon(item, obj, 1000000, problems);
    item->sourcePath = stringField(obj, QLatin1String("source_path"), QString(), problems);
    item->titleAlignment = stringField(obj, QLatin1String("title_alignment"), QStringLiteral("center"), problems);
    item->userPositioned = boolField(obj, QLatin1String("user_positioned"), false, problems);
    const double wrapWidth = numberField(obj, QLatin1String("wrap_width"), 0.0, problems);
    if (wrapWidth > 0)
        item->setWrapWidth(wrapWidth);
    if (boolField(obj, QLatin1String("wrap_enabled"), false, problems))
        item->setWrapEnabled(true);
    // Links off is a visible change of the note: the links lose their colour and it is
    // rastered again.
    item->setLinksEnabled(boolField(obj, QLatin1String("links_enabled"), true, problems));
    const QColor background = colorField(obj, QLatin1String("bg_color"), QColor(), problems);
    if (background.isValid())
        item->setBackgroundColor(background);
    return item;
}

DrawItem *readStroke(const QJsonObject &obj, ReadProblems *problems)
{
    // The points first: a stroke without any is no item at all.
    QList<QPointF> points;
    const QJsonValue stored = obj.value(QStringLiteral("points"));
    if (!stored.isUndefined() && !stored.isNull() && !stored.isArray() && problems)
        ++problems->wrongTypes;
    const QJsonArray array = stored.toArray();
    // More points than any hand draws: such a stroke would be drawn anew on every frame.
    if (array.size() > kMaxStoredStrokePoints) {
        qWarning("A stroke of %lld points was not loaded: at most %lld points are read", qint64(array.size()),
                 kMaxStoredStrokePoints);
        return nullptr;
    }
    points.reserve(array.size());
    for (const QJsonValue &value : array) {
        double xy[2];
        if (numbersArray(value, 2, xy)) {
            points.append(QPointF(xy[0], xy[1]));
        } else if (problems) {
            ++problems->wrongTypes;
        }
    }
    if (points.isEmpty())
        return nullptr;

    double width = numberField(obj, QLatin1String("stroke_width"), 2.0, problems);
    if (width <= 0) {
        if (problems)
            ++problems->wrongTypes;
        width = 2.0;
    }
    const QColor color = colorField(obj, QLatin1String("color"), QColor(0, 0, 0, 255), problems);
    const int penStyle = intField(obj, QLatin1String("pen_style"), Qt::SolidLine, problems, isStoredPenStyle);
    const int capStyle = intField(obj, QLatin1String("cap_style"), Qt::RoundCap, problems, isStoredCapStyle);
    auto *item = new DrawItem(width, color, penStyle, capStyle);
    item->setPoints(points);
    readItemCommon(item, obj, 0, problems);
    return item;
}

AnnotationItem *readShape(const QJsonObject &obj, ReadProblems *problems)
{
    auto *item = new AnnotationItem(shapeTypeFromInt(intField(obj, QLatin1String("type"), 0, problems)));
    // Geometry goes in only when whole: three numbers of a rectangle, or one end of a
    // line, would make a shape nobody drew.
    const QJsonValue rect = obj.value(QStringLiteral("rect"));
    double r[4];
    if (numbersArray(rect, 4, r))
        item->setRect(QRectF(r[0], r[1], r[2], r[3]));
    else if (!rect.isUndefined() && problems)
        ++problems->wrongTypes;
    const QJsonValue p1 = obj.value(QStringLiteral("p1"));
    const QJsonValue p2 = obj.value(QStringLiteral("p2"));
    double a[2];
    double b[2];
    const bool hasP1 = numbersArray(p1, 2, a);
    const bool hasP2 = numbersArray(p2, 2, b);
    if (hasP1 && hasP2)
        item->setLine(QPointF(a[0], a[1]), QPointF(b[0], b[1]));
    else if ((!p1.isUndefined() || !p2.isUndefined()) && problems)
        ++problems->wrongTypes;

    item->setCornerRadius(numberField(obj, QLatin1String("corner_radius"), 0.0, problems));
    item->setStrokeEnabled(boolField(obj, QLatin1String("stroke_enabled"), true, problems));
    item->setStrokeColor(colorField(obj, QLatin1String("stroke_color"), QColor(255, 255, 255, 255), problems));
    item->setStrokeWidth(numberField(obj, QLatin1String("stroke_width"), 2.0, problems));
    item->setFillEnabled(boolField(obj, QLatin1String("fill_enabled"), true, problems));
    item->setFillColor(colorField(obj, QLatin1String("fill_color"), QColor(128, 128, 128, 160), problems));
    item->setArrowStart(intField(obj, QLatin1String("arrow_start"), AnnotationItem::ArrowNone, problems,
                                 isStoredArrowhead));
    item->setArrowEnd(intField(obj, QLatin1String("arrow_end"), AnnotationItem::ArrowNone, problems,
                               isStoredArrowhead));
    item->setArrowRoundness(numberField(obj, QLatin1String("arrow_roundness"), 0.0, problems));
    if (boolField(obj, QLatin1String("greyscale"), false, problems))
        item->setGreyscale(true);
    readItemCommon(item, obj, 0, problems);
    return item;
}

TableItem *readTable(const QJsonObject &obj, ReadProblems *problems)
{
    // The grid's size first: without a row or a column there is no table. The product
    // is taken in 64 bits, so a damaged or hostile file cannot overflow it into a small
    // number and have the board build millions of cells.
    const auto gridCount = [&](QLatin1String key) -> qint64 {
        const double value = numberField(obj, key, 0.0, problems);
        if (std::trunc(value) != value) {
            if (problems)
                ++problems->wrongTypes;
            return 0;
        }
        return value < 1 ? 0 : value > double(kMaxStoredTableCells) ? kMaxStoredTableCells + 1 : qint64(value);
    };
    const qint64 rows = gridCount(QLatin1String("rows"));
    const qint64 cols = gridCount(QLatin1String("cols"));
    if (rows < 1 || cols < 1)
        return nullptr;
    if (rows * cols > kMaxStoredTableCells) {
        qWarning("A table of %s x %s cells was not loaded: at most %lld cells are read",
                 qPrintable(obj.value(QStringLiteral("rows")).toVariant().toString()),
                 qPrintable(obj.value(QStringLiteral("cols")).toVariant().toString()), kMaxStoredTableCells);
        return nullptr;
    }

    auto *item = new TableItem(int(rows), int(cols));
    const auto arrayField = [&](QLatin1String key) {
        const QJsonValue value = obj.value(key);
        if (!value.isUndefined() && !value.isNull() && !value.isArray() && problems)
            ++problems->wrongTypes;
        return value.toArray();
    };
    const QJsonArray widths = arrayField(QLatin1String("column_widths"));
    for (qsizetype c = 0; c < std::min<qsizetype>(cols, widths.size()); ++c) {
        const QJsonValue width = widths.at(c);
        if (width.isDouble())
            item->setColumnWidth(int(c), width.toDouble());
        else if (problems)
            ++problems->wrongTypes;
    }
    const QJsonArray floors = arrayField(QLatin1String("manual_row_floors"));
    for (qsizetype r = 0; r < std::min<qsizetype>(rows, floors.size()); ++r) {
        const QJsonValue floor = floors.at(r);
        if (!floor.isDouble()) {
            if (problems)
                ++problems->wrongTypes;
        } else if (floor.toDouble() > 0) {
            item->setManualRowFloor(int(r), floor.toDouble());
        }
    }
    const QJsonArray cells = arrayField(QLatin1String("cells"));
    for (qsizetype r = 0; r < std::min<qsizetype>(rows, cells.size()); ++r) {
        if (!cells.at(r).isArray()) {
            if (problems)
                ++problems->wrongTypes;
            continue;
        }
        const QJsonArray row = cells.at(r).toArray();
        for (qsizetype c = 0; c < std::min<qsizetype>(cols, row.size()); ++c) {
            const QJsonValue html = row.at(c);
            if (!html.isString()) {
                if (problems)
                    ++problems->wrongTypes;
                continue;
            }
            if (html.toString().isEmpty())
                continue;
            // A safe document: stored HTML may name any file, which it never opens. The
            // HTML goes in as stored, so a save of the loaded board writes it unchanged.
            item->cellDocument(int(r), int(c))->setHtml(html.toString());
        }
    }
    item->refreshLayout();
    readItemCommon(item, obj, 0, problems);
    return item;
}

void readOverlayItems(const QJsonArray &texts, TextPreferences *prefs, ItemUuidMaps *maps,
                      const std::function<void(MovableImageItem *)> &onItemRead)
{
    readOverlayItems(texts, QJsonArray(), QJsonArray(), prefs, maps, nullptr, onItemRead);
}

void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      TextPreferences *prefs, ItemUuidMaps *maps,
                      const std::function<void(MovableImageItem *)> &onItemRead)
{
    readOverlayItems(texts, strokes, shapes, prefs, maps, nullptr, onItemRead);
}

void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      TextPreferences *prefs, ItemUuidMaps *maps, std::vector<PendingTitle> *titles,
                      const std::function<void(MovableImageItem *)> &onItemRead)
{
    readOverlayItems(texts, strokes, shapes, QJsonArray(), prefs, maps, titles, onItemRead);
}

void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      const QJsonArray &tables, TextPreferences *prefs, ItemUuidMaps *maps,
                      std::vector<PendingTitle> *titles, const std::function<void(MovableImageItem *)> &onItemRead)
{
    ReadProblems *problems = maps ? &maps->problems : nullptr;
    for (const QJsonValue &value : texts) {
        if (!value.isObject()) {
            if (problems)
                ++problems->notes;
            continue;
        }
        const QJsonObject obj = value.toObject();
        MovableTextItem *item = readText(obj, prefs, problems);
        // A title is attached to its host once every item and group is built. Its own
        // scale and rotation as read count relative to the host in files of old.
        const QString parentUuid = stringField(obj, QLatin1String("parent_uuid"), QString(), problems);
        if (titles && !parentUuid.isEmpty())
            titles->push_back(PendingTitle{item, parentUuid, item->scale(), item->rotation()});
        // Before the item is registered: its metadata row goes by its uuid.
        enterItemUuid(maps, obj.value(QStringLiteral("uuid")).toString(), item);
        if (onItemRead)
            onItemRead(item);
    }
    const auto readEach = [&](const QJsonArray &array, int ReadProblems::*count,
                              const std::function<MovableImageItem *(const QJsonObject &)> &read) {
        for (const QJsonValue &value : array) {
            MovableImageItem *item = value.isObject() ? read(value.toObject()) : nullptr;
            if (!item) {
                if (problems)
                    ++(problems->*count);
                continue;
            }
            enterItemUuid(maps, value.toObject().value(QStringLiteral("uuid")).toString(), item);
            if (onItemRead)
                onItemRead(item);
        }
    };
    readEach(strokes, &ReadProblems::strokes, [problems](const QJsonObject &obj) -> MovableImageItem * {
        return readStroke(obj, problems);
    });
    readEach(shapes, &ReadProblems::shapes, [problems](const QJsonObject &obj) -> MovableImageItem * {
        return readShape(obj, problems);
    });
    // A table without rows or columns, or too large to build, is left out; the rest of
    // the board still loads.
    readEach(tables, &ReadProblems::tables, [problems](const QJsonObject &obj) -> MovableImageItem * {
        return readTable(obj, problems);
    });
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

namespace {

// True when `group` is `member` or lies inside it: making `member` a child of `group`
// would then close a loop of parents.
bool wouldNestInItself(const QGraphicsItem *group, const QGraphicsItem *member)
{
    for (const QGraphicsItem *at = group; at; at = at->parentItem()) {
        if (at == member)
            return true;
    }
    return false;
}

} // namespace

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
    ReadProblems *problems = maps ? &maps->problems : nullptr;
    for (qsizetype i = groups.size() - 1; i >= 0; --i) {
        if (!groups.at(i).isObject()) {
            if (problems)
                ++problems->groups;
            continue;
        }
        const QJsonObject obj = groups.at(i).toObject();
        auto *group = new GroupItem(canvas, nullptr);
        QString uuid = stringField(obj, QLatin1String("uuid"), QString(), problems);
        if (maps && !uuid.isEmpty() && (maps->groups.contains(uuid) || maps->items.contains(uuid))) {
            ++maps->problems.duplicateUuids;
            uuid.clear(); // keeps the new uuid the group was made with
        }
        if (!uuid.isEmpty())
            group->uuid = parsedUuid(uuid);
        const QColor color(stringField(obj, QLatin1String("bg_color"), QString(), problems));
        if (color.isValid())
            group->setColor(color);
        group->setCornerRadius(numberField(obj, QLatin1String("corner_radius"), 30.0, problems));
        group->setPos(coordinateField(obj, QLatin1String("pos_x"), problems),
                      coordinateField(obj, QLatin1String("pos_y"), problems));
        group->setRotation(storedRotation(numberField(obj, QLatin1String("rotation"), 0.0, problems)));
        group->setScale(scaleField(obj, problems));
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
            // A damaged or hostile file may name an item in two groups or make groups
            // hold each other: such membership is refused and the item stays where it is.
            if (!member || member == entry.group || member->parentItem()
                || wouldNestInItself(entry.group, member)) {
                if (member && maps)
                    ++maps->problems.memberships;
                continue;
            }
            member->setParentItem(entry.group);
        }
    }

    for (const Kept &entry : kept) {
        if (entry.obj.contains(QStringLiteral("ext_w"))) {
            entry.group->setExtent(QRectF(numberField(entry.obj, QLatin1String("ext_x"), 0.0, problems),
                                          numberField(entry.obj, QLatin1String("ext_y"), 0.0, problems),
                                          numberField(entry.obj, QLatin1String("ext_w"), 0.0, problems),
                                          numberField(entry.obj, QLatin1String("ext_h"), 0.0, problems)));
        } else {
            entry.group->relayoutNow();
        }
    }
}

void relinkCompanionTitles(const std::vector<PendingTitle> &titles, const ItemUuidMaps &maps, bool legacy,
                           ReadProblems *problems)
{
    for (const PendingTitle &pending : titles) {
        MovableTextItem *title = pending.title;
        if (!title)
            continue;
        if (MovableImageItem *host = maps.items.value(pending.parentUuid, nullptr)) {
            // Only the program's own kinds of host: a note is never the host of a title,
            // and a title of itself or of another title would follow in a circle.
            if (host->isTextItem()) {
                if (problems)
                    ++problems->wrongTypes;
                continue;
            }
            if (legacy) {
                title->setScale(host->scale() * pending.scale);
                title->setRotation(host->rotation() + pending.rotation);
            }
            title->attachTo(host);
        } else if (GroupItem *group = maps.groups.value(pending.parentUuid, nullptr)) {
            title->attachToGroup(group);
        }
        // A host that is not on the board leaves a free note where it was stored.
    }
}
