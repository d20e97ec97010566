/*
 * Connects the library's models to the network, the account, the desktop and the message channels.
 * Replaceable hooks are kept in file-level variables behind mutexes: a reader copies the hook
 * under the lock, releases the lock and then calls the copy, or uses a built-in default when none
 * is set. Signed-in pages go from a token to a one-time link and on to the browser, with the login
 * page as the way out when a step fails. Placeholder pictures are kept in a map shared by all
 * threads.
 */
#include "library/libraryservices.h"

#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "ui/imagecatalogue.h"
#include "ui/texthelpers.h"
#include "web/apiclient.h"
#include "web/endpoints.h"
#include "web/socket/qvsockethelper.h"

#include <QColor>
#include <QDesktopServices>
#include <QFont>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <mutex>

namespace Library {

namespace {

// One mutex covers both the workspace and the socket hook, so a hook called with it held could
// deadlock by setting either of them.
std::mutex g_hookMutex;
WorkspaceProvider g_workspaceProvider;
SocketSender g_socketSender;

// Guards the map and the load counter together, so the count matches the pictures drawn.
std::mutex g_imageMutex;
QHash<QString, QImage> g_images;
int g_imageLoads = 0;

QString originKey(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
        + QString::number(url.port(defaultPort));
}

} // namespace

QString safeComponent(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control)
            out.append(QLatin1Char('_'));
        else
            out.append(c);
    }
    out = DisplayText::leftGraphemes(out, 200);
    // Checked after replacing and shortening, because either result could be one of these special
    // names. "../x" has already become ".._x" here and passes, while a bare ".." becomes "_".
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QStringLiteral("_");
    return out;
}

QString safeFileName(const QString &name, const std::optional<QString> &ext)
{
    // A name that already ends in its extension ("chart.png") keeps it once.
    if (!ext || ext->isEmpty() || name.endsWith(QLatin1Char('.') + *ext, Qt::CaseInsensitive))
        return safeComponent(name);
    // The extension is joined before cleaning, so a separator inside it is replaced too: "a" with
    // "p/g" gives "a.p_g".
    return safeComponent(name + QLatin1Char('.') + *ext);
}

bool isServiceURL(const QString &url)
{
    const QUrl target(url);
    const QUrl service(siteOrigin());
    // A relative address has no host and counts as foreign, as does one that cannot be parsed.
    // headersForURL therefore sends such requests without the token.
    if (!target.isValid() || target.host().isEmpty() || !service.isValid())
        return false;
    return originKey(target) == originKey(service);
}

qv::http::HttpHeaders headersForURL(const QString &url)
{
    if (isServiceURL(url))
        return APIClient::makeHeaders(DataHelper::accessToken());
    return APIClient::makeHeaders(std::nullopt);
}

const QString &bottombarNotificationName()
{
    static const QString name = QStringLiteral("bottombarMessageUpdate");
    return name;
}

void postBottombar(const QString &text, bool visible)
{
    BottombarMessage message;
    message.text = text;
    message.isVisible = visible;
    postBottombar(message);
}

void postBottombar(const BottombarMessage &message)
{
    // The message travels inside a QVariant, which works because the header declares
    // BottombarMessage as a metatype; receivers have to unpack that same type.
    qv::NotificationCenter::defaultCenter().post(bottombarNotificationName(),
                                                 QVariant::fromValue(message));
}

void sendNotice(const QVariantMap &data)
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_NOTIFICATION"), data);
}

void hideListWindow()
{
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"), false);
}

QString shortName(const QString &name, int length)
{
    return qv::text::truncated(name, length, qv::text::TruncationPosition::middle,
                               QStringLiteral("\u2026"));
}

void openURL(const QString &url)
{
    const QUrl target(url);
    if (!target.isValid() || url.isEmpty())
        return;
    // Desktop services belong to the main thread. A call from there opens at once; from another
    // thread the address is copied into a queued task and this function returns before the page
    // opens.
    if (qv::DispatchQueue::isMainThread())
        QDesktopServices::openUrl(target);
    else
        qv::DispatchQueue::main().async([target] { QDesktopServices::openUrl(target); });
}

