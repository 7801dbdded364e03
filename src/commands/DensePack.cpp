#include "commands/DensePack.h"

#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "transfer/ItemCloning.h"

#include <QGraphicsScene>
#include <QtConcurrent/QtConcurrentMap>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <set>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The smallest scale an item is given; a zero scale would make it vanish for good.
constexpr double kMinScale = 1e-6;
// Bisections stop when their interval is this narrow (scene units).
constexpr double kSearchTolerance = 0.25;
// Height of the open strip the MaxRects packer fills: far more than any board needs.
constexpr double kStripHeight = 1e12;
// Items that move less than this Manhattan distance (and keep their scale) record no entry.
constexpr double kMinMove = 0.5;

// A rectangle's edges as QRectF::contains takes them (a negative size extends to the
// left or above), and whether it is null (no width or no height).
struct RectEdges
{
    double l, t, r, b;
    bool null;
};

RectEdges edgesOf(const QRectF &q)
{
    double l = q.x();
    double r = q.x();
    if (q.width() < 0)
        l += q.width();
    else
        r += q.width();
    double t = q.y();
    double b = q.y();
    if (q.height() < 0)
        t += q.height();
    else
        b += q.height();
    return {l, t, r, b, l == r || t == b};
}

// QRectF::contains(QRectF) on edges taken once: null rectangles contain nothing and are
// contained in nothing.
bool containsEdges(const RectEdges &outer, const RectEdges &inner)
{
    return !outer.null && !inner.null && inner.l >= outer.l && inner.r <= outer.r && inner.t >= outer.t
        && inner.b <= outer.b;
}

// The bounding box of two edge sets.
RectEdges unitedEdges(const RectEdges &a, const RectEdges &b)
{
    return {std::min(a.l, b.l), std::min(a.t, b.t), std::max(a.r, b.r), std::max(a.b, b.b), false};
}

bool finiteRect(const QRectF &r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width()) && std::isfinite(r.height());
}

// Equal within a relative 1e-12: a scale that did not really change records no entry.
bool fuzzyEqualScale(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// One item's width as a row height e: base + slope x e.
struct RowWidthLine
{
    double base, slope;
};

// The common height e at which the widths of the items [first, end) add up to `span`.
// Without titles every width is k(e) x base + extra, so e follows at once. A titled
// item's width is not linear in e (its title keeps its size) but piecewise linear, and so
// is the row's width, which only grows with e: the piece where it meets the span is found
// among the items' knots, and the row takes the largest e at which the widths still fit. In such a row an untitled
// item's width has two pieces too: its scale stops at the smallest at a low enough e.
double justifiedRowHeight(const std::vector<DensePackItem> &items, size_t first, size_t end, double span)
{
    bool titled = false;
    double fixed = 0;
    double perHeight = 0;
    for (size_t j = first; j < end; ++j) {
        const DensePackItem &item = items[j];
        titled = titled || !item.knotScales.empty();
        fixed += item.extraWidth - item.baseWidth * item.extraHeight / item.baseHeight;
        perHeight += item.baseWidth / item.baseHeight;
    }
    const double linear = (span - fixed) / perHeight;
    if (!titled)
        return linear;

    const auto lineOf = [&items](size_t j, size_t piece) -> RowWidthLine {
        const DensePackItem &item = items[j];
        if (!item.knotScales.empty())
            return {item.rowWidthBase[piece], item.rowWidthSlope[piece]};
        if (piece == 0)
            return {kMinScale * item.baseWidth + item.extraWidth, 0};
        const double slope = item.baseWidth / item.baseHeight;
        return {item.extraWidth - slope * item.extraHeight, slope};
    };
    // An item's piece at the height e: as many of its knots as lie at or below e.
    const auto pieceAt = [&items](size_t j, double e) -> size_t {
        const DensePackItem &item = items[j];
        if (item.knotScales.empty())
            return e >= item.extraHeight + kMinScale * item.baseHeight ? 1 : 0;
        const std::vector<double> &knots = item.rowHeightKnots;
        return size_t(std::upper_bound(knots.begin(), knots.end(), e) - knots.begin());
    };
    // The row width's line at the height e.
    const auto rowLineAt = [&](double e) {
        RowWidthLine sum{0, 0};
        for (size_t j = first; j < end; ++j) {
            const RowWidthLine line = lineOf(j, pieceAt(j, e));
            sum.base += line.base;
            sum.slope += line.slope;
        }
        return sum;
    };
    const auto fits = [&](double e) {
        const RowWidthLine line = rowLineAt(e);
        return line.base + line.slope * e <= span;
    };
    if (rowLineAt(0).base >= span)
        return 0;
    // The knots at which some item's width changes piece; between neighbouring ones the
    // row width is linear. Halving them around their median finds the highest knot at which
    // the row still fits (`from`, 0 when none) and the lowest at which it does not (`to`),
    // with no knot in between.
    std::vector<double> knots;
    for (size_t j = first; j < end; ++j) {
        const DensePackItem &item = items[j];
        if (item.knotScales.empty())
            knots.push_back(item.extraHeight + kMinScale * item.baseHeight);
        else
            knots.insert(knots.end(), item.rowHeightKnots.begin(), item.rowHeightKnots.end());
    }
    double from = 0;
    double to = kInfinity;
    auto lo = knots.begin();
    auto hi = knots.end();
    while (lo != hi) {
        const auto mid = lo + (hi - lo) / 2;
        std::nth_element(lo, mid, hi);
        if (fits(*mid)) {
            from = std::max(from, *mid);
            lo = mid + 1;
        } else {
            to = *mid;
            hi = mid;
        }
    }
    const RowWidthLine line = rowLineAt(from);
    if (line.slope > 0) {
        const double e = (span - line.base) / line.slope;
        if (e < to)
            return std::clamp(e, from, std::max(from, std::nextafter(to, 0.0)));
    }
    // The widths jump past the span at `to`: the largest height that fits lies just below.
    return std::isinf(to) ? from : std::nextafter(to, 0.0);
}

// How far a titled item's scale may stray from its scale at the nominal row height in a
// justified row: a title keeps its size whatever its host's scale, so a row of titles
// wider than their images barely narrows when the images shrink and barely widens when
// they grow. Filling such a row's width exactly would shrink an image to nothing under a
// title wider than the row, or blow the images up until they pass their titles. A row
// whose width cannot be met within this factor keeps the nominal height and its natural
// widths, as a last row does: short of the width, or, alone with a title wider than the
// width, past it.
constexpr double kTitledScaleRange = 2.0;

// The row heights between which a titled item's scale stays within kTitledScaleRange of
// its scale at the nominal row height; any height for an item without titles.
struct RowHeightBand
{
    double low = 0;
    double high = kInfinity;

    void narrowTo(const RowHeightBand &o)
    {
        low = std::max(low, o.low);
        high = std::min(high, o.high);
    }
    // The height e when the band holds it, else the nominal height.
    double orNominal(double e, double nominal) const { return e >= low && e <= high ? e : nominal; }
};

RowHeightBand rowHeightBand(const DensePackItem &item, double nominalScale)
{
    if (item.knotScales.empty())
        return {};
    return {item.heightForScale(nominalScale / kTitledScaleRange),
            item.heightForScale(nominalScale * kTitledScaleRange)};
}

// Walks the justified rows of width `width` at the nominal row height `rowHeight`, `gap`
// between items and rows, calling `place(i, rect, k)` once per item with its rectangle
// and scale. The layout itself and the searches over it share this one walk, so a search
// that only needs the block's extent or area sees exactly the layout's numbers without
// storing every placement.
template<typename Place>
void walkJustifiedRows(const std::vector<DensePackItem> &items, double width, double gap, double rowHeight,
                       Place &&place)
{
    const size_t n = items.size();
    double y = 0;
    double lastRowHeight = 0;
    // Items [first, end) at their widths for the row height `height`, from x = 0; returns
    // the tallest of them (a title taller than the row keeps its own height).
    const auto placeRow = [&](size_t first, size_t end, double height) {
        double x = 0;
        double tallest = 0;
        for (size_t j = first; j < end; ++j) {
            const DensePackItem &item = items[j];
            const double k = item.scaleForHeight(height);
            const double itemWidth = item.widthAt(k);
            const double itemHeight = item.heightAt(k);
            place(j, QRectF(x, y, itemWidth, itemHeight), k);
            x += itemWidth + gap;
            tallest = std::max(tallest, itemHeight);
        }
        return tallest;
    };
    size_t rowStart = 0;
    double run = 0;
    // The band of the row's items before item i, and with it.
    RowHeightBand before;
    for (size_t i = 0; i < n; ++i) {
        const double k = items[i].scaleForHeight(rowHeight);
        const double w = items[i].widthAt(k);
        const RowHeightBand own = rowHeightBand(items[i], k);
        RowHeightBand with = before;
        with.narrowTo(own);
        const double o = run + w + (i > rowStart ? gap : 0.0);
        if (o < width) {
            run = o;
            before = with;
            continue;
        }
        // The row is full. Item i stays out of it when it would overflow the width by
        // more than the row falls short without it, or when the row with it is wider than
        // the width even with its images at their smallest (titles too wide to share it).
        bool cut = i > rowStart && (o - width) > (width - run);
        const double m = double(i - rowStart + 1);
        double e = 0;
        if (!cut) {
            e = justifiedRowHeight(items, rowStart, i + 1, width - (m - 1) * gap);
            cut = i > rowStart && e < with.low;
        }
        const size_t rowEnd = cut ? i : i + 1;
        const RowHeightBand band = cut ? before : with;
        if (cut)
            e = justifiedRowHeight(items, rowStart, rowEnd, width - (m - 2) * gap);
        e = band.orNominal(e, rowHeight);
        const double tallest = placeRow(rowStart, rowEnd, e);
        lastRowHeight = e;
        y += std::max(e, tallest) + gap;
        run = cut ? w : 0.0;
        before = cut ? own : RowHeightBand{};
        rowStart = rowEnd;
    }
    // A last row that did not fill the width keeps its natural widths.
    if (rowStart < n)
        placeRow(rowStart, n, before.orNominal(lastRowHeight > 0 ? lastRowHeight : rowHeight, rowHeight));
}

// Whether index a sorts before index b by a first key (a1 against b1), then a second,
// then the indexes themselves: a total order.
bool keyedBefore(double a1, double b1, double a2, double b2, quint32 a, quint32 b)
{
    if (a1 != b1)
        return a1 < b1;
    if (a2 != b2)
        return a2 < b2;
    return a < b;
}

} // namespace

