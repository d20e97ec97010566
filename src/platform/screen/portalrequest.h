#pragma once

// One call to a desktop portal (org.freedesktop.portal.*) that answers through a Request
// object: the method returns the request's path at once, and the outcome comes later as the
// request's Response signal. The handle token is chosen here and the signal is watched before
// the call goes out, so an answer that comes back quickly is never missed.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

namespace qv {

class PortalRequest : public QObject
{
    Q_OBJECT

public:
    // The portal's answer codes.
    static constexpr uint success = 0;
    static constexpr uint cancelled = 1;
    static constexpr uint failed = 2;

    // (response code, results, error): `error` is set, and the code `failed`, when the call
    // itself failed (no portal, no such method, no answer in time).
    using Reply
        = std::function<void(uint response, const QVariantMap &results, const QString &error)>;

    // The bus the portals are asked on: the session bus unless replaced (tests).
    static QDBusConnection bus();
    static void setBusForTesting(const QDBusConnection &connection);

    // Calls `method` of the portal `interface` with `arguments` followed by `options` (the
    // a{sv} every request method ends with; "handle_token" is added). `reply` runs once, on the
    // thread that made the call (its event loop must run).
    static void call(const QString &interface, const QString &method, const QVariantList &arguments,
                     QVariantMap options, Reply reply, int timeoutMs = 120000);

    // A token for "handle_token" / "session_handle_token": unique within this process.
    static QString newToken();

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);

private:
    explicit PortalRequest(Reply reply);
    void finish(uint response, const QVariantMap &results, const QString &error);

    Reply m_reply;
    QString m_path;
    bool m_done = false;
};

// The portal service's name and object.
QString portalService();
QString portalObjectPath();

} // namespace qv
