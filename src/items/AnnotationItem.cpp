/*
 * Turns the stored geometry and look of a rectangle, ellipse or arrow into bounds, a hit area and
 * QPainter output. Setters that can alter the bounds store the value and go through
 * changeGeometry, which rebuilds `outline` and `bounds`; those that alter only the look go
 * straight to notifyChanged, which raises `revision` and emits contentChanged. Painting starts
 * from `bounds`: null bounds mean nothing is drawn. An arrow is assembled on each paint from
 * arrowShaft and the head polygons, and the free functions at the end offset and round those
 * polygons. The fields are public, so code that writes one directly has to call rebuildGeometry
 * itself.
 */
#include "items/AnnotationItem.h"

#include "items/FlipMirror.h"
#include "items/VectorRaster.h"
#include "items/GroupRelayout.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace {

// Board z value of new vector items; above the images of a typical board.
constexpr double kShapeItemZ = 500000;
// Extra width, in item units, that makes thin lines easy to click.
constexpr double kShapeHitSlack = 10;
// Narrowest outline, in item units.
constexpr double kMinShapeStrokeWidth = 0.25;

double shapeVectorLength(const QPointF &v)
{
    // hypot avoids the overflow that squaring large coordinates could cause.
    return std::hypot(v.x(), v.y());
}

