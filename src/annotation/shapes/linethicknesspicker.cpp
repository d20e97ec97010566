/*
 * Lays out one button per line thickness and keeps them exclusive. Each button carries its raw
 * thickness in a dynamic "tag" property, which is how a press, the stored preference and the
 * enumeration are matched to one another. A press switches the states first and then calls
 * `thicknessChanged`; loading the stored value switches states without calling it.
 */
#include "annotation/shapes/linethicknesspicker.h"

#include "platform/foundation/userdefaults.h"
#include "ui/buttonstate.h"
#include "ui/colorbutton.h"
#include "ui/colors.h"

#include <QHBoxLayout>
#include <QPainter>

namespace qv::shapes {

namespace {

// A thickness button: a rounded line as thick as the thickness it stands for, on a tinted
// background while it is on.
class ThicknessButton : public ColorButton
{
public:
    explicit ThicknessButton(int lineWidth, QWidget *parent)
        : ColorButton(parent)
        , m_lineWidth(lineWidth)
    {
        setFixedSize(32, 28);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // The base class paints first, so that the tint and then the line lie on top of its
        // background.
        ColorButton::paintEvent(event);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (state() == ControlState::on) {
            QColor tint = qv::color::selectionBlue();
            tint.setAlphaF(0.25);
            p.setPen(Qt::NoPen);
            p.setBrush(tint);
            p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
        }
        p.setPen(
            QPen(palette().color(QPalette::WindowText), m_lineWidth, Qt::SolidLine, Qt::RoundCap));
        const qreal y = height() / 2.0;
        p.drawLine(QPointF(8, y), QPointF(width() - 8, y));
    }

private:
    int m_lineWidth;
};

} // namespace

// The order here is the order of the buttons in the row.
std::vector<AnnotateLineOptView::Thickness> AnnotateLineOptView::allThicknesses()
{
    return {Thickness::one,   Thickness::three, Thickness::five,
            Thickness::seven, Thickness::nine,  Thickness::eleven};
}

std::optional<AnnotateLineOptView::Thickness> AnnotateLineOptView::thickness(int raw)
{
    for (Thickness t : allThicknesses()) {
        if (static_cast<int>(t) == raw)
            return t;
    }
    return std::nullopt;
}

AnnotateLineOptView::Thickness AnnotateLineOptView::thicknessForTag(int tag)
{
    // A button without the property reads as 0 and so also reports `five`.
    return thickness(tag).value_or(Thickness::five);
}

AnnotateLineOptView::AnnotateLineOptView(QWidget *parent)
    : QWidget(parent)
{
    setUpButtons();
}

void AnnotateLineOptView::setUpButtons()
{
    m_contentView = new QWidget(this);
    m_stack = new QWidget(m_contentView);
    auto *row = new QHBoxLayout(m_stack);
    row->setContentsMargins(6, 4, 6, 4);
    row->setSpacing(2);
    for (Thickness t : allThicknesses()) {
        const int raw = static_cast<int>(t);
        // The drawn line is capped at 12, so raw 1 shows as 3 and raw 11 as 12, while the
        // accessible name keeps the uncapped 13.
        auto *button = new ThicknessButton(std::min(raw + 2, 12), m_stack);
        button->setProperty("tag", raw);
        button->setCursorType(QCursor(Qt::PointingHandCursor));
        button->setCursor(Qt::PointingHandCursor);
        button->setBackground(Qt::transparent);
        button->setActive(QColor(Qt::transparent));
        button->setAccessibleName(QStringLiteral("%1 pt line").arg(raw + 2));
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { thicknessUpdated(button); });
        row->addWidget(button);
        // Matches the fallback of `loadSavedThickness`, so one button is on even before the
        // preference has been read.
        if (t == Thickness::five)
            button->setState(ControlState::on);
    }
    auto *content = new QHBoxLayout(m_contentView);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_stack);
    auto *own = new QHBoxLayout(this);
    own->setContentsMargins(0, 0, 0, 0);
    own->addWidget(m_contentView);
}

std::vector<ColorButton *> AnnotateLineOptView::buttons() const
{
    std::vector<ColorButton *> out;
    // The children also include the row's layout, which the cast filters out. The buttons come in
    // the order they were made, hence by rising thickness.
    for (QObject *child : m_stack->children()) {
        if (auto *button = qobject_cast<ColorButton *>(child))
            out.push_back(button);
    }
    return out;
}

int AnnotateLineOptView::tag(const ColorButton *button)
{
    return button->property("tag").toInt();
}

void AnnotateLineOptView::thicknessUpdated(ColorButton *sender)
{
    if (!sender)
        return;
    // Siblings are found through the sender's own parent. Setting a state does not come back to
    // this method, which is connected to `clicked` alone.
    if (QWidget *parent = sender->parentWidget()) {
        for (QObject *child : parent->children()) {
            auto *sibling = qobject_cast<ColorButton *>(child);
            if (sibling && sibling != sender)
                sibling->setState(ControlState::off);
        }
    }
    sender->setState(ControlState::on);
    // Called after the states have changed, so a listener that reads the buttons sees the new
    // choice. Pressing the button that is already on reports its thickness again.
    if (thicknessChanged)
        thicknessChanged(thicknessForTag(tag(sender)));
}

void AnnotateLineOptView::loadSavedThickness()
{
    const QVariant stored = UserDefaults::standard().object(QStringLiteral("annotationthickness"));
    bool isNumber = false;
    int saved = stored.toInt(&isNumber);
    // The type is checked as well as the conversion, because a `QVariant` also turns a text such
    // as "7" or a boolean into a number; those count as not stored and fall back to 5.
    const bool integral = isNumber
        && (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong
            || stored.typeId() == QMetaType::Double);
    if (!stored.isValid() || !integral)
        saved = 5;
    // Runs over all the buttons, so the previous choice is switched off in the same pass. A stored
    // 4 matches no tag and leaves none on.
    for (ColorButton *button : buttons())
        button->setState(tag(button) == saved ? ControlState::on : ControlState::off);
}

} // namespace qv::shapes
