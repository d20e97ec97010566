/*
 * Small widgets and helpers for panels: font and accent helpers, a painted check box, a separator,
 * a title, a button that grows while pressed, a close glyph, window tracking and a debounced
 * value. The painted ones draw themselves from a few stored values. TrackingView works out which
 * visible window it sits in and reports changes through windowCallback; WindowAccessor narrows
 * that to the first window, and DraggableTrackingView also moves the window with the pointer.
 * DebouncedState publishes a value at once and again when it has stayed unchanged for a delay.
 */
#include "ui/declarativeviews.h"

#include "ui/colors.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

// ---- modifiers

void applyCustomAccentColor(QWidget *widget, const QColor &colour)
{
    // palette() is copied, changed in one role and set again, so the widget's other colours stay.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Highlight, colour);
    widget->setPalette(pal);
}

QFont globalPanelFont()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(11);
    f.setWeight(QFont::Normal);
    return f;
}

void applyGlobalFont(QWidget *widget)
{
    widget->setFont(globalPanelFont());
}

// ---- check box

namespace {
constexpr double boxSide = 12;
constexpr double boxSpacing = 2;
} // namespace

// The label colour is read from the palette once, here; a later palette change does not reach it,
// setLabelColor() does.
CheckToggle::CheckToggle(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_labelColor(palette().color(QPalette::WindowText))
{
    setCheckable(true);
    setText(title);
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPointSizeF(18);
    f.setBold(true);
    setFont(f);
    // toggled() fires only on a change, so the description for the initial state has to be set by
    // hand.
    setAccessibleDescription(QStringLiteral("Unchecked"));
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        setAccessibleDescription(on ? QStringLiteral("Checked") : QStringLiteral("Unchecked"));
    });
}

void CheckToggle::setLabelColor(const QColor &colour)
{
    m_labelColor = colour;
    update();
}

void CheckToggle::nextCheckState()
{
    setChecked(!isChecked());
}

QRectF CheckToggle::boxRect() const
{
    return {0, (height() - boxSide) / 2, boxSide, boxSide};
}

// For a title 60 wide and 20 high this gives 12 + 2 + 60 + 1 = 75 by 20. The height does not go
// below the box's own.
QSize CheckToggle::sizeHint() const
{
    const QFontMetrics fm(font());
    return {static_cast<int>(boxSide + boxSpacing) + fm.horizontalAdvance(text()) + 1,
            std::max(static_cast<int>(boxSide), fm.height())};
}

void CheckToggle::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = boxRect();
    QPainterPath shape;
    shape.addRoundedRect(box, 2, 2);
    p.fillPath(shape, Qt::white);
    if (isChecked()) {
        // A filled box with a white tick.
        p.fillPath(shape, qv::color::selectionBlue());
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath tick;
        // In a widget 20 high the box runs from y 4 to 16, and the tick goes through (3, 10),
        // (5.2, 12.8) and (9.2, 7.2).
        tick.moveTo(box.left() + 3, box.center().y());
        tick.lineTo(box.left() + 5.2, box.bottom() - 3.2);
        tick.lineTo(box.right() - 2.8, box.top() + 3.2);
        p.drawPath(tick);
    } else {
        QColor grey = QColor(Qt::gray);
        grey.setAlphaF(0.4f);
        p.strokePath(shape, QPen(grey, 1.2));
    }
    // The opacity is set after the box is drawn, so a sidebar row fades its title while the box
    // keeps full strength.
    const SidebarCheckmarkView *row = qobject_cast<const SidebarCheckmarkView *>(this);
    p.setOpacity(row ? row->labelOpacity() : 1.0);
    p.setFont(font());
    p.setPen(m_labelColor);
    p.drawText(QRectF(box.right() + boxSpacing, 0, width() - box.right() - boxSpacing, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

SidebarCheckmarkView::SidebarCheckmarkView(const QString &title, QWidget *parent)
    : CheckToggle(title, parent)
{
    // Replaces the large bold font set by the base constructor, which has already run at this
    // point.
    setFont(globalPanelFont());
    setLabelColor(QColor::fromRgbF(0.4f, 0.4f, 0.4f));
    applyCustomAccentColor(this, qv::color::selectionBlue());
}

void SidebarCheckmarkView::setDisabled(bool disabled)
{
    m_isDisabled = disabled;
    setEnabled(!disabled);
    update();
}

// ---- separator

SeperatorView::SeperatorView(const QColor &colour, double top, QWidget *parent)
    : QWidget(parent)
    , m_colour(colour)
    , m_top(top)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is rounded up so that the line, one unit thick and starting at top, fits whole:
    // top 4.5 gives a height of 6, and the line covers 4.5 to 5.5.
    setFixedHeight(static_cast<int>(std::ceil(top)) + 1);
}

QSize SeperatorView::sizeHint() const
{
    return {0, static_cast<int>(std::ceil(m_top)) + 1};
}

bool SeperatorView::event(QEvent *event)
{
    // Whatever place a layout gives the line, it reaches 7 points further on each side.
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize)
        && geometry() != m_applied) {
        // setGeometry() brings further move and resize events back into this function. Storing the
        // widened rectangle first makes them fail the test above; otherwise the line would widen
        // without end. A place at x 0 with width 100 becomes x -7 with width 114.
        m_applied = geometry().adjusted(-7, 0, 7, 0);
        setGeometry(m_applied);
    }
    return QWidget::event(event);
}