QRectF DensePackItem::rectAt(double k) const
{
    QRectF united(baseRect.topLeft() * k, baseRect.size() * k);
    for (const DensePackTitle &title : titles)
        united |= title.atScaleZero.translated(title.perScale * k);
    return united;
}

void DensePackItem::measureTitledSizes()
{
    knotScales.clear();
    knotWidths.clear();
    knotHeights.clear();
    rowHeightKnots.clear();
    rowWidthBase.clear();
    rowWidthSlope.clear();
    minScale = kMinScale;
    if (titles.empty())
        return;
    // A sixth keeps every row that the titles' own height already left room for as it
    // was: there a row may halve a titled image's scale, and no further.
    if (uprightHeight > 0 && uprightTitlesHeight > 0)
        minScale = std::max(kMinScale, std::min(scale, uprightTitlesHeight / (6 * uprightHeight)));
    // Each edge of the rectangle with titles is the outermost of lines k x slope + at0,
    // one for the host and one per title; it changes line only where two of them cross.
    struct Line
    {
        double slope, at0;
    };
    std::vector<Line> lefts{{baseRect.left(), 0}}, rights{{baseRect.right(), 0}};
    std::vector<Line> tops{{baseRect.top(), 0}}, bottoms{{baseRect.bottom(), 0}};
    for (const DensePackTitle &t : titles) {
        lefts.push_back({t.perScale.x(), t.atScaleZero.left()});
        rights.push_back({t.perScale.x(), t.atScaleZero.right()});
        tops.push_back({t.perScale.y(), t.atScaleZero.top()});
        bottoms.push_back({t.perScale.y(), t.atScaleZero.bottom()});
    }
    std::vector<double> scales{kMinScale};
    for (const std::vector<Line> *lines : {&lefts, &rights, &tops, &bottoms}) {
        for (size_t a = 0; a < lines->size(); ++a) {
            for (size_t b = a + 1; b < lines->size(); ++b) {
                const double slopes = (*lines)[a].slope - (*lines)[b].slope;
                if (slopes == 0)
                    continue;
                const double k = ((*lines)[b].at0 - (*lines)[a].at0) / slopes;
                if (std::isfinite(k) && k > kMinScale)
                    scales.push_back(k);
            }
        }
    }
    std::sort(scales.begin(), scales.end());
    scales.erase(std::unique(scales.begin(), scales.end()), scales.end());
    // One more beyond the last crossing gives the final slope.
    scales.push_back(2 * scales.back() + 1);
    for (double k : scales) {
        const QRectF r = rectAt(k);
        knotScales.push_back(k);
        knotWidths.push_back(r.width());
        knotHeights.push_back(r.height());
    }

    // scaleForHeight changes segment only where the height passes the height of a knot
    // before the last, and within a segment both the scale and the width are linear.
    // Below the height at minScale the scale, and with it the width, stays put. A turned
    // item's upright scale is linear in the height and takes over from the boxed one
    // where the two cross; it passes the knots' scales at heights of its own.
    std::vector<double> heights{heightAt(minScale)};
    for (auto h = knotHeights.begin(); h + 1 < knotHeights.end(); ++h)
        heights.push_back(*h);
    if (turned) {
        const double perScale = uprightHeight;
        heights.push_back(uprightExtraHeight + minScale * perScale);
        for (double k : knotScales)
            heights.push_back(uprightExtraHeight + k * perScale);
        // On each piece between knots the boxed scale is linear too.
        for (size_t i = 1; i < knotScales.size(); ++i) {
            const double rise = knotHeights[i] - knotHeights[i - 1];
            if (!(rise > 0))
                continue;
            const double slope = (knotScales[i] - knotScales[i - 1]) / rise;
            const double apart = slope - 1 / perScale;
            if (apart == 0)
                continue;
            const double e = (knotHeights[i - 1] * slope - knotScales[i - 1] - uprightExtraHeight / perScale) / apart;
            if (std::isfinite(e) && e >= knotHeights[i - 1] && (e <= knotHeights[i] || i + 1 == knotScales.size()))
                heights.push_back(e);
        }
    }
    heights.erase(std::remove_if(heights.begin(), heights.end(), [](double h) { return !(h > 0) || !std::isfinite(h); }),
                  heights.end());
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    const auto widthForHeight = [this](double e) { return widthAt(scaleForHeight(e)); };
    // Below the first knot the item keeps the smallest scale.
    rowWidthBase.push_back(widthForHeight(heights.front() / 2));
    rowWidthSlope.push_back(0);
    for (size_t p = 0; p < heights.size();) {
        // Knots a rounding apart are one, at the first of them, with the line of the
        // piece after the last: a line through two points that close would be noise.
        size_t q = p;
        while (q + 1 < heights.size() && heights[q + 1] - heights[q] <= 1e-9 * heights[q + 1])
            ++q;
        // The line through the piece's start and its middle (beyond the last knot, a
        // point as far again).
        const double a = heights[q];
        const double b = q + 1 < heights.size() ? (a + heights[q + 1]) / 2 : 2 * a + 1;
        const double wa = widthForHeight(a);
        const double slope = (widthForHeight(b) - wa) / (b - a);
        rowHeightKnots.push_back(heights[p]);
        rowWidthBase.push_back(wa - slope * a);
        rowWidthSlope.push_back(slope);
        p = q + 1;
    }
}

