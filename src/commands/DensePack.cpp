#include "commands/DensePack.h"

#include "canvas/ItemQueries.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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

// A running union in which an empty union is replaced by the next rectangle.
void uniteInto(QRectF &united, const QRectF &rect)
{
    united = united.isEmpty() ? rect : united.united(rect);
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

// The rows being built by layoutJustifiedRows: where the next row starts and how tall
// the last one was.
struct RowCursor
{
    double y = 0;
    double lastRowHeight = 0;
};

// Items [first, end) at their natural widths for `height`, from x = 0 on the cursor's
// row, `gap` apart; the cursor then moves below the row.
void placeRowAtHeight(const std::vector<DensePackItem> &items, size_t first, size_t end, double height, double gap,
                      RowCursor &cursor, std::vector<DensePlacement> &placements)
{
    double x = 0;
    for (size_t i = first; i < end; ++i) {
        const DensePackItem &item = items[i];
        const double k = item.scaleForHeight(height);
        const double w = item.widthAt(k);
        placements[i] = {QRectF(x, cursor.y, w, item.heightAt(k)), k};
        x += w + gap;
    }
    cursor.y += height + gap;
    cursor.lastRowHeight = height;
}

} // namespace

double DensePackItem::scaleForHeight(double h) const
{
    return std::max(kMinScale, (h - extraHeight) / baseHeight);
}

std::vector<DensePackItem> collectDensePackItems(QGraphicsScene *scene)
{
    if (!scene)
        return {};
    std::vector<MovableImageItem *> selected;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            selected.push_back(board);
    }
    std::vector<DensePackItem> items;
    for (MovableImageItem *board : excludeCompanionTitles(selected)) {
        const QRectF own = board->sceneBoundingRect();
        const QRectF rect = sceneRectWithTitles(board);
        // An item without area has no size to scale or place; it stays where it is.
        if (!(own.width() > 0) || !(own.height() > 0) || !finiteRect(rect))
            continue;
        DensePackItem entry;
        entry.item = board;
        entry.rect = rect;
        entry.scale = std::max(kMinScale, board->scale());
        entry.baseWidth = own.width() / entry.scale;
        entry.baseHeight = own.height() / entry.scale;
        entry.extraWidth = rect.width() - own.width();
        entry.extraHeight = rect.height() - own.height();
        items.push_back(entry);
    }
    sortIntoReadingOrder(items);
    return items;
}

void sortIntoReadingOrder(std::vector<DensePackItem> &items)
{
    const size_t n = items.size();
    // Sweep by top (ties by left, then by the incoming order, so the sweep is total).
    std::vector<size_t> byTop(n);
    std::iota(byTop.begin(), byTop.end(), size_t(0));
    std::sort(byTop.begin(), byTop.end(), [&items](size_t a, size_t b) {
        const QRectF &ra = items[a].rect;
        const QRectF &rb = items[b].rect;
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        if (ra.left() != rb.left())
            return ra.left() < rb.left();
        return a < b;
    });
    // A band is opened by its top-most item; a later item joins it while its top lies
    // within half the smaller height of the two, so every member shares a line with the
    // band's first item.
    std::vector<size_t> band(n, 0);
    size_t bandCount = 0;
    size_t anchor = 0;
    for (size_t pos = 0; pos < n; ++pos) {
        const size_t i = byTop[pos];
        const QRectF &r = items[i].rect;
        if (pos > 0) {
            const QRectF &a = items[anchor].rect;
            if (r.top() - a.top() > 0.5 * std::min(a.height(), r.height())) {
                ++bandCount;
                anchor = i;
            }
        } else {
            anchor = i;
        }
        band[i] = bandCount;
    }
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&items, &band](size_t a, size_t b) {
        if (band[a] != band[b])
            return band[a] < band[b];
        const QRectF &ra = items[a].rect;
        const QRectF &rb = items[b].rect;
        if (ra.left() != rb.left())
            return ra.left() < rb.left();
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        return a < b;
    });
    std::vector<DensePackItem> sorted;
    sorted.reserve(n);
    for (size_t i : order)
        sorted.push_back(items[i]);
    items = std::move(sorted);
}

