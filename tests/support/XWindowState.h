// What the X server itself says about a top-level window (as xwininfo and xdotool read
// it), not what Qt last heard: a window manager applies geometry when it gets to it, and
// owns the keyboard focus.
#pragma once

#include <QRect>

class QWidget;

namespace corvana::test {

// The window's area on the screen (root coordinates, without a window manager's frame);
// null when the window has no native window or the server does not answer.
QRect xWindowGeometry(QWidget *window);

// Whether the X keyboard focus is on the window (or a window inside it).
bool xFocusIsOn(QWidget *window);

// Asks the top-level window to close, the way a window manager does when its close button
// or Alt+F4 is used: the WM_DELETE_WINDOW message of the WM_PROTOCOLS sent to the window.
// With `throughWindowManager`, the window manager is asked to close it instead, as a task
// bar does (_NET_CLOSE_WINDOW to the root window), and sends that message itself. False
// when the window has no native window or the server could not be reached.
bool xAskToClose(QWidget *window, bool throughWindowManager);

} // namespace corvana::test
