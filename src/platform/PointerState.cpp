/*
 * Asks the X server, over the connection Qt already holds, which buttons are down and reads the
 * left one's bit from the answer. Each step that yields nothing on the way ends in Unknown.
 */
#include "platform/PointerState.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

PointerButtonState leftButtonStateNow()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return PointerButtonState::Unknown;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return PointerButtonState::Unknown;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (!reply)
        return PointerButtonState::Unknown;
    const bool down = reply->mask & XCB_BUTTON_MASK_1;
    // xcb hands the reply over to its caller, so the bit is copied out first.
    std::free(reply);
    return down ? PointerButtonState::Down : PointerButtonState::Up;
}
