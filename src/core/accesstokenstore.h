#pragma once

// The stores behind DataHelper's access token: the secure store (the keyring item, service
// "com.quorvella.Quorvella", account "accessToken") and the legacy plain copy under the setting
// "sessionid", which is only ever read to move it into the secure store and then removed.

#include <QString>

#include <memory>

namespace qv {
class KeychainBackend;
class UserDefaults;
} // namespace qv

struct AccessTokenReadOutcome
{
    enum class Kind { Found, NotFound, Failed };
    Kind kind = Kind::NotFound;
    QString token; // when found
    int status = 0; // when failed

    static AccessTokenReadOutcome found(const QString &token) { return {Kind::Found, token, 0}; }
    static AccessTokenReadOutcome notFound() { return {Kind::NotFound, {}, 0}; }
    static AccessTokenReadOutcome failed(int status) { return {Kind::Failed, {}, status}; }
};

class AccessTokenSecureStorage
{
public:
    virtual ~AccessTokenSecureStorage() = default;
    virtual AccessTokenReadOutcome read() = 0;
    // 0 on success, else a keychain status.
    virtual int save(const QString &token) = 0;
    virtual int remove() = 0;
};

class KeychainAccessTokenStore : public AccessTokenSecureStorage
{
public:
    static constexpr const char *defaultService = "com.quorvella.Quorvella";
    static constexpr const char *defaultAccount = "accessToken";

    KeychainAccessTokenStore(QString service, QString account,
                             std::shared_ptr<qv::KeychainBackend> backend);

    const QString &service() const { return m_service; }
    const QString &account() const { return m_account; }

    // Not found for a missing item or an empty text; failed with -26275 for bytes that are not
    // UTF-8; failed with the store's status for anything else.
    AccessTokenReadOutcome read() override;
    // Updates the item, or adds it when there is none (and updates again when a concurrent add
    // won). An empty token gives -50 without touching the store.
    int save(const QString &token) override;
    int remove() override;

private:
    QString m_service;
    QString m_account;
    std::shared_ptr<qv::KeychainBackend> m_backend;
};

class LegacyAccessTokenStorage
{
public:
    virtual ~LegacyAccessTokenStorage() = default;
    virtual bool contains() const = 0;
    // The legacy token; empty when missing or not a text.
    virtual QString token() const = 0;
    virtual void remove() = 0;
};

class UserDefaultsLegacyAccessTokenStore : public LegacyAccessTokenStorage
{
public:
    static constexpr const char *key = "sessionid";

    explicit UserDefaultsLegacyAccessTokenStore(qv::UserDefaults &defaults);

    bool contains() const override;
    QString token() const override;
    void remove() override;

private:
    qv::UserDefaults &m_defaults;
};

struct AccessTokenLoadOutcome
{
    enum class Kind { Found, Migrated, NothingStored, MigrationFailed, ReadFailed };
    Kind kind = Kind::NothingStored;
    QString token; // found, migrated, migration failed (the legacy token)
    int status = 0; // migration failed, read failed
};
