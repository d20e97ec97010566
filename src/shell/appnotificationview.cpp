/*
 * Shows the current notice as a coloured banner with an icon, text and up to two buttons, and
 * folds to no height when there is none. A new notice enters through setNotification(), and
 * configure() sets colours and buttons, while render() makes the text on a background queue and
 * delivers it on the main one. A generation counter drops text that arrives too late. Heights
 * follow from the text, so each change of text, buttons or width passes through
 * applyConstraints(). Clicks reach perform(), which may replace the notice, open an address or
 * remove the notice from its source.
 */
#include "shell/appnotificationview.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/colors.h"
#include "ui/fancybutton.h"
#include "ui/imagecatalogue.h"
#include "ui/textfields.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QResizeEvent>
#include <QTextDocument>

#include <mutex>

namespace {

// Guards both handlers below. perform() copies a handler under the lock and calls it after
// release, so a handler may set a new one without a deadlock.
std::mutex g_handlerMutex;
std::function<void(const QString &)> g_openSecure;
std::function<void(const QUrl &)> g_openUrl;

QColor named(const QString &name, const QColor &fallback)
{
    return qv::color::namedColor(name, fallback);
}

const QColor kBlue(232, 241, 255);
const QColor kBlueStroke(196, 216, 250);
const QColor kYellow(255, 246, 219);
const QColor kYellowStroke(245, 222, 160);

QFont textFont(double points)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    return font;
}

QNetworkAccessManager &acknowledgementNetwork()
{
    // Belongs to the thread of its first use, which is the main one, as sendAcknowledgement() asks
    // for it only there. As a child of qApp it goes away with the application.
    static auto *manager = new QNetworkAccessManager(qApp);
    return *manager;
}

} // namespace

