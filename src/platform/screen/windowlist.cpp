/*
 * Answers questions about windows and the mouse pointer by asking the X server over a connection
 * that lives for one call. Each public function builds a Connection, gives an empty answer if ok()
 * is false, reads the replies it needs and disconnects on return. Nothing is cached between calls.
 * Windows can vanish between two requests, so a window whose attributes or geometry cannot be read
 * is left out of the result.
 */
#include "platform/screen/windowlist.h"

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace qv {

namespace {

// xcb allocates replies with malloc, so they go back through free and not delete.
struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The constructor may stop halfway, leaving c or root unset or c in error, so ok() has to be asked
// before the other methods are used.
class Connection
{
public:
    Connection()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return;
        int screenNumber = 0;
        c = xcb_connect(nullptr, &screenNumber);
        // A failed xcb_connect still returns an object that has to go to xcb_disconnect, so c
        // keeps it for the destructor.
        if (!c || xcb_connection_has_error(c))
            return;
        // The display string may name a screen: ":0.1" gives screenNumber 1, so the loop steps
        // once and root is that of the second screen.
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (it.data)
            root = it.data->root;
    }
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool ok() const { return c && !xcb_connection_has_error(c) && root; }

    xcb_atom_t atom(const char *name)
    {
        // The 1 asks for the atom only if it exists: an unknown name gives XCB_ATOM_NONE and is
        // not created. property() then answers null without a request.
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // The length counts 32-bit units, so the default reads at most 4096 * 4 = 16384 bytes; a
    // longer value is cut there.
    Reply<xcb_get_property_reply_t> property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                                             uint32_t longs = 4096)
    {
        if (prop == XCB_ATOM_NONE)
            return nullptr;
        return Reply<xcb_get_property_reply_t>(
            xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, longs), nullptr));
    }

    QByteArray bytes(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        auto r = property(w, prop, type);
        // A property that is not set comes back with format 0, so it ends here just like a failed
        // request.
        if (!r || r->format != 8)
            return {};
        return {static_cast<const char *>(xcb_get_property_value(r.get())),
                xcb_get_property_value_length(r.get())};
    }

    std::vector<uint32_t> cardinals(xcb_window_t w, xcb_atom_t prop, xcb_atom_t type)
    {
        auto r = property(w, prop, type);
        if (!r || r->format != 32)
            return {};
        const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r.get()));
        // The length is in bytes: 16 bytes are four values. They are copied out because v points
        // into the reply, which is freed on return.
        return {v, v + xcb_get_property_value_length(r.get()) / 4};
    }

    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
};

} // namespace

std::vector<X11Window> onScreenWindows()
{
    std::vector<X11Window> out;
    Connection x;
    if (!x.ok())
        return out;
    const xcb_atom_t stackingAtom = x.atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t typeAtom = x.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t dockAtom = x.atom("_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_atom_t desktopAtom = x.atom("_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t nameAtom = x.atom("_NET_WM_NAME");
    const xcb_atom_t utf8Atom = x.atom("UTF8_STRING");
    const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");

    // Bottom-most first, as both sources give them.
    std::vector<uint32_t> windows = x.cardinals(x.root, stackingAtom, XCB_ATOM_WINDOW);
    const bool managed = !windows.empty();
    if (!managed) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(x.c, xcb_query_tree(x.c, x.root), nullptr));
        if (tree) {
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    std::reverse(windows.begin(), windows.end());

    for (const uint32_t w : windows) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, w), nullptr));
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->override_redirect || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const std::vector<uint32_t> types = x.cardinals(w, typeAtom, XCB_ATOM_ATOM);
        if (std::any_of(types.begin(), types.end(),
                        [&](uint32_t t) { return t == dockAtom || t == desktopAtom; }))
            continue;
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(x.c, xcb_get_geometry(x.c, w), nullptr));
        if (!geometry)
            continue;
        // The x and y in the geometry are relative to the parent, which may be the window
        // manager's frame. Translating the window's own corner 0, 0 to the root gives its place on
        // the screen.
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
            x.c, xcb_translate_coordinates(x.c, w, x.root, 0, 0), nullptr));
        if (!origin)
            continue;
        X11Window info;
        info.id = w;
        info.frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        QByteArray title = x.bytes(w, nameAtom, utf8Atom);
        if (title.isEmpty())
            title = x.bytes(w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
        info.title = QString::fromUtf8(title);
        // WM_CLASS holds "instance\0class\0".
        const QList<QByteArray> wmClass
            = x.bytes(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty rest, so the class is at 1.
        // Without the property there is one empty piece and the name stays empty.
        if (wmClass.size() >= 2)
            info.applicationName = QString::fromLocal8Bit(wmClass.at(1));
        const std::vector<uint32_t> pid = x.cardinals(w, pidAtom, XCB_ATOM_CARDINAL);
        if (!pid.empty())
            info.pid = pid.front();
        out.push_back(std::move(info));
    }
    return out;
}

std::optional<ShownWindow> shownWindow(quint32 window)
{
    Connection x;
    if (!x.ok() || window == 0)
        return std::nullopt;
    // These three requests go out before the first wait, so they do not cost a round trip each;
    // their replies are collected by cookie after the property reads.
    const auto attributesCookie = xcb_get_window_attributes(x.c, window);
    const auto geometryCookie = xcb_get_geometry(x.c, window);
    const auto originCookie = xcb_translate_coordinates(x.c, window, x.root, 0, 0);
    const std::vector<uint32_t> extents
        = x.cardinals(window, x.atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    const std::vector<uint32_t> workArea
        = x.cardinals(x.root, x.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL);
    Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x.c, attributesCookie, nullptr));
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x.c, geometryCookie, nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(x.c, originCookie, nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || !geometry || !origin)
        return std::nullopt;
    ShownWindow shown;
    shown.client = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    shown.frame = shown.client;
    // For a client of 800x600 at 100, 200 and extents 1, 1, 30, 1 the frame becomes 802x631 at 99,
    // 170.
    shown.framed = extents.size() >= 4;
    // Left, right, top, bottom.
    if (shown.framed)
        shown.frame.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    if (workArea.size() >= 4)
        shown.workArea
            = QRect(int(workArea[0]), int(workArea[1]), int(workArea[2]), int(workArea[3]));
    return shown;
}

bool isLeftMouseButtonDown()
{
    Connection x;
    if (!x.ok())
        return false;
    // The mask holds the buttons down at the time of the query; a failed query counts as not
    // pressed.
    Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(x.c, xcb_query_pointer(x.c, x.root), nullptr));
    return pointer && (pointer->mask & XCB_BUTTON_MASK_1) != 0;
}

} // namespace qv