namespace {

// The value of the piecewise linear size at the scale k (linear beyond the knots).
double sizeAtKnots(const std::vector<double> &scales, const std::vector<double> &sizes, double k)
{
    const size_t n = scales.size();
    size_t i = size_t(std::upper_bound(scales.begin(), scales.end(), k) - scales.begin());
    i = std::clamp<size_t>(i, 1, n - 1);
    const double t = (k - scales[i - 1]) / (scales[i] - scales[i - 1]);
    return sizes[i - 1] + t * (sizes[i] - sizes[i - 1]);
}

} // namespace

double DensePackItem::widthAt(double k) const
{
    return knotScales.empty() ? k * baseWidth + extraWidth : sizeAtKnots(knotScales, knotWidths, k);
}

double DensePackItem::heightAt(double k) const
{
    return knotScales.empty() ? k * baseHeight + extraHeight : sizeAtKnots(knotScales, knotHeights, k);
}

double DensePackItem::scaleForHeight(double h) const
{
    if (knotScales.empty())
        return std::max(kMinScale, (h - extraHeight) / baseHeight);
    const double k = std::max(minScale, titledScaleForHeight(h));
    return turned ? std::max(k, (h - uprightExtraHeight) / uprightHeight) : k;
}

double DensePackItem::heightForScale(double k) const
{
    if (knotScales.empty())
        return k * baseHeight + extraHeight;
    const double boxed = heightAt(k);
    return turned ? std::min(boxed, uprightExtraHeight + k * uprightHeight) : boxed;
}

double DensePackItem::titledScaleForHeight(double h) const
{
    // The largest scale at which the item is no taller than h: beyond the last knot the
    // height grows at least as fast as the host's, below it within the last segment
    // whose start is no taller than h.
    const size_t n = knotScales.size();
    size_t i = n - 1;
    while (i > 0 && knotHeights[i - 1] > h)
        --i;
    if (i == 0)
        return kMinScale;
    const double rise = knotHeights[i] - knotHeights[i - 1];
    if (!(rise > 0))
        return knotScales[i - 1];
    const double k = knotScales[i - 1] + (h - knotHeights[i - 1]) / rise * (knotScales[i] - knotScales[i - 1]);
    return i == n - 1 ? std::max(k, knotScales[i - 1]) : std::clamp(k, knotScales[i - 1], knotScales[i]);
}

namespace {

// What an item's attached titles do when it is scaled (see DensePackTitle).
std::vector<DensePackTitle> titlesUnderScale(QGraphicsItem *host, const std::vector<MovableTextItem *> &attached)
{
    std::vector<DensePackTitle> titles;
    const double k0 = std::max(kMinScale, host->scale());
    const QPointF origin = host->scenePos();
    // A vector in the host's coordinates as it shows on the board at scale 1.
    const auto atUnitScale = [&](QPointF v) { return (host->mapToScene(v) - origin) / k0; };
    for (MovableTextItem *title : attached) {
        if (!title)
            continue;
        const QRectF box = title->sceneBoundingRect().translated(-title->scenePos());
        DensePackTitle entry;
        if (title->userPositioned) {
            entry.perScale = (title->scenePos() - origin) / k0;
            entry.atScaleZero = box;
        } else {
            // The aligned offset is a + b / k in the host's coordinates (the title's own
            // size counted in the host's units), so on the board it lies at k a + b.
            const QPointF atOne = title->alignedTitleOffset(1.0);
            const QPointF b = 2 * (atOne - title->alignedTitleOffset(2.0));
            entry.perScale = atUnitScale(atOne - b);
            entry.atScaleZero = box.translated(atUnitScale(b));
        }
        titles.push_back(entry);
    }
    return titles;
}

// The height the titles take along their host's own vertical axis, in scene units: each
// title's box mapped into the host (a title turns with its host, so its box stays upright
// there) at the host's scale.
double uprightTitlesHeight(const QGraphicsItem *host, const std::vector<MovableTextItem *> &attached)
{
    double height = 0;
    for (const MovableTextItem *title : attached) {
        if (title)
            height += title->mapRectToItem(host, title->boundingRect()).height() * host->scale();
    }
    return height;
}

// What the titles add to the host's height along its own axes, in scene units at its
// present scale: the host's box and the titles' boxes mapped into it, united.
double uprightExtraHeight(const QGraphicsItem *host, const std::vector<MovableTextItem *> &attached)
{
    const QRectF own = host->boundingRect();
    QRectF united = own;
    for (const MovableTextItem *title : attached) {
        if (title)
            united |= title->mapRectToItem(host, title->boundingRect());
    }
    return (united.height() - own.height()) * host->scale();
}

bool insideGroup(const QGraphicsItem *item)
{
    for (QGraphicsItem *a = item->parentItem(); a; a = a->parentItem()) {
        if (GroupItem::fromItem(a))
            return true;
    }
    return false;
}

} // namespace

