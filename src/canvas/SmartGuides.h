// Snapping of a dragged selection or crop point to the edges and centres of the other
// items in view, and the guide lines that show the alignment.
//
// Plain member of the canvas. All geometry is in scene units; the caller turns the
// 8-pixel screen threshold into scene units. The lines are drawn above the board by the
// text overlay. GUI thread only.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

struct GuideLine
{
    enum Orientation { Horizontal = 1, Vertical = 2 };
    // Vertical: x = position from y = from to y = to. Horizontal: y = position, x from..to.
    int orientation = Vertical;
    double position = 0.0;
    double from = 0.0;
    double to = 0.0;
};

class SmartGuides
{
public:
    // The switch starts from "view/smartGuides" (default off).
    SmartGuides();

    // Stores and writes the switch; turning it off removes the lines.
    void setEnabled(bool on);

    // The offset that aligns `moving` with the nearest edge (edges with either edge,
    // centres only with centres) within the threshold, per axis; the first of equal
    // distances wins. Replaces the lines with those of the snap.
    QPointF snapRect(const QRectF &moving, const QList<QRectF> &others, double threshold);
    // The point with x snapped to the nearest left or right and y to the nearest top or
    // bottom within the threshold (no centres). Replaces the lines.
    QPointF snapPoint(QPointF point, const QList<QRectF> &rects, double threshold);

    bool enabled = false;
    // Vertical lines first when both exist.
    QList<GuideLine> guides;
};
