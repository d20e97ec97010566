/*
 * Covers one screen with a view in which the user drags out a rectangle, counts down over it, then
 * hides itself and has that part of the screen grabbed. Control runs from present() through
 * press(), drag() and release() to a one-second timer, whose last tick() starts runCapture(). The
 * flags m_pressed and m_released decide which input still counts and what paintEvent() draws.
 * Escape, a drag that is too small and a finished grab meet in report(), which passes on one
 * result at most. The rectangle stays in the view's own points until the grab turns it into global
 * coordinates and then pixels.
 */
#include "capture/timedscreenshotview.h"

#include "platform/screen/displaysession.h"
#include "platform/screen/portalscreenshot.h"
#include "platform/screen/screengrabber.h"
#include "ui/cursors.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// How long the programs beneath get to draw the part the view covered before the grab.
constexpr int redrawMs = 150;

// The dimming over the screen while the view waits for the drag, as the screenshot overlay's.
constexpr float kDimAlpha = 0.45f;

// Rounds both values to whole numbers and puts them on two lines, so 400 and 299.6 read "400"
// above "300".
QString coordinates(qreal a, qreal b)
{
    return QStringLiteral("%1\n%2").arg(std::round(a), 0, 'f', 0).arg(std::round(b), 0, 'f', 0);
}

} // namespace

// The grab is a replaceable function that starts out as captureScreenRegion(). The window bypasses
// the X11 window manager, so it cannot count on being given the keyboard focus; present()
// therefore activates it and takes the grabs.
TimedScreenshotView::TimedScreenshotView(QScreen *screen)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::X11BypassWindowManagerHint)
    , capture(&TimedScreenshotView::captureScreenRegion)
    , m_screen(screen)
{
    setWindowTitle(QStringLiteral("Timed screenshot"));
    if (qv::runsOnWayland()) {
        // A Wayland window's mask only shapes where input goes: the countdown leaves the live
        // screen visible through a see-through window instead.
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    setAttribute(Qt::WA_NoSystemBackground);
    // Without tracking, moves with no button held would not arrive and the coordinates could not
    // follow the pointer before the press.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(qv::cursors::screenshotSelection());
    if (screen)
        setGeometry(screen->geometry());
}

TimedScreenshotView::~TimedScreenshotView()
{
    releaseGrabs();
}

QString TimedScreenshotView::instructionsText()
{
    return QStringLiteral("Drag to choose the part of the screen to capture in 5 seconds.\n"
                          "Press Esc to cancel.");
}

// The test of m_pressed is needed because a fresh press leaves a rectangle of zero size, which
// still counts as null.
bool TimedScreenshotView::instructionsShown() const
{
    return !m_pressed && !m_released && m_square.isNull();
}

// Measures the text at 16 pixels, the size paintEvent() draws it with; change both together or the
// text no longer fits its panel. The margins are 24 points left and right and 16 above and below,
// so a text of 400x40 gets a panel of 448x72.
QRectF TimedScreenshotView::instructionsRect() const
{
    QFont font = this->font();
    font.setPixelSize(16);
    const QSizeF text = QFontMetricsF(font).size(0, instructionsText());
    const QSizeF box(text.width() + 48, text.height() + 32);
    return {QPointF(width() / 2.0 - box.width() / 2, height() / 2.0 - box.height() / 2), box};
}

// Rounds position and size separately, then adds the screen's origin. On a screen starting at
// 1920,0 a square at 10.5,20.4 of size 100.5x50.2 becomes 1931,20 with size 101x50.
QRect TimedScreenshotView::captureRectangle(const QRectF &square, const QRect &screenGeometry)
{
    // std::round rounds halves away from zero.
    const auto whole = [](qreal v) { return static_cast<int>(std::round(v)); };
    return {screenGeometry.x() + whole(square.x()), screenGeometry.y() + whole(square.y()),
            whole(square.width()), whole(square.height())};
}

void TimedScreenshotView::present()
{
    if (m_screen)
        setGeometry(m_screen->geometry());
    if (qv::runsOnWayland()) {
        // A Wayland client cannot place its windows; a full-screen window on the chosen output
        // is how it covers one screen.
        if (m_screen) {
            // windowHandle() is null until the native window exists, and the screen has to be set
            // before the window goes full screen.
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
}

// Takes the grabs when the view is shown by a way other than present().
void TimedScreenshotView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_grab.isHeld())
        takeGrabs();
}

// Does nothing once the drag has ended, so showing the view again cannot take the input back from
// the programs beneath during the countdown.
void TimedScreenshotView::takeGrabs()
{
    if (!m_released && isVisible())
        m_grab.take();
}

void TimedScreenshotView::releaseGrabs()
{
    m_grab.release();
}

void TimedScreenshotView::showCoordinates(qreal a, qreal b, const QPointF &at)
{
    // In the screen's pixels, as the picture will be and as the screenshot overlay shows them:
    // at a scale of 2 a drag of 200x150 points is a picture of 400x300.
    const qreal k = m_screen ? m_screen->devicePixelRatio() : devicePixelRatioF();
    m_coordinatesText = coordinates(a * k, b * k);
    m_coordinatesFrame = QRectF(at.x() + 10, at.y() + 2, 100, 50);
    update();
}

// Before the press the label shows the pointer's position; from the press on it shows the
// rectangle's size.
void TimedScreenshotView::moved(const QPointF &at)
{
    showCoordinates(at.x(), at.y(), at);
    setCursor(qv::cursors::screenshotSelection());
}

void TimedScreenshotView::press(const QPointF &at)
{
    if (m_released)
        return;
    m_pressed = true;
    // Keeps the fixed corner from lying left of or above the view.
    m_start = QPointF(std::max<qreal>(0, at.x()), std::max<qreal>(0, at.y()));
    m_square = QRectF(m_start, QSizeF(0, 0));
    if (started)
        started(screenId);
    m_coordinatesVisible = true;
    showCoordinates(m_square.width(), m_square.height(), m_start);
}

void TimedScreenshotView::drag(const QPointF &to)
{
    if (!m_pressed || m_released)
        return;
    // The pointer may leave the view during a drag, so the moving corner is held to its edges.
    // normalized() allows dragging in any direction: from 300,200 to 100,50 gives a rectangle at
    // 100,50 of size 200x150.
    const QPointF q(std::clamp<qreal>(to.x(), 0, width()), std::clamp<qreal>(to.y(), 0, height()));
    m_square = QRectF(m_start, q).normalized();
    m_coordinatesVisible = true;
    showCoordinates(m_square.width(), m_square.height(), q);
}

void TimedScreenshotView::release()
{
    if (!m_pressed || m_released)
        return;
    // Set before the grabs are released, since takeGrabs() relies on it to leave them alone from
    // here on.
    m_released = true;
    letPointerThrough();
    // Both sides must be longer than 10 points: a plain click or a drag of 10x200 cancels, while
    // 11x11 starts the countdown.
    if (m_square.width() <= 10 || m_square.height() <= 10) {
        cancel();
        return;
    }
    m_digitVisible = true;
    m_coordinatesVisible = false;
    setCursor(Qt::ArrowCursor);
    // Only the countdown and the rectangle's outline stay on screen: the rest shows the live
    // screen, which is what is captured.
    QRegion keep(timerContainerRect().toAlignedRect(), QRegion::Ellipse);
    const QRect outline = m_square.toAlignedRect().adjusted(-1, -1, 1, 1);
    // Cuts a ring two pixels wide around the rectangle's edge. For a square at 100,100 of size
    // 200x150 the outer rectangle is 99,99 with 202x152 and the inner one 101,101 with 198x148,
    // which leaves room for the line paintEvent() draws just inside the edge.
    keep += QRegion(outline).subtracted(QRegion(outline.adjusted(2, 2, -2, -2)));
    setMask(keep);
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &TimedScreenshotView::tick);
    m_timer->start();
    update();
}

