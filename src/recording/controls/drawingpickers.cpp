/*
 * Paints the pickers of the recording controls by hand: colour swatches, the colour and hide-delay
 * pop-overs and the thickness slider. A click in a pop-over first closes it through onClose and
 * then hands the choice to the other callback; the pop-over does not mark the new choice itself.
 * The slider does keep its value: drag() turns the pointer's height into a value with valueAt(),
 * and paintEvent() turns the value back into a knob position with knobTop(). Hover and press
 * animations only change numbers that the paint code reads.
 */
#include "recording/controls/drawingpickers.h"

#include "recording/controls/panelcontrols.h"
#include "ui/colors.h"
#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace RecorderPanel {

namespace {

QFont pickerFont(qreal size)
{
    return qv::fonts::fontOrFallback(QStringLiteral("SFProText-Medium"), size);
}

QLabel *pickerTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(pickerFont(12));
    // Alpha 179 of 255 makes the title about 70 percent white.
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,179); background: transparent;"));
    return label;
}

void paintPopoverBackground(QWidget *w, const QColor &base, qreal radius)
{
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(base);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    // A pen 1 wide is centred on its path, so the half-point inset keeps the whole outline inside
    // the widget instead of clipping its outer half.
    p.drawRoundedRect(QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// One row of the hide-delay pop-over: the delay's text and a tick when it is the chosen one.
class DurationRow : public QAbstractButton
{
public:
    DurationRow(int value, bool selected, QWidget *parent)
        : QAbstractButton(parent)
        , m_value(value)
        , m_selected(selected)
    {
        // The name carries the delay, so the row for 5 seconds can be found as "duration-5".
        setObjectName(QStringLiteral("duration-%1").arg(value));
        setFixedHeight(36);
        setCursor(Qt::PointingHandCursor);
        setText(DurationPopover::durationText(value));
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovering = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovering = false;
        update();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_selected || m_hovering) {
            p.setPen(Qt::NoPen);
            // The chosen row keeps its own fill while the pointer is over it; the hover fill is
            // for the other rows.
            p.setBrush(white(m_selected ? 0.1 : 0.05));
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        p.setFont(pickerFont(14));
        p.setPen(qv::color::colorFromHex(QStringLiteral("E9EDEF")));
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        // The tick is 20 square and ends 8 short of the right edge. In a row 36 high its top lies
        // at (36 - 20) / 2 = 8.
        if (m_selected)
            p.drawPixmap(QRect(width() - 8 - 20, (height() - 20) / 2, 20, 20),
                         qv::images::pixmap(QStringLiteral("tickIcon-recording-draw"),
                                            QSize(20, 20), devicePixelRatioF(), Qt::white));
    }

private:
    int m_value;
    bool m_selected;
    bool m_hovering = false;
};

} // namespace

// ---- Colour swatch
// ---------------------------------------------------------------------------------------------

ColorSwatchButton::ColorSwatchButton(const QColor &color, bool isSelected, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
    , m_selected(isSelected)
{
    setFixedSize(36, 36);
    setCursor(Qt::PointingHandCursor);
    // A click on a swatch leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    m_ringFade = new QVariantAnimation(this);
    m_ringFade->setDuration(150);
    m_ringFade->setEasingCurve(easeInOut());
    connect(m_ringFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_hoverRing = v.toDouble();
        update();
    });
}

void ColorSwatchButton::setColor(const QColor &color, bool isSelected)
{
    // Skips the repaint when neither the colour nor the selection differs.
    if (color == m_color && isSelected == m_selected)
        return;
    m_color = color;
    m_selected = isSelected;
    update();
}

double ColorSwatchButton::ringOpacity() const
{
    if (m_selected)
        return 1.0;
    // Hovering never reaches the strength of a selection: halfway through the fade the ring has
    // opacity 0.15, at the end 0.3, against 1.0 for the selected swatch.
    return 0.3 * m_hoverRing;
}

void ColorSwatchButton::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    m_ringFade->stop();
    // Starts from the ring's present strength, not from 0: if the pointer returns when the
    // fade-out has reached 0.4, the ring grows from 0.4 without a jump. leaveEvent() does the same
    // in the other direction.
    m_ringFade->setStartValue(m_hoverRing);
    m_ringFade->setEndValue(1.0);
    m_ringFade->start();
}

