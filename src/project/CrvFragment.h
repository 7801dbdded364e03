// The board's own clipboard and drag format: selected items as one CBOR document under
// "application/x-corvana-items-v2", carrying the same JSON objects as the project file
// plus the images' encoded bytes, so that items travel between windows and processes with
// their groups and original bytes.
//
// Wire format: a CBOR map with, in this order, "v" (2), "app" ("Corvana"), "appVersion",
// "instance" (tag 37 UUID), "generation", "center" ([x, y]), "images" (maps of "id",
// "bytes", "format", "meta"), "gifs" (maps of "id", "bytes", "meta"), and "texts",
// "strokes", "shapes", "tables", "groups" (compact JSON arrays as byte strings). A top-level
// item's "x"/"y" (a group's "pos_x"/"pos_y") hold its scene position; members of a group
// keep positions relative to it. A document is at most kMaxFragmentBytes.
#pragma once

#include "project/CrvSaveData.h"
#include "project/ReadProblems.h"

#include <QByteArray>
#include <QPointF>
#include <QUuid>

#include <optional>
#include <vector>

class FrameBlobAdoption;
class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

namespace CrvFragment {

// The clipboard and drag format name.
inline constexpr char kMimeType[] = "application/x-corvana-items-v2";
// 256 MiB: the largest document written or read.
inline constexpr qint64 kMaxFragmentBytes = 268435456;

// What one paste or drop of a fragment may make: at most this many items and groups ...
inline constexpr qint64 kMaxFragmentItems = 10000;
// ... from item arrays of at most this many bytes of JSON text each for notes and tables,
// a quarter of it for strokes (their points), shapes and groups, checked before the text
// is parsed.
inline constexpr qint64 kMaxFragmentJsonBytes = 67108864;

struct Fragment
{
    // Images, animations and item objects; view state, palette and format stay empty.
    CrvSaveData data;
    QPointF center;      // scene point the copy is centred on
    QUuid instance;      // the copying clipboard service; null from fromSelection
    qint64 generation = 0; // that service's copy counter; 0 from fromSelection
};

// A pasted title attached to a host that is not itself one of the pasted top-level items
// (a group, or an item inside a group), with its offset in the host's coordinates.
struct TitleLink
{
    MovableTextItem *title = nullptr;
    QGraphicsItem *host = nullptr;
    QPointF offset;
};

// What materialize created: every item and group is already on the canvas, registered.
struct Pasted
{
    std::vector<MovableImageItem *> items; // new top-level items (not those inside groups), titles of them included
    std::vector<GroupItem *> groups;       // new top-level groups, bottom-most first
    std::vector<TitleLink> titleLinks;     // new titles of groups and group members (on the board, not in `items`)
    ReadProblems problems;                 // what the readers could not read (left out)
};

// Captures the groups (each with everything inside it) and the items, bottom-most first
// as given; the titles of each group and item follow it as top-level items, each item
// written once. Cold images stay cold: their stored bytes travel, not pixels. Nothing is
// encoded here: an animation without bytes (a cropped one) is taken as its frames, and a
// non-null `adoption` notes it for the frame blob that encode writes. GUI thread.
Fragment fromSelection(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
                       QPointF center, FrameBlobAdoption *adoption = nullptr);

// The document; empty when it would exceed kMaxFragmentBytes (tested before any image is
// encoded, while adding them, and on the result). Writes the frame blobs of animations
// taken as frames (their frames in parallel) and encodes images without stored bytes as
// PNG in parallel, and waits for them. A non-null `frameBlobs` receives those blobs by
// animation record (empty for records that had bytes), for the items to keep
// (FrameBlobAdoption::adopt on the GUI thread). Any thread.
QByteArray encode(const Fragment &fragment, QList<QByteArray> *frameBlobs = nullptr);

// The fragment in the bytes; none for documents above kMaxFragmentBytes (refused unread),
// for anything but a version 2 or later document of this program, for malformed content
// (a "meta" or item array that is not JSON of the right kind), and for one that holds more
// than kMaxFragmentItems items and groups or an item array above kMaxFragmentJsonBytes
// (refused before the arrays are parsed). A non-null `refusal` receives the user's reason
// when the document is too large to paste or cannot be read (empty, malformed, nested
// too deeply); it is left empty for another program's document and for one of an older
// version. The centre is taken only within kMaxStoredCoordinate of the origin. Pure.
std::optional<Fragment> decode(const QByteArray &bytes, QString *refusal = nullptr);

// Creates the content on the canvas with fresh uuids, moved by `offset` (the target
// point minus the fragment's centre): images decoded in parallel (cold under the canvas's
// born-cold floor), notes, strokes and shapes, then groups with their members, groups added bottom-most
// first. Images that do not decode are left out. GUI thread; waits for the decodes.
Pasted materialize(ImageCanvas *canvas, const CrvSaveData &data, QPointF offset);

} // namespace CrvFragment
