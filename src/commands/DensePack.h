// Dense packing of the selected items into a block about as wide as it is tall, centred
// where the selection was. Two layouts:
// - with rescaling, justified rows: the items of a row share one height and every row
//   fills one common width, the row height keeping the items' total area;
// - without rescaling, a MaxRects strip packing (free-rectangle lists, best short side
//   fit) whose strip width is searched so that the packed height comes closest to it.
// Scene coordinates for items, layout coordinates (origin 0, 0) for placements. GUI
// thread; everything but densePack is a pure function of its arguments.
#pragma once

#include "commands/PlacementCommands.h"

#include <QRectF>
#include <QSizeF>

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

// Where one attached title lies when its host is scaled to k, relative to the host's
// position: `atScaleZero` moved by k x `perScale`. A title keeps its own size whatever
// its host's scale; one that sits where its alignment puts it is put there again for the
// new scale, one the user placed keeps its place on the host (which moves with the scale).
struct DensePackTitle
{
    QPointF perScale;
    QRectF atScaleZero;
};

// One packed item (a board item, or a group as one block), measured once per call.
struct DensePackItem
{
    QGraphicsItem *item = nullptr;
    QRectF rect;           // scene rectangle with the attached titles
    double scale = 1.0;    // the item's own scale, at least 1e-6
    double baseWidth = 0;  // the item's scene bounding size at scale 1
    double baseHeight = 0;
    double extraWidth = 0; // what the titles add to the item's own scene bounding size
    double extraHeight = 0;
    // With titles: the item's own scene bounding rectangle at scale 1 relative to its
    // position, and where each title goes with the scale. Sizes then follow from these,
    // since a title wider than its shrunken host spans more than the host plus a fixed
    // extra; without titles the item is its own size times k plus the extras.
    QRectF baseRect;
    std::vector<DensePackTitle> titles;
    // With titles: the size with titles at the scales where an edge passes from one of
    // the host and its titles to another (ascending, from 1e-6); in between and beyond
    // the last the size is linear in the scale. Filled by measureTitledSizes.
    std::vector<double> knotScales;
    std::vector<double> knotWidths;
    std::vector<double> knotHeights;
    // With titles: the width at the common row height e (the width at scaleForHeight(e)),
    // linear between the ascending `rowHeightKnots`: piece 0 lies below the first knot,
    // piece p from the p-th knot on, and its width is rowWidthBase[p] + e x
    // rowWidthSlope[p]. Filled by measureTitledSizes.
    std::vector<double> rowHeightKnots;
    std::vector<double> rowWidthBase;
    std::vector<double> rowWidthSlope;
    // With titles: the host's height at scale 1 and the height its titles take, both
    // along the host's own axes (scene units). A host and its titles turn together, so
    // these are what they are unturned, whatever the board's bounding boxes of a turned
    // pair span. Zero when unknown.
    double uprightHeight = 0;
    double uprightTitlesHeight = 0;
    // A turned titled item: what its titles add to its height along its own axes (scene
    // units, at its present scale). A turn makes a wide title's box on the board far
    // taller than the title; such an item is given at least the scale it would get
    // upright at a row height, and its turned box makes only its own row taller.
    bool turned = false;
    double uprightExtraHeight = 0;
    // The smallest scale the layout gives the item: a titled image is not squeezed below
    // a sixth of its titles' upright height (nor below its present scale, when it already
    // is). Filled by measureTitledSizes; 1e-6 without titles.
    double minScale = 1e-6;

    // Rectangle with titles relative to the item's position when it is scaled to k.
    QRectF rectAt(double k) const;
    // Fills the knots and the row width pieces from baseRect and titles.
    void measureTitledSizes();
    // Size with titles when the item is scaled to k.
    double widthAt(double k) const;
    double heightAt(double k) const;
    // The scale that gives the item the height h, titles included (at least 1e-6); with
    // titles, the largest scale at which it is no taller than h, but at least minScale
    // and, when turned, at least its upright scale for h (the item is then taller than h).
    double scaleForHeight(double h) const;
    // The lowest height h at which scaleForHeight(h) reaches k.
    double heightForScale(double k) const;

private:
    // scaleForHeight of a titled item before minScale applies.
    double titledScaleForHeight(double h) const;
};

// Where one item goes: its rectangle with titles in layout coordinates and its new scale.
struct DensePlacement
{
    QRectF rect;
    double scale = 1.0;
};

// The selected board items and groups on the board's top level, without companion
// titles, in reading order. A selected group is one block with its members (and packed
// titles); a member of a group is never packed on its own, so a group whose members are
// selected without it stays whole where it is. Items without area (zero width or height)
// are left out: they stay where they are.
std::vector<DensePackItem> collectDensePackItems(QGraphicsScene *scene);

// Sorts into reading order by a total-order key: the items are swept by their tops, and
// an item joins the band opened by the band's first item while its top lies within half
// the smaller of the two heights; bands go top to bottom, items in a band left to right.
// Any arrangement sorts, including staircases whose neighbours share a band in chain.
void sortIntoReadingOrder(std::vector<DensePackItem> &items);

// Packs the selected items (rescaling, or not) with `spacing` between them, centred on
// the old union's centre. The items are already moved and scaled; the result lists those
// that moved by a Manhattan distance of 0.5 or more or changed scale, and the others are
// left where they were (so that an undo gives back exactly the board before). Titles at
// their aligned place above a rescaled host are set anew there. Empty without a scene or
// with fewer than two items.
std::vector<TransformCommand::Entry> densePack(QGraphicsScene *scene, int spacing, bool rescale);

// Justified rows of width `width` at the nominal row height `rowHeight`, `gap` between
// items and rows; a last row that is not full keeps its natural widths. In a row with
// titles every titled item's scale stays within a factor of two of its scale at the
// nominal height: titles too wide to share a row within it go to rows of their own, and
// a row that cannot fill the width within it keeps its natural widths at the nominal
// height (short of the width, or, alone with a title wider than the width, past it).
// One placement per item, in item order.
std::vector<DensePlacement> layoutJustifiedRows(const std::vector<DensePackItem> &items, double width, double gap,
                                                double rowHeight);

// abs(ln(width / height)) of the union of layoutJustifiedRows at that width: 0 for a
// square block.
double squarenessScore(const std::vector<DensePackItem> &items, double width, double gap, double rowHeight);

// The rescaling layout: row height and width searched for a near-square block that keeps
// the items' total area. One placement per item, in item order.
std::vector<DensePlacement> packWithRescaling(const std::vector<DensePackItem> &items, double gap);

// The MaxRects layout at the items' current sizes: one rectangle per item, in item order.
std::vector<QRectF> packWithoutRescaling(const std::vector<DensePackItem> &items, double gap);

// Places the rectangles (sizes with titles, in placing order) into a strip of
// `stripWidth`, each padded by `gap` to its right and below. Returns the packed height,
// or +infinity when some item does not fit; on success `placed` (when given) receives
// one unpadded rectangle per item, indexed like `sizes`.
double maxRectsPlace(const std::vector<QSizeF> &sizes, double stripWidth, double gap,
                     std::vector<QRectF> *placed = nullptr);

// Updates the free list of a strip after `placed` was put into it: every free rectangle
// it overlaps is split into its remaining maximal parts, and rectangles another one
// contains are dropped.
void splitFreeRects(std::vector<QRectF> &freeRects, const QRectF &placed);
