// Pointer-sample smoothing shared by the pen and the eraser, and the corner cutting that
// rounds a finished freehand stroke.
#pragma once

#include <QList>
#include <QPointF>

// An exponential filter of pointer samples: each output moves `factor` of the way from
// the previous output towards the new sample. The first sample after construction or
// reset() passes through unchanged.
struct StrokeSmoother
{
    // `factor` is clamped to [0.01, 1] (1 passes every sample unchanged).
    explicit StrokeSmoother(double factor);

    void reset() { first = true; }
    QPointF filter(QPointF p);

    double factor = 0.25;
    QPointF last;
    bool first = true;
};

// `passes` rounds of Chaikin corner cutting: each pass keeps both end points and puts
// the points at one and three quarters of every segment between them, so n points
// become 2n. Lists of fewer than 3 points, or passes <= 0, come back unchanged.
QList<QPointF> subdivideStroke(const QList<QPointF> &points, int passes);
