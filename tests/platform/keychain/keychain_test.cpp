#include "keyringdaemon.h"
#include "platform/keychain/filekeychain.h"
#include "platform/keychain/keychain.h"
#include "platform/keychain/secretservicekeychain.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <thread>

using namespace qv;

namespace {

const QString kService = QStringLiteral("com.quorvella.Quorvella");
const QString kAccount = QStringLiteral("accessToken");

int modeOf(const QString &path)
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 0777);
}

// The item operations every store answers in the same way.
void checkItemOperations(KeychainBackend &store)
{
    EXPECT_EQ(store.copyMatching(kService, kAccount).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(store.update(kService, kAccount, "a"), KeychainStatus::ItemNotFound);
    EXPECT_EQ(store.remove(kService, kAccount), KeychainStatus::ItemNotFound);

    ASSERT_EQ(store.add(kService, kAccount, "first"), KeychainStatus::Success);
    EXPECT_EQ(store.add(kService, kAccount, "again"), KeychainStatus::DuplicateItem);
    KeychainMatch match = store.copyMatching(kService, kAccount);
    EXPECT_EQ(match.status, KeychainStatus::Success);
    EXPECT_EQ(match.data, QByteArray("first"));

    // Another account of the same service is another item.
    ASSERT_EQ(store.add(kService, QStringLiteral("other"), "x"), KeychainStatus::Success);
    ASSERT_EQ(store.update(kService, kAccount, "t\xc3\xa9st"), KeychainStatus::Success);
    match = store.copyMatching(kService, kAccount);
    EXPECT_EQ(match.data, QByteArray("t\xc3\xa9st"));
    EXPECT_EQ(store.copyMatching(kService, QStringLiteral("other")).data, QByteArray("x"));

    EXPECT_EQ(store.remove(kService, kAccount), KeychainStatus::Success);
    EXPECT_EQ(store.copyMatching(kService, kAccount).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(store.copyMatching(kService, QStringLiteral("other")).status,
              KeychainStatus::Success);
}

} // namespace

TEST(FileKeychain, ItemOperationsKeepTheFilePrivate)
{
    const QString path = qvtest::testHome() + QStringLiteral("/.config/Quorvella/keyring.json");
    FileKeychain store(path);
    checkItemOperations(store);
    EXPECT_EQ(modeOf(path), 0600);
    // The secret is not written as plain text.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains("t\xc3\xa9st"));
}

TEST(FileKeychain, LoosenedModeIsTightenedOnNextRead)
{
    const QString path = qvtest::testHome() + QStringLiteral("/keyring.json");
    FileKeychain store(path);
    ASSERT_EQ(store.add(kService, kAccount, "tok"), KeychainStatus::Success);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_EQ(store.copyMatching(kService, kAccount).data, QByteArray("tok"));
    EXPECT_EQ(modeOf(path), 0600);
}

TEST(FileKeychain, CorruptFileReadsAsDecodeFailureAndIsReplacedByAnAdd)
{
    const QString path
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/keyring.json"), "not json");
    FileKeychain store(path);
    EXPECT_EQ(store.copyMatching(kService, kAccount).status, KeychainStatus::Decode);
    EXPECT_EQ(store.add(kService, kAccount, "tok"), KeychainStatus::Success);
    EXPECT_EQ(store.copyMatching(kService, kAccount).data, QByteArray("tok"));
}

TEST(FileKeychain, UnwritableFolderGivesAnIoError)
{
    if (qvtest::rerunWithoutPrivileges())
        return;
    const QString dir = qvtest::testHome() + QStringLiteral("/locked");
    QDir().mkpath(dir);
    ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), 0500), 0);
    FileKeychain store(dir + QStringLiteral("/keyring.json"));
    EXPECT_EQ(store.add(kService, kAccount, "tok"), KeychainStatus::IOError);
}

TEST(Keychain, WithoutASessionBusTheFileIsChosen)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", qvtest::testHome().toUtf8());
    EXPECT_FALSE(SecretServiceKeychain::isAvailable(500));
    const auto backend = Keychain::defaultBackend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->kind(), KeychainBackend::Kind::File);
    EXPECT_EQ(Keychain::fallbackFilePath(),
              qvtest::testHome() + QStringLiteral("/.config/Quorvella/keyring.json"));
}

