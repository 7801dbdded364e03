/*
 * Asks the X server for its current key map and reads one key's bit; failures along the way give
 * Unknown, not Up.
 */
#include "platform/KeyboardState.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>

KeyDownState keyDownStateNow(const QKeyEvent *event)
{
    // A null event becomes code 0, which is answered with Unknown.
    return keyCodeDownStateNow(event ? event->nativeScanCode() : 0);
}

KeyDownState keyCodeDownStateNow(quint32 code)
{
    // X key codes run from 8 to 255; the key map holds one bit per code.
    if (code < 8 || code > 255 || !qGuiApp)
        return KeyDownState::Unknown;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return KeyDownState::Unknown;
    xcb_query_keymap_reply_t *reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
    if (!reply)
        return KeyDownState::Unknown;
    // Code 38 is bit 6 of byte 4.
    const bool down = (reply->keys[code / 8] >> (code % 8)) & 1u;
    // xcb allocates the reply with malloc and leaves freeing it to the caller.
    std::free(reply);
    return down ? KeyDownState::Down : KeyDownState::Up;
}
