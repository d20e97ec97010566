/*
 * Turns the notes of an update into HTML and shows it in a text browser. load() first empties the
 * document, then either starts a fetch, whose handler finished() chooses between the fetched text
 * and the feed's description, or builds the page from the description at once. Pages are published
 * through setDocument(), whose signal tells observers to read document() again. One reply at a
 * time is current, held in m_task, and a reply that has lost that place is ignored. The view
 * remembers the page it was last given and hands clicked links to an opener that all views share.
 */
#include "prefs/update/releasenotes.h"

#include "core/datahelper.h"
#include "core/log.h"

#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>

namespace {

// Returned by reference so that setLinkOpener() can assign to it; the static inside is built on
// first use.
std::function<void(const QUrl &)> &linkOpener()
{
    static std::function<void(const QUrl &)> opener;
    return opener;
}

const char *const kNotesStyle = R"(:root { color-scheme: light dark; }
html, body { background: transparent; overflow-x: hidden; }
body { margin: 12px 14px; font: 12px/16px -apple-system, BlinkMacSystemFont, sans-serif; color: rgba(0,0,0,0.85); overflow-wrap: anywhere; -webkit-user-select: text; }
h2 { margin: 0 0 8px; font-size: 15px; line-height: 20px; font-weight: 700; }
ul { margin: 0; padding-left: 20px; list-style: disc; }
li { margin-bottom: 8px; }
li > strong { display: block; font-weight: 600; }
li > p { margin: 0; color: rgba(0,0,0,0.62); }
img { max-width: 100%; height: auto; }
a { color: -apple-system-control-accent; text-decoration: none; }
a:hover { text-decoration: underline; }
@media (prefers-color-scheme: dark) { body { color: rgba(255,255,255,0.88); } li > p { color: rgba(255,255,255,0.62); } }
)";

} // namespace

namespace ReleaseNotes {

// The body goes in unescaped, so plain text has to be escaped beforehand, as pageFromDescription()
// does.
QString page(const QString &body)
{
    return QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\">\n<style>")
        + QString::fromUtf8(kNotesStyle) + QStringLiteral("</style></head>\n<body>") + body
        + QStringLiteral("</body></html>");
}

QString bodyPart(const QString &text)
{
    const qsizetype open = text.indexOf(QLatin1String("<body"), 0, Qt::CaseInsensitive);
    // The search starts behind the five characters of "<body", which skips attributes: in <body
    // class="a">Hi</body> the tag ends at 15 and the closing tag starts at 18, so mid(16, 2) gives
    // "Hi".
    const qsizetype openEnd = open >= 0 ? text.indexOf(QLatin1Char('>'), open + 5) : qsizetype(-1);
    const qsizetype close = text.lastIndexOf(QLatin1String("</body>"), -1, Qt::CaseInsensitive);
    // The last comparison keeps the length from going negative when the closing tag comes first;
    // an empty body passes it with length 0.
    if (open >= 0 && openEnd >= 0 && close >= 0 && close >= openEnd + 1)
        return text.mid(openEnd + 1, close - openEnd - 1);
    // The lazy match runs across line breaks but stops at the first closing tag, so text between
    // two style blocks survives.
    static const QRegularExpression styles(QStringLiteral("<style[^>]*>[\\s\\S]*?</style>"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString stripped = text;
    stripped.replace(styles, QString());
    return stripped;
}

QString pageFromDescription(const qv::update::UpdateItem &item)
{
    if (item.itemDescription.isEmpty())
        return page(QStringLiteral("<p>Release notes aren't available right now.</p>"));
    // Any format other than exactly "plain-text", an empty one included, is treated as HTML.
    if (item.itemDescriptionFormat != QLatin1String("plain-text"))
        return page(bodyPart(item.itemDescription));
    QString text = item.itemDescription;
    // The ampersand has to be replaced first: done last, it would escape the new entities too and
    // turn "<" into "&amp;lt;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return page(QStringLiteral("<p>") + text + QStringLiteral("</p>"));
}

} // namespace ReleaseNotes

ReleaseNotesModel::ReleaseNotesModel(QObject *parent)
    : QObject(parent)
{ }

ReleaseNotesModel::~ReleaseNotesModel()
{
    cancel();
}

void ReleaseNotesModel::cancel()
{
    if (m_task) {
        QNetworkReply *task = m_task;
        // abort() emits finished() at once, so the task is forgotten and disconnected beforehand.
        // finished() then no longer runs for this reply, which is why deleteLater() is called
        // here.
        m_task.clear();
        task->disconnect(this);
        task->abort();
        task->deleteLater();
    }
}

void ReleaseNotesModel::setDocument(const std::optional<QString> &document)
{
    m_document = document;
    Q_EMIT documentChanged();
}

void ReleaseNotesModel::load(const qv::update::UpdateItem &item)
{
    // Cancelling first keeps the notes of an earlier item from arriving after those of this one.
    cancel();
    setDocument(std::nullopt);
    const QUrl address = item.releaseNotesURL;
    if (address.isValid() && address.scheme().toLower() == QLatin1String("https")) {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(address);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             QNetworkRequest::AlwaysNetwork);
        request.setTransferTimeout(10000);
        request.setRawHeader("User-Agent", DataHelper::userAgent().toUtf8());
        QNetworkReply *reply = m_network->get(request);
        m_task = reply;
        // The item is captured by value because finished() needs its description long after load()
        // has returned.
        connect(reply, &QNetworkReply::finished, this,
                [this, reply, item] { finished(reply, item); });
        return;
    }
    setDocument(ReleaseNotes::pageFromDescription(item));
}

