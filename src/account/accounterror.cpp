/*
 * Builds the account errors and decides whether a failed request counts as a network failure. An
 * error made from a request keeps that request, and networkError later looks inside it for the
 * transfer's underlying QtNetwork error. That error is mapped to a platform code and text, which
 * settle the flag stored in the user info, where isNetworkError reads it.
 */
#include "account/accounterror.h"

#include <QNetworkReply>

AccountError::AccountError(QString domain, int code, QString description)
    : m_domain(std::move(domain))
    , m_code(code)
{
    m_userInfo.insert(kLocalizedDescriptionKey, description);
}

AccountError AccountError::fromRequest(const WebError &error)
{
    AccountError out(error.domain(), error.code(), error.description());
    // networkError needs this copy: without a request it keeps the failure's code and sets the
    // flag to false.
    out.m_request = error;
    return out;
}

AccountError AccountError::notAUserRecord()
{
    return AccountError(holderDomain, notAUserRecordCode,
                        QStringLiteral("Data is not of type UserInfoModel"));
}

int AccountError::platformCode(int networkReplyError, int fallback)
{
    // Several QtNetwork errors share one code: HostNotFoundError gives -1009 and TimeoutError
    // gives -1004. One not listed, such as InsecureRedirectError, returns the fallback.
    switch (networkReplyError) {
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return notConnectedToInternet;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
        return cannotConnectToHost;
    default:
        return fallback;
    }
}

QString AccountError::platformDescription(int networkReplyError, const QString &fallback)
{
    // The fallback 0 equals neither platform code, so an unlisted error reaches the default branch
    // and keeps its own text.
    switch (platformCode(networkReplyError, 0)) {
    case notConnectedToInternet:
        return QStringLiteral("The Internet connection appears to be offline.");
    case cannotConnectToHost:
        return couldNotConnect;
    default:
        return fallback;
    }
}

AccountError AccountError::networkError(const AccountError &failure)
{
    int code = failure.code();
    bool isNetwork = false;
    if (failure.m_request) {
        if (const auto *http = failure.m_request->httpError();
            http && http->kind == qv::http::HttpError::Kind::SessionTaskFailed) {
            // The error's own number is the fallback, so an unlisted error keeps it. A refused
            // connection becomes -1004, and its mapped text then matches the phrase tested below,
            // which sets the flag.
            code = platformCode(http->underlyingCode, http->underlyingCode);
            const QString underlying
                = platformDescription(http->underlyingCode, http->underlyingDescription);
            // A redirect to another origin, which the session does not follow with the
            // sign-in, leaves the service unreached as much as a refused connection does: the
            // sign-in is kept and the fetch tried again, never dropped for it.
            isNetwork = code == notConnectedToInternet
                || underlying.contains(QLatin1String("Could not connect to the server"))
                || http->underlyingCode == static_cast<int>(QNetworkReply::InsecureRedirectError);
        }
    }
    // The description is the failure's own; the mapped text above serves only to decide the flag.
    AccountError out(networkDomain, code, failure.localizedDescription());
    out.m_userInfo.insert(isNetworkErrorKey, isNetwork);
    out.m_request = failure.m_request;
    return out;
}

QString AccountError::localizedDescription() const
{
    return m_userInfo.value(kLocalizedDescriptionKey).toString();
}

bool AccountError::isNetworkError() const
{
    // A missing key reads as false, so an error that has not been through networkError is not a
    // network error here.
    return m_userInfo.value(isNetworkErrorKey).toBool();
}
