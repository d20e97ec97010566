#include "platform/foundation/atomicfile.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "smalldisk.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace qv;

namespace {
QString freshFile(const char *name)
{
    const QString path = qvtest::testHome() + QStringLiteral("/defaults-") + QLatin1String(name)
        + QStringLiteral(".json");
    QFile::remove(path);
    return path;
}

// The base folders of a user who has none yet: the configuration, caches and data roots point
// below a fresh home of the test's own until the object goes.
class FreshRoots
{
public:
    explicit FreshRoots(const QString &name)
        : home(qvtest::testHome() + QStringLiteral("/roots-") + name)
    {
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        for (const auto &[variable, folder] : kRoots) {
            saved.append(qgetenv(variable));
            qputenv(variable, QFile::encodeName(home + QLatin1String(folder)));
        }
    }
    ~FreshRoots()
    {
        for (int i = 0; i < int(std::size(kRoots)); ++i)
            qputenv(kRoots[i].first, saved.at(i));
    }
    FreshRoots(const FreshRoots &) = delete;
    FreshRoots &operator=(const FreshRoots &) = delete;

    const QString home;

private:
    static constexpr std::pair<const char *, const char *> kRoots[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_DATA_HOME", "/.local/share"},
    };
    QList<QByteArray> saved;
};

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The entries (tag, permissions, id) of the default access list the kernel reports for the
// folder, read in the kernel's little-endian form; none when it has no list.
std::vector<std::tuple<int, int, quint32>> defaultAclOf(const QString &folder)
{
    QByteArray bytes(256, '\0');
    const ssize_t size = ::getxattr(QFile::encodeName(folder).constData(),
                                    "system.posix_acl_default", bytes.data(), size_t(bytes.size()));
    std::vector<std::tuple<int, int, quint32>> entries;
    if (size < 4 || (size - 4) % 8 != 0 || qFromLittleEndian<quint32>(bytes.constData()) != 2)
        return entries;
    for (const char *at = bytes.constData() + 4; at < bytes.constData() + size; at += 8)
        entries.emplace_back(qFromLittleEndian<quint16>(at), qFromLittleEndian<quint16>(at + 2),
                             qFromLittleEndian<quint32>(at + 4));
    return entries;
}
} // namespace

TEST(UserDefaults, ValuesKeepTheirTypeAcrossAReload)
{
    const QString path = freshFile("types");
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    {
        UserDefaults d(path);
        d.setBool(QStringLiteral("b"), true);
        d.setInteger(QStringLiteral("i"), 9007199254740993LL); // beyond a double's 53 bits
        d.setDouble(QStringLiteral("d"), 2.5);
        d.setString(QStringLiteral("s"), QStringLiteral("text"));
        d.setObject(QStringLiteral("data"), QByteArray("\x00\x01\xff", 3));
        d.setObject(QStringLiteral("date"), when);
        d.setObject(QStringLiteral("list"), QVariantList{1, QStringLiteral("x"), false});
        d.setObject(QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), 3.0}});
        ASSERT_TRUE(d.synchronize());
    }
    UserDefaults r(path);
    EXPECT_EQ(r.object(QStringLiteral("b")).typeId(), QMetaType::Bool);
    EXPECT_EQ(r.integerForKey(QStringLiteral("i")), 9007199254740993LL);
    EXPECT_EQ(r.object(QStringLiteral("d")).typeId(), QMetaType::Double);
    EXPECT_EQ(r.stringForKey(QStringLiteral("s")), QStringLiteral("text"));
    EXPECT_EQ(r.dataForKey(QStringLiteral("data")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(r.dateForKey(QStringLiteral("date")), when);
    const auto list = r.arrayForKey(QStringLiteral("list"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].toString(), QStringLiteral("x"));
    EXPECT_EQ(list[2].typeId(), QMetaType::Bool);
    EXPECT_EQ(r.dictionaryForKey(QStringLiteral("map")).value(QStringLiteral("k")).typeId(),
              QMetaType::Double);
    // A value of another kind reads as the type's zero.
    EXPECT_TRUE(r.arrayForKey(QStringLiteral("s")).isEmpty());
    EXPECT_TRUE(r.dateForKey(QStringLiteral("s")).isNull());
    EXPECT_TRUE(QFile::permissions(path).testFlag(QFileDevice::ReadOwner));
    EXPECT_FALSE(QFile::permissions(path).testFlag(QFileDevice::ReadOther));
}

TEST(UserDefaults, NumbersBeyondAnIntegerReadAsItsEnds)
{
    UserDefaults d(freshFile("range"));
    const struct
    {
        const char *key;
        QVariant stored;
        qint64 read;
    } cases[] = {
        {"huge", 1.6e92, std::numeric_limits<qint64>::max()},
        {"tiny", -1e300, std::numeric_limits<qint64>::min()},
        {"text", QStringLiteral(" 9.3e18 "), std::numeric_limits<qint64>::max()},
        {"nan", std::numeric_limits<double>::quiet_NaN(), 0},
        {"fraction", -2.75, -2},
    };
    for (const auto &c : cases) {
        d.setObject(QLatin1String(c.key), c.stored);
        EXPECT_EQ(d.integerForKey(QLatin1String(c.key)), c.read) << c.key;
    }
}

TEST(UserDefaults, RegisteredDefaultsStandBehindStoredValuesAndMissingIsMissing)
{
    UserDefaults d(freshFile("registered"));
    const QString plist
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/d.plist"),
                            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                            "<key>flag</key><true/><key>count</key><integer>3</integer>"
                            "<key>ratio</key><real>0.5</real><key>name</key><string>n</string>"
                            "<key>list</key><array><string>a</string><false/></array>"
                            "</dict></plist>");
    ASSERT_TRUE(d.registerDefaultsFromPropertyList(plist));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(d.integerForKey(QStringLiteral("count")), 3);
    EXPECT_EQ(d.doubleForKey(QStringLiteral("ratio")), 0.5);
    EXPECT_EQ(d.arrayForKey(QStringLiteral("list")).size(), 2);
    EXPECT_FALSE(d.hasStoredValue(QStringLiteral("flag")));
    d.setBool(QStringLiteral("flag"), false);
    EXPECT_FALSE(d.boolForKey(QStringLiteral("flag")));
    d.removeObject(QStringLiteral("flag"));
    EXPECT_TRUE(d.boolForKey(QStringLiteral("flag")));
    EXPECT_FALSE(d.object(QStringLiteral("nothing")).isValid());
    EXPECT_FALSE(d.registerDefaultsFromPropertyList(QStringLiteral("/nonexistent.plist")));
}

