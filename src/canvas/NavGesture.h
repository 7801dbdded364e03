// Recogniser of the configurable zoom and pan drags, shared by mouse and tablet input.
//
// Positions are viewport pixels. The recogniser only computes steps; the canvas applies
// them (pans the view, zooms about the anchor) and sets the cursors.
#pragma once

#include "canvas/NavSettings.h"

#include <QPoint>

// The result of one pointer move.
struct NavStep
{
    enum Kind { Nothing = 0, Waiting = 1, Pan = 2, Zoom = 3 };
    int kind = Nothing;
    QPoint delta;         // pan offset since the previous step
    double factor = 1.0;  // relative zoom of this step
    QPoint anchor;        // the viewport point the zoom keeps fixed
};

struct NavGesture
{
    enum State { Idle = 0, AwaitRelease = 1, Pan = 2, Zoom = 3 };

    NavSettings settings;
    int state = Idle;
    int button = 0;
    // The press position, or where a pan or a wait turned into a zoom: zoom steps keep
    // this point fixed on screen.
    QPoint startPos;
    QPoint lastPos;
    // Set by a zoom-binding press while the ZBrush-style release is on.
    bool releasePending = false;

    // Starts a gesture when the press matches a binding (a new matching press while one
    // runs starts over); false with the state untouched otherwise.
    bool press(int button, int modifiers, QPoint pos);
    NavStep move(QPoint pos, int modifiers);
    // Ends the gesture when `button` is its button.
    bool release(int button);
    bool active() const { return state != Idle; }
};
