/*
 * Paints the selection window of one display and turns pointer and key events into selection
 * changes, which leave through the owner's callbacks. The geometry lives in m_drag; the dimming
 * hole, outline, cursor and Skip button are worked out from it. A countdown runs from
 * startCountdown() through tick() to finishCountdown(), whose report goes out on a later turn of
 * the main queue. animateRecordingStart() then makes the window deaf to the pointer and shrinks
 * the dimming away, and showSelection() undoes that. Blocks queued here either check m_alive or
 * touch no member, so they may outlive the window.
 */
#include "recording/controls/screencastoverlay.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/inputmoment.h"
#include "platform/multimedia/multimediamodule.h"
#include "platform/screen/screeninfo.h"
#include "recording/controls/panelcontrols.h"
#include "recording/controls/recorderwindows.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QUrl>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

// Shared by the resting mask and the first step of the start animation, so the dimming does not
// jump when one takes over from the other.
constexpr qreal kDimOpacity = 0.45;
const QColor kAccent(0, 114, 255);

// True for a non-empty map whose values are all numbers. The keys are not looked at, so a map with
// one number in it passes, while a single string value makes the answer false.
bool lastRegionStored()
{
    const QVariant saved = qv::UserDefaults::standard().object(QStringLiteral("savedRect"));
    if (saved.metaType().id() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = saved.toMap();
    if (map.isEmpty())
        return false;
    // Exact type ids are compared because a string such as "12" would pass a test for
    // convertibility.
    for (const QVariant &value : map) {
        const int id = value.metaType().id();
        if (id != QMetaType::Double && id != QMetaType::Int && id != QMetaType::LongLong
            && id != QMetaType::Float && id != QMetaType::UInt && id != QMetaType::ULongLong)
            return false;
    }
    return true;
}

} // namespace

ScreencastOverlay::ScreencastOverlay(QWidget *parent)
    : QWidget(parent)
{
    RecorderWindows::configure(this, QStringLiteral("com.quorvella.ScreenRecorder.Overlay"),
                               RecorderWindows::Level::overlay);
    // Asked once. paintEvent() and resizeEvent() follow the stored answer, so a compositor that
    // starts or stops later does not change how this window paints.
    m_translucent = qv::compositorRunning();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    // Without tracking, Qt sends move events only while a button is held, and neither hoverHandler
    // nor the cursor choice would follow a free pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    m_countdown.setInterval(1000);
    // Qt's default coarse timer may be off by 5 %, which is 50 ms on each one-second step.
    m_countdown.setTimerType(Qt::PreciseTimer);
    connect(&m_countdown, &QTimer::timeout, this, &ScreencastOverlay::tick);
    m_focus.overlayOpacity = kDimOpacity;
    connect(&m_focus, &ScreencastFocusOverlay::changed, this, qOverload<>(&QWidget::update));
}

ScreencastOverlay::~ScreencastOverlay() = default;

// Keeps the drag limits and the mask's frame equal to the window's rectangle, and without a
// compositor takes the picture of the screen that paintEvent() lays under the dimming.
void ScreencastOverlay::resizeEvent(QResizeEvent *)
{
    m_drag.bounds = QRectF(rect());
    m_focus.setFrame(QRectF(rect()));
    // Grabbed only while hidden, or the picture would hold the overlay itself. The grab takes
    // coordinates relative to the screen: a window at x = 1920 on a screen that begins at 1920
    // asks for 0.
    if (!m_translucent && isVisible() == false) {
        if (QScreen *s = screen())
            m_background = s->grabWindow(0, geometry().x() - s->geometry().x(),
                                         geometry().y() - s->geometry().y(), width(), height())
                               .toImage();
    }
    // Sent as still changing, so the window's handler places the size HUD but leaves the bar and
    // the camera where they are.
    if (selectionUpdated)
        selectionUpdated(m_drag.recordingRect, true);
    update();
}

