/*
 * Covers a screen, lets the user draw, move and resize the rectangle to capture, and then marks it
 * while the content beneath scrolls. Mouse events change recordingRect, kept in the overlay's own
 * coordinates, and applySelection refreshes the window and reports to selectionUpdated. setLocked
 * switches from editing to recording: input then passes through, so pointer positions have to come
 * in through handleMouseMoved, which starts and stops auto-scrolling at the rectangle's border.
 * updateShape and paintEvent read the same flags and boxes, so a change to these needs both a new
 * shape and a repaint.
 */
#include "capture/scrolling/scrollingoverlay.h"

#include "platform/input/syntheticinput.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/inputshape.h"
#include "platform/screen/screeninfo.h"
#include "ui/screenhelpers.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace {

constexpr qreal dragThreshold = 5;
constexpr qreal minimumSide = 100;
constexpr qreal handleSize = 8;
constexpr int interval = 300; // ms: scroll steps, message throttle
constexpr int hideDelay = 3000; // ms
const QColor accent(0, 114, 255);

// Rounds halves away from zero on both sides: 2.5 gives 3 and -2.5 gives -3.
qreal roundHalfAway(qreal v)
{
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

QRectF roundedRect(const QPointF &a, const QPointF &b)
{
    const qreal minX = roundHalfAway(std::min(a.x(), b.x()));
    const qreal minY = roundHalfAway(std::min(a.y(), b.y()));
    const qreal maxX = roundHalfAway(std::max(a.x(), b.x()));
    const qreal maxY = roundHalfAway(std::max(a.y(), b.y()));
    return QRectF(minX, minY, std::abs(maxX - minX), std::abs(maxY - minY));
}

qreal sign(qreal v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// The text's size plus 15 px at the left and right and 10 px above and below, centred on the given
// point.
QRectF textBox(const QFontMetricsF &fm, const QString &text, const QPointF &centre)
{
    const QSizeF s(fm.horizontalAdvance(text) + 30, fm.height() + 20);
    return QRectF(centre.x() - s.width() / 2, centre.y() - s.height() / 2, s.width(), s.height());
}

} // namespace

bool ScrollingScreenshotOverlay::Throttler::run(const std::function<void()> &action)
{
    // The clock starts with the throttler: its first run is 0.3 s after creation at the earliest.
    const qint64 now = m_clock.elapsed();
    // A call that comes too early is dropped, not queued. After a run at 1000 ms, one at 1200 is
    // refused and one at 1300 runs.
    if (now - m_last < interval)
        return false;
    if (action)
        action();
    m_last = now;
    return true;
}

// Area and sides are separate limits. On a 1000x1000 screen 120x150 passes both side limits of 110
// but fails with an area of 18000.
bool ScrollingScreenshotOverlay::tooSmallForAutoScroll(const QSizeF &rect, const QSizeF &screen)
{
    return rect.width() * rect.height() < 20000 || rect.width() < 0.11 * screen.width()
        || rect.height() < 0.11 * screen.height();
}

ScrollingScreenshotOverlay::ScrollingScreenshotOverlay(QScreen *screen)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint)
{
    setWindowTitle(QStringLiteral("Scrolling capture"));
    // Under Wayland the overlay is a full-screen window, and a full-screen window may hide
    // everything beneath it (sway does): it shows the desktop's picture while choosing instead.
    m_translucent = !qv::runsOnWayland() && qv::compositorRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt reports moves only while a button is down, and the cursor could not
    // change over the handles.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    if (screen)
        setGeometry(screen->geometry());
    // Only the interval is set here; startAutoScrollTimer starts the timer.
    m_autoScrollTimer.setInterval(interval);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &ScrollingScreenshotOverlay::smoothScroll);
    if (qv::runsOnWayland()) {
        // A Wayland client cannot place a window of its own beside the rectangle: the desktop
        // would put the preview where it likes, possibly inside the rectangle and so into the
        // capture. The capture goes without a live preview there.
        return;
    }
    // A separate top-level window without a parent, so the destructor has to delete it. It takes
    // neither input nor focus, which leaves scrolling and keys to the other windows. Where it is
    // not created, m_preview stays null and its users check for that.
    m_preview = new VerticalExpandingImageView(nullptr);
    m_preview->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                              | Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput
                              | Qt::WindowDoesNotAcceptFocus);
    m_preview->setAttribute(Qt::WA_ShowWithoutActivating);
    m_preview->setWindowTitle(QStringLiteral("Scrolling capture preview"));
}

ScrollingScreenshotOverlay::~ScrollingScreenshotOverlay()
{
    m_autoScrollTimer.stop();
    isAutoScrolling = false;
    delete m_preview.data();
}

void ScrollingScreenshotOverlay::resizeEvent(QResizeEvent *)
{
    // Keeps the size and centres the rectangle again, 26 px above the middle. In a 1920x1080
    // overlay a 400x300 rectangle goes to x 960 - 200 = 760 and y 540 - 150 - 26 = 364.
    if (!recordingRect.isEmpty()) {
        const QRectF b = rect();
        recordingRect.moveTo(b.center().x() - recordingRect.width() / 2,
                             b.center().y() - recordingRect.height() / 2 - 26);
        applySelection();
        if (selectionUpdated)
            selectionUpdated(recordingRect, true);
    }
    updateShape();
}

// Takes only the size of r and centres it as resizeEvent does. Without a rectangle the size is
// ignored, but the selection is still reported.
void ScrollingScreenshotOverlay::setSelectionSize(const QRectF &r)
{
    if (!recordingRect.isEmpty()) {
        const QRectF b = rect();
        recordingRect = QRectF(b.center().x() - r.width() / 2, b.center().y() - r.height() / 2 - 26,
                               r.width(), r.height());
    }
    applySelection();
}

// Common last step after a change of recordingRect: shape, repaint, then the report with false.
// Callers that drag or resize add a second report with true.
void ScrollingScreenshotOverlay::applySelection()
{
    if (!recordingRect.isEmpty())
        m_instructionVisible = false;
    updateShape();
    update();
    if (selectionUpdated)
        selectionUpdated(recordingRect, false);
}

// Moves by the wished distance less whatever would stick out. In a 1000 px wide overlay, a 100 px
// wide rectangle at x 850 moved by 80 would end at 1030, so dx drops to 50 and it stops at 900.
void ScrollingScreenshotOverlay::moveSelection(qreal dx, qreal dy)
{
    const QRectF bounds(rect());
    QRectF moved = recordingRect.translated(dx, dy);
    if (!bounds.contains(moved)) {
        if (bounds.left() > moved.left())
            dx += bounds.left() - moved.left();
        if (bounds.right() < moved.right())
            dx -= moved.right() - bounds.right();
        if (bounds.top() > moved.top())
            dy += bounds.top() - moved.top();
        if (bounds.bottom() < moved.bottom())
            dy -= moved.bottom() - bounds.bottom();
        moved = recordingRect.translated(dx, dy);
    }
    recordingRect = moved;
    applySelection();
    if (selectionUpdated)
        selectionUpdated(recordingRect, true);
}

QString ScrollingScreenshotOverlay::dimensionText() const
{
    return QStringLiteral("%1x%2")
        .arg(static_cast<qint64>(recordingRect.width()))
        .arg(static_cast<qint64>(recordingRect.height()));
}

// For use after isActive has changed: the outline in the mask and the hole in the dimming both
// depend on it.
void ScrollingScreenshotOverlay::applyActiveState()
{
    updateShape();
    update();
}

void ScrollingScreenshotOverlay::updateAutoScrollState()
{
    // A rectangle that is too small switches auto-scroll off again here, so callers must read
    // isAutoScrolling afterwards instead of assuming that their setting held.
    if (screen() && isAutoScrolling
        && tooSmallForAutoScroll(recordingRect.size(), QSizeF(screen()->geometry().size()))) {
        shownWarning = true;
        m_warningVisible = true;
        hideMessagesLater();
        isAutoScrolling = false;
    }
    // Once the warning has been shown, the hint is left as it is. The scroll timer is not touched
    // by this method.
    if (!shownWarning) {
        m_hintText = autoScrollMessage;
        m_hintVisible = isAutoScrolling;
    }
    updateShape();
    update();
}

