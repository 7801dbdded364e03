// A vector shape on the board: a rectangle (optionally with rounded corners), an ellipse,
// or an arrow/line between two points with an optional head at each end.
//
// Rectangles and ellipses have an optional outline and an optional fill; an arrow is one
// filled outline in the stroke colour, made of a shaft polygon and head polygons whose
// corners can be rounded. Like the stroke item it is a MovableImageItem built from a null
// image, painted with QPainter for Qt and rasterised for the GPU viewport whenever
// contentSerial() changes. GUI thread only.
#pragma once

#include "items/MovableImageItem.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPolygonF>

class AnnotationItem : public QObject, public MovableImageItem
{
    Q_OBJECT
public:
    // Stored as int. 2 is never used by the program (see shapeTypeFromInt).
    enum ShapeType { Rectangle = 0, Ellipse = 1, Arrow = 3 };
    // Stored as int.
    enum ArrowheadStyle { ArrowNone = 0, ArrowOpen = 1, ArrowFilled = 2 };

    // A shape of the given type with the default look (white 2-unit outline, translucent
    // grey fill, no heads), an empty rectangle and a zero-length line. A type other than
    // 0, 1 or 3 draws nothing and keeps null bounds.
    explicit AnnotationItem(int shapeType, QGraphicsItem *parent = nullptr);
    // Copy for cloning: every field copied, a new uuid, revision 0, in no scene.
    AnnotationItem(const AnnotationItem &other);
    ~AnnotationItem() override;

    // ---- QGraphicsItem and the board-item hooks ----
    QRectF boundingRect() const override { return bounds; }
    // Arrow: the line stroked `strokeWidth` + 10 wide with round caps (empty for a zero-
    // length line), mirrored as a flipped arrow is drawn. Other shapes: the whole bounds
    // rectangle, so a click anywhere inside an unfilled rectangle or ellipse hits it.
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    bool isAnnotationItem() const override { return true; }
    // The shape at `scale` in a transparent ARGB32-premultiplied image of `bounds`, the
    // longer side at most 2048 px; 1 x 1 when there is nothing to draw.
    QImage renderToImage(double scale) override;
    int contentSerial() const override { return revision; }
    // Draws the shape; false when the bounds are null.
    bool paintContent(QPainter *painter) override;

    // ---- setters (an equal value changes nothing and emits nothing) ----
    void setRect(const QRectF &newRect);
    void setLine(const QPointF &start, const QPointF &end);
    // An arrow's ends where they are drawn (item coordinates): p1 and p2 as the item's
    // flips mirror them about the centre of its bounds.
    QPointF drawnStart() const;
    QPointF drawnEnd() const;
    // Sets the line so that its ends are drawn at `start` and `end` (item coordinates),
    // whatever the item's flips: the stored ends are the drawn ones mirrored about the
    // centre of the bounds the line will have. Without flips the same as setLine.
    void setDrawnLine(const QPointF &start, const QPointF &end);
    void setCornerRadius(double radius); // stored as max(radius, 0)
    void setStrokeWidth(double width); // at least 0.25
    void setStrokeEnabled(bool on);
    void setArrowStart(int style);
    void setArrowEnd(int style);
    void setArrowRoundness(double roundness); // clamped to [0, 1]
    void setStrokeColor(const QColor &color);
    void setFillEnabled(bool on);
    void setFillColor(const QColor &color);

    // `outline` and `bounds` from the geometry fields; no counter change, no signal.
    void rebuildGeometry();
    // The bounds of an arrow from `start` to `end` with this item's width and heads.
    QRectF arrowBounds(const QPointF &start, const QPointF &end) const;
    // Draws a rectangle or an ellipse with the outline and fill settings; an arrow goes
    // to paintArrow.
    void paintShape(QPainter *painter);
    // The arrow as one filled path in the stroke colour: the shaft and the heads.
    void paintArrow(QPainter *painter);
    // The shaft polygon: each end pulled in by what its head needs; empty when the
    // heads meet.
    QPolygonF arrowShaft() const;
    // The head triangle at `tip`, pointing along the unit `direction`: 4 widths long,
    // 4 widths wide at its base.
    QPolygonF arrowheadPolygon(const QPointF &tip, const QPointF &direction) const;
    // A hollow head: a band one width wide centred on the head triangle's edges.
    QPainterPath openArrowhead(const QPointF &tip, const QPointF &direction) const;
    // Length of a head for a shaft of `width`.
    static double arrowheadLength(double width) { return 4 * width; }

    // Fields, in the order of the shape's data model (geometry in item coordinates).
    int shapeType = Rectangle;
    QRectF rect;
    QPointF p1;
    QPointF p2;
    double cornerRadius = 0;
    int arrowStart = ArrowNone;
    int arrowEnd = ArrowNone;
    double arrowRoundness = 0;
    bool strokeEnabled = true;
    QColor strokeColor;
    double strokeWidth = 2;
    bool fillEnabled = true;
    QColor fillColor;
    QPainterPath outline;
    QRectF bounds;
    int revision = 0;

signals:
    // After every change made by a setter.
    void contentChanged();

private:
    // Geometry setters: announce, rebuild, notify.
    void changeGeometry();
    void notifyChanged();
};

// A stored shape number as a shape type: 1 stays 1, 2 and 3 become 3 (arrow), anything
// else 0 (rectangle).
int shapeTypeFromInt(int value);

// The polygon with every edge moved by the signed distance `distance` (positive:
// outwards for a counter-clockwise polygon in Qt's y-down coordinates); empty for
// fewer than 3 corners. Corners with a zero-length edge or no angle stay where they are.
QPolygonF offsetPolygon(const QPolygonF &polygon, double distance);

// The points where rounding cuts the corner at `corner` between `previous` and `next`:
// on each adjacent edge, at min(edge lengths) / 2 x `roundness` from the corner (both
// the corner itself when an edge has length 0).
void roundedCornerPoints(const QPointF &previous, const QPointF &corner, const QPointF &next, double roundness,
                         QPointF *in, QPointF *out);

// A polyline or polygon whose corners are cut by quadratic curves (roundness 0..1,
// 1 cutting every corner at half its shorter edge); plain when roundness <= 0 or with
// fewer than 3 points; empty with fewer than 2.
QPainterPath roundedPolygonPath(const QPolygonF &points, bool closed, double roundness);

// `point` turned about `origin` to the nearest multiple of 45 degrees, at the same distance.
QPointF snapTo45Degrees(const QPointF &origin, const QPointF &point);
