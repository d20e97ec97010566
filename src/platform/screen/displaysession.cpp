/*
 * Picks the screen back-end from a setting and three environment variables, and keeps the
 * program's choice in one atomic that can be read from any thread. chooseDisplayBackend() only
 * computes: its result takes effect through setDisplayBackend().
 */
#include "platform/screen/displaysession.h"

#include <QtGlobal>

#include <atomic>

namespace qv {

namespace {

std::atomic<DisplayBackend> g_backend{DisplayBackend::x11};

} // namespace

DisplaySessionEnvironment DisplaySessionEnvironment::current()
{
    return {qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
            qEnvironmentVariable("DISPLAY")};
}

DisplayBackend chooseDisplayBackend(const QString &setting, const DisplaySessionEnvironment &env)
{
    // " X11 " still counts as x11, while an unknown word falls through to the session type.
    const QString chosen = setting.trimmed().toLower();
    if (chosen == QLatin1String("x11"))
        return DisplayBackend::x11;
    if (chosen == QLatin1String("wayland"))
        return DisplayBackend::wayland;
    // The session type outranks the display variables: "wayland" wins even when DISPLAY is set
    // too.
    const QString type = env.sessionType.trimmed().toLower();
    if (type == QLatin1String("wayland"))
        return DisplayBackend::wayland;
    if (type == QLatin1String("x11"))
        return DisplayBackend::x11;
    // No session type (started from a shell or a service): a Wayland compositor without an X
    // display beside it leaves no other road.
    if (!env.waylandDisplay.isEmpty() && env.x11Display.isEmpty())
        return DisplayBackend::wayland;
    return DisplayBackend::x11;
}

DisplayBackend displayBackend()
{
    return g_backend.load();
}

void setDisplayBackend(DisplayBackend backend)
{
    g_backend.store(backend);
}

QString displayBackendName(DisplayBackend backend)
{
    return backend == DisplayBackend::wayland ? QStringLiteral("wayland") : QStringLiteral("x11");
}

} // namespace qv
