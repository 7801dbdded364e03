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

} // namespace corvana::test
