/*
 * Asks the X server about a window and sends it close requests, over the xcb connection Qt already
 * holds. The public functions give up with a null or false result when that connection or the
 * native window is missing. Each reply is waited for on the spot and handed to owned(), which
 * frees it.
 */
#include "XWindowState.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace corvana::test {

namespace {

xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// xcb allocates its replies with malloc and leaves them to the caller, hence free and not delete.
// A null reply is fine: the deleter is then not called.
template<typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply *reply)
{
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    // The 0 (only_if_exists) makes the server create a name it does not know yet, so XCB_ATOM_NONE
    // means that the request itself failed.
    auto reply = owned(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

QRect xWindowGeometry(QWidget *window)
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !window || !window->internalWinId())
        return QRect();
    const auto id = xcb_window_t(window->internalWinId());
    auto geometry = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry)
        return QRect();
    // Under a window manager the parent may be a frame, and the geometry's x and y count from the
    // parent. Translating the window's own corner (0, 0) to the root gives its place on the
    // screen.
    auto origin = owned(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, geometry->root, 0, 0), nullptr));
    if (!origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

bool xFocusIsOn(QWidget *window)
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !window || !window->internalWinId())
        return false;
    const auto id = xcb_window_t(window->internalWinId());
    auto focus = owned(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus)
        return false;
    // The focus window, or one of its ancestors, is the window.
    for (xcb_window_t at = focus->focus; at != XCB_NONE && at != XCB_INPUT_FOCUS_POINTER_ROOT;) {
        if (at == id)
            return true;
        auto tree = owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr));
        // A child of the root has no further ancestor that could be the window, so the walk ends
        // here.
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
            return false;
        at = tree->parent;
    }
    return false;
}

bool xAskToClose(QWidget *window, bool throughWindowManager)
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !window || !window->internalWinId())
        return false;
    const auto id = xcb_window_t(window->internalWinId());
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    xcb_window_t target = id;
    uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    if (throughWindowManager) {
        auto screen = owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
        if (!screen)
            return false;
        // A window manager listens on the root with these two masks. Without them, in the other
        // branch, the event goes to the client that created the window.
        target = screen->root;
        mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        message.type = atom(connection, "_NET_CLOSE_WINDOW");
        message.data.data32[0] = XCB_CURRENT_TIME;
        message.data.data32[1] = 2; // the request comes from a pager or task bar: the user
    } else {
        message.type = atom(connection, "WM_PROTOCOLS");
        message.data.data32[0] = atom(connection, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
    }
    if (message.type == XCB_ATOM_NONE)
        return false;
    // The checked form lets xcb_request_check() wait for the server's verdict. Null means no
    // error: the message was sent, which does not say that the window closed.
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, target, mask,
                                                           reinterpret_cast<const char *>(&message));
    return owned(xcb_request_check(connection, sent)) == nullptr;
}

} // namespace corvana::test
