/*
 * Rebuilds the parts of a screen grab that left-out windows cover, as though those windows were
 * not there. handle() takes the root window's events and marks the window list stale; needed()
 * rebuilds the list and tells whether such a window overlaps the capture. beginRepair() then
 * composes those areas on the server and requests a copy into shared memory, and finishRepair()
 * waits for the copy and writes its rows over the grabbed pixels. m_unavailable is the shared off
 * switch: once it holds a reason, handle(), needed() and beginRepair() do nothing more.
 */
#include "platform/screen/leftoutwindows.h"

#include "platform/screen/shmsegment.h"

#include <QByteArray>

#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

struct FreeXcbReply
{
    void operator()(void *p) const { std::free(p); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeXcbReply>;

// How deep below a top-level window its client window is looked for: a window manager's frame
// holds the client directly or one level further down.
constexpr int kClientDepth = 2;

} // namespace

// The connection is borrowed and must outlive this object, whose destructor still sends requests
// on it. The early returns leave a reason in m_unavailable and m_watching false, so the destructor
// does not reset an event mask that was not set.
LeftOutWindows::LeftOutWindows(xcb_connection_t *connection, const xcb_screen_t *screen,
                               const QRect &capture, QStringList titles)
    : m_conn(connection)
    , m_root(screen->root)
    , m_rootDepth(screen->root_depth)
    , m_rootVisual(screen->root_visual)
    , m_capture(capture)
    , m_titles(std::move(titles))
    , m_pid(static_cast<uint32_t>(getpid()))
    , m_segment(std::make_unique<ShmSegment>(connection))
{
    const xcb_query_extension_reply_t *composite
        = xcb_get_extension_data(m_conn, &xcb_composite_id);
    bool hasComposite = false;
    if (composite != nullptr && composite->present != 0) {
        // Automatic redirection of a window's children and reading what they hold came with 0.2.
        XcbReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            m_conn, xcb_composite_query_version(m_conn, 0, 4), nullptr));
        // Version 0.4 is offered but 0.2 is enough; a server answering 1.0 passes by its major
        // number.
        hasComposite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    const xcb_query_extension_reply_t *render = xcb_get_extension_data(m_conn, &xcb_render_id);
    XcbReply<xcb_render_query_pict_formats_reply_t> formats;
    if (render != nullptr && render->present != 0) {
        XcbReply<xcb_render_query_version_reply_t> version(xcb_render_query_version_reply(
            m_conn, xcb_render_query_version(m_conn, 0, 11), nullptr));
        // The version exchange has to come before other Render requests, so the formats are asked
        // for only once it was answered.
        if (version) {
            formats.reset(xcb_render_query_pict_formats_reply(
                m_conn, xcb_render_query_pict_formats(m_conn), nullptr));
        }
    }
    if (!hasComposite) {
        m_unavailable = QStringLiteral("The display has no Composite extension");
        return;
    }
    // Regions (XFixes 2) give a shaped window's outline, so that only what it shows is composed.
    const xcb_query_extension_reply_t *fixes = xcb_get_extension_data(m_conn, &xcb_xfixes_id);
    // This one is optional: without regions the object stays usable and shaped windows are
    // composed as full rectangles.
    if (fixes != nullptr && fixes->present != 0) {
        XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            m_conn, xcb_xfixes_query_version(m_conn, 4, 0), nullptr));
        m_hasRegions = version && version->major_version >= 2;
    }
    if (!formats) {
        m_unavailable = QStringLiteral("The display has no Render extension");
        return;
    }
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem != 0;
         xcb_render_pictforminfo_next(&f)) {
        // compose() blends windows whose format is in this set and plainly copies the others.
        if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->direct.alpha_mask != 0) {
            m_alphaFormats.insert(f.data->id);
        }
    }
    // Flattens screens, depths and visuals into one map from visual to picture format, which
    // pictureOf() and compose() look windows up in.
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem != 0;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem != 0;
             xcb_render_pictdepth_next(&d)) {
            const xcb_render_pictvisual_t *visuals = xcb_render_pictdepth_visuals(d.data);
            for (int i = 0; i < xcb_render_pictdepth_visuals_length(d.data); ++i) {
                m_visualFormats.emplace(visuals[i].visual, visuals[i].format);
            }
        }
    }
    // The background and the scratch picture are both created with the root visual's format, so
    // nothing can be composed without it.
    if (m_visualFormats.count(m_rootVisual) == 0) {
        m_unavailable = QStringLiteral("The display's pixel format cannot be composed");
        return;
    }

    const char *names[]
        = {"_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};
    xcb_intern_atom_cookie_t cookies[std::size(names)];
    // All requests go out before the first reply is waited for, so the names cost about one round
    // trip together instead of one each.
    for (size_t i = 0; i < std::size(names); ++i) {
        cookies[i]
            = xcb_intern_atom(m_conn, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    }
    // Must stay in the same order as the names above, since the two arrays are matched by index.
    xcb_atom_t *atoms[]
        = {&m_pidAtom, &m_nameAtom, &m_utf8Atom, &m_rootPixmapAtom, &m_setRootPixmapAtom};
    for (size_t i = 0; i < std::size(names); ++i) {
        XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(m_conn, cookies[i], nullptr));
        *atoms[i] = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    // Windows coming, going, moving and restacking, and the desktop's background changing.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // An event mask belongs to one client, so other programs' interest in the root window is not
    // touched. The events arrive on this connection, and its reader has to pass them to handle().
    xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_conn);
    m_watching = true;
}