void ColorSwatchButton::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_ringFade->stop();
    m_ringFade->setStartValue(m_hoverRing);
    m_ringFade->setEndValue(0.0);
    m_ringFade->start();
}

void ColorSwatchButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(centre, 9, 9);
    if (const double ring = ringOpacity(); ring > 0) {
        QColor c = qv::color::colorFromHex(QStringLiteral("B6BBBD"));
        c.setAlphaF(static_cast<float>(ring));
        p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(centre, 13 - 0.75, 13 - 0.75); // stroked inside its 26-point bounds
    }
}

// ---- Colour pop-over
// -------------------------------------------------------------------------------------------

ColourPopover::ColourPopover(const std::vector<QColor> &colors, const QStringList &colorsHex,
                             const QColor &selected, const QColor &baseColor,
                             std::function<void(const QString &)> onSelectColor,
                             std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_colors(colors)
    , m_hex(colorsHex)
    , m_base(baseColor)
    , m_onSelect(std::move(onSelectColor))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("colourPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(12);
    stack->addWidget(pickerTitle(QStringLiteral("Colors"), this));
    auto *grid = new QGridLayout;
    grid->setSpacing(0);
    for (std::size_t i = 0; i < m_colors.size(); ++i) {
        const QColor colour = m_colors[i];
        // QColor compares exactly, including the colour model, so a selected colour that is not
        // equal to a palette entry marks no swatch.
        auto *swatch = new ColorSwatchButton(colour, colour == selected, this);
        // The hex list may be shorter than the colour list; swatches beyond its end stay unnamed.
        if (i < static_cast<std::size_t>(m_hex.size()))
            swatch->setObjectName(QStringLiteral("swatch-") + m_hex[static_cast<qsizetype>(i)]);
        // The colour is captured by value because the loop variable is gone by the time of the
        // click.
        connect(swatch, &QAbstractButton::clicked, this, [this, colour] { choose(colour); });
        // Five swatches to a row: index 7 lands in row 1, column 2, both counted from 0.
        grid->addWidget(swatch, static_cast<int>(i / 5), static_cast<int>(i % 5));
    }
    stack->addLayout(grid);
}

QString ColourPopover::hexFor(const std::vector<QColor> &colors, const QStringList &colorsHex,
                              const QColor &chosen)
{
    // The first equal colour wins. A colour that is not in the list leaves the index at 0 and so
    // gets the first hex value; an index past the end of colorsHex gives an empty string, which
    // choose() does not report.
    std::size_t at = 0;
    for (std::size_t i = 0; i < colors.size(); ++i)
        if (colors[i] == chosen) {
            at = i;
            break;
        }
    return static_cast<qsizetype>(at) < colorsHex.size() ? colorsHex[static_cast<qsizetype>(at)]
                                                         : QString();
}

void ColourPopover::choose(const QColor &chosen)
{
    const QString hex = hexFor(m_colors, m_hex, chosen);
    // The window goes first: without a compositing manager the drawing layer takes a still
    // picture of the screen when the colour changes, and the pop-over must not be in it.
    auto onSelect = m_onSelect;
    // Both callbacks are copied to locals, and the hex value is worked out beforehand, because
    // onClose() may destroy this pop-over; nothing after that call reads a member.
    auto onClose = m_onClose;
    if (onClose)
        onClose();
    if (onSelect && !hex.isEmpty())
        onSelect(hex);
}

void ColourPopover::paintEvent(QPaintEvent *)
{
    paintPopoverBackground(this, m_base, 12);
}

// ---- Hide-delay pop-over
// ---------------------------------------------------------------------------------------

DurationPopover::DurationPopover(const std::vector<int> &durations, int selected,
                                 const QColor &baseColor, std::function<void(int)> onChoose,
                                 std::function<void()> onClose, QWidget *parent)
    : QWidget(parent)
    , m_base(baseColor)
{
    setObjectName(QStringLiteral("durationPopover"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(8);
    auto *title = pickerTitle(QStringLiteral("Hide drawing after:"), this);
    title->setContentsMargins(8, 8, 8, 0);
    stack->addWidget(title);
    auto *rows = new QVBoxLayout;
    rows->setSpacing(0);
    for (const int value : durations) {
        auto *row = new DurationRow(value, value == selected, this);
        // Closes before it reports, in the same order as ColourPopover::choose(). The callbacks
        // are captured by value since the constructor's parameters no longer exist when a row is
        // clicked.
        connect(row, &QAbstractButton::clicked, this, [onChoose, onClose, value] {
            if (onClose)
                onClose();
            if (onChoose)
                onChoose(value);
        });
        rows->addWidget(row);
    }
    stack->addLayout(rows);
    // Takes up spare height, so the rows stay together below the title.
    stack->addStretch();
}

QString DurationPopover::durationText(int seconds)
{
    // 100 is not a length of time but the marker for drawings that stay: 5 reads "5 seconds", 100
    // reads "Never".
    if (seconds == 100)
        return QStringLiteral("Never");
    return QString::number(seconds) + QStringLiteral(" seconds");
}

void DurationPopover::paintEvent(QPaintEvent *)
{
    paintPopoverBackground(this, m_base, 14);
}

// ---- Thickness slider
// ------------------------------------------------------------------------------------------

QPainterPath taperedCapsule(const QRectF &r, double bottomRadius, double xPadding)
{
    // The upper end takes its radius from the width, the lower end from the argument: a width of
    // 30 with padding 3 gives 12 at the top.
    const double top = r.width() / 2 - xPadding;
    const double bottom = bottomRadius;
    const QPointF topCentre(r.center().x(), r.top() + top);
    const QPointF bottomCentre(r.center().x(), r.bottom() - bottom);
    QPainterPath path;
    // Runs clockwise from the left side of the upper circle: over the top, down the right side and
    // round the lower end. Qt counts angles counter-clockwise, hence the negative sweeps; closing
    // the path draws the left side.
    path.moveTo(topCentre.x() - top, topCentre.y());
    path.arcTo(QRectF(topCentre.x() - top, topCentre.y() - top, 2 * top, 2 * top), 180, -180);
    path.lineTo(bottomCentre.x() + bottom, bottomCentre.y());
    path.arcTo(QRectF(bottomCentre.x() - bottom, bottomCentre.y() - bottom, 2 * bottom, 2 * bottom),
               0, -180);
    path.closeSubpath();
    return path;
}

VerticalSlider::VerticalSlider(double lower, double upper, double minAllowed, double xPadding,
                               Colours colours, QWidget *parent)
    : QWidget(parent)
    , m_lower(lower)
    , m_upper(upper)
    , m_minAllowed(minAllowed)
    , m_xPadding(xPadding)
    , m_colours(colours)
    , m_value(lower)
{
    setObjectName(QStringLiteral("thickness"));
    setAttribute(Qt::WA_Hover);
    m_release = new QVariantAnimation(this);
    m_release->setDuration(200);
    m_release->setEasingCurve(easeOut());
    connect(m_release, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_knobPress = v.toDouble();
        update();
    });
}

void VerticalSlider::setValue(double value)
{
    if (value == m_value)
        return;
    // A value set from code is neither clamped nor reported through valueChanged, so an owner can
    // push its stored value in without getting it back.
    m_value = value;
    update();
}

double VerticalSlider::valueAt(double y, double width, double height, double lower, double upper,
                               double minAllowed, double current)
{
    // The knob is as wide as the slider, so its centre travels only from width / 2 to height -
    // width / 2. For a slider 20 by 120 with values 1 to 21 and a minimum of 3, travel is 100: y =
    // 60 gives 21 - 20 * 50 / 100 = 11, and y = 120 gives 1, which is raised to 3.
    const double travel = height - width;
    // Written as negated comparisons so that NaN also ends here; this keeps the division below
    // away from a zero travel.
    if (!(travel > 0) || !(upper > lower) || !std::isfinite(y))
        return current; // nothing to slide along
    const double along = std::clamp(y - width / 2, 0.0, travel);
    double value = upper - (upper - lower) * along / travel;
    value = std::max(value, minAllowed);
    // Applied last, so the upper bound wins should minAllowed lie above it.
    return std::min(value, upper);
}

double VerticalSlider::knobTop(double value, double width, double height, double lower,
                               double upper)
{
    const double travel = height - width;
    if (!(travel > 0) || !(upper > lower))
        return 0;
    // The inverse of valueAt(): in the same 20 by 120 slider, 11 gives 0.5 and a top of 50, which
    // puts the centre back at 60. Values out of range hold the knob at an end.
    const double f = std::clamp((value - lower) / (upper - lower), 0.0, 1.0);
    return (1 - f) * travel;
}

void VerticalSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const QPainterPath track = taperedCapsule(QRectF(0, 0, w, h), 2, m_xPadding);
    p.fillPath(track, m_colours.inactiveTrack);
    const double top = knobTop(m_value, w, h, m_lower, m_upper);
    p.save();
    // Only the part of the track below the knob's centre takes the active colour; both fills use
    // the same path, so their edges match.
    p.setClipRect(QRectF(0, top + w / 2, w, h));
    p.fillPath(track, m_colours.activeTrack);
    p.restore();
    const double outline = std::max(2.0, w / 6);
    const double scale = 1.0 - 0.04 * m_knobPress;
    const QPointF centre(w / 2, top + w / 2);
    // The outline is centred on the circle, so half of it comes off the radius: at width 30 the
    // outline is 5 and the radius 12.5, which reaches 15, exactly the edge. A full press shrinks
    // this by 4 percent.
    const double radius = (w / 2 - outline / 2) * scale;
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(static_cast<float>(0.2 + 0.2 * m_knobPress));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    // Painted before the knob and 2 lower, so only its lower rim shows.
    p.drawEllipse(centre + QPointF(0, 2), radius, radius);
    p.setBrush(m_colours.knob);
    p.setPen(QPen(m_hovering ? m_colours.knobHover : m_colours.activeTrack, outline));
    p.drawEllipse(centre, radius, radius);
}

void VerticalSlider::drag(double y)
{
    const double value = valueAt(y, width(), height(), m_lower, m_upper, m_minAllowed, m_value);
    m_pressed = true;
    // A release animation still running would overwrite m_knobPress with its own falling values,
    // so it is stopped before the knob is set to fully pressed.
    m_release->stop();
    m_knobPress = 1;
    if (value != m_value) {
        // Stored before the callback runs, so a setValue() with the same number from inside it
        // returns at once. Moves that leave the value unchanged, such as those past an end, are
        // not reported.
        m_value = value;
        if (valueChanged)
            valueChanged(value);
    }
    update();
}

void VerticalSlider::mousePressEvent(QMouseEvent *event)
{
    drag(event->position().y());
}

void VerticalSlider::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        drag(event->position().y());
}

void VerticalSlider::mouseReleaseEvent(QMouseEvent *)
{
    m_pressed = false;
    m_release->stop();
    // Eases the knob back from its current press strength to its resting size and lighter shadow.
    m_release->setStartValue(m_knobPress);
    m_release->setEndValue(0.0);
    m_release->start();
}

void VerticalSlider::enterEvent(QEnterEvent *)
{
    // Hovering affects only the cursor and the outline colour chosen in paintEvent(); the value
    // and the press state are left alone.
    m_hovering = true;
    setCursor(Qt::PointingHandCursor);
    update();
}

void VerticalSlider::leaveEvent(QEvent *)
{
    m_hovering = false;
    unsetCursor();
    update();
}

} // namespace RecorderPanel
