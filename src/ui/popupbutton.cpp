#include "ui/popupbutton.h"

#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"
#include "ui/menurowbutton.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

QVPopupButton::QVPopupButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
}

QVPopupButton::~QVPopupButton() = default;

void QVPopupButton::setMenu(QMenu *menu)
{
    if (m_menu)
        disconnect(m_menu, nullptr, this, nullptr);
    m_menu = menu;
    if (menu)
        connect(menu, &QMenu::aboutToHide, this, &QVPopupButton::menuClosed);
}

void QVPopupButton::setBackground(const QColor &c)
{
    m_background = c;
    m_layerBackground = c;
    update();
}

void QVPopupButton::menuClosed()
{
    m_layerBackground = m_background;
    update();
}

QPoint QVPopupButton::menuPosition() const
{
    return mapToGlobal(QPoint(0, height() + 8));
}

void QVPopupButton::showMenu()
{
    if (showPopup) {
        if (m_menu)
            m_menu->exec(menuPosition());
    } else if (alternateMenu) {
        alternateMenu->exec(menuPosition());
    }
}

void QVPopupButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_layerBackground = active.value_or(m_background);
    update();
    showMenu();
}

void QVPopupButton::mouseReleaseEvent(QMouseEvent *event)
{
    m_layerBackground = m_background;
    update();
    QAbstractButton::mouseReleaseEvent(event);
}

void QVPopupButton::enterEvent(QEnterEvent *)
{
    setCursor(cursor);
}

void QVPopupButton::mouseMoveEvent(QMouseEvent *)
{
    setCursor(cursor);
}

void QVPopupButton::leaveEvent(QEvent *)
{
    setCursor(Qt::ArrowCursor);
}

QFont QVPopupButton::titleFont() const
{
    QFont f = font();
    if (titleTextColor) {
        // 14 units, as every other size of the editor's bar, not 14 typographic points (a
        // third larger at 96 dots per inch).
        f = qv::fonts::withSize(f, 14);
    }
    return f;
}

QSize QVPopupButton::sizeHint() const
{
    // Measured in the font the title is drawn in: 8 before it, 20 after it for the arrows,
    // and a little room on both sides.
    const QFontMetricsF fm(titleFont());
    return {int(std::ceil(fm.horizontalAdvance(text()))) + 34, int(std::ceil(fm.height())) + 10};
}

QSize QVPopupButton::minimumSizeHint() const
{
    // A crowded bar scrolls or grows instead of cutting the title.
    return sizeHint();
}

void QVPopupButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    p.fillPath(path, m_layerBackground);
    const QColor color = titleTextColor.value_or(palette().color(QPalette::ButtonText));
    p.setFont(titleFont());
    p.setPen(color);
    // A button without a title shows its image, centred, as its menu's indicator.
    if (text().isEmpty() && !icon().isNull()) {
        const QSize size = iconSize();
        icon().paint(
            &p, QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
        return;
    }
    // A button with neither title nor image is a swatch: its background is all it shows.
    if (text().isEmpty())
        return;
    const QRectF textRect = QRectF(rect()).adjusted(8, 0, -20, 0);
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    // The pop-up's mark: the same down arrow as the bar's other pop-downs.
    constexpr int mark = 12;
    qv::images::icon(QStringLiteral("arrow-dropdown-spacey"), color)
        .paint(&p, QRect(width() - 11 - mark / 2, (height() - mark) / 2, mark, mark));
}
