/*
 * Turns a press, a run of pointer samples and a release into one DrawItem that joins the scene at
 * the press and grows as points arrive. beginStroke resets the per-stroke state, extendStroke
 * sends each accepted sample down the freehand, snapped or Shift path, and finishStroke hands the
 * item over or discards it. rawPoints repeats the points given to the item, and the Shift path
 * counts on that when it rewrites the last three in both. activate must come first, because a
 * stroke needs a view with a scene.
 */
#include "items/PenTool.h"

#include "items/CreationToolSupport.h"
#include "items/DrawItem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinPenWidth = 1;
constexpr double kMaxPenWidth = 50;
// Samples nearer than this to the last accepted one (squared viewport pixels) are dropped.
constexpr int kMinSampleDistanceSq = 2 * 2;
// The Shift axis is decided once the pointer is this far from the anchor (squared px).
constexpr int kAxisDecisionDistanceSq = 8 * 8;
// Corner-cutting passes for a finished freehand stroke.
constexpr int kSmoothingPasses = 2;

// std::clamp would let NaN through, so a non-finite value becomes 7; otherwise 80 becomes 50 and 0
// becomes 1.
double clampedPenWidth(double value)
{
    return std::isfinite(value) ? std::clamp(value, kMinPenWidth, kMaxPenWidth) : 7.0;
}

} // namespace

PenTool::PenTool()
{
    // A default QSettings finds its store through the application's organization and name, so
    // these must be set before a PenTool is built.
    QSettings settings;
    width = clampedPenWidth(settings.value(QStringLiteral("draw/strokeWidth"), 7.0).toDouble());
    color = QColor(settings.value(QStringLiteral("draw/strokeColor"), QStringLiteral("#77BBFF")).toString());
    penStyle = settings.value(QStringLiteral("draw/penStyle"), 1).toInt();
    capStyle = settings.value(QStringLiteral("draw/capStyle"), 0x20).toInt();
}

PenTool::~PenTool() = default;

void PenTool::activate(QGraphicsView *viewIn)
{
    view = viewIn;
    active = true;
    current = nullptr;
    hasLastEnd = false;
}

void PenTool::deactivate()
{
    if (current) {
        DrawItem *stroke = current;
        current = nullptr;
        // Discarding uses the view, so the view is cleared only afterwards.
        creationtool::discardItem(view, stroke);
    }
    rawPoints.clear();
    active = false;
    view = nullptr;
}

// Needs a current stroke. Adding to both lists here keeps them in step.
void PenTool::appendPoint(const QPointF &scenePoint)
{
    rawPoints.append(scenePoint);
    current->addPoint(scenePoint);
}

DrawItem *PenTool::beginStroke(const QPointF &scenePoint, bool snapped, bool shift)
{
    if (!view || !view->scene())
        return nullptr;
    const bool cont = shift && hasLastEnd;

    // The width is in screen pixels: at zoom 2 a 7-pixel pen becomes 3.5 scene units.
    auto *stroke = new DrawItem(width / creationtool::viewZoom(view), color, penStyle, capStyle);
    stroke->setZValue(creationtool::newItemZValue(view));
    stroke->setPos(cont ? lastEnd : scenePoint);
    view->scene()->addItem(stroke);
    current = stroke;

    smoother.reset();
    rawPoints.clear();
    straight = snapped || cont;
    axisLock = LockNone;
    segmentPresent = false;
    const QPoint screen = view->mapFromScene(scenePoint);
    lastScreenX = screen.x();
    lastScreenY = screen.y();

    if (cont) {
        // A straight line from the previous stroke's end to the press.
        appendPoint(lastEnd);
        appendPoint(scenePoint);
        // The result is dropped: the call only seeds the smoother, so later freehand samples
        // continue from the press.
        smoother.filter(scenePoint);
    } else if (snapped) {
        appendPoint(scenePoint);
        smoother.filter(scenePoint);
    } else {
        appendPoint(smoother.filter(scenePoint));
    }
    return stroke;
}

void PenTool::extendStroke(const QPointF &scenePoint, bool snapped, bool shift)
{
    if (!current || !view)
        return;
    const QPoint screen = view->mapFromScene(scenePoint);
    const double dx = screen.x() - lastScreenX;
    const double dy = screen.y() - lastScreenY;
    // Squared distance avoids a root: a move of (1, 1) gives 2 and is dropped, (2, 0) gives 4 and
    // is kept. A dropped sample leaves the last position alone, so slow movement adds up until it
    // counts.
    if (dx * dx + dy * dy < kMinSampleDistanceSq)
        return;
    lastScreenX = screen.x();
    lastScreenY = screen.y();

    if (shift) {
        extendStrokeConstrained(scenePoint, screen);
        return;
    }
    // Releasing Shift ends a constrained segment; pressing it again starts a new one.
    axisLock = LockNone;
    segmentPresent = false;
    if (snapped) {
        straight = true;
        appendPoint(scenePoint);
        smoother.reset();
        smoother.filter(scenePoint); // smoothing restarts from the snapped point
    } else {
        appendPoint(smoother.filter(scenePoint));
    }
}

