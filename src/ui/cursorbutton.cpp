/*
 * Draws the buttons and carries hover and selection from Qt events to callbacks. A click on a tab
 * runs its action handler, which turns the tab on and calls its closure; in a bar that closure
 * leads to tabClicked(), which turns the previous tab off, records the new one and reports its
 * title. Selection thus lives in two places, each tab's state and the bar's activeButton, and the
 * bar's methods keep them in step. Turning a tab on always calls its closure, so the bar has to
 * tolerate repeated calls.
 */
#include "ui/cursorbutton.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTimer>

namespace {
// Read when a button is built; the buttons store the result, so a later palette change does not
// reach them.
QColor textColor()
{
    return QApplication::palette().color(QPalette::WindowText);
}
} // namespace

CursorButton::CursorButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void CursorButton::setState(int state)
{
    m_state = state;
    update();
}

void CursorButton::updateTrackingAreas()
{
    if (!m_cursor)
        return;
    // Set before the visibility check, so a hidden button already counts as tracked. The pointer
    // test waits for showEvent(), which calls this again.
    m_tracking = true;
    if (!window() || !isVisible())
        return;
    isMouseOverTheView = rect().contains(mapFromGlobal(QCursor::pos()));
    // The qualified call is needed because setCursor() of this class only stores the cursor and
    // does not apply it.
    QWidget::setCursor(isMouseOverTheView ? *m_cursor : QCursor(Qt::ArrowCursor));
}

void CursorButton::showEvent(QShowEvent *event)
{
    QAbstractButton::showEvent(event);
    updateTrackingAreas();
}

void CursorButton::enterEvent(QEnterEvent *)
{
    if (!m_tracking)
        return;
    if (didMouseChange)
        didMouseChange(true);
    // Flag and cursor change on a later pass of the event loop, so the callback above still sees
    // the old isMouseOverTheView. Passing this as context drops the call if the button is
    // destroyed first.
    QTimer::singleShot(0, this, [this] {
        isMouseOverTheView = true;
        if (m_cursor)
            QWidget::setCursor(*m_cursor);
    });
}

void CursorButton::leaveEvent(QEvent *)
{
    if (!m_tracking)
        return;
    isMouseOverTheView = false;
    QWidget::setCursor(Qt::ArrowCursor);
    if (didMouseChange)
        didMouseChange(false);
}

QSize CursorButton::sizeHint() const
{
    // Text wins over an icon, as in paintTitle(). A 16 x 16 icon alone gives 24 x 24.
    if (text().isEmpty() && !icon().isNull())
        return iconSize() + QSize(8, 8);
    const QFontMetricsF fm(font());
    return QSizeF(fm.horizontalAdvance(text()) + 16, fm.height() + 8).toSize();
}

void CursorButton::paintTitle(QPainter &p, const QColor &color, qreal baselineOffset)
{
    if (text().isEmpty() && !icon().isNull()) {
        // An image button: the icon at its size in the middle.
        const QSize side = iconSize();
        const QRect target(rect().center() - QPoint(side.width() / 2, side.height() / 2), side);
        // Asking for the device pixel ratio keeps the icon sharp: at ratio 2 a 16-point icon is
        // requested with 32 pixels.
        p.drawPixmap(target, icon().pixmap(side, devicePixelRatioF()));
        return;
    }
    p.setPen(color);
    p.setFont(font());
    // y grows downwards, so a positive offset raises the title.
    p.drawText(QRectF(rect()).translated(0, -baselineOffset), Qt::AlignCenter, text());
}

void CursorButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintTitle(p, palette().color(QPalette::ButtonText), 0);
}

FlatButton::FlatButton(QWidget *parent)
    : CursorButton(parent)
    , backgroundColor(QApplication::palette().color(QPalette::Highlight))
    , m_titleColor(textColor())
{ }

void FlatButton::setTitle(const QString &title)
{
    setText(title);
    updateTitle();
}

