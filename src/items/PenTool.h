// The canvas's freehand drawing state: turns pointer samples into a DrawItem.
//
// Samples closer than 2 viewport pixels to the last accepted one are dropped; the rest
// are smoothed (StrokeSmoother, factor 0.25). Shift draws a straight segment locked to
// the horizontal or vertical axis (decided after 8 px); a press with Shift continues
// from the end of the previous stroke. A finished freehand stroke is corner-cut twice
// unless it contains straight parts. The record also holds the pen defaults and keeps
// them in the settings ("draw/..."). A plain record held by the canvas; GUI thread only.
// Handing the finished stroke to the undo stack is the caller's job.
#pragma once

#include "items/StrokeSmoother.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointF>

class DrawItem;
class QGraphicsView;

class PenTool
{
public:
    // Inactive, no stroke; the pen defaults come from the settings.
    PenTool();
    ~PenTool();
    PenTool(const PenTool &) = delete;
    PenTool &operator=(const PenTool &) = delete;

    // Attaches to `view` (its scene receives the strokes). Never continues an old stroke.
    void activate(QGraphicsView *view);
    // Throws away a stroke in progress (no undo entry) and detaches.
    void deactivate();

    // Starts a stroke at the press; `snapped`: the canvas already snapped the point to
    // the grid; `shift`: the Shift modifier of the press. The new item is already in the
    // scene. Null without a view.
    DrawItem *beginStroke(const QPointF &scenePoint, bool snapped, bool shift);
    // Adds a pointer sample (dropped when under 2 viewport pixels from the last one).
    void extendStroke(const QPointF &scenePoint, bool snapped, bool shift);
    // The Shift branch of extendStroke: a straight segment along one axis from the anchor.
    void extendStrokeConstrained(const QPointF &scenePoint, QPoint viewportPoint);
    // Ends the stroke: returns it (corner-cut unless straight), or null when there was
    // none or it ended without points (then it is removed and deleted).
    DrawItem *finishStroke();

    // Pen defaults for the next stroke; each is written to the settings at once.
    void setStrokeWidth(double screenWidth); // clamped to [1, 50]
    void setStrokeColor(const QColor &newColor);
    void setPenStyle(int style);
    void setCapStyle(int cap);

    // Axis lock of the Shift segment.
    enum AxisLock { LockNone = 0, LockPending = 1, LockHorizontal = 2, LockVertical = 3 };

    // Fields, in the order of the pen's data model.
    QGraphicsView *view = nullptr;
    DrawItem *current = nullptr; // in the scene while drawing; not owned once returned
    StrokeSmoother smoother{0.25};
    QList<QPointF> rawPoints; // scene points exactly as given to the item
    bool active = false;
    bool straight = false; // grid-snapped, continued or Shift-constrained: no corner cutting
    int axisLock = LockNone;
    QPointF anchor;
    bool segmentPresent = false;
    double rangeMin = 0;
    double rangeMax = 0;
    QPointF lastEnd;
    bool hasLastEnd = false;
    double lastScreenX = 0; // viewport pixels of the last accepted sample
    double lastScreenY = 0;
    double width = 7; // screen pixels, 1..50
    QColor color;
    int penStyle = 1;
    int capStyle = 0x20;

private:
    void appendPoint(const QPointF &scenePoint);
};