TEST(UserDefaults, ChangeSignalNamesTheKeyAndUnchangedWritesAreQuiet)
{
    UserDefaults d(freshFile("signal"));
    QSignalSpy spy(&d, &UserDefaults::valueChanged);
    d.setInteger(QStringLiteral("a"), 1);
    d.setInteger(QStringLiteral("a"), 1);
    d.removeObject(QStringLiteral("a"));
    d.removeObject(QStringLiteral("a"));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("a"));
}

TEST(UserDefaults, AChangeReachesTheFileWithoutAnExplicitSynchronize)
{
    const QString path = freshFile("async");
    UserDefaults d(path);
    d.setString(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return UserDefaults(path + QString()).stringForKey(QStringLiteral("k"))
            == QStringLiteral("v");
    }));
}

TEST(NotificationCenter, DeliversByNameAndStopsAfterRemoval)
{
    auto &center = NotificationCenter::defaultCenter();
    int hits = 0;
    QVariantMap seen;
    auto token = center.addObserver(QStringLiteral("userInfoUpdated"), [&](const Notification &n) {
        ++hits;
        seen = n.userInfo;
    });
    center.post(QStringLiteral("other"));
    center.post(QStringLiteral("userInfoUpdated"), {}, {{QStringLiteral("k"), 1}});
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(seen.value(QStringLiteral("k")).toInt(), 1);
    center.removeObserver(token);
    center.post(QStringLiteral("userInfoUpdated"));
    EXPECT_EQ(hits, 1);
}

TEST(Paths, UserTemporaryFolderIsPrivate)
{
    const QString dir = Paths::userTemporaryDirectory();
    QFileInfo info(dir);
    ASSERT_TRUE(info.isDir());
    EXPECT_FALSE(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
    EXPECT_TRUE(Paths::configDirectory().startsWith(qvtest::testHome()));
}

TEST(Paths, AUserTemporaryFolderThatCannotBeMadeFallsBackToAPrivateOne)
{
    const QByteArray saved = qgetenv("TMPDIR");
    // A temporary root whose parent is missing: the folder cannot be made there.
    qputenv("TMPDIR", QByteArray(qvtest::testHome().toUtf8() + "/missing/tmp"));
    const QString dir = Paths::userTemporaryDirectory();
    qputenv("TMPDIR", saved);
    const QFileInfo info(dir);
    ASSERT_TRUE(info.isDir()) << dir.toStdString();
    EXPECT_FALSE(dir.contains(QLatin1String("/missing/")));
    EXPECT_FALSE(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup));
}