// The attribute stops Qt from delivering mouse events to this widget; the window flag asks the
// window system to pass input on to whatever lies beneath.
void TimedScreenshotView::letPointerThrough()
{
    releaseGrabs();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (QWindow *w = windowHandle())
        w->setFlag(Qt::WindowTransparentForInput, true);
}

// Counting from 5, for example, the first four ticks show 4, 3, 2 and 1, and the fifth captures.
void TimedScreenshotView::tick()
{
    --m_counter;
    if (m_counter >= 1) {
        update();
        return;
    }
    m_digitVisible = false;
    if (m_timer) {
        m_timer->stop();
        // The timer is still emitting the signal that led here, so it is deleted later rather than
        // at once.
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    runCapture();
}

void TimedScreenshotView::runCapture()
{
    // The view must be off the screen before the grab, or its own outline and countdown could end
    // up in the picture.
    const QRect rect
        = captureRectangle(m_square, m_screen ? m_screen->geometry() : QRect(QPoint(0, 0), size()));
    hide();
    setWindowOpacity(0);
    if (!capture) {
        report(std::nullopt);
        return;
    }
    // The answer comes after a delay, when the view may already have been destroyed.
    QPointer<TimedScreenshotView> self(this);
    capture(rect, m_screen, [self](std::optional<QImage> image, const QString &failure) {
        if (self)
            self->report(std::move(image), failure);
    });
}

void TimedScreenshotView::cancel()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_digitVisible = false;
    releaseGrabs();
    hide();
    report(std::nullopt);
}

// Only the first result counts: a grab that ends after a cancel is dropped. The failure text is
// stored before the callback runs, so it can be read from there.
void TimedScreenshotView::report(std::optional<QImage> image, const QString &failure)
{
    if (m_reported)
        return;
    m_reported = true;
    m_failure = failure;
    if (finished) {
        // Calls a copy, so the function stays alive even if the callback replaces `finished` or
        // deletes the view.
        const auto done = finished;
        done(screenId, std::move(image));
    }
}

