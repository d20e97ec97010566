#pragma once

// Bringing one of the program's windows to the user who asked for it (a menu entry, a command).

class QWidget;

namespace qv::ui {

// Shows the window above the others and makes it the active one. A minimized window is restored
// first: the window manager unmaps it, and show(), raise() and activateWindow() leave it so.
void bringForward(QWidget *window);

} // namespace qv::ui
