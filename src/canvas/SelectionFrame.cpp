#include "canvas/SelectionFrame.h"

#include "canvas/ItemQueries.h"
#include "items/AnnotationItem.h"
#include "items/FlipMirror.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QSet>

#include <algorithm>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Qt's fuzzy equality, written out so that equal zeros compare equal as well.
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) * 1e12 <= std::min(std::abs(a), std::abs(b));
}

// The angle within [-180, 180]. One remainder, not repeated turns: a rotation of 1e20
// would take for ever to count down, and one that is not finite never would.
double normalisedAngle(double degrees)
{
    if (!std::isfinite(degrees))
        return 0.0;
    degrees = std::fmod(degrees, 360.0);
    if (degrees > 180.0)
        degrees -= 360.0;
    else if (degrees < -180.0)
        degrees += 360.0;
    return degrees;
}

// The bounding box of points measured along axes rotated by `angle` degrees, taken one
// point at a time (a large selection needs no list of its corners), and given as an
// unrotated rectangle centred on the box's scene centre.
class AxisBox
{
public:
    explicit AxisBox(double angle)
        : m_angle(angle)
    {
        m_toAxes.rotate(-angle);
    }

    void add(const QPointF &p)
    {
        const QPointF r = m_toAxes.map(p);
        m_minX = std::min(m_minX, r.x());
        m_maxX = std::max(m_maxX, r.x());
        m_minY = std::min(m_minY, r.y());
        m_maxY = std::max(m_maxY, r.y());
        m_empty = false;
    }

    QRectF box() const
    {
        if (m_empty)
            return QRectF();
        QTransform fromAxes;
        fromAxes.rotate(m_angle);
        const QPointF centre = fromAxes.map(QPointF((m_minX + m_maxX) / 2.0, (m_minY + m_maxY) / 2.0));
        const double w = m_maxX - m_minX;
        const double h = m_maxY - m_minY;
        return QRectF(centre.x() - w / 2.0, centre.y() - h / 2.0, w, h);
    }

private:
    double m_angle;
    QTransform m_toAxes;
    double m_minX = std::numeric_limits<double>::max();
    double m_minY = std::numeric_limits<double>::max();
    double m_maxX = std::numeric_limits<double>::lowest();
    double m_maxY = std::numeric_limits<double>::lowest();
    bool m_empty = true;
};

QRectF squareAround(QPointF centre, double side)
{
    return QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side);
}

double distance(QPointF a, QPointF b)
{
    return QLineF(a, b).length();
}

// Distance from p to the segment a-b, the projection clamped to the segment.
double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double len2 = QPointF::dotProduct(ab, ab);
    if (len2 <= 0.0)
        return distance(p, a);
    const double t = std::clamp(QPointF::dotProduct(p - a, ab) / len2, 0.0, 1.0);
    return distance(p, a + ab * t);
}

} // namespace

void SelectionFrame::rebuild(QGraphicsScene *scene)
{
    rebuild(scene ? scene->selectedItems() : QList<QGraphicsItem *>());
}

void SelectionFrame::translate(QPointF offset)
{
    rect.translate(offset);
    arrowStart += offset;
    arrowEnd += offset;
    cornerRadiusHandle += offset;
    roundnessHandle += offset;
    wrapHandle += offset;
    linkBadgeAnchor += offset;
}

