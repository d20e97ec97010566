/*
 * Builds a word-wrapping label inside a popup frame and places that frame to the right of a given
 * widget.
 */
#include "prefs/window/helppopover.h"

#include <QHBoxLayout>
#include <QLabel>

HelpPopover::HelpPopover(QWidget *parent)
    : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 5, 10, 5);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont font = m_label->font();
    font.setPointSize(11);
    m_label->setFont(font);
    layout->addWidget(m_label);
}

void HelpPopover::showBeside(QWidget *anchor, const QString &text, int width)
{
    m_label->setText(text);
    // The width is fixed before adjustSize() so that the wrapped text determines the height, which
    // the centring below needs: a 60-high bubble beside a 20-high anchor starts 20 above the
    // anchor's top.
    setFixedWidth(width);
    adjustSize();
    if (anchor) {
        const QPoint right = anchor->mapToGlobal(QPoint(anchor->width(), 0));
        move(right.x() + 4, right.y() + anchor->height() / 2 - height() / 2);
    }
    show();
}

QString HelpPopover::text() const
{
    return m_label->text();
}
