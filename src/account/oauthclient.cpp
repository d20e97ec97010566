#include "account/oauthclient.h"

#include "core/log.h"
#include "platform/foundation/userdefaults.h"

#include <atomic>

#ifndef QV_OAUTH_CLIENT_ID
#define QV_OAUTH_CLIENT_ID ""
#endif
#ifndef QV_OAUTH_CLIENT_SECRET
#define QV_OAUTH_CLIENT_SECRET ""
#endif

namespace qv::account {

namespace {

QString configured(const QString &setting, const char *built)
{
    const QString stored = qv::UserDefaults::standard().stringForKey(setting);
    if (!stored.isEmpty())
        return stored;
    return QString::fromUtf8(built);
}

} // namespace

OAuthClient oauthClient()
{
    OAuthClient client{configured(kClientIdSetting, QV_OAUTH_CLIENT_ID),
                       configured(kClientSecretSetting, QV_OAUTH_CLIENT_SECRET)};
    static std::atomic<bool> warned{false};
    if ((client.id.isEmpty() || client.secret.isEmpty()) && !warned.exchange(true))
        Logger::log(QStringLiteral("Sign-in: the OAuth client credentials are not configured "
                                   "(settings \"oauth.clientid\" and \"oauth.clientsecret\")"),
                    LogType::General);
    return client;
}

} // namespace qv::account