void PenTool::extendStrokeConstrained(const QPointF &scenePoint, QPoint viewportPoint)
{
    if (!current || !view)
        return;
    const bool axisFixedOnEntry = axisLock == LockHorizontal || axisLock == LockVertical;
    if (axisLock == LockNone) {
        // The segment starts at the last point drawn, so it joins the stroke without a gap.
        anchor = rawPoints.isEmpty() ? scenePoint : rawPoints.back();
        segmentPresent = false;
        axisLock = LockPending;
    }

    int axis = axisLock;
    // With the anchor at (0, 0) and zoom 1, a sample at (5, 3) is drawn horizontally but 34 is
    // below 64, so the axis stays open; (5, 7) then gives 74 and locks vertical. A tie goes to
    // horizontal.
    if (!axisFixedOnEntry) {
        // Until the pointer is 8 px away every sample follows its own dominant direction.
        axis = std::abs(scenePoint.x() - anchor.x()) >= std::abs(scenePoint.y() - anchor.y()) ? LockHorizontal
                                                                                                : LockVertical;
        const QPoint anchorScreen = view->mapFromScene(anchor);
        const QPoint d = viewportPoint - anchorScreen;
        if (d.x() * d.x() + d.y() * d.y() >= kAxisDecisionDistanceSq)
            axisLock = axis;
    }
    const bool horizontal = axis == LockHorizontal;
    const QPointF c = horizontal ? QPointF(scenePoint.x(), anchor.y()) : QPointF(anchor.x(), scenePoint.y());
    straight = true;

    const double along = horizontal ? c.x() : c.y();
    if (segmentPresent && axisFixedOnEntry) {
        // The segment covers the whole stretch travelled, also after the pointer turns back.
        rangeMin = std::min(rangeMin, along);
        rangeMax = std::max(rangeMax, along);
    } else {
        // While the axis was open the old range may belong to the other axis, so it is rebuilt
        // from the anchor, also on the sample that locks it.
        const double anchorAlong = horizontal ? anchor.x() : anchor.y();
        rangeMin = std::min(anchorAlong, along);
        rangeMax = std::max(anchorAlong, along);
    }

    auto onAxis = [&](double v) { return horizontal ? QPointF(v, anchor.y()) : QPointF(anchor.x(), v); };
    // Anchored at x = 0, samples at 10, 30 and 20 give the points 0, 30, 20. The pointer's place
    // comes last because the next anchor and lastEnd are read from the back of rawPoints.
    const QPointF segment[3] = {onAxis(rangeMin), onAxis(rangeMax), c};
    // segmentPresent guarantees that the last three points are this segment's own; freehand and
    // snapped samples clear it so that theirs are not overwritten.
    if (segmentPresent && rawPoints.size() >= 3) {
        for (int i = 0; i < 3; ++i)
            rawPoints[rawPoints.size() - 3 + i] = segment[i];
        current->replaceLastPoints(3, segment);
    } else {
        for (const QPointF &p : segment)
            appendPoint(p);
        segmentPresent = true;
    }

    // Freehand drawing continues from the constrained point after Shift is released.
    smoother.reset();
    smoother.filter(c);
}

DrawItem *PenTool::finishStroke()
{
    if (!current)
        return nullptr;
    DrawItem *stroke = current;
    current = nullptr;

    // Read before smoothing and clearing, so a continued stroke starts at the last point given to
    // the item.
    if (!rawPoints.isEmpty()) {
        lastEnd = rawPoints.back();
        hasLastEnd = true;
    }
    if (!straight && rawPoints.size() >= 3) {
        const QList<QPointF> smooth = subdivideStroke(rawPoints, kSmoothingPasses);
        QList<QPointF> local;
        local.reserve(smooth.size());
        // setPoints takes the item's own coordinates, while rawPoints holds scene points.
        for (const QPointF &p : smooth)
            local.append(stroke->mapFromScene(p));
        stroke->setPoints(local);
    }
    rawPoints.clear();

    if (!stroke->points.isEmpty())
        return stroke;
    creationtool::discardItem(view, stroke);
    return nullptr;
}

void PenTool::setStrokeWidth(double screenWidth)
{
    if (!std::isfinite(screenWidth))
        return;
    width = std::clamp(screenWidth, kMinPenWidth, kMaxPenWidth);
    QSettings().setValue(QStringLiteral("draw/strokeWidth"), width);
}

void PenTool::setStrokeColor(const QColor &newColor)
{
    color = newColor;
    // HexArgb keeps the alpha, which the default name format would lose on the next start.
    QSettings().setValue(QStringLiteral("draw/strokeColor"), newColor.name(QColor::HexArgb));
}

void PenTool::setPenStyle(int style)
{
    penStyle = style;
    QSettings().setValue(QStringLiteral("draw/penStyle"), style);
}

void PenTool::setCapStyle(int cap)
{
    capStyle = cap;
    QSettings().setValue(QStringLiteral("draw/capStyle"), cap);
}
