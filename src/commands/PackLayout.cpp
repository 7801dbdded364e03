/*
 * Arranges rectangles into a compact, roughly square block and returns their new corners.
 * packItems gathers the rectangles, hands a lone overlapping pair to packOverlappingPair, and
 * otherwise sorts the entries, has findPackWidth search for a bin width and packs once more at
 * that width. The search and the final pass must pad and order the entries alike, or the chosen
 * width would belong to a different layout. The block is shifted to the old centre at the end.
 */
#include "commands/PackLayout.h"

#include "commands/SkylinePacker.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Pairs that overlap are set apart by at least this gap (scene units).
constexpr double kMinPairGap = 10.0;

QSizeF paddedSize(const ArrangeEntry &entry, double spacing)
{
    return QSizeF(entry.rect.width() + spacing, entry.rect.height() + spacing);
}

} // namespace

std::vector<PackPlacement> packOverlappingPair(const ArrangeEntry &a, const ArrangeEntry &b, QPointF centre,
                                               double gap)
{
    const double wA = a.rect.width();
    const double hA = a.rect.height();
    const double wB = b.rect.width();
    const double hB = b.rect.height();
    // The gap stands on both sides, so the plain sums decide. Entries of 100 by 50 and 80 by 60
    // with gap 10 compare 120 with 190 and are stacked: the first starts 60 above the centre, the
    // second starts at the centre.
    if (hA + hB + gap >= wA + wB + gap) {
        const double left = centre.x() - (wA + wB + gap) / 2;
        return {{a.item, QPointF(left, centre.y() - hA / 2)}, {b.item, QPointF(left + wA + gap, centre.y() - hB / 2)}};
    }
    const double top = centre.y() - (hA + hB + gap) / 2;
    return {{a.item, QPointF(centre.x() - wA / 2, top)}, {b.item, QPointF(centre.x() - wB / 2, top + hA + gap)}};
}

double findPackWidth(const std::vector<ArrangeEntry> &entries, double area, double minWidth,
                     double maxPaddedHeight, int spacing, int iterations)
{
    const double s = spacing;
    double lo = minWidth;
    // Four padded cells of 100 by 100 have area 40000, so this gives max(460, 800) = 800; with
    // minWidth 100 the first trial is 450 wide.
    double hi = std::max(2 * 1.15 * std::sqrt(area), 2 * area / maxPaddedHeight);
    double result = hi;
    double bestDiff = std::numeric_limits<double>::infinity();
    for (int i = 0; i < iterations; ++i) {
        const double mid = (lo + hi) / 2;
        SkylinePacker packer(mid);
        bool allFit = true;
        for (const ArrangeEntry &entry : entries) {
            const QSizeF size = paddedSize(entry, s);
            const SkylineFit fit = packer.findPosition(size);
            if (!fit.found) {
                allFit = false;
                break;
            }
            packer.place(QPointF(fit.x, fit.y), size);
        }
        if (!allFit) {
            lo = mid;
            continue;
        }
        const double diff = std::abs(mid - packer.usedHeight());
        if (diff < bestDiff) {
            bestDiff = diff;
            result = mid;
        }
        // A block lower than the bin is wide calls for a narrower bin, otherwise for a wider one.
        // The best trial is remembered separately because the height changes in jumps, so the last
        // trial need not be the closest.
        if (packer.usedHeight() < mid)
            hi = mid;
        else
            lo = mid;
    }
    return result;
}

std::vector<PackPlacement> packItems(const std::vector<QGraphicsItem *> &items,
                                     const std::function<QRectF(QGraphicsItem *)> &rectOf, int spacing)
{
    std::vector<ArrangeEntry> entries;
    entries.reserve(items.size());
    for (QGraphicsItem *item : items)
        entries.push_back({item, rectOf(item)});

    if (entries.size() < 2) {
        std::vector<PackPlacement> unchanged;
        for (const ArrangeEntry &entry : entries)
            unchanged.push_back({entry.item, entry.rect.topLeft()});
        return unchanged;
    }

    const double s = spacing;
    QRectF before;
    double maxW = 0;
    double maxH = 0;
    for (const ArrangeEntry &entry : entries) {
        uniteInto(before, entry.rect);
        maxW = std::max(maxW, entry.rect.width());
        maxH = std::max(maxH, entry.rect.height());
    }
    const QPointF c0 = before.center();

    // Rectangles that merely touch do not intersect for QRectF, so such a pair goes through the
    // packer.
    if (entries.size() == 2 && entries[0].rect.intersects(entries[1].rect))
        return packOverlappingPair(entries[0], entries[1], c0, std::max(double(spacing), kMinPairGap));

    // Tallest first, then widest (packing order as indexes into the input).
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&entries](size_t a, size_t b) {
        const QRectF &ra = entries[a].rect;
        const QRectF &rb = entries[b].rect;
        if (ra.height() != rb.height())
            return ra.height() > rb.height();
        return ra.width() > rb.width();
    });
    std::vector<ArrangeEntry> sorted;
    sorted.reserve(order.size());
    for (size_t index : order)
        sorted.push_back(entries[index]);

    double area = 0;
    for (const ArrangeEntry &entry : sorted)
        area += (entry.rect.width() + s) * (entry.rect.height() + s);
    const double width = findPackWidth(sorted, area, maxW + s, maxH + s, spacing, 12);

    SkylinePacker packer(width);
    std::vector<QPointF> positions(entries.size());
    QRectF after;
    for (size_t index : order) {
        const ArrangeEntry &entry = entries[index];
        const QSizeF size = paddedSize(entry, s);
        // The search can end below the widest cell: cells of 10 by 1000 and 1000 by 10 give an
        // upper bound of about 325, no trial fits, and the wide cell lands at y 1000.
        const SkylineFit fit = packer.findPosition(size);
        // Wider than the bin: below everything packed so far.
        const QPointF position = fit.found ? QPointF(fit.x, fit.y) : QPointF(0, packer.usedHeight());
        packer.place(position, size);
        // Stored by input index, so the result keeps the input order although packing follows the
        // sort.
        positions[index] = position;
        // Measured without the padding, so the spacing to the right and below does not pull the
        // block off centre.
        uniteInto(after, QRectF(position, entry.rect.size()));
    }
    const QPointF shift = c0 - after.center();

    std::vector<PackPlacement> placements;
    placements.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        placements.push_back({entries[i].item, positions[i] + shift});
    return placements;
}
