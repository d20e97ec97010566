/*
 * Shows a short guide one page at a time in a single dialog whose labels are refilled for each
 * page. The instruction member holds the current page: showInstruction looks up its content with
 * pageFor and writes it into the labels, and the button's handler either advances instruction and
 * shows it or closes the dialog. Closing runs infoDone and sends the same dock message as the
 * constructor does. Code that sets instruction itself must call showInstruction afterwards, or the
 * labels keep the old page.
 */
#include "capture/scrolling/scrollinginfo.h"

#include "core/messagebus.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// One page as plain data. A single entry in pictures goes to the large label, several entries fill
// the row of slots.
struct Page
{
    QStringList pictures;
    QString title;
    QString body;
    // Left-aligns the body when true; the bullet signs themselves are already part of the text.
    bool bullets = false;
};

Page pageFor(ScrollingMessageInfo page)
{
    switch (page) {
    case ScrollingMessageInfo::first:
        return {
            {QStringLiteral("Window 1"), QStringLiteral("Window 2"), QStringLiteral("Window 3")},
            QStringLiteral("Selecting a capture area"),
            QStringLiteral("Select an area you want to capture. Only select the scrollable part "
                           "of a window.\nTry to keep static areas, sidebars, and scroll bars "
                           "outside of the capture area."),
            false};
    case ScrollingMessageInfo::second:
        return {{QStringLiteral("Window 1"), QStringLiteral("blurCapture")},
                QStringLiteral("Scrolling manually"),
                QStringLiteral("We recommend using the auto-scroll option wherever possible.\nIf "
                               "you choose to use manual scrolling, try to scroll slowly."),
                false};
    // The third page is built below the switch because its body is joined from a list.
    case ScrollingMessageInfo::third:
        break;
    }
    const QStringList items{
        QStringLiteral("Avoid including videos, animations, or floating sidebars in the capture "
                       "area."),
        QStringLiteral("Keep your mouse cursor within the capture area during auto-scroll."),
        QStringLiteral("Do not scroll upwards or sideways."),
        QStringLiteral("Ensure the capture area isn\u2019t too small.")};
    QStringList lines;
    for (const QString &item : items)
        lines << QStringLiteral("\u2022\t") + item;
    return {{QStringLiteral("lastCaptureInfoImage")},
            QStringLiteral("Other best practices"),
            lines.join(QLatin1Char('\n')),
            true};
}

} // namespace

// Compares the whole lower-cased text, so "SECOND" gives second, while "second " with a trailing
// space gives nullopt.
std::optional<ScrollingMessageInfo> scrollingMessageInfo(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("first"))
        return ScrollingMessageInfo::first;
    if (lower == QLatin1String("second"))
        return ScrollingMessageInfo::second;
    if (lower == QLatin1String("third"))
        return ScrollingMessageInfo::third;
    return std::nullopt;
}

ScrollingScreenshotInfoWC::ScrollingScreenshotInfoWC()
{
    setWindowTitle(QStringLiteral("Scrolling capture"));
    // Closing also destroys the dialog, so it has to be created with new, and a plain pointer to
    // it must not be used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(650, 500);
    setStyleSheet(QStringLiteral("background: white; color: black;"));
    auto *layout = new QVBoxLayout(this);
    auto *pictures = new QHBoxLayout;
    m_leftWholeImg = new QLabel(this);
    m_leftWholeImg->hide();
    pictures->addWidget(m_leftWholeImg);
    // Three slots match the page with the most pictures; showInstruction ignores entries beyond
    // them.
    for (int i = 0; i < 3; ++i) {
        auto *slot = new QLabel(this);
        slot->setMinimumSize(150, 150);
        slot->setAlignment(Qt::AlignCenter);
        pictures->addWidget(slot);
        m_images << slot;
    }
    layout->addLayout(pictures, 1);
    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(18);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    m_body = new QLabel(this);
    m_body->setWordWrap(true);
    layout->addWidget(m_body);
    m_dots = new QLabel(this);
    m_dots->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_dots);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("actionBtn"));
    layout->addWidget(m_action, 0, Qt::AlignCenter);
    connect(m_action, &QPushButton::clicked, this, &ScrollingScreenshotInfoWC::grantAccessHandler);
    // The page has to be set before showInstruction, which does nothing without one.
    instruction = ScrollingMessageInfo::first;
    showInstruction();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
}

void ScrollingScreenshotInfoWC::showInstruction()
{
    if (!instruction)
        return;
    const Page page = pageFor(*instruction);
    // Hiding all slots first keeps a picture of the previous page from staying: the second page
    // fills only two of the three.
    for (QLabel *slot : std::as_const(m_images))
        slot->hide();
    if (page.pictures.size() == 1) {
        m_leftWholeImg->setText(page.pictures.first());
        m_leftWholeImg->show();
    } else {
        for (int i = 0; i < page.pictures.size() && i < m_images.size(); ++i) {
            m_images[i]->setText(page.pictures[i]);
            m_images[i]->show();
        }
    }
    m_title->setText(page.title);
    m_body->setText(page.body);
    m_body->setAlignment(page.bullets ? Qt::AlignLeft : Qt::AlignCenter);
    const int index = int(*instruction);
    QString dots;
    // The enum counts from 0, so the second page (1) gives hollow, filled, hollow. The trailing
    // space is trimmed below, as it would push the centred row off centre.
    for (int i = 0; i < 3; ++i)
        dots += i == index ? QStringLiteral("\u25CF ") : QStringLiteral("\u25CB ");
    m_dots->setText(dots.trimmed());
    m_action->setText(*instruction == ScrollingMessageInfo::third
                          ? QStringLiteral("Start Capturing")
                          : QStringLiteral("Next"));
}

void ScrollingScreenshotInfoWC::grantAccessHandler()
{
    // The button's text decides together with the page, so the text compared here must stay the
    // same as the one showInstruction sets.
    if (m_action->text() == QLatin1String("Next") && instruction
        && *instruction != ScrollingMessageInfo::third) {
        const auto next = ScrollingMessageInfo(int(*instruction) + 1);
        // The page changes only after the click has been handled. With this as context the call is
        // dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this, next] {
            instruction = next;
            showInstruction();
        });
        return;
    }
    close();
}

void ScrollingScreenshotInfoWC::closeEvent(QCloseEvent *event)
{
    // A second close event must not run infoDone or send the message again. Both happen while the
    // dialog still exists, before the base class handles the event.
    if (!m_closed) {
        m_closed = true;
        if (infoDone)
            infoDone();
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
    }
    QDialog::closeEvent(event);
}

QString ScrollingScreenshotInfoWC::titleText() const
{
    return m_title->text();
}

QString ScrollingScreenshotInfoWC::bodyText() const
{
    return m_body->text();
}

QString ScrollingScreenshotInfoWC::buttonTitle() const
{
    return m_action->text();
}

int ScrollingScreenshotInfoWC::visiblePictures() const
{
    // isVisibleTo(this) ignores whether the dialog itself is on screen, so the count is right
    // before it is shown: 3 on the first page, then 2, then 1.
    int n = m_leftWholeImg->isVisibleTo(this) ? 1 : 0;
    for (QLabel *slot : m_images)
        n += slot->isVisibleTo(this) ? 1 : 0;
    return n;
}