void ScrollingScreenshotOverlay::handleMouseMoved(const QPoint &globalPosition)
{
    // The position is global, as the pointer may be over another program's window or another
    // screen.
    isMouseInside = geometry().contains(globalPosition);
    if (!isMouseInside)
        return;
    const QPointF p = mapFromGlobal(QPointF(globalPosition));
    const bool inside = !recordingRect.isEmpty() && recordingRect.contains(p);
    const bool changed = inside != isMouseInsideRecordRect;
    isMouseInsideRecordRect = inside;
    // Acts only when the pointer crosses the rectangle's border. Restarting the timer on each move
    // inside would keep putting off its next step.
    if (changed) {
        if (!inside) {
            // Scrolling stops when the pointer leaves, so the hint comes back to tell why, unless
            // the warning has been shown.
            if (isAutoScrolling)
                m_hintVisible = !shownWarning;
            m_autoScrollTimer.stop();
        } else if (isAutoScrolling) {
            startAutoScrollTimer();
            m_hintVisible = false;
        }
        updateShape();
        update();
    }
    if (!m_locked)
        chooseCursor(p);
}

// The timer's first timeout comes only after 300 ms, so one step is sent at once. The throttler
// drops this extra step if the last such step is under 300 ms old, so quick crossings of the
// border do not pile up steps.
void ScrollingScreenshotOverlay::startAutoScrollTimer()
{
    m_autoScrollTimer.start();
    m_autoScrollThrottler.run([this] { smoothScroll(); });
}

void ScrollingScreenshotOverlay::stopAutoScrollTimer()
{
    m_autoScrollTimer.stop();
}

void ScrollingScreenshotOverlay::smoothScroll()
{
    // Counts only the steps that were really posted.
    if (qv::postScrollWheel(scrollSpeed))
        ++m_postedSteps;
}

void ScrollingScreenshotOverlay::showMessage()
{
    // With no message type, only the hiding of what is on screen is scheduled.
    if (!messageType) {
        hideMessagesLater();
        return;
    }
    switch (*messageType) {
    // Both messages are held back during auto-scroll, as they concern scrolling by hand. They
    // share a throttler, so a second message of either kind within 300 ms is dropped.
    case AutoScrollMessageType::showWarning:
        m_messageThrottler.run([this] {
            if (!isAutoScrolling) {
                m_hintVisible = false;
                m_warningVisible = true;
                hideMessagesLater();
            }
        });
        break;
    case AutoScrollMessageType::scrollGently:
        m_messageThrottler.run([this] {
            if (!isAutoScrolling) {
                m_hintText = QStringLiteral("Please slow down");
                m_hintVisible = true;
                hideMessagesLater();
            }
        });
        break;
    default:
        return;
    }
    updateShape();
    update();
}

// Clears both flags after 3 s, whichever message was shown. The shape is updated along with the
// repaint, because without a compositor the box is part of the window's mask.
void ScrollingScreenshotOverlay::hideMessagesLater()
{
    QPointer<ScrollingScreenshotOverlay> self(this);
    QTimer::singleShot(hideDelay, this, [self] {
        if (!self)
            return;
        self->m_hintVisible = false;
        self->updateShape();
        self->update();
    });
    QTimer::singleShot(hideDelay, this, [self] {
        if (!self)
            return;
        self->m_warningVisible = false;
        self->updateShape();
        self->update();
    });
}

QString ScrollingScreenshotOverlay::handScrollingText()
{
    return QStringLiteral("Scroll by hand: a Wayland desktop lets no program scroll another "
                          "program's window");
}

// Sets the text shown before a rectangle exists. Outside a running capture the preview is hidden
// as well, so an earlier picture does not stay on screen.
void ScrollingScreenshotOverlay::showScrollingLabels()
{
    if (!isScrollingCapture)
        setPreviewHidden(true);
    m_instructionText = qv::runsOnWayland()
        ? QStringLiteral("Drag to capture the scrolling part of the screen, then scroll it by hand")
        : QStringLiteral("Drag to capture the scrolling part of the screen");
    update();
}

// Afterwards the overlay reports nothing more, and whatever the callbacks had captured is
// released. Each use tests its callback first, so later events stay harmless.
void ScrollingScreenshotOverlay::releaseCallbacks()
{
    selectionUpdated = nullptr;
    isDragging = nullptr;
    didClick = nullptr;
    keyHandler = nullptr;
}

