// Board items as JSON objects: the project manifest, auto-backup snapshots and clipboard
// fragments all store items in these forms. Readers accept every missing key with its
// default and ignore keys they do not know, so older and newer files stay readable.
// Positions are in the parent's coordinates (members relative to their group).
// Writers and readers run on the GUI thread.
//
// Each item kind adds its writer and reader here as that kind joins the board.
#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include "project/ReadProblems.h"

#include <functional>
#include <vector>

class AnimatedImageItem;
class AnnotationItem;
struct DecodedAnimation;
class DrawItem;
class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class TableItem;
class QGraphicsItem;
class QGraphicsView;
class TextPreferences;

// Filled while loading: the `uuid` strings as written in the JSON (non-empty only).
struct ItemUuidMaps
{
    QHash<QString, MovableImageItem *> items;
    QHash<QString, GroupItem *> groups;
    // What the readers could not read, or read only in part.
    ReadProblems problems;
};

// A note read with a `parent_uuid`: the title to attach once every item and group is on
// the board, its host's uuid as written, and its own scale and rotation as read.
struct PendingTitle
{
    MovableTextItem *title = nullptr;
    QString parentUuid;
    double scale = 1.0;
    double rotation = 0.0;
};

// The farthest from the origin, in scene units, a stored position may lie: far beyond any
// board a person lays out, near enough that the view can still be framed on it.
inline constexpr double kMaxStoredCoordinate = 1e8;
// The largest stored scale an item or group is given.
inline constexpr double kMaxStoredScale = 1e6;
// The most points a stored stroke may have; a stroke with more is not read.
inline constexpr qint64 kMaxStoredStrokePoints = 1000000;
// Whether `value` is finite and within kMaxStoredCoordinate of the origin.
bool isStoredCoordinate(double value);
// A stored rotation within one turn (the same look: the remainder of a division by 360
// keeps its sign); 0 for a value that is not finite.
double storedRotation(double degrees);

// Gives `item` a new uuid when `uuid` (as written) is already in `maps`, counting it as a
// duplicate; otherwise enters it under `uuid`. Empty uuids are not entered.
void enterItemUuid(ItemUuidMaps *maps, const QString &uuid, MovableImageItem *item);

// ---- writers ----
// x, y, scale, rotation, z_index (the rank of the current ZIndexScope, else the z value),
// uuid, opacity, flipped_h, flipped_v, and hidden (only when not visible).
void writeItemCommon(QJsonObject &obj, const QGraphicsItem *item);
// Common keys plus w, h, source_path, export_name, greyscale, exif_orientation (when set).
// The writers add image_id and source_format.
QJsonObject writeImageItem(const MovableImageItem *item);
// The compact JSON text of writeImageItem(item) with image_id and source_format added,
// appended to `out`: byte for byte what QJsonDocument writes for that object (keys in its
// sorted order, the same number forms), without building the object. The savers use it
// for boards of many photos, where building and printing the objects would dominate.
void appendImageItemJson(QByteArray *out, const MovableImageItem *item, int imageId, const QString &sourceFormat);
// writeImageItem's keys plus current_frame (the shown frame) and is_playing. The writers
// add gif_id.
QJsonObject writeAnimatedItem(const AnimatedImageItem *item);
// Common keys plus html, text, source_path (when set), parent_uuid (for a title: its host
// image's uuid, else its host group's), title_alignment, user_positioned
// (when set), wrap_enabled, wrap_width, links_enabled and bg_color (when the note has its
// own valid background).
QJsonObject writeText(const MovableTextItem *item);
// Common keys plus stroke_width, color (#AARRGGBB), pen_style, cap_style and points (the
// item-coordinate points as [x, y] pairs, in drawing order).
QJsonObject writeStroke(const DrawItem *item);
// Common keys plus schema (2), type, rect ([x, y, w, h]), p1, p2 ([x, y]), corner_radius,
// stroke_enabled, stroke_color, stroke_width, fill_enabled, fill_color, arrow_start,
// arrow_end and arrow_roundness, and greyscale (only when set, as true). Geometry is in
// item coordinates.
QJsonObject writeShape(const AnnotationItem *item);
// Common keys plus rows, cols, column_widths, manual_row_floors (0 for an automatic row)
// and cells (rows of the cells' HTML, empty for a cell without text).
QJsonObject writeTable(const TableItem *item);
// uuid, bg_color, corner_radius, pos_x, pos_y, rotation, scale, ext_*, member_uuids.
QJsonObject writeGroup(const GroupItem *group);
// writeGroup of every group on the board, topmost first.
QJsonArray groupsToJson(ImageCanvas *canvas);

// The z value as JSON: an integer when it is integral and below 2147483647 in magnitude.
QJsonValue zIndexValue(double z);

