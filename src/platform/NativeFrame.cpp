#include "platform/NativeFrame.h"

#include <QByteArray>
#include <QWidget>

void ensureNativeFrameStyles(QWidget *widget)
{
    // X11 keeps no overlapped-window styles: the frame is the window manager's.
    Q_UNUSED(widget);
}

bool handleNcCalcSize(const QByteArray &eventType, void *message, qintptr *result)
{
    // X11 sends no non-client size calculation.
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
}
