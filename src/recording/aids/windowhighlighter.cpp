/*
 * Turns the pointer position into a highlighted window and a left press into one report. The
 * position goes into mouseLocation, updateHighlight reads windows and screens afresh, and the
 * result lands in currentWindow and in the box's geometry. After startMonitoring, a poll timer
 * feeds moves into this path, while an event filter and a global monitor feed presses into
 * selectCurrentWindow, which tears everything down through stop before it reports. The flag
 * didFinish closes the path: once it is set, late timer shots, moves and presses have no effect.
 * The desktop is reached through the functions in Environment, so those must be filled in before
 * the first update.
 */
#include "recording/aids/windowhighlighter.h"

#include "platform/input/globalmonitor.h"
#include "platform/screen/screeninfo.h"
#include "platform/screen/windowlist.h"
#include "ui/cursors.h"
#include "ui/windownames.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

const QColor kHighlighterBlue(0, 114, 255);
constexpr int kPollMs = 30;
constexpr int kCursorDelayMs = 200;

// An empty or inverted rectangle counts as zero. That covers two rectangles that do not meet,
// whose intersection is a null rectangle.
qreal areaOf(const QRectF &r)
{
    return r.isValid() ? r.width() * r.height() : 0;
}

// The translucent blue box. It takes clicks (they pick). Without a compositor it is shaped to
// a frame, as a see-through fill cannot be drawn there.
class HighlighterBox : public QWidget
{
public:
    // The compositor is asked for once, here, so a box stays see-through or framed for its whole
    // life. As the window manager is bypassed, it neither moves nor decorates the box.
    HighlighterBox()
        : QWidget(nullptr,
                  Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                      | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
        , m_framed(!qv::compositorRunning())
    {
        WindowNames::name(this, QStringLiteral("com.quorvella.ScreenRecorder.WindowHighlight"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        if (!m_framed)
            setWindowOpacity(0.15);
    }
    bool framed() const { return m_framed; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        if (!m_framed)
            return;
        // The mask is in the box's own coordinates and has to be cut again for each size. A box of
        // 200 × 100 loses its inner 192 × 92, which leaves a border 4 wide.
        const QRect r = rect();
        setMask(QRegion(r).subtracted(QRegion(r.adjusted(4, 4, -4, -4))));
    }
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), kHighlighterBlue); }

private:
    bool m_framed;
};

std::vector<QRectF> screenFrames()
{
    std::vector<QRectF> out;
    for (const QScreen *screen : QGuiApplication::screens())
        out.emplace_back(screen->geometry());
    return out;
}

} // namespace

// ---- Window list ----------------------------------------------------------------------------

std::vector<HighlighterWindow> HighlighterWindow::onScreenWindows()
{
    // The platform list holds the ordinary windows only (no docks, desktops, menus or our own
    // panels and boxes), front to back, in device pixels.
    const QScreen *primary = QGuiApplication::primaryScreen();
    // The primary screen's ratio serves for the whole list. At 2.0, a frame of 800 × 600 at (200,
    // 100) becomes 400 × 300 at (100, 50), and minimumSide is compared with the divided sizes.
    const qreal scale = primary ? primary->devicePixelRatio() : 1.0;
    std::vector<HighlighterWindow> out;
    for (const qv::X11Window &w : qv::onScreenWindows()) {
        const QRectF frame(w.frame.x() / scale, w.frame.y() / scale, w.frame.width() / scale,
                           w.frame.height() / scale);
        if (frame.width() < minimumSide || frame.height() < minimumSide)
            continue;
        out.push_back({frame, w.applicationName, w.pid, w.id, std::nullopt});
    }
    return out;
}

std::optional<HighlighterWindow>
HighlighterWindow::window(const QPointF &at, const std::vector<HighlighterWindow> &windows,
                          const std::vector<QRectF> &screens)
{
    // Pointers into `windows` keep the front-to-back order without copying; they hold as long as
    // the vector is untouched, and the result is returned as a copy.
    std::vector<const HighlighterWindow *> candidates;
    for (const HighlighterWindow &w : windows)
        if (w.frame.contains(at) && w.frame.width() >= minimumSide
            && w.frame.height() >= minimumSide
            && w.applicationName.compare(QLatin1String("capture"), Qt::CaseInsensitive) != 0)
            candidates.push_back(&w);
    if (candidates.empty())
        return std::nullopt;
    const QRectF *screen = nullptr;
    for (const QRectF &s : screens)
        if (s.contains(at)) {
            screen = &s;
            break;
        }
    if (!screen)
        return *candidates.front();
    // A window of 1000 × 800 with a strip 300 wide on this screen has 240000 of its 800000 there,
    // less than half, so a candidate further back can win over it.
    for (const HighlighterWindow *w : candidates)
        if (areaOf(w->frame.intersected(*screen)) >= areaOf(w->frame) * 0.5)
            return *w;
    return *candidates.front();
}