LeftOutWindows::~LeftOutWindows()
{
    // A broken connection takes no more requests, and the server drops a client's pictures and
    // redirection along with its connection.
    if (xcb_connection_has_error(m_conn) == 0) {
        if (m_watching) {
            const uint32_t none = 0;
            xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &none);
        }
        freePictures();
        if (m_background != 0) {
            xcb_render_free_picture(m_conn, m_background);
        }
        if (m_scratchPicture != 0) {
            xcb_render_free_picture(m_conn, m_scratchPicture);
            xcb_free_pixmap(m_conn, m_scratch);
        }
        // Undone only if redirect() succeeded: the server answers with an error when this client
        // has not redirected the windows.
        if (m_redirected) {
            xcb_composite_unredirect_subwindows(m_conn, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        }
        xcb_flush(m_conn);
    }
    m_segment.reset();
}

void LeftOutWindows::handle(const xcb_generic_event_t *event)
{
    if (!m_unavailable.isEmpty()) {
        return;
    }
    // The top bit marks an event another client sent on purpose; masking it off handles both sorts
    // alike. Type 0 is an error, not an event.
    switch (event->response_type & 0x7f) {
    case 0:
        // A window went away between the look at the screen and the drawing: look again.
        m_dirty = true;
        break;
    case XCB_DESTROY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        // Window ids can be used again, so a kept entry could give a new window the old one's
        // answer.
        m_leftOutCache.erase(e->window);
        m_pictures.erase(e->window); // the server freed the picture with its window
        m_dirty = true;
        break;
    }
    case XCB_MAP_NOTIFY: {
        // A window is titled before it is shown; look at it again.
        const auto *e = reinterpret_cast<const xcb_map_notify_event_t *>(event);
        m_leftOutCache.erase(e->window);
        m_dirty = true;
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
        // A window manager puts a client into its frame this way. The answer for a frame looks at
        // its children, so one cached before the client moved in is out of date, and the new
        // parent's entry goes too.
        m_leftOutCache.erase(e->window);
        m_leftOutCache.erase(e->parent);
        m_dirty = true;
        break;
    }
    // These change which windows show, where and in what order, but not whose they are, so the
    // cached answers stay.
    case XCB_CREATE_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CONFIGURE_NOTIFY:
    case XCB_GRAVITY_NOTIFY:
    case XCB_CIRCULATE_NOTIFY:
        m_dirty = true;
        break;
    case XCB_PROPERTY_NOTIFY: {
        const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (e->window == m_root
            && (e->atom == m_rootPixmapAtom || e->atom == m_setRootPixmapAtom)) {
            // Only marked here; the next beginRepair() reads the new background.
            m_backgroundDirty = true;
        }
        break;
    }
    default:
        break;
    }
}

