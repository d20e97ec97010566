/*
 * Shows one status message at a time, with an optional icon and action button, out of a list of
 * pending ones. Showing or hiding a message changes the list and then asks for a redraw, which
 * moves to the main thread if needed and draws the first entry. A click on the text runs that
 * entry's handler, while the button opens the current workspace's invite page. Messages are told
 * apart by their text alone.
 */
#include "library/bottombarview.h"

#include "platform/dispatch/dispatchqueue.h"
#include "ui/colors.h"
#include "ui/cursorbutton.h"
#include "ui/imagecatalogue.h"
#include "ui/textfields.h"
#include "web/endpoints.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

BottombarView::BottombarView(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(6);
    m_imageview = new QLabel(this);
    m_imageview->setFixedSize(14, 14);
    m_imageview->setScaledContents(true);
    m_imageview->setVisible(false);
    m_messageLabel = new ClickableTextField(this);
    QFont font = m_messageLabel->font();
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    m_messageLabel->setFont(font);
    QPalette palette = m_messageLabel->palette();
    palette.setColor(
        QPalette::WindowText,
        qv::color::namedColor(QStringLiteral("main-list-bottombar-text"), QColor(90, 90, 90)));
    m_messageLabel->setPalette(palette);
    m_messageLabel->setHandler([this] { messageHandler(); });
    m_dotSeperator = new QLabel(QStringLiteral("\u00b7"), this);
    m_dotSeperator->setVisible(false);
    m_actionButton = new CursorButton(this);
    m_actionButton->setFont(font);
    m_actionButton->setVisible(false);
    connect(m_actionButton, &QAbstractButton::clicked, this, [this] { actionHandler(); });
    layout->addWidget(m_imageview);
    layout->addWidget(m_messageLabel);
    layout->addWidget(m_dotSeperator);
    layout->addWidget(m_actionButton);
    layout->addStretch(1);
}

void BottombarView::show(const Message &message)
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        // Showing a text again replaces its earlier entry, so a new icon, action or handler takes
        // effect and the list holds each text once.
        if (m_messages.at(i).text == message.text) {
            m_messages.removeAt(i);
            break;
        }
    }
    if (!message.isRoot) {
        m_messages.insert(0, message);
    } else {
        // One root at most: it replaces the old one, and sits behind the transient messages
        // (behind "No Internet Connection" too), so it never covers work in progress.
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages.at(i).isRoot) {
                m_messages.removeAt(i);
                break;
            }
        }
        qsizetype position = 0;
        if (!m_messages.isEmpty()) {
            position = m_messages.size() - 1;
            while (position > 0 && m_messages.at(position).isRoot)
                --position;
            if (m_messages.at(position).text == QLatin1String("No Internet Connection"))
                ++position;
        }
        m_messages.insert(position, message);
    }
    refresh();
}

void BottombarView::hide(const Message &message)
{
    for (qsizetype i = 0; i < m_messages.size(); ++i) {
        // Only the text is compared, so the caller need not keep the message it showed. An unknown
        // text changes nothing and causes no redraw.
        if (m_messages.at(i).text == message.text) {
            m_messages.removeAt(i);
            refresh();
            return;
        }
    }
}

void BottombarView::refresh()
{
    // Qt widgets may be touched only on the main thread. The bar may be deleted before the queued
    // task runs; the QPointer is null then and the task does nothing. The task draws the list as
    // it stands when it runs.
    if (!qv::DispatchQueue::isMainThread()) {
        QPointer<BottombarView> self(this);
        qv::DispatchQueue::main().async([self] {
            if (self)
                self->refreshNow();
        });
        return;
    }
    refreshNow();
}

void BottombarView::refreshNow()
{
    // With no message left, the labels keep what they last showed.
    if (m_messages.isEmpty())
        return;
    const Message &top = m_messages.first();
    m_messageLabel->setText(top.text);
    // The dot only separates the text from the button, so the two appear and vanish together.
    const bool hasAction = top.actionTitle.has_value();
    m_dotSeperator->setVisible(hasAction);
    m_actionButton->setVisible(hasAction);
    if (hasAction)
        m_actionButton->setText(*top.actionTitle);
    m_messageLabel->setCursorOverride(top.handler ? std::optional<QCursor>(Qt::PointingHandCursor)
                                                  : std::nullopt);
    const int icon = static_cast<int>(top.icon);
    // A redraw with the same icon stops here and loads no image; the counter at the end therefore
    // counts real loads, not redraws.
    if (m_iconTag == icon)
        return;
    m_iconTag = icon;
    m_imageview->setVisible(top.icon != Message::Icon::none);
    // This image serves every icon except warning and loading. For none it is set as well, but the
    // label is hidden.
    QString name = QStringLiteral("window-bottombar-uptodate");
    if (top.icon == Message::Icon::warning)
        name = QStringLiteral("window-bottombar-nointernet");
    else if (top.icon == Message::Icon::loading)
        name = QStringLiteral("window-bottombar-loading");
    m_imageview->setPixmap(qv::images::pixmap(name, QSize(14, 14), 2.0));
    ++m_iconLoads;
}

QString BottombarView::shownText() const
{
    return m_messageLabel->text();
}

bool BottombarView::isActionShown() const
{
    // Asks isHidden, because isVisible would also be false while the window around the bar is not
    // on screen.
    return !m_actionButton->isHidden();
}

QString BottombarView::actionTitle() const
{
    return m_actionButton->text();
}

bool BottombarView::hasHandCursor() const
{
    return m_messageLabel->cursorOverride().has_value();
}

void BottombarView::messageHandler()
{
    if (m_messages.isEmpty() || !m_messages.first().handler)
        return;
    // Runs a copy: the handler may itself show or hide messages, which could destroy the stored
    // function while it is running.
    auto handler = m_messages.first().handler;
    handler();
}

void BottombarView::actionHandler()
{
    // The target does not depend on the message whose button was clicked, and without a current
    // workspace the click does nothing. The path follows the site's origin directly, with no
    // separator added.
    const auto workspace = Library::currentWorkspace();
    if (!workspace)
        return;
    Library::openSecure(siteOrigin() + workspace->path + QStringLiteral("/invite"));
}
