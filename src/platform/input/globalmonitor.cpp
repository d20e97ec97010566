/*
 * Watches mouse buttons across the X session by selecting XInput 2 raw events on the root window
 * over a separate X connection. The static functions at the end go through one shared source; its
 * constructor either completes the whole setup or leaves a null display and a reason, which ok()
 * and reason() report. Once set up, a socket notifier wakes drain(), which turns raw button events
 * into GlobalEvent values, adds the pointer position in Qt's coordinates and calls the handlers
 * whose mask has the event's bit.
 */
#include "platform/input/globalmonitor.h"

#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QSocketNotifier>
#include <QtGlobal>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>

namespace qv {

namespace {

// The X server counts device pixels; Qt places windows in device-independent pixels, each
// screen keeping its top left and scaled by its ratio from there.
QPointF logicalPosition(const QPoint &device)
{
    // A screen at (1920, 0) sized 1280x720 with ratio 2 covers device pixels from (1920, 0), 2560
    // wide and 1440 high. Device point (2920, 500) is inside it and becomes (1920 + 1000 / 2, 500
    // / 2) = (2420, 250).
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        const QRectF native(g.topLeft(), QSizeF(g.size()) * ratio);
        if (native.contains(device))
            return QPointF(g.topLeft()) + QPointF(device - g.topLeft()) / ratio;
    }
    // A point in no screen's device rectangle is scaled from the origin by the primary screen's
    // ratio, or returned unscaled when there is no screen.
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? QPointF(device) / primary->devicePixelRatio() : QPointF(device);
}

struct Monitor
{
    quint64 mask = 0;
    GlobalEventMonitor::Handler handler;
};

// One X connection of its own, opened on first use and kept for the run.
class RawEventSource
{
public:
    static RawEventSource &shared()
    {
        static RawEventSource source;
        return source;
    }

    bool ok() const { return m_display != nullptr; }
    QString reason() const { return m_reason; }

    int add(quint64 mask, GlobalEventMonitor::Handler handler)
    {
        // Tokens start at 1 and count up without reuse, so an old token cannot remove a newer
        // monitor. The map is ordered by token, so handlers run in the order they were installed.
        const int token = ++m_lastToken;
        m_monitors.insert(token, Monitor{mask, std::move(handler)});
        return token;
    }
    void remove(int token) { m_monitors.remove(token); }
    int count() const { return int(m_monitors.size()); }

private:
    RawEventSource()
    {
        // The platform is tested as well as DISPLAY because a Wayland session often sets DISPLAY
        // for Xwayland, where opening the display would succeed.
        if (QGuiApplication::platformName() == QLatin1String("wayland")
            || qEnvironmentVariableIsEmpty("DISPLAY")) {
            m_reason
                = QStringLiteral("Watching clicks in other applications needs an X11 session.");
            return;
        }
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            m_reason = QStringLiteral("The X display could not be opened.");
            return;
        }
        int event = 0;
        int error = 0;
        // Version 2.1 or later: a client of version 2.0 gets no raw events while another client
        // holds a grab, and a press on an ordinary window grabs the pointer until its release.
        int major = 2;
        int minor = 2;
        // Fills m_opcode, by which drain() tells XInput events from other extensions' generic
        // events.
        if (!XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error)
            || XIQueryVersion(m_display, &major, &minor) != Success) {
            m_reason = QStringLiteral("The X server has no XInput 2 extension.");
            XCloseDisplay(m_display);
            m_display = nullptr;
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        // Without the flush the selection could sit in Xlib's output buffer, and no event would
        // arrive to wake the notifier.
        XFlush(m_display);
        m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, [this] { drain(); });
    }

    void drain()
    {
        // Xlib reads the socket in bulk into its own queue, and the notifier does not fire for
        // events already there, so the loop empties the queue. That includes events pulled in by
        // the round trip in pointer().
        while (XPending(m_display) > 0) {
            XEvent ev;
            XNextEvent(m_display, &ev);
            XGenericEventCookie *cookie = &ev.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_opcode
                || !XGetEventData(m_display, cookie))
                continue;
            const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
            const bool press = cookie->evtype == XI_RawButtonPress;
            // Copied out now because `raw` points into data that XFreeEventData releases.
            const int button = raw->detail;
            XFreeEventData(m_display, cookie);
            if (button >= 4 && button <= 7)
                continue; // wheel steps are not clicks
            GlobalEvent event;
            event.button = button;
            if (button == 1)
                event.type = press ? leftMouseDownMask : leftMouseUpMask;
            else if (button == 3)
                event.type = press ? rightMouseDownMask : rightMouseUpMask;
            else
                event.type = press ? otherMouseDownMask : otherMouseUpMask;
            // Raw events carry no root window position, so the server is asked for it.
            event.globalPosition = pointer();
            // Handlers may add or remove monitors: work on a copy.
            const QMap<int, Monitor> monitors = m_monitors;
            for (auto it = monitors.begin(); it != monitors.end(); ++it) {
                // The lookup in the live map skips a monitor that an earlier handler removed
                // during this event; one added meanwhile first hears the next event.
                if ((it->mask & event.type) && it->handler && m_monitors.contains(it.key()))
                    it->handler(event);
            }
        }
    }

    QPointF pointer() const
    {
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int buttons = 0;
        XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rootX, &rootY, &winX,
                      &winY, &buttons);
        return logicalPosition(QPoint(rootX, rootY));
    }

    Display *m_display = nullptr;
    int m_opcode = 0;
    QString m_reason;
    QSocketNotifier *m_notifier = nullptr;
    QMap<int, Monitor> m_monitors;
    int m_lastToken = 0;
};

} // namespace

bool GlobalEventMonitor::isAvailable(QString *reason)
{
    RawEventSource &source = RawEventSource::shared();
    if (reason)
        *reason = source.reason();
    return source.ok();
}

std::optional<int> GlobalEventMonitor::add(quint64 mask, Handler handler)
{
    RawEventSource &source = RawEventSource::shared();
    if (!source.ok())
        return std::nullopt;
    return source.add(mask, std::move(handler));
}

void GlobalEventMonitor::remove(int token)
{
    RawEventSource &source = RawEventSource::shared();
    if (source.ok())
        source.remove(token);
}

int GlobalEventMonitor::count()
{
    RawEventSource &source = RawEventSource::shared();
    return source.ok() ? source.count() : 0;
}

} // namespace qv
