/*
 * Turns the X11 window list into frames in logical points and lets the user pick one with the
 * pointer. While monitoring runs, a timer watches the pointer, and each move looks up the window
 * below it and frames that window, or the whole screen when there is none. The frame is drawn by
 * the drawHighlight callback if set, otherwise by a panel created on demand. A press ends the
 * session: the pick is saved, stop() clears the state, and didSelect receives the result last.
 */
#include "capture/highlightwindow.h"

#include "platform/screen/windowlist.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

// Device pixels of the root window per logical point.
qreal rootScale()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->devicePixelRatio() : 1.0;
}

// The panel that covers the picked window: a blue frame. Without a compositor a translucent
// fill would hide the window, so the panel is shaped to its border.
class HighlightPanel : public QWidget
{
public:
    HighlightPanel()
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                      | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
    {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Window highlight"));
    }
    std::function<void()> clicked;

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const QRect r = rect();
        // Only a ring 4 points wide remains: a 100 by 50 panel gets a 92 by 42 hole. At 8 points
        // or less in either direction there is no hole.
        setMask(QRegion(r).subtracted(QRegion(r.adjusted(4, 4, -4, -4))));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 114, 255));
    }
    void mousePressEvent(QMouseEvent *) override
    {
        if (clicked)
            clicked();
    }
};

} // namespace

std::vector<HighlightWindow> HighlightWindow::onScreenWindows()
{
    std::vector<HighlightWindow> out;
    const qreal scale = rootScale();
    for (const qv::X11Window &w : qv::onScreenWindows()) {
        HighlightWindow h;
        // At scale 2, a window at x 200 that is 1600 pixels wide becomes x 100, width 800.
        h.frame = QRectF(w.frame.x() / scale, w.frame.y() / scale, w.frame.width() / scale,
                         w.frame.height() / scale);
        h.applicationName = w.applicationName;
        // An empty title leaves windowTitle unset, so callers test one case for untitled windows.
        if (!w.title.isEmpty())
            h.windowTitle = w.title;
        h.ownerPID = w.pid;
        h.windowNumber = w.id;
        out.push_back(std::move(h));
    }
    return out;
}

std::optional<HighlightWindow> HighlightWindow::window(const QPointF &at, quint32 excluding)
{
    std::vector<HighlightWindow> candidates;
    for (HighlightWindow &w : onScreenWindows()) {
        // List order is kept, so the first candidate that passes the test below wins.
        if (w.frame.contains(at) && w.windowNumber != excluding)
            candidates.push_back(std::move(w));
    }
    const QScreen *screen = QGuiApplication::screenAt(at.toPoint());
    if (!screen)
        return std::nullopt;
    const QRectF screenFrame = screen->geometry();
    const bool oneScreen = QGuiApplication::screens().size() < 2;
    for (HighlightWindow &w : candidates) {
        const QRectF onScreen = w.frame.intersected(screenFrame);
        const qreal area = w.frame.width() * w.frame.height();
        // With several screens, at least half of the window must lie on the pointer's screen. Of a
        // 1000 by 800 window, a strip 400 wide gives 320000 against the required 400000, so the
        // next candidate is tried. With one screen, a window hanging over the edge still counts.
        if (onScreen.width() * onScreen.height() >= 0.5 * area || oneScreen)
            return std::move(w);
    }
    return std::nullopt;
}

std::optional<HighlightWindow> HighlightWindow::window(const QRectF &intersecting)
{
    for (HighlightWindow &w : onScreenWindows()) {
        if (w.frame.intersects(intersecting))
            return std::move(w);
    }
    return std::nullopt;
}

std::optional<QString> HighlightWindow::title(const QRectF &intersecting)
{
    const std::optional<HighlightWindow> w = window(intersecting);
    if (!w)
        return std::nullopt;
    const QString safe = w->windowTitle ? sanitizedFileName(*w->windowTitle) : QString();
    // Covers an untitled window as well as a title with nothing left after sanitizing, such as
    // "//". No intersecting window at all gives nullopt instead.
    return safe.isEmpty() ? QStringLiteral("Screen Shot") : safe;
}