std::vector<DensePackItem> collectDensePackItems(QGraphicsScene *scene)
{
    if (!scene)
        return {};
    // Top-level items only: a selected group carries its members, and a member of a
    // group that is not selected stays inside it, where its group left it.
    const std::vector<QGraphicsItem *> selected = collectTopLevelSelection(scene->selectedItems());
    std::vector<DensePackItem> items;
    items.reserve(selected.size());
    for (QGraphicsItem *item : selected) {
        if (insideGroup(item))
            continue;
        const QRectF own = item->sceneBoundingRect();
        const QRectF rect = itemArrangeRect(item, true);
        // An item without area has no size to scale or place; it stays where it is.
        if (!(own.width() > 0) || !(own.height() > 0) || !finiteRect(rect))
            continue;
        DensePackItem entry;
        entry.item = item;
        entry.rect = rect;
        entry.scale = std::max(kMinScale, item->scale());
        entry.baseWidth = own.width() / entry.scale;
        entry.baseHeight = own.height() / entry.scale;
        entry.extraWidth = rect.width() - own.width();
        entry.extraHeight = rect.height() - own.height();
        entry.baseRect = QRectF((own.topLeft() - item->scenePos()) / entry.scale, own.size() / entry.scale);
        const std::vector<MovableTextItem *> attached = titlesOf(item);
        entry.titles = titlesUnderScale(item, attached);
        entry.uprightHeight = item->boundingRect().height();
        entry.uprightTitlesHeight = uprightTitlesHeight(item, attached);
        entry.turned = !attached.empty() && entry.uprightHeight > 0 && std::remainder(item->rotation(), 360.0) != 0;
        entry.uprightExtraHeight = uprightExtraHeight(item, attached);
        entry.measureTitledSizes();
        items.push_back(std::move(entry));
    }
    sortIntoReadingOrder(items);
    return items;
}

void sortIntoReadingOrder(std::vector<DensePackItem> &items)
{
    const size_t n = items.size();
    // The sorts order item indexes (small next to copies of keys, so a large selection
    // takes little fresh memory); every comparison is a total order (the incoming
    // position breaks the last tie), so the order is the one key.
    std::vector<quint32> order(n);
    std::iota(order.begin(), order.end(), quint32(0));
    // Sweep by top (ties by left, then by the incoming order, so the sweep is total).
    std::sort(order.begin(), order.end(), [&items](quint32 a, quint32 b) {
        const QRectF &ra = items[a].rect;
        const QRectF &rb = items[b].rect;
        return keyedBefore(ra.top(), rb.top(), ra.left(), rb.left(), a, b);
    });
    // A band is opened by its top-most item; a later item joins it while its top lies
    // within half the smaller height of the two, so every member shares a line with the
    // band's first item.
    std::vector<quint32> band(n);
    quint32 bandCount = 0;
    size_t anchor = 0;
    for (size_t pos = 0; pos < n; ++pos) {
        const QRectF &k = items[order[pos]].rect;
        if (pos > 0) {
            const QRectF &a = items[order[anchor]].rect;
            if (k.top() - a.top() > 0.5 * std::min(a.height(), k.height())) {
                ++bandCount;
                anchor = pos;
            }
        }
        band[order[pos]] = bandCount;
    }
    std::sort(order.begin(), order.end(), [&items, &band](quint32 a, quint32 b) {
        if (band[a] != band[b])
            return band[a] < band[b];
        const QRectF &ra = items[a].rect;
        const QRectF &rb = items[b].rect;
        return keyedBefore(ra.left(), rb.left(), ra.top(), rb.top(), a, b);
    });
    // The items move into that order in place, one cycle of the permutation at a time,
    // so no second copy of the list is made.
    std::vector<char> done(n, 0);
    for (size_t start = 0; start < n; ++start) {
        if (done[start])
            continue;
        DensePackItem first = std::move(items[start]);
        size_t pos = start;
        while (order[pos] != start) {
            items[pos] = std::move(items[order[pos]]);
            done[pos] = 1;
            pos = order[pos];
        }
        items[pos] = std::move(first);
        done[pos] = 1;
    }
}

std::vector<DensePlacement> layoutJustifiedRows(const std::vector<DensePackItem> &items, double width, double gap,
                                                double rowHeight)
{
    std::vector<DensePlacement> placements(items.size());
    walkJustifiedRows(items, width, gap, rowHeight,
                      [&placements](size_t i, const QRectF &rect, double k) { placements[i] = {rect, k}; });
    return placements;
}

double squarenessScore(const std::vector<DensePackItem> &items, double width, double gap, double rowHeight)
{
    QRectF united;
    walkJustifiedRows(items, width, gap, rowHeight,
                      [&united](size_t, const QRectF &rect, double) { uniteInto(united, rect); });
    return std::abs(std::log(united.width() / united.height()));
}