void SelectionFrame::rebuild(const QList<QGraphicsItem *> &selected)
{
    isArrow = false;
    hasCornerRadiusHandle = false;
    hasRoundnessHandle = false;
    hasWrapHandle = false;
    hasLinkBadge = false;
    linksEnabled = false;

    // Which selected items are groups is asked once per item: the selection may hold
    // tens of thousands, and the frame is rebuilt on every step of a held arrow key.
    QSet<QGraphicsItem *> selectedGroups;
    std::vector<bool> isGroup(size_t(selected.size()), false);
    for (qsizetype i = 0; i < selected.size(); ++i) {
        if (GroupItem::fromItem(selected[i])) {
            isGroup[size_t(i)] = true;
            selectedGroups.insert(selected[i]);
        }
    }

    // A selected group carries its selected members: only the group is framed. A group
    // inside another selected group still counts.
    std::vector<QGraphicsItem *> frameItems;
    frameItems.reserve(size_t(selected.size()));
    for (qsizetype i = 0; i < selected.size(); ++i) {
        QGraphicsItem *item = selected[i];
        if (isGroup[size_t(i)]) {
            frameItems.push_back(item);
        } else if (boardItemOf(item)) {
            QGraphicsItem *parent = item->parentItem();
            if (parent && selectedGroups.contains(parent))
                continue;
            frameItems.push_back(item);
        }
    }

    if (frameItems.empty()) {
        valid = false;
        rect = QRectF();
        angle = 0.0;
        return;
    }

    // Equal rotations give that rotation; different ones their plain mean.
    const double first = frameItems.front()->rotation();
    bool allEqual = true;
    double sum = 0.0;
    for (QGraphicsItem *item : frameItems) {
        const double r = item->rotation();
        allEqual = allEqual && fuzzyEqual(r, first);
        sum += r;
    }
    angle = normalisedAngle(allEqual ? first : sum / double(frameItems.size()));

    AxisBox box(angle);
    // The four corners of each item's box in scene coordinates, mapped one by one rather
    // than as a polygon (one allocation per item).
    for (QGraphicsItem *item : frameItems) {
        const QRectF r = framedBox(item);
        const QTransform toScene = item->sceneTransform();
        box.add(toScene.map(r.topLeft()));
        box.add(toScene.map(r.topRight()));
        box.add(toScene.map(r.bottomLeft()));
        box.add(toScene.map(r.bottomRight()));
    }
    rect = box.box();
    valid = !rect.isEmpty();

    // The single-item handles: a shape's, or a text's wrap handle on the middle of the
    // right edge and, when its text holds links, the badge off the top-right corner.
    if (frameItems.size() == 1 && addShapeHandles(frameItems.front()))
        return;
    if (frameItems.size() == 1) {
        auto *board = dynamic_cast<MovableImageItem *>(frameItems.front());
        if (board && board->isTextItem()) {
            QPointF tl, tr, bl, br;
            corners(tl, tr, bl, br);
            wrapHandle = (tr + br) / 2.0;
            hasWrapHandle = true;
            auto *text = dynamic_cast<MovableTextItem *>(board);
            if (text && !text->links().isEmpty()) {
                linkBadgeAnchor = tr;
                hasLinkBadge = true;
                linksEnabled = text->linksEnabled;
            }
        }
    }
}

bool SelectionFrame::addShapeHandles(QGraphicsItem *item)
{
    auto *shape = dynamic_cast<AnnotationItem *>(item);
    if (!shape)
        return false;
    if (shape->shapeType == AnnotationItem::Arrow) {
        isArrow = true;
        // On the ends as drawn: a flipped arrow shows them mirrored.
        arrowStart = shape->mapToScene(shape->drawnStart());
        arrowEnd = shape->mapToScene(shape->drawnEnd());
        // A thin or short arrow gets room around its ends for the corner handles.
        const double grow = std::max(2.0 * shape->strokeWidth, 0.12 * std::max(rect.width(), rect.height()));
        rect.adjust(-grow, -grow, grow, grow);
        valid = !rect.isEmpty();
        const bool headed = shape->arrowStart != AnnotationItem::ArrowNone || shape->arrowEnd != AnnotationItem::ArrowNone;
        if (headed && shape->p1 != shape->p2) {
            // Beside the head (the end's, else the start's), clear of its rounded corners.
            const bool endHead = shape->arrowEnd != AnnotationItem::ArrowNone;
            const QPointF tip = endHead ? shape->p2 : shape->p1;
            const QPointF other = endHead ? shape->p1 : shape->p2;
            const QPointF d = (tip - other) / QLineF(other, tip).length();
            const QPointF n(-d.y(), d.x());
            const double k = AnnotationItem::arrowheadLength(shape->strokeWidth);
            const double l = k * shape->arrowRoundness / 2.0;
            roundnessHandle = shape->mapToScene(mirroredAsDrawn(shape, tip - d * (k + l) + n * (k / 2.0 + 6.0)));
            hasRoundnessHandle = true;
        }
        return true;
    }
    if (shape->shapeType == AnnotationItem::Rectangle && !shape->rect.isNull()) {
        // On the rectangle's diagonal from its top-left corner, the radius in from the
        // left side, but never closer than 28 units so that it stays clear of the corner.
        const QRectF r = shape->rect;
        const double w = r.width();
        const double h = r.height();
        const double s = std::max(28.0, std::max(0.0, std::min(shape->cornerRadius, std::min(w, h) / 2.0)));
        cornerRadiusHandle = shape->mapToScene(QPointF(r.left() + s, r.top() + (w > 0 ? h * s / w : 0.0)));
        hasCornerRadiusHandle = true;
    }
    return false;
}