// A private session bus, started for one test and stopped after; with `keyring`, an unlocked
// keyring daemon on it as the Secret Service.
class SessionBusTest : public ::testing::Test
{
protected:
    void startBus(bool keyring, const QList<qvtest::PrivateBus::Activatable> &activatable = {})
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringDaemon
            = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || (keyring && keyringDaemon.isEmpty()))
            GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon on this machine: the real "
                            "Secret Service is not tested here";
        const QString runtime = qvtest::testHome() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        // Its own configuration: the machine's keyring is never started on demand.
        const QString config = qvtest::PrivateBus::writeConfig(qvtest::testHome(), activatable);
        const QString address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
        m_bus.start(dbus,
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--address=") + address});
        if (!m_bus.waitForStarted(5000)
            || !qvtest::waitUntil([&] { return QFileInfo::exists(runtime + "/bus"); }, 5000))
            GTEST_SKIP() << "the private session bus did not start";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        if (!keyring)
            return;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_keyring.setProcessEnvironment(env);
        startKeyring(true);
    }

    // The keyring daemon, its login keyring unlocked with the password or, as after an
    // automatic log-in, left locked.
    void startKeyring(bool unlocked)
    {
        QStringList arguments{QStringLiteral("--foreground"),
                              QStringLiteral("--components=secrets")};
        if (unlocked)
            arguments.append(QStringLiteral("--unlock"));
        m_keyring.start(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")),
                        arguments);
        if (!m_keyring.waitForStarted(5000))
            GTEST_SKIP() << "gnome-keyring-daemon did not start";
        if (unlocked)
            m_keyring.write("test-password");
        m_keyring.closeWriteChannel();
        if (!qvtest::waitUntil([] { return SecretServiceKeychain::isAvailable(500); }, 10000))
            GTEST_SKIP() << "no Secret Service answered on the private bus within 10 s";
    }

    void stopKeyring()
    {
        m_keyring.terminate();
        if (!m_keyring.waitForFinished(3000))
            m_keyring.kill();
        m_keyring.waitForFinished(3000);
        qvtest::waitUntil([] { return !SecretServiceKeychain::isAvailable(500); }, 5000);
    }

    void TearDown() override
    {
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    QProcess m_bus;
    QProcess m_keyring;
};

class SecretServiceTest : public SessionBusTest
{
protected:
    void SetUp() override { startBus(true); }
};

// A session bus where no Secret Service runs (a desktop without a keyring, a test session):
// the file is chosen, and libsecret with its GLib family is never loaded.
TEST_F(SessionBusTest, WithoutASecretServiceTheFileIsChosenAndLibsecretStaysUnloaded)
{
    startBus(false);
    if (IsSkipped())
        return;
    EXPECT_FALSE(SecretServiceKeychain::isAvailable(2000));
    const auto backend = Keychain::defaultBackend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(backend->kind(), KeychainBackend::Kind::File);
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libsecret")));
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libgio")));
}

// A keyring installed but not running, offered by the bus on demand: it counts as there, asking
// so starts nothing, and the first item operation starts it.
TEST_F(SessionBusTest, AServiceOfferedOnDemandIsChosenAndStartedByTheFirstCall)
{
    const QString starter = qvtest::writeKeyringStarter(qvtest::testHome());
    if (starter.isEmpty())
        GTEST_SKIP() << "no gnome-keyring-daemon on this machine";
    startBus(false, {{QStringLiteral("org.freedesktop.secrets"), {starter}}});
    if (IsSkipped())
        return;
    auto runs = [] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.secrets"));
    };
    EXPECT_TRUE(SecretServiceKeychain::isAvailable(2000));
    EXPECT_FALSE(runs());
    EXPECT_EQ(Keychain::defaultBackend()->kind(), KeychainBackend::Kind::SecretService);
    SecretServiceKeychain store(10000);
    checkItemOperations(store);
    EXPECT_TRUE(runs());
    const uint pid = QDBusConnection::sessionBus()
                         .interface()
                         ->servicePid(QStringLiteral("org.freedesktop.secrets"))
                         .value();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

