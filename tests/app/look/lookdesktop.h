#pragma once

// The desktop a user meets around the program on the test's own X display: a window manager
// (openbox: title bars, the work area) and a panel along the top edge with a tray (trayer, which
// reserves its strip of the screen). Started for each test, ended with it.

#include "testsupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace looktest {

class LookDesktop
{
public:
    // The panel is 24 pixels high at scale 1, 48 at scale 2.
    explicit LookDesktop(double scale)
    {
        m_windowManager.setProgram(QStringLiteral("openbox"));
        m_windowManager.setArguments({QStringLiteral("--sm-disable")});
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start();
        if (!m_windowManager.waitForStarted(5000)
            || !qvtest::waitUntil([] { return windowManagerReady(); }, 10000)) {
            m_error = QStringLiteral("openbox did not start");
            return;
        }
        const QString height = QString::number(qRound(24 * scale));
        m_panel.setProgram(QStringLiteral("trayer"));
        m_panel.setArguments(
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
             QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
             QStringLiteral("--height"), height, QStringLiteral("--SetDockType"),
             QStringLiteral("true"), QStringLiteral("--SetPartialStrut"), QStringLiteral("true")});
        m_panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The panel's strip leaves the work area once the window manager has taken it; a panel
        // that was not given its strip all the same is started again.
        QScreen *screen = QGuiApplication::primaryScreen();
        const auto stripTaken
            = [screen] { return screen->availableGeometry() != screen->geometry(); };
        for (int attempt = 0; attempt < 4 && !stripTaken(); ++attempt) {
            if (m_panel.state() != QProcess::NotRunning) {
                m_panel.terminate();
                m_panel.waitForFinished(3000);
            }
            m_panel.start();
            if (m_panel.waitForStarted(5000))
                qvtest::waitUntil(stripTaken, 8000);
        }
        if (!stripTaken())
            m_error = QStringLiteral("the panel did not take its strip of the screen (work area "
                                     "%1)")
                          .arg(workArea());
    }

    ~LookDesktop()
    {
        for (QProcess *process : {&m_panel, &m_windowManager}) {
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
            process->waitForFinished(1000);
        }
    }

    LookDesktop(const LookDesktop &) = delete;
    LookDesktop &operator=(const LookDesktop &) = delete;

    // Empty when the desktop is up.
    QString error() const { return m_error; }

    // Whether the window manager has announced itself and published the work area: a panel
    // that comes up before then is not always given its strip.
    static bool windowManagerReady()
    {
        return windowManagerRuns() && workArea() != QLatin1String("none");
    }

    // Whether a window manager announces itself on the root window.
    static bool windowManagerRuns()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c)) {
            if (c)
                xcb_disconnect(c);
            return false;
        }
        const char *name = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        bool runs = false;
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            runs = property && xcb_get_property_value_length(property) > 0;
            std::free(property);
        }
        std::free(atom);
        xcb_disconnect(c);
        return runs;
    }

    static QString workArea()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c))
            return QStringLiteral("?");
        const char *name = "_NET_WORKAREA";
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        QString out = QStringLiteral("none");
        if (atom && atom->atom != XCB_ATOM_NONE) {
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            xcb_get_property_reply_t *property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
            if (property && xcb_get_property_value_length(property) >= 16) {
                const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(property));
                out = QStringLiteral("%1,%2 %3x%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]);
            }
            std::free(property);
        }
        std::free(atom);
        xcb_disconnect(c);
        return out;
    }

private:
    QProcess m_windowManager;
    QProcess m_panel;
    QString m_error;
};

} // namespace looktest
