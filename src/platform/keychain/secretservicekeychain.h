#pragma once

// The desktop's Secret Service (org.freedesktop.secrets) through libsecret, which is opened only
// once a Secret Service is found (a session without one never loads it). Items carry the
// attributes "service" and "account" and live in the default collection. Nothing here ever asks
// the user to unlock anything: a locked item or collection answers InteractionNotAllowed, and
// every call gives up after a time-out instead of waiting for the bus; without libsecret every
// call answers NotAvailable.

#include "platform/keychain/keychain.h"

namespace qv {

class SecretServiceKeychain : public KeychainBackend
{
public:
    explicit SecretServiceKeychain(int timeoutMs = 10000);

    // Whether a Secret Service owns its name on the session bus now (and libsecret can be
    // loaded to reach it). Never starts a bus or a service, and never waits longer than the
    // time-out.
    static bool isAvailable(int timeoutMs = 2000);

    Kind kind() const override { return Kind::SecretService; }

    KeychainMatch copyMatching(const QString &service, const QString &account) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int remove(const QString &service, const QString &account) override;

private:
    int m_timeoutMs;
};

} // namespace qv
