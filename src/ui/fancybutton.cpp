/*
 * Turns mouse events and setter calls into one set of shown values, the m_layer fields, which
 * paintEvent() draws without looking at the state again. Mouse handlers update isMouseInside,
 * isMouseDown and m_state first and then call updateAppearance(), which chooses the colours.
 * Setters store their value and, where it applies at once, copy it into the shown field too. The
 * title rectangle is computed separately by layoutTitleLayer() whenever text, font, size or offset
 * changes.
 */
#include "ui/fancybutton.h"

#include "ui/colors.h"
#include "ui/geometry.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

using qv::color::isClear;
using qv::color::labelColor;

// The labelColor() defaults are read once, here. A button that must follow later colour changes
// needs a colour generator or new setter calls.
FancyButton::FancyButton(QWidget *parent)
    : QAbstractButton(parent)
    , m_textColor(labelColor())
    , m_activeTextColor(labelColor())
    , m_hoverTextColor(labelColor())
    , m_hoverBorderColor(labelColor())
{
    // Neither a click nor the Tab key moves keyboard focus to the button.
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Comes last because it copies the stored values, which must be initialised by then, into the
    // shown ones.
    setupLayers();
}

// Builds a round button: the square around center has side 2 * radius, and the corner radius
// equals half that side. For radius 15 at (50, 40) the geometry is (35, 25, 30, 30) and the font
// size 10 points. The radius must be positive, since Qt rejects a point size of zero or less.
FancyButton::FancyButton(const QString &title, qreal radius, const QPointF &center, QWidget *parent)
    : FancyButton(parent)
{
    setTitle(title);
    setGeometry(QRectF(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius).toRect());
    setCornerRadius(radius);
    QFont f = font();
    f.setPointSizeF(2 * radius / 3);
    // Setting the font last lays the title out with the final size and font; a hidden widget gets
    // its resize event only when it is shown.
    setFont(f);
}

FancyButton::~FancyButton() = default;

// Fills every shown value from the stored ones. The constructor calls it with the state off and
// the pointer outside, so the normal set is taken.
void FancyButton::setupLayers()
{
    const bool active = m_state == ControlState::on || isMouseInside;
    // An active radius or opacity of -1 means unset and falls back to the normal value: with -1
    // and a normal radius of 4, the shown radius is 4.
    m_layerShadowRadius
        = (active && m_activeShadowRadius != -1) ? m_activeShadowRadius : m_shadowRadius;
    m_layerShadowOpacity
        = (active && m_activeShadowOpacity != -1) ? m_activeShadowOpacity : m_shadowOpacity;
    m_layerBackground = active ? m_activeBackgroundColor : m_backgroundColor;
    m_layerBorder = active ? m_activeBorderColor : m_borderColor;
    m_layerShadow = active && m_activeShadowColor ? *m_activeShadowColor : m_shadowColor;
    m_layerText = active ? m_activeTextColor : m_textColor;
    layoutTitleLayer();
    update();
}

void FancyButton::setTitle(const QString &title)
{
    setText(title);
    layoutTitleLayer();
}

// Hides the non-virtual QWidget::setFont(). A call through a QWidget pointer bypasses this version
// and leaves the title frame measured with the old font.
void FancyButton::setFont(const QFont &f)
{
    QWidget::setFont(f);
    layoutTitleLayer();
}

// Also hides a non-virtual QWidget method; the opacity changes only when the call is made on a
// FancyButton.
void FancyButton::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    m_alpha = enabled ? 1.0 : 0.6;
    update();
}

// The normal colour is shown at once in any state. The next updateAppearance() chooses again by
// state, and a generator for the same property then takes precedence over the stored colour.
void FancyButton::setTextColor(const QColor &c)
{
    m_textColor = c;
    m_layerText = c;
    update();
}

// Shown at once only while the state is on; otherwise it waits in the field until
// updateAppearance() needs it.
void FancyButton::setActiveTextColor(const QColor &c)
{
    m_activeTextColor = c;
    if (m_state == ControlState::on)
        m_layerText = c;
    update();
}

// Shown at once only while the pointer is inside, even if the state is on.
void FancyButton::setHoverTextColor(const QColor &c)
{
    m_hoverTextColor = c;
    if (isMouseInside)
        m_layerText = c;
    update();
}

void FancyButton::setBorderColor(const QColor &c)
{
    m_borderColor = c;
    m_layerBorder = c;
    update();
}

void FancyButton::setActiveBorderColor(const QColor &c)
{
    m_activeBorderColor = c;
    if (m_state == ControlState::on)
        m_layerBorder = c;
    update();
}

void FancyButton::setHoverBorderColor(const QColor &c)
{
    m_hoverBorderColor = c;
    if (isMouseInside)
        m_layerBorder = c;
    update();
}

