/*
 * Menu rows that paint themselves: a base class holds the state and pointer handling, two
 * subclasses draw, and the menu clears hover in its check-mark rows. Setters and pointer events
 * change the row's state, then updateTitle() and updateBackground() derive the colours and icon
 * that painting reads. Changes of hover are queued for the next turn of the event loop, not
 * applied inside the event. A left press toggles the state and emits clicked() at once.
 */
#include "ui/menurowbutton.h"

#include "ui/colors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QWidgetAction>

// Any name but "menuItemClear" yields a tick; the "_White" suffix only picks its colour.
QIcon menuRowImage(const QString &name)
{
    QPixmap pm(32, 32);
    // 32 pixels at ratio 2 make 16 × 16 points, so the path below is given in points.
    pm.setDevicePixelRatio(2.0);
    // A new QPixmap has undefined content, so it must be cleared even when nothing else is drawn.
    pm.fill(Qt::transparent);
    if (name != QLatin1String("menuItemClear")) {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c
            = name.endsWith(QLatin1String("_White")) ? QColor(Qt::white) : QColor(40, 40, 40);
        p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(3.5, 8.5);
        tick.lineTo(6.5, 11.5);
        tick.lineTo(12.5, 4.5);
        p.drawPath(tick);
    }
    return QIcon(pm);
}

MenuRowButtonBase::MenuRowButtonBase(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    m_layerBorderWidth = m_borderWidth;
    // Hover is also dropped when the application becomes active or inactive, so a highlight does
    // not depend on a leave event alone.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &MenuRowButtonBase::scheduleHoverReset);
}

MenuRowButtonBase::~MenuRowButtonBase() = default;

bool MenuRowButtonBase::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
        scheduleHoverReset(); // moved to a window
        break;
    default:
        break;
    }
    return QAbstractButton::event(e);
}

// Emits nothing: only a press sends clicked(). The rows distinguish just "on" from every other
// value.
void MenuRowButtonBase::setState(int state)
{
    m_state = state;
    updateTitle();
}

// Hides QWidget::setEnabled(), which is not virtual: a call through a QWidget pointer sets Qt's
// flag and leaves m_rowEnabled as it was.
void MenuRowButtonBase::setEnabled(bool enabled)
{
    m_rowEnabled = enabled;
    m_layerBorderWidth = enabled ? m_borderWidth : 0;
    updateTitle();
}

void MenuRowButtonBase::setBackground(const QColor &c)
{
    m_background = c;
    m_layerBackground = c;
    update();
}

void MenuRowButtonBase::setRoundedRadius(qreal v)
{
    m_roundedRadius = v;
    update();
}

void MenuRowButtonBase::setBorderWidth(qreal v)
{
    m_borderWidth = v;
    m_layerBorderWidth = v;
    update();
}

void MenuRowButtonBase::setBorderColor(const std::optional<QColor> &c)
{
    m_borderColor = c;
    update();
}

void MenuRowButtonBase::setTitleColor(const std::optional<QColor> &c)
{
    m_titleColor = c;
    updateTitle();
}

void MenuRowButtonBase::setActiveTitleColor(const std::optional<QColor> &c)
{
    m_activeTitleColor = c;
    updateTitle();
}

// A disabled row ignores hover. If disabledBackground is empty, so is the layer colour, and
// paintBackground() fills nothing.
void MenuRowButtonBase::updateBackground(bool hovered)
{
    if (m_rowEnabled)
        m_layerBackground = hovered ? hoverBackgroundColor : m_background;
    else
        m_layerBackground = disabledBackground;
    update();
}

void MenuRowButtonBase::resetHoverState()
{
    setCursor(Qt::ArrowCursor);
    // Must be cleared before updateTitle(), which picks the colours from this flag.
    isMouseInside = false;
    updateBackground(false);
    updateTitle();
}

void MenuRowButtonBase::scheduleHoverReset()
{
    // With the row as context object, the pending call is dropped if the row is destroyed first.
    QTimer::singleShot(0, this, &MenuRowButtonBase::resetHoverState);
}

