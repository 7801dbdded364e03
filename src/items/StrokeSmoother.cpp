/*
 * Damps pointer samples one at a time, with `last` carrying the state between calls, and rounds
 * whole point lists without keeping any state.
 */
#include "items/StrokeSmoother.h"

#include <algorithm>

StrokeSmoother::StrokeSmoother(double factorIn)
    : factor(std::clamp(factorIn, 0.01, 1.0))
{
}

QPointF StrokeSmoother::filter(QPointF p)
{
    if (first) {
        first = false;
        last = p;
        return p;
    }
    // With factor 0.25, last at 0 and a steady sample of 4, the outputs are 1, 1.75, 2.3125: they
    // approach the sample without passing it.
    last = last * (1 - factor) + p * factor;
    return last;
}

QList<QPointF> subdivideStroke(const QList<QPointF> &points, int passes)
{
    if (points.size() < 3 || passes <= 0)
        return points;
    QList<QPointF> current = points;
    for (int pass = 0; pass < passes; ++pass) {
        QList<QPointF> next;
        next.reserve(current.size() * 2);
        next.append(current.front());
        for (qsizetype i = 0; i + 1 < current.size(); ++i) {
            const QPointF a = current[i];
            const QPointF b = current[i + 1];
            next.append(a * 0.75 + b * 0.25);
            next.append(a * 0.25 + b * 0.75);
        }
        next.append(current.back());
        current = std::move(next);
    }
    return current;
}