// A user without base folders: the program makes them, and its own below them, 0700 whatever the
// umask (with 002 and 000 they would be open to the group or to all), and each of its own
// folders gets a default access list of its owner alone, which the kernel reports back as
// written and applies: what is made in it later, at any depth and whatever the umask, is the
// owner's alone.
TEST(Paths, MissingBaseFoldersAreMadeThisUsersAloneWhateverTheUmask)
{
    for (const mode_t mask : {mode_t(002), mode_t(000)}) {
        SCOPED_TRACE(mask);
        FreshRoots roots(QString::number(mask, 8));
        const mode_t before = ::umask(mask);
        const auto restore = qScopeGuard([&] { ::umask(before); });
        EXPECT_TRUE(Paths::keepDataFoldersPrivate().empty());
        for (const char *base : {"/.config", "/.cache", "/.local", "/.local/share"})
            EXPECT_EQ(modeOf(roots.home + QLatin1String(base)), 0700) << base;
        const std::vector<std::tuple<int, int, quint32>> ownerOnly{
            {0x01, 7, 0xFFFFFFFF}, {0x04, 0, 0xFFFFFFFF}, {0x20, 0, 0xFFFFFFFF}};
        for (const QString &folder : Paths::dataFolders()) {
            EXPECT_TRUE(folder.startsWith(roots.home)) << folder.toStdString();
            EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
            EXPECT_EQ(defaultAclOf(folder), ownerOnly) << folder.toStdString();
        }
        const QString cache = Paths::cachesRoot() + QStringLiteral("/Quorvella");
        ASSERT_EQ(::mkdir(QFile::encodeName(cache + QStringLiteral("/made")).constData(), 0777), 0);
        const int fd = ::open(QFile::encodeName(cache + QStringLiteral("/made/file")).constData(),
                              O_CREAT | O_WRONLY, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        EXPECT_EQ(modeOf(cache + QStringLiteral("/made")), 0700);
        EXPECT_EQ(modeOf(cache + QStringLiteral("/made/file")), 0600);
    }
}

// A data folder another user made (here "nobody", open to all, with a file planted in it) is
// never used: it is moved aside, kept as it was for a look, a new one of this user's own takes
// its place, and the caller hears of it to tell the user. A link to another user's folder goes
// the same way; this user's own folders are left where they are.
TEST(Paths, AnotherUsersDataFolderIsSetAsideAndANewOneMade)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    FreshRoots roots(QStringLiteral("foreign"));
    const QString cache = roots.home + QStringLiteral("/.cache/Quorvella");
    const QString data = roots.home + QStringLiteral("/.local/share/Quorvella");
    const QString elsewhere = roots.home + QStringLiteral("/elsewhere");
    for (const QString &folder : QStringList{cache, elsewhere}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        qvtest::writeFile(folder + QStringLiteral("/planted.txt"), "planted");
        for (const QString &path : QStringList{folder, folder + QStringLiteral("/planted.txt")})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    }
    ASSERT_TRUE(QDir().mkpath(QFileInfo(data).path()));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(data).constData()),
        0);

    const std::vector<Paths::SetAside> aside = Paths::keepDataFoldersPrivate();
    ASSERT_EQ(aside.size(), 2u);
    for (const Paths::SetAside &entry : aside) {
        SCOPED_TRACE(entry.folder.toStdString());
        EXPECT_TRUE(entry.folder == cache || entry.folder == data);
        EXPECT_TRUE(entry.movedTo.startsWith(entry.folder + QStringLiteral(".other-owner-")))
            << entry.movedTo.toStdString();
        EXPECT_EQ(contentsOf(entry.movedTo + QStringLiteral("/planted.txt")), "planted");
        struct stat st
        {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(entry.folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(QDir(entry.folder).isEmpty());
    }
    // Left as it was, and the next start finds nothing more to set aside.
    EXPECT_EQ(modeOf(elsewhere), 0777);
    EXPECT_TRUE(Paths::keepDataFoldersPrivate().empty());
}

// What a folder holds is gone through once, when the folder has no access list yet (an older
// version made it): once it has the list, a start does not walk it again, so a file opened to
// others by hand afterwards keeps its mode; a folder that lost its list is walked again.
TEST(Paths, AFolderWithItsListIsWalkedOnce)
{
    FreshRoots roots(QStringLiteral("walk"));
    const QString cache = roots.home + QStringLiteral("/.cache/Quorvella");
    const QString file = cache + QStringLiteral("/ItemCache/preview.png");
    qvtest::writeFile(file, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    Paths::keepDataFoldersPrivate();
    EXPECT_EQ(modeOf(file), 0600);

    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    Paths::keepDataFoldersPrivate();
    EXPECT_EQ(modeOf(file), 0644);
    EXPECT_EQ(modeOf(cache), 0700);

    ASSERT_EQ(::removexattr(QFile::encodeName(cache).constData(), "system.posix_acl_default"), 0);
    Paths::keepDataFoldersPrivate();
    EXPECT_EQ(modeOf(file), 0600);
}

TEST(AtomicFile, FolderSyncReportsAFolderThatCannotBeSynced)
{
    const QString folder = qvtest::testHome();
    QString error;
    EXPECT_TRUE(syncFolder(folder, &error)) << error.toStdString();
    EXPECT_TRUE(syncParentFolder(folder + QStringLiteral("/any-name"), &error));

    const QString missing = folder + QStringLiteral("/no-such-folder");
    EXPECT_FALSE(syncFolder(missing, &error));
    EXPECT_TRUE(error.contains(missing)) << error.toStdString();
    const QString file = folder + QStringLiteral("/plain-file");
    ASSERT_TRUE(writeFileAtomically(file, "x", &error)) << error.toStdString();
    EXPECT_FALSE(syncFolder(file, &error)); // not a folder
}

TEST(AtomicFile, DurableCopyIsByteForByteAndLeavesNothingWhenItFails)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/durable-copy");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Sizes around the copy's block, so that whole, short and empty last blocks are all copied.
    for (const qint64 size : {qint64(0), qint64(1), qint64(1 << 20), qint64((1 << 20) * 2 + 7)}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 131 + size) % 251);
        const QString source
            = qvtest::writeFile(folder + QStringLiteral("/source-%1").arg(size), bytes);
        ASSERT_TRUE(QFile::setPermissions(
            source, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup));
        const QString plain = folder + QStringLiteral("/plain-%1").arg(size);
        const QString kept = folder + QStringLiteral("/kept-%1").arg(size);
        QString error;
        ASSERT_TRUE(copyFileDurably(source, plain, &error)) << error.toStdString();
        ASSERT_TRUE(
            copyFileDurably(source, kept, &error, {.keepPermissions = true, .progress = {}}))
            << error.toStdString();
        for (const QString &copy : {plain, kept}) {
            QFile file(copy);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == bytes) << size;
        }
        EXPECT_EQ(QFile::permissions(plain),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        EXPECT_EQ(QFile::permissions(kept), QFile::permissions(source));
    }

    const QString source = folder + QStringLiteral("/source-2097159");
    const QString taken = qvtest::writeFile(folder + QStringLiteral("/taken"), "keep me");
    QString error;
    EXPECT_FALSE(copyFileDurably(source, taken, &error));
    EXPECT_TRUE(error.contains(taken)) << error.toStdString();
    QFile kept(taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(copyFileDurably(folder + QStringLiteral("/missing"),
                                 folder + QStringLiteral("/from-missing"), &error));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/from-missing")));

    // Stopped after its first block, the copy takes away what it wrote.
    QList<qint64> seen;
    const QString stopped = folder + QStringLiteral("/stopped");
    EXPECT_FALSE(
        copyFileDurably(source, stopped, &error, {.progress = [&](qint64 done, qint64 total) {
                            seen.append(done);
                            EXPECT_EQ(total, (1 << 20) * 2 + 7);
                            return false;
                        }}));
    EXPECT_EQ(seen, QList<qint64>{1 << 20});
    EXPECT_FALSE(QFile::exists(stopped));

    // On a disk that fills up part-way the copy fails and leaves no part of itself behind.
    qvtest::SmallDisk disk(folder + QStringLiteral("/small"), 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    const QString onDisk = disk.path() + QStringLiteral("/copy");
    EXPECT_FALSE(copyFileDurably(source, onDisk, &error));
    EXPECT_TRUE(error.contains(onDisk)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(onDisk));
    QList<qint64> progress;
    const QString fits = disk.path() + QStringLiteral("/fits");
    EXPECT_TRUE(copyFileDurably(folder + QStringLiteral("/source-1"), fits, &error,
                                {.progress =
                                     [&](qint64 done, qint64) {
                                         progress.append(done);
                                         return true;
                                     }}))
        << error.toStdString();
    EXPECT_EQ(progress, QList<qint64>{1});
}
