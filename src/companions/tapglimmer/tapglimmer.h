#pragma once

// The click-highlight program: its command line, the overlay that shows the click circle over
// one screen, the global watch on mouse buttons and the watch on the main program.

#include <QColor>
#include <QPointF>
#include <QStringList>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <memory>
#include <optional>

class QSocketNotifier;

namespace tapglimmer {

// The colour used when none, or none readable, was given: "#FEE333A8".
QColor defaultColour();

// "#" and eight characters read as hexadecimal RRGGBBAA (leading white space and a "0x" prefix
// are skipped, reading stops at the first non-digit); none for any other text.
std::optional<QColor> colourFromHex(const QString &text);

// A display number: decimal digits with an optional sign, in the unsigned 32-bit range.
std::optional<quint32> displayNumber(const QString &text);

// What the command line (the arguments after the program's path) asks for.
struct Arguments
{
    std::optional<quint32> screenID;
    std::optional<QColor> colour;
};
Arguments parseArguments(const QStringList &arguments);

enum class MouseEvent { press, release, drag };

// The overlay over one screen: click-through, above every window, showing one circle 50
// points across. Outside the circle the window is cut away, so the screen below shows with or
// without a compositor.
class ClickOverlay : public QWidget
{
public:
    ClickOverlay(const QRect &screenFrame, const QColor &colour);

    // A point in global coordinates; points outside the covered screen are dropped.
    void handleEvent(const QPoint &global, MouseEvent type);

    bool clickAnimationActive() const { return m_active; }
    qreal circleOpacity() const { return m_opacity; }
    // The running fade (and growth), 0.3 s long.
    QVariantAnimation &effect() { return m_animation; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void animate(bool show);
    void applyFrame();

    QColor m_colour;
    QPointF m_centre;
    qreal m_opacity = 0;
    qreal m_scale = 1;
    bool m_active = false;
    bool m_showing = false;
    QVariantAnimation m_animation;
};

// Mouse button presses, releases and drags anywhere on the display, read from the X server's
// raw input events; the pointer position comes with each one.
class ButtonMonitor
{
public:
    using Handler = std::function<void(const QPoint &global, MouseEvent type)>;
    explicit ButtonMonitor(Handler handler);
    ~ButtonMonitor();
    ButtonMonitor(const ButtonMonitor &) = delete;
    ButtonMonitor &operator=(const ButtonMonitor &) = delete;

    bool start();
    void stop();

private:
    void readEvents();

    Handler m_handler;
    struct X;
    std::unique_ptr<X> m_x;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_buttonsDown = 0;
};

// The process that owns the active window (the window manager's "_NET_ACTIVE_WINDOW" and that
// window's "_NET_WM_PID"); 0 when there is none or it is not known.
qint64 activeWindowProcess();

// The program: the overlay for the chosen screen, the monitor, and the watch that ends the
// program once the main program is gone (checked at launch, then every second).
class Program
{
public:
    explicit Program(const QStringList &arguments);
    ~Program();
    void launch();

    ClickOverlay *overlay() const { return m_overlay.get(); }

    // The running main program's name on the session bus.
    static QString mainProgramBusName();

private:
    void exitIfParentNotRunning();
    bool mainProgramFrontmost() const;

    Arguments m_arguments;
    std::unique_ptr<ClickOverlay> m_overlay;
    std::unique_ptr<ButtonMonitor> m_monitor;
    QTimer m_parentCheck;
    qint64 m_mainProgramPid = 0;
};

} // namespace tapglimmer