// paintEvent() calls this on its way, so the comparison matters: an unchanged selection does not
// have its mask rebuilt on each repaint. While inactive the list still holds one rectangle, a null
// one, which keeps the size test valid.
void ScreencastOverlay::syncFocus()
{
    const QRectF hole = m_isActive ? m_drag.recordingRect : QRectF();
    if (!m_focus.rects || m_focus.rects->size() != 1 || m_focus.rects->front() != hole
        || m_focus.animated) {
        m_focus.rects = std::vector<QRectF>{hole};
        m_focus.updateMask();
    }
    // Cleared after the mask has been updated, so a request covers one change and the next one is
    // immediate.
    m_focus.animated = false;
}

// Must follow setRecordingRect(), which only stores the rectangle: the mask, the repaint and the
// owner's report all come from here.
void ScreencastOverlay::updateSelection()
{
    // Nothing sets this back to true, so once there has been a selection the instructions stay
    // away, even if it is emptied later.
    if (!SelectionGeometry::isZero(m_drag.recordingRect))
        m_instructions = false;
    syncFocus();
    update();
    // While didDrag is set the report is left to the pointer handlers; mouseReleaseEvent() sends
    // its own right after calling this.
    if (!m_drag.didDrag && selectionUpdated)
        selectionUpdated(m_drag.recordingRect, false);
}

// An inactive overlay keeps its selection, but passes an empty hole to the mask and paints neither
// outline nor handles.
void ScreencastOverlay::setActive(bool active)
{
    m_isActive = active;
    syncFocus();
    update();
}

void ScreencastOverlay::showSelection(const QRectF &rect)
{
    // Stopping an animation before its end does not emit finished(), so the step that hides the
    // window does not run after this.
    if (m_startAnimation)
        m_startAnimation->stop();
    m_collapse.reset();
    // The mask of the last collapse step would otherwise keep clipping the window, and most of the
    // selection could not be seen or clicked.
    clearMask();
    m_startDone.clear();
    canDrag = true;
    drawAnchors = true;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_drag.recordingRect = rect;
    m_instructions = false;
    syncFocus();
    show();
    raise();
    update();
}

// On a 1000 x 800 display with a usable area 760 high and the bar on the left, progress 0.5 gives
// centre (250, 390) and size 500 x 472, so x runs from 0 to 500: the left edge stays put while the
// right one comes in. Progress 1 gives centre (0, 380), size 0 x 144 and opacity 0.3.
ScreencastOverlay::Collapse ScreencastOverlay::collapseAt(const QRectF &bounds,
                                                          const QRectF &usable, bool rightControls,
                                                          qreal progress)
{
    // A progress above 1 would turn the width negative.
    const qreal t = std::clamp<qreal>(progress, 0, 1);
    // The centre's way: across to x = 0 (or to the usable area's right edge), and up by half of
    // what the usable area leaves out of the display's height.
    const qreal tx = rightControls ? bounds.width() * 0.5 - (bounds.width() - usable.right())
                                   : -bounds.width() * 0.5;
    const qreal ty = -(bounds.height() - usable.height()) * 0.5;
    const QPointF centre = bounds.center() + QPointF(tx * t, ty * t);
    const QSizeF size(bounds.width() * (1 - t), bounds.height() * (1 - 0.82 * t));
    Collapse c;
    c.rect = QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                    size.height());
    // Only the fade is eased; position and size follow the progress in a straight line.
    c.opacity = 1 - 0.7 * RecorderPanel::easeInOut().valueForProgress(t);
    return c;
}

