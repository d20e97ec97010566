/*
 * Shows a circle on one X11 screen where a mouse button is pressed, dragged or released. The
 * command line names the screen and the colour; Program::launch() builds the overlay for a
 * matching screen, then the button monitor, and last looks for the main program on the session
 * bus. The monitor reads raw input on an X connection of its own and hands a position and a
 * MouseEvent through the handler in launch() to ClickOverlay::handleEvent(), which sets the
 * opacity and scale that applyFrame() and paintEvent() turn into pixels. A timer repeats the bus
 * check and ends the event loop once the name is gone.
 */
#include "companions/tapglimmer/tapglimmer.h"

#include "platform/screen/screeninfo.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <array>

namespace tapglimmer {

namespace {
constexpr qreal kDiameter = 50;
constexpr int kDurationMs = 300;
} // namespace

QColor defaultColour()
{
    return QColor(254, 227, 51, 168);
}

std::optional<QColor> colourFromHex(const QString &text)
{
    // With the length fixed at nine, at most eight digits follow, so the value below fits in 32
    // bits.
    if (!text.startsWith(QLatin1Char('#')) || text.size() != 9)
        return std::nullopt;
    QStringView rest = QStringView(text).mid(1);
    while (!rest.isEmpty() && rest.front().isSpace())
        rest = rest.mid(1);
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        rest = rest.mid(2);
    quint64 value = 0;
    int digits = 0;
    for (const QChar c : rest) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            break;
        value = value * 16 + quint64(digit);
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    // The digits fill the value from the low end: "#FFzzzzzz" stops after two digits with 0xFF,
    // which gives red, green and blue 0 and alpha 255.
    const auto byte = [value](int shift) { return int((value >> shift) & 0xFF); };
    return QColor(byte(24), byte(16), byte(8), byte(0));
}

std::optional<quint32> displayNumber(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QStringView digits(text);
    bool negative = false;
    if (digits.front() == QLatin1Char('+') || digits.front() == QLatin1Char('-')) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + quint64(c.unicode() - '0');
        // Checked after each digit, so the value is at most 4294967295 before the next
        // multiplication and cannot overflow 64 bits. "4294967295" passes, "4294967296" gives
        // none.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    // Minus zero is zero; any other negative number is no display.
    if (negative && value != 0)
        return std::nullopt;
    return quint32(value);
}

// A missing argument and an unreadable one both leave their field empty; launch() then shows no
// overlay or takes the default colour. Further arguments are ignored.
Arguments parseArguments(const QStringList &arguments)
{
    Arguments out;
    if (!arguments.isEmpty())
        out.screenID = displayNumber(arguments.at(0));
    if (arguments.size() >= 2)
        out.colour = colourFromHex(arguments.at(1));
    return out;
}

// ---- The overlay

ClickOverlay::ClickOverlay(const QRect &screenFrame, const QColor &colour)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                  | Qt::WindowDoesNotAcceptFocus)
    , m_colour(colour)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(screenFrame);
    m_animation.setDuration(kDurationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    QObject::connect(
        &m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            const qreal t = value.toReal();
            // The animation itself runs linearly from 0 to 1 and only the opacity is eased, so the
            // growth stays even. A release at t = 0.25 has eased 0.125, hence opacity 0.875 and
            // scale 1.25.
            const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
            m_opacity = m_showing ? eased : 1 - eased;
            m_scale = m_showing ? 1 : 1 + t;
            applyFrame();
        });
    // When the effect ends, the circle keeps the end opacity at normal size.
    QObject::connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        m_opacity = m_showing ? 1 : 0;
        m_scale = 1;
        applyFrame();
    });
}

void ClickOverlay::handleEvent(const QPoint &global, MouseEvent type)
{
    if (!geometry().contains(global))
        return;
    // The circle's centre is kept relative to the window: on a screen starting at x = 1920, a
    // click at x = 2000 is drawn at 80.
    m_centre = QPointF(global - geometry().topLeft());
    switch (type) {
    case MouseEvent::press:
        // Starting an animation that is already running does nothing, so it has to be stopped
        // first for the effect to begin again. Stopping by hand does not emit finished, so the end
        // values are not applied here.
        m_animation.stop();
        m_opacity = 0;
        animate(true);
        m_active = true;
        break;
    case MouseEvent::release:
        m_animation.stop();
        m_opacity = 1;
        animate(false);
        m_active = false;
        break;
    case MouseEvent::drag:
        // A drag cuts a running fade short and shows the full circle at once, at the new centre.
        m_animation.stop();
        m_opacity = 1;
        m_scale = 1;
        break;
    }
    applyFrame();
}

