/*
 * Draws a button from one style value and animates its changes of look. Hover, press, enabled,
 * palette and style changes lead to refresh, which asks visualState for the state, resolves its
 * colours and drives two animations: one for fill and text, one for the press scale. Their ticks
 * write m_fill, m_text and m_scale and call update, and paintEvent paints with those values. The
 * image is not animated: it is looked up again at each paint. layoutFace places image and title
 * for painting and for the public rectangles alike.
 */
#include "ui/themedbutton.h"

#include "platform/input/inputmoment.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace {

// One flag shared by every button, returned by reference so that setAnimationsEnabled can write it
// and refresh can read it.
bool &animationsFlag()
{
    static bool enabled = true;
    return enabled;
}

// A spring of response 0.3 s and damping fraction 0.6, over the 0.5 s the animation runs.
qreal springCurve(qreal progress)
{
    // Progress 0 to 1 becomes seconds, matching the 500 ms duration set in the constructor; if one
    // changes, the other must too. The curve overshoots: it peaks near 1.095 at progress 0.375, so
    // a press towards 0.92 dips to about 0.912 first.
    const double s = progress * 0.5;
    const double omega = 2 * std::numbers::pi / 0.3;
    const double zeta = 0.6;
    const double omegaD = omega * std::sqrt(1 - zeta * zeta);
    // The formula gives about 0.9997 at the end, so the last step is pinned to 1 and the scale
    // lands exactly on its end value.
    if (progress >= 1.0)
        return 1.0;
    return 1
        - std::exp(-zeta * omega * s)
        * (std::cos(omegaD * s) + zeta * omega / omegaD * std::sin(omegaD * s));
}

QColor primaryTextColour(const QWidget *w)
{
    // The Active group is named outright, so a disabled button or one in an inactive window still
    // gets the normal text colour.
    return w->palette().color(QPalette::Active, QPalette::WindowText);
}

} // namespace

// ---- style content

QFont ButtonStyleContent::defaultFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(13);
    return f;
}

// Returns a reference into this object, so the result must not outlive the style. It may be an
// empty optional; the callers below do the falling back to normal.
const std::optional<ButtonStateStyle> &ButtonStyleContent::ownStyle(ButtonVisualState state) const
{
    switch (state) {
    case ButtonVisualState::hover:
        return hover;
    case ButtonVisualState::pressed:
        return pressed;
    case ButtonVisualState::disabled:
        return disabled;
    case ButtonVisualState::normal:
        break;
    }
    return normal;
}

QColor ButtonStyleContent::fillColor(ButtonVisualState state) const
{
    // A state style that exists hides normal's fill even when it sets none: with a red normal and
    // a hover style that sets only text, the hovered button has a clear background.
    if (const auto &own = ownStyle(state))
        return own->fill.value_or(QColor(Qt::transparent));
    if (normal && normal->fill)
        return *normal->fill;
    return QColor(Qt::transparent);
}

QColor ButtonStyleContent::textColor(ButtonVisualState state, const QColor &primary) const
{
    if (const auto &own = ownStyle(state))
        return own->text.value_or(primary);
    if (normal && normal->text)
        return *normal->text;
    return primary;
}

std::optional<QIcon> ButtonStyleContent::image(ButtonVisualState state) const
{
    // Unlike the colours, the image is inherited field by field: a hover style without an image
    // still shows normal's.
    const auto &own = ownStyle(state);
    if (own && own->image)
        return own->image;
    if (normal && normal->image)
        return normal->image;
    return std::nullopt;
}

ButtonVisualState buttonVisualState(bool isEnabled, bool isPressed, bool isHovering)
{
    if (!isEnabled)
        return ButtonVisualState::disabled;
    if (isPressed)
        return ButtonVisualState::pressed;
    return isHovering ? ButtonVisualState::hover : ButtonVisualState::normal;
}

// ---- button