std::optional<QRectF> HighlighterWindow::screen(const QRectF &containing,
                                                const std::vector<QRectF> &screens,
                                                const std::optional<QRectF> &fallback)
{
    if (screens.empty())
        return fallback;
    qreal best = 0;
    const QRectF *chosen = nullptr;
    for (const QRectF &s : screens) {
        const qreal area = areaOf(containing.intersected(s));
        // Starting from zero with a strict comparison means that a screen without overlap is never
        // chosen. The null rectangle of a bare-screen pick overlaps nothing and so ends at the
        // fallback.
        if (area > best) {
            best = area;
            chosen = &s;
        }
    }
    if (chosen)
        return *chosen;
    return fallback ? fallback : std::optional<QRectF>(screens.front());
}

// ---- Controller ------------------------------------------------------------------------------

HighlighterWindowController::HighlighterWindowController()
    : HighlighterWindowController(Environment())
{ }

HighlighterWindowController::HighlighterWindowController(Environment environment)
    : m_env(std::move(environment))
{
    // Only the empty functions are replaced, so a caller can supply some and keep the defaults for
    // the rest. All must be set before updateHighlight runs at the end of this constructor.
    if (!m_env.windows)
        m_env.windows = &HighlighterWindow::onScreenWindows;
    if (!m_env.screens)
        m_env.screens = &screenFrames;
    if (!m_env.pointer)
        m_env.pointer = [] { return QPointF(QCursor::pos()); };
    // The box lies under the pointer nearly all the time, so it has to be left out here; counted
    // as an own window, it would keep pointerMoved from activating the application.
    if (!m_env.ownWindowAt)
        m_env.ownWindowAt = [this](const QPointF &at) {
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (w->isVisible() && w->geometry().contains(at.toPoint())
                    && (!m_box || w != m_box->windowHandle()))
                    return true;
            return false;
        };
    if (!m_env.activate)
        m_env.activate = [this] {
            if (QGuiApplication::applicationState() == Qt::ApplicationActive || !m_box)
                return;
            if (QWindow *handle = m_box->windowHandle())
                handle->requestActivate();
        };
    m_box = new HighlighterBox();
    mouseLocation = m_env.pointer();
    updateHighlight();
}

HighlighterWindowController::~HighlighterWindowController()
{
    stop();
    delete m_box.data();
}

void HighlighterWindowController::startMonitoring()
{
    // A second start first ends the running round. As stop also clears didSelectFrame, the
    // callback for the new round has to be set after this call in that case.
    if (m_poll || m_localMonitor || m_globalMonitor)
        stop();
    didFinish = false;
    if (!m_box)
        m_box = new HighlighterBox();
    // A filter on the application object sees events before their receivers do, so one filter
    // covers the box and the application's other windows.
    QGuiApplication::instance()->installEventFilter(this);
    m_localMonitor = true;
    if (m_env.globalClicks)
        m_globalMonitor = qv::GlobalEventMonitor::add(
            qv::leftMouseDownMask,
            [self = QPointer<HighlighterWindowController>(this)](const qv::GlobalEvent &event) {
                // The event filter may have handled the same press already, in which case
                // didFinish is set and the press is not picked twice.
                if (!self || self->didFinish)
                    return;
                // Presses in our own windows are the event filter's.
                if (self->m_env.ownWindowAt(event.globalPosition)
                    || (self->m_box && self->m_box->isVisible()
                        && self->m_box->geometry().contains(event.globalPosition.toPoint())
                        && !static_cast<HighlighterBox *>(self->m_box.data())->framed()))
                    return;
                self->selectCurrentWindow();
            });
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] {
        // While the pointer rests, nothing is recomputed and the window list is not read.
        const QPointF at = m_env.pointer();
        if (at != mouseLocation)
            pointerMoved(at);
    });
    m_poll->start();
    // The pointer may have moved since construction, so the box is placed anew before it is shown.
    mouseLocation = m_env.pointer();
    if (!didFinish)
        updateHighlight();
    m_box->show();
    m_box->raise();
}

