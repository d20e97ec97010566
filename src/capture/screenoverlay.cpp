/*
 * Covers one screen with its picture, or with black, and lets the user choose a rectangle, a
 * window or the whole screen, then hands the choice to didSelectArea. prepareSurface() and then
 * paintGroundRows() may do the costly part of the first frame ahead of present(), which shows the
 * overlay and asks for the pointer and keyboard. Mouse events go through press(), drag() and
 * release(); once release() says the choice is over, finishSelection() runs the optional countdown
 * and capture() reports. Space turns to picking a window, where a HighlightWindowController takes
 * the pointer and ends in the same finishSelection(). These steps share m_mode, m_canDrag and
 * m_recordingRect, which is in the overlay's own logical coordinates, not global ones.
 */
#include "capture/screenoverlay.h"

#include "capture/highlightwindow.h"
#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/displaysession.h"
#include "ui/screenhelpers.h"

#include <QBackingStore>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

// groundIsPainted() compares the current opacity with this value exactly, so a ground painted
// ahead at another opacity is painted again.
constexpr qreal dimAlpha = 0.45;

// Halves away from zero, as the selection's corners are rounded.
QPointF roundedPoint(const QPointF &p)
{
    return {std::round(p.x()), std::round(p.y())};
}

// Read at each selection and not kept, so a changed setting counts from the next choice on.
bool titleFromWindowSetting()
{
    return qv::UserDefaults::standard().boolForKey(QStringLiteral("screenshot.windowtitlename"));
}

// One instruction line: the leading words bold, the rest regular, centred on `y`.
void drawInstruction(QPainter &p, const QRectF &panel, qreal y, const QString &lead,
                     const QString &rest)
{
    // Both widths are measured first so that the two parts are centred as one line. With the
    // panel's centre at 500, a lead of 40 and a rest of 240, the lead starts at 360 and the rest
    // at 400. `y` is the baseline of the text, not its top.
    QFont bold = p.font();
    bold.setBold(true);
    QFont regular = p.font();
    regular.setBold(false);
    const qreal leadWidth = QFontMetricsF(bold).horizontalAdvance(lead);
    const qreal restWidth = QFontMetricsF(regular).horizontalAdvance(rest);
    qreal x = panel.center().x() - (leadWidth + restWidth) / 2;
    p.setFont(bold);
    p.drawText(QPointF(x, y), lead);
    p.setFont(regular);
    p.drawText(QPointF(x + leadWidth, y), rest);
}

} // namespace

// The window manager is bypassed so that the overlay can lie over the whole screen, panels
// included. The two background attributes mean that Qt clears nothing, so paintEvent() has to
// cover every pixel itself. Mouse tracking brings the moves made with no button down, which the
// position label needs.
ScreenOverlay::ScreenOverlay(QScreen *screen)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint)
    , m_screen(screen)
{
    setWindowTitle(QStringLiteral("Screen selection"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
    if (screen)
        setGeometry(screen->geometry());
}

ScreenOverlay::~ScreenOverlay()
{
    // A std::thread destroyed while joinable ends the program, and this one works on the backing
    // store's memory, which the base class frees later.
    if (m_surfacePages.joinable())
        m_surfacePages.join();
    releaseGrabs();
    // The highlighter is a child object and outlives this body, while its callbacks use this
    // overlay's members; it is stopped while they still exist.
    if (m_highlighter)
        m_highlighter->stop();
}

QString ScreenOverlay::modeName(SelectionMode mode)
{
    switch (mode) {
    case SelectionMode::partial:
        return QStringLiteral("partial");
    case SelectionMode::window:
        return QStringLiteral("window");
    case SelectionMode::fullscreen:
        return QStringLiteral("fullscreen");
    case SelectionMode::none:
        break;
    }
    return QStringLiteral("none");
}

// Sets up the memory of the first frame before the window is shown: the native window and its
// store are created, the store's pixels are noted in m_surface for paintGroundRows(), and a thread
// has the kernel supply the pages. Call it before present(). A thread already started makes a
// second call do nothing.
void ScreenOverlay::prepareSurface()
{
    if (m_surfacePages.joinable())
        return;
    // Makes the native window without showing it; there is no backing store before that.
    create();
    QBackingStore *store = backingStore();
    if (!store)
        return;
    store->resize(size());
    const QRegion all(rect());
    store->beginPaint(all);
    QPaintDevice *device = store->paintDevice();
    uchar *bits = nullptr;
    size_t bytes = 0;
    // Only a store kept in an ordinary image has pixels that can be written directly. For any
    // other kind m_surface stays unset, paintGroundRows() refuses its bands and paintEvent() does
    // all the work.
    if (device && device->devType() == QInternal::Image) {
        auto *image = static_cast<QImage *>(device);
        bits = image->bits();
        bytes = size_t(image->sizeInBytes());
    }
    // The store of a window with an alpha channel is cleared before each paint: nothing painted
    // into it ahead of the first frame would stay. (An opaque window's store may still hold an
    // alpha channel, which is only faster to paint on.)
    if (bits && windowHandle() && !windowHandle()->format().hasAlpha()) {
        const auto *image = static_cast<const QImage *>(device);
        m_surface = {bits, image->size(), image->bytesPerLine(), image->format()};
    }
    store->endPaint();
    // A screen-sized store is fresh memory each time (33 MB at 3840x2160): taken a page at a
    // time by the first frame's painting, it cost most of that frame (about 45 of 60 ms at
    // 3840x2160). The kernel hands it over at once here, beside the caller's work (a kernel
    // without MADV_POPULATE_WRITE, before 5.14, refuses and the pages come as before); what is
    // in it does not matter, as the first frame covers all of it.
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    // Only whole pages inside the store are asked for, as madvise() needs an aligned start: the
    // start is rounded up and the end down. With pages of 4096, a store at 10000 of 20000 bytes
    // gives 12288 to 28672, four pages; the partial pages at both ends come when first touched.
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bits) + page - 1) / page * page;
    const uintptr_t to = (reinterpret_cast<uintptr_t>(bits) + bytes) / page * page;
    if (!bits || to <= from)
        return;
    // The thread holds plain addresses only, so the store must not be resized or freed while it
    // runs; present() and the destructor join it first. Populating leaves the contents of the
    // pages alone, so bands can be painted meanwhile.
    m_surfacePages = std::thread(
        [from, to] { ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE); });
}

// Paints one horizontal band of the first frame straight into the store. Bands must come from the
// top down without gaps, from one picture that matches the surface in size and scale. A picture
// 1080 rows high may come as 0 to 400, 400 to 800 and 800 to 1080, leaving m_groundRows at 1080. A
// band that doesn't fit the surface is ignored.
void ScreenOverlay::paintGroundRows(const QImage &picture, int top, int rows)
{
    if (!m_surface.bits || picture.size() != m_surface.size
        || picture.devicePixelRatio() != devicePixelRatioF() || top < 0 || rows <= 0
        || top + rows > picture.height())
        return;
    if (top == 0) {
        // A band at row 0 starts afresh. The address of the pixels identifies the picture from
        // here on, so the overlay must be given this same image data as its background, not a deep
        // copy. The dimmed area is worked out once for all bands.
        m_groundOf = picture.constBits();
        m_groundRows = 0;
        m_groundArea = dimmedArea();
    } else if (m_groundOf != picture.constBits() || m_groundRows != top) {
        // A band out of turn or from another picture discards the progress: with the count at 0,
        // later bands are refused until one starts at row 0 again, and paintEvent() paints the
        // whole ground.
        m_groundRows = 0;
        return;
    }
    // As paintEvent paints the ground, in the same device pixels: the picture copied, then the
    // dimmed area filled over it.
    QImage target(m_surface.bits + m_surface.bytesPerLine * top, m_surface.size.width(), rows,
                  m_surface.bytesPerLine, m_surface.format);
    // Both images only wrap rows of existing memory, so a band costs no extra copy of the picture.
    const QImage source(picture.constScanLine(top), picture.width(), rows, picture.bytesPerLine(),
                        picture.format());
    QPainter p(&target);
    p.drawImage(QPoint(0, 0), source);
    const qreal ratio = devicePixelRatioF();
    // The dimmed area is in logical coordinates, the band in device pixels starting at its own row
    // 0. At a ratio of 2 with top 400, logical y 250 is device row 500 and thus row 100 of the
    // band.
    p.setTransform(QTransform(ratio, 0, 0, ratio, 0, -top));
    p.fillPath(m_groundArea, QColor::fromRgbF(0, 0, 0, float(m_focusOpacity)));
    m_groundRows = top + rows;
}

// Tells paintEvent() whether it can leave out both the picture and the dimming. Everything that
// could make the bands differ from what it would paint now is checked: missing rows, another
// picture, another opacity or a selection already made.
bool ScreenOverlay::groundIsPainted() const
{
    // Only the first frame's ground: the picture the overlay shows, the whole screen dimmed.
    if (m_painted || !m_surface.bits || background.isNull() || m_groundRows != background.height()
        || m_groundOf != background.constBits() || !m_focusAttached || m_focusOpacity != dimAlpha
        || !m_recordingRect.isNull())
        return false;
    // And still in the memory it was painted into.
    QBackingStore *store = backingStore();
    // Read through const pointers, as a non-const bits() could detach the image and move its
    // pixels. The store may have been resized or replaced since prepareSurface(), so address and
    // size must both still match.
    const QPaintDevice *device = store ? store->paintDevice() : nullptr;
    return device && device->devType() == QInternal::Image
        && static_cast<const QImage *>(device)->constBits() == m_surface.bits
        && static_cast<const QImage *>(device)->size() == m_surface.size;
}

