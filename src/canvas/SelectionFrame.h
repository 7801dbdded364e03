// The rotated bounding box of the selection with its handles.
//
// A plain snapshot (no pointers to items), rebuilt by the canvas after every change of
// selection or geometry, hit-tested on pointer presses and hovers, and drawn by the GPU
// viewport. Geometry is stored in scene coordinates; every size the user sees (handle
// squares, hit radii, grips) is in viewport pixels, so the operations that produce or test
// them take the view's transform (scene to viewport) and keep the handles' screen size at
// every zoom.
#pragma once

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>

class QGraphicsItem;
class QGraphicsScene;

// What a point on the frame hits. The drag code switches on these ids.
enum class SelectionHandle : int {
    None = 0,
    TopLeft = 1,
    TopRight = 2,
    BottomLeft = 3,
    BottomRight = 4,
    TopEdge = 5,
    BottomEdge = 6,
    LeftEdge = 7,
    RightEdge = 8,
    RotateTopLeft = 9,
    RotateTopRight = 10,
    RotateBottomLeft = 11,
    RotateBottomRight = 12,
    ArrowStart = 13,
    ArrowEnd = 14,
    CornerRadius = 15,
    ArrowRoundness = 16,
    TextWrap = 17,
    LinkBadge = 18,
};

// An edge grip in viewport coordinates; `normal` is a unit vector pointing away from the box.
struct EdgeGrip
{
    QPointF start;
    QPointF end;
    QPointF normal;
};

struct SelectionFrame
{
    // Screen sizes, in viewport pixels.
    static constexpr double kHandleSize = 12.0;      // corner and point handle squares
    static constexpr double kInsideGrab = 9.0;       // corner/edge reach just inside the box
    static constexpr double kOutsideGrab = 18.0;     // corner/edge reach outside the box
    static constexpr double kOutsideGrabWide = 27.0; // the same for selections of strokes only
    static constexpr double kRotateRing = 24.0;      // rotation zone beyond the outside reach
    static constexpr double kRotateRingWide = 36.0;
    static constexpr double kPointHandleReach = 12.0;
    static constexpr double kArrowEndReach = 14.0;
    static constexpr double kLinkBadgeReach = 14.0;
    static constexpr double kMinGripEdge = 64.0;     // shorter edges get no grip
    static constexpr double kGripLength = 18.0;

    // The box before rotation: centred on the box's scene centre, extents along its own axes.
    QRectF rect;
    // Clockwise degrees in scene coordinates, within [-180, 180].
    double angle = 0.0;
    bool valid = false;
    bool isArrow = false;
    QPointF arrowStart;
    QPointF arrowEnd;
    bool hasCornerRadiusHandle = false;
    QPointF cornerRadiusHandle;
    bool hasRoundnessHandle = false;
    QPointF roundnessHandle;
    bool hasWrapHandle = false;
    QPointF wrapHandle;
    bool hasLinkBadge = false;
    QPointF linkBadgeAnchor;
    bool linksEnabled = false;

    // Recomputes the record from the scene's current selection.
    void rebuild(QGraphicsScene *scene);
    // The same, from the selection as the scene listed it.
    void rebuild(const QList<QGraphicsItem *> &selected);
    // Moves the box and every handle by `offset` scene units, as a rebuild would after
    // every framed item moved by it.
    void translate(QPointF offset);
    // The end and point handles of a single selected shape (arrow ends and roundness, a
    // rectangle's corner radius). True for an arrow, whose frame takes no other handles.
    bool addShapeHandles(QGraphicsItem *item);
    // Makes the box the polygon's bounding box along the frame's current axes (used while
    // an edge drag follows the rectangle being dragged). An empty polygon changes nothing.
    void addCropTarget(const QPolygonF &scenePolygon);

    // The rotated corners in scene coordinates.
    void corners(QPointF &topLeft, QPointF &topRight, QPointF &bottomLeft, QPointF &bottomRight) const;
    bool contains(QPointF scenePoint) const;

    // 12 x 12 px squares on the corners (top-left, top-right, bottom-left, bottom-right),
    // then on the arrow's start and end.
    QList<QRectF> handleRects(const QTransform &view) const;
    // 12 x 12 px squares on the point handles present, in the order 15, 16, 17.
    QList<QRectF> pointHandleRects(const QTransform &view) const;
    // Grips on the edges top, bottom, left, right whose screen length is at least 64 px
    // (none for an arrow; no right grip while the wrap handle sits on that edge).
    QList<EdgeGrip> edgeGrips(const QTransform &view) const;
    // Viewport centre of the link badge: 26 px out from the top-right corner along the
    // box's outward diagonal.
    QPointF linkBadgeCenter(const QTransform &view) const;

    // What the viewport point hits. Wide zones widen the outside reach for thin strokes.
    SelectionHandle hitTest(QPointF viewPoint, const QTransform &view, bool wideZones) const;
    // The scene point a drag of the handle keeps fixed (its pivot).
    QPointF handlePoint(int handle) const;
};
