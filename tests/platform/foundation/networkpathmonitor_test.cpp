#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/networkpathmonitor.h"
#include "testsupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>

using Status = qv::NetworkPathMonitor::Status;

namespace {

// A stand-in for NetworkManager's overall state on a private bus: the property "State" and the
// signal StateChanged.
class FakeNetworkManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
public:
    explicit FakeNetworkManager(uint state)
        : m_state(state)
    { }
    uint state() const { return m_state; }
    void change(uint state)
    {
        m_state = state;
        Q_EMIT StateChanged(state);
    }
Q_SIGNALS:
    void StateChanged(uint state);

private:
    uint m_state;
};

// A private bus standing in for the system bus, for one test.
class NetworkPathMonitorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (dbus.isEmpty())
            GTEST_SKIP() << "no dbus-daemon on this machine";
        const QString folder = qvtest::testHome() + QStringLiteral("/bus");
        QDir().mkpath(folder);
        m_address = QStringLiteral("unix:path=") + folder + QStringLiteral("/system");
        m_bus.start(dbus,
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nopidfile"), QStringLiteral("--address=") + m_address});
        if (!m_bus.waitForStarted(5000)
            || !qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/system"); }, 5000))
            GTEST_SKIP() << "the private bus did not start";
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    }

    void TearDown() override
    {
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            m_bus.waitForFinished(3000);
        }
    }

    // NetworkManager on the bus, on a connection of its own.
    bool publish(FakeNetworkManager &manager)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-nm"));
        return bus.registerObject(QStringLiteral("/org/freedesktop/NetworkManager"), &manager,
                                  QDBusConnection::ExportAllProperties
                                      | QDBusConnection::ExportAllSignals)
            && bus.registerService(QStringLiteral("org.freedesktop.NetworkManager"));
    }

    // The statuses the system monitor has delivered so far.
    QList<Status> delivered()
    {
        std::lock_guard lock(m_mutex);
        return m_statuses;
    }

    std::shared_ptr<qv::NetworkPathMonitor> startMonitor()
    {
        auto monitor = qv::NetworkPathMonitor::createSystemMonitor();
        monitor->start(qv::DispatchQueue::serial(QStringLiteral("test.path")),
                       [this](Status status) {
                           std::lock_guard lock(m_mutex);
                           m_statuses.append(status);
                       });
        return monitor;
    }

    QProcess m_bus;
    QString m_address;
    std::mutex m_mutex;
    QList<Status> m_statuses;
};

// NetworkManager's state and its changes reach the handler: disconnected is the one state
// without a path. No network-information plug-in of Qt is loaded for it.
TEST_F(NetworkPathMonitorTest, FollowsNetworkManagersState)
{
    FakeNetworkManager manager(70); // connected, global
    ASSERT_TRUE(publish(manager));
    const auto monitor = startMonitor();
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivered() == QList{Status::Satisfied}; }));
    manager.change(20); // disconnected
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return delivered() == QList{Status::Satisfied, Status::Unsatisfied};
    }));
    manager.change(40); // connecting: not known to be gone
    manager.change(70);
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivered().size() == 4; }));
    EXPECT_EQ(delivered().mid(2), (QList{Status::Satisfied, Status::Satisfied}));
    // Nothing after a cancel.
    monitor->cancel();
    qvtest::spin(50);
    manager.change(20);
    qvtest::spin(200);
    EXPECT_EQ(delivered().size(), 4);
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libqnetworkmanager")));
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libqglib")));
}

// Without NetworkManager on the bus the path counts as satisfied, said once; a NetworkManager
// that starts later is followed from its first change on.
TEST_F(NetworkPathMonitorTest, WithoutNetworkManagerThePathIsSatisfiedUntilOneStarts)
{
    const auto monitor = startMonitor();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delivered().isEmpty(); }));
    qvtest::spin(200);
    EXPECT_EQ(delivered(), QList{Status::Satisfied});

    FakeNetworkManager manager(70);
    ASSERT_TRUE(publish(manager));
    manager.change(20); // disconnected
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return delivered() == QList{Status::Satisfied, Status::Unsatisfied};
    }));
}

} // namespace

#include "networkpathmonitor_test.moc"