std::optional<QRectF> HighlightWindow::frameOfWindow(quint32 windowNumber, const QScreen *on)
{
    if (!on)
        return std::nullopt;
    for (const HighlightWindow &w : onScreenWindows()) {
        if (w.windowNumber == windowNumber)
            return w.frame.translated(-QPointF(on->geometry().topLeft()));
    }
    return std::nullopt;
}

QString sanitizedFileName(const QString &title)
{
    QString out;
    out.reserve(title.size());
    for (const QChar c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char(':') || c == QLatin1Char('\\')
            || c.category() == QChar::Other_Control)
            continue;
        out.append(c);
    }
    // Trimming comes after the removal, so spaces uncovered by a dropped character go too: "/ a:b"
    // becomes "ab".
    return out.trimmed();
}

HighlightWindowController::HighlightWindowController(QObject *parent)
    : QObject(parent)
    , mouseLocation(QCursor::pos())
{ }

HighlightWindowController::~HighlightWindowController()
{
    stop();
}

void HighlightWindowController::startMonitoring()
{
    // A restart tears down the previous timer and highlight first, so two timers never run
    // together.
    if (m_monitor)
        stop();
    didFinish = false;
    m_monitor = new QTimer(this);
    m_monitor->setInterval(30);
    connect(m_monitor, &QTimer::timeout, this, [this] {
        const QPointF p = QCursor::pos();
        if (p != mouseLocation)
            pointerMoved(p);
    });
    m_monitor->start();
    mouseLocation = QCursor::pos();
    // Highlights at once; the timer reacts only when the pointer's position changes.
    updateHighlighting();
}

void HighlightWindowController::stop()
{
    currentWindow.reset();
    if (m_panel) {
        m_panel->close();
        delete m_panel.data();
    }
    // Passing nullopt tells the callback to clear its drawing. This happens on every stop,
    // including the one in the destructor.
    if (drawHighlight)
        drawHighlight(std::nullopt);
    delete m_monitor;
    m_monitor = nullptr;
}

void HighlightWindowController::pointerMoved(const QPointF &global)
{
    mouseLocation = global;
    updateHighlighting();
}

void HighlightWindowController::mouseDown()
{
    // One pick per session: further presses are ignored until startMonitoring() resets the flag.
    if (didFinish)
        return;
    didFinish = true;
    // Copied before stop(), which clears currentWindow. An empty pick means no window was
    // highlighted, and the screen under the pointer is reported with it.
    const std::optional<HighlightWindow> picked = currentWindow;
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    stop();
    if (didSelect)
        didSelect(picked, screen);
}

void HighlightWindowController::updateHighlighting()
{
    // Excludes the highlight panel itself from the lookup, since it lies over the window it
    // frames.
    const quint32 own = m_panel ? static_cast<quint32>(m_panel->winId()) : quint32(-1);
    const std::optional<HighlightWindow> w = HighlightWindow::window(mouseLocation, own);
    if (w) {
        if (w->applicationName.compare(QLatin1String("Capture"), Qt::CaseInsensitive) == 0)
            return;
        highlight(*w);
        return;
    }
    // With no window found, the pick is dropped and the pointer's whole screen is framed.
    currentWindow.reset();
    if (const QScreen *screen = QGuiApplication::screenAt(mouseLocation.toPoint()))
        showRect(screen->geometry());
}

void HighlightWindowController::highlight(const HighlightWindow &window)
{
    currentWindow = window;
    showRect(window.frame);
}

void HighlightWindowController::showRect(const QRectF &rect)
{
    if (drawHighlight) {
        drawHighlight(rect);
        return;
    }
    if (!m_panel) {
        auto *panel = new HighlightPanel;
        panel->clicked = [this] { mouseDown(); };
        m_panel = panel;
    }
    // Rounds outward to whole points, so a fractional frame is fully covered: x from 10.5 to 20.5
    // becomes 10 to 21.
    m_panel->setGeometry(rect.toAlignedRect());
    m_panel->show();
    m_panel->raise();
}
