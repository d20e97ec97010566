/*
 * Shows a row of round page knobs and turns a press on one into a page change and a callback. The
 * control keeps one child widget per page: it recreates them when count, spacing or size changes,
 * and only passes on new values when the look changes. A knob paints itself from its status and
 * reports a left press by signal; the control then marks it, runs the action and emits
 * actionSent(). The selection lives both as a page number in the control and as a knob's status,
 * and a rebuild restores the status from the number.
 */
#include "ui/pagecontrol.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>
#include <cstdio>

namespace {

// The system's colour for the text of a disabled control: black at a quarter.
QColor disabledControlTextColor()
{
    return QColor::fromRgbF(0, 0, 0, 0.25f);
}

} // namespace

// ---- knob

PGPageControlKnobView::PGPageControlKnobView(const QRectF &frame, QWidget *parent)
    : QWidget(parent)
    , m_frame(frame)
{
    // The widget takes the smallest whole-pixel rectangle around the frame: x 10.4 and width 15
    // give a widget from 10 to 26.
    setGeometry(frame.toAlignedRect());
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
}

// Changes this knob alone; markSelected() in the control is what deselects the others.
void PGPageControlKnobView::setCurrentStatus(Status status)
{
    m_status = status;
    update();
}

// Affects only the cursor, and not before the next resetCursorRects(); a press is reported either
// way.
void PGPageControlKnobView::setClickable(bool clickable)
{
    m_clickable = clickable;
}

void PGPageControlKnobView::resetCursorRects()
{
    // Returns without touching the cursor, so a caller that turns clickability off has to unset it
    // itself, as setAction() does.
    if (!m_clickable)
        return;
    if (isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void PGPageControlKnobView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Qt also sends this change when an ancestor is enabled or disabled, so the cursor follows
    // that too.
    if (event->type() == QEvent::EnabledChange)
        resetCursorRects();
}

void PGPageControlKnobView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draw in the knob's own frame, which may sit between whole pixels.
    painter.translate(m_frame.topLeft() - QPointF(pos()));
    const QRectF r(QPointF(0, 0), m_frame.size());
    const bool enabled = isEnabled();
    // Inset by the whole border width, of which the pen covers half: with 0.75 on a side of 15 the
    // path runs from 0.75 to 14.25 and the ink begins at 0.375.
    const QRectF ringRect
        = r.adjusted(circleBorderWidth, circleBorderWidth, -circleBorderWidth, -circleBorderWidth);
    QPainterPath ring;
    ring.addEllipse(ringRect);
    painter.fillPath(ring, circleBackgroundColor);
    auto stroke
        = [&](const QColor &colour) { painter.strokePath(ring, QPen(colour, circleBorderWidth)); };
    switch (m_status) {
    case Status::hover:
        stroke(circleHoverBorderColor);
        break;
    case Status::selected: {
        // A percentage of the knob's width taken off each side: 10 on a width of 15 removes 1.5
        // twice and leaves a dot 12 across.
        const double inset = r.width() * circleInsetPercent / 100.0;
        QPainterPath dot;
        dot.addEllipse(r.adjusted(inset, inset, -inset, -inset));
        painter.fillPath(dot, enabled ? circleSelectedColor : disabledControlTextColor());
        stroke(enabled ? circleSelectedBorderColor : QColor(Qt::black));
        break;
    }
    case Status::inactive:
        stroke(enabled ? circleBorderColor : disabledControlTextColor());
        break;
    }
}

void PGPageControlKnobView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT pressed(this);
}

// A selected knob keeps its status under the pointer; turned to hover, it would become inactive on
// leaving and the selection would be lost.
void PGPageControlKnobView::enterEvent(QEnterEvent *)
{
    if (isEnabled() && m_status != Status::selected)
        setCurrentStatus(Status::hover);
}

void PGPageControlKnobView::leaveEvent(QEvent *)
{
    if (isEnabled() && m_status != Status::selected)
        setCurrentStatus(Status::inactive);
}

// ---- control

PGPageControlView::PGPageControlView(QWidget *parent)
    : QWidget(parent)
{
    // No knobs exist yet, so updateKnobs() has nothing to do here; they first appear with a
    // rebuild, from a resize, a setter or awakeFromNib().
    updateViewStyle();
    updateKnobs();
}

// Each generated setter stores its value without comparing it to the old one, then runs one
// follow-up, so setting an equal value repeats that work.
#define QV_PAGE_SETTER(Name, Type, member, effect)                                                 \
    void PGPageControlView::set##Name(Type value)                                                  \
    {                                                                                              \
        (member) = value;                                                                          \
        effect();                                                                                  \
    }