std::vector<DensePlacement> layoutJustifiedRows(const std::vector<DensePackItem> &items, double width, double gap,
                                                double rowHeight)
{
    const size_t n = items.size();
    std::vector<DensePlacement> placements(n);
    RowCursor cursor;
    size_t rowStart = 0;
    double run = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = items[i].widthAt(items[i].scaleForHeight(rowHeight));
        const double o = run + w + (i > rowStart ? gap : 0.0);
        if (o < width) {
            run = o;
            continue;
        }
        // The row is full. Item i stays out of it when it would overflow the width by
        // more than the row falls short without it.
        const bool cut = i > rowStart && (o - width) > (width - run);
        const size_t rowEnd = cut ? i : i + 1;
        const double m = double(rowEnd - rowStart);
        // The common height e at which the row's widths (k(e) x base + extra each, plus
        // the gaps) add up to exactly the width.
        double fixed = 0;
        double perHeight = 0;
        for (size_t j = rowStart; j < rowEnd; ++j) {
            const DensePackItem &item = items[j];
            fixed += item.extraWidth - item.baseWidth * item.extraHeight / item.baseHeight;
            perHeight += item.baseWidth / item.baseHeight;
        }
        const double e = (width - fixed - (m - 1) * gap) / perHeight;
        double x = 0;
        for (size_t j = rowStart; j < rowEnd; ++j) {
            const DensePackItem &item = items[j];
            const double k = item.scaleForHeight(e);
            const double itemWidth = item.widthAt(k);
            placements[j] = {QRectF(x, cursor.y, itemWidth, item.heightAt(k)), k};
            x += itemWidth + gap;
        }
        cursor.lastRowHeight = e;
        cursor.y += e + gap;
        run = cut ? w : 0.0;
        rowStart = rowEnd;
    }
    // A last row that did not fill the width keeps its natural widths.
    if (rowStart < n) {
        const double height = cursor.lastRowHeight > 0 ? cursor.lastRowHeight : rowHeight;
        placeRowAtHeight(items, rowStart, n, height, gap, cursor, placements);
    }
    return placements;
}

double squarenessScore(const std::vector<DensePackItem> &items, double width, double gap, double rowHeight)
{
    QRectF united;
    for (const DensePlacement &p : layoutJustifiedRows(items, width, gap, rowHeight))
        uniteInto(united, p.rect);
    return std::abs(std::log(united.width() / united.height()));
}

std::vector<DensePlacement> packWithRescaling(const std::vector<DensePackItem> &items, double gap)
{
    double area = 0;
    double largestExtraHeight = 0;
    for (const DensePackItem &item : items) {
        area += item.rect.width() * item.rect.height();
        largestExtraHeight = std::max(largestExtraHeight, item.extraHeight);
    }

    // Row height: the height at which the items, each scaled to it, cover the old area.
    double lo = largestExtraHeight;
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
        const std::vector<DensePlacement> trial = layoutJustifiedRows(items, mid, gap, rowHeight);
        if (trial.back().rect.bottom() > mid)
            lo = mid;
        else
            hi = mid;
    }
    double width = squarenessScore(items, hi, gap, rowHeight) >= squarenessScore(items, lo, gap, rowHeight) ? lo : hi;

    // Justifying stretches or shrinks rows; scale the block back to the old area.
    for (int step = 0; step < 8; ++step) {
        double laidOut = 0;
        for (const DensePlacement &p : layoutJustifiedRows(items, width, gap, rowHeight))
            laidOut += p.rect.width() * p.rect.height();
        const double t = std::sqrt(area / std::max(1e-9, laidOut));
        if (std::abs(t - 1) < 1e-4)
            break;
        rowHeight *= t;
        width *= t;
    }
    return layoutJustifiedRows(items, width, gap, rowHeight);
}