// Costs no round trip while nothing has changed, and a batch of events leads to a single refresh.
// beginRepair() works on the areas found here, so this comes first for each frame.
bool LeftOutWindows::needed()
{
    if (!m_unavailable.isEmpty()) {
        return false;
    }
    if (m_dirty) {
        refresh();
    }
    return !m_areas.empty();
}

void LeftOutWindows::refresh()
{
    m_dirty = false;
    m_stack.clear();
    m_areas.clear();
    // The server lists children from the bottom of the stack to the top. m_stack keeps that order,
    // and compose() relies on it to paint upper windows over lower ones.
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr));
    if (!tree) {
        return;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(count);
    std::vector<xcb_get_geometry_cookie_t> geometryCookies(count);
    // Both requests go out for all windows before any reply is read, which keeps the wait near one
    // round trip however many windows there are.
    for (int i = 0; i < count; ++i) {
        attributeCookies[i] = xcb_get_window_attributes(m_conn, children[i]);
        geometryCookies[i] = xcb_get_geometry(m_conn, children[i]);
    }
    for (int i = 0; i < count; ++i) {
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_conn, attributeCookies[i], nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_conn, geometryCookies[i], nullptr));
        // A window may have gone since the tree was read and then has no reply. Unmapped and
        // input-only windows have no pixels to compose or to hide.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
            continue;
        }
        Window w;
        w.id = children[i];
        // X places a window by the outer corner of its border but gives its size without the
        // border. With x 10, width 100 and border 2, outer spans columns 10 to 113 and inner 12 to
        // 111.
        const int border = geometry->border_width;
        w.outer = QRect(geometry->x, geometry->y, geometry->width + 2 * border,
                        geometry->height + 2 * border);
        w.inner
            = QRect(geometry->x + border, geometry->y + border, geometry->width, geometry->height);
        w.visual = attributes->visual;
        auto cached = m_leftOutCache.find(w.id);
        // isLeftOut() waits for several replies per window, so its answer is kept until an event
        // or the sweep below drops it.
        if (cached == m_leftOutCache.end()) {
            cached = m_leftOutCache.emplace(w.id, isLeftOut(w.id, 0)).first;
        }
        w.leftOut = cached->second;
        if (w.leftOut) {
            // Taken from outer, so that the window's border is painted over as well.
            const QRect area = w.outer.intersected(m_capture);
            if (!area.isEmpty()) {
                m_areas.push_back(area);
            }
        }
        m_stack.push_back(w);
    }
    // Forget what belongs to windows no longer among the root's children.
    const std::unordered_set<xcb_window_t> present(children, children + count);
    for (auto it = m_leftOutCache.begin(); it != m_leftOutCache.end();) {
        it = present.count(it->first) != 0 ? std::next(it) : m_leftOutCache.erase(it);
    }
    for (auto it = m_pictures.begin(); it != m_pictures.end();) {
        if (present.count(it->first) != 0) {
            ++it;
        } else {
            // A window that moved into a frame is no longer a child of the root but still exists,
            // so the server has not freed its picture.
            xcb_render_free_picture(m_conn, it->second);
            it = m_pictures.erase(it);
        }
    }
}

// Tries the UTF-8 title first and then the older WM_NAME of any type; an empty or unreadable
// property moves on to the next.
QString LeftOutWindows::titleOf(xcb_window_t window)
{
    for (const auto &[atom, type] :
         {std::pair{m_nameAtom, m_utf8Atom},
          std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_ANY)}}) {
        if (atom == XCB_ATOM_NONE) {
            continue;
        }
        // The length counts units of four bytes, so at most 4096 bytes of a title are read.
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, atom, type, 0, 1024), nullptr));
        if (reply && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0) {
            return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                     xcb_get_property_value_length(reply.get()));
        }
    }
    return {};
}