// Values that affect count or position rebuild, which replaces the widgets and makes pointers
// taken from pages() stale. Those for the knobs' look update them in place, and those for the view
// only repaint.
QV_PAGE_SETTER(DistanceBetweenKnobs, double, m_distanceBetweenKnobs, rebuildKnobs)
QV_PAGE_SETTER(InsetKnobHeight, double, m_insetKnobHeight, rebuildKnobs)
QV_PAGE_SETTER(NumberOfPages, int, m_numberOfPages, rebuildKnobs)
QV_PAGE_SETTER(DistributeHorizontaly, bool, m_distributeHorizontaly, rebuildKnobs)
QV_PAGE_SETTER(CircleBackgroundColor, const QColor &, m_circleBackgroundColor, updateKnobs)
QV_PAGE_SETTER(CircleBorderWidth, double, m_circleBorderWidth, updateKnobs)
QV_PAGE_SETTER(CircleBorderColor, const QColor &, m_circleBorderColor, updateKnobs)
QV_PAGE_SETTER(CircleSelectedColor, const QColor &, m_circleSelectedColor, updateKnobs)
QV_PAGE_SETTER(CircleSelectedBorderColor, const QColor &, m_circleSelectedBorderColor, updateKnobs)
QV_PAGE_SETTER(CircleHoverBorderColor, const QColor &, m_circleHoverBorderColor, updateKnobs)
QV_PAGE_SETTER(CircleInsetPercent, double, m_circleInsetPercent, updateKnobs)
QV_PAGE_SETTER(ViewBorderColor, const QColor &, m_viewBorderColor, updateViewStyle)
QV_PAGE_SETTER(ViewBorderWidth, double, m_viewBorderWidth, updateViewStyle)
QV_PAGE_SETTER(ViewBackgroundColor, const QColor &, m_viewBackgroundColor, updateViewStyle)
QV_PAGE_SETTER(ViewCornerRadius, double, m_viewCornerRadius, updateViewStyle)

#undef QV_PAGE_SETTER

void PGPageControlView::setSelectedPage(int value)
{
    // Without pages there is nothing to select.
    if (m_numberOfPages <= 0)
        return;
    // With 5 pages, 7 is stored as 2.
    m_selectedPage = value % m_numberOfPages;
}

void PGPageControlView::setEnabled(bool enabled)
{
    m_isEnabled = enabled;
    // The effect is created on first use and then kept. It applies to the whole widget, so the
    // knobs fade along with the background.
    if (!m_opacity) {
        m_opacity = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(m_opacity);
    }
    // alphaValue() reads m_isEnabled, so the flag has to be stored first.
    m_opacity->setOpacity(alphaValue());
    updateKnobs();
}

void PGPageControlView::setAction(Action action)
{
    m_action = std::move(action);
    for (auto *knob : m_pages) {
        knob->setClickable(hasAction());
        // resetCursorRects() leaves an unclickable knob's cursor alone, so the pointing hand is
        // removed here.
        if (!knob->isClickable())
            knob->unsetCursor();
        knob->resetCursorRects();
    }
}

// Not a plain getter: it also brings m_selectedPage in line with the knob it finds. When none is
// selected, that number stays as it was.
int PGPageControlView::indexOfSelectedItem()
{
    for (auto *knob : m_pages) {
        if (knob->currentStatus() == PGPageControlKnobView::Status::selected) {
            if (m_numberOfPages > 0)
                m_selectedPage = knob->id % m_numberOfPages;
            return knob->id;
        }
    }
    return -1;
}

void PGPageControlView::setIndexOfSelectedItem(int value)
{
    // Also keeps the modulo below from dividing by zero.
    if (m_numberOfPages <= 0)
        return;
    m_selectedPage = value % m_numberOfPages;
    markSelected(value);
}

void PGPageControlView::markSelected(int id)
{
    for (auto *knob : m_pages) {
        knob->setCurrentStatus(knob->id == id ? PGPageControlKnobView::Status::selected
                                              : PGPageControlKnobView::Status::inactive);
    }
}

void PGPageControlView::awakeFromNib()
{
    updateViewStyle();
    updateKnobs();
    rebuildKnobs();
}

void PGPageControlView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A setter may already have laid the knobs out for this size. The stored size starts out
    // invalid, so the first resize event does build them.
    if (event->size() != m_knobsLaidOutFor)
        rebuildKnobs();
}

