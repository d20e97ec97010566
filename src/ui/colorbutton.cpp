/*
 * Keeps the button's settings apart from what is painted: paintEvent draws mostly from the m_layer
 * values, m_shownTitle and m_alpha. A change of state or enabledness starts a short fade in
 * updateAppearance, and only its end copies the matching background and title into the painted
 * values. The mouse handlers replace those of QAbstractButton: a press flips the state, a release
 * sends clicked, and leaving in between undoes the flip.
 */
#include "ui/colorbutton.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVariantAnimation>

ColorButton::ColorButton(QWidget *parent)
    : QAbstractButton(parent)
{
    // Without focus, Space does not reach QAbstractButton's own key handling, which would send
    // clicked without touching m_state.
    setFocusPolicy(Qt::NoFocus);
    m_layerBorderWidth = m_borderWidth;
}

ColorButton::~ColorButton() = default;

ColorButton::Title ColorButton::makeTitle(const QColor &color) const
{
    return Title{text(), color};
}

void ColorButton::setState(int state)
{
    m_state = state;
    appearanceUpdate();
}

// The normal title is rebuilt before the active one, which falls back to it. The new text shows at
// once, without a fade; with no prepared title it gets an invalid colour, which paintEvent
// replaces by the palette's button text colour.
void ColorButton::setTitle(const QString &title)
{
    setText(title);
    updateTitle();
    updateActiveTitle();
    updateDisabledTitle();
    const auto &chosen
        = m_state == ControlState::on ? activeAttributedTitle : normalAttributedTitle;
    if (chosen)
        m_shownTitle = chosen;
    else
        m_shownTitle = Title{title, QColor()};
    update();
}

void ColorButton::setEnabled(bool enabled)
{
    QWidget::setEnabled(enabled);
    m_layerBorderWidth = enabled ? m_borderWidth : 0;
    appearanceUpdate();
}

void ColorButton::setBackground(const QColor &c)
{
    m_background = c;
    m_layerBackground = c;
    update();
}

void ColorButton::setRoundedRadius(qreal v)
{
    m_roundedRadius = v;
    updateCorners();
}

void ColorButton::setBorderWidth(qreal v)
{
    m_borderWidth = v;
    m_layerBorderWidth = v;
    update();
}

void ColorButton::setBorderColor(const std::optional<QColor> &c)
{
    m_borderColor = c;
    update();
}

void ColorButton::setMomentary(bool v)
{
    m_momentary = v;
    appearanceUpdate();
}

void ColorButton::setTitleColor(const std::optional<QColor> &c)
{
    m_titleColor = c;
    updateTitle();
    appearanceUpdate();
}

void ColorButton::setActiveTitleColor(const std::optional<QColor> &c)
{
    m_activeTitleColor = c;
    updateActiveTitle();
    appearanceUpdate();
}

void ColorButton::setDisabledTitleColor(const std::optional<QColor> &c)
{
    m_disabledTitleColor = c;
    updateDisabledTitle();
    appearanceUpdate();
}

// A widget always has a font, so every rebuild below has one.
void ColorButton::updateTitle()
{
    if (!m_titleColor)
        return;
    normalAttributedTitle = makeTitle(*m_titleColor);
    if (!activeAttributedTitle)
        activeAttributedTitle = normalAttributedTitle;
}

// Without a colour of its own the active title follows the normal one, and is empty when that is.
void ColorButton::updateActiveTitle()
{
    if (m_activeTitleColor)
        activeAttributedTitle = makeTitle(*m_activeTitleColor);
    else
        activeAttributedTitle = normalAttributedTitle;
}

void ColorButton::updateDisabledTitle()
{
    disabledAttributedTitle = makeTitle(m_disabledTitleColor.value_or(
        QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText)));
}

void ColorButton::updateCorners()
{
    m_layerCornerRadius = m_roundedRadius;
    if (width() > 0 && height() > 0)
        m_hasMask = true;
    update();
}

// An unset active colour over a visible background gives the palette's highlight; over a clear one
// it gives nothing, and the fade then leaves the painted background alone. An active colour set to
// clear gives the background at 70 % opacity, or clear if that is clear too.
std::optional<QColor> ColorButton::effectiveActiveColor() const
{
    // QColor compares all components, so only transparent black counts as clear; white with zero
    // alpha does not.
    const QColor clear(Qt::transparent);
    const bool backgroundClear = m_background == clear;
    if (m_active && *m_active != clear)
        return m_active;
    if (m_active) { // clear
        if (backgroundClear)
            return clear;
        QColor c = m_background;
        c.setAlphaF(0.7F);
        return c;
    }
    if (backgroundClear)
        return std::nullopt;
    return QApplication::palette().color(QPalette::Highlight);
}

bool ColorButton::isFading() const
{
    return m_fade && m_fade->state() == QAbstractAnimation::Running;
}

