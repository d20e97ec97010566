// The access token: cached in memory under one lock, persisted in the keyring, migrated once
// from the legacy "sessionid" setting. Keyring failures are logged and sent to the crash
// reporter, each distinct failure once per process, queued until the reporter has started.
#include "core/accesstokenstore.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/crash/crashreporter.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/keychain.h"

#include <QSet>
#include <QStringDecoder>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct Report
{
    QString operation;
    int status = 0;
};

// Everything the one token lock guards.
struct TokenState
{
    std::mutex mutex;
    std::optional<QString> cachedToken;
    bool loaded = false;
    QSet<QString> reported;
    QStringList pendingReports;
    std::shared_ptr<AccessTokenSecureStorage> storage;
    std::function<void(const QString &)> notSaved;
    std::function<void(int)> notRead;
    int readFailure = 0; // the status of a stored sign-in that could not be read
    bool readFailureTold = false;
    // A read of the stored sign-in in the background (the keyring may wait for its own unlock
    // prompt): the GUI thread never waits for it, other threads wait under readDone.
    std::atomic<bool> reading{false};
    std::condition_variable readDone;
};

TokenState &state()
{
    static auto *s = new TokenState;
    return *s;
}

std::mutex g_workspaceMutex;
std::optional<QString> g_workspaceId;

// The secure store, created on first use. Choosing the keyring may ask the session bus, so it
// happens before the token lock is taken; the fallback to the private file is logged once.
std::shared_ptr<AccessTokenSecureStorage> secureStorage()
{
    TokenState &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.storage)
            return s.storage;
    }
    auto backend = qv::Keychain::defaultBackend();
    bool created = false;
    std::shared_ptr<AccessTokenSecureStorage> storage;
    {
        std::lock_guard lock(s.mutex);
        if (!s.storage) {
            s.storage = std::make_shared<KeychainAccessTokenStore>(
                QString::fromLatin1(KeychainAccessTokenStore::defaultService),
                QString::fromLatin1(KeychainAccessTokenStore::defaultAccount), backend);
            created = true;
        }
        storage = s.storage;
    }
    if (created && backend->kind() == qv::KeychainBackend::Kind::File)
        Logger::log(QStringLiteral("Warning: no Secret Service answers on the session bus; the "
                                   "access token is kept in a private file in the config folder"),
                    LogType::General);
    return storage;
}

std::optional<Report> takeLoadOutcome(TokenState &s, const AccessTokenLoadOutcome &outcome);

// Runs with the lock held.
std::optional<Report> loadPersistedAccessToken(TokenState &s, AccessTokenSecureStorage &storage)
{
    // The keyring is not read before the one-time clean-up of launch has run.
    if (!qv::UserDefaults::standard().boolForKey(QStringLiteral("defaultscleaned"))) {
        s.cachedToken.reset();
        s.loaded = false;
        return std::nullopt;
    }
    UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
    return takeLoadOutcome(s, DataHelper::migrateLegacyAccessToken(storage, legacy));
}

// Runs with the lock held.
std::optional<Report> takeLoadOutcome(TokenState &s, const AccessTokenLoadOutcome &outcome)
{
    using Kind = AccessTokenLoadOutcome::Kind;
    switch (outcome.kind) {
    case Kind::Found:
    case Kind::Migrated:
        s.cachedToken = outcome.token;
        s.loaded = true;
        return std::nullopt;
    case Kind::NothingStored:
        s.cachedToken.reset();
        s.loaded = true;
        return std::nullopt;
    case Kind::MigrationFailed:
        s.cachedToken = outcome.token;
        s.loaded = true;
        return Report{QStringLiteral("migrate"), outcome.status};
    case Kind::ReadFailed:
        s.cachedToken.reset();
        s.loaded = false;
        return Report{QStringLiteral("read"), outcome.status};
    }
    return std::nullopt;
}

void report(const std::optional<Report> &r)
{
    if (r)
        DataHelper::reportAccessTokenStorageFailure(r->operation, r->status);
}

bool isValidUtf8(const QByteArray &bytes, QString &text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(bytes);
    return !decoder.hasError();
}

} // namespace

// ---- Stores -----------------------------------------------------------------------------------

KeychainAccessTokenStore::KeychainAccessTokenStore(QString service, QString account,
                                                   std::shared_ptr<qv::KeychainBackend> backend)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_backend(std::move(backend))
{ }

AccessTokenReadOutcome KeychainAccessTokenStore::read()
{
    const qv::KeychainMatch match = m_backend->copyMatching(m_service, m_account);
    if (match.status == qv::KeychainStatus::ItemNotFound)
        return AccessTokenReadOutcome::notFound();
    if (match.status != qv::KeychainStatus::Success)
        return AccessTokenReadOutcome::failed(match.status);
    QString token;
    if (!isValidUtf8(match.data, token))
        return AccessTokenReadOutcome::failed(qv::KeychainStatus::Decode);
    if (token.isEmpty())
        return AccessTokenReadOutcome::notFound();
    return AccessTokenReadOutcome::found(token);
}

