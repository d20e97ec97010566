#pragma once

// A second X client doing what a window manager does, over its own connection: switches the
// virtual desktop (writes _NET_CURRENT_DESKTOP on the root window), closes a window as its
// close button does, minimizes a window, gives a window the keyboard focus. Each call returns once
// the server has applied it. It also tells where the server shows a window, as the user sees it,
// and what the window manager says of the windows: which is active, their stacking order, which
// process made each.

#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

inline bool applied(xcb_connection_t *c, xcb_void_cookie_t cookie)
{
    xcb_generic_error_t *error = xcb_request_check(c, cookie);
    std::free(error);
    return error == nullptr;
}

// The values of a window's property of 32-bit items (windows, atoms, cardinals).
inline std::vector<uint32_t> property32(xcb_connection_t *c, xcb_window_t window, const char *name,
                                        xcb_atom_t type)
{
    std::vector<uint32_t> values;
    const xcb_atom_t property = atom(c, name);
    if (property == XCB_ATOM_NONE)
        return values;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 4096), nullptr);
    if (reply && reply->format == 32) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

inline xcb_window_t root(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

inline void collectTree(xcb_connection_t *c, xcb_window_t window, std::vector<xcb_window_t> &out)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    for (int i = 0; i < count; ++i) {
        out.push_back(children[i]);
        collectTree(c, children[i], out);
    }
    std::free(tree);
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

// Gives the window the keyboard focus, as a window manager does when it activates a window (a
// tiling one gives it back to the window that had it once a question closes).
inline bool setInputFocus(xcb_window_t window)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    const bool ok = applied(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME));
    xcb_disconnect(c);
    return ok;
}

// The window that has the keyboard focus.
inline xcb_window_t inputFocus()
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return XCB_WINDOW_NONE;
    xcb_get_input_focus_reply_t *reply
        = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    xcb_window_t focus = XCB_WINDOW_NONE;
    if (reply)
        focus = reply->focus;
    std::free(reply);
    xcb_disconnect(c);
    return focus;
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

// The window the window manager calls active (_NET_ACTIVE_WINDOW); none when it names none.
inline xcb_window_t activeWindow()
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return XCB_WINDOW_NONE;
    const std::vector<uint32_t> active
        = property32(c, root(c), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    xcb_disconnect(c);
    return active.empty() ? xcb_window_t(XCB_WINDOW_NONE) : active.front();
}

// The windows the window manager manages, from the bottom of the stack to its top
// (_NET_CLIENT_LIST_STACKING).
inline std::vector<xcb_window_t> stackedWindows()
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return {};
    const std::vector<uint32_t> stack
        = property32(c, root(c), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    xcb_disconnect(c);
    return {stack.begin(), stack.end()};
}

// The process that made the window (_NET_WM_PID); 0 when the window does not say.
inline uint32_t windowProcess(xcb_window_t window)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return 0;
    const std::vector<uint32_t> pid = property32(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    xcb_disconnect(c);
    return pid.empty() ? 0 : pid.front();
}

// Whether the window is of the kind it names (_NET_WM_WINDOW_TYPE_DIALOG, ..._UTILITY).
inline bool hasWindowType(xcb_window_t window, const char *type)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return false;
    const xcb_atom_t wanted = atom(c, type);
    const std::vector<uint32_t> types = property32(c, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
    xcb_disconnect(c);
    for (const uint32_t t : types)
        if (wanted != XCB_ATOM_NONE && t == wanted)
            return true;
    return false;
}

// The window's title (_NET_WM_NAME, else WM_NAME).
inline QString windowTitle(xcb_window_t window)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return {};
    QString title;
    for (const xcb_atom_t property : {atom(c, "_NET_WM_NAME"), xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        if (property == XCB_ATOM_NONE)
            continue;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        if (reply && xcb_get_property_value_length(reply) > 0)
            title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                      xcb_get_property_value_length(reply));
        std::free(reply);
        if (!title.isEmpty())
            break;
    }
    xcb_disconnect(c);
    return title;
}

// Every window the process made, managed or not (an icon inside a panel's tray), in the
// order of the window tree.
inline std::vector<xcb_window_t> windowsOfProcess(uint32_t pid)
{
    using namespace xdesktop_detail;
    xcb_connection_t *c = connect();
    if (!c)
        return {};
    std::vector<xcb_window_t> all;
    collectTree(c, root(c), all);
    std::vector<xcb_window_t> out;
    for (const xcb_window_t window : all) {
        const std::vector<uint32_t> owner = property32(c, window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (!owner.empty() && owner.front() == pid)
            out.push_back(window);
    }
    xcb_disconnect(c);
    return out;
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