void ReleaseNotesModel::finished(QNetworkReply *reply, const qv::update::UpdateItem &item)
{
    // The reply is still emitting its signal, so deletion waits for the event loop; scheduling it
    // first covers every return below while the reply stays readable.
    reply->deleteLater();
    if (m_task != reply)
        return;
    m_task.clear();
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return;
    // Without an HTTP response the attribute is missing and the status becomes 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> text;
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        const QByteArray data = reply->readAll();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder(data);
        // Malformed UTF-8 leaves the text unset, which leads to the description just as an empty
        // answer does.
        if (!decoder.hasError())
            text = decoded;
    }
    if (text && !text->isEmpty()) {
        setDocument(ReleaseNotes::page(ReleaseNotes::bodyPart(*text)));
        return;
    }
    const QString error = reply->error() == QNetworkReply::NoError ? QStringLiteral("no error")
                                                                   : reply->errorString();
    Logger::log(QStringLiteral("[WhatsNew] Release notes unavailable from %1 (status %2, %3); "
                               "using appcast description")
                    .arg(item.releaseNotesURL.toString())
                    .arg(status)
                    .arg(error),
                LogType::General);
    setDocument(ReleaseNotes::pageFromDescription(item));
}

ReleaseNotesView::ReleaseNotesView(QWidget *parent)
    : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("qvReleaseNotes"));
    setAccessibleName(QStringLiteral("Release notes"));
    // With this off, a click only emits anchorClicked, and linkActivated() decides what happens.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &ReleaseNotesView::linkActivated);
}

void ReleaseNotesView::setLinkOpener(std::function<void(const QUrl &)> opener)
{
    linkOpener() = std::move(opener);
}

void ReleaseNotesView::setPage(const std::optional<QString> &document)
{
    // Setting the same HTML again would rebuild the document and lose the reader's scroll
    // position.
    if (!document || document == m_loadedDocument)
        return;
    m_loadedDocument = document;
    setHtml(*document);
}

QVariant ReleaseNotesView::loadResource(int type, const QUrl &name)
{
    // Nothing is loaded from anywhere: no images, no style sheets, no other pages.
    Q_UNUSED(type);
    Q_UNUSED(name);
    return {};
}

void ReleaseNotesView::linkActivated(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // A relative link such as "notes.html" has an empty scheme and is dropped here, like any
    // scheme not listed.
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")
        && scheme != QLatin1String("mailto"))
        return;
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
}