void PGPageControlView::rebuildKnobs()
{
    // Every child goes, knobs or not. A knob may be the one whose click led here, so it is
    // released once its event has been handled.
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        child->hide();
        // Detaching at once keeps a knob that awaits deletion from being found as a child by
        // another rebuild.
        child->setParent(nullptr);
        child->deleteLater();
    }
    m_pages.clear();
    m_knobsLaidOutFor = size();

    const int n = m_numberOfPages;
    if (n <= 0)
        return;
    const double h = height();
    const double w = width();
    // The inset is a percentage of the height: height 20 and inset 25 give knobs of 15, and y
    // becomes 2.5.
    const double s = h * (100.0 - m_insetKnobHeight) / 100.0;
    const double y = (h - s) * 0.5;
    double x;
    double step;
    if (m_distributeHorizontaly) {
        // Equal gaps between the knobs and at both ends: width 195 with 5 knobs of 15 leaves 120
        // for 6 gaps of 20, so x starts at 20 and steps by 35.
        const double gap = (w - n * s) / (n + 1);
        x = gap;
        step = s + gap;
    } else {
        // A fixed distance, with the row centred: 5 knobs of 15 and 4 distances of 6 make 99, so
        // in a width of 199 the first starts at 50. A row wider than the control sticks out
        // equally on both sides.
        const double row = n * s + (n - 1) * m_distanceBetweenKnobs;
        x = (w - row) * 0.5;
        step = s + m_distanceBetweenKnobs;
    }
    for (int i = 0; i < n; ++i, x += step) {
        auto *knob = new PGPageControlKnobView(QRectF(x, y, s, s), this);
        knob->circleBackgroundColor = m_circleBackgroundColor;
        knob->circleSelectedColor = m_circleSelectedColor;
        knob->circleBorderColor = m_circleBorderColor;
        knob->circleBorderWidth = m_circleBorderWidth;
        knob->circleHoverBorderColor = m_circleHoverBorderColor;
        knob->circleInsetPercent = m_circleInsetPercent;
        knob->id = i;
        knob->setEnabled(m_isEnabled);
        knob->setCurrentStatus(i == m_selectedPage ? PGPageControlKnobView::Status::selected
                                                   : PGPageControlKnobView::Status::inactive);
        connect(knob, &PGPageControlKnobView::pressed, this,
                &PGPageControlView::aKnobHasBeenSelected);
        // A child added to a parent already on screen stays hidden until it is shown.
        knob->show();
        m_pages.push_back(knob);
    }
}

// Leaves geometry and status alone, so the selection and a hover survive a change of look.
void PGPageControlView::updateKnobs()
{
    for (auto *knob : m_pages) {
        knob->circleBackgroundColor = m_circleBackgroundColor;
        knob->circleSelectedColor = m_circleSelectedColor;
        knob->circleBorderColor = m_circleBorderColor;
        knob->circleBorderWidth = m_circleBorderWidth;
        knob->circleHoverBorderColor = m_circleHoverBorderColor;
        knob->circleInsetPercent = m_circleInsetPercent;
        knob->circleSelectedBorderColor = m_circleSelectedBorderColor;
        knob->setEnabled(m_isEnabled);
        knob->update();
    }
}

void PGPageControlView::updateViewStyle()
{
    update();
}

void PGPageControlView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath shape;
    shape.addRoundedRect(r, m_viewCornerRadius, m_viewCornerRadius);
    painter.fillPath(shape, m_viewBackgroundColor);
    if (m_viewBorderWidth > 0) {
        // The border lies inside the bounds, as a layer's border does.
        painter.setClipPath(shape);
        // The pen is centred on the edge and the clip removes its outer half, hence the doubling:
        // a border of 0.75 is drawn at 1.5 and shows 0.75.
        painter.strokePath(shape, QPen(m_viewBorderColor, m_viewBorderWidth * 2));
    }
}

void PGPageControlView::aKnobHasBeenSelected(PGPageControlKnobView *sender)
{
    if (!m_isEnabled || m_numberOfPages <= 0)
        return;
    // Without an action a press changes nothing, not even the selection.
    if (!m_action) {
        std::fputs("Are you sure you didn't forget to connect an action to this control?\n",
                   stdout);
        std::fflush(stdout);
        return;
    }
    // Number and knobs are updated before the action runs, so it can read the new page from the
    // control. The action may change the page count: that rebuilds the knobs, but the sender is
    // only deleted later and is not used after this call.
    m_selectedPage = sender->id % m_numberOfPages;
    markSelected(sender->id);
    m_action(this);
    Q_EMIT actionSent();
}
