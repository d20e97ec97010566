/*
 * Checks how DataHelper obtains, caches, replaces and deletes the access token, and how a token
 * left in the old "sessionid" setting moves into secure storage. Most tests install a
 * ScriptedStorage, put settings in place, ask for the token from a worker or the GUI thread, then
 * compare the answer with the store's counters, the settings and the log. The later ones run
 * KeychainAccessTokenStore over a racing backend and over a real keyring file. The token, the
 * settings and the log are shared across the process, and the tests count on finding them fresh:
 * one expects no clean-up flag, others count log lines exactly.
 */
#include "core/accesstokenstore.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/crash/crashreporter.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/filekeychain.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using Read = AccessTokenReadOutcome;
using Load = AccessTokenLoadOutcome::Kind;

namespace {

// A secure store whose answers a test scripts: reads answer from a queue (the last answer
// repeats), saves and deletes answer with fixed statuses.
class ScriptedStorage : public AccessTokenSecureStorage
{
public:
    // The queue must hold at least one answer, because read() takes the front without checking.
    // The defaults describe an empty keyring that accepts saves and deletes, with 0 as the status
    // for success.
    explicit ScriptedStorage(std::deque<Read> reads = {Read::notFound()}, int saveStatus = 0,
                             int removeStatus = 0)
        : m_reads(std::move(reads))
        , m_saveStatus(saveStatus)
        , m_removeStatus(removeStatus)
    { }
    Read read() override
    {
        // Reads arrive from worker threads, so the queue needs the lock. remove() does without it
        // because it touches just an atomic counter and a status that never changes.
        std::lock_guard lock(m_mutex);
        ++readCount;
        const Read r = m_reads.front();
        // Keeping the last answer means the queue never runs dry. With {notFound, found} the first
        // read says not found, and the second and later ones say found.
        if (m_reads.size() > 1)
            m_reads.pop_front();
        return r;
    }
    int save(const QString &token) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded even when the scripted status is a refusal, so a test can tell a refused save
        // from one that was never tried.
        saved.push_back(token);
        return m_saveStatus;
    }
    int remove() override
    {
        ++removeCount;
        return m_removeStatus;
    }

    std::atomic<int> readCount{0};
    std::atomic<int> removeCount{0};
    // Tests look at this without the lock, so they must first wait until the save has finished.
    std::vector<QString> saved;

private:
    std::mutex m_mutex;
    std::deque<Read> m_reads;
    int m_saveStatus;
    int m_removeStatus;
};

