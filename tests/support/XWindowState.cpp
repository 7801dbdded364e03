#include "XWindowState.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace corvana::test {

namespace {

xcb_connection_t *xConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

template<typename Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply *reply)
{
    return {reply, &std::free};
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
        if (!tree || tree->parent == tree->root || tree->parent == XCB_NONE)
            return false;
        at = tree->parent;
    }
    return false;
}

} // namespace corvana::test