QVAppNotifiacationView::QVAppNotifiacationView(QWidget *parent)
    : BackgroundView(parent)
{
    setObjectName(QStringLiteral("appNotificationBanner"));
    m_iconImageView = new QLabel(this);
    m_textView = new AttributedTextView(this);
    m_textView->setReadOnly(true);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setStyleSheet(QStringLiteral("background: transparent;"));
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // shownHeight() adds its own margins to the document's height, so the document must not bring
    // any.
    m_textView->document()->setDocumentMargin(0);
    m_iconName = QStringLiteral("notify-announcement-icon");

    m_primaryButton = new FancyButton(this);
    m_secondaryButton = new FancyButton(this);
    m_primaryButton->setTitle(QStringLiteral("Dismiss"));
    m_secondaryButton->setTitle(QStringLiteral("Thanks"));
    // Both start hidden with stand-by titles; configure() shows a button only after giving it the
    // title of an action.
    for (FancyButton *b : {m_primaryButton, m_secondaryButton}) {
        b->setFont(textFont(11));
        b->setBorderWidth(1);
        b->setCornerRadius(4);
        b->setTitleBaselineOffset(-1);
        b->setFixedSize(96, 28);
        b->hide();
    }
    const QColor primary = named(QStringLiteral("quorvella-primary"), QColor(47, 118, 255));
    const QColor border = named(QStringLiteral("quorvella-border"), QColor(32, 96, 220));
    const QColor active = named(QStringLiteral("quorvella-active"), QColor(19, 130, 215));
    m_primaryButton->setBackgroundColor(primary);
    m_primaryButton->setActiveBackgroundColor(primary);
    m_primaryButton->setHoverBackgroundColor(active);
    m_primaryButton->setBorderColor(border);
    m_primaryButton->setHoverBorderColor(border);
    m_primaryButton->setTextColor(Qt::white);
    m_primaryButton->setActiveTextColor(Qt::white);
    m_primaryButton->setHoverTextColor(Qt::white);
    m_primaryButton->setActiveShadowColor(QColor(Qt::transparent));
    m_secondaryButton->setBackgroundColor(Qt::white);
    m_secondaryButton->setActiveBackgroundColor(primary);
    m_secondaryButton->setHoverBackgroundColor(active);
    m_secondaryButton->setBorderColor(QColor(0, 0, 0, 77));
    m_secondaryButton->setActiveBorderColor(border);
    m_secondaryButton->setHoverBorderColor(border);
    m_secondaryButton->setTextColor(QColor::fromRgbF(0.2, 60 / 255.0, 78 / 255.0));
    m_secondaryButton->setActiveTextColor(Qt::white);
    m_secondaryButton->setHoverTextColor(Qt::white);
    m_secondaryButton->setShadowColor(Qt::red);
    m_secondaryButton->setShadowRadius(1);
    connect(m_primaryButton, &QAbstractButton::clicked, this,
            &QVAppNotifiacationView::primaryHandler);
    connect(m_secondaryButton, &QAbstractButton::clicked, this,
            &QVAppNotifiacationView::secondaryHandler);

    setBackground(named(QStringLiteral("main-list-notification-blue"), kBlue));
    m_seperator = new BackgroundView(this);
    m_isShown = false;
    // Starts folded, so the banner takes no room until configure() below finds a notice.
    applyConstraints();

    // The observers' blocks are queued on the main thread and may run after the view is deleted,
    // hence the weak pointer.
    const QPointer<QVAppNotifiacationView> weak(this);
    auto &center = qv::NotificationCenter::defaultCenter();
    m_userInfoObserver
        = center.addObserver(QStringLiteral("userInfoUpdated"), [weak](const qv::Notification &) {
              qv::DispatchQueue::main().async([weak] {
                  if (!weak)
                      return;
                  // The source is fetched anew for each event, so one installed after this view
                  // was built is used from the next event on.
                  const auto source = AppNoticeSource::shared();
                  weak->setNotification(source.current ? source.current() : std::nullopt);
              });
          });
    m_workspaceObserver
        = center.addObserver(QStringLiteral("workspaceSwitched"), [weak](const qv::Notification &) {
              qv::DispatchQueue::main().async([weak] {
                  if (!weak)
                      return;
                  const auto source = AppNoticeSource::shared();
                  weak->setNotification(source.current ? source.current() : std::nullopt);
              });
          });
    // Reads the notice that is already there, as no update need follow the view's creation.
    const auto source = AppNoticeSource::shared();
    m_notification = source.current ? source.current() : std::nullopt;
    configure();
}

QVAppNotifiacationView::~QVAppNotifiacationView()
{
    // The centre holds these observers separately from the view, so they are taken out when it
    // goes.
    auto &center = qv::NotificationCenter::defaultCenter();
    center.removeObserver(m_userInfoObserver);
    center.removeObserver(m_workspaceObserver);
}

void QVAppNotifiacationView::setNotification(std::optional<AppNotice> notice)
{
    // The notice is replaced before configure() runs, which reads everything from this member;
    // none folds the banner away.
    m_notification = std::move(notice);
    configure();
}

