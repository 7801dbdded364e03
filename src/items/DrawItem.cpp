/*
 * Keeps a stroke as a list of points in item coordinates, together with the polyline path and
 * padded bounds derived from them, and paints it with one pen. addPoint extends path and bounds in
 * place, while the other point and width changes rebuild both. Every change ends in notifyChanged,
 * which raises `revision` and notes in `lastRewriteRevision` whether more than an append happened.
 * From these two numbers appendedRectSince works out which area an earlier rendering lacks.
 */
#include "items/DrawItem.h"

#include "items/VectorRaster.h"
#include "items/GroupRelayout.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QStyleOptionGraphicsItem>

#include <algorithm>

namespace {

// Board z value of new vector items; above the images of a typical board.
constexpr double kStrokeItemZ = 500000;
// Extra width, in item units, that makes thin strokes easy to click.
constexpr double kStrokeHitSlack = 10;

// The selection mark: a cosmetic 1 px outline of the bounds in the board's accent blue.
void paintStrokeSelectionMark(QPainter *painter, const QRectF &rect)
{
    QPen mark(QColor(0, 120, 215), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    mark.setCosmetic(true);
    painter->setPen(mark);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(rect);
}

} // namespace

DrawItem::DrawItem(double width, const QColor &colorIn, int penStyleIn, int capStyleIn, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
    , strokeWidth(width)
    , color(colorIn)
    , penStyle(penStyleIn)
    , capStyle(capStyleIn)
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(kStrokeItemZ);
}

// Path and bounds are taken over ready-made, so nothing is rebuilt. The QObject base starts
// afresh, without the other item's connections.
DrawItem::DrawItem(const DrawItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , points(other.points)
    , path(other.path)
    , strokeWidth(other.strokeWidth)
    , color(other.color)
    , penStyle(other.penStyle)
    , capStyle(other.capStyle)
    , revision(0)
    , bounds(other.bounds)
{
}

DrawItem::~DrawItem() = default;

// The whole bounds count as the shape; hitShape follows the line itself.
QPainterPath DrawItem::shape() const
{
    QPainterPath hit;
    if (!bounds.isNull())
        hit.addRect(bounds);
    return hit;
}

QPen DrawItem::pen() const
{
    // Neither join reaches further than half the width from the path, whereas a miter could stick
    // out far at sharp turns.
    const Qt::PenJoinStyle join = capStyle == Qt::RoundCap ? Qt::RoundJoin : Qt::BevelJoin;
    QPen result(QBrush(color), strokeWidth, Qt::PenStyle(penStyle), Qt::PenCapStyle(capStyle), join);
    // The width is in item units and grows with the zoom.
    result.setCosmetic(false);
    return result;
}

void DrawItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    if (points.isEmpty())
        return;
    // paintContent leaves render hints alone, so antialiasing is switched on before calling it.
    painter->setRenderHint(QPainter::Antialiasing);
    paintContent(painter);
    if (option && (option->state & QStyle::State_Selected))
        paintStrokeSelectionMark(painter, bounds);
}

bool DrawItem::paintContent(QPainter *painter)
{
    if (points.isEmpty())
        return false;
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    // A path with a single point holds only a move and would draw nothing.
    if (points.size() >= 2)
        painter->drawPath(path);
    else
        painter->drawPoint(points.front()); // a dot of the pen's width, shaped by the cap
    return true;
}

QImage DrawItem::renderToImage(double scale)
{
    return vectorraster::render(this, points.isEmpty() ? QRectF() : bounds, scale);
}

void DrawItem::addPoint(const QPointF &scenePoint)
{
    const QPointF p = mapFromScene(scenePoint);
    // This has to run before `bounds` changes, because the scene still needs the old box.
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    points.append(p);
    if (points.size() >= 2)
        path.lineTo(p);
    else
        path.moveTo(p);
    const double m = margin();
    // A straight segment lies inside the box around its two ends, so adding a square for the new
    // point is enough. With a margin of 3, the points (0, 0) and (10, 0) give (-3, -3) to (13, 3).
    const QRectF square(p.x() - m, p.y() - m, 2 * m, 2 * m);
    bounds = bounds.isNull() ? square : bounds.united(square);
    notifyChanged(true);
}

void DrawItem::setPoints(const QList<QPointF> &newPoints)
{
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    // These points are already in item coordinates, unlike those of addPoint and
    // replaceLastPoints, which are mapped from the scene.
    points = newPoints;
    rebuildPath();
    notifyChanged();
}

void DrawItem::replaceLastPoints(int n, const QPointF *scenePoints)
{
    if (n <= 0 || n > points.size() || !scenePoints)
        return;
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    // With 5 points and n = 2, indexes 3 and 4 are overwritten. `scenePoints` must hold at least n
    // points.
    const qsizetype first = points.size() - n;
    for (int i = 0; i < n; ++i)
        points[first + i] = mapFromScene(scenePoints[i]);
    rebuildPath();
    notifyChanged();
}

void DrawItem::rebuildPath()
{
    path = QPainterPath();
    if (points.isEmpty()) {
        bounds = QRectF();
        return;
    }
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    const double m = margin();
    // Bounds computed afresh can shrink, which the union in addPoint cannot do.
    bounds = path.boundingRect().adjusted(-m, -m, m, m);
}

void DrawItem::setStrokeWidth(double width)
{
    if (qFuzzyCompare(strokeWidth, width))
        return;
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    strokeWidth = width;
    rebuildPath();
    notifyChanged();
}

void DrawItem::setColor(const QColor &newColor)
{
    if (color == newColor)
        return;
    color = newColor;
    notifyChanged();
}

void DrawItem::setPenStyle(int style)
{
    if (penStyle == style)
        return;
    penStyle = style;
    notifyChanged();
}

void DrawItem::setCapStyle(int cap)
{
    if (capStyle == cap)
        return;
    capStyle = cap;
    notifyChanged();
}

QPainterPath DrawItem::hitShape() const
{
    if (points.size() == 1) {
        // A path of one point strokes to nothing: the dot's own shape, grown like a line's.
        const double side = strokeWidth + kStrokeHitSlack;
        // With width 2 the side is 12, so a dot at (50, 50) is hit from 44 to 56 on both axes.
        const QRectF box(points.front().x() - side / 2, points.front().y() - side / 2, side, side);
        QPainterPath dot;
        if (capStyle == Qt::RoundCap)
            dot.addEllipse(box);
        else
            dot.addRect(box);
        return dot;
    }
    // The pen style is not passed on, so the gaps of a dashed stroke are hit as well.
    QPainterPathStroker stroker;
    stroker.setWidth(strokeWidth + kStrokeHitSlack);
    stroker.setCapStyle(Qt::PenCapStyle(capStyle));
    return stroker.createStroke(path);
}

QRectF DrawItem::appendedRectSince(int since) const
{
    // Each append bumps the serial by one, so the last (revision - since) points are new.
    if (since < lastRewriteRevision || since >= revision)
        return QRectF();
    const qsizetype appended = revision - since;
    // Example: since = 7, revision = 10 and 13 points give 3 new points from index 10, and the
    // area is measured from point 9 on. The result is null when no earlier point exists, when
    // something was rewritten after `since` and when nothing is new, so a null rectangle alone
    // does not mean the rendering is current.
    const qsizetype first = points.size() - appended;
    if (first < 1)
        return QRectF();
    // The new segments start at the last point that was already there.
    double left = points[first - 1].x(), right = left;
    double top = points[first - 1].y(), bottom = top;
    for (qsizetype i = first; i < points.size(); ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    const double m = margin();
    return QRectF(QPointF(left - m, top - m), QPointF(right + m, bottom + m));
}

void DrawItem::notifyChanged(bool appendOnly)
{
    // The order matters: a rewrite that takes the serial from 4 to 5 records 5, so a rendering
    // made at 4 is refused by appendedRectSince and one made at 5 can be extended.
    ++revision;
    if (!appendOnly)
        lastRewriteRevision = revision;
    emit contentChanged();
    update();
}
