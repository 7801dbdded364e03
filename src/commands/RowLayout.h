// Row layouts of the selected board items: compact rows (close the gaps of a loose
// arrangement without changing which item is next to which) and distribute (one row or
// one column along the longer side of the selection's box).
//
// Both measure an item with its attached titles (sceneRectWithTitles) and never move a
// companion title on its own: a title follows its host. Groups take no part; members of
// groups do, and each item is moved by its scene displacement expressed in its parent's
// coordinates, so members of rotated or scaled groups land where the layout puts them.
// Scene coordinates throughout; GUI thread.
#pragma once

#include "commands/PlacementCommands.h"

#include <QPointF>
#include <QRectF>

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

// Lays the selected items out in compact rows: rows formed by vertical centres (within
// half the mean height), each row pushed together from its left end with `spacing`
// between neighbours and aligned to its top, the rows left-aligned and stacked
// `spacing` apart, and the whole moved back so that the mean centre stays put. The
// listed items have been moved already; items that would move less than 0.5 in both
// coordinates are neither moved nor listed. Empty without a scene or with fewer than
// two items. Entries in selection order.
std::vector<MoveCommand::Entry> compactRows(QGraphicsScene *scene, int spacing);

// One item taking part in a distribute.
struct DistributeEntry
{
    QGraphicsItem *item = nullptr;
    QRectF rect;    // the rectangle with titles before the move (scene)
    QPointF oldPos; // the position before the move (parent coordinates)
};

// The selected content items without companion titles, in selection order; empty
// without a scene. Members of groups take part, groups themselves do not.
std::vector<DistributeEntry> collectDistributeEntries(QGraphicsScene *scene);

// Moves the entries' items into one line centred on `anchor`: a column when `vertical`,
// else a row, in the order of their centres along that axis (the entries are reordered
// so), `gap` between neighbouring rectangles, each centred across the axis on `anchor`.
// Nothing with fewer than two entries.
void distributeAlongAxis(std::vector<DistributeEntry> &entries, QPointF anchor, bool vertical, double gap);

// Distributes the selected items along the longer side of their common box (a square box
// gives a column) about its centre, `spacing` apart. Lists the items that moved by 0.5
// or more in x or y; the others are put back where they were, so that the board and its
// undo history agree. Empty (nothing moved) with fewer than two items.
std::vector<MoveCommand::Entry> distributeItems(QGraphicsScene *scene, int spacing);