// The whole overlay less the selection grown by one point on each side; that ring is where
// paintEvent() draws the border. A selection at 100,100 of 50x40 leaves a hole at 99,99 of 52x42.
// Bands painted ahead and paintEvent() both use this path, so they agree.
QPainterPath ScreenOverlay::dimmedArea() const
{
    QPainterPath dim;
    dim.addRect(rect());
    QPainterPath hole;
    hole.addRect(m_recordingRect.isNull() ? QRectF(-1, -1, 2, 2)
                                          : m_recordingRect.adjusted(-1, -1, 1, 1));
    return dim.subtracted(hole);
}

void ScreenOverlay::present()
{
    // Showing the window may resize or paint the store, so the thread working on its pages must
    // have ended.
    if (m_surfacePages.joinable())
        m_surfacePages.join();
    if (m_screen)
        setGeometry(m_screen->geometry());
    // Set by hand because the Space key depends on it and the pointer may already be over the
    // screen when the window appears.
    m_isMouseInside = geometry().contains(QCursor::pos());
    if (qv::runsOnWayland()) {
        // A Wayland client cannot place its windows; a full-screen window on the chosen
        // output is how it covers one screen.
        if (m_screen) {
            // windowHandle() is null until the native window exists, and the output has to be
            // chosen before the window goes full screen.
            create();
            windowHandle()->setScreen(m_screen);
        }
        showFullScreen();
    } else {
        show();
    }
    raise();
    activateWindow();
    takeGrabs();
    // Waits for the next turn of the event loop, so that the window is mapped to its place before
    // the pointer is translated into its coordinates. By then m_canDrag may have been cleared,
    // hence the test inside.
    QTimer::singleShot(0, this, [this] {
        if (m_canDrag && m_isMouseInside)
            showPosition(QCursor::pos());
    });
}

void ScreenOverlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // OverlayGrab stops asking when it finds the window hidden, so each showing has to ask again.
    // The later call in present() does not restart its count of attempts.
    if (!m_grab.isHeld())
        takeGrabs();
}

void ScreenOverlay::takeGrabs()
{
    if (isVisible())
        m_grab.take();
}

void ScreenOverlay::releaseGrabs()
{
    m_grab.release();
}

void ScreenOverlay::notifySelectionMode()
{
    if (didSelectMode)
        didSelectMode(m_mode);
    // One line for each change of mode; flushed because stdout is held back in a buffer when it
    // goes to a pipe.
    std::printf("Selection Mode: %s\n", qPrintable(modeName(m_mode)));
    std::fflush(stdout);
}

void ScreenOverlay::updateSelection()
{
    if (!m_recordingRect.isNull())
        m_instructionsVisible = false;
    update();
}

// Puts the selection's size in the label at the pointer. With an empty selection it changes
// nothing, so the position shown before stays up at the start of a first drag.
void ScreenOverlay::showSize(const QPointF &at)
{
    if (m_recordingRect.width() <= 0 || m_recordingRect.height() <= 0)
        return;
    // In the picture's own pixels, as the cut out of the screen's picture will be: at a scale
    // of 2 a rectangle of 345x150 points is a picture of 690x300.
    const qreal scale = m_screen ? m_screen->devicePixelRatio() : devicePixelRatioF();
    m_pointerText = QStringLiteral("%1x%2")
                        .arg(qRound(m_recordingRect.width() * scale))
                        .arg(qRound(m_recordingRect.height() * scale));
    m_pointerBoxAt = at;
    update();
}

void ScreenOverlay::showPosition(const QPointF &global)
{
    const QRect screen = m_screen ? m_screen->geometry() : geometry();
    // In the screen's pixels, like the size shown while dragging.
    const qreal scale = m_screen ? m_screen->devicePixelRatio() : devicePixelRatioF();
    // Counted from the screen's own corner: on a screen starting at x 1920 with a scale of 2, a
    // pointer at 2019.5 becomes 2020, 100 points in, shown as 200.
    m_pointerText = QStringLiteral("%1x%2")
                        .arg(qRound((std::ceil(global.x()) - screen.x()) * scale))
                        .arg(qRound((std::ceil(global.y()) - screen.y()) * scale));
    m_pointerBoxAt = mapFromGlobal(global);
    m_pointerBoxVisible = true;
    update();
}

