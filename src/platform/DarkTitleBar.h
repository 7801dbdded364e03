// Dark native title bars for the program's own dialogs.
//
// The desktop window manager of Windows draws a dark caption when a window sets its
// immersive-dark-mode attribute (number 20; number 19 on older Windows 10 builds). X11
// window managers draw their own frames and offer no such attribute: there every call
// is refused and the frame follows the desktop's theme.
//
// Asking a widget for its native window id (QWidget::winId) before it is a shown
// top-level window makes it native, and on X11 that spreads: the widgets of the window
// it belongs to become native child windows, and the GPU viewport hosted in such a
// window is no longer composed into it (it draws nothing for good). Only
// applyDarkTitleBar decides when a title bar needs a native id.
#pragma once

#include <QtGui/qwindowdefs.h>

class QWidget;

// Sets the immersive-dark-mode attribute `attribute` of `window` to on; false when the
// window system refused it (always on Linux).
bool setImmersiveDarkMode(WId window, int attribute);

// Gives the top-level window `widget` a dark title bar where the window system draws
// one: with the native id of the top-level window once it is shown, attribute 20 first
// and 19 when that is refused. Never asks any widget for a native id before then, nor
// a widget that is not a top-level window. On Linux (X11) it does nothing at all: the
// window manager draws the frame, and no native id is ever asked for.
void applyDarkTitleBar(QWidget *widget);