bool isFiniteShapePoint(const QPointF &p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

double shapeDot(const QPointF &a, const QPointF &b)
{
    return a.x() * b.x() + a.y() * b.y();
}

// How far an arrow's shaft end is pulled in from its point for the head there, in
// widths: a bare end reaches half a width beyond the point (like a square cap), a
// filled head hides the end half a width inside it, an open head leaves its hollow free.
double shaftPullIn(int headStyle, double width)
{
    // With width 2 a bare end moves out by 1, a filled head pulls the shaft in by 7 and an open
    // one by 8. The factors belong to arrowheadLength, which is 4 widths: 3.5 leaves the shaft
    // overlapping a filled head by half a width, so no seam shows. A change to the head length has
    // to be carried over here.
    switch (headStyle) {
    case AnnotationItem::ArrowNone:
        return -0.5 * width;
    case AnnotationItem::ArrowFilled:
        return 3.5 * width;
    default:
        return 4 * width;
    }
}

void paintShapeSelectionMark(QPainter *painter, const QRectF &rect)
{
    QPen mark(QColor(0, 120, 215), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // A cosmetic pen stays one pixel wide at any zoom.
    mark.setCosmetic(true);
    painter->setPen(mark);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
}

} // namespace

// The parent is passed only to the graphics item side; the QObject side has no parent, so the
// QObject tree never owns the shape. With the empty rectangle and the zero-length line,
// rebuildGeometry leaves the bounds null until a setter supplies geometry.
AnnotationItem::AnnotationItem(int type, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
    , shapeType(type)
    , strokeColor(255, 255, 255, 255)
    , fillColor(128, 128, 128, 160)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(kShapeItemZ);
    rebuildGeometry();
}

// A QObject cannot be copied, so that base starts afresh and the copy has none of the other item's
// signal connections. `outline` and `bounds` are copied along with the fields they derive from, so
// no rebuild is needed.
AnnotationItem::AnnotationItem(const AnnotationItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , shapeType(other.shapeType)
    , rect(other.rect)
    , p1(other.p1)
    , p2(other.p2)
    , cornerRadius(other.cornerRadius)
    , arrowStart(other.arrowStart)
    , arrowEnd(other.arrowEnd)
    , arrowRoundness(other.arrowRoundness)
    , strokeEnabled(other.strokeEnabled)
    , strokeColor(other.strokeColor)
    , strokeWidth(other.strokeWidth)
    , fillEnabled(other.fillEnabled)
    , fillColor(other.fillColor)
    , outline(other.outline)
    , bounds(other.bounds)
    , revision(0)
{
}

AnnotationItem::~AnnotationItem() = default;

// ---- geometry ----

void AnnotationItem::rebuildGeometry()
{
    outline = QPainterPath();
    // Half the pen lies outside the geometry, and 2 more units are added around it. With the
    // default width 2 the margin is 3, so a 100 x 50 rectangle at the origin gets bounds from (-3,
    // -3) to (103, 53).
    const double m = (strokeEnabled ? strokeWidth / 2 : 0) + 2;
    switch (shapeType) {
    case Rectangle:
        // isNull is true only when width and height are both zero, so a rectangle flattened to a
        // line still gets bounds and is drawn.
        if (rect.isNull()) {
            bounds = QRectF();
            break;
        }
        if (cornerRadius > 0)
            outline.addRoundedRect(rect, cornerRadius, cornerRadius, Qt::AbsoluteSize);
        else
            outline.addRect(rect);
        bounds = rect.adjusted(-m, -m, m, m);
        break;
    case Ellipse:
        if (rect.isNull()) {
            bounds = QRectF();
            break;
        }
        outline.addEllipse(rect);
        bounds = rect.adjusted(-m, -m, m, m);
        break;
    case Arrow:
        if (p1 == p2) {
            bounds = QRectF();
            break;
        }
        outline.moveTo(p1);
        outline.lineTo(p2);
        bounds = arrowBounds(p1, p2);
        break;
    default:
        break; // unknown kinds draw nothing; their bounds stay as they were
    }
}

QRectF AnnotationItem::arrowBounds(const QPointF &start, const QPointF &end) const
{
    // For a line from (0, 0) to (100, 0) of width 2, the square caps give a box from (-1, -1) to
    // (101, 1), and the padding of 5 makes it (-6, -6) to (106, 6).
    QRectF box;
    if (strokeEnabled && strokeWidth > 0) {
        QPainterPath line(start);
        line.lineTo(end);
        QPainterPathStroker stroker;
        stroker.setWidth(strokeWidth);
        stroker.setCapStyle(Qt::SquareCap);
        stroker.setJoinStyle(Qt::MiterJoin);
        box = stroker.createStroke(line).boundingRect().adjusted(-5, -5, 5, 5);
    } else {
        // Normalising comes first because an end left of or above the start gives a negative size.
        // From x = 10 to x = 0, padding the raw rectangle would yield width 0 instead of 20.
        box = QRectF(start, end).normalized().adjusted(-5, -5, 5, 5);
    }
    // Each head adds a square reaching one head length to every side of its tip, so the direction
    // of the arrow does not matter here. setDrawnLine relies on this: turning the box over about
    // its centre gives the box of the turned arrow.
    const double half = arrowheadLength(strokeWidth);
    if (arrowStart != ArrowNone)
        box = box.united(QRectF(start.x() - half, start.y() - half, 2 * half, 2 * half));
    if (arrowEnd != ArrowNone)
        box = box.united(QRectF(end.x() - half, end.y() - half, 2 * half, 2 * half));
    return box;
}

QPointF AnnotationItem::drawnStart() const
{
    return mirroredAsDrawn(this, p1);
}

QPointF AnnotationItem::drawnEnd() const
{
    return mirroredAsDrawn(this, p2);
}

void AnnotationItem::setDrawnLine(const QPointF &start, const QPointF &end)
{
    if (!flippedH && !flippedV) {
        setLine(start, end);
        return;
    }
    // The mirror is computed from these points before setLine sees them, so they are checked here
    // too.
    if (!isFiniteShapePoint(start) || !isFiniteShapePoint(end))
        return;
    // The arrow drawn from `start` to `end` is the unflipped arrow between them, turned
    // over about its bounds' centre; turning those bounds over gives the same box, so the
    // stored ends mirrored about that centre are drawn at `start` and `end`.
    const QTransform stored = flipMirrorAbout(this, start == end ? start : arrowBounds(start, end).center());
    // Example: width 2, a filled head at the end, flipped horizontally, to be drawn from (0, 0) to
    // (100, 0). The bounds run from x = -6 to 108, so the centre is 51 and the stored ends become
    // (102, 0) and (2, 0). The bounds of that stored line again run from -6 to 108, so mirroring
    // it for drawing leads back to 0 and 100.
    setLine(stored.map(start), stored.map(end));
}

QPainterPath AnnotationItem::shape() const
{
    QPainterPath hit;
    if (shapeType == Arrow) {
        if (p1 == p2)
            return hit;
        QPainterPath line(p1);
        line.lineTo(p2);
        QPainterPathStroker stroker;
        // The slack is shared by both sides: an arrow of width 2 is hit up to 6 units from its
        // line.
        stroker.setWidth(strokeWidth + kShapeHitSlack);
        stroker.setCapStyle(Qt::RoundCap);
        // The hit area lies where the line is drawn.
        return drawnMirror(this).map(stroker.createStroke(line));
    }
    if (!bounds.isNull())
        hit.addRect(bounds);
    return hit;
}

// ---- painting ----

void AnnotationItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (bounds.isNull())
        return;
    // The selection mark is added only here, after the shape, so paintContent yields the shape
    // without it.
    paintShape(painter);
    if (option && (option->state & QStyle::State_Selected))
        paintShapeSelectionMark(painter, bounds);
}

bool AnnotationItem::paintContent(QPainter *painter)
{
    if (bounds.isNull())
        return false;
    paintShape(painter);
    return true;
}

QImage AnnotationItem::renderToImage(double scale)
{
    return vectorraster::render(this, bounds, scale);
}

void AnnotationItem::paintShape(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // Arrows branch off before pen and brush are set because they are filled with the stroke
    // colour and use neither the outline pen nor the fill settings.
    if (shapeType == Arrow) {
        paintArrow(painter);
        return;
    }
    painter->setBrush(fillEnabled ? QBrush(fillColor) : QBrush(Qt::NoBrush));
    if (strokeEnabled)
        painter->setPen(QPen(QBrush(strokeColor), strokeWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    else
        painter->setPen(Qt::NoPen);
    if (rect.isNull())
        return;
    if (shapeType == Rectangle) {
        if (cornerRadius > 0)
            painter->drawRoundedRect(rect, cornerRadius, cornerRadius, Qt::AbsoluteSize);
        else
            painter->drawRect(rect);
    } else if (shapeType == Ellipse) {
        painter->drawEllipse(rect);
    }
}

void AnnotationItem::paintArrow(QPainter *painter)
{
    const double length = shapeVectorLength(p2 - p1);
    // The stroke colour is all an arrow is painted with, so a disabled stroke leaves nothing to
    // draw. The length check keeps the division below from dividing by zero.
    if (!strokeEnabled || p1 == p2 || length == 0)
        return;
    const QPointF u = (p2 - p1) / length;
    QPainterPath arrow;
    // Shaft and heads overlap and their corners run the same way round, so the winding rule merges
    // them into one area. The odd-even rule would punch holes where they overlap. Being one path,
    // a translucent colour also shows no darker overlap.
    arrow.setFillRule(Qt::WindingFill);

    const QPolygonF shaft = arrowShaft();
    if (shaft.size() > 2)
        arrow.addPath(roundedPolygonPath(shaft, true, arrowRoundness));

    // Each head points away from the shaft, so the start head uses the reversed direction.
    const struct
    {
        QPointF tip;
        QPointF direction;
        int style;
    } heads[] = {{p1, -u, arrowStart}, {p2, u, arrowEnd}};
    for (const auto &head : heads) {
        if (head.style == ArrowFilled)
            arrow.addPath(roundedPolygonPath(arrowheadPolygon(head.tip, head.direction), true, arrowRoundness));
        else if (head.style == ArrowOpen)
            arrow.addPath(openArrowhead(head.tip, head.direction));
    }

    if (arrow.isEmpty())
        return;
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(strokeColor));
    painter->drawPath(arrow);
}

QPolygonF AnnotationItem::arrowShaft() const
{
    const double length = shapeVectorLength(p2 - p1);
    if (length == 0)
        return QPolygonF();
    const QPointF u = (p2 - p1) / length;
    const double w = strokeWidth;
    // From (0, 0) to (100, 0) with width 2, no start head and a filled end head, s is (-1, 0) and
    // e is (93, 0).
    const QPointF s = p1 + u * shaftPullIn(arrowStart, w);
    const QPointF e = p2 - u * shaftPullIn(arrowEnd, w);
    if (shapeDot(e - s, u) <= 0)
        return QPolygonF(); // the heads meet: no shaft between them
    const QPointF n = QPointF(-u.y(), u.x()) * (w / 2);
    return QPolygonF({s - n, e - n, e + n, s + n});
}

QPolygonF AnnotationItem::arrowheadPolygon(const QPointF &tip, const QPointF &direction) const
{
    const double l = arrowheadLength(strokeWidth);
    const QPointF base = tip - direction * l;
    const QPointF n(-direction.y(), direction.x());
    // This corner order runs the same way round as the one in arrowShaft. Reversing either would
    // make the two cancel out where they overlap in paintArrow.
    return QPolygonF({tip, base + n * (l / 2), base - n * (l / 2)});
}

QPainterPath AnnotationItem::openArrowhead(const QPointF &tip, const QPointF &direction) const
{
    const QPolygonF triangle = arrowheadPolygon(tip, direction);
    // The two offsets lie half a width to either side of the triangle's edges, which makes the
    // band one width wide. At the sharp tip the outer corner moves further: with width 2 it lies
    // about 2.24 units beyond the tip.
    const QPolygonF outer = offsetPolygon(triangle, strokeWidth / 2);
    QPolygonF inner = offsetPolygon(triangle, -strokeWidth / 2);
    std::reverse(inner.begin(), inner.end()); // under the winding rule it cuts the hole
    QPainterPath band;
    band.setFillRule(Qt::WindingFill);
    band.addPath(roundedPolygonPath(outer, true, arrowRoundness));
    band.addPath(roundedPolygonPath(inner, true, arrowRoundness));
    return band;
}

// ---- setters ----

void AnnotationItem::changeGeometry()
{
    // The scene must hear of the change while boundingRect still returns the old box. Setters may
    // store their field first because `bounds` changes only in rebuildGeometry.
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    rebuildGeometry();
    notifyChanged();
}

void AnnotationItem::notifyChanged()
{
    // The serial rises before the signal, so a slot that reads contentSerial already gets the new
    // value.
    ++revision;
    emit contentChanged();
    update();
}

void AnnotationItem::setRect(const QRectF &newRect)
{
    if (!isFiniteShapePoint(newRect.topLeft()) || !isFiniteShapePoint(newRect.bottomRight()))
        return; // geometry from damaged input would poison the bounds and the raster size
    if (newRect.topLeft() == rect.topLeft() && newRect.size() == rect.size())
        return;
    rect = newRect;
    changeGeometry();
}

void AnnotationItem::setLine(const QPointF &start, const QPointF &end)
{
    if (!isFiniteShapePoint(start) || !isFiniteShapePoint(end))
        return;
    if (start == p1 && end == p2)
        return;
    p1 = start;
    p2 = end;
    changeGeometry();
}

void AnnotationItem::setCornerRadius(double radius)
{
    // qFuzzyCompare is useless when one value is 0, so both sides are shifted by 1.
    if (!std::isfinite(radius) || qFuzzyCompare(1 + radius, 1 + cornerRadius))
        return;
    cornerRadius = std::max(radius, 0.0);
    changeGeometry();
}

void AnnotationItem::setStrokeWidth(double width)
{
    if (!std::isfinite(width))
        return;
    // Clamping before the comparison makes 0.1 count as no change when the width is already 0.25.
    width = std::max(width, kMinShapeStrokeWidth);
    if (qFuzzyCompare(width, strokeWidth))
        return;
    strokeWidth = width;
    changeGeometry();
}

void AnnotationItem::setStrokeEnabled(bool on)
{
    if (strokeEnabled == on)
        return;
    // The pen's half width is part of the bounds, so this is a geometry change and not just a
    // repaint.
    strokeEnabled = on;
    changeGeometry();
}

void AnnotationItem::setArrowStart(int style)
{
    if (arrowStart == style)
        return;
    // A head widens the arrow's bounds, so the style goes through changeGeometry.
    arrowStart = style;
    changeGeometry();
}

void AnnotationItem::setArrowEnd(int style)
{
    if (arrowEnd == style)
        return;
    arrowEnd = style;
    changeGeometry();
}

void AnnotationItem::setArrowRoundness(double roundness)
{
    // NaN would pass through the clamp unchanged; infinities are brought to 0 or 1 by it.
    if (std::isnan(roundness))
        return;
    roundness = std::clamp(roundness, 0.0, 1.0);
    if (qFuzzyCompare(1 + roundness, 1 + arrowRoundness))
        return;
    arrowRoundness = roundness;
    // Rounding has no part in the bounds calculation, so a repaint is enough.
    notifyChanged();
}

void AnnotationItem::setStrokeColor(const QColor &color)
{
    if (strokeColor == color)
        return;
    strokeColor = color;
    notifyChanged();
}

void AnnotationItem::setFillEnabled(bool on)
{
    if (fillEnabled == on)
        return;
    fillEnabled = on;
    notifyChanged();
}

void AnnotationItem::setFillColor(const QColor &color)
{
    if (fillColor == color)
        return;
    fillColor = color;
    notifyChanged();
}

// ---- free geometry helpers ----

int shapeTypeFromInt(int value)
{
    if (value == 1)
        return AnnotationItem::Ellipse;
    if (value == 2 || value == 3)
        return AnnotationItem::Arrow;
    return AnnotationItem::Rectangle;
}

QPolygonF offsetPolygon(const QPolygonF &polygon, double distance)
{
    const qsizetype n = polygon.size();
    if (n < 3)
        return QPolygonF();
    QPolygonF result;
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QPointF a = polygon[(i + n - 1) % n];
        const QPointF c = polygon[i];
        const QPointF b = polygon[(i + 1) % n];
        const double la = shapeVectorLength(a - c);
        const double lb = shapeVectorLength(b - c);
        if (la == 0 || lb == 0) {
            result.append(c);
            continue;
        }
        // k points into the corner's angle; its length gives the corner's half angle.
        const QPointF k = (b - c) / lb + (a - c) / la;
        const double lk = shapeVectorLength(k);
        if (lk == 0) {
            result.append(c);
            continue;
        }
        // k is the sum of two unit vectors, so its length is twice the cosine of half the angle.
        // Rounding can push it slightly above 2, and the max keeps the root from becoming NaN.
        const double s = std::sqrt(std::max(0.0, 1 - (lk / 2) * (lk / 2))); // sine of half the angle
        // The edges fold back on themselves here, and the shift would be infinite.
        if (s == 0) {
            result.append(c);
            continue;
        }
        // Example: a right angle at (0, 0) with neighbours (10, 0) and (0, 10) gives k = (1, 1)
        // and s = 0.707. A distance of 1 moves the corner by 1.414 to (-1, -1), which shifts both
        // edges by exactly 1.
        result.append(c - (k / lk) * (distance / s));
    }
    return result;
}

void roundedCornerPoints(const QPointF &previous, const QPointF &corner, const QPointF &next, double roundness,
                         QPointF *in, QPointF *out)
{
    const double lin = shapeVectorLength(previous - corner);
    const double lout = shapeVectorLength(next - corner);
    if (lin == 0 || lout == 0) {
        *in = corner;
        *out = corner;
        return;
    }
    // Taking half the shorter edge keeps the cuts at both ends of an edge from overlapping. With
    // edges of 10 and 4 and roundness 0.5 the cut is 1; at roundness 1 it is 2.
    const double cut = std::min(lin, lout) / 2 * roundness;
    *in = corner + (previous - corner) / lin * cut;
    *out = corner + (next - corner) / lout * cut;
}

QPainterPath roundedPolygonPath(const QPolygonF &points, bool closed, double roundness)
{
    QPainterPath path;
    const qsizetype n = points.size();
    if (n < 2)
        return path;
    if (n < 3 || roundness <= 0) {
        path.moveTo(points.front());
        for (qsizetype i = 1; i < n; ++i)
            path.lineTo(points[i]);
        if (closed)
            path.closeSubpath();
        return path;
    }
    auto cornerAt = [&](qsizetype i, QPointF *in, QPointF *out) {
        // Adding n before the modulo keeps the index from going negative: the neighbour before
        // corner 0 is the last point.
        roundedCornerPoints(points[(i + n - 1) % n], points[i], points[(i + 1) % n], roundness, in, out);
    };
    QPointF in;
    QPointF out;
    if (closed) {
        QPointF firstIn;
        QPointF firstOut;
        cornerAt(0, &firstIn, &firstOut);
        // The path starts behind corner 0 and draws that corner's curve last, so it is rounded
        // like the others. The corner itself is the control point, which makes each curve leave
        // and meet its edges without a kink.
        path.moveTo(firstOut);
        for (qsizetype i = 1; i < n; ++i) {
            cornerAt(i, &in, &out);
            path.lineTo(in);
            path.quadTo(points[i], out);
        }
        path.lineTo(firstIn);
        path.quadTo(points[0], firstOut);
        path.closeSubpath();
        return path;
    }
    // The two ends of an open line are no corners and stay where they are.
    path.moveTo(points.front());
    for (qsizetype i = 1; i + 1 < n; ++i) {
        cornerAt(i, &in, &out);
        path.lineTo(in);
        path.quadTo(points[i], out);
    }
    path.lineTo(points.back());
    return path;
}

QPointF snapTo45Degrees(const QPointF &origin, const QPointF &point)
{
    const QPointF v = point - origin;
    const double length = shapeVectorLength(v);
    const double step = M_PI / 4;
    // Example: from the origin, (10, 6) lies at about 31 degrees, or 0.69 steps, which rounds to
    // 45 degrees and gives about (8.25, 8.25). A point equal to the origin has length 0 and stays
    // there.
    const double angle = std::round(std::atan2(v.y(), v.x()) / step) * step;
    return origin + QPointF(std::cos(angle), std::sin(angle)) * length;
}
