#include "platform/DarkTitleBar.h"

bool setImmersiveDarkMode(WId window, int attribute)
{
    // No window manager attribute to set under X11.
    Q_UNUSED(window);
    Q_UNUSED(attribute);
    return false;
}
