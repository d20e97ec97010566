/*
 * Checks that any number of holders share one screen-saver inhibition, taken with the first
 * acquire and given back with the last release. The first test counts the calls that reach a fake
 * service on a private D-Bus, waiting for each expected call to arrive. The second shows that
 * acquire and release still balance when no service answers.
 */
#include "platform/power/displaysleepinhibitor.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// A stand-in for the desktop's screen-saver service.
class FakeScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::atomic<int> inhibits{0};
    std::atomic<int> uninhibits{0};
    std::atomic<uint> lastReleased{0};
    QString lastReason;

public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &reason)
    {
        Q_UNUSED(app);
        lastReason = reason;
        // The first cookie is 40 + 1 = 41, a value distinct from the call counts, so the test can
        // tell that the release passed back this very cookie.
        return 40 + uint(++inhibits);
    }
    void UnInhibit(uint cookie)
    {
        lastReleased = cookie;
        ++uninhibits;
    }
};

using qvtest::PrivateBus;

TEST(DisplaySleepInhibitor, ReferenceCountedAcrossHolders)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, QStringLiteral("svc"));
    ASSERT_TRUE(service.isConnected());
    FakeScreenSaver fake;
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &fake,
                                       QDBusConnection::ExportAllSlots));

    qv::DisplaySleepInhibitor inhibitor;
    inhibitor.setBusAddressForTesting(bus.address);
    const quint32 a = inhibitor.acquire(QStringLiteral("Uploading in progress"));
    const quint32 b = inhibitor.acquire(QStringLiteral("Uploading in progress"));
    // Both holders give the same reason but get separate ids, so each can release only its own
    // hold.
    EXPECT_NE(a, b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.inhibits == 1; }));
    EXPECT_EQ(fake.lastReason, "Uploading in progress");

    inhibitor.release(a);
    // Were this counted again, the count would drop to 0 and end the inhibition while b still
    // holds it.
    inhibitor.release(a); // not held any more: ignored
    qvtest::spin(200);
    EXPECT_EQ(fake.uninhibits, 0); // the other holder still runs
    EXPECT_EQ(inhibitor.referenceCount(), 1);

    inhibitor.release(b);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.uninhibits == 1; }));
    EXPECT_EQ(fake.lastReleased, 41u);
    EXPECT_EQ(inhibitor.referenceCount(), 0);
}

TEST(DisplaySleepInhibitor, AbsentServiceIsANoOp)
{
    PrivateBus bus;
    qv::DisplaySleepInhibitor inhibitor;
    // A bus without the service, or no bus at all.
    inhibitor.setBusAddressForTesting(
        bus.address.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : bus.address);
    const quint32 id = inhibitor.acquire(QStringLiteral("x"));
    inhibitor.flush();
    EXPECT_FALSE(inhibitor.isInhibited());
    // The id stays valid although nothing was inhibited, and releasing it must bring the count
    // back to zero.
    inhibitor.release(id);
    inhibitor.flush();
    EXPECT_EQ(inhibitor.referenceCount(), 0);
}

} // namespace

#include "power_test.moc"