void ThemedButton::setAnimationsEnabled(bool enabled)
{
    // Takes effect at each button's next refresh; an animation already running is not stopped
    // here.
    animationsFlag() = enabled;
}

ThemedButton::ThemedButton(std::function<void()> action, ButtonStyleContent styleContent,
                           bool isDisabled, QWidget *parent)
    : QAbstractButton(parent)
    , m_action(std::move(action))
    , m_style(std::move(styleContent))
{
    setAttribute(Qt::WA_Hover);
    m_stateAnimation = new QVariantAnimation(this);
    m_stateAnimation->setDuration(120);
    m_stateAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_stateAnimation->setStartValue(0.0);
    m_stateAnimation->setEndValue(1.0);
    m_pressAnimation = new QVariantAnimation(this);
    m_pressAnimation->setDuration(500);
    QEasingCurve spring;
    spring.setCustomType(springCurve);
    m_pressAnimation->setEasingCurve(spring);
    // The spring's tick handler is connected once, as it needs only the current value. The colour
    // handler is connected anew in refresh because it captures the colours of one fade.
    connect(m_pressAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_scale = v.toDouble();
        update();
    });
    // Qt emits released before clicked, so refresh has already seen the button go up when the
    // action runs. An empty action is skipped.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    connect(this, &QAbstractButton::pressed, this, &ThemedButton::refresh);
    connect(this, &QAbstractButton::released, this, &ThemedButton::refresh);
    setDisabled(isDisabled);
    m_shownState = visualState();
    m_fill = m_style.fillColor(m_shownState);
    m_text = m_style.textColor(m_shownState, primaryTextColour(this));
    updateGeometry();
}

ThemedButton::~ThemedButton()
{
    // The hand cursor is an application-wide override, so a button destroyed while hovered must
    // take its own push back or the hand would stay.
    if (m_cursorPushed)
        QGuiApplication::restoreOverrideCursor();
}

void ThemedButton::setStyleContent(const ButtonStyleContent &style)
{
    m_style = style;
    // The size hint is computed from the style, so the layout must be told to ask for it again.
    updateGeometry();
    refresh();
}

void ThemedButton::setDisabled(bool disabled)
{
    // Keeps what was asked of this button itself, while isEnabled also turns false when a parent
    // is disabled. The look follows isEnabled.
    m_isDisabled = disabled;
    QWidget::setEnabled(!disabled);
    refresh();
}

ButtonVisualState ThemedButton::visualState() const
{
    return buttonVisualState(isEnabled(), isDown(), m_isHovering);
}

