#pragma once

// The ordinary windows on the X screen, front-most first. With a window manager the list is its
// _NET_CLIENT_LIST_STACKING; under a bare X server it is the mapped children of the root window.
// Docks, desktops and override-redirect windows (menus, our own overlays and panels) are left
// out. Frames are in root-window device pixels with the origin at the top left.

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace qv {

struct X11Window
{
    quint32 id = 0;
    QRect frame;
    QString title; // _NET_WM_NAME, else WM_NAME; empty when there is none
    QString applicationName; // the class part of WM_CLASS
    qint64 pid = 0; // _NET_WM_PID; 0 when unknown
};

// The list as the X server has it now; empty without a display.
std::vector<X11Window> onScreenWindows();

// Where the X server shows one of this program's top-level windows now, in root-window device
// pixels: its own area, and its frame with the window manager's title bar and borders (as
// _NET_FRAME_EXTENTS gives them). Qt hears of the window manager's moves a moment late, and not
// at all of a place it gave as asked. Nothing while the window is not viewable or without a
// display.
struct ShownWindow
{
    QRect client;
    QRect frame; // the client's own area while no window manager has framed it
    bool framed = false;
    QRect workArea; // the window manager's _NET_WORKAREA (all screens); empty without one
};
std::optional<ShownWindow> shownWindow(quint32 window);

// Whether the left mouse button is held now, as the X server sees it (not only in our windows).
bool isLeftMouseButtonDown();

} // namespace qv
