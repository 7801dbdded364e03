// Walking and copying board items for the clipboard, duplication and group handling.
#pragma once

#include <QHash>
#include <QPointF>

#include <functional>

#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

// Source item (or group) -> its clone, filled by cloneGroupItem.
using CloneMap = QHash<const QGraphicsItem *, QGraphicsItem *>;

// Appends every board item inside the group, descending into nested groups.
void collectGroupImages(GroupItem *group, std::vector<MovableImageItem *> &out);

// A copy of the item of its own kind (a note, stroke, shape, table or still image) sharing its pixels and
// bytes, with a new uuid, in no scene. Position, rotation, scale, opacity and z are the
// caller's to set. Null for a null item.
MovableImageItem *cloneCanvasItem(const MovableImageItem *item);

// A new group for `canvas` (null for a clone held off the board) with the colour, corner
// radius and extent of `group`, holding clones of its members in child order (nested
// groups cloned the same way), each with the member's position, rotation, scale, opacity
// and z. Every cloned group and item is entered in `map`. The new group's own position,
// rotation and scale are the caller's to set.
GroupItem *cloneGroupItem(GroupItem *group, ImageCanvas *canvas, CloneMap &map);

// The titles attached to a board item or a group; none for anything else.
std::vector<MovableTextItem *> titlesOf(const QGraphicsItem *item);

// A copy of the title at its scene position moved by `delta`, with its rotation, scale,
// opacity and z, added to the canvas; with a host it is attached to that host at
// `offset` and placed there. Null for a null title.
MovableTextItem *cloneTitle(const MovableTextItem *title, QGraphicsItem *host, QPointF offset, QPointF delta,
                            ImageCanvas *canvas);

// The titles of everything `map` cloned (a group's tree). A title that sits inside the
// group was cloned with it: its clone is attached to its host's clone at the title's
// offset. Every other title is handed to `outside` with its host's clone.
void linkClonedTitles(const CloneMap &map,
                      const std::function<void(MovableTextItem *title, QGraphicsItem *hostClone)> &outside);