int KeychainAccessTokenStore::save(const QString &token)
{
    const QByteArray data = token.toUtf8();
    if (token.isEmpty() || QString::fromUtf8(data) != token)
        return qv::KeychainStatus::Param;
    int status = m_backend->update(m_service, m_account, data);
    if (status != qv::KeychainStatus::ItemNotFound)
        return status;
    status = m_backend->add(m_service, m_account, data);
    if (status == qv::KeychainStatus::DuplicateItem)
        return m_backend->update(m_service, m_account, data);
    return status;
}

int KeychainAccessTokenStore::remove()
{
    return m_backend->remove(m_service, m_account);
}

UserDefaultsLegacyAccessTokenStore::UserDefaultsLegacyAccessTokenStore(qv::UserDefaults &defaults)
    : m_defaults(defaults)
{ }

bool UserDefaultsLegacyAccessTokenStore::contains() const
{
    return m_defaults.contains(QString::fromLatin1(key));
}

QString UserDefaultsLegacyAccessTokenStore::token() const
{
    return m_defaults.stringForKey(QString::fromLatin1(key));
}

void UserDefaultsLegacyAccessTokenStore::remove()
{
    m_defaults.removeObject(QString::fromLatin1(key));
}

// ---- DataHelper -------------------------------------------------------------------------------

AccessTokenLoadOutcome DataHelper::migrateLegacyAccessToken(AccessTokenSecureStorage &store,
                                                            LegacyAccessTokenStorage &legacy)
{
    using Kind = AccessTokenLoadOutcome::Kind;
    using Read = AccessTokenReadOutcome::Kind;
    const AccessTokenReadOutcome first = store.read();
    if (first.kind == Read::Found) {
        if (legacy.contains())
            legacy.remove();
        return {Kind::Found, first.token, 0};
    }
    if (first.kind == Read::Failed)
        return {Kind::ReadFailed, {}, first.status};

    const QString legacyToken = legacy.token();
    if (legacyToken.isEmpty()) {
        if (legacy.contains())
            legacy.remove();
        return {Kind::NothingStored, {}, 0};
    }
    const int saved = store.save(legacyToken);
    if (saved != qv::KeychainStatus::Success)
        return {Kind::MigrationFailed, legacyToken, saved};
    const AccessTokenReadOutcome check = store.read();
    if (check.kind == Read::Failed)
        return {Kind::MigrationFailed, legacyToken, check.status};
    if (check.kind == Read::NotFound || check.token != legacyToken)
        return {Kind::MigrationFailed, legacyToken, qv::KeychainStatus::Decode};
    if (legacy.contains())
        legacy.remove();
    return {Kind::Migrated, legacyToken, 0};
}

void DataHelper::reportAccessTokenStorageFailure(const QString &operation, int status)
{
    const QString text = QStringLiteral("Access token keychain ") + operation
        + QStringLiteral(" failed (OSStatus ") + QString::number(status) + QStringLiteral(")");
    TokenState &s = state();
    bool started = false;
    std::function<void(const QString &)> notSaved;
    std::function<void(int)> notRead;
    {
        std::lock_guard lock(s.mutex);
        if (s.reported.contains(text))
            return;
        s.reported.insert(text);
        started = qv::CrashReporter::isStarted();
        if (!started)
            s.pendingReports.append(text);
        if (operation == QLatin1String("save"))
            notSaved = s.notSaved;
        if (operation == QLatin1String("read")) {
            s.readFailure = status;
            if (s.notRead && !std::exchange(s.readFailureTold, true))
                notRead = s.notRead;
        }
    }
    Logger::log(text, LogType::Error);
    if (started)
        qv::CrashReporter::captureMessage(text);
    if (notSaved)
        notSaved(text);
    if (notRead)
        notRead(status);
}

void DataHelper::setAccessTokenNotReadHandler(std::function<void(int status)> handler)
{
    TokenState &s = state();
    std::function<void(int)> now;
    int status = 0;
    {
        std::lock_guard lock(s.mutex);
        s.notRead = std::move(handler);
        if (s.notRead && s.readFailure != 0 && !std::exchange(s.readFailureTold, true)) {
            now = s.notRead;
            status = s.readFailure;
        }
    }
    if (now)
        now(status);
}

void DataHelper::setAccessTokenNotSavedHandler(std::function<void(const QString &error)> handler)
{
    TokenState &s = state();
    std::lock_guard lock(s.mutex);
    s.notSaved = std::move(handler);
}