void ScrollingScreenshotOverlay::setScrollingCapture(const QImage &preview)
{
    m_scrollingCapture = preview;
    // A null image is only remembered: the preview window keeps its last picture, but
    // setPreviewHidden(false) will not show it again.
    if (preview.isNull() || !m_preview)
        return;
    m_preview->setImage(preview);
    // The preview is a window of its own and needs global coordinates. With the overlay at (1920,
    // 0), a rectangle at (100, 200) is passed as (2020, 200).
    m_preview->updatePreviewFrame(recordingRect.translated(geometry().topLeft()));
    if (!hideScrollingCapture && isVisible())
        m_preview->show();
}

// The wish is stored even without a preview picture, and setScrollingCapture respects it when one
// arrives.
void ScrollingScreenshotOverlay::setPreviewHidden(bool hidden)
{
    hideScrollingCapture = hidden;
    if (!m_preview)
        return;
    if (hidden)
        m_preview->hide();
    else if (!m_scrollingCapture.isNull() && isVisible())
        m_preview->show();
}

void ScrollingScreenshotOverlay::setLocked(bool locked)
{
    m_locked = locked;
    canDrag = !locked;
    drawAnchors = !locked;
    // While recording the user's own scrolling reaches the program beneath. Under X11 an empty
    // input shape lets the pointer through while the overlay keeps its keyboard focus and its
    // key events (Escape asks to discard): Qt's input pass-through flag would also drop the
    // window's interest in key events, and the keys would go nowhere.
    if (QWindow *w = windowHandle()) {
        if (!qv::runsOnWayland()) {
            if (locked)
                qv::setInputShape(w, QRegion());
            else
                qv::clearInputShape(w);
        } else {
            // Under Wayland the Qt flag does this job; unlocking clears it, and the overlay takes
            // the mouse again.
            w->setFlag(Qt::WindowTransparentForInput, locked);
        }
    }
    // Has to follow the change of m_locked, which decides whether a mask is used at all.
    updateShape();
    update();
}

// ---- Boxes --------------------------------------------------------------------------------------

QRectF ScrollingScreenshotOverlay::hintBoxRect() const
{
    // The same 16 pt as in paintEvent; with another size the text would no longer fit the measured
    // box.
    QFont f = font();
    f.setPointSizeF(16);
    const QFontMetricsF fm(f);
    QPointF centre = recordingRect.center();
    if (m_locked) {
        // Outside the rectangle while recording: whatever lies inside it is captured.
        const qreal h = fm.height() + 20;
        // Above the rectangle if there is room, else below. With h 44 and the top at 200 the
        // centre is 200 - 22 - 8 = 170, leaving a gap of 8 px. With the top at 60 it would be 30,
        // less than 44, so the box goes below, starting 56 px under the rectangle.
        centre.setY(recordingRect.top() - h / 2 - 8 >= h ? recordingRect.top() - h / 2 - 8
                                                         : recordingRect.bottom() + h / 2 + 56);
    }
    return textBox(fm, m_hintText, centre);
}

QRectF ScrollingScreenshotOverlay::warningRect() const
{
    const QSizeF s(380, 70);
    QPointF centre = recordingRect.center();
    // The same choice as in hintBoxRect with a fixed height of 70: above from a top of 113 on,
    // since 113 - 35 - 8 = 70.
    if (m_locked)
        centre.setY(recordingRect.top() - s.height() / 2 - 8 >= s.height()
                        ? recordingRect.top() - s.height() / 2 - 8
                        : recordingRect.bottom() + s.height() / 2 + 56);
    return QRectF(centre.x() - s.width() / 2, centre.y() - s.height() / 2, s.width(), s.height());
}

// Sits inside the rectangle, which is harmless because the size is shown only during a drag, not
// while recording.
QRectF ScrollingScreenshotOverlay::dimensionRect() const
{
    QFont f = font();
    f.setPointSizeF(16);
    return textBox(QFontMetricsF(f), dimensionText(), recordingRect.center());
}

QRectF ScrollingScreenshotOverlay::instructionRect() const
{
    QFont f = font();
    f.setPointSizeF(16);
    return textBox(QFontMetricsF(f), m_instructionText, QRectF(rect()).center());
}