void QVAppNotifiacationView::configure()
{
    // Whatever text is still being rendered belongs to the notice that was shown before.
    ++m_renderGeneration;
    if (m_notification) {
        if (m_notification->message) {
            m_text = *m_notification->message;
            render();
        }
        const bool warning = m_notification->type == QLatin1String("warning");
        setBackground(warning ? named(QStringLiteral("main-list-notification-yellow"), kYellow)
                              : named(QStringLiteral("main-list-notification-blue"), kBlue));
        m_seperator->setBackground(
            warning ? named(QStringLiteral("main-list-notification-yellow-stroke"), kYellowStroke)
                    : named(QStringLiteral("main-list-notification-blue-stroke"), kBlueStroke));
        m_iconName = warning ? QStringLiteral("notify-warning-icon")
                             : QStringLiteral("notify-announcement-icon");
        m_iconImageView->setPixmap(qv::images::pixmap(m_iconName, QSize(24, 24), 2.0));
        // Both are hidden first, so a button left from the previous notice doesn't stay when the
        // new one has fewer actions.
        m_primaryButton->hide();
        m_secondaryButton->hide();
        const auto actions = m_notification->actions.value_or(QList<AppNoticeAction>());
        FancyButton *buttons[] = {m_primaryButton, m_secondaryButton};
        // Actions past the second are ignored. One without a title leaves its button hidden but
        // keeps its position: if only the second has a title, the secondary button alone appears
        // and still runs the second action.
        for (int i = 0; i < std::min<qsizetype>(2, actions.size()); ++i) {
            if (actions[i].title) {
                buttons[i]->setTitle(*actions[i].title);
                buttons[i]->show();
            }
        }
        m_isShown = true;
    } else {
        m_isShown = false;
    }
    // Comes after the buttons are settled, because the height includes their row only when one of
    // them is to be shown.
    applyConstraints();
    Q_EMIT configured();
}

std::optional<QString> QVAppNotifiacationView::renderMarkdown(const QString &markdown)
{
    return renderNoticeMarkdown(markdown);
}

void QVAppNotifiacationView::render()
{
    if (m_text.isEmpty())
        return;
    const QPointer<QVAppNotifiacationView> weak(this);
    // Marks this rendering as the newest. If notice A takes configure() to 1 and this line to 2,
    // notice B takes them to 3 and 4; A's text then arrives with 2, differs from 4 and is dropped.
    const quint64 generation = ++m_renderGeneration;
    // The text is copied into the block because the member belongs to the main thread and may
    // change while the rendering runs.
    qv::DispatchQueue::global().async([weak, text = m_text, generation] {
        // Without libcmark the notice still says what it says, as plain text.
        const auto html = renderMarkdown(text).value_or(
            QStringLiteral("<p style=\"white-space: pre-wrap\">%1</p>").arg(text.toHtmlEscaped()));
        qv::DispatchQueue::main().async([weak, html, generation] {
            // A later notice (or none) was set meanwhile: its text is the one to show.
            if (!weak || generation != weak->m_renderGeneration)
                return;
            // The font is set before the content, so the new text is laid out with it and measured
            // correctly by applyConstraints().
            weak->m_textView->document()->setDefaultFont(textFont(12));
            weak->m_textView->setAttributedString(html);
            weak->applyConstraints();
            Q_EMIT weak->rendered();
        });
    });
}

// Adds up the rows from top to bottom. At a width of 344 the text gets 344 - 69 = 275; if it then
// needs a height of 30 and a button shows, the result is 7 + 30 + 8 + 28 + 10 + 1 = 84.
// layoutShown() uses the same numbers, so both must change together.
int QVAppNotifiacationView::shownHeight(int width) const
{
    const int textWidth = std::max(1, width - 10 - 39 - 10 - 10);
    QTextDocument *doc = m_textView->document();
    doc->setTextWidth(textWidth);
    const int textHeight = static_cast<int>(std::ceil(doc->size().height()));
    // Asks whether a button would show if the banner did. Plain isVisible() would be false while a
    // parent window is hidden, and the button row would be missing from the height.
    const bool buttons = m_primaryButton->isVisibleTo(this) || m_secondaryButton->isVisibleTo(this);
    return 7 + textHeight + 8 + (buttons ? 28 : 0) + 10 + 1;
}

QSize QVAppNotifiacationView::sizeHint() const
{
    // Before the banner has a width, 344 stands in, so that the text can be wrapped and measured.
    const int w = width() > 0 ? width() : 344;
    return {w, m_isShown ? shownHeight(w) : 0};
}