// Starts a gesture and decides what drag() will do. On a grip of the selection the opposite point
// becomes the fixed one in m_start; elsewhere inside it no anchor is set and the selection moves;
// outside it a new rectangle spans from the press. Without a point given, the cursor's position is
// used.
void ScreenOverlay::press(std::optional<QPointF> at)
{
    if (!callbacksSet())
        return;
    m_didDrag = false;
    m_fixedCornerAfterSpace.reset();
    m_notice.clear();
    const QPointF p = mapFromGlobal(at.value_or(QCursor::pos()));
    m_sawMouseDown = true;
    showSize(p);
    m_start = p;
    if (m_focusAttached && m_recordingRect.contains(p)) {
        m_resizeAnchor.reset();
        // Corners are tried before edges, so a corner wins where grips overlap on a small
        // selection. For a selection from 100,50 to 300,150, gripping the right edge fixes the
        // point 100,100.
        for (const Anchor a :
             {Anchor::topLeft, Anchor::topRight, Anchor::bottomRight, Anchor::bottomLeft,
              Anchor::top, Anchor::right, Anchor::bottom, Anchor::left}) {
            if (anchorRect(a).contains(p)) {
                m_resizeAnchor = a;
                m_start = anchorPoint(opposite(a), m_recordingRect);
                break;
            }
        }
        return;
    }
    m_resizeAnchor = Anchor::bottomRight;
}

void ScreenOverlay::drag(std::optional<QPointF> to)
{
    if (!callbacksSet())
        return;
    m_instructionsVisible = false;
    m_pointerBoxVisible = true;
    const QPointF p = roundedPoint(mapFromGlobal(to.value_or(QCursor::pos())));
    // The size shown is the rectangle's after this move, not the one before it.
    const auto sizeLabel = qScopeGuard([this, p] { showSize(p); });
    // Moving works in steps: m_start follows the pointer so that the next move adds only the new
    // distance.
    if (!m_resizeAnchor || m_spaceDown) {
        moveSelection(p - m_start);
        m_start = p;
    } else {
        // The pointer may be on another screen while grabbed; clamping keeps the selection on this
        // one.
        const QPointF q(std::clamp(p.x(), 0.0, qreal(width())),
                        std::clamp(p.y(), 0.0, qreal(height())));
        // The edge anchors move one side; the corners span the rectangle from the fixed corner.
        QRectF r;
        switch (*m_resizeAnchor) {
        case Anchor::left:
        case Anchor::right:
            r = QRectF(QPointF(m_start.x(), m_recordingRect.top()),
                       QPointF(q.x(), m_recordingRect.bottom()));
            break;
        case Anchor::top:
        case Anchor::bottom:
            r = QRectF(QPointF(m_recordingRect.left(), m_start.y()),
                       QPointF(m_recordingRect.right(), q.y()));
            break;
        default:
            r = QRectF(m_start, q);
            break;
        }
        // Normalizing lets the pointer cross the fixed corner: from 300,200 to 250,260 the
        // rectangle is 250,200 of 50x60.
        r = QRectF(roundedPoint(r.topLeft()), roundedPoint(r.bottomRight())).normalized();
        // Below 2 points on a side the last rectangle stays, and neither the mode nor m_didDrag
        // changes. A press at 100,100 that slips to 101,140 is therefore still a click, which
        // release() takes as the full screen.
        if (r.width() < 2 || r.height() < 2)
            return;
        m_recordingRect = r;
        updateSelection();
    }
    if (m_mode == SelectionMode::none) {
        m_mode = SelectionMode::partial;
        notifySelectionMode();
    }
    m_didDrag = true;
    update();
}

// Moves the selection without resizing it, taking back whatever would leave the overlay. On a
// width of 1920, a selection from 1800 to 1900 moved by 50 would end at 1950; 30 is taken off and
// it stops at 1820 to 1920.
void ScreenOverlay::moveSelection(QPointF delta)
{
    const QRectF bounds = rect();
    QRectF c = m_recordingRect.translated(delta);
    if (!bounds.contains(c)) {
        qreal dx = delta.x();
        qreal dy = delta.y();
        if (bounds.left() > c.left())
            dx += bounds.left() - c.left();
        if (bounds.right() < c.right())
            dx -= c.right() - bounds.right();
        if (bounds.top() > c.top())
            dy += bounds.top() - c.top();
        if (bounds.bottom() < c.bottom())
            dy -= c.bottom() - bounds.bottom();
        c = m_recordingRect.translated(dx, dy);
    }
    m_recordingRect = c;
    updateSelection();
}

// Ends a gesture; true tells the caller to go on to finishSelection(). A selection larger than 1
// point each way is kept. Otherwise, with no mode chosen yet, the gesture was a click and means
// the full screen. False leaves the overlay waiting for another press.
bool ScreenOverlay::release()
{
    if (!callbacksSet())
        return false;
    if (!m_sawMouseDown) {
        Logger::log(QStringLiteral("[Screenshot] ignored a mouse release with no matching press"),
                    LogType::Recording);
        return false;
    }
    m_sawMouseDown = false;
    if ((m_didDrag || !m_recordingRect.isNull()) && m_recordingRect.width() > 1
        && m_recordingRect.height() > 1) {
        m_didDrag = false;
        m_pointerBoxVisible = false;
        m_resizeAnchor.reset();
        m_fixedCornerAfterSpace.reset();
        m_start = {};
        if (titleFromWindowSetting()) {
            // The window list is in global coordinates, the selection in the overlay's own.
            const QRectF global = m_recordingRect.translated(mapToGlobal(QPointF(0, 0)));
            windowTitle = HighlightWindow::title(global);
        }
        return true;
    }
    if (m_mode == SelectionMode::none) {
        m_focusAttached = false;
        if (m_screen)
            screenID = qv::screen::displayID(m_screen);
        m_mode = SelectionMode::fullscreen;
        notifySelectionMode();
    }
    return true;
}

