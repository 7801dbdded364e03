/*
 * Finds the smallest shift within a threshold that lines up a moving rectangle, or a single point,
 * with other rectangles, and leaves the matching guide lines in guides. The two axes are solved
 * independently, so a result may snap on one, both or neither. Both snap methods start by clearing
 * guides, so the lines describe the latest call only. snapRect returns an offset to add, whereas
 * snapPoint returns the final position.
 */
#include "canvas/SmartGuides.h"

#include <QSettings>

#include <cmath>
#include <limits>

namespace {

// Rectangles that share a snapped coordinate within this many scene units take part in
// the guide line's span.
constexpr double kSameLine = 0.01;

// The nearest match on one axis, with the maximum double in best meaning none yet. For a value of
// 100, a threshold of 5 and candidates 103, 98 and 102, 103 is taken first, 98 replaces it at
// distance 2, and 102 only ties; snapped ends as 98 and offset as -2.
struct AxisSnap
{
    double best = std::numeric_limits<double>::max();
    double snapped = 0.0;
    double offset = 0.0;
    bool found() const { return best != std::numeric_limits<double>::max(); }

    // Strictly nearer replaces, so the first of equal distances wins.
    void consider(double candidate, double value, double threshold)
    {
        const double d = candidate - value;
        if (std::abs(d) <= threshold && std::abs(d) < best) {
            best = std::abs(d);
            snapped = candidate;
            offset = d;
        }
    }
};

// A tolerance is needed because edges and centres come from floating-point sums and may differ in
// their last digits.
bool onSameLine(double a, double b)
{
    return std::abs(a - b) <= kSameLine;
}

} // namespace

SmartGuides::SmartGuides()
{
    enabled = QSettings().value(QStringLiteral("view/smartGuides"), false).toBool();
}

void SmartGuides::setEnabled(bool on)
{
    enabled = on;
    QSettings().setValue(QStringLiteral("view/smartGuides"), on);
    // Lines from the last snap would otherwise remain after switching off.
    if (!on)
        guides.clear();
}

QPointF SmartGuides::snapRect(const QRectF &moving, const QList<QRectF> &others, double threshold)
{
    guides.clear();
    // Written as a negation so that a NaN threshold is turned away too.
    if (!moving.isValid() || others.isEmpty() || !(threshold > 0.0))
        return QPointF(0, 0);

    AxisSnap x;
    AxisSnap y;
    for (const QRectF &o : others) {
        x.consider(o.left(), moving.left(), threshold);
        x.consider(o.right(), moving.left(), threshold);
        x.consider(o.left(), moving.right(), threshold);
        x.consider(o.right(), moving.right(), threshold);
        // Centres match only centres, and come after the edges, so within one rectangle an edge
        // wins a tie.
        x.consider(o.center().x(), moving.center().x(), threshold);
    }
    for (const QRectF &o : others) {
        y.consider(o.top(), moving.top(), threshold);
        y.consider(o.bottom(), moving.top(), threshold);
        y.consider(o.top(), moving.bottom(), threshold);
        y.consider(o.bottom(), moving.bottom(), threshold);
        y.consider(o.center().y(), moving.center().y(), threshold);
    }

    const QPointF offset(x.found() ? x.offset : 0.0, y.found() ? y.offset : 0.0);
    // The spans are measured from the snapped position, with both offsets applied, so the lines
    // meet the rectangle where it will land.
    const QRectF moved = moving.translated(offset);

    if (x.found()) {
        double from = moved.top();
        double to = moved.bottom();
        for (const QRectF &o : others) {
            // Every rectangle on the line stretches it, not just the one that won the snap. A
            // moved rectangle spanning 0 to 50 and a match spanning 80 to 120 give a line from 0
            // to 120.
            if (onSameLine(o.left(), x.snapped) || onSameLine(o.center().x(), x.snapped) || onSameLine(o.right(), x.snapped)) {
                from = std::min(from, o.top());
                to = std::max(to, o.bottom());
            }
        }
        guides.append({GuideLine::Vertical, x.snapped, from, to});
    }
    if (y.found()) {
        double from = moved.left();
        double to = moved.right();
        for (const QRectF &o : others) {
            if (onSameLine(o.top(), y.snapped) || onSameLine(o.center().y(), y.snapped) || onSameLine(o.bottom(), y.snapped)) {
                from = std::min(from, o.left());
                to = std::max(to, o.right());
            }
        }
        guides.append({GuideLine::Horizontal, y.snapped, from, to});
    }
    return offset;
}

QPointF SmartGuides::snapPoint(QPointF point, const QList<QRectF> &rects, double threshold)
{
    guides.clear();
    if (rects.isEmpty() || !(threshold > 0.0))
        return point;

    AxisSnap x;
    AxisSnap y;
    for (const QRectF &r : rects) {
        // A point is matched against edges only; centres take no part here or in the spans below.
        x.consider(r.left(), point.x(), threshold);
        x.consider(r.right(), point.x(), threshold);
        y.consider(r.top(), point.y(), threshold);
        y.consider(r.bottom(), point.y(), threshold);
    }
    // Takes the candidate coordinate itself instead of adding an offset, so the result lies
    // exactly on the edge.
    const QPointF result(x.found() ? x.snapped : point.x(), y.found() ? y.snapped : point.y());

    if (x.found()) {
        // The span starts with no length at the point and grows to cover the matching rectangles:
        // a point at y 200 snapped to the side of a rectangle from 0 to 100 gives a line from 0 to
        // 200.
        double from = result.y();
        double to = result.y();
        for (const QRectF &r : rects) {
            if (onSameLine(r.left(), x.snapped) || onSameLine(r.right(), x.snapped)) {
                from = std::min(from, r.top());
                to = std::max(to, r.bottom());
            }
        }
        guides.append({GuideLine::Vertical, x.snapped, from, to});
    }
    if (y.found()) {
        double from = result.x();
        double to = result.x();
        for (const QRectF &r : rects) {
            if (onSameLine(r.top(), y.snapped) || onSameLine(r.bottom(), y.snapped)) {
                from = std::min(from, r.left());
                to = std::max(to, r.right());
            }
        }
        guides.append({GuideLine::Horizontal, y.snapped, from, to});
    }
    return result;
}