void QVAppNotifiacationView::applyConstraints()
{
    // Folded away, nothing of it shows: its parts are hidden, not left outside its no height.
    for (QWidget *part : {static_cast<QWidget *>(m_iconImageView),
                          static_cast<QWidget *>(m_textView), static_cast<QWidget *>(m_seperator)})
        part->setVisible(m_isShown);
    // The loop above leaves the buttons out, since in the shown state configure() decides about
    // each of them. Folded, they must be hidden here.
    if (!m_isShown) {
        m_primaryButton->hide();
        m_secondaryButton->hide();
        setFixedHeight(0);
        return;
    }
    const int w = width() > 0 ? width() : 344;
    // The height must be set before layoutShown(), which places the separator and the button row
    // from the bottom edge.
    setFixedHeight(shownHeight(w));
    layoutShown();
}

void QVAppNotifiacationView::layoutShown()
{
    const int w = width();
    const int h = height();
    m_iconImageView->setGeometry(10, 7, 39, 39);
    const int textX = 10 + 39 + 10;
    const int textW = std::max(1, w - textX - 10);
    m_seperator->setGeometry(0, h - 1, w, 1);
    const bool buttons = m_primaryButton->isVisibleTo(this) || m_secondaryButton->isVisibleTo(this);
    const int stackH = buttons ? 28 : 0;
    // Counts up from the bottom: a height of 84 with buttons gives 84 - 1 - 10 - 28 = 45, which
    // leaves the text 45 - 8 - 7 = 30, the height that shownHeight() measured.
    const int stackY = h - 1 - 10 - stackH;
    m_textView->setGeometry(textX, 7, textW, std::max(0, stackY - 8 - 7));
    // Only shown buttons take up room: with both, they start at 59 and 170; a secondary button
    // alone moves to 59.
    int x = textX;
    for (FancyButton *b : {m_primaryButton, m_secondaryButton}) {
        if (!b->isVisibleTo(this))
            continue;
        b->setGeometry(x, stackY, 96, 28);
        x += 96 + 15;
    }
}

void QVAppNotifiacationView::resizeEvent(QResizeEvent *event)
{
    BackgroundView::resizeEvent(event);
    // A new width wraps the text anew and so needs a new height. The height set there causes
    // another resize event with the width unchanged, which only places the parts again, so the two
    // don't call each other endlessly.
    if (m_isShown && event->oldSize().width() != event->size().width())
        applyConstraints();
    else if (m_isShown)
        layoutShown();
}

void QVAppNotifiacationView::primaryHandler()
{
    if (!m_notification || !m_notification->actions || m_notification->actions->isEmpty())
        return;
    // Copied, since perform() takes references and may replace the notice whose list holds this
    // action.
    const auto action = m_notification->actions->at(0);
    perform(action.type, action.value);
}

void QVAppNotifiacationView::secondaryHandler()
{
    // Needs at least two actions, as this button stands for the one at index 1.
    if (!m_notification || !m_notification->actions || m_notification->actions->size() < 2)
        return;
    const auto action = m_notification->actions->at(1);
    perform(action.type, action.value);
}

