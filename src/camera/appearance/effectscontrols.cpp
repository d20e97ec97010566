/*
 * Paints a pill switch and a thin slider, and keeps the pointing-hand override cursor balanced
 * over the widgets that ask for it. Both controls keep a drawn position apart from the real state:
 * an animation moves the drawn one, and its Stopped handler puts it where the state stands. In the
 * slider, mouse input goes through edit() and valueAt() to setValue(), and leaves as valueEdited.
 * The destructors stop the animations while the members their handlers write still exist.
 */
#include "camera/appearance/effectscontrols.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv::camera {

namespace {
int g_outstanding = 0;
} // namespace

HoverCursor *HoverCursor::install(QWidget *widget)
{
    return new HoverCursor(widget);
}

int HoverCursor::outstandingPushes()
{
    return g_outstanding;
}

HoverCursor::HoverCursor(QWidget *widget)
    : QObject(widget)
{
    widget->setAttribute(Qt::WA_Hover);
    widget->installEventFilter(this);
}

HoverCursor::~HoverCursor()
{
    pop();
}

void HoverCursor::push()
{
    // Override cursors form a stack, so a second Enter without a Leave between must not push
    // again; the single restore in pop() would leave one hand cursor behind.
    if (m_pushed)
        return;
    m_pushed = true;
    ++g_outstanding;
    QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
}

void HoverCursor::pop()
{
    if (!m_pushed)
        return;
    m_pushed = false;
    --g_outstanding;
    QGuiApplication::restoreOverrideCursor();
}

bool HoverCursor::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        push();
        break;
    case QEvent::Leave:
    // A widget hidden under the pointer gives the cursor back here; a Leave that comes later finds
    // m_pushed false and does nothing.
    case QEvent::Hide:
        pop();
        break;
    default:
        break;
    }
    return false;
}

// ---- switch ------------------------------------------------------------------------------------

CustomToggle::CustomToggle(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(toggleSize);
    setFocusPolicy(Qt::NoFocus);
    HoverCursor::install(this);
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(200);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_knobPosition = value.toDouble();
        update();
    });
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        m_slide->stop();
        const double target = on ? 1.0 : 0.0;
        // A switch that is not on screen takes its end position at once instead of sliding.
        if (!isVisible()) {
            m_knobPosition = target;
            return;
        }
        m_slide->setStartValue(m_knobPosition);
        m_slide->setEndValue(target);
        m_slide->start();
    });
    // Cut short or run out, the knob ends where the switch stands.
    connect(m_slide, &QVariantAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
        if (now == QAbstractAnimation::Stopped) {
            m_knobPosition = isChecked() ? 1.0 : 0.0;
            update();
        }
    });
}

// The animation ends before the switch goes, so its last step still finds a switch.
CustomToggle::~CustomToggle()
{
    m_slide->stop();
}

bool CustomToggle::isSliding() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

void CustomToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, toggleSize.width() - 1, toggleSize.height() - 1);
    const double radius = track.height() / 2;
    p.setPen(QPen(borderColor, 1));
    const double t = m_knobPosition;
    // Channels are mixed one by one: red from 138 (off) to 47 (on) at t = 0.5 is 92.5, rounded to
    // 93.
    const auto mix
        = [t](int off, int on) { return static_cast<int>(std::lround(off + (on - off) * t)); };
    p.setBrush(QColor(mix(offColor.red(), onColor.red()), mix(offColor.green(), onColor.green()),
                      mix(offColor.blue(), onColor.blue()),
                      mix(offColor.alpha(), onColor.alpha())));
    p.drawRoundedRect(track, radius, radius);
    // With the default sizes the thumb is 18 - 4 = 14 wide and x runs from 2 to 2 + 11 = 13, which
    // leaves the same 2 of padding at either end.
    const double d = toggleSize.height() - 2 * thumbPadding;
    const double x = thumbPadding + (toggleSize.width() - 2 * thumbPadding - d) * t;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QRectF(x, thumbPadding + 0.5, d, d));
    p.setBrush(thumbColor);
    p.drawEllipse(QRectF(x, thumbPadding, d, d));
}

// ---- slider ------------------------------------------------------------------------------------