void openSecure(const QString &target, const QString &token)
{
    // Encoding the whole target keeps its own "?" and "&" inside the redirect value: "/w/a?b=1"
    // becomes "%2Fw%2Fa%3Fb%3D1". The target is captured by value because the lambda can run after
    // openSecure has returned.
    auto openLogin = [target] {
        openURL(siteOrigin() + QStringLiteral("/login?redirect=")
                + QString::fromUtf8(QUrl::toPercentEncoding(target)));
    };
    if (token.isEmpty()) {
        Logger::log(QStringLiteral("auth-link: no session token, opening the login page"),
                    LogType::Error);
        qv::DispatchQueue::main().async(openLogin);
        return;
    }
    APIClient::authLink(
        token,
        [target, openLogin](std::optional<AuthAPIResp> answer, std::optional<WebError> error) {
            // The reply is handled on the main queue, whichever thread delivers it, since it ends
            // in opening a page. Everything it needs is copied into the task.
            qv::DispatchQueue::main().async([answer, error, target, openLogin] {
                // A reported error, a missing answer, a missing link and an empty link all end at
                // the login page, so the user still gets a page to continue from.
                if (error || !answer || !answer->data.link || answer->data.link->isEmpty()) {
                    openLogin();
                    return;
                }
                const QUrl url(*answer->data.link + target);
                if (!url.isValid()) {
                    openLogin();
                    return;
                }
                QDesktopServices::openUrl(url);
            });
        });
}

void openSecure(const QString &target)
{
    const auto token = DataHelper::accessToken();
    // An absent and an empty token are treated alike: no one-time link is requested.
    if (token && !token->isEmpty())
        openSecure(target, *token);
    else
        openURL(target);
}

namespace {
std::mutex g_ownerAvatarMutex;
OwnerAvatarSource g_ownerAvatarSource;
} // namespace

void setOwnerAvatarSource(OwnerAvatarSource source)
{
    std::lock_guard lock(g_ownerAvatarMutex);
    g_ownerAvatarSource = std::move(source);
}

OwnerAvatar ownerAvatar(const UserAvatarModel &owner)
{
    OwnerAvatarSource source;
    {
        std::lock_guard lock(g_ownerAvatarMutex);
        source = g_ownerAvatarSource;
    }
    // Called with the lock released, so a slow source does not block setOwnerAvatarSource, and a
    // source may itself replace the hook.
    if (source)
        return source(owner);
    OwnerAvatar avatar;
    avatar.color = owner.color;
    // Walking whole code points keeps a letter outside the basic plane from being split into
    // surrogate halves. Other characters are skipped, so "42 bob" gives "B"; a name without
    // letters, or no name, leaves the initial empty.
    for (const char32_t c : owner.name.value_or(QString()).toUcs4()) {
        if (QChar::isLetter(c)) {
            avatar.initial = QString::fromUcs4(&c, 1).toUpper();
            break;
        }
    }
    return avatar;
}

void setWorkspaceProvider(WorkspaceProvider provider)
{
    std::lock_guard lock(g_hookMutex);
    g_workspaceProvider = std::move(provider);
}

std::optional<LibraryWorkspace> currentWorkspace()
{
    WorkspaceProvider provider;
    {
        std::lock_guard lock(g_hookMutex);
        provider = g_workspaceProvider;
    }
    if (provider)
        return provider();
    // Without a provider, a missing stored id means no workspace at all, rather than one with an
    // empty id.
    const auto id = DataHelper::workspaceId();
    if (!id)
        return std::nullopt;
    return LibraryWorkspace{*id, QString(), std::nullopt};
}

void setSocketSender(SocketSender sender)
{
    std::lock_guard lock(g_hookMutex);
    g_socketSender = std::move(sender);
}

void sendSocketEvent(const QString &event, const QVariantList &data)
{
    SocketSender sender;
    {
        std::lock_guard lock(g_hookMutex);
        sender = g_socketSender;
    }
    // A sender that is set replaces the real socket entirely; the event is not sent twice.
    if (sender)
        sender(event, data);
    else
        QVSocketHelper::shared().sendSocketEvent(event, data);
}

QImage namedImage(const QString &name)
{
    // Held while drawing as well, so two threads asking for the same new name cannot both draw it.
    // The drawing code must not call back into namedImage, because this mutex is not recursive.
    std::lock_guard lock(g_imageMutex);
    const auto found = g_images.constFind(name);
    if (found != g_images.constEnd())
        return *found;
    ++g_imageLoads;
    // Thumbnail-sized (the row's 64 × 48 points), drawn for 2× screens.
    const QImage image = qv::images::image(name, QSize(64, 48), 2.0);
    g_images.insert(name, image);
    return image;
}

int namedImageLoads()
{
    std::lock_guard lock(g_imageMutex);
    return g_imageLoads;
}

} // namespace Library
