/*
 * Supplies the colours, fonts, spinner, button, border and header rows from which the request
 * window's views are built. Colours and fonts are functions that read the application's palette
 * and font at each call, so they need a running QApplication, and code that asks while painting
 * picks up a theme change at its next repaint. RequestButton and RequestSpinner each advance their
 * own angle by timer and pass it to paintRequestSpinner, which keeps no state. The header builders
 * return plain widgets owned by the given parent.
 */
#include "requests/requeststyles.h"

#include "ui/colors.h"
#include "ui/imagecatalogue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QVBoxLayout>

namespace {

bool isDark()
{
    // Lightness runs from 0 to 255, so the middle decides: a window colour of 1f1f23 has lightness
    // 33 and counts as dark, white has 255 and counts as light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

QColor named(const char *name, QRgb light, QRgb dark)
{
    // fromRgba keeps the alpha byte, so the values must be written as AARRGGBB; one without the
    // leading ff would be fully transparent.
    return qv::color::namedColor(QLatin1String(name), QColor::fromRgba(isDark() ? dark : light));
}

QFont sized(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // A pixel size replaces the inherited point size, which keeps the text in proportion to the
    // pixel sizes used in the layouts here.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QPainterPath rounded(const QRectF &rect, double radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

namespace RequestColor {
QColor primary()
{
    return named("request-primary", 0xff5b4cf0, 0xff7d70ff);
}
QColor primaryPressed()
{
    return named("request-primary-pressed", 0xff4536d4, 0xff6a5cf0);
}
QColor primaryLabel()
{
    // The same in both themes, because it is drawn on the primary fill and not on the window
    // background.
    return named("request-primary-label", 0xffffffff, 0xffffffff);
}
QColor windowBackground()
{
    return named("request-window-background", 0xffffffff, 0xff1f1f23);
}
QColor selectedBackground()
{
    return named("request-selected-background", 0xfff0eeff, 0xff2e2b45);
}
QColor border()
{
    return named("request-border", 0xffdedde6, 0xff3a3a42);
}
QColor textPrimary()
{
    return named("request-text-primary", 0xff1b1b1f, 0xfff2f2f5);
}
QColor textSecondary()
{
    return named("request-text-secondary", 0xff6b6b76, 0xffa3a3ad);
}
QColor error()
{
    return named("request-error", 0xffd92d20, 0xffff6b5e);
}
QColor errorBackground()
{
    return named("request-error-background", 0xfffef1ef, 0xff3d1f1c);
}
} // namespace RequestColor

namespace RequestFont {
QFont title()
{
    return sized(18, QFont::DemiBold);
}
QFont fieldTitle()
{
    return sized(15, QFont::Medium);
}
QFont body()
{
    return sized(14, QFont::Normal);
}
QFont detail()
{
    return sized(13, QFont::Normal);
}
QFont button()
{
    return sized(14, QFont::Medium);
}
QFont system(int pixelSize, QFont::Weight weight)
{
    return sized(pixelSize, weight);
}
} // namespace RequestFont

bool requestReduceMotion()
{
    // Qt's general switch for interface effects serves as the motion preference: effects off means
    // reduced motion.
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

void paintRequestSpinner(QPainter &painter, const QRectF &rect, int angle, const QColor &color)
{
    // The caller goes on drawing with this painter, as RequestButton does with its text, so pen
    // and render hint must come back unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The shorter side sets the size, which keeps the ring circular and centred in an oblong
    // rectangle. With a side of 16 the box is 14 wide and the pen 2, so the stroke just fits
    // inside.
    const double side = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - side / 2 + 1, rect.center().y() - side / 2 + 1, side - 2,
                     side - 2);
    QPen pen(color, std::max(1.5, side / 8));
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes a
    // growing angle turn clockwise, and 270 degrees leave a quarter of the ring open.
    painter.drawArc(box, -angle * 16, 270 * 16);
    painter.restore();
}

// ---- RequestButton -------------------------------------------------------------------------

RequestButton::RequestButton(RequestButtonStyle style, QWidget *parent)
    : QAbstractButton(parent)
    , m_style(style)
{
    setCursor(style == RequestButtonStyle::icon ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // The button is reached with Tab, but a click does not take the focus away from a text field.
    setFocusPolicy(Qt::TabFocus);
    m_font = RequestFont::button();
    if (style == RequestButtonStyle::primary || style == RequestButtonStyle::secondary) {
        setMinimumHeight(48);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Each tick turns the spinner by 30 degrees, so a full turn takes 12 ticks, or 960 ms. The
    // timer stays idle until setShowsSpinner(true).
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void RequestButton::setSymbol(const QString &name, int points)
{
    m_symbol = name;
    m_symbolPoints = points;
    // The symbol's size is part of sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

void RequestButton::setShowsSpinner(bool on)
{
    // Without this check a repeated call would restart the timer and put off its next tick.
    if (m_spinner == on)
        return;
    m_spinner = on;
    if (on)
        m_spin.start();
    else
        m_spin.stop();
    update();
}

QSize RequestButton::sizeHint() const
{
    const QFontMetrics fm(m_font);
    int w = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    // The spinner takes the symbol's place, so the two count once: a 15 pixel symbol with 60
    // pixels of text gives 15 + 8 + 60 = 83. The gap of 8 is added only when there is text.
    // paintEvent() uses the same figures, so change both together.
    if (!m_symbol.isEmpty() || m_spinner)
        w += m_symbolPoints + (text().isEmpty() ? 0 : 8);
    int h = std::max(fm.height(), m_symbolPoints);
    if (m_style == RequestButtonStyle::primary || m_style == RequestButtonStyle::secondary)
        h = std::max(h, 48);
    return {std::max(w, 1), std::max(h, 1)};
}

double RequestButton::labelOpacity() const
{
    switch (m_style) {
    case RequestButtonStyle::primary:
        return isEnabled() ? 1.0 : 0.62;
    case RequestButtonStyle::secondary:
        return 1.0;
    case RequestButtonStyle::press:
        return isDown() ? 0.72 : 1.0;
    case RequestButtonStyle::icon:
        return isDown() ? 0.55 : 1.0;
    }
    return 1.0;
}

QColor RequestButton::fillColor() const
{
    switch (m_style) {
    case RequestButtonStyle::primary:
        return isDown() ? RequestColor::primaryPressed() : RequestColor::primary();
    case RequestButtonStyle::secondary:
        return isDown() ? RequestColor::selectedBackground() : RequestColor::windowBackground();
    default:
        return Qt::transparent;
    }
}

void RequestButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Set before the fill, so the opacity covers background, symbol and text alike: a disabled
    // primary button fades as a whole to 0.62.
    p.setOpacity(labelOpacity());
    const QRectF r = rect();
    QColor ink = m_textColor;
    if (m_style == RequestButtonStyle::primary || m_style == RequestButtonStyle::secondary) {
        const QPainterPath shape = rounded(r, 10);
        p.fillPath(shape, fillColor());
        if (m_style == RequestButtonStyle::secondary) {
            p.setPen(QPen(RequestColor::border(), 1));
            // A pen 1 wide is centred on its path; moving the path in by half a pixel keeps the
            // whole line inside the widget and sharp on its straight edges.
            p.drawPath(rounded(r.adjusted(0.5, 0.5, -0.5, -0.5), 10));
        }
        // An invalid text colour means that none was set, and the style's default applies.
        if (!ink.isValid())
            ink = m_style == RequestButtonStyle::primary ? RequestColor::primaryLabel()
                                                         : RequestColor::textPrimary();
    } else if (!ink.isValid()) {
        ink = RequestColor::textPrimary();
    }
    const QFontMetrics fm(m_font);
    const bool hasLead = !m_symbol.isEmpty() || m_spinner;
    const int textW = text().isEmpty() ? 0 : fm.horizontalAdvance(text());
    const int leadW = hasLead ? m_symbolPoints : 0;
    const int gap = hasLead && textW > 0 ? 8 : 0;
    const int total = leadW + gap + textW;
    // Centres lead, gap and text as one block: in a width of 200, a lead of 15, a gap of 8 and
    // text of 57 make 80, so the block starts at 60 and the text at 83. A leading button starts at
    // 0.
    double x = m_leading ? 0 : (r.width() - total) / 2.0;
    if (hasLead) {
        const QRectF lead(x, (r.height() - leadW) / 2.0, leadW, leadW);
        if (m_spinner) {
            paintRequestSpinner(p, lead, m_angle, ink);
        } else {
            const QPixmap pm
                = qv::images::pixmap(m_symbol, QSize(leadW, leadW), devicePixelRatioF(), ink);
            p.drawPixmap(lead.topLeft(), pm);
        }
        x += leadW + gap;
    }
    if (textW > 0) {
        p.setFont(m_font);
        p.setPen(ink);
        // The extra pixel keeps rounding in the measured width from clipping the last letter.
        p.drawText(QRectF(x, 0, textW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

// ---- RequestControlBorder ----------------------------------------------------------------

RequestControlBorder::RequestControlBorder(QWidget *parent)
    : QWidget(parent)
    , m_color(RequestColor::border())
{ }

void RequestControlBorder::setBorderColor(const QColor &color)
{
    // The colour is stored, while the background is asked for at each paint. Setting the same
    // colour again costs no repaint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void RequestControlBorder::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = rounded(QRectF(rect()), 10);
    p.setClipPath(shape);
    p.fillPath(shape, RequestColor::windowBackground());
    // The outline is stroked on the shape and clipped to it: only its inner half shows.
    p.setPen(QPen(m_color, 2));
    p.drawPath(shape);
}

// ---- RequestSpinner ----------------------------------------------------------------------

RequestSpinner::RequestSpinner(int side, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(side, side);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void RequestSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintRequestSpinner(p, rect(), m_angle, RequestColor::textSecondary());
}

void RequestSpinner::showEvent(QShowEvent *event)
{
    // The timer runs only between show and hide, so a hidden spinner causes no wake-ups. The angle
    // is kept and the turn resumes where it stopped.
    m_timer.start();
    QWidget::showEvent(event);
}

void RequestSpinner::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

// ---- Headers -------------------------------------------------------------------------------

namespace {

QLabel *label(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    QPalette pal = l->palette();
    // QLabel draws plain text in the WindowText role. The colour is copied into the label's
    // palette here, so it stays as it was when the label was made.
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

} // namespace

QWidget *makeRequestHeader(const QString &title, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    // The right margin keeps 36 pixels free of the title, which wraps before reaching them.
    layout->setContentsMargins(0, 0, 36, 0);
    auto *text = label(title, RequestFont::title(), RequestColor::textPrimary(), row);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

QWidget *makeRequestBackHeader(const QString &title, std::function<void()> onBack, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setFixedHeight(28);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *back = new RequestButton(RequestButtonStyle::icon, row);
    back->setObjectName(QStringLiteral("requestBackButton"));
    back->setSymbol(QStringLiteral("chevron.left"), 15);
    back->setFixedSize(24, 28);
    // Has to follow construction, since the constructor gives icon buttons the arrow cursor.
    back->setCursor(Qt::PointingHandCursor);
    // The button shows only a symbol, so screen readers need a name for it.
    back->setAccessibleName(QStringLiteral("Back"));
    // The lambda holds its own copy of onBack, so whatever that captured must stay valid while the
    // row exists. An empty onBack makes the click do nothing.
    QObject::connect(back, &QAbstractButton::clicked, row, [onBack] {
        if (onBack)
            onBack();
    });
    layout->addWidget(back);
    layout->addWidget(label(title, RequestFont::title(), RequestColor::textPrimary(), row));
    layout->addStretch(1);
    return row;
}

QWidget *makeRequestFieldHeader(const QString &title, QLabel **detail, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    layout->addWidget(label(title, RequestFont::fieldTitle(), RequestColor::textPrimary(), box));
    auto *second = label(QString(), RequestFont::detail(), RequestColor::textSecondary(), box);
    second->setWordWrap(true);
    layout->addWidget(second);
    // The second label starts empty, and the caller fills it through this pointer. The box owns
    // the label, so the pointer is valid only as long as the box; pass null when no detail text is
    // needed.
    if (detail)
        *detail = second;
    return box;
}
