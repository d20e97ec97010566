/*
 * Paints small widgets from their stored fields and either turns mouse events into a signal or
 * swallows them. The setters for drawn values store them and call update(), so the new look
 * appears at the next paintEvent. The sweep has one extra driver, a timer that moves a counter and
 * repaints. That timer starts only if the indeterminate mode is already on, so
 * setIndeterminate(true) has to come before startAnimating(). Cursor changes are queued on the
 * main dispatch queue and guard against the widget being gone by then.
 */
#include "ui/progressviews.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionProgressBar>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cmath>

namespace {

QPainterPath capsule(const QRectF &r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// Fraction of a range, with an empty or reversed-to-nothing range giving 0.
double fraction(double value, double min, double max)
{
    // An empty range would divide by zero and a NaN or infinite value would spread into the
    // geometry, so both give 0. The result is not clamped: 150 in 0 to 100 gives 1.5.
    if (max == min || !std::isfinite(value))
        return 0;
    return (value - min) / (max - min);
}

} // namespace

// ---- QVProgressIndicator

const QColor QVProgressIndicator::trackFill = QColor(219, 219, 219);
const QColor QVProgressIndicator::trackStroke = QColor(192, 192, 192);
const QColor QVProgressIndicator::barFill = QColor(47, 118, 255);
const QColor QVProgressIndicator::barStroke = QColor(51, 132, 219);

QVProgressIndicator::QVProgressIndicator(QWidget *parent)
    : QWidget(parent)
{
    // The counter is the sweep's right edge and the sweep is a fifth of the width, so this puts
    // its left edge at 0.
    m_counter = width() / 5.0;
}

void QVProgressIndicator::setIndeterminate(bool indeterminate)
{
    // Only the drawing mode changes: a running timer keeps running, and switching the mode on
    // starts none.
    m_indeterminate = indeterminate;
    update();
}

void QVProgressIndicator::setMinValue(double v)
{
    m_min = v;
    update();
}

void QVProgressIndicator::setMaxValue(double v)
{
    m_max = v;
    update();
}

void QVProgressIndicator::setDoubleValue(double v)
{
    m_value = v;
    update();
}

bool QVProgressIndicator::event(QEvent *event)
{
    // Moving into a window (a new parent) starts the sweep over; resizing does not.
    if (event->type() == QEvent::ParentChange)
        m_counter = width() / 5.0;
    return QWidget::event(event);
}

// Rounds to whole points: 50 of 0 to 100 in a width of 25 is 12.5, which becomes 13. A value above
// the maximum gives more than the width, and the track clip in paintEvent trims it.
double QVProgressIndicator::filledWidth() const
{
    const auto f = static_cast<float>(fraction(m_value, m_min, m_max));
    const float w = f * static_cast<float>(width());
    return std::round(static_cast<double>(w)); // halves away from zero
}

void QVProgressIndicator::startAnimating()
{
    // A second call must not replace the running timer, and a determinate bar has no sweep to
    // move.
    if (m_animating || !m_indeterminate)
        return;
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(10);
    // One point for each 10 ms tick is about 100 points a second at most.
    connect(m_animationTimer, &QTimer::timeout, this, &QVProgressIndicator::updateBounds);
    m_animationTimer->start();
    m_animating = true;
}

void QVProgressIndicator::stopAnimating()
{
    if (!m_animating)
        return;
    m_animating = false;
    // Deleting the timer also drops its connection. The counter is kept, so a later start goes on
    // from the same place.
    delete m_animationTimer;
    m_animationTimer = nullptr;
}

void QVProgressIndicator::updateBounds()
{
    const double w = width();
    // The cycle is the track plus one sweep length. At width 200 it is 240: the sweep is 40 wide,
    // so at 240 its left edge would just reach the track's right end, and the counter wraps to 0,
    // where its right edge touches the left end.
    m_counter = std::fmod(m_counter + 1, w + w / 5.0);
    update();
}

void QVProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    const double r = b.height() * 0.5;
    const QPainterPath track = capsule(b, r);
    if (m_indeterminate) {
        p.save();
        // A stroke is centred on its path, so clipping to the track hides the outer half and the
        // 2-point pen shows as 1 point. The same clip cuts the sweep at the rounded ends.
        p.setClipPath(track);
        p.fillPath(track, trackFill);
        p.strokePath(track, QPen(trackStroke, 2.0));
        const QPainterPath sweep
            = capsule(QRectF(m_counter - b.width() / 5, b.y(), b.width() / 5, b.height()), r);
        p.fillPath(sweep, barFill);
        p.strokePath(sweep, QPen(barStroke, 1.0));
        p.restore();
        return;
    }
    p.save();
    p.setClipPath(track);
    p.fillPath(track, trackFill);
    p.strokePath(track, QPen(trackStroke, 1.0));
    p.restore();

    p.save();
    // The whole capsule is drawn again in the bar colours but shown only up to the filled width,
    // so the fill keeps the track's round left end and has a straight leading edge.
    p.setClipRect(QRectF(b.x(), b.y(), filledWidth(), b.height()));
    // Intersecting matters: the default operation would replace the width clip and fill the whole
    // track.
    p.setClipPath(track, Qt::IntersectClip);
    p.fillPath(track, barFill);
    p.strokePath(track, QPen(barStroke, 1.0));
    p.restore();
}

// ---- ActionableProgress

ActionableProgress::ActionableProgress(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
}

void ActionableProgress::setTintColor(const QColor &colour)
{
    m_tintColor = colour;
    update();
}

