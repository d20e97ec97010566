#pragma once

// A second X client that switches the virtual desktop: writes _NET_CURRENT_DESKTOP on the root
// window as a window manager does, over its own connection, and returns once the server has
// applied the write.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace qvtest {

inline bool setCurrentDesktop(uint32_t desktop)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char *name = "_NET_CURRENT_DESKTOP";
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    bool ok = atom != nullptr;
    if (atom) {
        xcb_generic_error_t *error = xcb_request_check(
            c,
            xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, root, atom->atom,
                                        XCB_ATOM_CARDINAL, 32, 1, &desktop));
        ok = error == nullptr;
        std::free(error);
        std::free(atom);
    }
    xcb_disconnect(c);
    return ok;
}

} // namespace qvtest