// A sign-in an earlier session kept in the private file (no keyring answered then) is found when
// a keyring answers later, and moves into it; a removal clears it wherever it is.
TEST_F(SecretServiceTest, WhatTheFileKeptIsCarriedIntoTheKeyring)
{
    FileKeychain file(Keychain::fallbackFilePath());
    ASSERT_EQ(file.add(kService, kAccount, "kept-in-the-file"), KeychainStatus::Success);
    const auto backend = Keychain::defaultBackend();
    ASSERT_EQ(backend->kind(), KeychainBackend::Kind::SecretService);
    const KeychainMatch found = backend->copyMatching(kService, kAccount);
    EXPECT_EQ(found.status, KeychainStatus::Success);
    EXPECT_EQ(found.data, QByteArray("kept-in-the-file"));
    EXPECT_EQ(file.copyMatching(kService, kAccount).status, KeychainStatus::ItemNotFound);
    SecretServiceKeychain keyring(5000);
    EXPECT_EQ(keyring.copyMatching(kService, kAccount).data, QByteArray("kept-in-the-file"));

    // Both hold one (a session without the keyring signed in again meanwhile): the keyring's
    // is read, and a removal leaves neither.
    ASSERT_EQ(file.add(kService, kAccount, "older"), KeychainStatus::Success);
    EXPECT_EQ(backend->copyMatching(kService, kAccount).data, QByteArray("kept-in-the-file"));
    EXPECT_EQ(backend->remove(kService, kAccount), KeychainStatus::Success);
    EXPECT_EQ(keyring.copyMatching(kService, kAccount).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(file.copyMatching(kService, kAccount).status, KeychainStatus::ItemNotFound);
    EXPECT_EQ(backend->remove(kService, kAccount), KeychainStatus::ItemNotFound);
}

TEST_F(SecretServiceTest, ItemOperationsAgainstARealService)
{
    SecretServiceKeychain store(5000);
    checkItemOperations(store);
    EXPECT_EQ(Keychain::defaultBackend()->kind(), KeychainBackend::Kind::SecretService);
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libsecret-1.so")));
}

namespace {

// The keyring's prompter, as the desktop provides it (the daemon asks it on the bus for the
// password): records that a prompt was asked for and refuses it, as a user who dismisses it.
class RefusingPrompter : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        asked.append(message.member());
        connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.Failed"), QStringLiteral("dismissed")));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    QStringList asked;
};

} // namespace

// A keyring left locked at log-in: reading the stored sign-in asks the keyring's own prompt
// (once: a refusal is not asked again by the next read), and a refused prompt answers that the
// keyring is locked, never that nothing is stored.
TEST_F(SecretServiceTest, ALockedKeyringIsUnlockedThroughItsOwnPromptOnce)
{
    {
        SecretServiceKeychain store(5000);
        ASSERT_EQ(store.add(kService, kAccount, "tok"), KeychainStatus::Success);
    }
    stopKeyring();
    startKeyring(false);
    if (IsSkipped())
        return;

    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("prompter"));
    RefusingPrompter prompter;
    ASSERT_TRUE(
        bus.registerVirtualObject(QStringLiteral("/"), &prompter, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));

    SecretServiceKeychain store(5000, 20000);
    auto read = [&store] {
        std::atomic<int> status{1};
        std::thread reader([&] { status = store.copyMatching(kService, kAccount).status; });
        // The prompter answers on this thread.
        qvtest::waitUntil([&] { return status != 1; }, 30000);
        reader.join();
        return int(status);
    };
    EXPECT_EQ(read(), KeychainStatus::InteractionNotAllowed);
    ASSERT_FALSE(prompter.asked.isEmpty());
    const auto asked = prompter.asked.size();
    EXPECT_EQ(read(), KeychainStatus::InteractionNotAllowed);
    EXPECT_EQ(prompter.asked.size(), asked);
    QDBusConnection::disconnectFromBus(QStringLiteral("prompter"));
}