void HighlighterWindowController::pointerMoved(const QPointF &global)
{
    if (didFinish)
        return;
    mouseLocation = global;
    updateHighlight();
    // Movement over another application's window makes this one active again.
    if (!m_env.ownWindowAt(global)) {
        // Counts the moves that led to a call of activate, including those where the application
        // turns out to be active already.
        ++m_activations;
        m_env.activate();
    }
}

void HighlighterWindowController::updateHighlight()
{
    if (didFinish)
        return;
    const std::vector<QRectF> screens = m_env.screens();
    if (const auto w = HighlighterWindow::window(mouseLocation, m_env.windows(), screens)) {
        highlight(*w);
        return;
    }
    // With no current window, a pick reports the null rectangle, although the box covers a whole
    // screen.
    currentWindow.reset();
    std::optional<QRectF> screen;
    for (const QRectF &s : screens)
        if (s.contains(mouseLocation)) {
            screen = s;
            break;
        }
    // The pointer can lie on none of the listed screens; the box then fills the screen it is on
    // already.
    if (!screen && m_box && m_box->screen())
        screen = QRectF(m_box->screen()->geometry());
    if (screen)
        place(*screen);
    scheduleCursorUpdate();
}

void HighlighterWindowController::highlight(const HighlighterWindow &window)
{
    if (didFinish)
        return;
    currentWindow = window;
    place(window.frame);
    scheduleCursorUpdate();
}

void HighlighterWindowController::place(const QRectF &frame)
{
    if (!m_box)
        return;
    // Rounds outwards to whole units: x 10.5 with width 100.2 becomes x 10 with width 101. The
    // pick reports the unrounded frame from currentWindow.
    m_box->setGeometry(frame.toAlignedRect());
    if (m_box->isVisible())
        m_box->raise();
}

void HighlighterWindowController::scheduleCursorUpdate()
{
    // Each update queues its own shot and none is cancelled, so the shot itself checks didFinish.
    // With `this` as context, the shot lapses when the controller is destroyed.
    QTimer::singleShot(kCursorDelayMs, this, [this] {
        if (!didFinish && m_box)
            m_box->setCursor(qv::cursors::camera());
    });
}

void HighlighterWindowController::selectCurrentWindow()
{
    if (didFinish)
        return;
    // A click can arrive before the polling saw the pointer get there: the pick is what lies
    // under the pointer now.
    const QPointF pointer = m_env.pointer();
    if (pointer != mouseLocation) {
        mouseLocation = pointer;
        updateHighlight();
    }
    didFinish = true;
    const std::vector<QRectF> screens = m_env.screens();
    std::optional<QRectF> pointerScreen;
    for (const QRectF &s : screens)
        if (s.contains(pointer)) {
            pointerScreen = s;
            break;
        }
    const QRectF rect = currentWindow ? currentWindow->frame : QRectF();
    const std::optional<QRectF> screen = HighlighterWindow::screen(rect, screens, pointerScreen);
    // The callback is taken out first because stop clears it, and it is called last, when the box
    // is hidden and the monitors are removed.
    auto callback = std::exchange(didSelectFrame, nullptr);
    stop();
    if (callback)
        callback(rect, screen);
}

bool HighlighterWindowController::eventFilter(QObject *watched, QEvent *event)
{
    // An application filter sees a press first for the QWindow and then for the widget in it.
    // Taking it at the QWindow keeps it from reaching any widget.
    if (!didFinish && event->type() == QEvent::MouseButtonPress && watched->isWindowType()
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        // A click in one of our windows picks and goes no further.
        selectCurrentWindow();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void HighlighterWindowController::closeWindow()
{
    currentWindow.reset();
    if (m_box) {
        m_box->hide();
        m_box->close();
    }
}

void HighlighterWindowController::stop()
{
    // Set before the teardown so that nothing arriving during it can pick. Each step below checks
    // its own state, so stop can be called again, as the destructor does.
    didFinish = true;
    if (m_box)
        m_box->unsetCursor();
    closeWindow();
    if (m_localMonitor) {
        QGuiApplication::instance()->removeEventFilter(this);
        m_localMonitor = false;
    }
    if (m_globalMonitor) {
        qv::GlobalEventMonitor::remove(*m_globalMonitor);
        m_globalMonitor.reset();
    }
    delete m_poll;
    m_poll = nullptr;
    didSelectFrame = nullptr;
}
