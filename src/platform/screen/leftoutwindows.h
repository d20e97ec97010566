#pragma once

// Leaves some of this process's own windows (named by title) out of a capture of the X screen.
// The capture grabs the screen as usual; where such a window stands, the picture is painted
// over with what lies beneath and above it: the desktop's background and every other mapped
// top-level window in stacking order, each read from the picture it holds while the Composite
// extension redirects the top-level windows (automatic redirection, so the screen itself goes
// on showing as before), and each through its outline when it is shaped. Only the parts the
// left-out windows cover are composed, so the grab keeps its cost when they are small, and nothing
// at all is redirected or composed while none of them is on screen.
//
// Used on one thread with the connection it was given; the connection's events go through
// handle().

#include <QRect>
#include <QString>
#include <QStringList>

#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {

class ShmSegment;

class LeftOutWindows
{
public:
    // `capture` is the grabbed rectangle of the root window; `titles` the titles of this
    // process's windows to leave out.
    LeftOutWindows(xcb_connection_t *connection, const xcb_screen_t *screen, const QRect &capture,
                   QStringList titles);
    ~LeftOutWindows();
    LeftOutWindows(const LeftOutWindows &) = delete;
    LeftOutWindows &operator=(const LeftOutWindows &) = delete;

    // Empty when the display can leave windows out; otherwise why it cannot.
    QString unavailableReason() const { return m_unavailable; }

    // Takes note of an event read from the connection (windows mapped, moved, restacked...).
    void handle(const xcb_generic_event_t *event);

    // Whether a window to leave out stands in the captured rectangle now.
    bool needed();

    // Paints the parts of the frame where windows to leave out stand with what they cover, in
    // two steps so the composed parts are asked for before the frame's own grab and come back
    // with it: beginRepair() composes them and asks for the result, finishRepair() waits for it
    // and copies it into the frame (the captured rectangle's pixels, 4 bytes each, rows
    // `stride` bytes apart; none: the result is only waited for). Every begin that returned
    // true is followed by one finish. False when the display refused: unavailableReason() then
    // says why, and the frame is left as grabbed.
    bool beginRepair();
    bool finishRepair(uint8_t *pixels, int stride);

private:
    struct Window
    {
        xcb_window_t id = 0;
        QRect outer; // with the border, root coordinates
        QRect inner; // without it
        xcb_visualid_t visual = 0;
        bool leftOut = false;
    };

    void refresh();
    bool isLeftOut(xcb_window_t window, int depth);
    QString titleOf(xcb_window_t window);
    void readBackground();
    void freePictures();
    bool redirect();
    xcb_render_picture_t pictureOf(const Window &window);
    void compose(const QRect &area, int top);

    xcb_connection_t *m_conn;
    xcb_window_t m_root;
    uint8_t m_rootDepth;
    xcb_visualid_t m_rootVisual;
    QRect m_capture;
    QStringList m_titles;
    uint32_t m_pid;
    QString m_unavailable;

    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_atom_t m_nameAtom = XCB_ATOM_NONE;
    xcb_atom_t m_utf8Atom = XCB_ATOM_NONE;
    xcb_atom_t m_rootPixmapAtom = XCB_ATOM_NONE;
    xcb_atom_t m_setRootPixmapAtom = XCB_ATOM_NONE;

    // Picture formats by visual, and whether each has alpha.
    std::unordered_map<xcb_visualid_t, xcb_render_pictformat_t> m_visualFormats;
    std::unordered_set<xcb_render_pictformat_t> m_alphaFormats;

    bool m_hasRegions = false; // XFixes regions: shaped windows are composed through them
    bool m_watching = false; // the root's events are selected
    bool m_dirty = true;
    bool m_backgroundDirty = true;
    bool m_redirected = false;
    std::vector<Window> m_stack; // mapped top-level windows, bottom-most first
    std::vector<QRect> m_areas; // where windows to leave out stand, within the capture
    std::unordered_map<xcb_window_t, bool> m_leftOutCache;
    std::unordered_map<xcb_window_t, xcb_render_picture_t> m_pictures;
    xcb_render_picture_t m_background = 0;

    xcb_pixmap_t m_scratch = 0;
    xcb_render_picture_t m_scratchPicture = 0;
    QSize m_scratchSize;
    std::unique_ptr<ShmSegment> m_segment;
    std::vector<QRect> m_composed; // the areas the pending copy holds, one below the other
    int m_composedWidth = 0;
    xcb_shm_get_image_cookie_t m_copy{0};
};

} // namespace qv
