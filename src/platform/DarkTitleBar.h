// Dark native title bars for the program's own dialogs.
//
// The desktop window manager of Windows draws a dark caption when a window sets its
// immersive-dark-mode attribute (number 20; number 19 on older Windows 10 builds). X11
// window managers draw their own frames and offer no such attribute: there every call
// is refused and the frame follows the desktop's theme.
#pragma once

#include <QtGui/qwindowdefs.h>

// Sets the immersive-dark-mode attribute `attribute` of `window` to on; false when the
// window system refused it (always on Linux).
bool setImmersiveDarkMode(WId window, int attribute);