// Brings the shown look in line with the current state; it may be called at any time, also in the
// middle of an animation. Each fade or spring starts from the values now displayed, so an
// interruption causes no jump.
void ThemedButton::refresh()
{
    const ButtonVisualState state = visualState();
    const QColor fill = m_style.fillColor(state);
    const QColor text = m_style.textColor(state, primaryTextColour(this));
    if (m_stateAnimation) {
        m_stateAnimation->stop();
        // The previous fade's handler captured old colours. Left connected, it would go on writing
        // m_fill and m_text beside the new one.
        disconnect(m_stateAnimation, &QVariantAnimation::valueChanged, this, nullptr);
        if (animationsFlag() && (fill != m_fill || text != m_text)) {
            const QColor fromFill = m_fill, fromText = m_text;
            // Blends each channel linearly in RGB, alpha included. The factor arrives already
            // eased: 30 ms into the 120 ms fade it is 0.125, not 0.25, so alpha going from 0 to 1
            // stands at 0.125.
            auto mix = [](const QColor &a, const QColor &b, double f) {
                const QColor ra = a.toRgb(), rb = b.toRgb();
                return QColor::fromRgbF(
                    static_cast<float>(ra.redF() + (rb.redF() - ra.redF()) * f),
                    static_cast<float>(ra.greenF() + (rb.greenF() - ra.greenF()) * f),
                    static_cast<float>(ra.blueF() + (rb.blueF() - ra.blueF()) * f),
                    static_cast<float>(ra.alphaF() + (rb.alphaF() - ra.alphaF()) * f));
            };
            connect(m_stateAnimation, &QVariantAnimation::valueChanged, this,
                    [=, this](const QVariant &v) {
                        const double f = v.toDouble();
                        // The end uses the target colour itself, not a blend. A blend may differ
                        // by rounding or colour model, and the comparison above would then start a
                        // needless fade at the next refresh.
                        m_fill = f >= 1.0 ? fill : mix(fromFill, fill, f);
                        m_text = f >= 1.0 ? text : mix(fromText, text, f);
                        update();
                    });
            m_stateAnimation->start();
        } else {
            m_fill = fill;
            m_text = text;
        }
    }
    m_shownState = state;

    const bool pressed = isEnabled() && isDown();
    // Without animateClicks the target is 1.0 even while pressed, so the button keeps its size.
    const double scale = pressed && m_style.animateClicks ? 0.92 : 1.0;
    // Refresh also runs for hover, palette and style changes. Acting only when the press flips
    // keeps those from restarting a spring under way.
    if (m_pressAnimation && pressed != m_shownPressed) {
        m_shownPressed = pressed;
        m_pressAnimation->stop();
        if (animationsFlag()) {
            // Starts at the current scale: a release when the button has shrunk to 0.95 springs
            // from 0.95 back to 1.0.
            m_pressAnimation->setStartValue(m_scale);
            m_pressAnimation->setEndValue(scale);
            m_pressAnimation->start();
        } else {
            m_scale = scale;
        }
    } else if (!animationsFlag()) {
        // The press did not flip, but the style may have: with animations off, a changed
        // animateClicks shows at once on a held button.
        m_scale = scale;
    }
    update();
}

void ThemedButton::hoverChanged(bool hovering)
{
    // While pressed, neither the look nor the cursor follows the pointer.
    if (isDown())
        return;
    m_isHovering = hovering;
    // One push per hover, undone once: the cursor can never stay stuck on the hand.
    if (hovering && !m_cursorPushed) {
        QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
        m_cursorPushed = true;
    } else if (!hovering && m_cursorPushed) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorPushed = false;
    }
    refresh();
}

void ThemedButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    hoverChanged(true);
}

void ThemedButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    hoverChanged(false);
}

// The click that runs the action comes with the release (of the mouse, or of Space): what the
// action sets off can ask when it was asked for (qv::askedMoment).
void ThemedButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Must be a named local made before the base call: the base handler emits clicked, and so runs
    // the action, before it returns.
    const qv::HandlingInput handling(*event);
    QAbstractButton::mouseReleaseEvent(event);
}

void ThemedButton::keyReleaseEvent(QKeyEvent *event)
{
    const qv::HandlingInput handling(*event);
    QAbstractButton::keyReleaseEvent(event);
}

void ThemedButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    // EnabledChange also arrives when a parent is enabled or disabled, which does not pass through
    // setDisabled. PaletteChange matters because the palette supplies the fallback text colour.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        refresh();
}

bool ThemedButton::hitButton(const QPoint &pos) const
{
    // The whole rectangle takes clicks, including the corners outside the rounded fill, and the
    // press scale does not shrink it.
    return rect().contains(pos);
}

QSizeF ThemedButton::titleSize() const
{
    if (!m_style.title)
        return {};
    const QFontMetricsF fm(m_style.font);
    const EdgeInsets &p = m_style.textPadding;
    return {fm.horizontalAdvance(*m_style.title) + p.leading + p.trailing,
            fm.height() + p.top + p.bottom};
}