// ---- readers ----
// Fields of a wrong type, numbers that are not finite, positions beyond
// kMaxStoredCoordinate and scales not in (0, kMaxStoredScale] take their default and are
// counted in `problems` (may be null); rotations are kept within one turn.
void readItemCommon(QGraphicsItem *item, const QJsonObject &obj, int defaultZ, ReadProblems *problems = nullptr);
// readItemCommon (default z 0), then the still-image keys, on an item a loader built
// from the stored bytes.
void readImageItemExtras(MovableImageItem *item, const QJsonObject &obj, ReadProblems *problems = nullptr);
// exif_orientation, default false (loaders read it first to decode the bytes upright).
bool readExifFlag(const QJsonObject &obj);
// The format of the stored bytes: source_format, "png" when missing or empty.
QString readSourceFormat(const QJsonObject &obj);
// A new animated item decoded from `bytes` (the stored animation: the file's own bytes or
// a frame blob), then readImageItemExtras, and its playback from is_playing and
// current_frame: paused on that frame, playing on from its start when is_playing. Bytes
// that do not decode give an item without frames that keeps them for saving. Decodes on
// the calling (GUI) thread. Never null; the caller owns the item.
AnimatedImageItem *readAnimatedItem(const QByteArray &bytes, const QJsonObject &obj, ReadProblems *problems = nullptr);
// The same of frames already decoded from `bytes` (decodeAnimation on a worker).
AnimatedImageItem *readAnimatedItem(DecodedAnimation &&decoded, const QByteArray &bytes, const QJsonObject &obj,
                                    ReadProblems *problems = nullptr);
// A new note from its object: the content (`html` with its formats, else `text` as plain
// text; a text too long to lay out whole is shown in part from `text`), readItemCommon
// with default z 1000000, then source_path,
// title_alignment, user_positioned, wrap_width, wrap_enabled, links_enabled, bg_color.
// `prefs` (may be null) are the board's text preferences the note takes before its text
// is set, as an imported note does. Never null; the caller owns the item.
MovableTextItem *readText(const QJsonObject &obj, TextPreferences *prefs, ReadProblems *problems = nullptr);
// A new stroke from its object, or null when `points` holds no [x, y] pair of numbers
// (other entries are skipped and counted). Width 2, colour #ff000000, pen style 1 and cap
// style 32 by default; a width that is not positive, a colour that does not parse and a
// style Qt does not define take the default and are counted. readItemCommon with default
// z 0 comes last. The caller owns the item.
DrawItem *readStroke(const QJsonObject &obj, ReadProblems *problems = nullptr);
// A new shape from its object: the type (through shapeTypeFromInt), then rect (only an
// array of exactly four numbers), p1 and p2 (only together, each exactly two numbers),
// the style keys, readItemCommon with default z 0 last. Missing keys keep the shape's
// defaults; malformed ones do too and are counted. Never null; the caller owns the item.
AnnotationItem *readShape(const QJsonObject &obj, ReadProblems *problems = nullptr);
// The most cells a stored table may have; a larger one is not built.
constexpr qint64 kMaxStoredTableCells = 1000000;
// A new table from its object, or null when rows or cols is below 1 or the grid would
// hold more than kMaxStoredTableCells cells (with a warning in the log). Widths and
// floors where present (entries that are no numbers are skipped and counted), each
// non-empty cell string as the HTML of that cell, readItemCommon with default z 0 last.
// The caller owns the item.
TableItem *readTable(const QJsonObject &obj, ReadProblems *problems = nullptr);
// Builds a note from every object of `texts` in array order, hands each to onItemRead
// (which puts it on the board) and enters its non-empty uuid in the item map (a uuid
// already taken is replaced). Entries that are no objects are skipped and counted.
void readOverlayItems(const QJsonArray &texts, TextPreferences *prefs, ItemUuidMaps *maps,
                      const std::function<void(MovableImageItem *)> &onItemRead);
// The same for the arrays texts, strokes and shapes, in that order. A stroke without
// points makes no item (nothing is handed on) and is counted.
void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      TextPreferences *prefs, ItemUuidMaps *maps,
                      const std::function<void(MovableImageItem *)> &onItemRead);
// The same, collecting in `titles` (may be null) every note that names a host.
void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      TextPreferences *prefs, ItemUuidMaps *maps, std::vector<PendingTitle> *titles,
                      const std::function<void(MovableImageItem *)> &onItemRead);
// The same for texts, strokes, shapes and tables, in that order. A table that makes no
// item (see readTable) is counted; the other entries still load.
void readOverlayItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      const QJsonArray &tables, TextPreferences *prefs, ItemUuidMaps *maps,
                      std::vector<PendingTitle> *titles, const std::function<void(MovableImageItem *)> &onItemRead);
// Attaches each pending title to its host, looked up among the items first, then among
// the groups; a title whose host is not found stays a free note. With `legacy` (a file
// without `companion_titles`) a title attached to an item first gets the host's scale
// times its own and the host's rotation plus its own. A host that is a note is refused
// and counted in `problems` (may be null).
void relinkCompanionTitles(const std::vector<PendingTitle> &titles, const ItemUuidMaps &maps, bool legacy,
                           ReadProblems *problems = nullptr);
// Builds the groups, hands each to onGroupRead (which puts it on the board) bottom-most
// first so that overlapping sibling groups keep their stacking order, enters them in the
// group map, reparents members named by member_uuids (items first, then groups; an item
// already in a group and a group that would hold itself are refused and counted), and sets
// each extent (stored, or computed from the members when the object has no ext_w).
void readGroups(const QJsonArray &groups, QGraphicsView *view, ItemUuidMaps *maps,
                const std::function<void(GroupItem *)> &onGroupRead);