QString logText()
{
    // Flushing first brings lines still held by the logger into the file. A log that cannot be
    // opened reads as empty text, so a count of 0 does not prove that a log exists.
    Logger::flush();
    QFile f(DataHelper::getLogsDirectory() + QStringLiteral("/message.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

qv::UserDefaults &settings()
{
    return qv::UserDefaults::standard();
}

// Returns the same pointer it installs, so a test can set up the store in one expression and go on
// watching its counters.
std::shared_ptr<ScriptedStorage> useStorage(std::shared_ptr<ScriptedStorage> storage)
{
    DataHelper::setAccessTokenSecureStorage(storage);
    return storage;
}

// The token as a request on a worker reads it: a token not loaded yet is read from the keyring
// (the GUI thread never waits for that).
std::optional<QString> tokenOffTheGuiThread()
{
    std::optional<QString> token;
    std::thread reader([&token] { token = DataHelper::accessToken(); });
    // Joining before the return keeps the captured reference valid and makes the worker's result
    // visible to this thread.
    reader.join();
    return token;
}

// Sets the token and waits until the keyring has answered.
void setAndWait(const std::optional<QString> &token)
{
    bool done = false;
    DataHelper::setAccessToken(token, [&done] { done = true; });
    // A failed ASSERT leaves this helper and not the calling test, which then carries on with its
    // own checks.
    ASSERT_TRUE(qvtest::waitUntil([&done] { return done; }));
}

} // namespace

// ---- Migration --------------------------------------------------------------------------------

struct MigrationCase
{
    const char *name;
    // The first answer serves the lookup before any migration; a second one serves the read-back
    // of the copy just saved.
    std::deque<Read> reads;
    int saveStatus;
    std::optional<QString> legacy; // the "sessionid" setting before
    Load outcome;
    // The token the session should use, which is the legacy one even when the migration failed.
    QString token;
    int status;
    // True in the rows where the secure store was not shown to hold the token, so deleting the
    // setting could lose the last copy.
    bool legacyKept;
};

// The rows follow one path: look in the store, and if nothing is there, save a non-empty legacy
// token, read it back and compare. Only an equal copy counts as migrated. With {notFound,
// found("other")} the save succeeds but the comparison does not, so the outcome is MigrationFailed
// with -26275, the legacy token is still returned and the setting stays. A copy that cannot be
// read passes on its own status, such as -25308, instead.
TEST(AccessTokenMigration, OutcomeTable)
{
    const QString tok = QStringLiteral("legacy-token");
    const std::vector<MigrationCase> cases = {
        {"keychain item wins, legacy removed",
         {Read::found("kc")},
         0,
         tok,
         Load::Found,
         "kc",
         0,
         false},
        {"keychain item, no legacy", {Read::found("kc")}, 0, {}, Load::Found, "kc", 0, false},
        {"read failure leaves legacy alone",
         {Read::failed(-25308)},
         0,
         tok,
         Load::ReadFailed,
         "",
         -25308,
         true},
        {"nothing anywhere", {Read::notFound()}, 0, {}, Load::NothingStored, "", 0, false},
        {"empty legacy is removed",
         {Read::notFound()},
         0,
         QString(""),
         Load::NothingStored,
         "",
         0,
         false},
        {"legacy migrated",
         {Read::notFound(), Read::found(tok)},
         0,
         tok,
         Load::Migrated,
         tok,
         0,
         false},
        {"save refused", {Read::notFound()}, -25291, tok, Load::MigrationFailed, tok, -25291, true},
        {"saved copy reads back different",
         {Read::notFound(), Read::found("other")},
         0,
         tok,
         Load::MigrationFailed,
         tok,
         -26275,
         true},
        {"saved copy missing",
         {Read::notFound(), Read::notFound()},
         0,
         tok,
         Load::MigrationFailed,
         tok,
         -26275,
         true},
        {"saved copy unreadable",
         {Read::notFound(), Read::failed(-25308)},
         0,
         tok,
         Load::MigrationFailed,
         tok,
         -25308,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qv::UserDefaults defaults(qvtest::testHome() + QStringLiteral("/migration.json"));
        // The cases share one settings file, so a "sessionid" kept by an earlier row would
        // otherwise leak into the next.
        defaults.removeAllStoredValues();
        // No value leaves the setting absent, while an empty string is really stored; the "empty
        // legacy is removed" row depends on that difference.
        if (c.legacy)
            defaults.setString(QStringLiteral("sessionid"), *c.legacy);
        ScriptedStorage store(c.reads, c.saveStatus);
        UserDefaultsLegacyAccessTokenStore legacy(defaults);
        const AccessTokenLoadOutcome out = DataHelper::migrateLegacyAccessToken(store, legacy);
        EXPECT_EQ(out.kind, c.outcome);
        EXPECT_EQ(out.token, c.token);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(defaults.hasStoredValue(QStringLiteral("sessionid")), c.legacyKept);
        // These are the two outcomes in which a save was tried, including the refused one. In the
        // others the store must not have been written to at all.
        if (c.outcome == Load::Migrated || c.outcome == Load::MigrationFailed) {
            EXPECT_EQ(store.saved, std::vector<QString>{tok});
        } else {
            EXPECT_TRUE(store.saved.empty());
        }
    }
}

// ---- The locked read --------------------------------------------------------------------------

TEST(AccessToken, NotReadBeforeTheLaunchCleanUp)
{
    auto store = useStorage(std::make_shared<ScriptedStorage>(std::deque{Read::found("kc")}));
    // The early answer must not be remembered as "no token": the same call succeeds below once the
    // flag is set.
    EXPECT_EQ(tokenOffTheGuiThread(), std::nullopt);
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_EQ(store->readCount, 0);

    settings().setBool(QStringLiteral("defaultscleaned"), true);
    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("kc"));
    EXPECT_TRUE(DataHelper::isLoggedIn());
}

// The GUI thread never reads the keyring: a token not loaded yet reads as none there, and the
// read in the background loads it for every thread.
TEST(AccessToken, TheGuiThreadAnswersWithoutReadingTheKeyring)
{
    settings().setBool(QStringLiteral("defaultscleaned"), true);
    auto store = useStorage(std::make_shared<ScriptedStorage>(std::deque{Read::found("kc")}));
    EXPECT_EQ(DataHelper::accessToken(), std::nullopt);
    EXPECT_FALSE(DataHelper::isLoggedIn());
    EXPECT_EQ(store->readCount, 0);

    bool read = false;
    DataHelper::readAccessTokenInBackground([&read] { read = true; });
    ASSERT_TRUE(qvtest::waitUntil([&read] { return read; }));
    // The reading state has to be over by the time the callback runs, so a callback may rely on
    // the token being settled.
    EXPECT_FALSE(DataHelper::isAccessTokenBeingRead());
    EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("kc"));
    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("kc"));
    // The one read is the background one; both threads were then answered from the cache.
    EXPECT_EQ(store->readCount, 1);
}