void FlatButton::setTitleColor(const QColor &c)
{
    m_titleColor = c;
    updateTitle();
}

void FlatButton::setTitleBaselineOffset(qreal v)
{
    m_titleBaselineOffset = v;
    updateTitle();
}

QColor FlatButton::currentBackground() const
{
    if (!isDown())
        return backgroundColor;
    if (highlightColor)
        return *highlightColor;
    // Each colour channel is cut to 80 % and alpha is kept: (200, 100, 50) becomes (160, 80, 40).
    const QColor c = backgroundColor.toRgb();
    return QColor::fromRgbF(float(c.redF() * 0.8), float(c.greenF() * 0.8), float(c.blueF() * 0.8),
                            float(c.alphaF()));
}

void FlatButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A stroke is centred on its path. Moving the path in by half the border width keeps the whole
    // border inside the button: width 2 gives inset 1, and the stroke covers 0 to 2.
    const qreal inset = borderWidth / 2;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius,
                        cornerRadius);
    p.setClipRect(rect());
    p.fillPath(path, currentBackground());
    if (borderWidth > 0 && borderColor)
        p.strokePath(path, QPen(*borderColor, borderWidth));
    paintTitle(p, m_titleColor, m_titleBaselineOffset);
}

TabButton::TabButton(QWidget *parent)
    : CursorButton(parent)
    , lineColor(textColor())
    , titleColor(textColor())
    , titleInactiveColor(textColor())
{
    connect(this, &QAbstractButton::clicked, this, &TabButton::actionHandler);
    updateTitle();
}

void TabButton::setTitle(const QString &title)
{
    setText(title);
    updateTitle();
}

void TabButton::setState(int state)
{
    CursorButton::setState(state);
    updateTitle();
    // Runs even when the tab was already on; turning a tab off stays silent.
    if (state == ControlState::on && targetClosure)
        targetClosure(this);
}

void TabButton::updateTitle()
{
    // The shown colour is a cached copy, so code that assigns titleColor or titleInactiveColor
    // directly must call this afterwards.
    m_shownTitleColor = m_state == ControlState::on ? titleColor : titleInactiveColor;
    update();
}

QColor TabButton::currentTitleColor() const
{
    return m_shownTitleColor;
}

std::optional<QRectF> TabButton::lineRect() const
{
    if (m_state != ControlState::on && !mouseInside)
        return std::nullopt;
    // In a tab 60 wide and 30 high with lineHeight 2 this is 56 x 2 at (0, 28).
    return QRectF(0, height() - lineHeight, width() - 4, lineHeight);
}

void TabButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(m_shownTitleColor);
    p.setFont(font());
    p.drawText(QRectF(rect()).translated(0, -titleBaselineOffset), Qt::AlignLeft | Qt::AlignVCenter,
               text());
    if (const auto line = lineRect()) {
        QPainterPath path;
        path.addRoundedRect(*line, lineHeight * 0.5, lineHeight * 0.5);
        p.fillPath(path, lineColor);
    }
}

void TabButton::enterEvent(QEnterEvent *event)
{
    CursorButton::enterEvent(event);
    // Separate from isMouseOverTheView: it changes at once and does not depend on tracking, so the
    // hover line appears without a cursor set.
    mouseInside = true;
    update();
}

void TabButton::leaveEvent(QEvent *event)
{
    CursorButton::leaveEvent(event);
    mouseInside = false;
    update();
}

void TabButton::actionHandler()
{
    // Clicking a selected tab leaves it on. For an unselected one setState() has already called
    // targetClosure, and the call below is the second.
    if (m_state == ControlState::off)
        setState(ControlState::on);
    updateTitle();
    if (targetClosure)
        targetClosure(this);
}

TabsButtonBar::TabsButtonBar(QWidget *parent)
    : QWidget(parent)
{
    setupStackView();
}

