/*
 * Keeps two sets of values: the configured ones, written by the setters, and the painted ones (the
 * m_layer members), which paintEvent() and updateShadow() read. Setters for the normal look write
 * both at once, while an active value reaches the painted set straight away only when the state is
 * on. Mouse events change isMouseInside and m_state, then updateColors() picks background, border
 * and shadow colours for that combination and sets or animates them. Each step of an AnimatedColor
 * emits changed(), which schedules a repaint. Mouse handling stops early whenever reacts() is
 * false.
 */
#include "ui/custombutton.h"

#include "ui/colors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTimer>

#include <cmath>

using qv::color::isClear;
using qv::color::labelColor;

CustomButton::CustomButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_textColor(labelColor())
    , m_layerBackground(new AnimatedColor(this))
    , m_layerBorder(new AnimatedColor(this))
    , m_layerShadow(new AnimatedColor(this))
{
    // The three AnimatedColor objects have the button as parent, so Qt deletes them with it. They
    // must exist before applyAppearance() runs, because that writes to them.
    setFocusPolicy(Qt::NoFocus); // no focus ring
    for (AnimatedColor *c : {m_layerBackground, m_layerBorder, m_layerShadow})
        connect(c, &AnimatedColor::changed, this, qOverload<>(&QWidget::update));
    applyAppearance();
}

// Builds on the plain constructor, so the painted state already exists when the setters run. With
// radius 15 and centre (20, 20) the geometry is (5, 5, 30, 30) and the font is 10 points.
CustomButton::CustomButton(const QString &title, qreal radius, const QPointF &center,
                           QWidget *parent)
    : CustomButton(parent)
{
    setTitle(title);
    setGeometry(QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius).toRect());
    setCornerRadius(radius);
    QFont f = font();
    f.setPointSizeF(2 * radius / 3);
    setFont(f);
}

CustomButton::~CustomButton() = default;

// Stores the state and asks for a repaint, no more. The painted colours move to the set for the
// new state at the next updateColors() or applyAppearance().
void CustomButton::setState(int state)
{
    m_state = state;
    update();
}

void CustomButton::setTitle(const QString &title)
{
    setText(title);
    updateTitle();
}

// Hides QWidget::setFont(), which is not virtual, so a call through a QWidget pointer skips the
// extra steps. updateGeometry() tells the layout to ask again for sizeHint(), which depends on the
// font.
void CustomButton::setFont(const QFont &f)
{
    QWidget::setFont(f);
    updateTitle();
    updateGeometry();
}

// A positive offset raises the title, because paintEvent() subtracts it from a y that grows
// downwards.
void CustomButton::setTitleBaselineOffset(qreal v)
{
    m_titleBaselineOffset = v;
    updateTitle();
}

void CustomButton::setTextColor(const QColor &c)
{
    m_textColor = c;
    updateTitle();
}

void CustomButton::setActiveTextColor(const std::optional<QColor> &c)
{
    m_activeTextColor = c;
    if (isOn())
        updateTitle();
}

void CustomButton::setCornerRadius(qreal v)
{
    m_cornerRadius = v;
    m_layerCornerRadius = v;
    update();
}

void CustomButton::setHasContinuousCorners(bool v)
{
    m_hasContinuousCorners = v;
    update();
}

void CustomButton::setBorderWidth(qreal v)
{
    m_borderWidth = v;
    m_layerBorderWidth = v;
    update();
}

void CustomButton::setBorderColor(const QColor &c)
{
    m_borderColor = c;
    m_layerBorder->set(c);
}

void CustomButton::setActiveBorderColor(const std::optional<QColor> &c)
{
    m_activeBorderColor = c;
    if (isOn() && c)
        m_layerBorder->set(*c);
}

void CustomButton::setBackgroundColor(const QColor &c)
{
    m_backgroundColor = c;
    m_layerBackground->set(c);
}

void CustomButton::setActiveBackgroundColor(const QColor &c)
{
    m_activeBackgroundColor = c;
    if (isOn())
        m_layerBackground->set(c);
}

void CustomButton::setShadowRadius(qreal v)
{
    m_shadowRadius = v;
    m_layerShadowRadius = v;
    updateShadow();
}

void CustomButton::setActiveShadowRadius(qreal v)
{
    m_activeShadowRadius = v;
    if (isOn())
        m_layerShadowRadius = v;
}

