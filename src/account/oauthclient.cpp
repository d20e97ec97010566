/*
 * Looks up the OAuth client id and secret afresh at each call, so a setting stored while the
 * program runs counts from the next call on. Each value goes through its sources separately, so
 * the two may come from different ones.
 */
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

QString configured(const char *variable, const QString &setting, const char *built)
{
    const QString given = qEnvironmentVariable(variable);
    // A variable that is set but empty counts as not set.
    if (!given.isEmpty())
        return given;
    const QString stored = qv::UserDefaults::standard().stringForKey(setting);
    if (!stored.isEmpty())
        return stored;
    return QString::fromUtf8(built);
}

} // namespace

OAuthClient oauthClient()
{
    OAuthClient client{
        configured("QUORVELLA_OAUTH_CLIENT_ID", kClientIdSetting, QV_OAUTH_CLIENT_ID),
        configured("QUORVELLA_OAUTH_CLIENT_SECRET", kClientSecretSetting, QV_OAUTH_CLIENT_SECRET)};
    static std::atomic<bool> warned{false};
    // exchange() runs only when a value is missing and returns the old flag, so the first such
    // call logs and later ones, even on other threads, stay silent.
    if ((client.id.isEmpty() || client.secret.isEmpty()) && !warned.exchange(true))
        Logger::log(QStringLiteral("Sign-in: the OAuth client credentials are not configured "
                                   "(CMake options QV_OAUTH_CLIENT_ID and QV_OAUTH_CLIENT_SECRET, "
                                   "settings \"oauth.clientid\" and \"oauth.clientsecret\", or "
                                   "QUORVELLA_OAUTH_CLIENT_ID and QUORVELLA_OAUTH_CLIENT_SECRET)"),
                    LogType::General);
    return client;
}

} // namespace qv::account