// The returned size includes imagePadding, which paintEvent takes off again before drawing.
QSizeF ThemedButton::imageSize(const QIcon &icon) const
{
    const EdgeInsets &p = m_style.imagePadding;
    const QList<QSize> sizes = icon.availableSizes();
    // An icon that lists no sizes is asked what it would give for 16 by 16; otherwise the first
    // listed size counts as the natural one.
    QSizeF natural = sizes.isEmpty() ? QSizeF(icon.actualSize(QSize(16, 16))) : QSizeF(sizes[0]);
    if (m_style.resizeImageToFit) {
        // Fit the space the row leaves, keeping the aspect ratio.
        const EdgeInsets &c = m_style.contentPadding;
        // Depends on the widget's current size. In a 100 by 40 button without padding, a 47 wide
        // title beside the image leaves 100 - 47 - 3 = 50 by 40, so a 16 by 16 icon grows to 40 by
        // 40.
        QSizeF space(width() - c.leading - c.trailing - p.leading - p.trailing,
                     height() - c.top - c.bottom - p.top - p.bottom);
        if (m_style.title) {
            if (m_style.imageLayout == ImageLayout::centerTop)
                space.rheight() -= titleSize().height();
            else
                space.rwidth() -= titleSize().width() + 3;
        }
        if (space.width() > 0 && space.height() > 0 && !natural.isEmpty())
            natural = natural.scaled(space, Qt::KeepAspectRatio);
        else
            natural = QSizeF(0, 0);
    }
    return {natural.width() + p.leading + p.trailing, natural.height() + p.top + p.bottom};
}

// Computes both rectangles, each including its own padding, in unscaled widget coordinates. Either
// output pointer may be null; a part that is absent gets an empty rectangle.
void ThemedButton::layoutFace(QRectF *imageOut, QRectF *titleOut) const
{
    const auto icon = m_style.image(visualState());
    const QSizeF is = icon ? imageSize(*icon) : QSizeF();
    const QSizeF ts = titleSize();
    const EdgeInsets &c = m_style.contentPadding;
    const QRectF inner = QRectF(rect()).adjusted(c.leading, c.top, -c.trailing, -c.bottom);
    QRectF image, title;
    if (icon && !m_style.title) {
        image = QRectF(QPointF(), is);
        image.moveCenter(inner.center());
    } else if (!icon && m_style.title) {
        title = QRectF(QPointF(), ts);
        title.moveCenter(inner.center());
    } else if (icon && m_style.title) {
        if (m_style.imageLayout == ImageLayout::centerTop) {
            // Image and title are stacked without a gap and centred as one block. With the centre
            // at y 50, an image 24 high and a title 16 high give a top of 30: image 30 to 54,
            // title 54 to 70.
            const double h = is.height() + ts.height();
            const double top = inner.center().y() - h / 2;
            image = QRectF(inner.center().x() - is.width() / 2, top, is.width(), is.height());
            title = QRectF(inner.center().x() - ts.width() / 2, top + is.height(), ts.width(),
                           ts.height());
        } else {
            // The layout only decides the order here: leading and center give the same result, as
            // do centerTrailing and trailing. The row is centred as one block with a gap of 3.
            // With the centre at x 60, an image 16 wide and a title 41 wide start at 30: image 30
            // to 46, title 49 to 90.
            const bool imageFirst = m_style.imageLayout == ImageLayout::leading
                || m_style.imageLayout == ImageLayout::center;
            const double w = is.width() + 3 + ts.width();
            double x = inner.center().x() - w / 2;
            const double cy = inner.center().y();
            if (imageFirst) {
                image = QRectF(x, cy - is.height() / 2, is.width(), is.height());
                title = QRectF(x + is.width() + 3, cy - ts.height() / 2, ts.width(), ts.height());
            } else {
                title = QRectF(x, cy - ts.height() / 2, ts.width(), ts.height());
                x += ts.width() + 3;
                image = QRectF(x, cy - is.height() / 2, is.width(), is.height());
            }
        }
    }
    if (imageOut)
        *imageOut = image;
    if (titleOut)
        *titleOut = title;
}

