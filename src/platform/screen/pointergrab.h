#pragma once

// Whether the X server would give a window the pointer grab now. Qt asks for the pointer
// through XInput 2 when the server has it and reports the grab taken whatever the server
// answered, so a pointer held by another client (a password prompt, a menu) looked taken.

class QWindow;

namespace qv {

// False while another client holds the pointer, or the window cannot be grabbed for (not
// viewable). Asked with a core pointer grab of the window that is let go at once. True outside
// X11 and before the window has its native window: there is nothing to ask, and the caller's own
// request answers.
bool pointerGrabbable(QWindow *window);

} // namespace qv