std::vector<DensePlacement> packWithRescaling(const std::vector<DensePackItem> &items, double gap)
{
    double area = 0;
    for (const DensePackItem &item : items)
        area += item.rect.width() * item.rect.height();

    // Row height: the height at which the items, each scaled to it, cover the old area.
    // Titles set no lower bound here: a titled image keeps its own smallest scale and
    // makes only its own row taller, so a title (however tall a turn makes its box on
    // the board) never blows up the untitled items of other rows.
    double lo = 0;
    double hi = 4 * std::sqrt(area);
    for (int step = 0; step < 30 && hi - lo > kSearchTolerance; ++step) {
        const double mid = (lo + hi) / 2;
        double total = 0;
        for (const DensePackItem &item : items) {
            const double k = item.scaleForHeight(mid);
            total += item.widthAt(k) * item.heightAt(k);
        }
        if (total < area)
            lo = mid;
        else
            hi = mid;
    }
    double rowHeight = lo;

    // Width: the narrowest at which the block is no taller than wide; never narrower
    // than the widest item at that row height.
    double widest = 0;
    for (const DensePackItem &item : items)
        widest = std::max(widest, item.widthAt(item.scaleForHeight(rowHeight)));
    lo = widest;
    hi = std::max(4 * std::sqrt(area), widest);
    for (int step = 0; step < 30 && hi - lo > kSearchTolerance; ++step) {
        const double mid = (lo + hi) / 2;
        // The last item's bottom is the block's height.
        double bottom = 0;
        walkJustifiedRows(items, mid, gap, rowHeight,
                          [&bottom](size_t, const QRectF &rect, double) { bottom = rect.bottom(); });
        if (bottom > mid)
            lo = mid;
        else
            hi = mid;
    }
    double width = squarenessScore(items, hi, gap, rowHeight) >= squarenessScore(items, lo, gap, rowHeight) ? lo : hi;

    // Justifying stretches or shrinks rows; scale the block back to the old area.
    for (int step = 0; step < 8; ++step) {
        double laidOut = 0;
        walkJustifiedRows(items, width, gap, rowHeight,
                          [&laidOut](size_t, const QRectF &rect, double) { laidOut += rect.width() * rect.height(); });
        const double t = std::sqrt(area / std::max(1e-9, laidOut));
        if (std::abs(t - 1) < 1e-4)
            break;
        rowHeight *= t;
        width *= t;
    }
    return layoutJustifiedRows(items, width, gap, rowHeight);
}

namespace {

// Memory for the nodes of the free list's ordered indexes: blocks of one size carved from
// large chunks and handed out again once returned, so the many short-lived nodes of a
// packing cost no heap calls. Other sizes go to the heap.
class NodePool
{
public:
    NodePool() = default;
    NodePool(const NodePool &) = delete;
    NodePool &operator=(const NodePool &) = delete;

    void *take(size_t size)
    {
        if (m_blockSize == 0)
            m_blockSize = blockSizeFor(size);
        if (blockSizeFor(size) != m_blockSize)
            return ::operator new(size);
        if (m_free) {
            void *block = m_free;
            m_free = *static_cast<void **>(block);
            return block;
        }
        if (m_chunks.empty() || m_used + m_blockSize > kChunkBytes) {
            m_chunks.push_back(std::make_unique<std::max_align_t[]>(kChunkBytes / sizeof(std::max_align_t)));
            m_used = 0;
        }
        void *block = reinterpret_cast<char *>(m_chunks.back().get()) + m_used;
        m_used += m_blockSize;
        return block;
    }

    void give(void *block, size_t size)
    {
        if (blockSizeFor(size) != m_blockSize) {
            ::operator delete(block);
            return;
        }
        *static_cast<void **>(block) = m_free;
        m_free = block;
    }

private:
    static constexpr size_t kChunkBytes = 64 * 1024;

    static size_t blockSizeFor(size_t size)
    {
        const size_t align = alignof(std::max_align_t);
        return (std::max(size, sizeof(void *)) + align - 1) / align * align;
    }

    std::vector<std::unique_ptr<std::max_align_t[]>> m_chunks;
    size_t m_used = 0;
    size_t m_blockSize = 0;
    void *m_free = nullptr;
};

// A standard allocator over a NodePool, for node containers (one element at a time).
template<typename T>
struct PoolAllocator
{
    using value_type = T;

    explicit PoolAllocator(NodePool *poolIn)
        : pool(poolIn)
    {
    }
    template<typename U>
    PoolAllocator(const PoolAllocator<U> &other)
        : pool(other.pool)
    {
    }

    T *allocate(size_t n) { return static_cast<T *>(pool->take(n * sizeof(T))); }
    void deallocate(T *p, size_t n) { pool->give(p, n * sizeof(T)); }

    template<typename U>
    bool operator==(const PoolAllocator<U> &other) const
    {
        return pool == other.pool;
    }
    template<typename U>
    bool operator!=(const PoolAllocator<U> &other) const
    {
        return pool != other.pool;
    }

    NodePool *pool;
};

// The free list of a MaxRects strip, indexed so that a placement touches only the
// rectangles near it instead of the whole list, which grows with the number of items.
//
// The list's order still matters (ties of the best fit go to the earlier rectangle, and
// of two equal new parts the earlier stays): rectangles keep their relative order and new
// parts are appended, so a rectangle's place in the list is its insertion number `seq`.
// Three indexes hold the live rectangles: by width and by height (the best fit walks them
// from the item's size upwards) and by horizontal bands of the strip (overlap queries).
// Rectangles reaching the strip's bottom would sit in every band below them; they are
// kept in a list of their own instead, which stays short (one per skyline step).
class FreeRectList
{
public:
    FreeRectList(double bandHeight)
        : m_bandHeight(bandHeight > 0 && std::isfinite(bandHeight) ? bandHeight : 1.0)
        , m_byWidth(std::less<Key>(), PoolAllocator<Key>(&m_pool))
        , m_byHeight(std::less<Key>(), PoolAllocator<Key>(&m_pool))
    {
    }

    void add(const QRectF &r)
    {
        // Slots of removed rectangles are taken again; index entries still naming the old
        // rectangle see another `seq` and are passed over.
        int slot;
        if (m_freeSlots.empty()) {
            slot = int(m_rects.size());
            m_rects.emplace_back();
            m_stamp.push_back(0);
        } else {
            slot = m_freeSlots.back();
            m_freeSlots.pop_back();
            m_stamp[size_t(slot)] = 0;
        }
        Entry &e = m_rects[size_t(slot)];
        e.rect = r;
        e.edges = edgesOf(r);
        e.seq = m_nextSeq++;
        e.alive = true;
        e.inWidth = m_byWidth.insert({r.width(), e.seq, slot}).first;
        e.inHeight = m_byHeight.insert({r.height(), e.seq, slot}).first;
        const Placed where{e.edges.l, e.edges.t, e.edges.r, e.edges.b, e.seq, slot};
        if (isOpenEnded(e.edges)) {
            m_openEnded.list.push_back(where);
        } else {
            const size_t first = bandOf(e.edges.t);
            const size_t last = bandOf(e.edges.b);
            if (m_bands.size() <= last)
                m_bands.resize(last + 1);
            for (size_t band = first; band <= last; ++band)
                m_bands[band].list.push_back(where);
        }
        ++m_liveCount;
    }

    size_t liveCount() const { return m_liveCount; }

