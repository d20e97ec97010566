/*
 * Builds the web service's addresses as text, each call starting again from siteOrigin(). API
 * addresses go through apiBaseURL() and often a group prefix, while web pages and provider sign-in
 * hang directly on the site origin. Nothing is cached, so two calls can differ if the setting
 * changes between them. isServiceOrigin() compares a given address with the same origin.
 */
#include "web/endpoints.h"

#include "platform/foundation/userdefaults.h"

#include <QUrl>

#ifndef QV_DEFAULT_SITE_ORIGIN
// A build can define its own origin, which has to be a string literal because QStringLiteral takes
// it below. The ".invalid" domain is reserved and does not resolve, so an unconfigured build
// reaches no real host.
#define QV_DEFAULT_SITE_ORIGIN "https://quorvella.invalid"
#endif

QString siteOrigin()
{
    // Trimming comes before the empty test, so a variable or setting of nothing but spaces counts
    // as unset and the next source is tried.
    QString origin = qEnvironmentVariable("QUORVELLA_SITE_ORIGIN").trimmed();
    if (origin.isEmpty())
        origin = qv::UserDefaults::standard().stringForKey(QStringLiteral("siteorigin")).trimmed();
    if (origin.isEmpty())
        origin = QStringLiteral(QV_DEFAULT_SITE_ORIGIN);
    // A loop, because several slashes may trail: "host//" becomes "host". The paths added
    // elsewhere begin with "/", so one left here would be doubled.
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    return origin;
}

QString apiBaseURL()
{
    return siteOrigin() + QStringLiteral("/api/v3");
}

bool isServiceOrigin(const QString &url)
{
    const auto key = [](const QUrl &u) -> QString {
        const int defaultPort
            = u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
        return u.scheme().toLower() + QStringLiteral("://") + u.host().toLower() + QLatin1Char(':')
            + QString::number(u.port(defaultPort));
    };
    const QUrl target(url);
    const QUrl service(siteOrigin());
    // Text that does not parse or names no host, such as a relative path, is refused before any
    // comparison.
    if (!target.isValid() || target.host().isEmpty() || !service.isValid())
        return false;
    // The whole key is compared, so a longer host name that merely begins with the service's does
    // not match, nor does http match https. Path and query play no part.
    return key(target) == key(service);
}

namespace APIEndpoints {

QString uploadGroup()
{
    return apiBaseURL() + QStringLiteral("/upload");
}
QString streamingGroup()
{
    return apiBaseURL() + QStringLiteral("/streaming_uploader");
}
QString userGroup()
{
    return apiBaseURL() + QStringLiteral("/user");
}
QString itemsGroup()
{
    return apiBaseURL() + QStringLiteral("/items");
}
QString providerSignInGroup()
{
    return siteOrigin() + QStringLiteral("/auth");
}

QString uploadCreate()
{
    return uploadGroup() + QStringLiteral("/create");
}
QString uploadSign()
{
    return uploadGroup() + QStringLiteral("/sign");
}
QString uploadComplete()
{
    return uploadGroup() + QStringLiteral("/complete");
}
QString uploadCancel()
{
    return uploadGroup() + QStringLiteral("/cancel");
}
QString createStreamingUpload()
{
    return streamingGroup() + QStringLiteral("/create-streaming-upload");
}
QString getNextChunkUrls()
{
    return streamingGroup() + QStringLiteral("/get-next-chunk-urls");
}
QString reportBatch()
{
    return streamingGroup() + QStringLiteral("/report-batch");
}
QString completeStreamingUpload()
{
    return streamingGroup() + QStringLiteral("/complete-streaming-upload");
}
QString cancelStreamingUpload()
{
    return streamingGroup() + QStringLiteral("/cancel-streaming-upload");
}
QString checkDownloadReady()
{
    // This address sits on the site origin, outside "/api/v3".
    return siteOrigin() + QStringLiteral("/check-download-ready");
}
QString userDetails()
{
    return userGroup() + QStringLiteral("/details");
}
QString updateShortUrl()
{
    return userGroup() + QStringLiteral("/update_short_url");
}
QString resendVerificationEmail()
{
    return userGroup() + QStringLiteral("/resend_verification_email");
}
QString authLink()
{
    return userGroup() + QStringLiteral("/auth-link");
}
QString feedbackCreate()
{
    return apiBaseURL() + QStringLiteral("/feedback/create");
}
QString requestsCreate()
{
    return apiBaseURL() + QStringLiteral("/requests/create");
}
QString itemsList()
{
    return itemsGroup() + QStringLiteral("/list");
}
QString itemsItem()
{
    return itemsGroup() + QStringLiteral("/item");
}
QString itemsCreate()
{
    return itemsGroup() + QStringLiteral("/create");
}
QString itemsDelete()
{
    return itemsGroup() + QStringLiteral("/delete");
}
QString itemsRename()
{
    return itemsGroup() + QStringLiteral("/rename");
}
QString itemsFavorites()
{
    return itemsGroup() + QStringLiteral("/favorites");
}
QString itemsExpire()
{
    return itemsGroup() + QStringLiteral("/expire");
}
QString itemsDefuse()
{
    return itemsGroup() + QStringLiteral("/defuse");
}
QString search()
{
    return apiBaseURL() + QStringLiteral("/search");
}
QString oauthAccessToken()
{
    // The query is already open here, so what a caller adds must start with "&"; a second "?"
    // would become part of the redirect_uri value.
    return apiBaseURL()
        + QStringLiteral("/oauth/access_token?grant_type=authorization_code&redirect_uri=urn:"
                         "ietf:wg:oauth:2.0:oob");
}
QString oauthAuthenticate()
{
    // OAuth requires the redirect_uri of the token request to equal the one sent here, so change
    // it in both functions together.
    return apiBaseURL()
        + QStringLiteral("/oauth/authenticate?response_type=code&scope=file&client=non-web&"
                         "redirect_uri=urn:ietf:wg:oauth:2.0:oob");
}

QString signInGoogle()
{
    return providerSignInGroup() + QStringLiteral("/google");
}
QString signInApple()
{
    return providerSignInGroup() + QStringLiteral("/apple");
}
QString signInMicrosoft()
{
    return providerSignInGroup() + QStringLiteral("/microsoft");
}
QString loginPage()
{
    return siteOrigin() + QStringLiteral("/login?src=mac");
}
QString signupPage()
{
    return siteOrigin() + QStringLiteral("/signup?src=mac");
}
QString ssoPage()
{
    return siteOrigin() + QStringLiteral("/login/sso/?src=mac");
}
QString helpPage()
{
    return siteOrigin() + QStringLiteral("/help/mac");
}
QString termsPage()
{
    return siteOrigin() + QStringLiteral("/terms");
}

} // namespace APIEndpoints