// Clearing m_canDrag first shuts out further presses and moves during the countdown. A timed
// capture shows 3 at once, 2 after one second and 1 after two, and captures after three.
void ScreenOverlay::finishSelection()
{
    m_canDrag = false;
    if (!timed) {
        capture();
        return;
    }
    m_countdown = QStringLiteral("3");
    update();
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(1000);
    connect(m_countdownTimer, &QTimer::timeout, this, [this] {
        bool ok = false;
        const int value = m_countdown.toInt(&ok);
        if ((ok ? value : 0) == 1) {
            // The number is cleared and a repaint asked for before the capture is queued, so that
            // the countdown leaves the screen.
            m_countdown.clear();
            stopCountdown();
            update();
            capture();
            return;
        }
        m_countdown = QString::number((ok ? value : 0) - 1);
        update();
    });
    m_countdownTimer->start();
}

void ScreenOverlay::stopCountdown()
{
    if (m_countdownTimer) {
        m_countdownTimer->stop();
        // This can run inside the timer's own timeout, where deleting it at once would destroy the
        // object still sending the signal.
        m_countdownTimer->deleteLater();
        m_countdownTimer = nullptr;
    }
}

void ScreenOverlay::capture()
{
    // Delivered on a later turn of the event loop, never inside the event that ended the choice;
    // nothing arrives once the overlay is gone.
    QTimer::singleShot(0, this, [this] {
        // tearDown() or dismiss() may have cleared the callback since this was queued; the choice
        // is then dropped.
        if (!didSelectArea)
            return;
        Area area;
        if (!background.isNull())
            area.image = background;
        if (m_screen)
            area.scale = m_screen->devicePixelRatio();
        area.rect = m_recordingRect;
        area.windowTitle = windowTitle;
        area.windowNumber = windowID;
        area.displayNumber = screenID;
        // Called through a copy, because the receiver may clear didSelectArea, through tearDown()
        // for one, and a std::function must not be destroyed while it runs.
        const auto report = didSelectArea;
        report(area);
    });
}

// Fixes the choice and stops dragging. Outside window mode the whole overlay becomes the selection
// at opacity 0, which removes both the dimming and the border; in window mode the picked rectangle
// stays.
void ScreenOverlay::lockSelection()
{
    m_instructionsVisible = false;
    m_canDrag = false;
    if (m_mode != SelectionMode::window) {
        m_focusOpacity = 0;
        m_recordingRect = rect();
        updateSelection();
    }
    update();
}

void ScreenOverlay::startWindowPicking()
{
    auto *controller = new HighlightWindowController(this);
    m_highlighter = controller;
    // Global rectangles become the overlay's own: on a screen at 1920,0 a window at 2000,100 is
    // drawn at 80,100. Both callbacks are set before monitoring starts, so the highlight is drawn
    // here and not in a panel.
    controller->drawHighlight = [this](const std::optional<QRectF> &global) {
        m_highlight = global ? std::optional<QRectF>(global->translated(-geometry().topLeft()))
                             : std::nullopt;
        update();
    };
    controller->didSelect = [this](const std::optional<HighlightWindow> &window, QScreen *screen) {
        windowPicked(window, screen);
    };
    controller->startMonitoring();
}

void ScreenOverlay::windowPicked(const std::optional<HighlightWindow> &window, QScreen *screen)
{
    // A click over no window still finishes, with the rectangle, window number and title left as
    // they were.
    if (window) {
        m_recordingRect = window->frame.translated(-QPointF(geometry().topLeft()));
        updateSelection();
        windowID = window->windowNumber;
        screenID = screen ? std::optional<quint32>(qv::screen::displayID(screen)) : std::nullopt;
        if (titleFromWindowSetting()) {
            const QString safe
                = window->windowTitle ? sanitizedFileName(*window->windowTitle) : QString();
            windowTitle = safe.isEmpty() ? QStringLiteral("Screen Shot") : safe;
        }
    }
    finishSelection();
}