    // Drops the rectangles narrower than `minWidth` or lower than `minHeight`.
    void dropSmallerThan(double minWidth, double minHeight)
    {
        while (!m_byWidth.empty() && m_byWidth.begin()->value < minWidth)
            remove(m_byWidth.begin()->slot);
        while (!m_byHeight.empty() && m_byHeight.begin()->value < minHeight)
            remove(m_byHeight.begin()->slot);
    }

    // Best short side fit for a w x h cell: the smallest short leftover, then the smallest
    // long leftover, then the earliest in the list; -1 when nothing fits. A rectangle
    // whose short leftover is s has a width leftover or a height leftover of s, so walking
    // both indexes upwards until the leftover passes the best short side sees them all.
    int bestFit(double w, double h) const
    {
        int best = -1;
        double bestShort = kInfinity;
        double bestLong = kInfinity;
        quint64 bestSeq = 0;
        const auto consider = [&](int slot) {
            const QRectF &f = m_rects[size_t(slot)].rect;
            if (!(f.width() >= w && f.height() >= h))
                return;
            const double dw = f.width() - w;
            const double dh = f.height() - h;
            const double shortSide = std::min(dw, dh);
            const double longSide = std::max(dw, dh);
            const quint64 seq = m_rects[size_t(slot)].seq;
            if (best < 0 || shortSide < bestShort || (shortSide == bestShort && longSide < bestLong)
                || (shortSide == bestShort && longSide == bestLong && seq < bestSeq)) {
                best = slot;
                bestShort = shortSide;
                bestLong = longSide;
                bestSeq = seq;
            }
        };
        for (auto it = m_byWidth.lower_bound({w, 0, 0}); it != m_byWidth.end(); ++it) {
            if (best >= 0 && it->value - w > bestShort)
                break;
            consider(it->slot);
        }
        for (auto it = m_byHeight.lower_bound({h, 0, 0}); it != m_byHeight.end(); ++it) {
            if (best >= 0 && it->value - h > bestShort)
                break;
            consider(it->slot);
        }
        return best;
    }

    const QRectF &rect(int slot) const { return m_rects[size_t(slot)].rect; }

    // Every rectangle `placed` overlaps leaves the list and yields its remaining maximal
    // parts; a kept rectangle a part strictly contains goes, and a part that a kept
    // rectangle or another part contains is not added (of two equal parts the earlier stays).
    void split(const QRectF &placed)
    {
        // Scratch lists kept between calls, so that a split allocates nothing.
        std::vector<int> &overlapped = m_overlapped;
        overlapped.clear();
        visitOverlapping(edgesOf(placed), [&](int slot) {
            const QRectF &f = m_rects[size_t(slot)].rect;
            if (f.left() < placed.right() && placed.left() < f.right() && f.top() < placed.bottom()
                && placed.top() < f.bottom())
                overlapped.push_back(slot);
        });
        if (overlapped.empty())
            return;
        std::sort(overlapped.begin(), overlapped.end(),
                  [this](int a, int b) { return m_rects[size_t(a)].seq < m_rects[size_t(b)].seq; });
        std::vector<QRectF> &parts = m_parts;
        parts.clear();
        for (int slot : overlapped) {
            const QRectF f = m_rects[size_t(slot)].rect;
            remove(slot);
            if (placed.left() > f.left())
                parts.emplace_back(f.left(), f.top(), placed.left() - f.left(), f.height());
            if (placed.right() < f.right())
                parts.emplace_back(placed.right(), f.top(), f.right() - placed.right(), f.height());
            if (placed.top() > f.top())
                parts.emplace_back(f.left(), f.top(), f.width(), placed.top() - f.top());
            if (placed.bottom() < f.bottom())
                parts.emplace_back(f.left(), placed.bottom(), f.width(), f.bottom() - placed.bottom());
        }
        if (parts.empty())
            return;

        // Containment needs the two rectangles to overlap, so only the kept rectangles
        // that meet the parts' bounding box are tested.
        std::vector<RectEdges> &partEdges = m_partEdges;
        partEdges.clear();
        RectEdges bounds = edgesOf(parts.front());
        // A rectangle that contains some part has its left edge at or left of the
        // rightmost left edge of the parts, and so on for the other edges.
        RectEdges reach = bounds;
        for (const QRectF &p : parts) {
            partEdges.push_back(edgesOf(p));
            const RectEdges &e = partEdges.back();
            bounds = unitedEdges(bounds, e);
            reach = {std::max(reach.l, e.l), std::max(reach.t, e.t), std::min(reach.r, e.r), std::min(reach.b, e.b),
                     false};
        }
        std::vector<char> &partDropped = m_partDropped;
        partDropped.assign(parts.size(), 0);
        std::vector<int> &swallowed = m_swallowed;
        swallowed.clear();
        visitOverlapping(bounds, [&](int slot) {
            const QRectF &k = m_rects[size_t(slot)].rect;
            const RectEdges &ke = m_rects[size_t(slot)].edges;
            if (!(ke.l < bounds.r && bounds.l < ke.r && ke.t < bounds.b && bounds.t < ke.b))
                return;
            // A rectangle inside a part lies inside their bounds; one that holds a part
            // reaches as far as `reach` says. Most meet neither and skip the part loop.
            const bool mayGo = containsEdges(bounds, ke);
            const bool mayDrop = ke.l <= reach.l && ke.t <= reach.t && ke.r >= reach.r && ke.b >= reach.b;
            if (!mayGo && !mayDrop)
                return;
            bool gone = false;
            for (size_t j = 0; j < parts.size(); ++j) {
                const RectEdges &pe = partEdges[j];
                if (mayGo && !gone && containsEdges(pe, ke) && !(parts[j] == k))
                    gone = true;
                if (mayDrop && !partDropped[j] && containsEdges(ke, pe))
                    partDropped[j] = 1;
            }
            if (gone)
                swallowed.push_back(slot);
        });
        for (int slot : swallowed)
            remove(slot);
        for (size_t i = 0; i < parts.size(); ++i) {
            const QRectF &p = parts[i];
            bool contained = partDropped[i] != 0;
            for (size_t j = 0; j < parts.size() && !contained; ++j) {
                if (j == i || !containsEdges(partEdges[j], partEdges[i]))
                    continue;
                contained = !(parts[j] == p) || j < i;
            }
            if (!contained)
                add(p);
        }
    }

