/*
 * Posts desktop notifications over D-Bus and routes a click on one back to the program. A post
 * sends Notify and, once the server replies with an id, keeps the notification's userInfo under
 * that id. The ActionInvoked signal looks the id up, hands the userInfo to the click handler and
 * asks for the notification to be closed, while NotificationClosed just drops the entry. The
 * constructor subscribes to both signals on the session bus; changing the bus address moves the
 * subscriptions and forgets the pending ids.
 */
#include "platform/notifications/desktopnotifications.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <atomic>
#include <map>

namespace qv {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
} // namespace

struct DesktopNotifications::Private
{
    // Empty selects the session bus; connectionName is then ignored, even if an earlier address
    // left one behind.
    QString busAddress;
    QString connectionName;
    ClickHandler clickHandler;
    // The userInfo by the id from the Notify reply; ids are the server's own, so they mean nothing
    // after a change of bus.
    std::map<uint, QVariantMap> pending;

    QDBusConnection bus() const
    {
        if (busAddress.isEmpty())
            return QDBusConnection::sessionBus();
        return QDBusConnection(connectionName);
    }
};

DesktopNotifications &DesktopNotifications::shared()
{
    static auto *instance = new DesktopNotifications;
    return *instance;
}

DesktopNotifications::DesktopNotifications()
    : d(std::make_unique<Private>())
{
    setBusAddressForTesting({});
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::setBusAddressForTesting(const QString &address)
{
    // Fetched before busAddress changes, since bus() picks the connection from it; afterwards the
    // old subscriptions could not be reached through it and might keep delivering.
    QDBusConnection old = d->bus();
    if (old.isConnected()) {
        old.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                       SLOT(onActionInvoked(uint, QString)));
        old.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                       SLOT(onNotificationClosed(uint, uint)));
    }
    d->busAddress = address;
    d->pending.clear();
    if (!address.isEmpty()) {
        // Connections are shared by name across the process: a fresh name for every address, or
        // an earlier (perhaps closed) connection would be handed back.
        static std::atomic<int> serial{0};
        d->connectionName = QStringLiteral("qv-notifications-%1").arg(++serial);
        QDBusConnection::connectToBus(address, d->connectionName);
    }
    QDBusConnection bus = d->bus();
    if (!bus.isConnected())
        return;
    // Signals from whichever process owns the name: the sender is matched by the interface.
    bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

QString DesktopNotifications::soundHint(const DesktopNotification &notification)
{
    if (!notification.playSound)
        return {};
    if (notification.soundName.isEmpty() || notification.soundName == QLatin1String("Default"))
        return QStringLiteral("message-new-instant");
    return notification.soundName;
}

void DesktopNotifications::queryAllowed(std::function<void(bool)> answer)
{
    QDBusConnection bus = d->bus();
    if (!bus.isConnected()) {
        DispatchQueue::main().async([answer] {
            if (answer)
                answer(false);
        });
        return;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("GetServerInformation"));
    // Any reply without an error counts as allowed; its content is not read. With no reply within
    // 3000 ms the call ends in an error and the answer is false.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [answer](QDBusPendingCallWatcher *w) {
                const bool ok = !w->isError();
                w->deleteLater();
                if (answer)
                    answer(ok);
            });
}

void DesktopNotifications::post(const DesktopNotification &notification,
                                std::function<void(const QString &)> onFailure)
{
    QDBusConnection bus = d->bus();
    if (!bus.isConnected()) {
        if (onFailure)
            onFailure(QStringLiteral("no session bus"));
        return;
    }
    QString body = notification.body;
    if (!notification.subtitle.isEmpty())
        body = notification.subtitle + QLatin1Char('\n') + body;
    QVariantMap hints;
    // An empty name means silence, which needs an explicit hint, since a server may otherwise play
    // a sound of its own.
    const QString sound = soundHint(notification);
    if (sound.isEmpty())
        hints.insert(QStringLiteral("suppress-sound"), true);
    else
        hints.insert(QStringLiteral("sound-name"), sound);
    QStringList actions;
    // Without userInfo there is nothing to hand to the click handler, so no action is offered and
    // the reply's id is not recorded.
    if (!notification.userInfo.isEmpty())
        actions << kDefaultAction << QStringLiteral("Open");
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The 0 asks for a new notification instead of replacing one, and -1 leaves the display time
    // to the server.
    call << QCoreApplication::applicationName() << uint(0) << QString() << notification.title
         << body << actions << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    const QVariantMap userInfo = notification.userInfo;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, userInfo, onFailure](QDBusPendingCallWatcher *w) {
                // A reply whose argument is not a uint also counts as an error here, so the id
                // stored below is one the server gave.
                QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) {
                    if (onFailure)
                        onFailure(reply.error().message());
                    return;
                }
                if (!userInfo.isEmpty())
                    d->pending[reply.value()] = userInfo;
            });
}

void DesktopNotifications::setClickHandler(ClickHandler handler)
{
    d->clickHandler = std::move(handler);
}

int DesktopNotifications::pendingCount() const
{
    return int(d->pending.size());
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    const auto it = d->pending.find(id);
    if (it == d->pending.end())
        return; // another program's notification, or one we no longer know
    // Copied and erased before the handler runs: erasing invalidates the iterator, and a handler
    // that changes the bus address would clear the map.
    const QVariantMap userInfo = it->second;
    d->pending.erase(it);
    if (action != kDefaultAction)
        return;
    if (d->clickHandler)
        d->clickHandler(userInfo);
    // Withdraw the clicked notification.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << id;
    d->bus().asyncCall(call);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    // Erasing an id that is not in the map does nothing, which covers a clicked notification whose
    // entry onActionInvoked already removed.
    d->pending.erase(id);
}

} // namespace qv
