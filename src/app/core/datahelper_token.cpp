// Placeholder token and identity: in memory only, until the keyring-backed store lands.
#include "app/core/datahelper.h"

#include <QCoreApplication>

#include <mutex>

namespace {
// One lock guards both values below. The getters copy the value out while holding it, so a later
// set never changes what a caller already has.
std::mutex g_tokenMutex;
std::optional<QString> g_token;
std::optional<QString> g_workspaceId;
} // namespace

std::optional<QString> DataHelper::accessToken()
{
    std::lock_guard lock(g_tokenMutex);
    return g_token;
}

void DataHelper::setAccessToken(const std::optional<QString> &token)
{
    std::lock_guard lock(g_tokenMutex);
    g_token = token;
}

void DataHelper::removePersistedAccessToken() { }

void DataHelper::flushPendingAccessTokenStorageReports() { }

bool DataHelper::isLoggedIn()
{
    // accessToken() takes g_tokenMutex itself, and that mutex is not recursive, so holding it here
    // would deadlock. Both tests below read this one copy. A token that is set but empty counts as
    // logged out.
    const auto token = accessToken();
    return token && !token->isEmpty();
}

std::optional<QString> DataHelper::workspaceId()
{
    std::lock_guard lock(g_tokenMutex);
    return g_workspaceId;
}

void DataHelper::setWorkspaceId(const std::optional<QString> &workspaceId)
{
    std::lock_guard lock(g_tokenMutex);
    g_workspaceId = workspaceId;
}

QString DataHelper::appVersion()
{
    return QCoreApplication::applicationVersion();
}

QString DataHelper::osVersion()
{
    return QStringLiteral("Linux");
}

QString DataHelper::userAgent()
{
    // With application version 1.2.3 this gives "Quorvella/1.2.3 (Enterprise) Linux".
    return QStringLiteral("Quorvella/") + appVersion() + QStringLiteral(" (Enterprise) ")
        + osVersion();
}