    // The live rectangles in list order.
    std::vector<QRectF> inOrder() const
    {
        std::vector<std::pair<quint64, int>> live;
        for (size_t slot = 0; slot < m_rects.size(); ++slot) {
            if (m_rects[slot].alive)
                live.push_back({m_rects[slot].seq, int(slot)});
        }
        std::sort(live.begin(), live.end());
        std::vector<QRectF> out;
        out.reserve(live.size());
        for (const auto &entry : live)
            out.push_back(m_rects[size_t(entry.second)].rect);
        return out;
    }

private:
    struct Key
    {
        double value;
        quint64 seq;
        int slot;
        bool operator<(const Key &o) const { return value < o.value || (value == o.value && seq < o.seq); }
    };
    using Index = std::set<Key, std::less<Key>, PoolAllocator<Key>>;
    struct Entry
    {
        QRectF rect;
        RectEdges edges;
        quint64 seq = 0;
        bool alive = true;
        // Where the rectangle sits in the two ordered indexes, so that it leaves them
        // without a search.
        Index::iterator inWidth;
        Index::iterator inHeight;
    };

    // A rectangle's edges where an index lists it, so that overlap tests need not look
    // the rectangle up.
    struct Placed
    {
        double l, t, r, b;
        quint64 seq;
        int slot;
    };
    // An index list and how many of its entries are dead (dropped when they are many).
    struct SlotList
    {
        std::vector<Placed> list;
        size_t dead = 0;
    };

    // Whether an index entry still names a live rectangle.
    bool current(const Placed &p) const
    {
        const Entry &e = m_rects[size_t(p.slot)];
        return e.alive && e.seq == p.seq;
    }

    static bool isOpenEnded(const RectEdges &e) { return !(e.b < kStripHeight / 2); }

    size_t bandOf(double y) const
    {
        const double band = std::floor(std::max(0.0, y) / m_bandHeight);
        return band < 1e7 ? size_t(band) : size_t(1e7);
    }

    void remove(int slot)
    {
        Entry &e = m_rects[size_t(slot)];
        if (!e.alive)
            return;
        e.alive = false;
        m_freeSlots.push_back(slot);
        m_byWidth.erase(e.inWidth);
        m_byHeight.erase(e.inHeight);
        --m_liveCount;
        // The band lists and the open-ended list drop dead entries once they are many.
        if (isOpenEnded(e.edges)) {
            ++m_openEnded.dead;
        } else {
            const size_t last = std::min(bandOf(e.edges.b), m_bands.size() - 1);
            for (size_t band = bandOf(e.edges.t); band <= last; ++band)
                ++m_bands[band].dead;
        }
    }

    // Calls `visit` once for every live rectangle that overlaps the area (open
    // intervals on both axes), looking only at the open-ended rectangles and at those in
    // the bands the area's rows cross.
    template<typename Visit>
    void visitOverlapping(const RectEdges &area, Visit visit)
    {
        ++m_visit;
        walk(m_openEnded, area, visit);
        if (m_bands.empty() || bandOf(area.t) >= m_bands.size())
            return;
        const size_t last = std::min(bandOf(area.b), m_bands.size() - 1);
        for (size_t band = bandOf(area.t); band <= last; ++band)
            walk(m_bands[band], area, visit);
    }

    template<typename Visit>
    void walk(SlotList &index, const RectEdges &area, Visit &visit)
    {
        std::vector<Placed> &list = index.list;
        if (index.dead > 8 && 8 * index.dead > list.size()) {
            size_t keep = 0;
            for (size_t i = 0; i < list.size(); ++i) {
                if (current(list[i]))
                    list[keep++] = list[i];
            }
            list.resize(keep);
            index.dead = 0;
        }
        for (const Placed &p : list) {
            if (!(p.l < area.r && area.l < p.r && p.t < area.b && area.t < p.b))
                continue;
            const size_t slot = size_t(p.slot);
            if (!current(p) || m_stamp[slot] == m_visit)
                continue;
            m_stamp[slot] = m_visit;
            visit(p.slot);
        }
    }

    double m_bandHeight;
    std::vector<Entry> m_rects;
    std::vector<quint64> m_stamp;
    std::vector<int> m_freeSlots;
    std::vector<int> m_overlapped;
    std::vector<QRectF> m_parts;
    std::vector<RectEdges> m_partEdges;
    std::vector<char> m_partDropped;
    std::vector<int> m_swallowed;
    quint64 m_visit = 0;
    quint64 m_nextSeq = 0;
    size_t m_liveCount = 0;
    // Declared before the indexes that take their nodes from it, so it outlives them.
    NodePool m_pool;
    Index m_byWidth;
    Index m_byHeight;
    std::vector<SlotList> m_bands;
    SlotList m_openEnded;
};

} // namespace

void splitFreeRects(std::vector<QRectF> &freeRects, const QRectF &placed)
{
    double tallest = 0;
    for (const QRectF &r : freeRects) {
        if (r.bottom() < kStripHeight / 2)
            tallest = std::max(tallest, r.height());
    }
    FreeRectList list(std::max(1.0, tallest));
    for (const QRectF &r : freeRects)
        list.add(r);
    list.split(placed);
    freeRects = list.inOrder();
}

namespace {

// maxRectsPlace that gives up as soon as the used height exceeds the strip width by more
// than `slack` (returning that height): the packed height only grows from there.
//
// Free rectangles into which no item still to come fits (narrower than the narrowest or
// lower than the lowest of them) are dropped as the packing goes: every rectangle split
// from them or contained in them is as small, and they never contain a rectangle that
// could still take an item, so the placements are exactly those of the full list.
double placeInStrip(const std::vector<QSizeF> &sizes, double stripWidth, double gap, double slack,
                    std::vector<QRectF> *placed)
{
    const size_t n = sizes.size();
    std::vector<double> narrowestAfter(n + 1, kInfinity);
    std::vector<double> lowestAfter(n + 1, kInfinity);
    double heightSum = 0;
    for (size_t i = n; i-- > 0;) {
        narrowestAfter[i] = std::min(narrowestAfter[i + 1], sizes[i].width() + gap);
        lowestAfter[i] = std::min(lowestAfter[i + 1], sizes[i].height() + gap);
        heightSum += sizes[i].height() + gap;
    }

    // Bands about two items high keep the free rectangles each overlap query meets few.
    FreeRectList freeRects(n ? 2 * heightSum / double(n) : 1.0);
    freeRects.add(QRectF(0, 0, stripWidth, kStripHeight));
    std::vector<QRectF> out(n);
    double usedHeight = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = sizes[i].width() + gap;
        const double h = sizes[i].height() + gap;
        freeRects.dropSmallerThan(narrowestAfter[i], lowestAfter[i]);
        const int best = freeRects.bestFit(w, h);
        if (best < 0)
            return kInfinity;
        const QRectF cell(freeRects.rect(best).topLeft(), QSizeF(w, h));
        freeRects.split(cell);
        usedHeight = std::max(usedHeight, cell.bottom());
        if (usedHeight - stripWidth > slack)
            return usedHeight;
        // The gap stays to the right of and below the item.
        out[i] = QRectF(cell.topLeft(), sizes[i]);
    }
    if (placed)
        *placed = std::move(out);
    return usedHeight;
}

} // namespace

