/*
 * Packs rectangles by tracking the height reached at each stretch of the bin's width. A caller
 * alternates two steps: findPosition searches without changing anything, and place then records
 * the rectangle, so each search sees the earlier placements. In a bin 100 wide, placing 60 x 40 at
 * the origin leaves {0, 40, 60} and {60, 0, 40}; a width of 30 then goes to (60, 0), while a width
 * of 50 only fits at (0, 40).
 */
#include "commands/SkylinePacker.h"

#include <cmath>
#include <limits>

SkylinePacker::SkylinePacker(double width)
    : binWidth(width)
{
    skyline.push_back({0.0, 0.0, width});
}

SkylineFit SkylinePacker::findPosition(QSizeF size) const
{
    const double w = size.width();
    const double inf = std::numeric_limits<double>::infinity();
    double bestY = inf;
    double bestWaste = inf;
    double bestX = inf;

    for (size_t i = 0; i < skyline.size(); ++i) {
        const double x0 = skyline[i].x;
        const double right = x0 + w;
        // The tolerance lets an exact fit through despite rounding in the sum.
        if (right > binWidth + kEps)
            continue;

        // Rest the rectangle on the highest segment it spans. The waste (area left
        // empty under it) is summed against the height reached so far, so a low
        // segment left of a higher one counts only the height up to that point.
        double top = 0;
        // Under a rectangle 40 wide, segments 20 wide at heights 30 then 10 give a waste of 400;
        // at 10 then 30 they give 0.
        double waste = 0;
        double uncovered = w;
        for (size_t j = i; j < skyline.size() && uncovered > kEps; ++j) {
            const SkylineSegment &s = skyline[j];
            if (s.x >= right - kEps)
                break;
            top = std::max(top, s.y);
            const double overlap = std::min(right, s.x + s.width) - std::max(x0, s.x);
            if (overlap > 0)
                waste += (top - s.y) * overlap;
            uncovered -= (s.x + s.width) - std::max(x0, s.x);
        }

        // The first candidate always counts as lower because bestY starts at infinity, which also
        // lets a finite bestY stand for "found" after the loop.
        const bool lower = top < bestY - kEps;
        const bool sameHeight = std::abs(top - bestY) < kEps;
        const bool lessWaste = waste < bestWaste - kEps;
        const bool sameWaste = std::abs(waste - bestWaste) < kEps;
        if (lower || (sameHeight && (lessWaste || (sameWaste && x0 < bestX)))) {
            bestY = top;
            bestWaste = waste;
            bestX = x0;
        }
    }

    SkylineFit fit;
    fit.found = bestY < inf;
    if (fit.found) {
        fit.x = bestX;
        fit.y = bestY;
    }
    return fit;
}

void SkylinePacker::place(QPointF position, QSizeF size)
{
    const double x = position.x();
    const double right = x + size.width();
    // With y growing downwards this is the rectangle's lower edge, the new skyline height beneath
    // it.
    const double top = position.y() + size.height();
    bottom = std::max(bottom, top);

    std::vector<SkylineSegment> pieces;
    pieces.reserve(skyline.size() + 2);
    for (const SkylineSegment &s : skyline) {
        const double end = s.x + s.width;
        if (x + kEps >= end || s.x >= right - kEps) {
            pieces.push_back(s);
            continue;
        }
        // A partly covered segment is cut into up to three pieces: the rest on the left, the
        // raised middle and the rest on the right. Leftovers no wider than kEps are dropped.
        if (x - kEps > s.x)
            pieces.push_back({s.x, s.y, x - s.x});
        const double a = std::max(x, s.x);
        const double b = std::min(right, end);
        if (b > a + kEps)
            pieces.push_back({a, top, b - a});
        if (end > right + kEps)
            pieces.push_back({right, s.y, end - right});
    }

    skyline.clear();
    // Each covered segment produced its own raised piece, so these are joined here: 50 wide over
    // segments 0-30 and 30-60 yields raised pieces of 30 and 20, merged into one of 50.
    for (const SkylineSegment &piece : pieces) {
        if (!skyline.empty()) {
            SkylineSegment &last = skyline.back();
            if (std::abs(last.y - piece.y) < kEps && std::abs(last.x + last.width - piece.x) < kEps) {
                last.width += piece.width;
                continue;
            }
        }
        skyline.push_back(piece);
    }
}
