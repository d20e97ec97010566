// The access token: cached in memory under one lock, persisted in the keyring, migrated once
// from the legacy "sessionid" setting. Every keyring call runs on the serial queue
// "com.quorvella.keyring", never under the lock and never on the GUI thread: a locked keyring
// may wait there for its unlock prompt as long as the user takes. Keyring failures are logged
// and sent to the crash reporter, each distinct failure once per process, queued until the
// reporter has started.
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
    // What the keyring was last asked to keep (a token, or none for a removal); unset before
    // the first save or removal of this store.
    std::optional<std::optional<QString>> lastWrite;
    // Reads of the stored sign-in asked in the background and not finished: the GUI thread
    // never waits for them, other threads wait for them on the keyring queue.
    std::atomic<int> reading{0};
    // Keyring calls asked and not answered yet (reads, saves, removals).
    std::atomic<int> keyringCalls{0};
};

TokenState &state()
{
    static auto *s = new TokenState;
    return *s;
}

// The one queue of every keyring call, in the order they were asked.
qv::DispatchQueue &keyringQueue()
{
    static const qv::DispatchQueuePtr queue
        = qv::DispatchQueue::serial(QStringLiteral("com.quorvella.keyring"));
    return *queue;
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

// Whether the one-time clean-up of launch has run: the keyring is not read before it.
bool launchCleanUpDone()
{
    return qv::UserDefaults::standard().boolForKey(QStringLiteral("defaultscleaned"));
}

// On the keyring queue: reads the stored sign-in into the cache, unless it is loaded already (a
// sign-in, a sign-out or the launch's wipe settled it, or an earlier read found it) or the read
// was asked before the launch's clean-up had run. The lock is not held while the keyring
// answers; a sign-in or sign-out made meanwhile stands.
std::optional<Report> loadOnKeyringQueue(bool cleanedUp)
{
    TokenState &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.loaded || !cleanedUp)
            return std::nullopt;
    }
    const std::shared_ptr<AccessTokenSecureStorage> storage = secureStorage();
    UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
    const AccessTokenLoadOutcome outcome = DataHelper::migrateLegacyAccessToken(*storage, legacy);
    std::lock_guard lock(s.mutex);
    if (s.loaded || s.storage != storage)
        return std::nullopt;
    return takeLoadOutcome(s, outcome);
}

// On the keyring queue: keeps the token in the store it was asked of (the store of this
// session when none was chosen yet), or removes the store's copy for none or an empty text.
std::optional<Report> writeOnKeyringQueue(std::shared_ptr<AccessTokenSecureStorage> storage,
                                          const std::optional<QString> &token)
{
    if (!storage)
        storage = secureStorage();
    if (token && !token->isEmpty()) {
        const int status = storage->save(*token);
        if (status != qv::KeychainStatus::Success)
            return Report{QStringLiteral("save"), status};
        return std::nullopt;
    }
    const int status = storage->remove();
    if (status != qv::KeychainStatus::Success && status != qv::KeychainStatus::ItemNotFound)
        return Report{QStringLiteral("delete"), status};
    return std::nullopt;
}

void removeLegacyToken()
{
    UserDefaultsLegacyAccessTokenStore legacy(qv::UserDefaults::standard());
    if (legacy.contains())
        legacy.remove();
}

void answerOnMain(std::function<void()> done)
{
    if (done)
        qv::DispatchQueue::main().async(std::move(done));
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
    s.lastWrite.reset();
}

std::optional<QString> DataHelper::accessToken()
{
    TokenState &s = state();
    {
        std::lock_guard lock(s.mutex);
        if (s.loaded)
            return s.cachedToken;
    }
    // The GUI thread answers "not signed in yet" rather than wait for the keyring (its unlock
    // prompt may be open); the start's read runs the start's flow again when it is done.
    if (qv::DispatchQueue::isMainThread())
        return std::nullopt;
    std::optional<Report> kept;
    const bool cleanedUp = launchCleanUpDone();
    ++s.keyringCalls;
    keyringQueue().sync([&kept, cleanedUp] { kept = loadOnKeyringQueue(cleanedUp); });
    --s.keyringCalls;
    report(kept);
    std::lock_guard lock(s.mutex);
    return s.cachedToken;
}

bool DataHelper::isAccessTokenBeingRead()
{
    return state().reading > 0;
}

void DataHelper::readAccessTokenInBackground(std::function<void()> done)
{
    ++state().reading;
    ++state().keyringCalls;
    keyringQueue().async([cleanedUp = launchCleanUpDone(), done = std::move(done)]() mutable {
        const std::optional<Report> kept = loadOnKeyringQueue(cleanedUp);
        --state().reading;
        --state().keyringCalls;
        report(kept);
        answerOnMain(std::move(done));
    });
}

bool DataHelper::isKeyringAsked()
{
    return state().keyringCalls > 0;
}

void DataHelper::afterKeyringCalls(std::function<void()> done)
{
    keyringQueue().async([done = std::move(done)]() mutable { answerOnMain(std::move(done)); });
}

void DataHelper::setAccessToken(const std::optional<QString> &token, std::function<void()> done)
{
    TokenState &s = state();
    const std::optional<QString> wanted
        = token && !token->isEmpty() ? token : std::optional<QString>();
    bool write = true;
    std::shared_ptr<AccessTokenSecureStorage> storage;
    {
        std::lock_guard lock(s.mutex);
        s.cachedToken = token;
        s.loaded = true;
        write = !s.lastWrite || *s.lastWrite != wanted;
        s.lastWrite.emplace(wanted);
        storage = s.storage;
    }
    removeLegacyToken();
    ++s.keyringCalls;
    keyringQueue().async([storage, wanted, write, done = std::move(done)]() mutable {
        const std::optional<Report> kept
            = write ? writeOnKeyringQueue(storage, wanted) : std::nullopt;
        --state().keyringCalls;
        report(kept);
        answerOnMain(std::move(done));
    });
}

void DataHelper::removePersistedAccessToken(std::function<void()> done)
{
    TokenState &s = state();
    std::shared_ptr<AccessTokenSecureStorage> storage;
    {
        std::lock_guard lock(s.mutex);
        // Nothing is stored once the removal has run: no read of it is needed.
        if (!s.loaded) {
            s.cachedToken.reset();
            s.loaded = true;
        }
        s.lastWrite.emplace();
        storage = s.storage;
    }
    removeLegacyToken();
    ++s.keyringCalls;
    keyringQueue().async([storage, done = std::move(done)]() mutable {
        const std::optional<Report> kept = writeOnKeyringQueue(storage, std::nullopt);
        --state().keyringCalls;
        report(kept);
        answerOnMain(std::move(done));
    });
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