void SeperatorView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRectF(0, m_top, width(), 1), m_colour);
}

// ---- title

TitleTextView::TitleTextView(const QColor &titleColor, const QString &text, double topPadding,
                             QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(text))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, static_cast<int>(std::round(topPadding)), 0, 1);
    m_label->setFont(globalPanelFont());
    // Without this QLabel guesses the format, and a title that looks like markup would be rendered
    // as rich text.
    m_label->setTextFormat(Qt::PlainText);
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, titleColor);
    m_label->setPalette(pal);
    // The label was created without a parent; adding it to the layout makes this widget its owner.
    row->addWidget(m_label);
    row->addStretch(1);
}

// ---- press effect and close glyph

PressEffectButton::PressEffectButton(bool isCircle, LabelPainter label, QWidget *parent)
    : QAbstractButton(parent)
    , m_isCircle(isCircle)
    , m_label(std::move(label))
{
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

double PressEffectButton::pressScale() const
{
    if (!isDown())
        return 1.0;
    return m_isCircle ? 1.1 : 1.2;
}

void PressEffectButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // Grown about the centre; what grows past the button's edge is cut off there.
    const double scale = pressScale();
    // The painter applies these steps to a point in reverse: the centre goes to the origin, the
    // scale acts there, and the centre goes back. A circle 20 wide pressed at 1.1 is drawn 22 wide
    // and so loses 1 on each side.
    p.translate(r.center());
    p.scale(scale, scale);
    p.translate(-r.center());
    p.setOpacity(pressOpacity());
    // The clip is set after the scaling, so it grows together with the label.
    QPainterPath clip;
    if (m_isCircle)
        clip.addEllipse(r);
    else
        clip.addRoundedRect(r, 5, 5);
    p.setClipPath(clip);
    if (m_label)
        m_label(p, r);
}

ExitButtonView::ExitButtonView(QWidget *parent)
    : QWidget(parent)
{ }

bool ExitButtonView::isDark() const
{
    return palette().color(QPalette::Window).lightnessF() < 0.5;
}

// Static, so that both the view and the button from makeButton() can draw the same glyph. The
// painter belongs to the caller, hence the save and restore around the changes.
void ExitButtonView::paint(QPainter &p, const QRectF &rect, bool dark)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    QRectF disc(0, 0, side, side);
    disc.moveCenter(rect.center());
    // In a square of side 20 the disc covers 1 to 18 and its shadow, moved by 1, covers 2 to 19,
    // so both stay inside.
    disc.adjust(1, 1, -2, -2); // room for the shadow
    QColor shadow(0, 0, 0);
    shadow.setAlphaF(0.25f);
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(disc.translated(1, 1));
    const float level = dark ? 0.19f : 0.93f;
    p.setBrush(QColor::fromRgbF(level, level, level));
    QColor ring(0, 0, 0);
    ring.setAlphaF(0.1f);
    p.setPen(QPen(ring, 1));
    p.drawEllipse(disc);
    const float crossLevel = dark ? 0.62f : 0.3f;
    p.setPen(QPen(QColor::fromRgbF(crossLevel, crossLevel, crossLevel), std::max(1.0, side / 12),
                  Qt::SolidLine, Qt::RoundCap));
    // Half the extent of the cross on each axis: a disc 17 wide gives about 3.5, so the cross
    // spans about 7.
    const double arm = disc.width() * 0.416 / 2;
    const QPointF c = disc.center();
    p.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
    p.drawLine(c + QPointF(arm, -arm), c + QPointF(-arm, arm));
    p.restore();
}

void ExitButtonView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, rect(), isDark());
}

PressEffectButton *ExitButtonView::makeButton(QWidget *parent)
{
    return new PressEffectButton(
        true,
        [](QPainter &p, const QRectF &r) {
            // A paint device is not a QObject, so this needs dynamic_cast. When the target is no
            // widget, such as a pixmap, the result is null and the light glyph is drawn.
            const auto *w = dynamic_cast<const QWidget *>(p.device());
            const bool dark = w && w->palette().color(QPalette::Window).lightnessF() < 0.5;
            paint(p, r, dark);
        },
        parent);
}