void ClickOverlay::animate(bool show)
{
    // Set before the start, because the valueChanged handler reads it to choose between fading in
    // and fading out.
    m_showing = show;
    m_scale = 1;
    m_animation.start();
}

void ClickOverlay::applyFrame()
{
    // Only the circle is left of the window, so nothing else of the screen is covered. With
    // nothing to show, the window goes away entirely (an empty shape would mean "no shape").
    if (m_opacity <= 0) {
        hide();
        return;
    }
    const qreal d = kDiameter * m_scale;
    // Rounded outwards, so the mask does not cut into the circle's soft edge: with centre 100 and
    // diameter 75 the circle spans 62.5 to 137.5 and the mask 62 to 138.
    const QRect circle = QRectF(m_centre.x() - d / 2, m_centre.y() - d / 2, d, d).toAlignedRect();
    setMask(QRegion(circle, QRegion::Ellipse));
    if (!isVisible())
        show();
    update();
}

void ClickOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Source mode replaces the old pixels with transparent ones; painting transparent in the usual
    // mode would leave the previous circle standing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (m_opacity <= 0)
        return;
    // Multiplies with the colour's own alpha: the default 168 at opacity 0.5 is drawn as about 84.
    p.setOpacity(m_opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(m_colour);
    const qreal d = kDiameter * m_scale;
    p.drawEllipse(m_centre, d / 2, d / 2);
}

// ---- The button monitor

struct ButtonMonitor::X
{
    Display *display = nullptr;
    int opcode = 0;
};

ButtonMonitor::ButtonMonitor(Handler handler)
    : m_handler(std::move(handler))
{ }

// Defined here because the unique_ptr members need X and QSocketNotifier as complete types to
// delete them.
ButtonMonitor::~ButtonMonitor()
{
    stop();
}

bool ButtonMonitor::start()
{
    if (m_x)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Version 2.1 or later: a client of version 2.0 gets no raw events while any other client
    // holds a grab, and the press on an ordinary window grabs the pointer until the release, so
    // its drags and its release would never arrive.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return false;
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawButtonPress);
    XISetMask(bits.data(), XI_RawButtonRelease);
    XISetMask(bits.data(), XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, int(bits.size()), bits.data()};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // Sends the selection now; it could otherwise wait in Xlib's output buffer while the event
    // loop sleeps on the socket.
    XFlush(display);
    m_x = std::make_unique<X>(X{display, opcode});
    m_notifier
        = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    // The notifier is also the connection's context, so the call to readEvents() goes away with it
    // in stop().
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { readEvents(); });
    return true;
}

void ButtonMonitor::stop()
{
    // The notifier goes before the connection, whose socket it watches.
    m_notifier.reset();
    if (m_x) {
        XCloseDisplay(m_x->display);
        m_x.reset();
    }
}

void ButtonMonitor::readEvents()
{
    Display *display = m_x->display;
    // Drains the queue completely: events that Xlib has already read in, for instance during
    // XQueryPointer below, no longer make the socket readable and would wait for the next input.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie *cookie = &event.xcookie;
        // XGetEventData comes last in the test, so a skipped event has no data to free.
        if (cookie->type != GenericEvent || cookie->extension != m_x->opcode
            || !XGetEventData(display, cookie))
            continue;
        const auto *raw = static_cast<const XIRawEvent *>(cookie->data);
        const int evtype = cookie->evtype;
        // Buttons 4 to 7 are the wheel's steps, not buttons.
        const bool wheel = raw->detail >= 4 && raw->detail <= 7;
        std::optional<MouseEvent> type;
        if (evtype == XI_RawButtonPress && !wheel) {
            ++m_buttonsDown;
            type = MouseEvent::press;
        } else if (evtype == XI_RawButtonRelease && !wheel) {
            // The floor of 0 covers a button that was already down when the monitor started. With
            // two buttons held, one release leaves 1 and movement still counts as a drag.
            m_buttonsDown = std::max(0, m_buttonsDown - 1);
            type = MouseEvent::release;
        } else if (evtype == XI_RawMotion && m_buttonsDown > 0) {
            // Movement counts only while a button is held.
            type = MouseEvent::drag;
        }
        // Frees what raw points to, so nothing below may use it.
        XFreeEventData(display, cookie);
        if (!type)
            continue;
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int state = 0;
        // Raw events carry no screen position, so the pointer is asked for it now. The call
        // returns false when the pointer is on another X screen, and the event is then dropped.
        if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &winX,
                          &winY, &state))
            m_handler(QPoint(rootX, rootY), *type);
    }
}