// Replays a mouse press made before the overlay could receive it, unless a mode has already been
// chosen. Resuming presses at the old point and drags to the cursor's present position, leaving
// the rest to live events. A complete gesture is replayed with its release too, and one too short
// to be a drag ends as a click. Points outside this screen are left alone.
void ScreenOverlay::applyEarlyPress(const EarlyMousePress::Plan &plan)
{
    if (!m_canDrag || m_mode != SelectionMode::none)
        return;
    const QRectF frame = geometry();
    switch (plan.kind) {
    case EarlyMousePress::Plan::resume:
        if (frame.contains(plan.from)) {
            press(plan.from);
            drag();
        }
        break;
    case EarlyMousePress::Plan::complete:
        if (frame.contains(plan.from) && frame.contains(plan.to)) {
            press(plan.from);
            drag(plan.to);
            if (release())
                finishSelection();
        }
        break;
    case EarlyMousePress::Plan::ignore:
        break;
    }
}

// Ends the overlay's work and gives up its picture. Clearing didSelectArea also makes a capture()
// still in the queue do nothing.
void ScreenOverlay::tearDown()
{
    stopCountdown();
    if (m_highlighter) {
        m_highlighter->stop();
        // Deleted at once, so this must not run inside one of the controller's own callbacks;
        // capture() keeps to that by reporting on a later turn of the event loop.
        delete m_highlighter.data();
    }
    background = QImage();
    m_pointerBoxVisible = false;
    didSelectMode = nullptr;
    didSelectArea = nullptr;
    releaseGrabs();
}

// Unlike tearDown() this keeps the picture: the overlay goes on showing it, without dimming,
// border or instructions.
void ScreenOverlay::dismiss()
{
    stopCountdown();
    if (m_highlighter) {
        m_highlighter->stop();
        delete m_highlighter.data();
    }
    didSelectMode = nullptr;
    didSelectArea = nullptr;
    m_instructionsVisible = false;
    m_focusAttached = false;
    releaseGrabs();
    update();
}

void ScreenOverlay::handleKey(QKeyEvent *event, bool down)
{
    // The keyboard grab brings keys wherever the pointer is, so an overlay answers only while the
    // pointer is on its screen, with one point to spare. Repeats are ignored so that holding Space
    // counts as one press.
    const QRectF frame = QRectF(geometry()).adjusted(-1, -1, 1, 1);
    if (!frame.contains(QPointF(QCursor::pos())) || event->isAutoRepeat()) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_S:
        event->accept();
        // Both keys act on release, so the grabs are still held when the release arrives and it
        // too ends here.
        if (down)
            return;
        // Escape always lets go of the pointer and the keyboard, whatever the owner does next.
        releaseGrabs();
        if (didSelectArea) {
            const auto report = didSelectArea;
            // An Area left at its defaults reports that nothing was chosen; S sends it too before
            // asking for the scrolling capture. Members are still read after this call, so the
            // receiver must not delete the overlay directly within it.
            report(Area{});
        }
        if (event->key() == Qt::Key_S && scrollingCaptureClicked)
            scrollingCaptureClicked();
        return;
    case Qt::Key_Space:
        if (!m_isMouseInside) {
            event->ignore();
            return;
        }
        if (m_mode == SelectionMode::none && qv::runsOnWayland()) {
            // A Wayland desktop does not tell a program where other programs' windows are: the
            // overlay stays on the region and says why.
            event->accept();
            if (down) {
                m_notice = QStringLiteral(
                    "Window capture needs an X11 session: a Wayland desktop does not tell "
                    "programs where its windows are. Drag across the window instead.");
                update();
            }
            return;
        }
        if (m_mode == SelectionMode::none) {
            if (!down)
                return;
            // Takes the dimming away, so the window highlight lies on the plain picture.
            m_focusAttached = false;
            m_mode = SelectionMode::window;
            notifySelectionMode();
            update();
            return;
        }
        event->accept();
        if (down) {
            m_spaceDown = true;
            const QPointF pointer = roundedPoint(mapFromGlobal(QPointF(QCursor::pos())));
            // Space held during a drag moves the selection; starting from the pointer keeps it
            // from jumping at the first move.
            m_start = pointer;
            const bool corner = m_resizeAnchor
                && (*m_resizeAnchor == Anchor::topLeft || *m_resizeAnchor == Anchor::topRight
                    || *m_resizeAnchor == Anchor::bottomLeft
                    || *m_resizeAnchor == Anchor::bottomRight);
            // Notes which corner to hold when resizing goes on. The side away from the pointer is
            // taken and not the anchor's opposite, as the drag may have crossed the fixed corner.
            // With a selection from 100,50 to 300,150 and the pointer at 300,150, both values are
            // true and the top left corner will be held.
            if (!m_fixedCornerAfterSpace && corner)
                m_fixedCornerAfterSpace
                    = std::make_pair(pointer.x() >= m_recordingRect.center().x(),
                                     pointer.y() >= m_recordingRect.center().y());
        } else {
            m_spaceDown = false;
            if (m_resizeAnchor) {
                if (m_fixedCornerAfterSpace) {
                    const auto [isLeft, isTop] = *m_fixedCornerAfterSpace;
                    // Read from the rectangle where it has been moved to, so resizing carries on
                    // from the new place.
                    m_start = QPointF(isLeft ? m_recordingRect.left() : m_recordingRect.right(),
                                      isTop ? m_recordingRect.top() : m_recordingRect.bottom());
                } else {
                    m_start = anchorPoint(opposite(*m_resizeAnchor), m_recordingRect);
                }
            }
            m_fixedCornerAfterSpace.reset();
        }
        return;
    default:
        event->ignore();
    }
}