void FancyButton::setBackgroundColor(const QColor &c)
{
    m_backgroundColor = c;
    m_layerBackground = c;
    update();
}

void FancyButton::setActiveBackgroundColor(const QColor &c)
{
    m_activeBackgroundColor = c;
    if (m_state == ControlState::on)
        m_layerBackground = c;
    update();
}

void FancyButton::setHoverBackgroundColor(const QColor &c)
{
    m_hoverBackgroundColor = c;
    if (isMouseInside)
        m_layerBackground = c;
    update();
}

void FancyButton::setShadowColor(const QColor &c)
{
    m_shadowColor = c;
    m_layerShadow = c;
    update();
}

void FancyButton::setActiveShadowColor(const std::optional<QColor> &c)
{
    m_activeShadowColor = c;
    // Clearing the colour leaves the shown shadow as it is; the fallback to the normal one is made
    // in updateAppearance().
    if (m_state == ControlState::on && c)
        m_layerShadow = *c;
    update();
}

void FancyButton::setTitleBaselineOffset(qreal v)
{
    m_titleBaselineOffset = v;
    layoutTitleLayer();
}

void FancyButton::setCornerRadius(qreal v)
{
    m_cornerRadius = v;
    update();
}

void FancyButton::setBorderWidth(qreal v)
{
    m_borderWidth = v;
    update();
}

void FancyButton::setShadowRadius(qreal v)
{
    m_shadowRadius = v;
    m_layerShadowRadius = v;
}

void FancyButton::setActiveShadowRadius(qreal v)
{
    m_activeShadowRadius = v;
    if (m_state == ControlState::on)
        m_layerShadowRadius = v;
}

void FancyButton::setShadowOpacity(double v)
{
    m_shadowOpacity = v;
    // The cast rounds to float precision, so for 0.1 shownShadowOpacity() differs slightly from
    // shadowOpacity().
    m_layerShadowOpacity = float(v);
}

void FancyButton::setActiveShadowOpacity(double v)
{
    m_activeShadowOpacity = v;
    if (m_state == ControlState::on)
        m_layerShadowOpacity = float(v);
}

FancyButton::ColorGenerator FancyButton::colorGenerator(const QByteArray &property) const
{
    return m_colorGenerators.value(property);
}

// An empty generator removes the entry. The shown colours do not change until the next
// updateAppearance().
void FancyButton::setColorGenerator(const QByteArray &property, ColorGenerator generator)
{
    if (generator)
        m_colorGenerators.insert(property, generator);
    else
        m_colorGenerators.remove(property);
}

// Created on first use with the rectangle the button has at that moment; later calls return the
// same object, which the button owns.
TrackingArea *FancyButton::trackingArea()
{
    if (!m_trackingArea) {
        m_trackingArea = std::make_unique<TrackingArea>(this, rect(),
                                                        TrackingArea::mouseEnteredAndExited
                                                            | TrackingArea::activeAlways
                                                            | TrackingArea::assumeInside);
    }
    return m_trackingArea.get();
}

// Looks the generator up by name, so the key given to setColorGenerator() must match the string
// used in updateAppearance() exactly. Without a usable generator the stored colour is returned.
QColor FancyButton::generated(const char *property, const QColor &stored) const
{
    const auto it = m_colorGenerators.constFind(QByteArray(property));
    return it != m_colorGenerators.constEnd() && it.value() ? it.value()() : stored;
}

// Chooses the shown colours in the order on, hover, normal. Generators run anew on each call, so
// their results are only as fresh as the last call. Shadow radius and opacity are left alone.
void FancyButton::updateAppearance()
{
    QColor background;
    QColor textColor;
    QColor border;
    QColor shadow;
    const QColor hoverBackground = generated("hoverBackgroundColor", m_hoverBackgroundColor);
    const QColor hoverText = generated("hoverTextColor", m_hoverTextColor);
    if (m_state == ControlState::on) {
        background = generated("activeBackgroundColor", m_activeBackgroundColor);
        textColor = generated("activeTextColor", m_activeTextColor);
        border = generated("activeBorderColor", m_activeBorderColor);
        // The generator for the active shadow is consulted only if an active shadow colour is
        // stored; otherwise the normal shadow is used.
        shadow = m_activeShadowColor ? generated("activeShadowColor", *m_activeShadowColor)
                                     : generated("shadowColor", m_shadowColor);
    } else if (isMouseInside && !(isClear(hoverBackground) && isClear(hoverText))) {
        background = hoverBackground;
        textColor = hoverText;
        border = generated("hoverBorderColor", m_hoverBorderColor);
        shadow = generated("shadowColor", m_shadowColor);
    } else {
        background = generated("backgroundColor", m_backgroundColor);
        textColor = generated("textColor", m_textColor);
        border = generated("borderColor", m_borderColor);
        shadow = generated("shadowColor", m_shadowColor);
    }
    m_layerText = textColor;
    m_layerBackground = background;
    m_layerBorder = border;
    m_layerShadow = shadow;
    update();
}

