// Near-square layouts of rectangles with the skyline packer: the bin width is searched so
// that the packed block's height comes closest to its width. Sort packs the selection
// with it and import lays new items out with it. Fixed behaviour: both callers and their
// tests depend on the exact placements. Scene coordinates; GUI thread (pure functions).
#pragma once

#include "commands/SelectionSets.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <vector>

class QGraphicsItem;

// Where packItems puts one item: the new top-left corner of its rectangle (as the
// rectangle function gives it).
struct PackPlacement
{
    QGraphicsItem *item = nullptr;
    QPointF topLeft;
};

// One placement per item, in input order; the items are not moved. Each item owns a cell
// `spacing` larger than its rectangle to the right and below; the packed block is centred
// where the union of the rectangles was. Fewer than 2 items keep their corners; exactly
// 2 overlapping items go side by side or stacked (packOverlappingPair, gap >= 10).
std::vector<PackPlacement> packItems(const std::vector<QGraphicsItem *> &items,
                                     const std::function<QRectF(QGraphicsItem *)> &rectOf, int spacing);

// Two overlapping entries about `centre` with `gap` between them: side by side when
// stacking would be at least as tall as side by side is wide, else stacked.
std::vector<PackPlacement> packOverlappingPair(const ArrangeEntry &a, const ArrangeEntry &b, QPointF centre,
                                               double gap);

// The bin width whose packing of `entries` (padded by `spacing`, in this order) comes
// closest to a square, by bisection over `iterations` trials between `minWidth` and an
// upper bound from the area and the tallest padded height.
double findPackWidth(const std::vector<ArrangeEntry> &entries, double area, double minWidth,
                     double maxPaddedHeight, int spacing, int iterations);
