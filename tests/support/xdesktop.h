#pragma once

// A second X client doing what a window manager does, over its own connection: switches the
// virtual desktop (writes _NET_CURRENT_DESKTOP on the root window), closes a window as its
// close button does, minimizes a window. Each call returns once the server has applied it. It
// also tells where the server shows a window, as the user sees it.

#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qvtest {

namespace xdesktop_detail {

inline xcb_connection_t *connect()
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (c && xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

inline xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return value;
}

inline bool applied(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

} // namespace xdesktop_detail

inline bool setCurrentDesktop(uint32_t desktop)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t current = atom(c, "_NET_CURRENT_DESKTOP");
    const bool ok = current != XCB_ATOM_NONE
        && applied(c,
                   xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, current,
                                               XCB_ATOM_CARDINAL, 32, 1, &desktop));
    xcb_disconnect(c);
    return ok;
}

// The close button of the window's frame: a WM_DELETE_WINDOW message to the client.
inline bool sendDeleteWindow(xcb_window_t window)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    const bool ok = event.type != XCB_ATOM_NONE && event.data.data32[0] != XCB_ATOM_NONE
        && applied(c,
                   xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                          reinterpret_cast<const char *>(&event)));
    xcb_disconnect(c);
    return ok;
}

// Minimizing: the window manager unmaps the window and marks it iconic in WM_STATE.
inline bool iconifyWindow(xcb_window_t window)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    const xcb_atom_t wmState = atom(c, "WM_STATE");
    const uint32_t iconic[2] = {3, XCB_WINDOW_NONE}; // IconicState, no icon window
    const bool ok = wmState != XCB_ATOM_NONE
        && applied(c,
                   xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, wmState, wmState,
                                               32, 2, iconic))
        && applied(c, xcb_unmap_window_checked(c, window));
    xcb_disconnect(c);
    return ok;
}

// Whether the window is mapped and can be seen (its parents mapped too).
inline bool isViewable(xcb_window_t window)
{
    xcb_connection_t *c = xdesktop_detail::connect();
    if (!c)
        return false;
    xcb_get_window_attributes_reply_t *attributes
        = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    xcb_disconnect(c);
    return viewable;
}

// Where the X server shows a top-level window, in device pixels: its own area and its frame, the
// window manager's title bar and borders included (as _NET_FRAME_EXTENTS gives them). Qt's own
// idea of a window's place can lag behind the window manager's last move.
struct ShownWindow
{
    QRect client;
    QRect frame; // the client's own area until the window manager has framed it
    bool framed = false;
};

inline ShownWindow shownWindow(xcb_window_t window)
{
    using namespace xdesktop_detail;
    ShownWindow out;
    xcb_connection_t *c = connect();
    if (!c)
        return out;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const auto translateCookie = xcb_translate_coordinates(c, window, root, 0, 0);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const xcb_atom_t extentsAtom = atom(c, "_NET_FRAME_EXTENTS");
    uint32_t extents[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (extentsAtom != XCB_ATOM_NONE) {
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, extentsAtom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
        if (property && xcb_get_property_value_length(property) >= 16) {
            std::memcpy(extents, xcb_get_property_value(property), sizeof extents);
            out.framed = true;
        }
        std::free(property);
    }
    xcb_translate_coordinates_reply_t *at
        = xcb_translate_coordinates_reply(c, translateCookie, nullptr);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    if (at && geometry) {
        out.client = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
        out.frame = out.client.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]),
                                        int(extents[3]));
    }
    std::free(at);
    std::free(geometry);
    xcb_disconnect(c);
    return out;
}

} // namespace qvtest
