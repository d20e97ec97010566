#include "camera/appearance/effectscontrols.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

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
}

void CustomToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0.5, 0.5, toggleSize.width() - 1, toggleSize.height() - 1);
    const double radius = track.height() / 2;
    p.setPen(QPen(borderColor, 1));
    p.setBrush(isChecked() ? onColor : offColor);
    p.drawRoundedRect(track, radius, radius);
    const double d = toggleSize.height() - 2 * thumbPadding;
    const double x = isChecked() ? toggleSize.width() - thumbPadding - d : thumbPadding;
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
}

void HorizontalSlider::setValue(double value)
{
    m_value = std::clamp(value, lower, upper);
    update();
}

double HorizontalSlider::fraction() const
{
    if (upper <= lower)
        return 0;
    return (m_value - lower) / (upper - lower);
}

double HorizontalSlider::filledWidth() const
{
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
    const double p = std::clamp(x - knobSize / 2, 0.0, w);
    return std::clamp(lower + (upper - lower) * p / w, lower, upper);
}

void HorizontalSlider::edit(double x)
{
    if (disabled)
        return;
    setValue(valueAt(x));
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
    m_pressOnKnob = x >= knobOffset() && x <= knobOffset() + knobSize;
    m_dragging = false;
}

void HorizontalSlider::mouseMoveEvent(QMouseEvent *event)
{
    const double x = event->position().x();
    if (m_pressOnKnob && !m_dragging && std::abs(x - m_pressX) >= 10)
        m_dragging = true;
    if (m_dragging)
        edit(x);
}

void HorizontalSlider::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragging)
        edit(event->position().x());
    m_dragging = false;
    m_pressOnKnob = false;
}

} // namespace qv::camera
