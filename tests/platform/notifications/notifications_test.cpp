/*
 * Runs the desktop notification client against a fake service on a private D-Bus, and the toast
 * panel under a manually stepped clock. The fake records what Notify and CloseNotification
 * receive, and the tests emit its signals to play the user's clicks and dismissals. Calls and
 * signals cross the bus asynchronously, so a test waits for one step to arrive before it starts
 * the next. Where nothing should happen there is no event to wait for, and the test spins the
 * event loop for a fixed time instead.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// A stand-in for the desktop's notification service.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Posted
    {
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    // Ids follow from the position here: the notification at index 0 has id 1, the next one id 2.
    QList<Posted> posted;
    QList<uint> closed;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int timeout)
    {
        Q_UNUSED(app);
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(timeout);
        posted.append({summary, body, actions, hints});
        // Taken after the append, so the first id is 1; the notification protocol does not allow 0
        // as an id.
        return uint(posted.size());
    }
    QString GetServerInformation(QString &vendor, QString &version, QString &spec)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        spec = QStringLiteral("1.2");
        return QStringLiteral("fake");
    }
    void CloseNotification(uint id) { closed.append(id); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &action);
    void NotificationClosed(uint id, uint reason);
};

using qvtest::PrivateBus;

// Gives each test its own bus, fake and client. Members are destroyed in reverse order, so the
// client goes first and the bus it talks to goes last.
class NotificationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        service = QDBusConnection::connectToBus(bus.address, QStringLiteral("svc"));
        ASSERT_TRUE(service.isConnected());
        // The fake takes the well-known name of the real service, which is free because the bus is
        // private to the test.
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
        // Signals are exported along with the slots; without that, ActionInvoked and
        // NotificationClosed would be emitted locally and never reach the client.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                           QDBusConnection::ExportAllSlots
                                               | QDBusConnection::ExportAllSignals));
        notifications.setBusAddressForTesting(bus.address);
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("svc")); }

    PrivateBus bus;
    // QDBusConnection has no default constructor, so this names an unconnected one until SetUp
    // assigns the real connection.
    QDBusConnection service{QStringLiteral("none")};
    FakeNotificationService fake;
    qv::DesktopNotifications notifications;
};

TEST_F(NotificationsTest, PostsAndReportsOnlyTheDefaultActionOfOwnNotifications)
{
    bool allowed = false;
    bool answered = false;
    notifications.queryAllowed([&](bool a) {
        allowed = a;
        answered = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
    EXPECT_TRUE(allowed);

    QList<QVariantMap> clicks;
    notifications.setClickHandler([&](const QVariantMap &info) { clicks.append(info); });
    qv::DesktopNotification withTarget{QStringLiteral("Upload complete"),
                                       QStringLiteral("Sub"),
                                       QStringLiteral("Body"),
                                       true,
                                       QString(),
                                       {{QStringLiteral("url"), QStringLiteral("https://x.test")}}};
    notifications.post(withTarget);
    qv::DesktopNotification plain{QStringLiteral("Plain"), {}, QStringLiteral("B"), false, {}, {}};
    notifications.post(plain);
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.posted.size() == 2; }));
    EXPECT_EQ(fake.posted[0].summary, "Upload complete");
    // The second and third fields travel as one body text, joined by a newline.
    EXPECT_EQ(fake.posted[0].body, "Sub\nBody");
    EXPECT_EQ(fake.posted[0].actions, (QStringList{"default", "Open"}));
    EXPECT_EQ(fake.posted[0].hints.value("sound-name").toString(), "message-new-instant");
    EXPECT_TRUE(fake.posted[1].actions.isEmpty()); // nothing to click: no action
    EXPECT_TRUE(fake.posted[1].hints.value("suppress-sound").toBool());
    // Two posts leave one pending: only the notification with a target is kept for a later click.
    // The wait matters as well, since the id comes back in the reply to Notify, after the fake has
    // already recorded the call.
    ASSERT_TRUE(qvtest::waitUntil([&] { return notifications.pendingCount() == 1; }));

    // Sent before the genuine click, so it has been delivered by the time that one arrives; a
    // wrong match would show up in the clicks list.
    Q_EMIT fake.ActionInvoked(99, QStringLiteral("default")); // not ours
    Q_EMIT fake.ActionInvoked(1, QStringLiteral("default"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0].value("url").toString(), "https://x.test");
    // A click also makes the client close the notification on the service, using the id it was
    // given.
    ASSERT_TRUE(qvtest::waitUntil([&] { return fake.closed == QList<uint>{1}; }));
    Q_EMIT fake.ActionInvoked(1, QStringLiteral("default")); // handled once only
    qvtest::spin(100);
    EXPECT_EQ(clicks.size(), 1);
}

TEST_F(NotificationsTest, DismissalIsNoClick)
{
    int clicks = 0;
    notifications.setClickHandler([&](const QVariantMap &) { ++clicks; });
    notifications.post({QStringLiteral("T"),
                        {},
                        QStringLiteral("B"),
                        false,
                        {},
                        {{QStringLiteral("path"), QStringLiteral("/tmp/x")}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return notifications.pendingCount() == 1; }));
    // Reason 2 means dismissed by the user in the notification specification. The client must drop
    // its entry, so the late click on the same id finds no match.
    Q_EMIT fake.NotificationClosed(1, 2);
    ASSERT_TRUE(qvtest::waitUntil([&] { return notifications.pendingCount() == 0; }));
    Q_EMIT fake.ActionInvoked(1, QStringLiteral("default"));
    qvtest::spin(100);
    EXPECT_EQ(clicks, 0);
}

TEST(DesktopNotifications, NoServiceMeansNotAllowed)
{
    PrivateBus bus;
    qv::DesktopNotifications notifications;
    notifications.setBusAddressForTesting(
        bus.address.isEmpty() ? QStringLiteral("unix:path=/nonexistent") : bus.address);
    // Empty until the callback runs, which keeps "not answered yet" apart from the expected answer
    // of false.
    std::optional<bool> allowed;
    notifications.queryAllowed([&](bool a) { allowed = a; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return allowed.has_value(); }));
    EXPECT_FALSE(*allowed);
}

TEST(ToastPanel, PlacedAtTheTopCentreAndReplacedByTheNext)
{
    // Time now moves only through advance(), so the 2.5 s display time can be checked exactly. The
    // setting is global, hence the return to the real clock at the end.
    qv::DispatchClock::useManualClock();
    auto *first = qv::ToastPanel::show(QStringLiteral("Title"), QStringLiteral("Body text"));
    ASSERT_EQ(qv::ToastPanel::current(), first);
    EXPECT_EQ(first->width(), 320);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->y(), visible.y() + 24);
    // Centred within the available area: with a width of 1920 starting at 0, x is (1920 - 320) / 2
    // = 800.
    EXPECT_EQ(first->x(), visible.x() + (visible.width() - 320) / 2);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(first->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // The first panel was shown at 0 s and would hide at 2.5 s; the second is shown at 1 s and is
    // due at 3.5 s. The next step reaches 3 s, between the two, and the last one reaches 3.5 s.
    qv::DispatchClock::advance(1.0);
    auto *second = qv::ToastPanel::show(QStringLiteral("Second"), QStringLiteral("B"));
    EXPECT_EQ(qv::ToastPanel::current(), second);
    EXPECT_EQ(second->title(), "Second");
    qv::DispatchClock::advance(2.0); // the first panel's hide would be due now: nothing happens
    qvtest::spin(300);
    EXPECT_EQ(qv::ToastPanel::current(), second);
    EXPECT_TRUE(second->isVisible());
    qv::DispatchClock::advance(0.5); // 2.5 s after the second: it fades out
    ASSERT_TRUE(qvtest::waitUntil([] { return qv::ToastPanel::current() == nullptr; }));
    qv::DispatchClock::useRealClock();
}

} // namespace

#include "notifications_test.moc"
