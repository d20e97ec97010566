/*
 * Opens addresses through the desktop workspace, either as they stand or by way of a link fetched
 * with a session token. The two-argument openSecure asks the fetchAuthLink hook for that link,
 * appends the address and opens the result, turning to the login page when the token, the hook or
 * a usable answer is absent. Those opens are posted to the main queue, while openURL and
 * openWithUrl act on the caller's thread. The hooks are shared state behind a mutex and must be
 * set before a link can be fetched or a service address recognised.
 */
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/workspace/workspace.h"

#include <mutex>

namespace {

std::mutex g_hooksMutex;
DataHelper::SecureOpenHooks g_hooks;

// Hands out a copy so the lock is released before a hook runs. A hook that set new hooks while the
// lock was held would block on this non-recursive mutex.
DataHelper::SecureOpenHooks hooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

void openLoginPage(const QString &address)
{
    const QUrl url = DataHelper::loginPageUrl(address);
    qv::DispatchQueue::main().async([url] { DataHelper::openWithUrl(url); });
}

} // namespace

void DataHelper::setSecureOpenHooks(const SecureOpenHooks &newHooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = newHooks;
}

bool DataHelper::validateUrl(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return false;
    const QUrl url(*text, QUrl::StrictMode);
    // QUrl accepts relative references, so "example/a" is valid but has no scheme; the second test
    // turns it down.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return qv::Workspace::canOpen(url);
}

bool DataHelper::openURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return openWithUrl(url.isValid() ? std::optional<QUrl>(url) : std::nullopt);
}

bool DataHelper::openWithUrl(const std::optional<QUrl> &url, const std::optional<QString> &appId)
{
    Q_UNUSED(appId);
    if (!url || !url->isValid() || url->scheme().isEmpty())
        return false;
    return qv::Workspace::openUrl(*url);
}

bool DataHelper::isServiceAddress(const QString &url)
{
    const QString origin = hooks().siteOrigin ? hooks().siteOrigin() : QString();
    const QUrl target(url);
    const QUrl service(origin);
    if (origin.isEmpty() || !target.isValid() || target.host().isEmpty() || !service.isValid())
        return false;
    const auto key = [](const QUrl &u) -> QString {
        const QString scheme = u.scheme().toLower();
        return scheme + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':')
            + QString::number(u.port(scheme == QLatin1String("https") ? 443 : 80));
    };
    return key(target) == key(service);
}

// Encodes the address so that it stays one query value: "/a?b=1&c" becomes "/a%3Fb%3D1%26c".
// Without a site origin the result has no scheme, and openWithUrl refuses it.
QUrl DataHelper::loginPageUrl(const QString &address)
{
    // The query characters that stay as they are, without "&", "=", "?", "+" and "#".
    const QByteArray encoded = QUrl::toPercentEncoding(address, QByteArrayLiteral("!$'()*,/:;@"));
    const QString origin = hooks().siteOrigin ? hooks().siteOrigin() : QString();
    return QUrl(origin + QStringLiteral("/login?redirect=") + QString::fromLatin1(encoded),
                QUrl::StrictMode);
}

// Without a stored token the address is opened directly; the login page is the answer of the other
// overload.
void DataHelper::openSecure(const QString &address)
{
    const QString token = accessToken().value_or(QString());
    if (!token.isEmpty()) {
        openSecure(address, token);
        return;
    }
    const QUrl url(address, QUrl::StrictMode);
    openWithUrl(url.isValid() ? std::optional<QUrl>(url) : std::nullopt);
}

void DataHelper::openSecure(const QString &address, const QString &session)
{
    if (session.isEmpty()) {
        Logger::log(QStringLiteral("auth-link: no session token, opening the login page"),
                    LogType::Error);
        openLoginPage(address);
        return;
    }
    const auto fetch = hooks().fetchAuthLink;
    if (!fetch) {
        Logger::log(QStringLiteral("auth-link: error fetching link: no web service client"),
                    LogType::Error);
        openLoginPage(address);
        return;
    }
    // The address is captured by value because the answer may come after this call has returned.
    // Each failing check logs its own cause, opens the login page and returns, so one answer leads
    // to one page.
    fetch(session, [address](const AuthLinkAnswer &answer) {
        if (answer.error) {
            Logger::log(QStringLiteral("auth-link: error fetching link: ") + *answer.error,
                        LogType::Error);
            openLoginPage(address);
            return;
        }
        if (!answer.decoded) {
            Logger::log(QStringLiteral("auth-link: response is not AuthAPIResp"), LogType::Error);
            openLoginPage(address);
            return;
        }
        if (!answer.link || answer.link->isEmpty()) {
            Logger::log(QStringLiteral("auth-link: response has no link"), LogType::Error);
            openLoginPage(address);
            return;
        }
        // Link and address are joined as plain text with no separator: a link ending in "?r=" and
        // the address "/b" end in "?r=/b".
        const QUrl url(*answer.link + address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            Logger::log(QStringLiteral("auth-link: link + path is not a valid URL"),
                        LogType::Error);
            openLoginPage(address);
            return;
        }
        qv::DispatchQueue::main().async([url] { openWithUrl(url); });
    });
}