// Each way out of this method runs the waiting callbacks: at once with the window hidden, on
// joining a collapse already under way, or after the first collapse step has uncovered the
// recorded area.
void ScreencastOverlay::animateRecordingStart(std::function<void()> done, const QRectF &recorded)
{
    if (done)
        m_startDone.push_back(std::move(done));
    m_instructions = false;
    canDrag = false;
    drawAnchors = false;
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // What waits for the recorded area to be clear runs once the overlay no longer covers it.
    const auto areaClear = [this] {
        // The list is emptied before anything runs, so a callback may call into the overlay again
        // and none runs twice, although finish() comes here once more when the animation ends.
        auto waiting = std::move(m_startDone);
        m_startDone.clear();
        for (auto &f : waiting)
            f();
    };
    const auto finish = [this, areaClear] {
        m_collapse.reset();
        clearMask();
        // Nothing of the overlay is in view while recording.
        hide();
        areaClear();
    };
    // The usual second call: the countdown's end starts the collapse and the change to the
    // recording state asks for it again.
    if (m_collapse) {
        areaClear(); // already on its way, and off the recorded area
        return;
    }
    if (!isVisible()) {
        finish();
        return;
    }
    // The recording starts at once: the dimming collapses around the recorded area, never over
    // it, so no recorded frame holds it. A recording of the whole display has nothing to
    // collapse around it and the overlay leaves at once.
    const QRectF chosen = SelectionGeometry::isZero(recorded) ? m_drag.recordingRect : recorded;
    // Without a passed area or a selection the whole window counts as recorded, which leaves
    // nothing outside and takes the immediate exit below.
    const QRectF selection = SelectionGeometry::isZero(chosen) ? QRectF(rect()) : chosen;
    // toAlignedRect() rounds outwards, so pixels the selection only partly covers are uncovered
    // too: from x = 10.4 to 20.2 becomes 10 to 21.
    const QRegion outside = QRegion(rect()) - QRegion(selection.toAlignedRect());
    if (outside.isEmpty()) {
        finish();
        return;
    }
    QRectF usable(rect());
    // The screen's usable area comes in desktop coordinates and is shifted into the window's own,
    // in which collapseAt() works.
    if (QScreen *s = screen())
        usable = QRectF(s->availableGeometry().translated(-geometry().topLeft()));
    const QRectF bounds(rect());
    const bool right
        = qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.rightcontrols"));
    if (!m_startAnimation) {
        m_startAnimation = new QVariantAnimation(this);
        m_startAnimation->setDuration(350);
        m_startAnimation->setStartValue(0.0);
        m_startAnimation->setEndValue(1.0);
    }
    // The animation object is reused. Handlers from an earlier run hold that run's areas and would
    // otherwise set masks alongside the new ones.
    m_startAnimation->disconnect(this);
    // The window is shaped to the dimming outside the recorded area, which also uncovers the
    // rest of the display when there is no compositor.
    const auto collapseTo = [this, bounds, usable, right, outside](qreal progress) {
        m_collapse = collapseAt(bounds, usable, right, progress);
        const QRegion shape = outside & m_collapse->rect.toAlignedRect();
        if (shape.isEmpty())
            hide(); // an empty mask would mean no mask
        else
            setMask(shape);
        update();
    };
    connect(m_startAnimation, &QVariantAnimation::valueChanged, this,
            [collapseTo](const QVariant &v) { collapseTo(v.toDouble()); });
    connect(m_startAnimation, &QVariantAnimation::finished, this, finish);
    // Done by hand before the animation starts: it cuts the recorded area out of the window and
    // sets m_collapse, so that a later call joins this run.
    collapseTo(0);
    m_startAnimation->start();
    // Must come after the first collapse step, since the callbacks rely on the recorded area being
    // uncovered.
    areaClear();
}

void ScreencastOverlay::moveSelection(qreal dx, qreal dy)
{
    const QRectF moved = m_drag.move(dx, dy);
    update();
    if (selectionUpdated)
        selectionUpdated(moved, true);
}

void ScreencastOverlay::showNotice(const QString &text)
{
    m_notice = text;
    update();
}

void ScreencastOverlay::handleMouseDown(const QPointF &p)
{
    if (!m_notice.isEmpty())
        showNotice({});
    // The ratio and its lock are handed to the drag at the press, so a change the owner makes
    // during a drag takes effect with the next one.
    m_drag.aspectRatio = aspectRatio;
    m_drag.lockAspectRatio = lockAspectRatio;
    m_drag.press(p);
    // Skipping waits for a later turn, when this press has been dealt with. By then the overlay
    // may be gone or the callback removed, so both are checked there.
    if (m_skipVisible && skipButtonRect().contains(p))
        qv::DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock() && skip)
                skip();
        });
}

