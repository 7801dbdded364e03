// Walking and copying board items for the clipboard, duplication and group handling.
#pragma once

#include <QHash>

#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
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