// Centres the title and rounds its origin to whole coordinates before the offset is applied. A
// title 41 wide in a button 100 wide starts at 29.5, rounded to 30. A title wider than the button
// gets a negative x and is cut at both ends.
void FancyButton::layoutTitleLayer()
{
    const QFontMetricsF fm(font());
    const qreal w = fm.horizontalAdvance(text());
    const qreal h = fm.height();
    const QPointF origin
        = qv::geometry::rounded(QPointF((width() - w) * 0.5, 0.5 * (height() - h)),
                                qv::geometry::RoundingRule::toNearestOrAwayFromZero);
    // A positive offset raises the title, as a baseline offset does.
    m_titleFrame = QRectF(origin.x(), origin.y() - m_titleBaselineOffset, w, h);
    update();
}

QSize FancyButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Leaves 12 points on each side and 5 above and below, as the title is centred.
    return QSizeF(fm.horizontalAdvance(text()) + 24, fm.height() + 10).toSize();
}

void FancyButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    layoutTitleLayer();
}

void FancyButton::mouseEntered()
{
    isMouseInside = true;
    if (isMouseDown)
        m_state = ControlState::flipped(m_state);
    updateAppearance();
    setCursor(Qt::PointingHandCursor);
}

// Leaving with the button held cancels the press: the state flips back and isMouseDown is cleared.
// Returning with the button still held does not resume it, and the release sends no click.
void FancyButton::mouseExited()
{
    isMouseInside = false;
    if (isMouseDown) {
        m_state = ControlState::flipped(m_state);
        isMouseDown = false;
    }
    updateAppearance();
    setCursor(Qt::ArrowCursor);
}

void FancyButton::enterEvent(QEnterEvent *)
{
    mouseEntered();
}

// Can follow an exit that mouseMoveEvent() already handled; isMouseDown is false by then, so the
// state is not flipped twice.
void FancyButton::leaveEvent(QEvent *)
{
    mouseExited();
}

// Does not call the base handler, so a mouse press neither sets isDown() nor emits pressed(). A
// button that was already on turns off while held.
void FancyButton::mousePressEvent(QMouseEvent *event)
{
    if (!QWidget::isEnabled() || event->button() != Qt::LeftButton)
        return;
    isMouseDown = true;
    m_state = ControlState::flipped(m_state);
    updateAppearance();
}

void FancyButton::mouseMoveEvent(QMouseEvent *event)
{
    // While the button holds the pointer, leaving and re-entering arrive as moves.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const bool inside = rect().contains(event->position().toPoint());
    // Acts only on a crossing of the edge, so the state flips once rather than on each move.
    if (inside != isMouseInside) {
        if (inside)
            mouseEntered();
        else
            mouseExited();
    }
}

void FancyButton::mouseReleaseEvent(QMouseEvent *event)
{
    // isMouseDown is also false after the pointer has left, which is what limits clicks to
    // releases inside.
    if (event->button() != Qt::LeftButton || !isMouseDown)
        return;
    isMouseDown = false;
    m_state = ControlState::flipped(m_state);
    updateAppearance();
    // Sent after the state is restored, so slots see the resting state. It is emitted by hand
    // because the base class did not track the press.
    Q_EMIT clicked(false);
}

bool FancyButton::hitButton(const QPoint &pos) const
{
    // The whole rectangle counts, including the areas outside rounded corners.
    return QWidget::isEnabled() && rect().contains(pos);
}

void FancyButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_alpha);
    // A stroke is centred on its path, so half the border width is taken off each side to keep it
    // inside the widget.
    const qreal inset = m_borderWidth / 2;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Limits the radius to half the shorter side. A 60 by 30 button with border 2 leaves 58 by 28,
    // so a corner radius of 20 becomes 14.
    const qreal radius = std::min({m_cornerRadius, r.width() / 2, r.height() / 2});
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, m_layerBackground);
    if (m_borderWidth > 0)
        p.strokePath(path, QPen(m_layerBorder, m_borderWidth));
    if (!text().isEmpty()) {
        p.setPen(m_layerText);
        p.setFont(font());
        const QFontMetricsF fm(font());
        // drawText() takes the baseline, while the frame stores the top, hence the added ascent.
        p.drawText(QPointF(m_titleFrame.x(), m_titleFrame.y() + fm.ascent()), text());
    }
}