void ScreenOverlay::keyPressEvent(QKeyEvent *event)
{
    handleKey(event, true);
}

void ScreenOverlay::keyReleaseEvent(QKeyEvent *event)
{
    handleKey(event, false);
}

void ScreenOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_mode == SelectionMode::window && m_highlighter) {
        // The controller is moved to the click's own point first, so that the click picks the
        // window there and not the one under the last move.
        m_highlighter->pointerMoved(event->globalPosition());
        m_highlighter->mouseDown();
        return;
    }
    if (m_canDrag)
        press(event->globalPosition());
}

void ScreenOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (m_mode == SelectionMode::window) {
        if (m_highlighter)
            m_highlighter->pointerMoved(event->globalPosition());
        return;
    }
    if (!m_canDrag)
        return;
    if (m_sawMouseDown)
        drag(event->globalPosition());
    else
        showPosition(event->globalPosition());
}

void ScreenOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // A window is picked on the press, so its release must not end the choice a second time.
    if (event->button() != Qt::LeftButton || !m_canDrag || m_mode == SelectionMode::window)
        return;
    if (release())
        finishSelection();
}

void ScreenOverlay::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_isMouseInside = true;
    m_pointerBoxVisible = true;
    update();
}

void ScreenOverlay::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_isMouseInside = false;
    m_pointerBoxVisible = false;
    update();
}

bool ScreenOverlay::instructionsShown() const
{
    return m_instructionsVisible && m_mode == SelectionMode::none;
}

QRectF ScreenOverlay::instructionsRect() const
{
    // 400x120 in the middle: on a 1920x1080 overlay it starts at 760,480.
    return {width() / 2.0 - 200, height() / 2.0 - 60, 400, 120};
}

QRectF ScreenOverlay::pointerBoxRect() const
{
    // The same 16 pixel font as in paintEvent(), or the text would not fit the box measured here.
    QFont font = this->font();
    font.setPixelSize(16);
    const QFontMetricsF fm(font);
    const QSizeF box(fm.horizontalAdvance(m_pointerText) + 30, fm.height() + 20);
    const QRectF bounds(rect());
    const QPointF at = m_pointerBoxAt;
    // Below right of the pointer, or on the side that has room, and never over the
    // instructions: the sides around the pointer are tried in turn, then the panel's edges.
    const qreal right = at.x() + 10;
    const qreal left = at.x() - box.width() - 10;
    const qreal below = at.y() + 10;
    const qreal above = at.y() - box.height() - 10;
    // On a width of 1920, a box 100 wide at a pointer of 1850 would end at 1960, so it goes to the
    // left, at 1740.
    const qreal x = right + box.width() > bounds.right() ? left : right;
    const qreal y = below + box.height() > bounds.bottom() ? above : below;
    QList<QRectF> candidates{{QPointF(x, y), box},
                             {QPointF(x == right ? left : right, y), box},
                             {QPointF(x, y == below ? above : below), box},
                             {QPointF(x == right ? left : right, y == below ? above : below), box}};
    if (!instructionsShown())
        return candidates.first();
    const QRectF panel = instructionsRect();
    const qreal beside = std::clamp(x, bounds.left(), bounds.right() - box.width());
    candidates.append({QPointF(beside, panel.bottom() + 10), box});
    candidates.append({QPointF(beside, panel.top() - box.height() - 10), box});
    for (const QRectF &r : std::as_const(candidates))
        if (bounds.contains(r) && !r.intersects(panel))
            return r;
    // With no place free of the instructions, the first choice is used even if it overlaps them.
    return candidates.first();
}

// A grip is a square of 12 points centred on its anchor point.
QRectF ScreenOverlay::anchorRect(Anchor anchor) const
{
    constexpr qreal grip = 6;
    const QPointF c = anchorPoint(anchor, m_recordingRect);
    return {c.x() - grip, c.y() - grip, 2 * grip, 2 * grip};
}

QPointF ScreenOverlay::anchorPoint(Anchor anchor, const QRectF &r)
{
    switch (anchor) {
    case Anchor::topLeft:
        return r.topLeft();
    case Anchor::top:
        return {r.center().x(), r.top()};
    case Anchor::topRight:
        return r.topRight();
    case Anchor::right:
        return {r.right(), r.center().y()};
    case Anchor::bottomRight:
        return r.bottomRight();
    case Anchor::bottom:
        return {r.center().x(), r.bottom()};
    case Anchor::bottomLeft:
        return r.bottomLeft();
    case Anchor::left:
        break;
    }
    return {r.left(), r.center().y()};
}