// Eight threads make 1600 calls and may all arrive before the token is loaded. The first load
// therefore has to hold the others back until its result is there; otherwise the count would
// exceed one or some caller would see no token.
TEST(AccessToken, StoreIsReadOncePerProcessFromManyThreads)
{
    settings().setBool(QStringLiteral("defaultscleaned"), true);
    auto store = useStorage(std::make_shared<ScriptedStorage>(std::deque{Read::found("kc")}));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (DataHelper::accessToken() != QStringLiteral("kc"))
                    ++wrong;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(store->readCount, 1);
}

TEST(AccessToken, ReadFailureIsRetriedAndReportedOnceThenFlushedInOrder)
{
    settings().setBool(QStringLiteral("defaultscleaned"), true);
    settings().setString(QStringLiteral("sessionid"), QStringLiteral("legacy"));
    // Four reads use up this script as -25308, -25308, -25291 and -25291 again, so two distinct
    // failures each occur twice.
    auto store = useStorage(std::make_shared<ScriptedStorage>(
        std::deque{Read::failed(-25308), Read::failed(-25308), Read::failed(-25291)}));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tokenOffTheGuiThread(), std::nullopt);
    EXPECT_EQ(store->readCount, 4); // not loaded: every read tries again
    // A failed read does not tell whether the keyring holds a token, so the legacy copy has to
    // stay.
    EXPECT_TRUE(settings().hasStoredValue(QStringLiteral("sessionid")));

    const QString first = QStringLiteral("Access token keychain read failed (OSStatus -25308)");
    const QString second = QStringLiteral("Access token keychain read failed (OSStatus -25291)");
    const QString log = logText();
    EXPECT_EQ(log.count(first), 1) << log.toStdString();
    EXPECT_EQ(log.count(second), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Log Error : ") + first));

    QStringList captured;
    std::mutex m;
    // Started only after the failures, so they have been waiting. The flush hands them over in the
    // order they first occurred, and a second flush finds nothing left.
    qv::CrashReporter::start([&](const QString &text) {
        std::lock_guard lock(m);
        captured.append(text);
    });
    DataHelper::flushPendingAccessTokenStorageReports();
    EXPECT_EQ(captured, (QStringList{first, second}));
    DataHelper::flushPendingAccessTokenStorageReports();
    EXPECT_EQ(captured.size(), 2);

    // Once the reporter runs, a new failure is captured at once; a known one not again.
    DataHelper::reportAccessTokenStorageFailure(QStringLiteral("save"), -25291);
    // Operation and status together decide what is known: "save" with -25291 was new although
    // "read" with -25291 had been reported, while this pair is a repeat.
    DataHelper::reportAccessTokenStorageFailure(QStringLiteral("read"), -25308);
    EXPECT_EQ(captured.last(),
              QStringLiteral("Access token keychain save failed (OSStatus -25291)"));
    EXPECT_EQ(captured.size(), 3);
    // The handler refers to this test's local list and mutex, so the reporter has to stop before
    // they go out of scope.
    qv::CrashReporter::stop();
}

// The lookup finds nothing, the save is accepted, and the read-back gives "different". That
// mismatch fails the migration, yet the legacy token is cached and its setting is kept for a later
// try.
TEST(AccessToken, FailedMigrationKeepsTheUserSignedInWithTheLegacyToken)
{
    settings().setBool(QStringLiteral("defaultscleaned"), true);
    settings().setString(QStringLiteral("sessionid"), QStringLiteral("legacy"));
    auto store = useStorage(
        std::make_shared<ScriptedStorage>(std::deque{Read::notFound(), Read::found("different")}));
    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("legacy"));
    EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("legacy"));
    EXPECT_EQ(store->readCount, 2); // loaded after the failed check: no further reads
    EXPECT_EQ(settings().stringForKey(QStringLiteral("sessionid")), QStringLiteral("legacy"));
    EXPECT_EQ(logText().count(QStringLiteral("keychain migrate failed (OSStatus -26275)")), 1);
}