void DataHelper::flushPendingAccessTokenStorageReports()
{
    TokenState &s = state();
    QStringList pending;
    {
        std::lock_guard lock(s.mutex);
        pending.swap(s.pendingReports);
    }
    for (const QString &text : std::as_const(pending))
        qv::CrashReporter::captureMessage(text);
}

void DataHelper::setAccessTokenSecureStorage(std::shared_ptr<AccessTokenSecureStorage> storage)
{
    TokenState &s = state();
    std::lock_guard lock(s.mutex);
    s.storage = std::move(storage);
    s.cachedToken.reset();
    s.loaded = false;
}

namespace {

std::optional<QString> loadedAccessToken()
{
    TokenState &s = state();
    std::optional<Report> kept;
    std::optional<QString> copy;
    {
        std::unique_lock lock(s.mutex);
        if (!s.loaded) {
            std::shared_ptr<AccessTokenSecureStorage> storage = s.storage;
            if (!storage) {
                lock.unlock();
                storage = secureStorage();
                lock.lock();
            }
            // Another reader may have loaded the token meanwhile.
            if (!s.loaded)
                kept = loadPersistedAccessToken(s, *storage);
        }
        copy = s.cachedToken;
    }
    report(kept);
    return copy;
}

} // namespace

std::optional<QString> DataHelper::accessToken()
{
    TokenState &s = state();
    if (s.reading) {
        // The GUI thread answers "not signed in yet" rather than wait for the keyring's prompt;
        // the read's completion runs the start's flow again.
        if (qv::DispatchQueue::isMainThread())
            return std::nullopt;
        std::unique_lock lock(s.mutex);
        s.readDone.wait(lock, [&s] { return !s.reading; });
    }
    return loadedAccessToken();
}

bool DataHelper::isAccessTokenBeingRead()
{
    return state().reading;
}

void DataHelper::readAccessTokenInBackground(std::function<void()> done)
{
    if (state().reading.exchange(true))
        return; // the read under way answers through its own completion
    qv::DispatchQueue::global().async([done = std::move(done)] {
        // Read without the lock, so that nothing on the GUI thread that takes it (a new sign-in,
        // the handlers) waits for the keyring; no other reader runs meanwhile.
        const std::shared_ptr<AccessTokenSecureStorage> storage = secureStorage();
        std::optional<AccessTokenLoadOutcome> outcome;
        if (qv::UserDefaults::standard().boolForKey(QStringLiteral("defaultscleaned"))) {
            UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
            outcome = DataHelper::migrateLegacyAccessToken(*storage, legacy);
        }
        TokenState &s = state();
        std::optional<Report> kept;
        {
            std::lock_guard lock(s.mutex);
            // A sign-in or sign-out made meanwhile stands.
            if (outcome && !s.loaded && s.storage == storage)
                kept = takeLoadOutcome(s, *outcome);
            s.reading = false;
        }
        report(kept);
        s.readDone.notify_all();
        if (done)
            qv::DispatchQueue::main().async(done);
    });
}

void DataHelper::setAccessToken(const std::optional<QString> &token)
{
    const std::shared_ptr<AccessTokenSecureStorage> storage = secureStorage();
    TokenState &s = state();
    std::optional<Report> kept;
    {
        std::lock_guard lock(s.mutex);
        s.cachedToken = token;
        s.loaded = true;
        if (token && !token->isEmpty()) {
            const int status = storage->save(*token);
            if (status != qv::KeychainStatus::Success)
                kept = Report{QStringLiteral("save"), status};
        } else {
            const int status = storage->remove();
            if (status != qv::KeychainStatus::Success && status != qv::KeychainStatus::ItemNotFound)
                kept = Report{QStringLiteral("delete"), status};
        }
        UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
        if (legacy.contains())
            legacy.remove();
    }
    report(kept);
}

void DataHelper::removePersistedAccessToken()
{
    const std::shared_ptr<AccessTokenSecureStorage> storage = secureStorage();
    TokenState &s = state();
    int status = 0;
    {
        std::lock_guard lock(s.mutex);
        status = storage->remove();
        UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
        if (legacy.contains())
            legacy.remove();
    }
    if (status != qv::KeychainStatus::Success && status != qv::KeychainStatus::ItemNotFound)
        DataHelper::reportAccessTokenStorageFailure(QStringLiteral("delete"), status);
}

bool DataHelper::isLoggedIn()
{
    const auto token = accessToken();
    return token && !token->isEmpty();
}

std::optional<QString> DataHelper::workspaceId()
{
    std::lock_guard lock(g_workspaceMutex);
    return g_workspaceId;
}

void DataHelper::setWorkspaceId(const std::optional<QString> &workspaceId)
{
    std::lock_guard lock(g_workspaceMutex);
    g_workspaceId = workspaceId;
}