// Whether the window, or the client window a window manager's frame holds, is one of this
// process's windows with a title to leave out.
bool LeftOutWindows::isLeftOut(xcb_window_t window, int depth)
{
    // The title is fetched only once the process id matches. Another program's window with the
    // same title therefore stays in the picture and costs no title request.
    if (m_pidAtom != XCB_ATOM_NONE) {
        XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(pid.get())) == m_pid
            && m_titles.contains(titleOf(window))) {
            return true;
        }
    }
    // A child of the root has depth 0, so with a limit of 2 its children and grandchildren are
    // looked at and nothing below them.
    if (depth >= kClientDepth) {
        return false;
    }
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, window), nullptr));
    if (!tree) {
        return false;
    }
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        if (isLeftOut(children[i], depth + 1)) {
            return true;
        }
    }
    return false;
}

// The desktop's background picture, as the programs that set it publish it; without one the
// bare desktop under a left-out window is black.
void LeftOutWindows::readBackground()
{
    m_backgroundDirty = false;
    // Dropped before looking for a new one, so when no usable pixmap is found m_background stays 0
    // and compose() fills with black.
    if (m_background != 0) {
        xcb_render_free_picture(m_conn, m_background);
        m_background = 0;
    }
    for (const xcb_atom_t atom : {m_rootPixmapAtom, m_setRootPixmapAtom}) {
        if (atom == XCB_ATOM_NONE) {
            continue;
        }
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_conn, xcb_get_property(m_conn, 0, m_root, atom, XCB_ATOM_PIXMAP, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) {
            continue;
        }
        const xcb_pixmap_t pixmap
            = *static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, pixmap), nullptr));
        // A pixmap whose owner has gone gives no geometry, and one of another depth does not fit
        // the root visual's format. Either way the second property gets its turn.
        if (!geometry || geometry->depth != m_rootDepth) {
            continue;
        }
        m_background = xcb_generate_id(m_conn);
        // A pixmap smaller than the screen is tiled: with one 256 pixels wide, screen column 300
        // shows its column 44.
        const uint32_t repeat = XCB_RENDER_REPEAT_NORMAL;
        xcb_render_create_picture(m_conn, m_background, pixmap, m_visualFormats[m_rootVisual],
                                  XCB_RENDER_CP_REPEAT, &repeat);
        return;
    }
}

void LeftOutWindows::freePictures()
{
    for (const auto &[window, picture] : m_pictures) {
        xcb_render_free_picture(m_conn, picture);
    }
    m_pictures.clear();
}

