#pragma once

// The desktop's Secret Service (org.freedesktop.secrets) through libsecret, which is opened only
// once a Secret Service is found (a session without one never loads it). Items carry the
// attributes "service" and "account" and live in the default collection. A locked item or
// collection (a keyring not unlocked at log-in) is unlocked through the service, which asks the
// user with its own prompt (reading asks once per process, writing every time); refused, failed
// or left unanswered past the prompt's time-out, the call answers InteractionNotAllowed. Every
// other call gives up after a time-out instead of waiting for the bus; without libsecret every call
// answers NotAvailable.

#include "platform/keychain/keychain.h"

#include <atomic>

namespace qv {

class SecretServiceKeychain : public KeychainBackend
{
public:
    explicit SecretServiceKeychain(int timeoutMs = 10000, int promptTimeoutMs = 120000);

    // Whether a Secret Service owns its name on the session bus now, or the bus starts one when
    // its name is called (a service file offers it), and libsecret can be loaded to reach it.
    // Never starts a bus or a service itself (the first item operation starts an offered one),
    // and never waits longer than the time-out for each of its two questions to the bus.
    static bool isAvailable(int timeoutMs = 2000);

    Kind kind() const override { return Kind::SecretService; }

    KeychainMatch copyMatching(const QString &service, const QString &account) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int remove(const QString &service, const QString &account) override;

private:
    int m_timeoutMs;
    int m_promptTimeoutMs;
    std::atomic<bool> m_readPromptAsked{false};
};

} // namespace qv