void ScreencastOverlay::showAddBlurMessage()
{
    m_blurHint = true;
    update();
}

void ScreencastOverlay::hideAddBlurMessage()
{
    m_blurHint = false;
    update();
}

// Inside the selection the button needs 70 + 32 + 10 below the centre, so a height of at least
// 224. A selection 200 high from y = 100 would have it end at 302, past the limit of 290, so its
// top moves to 310, just below the edge.
QRectF ScreencastOverlay::skipButtonRect() const
{
    const QRectF bounds(rect());
    const QRectF area
        = SelectionGeometry::isZero(m_drag.recordingRect) ? bounds : m_drag.recordingRect;
    const QPointF c = area.center();
    QRectF skip(c.x() - 40, c.y() + 70, 80, 32);
    // Under the countdown inside the selection; a selection too low for it has the button just
    // below its edge, or above it at the bottom of the screen, never across the edge.
    constexpr qreal gap = 10;
    if (skip.bottom() > area.bottom() - gap) {
        skip.moveTop(area.bottom() + gap);
        if (skip.bottom() > bounds.bottom())
            skip.moveBottom(area.top() - gap);
        // With no room above either, the place below the centre is used after all, even though it
        // may cross the edge.
        if (skip.top() < bounds.top())
            skip.moveTop(c.y() + 70);
    }
    return skip;
}

// With the countdown switched off this ends inside the call, so the owner has to set
// countdownElapsed beforehand.
void ScreencastOverlay::startCountdown()
{
    m_isCountdownFinishing = false;
    if (!qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.recordingcountdown"))) {
        finishCountdown();
        return;
    }
    m_skipVisible = true;
    // The text is also the counter: tick() reads the number back from it.
    m_countdownText = QStringLiteral("3");
    m_countdown.stop();
    m_countdown.start();
    update();
}

// Shows "2" after one second and "1" after two, and finishes after three. A text that is not a
// number finishes as well.
void ScreencastOverlay::tick()
{
    bool ok = false;
    const int n = m_countdownText.toInt(&ok);
    if (ok && n > 1) {
        m_countdownText = QString::number(n - 1);
        update();
        return;
    }
    m_countdown.stop();
    finishCountdown();
}

void ScreencastOverlay::finishCountdown()
{
    // A skip and the last tick may both arrive. The flag stays set until startCountdown() or
    // reset(), so only the first of them reports.
    if (m_isCountdownFinishing)
        return;
    m_isCountdownFinishing = true;
    // The take starts here: at the press that asked for it when there is no countdown to wait
    // for (this runs inside that press), or now.
    m_countdownEndedAt = qv::askedMoment();
    m_countdown.stop();
    m_countdownText.clear();
    m_skipVisible = false;
    // The take is reported first, before this overlay repaints and the chime plays: the
    // grabs begin from the report, and the first chime loads its sound and the module that
    // plays it (9 ms, 18 on busy cores), frames at the take's start otherwise. The chime
    // plays where there is a sound output; the report never waits for it, so a machine
    // without sound still starts its recording.
    qv::DispatchQueue::main().async([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock())
            chimeFinished();
    });
    update();
    qv::DispatchQueue::main().async(
        [] { qv::multimedia::playSound(QUrl(QStringLiteral("qrc:/sounds/ScreenCapture.wav"))); });
}

// Runs on the first queue turn after the countdown's end and waits for no sound.
void ScreencastOverlay::chimeFinished()
{
    // A reset() between queueing and running clears the flag, which calls the report off.
    if (!m_isCountdownFinishing)
        return;
    // Taken out of the member before the call, so it runs once and may itself install a callback
    // for the next countdown.
    auto elapsed = std::move(countdownElapsed);
    countdownElapsed = nullptr;
    if (elapsed)
        elapsed(m_countdownEndedAt);
}

void ScreencastOverlay::reset()
{
    m_countdown.stop();
    m_isCountdownFinishing = false;
    selectionUpdated = nullptr;
    isDragging = nullptr;
    didClick = nullptr;
    countdownElapsed = nullptr;
}

