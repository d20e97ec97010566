/*
 * Marks a window by one of two routes, chosen by whether it is already visible: client messages to
 * the root window, or properties written on the window itself. The helpers that query the display
 * block for a reply and report failure as a none or false value. Everything goes over Qt's own
 * connection, so these requests stay in order with Qt's.
 */
#include "platform/screen/alldesktops.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace qv {

namespace {

constexpr quint32 kAllDesktops = 0xFFFFFFFF;

// The 0 asks the server to create a missing atom, so none means that the request failed. Replies
// are allocated with malloc, hence the free deleter.
xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(c, 0, static_cast<quint16>(qstrlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool hasState(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t state)
{
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes are 3 atoms.
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i)
        if (atoms[i] == state)
            return true;
    return false;
}

// The geometry reply names the root of the window's own screen, which need not be the default one.
xcb_window_t rootOf(xcb_connection_t *c, xcb_window_t window)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

void sendToRoot(xcb_connection_t *c, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                quint32 d0, quint32 d1)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = 0;
    event.data.data32[3] = 1; // a normal application asks
    // A window manager selects substructure redirect on the root, so this mask delivers the
    // message to it.
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

} // namespace

void keepOnAllDesktops(QWindow *window)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11 || !x11->connection())
        return;
    xcb_connection_t *c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId()); // makes the native window
    const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
    const xcb_atom_t sticky = internAtom(c, "_NET_WM_STATE_STICKY");
    const xcb_atom_t desktop = internAtom(c, "_NET_WM_DESKTOP");
    if (state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || desktop == XCB_ATOM_NONE)
        return;
    if (window->isVisible()) {
        const xcb_window_t root = rootOf(c, id);
        if (root == XCB_WINDOW_NONE)
            return;
        sendToRoot(c, root, id, state, 1 /* add */, sticky);
        // This message carries its source indication in the second field, hence the 1 here.
        sendToRoot(c, root, id, desktop, kAllDesktops, 1);
    } else {
        // Appending keeps the states already there, and the check stops a repeated call from
        // adding sticky twice.
        if (!hasState(c, id, state, sticky))
            xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1,
                            &kAllDesktops);
    }
    // xcb buffers requests, so without this they could wait until something else flushes the
    // connection.
    xcb_flush(c);
}

} // namespace qv
