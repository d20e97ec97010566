#pragma once

// Asks the window manager to show a window on every desktop (workspace): the window is marked
// sticky (_NET_WM_STATE_STICKY) and placed on all desktops (_NET_WM_DESKTOP 0xFFFFFFFF). Before
// the window is shown the properties are written on it (Qt keeps the states it finds there when
// it maps the window); a window already shown is moved by the standard requests to the root
// window. Does nothing outside X11.

class QWindow;

namespace qv {

void keepOnAllDesktops(QWindow *window);

} // namespace qv