TEST(AccessToken, SetStoresOrDeletesAndAlwaysCaches)
{
    settings().setString(QStringLiteral("sessionid"), QStringLiteral("legacy"));
    // Saves are refused with -25308 and deletes answer -25300, the status for a missing item.
    auto store = useStorage(
        std::make_shared<ScriptedStorage>(std::deque{Read::notFound()}, -25308, -25300));
    setAndWait(QStringLiteral("new"));
    EXPECT_EQ(store->saved, std::vector<QString>{QStringLiteral("new")});
    // The keyring refused, yet the signed-in token is used; the legacy copy is gone.
    EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("new"));
    EXPECT_FALSE(settings().hasStoredValue(QStringLiteral("sessionid")));
    // Setting a token also counts as loading it, so nothing is read from the store, and the
    // clean-up flag is not needed here.
    EXPECT_EQ(store->readCount, 0);

    // An empty token deletes the item; a missing item is no failure.
    setAndWait(QString(""));
    EXPECT_EQ(store->removeCount, 1);
    EXPECT_EQ(DataHelper::accessToken(), QString(""));
    // An empty token is cached as an empty string, distinct from no token, but neither counts as
    // signed in.
    EXPECT_FALSE(DataHelper::isLoggedIn());
    // Not waited for: the next line shows that the cache changes at once, before the keyring has
    // answered.
    DataHelper::setAccessToken(std::nullopt);
    EXPECT_EQ(DataHelper::accessToken(), std::nullopt);

    const QString log = logText();
    EXPECT_EQ(log.count(QStringLiteral("Access token keychain save failed (OSStatus -25308)")), 1);
    EXPECT_FALSE(log.contains(QStringLiteral("keychain delete failed")));
}

TEST(AccessToken, RemovePersistedKeepsTheCachedTokenAndReportsRealFailures)
{
    auto store
        = useStorage(std::make_shared<ScriptedStorage>(std::deque{Read::notFound()}, 0, -25291));
    DataHelper::setAccessToken(QStringLiteral("tok"));
    // Stored after the token is set, because setting a token clears this setting as well.
    settings().setString(QStringLiteral("sessionid"), QStringLiteral("legacy"));
    bool removed = false;
    DataHelper::removePersistedAccessToken([&removed] { removed = true; });
    ASSERT_TRUE(qvtest::waitUntil([&removed] { return removed; }));
    EXPECT_EQ(store->removeCount, 1);
    // Only the stored copies go; the running session keeps its token even though the delete was
    // refused.
    EXPECT_EQ(DataHelper::accessToken(), QStringLiteral("tok"));
    EXPECT_FALSE(settings().hasStoredValue(QStringLiteral("sessionid")));
    EXPECT_EQ(
        logText().count(QStringLiteral("Access token keychain delete failed (OSStatus -25291)")),
        1);
}

// ---- The keyring store ------------------------------------------------------------------------

namespace {

// A store that answers like a keyring another process writes to between our calls.
class RacingBackend : public qv::KeychainBackend
{
public:
    Kind kind() const override { return Kind::File; }
    // Ignores the names and reports success with the current bytes, so empty data stands for an
    // item that exists but is empty.
    qv::KeychainMatch copyMatching(const QString &, const QString &) override { return {0, data}; }
    int update(const QString &, const QString &, const QByteArray &d) override
    {
        calls.append(QStringLiteral("update"));
        // The call is recorded before this test, and adds are counted too, so only the very first
        // call misses. The second update comes as the third call and stores the bytes.
        if (calls.size() == 1)
            return qv::KeychainStatus::ItemNotFound;
        data = d;
        return 0;
    }
    int add(const QString &, const QString &, const QByteArray &) override
    {
        calls.append(QStringLiteral("add"));
        return qv::KeychainStatus::DuplicateItem;
    }
    int remove(const QString &, const QString &) override { return 0; }
    QStringList calls;
    QByteArray data;
};

} // namespace

// A null token is refused with -50 before the backend is touched. The real save then finds no item
// to update, tries to add one, is told that another writer got there first, and updates that item.
// Stopping at the duplicate would leave the other writer's token in place.
TEST(KeychainAccessTokenStore, SaveUpdatesAddsOrUpdatesAgainAfterADuplicate)
{
    auto backend = std::make_shared<RacingBackend>();
    KeychainAccessTokenStore store(QStringLiteral("s"), QStringLiteral("a"), backend);
    EXPECT_EQ(store.save(QString()), -50);
    EXPECT_TRUE(backend->calls.isEmpty());
    EXPECT_EQ(store.save(QStringLiteral("tok")), 0);
    EXPECT_EQ(backend->calls, (QStringList{"update", "add", "update"}));
    EXPECT_EQ(backend->data, QByteArray("tok"));

    // Bytes that are not UTF-8 cannot be a token; an empty item is no token.
    backend->data = QByteArray("\xff\xfe", 2);
    EXPECT_EQ(store.read().kind, Read::Kind::Failed);
    EXPECT_EQ(store.read().status, -26275);
    backend->data = QByteArray();
    EXPECT_EQ(store.read().kind, Read::Kind::NotFound);
}