// Starts the dip and leaves the new look to its end. The on flag and the active colour are fixed
// now, while titles, normal background and enabledness are read when the fade finishes.
void ColorButton::updateAppearance(bool on)
{
    const std::optional<QColor> activeColor = effectiveActiveColor();
    if (m_fade) {
        // An animation stopped midway does not emit finished, so the look it was to apply is
        // dropped. A press and release within 150 ms therefore never show the active look.
        m_fade->stop();
        m_fade->deleteLater();
        m_fade = nullptr;
    }
    auto *fade = new QVariantAnimation(this);
    fade->setDuration(150);
    // Starting from the current opacity avoids a jump when one fade replaces another. From 1.0 it
    // passes 0.975 halfway, reaches 0.95, and the finished handler sets it back to 1.0.
    fade->setStartValue(m_alpha);
    fade->setEndValue(0.95);
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_alpha = v.toReal();
        update();
    });
    connect(fade, &QVariantAnimation::finished, this, [this, fade, on, activeColor] {
        if (m_fade == fade) {
            m_fade = nullptr;
            // Deleted later because this code runs inside the animation's own signal.
            fade->deleteLater();
        }
        if (QWidget::isEnabled()) {
            const auto &chosen = on ? activeAttributedTitle : normalAttributedTitle;
            if (chosen)
                m_shownTitle = chosen;
            if (!on)
                m_layerBackground = m_background;
            else if (activeColor)
                m_layerBackground = activeColor;
        } else {
            // An unset disabled background means that nothing is filled.
            m_layerBackground = m_disabledBackground;
            m_shownTitle = disabledAttributedTitle ? disabledAttributedTitle
                                                   : std::optional<Title>(Title{text(), QColor()});
        }
        m_alpha = 1.0;
        update();
    });
    m_fade = fade;
    fade->start();
}

void ColorButton::flipState()
{
    setState(ControlState::flipped(m_state));
    appearanceUpdate();
}

void ColorButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // A frame change always cuts the corners, with the radius stored now (2 unless set).
    m_hasMask = true;
    update();
}

void ColorButton::enterEvent(QEnterEvent *)
{
    if (QWidget::isEnabled() && m_cursorType)
        setCursor(*m_cursorType);
}

void ColorButton::leaveEvent(QEvent *)
{
    setCursor(Qt::ArrowCursor);
    // A cancelled press flips back and clears mouseDown, so the release that follows finds nothing
    // to finish and sends no clicked.
    if (mouseDown) {
        flipState();
        mouseDown = false;
    }
}

// The base handler is not called, so QAbstractButton does not track the press and cannot send a
// second clicked.
void ColorButton::mousePressEvent(QMouseEvent *event)
{
    m_clickCount = event->type() == QEvent::MouseButtonDblClick ? 2 : 1;
    if (!QWidget::isEnabled() || event->button() != Qt::LeftButton)
        return;
    mouseDown = true;
    flipState();
}

void ColorButton::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Drags are reported before the check below, and go on being reported after the press has been
    // cancelled.
    if (didDrag)
        didDrag(event);
    // Leaving while pressed cancels the press, as leaving the button does. The pointer's place
    // is taken as it is: above scale 1 it falls between logical pixels, and rounded, a press on
    // the button's last device pixel (half a pixel from its edge) would count as outside at the
    // first tremble of the hand.
    if (mouseDown && !QRectF(rect()).contains(event->position()))
        leaveEvent(event);
}

// A momentary button springs back before the signal. Starting from off, it sends clicked(false),
// while one that stays flipped sends clicked(true).
void ColorButton::finishRelease(bool sendAction)
{
    if (!mouseDown)
        return;
    mouseDown = false;
    if (m_momentary)
        flipState();
    if (sendAction)
        Q_EMIT clicked(m_state == ControlState::on);
}

void ColorButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    finishRelease(true);
    // Each of the two releases sends clicked first; the double click is reported after the second.
    if (m_clickCount == 2 && didDoubleClick)
        didDoubleClick();
}

void ColorButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click.
    mousePressEvent(event);
}

QSize ColorButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    // Leaves 10 pixels on either side of the text and 4 above and below.
    return QSizeF(fm.horizontalAdvance(text()) + 20, fm.height() + 8).toSize();
}

void ColorButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to all that follows, so background, border, icon and text dip together.
    p.setOpacity(m_alpha);
    QPainterPath clip;
    const qreal radius = m_hasMask ? m_roundedRadius : m_layerCornerRadius;
    clip.addRoundedRect(QRectF(rect()), radius, radius);
    p.setClipPath(clip);
    if (m_layerBackground)
        p.fillRect(rect(), *m_layerBackground);
    if (m_layerBorderWidth > 0 && m_borderColor) {
        QPainterPath border;
        // A pen is centred on its path, so the path moves in by half the width: a border of 2 is
        // inset by 1 and stays whole inside the clip.
        const qreal inset = m_layerBorderWidth / 2;
        border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius,
                              radius);
        p.strokePath(border, QPen(*m_borderColor, m_layerBorderWidth));
    }
    const Title title = m_shownTitle.value_or(Title{text(), QColor()});
    // A button without a title shows its image, centred.
    if (title.text.isEmpty() && !icon().isNull()) {
        const QSize size = iconSize();
        icon().paint(
            &p, QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
    }
    if (!title.text.isEmpty()) {
        p.setPen(title.color.isValid() ? title.color : palette().color(QPalette::ButtonText));
        p.setFont(font());
        // A positive offset moves the text up.
        p.drawText(QRectF(rect()).translated(0, -verticalOffset), Qt::AlignCenter, title.text);
    }
}
