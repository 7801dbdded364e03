// The native side of the program's own window frame.
//
// The main window draws its own title bar and edges. On Windows two native routines keep
// such a frameless window a proper overlapped window: one puts the overlapped-window
// styles back after the window flags changed, the other answers the non-client size
// calculation so that no native caption is drawn and a natively maximized window stays
// on its monitor. X11 has neither: the window manager (if any) owns the frame, so both
// do nothing there.
#pragma once

#include <QtGlobal>

class QByteArray;
class QWidget;

// Re-adds the overlapped-window styles to the top-level window `widget` when they are
// missing. Nothing for a null widget or one without a native window; nothing on Linux.
void ensureNativeFrameStyles(QWidget *widget);

// Gives the native message `message` of type `eventType` to the frame: true when it was
// the non-client size calculation and `result` was set. Always false on Linux.
bool handleNcCalcSize(const QByteArray &eventType, void *message, qintptr *result);