void splitFreeRects(std::vector<QRectF> &freeRects, const QRectF &placed)
{
    // The rectangles the placed one overlaps leave the list (the others keep their order)
    // and yield their remaining parts.
    std::vector<QRectF> parts;
    size_t keptCount = 0;
    for (size_t i = 0; i < freeRects.size(); ++i) {
        const QRectF f = freeRects[i];
        const bool overlaps = f.left() < placed.right() && placed.left() < f.right() && f.top() < placed.bottom()
            && placed.top() < f.bottom();
        if (!overlaps) {
            freeRects[keptCount++] = f;
            continue;
        }
        if (placed.left() > f.left())
            parts.emplace_back(f.left(), f.top(), placed.left() - f.left(), f.height());
        if (placed.right() < f.right())
            parts.emplace_back(placed.right(), f.top(), f.right() - placed.right(), f.height());
        if (placed.top() > f.top())
            parts.emplace_back(f.left(), f.top(), f.width(), placed.top() - f.top());
        if (placed.bottom() < f.bottom())
            parts.emplace_back(f.left(), placed.bottom(), f.width(), f.bottom() - placed.bottom());
    }
    freeRects.resize(keptCount);
    if (parts.empty())
        return;

    // One pass over the kept rectangles settles both containment rules against the new
    // parts: a kept rectangle goes when a part strictly contains it, a part when a kept
    // rectangle contains it. Either needs the two to overlap, so a kept rectangle clear of
    // every part (outside their bounding box) is passed over at once.
    QRectF partBounds = parts.front();
    for (const QRectF &p : parts)
        partBounds |= p;
    std::vector<char> partDropped(parts.size(), 0);
    keptCount = 0;
    for (size_t i = 0; i < freeRects.size(); ++i) {
        const QRectF k = freeRects[i];
        bool swallowed = false;
        if (k.left() < partBounds.right() && partBounds.left() < k.right() && k.top() < partBounds.bottom()
            && partBounds.top() < k.bottom()) {
            for (size_t j = 0; j < parts.size(); ++j) {
                if (!swallowed && parts[j].contains(k) && !(parts[j] == k))
                    swallowed = true;
                if (!partDropped[j] && k.contains(parts[j]))
                    partDropped[j] = 1;
            }
        }
        if (!swallowed)
            freeRects[keptCount++] = k;
    }
    freeRects.resize(keptCount);
    // A part also goes when another part contains it; of two equal parts the earlier stays.
    for (size_t i = 0; i < parts.size(); ++i) {
        const QRectF &p = parts[i];
        bool contained = partDropped[i] != 0;
        for (size_t j = 0; j < parts.size() && !contained; ++j) {
            if (j == i || !parts[j].contains(p))
                continue;
            contained = !(parts[j] == p) || j < i;
        }
        if (!contained)
            freeRects.push_back(p);
    }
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
    for (size_t i = n; i-- > 0;) {
        narrowestAfter[i] = std::min(narrowestAfter[i + 1], sizes[i].width() + gap);
        lowestAfter[i] = std::min(lowestAfter[i + 1], sizes[i].height() + gap);
    }

    std::vector<QRectF> freeRects{QRectF(0, 0, stripWidth, kStripHeight)};
    std::vector<QRectF> out(n);
    double usedHeight = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = sizes[i].width() + gap;
        const double h = sizes[i].height() + gap;
        const double minWidth = narrowestAfter[i];
        const double minHeight = lowestAfter[i];
        // Best short side fit; then the smaller long leftover; then the first in the list.
        size_t best = freeRects.size();
        double bestShort = kInfinity;
        double bestLong = kInfinity;
        size_t keptCount = 0;
        for (size_t j = 0; j < freeRects.size(); ++j) {
            const QRectF f = freeRects[j];
            if (f.width() < minWidth || f.height() < minHeight)
                continue; // too small for anything still to come
            freeRects[keptCount] = f;
            if (f.width() >= w && f.height() >= h) {
                const double dw = f.width() - w;
                const double dh = f.height() - h;
                const double shortSide = std::min(dw, dh);
                const double longSide = std::max(dw, dh);
                if (best == freeRects.size() || shortSide < bestShort
                    || (shortSide == bestShort && longSide < bestLong)) {
                    best = keptCount;
                    bestShort = shortSide;
                    bestLong = longSide;
                }
            }
            ++keptCount;
        }
        if (best == freeRects.size())
            return kInfinity;
        const QRectF cell(freeRects[best].topLeft(), QSizeF(w, h));
        freeRects.resize(keptCount);
        splitFreeRects(freeRects, cell);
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
    for (int step = 0; step < 14; ++step) {
        const double mid = (lo + hi) / 2;
        // A packing that exceeds mid by more than the best difference so far can be
        // neither closer to square nor wider than tall, so it may stop there: the search
        // takes the same step either way.
        const double h = placeInStrip(sizes, mid, gap, bestDiff, nullptr);
        if (std::isinf(h)) {
            lo = mid;
            continue;
        }
        const double diff = std::abs(mid - h);
        if (diff < bestDiff) {
            bestDiff = diff;
            stripWidth = mid;
        }
        if (mid > h)
            hi = mid;
        else
            lo = mid;
    }

    std::vector<QRectF> placed;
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
    QSet<GroupItem *> parentGroups;
    for (size_t i = 0; i < items.size(); ++i) {
        QGraphicsItem *item = items[i].item;
        const QPointF oldPos = item->pos();
        const double rotation = item->rotation();
        const double oldScale = item->scale();
        item->setScale(placements[i].scale);
        // Measured after the scale change: the titles have followed their host by now.
        const QRectF scaled = sceneRectWithTitles(static_cast<MovableImageItem *>(item));
        const QPointF sceneShift = delta + placements[i].rect.topLeft() - scaled.topLeft();
        // Through the parent, so members of rotated or scaled groups land on their place.
        const QPointF newPos = oldPos + sceneToParentOffset(sceneShift, item);
        item->setPos(newPos);
        if (GroupItem *group = GroupItem::fromItem(item->parentItem()))
            parentGroups.insert(group);
        const QPointF moved = newPos - oldPos;
        if (std::abs(moved.x()) + std::abs(moved.y()) < kMinMove && fuzzyEqualScale(oldScale, placements[i].scale))
            continue;
        entries.push_back({item, oldPos, newPos, rotation, rotation, oldScale, placements[i].scale});
    }
    for (GroupItem *group : std::as_const(parentGroups))
        group->scheduleRelayout();
    return entries;
}