// Static and timed on the application object, so a grab under way does not depend on the view. The
// screen is held weakly because it can be unplugged during the wait; the scale then falls back to
// 1.
void TimedScreenshotView::captureScreenRegion(const QRect &global, QScreen *screen, Done done)
{
    QPointer<QScreen> on(screen);
    if (qv::runsOnWayland()) {
        // Other programs' pixels come from the desktop's Screenshot portal, asked once the view
        // is gone.
        QTimer::singleShot(redrawMs, qApp, [global, on, done = std::move(done)] {
            // There are three outcomes: an image, a cancel by the user with neither image nor
            // text, or an error text.
            qv::takePortalScreenshot([global, on, done](const qv::PortalScreenshotResult &result) {
                const QImage image = qv::desktopPictureArea(result.image, global,
                                                            on ? on->devicePixelRatio() : 1.0);
                if (!image.isNull())
                    done(image, {});
                else if (result.cancelled)
                    done(std::nullopt, {});
                else
                    done(std::nullopt,
                         result.error.isEmpty()
                             ? QStringLiteral("The screen under the selection went away.")
                             : result.error);
            });
        });
        return;
    }
    QTimer::singleShot(redrawMs, qApp, [global, on, done = std::move(done)] {
        static qv::ScreenGrabber grabber; // main thread only
        const qreal k = on ? on->devicePixelRatio() : 1.0;
        const QRect native(qRound(global.x() * k), qRound(global.y() * k),
                           qRound(global.width() * k), qRound(global.height() * k));
        QImage image = grabber.grab(native);
        if (image.isNull()) {
            done(std::nullopt, QStringLiteral("The screen could not be read."));
            return;
        }
        // Records the scale in the image, so 400x300 pixels at a scale of 2 still measure 200x150
        // points.
        image.setDevicePixelRatio(k);
        done(image, {});
    });
}

// The 160-point box is centred on the rectangle and may reach beyond a small one. release() masks
// it as an ellipse and paintEvent() rounds its corners by 80, half its side, so both give the same
// circle.
QRectF TimedScreenshotView::timerContainerRect() const
{
    const QPointF c = m_square.center();
    return {c.x() - 80, c.y() - 80, 160, 160};
}

void TimedScreenshotView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_released && testAttribute(Qt::WA_TranslucentBackground)) {
        // Source mode replaces the pixels instead of blending; drawing transparent over the
        // earlier dimming would otherwise change nothing.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (!background.isNull()) {
        p.drawImage(QRectF(rect()), background);
    } else {
        // Qt does not clear the background of this window, so every pixel has to be painted even
        // without a picture.
        p.fillRect(rect(), Qt::black);
    }
    if (!m_released) {
        // Waiting for the drag: the screen dimmed as the other capture overlays dim it, the
        // rectangle being dragged left clear.
        QPainterPath dim;
        dim.addRect(QRectF(rect()));
        if (!m_square.isNull()) {
            QPainterPath clear;
            clear.addRect(m_square);
            dim = dim.subtracted(clear);
        }
        p.fillPath(dim, QColor::fromRgbF(0, 0, 0, kDimAlpha));
    }
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_square.isNull()) {
        if (m_released)
            p.fillRect(m_square, QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.24f));
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(Qt::NoBrush);
        // The half-point inset puts a line one point wide on whole pixels, inside the rectangle.
        p.drawRect(m_square.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (instructionsShown()) {
        const QRectF panel = instructionsRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 30, 220));
        p.drawRoundedRect(panel, 12, 12);
        QFont font = p.font();
        font.setPixelSize(16);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(panel, Qt::AlignCenter, instructionsText());
    }
    if (m_digitVisible) {
        const QRectF container = timerContainerRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.6f));
        p.drawRoundedRect(container, 80, 80);
        QFont big = p.font();
        big.setPixelSize(90);
        p.setFont(big);
        p.setPen(Qt::white);
        p.drawText(container.translated(0, -10), Qt::AlignCenter, QString::number(m_counter));
    }
    if (m_coordinatesVisible && !m_coordinatesText.isEmpty()) {
        QFont small = p.font();
        small.setPixelSize(12);
        p.setFont(small);
        const int flags = Qt::AlignLeft | Qt::AlignTop;
        p.setPen(Qt::white);
        // A white copy one point down and right lies under the black text, which keeps it readable
        // on dark and light content.
        p.drawText(m_coordinatesFrame.translated(1, 1), flags, m_coordinatesText);
        p.setPen(Qt::black);
        p.drawText(m_coordinatesFrame, flags, m_coordinatesText);
    }
}

void TimedScreenshotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        press(event->position());
}

void TimedScreenshotView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_released)
        return;
    if (m_pressed)
        drag(event->position());
    else
        moved(event->position());
}

void TimedScreenshotView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        release();
}

void TimedScreenshotView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TimedScreenshotView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_released)
        return;
    setCursor(qv::cursors::screenshotSelection());
    m_coordinatesVisible = true;
    update();
}

void TimedScreenshotView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_released)
        return;
    setCursor(Qt::ArrowCursor);
    m_coordinatesVisible = false;
    update();
}