ScreenOverlay::Anchor ScreenOverlay::opposite(Anchor anchor)
{
    // Holds only while the eight anchors are declared in order around the rectangle, so that the
    // opposite is four steps on: 6 gives 10 % 8 = 2.
    return static_cast<Anchor>((static_cast<int>(anchor) + 4) % 8);
}

// Work handed over before the first frame waits for it; later work is queued at once. Either way
// it runs from the event loop, not inside this call, and not at all if the overlay is destroyed
// first.
void ScreenOverlay::whenPainted(std::function<void()> work)
{
    if (m_painted)
        QTimer::singleShot(0, this, std::move(work));
    else
        m_afterFirstPaint.push_back(std::move(work));
}

// Paints from the bottom up: picture, dimming, border, window highlight, then the panels and
// labels over them.
void ScreenOverlay::paintEvent(QPaintEvent *)
{
    // Asked before the lines below, which change m_painted and m_groundRows that the answer rests
    // on. Resetting the count means a ground painted ahead serves one frame only.
    const bool groundPainted = groundIsPainted();
    m_groundRows = 0;
    m_groundArea = {};
    if (!m_painted) {
        m_painted = true;
        // Queued: they run once this frame is on the display.
        for (std::function<void()> &work : std::exchange(m_afterFirstPaint, {}))
            QTimer::singleShot(0, this, std::move(work));
    }
    QPainter p(this);
    if (groundPainted) {
        // The grab painted it.
    } else if (!background.isNull()) {
        p.drawImage(QRectF(rect()), background);
    } else {
        p.fillRect(rect(), Qt::black);
    }

    if (m_focusAttached && m_focusOpacity > 0 && !groundPainted)
        p.fillPath(dimmedArea(), QColor::fromRgbF(0, 0, 0, float(m_focusOpacity)));
    if (m_focusAttached && !m_recordingRect.isEmpty() && m_focusOpacity > 0) {
        // White first and black dashes over it, so the border shows on light and dark pictures
        // alike. The half point puts the line just outside the selection: for a left edge at 100
        // it covers 99 to 100, in the ring dimmedArea() leaves clear.
        p.setPen(QPen(Qt::white, 1));
        p.drawRect(m_recordingRect.adjusted(-0.5, -0.5, 0.5, 0.5));
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.drawRect(m_recordingRect.adjusted(-0.5, -0.5, 0.5, 0.5));
    }
    if (m_highlight) {
        p.fillRect(*m_highlight, QColor(0, 114, 255, 38));
        p.setPen(QPen(QColor(0, 114, 255), 3));
        // Half the pen's width inwards, so that the 3 point line stays within the window's
        // rectangle.
        p.drawRect(m_highlight->adjusted(1.5, 1.5, -1.5, -1.5));
    }

    QFont font = p.font();
    font.setPixelSize(16);
    p.setFont(font);
    if (instructionsShown()) {
        const QRectF panel = instructionsRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30, 220));
        p.drawRoundedRect(panel, 12, 12);
        p.setPen(Qt::white);
        drawInstruction(p, panel, panel.top() + 28, QStringLiteral("Drag"),
                        QStringLiteral(" to capture part of your screen."));
        drawInstruction(p, panel, panel.top() + 52, QStringLiteral("Click"),
                        QStringLiteral(" to capture your entire screen."));
        drawInstruction(p, panel, panel.top() + 76, QStringLiteral("Press Space"),
                        QStringLiteral(" to capture any window."));
        drawInstruction(p, panel, panel.top() + 100, QStringLiteral("Press S"),
                        QStringLiteral(" to capture scrolling screen."));
    }
    if (!m_notice.isEmpty()) {
        const QRectF box(width() / 2.0 - 260, 40, 520, 64);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30, 220));
        p.drawRoundedRect(box, 12, 12);
        p.setPen(Qt::white);
        p.drawText(box.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, m_notice);
    }
    if (m_pointerBoxVisible && m_canDrag && !m_pointerText.isEmpty()) {
        const QRectF r = pointerBoxRect();
        const QSizeF box = r.size();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 180));
        p.drawRoundedRect(r, box.height() / 2, box.height() / 2);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, m_pointerText);
    }
    if (!m_countdown.isEmpty()) {
        // Without a selection, as after a plain click, the countdown stands in the middle of the
        // screen.
        const QPointF c
            = m_recordingRect.isEmpty() ? QPointF(rect().center()) : m_recordingRect.center();
        const QRectF box(c.x() - 80, c.y() - 80, 160, 160);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 153));
        p.drawRoundedRect(box, 80, 80);
        QFont big = p.font();
        big.setPixelSize(90);
        p.setFont(big);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, m_countdown);
    }
}