double maxRectsPlace(const std::vector<QSizeF> &sizes, double stripWidth, double gap, std::vector<QRectF> *placed)
{
    return placeInStrip(sizes, stripWidth, gap, kInfinity, placed);
}

std::vector<QRectF> packWithoutRescaling(const std::vector<DensePackItem> &items, double gap)
{
    const size_t n = items.size();
    double lo = 0;
    double paddedArea = 0;
    for (const DensePackItem &item : items) {
        lo = std::max(lo, item.rect.width() + gap);
        paddedArea += (item.rect.width() + gap) * (item.rect.height() + gap);
    }
    // Longest side first; equal sides stay in reading order.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    const auto longSide = [&items](size_t i) { return std::max(items[i].rect.width(), items[i].rect.height()); };
    std::stable_sort(order.begin(), order.end(), [&longSide](size_t a, size_t b) { return longSide(a) > longSide(b); });
    std::vector<QSizeF> sizes;
    sizes.reserve(n);
    for (size_t i : order)
        sizes.push_back(items[i].rect.size());

    double hi = std::max(2 * lo, 2.5 * std::sqrt(paddedArea));
    double bestDiff = kInfinity;
    double stripWidth = hi;
    std::vector<QRectF> placed;

    // The strip width is bisected; every step packs the whole strip. The steps of the next
    // few levels are packed at once on the thread pool: every width the bisection may try
    // there (a packing is a pure function of its width). Their results are then taken
    // along the path the search follows, in its order, so the outcome is that of the
    // steps one after the other. A packing allowed more slack than its step would have
    // had runs further before it gives up, but its step decides the same way: such a
    // height exceeds the width by more than the best difference either way.
    const int threads = std::max(1, QThread::idealThreadCount());
    int depth = 1;
    while ((2 << depth) - 1 <= threads)
        ++depth;
    constexpr int kSteps = 14;
    for (int step = 0; step < kSteps;) {
        const int levels = std::min(depth, kSteps - step);
        // Node k's children are 2k + 1 (the step raised lo) and 2k + 2 (it lowered hi).
        const size_t nodeCount = (size_t(1) << levels) - 1;
        std::vector<double> nodeLo(nodeCount), nodeHi(nodeCount), heights(nodeCount);
        std::vector<std::vector<QRectF>> layouts(nodeCount);
        nodeLo[0] = lo;
        nodeHi[0] = hi;
        for (size_t k = 0; 2 * k + 2 < nodeCount; ++k) {
            const double mid = (nodeLo[k] + nodeHi[k]) / 2;
            nodeLo[2 * k + 1] = mid;
            nodeHi[2 * k + 1] = nodeHi[k];
            nodeLo[2 * k + 2] = nodeLo[k];
            nodeHi[2 * k + 2] = mid;
        }
        const double slack = bestDiff;
        const auto packNode = [&](size_t k) {
            const double mid = (nodeLo[k] + nodeHi[k]) / 2;
            heights[k] = placeInStrip(sizes, mid, gap, slack, &layouts[k]);
        };
        if (nodeCount == 1) {
            packNode(0);
        } else {
            std::vector<size_t> nodes(nodeCount);
            std::iota(nodes.begin(), nodes.end(), size_t(0));
            QtConcurrent::blockingMap(nodes, packNode);
        }
        size_t node = 0;
        for (int level = 0; level < levels; ++level, ++step) {
            const double mid = (lo + hi) / 2;
            const double h = heights[node];
            if (std::isinf(h)) {
                lo = mid;
                node = 2 * node + 1;
                continue;
            }
            const double diff = std::abs(mid - h);
            if (diff < bestDiff) {
                bestDiff = diff;
                stripWidth = mid;
                placed = std::move(layouts[node]);
            }
            if (mid > h) {
                hi = mid;
                node = 2 * node + 2;
            } else {
                lo = mid;
                node = 2 * node + 1;
            }
        }
    }

    // A step that improved the best difference packed its whole strip; without one the
    // widest strip is packed now.
    if (placed.size() != n)
        maxRectsPlace(sizes, stripWidth, gap, &placed);
    std::vector<QRectF> rects(n);
    for (size_t pos = 0; pos < placed.size(); ++pos)
        rects[order[pos]] = placed[pos];
    return rects;
}

std::vector<TransformCommand::Entry> densePack(QGraphicsScene *scene, int spacing, bool rescale)
{
    if (!scene)
        return {};
    const std::vector<DensePackItem> items = collectDensePackItems(scene);
    if (items.size() < 2)
        return {};

    QRectF oldUnion;
    for (const DensePackItem &item : items)
        uniteInto(oldUnion, item.rect);
    const double gap = std::max(spacing, 0);

    std::vector<DensePlacement> placements;
    if (rescale) {
        placements = packWithRescaling(items, gap);
    } else {
        const std::vector<QRectF> rects = packWithoutRescaling(items, gap);
        placements.reserve(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            placements.push_back({rects[i], items[i].item->scale()});
    }

    QRectF newUnion;
    for (const DensePlacement &p : placements)
        uniteInto(newUnion, p.rect);
    const QPointF delta = oldUnion.center() - newUnion.center();

    std::vector<TransformCommand::Entry> entries;
    entries.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        QGraphicsItem *item = items[i].item;
        const QPointF oldPos = item->pos();
        const double rotation = item->rotation();
        const double oldScale = item->scale();
        item->setScale(placements[i].scale);
        // A title at its aligned place stays there, at its own size, above the rescaled
        // host; one the user placed keeps its place on the host.
        const bool rescaled = !fuzzyEqualScale(oldScale, placements[i].scale);
        for (MovableTextItem *title : titlesOf(item)) {
            if (!rescaled || !title || title->userPositioned)
                continue;
            title->repositionTitle();
        }
        // Measured after the scale change: the titles have followed their host by now.
        const QRectF scaled = itemArrangeRect(item, true);
        const QPointF newPos = oldPos + delta + placements[i].rect.topLeft() - scaled.topLeft();
        item->setPos(newPos);
        const QPointF moved = newPos - oldPos;
        if (std::abs(moved.x()) + std::abs(moved.y()) < kMinMove && !rescaled) {
            // Too small a move to record: the item stays exactly where it was, so that
            // no undo leaves it a fraction of a unit off.
            item->setPos(oldPos);
            continue;
        }
        entries.push_back({item, oldPos, newPos, rotation, rotation, oldScale, placements[i].scale});
    }
    return entries;
}