void MenuRowButtonBase::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // Queued like the resets, so a reset scheduled earlier, by a Show event for example, runs
    // first and does not wipe out the new hover. The enabled flag is read when the call runs, not
    // when the pointer enters.
    QTimer::singleShot(0, this, [this] {
        if (!m_rowEnabled)
            return; // disabled rows ignore the pointer
        if (cursorType)
            setCursor(*cursorType);
        isMouseInside = true;
        updateBackground(true);
        updateTitle();
    });
}

void MenuRowButtonBase::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    scheduleHoverReset();
}

void MenuRowButtonBase::mousePressEvent(QMouseEvent *event)
{
    if (!m_rowEnabled) {
        event->ignore(); // a disabled row lets the press through to the view behind it
        return;
    }
    // Other buttons do nothing, but the event stays accepted and does not travel on to the parent.
    if (event->button() != Qt::LeftButton)
        return;
    // The state changes before the signal, so a slot that calls state() sees the new value.
    setState(ControlState::toggled(m_state));
    Q_EMIT clicked(m_state == ControlState::on);
}

void MenuRowButtonBase::mouseReleaseEvent(QMouseEvent *)
{
    // The press already acted; releases do nothing.
}

QFont MenuRowButtonBase::rowFont() const
{
    // WA_SetFont is set once the widget has been given a font of its own; only then does that font
    // win.
    if (testAttribute(Qt::WA_SetFont))
        return font();
    // The font of every other menu of the desktop.
    return QApplication::font("QMenu");
}

void MenuRowButtonBase::paintBackground(QPainter &p) const
{
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), m_roundedRadius, m_roundedRadius);
    // The clip stays on the painter after the return, so the icon and text drawn later are cut to
    // the rounded shape too.
    p.setClipPath(clip);
    if (m_layerBackground)
        p.fillRect(rect(), *m_layerBackground);
    if (m_layerBorderWidth > 0 && m_borderColor) {
        QPainterPath border;
        // A stroke is centred on its path. Moving the path in by half the width keeps the line
        // inside: width 2 puts the path at 1 and the ink from 0 to 2.
        const qreal inset = m_layerBorderWidth / 2;
        border.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset),
                              m_roundedRadius, m_roundedRadius);
        p.strokePath(border, QPen(*m_borderColor, m_layerBorderWidth));
    }
}

CustomMenuButton::CustomMenuButton(QWidget *parent)
    : MenuRowButtonBase(parent)
{
    // Called here because the base constructor cannot reach this class's override.
    updateTitle();
}

// Hover wins over a set title colour: title, count and tick all turn white.
void CustomMenuButton::updateTitle()
{
    if (m_state != ControlState::on)
        m_imageName = QStringLiteral("menuItemClear");
    else
        m_imageName = isMouseInside ? QStringLiteral("checkMarkMenuIcon_White")
                                    : QStringLiteral("checkMarkMenuIcon");
    setIcon(menuRowImage(m_imageName));
    m_shownTitleColor = isMouseInside ? QColor(Qt::white) : titleColor().value_or(Qt::black);
    m_countColor = isMouseInside ? QColor(Qt::white) : qv::color::menuItemGrey();
    update();
}

QSize CustomMenuButton::sizeHint() const
{
    const QFontMetricsF fm(rowFont());
    // Tick, gap, text and right margin: a text 80 wide gives 16 + 6 + 80 + 12 = 114 before inset
    // and paddings. The height is at least 22.
    const qreal w = 16 + 6 + fm.horizontalAdvance(shownText()) + 12;
    return QSizeF(w - widthInset + imagePaddingLeft + textPaddingLeft,
                  std::max<qreal>(fm.height() + 6, 22))
        .toSize();
}

void CustomMenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackground(p);
    const QRectF imageRect(6 + imagePaddingLeft, (height() - 16) / 2.0, 16, 16);
    icon().paint(&p, imageRect.toRect());
    const QFont f = rowFont();
    const QFontMetricsF fm(f);
    p.setFont(f);
    // Centres the text between ascent and descent: height 22, ascent 12 and descent 4 give 15, so
    // the text spans 3 to 19.
    const qreal baseline = (height() + fm.ascent() - fm.descent()) / 2;
    qreal x = imageRect.right() + 4 + textPaddingLeft;
    const QString title = QStringLiteral(" ") + titleString;
    p.setPen(m_shownTitleColor);
    p.drawText(QPointF(x, baseline), title);
    // The count starts where the title ends, so both together take the width of shownText(), which
    // sizeHint() measures.
    x += fm.horizontalAdvance(title);
    p.setPen(m_countColor);
    p.drawText(QPointF(x, baseline), countString);
}

CustomPopupMenuButton::CustomPopupMenuButton(QWidget *parent)
    : MenuRowButtonBase(parent)
{
    updateTitle();
}

QIcon CustomPopupMenuButton::drawnImage() const
{
    return m_state == ControlState::on ? m_alternateImage : icon();
}

// Hover comes first, then the on state, then the plain title colour; black stands in for an unset
// colour.
void CustomPopupMenuButton::updateTitle()
{
    if (isMouseInside)
        m_shownTitleColor = Qt::white;
    else if (m_state == ControlState::on)
        m_shownTitleColor = activeTitleColor().value_or(Qt::black);
    else
        m_shownTitleColor = titleColor().value_or(Qt::black);
    update();
}

void CustomPopupMenuButton::mousePressEvent(QMouseEvent *event)
{
    // Set before the base handler, which emits clicked(), so slots already see it.
    if (event->button() == Qt::LeftButton && m_rowEnabled)
        mouseDown = true;
    MenuRowButtonBase::mousePressEvent(event);
}

QSize CustomPopupMenuButton::sizeHint() const
{
    const QFontMetricsF fm(rowFont());
    return QSizeF(16 + 6 + fm.horizontalAdvance(titleString) + 12,
                  std::max<qreal>(fm.height() + 6, 22))
        .toSize();
}

void CustomPopupMenuButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintBackground(p);
    const QIcon image = drawnImage();
    if (image.isNull())
        return; // no image: neither image nor title is drawn
    // imagePaddingLeft is subtracted here: 2 puts the image at 4, while in CustomMenuButton it
    // would stand at 8.
    const QRectF imageRect(6 - imagePaddingLeft, (height() - 16) / 2.0, 16, 16);
    image.paint(&p, imageRect.toRect());
    if (titleString.isEmpty())
        return;
    const bool enabled = m_rowEnabled;
    // Grey overrides the hover and active colours in a disabled row.
    p.setPen(enabled ? m_shownTitleColor : QColor(Qt::gray));
    const QFont f = testAttribute(Qt::WA_SetFont) ? font() : QApplication::font();
    p.setFont(f);
    const QFontMetricsF fm(f);
    p.drawText(QPointF(6 + 16 + 6 + textPaddingLeft, (height() + fm.ascent() - fm.descent()) / 2),
               titleString);
}

CustomMenu::CustomMenu(const QString &title, QWidget *parent)
    : QMenu(title, parent)
{
    connect(this, &QMenu::aboutToShow, this, &CustomMenu::resetRows);
    connect(this, &QMenu::aboutToHide, this, &CustomMenu::resetRows);
}

void CustomMenu::resetRows()
{
    for (QAction *action : actions()) {
        auto *widgetAction = qobject_cast<QWidgetAction *>(action);
        if (!widgetAction || !widgetAction->defaultWidget())
            continue;
        QWidget *view = widgetAction->defaultWidget();
        // The row may be the action's widget itself or the first direct child of a container;
        // anything else is skipped.
        auto *row = qobject_cast<CustomMenuButton *>(view);
        if (!row) {
            const auto children = view->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
            row = children.isEmpty() ? nullptr : qobject_cast<CustomMenuButton *>(children.first());
        }
        if (row)
            QTimer::singleShot(0, row, &MenuRowButtonBase::resetHoverState);
    }
}