void SelectionFrame::addCropTarget(const QPolygonF &scenePolygon)
{
    if (scenePolygon.isEmpty())
        return;
    AxisBox box(angle);
    for (const QPointF &p : scenePolygon)
        box.add(p);
    rect = box.box();
    valid = !rect.isEmpty();
}

void SelectionFrame::corners(QPointF &topLeft, QPointF &topRight, QPointF &bottomLeft, QPointF &bottomRight) const
{
    const QPointF c = rect.center();
    const double hw = rect.width() / 2.0;
    const double hh = rect.height() / 2.0;
    const double a = qDegreesToRadians(angle);
    const double cs = std::cos(a);
    const double sn = std::sin(a);
    auto rotated = [&](double x, double y) { return c + QPointF(x * cs - y * sn, x * sn + y * cs); };
    topLeft = rotated(-hw, -hh);
    topRight = rotated(hw, -hh);
    bottomLeft = rotated(-hw, hh);
    bottomRight = rotated(hw, hh);
}

bool SelectionFrame::contains(QPointF scenePoint) const
{
    if (!valid)
        return false;
    const QPointF c = rect.center();
    QTransform back;
    back.rotate(-angle);
    return rect.contains(c + back.map(scenePoint - c));
}

QList<QRectF> SelectionFrame::handleRects(const QTransform &view) const
{
    QList<QRectF> rects;
    if (!valid)
        return rects;
    QPointF tl, tr, bl, br;
    corners(tl, tr, bl, br);
    for (const QPointF &p : {tl, tr, bl, br})
        rects.append(squareAround(view.map(p), kHandleSize));
    if (isArrow) {
        rects.append(squareAround(view.map(arrowStart), kHandleSize));
        rects.append(squareAround(view.map(arrowEnd), kHandleSize));
    }
    return rects;
}

QList<QRectF> SelectionFrame::pointHandleRects(const QTransform &view) const
{
    QList<QRectF> rects;
    if (!valid)
        return rects;
    if (hasCornerRadiusHandle)
        rects.append(squareAround(view.map(cornerRadiusHandle), kHandleSize));
    if (hasRoundnessHandle)
        rects.append(squareAround(view.map(roundnessHandle), kHandleSize));
    if (hasWrapHandle)
        rects.append(squareAround(view.map(wrapHandle), kHandleSize));
    return rects;
}

QList<EdgeGrip> SelectionFrame::edgeGrips(const QTransform &view) const
{
    QList<EdgeGrip> grips;
    if (!valid || isArrow)
        return grips;
    QPointF tl, tr, bl, br;
    corners(tl, tr, bl, br);
    tl = view.map(tl);
    tr = view.map(tr);
    bl = view.map(bl);
    br = view.map(br);
    const QPointF centroid = (tl + tr + bl + br) / 4.0;

    struct Edge { QPointF a, b; };
    QList<Edge> edges{{tl, tr}, {bl, br}, {tl, bl}};
    if (!hasWrapHandle)
        edges.append({tr, br});
    for (const Edge &e : edges) {
        const QLineF line(e.a, e.b);
        const double length = line.length();
        if (length < kMinGripEdge)
            continue;
        const QPointF dir = (e.b - e.a) / length;
        const QPointF mid = (e.a + e.b) / 2.0;
        QPointF normal(-dir.y(), dir.x());
        if (QPointF::dotProduct(normal, mid - centroid) < 0.0)
            normal = -normal;
        const double half = kGripLength / 2.0;
        grips.append({mid - dir * half, mid + dir * half, normal});
    }
    return grips;
}