void CustomButton::setShadowOpacity(double v)
{
    m_shadowOpacity = v;
    m_layerShadowOpacity = float(v);
    updateShadow();
}

void CustomButton::setActiveShadowOpacity(double v)
{
    m_activeShadowOpacity = v;
    if (isOn())
        m_layerShadowOpacity = float(v);
}

void CustomButton::setShadowColor(const QColor &c)
{
    m_shadowColor = c;
    m_layerShadow->set(c);
    updateShadow();
}

void CustomButton::setActiveShadowColor(const std::optional<QColor> &c)
{
    m_activeShadowColor = c;
    if (isOn() && c)
        m_layerShadow->set(*c);
}

// QWidget::setEnabled() is not virtual, so this version is reached only through a CustomButton.
// Through a QWidget pointer the widget's own flag changes instead.
void CustomButton::setEnabled(bool enabled)
{
    m_isEffectivelyEnabled = enabled;
    QWidget::setEnabled(true);
    m_alpha = enabled ? 1.0 : 0.5;
    applyDisabledLook();
}

void CustomButton::setDisabled(bool disabled)
{
    m_isDisabled = disabled;
    m_alpha = (m_isDisabled || !m_isEffectivelyEnabled) ? 0.5 : 1.0;
    applyDisabledLook();
}

void CustomButton::applyDisabledLook()
{
    // A disabled button is not hit: clicks reach the widgets behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !reacts());
    update();
}

CustomButton::ColorGenerator CustomButton::colorGenerator(const QByteArray &property) const
{
    return m_colorGenerators.value(property);
}

// An empty function removes the entry, and generated() then falls back to the stored colour.
// Nothing is recoloured here; the generator is first asked at the next updateColors().
void CustomButton::setColorGenerator(const QByteArray &property, ColorGenerator generator)
{
    if (generator)
        m_colorGenerators.insert(property, generator);
    else
        m_colorGenerators.remove(property);
}

// Made on the first request and owned by the button. With inVisibleRect set, the rectangle passed
// here does not limit the area, which follows the visible part of the button.
TrackingArea *CustomButton::trackingArea()
{
    if (!m_trackingArea) {
        m_trackingArea = std::make_unique<TrackingArea>(
            this, rect(),
            TrackingArea::mouseEnteredAndExited | TrackingArea::mouseMoved
                | TrackingArea::activeAlways | TrackingArea::inVisibleRect);
    }
    return m_trackingArea.get();
}

QColor CustomButton::generated(const char *property, const QColor &stored) const
{
    const auto it = m_colorGenerators.constFind(QByteArray(property));
    return it != m_colorGenerators.constEnd() && it.value() ? it.value()() : stored;
}

// Rebuilds the painted state from the configured values without animation. The stored colours are
// used directly, so colour generators and the hover background play no part until updateColors()
// runs.
void CustomButton::applyAppearance()
{
    const bool on = isOn();
    m_isEffectivelyEnabled = QWidget::isEnabled();
    QWidget::setEnabled(true);
    m_alpha = m_isEffectivelyEnabled ? 1.0 : 0.5;
    m_layerCornerRadius = m_cornerRadius;
    m_layerBorderWidth = m_borderWidth;
    // -1, the initial active value, means that no active radius was given, so the normal one also
    // serves the on state. The opacity below follows the same rule.
    m_layerShadowRadius
        = (on && m_activeShadowRadius != -1) ? m_activeShadowRadius : m_shadowRadius;
    m_layerShadowOpacity
        = (on && m_activeShadowOpacity != -1) ? m_activeShadowOpacity : m_shadowOpacity;
    m_layerBackground->set(on ? m_activeBackgroundColor : m_backgroundColor);
    m_layerBorder->set(on && m_activeBorderColor ? *m_activeBorderColor : m_borderColor);
    m_layerShadow->set(on ? m_activeShadowColor.value_or(m_shadowColor) : m_shadowColor);
    applyDisabledLook();
    updateTitle();
    updateShadow();
    update();
}

void CustomButton::setDisplayedTitleColor(const QColor &color)
{
    m_titleColor = color;
    update();
}

void CustomButton::updateTitle()
{
    // Hovering counts like the on state here, so the title takes the active colour in both cases.
    // Without an active colour the normal one stays.
    const QColor c
        = (isOn() || isMouseInside) ? m_activeTextColor.value_or(m_textColor) : m_textColor;
    m_titleColor = c;
    update();
}

