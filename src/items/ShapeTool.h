// The canvas's state for dragging out a new rectangle, ellipse or arrow.
//
// A left-button press makes an AnnotationItem at the press point in the tool's style,
// every move reshapes it (Shift: squares, circles and arrows in 45-degree steps), and the
// release keeps it, or throws it away when the pointer moved less than 4 viewport pixels.
// The record also holds the shape defaults and keeps them in the settings ("shapes/...");
// the setters restyle the shape being dragged as well. Widths and radii are screen pixels
// here and item units on the item (divided by the zoom at which the shape is made).
// A plain record held by the canvas; GUI thread only. Handing the finished shape to the
// undo stack is the caller's job.
#pragma once

#include <QColor>
#include <QPointF>

class AnnotationItem;
class QGraphicsView;

class ShapeTool
{
public:
    // Inactive, no shape; the defaults come from the settings.
    ShapeTool();
    ~ShapeTool();
    ShapeTool(const ShapeTool &) = delete;
    ShapeTool &operator=(const ShapeTool &) = delete;

    // Attaches to `view` (its scene receives the shapes).
    void activate(QGraphicsView *view);
    // Throws away a shape in progress (no undo entry) and detaches.
    void deactivate();

    // Starts a shape at the press point; the new item is already in the scene, with an
    // empty rectangle or a zero-length line. Null without a view.
    AnnotationItem *beginShape(const QPointF &scenePoint);
    // Reshapes the shape in progress to reach `scenePoint`; `shift` makes a square box in
    // the dragged quadrant or turns an arrow to the nearest multiple of 45 degrees.
    void updateShape(const QPointF &scenePoint, bool shift);
    // Ends the drag: returns the shape, or null when there was none or the pointer moved
    // less than 4 viewport pixels (then the shape is removed and deleted).
    AnnotationItem *finishShape();

    // Defaults for the next shape; each is written to the settings at once and, except
    // the type, applied to the shape in progress.
    void setShapeType(int type);
    void setStrokeEnabled(bool on);
    void setStrokeColor(const QColor &color);
    void setStrokeWidth(double screenWidth); // clamped to [0.25, 100]
    void setFillEnabled(bool on);
    void setFillColor(const QColor &color);
    void setCornerRadius(double screenRadius); // at least 0
    void setArrowStart(int style);
    void setArrowEnd(int style);
    void setArrowRoundness(double roundness); // clamped to [0, 1]

    // Fields, in the order of the tool's data model.
    QGraphicsView *view = nullptr;
    AnnotationItem *current = nullptr; // in the scene while dragging; not owned once returned
    bool active = false;
    QPointF origin; // scene point of the press, the item's position
    double pressScreenX = 0; // viewport pixels of the press
    double pressScreenY = 0;
    QPointF lastPoint; // scene point of the last move (the press point before the first)
    int shapeType = 0;
    bool strokeEnabled = true;
    QColor strokeColor{255, 255, 255, 255};
    double strokeWidth = 2; // screen pixels
    bool fillEnabled = true;
    QColor fillColor{128, 128, 128, 160};
    double cornerRadius = 0; // screen pixels
    int arrowStart = 0;
    int arrowEnd = 0;
    double arrowRoundness = 0;
};