void ScrollingScreenshotOverlay::updateShape()
{
    // A mask is needed only while recording without translucency. While choosing, the whole window
    // has to stay visible and take the mouse.
    if (m_translucent || !m_locked) {
        clearMask();
        return;
    }
    // Nothing composites: only the outline and the boxes are part of the window, the content
    // under the rectangle shows live.
    QRegion region;
    if (isActive && !recordingRect.isEmpty()) {
        // 3 px hold the whole outline: paintEvent draws a 2 px pen 1.5 px outside the edge, which
        // covers 0.5 to 2.5 px.
        const QRect outer = recordingRect.adjusted(-3, -3, 3, 3).toAlignedRect();
        region += QRegion(outer).subtracted(QRegion(recordingRect.toAlignedRect()));
    }
    if (m_hintVisible)
        region += hintBoxRect().toAlignedRect();
    if (m_warningVisible)
        region += warningRect().toAlignedRect();
    // Qt treats an empty mask as no mask, which would make the whole opaque window cover the
    // screen. One pixel in the corner avoids that.
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1);
    setMask(region);
}

void ScrollingScreenshotOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all = rect();
    const bool cut = isActive && !recordingRect.isEmpty();
    // The dimming belongs to a translucent window or to choosing. An opaque window draws the
    // desktop's picture beneath it, and once locked it paints only the outline and the boxes.
    if (m_translucent || !m_locked) {
        if (!m_translucent && !background.isNull())
            p.drawImage(all, background);
        // With an active rectangle it is cut out of the dimming, so its content keeps its true
        // colours; otherwise everything is dimmed.
        QPainterPath dim;
        dim.addRect(all);
        if (cut) {
            QPainterPath hole;
            hole.addRect(recordingRect);
            dim = dim.subtracted(hole);
        }
        p.fillPath(dim, QColor(0, 0, 0, int(0.45 * 255)));
    }
    if (cut) {
        // Nothing of the overlay is ever drawn inside the rectangle: whatever is there is
        // captured (X11 cannot leave our own window out of the grab).
        p.save();
        p.setClipRegion(QRegion(rect()).subtracted(QRegion(recordingRect.toAlignedRect())));
        p.setPen(QPen(accent, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(recordingRect.adjusted(-1.5, -1.5, 1.5, 1.5));
        if (drawAnchors) {
            p.setBrush(Qt::white);
            // The clip leaves only the outer part of each handle visible. The circles have a
            // radius of 8 / 2 + 1 = 5 px, while anchorAt accepts 8 px in each direction, so they
            // are easier to hit than they look.
            for (Anchor a :
                 {Anchor::topLeft, Anchor::top, Anchor::topRight, Anchor::right,
                  Anchor::bottomRight, Anchor::bottom, Anchor::bottomLeft, Anchor::left}) {
                const QPointF c = anchorPoint(a, recordingRect);
                p.drawEllipse(c, handleSize / 2 + 1, handleSize / 2 + 1);
            }
        }
        p.restore();
    }
    QFont f = font();
    f.setPointSizeF(16);
    p.setFont(f);
    const auto box = [&p](const QRectF &r, const QString &text, const QColor &fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, 8, 8);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, text);
    };
    // The instruction shows only while there is no rectangle; the other boxes take their place
    // from the rectangle and need one.
    if (m_instructionVisible && recordingRect.isEmpty())
        box(instructionRect(), m_instructionText, QColor(30, 30, 30, 230));
    if (m_dimensionVisible && !recordingRect.isEmpty())
        box(dimensionRect(), dimensionText(), QColor(30, 30, 30, 200));
    if (m_hintVisible && !recordingRect.isEmpty())
        box(hintBoxRect(), m_hintText, QColor(30, 30, 30, 220));
    if (m_warningVisible && !recordingRect.isEmpty())
        box(warningRect(),
            QStringLiteral("Capture lost track. Make the area larger and scroll slowly downwards."),
            QColor(200, 120, 0, 235));
}

// ---- Editing the rectangle ----------------------------------------------------------------------

QPointF ScrollingScreenshotOverlay::anchorPoint(Anchor anchor, const QRectF &r)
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
        return {r.left(), r.center().y()};
    case Anchor::none:
        break;
    }
    return r.center();
}

