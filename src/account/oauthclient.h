#pragma once

// The desktop application's OAuth client credentials for the sign-in's code exchange. They are
// never written in the source: each comes from the environment (QUORVELLA_OAUTH_CLIENT_ID,
// QUORVELLA_OAUTH_CLIENT_SECRET: the client of the service QUORVELLA_SITE_ORIGIN names) when it
// is set, else from the setting ("oauth.clientid", "oauth.clientsecret") when one is stored, else
// from the build configuration (the CMake cache entries QV_OAUTH_CLIENT_ID and
// QV_OAUTH_CLIENT_SECRET, which a packager gives for the build's service; empty unless the build
// sets them). The secret is never logged.

#include <QString>

namespace qv::account {

struct OAuthClient
{
    QString id;
    QString secret;
};

OAuthClient oauthClient();

inline const QString kClientIdSetting = QStringLiteral("oauth.clientid");
inline const QString kClientSecretSetting = QStringLiteral("oauth.clientsecret");

} // namespace qv::account