QPointF SelectionFrame::linkBadgeCenter(const QTransform &view) const
{
    // (13√2, −13√2): 26 px along the outward diagonal of an unrotated box's top-right corner.
    const double d = 13.0 * std::sqrt(2.0);
    QTransform turn;
    turn.rotate(angle);
    return view.map(linkBadgeAnchor) + turn.map(QPointF(d, -d));
}

SelectionHandle SelectionFrame::hitTest(QPointF p, const QTransform &view, bool wideZones) const
{
    if (!valid)
        return SelectionHandle::None;
    if (hasLinkBadge && distance(p, linkBadgeCenter(view)) <= kLinkBadgeReach)
        return SelectionHandle::LinkBadge;
    if (hasRoundnessHandle && distance(p, view.map(roundnessHandle)) <= kPointHandleReach)
        return SelectionHandle::ArrowRoundness;
    if (hasCornerRadiusHandle && distance(p, view.map(cornerRadiusHandle)) <= kPointHandleReach)
        return SelectionHandle::CornerRadius;
    if (hasWrapHandle && distance(p, view.map(wrapHandle)) <= kPointHandleReach)
        return SelectionHandle::TextWrap;
    if (isArrow) {
        if (distance(p, view.map(arrowStart)) <= kArrowEndReach)
            return SelectionHandle::ArrowStart;
        if (distance(p, view.map(arrowEnd)) <= kArrowEndReach)
            return SelectionHandle::ArrowEnd;
    }

    QPointF tl, tr, bl, br;
    corners(tl, tr, bl, br);
    tl = view.map(tl);
    tr = view.map(tr);
    bl = view.map(bl);
    br = view.map(br);
    const bool inside = QPolygonF({tl, tr, br, bl}).containsPoint(p, Qt::OddEvenFill);
    const double outside = wideZones ? kOutsideGrabWide : kOutsideGrab;
    const double ring = wideZones ? kRotateRingWide : kRotateRing;

    const QPointF cornerPoints[4] = {tl, tr, bl, br};
    for (int i = 0; i < 4; ++i) {
        const double m = distance(p, cornerPoints[i]);
        if ((inside && m <= kInsideGrab) || (!inside && m <= outside))
            return SelectionHandle(int(SelectionHandle::TopLeft) + i);
        if (!inside && m <= outside + ring)
            return SelectionHandle(int(SelectionHandle::RotateTopLeft) + i);
    }

    if (!isArrow) {
        struct Edge { QPointF a, b; SelectionHandle id; };
        const Edge edges[4] = {{tl, tr, SelectionHandle::TopEdge},
                               {bl, br, SelectionHandle::BottomEdge},
                               {tl, bl, SelectionHandle::LeftEdge},
                               {tr, br, SelectionHandle::RightEdge}};
        const double reach = inside ? kInsideGrab : outside;
        for (const Edge &e : edges) {
            if (QLineF(e.a, e.b).length() <= 0.0)
                continue;
            if (distanceToSegment(p, e.a, e.b) <= reach)
                return e.id;
        }
    }
    return SelectionHandle::None;
}

QPointF SelectionFrame::handlePoint(int handle) const
{
    QPointF tl, tr, bl, br;
    corners(tl, tr, bl, br);
    switch (SelectionHandle(handle)) {
    case SelectionHandle::TopLeft: return br;
    case SelectionHandle::TopRight: return bl;
    case SelectionHandle::BottomLeft: return tr;
    case SelectionHandle::BottomRight: return tl;
    case SelectionHandle::TopEdge: return (bl + br) / 2.0;
    case SelectionHandle::BottomEdge: return (tl + tr) / 2.0;
    case SelectionHandle::LeftEdge: return (tr + br) / 2.0;
    case SelectionHandle::RightEdge: return (tl + bl) / 2.0;
    case SelectionHandle::ArrowStart: return isArrow ? arrowEnd : rect.center();
    case SelectionHandle::ArrowEnd: return isArrow ? arrowStart : rect.center();
    case SelectionHandle::CornerRadius: return cornerRadiusHandle;
    case SelectionHandle::ArrowRoundness: return roundnessHandle;
    case SelectionHandle::TextWrap: return wrapHandle;
    default: return rect.center();
    }
}