HorizontalSlider::HorizontalSlider(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(120, 10);
    HoverCursor::install(this);
    m_glide = new QVariantAnimation(this);
    m_glide->setDuration(200);
    m_glide->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shownValue = value.toDouble();
        update();
    });
    connect(m_glide, &QVariantAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
        if (now == QAbstractAnimation::Stopped) {
            m_shownValue = m_value;
            update();
        }
    });
}

void HorizontalSlider::setValue(double value)
{
    // std::clamp needs lower <= upper, so set the bounds in that order before setting a value.
    const double clamped = std::clamp(value, lower, upper);
    // The value a click just set comes back from the settings: the glide to it goes on.
    if (clamped == m_value && isGliding())
        return;
    // The new value is stored before the glide stops, because the Stopped handler copies m_value
    // into m_shownValue.
    m_value = clamped;
    m_glide->stop();
    m_shownValue = m_value;
    update();
}

HorizontalSlider::~HorizontalSlider()
{
    m_glide->stop();
}

bool HorizontalSlider::isGliding() const
{
    return m_glide->state() == QAbstractAnimation::Running;
}

double HorizontalSlider::fraction() const
{
    if (upper <= lower)
        return 0;
    return (m_shownValue - lower) / (upper - lower);
}

double HorizontalSlider::filledWidth() const
{
    // The fill ends under the knob's centre: at width 120, knob 10 and fraction 0.5 it is 5 + 55 =
    // 60, with the knob's left edge at 55.
    return knobSize / 2 + fraction() * travel();
}

double HorizontalSlider::knobOffset() const
{
    return fraction() * travel();
}

double HorizontalSlider::valueAt(double x) const
{
    const double w = travel();
    if (w <= 0)
        return lower;
    // Half a knob is taken off so the knob's centre lands on the pointer: x = 60 gives p = 55 of
    // 110, the middle of the range.
    const double p = std::clamp(x - knobSize / 2, 0.0, w);
    return std::clamp(lower + (upper - lower) * p / w, lower, upper);
}

void HorizontalSlider::edit(double x, bool glide)
{
    if (disabled)
        return;
    // Read before setValue(), which moves the shown value to the new one and would leave the glide
    // no starting point.
    const double from = m_shownValue;
    setValue(valueAt(x));
    if (glide && isVisible() && from != m_value) {
        m_glide->setStartValue(from);
        m_glide->setEndValue(m_value);
        m_glide->start();
    }
    // Sent once the glide is under way, with the final value and not the one being shown.
    Q_EMIT valueEdited(m_value);
}

void HorizontalSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const double y = (height() - barHeight) / 2;
    p.setBrush(emptyTrackColor);
    p.drawRoundedRect(QRectF(0, y, width(), barHeight), barHeight / 2, barHeight / 2);
    p.setBrush(filledTrackColor);
    p.drawRoundedRect(QRectF(0, y, filledWidth(), barHeight), barHeight / 2, barHeight / 2);
    const QRectF knob(knobOffset(), (height() - knobSize) / 2, knobSize, knobSize);
    p.setBrush(QColor(0, 0, 0, 38));
    p.drawEllipse(knob.translated(0, 1));
    p.setBrush(Qt::white);
    if (knobStrokeWidth > 0)
        p.setPen(QPen(filledTrackColor, knobStrokeWidth));
    p.drawEllipse(knob);
}

void HorizontalSlider::mousePressEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    m_pressX = x;
    // knobOffset() follows the shown value, so a knob caught in mid-glide is hit where it is
    // drawn.
    m_pressOnKnob = x >= knobOffset() && x <= knobOffset() + knobSize;
    m_dragging = false;
}

void HorizontalSlider::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    // Movement below 10 still counts as a click, so a shaky press is settled on release.
    if (m_pressOnKnob && !m_dragging && std::abs(x - m_pressX) >= 10)
        m_dragging = true;
    if (m_dragging)
        edit(x, false);
}

void HorizontalSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // After a drag the last move has already set the value; editing again here would only repeat
    // it.
    if (!m_dragging)
        edit(event->position().x(), true);
    m_dragging = false;
    m_pressOnKnob = false;
}

} // namespace qv::camera