TEST(AccessToken, LegacyTokenMovesIntoThePrivateFileAndNeverIntoTheSettings)
{
    const QString path = qvtest::testHome() + QStringLiteral("/.config/Quorvella/keyring.json");
    DataHelper::setAccessTokenSecureStorage(std::make_shared<KeychainAccessTokenStore>(
        QString::fromLatin1(KeychainAccessTokenStore::defaultService),
        QString::fromLatin1(KeychainAccessTokenStore::defaultAccount),
        std::make_shared<qv::FileKeychain>(path)));
    // An older installation's settings file, as the program finds it at start.
    QJsonObject old;
    old.insert(QStringLiteral("defaultscleaned"), qv::UserDefaults::encodeValue(true));
    old.insert(QStringLiteral("sessionid"),
               qv::UserDefaults::encodeValue(QStringLiteral("s3cret-token")));
    // Written before this test first touches settings(), so the values have to come from disk, as
    // they do at launch.
    qvtest::writeFile(qvtest::testHome() + QStringLiteral("/.config/Quorvella/settings.json"),
                      QJsonDocument(old).toJson());
    ASSERT_EQ(settings().stringForKey(QStringLiteral("sessionid")), QStringLiteral("s3cret-token"));

    EXPECT_EQ(tokenOffTheGuiThread(), QStringLiteral("s3cret-token"));
    EXPECT_FALSE(settings().hasStoredValue(QStringLiteral("sessionid")));
    // Brings the removal of the setting to disk, since the next check reads the raw file and not
    // the values in memory.
    settings().synchronize();
    QFile settingsFile(settings().filePath());
    ASSERT_TRUE(settingsFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settingsFile.readAll().contains("s3cret-token"));

    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second keychain object on the same path shows that the token reached the file and is not
    // just held by the installed store.
    qv::FileKeychain file(path);
    EXPECT_EQ(
        file.copyMatching(QStringLiteral("com.quorvella.Quorvella"), QStringLiteral("accessToken"))
            .data,
        QByteArray("s3cret-token"));

    // Setting no token must delete the item itself, not leave an empty one, hence the status check
    // below.
    setAndWait(std::nullopt);
    EXPECT_EQ(
        file.copyMatching(QStringLiteral("com.quorvella.Quorvella"), QStringLiteral("accessToken"))
            .status,
        qv::KeychainStatus::ItemNotFound);
    EXPECT_FALSE(logText().contains(QStringLiteral("s3cret-token")));
}

// Clearing gives back no value at all, the same as before the first set, and not an empty string.
TEST(DataHelperWorkspace, SetAndClear)
{
    EXPECT_EQ(DataHelper::workspaceId(), std::nullopt);
    DataHelper::setWorkspaceId(QStringLiteral("ws-1"));
    EXPECT_EQ(DataHelper::workspaceId(), QStringLiteral("ws-1"));
    DataHelper::setWorkspaceId(std::nullopt);
    EXPECT_EQ(DataHelper::workspaceId(), std::nullopt);
}

TEST(AccessToken, WithoutASecretServiceThePrivateFileIsUsedWithOneWarning)
{
    // No store is installed in this test, so DataHelper picks its own; the variable must be set
    // before the token is first used.
    qputenv("QUORVELLA_KEYCHAIN", "file");
    DataHelper::setAccessToken(QStringLiteral("file-token"));
    // The first save is not waited for, so finding the second token in the file shows that saves
    // are carried out in the order they were made.
    setAndWait(QStringLiteral("file-token-2"));
    const QString path = qvtest::testHome() + QStringLiteral("/.config/Quorvella/keyring.json");
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(
        qv::FileKeychain(path)
            .copyMatching(QStringLiteral("com.quorvella.Quorvella"), QStringLiteral("accessToken"))
            .data,
        QByteArray("file-token-2"));
    const QString log = logText();
    // Two saves went through the fallback, but the warning appears once.
    EXPECT_EQ(log.count(QStringLiteral("Warning: no Secret Service answers")), 1)
        << log.toStdString();
    // The first token is a prefix of the second, so this one search covers both.
    EXPECT_FALSE(log.contains(QStringLiteral("file-token")));
}