// Fractions are cut off, not rounded: 640.9 by 480.2 reads "640x480".
QString ScreencastOverlay::dimensionText() const
{
    return QString::number(static_cast<qint64>(std::trunc(m_drag.recordingRect.width())))
        + QLatin1Char('x')
        + QString::number(static_cast<qint64>(std::trunc(m_drag.recordingRect.height())));
}

// Looked up at each paint while the instructions show, so a region stored meanwhile appears with
// the next repaint.
QStringList ScreencastOverlay::instructionLines() const
{
    QStringList lines{QStringLiteral("Drag to record part of your screen."),
                      QStringLiteral("Click to record your entire screen."),
                      QStringLiteral("Press Space to record any window.")};
    if (lastRegionStored())
        lines << QStringLiteral("Press L to capture last region.");
    return lines;
}

void ScreencastOverlay::chooseCursor(const QPointF &p)
{
    if (!canDrag || SelectionGeometry::isZero(m_drag.recordingRect)) {
        setCursor(Qt::CrossCursor);
        return;
    }
    using A = SelectionGeometry::Anchor;
    // Handles are tested before the interior because they reach into the selection, where the open
    // hand would otherwise win.
    if (const auto a = SelectionGeometry::anchorAt(m_drag.recordingRect, p, m_drag.anchorRadius)) {
        switch (*a) {
        case A::centerTop:
        case A::centerBottom:
            setCursor(Qt::SizeVerCursor);
            return;
        case A::leftCenter:
        case A::rightCenter:
            setCursor(Qt::SizeHorCursor);
            return;
        case A::topLeft:
        case A::bottomRight:
            setCursor(Qt::SizeFDiagCursor);
            return;
        default:
            setCursor(Qt::SizeBDiagCursor);
            return;
        }
    }
    setCursor(m_drag.recordingRect.contains(p) ? Qt::OpenHandCursor : Qt::CrossCursor);
}

void ScreencastOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!canDrag || event->button() != Qt::LeftButton)
        return;
    // A press the owner takes leaves m_pressed false, so the moves that follow count as hovering
    // and the release does nothing.
    if (pressInterceptor && pressInterceptor(event->position()))
        return;
    m_pressed = true;
    handleMouseDown(event->position());
}

void ScreencastOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || !canDrag) {
        if (hoverHandler)
            hoverHandler(event->position());
        chooseCursor(event->position());
        return;
    }
    const auto step = m_drag.drag(event->position(), event->modifiers() & Qt::ShiftModifier);
    if (step.ignored)
        return;
    // Told before the new rectangle, so the window already knows of the drag when selectionUpdated
    // arrives and keeps its bar invisible.
    if (step.dragBegan && isDragging)
        isDragging(true);
    m_instructions = false;
    update();
    if (selectionUpdated)
        selectionUpdated(step.rect, true);
}

void ScreencastOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    const auto release = m_drag.release();
    // A press that never became a drag only reports the click; the selection is not reported
    // again.
    if (release.clicked) {
        if (didClick)
            didClick();
        return;
    }
    updateSelection();
    chooseCursor(event->position());
    if (selectionUpdated)
        selectionUpdated(m_drag.recordingRect, false);
    // Comes last: the owner reports the chosen area on this call, and by then the final rectangle
    // has to be in place.
    if (isDragging)
        isDragging(false);
}

void ScreencastOverlay::keyPressEvent(QKeyEvent *event)
{
    if (keyHandler && keyHandler(event))
        return;
    QWidget::keyPressEvent(event);
}