// The checked request waits for the server's verdict, so no picture is built on a redirection that
// was refused. In automatic mode the server itself goes on putting the windows on the screen.
bool LeftOutWindows::redirect()
{
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(m_conn,
                          xcb_composite_redirect_subwindows_checked(
                              m_conn, m_root, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
    if (error) {
        m_unavailable = QStringLiteral("The display would not redirect its windows");
        return false;
    }
    m_redirected = true;
    // Pictures made before read the screen, not the windows' own pixels.
    freePictures();
    return true;
}

// The picture is made at first use and kept for later frames, until the window goes or redirect()
// clears the lot. The result is 0 for a visual without a known format, and compose() then skips
// the window.
xcb_render_picture_t LeftOutWindows::pictureOf(const Window &window)
{
    auto it = m_pictures.find(window.id);
    if (it != m_pictures.end()) {
        return it->second;
    }
    const auto format = m_visualFormats.find(window.visual);
    if (format == m_visualFormats.end()) {
        return 0;
    }
    // A redirected window's picture reads everything it holds, the parts other windows cover
    // on screen too; its child windows are part of it.
    const xcb_render_picture_t picture = xcb_generate_id(m_conn);
    const uint32_t mode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_render_create_picture(m_conn, picture, window.id, format->second,
                              XCB_RENDER_CP_SUBWINDOW_MODE, &mode);
    m_pictures.emplace(window.id, picture);
    return picture;
}

// Composes the area (root coordinates) into the scratch pixmap at the given row without the
// windows to leave out: the background, then every other window from the bottom up, blended
// where it has alpha as the server shows it.
void LeftOutWindows::compose(const QRect &area, int top)
{
    const auto w = static_cast<uint16_t>(area.width());
    const auto h = static_cast<uint16_t>(area.height());
    const auto y = static_cast<int16_t>(top);
    // Both branches overwrite the whole area, since the scratch pixmap still holds an earlier
    // picture. The background is read at root coordinates, so the wallpaper lines up with the
    // screen around the area.
    if (m_background != 0) {
        xcb_render_composite(m_conn, XCB_RENDER_PICT_OP_SRC, m_background, XCB_NONE,
                             m_scratchPicture, static_cast<int16_t>(area.x()),
                             static_cast<int16_t>(area.y()), 0, 0, 0, y, w, h);
    } else {
        const xcb_rectangle_t all{0, y, w, h};
        xcb_render_fill_rectangles(m_conn, XCB_RENDER_PICT_OP_SRC, m_scratchPicture,
                                   xcb_render_color_t{0, 0, 0, 0xffff}, 1, &all);
    }
    for (const Window &window : m_stack) {
        if (window.leftOut) {
            continue;
        }
        // A window's picture has its origin inside the border, so the source offsets below count
        // from inner and not from outer.
        const QRect part = window.inner.intersected(area);
        if (part.isEmpty()) {
            continue;
        }
        const xcb_render_picture_t picture = pictureOf(window);
        if (picture == 0) {
            continue;
        }
        const auto format = m_visualFormats.find(window.visual);
        const uint8_t op = m_alphaFormats.count(format->second) != 0 ? XCB_RENDER_PICT_OP_OVER
                                                                     : XCB_RENDER_PICT_OP_SRC;
        // A shaped window (one that shows only part of its rectangle, as windows do that cover
        // the screen without a compositor) is composed through its outline: what its picture
        // holds outside it is never on screen.
        xcb_xfixes_region_t outline = 0;
        if (m_hasRegions) {
            // The outline is in the window's own coordinates and the clip offset moves it to the
            // window's place in the scratch pixmap. An inner corner at (50, 40), an area at (30,
            // 20) and top 100 give an offset of (20, 120).
            outline = xcb_generate_id(m_conn);
            xcb_xfixes_create_region_from_window(m_conn, outline, window.id, XCB_SHAPE_SK_BOUNDING);
            xcb_xfixes_set_picture_clip_region(
                m_conn, m_scratchPicture, outline,
                static_cast<int16_t>(window.inner.x() - area.x()),
                static_cast<int16_t>(top + window.inner.y() - area.y()));
        }
        // With inner at (10, 10) sized 100 by 100 and an area at (30, 20) sized 200 by 50, part is
        // 80 by 50 at (30, 20). It is read from (20, 10) in the window and lands at column 0, row
        // top.
        xcb_render_composite(m_conn, op, picture, XCB_NONE, m_scratchPicture,
                             static_cast<int16_t>(part.x() - window.inner.x()),
                             static_cast<int16_t>(part.y() - window.inner.y()), 0, 0,
                             static_cast<int16_t>(part.x() - area.x()),
                             static_cast<int16_t>(top + part.y() - area.y()),
                             static_cast<uint16_t>(part.width()),
                             static_cast<uint16_t>(part.height()));
        // The scratch picture is shared by all windows and areas, so a clip left on it would cut
        // whatever is drawn next.
        if (outline != 0) {
            xcb_xfixes_set_picture_clip_region(m_conn, m_scratchPicture, XCB_NONE, 0, 0);
            xcb_xfixes_destroy_region(m_conn, outline);
        }
    }
}

// On true a copy is under way and finishRepair() has to collect it; on false nothing was
// requested. Redirection starts with the first repair and not in the constructor, so a capture
// that meets no left-out window leaves the display's windows as they were.
bool LeftOutWindows::beginRepair()
{
    if (!m_unavailable.isEmpty()) {
        return false;
    }
    if (!m_redirected && !redirect()) {
        return false;
    }
    if (m_backgroundDirty) {
        readBackground();
    }
    // The areas one below the other in the scratch pixmap, read back in one request.
    QSize needed(0, 0);
    // The width is the widest area and the height is the sum: 300 by 200 and 500 by 100 need 500
    // by 300.
    for (const QRect &area : m_areas) {
        needed = QSize(std::max(needed.width(), area.width()), needed.height() + area.height());
    }
    // The scratch pixmap only grows, each side on its own: 500 by 300 followed by a need of 400 by
    // 350 becomes 500 by 350. A window being moved thus seldom forces a new one.
    if (m_scratchSize.width() < needed.width() || m_scratchSize.height() < needed.height()) {
        if (m_scratchPicture != 0) {
            xcb_render_free_picture(m_conn, m_scratchPicture);
            xcb_free_pixmap(m_conn, m_scratch);
        }
        m_scratchSize = m_scratchSize.expandedTo(needed);
        m_scratch = xcb_generate_id(m_conn);
        xcb_create_pixmap(m_conn, m_rootDepth, m_scratch, m_root,
                          static_cast<uint16_t>(m_scratchSize.width()),
                          static_cast<uint16_t>(m_scratchSize.height()));
        m_scratchPicture = xcb_generate_id(m_conn);
        xcb_render_create_picture(m_conn, m_scratchPicture, m_scratch,
                                  m_visualFormats[m_rootVisual], 0, nullptr);
    }
    // Four bytes a pixel: 500 by 300 takes 600000 bytes. The size is multiplied as size_t, so
    // large areas do not overflow an int.
    if (m_segment->reserve(static_cast<size_t>(needed.width()) * needed.height() * 4)
        != ShmSegment::Reserve::ok) {
        m_unavailable = QStringLiteral("No shared memory for composing the windows");
        return false;
    }
    // Keeps the areas as they were composed, because a refresh before finishRepair() could replace
    // m_areas while the rows in shared memory still follow the old ones.
    m_composed.clear();
    int top = 0;
    // With heights 200 and 100 the areas start at rows 0 and 200.
    for (const QRect &area : m_areas) {
        compose(area, top);
        m_composed.push_back(area);
        top += area.height();
    }
    m_composedWidth = needed.width();
    // Asks for exactly the needed width, not that of a possibly wider scratch pixmap, which is why
    // finishRepair() steps through the rows by m_composedWidth.
    m_copy = m_segment->requestCopy(m_scratch, QRect(QPoint(0, 0), needed));
    return true;
}

// pixels points at the top left corner of the capture. Null collects the reply and drops the
// picture, for a frame that is not wanted after all.
bool LeftOutWindows::finishRepair(uint8_t *pixels, int stride)
{
    const bool copied = m_segment->awaitCopy(m_copy);
    // Reset whatever the outcome, so that the same request is not waited for twice.
    m_copy = {0};
    if (!copied) {
        m_unavailable = QStringLiteral("The display would not give the composed picture");
        return false;
    }
    if (pixels == nullptr) {
        return true;
    }
    const size_t fromStride = static_cast<size_t>(m_composedWidth) * 4;
    const uint8_t *from = m_segment->data();
    for (const QRect &area : m_composed) {
        const size_t rowBytes = static_cast<size_t>(area.width()) * 4;
        // Root coordinates become an offset into the frame. A capture at (100, 50), an area at
        // (130, 60) and a stride of 7680 give 10 * 7680 + 30 * 4 = 76920 bytes.
        uint8_t *to = pixels + static_cast<ptrdiff_t>(area.y() - m_capture.y()) * stride
            + static_cast<ptrdiff_t>(area.x() - m_capture.x()) * 4;
        // The source steps by the full composed width even for a narrower area: at 500 pixels it
        // moves 2000 bytes a row, of which an area 300 wide copies 1200. After the last row it
        // stands at the start of the next area, so the areas must be walked in the order they were
        // composed.
        for (int row = 0; row < area.height(); ++row) {
            std::memcpy(to, from, rowBytes);
            to += stride;
            from += fromStride;
        }
    }
    return true;
}

} // namespace qv
