/*
 * Calls a method of the desktop portal over D-Bus and hands its outcome to a callback at most
 * once. Each call() creates an unparented request object that listens for the portal's Response
 * signal before it sends the method call, since the method's own reply only names the request
 * while the result comes with the signal. A signal, an error reply, a timeout or a missing bus all
 * end in finish(), which unsubscribes, schedules the object's deletion and runs the callback.
 * Replies, signals and timers need a running event loop.
 */
#include "platform/screen/portalrequest.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <optional>

namespace qv {

namespace {

QMutex g_busMutex;
// Empty until setBusForTesting() fills it; from then on bus() returns it instead of the session
// bus.
std::optional<QDBusConnection> g_bus; // guarded by g_busMutex

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// The path the portal gives a request: the caller's unique name without its colon, dots as
// underscores, then the token.
QString requestPath(const QDBusConnection &bus, const QString &token)
{
    // For example, ":1.42" with token "quorvella1" gives ".../request/1_42/quorvella1". The name
    // exists only on a connected bus, so call() checks that first.
    QString sender = bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

} // namespace

QString portalService()
{
    return QStringLiteral("org.freedesktop.portal.Desktop");
}

QString portalObjectPath()
{
    return QStringLiteral("/org/freedesktop/portal/desktop");
}

QDBusConnection PortalRequest::bus()
{
    QMutexLocker lock(&g_busMutex);
    return g_bus ? *g_bus : QDBusConnection::sessionBus();
}

void PortalRequest::setBusForTesting(const QDBusConnection &connection)
{
    QMutexLocker lock(&g_busMutex);
    g_bus = connection;
}

QString PortalRequest::newToken()
{
    // Concurrent requests need distinct tokens, or they would share a path and receive each
    // other's responses.
    static std::atomic<int> counter{0};
    return QStringLiteral("quorvella%1").arg(++counter);
}

PortalRequest::PortalRequest(Reply reply)
    : m_reply(std::move(reply))
{ }

void PortalRequest::call(const QString &interface, const QString &method,
                         const QVariantList &arguments, QVariantMap options, Reply reply,
                         int timeoutMs)
{
    QDBusConnection connection = bus();
    auto *request = new PortalRequest(std::move(reply));
    if (!connection.isConnected()) {
        // Deferred to the event loop, so the callback does not run before call() has returned.
        QTimer::singleShot(0, request, [request] {
            request->finish(failed, {}, QStringLiteral("No session bus is running."));
        });
        return;
    }
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    request->m_path = requestPath(connection, token);
    // Subscribed before the call is sent: a response that came quickly would otherwise be lost.
    connection.connect(portalService(), request->m_path, requestInterface,
                       QStringLiteral("Response"), request, SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage message
        = QDBusMessage::createMethodCall(portalService(), portalObjectPath(), interface, method);
    // The options map, now holding the token, goes last, after the method's own arguments.
    QVariantList all = arguments;
    all.append(options);
    message.setArguments(all);
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(message), request);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, request,
                     [request, interface](QDBusPendingCallWatcher *w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusObjectPath> answer = *w;
                         if (answer.isError()) {
                             const QDBusError error = answer.error();
                             // These four errors mean the portal or this interface is absent; the
                             // text names the interface's last part, "Screenshot" for
                             // "org.freedesktop.portal.Screenshot".
                             const QString text = error.type() == QDBusError::ServiceUnknown
                                     || error.type() == QDBusError::UnknownInterface
                                     || error.type() == QDBusError::UnknownObject
                                     || error.type() == QDBusError::UnknownMethod
                                 ? QStringLiteral("The desktop offers no %1 portal.")
                                       .arg(interface.section(QLatin1Char('.'), -1))
                                 : error.message();
                             request->finish(failed, {}, text);
                             return;
                         }
                         // Older portals choose the path themselves; follow theirs.
                         const QString path = answer.value().path();
                         if (!path.isEmpty() && path != request->m_path) {
                             QDBusConnection c = bus();
                             c.disconnect(portalService(), request->m_path, requestInterface,
                                          QStringLiteral("Response"), request,
                                          SLOT(onResponse(uint, QVariantMap)));
                             // Kept in step with the subscription, because finish() disconnects by
                             // this path.
                             request->m_path = path;
                             c.connect(portalService(), path, requestInterface,
                                       QStringLiteral("Response"), request,
                                       SLOT(onResponse(uint, QVariantMap)));
                         }
                     });
    // Bound to the request, so it lapses once the object is deleted. The limit covers the whole
    // wait, including the time a user spends in a portal dialog.
    QTimer::singleShot(timeoutMs, request, [request] {
        request->finish(failed, {}, QStringLiteral("The desktop portal did not answer in time."));
    });
}

void PortalRequest::onResponse(uint response, const QVariantMap &results)
{
    finish(response, results, {});
}

void PortalRequest::finish(uint response, const QVariantMap &results, const QString &error)
{
    // Deletion is deferred, so a timeout or signal can still arrive after the first outcome; it is
    // dropped here.
    if (m_done)
        return;
    m_done = true;
    bus().disconnect(portalService(), m_path, requestInterface, QStringLiteral("Response"), this,
                     SLOT(onResponse(uint, QVariantMap)));
    // Moved into a local so the callback no longer depends on the object, which is not touched
    // after this.
    const Reply reply = std::move(m_reply);
    deleteLater();
    if (reply)
        reply(response, results, error);
}

} // namespace qv