// Painted from the bottom up: background, dimming with its hole, outline and handles, window
// highlight, then the texts and the countdown. Later parts cover earlier ones.
void ScreencastOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (m_translucent) {
        // Source mode overwrites the old pixels, alpha included; a transparent fill in SourceOver
        // would change nothing.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(bounds, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else if (!m_background.isNull()) {
        p.drawImage(bounds, m_background);
    } else {
        p.fillRect(bounds, Qt::darkGray);
    }
    if (m_collapse) {
        // The start animation: the whole display's dimming on its way out, nothing else.
        p.setPen(Qt::NoPen);
        // The alpha goes from 114 (255 x 0.45) down to 34 as the opacity falls from 1 to 0.3.
        p.setBrush(QColor(0, 0, 0, static_cast<int>(255 * kDimOpacity * m_collapse->opacity)));
        p.drawRect(m_collapse->rect);
        return;
    }
    const QRectF sel = m_drag.recordingRect;
    const bool hole = m_isActive && !SelectionGeometry::isZero(sel);
    syncFocus(); // a drag changed the selection since the last update
    m_focus.paint(p);
    if (hole) {
        // The outline lies just outside the selection, so it is never in the recording.
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(sel.adjusted(-1.5, -1.5, 1.5, 1.5));
        if (drawAnchors) {
            p.setPen(QPen(kAccent, 1.5));
            p.setBrush(Qt::white);
            const QPointF anchors[] = {sel.topLeft(),
                                       sel.topRight(),
                                       sel.bottomLeft(),
                                       sel.bottomRight(),
                                       {sel.center().x(), sel.top()},
                                       {sel.center().x(), sel.bottom()},
                                       {sel.left(), sel.center().y()},
                                       {sel.right(), sel.center().y()}};
            for (const QPointF &a : anchors)
                p.drawEllipse(a, 5, 5);
        }
    }
    if (highlightRect) {
        p.setPen(QPen(kAccent, 3));
        p.setBrush(QColor(0, 114, 255, 40));
        p.drawRect(*highlightRect);
    }
    QFont f = font();
    f.setPixelSize(16);
    p.setFont(f);
    if (m_instructions) {
        const QStringList lines = instructionLines();
        // Each line takes 28, with 20 above and below, centred on the display: three lines give a
        // box 124 high starting 62 above the middle.
        const QRectF box(bounds.center().x() - 170, bounds.center().y() - 20 - 14 * lines.size(),
                         340, 28 * lines.size() + 40);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 34, 230));
        p.drawRoundedRect(box, 12, 12);
        p.setPen(Qt::white);
        for (int i = 0; i < lines.size(); ++i)
            p.drawText(QRectF(box.left(), box.top() + 20 + 28 * i, box.width(), 28),
                       Qt::AlignCenter, lines.at(i));
    }
    if (!m_notice.isEmpty()) {
        const QRectF box(bounds.center().x() - 260, bounds.top() + 40, 520, 64);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 34, 230));
        p.drawRoundedRect(box, 12, 12);
        p.setPen(Qt::white);
        p.drawText(box.adjusted(16, 8, -16, -8), Qt::AlignCenter | Qt::TextWordWrap, m_notice);
    }
    if (!m_countdownText.isEmpty()) {
        // The same centre that skipButtonRect() uses, so the circle of radius 50 ends 20 above a
        // button placed 70 below the centre.
        const QPointF c = SelectionGeometry::isZero(sel) ? bounds.center() : sel.center();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 34, 220));
        p.drawEllipse(c, 50, 50);
        QFont big = font();
        big.setPixelSize(56);
        big.setBold(true);
        p.setFont(big);
        p.setPen(Qt::white);
        p.drawText(QRectF(c.x() - 50, c.y() - 50, 100, 100), Qt::AlignCenter, m_countdownText);
        // Back to the 16-pixel font, which the Skip label and the blur hint below use.
        p.setFont(f);
    }
    if (m_skipVisible) {
        const QRectF skipRect = skipButtonRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 34, 230));
        p.drawRoundedRect(skipRect, 7, 7);
        p.setPen(Qt::white);
        p.drawText(skipRect, Qt::AlignCenter, QStringLiteral("Skip"));
    }
    if (m_blurHint) {
        const QPointF c = SelectionGeometry::isZero(sel) ? bounds.center() : sel.center();
        const QRectF box(c.x() - 150, c.y() - 20, 300, 40);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 30, 34, 230));
        p.drawRoundedRect(box, 10, 10);
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("Drag to add a blur box."));
    }
}
