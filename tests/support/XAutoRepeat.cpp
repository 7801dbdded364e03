// Xlib's keyboard extension sets the repeat timing. Its headers define short macros
// (None, Bool, KeyPress) that clash with Qt's names, so this file is compiled on its own,
// outside the support library's unity batches.
#include "XAutoRepeat.h"

#include <QtGlobal>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace corvana::test {

namespace {

// Sets the timing on a connection of its own, turning auto-repeat on; the old timing
// goes to `oldDelay` and `oldInterval` when they are given.
bool setRate(unsigned delayMs, unsigned intervalMs, unsigned *oldDelay, unsigned *oldInterval)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        qWarning("XAutoRepeatRate: cannot open the X display");
        return false;
    }
    unsigned delay = 0;
    unsigned interval = 0;
    bool ok = XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval);
    if (ok && oldDelay && oldInterval) {
        *oldDelay = delay;
        *oldInterval = interval;
    }
    XAutoRepeatOn(display);
    ok = ok && XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delayMs, intervalMs);
    XSync(display, False);
    ok = ok && XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval) && delay == delayMs
         && interval == intervalMs;
    XCloseDisplay(display);
    if (!ok)
        qWarning("XAutoRepeatRate: the X server did not take the repeat timing %u/%u ms", delayMs, intervalMs);
    return ok;
}

// Turns the keyboard's global auto-repeat on or off on a connection of its own; true when
// the server reports the new mode.
bool setRepeating(bool on)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        qWarning("XAutoRepeatPaused: cannot open the X display");
        return false;
    }
    if (on)
        XAutoRepeatOn(display);
    else
        XAutoRepeatOff(display);
    XSync(display, False);
    XKeyboardState state;
    XGetKeyboardControl(display, &state);
    XCloseDisplay(display);
    const bool ok = state.global_auto_repeat == (on ? AutoRepeatModeOn : AutoRepeatModeOff);
    if (!ok)
        qWarning("XAutoRepeatPaused: the X server did not turn the auto-repeat %s", on ? "on" : "off");
    return ok;
}

} // namespace

XAutoRepeatPaused::XAutoRepeatPaused()
{
    set = setRepeating(false);
}

XAutoRepeatPaused::~XAutoRepeatPaused()
{
    if (set)
        setRepeating(true);
}

XAutoRepeatRate::XAutoRepeatRate(unsigned delayMs, unsigned intervalMs)
{
    set = setRate(delayMs, intervalMs, &oldDelay, &oldInterval);
}

XAutoRepeatRate::~XAutoRepeatRate()
{
    if (set)
        setRate(oldDelay, oldInterval, nullptr, nullptr);
}

} // namespace corvana::test