// ---- The program

Program::Program(const QStringList &arguments)
    : m_arguments(parseArguments(arguments))
{
    m_parentCheck.setInterval(1000);
    QObject::connect(&m_parentCheck, &QTimer::timeout, &m_parentCheck,
                     [this] { exitIfParentNotRunning(); });
}

// Members are destroyed in reverse order, so the monitor goes before the overlay its handler uses.
Program::~Program() = default;

QString Program::mainProgramBusName()
{
    return QStringLiteral("com.quorvella.Quorvella");
}

void Program::launch()
{
    // The screen whose display number (its RandR output, as the main program numbers them)
    // was given; with none matching, nothing shows but the program runs on.
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Without a screen number the loop does not run, which also guards the dereference below. A
    // screen missing from the RandR table counts by its place in the list, from 1.
    for (qsizetype i = 0; m_arguments.screenID && i < screens.size(); ++i) {
        QScreen *screen = screens.at(i);
        const quint32 number = qv::randrOutputs().value(screen->name(), quint32(i + 1));
        if (number == *m_arguments.screenID) {
            m_overlay = std::make_unique<ClickOverlay>(
                screen->geometry(), m_arguments.colour.value_or(defaultColour()));
            break;
        }
    }
    m_monitor = std::make_unique<ButtonMonitor>([this](const QPoint &global, MouseEvent type) {
        if (!m_overlay)
            return;
        // While the main program is in front only what follows a press already shown (its
        // drags and its release) is drawn: clicks on the program's own controls are not.
        if (!m_overlay->clickAnimationActive() && mainProgramFrontmost())
            return;
        m_overlay->handleEvent(global, type);
    });
    m_monitor->start();
    exitIfParentNotRunning();
}

bool Program::mainProgramFrontmost() const
{
    // The test for a known process keeps an unknown main program (0) from matching an unknown
    // active window (also 0).
    return m_mainProgramPid > 0 && activeWindowProcess() == m_mainProgramPid;
}

qint64 activeWindowProcess()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display *display = x11 ? x11->display() : nullptr;
    if (!display)
        return 0;
    // One value of the given type from a window property, or none.
    const auto cardinal = [display](Window window, const char *name, Atom type) -> long {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        long value = 0;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                               type, &actualType, &format, &count, &after, &data)
                == Success
            && data && actualType == type && format == 32 && count == 1)
            value = *reinterpret_cast<long *>(data);
        if (data)
            XFree(data);
        return value;
    };
    const auto active
        = Window(cardinal(DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW));
    if (active == None)
        return 0;
    // A window that went away in the meantime is no error worth ending the program for.
    XErrorHandler previous = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    const long pid = cardinal(active, "_NET_WM_PID", XA_CARDINAL);
    // Waits until errors from the request above have been delivered, while the silent handler is
    // still in place. The handler is process-wide, so the previous one must come back.
    XSync(display, False);
    XSetErrorHandler(previous);
    return pid;
}

void Program::exitIfParentNotRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A lost bus or a failed query counts as the main program being gone, since a reply with an
    // error yields false.
    const bool running = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(mainProgramBusName()).value();
    if (running) {
        // The program's process, to know its windows by (it may have been started anew).
        m_mainProgramPid = bus.interface()->servicePid(mainProgramBusName()).value();
        // The first successful check, made from launch(), is what starts the timer.
        if (!m_parentCheck.isActive())
            m_parentCheck.start();
        return;
    }
    m_parentCheck.stop();
    if (m_monitor)
        m_monitor->stop();
    QCoreApplication::exit(0);
}

} // namespace tapglimmer