void ActionableProgress::paintEvent(QPaintEvent *event)
{
    if (!m_tintColor.isValid()) {
        QProgressBar::paintEvent(event);
        return;
    }
    // Draw the bar as usual, then keep only its coverage, in the tint.
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels and tagged with the ratio, so the style can draw in widget
    // coordinates and stay sharp.
    QImage image((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The inner scope ends this painter before the image is drawn to the widget.
        QPainter ip(&image);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &ip, this);
        // SourceIn keeps the new colour only in proportion to the alpha already there, so soft
        // edges stay soft and untouched pixels stay transparent.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor opaque = m_tintColor.toRgb();
        // The tint's own alpha is dropped: a half-transparent tint paints like an opaque one.
        opaque.setAlphaF(1.0f);
        ip.fillRect(image.rect(), opaque);
    }
    QPainter p(this);
    p.drawImage(0, 0, image);
}

void ActionableProgress::mousePressEvent(QMouseEvent *event)
{
    if (!m_isEnabled) {
        event->ignore(); // to the view beneath
        return;
    }
    m_mouseDown = true;
}

void ActionableProgress::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_isEnabled)
        event->ignore();
    if (!m_mouseDown)
        return;
    // Cleared before the signal, so a slot that looks at isMouseDown() sees the press as over.
    m_mouseDown = false;
    Q_EMIT triggered(this);
}

void ActionableProgress::enterEvent(QEnterEvent *)
{
    if (!m_cursor)
        return;
    // The block runs later, when the widget may be deleted or the override removed, so it checks
    // both again.
    QPointer<ActionableProgress> self(this);
    qv::DispatchQueue::main().async([self] {
        if (self && self->m_cursor)
            self->setCursor(*self->m_cursor);
    });
}

void ActionableProgress::leaveEvent(QEvent *)
{
    m_mouseDown = false;
    if (!m_cursor)
        return;
    QPointer<ActionableProgress> self(this);
    qv::DispatchQueue::main().async([self] {
        // The override is not checked again here, so the arrow comes back even if it was removed
        // in the meantime.
        if (self)
            self->setCursor(Qt::ArrowCursor);
    });
}

// ---- ItemLoaderCell

ItemLoaderCell::ItemLoaderCell(QWidget *parent)
    : QWidget(parent)
{ }

void ItemLoaderCell::setSpinner(QVProgressIndicator *spinner)
{
    m_spinner = spinner;
    if (spinner) {
        // This must come first, since startAnimating() returns at once on a determinate indicator.
        // The cell keeps only a weak pointer and does not take the spinner over.
        spinner->setIndeterminate(true);
        spinner->startAnimating();
    }
}

// ---- CircleView

CircleView::CircleView(QWidget *parent)
    : QWidget(parent)
{ }

void CircleView::setFillColor(const QColor &c)
{
    m_fill = c;
    update();
}

void CircleView::setStrokeColor(const QColor &c)
{
    m_stroke = c;
    update();
}

void CircleView::setLineWidth(double w)
{
    m_lineWidth = w;
    update();
}

void CircleView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRect(rect());
    QPainterPath oval;
    // The inset of 1 leaves room for the outer half of the stroke, so lines up to 2 points wide
    // show in full and wider ones are cut by the clip.
    oval.addEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    p.fillPath(oval, m_fill);
    p.strokePath(oval, QPen(m_stroke, m_lineWidth));
}

// ---- MidPointSliderCell

MidPointSliderCell::MidPointSliderCell(QWidget *parent)
    : QSlider(Qt::Horizontal, parent)
{ }

QRectF MidPointSliderCell::barRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    QRectF groove
        = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // Takes position and length from the style's groove but fixes the thickness at 3: a groove
    // from y 5 to 15 has its centre at 10, giving a bar from 8.5 to 11.5.
    return QRectF(groove.x(), groove.center().y() - 1.5, groove.width(), 3);
}

double MidPointSliderCell::filledWidth() const
{
    // At width 108 with 25 in 0 to 100, this is 100 x 0.25 = 25.
    return (width() - 8) * fraction(value(), minimum(), maximum());
}

void MidPointSliderCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = barRect();
    const QRectF track(r.x(), r.y(), r.width(), 3);
    const QPointF m = track.center();
    // A missing colour leaves the painter's current fill in place, as the track was drawn.
    QColor current = Qt::black;
    auto fill = [&](const QRectF &rect, const std::optional<QColor> &colour) {
        if (colour)
            current = *colour;
        p.fillPath(capsule(rect, 2), current);
    };
    // The mark goes first, so the track and the fill cover its middle and its ends stand out above
    // and below. With neither colour set, all three are black.
    fill(QRectF(m.x() - 1.5, m.y() - 6, 3, 12), trackStrokeColor);
    fill(track, trackStrokeColor);
    fill(QRectF(r.x(), r.y(), filledWidth(), 3), trackFillColor);

    QStyleOptionSlider option;
    initStyleOption(&option);
    // Restricted to the handle, so the style's own groove does not paint over the bar.
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &p, this);
}

// ---- QVBlockMouseView

QVBlockMouseView::QVBlockMouseView(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, Qt delivers moves only while a button is held, and plain hovering would
    // not reach mouseMoveEvent.
    setMouseTracking(true);
}

void QVBlockMouseView::mousePressEvent(QMouseEvent *event)
{
    // An accepted event stops here, while QWidget's default handler would ignore it and let it go
    // on to the parent.
    event->accept();
}
void QVBlockMouseView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}
void QVBlockMouseView::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}
void QVBlockMouseView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}
void QVBlockMouseView::wheelEvent(QWheelEvent *event)
{
    event->accept();
}
void QVBlockMouseView::contextMenuEvent(QContextMenuEvent *event)
{
    // A context menu request is an event of its own, so accepting the press does not stop it.
    event->accept();
}
