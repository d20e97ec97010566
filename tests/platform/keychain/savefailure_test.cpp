// A write that fails part-way (a full disk; here a file size limit, which fails the same system
// calls with the same partial writes) leaves the previous settings and keyring files whole; one
// that is stored syncs the folder its new name is in.

#include "foldersyncs.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/filekeychain.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <ostream>

using namespace qv;

namespace {

// Files written while it lives fail beyond `limit` bytes (the process's own file size limit).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit lower = m_saved;
        lower.rlim_cur = limit;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

struct WriterCase
{
    const char *name;
    // Writes a small first version, then a large one; returns whether the large one was stored.
    std::function<void(const QString &path)> writeSmall;
    std::function<bool(const QString &path)> writeLarge;
};

void PrintTo(const WriterCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedWrite : public ::testing::TestWithParam<WriterCase>
{
};

TEST_P(FailedWrite, LeavesThePreviousFileWholeAndAStoredOneIsSyncedWithItsFolder)
{
    const WriterCase &c = GetParam();
    const QString folder = qvtest::testHome() + QStringLiteral("/full-") + QLatin1String(c.name);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/store.json");
    {
        // The new name lasts across a power cut only once its folder is synced.
        qvtest::FolderSyncs syncs;
        c.writeSmall(path);
        EXPECT_TRUE(syncs.synced(folder)) << syncs.folders().join(QLatin1Char(' ')).toStdString();
    }
    const QByteArray before = contents(path);
    ASSERT_GT(before.size(), 0);

    bool stored = true;
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        stored = c.writeLarge(path);
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(contents(path), before);
    // No half-written file is left beside it either.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("store.json")});
}

const QString kBig(64 * 1024, QLatin1Char('x'));

INSTANTIATE_TEST_SUITE_P(
    Writers, FailedWrite,
    ::testing::Values(WriterCase{"settings",
                                 [](const QString &path) {
                                     UserDefaults d(path);
                                     d.setString(QStringLiteral("appearance"),
                                                 QStringLiteral("Dark Mode"));
                                     d.synchronize();
                                 },
                                 [](const QString &path) {
                                     UserDefaults d(path);
                                     d.setString(QStringLiteral("big"), kBig);
                                     const bool ok = d.synchronize();
                                     // The program runs on with the value in memory.
                                     EXPECT_EQ(d.stringForKey(QStringLiteral("big")), kBig);
                                     EXPECT_TRUE(d.lastWriteFailed());
                                     return ok;
                                 }},
                      WriterCase{"keyring",
                                 [](const QString &path) {
                                     FileKeychain k(path);
                                     k.add(QStringLiteral("svc"), QStringLiteral("accessToken"),
                                           "token");
                                 },
                                 [](const QString &path) {
                                     FileKeychain k(path);
                                     return k.add(QStringLiteral("svc"), QStringLiteral("other"),
                                                  kBig.toUtf8())
                                         == KeychainStatus::Success;
                                 }}),
    [](const ::testing::TestParamInfo<WriterCase> &info) { return std::string(info.param.name); });

TEST(FailedWrite, SettingsSayOnceThatTheyCannotBeSavedAndRecoverWhenTheyCan)
{
    const QString path = qvtest::testHome() + QStringLiteral("/once/settings.json");
    UserDefaults d(path);
    d.setString(QStringLiteral("a"), QStringLiteral("1"));
    ASSERT_TRUE(d.synchronize());
    QSignalSpy failures(&d, &UserDefaults::writeFailed);
    {
        FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        d.setString(QStringLiteral("big"), kBig);
        EXPECT_FALSE(d.synchronize());
        d.setString(QStringLiteral("big2"), kBig);
        EXPECT_FALSE(d.synchronize());
    }
    EXPECT_EQ(failures.size(), 1);
    EXPECT_FALSE(failures.first().first().toString().isEmpty());
    // With room again, the next write stores everything kept in memory.
    d.setString(QStringLiteral("b"), QStringLiteral("2"));
    ASSERT_TRUE(d.synchronize());
    UserDefaults reread(path);
    EXPECT_EQ(reread.stringForKey(QStringLiteral("big2")), kBig);
    EXPECT_EQ(reread.stringForKey(QStringLiteral("b")), QStringLiteral("2"));
}

} // namespace
