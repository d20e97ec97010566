#pragma once

// Which road reaches the screen: X11 (direct grabs, XTest, XGrabKey) or a Wayland session, where
// other programs' pixels are only given out by the desktop portals. The choice is made once at
// start from the session (XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY), unless the setting
// "displaybackend" names one ("x11" or "wayland"; anything else, or no value, means automatic).

#include <QString>

namespace qv {

enum class DisplayBackend { x11, wayland };

struct DisplaySessionEnvironment
{
    QString sessionType; // XDG_SESSION_TYPE
    QString waylandDisplay; // WAYLAND_DISPLAY
    QString x11Display; // DISPLAY
    static DisplaySessionEnvironment current();
};

// The setting's key.
inline constexpr const char *displayBackendSettingKey = "displaybackend";

// The back-end for a setting value and an environment.
DisplayBackend chooseDisplayBackend(const QString &setting, const DisplaySessionEnvironment &env);

// The back-end the program runs on; X11 until start-up sets it.
DisplayBackend displayBackend();
void setDisplayBackend(DisplayBackend backend);
inline bool runsOnWayland()
{
    return displayBackend() == DisplayBackend::wayland;
}

// "x11" or "wayland".
QString displayBackendName(DisplayBackend backend);

} // namespace qv
