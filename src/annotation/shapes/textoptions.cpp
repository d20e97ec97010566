/*
 * Maps integers to text sizes and runs a picker whose size buttons and outline boxes are kept
 * exclusive by hand. The constructor stores each button's size in its "tag" property, where the
 * later methods read it. A click goes through textSizeUpdated or outlineChanged, which settle the
 * controls and the stored value before calling textPropertyChanged. setOutline and
 * loadSavedTextSize make no such report, because the controls are wired to clicked, which
 * setChecked does not raise.
 */
#include "annotation/shapes/textoptions.h"

#include "platform/foundation/userdefaults.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::shapes {

std::vector<TextSizeRange> allTextSizes()
{
    return {TextSizeRange::small,   TextSizeRange::medium,  TextSizeRange::mediumS,
            TextSizeRange::mediumM, TextSizeRange::mediumL, TextSizeRange::big};
}

// A plain cast would let through numbers without an enumerator; the search gives mediumS for 24
// and nothing for 25.
std::optional<TextSizeRange> textSizeRange(int raw)
{
    for (TextSizeRange s : allTextSizes()) {
        if (static_cast<int>(s) == raw)
            return s;
    }
    return std::nullopt;
}

// This scale is separate from TextSizeRange: 18 is valid here but not there, while 24 and 30 are
// in both.
std::optional<AnnotateTextOptView::TextSize> AnnotateTextOptView::textSize(int raw)
{
    for (TextSize s : {TextSize::small, TextSize::medium, TextSize::big}) {
        if (static_cast<int>(s) == raw)
            return s;
    }
    return std::nullopt;
}

AnnotateTextOptView::AnnotateTextOptView(QWidget *parent)
    : QWidget(parent)
    , m_outlineCheckbox(new QCheckBox(tr("Outline")))
    , m_black(new QCheckBox(tr("Black")))
    , m_white(new QCheckBox(tr("White")))
{
    auto *column = new QVBoxLayout(this);
    auto *sizes = new QHBoxLayout;
    for (TextSize s : {TextSize::small, TextSize::medium, TextSize::big}) {
        auto *button = new QPushButton(QString::number(static_cast<int>(s)));
        button->setCheckable(true);
        button->setProperty("tag", static_cast<int>(s));
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, button] { textSizeUpdated(button); });
        sizes->addWidget(button);
        m_sizeButtons.push_back(button);
    }
    // Index 1 is the medium button, matching the initial m_size, so this depends on the order of
    // the loop above.
    m_sizeButtons[1]->setChecked(true);
    column->addLayout(sizes);
    auto *outline = new QHBoxLayout;
    for (QCheckBox *box : {m_outlineCheckbox, m_black, m_white}) {
        outline->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, box] { outlineChanged(box); });
    }
    column->addLayout(outline);
}

void AnnotateTextOptView::setOutline(const QColor &color)
{
    m_outline = color;
    updateOutlineControls();
}

// Only opaque white and black count as an outline. Any other colour disables the two colour boxes
// but leaves their ticks alone, and outlineChanged reads the white one to bring back the last
// choice when the outline is turned on again.
void AnnotateTextOptView::updateOutlineControls()
{
    m_black->setEnabled(true);
    m_white->setEnabled(true);
    if (m_outline == QColor(Qt::white)) {
        m_outlineCheckbox->setChecked(true);
        m_black->setChecked(false);
        m_white->setChecked(true);
    } else if (m_outline == QColor(Qt::black)) {
        m_outlineCheckbox->setChecked(true);
        m_black->setChecked(true);
        m_white->setChecked(false);
    } else {
        m_black->setEnabled(false);
        m_white->setEnabled(false);
        m_outlineCheckbox->setChecked(false);
    }
}

void AnnotateTextOptView::textSizeUpdated(QPushButton *sender)
{
    // Qt has already toggled the button when clicked arrives, so an unchecked sender is the one
    // that was active.
    if (!sender->isChecked()) {
        // The selected button was pressed again: it stays on.
        sender->setChecked(true);
        return;
    }
    for (QPushButton *other : m_sizeButtons) {
        if (other != sender)
            other->setChecked(false);
    }
    const int tag = sender->property("tag").toInt();
    m_size = tag == 30 ? TextSize::big : tag == 24 ? TextSize::medium : TextSize::small;
    if (textPropertyChanged)
        textPropertyChanged({{QStringLiteral("size"), static_cast<int>(m_size)}});
}

void AnnotateTextOptView::outlineChanged(QCheckBox *sender)
{
    if (sender == m_outlineCheckbox) {
        const QColor colour = m_white->isChecked() ? QColor(Qt::white) : QColor(Qt::black);
        setOutline(m_outlineCheckbox->isChecked() ? colour : QColor(Qt::transparent));
    } else if (sender == m_black) {
        // setOutline sets the ticks anew, so clicking a box that is already ticked leaves it
        // ticked.
        setOutline(Qt::black);
    } else if (sender == m_white) {
        setOutline(Qt::white);
    }
    if (textPropertyChanged)
        textPropertyChanged({{QStringLiteral("outline"), m_outline}});
}

void AnnotateTextOptView::loadSavedTextSize()
{
    const QVariant stored
        = qv::UserDefaults::standard().object(QStringLiteral("annotationtextsize"));
    bool isNumber = false;
    int size = stored.toInt(&isNumber);
    // toInt also succeeds for text, so the stored type is checked too: the string "30" falls back
    // to 24, the number 30 is used.
    const bool integral = isNumber
        && (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong
            || stored.typeId() == QMetaType::Double);
    if (!stored.isValid() || !integral)
        size = 24;
    for (QPushButton *b : m_sizeButtons)
        b->setChecked(b->property("tag").toInt() == size);
    m_outlineCheckbox->setChecked(true);
    m_black->setEnabled(true);
    m_white->setEnabled(true);
    m_black->setChecked(false);
    m_white->setChecked(true);
}

} // namespace qv::shapes
