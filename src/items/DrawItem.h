// One freehand stroke on the board: a polyline through `points`, drawn with a pen of a
// given width, colour, line style and cap style.
//
// Like every board item except groups it is a MovableImageItem, built from a null image
// (no pixels, no mip chain). It paints itself with QPainter, both for Qt's own item
// painting and for the GPU viewport, which rasterises it through renderToImage whenever
// contentSerial() has changed. The pen tool grows it point by point while the pointer
// moves; readers and copies fill it at once. GUI thread only.
#pragma once

#include "items/MovableImageItem.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPen>

class DrawItem : public QObject, public MovableImageItem
{
    Q_OBJECT
public:
    // An empty stroke. `width` is in item units; `penStyle` is a Qt::PenStyle and
    // `capStyle` a Qt::PenCapStyle value (the cap also chooses the join).
    DrawItem(double width, const QColor &color, int penStyle, int capStyle, QGraphicsItem *parent = nullptr);
    // Copy for cloning: points and styles copied, a new uuid, revision 0, in no scene.
    DrawItem(const DrawItem &other);
    ~DrawItem() override;

    // ---- QGraphicsItem and the board-item hooks ----
    QRectF boundingRect() const override { return bounds; }
    // The bounds rectangle; the canvas picks strokes with hitShape() instead.
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    bool isDrawItem() const override { return true; }
    // The stroke at `scale` in a transparent ARGB32-premultiplied image of `bounds`, the
    // longer side at most 2048 px (the scale reduced to fit); 1 x 1 without points.
    QImage renderToImage(double scale) override;
    int contentSerial() const override { return revision; }
    // Draws the stroke (no selection mark, render hints untouched); false without points.
    bool paintContent(QPainter *painter) override;

    // The pen the stroke is drawn with: solid brush of `color`, width `strokeWidth`,
    // `penStyle`, `capStyle`, round join with a round cap and bevel join otherwise; not
    // cosmetic, so it scales with the item and the view.
    QPen pen() const;

    // ---- building the point list ----
    // Appends a scene point (mapped into item coordinates); the path and bounds grow
    // without a rebuild.
    void addPoint(const QPointF &scenePoint);
    // Replaces every point (item coordinates).
    void setPoints(const QList<QPointF> &newPoints);
    // Overwrites the last `n` points with `n` scene points, in order; nothing when `n`
    // is not in 1..number of points.
    void replaceLastPoints(int n, const QPointF *scenePoints);
    // Path and bounds from `points`; no counter change, no signal.
    void rebuildPath();
    // What changed since the content serial `since` when every change since then only
    // appended points: the rectangle (item coordinates) their segments cover, joins and
    // pen included. A null rectangle when anything else changed, or `since` is not an
    // earlier serial of this item.
    QRectF appendedRectSince(int since) const;

    // ---- style setters (nothing changes and nothing is emitted for an equal value) ----
    void setStrokeWidth(double width);
    void setColor(const QColor &newColor);
    void setPenStyle(int style);
    void setCapStyle(int cap);

    // The outline that counts as a hit on the stroke: the path stroked `strokeWidth` + 10
    // wide with the stroke's cap (so thin strokes stay easy to pick).
    QPainterPath hitShape() const;

    // Fields, in the order of the stroke's data model.
    QList<QPointF> points; // item coordinates, drawing order; the item sits at the first one
    QPainterPath path;
    double strokeWidth = 0; // item units
    QColor color;
    int penStyle = Qt::SolidLine;
    int capStyle = Qt::RoundCap;
    int revision = 0;
    QRectF bounds; // path bounds grown by strokeWidth / 2 + 5; null without points

signals:
    // Every change of points, width, colour, pen style or cap style.
    void contentChanged();

private:
    // Half the side of the square a point adds to the bounds.
    double margin() const { return strokeWidth / 2 + 5; }
    // The tail of every visible change: counter, signal, repaint. `appendOnly` marks a
    // change that only added a point at the end.
    void notifyChanged(bool appendOnly = false);
    // The serial of the last change that was not an append of points.
    int lastRewriteRevision = 0;
};