QRectF ThemedButton::imageRect() const
{
    QRectF r;
    layoutFace(&r, nullptr);
    return r;
}

QRectF ThemedButton::titleRect() const
{
    QRectF r;
    layoutFace(nullptr, &r);
    return r;
}

QSize ThemedButton::sizeHint() const
{
    const auto icon = m_style.image(visualState());
    QSizeF is = icon ? imageSize(*icon) : QSizeF();
    // Here imageSize depends on the current width and height, so counting it would make the hint
    // follow the widget's own size.
    if (m_style.resizeImageToFit)
        is = QSizeF(); // a fitted image takes what it is given
    const QSizeF ts = titleSize();
    const bool both = icon && m_style.title;
    QSizeF content;
    if (both && m_style.imageLayout == ImageLayout::centerTop)
        content = QSizeF(std::max(is.width(), ts.width()), is.height() + ts.height());
    else
        content
            = QSizeF(is.width() + ts.width() + (both ? 3 : 0), std::max(is.height(), ts.height()));
    const EdgeInsets &c = m_style.contentPadding;
    // The lower bound keeps the hint valid when there is no title, image or padding.
    return QSizeF(content.width() + c.leading + c.trailing, content.height() + c.top + c.bottom)
        .toSize()
        .expandedTo(QSize(1, 1));
}

void ThemedButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Scales about the centre rather than the top left corner: at 0.92 a 100 wide face spans 4 to
    // 96. Fill, image and title all shrink together.
    p.translate(centre);
    p.scale(m_scale, m_scale);
    p.translate(-centre);

    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), m_style.cornerRadius, m_style.cornerRadius);
    p.fillPath(background, m_fill);

    QRectF imageArea, titleArea;
    layoutFace(&imageArea, &titleArea);
    if (const auto icon = m_style.image(visualState()); icon && !imageArea.isEmpty()) {
        const EdgeInsets &ip = m_style.imagePadding;
        const QRectF target = imageArea.adjusted(ip.leading, ip.top, -ip.trailing, -ip.bottom);
        const qreal dpr = devicePixelRatioF();
        // The pixmap is asked for at the screen's pixel ratio, so a 16 by 16 target on a ratio of
        // 2 can get 32 by 32 pixels. The minimum of 1 avoids a request for an empty pixmap.
        QPixmap pixmap = icon->pixmap(target.size().toSize().expandedTo(QSize(1, 1)), dpr);
        if (icon->isMask()) {
            QImage tinted = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter tp(&tinted);
            // SourceIn keeps the icon's alpha and replaces its colour, so only the shape survives,
            // in white. This needs an image format with an alpha channel.
            tp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tp.fillRect(tinted.rect(), Qt::white);
            // The painter must let go of the image before it is turned back into a pixmap.
            tp.end();
            pixmap = QPixmap::fromImage(tinted);
        }
        p.drawPixmap(target, pixmap, QRectF(pixmap.rect()));
    }
    if (m_style.title && !titleArea.isEmpty()) {
        const EdgeInsets &tp = m_style.textPadding;
        // The title sits 3 points above its line's natural baseline.
        const QRectF target
            = titleArea.adjusted(tp.leading, tp.top, -tp.trailing, -tp.bottom).translated(0, -3);
        Qt::Alignment align = Qt::AlignVCenter;
        switch (m_style.textAlignment) {
        case TextAlignmentOption::leading:
            align |= Qt::AlignLeading;
            break;
        case TextAlignmentOption::center:
            align |= Qt::AlignHCenter;
            break;
        case TextAlignmentOption::trailing:
            align |= Qt::AlignTrailing;
            break;
        }
        p.setFont(m_style.font);
        // The pen takes the animated colour, so the title fades in step with the fill.
        p.setPen(m_text);
        p.drawText(target, static_cast<int>(align | Qt::TextSingleLine), *m_style.title);
    }
}
