#pragma once

// The account side's failures as the callers see them: a domain, a code and a user-info
// dictionary with the readable description under "NSLocalizedDescription". Two kinds are made
// here: the record holder's "UserInfoViewModel" 1001 (the answer is not a user record), and the
// facade's network error ("com.quorvella.Quorvella.network", with the Boolean "IsNetworkError"
// that tells the start-up flow to try again rather than sign out).

#include "web/apierror.h"

#include <QString>
#include <QVariantMap>

#include <optional>

class AccountError
{
public:
    static inline const QString networkDomain = QStringLiteral("com.quorvella.Quorvella.network");
    static inline const QString holderDomain = QStringLiteral("UserInfoViewModel");
    static constexpr int notAUserRecordCode = 1001;
    static inline const QString isNetworkErrorKey = QStringLiteral("IsNetworkError");
    // The platform's "no Internet connection" code, and the description that marks a server
    // that could not be reached.
    static constexpr int notConnectedToInternet = -1009;
    static constexpr int cannotConnectToHost = -1004;
    static inline const QString couldNotConnect
        = QStringLiteral("Could not connect to the server.");

    AccountError(QString domain, int code, QString description);

    // A failed request, carried unchanged (its own domain, code and description).
    static AccountError fromRequest(const WebError &error);
    // "UserInfoViewModel" 1001 "Data is not of type UserInfoModel".
    static AccountError notAUserRecord();
    // The facade's error for a failed user-details request: the network domain; the code of
    // the failure, or of its underlying system error when the transfer itself failed; the
    // failure's own description; "IsNetworkError" true only when the underlying error is "no
    // Internet connection" or its description contains "Could not connect to the server".
    static AccountError networkError(const AccountError &failure);

    // The platform codes and descriptions of a transfer's underlying failure (QtNetwork's
    // errors): host not found, no network session, unknown or temporary network trouble give
    // -1009; a refused, closed or timed-out connection gives -1004 "Could not connect to the
    // server."; anything else keeps its own code and text.
    static int platformCode(int networkReplyError, int fallback);
    static QString platformDescription(int networkReplyError, const QString &fallback);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    QString localizedDescription() const;
    bool isNetworkError() const;
    // The failed request behind the error, when there is one.
    const std::optional<WebError> &request() const { return m_request; }

private:
    QString m_domain;
    int m_code = 0;
    QVariantMap m_userInfo;
    std::optional<WebError> m_request;
};