void CustomButton::updateShadow()
{
    const double opacity
        = (isOn() && m_activeShadowOpacity != -1) ? m_activeShadowOpacity : m_shadowOpacity;
    // A shadow needs some opacity and a button with an area. resizeEvent() calls back here, so a
    // button that starts with no size gets its effect once it has one.
    m_hasShadowPath = opacity > 0 && width() > 0 && height() > 0;
    // The cast also gives null for another kind of effect. Such an effect is left alone while no
    // shadow is wanted, and is deleted and replaced by setGraphicsEffect() when one is.
    auto *effect = qobject_cast<QGraphicsDropShadowEffect *>(graphicsEffect());
    if (m_hasShadowPath) {
        if (!effect) {
            effect = new QGraphicsDropShadowEffect(this);
            setGraphicsEffect(effect);
        }
        QColor c = m_layerShadow->value();
        // The colour's own alpha and the shadow opacity multiply: alpha 0.5 with opacity 0.6 gives
        // 0.3. The clamp keeps an opacity above 1 within the range setAlphaF() accepts.
        c.setAlphaF(float(std::clamp(c.alphaF() * m_layerShadowOpacity, 0.0, 1.0)));
        effect->setColor(c);
        // The blur is twice the radius, so radius 4 blurs over 8. A negative radius counts as 0.
        effect->setBlurRadius(std::max<qreal>(0, m_layerShadowRadius) * 2);
        effect->setOffset(0, 3);
    } else if (effect) {
        // Passing null makes QWidget delete the installed effect, so it needs no delete here.
        setGraphicsEffect(nullptr);
    }
}

// Chooses the background in the order hover, active, normal. The stored hover and active colours
// decide whether their case applies at all; a generator only replaces the colour then shown, so it
// has no effect while its stored colour is clear.
void CustomButton::updateColors()
{
    const bool on = isOn();
    // Both generators run on each call, whichever background is chosen in the end, so they need to
    // be cheap and free of side effects.
    const QColor hover = generated("hoverBackgroundColor", m_hoverBackgroundColor);
    const QColor active = generated("activeBackgroundColor", m_activeBackgroundColor);
    QColor background;
    if (isMouseInside && !isClear(m_hoverBackgroundColor))
        background = hover;
    else if (!isClear(m_activeBackgroundColor) && on)
        background = active;
    else
        background = generated("backgroundColor", m_backgroundColor);
    const QColor border = (on && m_activeBorderColor)
        ? generated("activeBorderColor", *m_activeBorderColor)
        : generated("borderColor", m_borderColor);
    const QColor shadow = on && m_activeShadowColor ? *m_activeShadowColor
                                                    : generated("shadowColor", m_shadowColor);
    if (shouldAnimate) {
        // The time depends on the state after the change: 0.2 seconds when on, 0.1 when off. Hover
        // changes use the time of the current state.
        const double seconds = on ? 0.2 : 0.1;
        m_layerBackground->animate(background, seconds);
        m_layerBorder->animate(border, seconds);
        m_layerShadow->animate(shadow, seconds);
    } else {
        m_layerBackground->set(background);
        m_layerBorder->set(border);
        m_layerShadow->set(shadow);
    }
    updateTitle();
}

void CustomButton::mouseStateChanged()
{
    // The two icons trade places: the one taken off becomes the alternate, and the next call
    // brings it back. Both must be set, or the swap would leave the button without an image.
    if (updateImageOnHover && !icon().isNull() && !m_alternateImage.isNull()) {
        const QIcon old = icon();
        setIcon(m_alternateImage);
        m_alternateImage = old;
        updateTitle();
    }
    if (!isClear(m_hoverBackgroundColor))
        updateColors();
    if (isMouseInside)
        setCursor(m_cursorType);
}

// Recolours a second time on purpose: mouseStateChanged() calls updateColors() only when a hover
// background is set, and the border, shadow and title must be refreshed without one too.
void CustomButton::resetMouseState()
{
    isMouseInside = false;
    mouseStateChanged();
    updateColors();
}

void CustomButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    if (!reacts())
        return;
    if (didMouseChange)
        didMouseChange(true);
    setCursor(m_cursorType);
    // The hover state is applied on the next turn of the event loop, so didMouseChange(true) above
    // runs before isMouseInside is set. On leaving, the flag is cleared before the callback.
    // Naming this as the context drops the timer if the button is destroyed first.
    QTimer::singleShot(0, this, [this] {
        isMouseInside = true;
        mouseStateChanged();
    });
}

void CustomButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (!reacts())
        return;
    isMouseInside = false;
    mouseStateChanged();
    if (didMouseChange)
        didMouseChange(false);
}

void CustomButton::mousePressEvent(QMouseEvent *event)
{
    if (!reacts())
        return;
    QAbstractButton::mousePressEvent(event);
}

void CustomButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!reacts())
        return;
    // Read before the base class handles the release, since that clears the down flag.
    // QAbstractButton also clears it when the pointer is dragged off the button, so a release
    // outside does not toggle the state.
    const bool wasPressed = isDown();
    QAbstractButton::mouseReleaseEvent(event); // sends the action when released inside
    if (!wasPressed)
        return;
    // The hover mark is dropped because updateColors() prefers the hover background and would hide
    // the colour of the new state. The toggle comes after the base call, so click handlers still
    // read the state from before the click.
    isMouseInside = false;
    mouseStateChanged();
    m_state = ControlState::toggled(m_state);
    updateColors();
}

// Counts the full rectangle as the button, including the corners outside the rounded shape.
bool CustomButton::hitButton(const QPoint &pos) const
{
    return reacts() && rect().contains(pos);
}

// With a title 50 wide, a font height of 15 and a 16 by 16 icon, the width is 50 + 16 + 16 + 4 =
// 86 and the height is 23, the larger of 15 + 8 and 16 + 6. widthInset narrows the result, and the
// paddings count only with autoWidth.
QSize CustomButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    qreal w = fm.horizontalAdvance(text()) + 16;
    qreal h = std::max<qreal>(fm.height() + 8, 22);
    if (!icon().isNull()) {
        w += iconSize().width() + 4;
        h = std::max<qreal>(h, iconSize().height() + 6);
    }
    w -= widthInset;
    if (autoWidth)
        w += imagePaddingLeft + textPaddingLeft;
    return QSizeF(w, h).toSize();
}

void CustomButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    updateShadow();
}

QPainterPath CustomButton::shapePath() const
{
    QPainterPath path;
    // A pen is centred on its path, so moving the path in by half the border keeps the whole
    // stroke inside the widget. A 100 by 24 button with a border of 2 gives a 98 by 22 shape,
    // whose corner radius is held to at most 11.
    const qreal inset = m_layerBorderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const qreal radius = std::min({m_layerCornerRadius, r.width() / 2, r.height() / 2});
    path.addRoundedRect(r, radius, radius);
    return path;
}

void CustomButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_alpha);
    const QPainterPath path = shapePath();
    p.fillPath(path, m_layerBackground->value());
    if (m_layerBorderWidth > 0)
        p.strokePath(path, QPen(m_layerBorder->value(), m_layerBorderWidth));

    const QFontMetricsF fm(font());
    const QString t = text();
    const QSizeF iconSz = icon().isNull() ? QSizeF() : QSizeF(iconSize());
    const qreal gap = (!icon().isNull() && !t.isEmpty()) ? 4 : 0;
    const qreal contentWidth = iconSz.width() + gap + fm.horizontalAdvance(t);
    qreal x = (width() - contentWidth) / 2;
    if (!icon().isNull()) {
        // imagePaddingLeft moves the icon alone; x advances without it, so the title keeps its
        // place.
        const QRectF ir(x + imagePaddingLeft, (height() - iconSz.height()) / 2, iconSz.width(),
                        iconSz.height());
        icon().paint(&p, ir.toRect());
        x += iconSz.width() + gap;
    }
    if (!t.isEmpty()) {
        p.setPen(m_titleColor);
        p.setFont(font());
        // drawText() with a point takes the baseline, not the top of the text. For height 30,
        // ascent 12 and descent 4 it lies at (30 + 12 - 4) / 2 = 19, and a baseline offset of 1
        // lifts it to 18.
        const qreal baseline
            = (height() + fm.ascent() - fm.descent()) / 2 - m_titleBaselineOffset + textPaddingTop;
        p.drawText(QPointF(x + textPaddingLeft, baseline), t);
    }
}