// The point that stays fixed while the given handle is dragged: mousePressEvent makes it the start
// of the new rectangle.
ScrollingScreenshotOverlay::Anchor ScrollingScreenshotOverlay::opposite(Anchor anchor)
{
    switch (anchor) {
    case Anchor::topLeft:
        return Anchor::bottomRight;
    case Anchor::top:
        return Anchor::bottom;
    case Anchor::topRight:
        return Anchor::bottomLeft;
    case Anchor::right:
        return Anchor::left;
    case Anchor::bottomRight:
        return Anchor::topLeft;
    case Anchor::bottom:
        return Anchor::top;
    case Anchor::bottomLeft:
        return Anchor::topRight;
    case Anchor::left:
        return Anchor::right;
    case Anchor::none:
        break;
    }
    return Anchor::none;
}

ScrollingScreenshotOverlay::Anchor ScrollingScreenshotOverlay::anchorAt(const QPointF &p) const
{
    // Handles that are not drawn cannot be grabbed either.
    if (recordingRect.isEmpty() || !drawAnchors)
        return Anchor::none;
    // Corners are tested before edges, so a corner wins where the areas of two handles overlap on
    // a small rectangle.
    for (Anchor a : {Anchor::topLeft, Anchor::topRight, Anchor::bottomRight, Anchor::bottomLeft,
                     Anchor::top, Anchor::right, Anchor::bottom, Anchor::left}) {
        const QPointF c = anchorPoint(a, recordingRect);
        if (std::abs(c.x() - p.x()) <= handleSize && std::abs(c.y() - p.y()) <= handleSize)
            return a;
    }
    return Anchor::none;
}

void ScrollingScreenshotOverlay::chooseCursor(const QPointF &p)
{
    // During a press the grabbed handle counts, not the one under the pointer, so the cursor stays
    // the same when the pointer runs ahead of the rectangle.
    const Anchor a = m_pressed ? m_resizeAnchor : anchorAt(p);
    switch (a) {
    case Anchor::topLeft:
    case Anchor::bottomRight:
        setCursor(Qt::SizeFDiagCursor);
        return;
    case Anchor::topRight:
    case Anchor::bottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        return;
    case Anchor::top:
    case Anchor::bottom:
        setCursor(Qt::SizeVerCursor);
        return;
    case Anchor::left:
    case Anchor::right:
        setCursor(Qt::SizeHorCursor);
        return;
    case Anchor::none:
        break;
    }
    setCursor(!recordingRect.isEmpty() && recordingRect.contains(p) ? Qt::OpenHandCursor
                                                                    : Qt::CrossCursor);
}

void ScrollingScreenshotOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!canDrag || event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_didDrag = false;
    m_start = event->position();
    // The margin makes the outer half of the handles part of the rectangle; without it a press
    // there would begin a new one.
    const QRectF grabArea
        = recordingRect.adjusted(-handleSize, -handleSize, handleSize, handleSize);
    if (!recordingRect.isEmpty() && grabArea.contains(m_start)) {
        const Anchor a = anchorAt(m_start);
        m_resizeAnchor = a;
        // Resizing is drawing anew from the opposite point. For a rectangle from (100, 100) to
        // (300, 200), a press on its bottom right handle sets m_start to (100, 100). Without a
        // handle m_start stays at the pointer, and the drag moves the rectangle.
        if (a != Anchor::none)
            m_start = anchorPoint(opposite(a), recordingRect);
    } else {
        // A press outside begins a new rectangle at the pointer, handled like a pull on its bottom
        // right corner.
        m_resizeAnchor = Anchor::bottomRight;
    }
}

void ScrollingScreenshotOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !canDrag) {
        chooseCursor(event->position());
        return;
    }
    QPointF location(std::floor(event->position().x()), std::floor(event->position().y()));
    // Movement under 5 px on both axes still counts as a click. Once m_didDrag is set the limit no
    // longer applies, so the rectangle can be made small again within the same drag.
    if (!m_didDrag && std::abs(location.x() - m_start.x()) < dragThreshold
        && std::abs(location.y() - m_start.y()) < dragThreshold)
        return;
    m_didDrag = true;
    if (isDragging)
        isDragging(true);
    m_instructionVisible = false;
    m_dimensionVisible = true;
    if (m_resizeAnchor == Anchor::none) {
        // m_start follows the pointer, so each step adds only the distance since the last accepted
        // one. moveSelection reports the change itself, hence the return.
        if (recordingRect.contains(location)) {
            moveSelection(location.x() - m_start.x(), location.y() - m_start.y());
            m_start = location;
        }
        return;
    }
    const QRectF bounds(rect());
    location.setX(std::clamp(location.x(), 0.0, bounds.right()));
    location.setY(std::clamp(location.y(), 0.0, bounds.bottom()));
    // An edge handle moves one side only.
    if (m_resizeAnchor == Anchor::top || m_resizeAnchor == Anchor::bottom) {
        // The start and the pointer take the rectangle's own left and right edges, so the width
        // stays and only the height follows the pointer.
        m_start.setX(recordingRect.left());
        location.setX(recordingRect.right());
    } else if (m_resizeAnchor == Anchor::left || m_resizeAnchor == Anchor::right) {
        m_start.setY(recordingRect.top());
        location.setY(recordingRect.bottom());
    }
    // The corners may come in any order, so dragging past the fixed side turns the rectangle over
    // instead of giving a negative size.
    QRectF r = roundedRect(m_start, location);
    // A fixed ratio has priority; Shift asks for a square only when none is set.
    std::optional<qreal> ratio = aspectRatio;
    if (!ratio && (event->modifiers() & Qt::ShiftModifier))
        ratio = 1.0;
    if (ratio && *ratio > 0) {
        qreal w = r.width();
        qreal h = r.height();
        // The side that is too short grows, the other stays. With ratio 1, a drag from (100, 100)
        // to (300, 220) gives 200x120; 200 / 120 is above 1, so the height becomes 200 and the end
        // (300, 300).
        if (h > 0 && w / h > *ratio)
            h = w / *ratio;
        else if (h > 0 && w / h < *ratio)
            w = *ratio * h;
        else if (h == 0)
            h = w / *ratio;
        // The signs keep the rectangle growing towards the pointer, also when dragging up or to
        // the left.
        const QPointF end(m_start.x() + w * sign(location.x() - m_start.x()),
                          m_start.y() + h * sign(location.y() - m_start.y()));
        r = roundedRect(m_start, end);
    }
    recordingRect = r;
    applySelection();
    if (selectionUpdated)
        selectionUpdated(recordingRect, true);
}

void ScrollingScreenshotOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    // A press without a drag counts as a click only while there is no rectangle; an existing one
    // is kept.
    if (!m_didDrag && recordingRect.isEmpty()) {
        if (didClick)
            didClick();
        return;
    }
    m_didDrag = false;
    // A flat drag, such as 200x0, counts as empty but still has a width, so it is brought up to
    // the minimum as well.
    if (!recordingRect.isEmpty() || recordingRect.width() > 0 || recordingRect.height() > 0) {
        const QRectF bounds(rect());
        if (recordingRect.width() < minimumSide) {
            // Moves the left edge back when 100 px would not fit. In a 1920 px wide overlay, a
            // left edge at 1880 becomes 1820. setX leaves the right edge in place and so changes
            // the width, which is why setWidth has to come after it.
            recordingRect.setX(std::min(recordingRect.left(), bounds.right() - minimumSide));
            recordingRect.setWidth(minimumSide);
        }
        if (recordingRect.height() < minimumSide) {
            recordingRect.setY(std::min(recordingRect.top(), bounds.bottom() - minimumSide));
            recordingRect.setHeight(minimumSide);
        }
        applySelection();
    }
    // The drag state is cleared before the last reports, so the callbacks find the overlay at
    // rest: first the final rectangle, then the end of the drag.
    m_dimensionVisible = false;
    m_resizeAnchor = Anchor::none;
    m_start = QPointF();
    chooseCursor(event->position());
    update();
    if (selectionUpdated)
        selectionUpdated(recordingRect, false);
    if (isDragging)
        isDragging(false);
}

void ScrollingScreenshotOverlay::keyPressEvent(QKeyEvent *event)
{
    // The handler sees each key first and returns true for one it has used up; other keys get Qt's
    // normal treatment.
    if (keyHandler && keyHandler(event))
        return;
    QWidget::keyPressEvent(event);
}