// ---- window access

TrackingView::TrackingView(QWidget *parent)
    : QWidget(parent)
{ }

// window() returns the widget itself when it has no window above it; that case and a hidden window
// both count as having no host.
QWidget *TrackingView::hostWindow() const
{
    QWidget *w = window();
    if (w == this || !w->isVisible())
        return nullptr;
    return w;
}

bool TrackingView::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ShowToParent: {
        // Report arrivals in a window and departures from one, each once.
        QWidget *now = hostWindow();
        // The first check is reported even when there is no window, because a null result alone
        // could not be told from the initial empty value.
        if (!m_reportedOnce || now != m_reported.data()) {
            m_reportedOnce = true;
            m_reported = now;
            if (windowCallback)
                windowCallback(now);
        }
        break;
    }
    default:
        break;
    }
    return result;
}

// QWidget ignores mouse events by default, which passes them to the parent. Accepting them in
// these three handlers keeps them here.
void TrackingView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void TrackingView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void TrackingView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
}

WindowAccessor::WindowAccessor(std::function<void(QWidget *)> onWindowAvailable, QWidget *parent)
    : TrackingView(parent)
    , m_onWindowAvailable(std::move(onWindowAvailable))
{
    // This takes the base class's windowCallback, so setting that member from outside would cut
    // off the report. Departures are skipped, and the flag is set before the call so that events
    // raised by the callback cannot report a second time.
    windowCallback = [this](QWidget *window) {
        if (!window || m_didReportWindow)
            return;
        m_didReportWindow = true;
        if (m_onWindowAvailable)
            m_onWindowAvailable(window);
    };
}

// A callback set after the window was reported is not called for it.
void WindowAccessor::setOnWindowAvailable(std::function<void(QWidget *)> callback)
{
    m_onWindowAvailable = std::move(callback);
}

DraggableTrackingView::DraggableTrackingView(std::function<void(QWidget *)> onWindowAvailable,
                                             std::function<void(bool)> dragCallback,
                                             QWidget *parent)
    : TrackingView(parent)
    , dragCallback(std::move(dragCallback))
{
    // Passed on unfiltered: the callback hears of each change of window and gets null for a
    // departure.
    windowCallback = std::move(onWindowAvailable);
}

void DraggableTrackingView::dragStarted(const QPoint &globalPointer)
{
    QWidget *w = hostWindow();
    if (!w)
        return;
    // Remembers where in the window the pointer took hold. With the pointer at (500, 300) and the
    // window at (420, 260) this is (80, 40); when the pointer reaches (510, 305), dragMoved() puts
    // the window at (430, 265). Global positions are needed because local ones shift as the window
    // moves.
    m_initialLocation = globalPointer - w->pos();
    if (dragCallback)
        dragCallback(true);
}

void DraggableTrackingView::dragMoved(const QPoint &globalPointer)
{
    QWidget *w = hostWindow();
    if (!w)
        return;
    const QPoint origin = globalPointer - m_initialLocation;
    w->move(origin);
    std::printf("window origin %d, %d\n", origin.x(), origin.y());
}

void DraggableTrackingView::dragEnded()
{
    if (dragCallback)
        dragCallback(false);
}

void DraggableTrackingView::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    dragStarted(event->globalPosition().toPoint());
}

void DraggableTrackingView::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    // A move event names no single button, so the held ones are read from buttons().
    if (event->buttons() & Qt::LeftButton)
        dragMoved(event->globalPosition().toPoint());
}

void DraggableTrackingView::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    dragEnded();
}

// ---- debounced value

DebouncedState::DebouncedState(const QVariant &initial, double delaySeconds, QObject *parent)
    : QObject(parent)
    , m_current(initial)
    , m_debounced(initial)
    , m_delay(delaySeconds)
{ }

DebouncedState::~DebouncedState()
{
    m_pending.cancel();
}

// Each call reports the new value at once and restarts the wait, even for an equal value. With a
// delay of 0.3 seconds, calls at 0 and 0.2 give one debounced change, at 0.5, with the second
// value.
void DebouncedState::setCurrentValue(const QVariant &value)
{
    m_current = value;
    Q_EMIT currentValueChanged(value);
    m_pending.cancel();
    // The guarded pointer becomes null when the object is destroyed, so a block that still runs
    // afterwards does nothing.
    QPointer<DebouncedState> self(this);
    m_pending = qv::DispatchQueue::main().asyncAfter(m_delay, [self, value] {
        if (!self)
            return;
        self->m_debounced = value;
        Q_EMIT self->debouncedValueChanged(value);
    });
}