void TabsButtonBar::setupStackView()
{
    m_stack = new QHBoxLayout(this);
    m_stack->setContentsMargins(12, 0, 0, 0);
    m_stack->setSpacing(int(m_spacing));
    // The stretch stays behind the tabs, which reloadTabs() inserts from index 0, and so packs
    // them to the left.
    m_stack->addStretch(1);
}

QList<TabButton *> TabsButtonBar::tabs() const
{
    QList<TabButton *> out;
    for (int i = 0; i < m_stack->count(); ++i) {
        // The stretch item has no widget, so the cast yields null and it is skipped.
        if (auto *tab = qobject_cast<TabButton *>(m_stack->itemAt(i)->widget()))
            out.append(tab);
    }
    return out;
}

void TabsButtonBar::setItems(const QString &items)
{
    m_items = items;
    // Titles accumulate: "A,B" followed by "C" shows three tabs, while items() returns just "C".
    titles.append(items.split(QLatin1Char(',')));
    reloadTabs();
}

void TabsButtonBar::setSpacing(qreal spacing)
{
    m_spacing = spacing;
    m_stack->setSpacing(int(spacing));
}

void TabsButtonBar::setTabFont(const QFont &font)
{
    m_font = font;
    for (TabButton *tab : tabs())
        tab->setFont(font);
}

void TabsButtonBar::setLineColor(const QColor &c)
{
    m_lineColor = c;
    for (TabButton *tab : tabs()) {
        tab->lineColor = c;
        tab->update();
    }
}

void TabsButtonBar::setTitleColor(const QColor &c)
{
    m_titleColor = c;
    for (TabButton *tab : tabs()) {
        tab->titleColor = c;
        tab->updateTitle();
    }
}

void TabsButtonBar::setTitleInactiveColor(const QColor &c)
{
    m_titleInactiveColor = c;
    for (TabButton *tab : tabs()) {
        tab->titleInactiveColor = c;
        tab->updateTitle();
    }
}

void TabsButtonBar::reloadTabs()
{
    // The old tabs leave the arrangement; activeButton keeps pointing at its old tab until the
    // next selection.
    for (TabButton *tab : tabs()) {
        // A reload can be triggered from a tab's own click, so the tab is hidden now and deleted
        // later, after its handler has returned.
        m_stack->removeWidget(tab);
        tab->hide();
        tab->deleteLater();
    }
    int index = 0;
    for (const QString &title : titles)
        m_stack->insertWidget(index++, makeTab(title));
}

TabButton *TabsButtonBar::makeTab(const QString &title)
{
    auto *tab = new TabButton(this);
    tab->setTitle(title);
    tab->setCursor(QCursor(Qt::PointingHandCursor));
    if (m_font)
        tab->setFont(*m_font);
    tab->titleBaselineOffset = 2;
    tab->lineColor = m_lineColor;
    tab->titleColor = m_titleColor;
    tab->titleInactiveColor = m_titleInactiveColor;
    tab->updateTitle();
    QPointer<TabsButtonBar> self(this);
    tab->targetClosure = [self](TabButton *clicked) {
        if (self)
            self->tabClicked(clicked);
    };
    return tab;
}

void TabsButtonBar::tabClicked(TabButton *tab)
{
    // Absorbs the second closure call of a click, so didSelect fires once per change.
    if (activeButton == tab)
        return;
    if (activeButton)
        activeButton->setState(ControlState::off);
    activeButton = tab;
    if (didSelect)
        didSelect(tab->title());
}

void TabsButtonBar::setSelectedTitle(const std::optional<QString> &title)
{
    TabButton *match = nullptr;
    if (title) {
        for (TabButton *tab : tabs()) {
            if (tab->title() == *title) {
                match = tab;
                break;
            }
        }
    }
    if (activeButton)
        activeButton->setState(ControlState::off);
    if (!match) {
        activeButton = nullptr;
        return;
    }
    // Must precede setState(on), which calls tabClicked(): finding the tab already active, that
    // returns early and didSelect is left to the call below.
    activeButton = match;
    match->setState(ControlState::on);
    if (didSelect)
        didSelect(match->title());
}