// Carries out one action by its type: "notification", "web", "app" or "done". Another type, or a
// missing type or value, does nothing.
void QVAppNotifiacationView::perform(const std::optional<QString> &type,
                                     const std::optional<QString> &value)
{
    if (!m_notification || !type || !value)
        return;
    if (*type == QLatin1String("notification")) {
        // The value is a percent-encoded JSON array of notices, the first of which replaces the
        // one shown. For example, "%5B%5D" decodes to "[]", an empty list, and folds the banner
        // away.
        const QString decoded = QUrl::fromPercentEncoding(value->toUtf8());
        const auto notices = AppNotice::decodeList(decoded.toUtf8());
        if (!notices)
            return; // not an array of notices: the action is ignored
        setNotification(notices->isEmpty() ? std::nullopt : std::optional(notices->first()));
    } else if (*type == QLatin1String("web")) {
        std::function<void(const QString &)> open;
        {
            const std::lock_guard lock(g_handlerMutex);
            open = g_openSecure;
        }
        // Without a handler the value is taken as a path below the site's origin and goes to the
        // desktop's browser.
        if (open)
            open(*value);
        else
            QDesktopServices::openUrl(QUrl(siteOrigin() + QLatin1Char('/') + *value));
    } else if (*type == QLatin1String("app")) {
        // Hides the window that contains the banner, but not the banner itself when it has no
        // parent window.
        if (QWidget *w = window(); w && w != this)
            w->hide();
        const QUrl url(*value);
        // Only addresses of the program's own scheme are opened here; afterwards the banner asks
        // the source again which notice is current.
        if (value->startsWith(QLatin1String("quorvella://")) && url.isValid()) {
            std::function<void(const QUrl &)> open;
            {
                const std::lock_guard lock(g_handlerMutex);
                open = g_openUrl;
            }
            if (open)
                open(url);
            else
                QDesktopServices::openUrl(url);
            const auto source = AppNoticeSource::shared();
            setNotification(source.current ? source.current() : std::nullopt);
        }
    } else if (*type == QLatin1String("done")) {
        // Folds at once, without waiting for the acknowledgement, whose outcome isn't used.
        m_isShown = false;
        applyConstraints();
        // The value is either the plain word "done", which needs no request, or the address to
        // acknowledge to.
        if (*value != QLatin1String("done"))
            sendAcknowledgement(*value);
        const auto source = AppNoticeSource::shared();
        if (source.removeCurrent)
            source.removeCurrent();
        // Read only after the removal, so that the next notice, if there is one, can take the
        // place of the dismissed one.
        setNotification(source.current ? source.current() : std::nullopt);
    }
}

// Passes the access token on only when scheme, host and port all match those of the API, because
// the address comes out of the notice. A missing port counts as the scheme's default, so an https
// address without a port matches one that spells out 443.
qv::http::HttpHeaders QVAppNotifiacationView::acknowledgementHeaders(const QUrl &url)
{
    const QUrl api(apiBaseURL());
    const bool sameOrigin = url.isValid() && api.isValid()
        && url.scheme().compare(api.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(api.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == QLatin1String("https") ? 443 : 80)
            == api.port(api.scheme() == QLatin1String("https") ? 443 : 80);
    return APIClient::makeHeaders(sameOrigin ? DataHelper::accessToken() : std::nullopt);
}

void QVAppNotifiacationView::sendAcknowledgement(const QString &urlText)
{
    const QUrl url(urlText);
    // Addresses of other schemes, such as file, are dropped without a message.
    if (!url.isValid()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return;
    // The headers are made on the API queue, then the request is sent from the main thread, where
    // the network manager lives. Neither block refers to the view, so the request goes out even if
    // the banner is deleted meanwhile.
    APIClient::apiQueue().async([url] {
        const auto headers = acknowledgementHeaders(url);
        qv::DispatchQueue::main().async([url, headers] {
            QNetworkRequest request(url);
            for (const auto &[name, value] : headers)
                request.setRawHeader(name, value);
            // Qt counts this timeout in milliseconds, hence the factor.
            request.setTransferTimeout(APIClient::requestTimeout * 1000);
            // A redirect may never carry the token to another host.
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::SameOriginRedirectPolicy);
            // Nobody reads the reply; it deletes itself once finished, whether it succeeded or
            // failed.
            QNetworkReply *reply = acknowledgementNetwork().get(request);
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        });
    });
}

// May be called from any thread. An empty handler brings back the browser fallback in perform().
void QVAppNotifiacationView::setOpenSecureHandler(std::function<void(const QString &)> handler)
{
    const std::lock_guard lock(g_handlerMutex);
    g_openSecure = std::move(handler);
}

// Receives the parsed address of an "app" action; while none is set, the desktop opens it.
void QVAppNotifiacationView::setOpenUrlHandler(std::function<void(const QUrl &)> handler)
{
    const std::lock_guard lock(g_handlerMutex);
    g_openUrl = std::move(handler);
}
