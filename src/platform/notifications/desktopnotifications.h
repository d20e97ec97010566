#pragma once

// Desktop notifications over the D-Bus session bus (org.freedesktop.Notifications): posting a
// notification with a title, an optional subtitle, a body, an optional sound and a default
// action, asking whether a notification service answers at all, and reporting a click on the
// default action together with the user information the notification was posted with.
//
// Every call is made on the main thread (the callers hop there); answers and clicks arrive on
// the main thread too.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace qv {

struct DesktopNotification
{
    QString title;
    QString subtitle; // shown as the first line of the body when not empty
    QString body;
    bool playSound = false;
    QString soundName; // empty or "Default": the desktop's default message sound
    QVariantMap userInfo; // handed back on a click
};

class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static DesktopNotifications &shared();

    DesktopNotifications();
    ~DesktopNotifications() override;

    // Asks the bus whether a notification service answers; the answer arrives on the main
    // thread. No session bus or no service means not allowed.
    void queryAllowed(std::function<void(bool allowed)> answer);
    // Posts the notification; the failure text reaches onFailure (main thread) when the service
    // refuses it. The returned id is 0 until the service answers.
    void post(const DesktopNotification &notification,
              std::function<void(const QString &error)> onFailure = {});

    // Called with the user information of a notification whose default action was invoked,
    // after which the notification is withdrawn. Dismissals call nothing.
    using ClickHandler = std::function<void(const QVariantMap &userInfo)>;
    void setClickHandler(ClickHandler handler);

    // Notifications posted and still waiting for a click or a dismissal.
    int pendingCount() const;

    // Tests: the bus to talk to, by address (empty: the session bus).
    void setBusAddressForTesting(const QString &address);

    // The sound hint of a notification: none without sound, the given name, or the desktop's
    // message sound for an empty name or "Default".
    static QString soundHint(const DesktopNotification &notification);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv
