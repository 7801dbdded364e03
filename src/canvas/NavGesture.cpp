/*
 * Runs pan and zoom drags as a small state machine: a press picks the state, moves yield steps
 * measured from the last point, and releasing the same button returns to idle.
 */
#include "canvas/NavGesture.h"

#include <cmath>

bool NavGesture::press(int pressButton, int modifiers, QPoint pos)
{
    const NavBinding pressed{pressButton, NavSettings::withoutKeypad(modifiers)};
    // Tested before pan, so a press that matches both bindings is taken here and can still turn
    // into a zoom.
    if (pressed == settings.zoom) {
        button = pressButton;
        startPos = lastPos = pos;
        if (settings.zbrushRelease) {
            releasePending = true;
            state = pressed == settings.pan ? Pan : AwaitRelease;
        } else {
            releasePending = false;
            state = Zoom;
        }
        return true;
    }
    if (pressed == settings.pan) {
        button = pressButton;
        startPos = lastPos = pos;
        releasePending = false;
        state = Pan;
        return true;
    }
    return false;
}

NavStep NavGesture::move(QPoint pos, int modifiers)
{
    NavStep step;
    if (state == Idle)
        return step;

    const int zoomMods = settings.zoom.modifiers;
    if (releasePending && state != Zoom && (modifiers & zoomMods) != zoomMods) {
        // The zoom modifiers were let go: zoom from here on, about this point.
        state = Zoom;
        startPos = lastPos = pos;
        step.kind = NavStep::Zoom;
        step.anchor = pos;
        return step;
    }

    // Works because Idle, AwaitRelease, Pan and Zoom have the same numbers as the NavStep kinds;
    // keep both enums aligned.
    step.kind = state;
    if (state == Pan) {
        step.delta = pos - lastPos;
    } else if (state == Zoom) {
        // Screen y grows downwards, hence the swapped operands. A 75 pixel drag gives a factor of
        // about 1.41, and a second one brings the total to 2.
        double d = settings.zoomVertical ? double(lastPos.y() - pos.y()) : double(pos.x() - lastPos.x());
        if (settings.zoomInverted)
            d = -d;
        // 150 pixels of drag double (or halve) the scale; steps compound.
        step.factor = std::pow(2.0, d / 150.0);
        step.anchor = startPos;
    }
    lastPos = pos;
    return step;
}

bool NavGesture::release(int releasedButton)
{
    if (state == Idle || releasedButton != button)
        return false;
    state = Idle;
    releasePending = false;
    return true;
}
