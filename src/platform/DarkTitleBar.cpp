#include "platform/DarkTitleBar.h"

bool setImmersiveDarkMode(WId window, int attribute)
{
    // No window manager attribute to set under X11.
    Q_UNUSED(window);
    Q_UNUSED(attribute);
    return false;
}

void applyDarkTitleBar(QWidget *widget)
{
    // X11 window managers draw their own frames: nothing to set, and no native id is
    // taken (one taken before the dialog is shown makes the parent window's widgets
    // native child windows).
    Q_UNUSED(widget);
}
