/*
 * Keeps one Socket.IO connection to the real-time server open for as long as the app wants it, and
 * turns its events into app callbacks. Public calls become steps on one serial queue, where the
 * private state is changed without a lock; only the callbacks sit behind a mutex, since they can
 * be set and read from other threads. A connection is opened, must be authenticated by a server
 * event, and only then carries outgoing events; those sent earlier can wait in a bounded queue.
 * Failures tear the connection down and schedule a retry after a random delay under a growing
 * ceiling, while sleep and network loss suspend retries until wake or recovery. Each connection
 * has an id, and handlers or timers holding an old id do nothing.
 */
#include "web/socket/qvsockethelper.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/networkpathmonitor.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/sleepwakemonitor.h"
#include "platform/socketio/socketioclient.h"
#include "web/endpoints.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

namespace {

void logSocket(const QString &message, LogType type = LogType::General)
{
    Logger::log(QStringLiteral("[Socket] ") + message, type);
}

// Replaces the item with an empty one after cancelling it, so the handle reads as unscheduled and
// can be assigned again.
void cancelWork(qv::DispatchWorkItem &work)
{
    work.cancel();
    work = qv::DispatchWorkItem();
}

// Does not ask whether the item has already run. A delayed step therefore has to empty its own
// handle when it runs, or a finished item would still look pending here.
bool isScheduled(const qv::DispatchWorkItem &work)
{
    return work.isValid() && !work.isCancelled();
}

// Looks at the stored type rather than at what QVariant could convert to, so an invalid value or a
// plain string is not taken for a dictionary.
bool isDictionary(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantMap || type == QMetaType::QVariantHash
        || type == QMetaType::QJsonObject;
}

// Other types give an empty map, so a lookup in the result yields an invalid QVariant and callers
// need no separate error path.
QVariantMap toDictionary(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return value.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    default:
        return {};
    }
}

bool isList(const QVariant &value)
{
    const int type = value.typeId();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList
        || type == QMetaType::QJsonArray;
}

// A lone dictionary becomes a list of one item, and unsupported types become an empty list, which
// filterUpdatedItems() reports as nothing to deliver.
QVariantList itemsAsList(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return value.toList();
    case QMetaType::QStringList: {
        QVariantList list;
        for (const auto &s : value.toStringList())
            list.append(s);
        return list;
    }
    case QMetaType::QJsonArray:
        return value.toJsonArray().toVariantList();
    default:
        return isDictionary(value) ? QVariantList{value} : QVariantList{};
    }
}

// Strict on purpose of type: a number is not text here, although QVariant could convert it to a
// string.
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// Credentials may travel only over TLS, or to this machine.
bool mayCarryCredentials(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return true;
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Held by shared_ptr so that queued steps, timers and socket handlers can keep weak references and
// turn into no-ops once the helper is gone.
struct QVSocketHelper::Private : std::enable_shared_from_this<Private>
{
    struct Connection
    {
        int id = 0;
        std::unique_ptr<qv::SocketIOManager> manager;
        // The credentials this connection was opened with. The stored token may change while the
        // server is deciding, and a refusal has to be tied to what was actually sent.
        QString credentialKey;
    };
    struct PendingEvent
    {
        QString name;
        QVariantList data;
        // Time of the sendSocketEvent() call on the DispatchClock scale; flushPendingEvents()
        // measures the event's age from it.
        double createdAt = 0;
    };

    Options options;
    // Serial, so steps never overlap. Except for the callbacks, the mutable state below must be
    // touched only from this queue.
    qv::DispatchQueuePtr queue
        = qv::DispatchQueue::serial(QStringLiteral("com.quorvella.socketioQueue"));

    // Set from the moment an attempt starts until tearDown(), so a non-null value does not mean
    // that the socket is connected or authenticated.
    std::unique_ptr<Connection> connection;
    // Only ever incremented, so a late handler from an earlier connection cannot match the current
    // id.
    int lastConnectionId = 0;
    bool wantsConnection = false;
    // Set by stop() and giveUp(), and makes enqueueOrEmit() drop events. It is not the opposite of
    // wantsConnection: both start false, so events sent before the first connect() are held.
    bool offlineRequested = false;
    bool isSleeping = false;
    std::optional<double> lastWakeAt;
    // Starts true so that a connection can be tried before the path monitor has reported anything.
    bool networkAvailable = true;
    bool isAuthenticated = false;
    int retryAttempt = 0;
    int authFailuresWithoutReason = 0;
    // Counts auth_unavailable answers and missing answers alike; enough of them raise the backoff
    // cap.
    int consecutiveAuthUnavailable = 0;
    // Set when an authenticated connection drops; the next delays then grow from a base of 10
    // seconds instead of 2.
    bool wideBackoff = false;
    // Key of the credentials refused as invalid_token. requestConnection() does nothing while the
    // current key equals it.
    std::optional<QString> rejectedCredentialKey;
    qv::DispatchWorkItem stableWork;
    qv::DispatchWorkItem reconnectWork;
    qv::DispatchWorkItem authTimeoutWork;
    qv::DispatchWorkItem networkLossWork;
    // Oldest first; the oldest are discarded when the queue is full.
    std::deque<PendingEvent> pendingEvents;
    std::shared_ptr<qv::NetworkPathMonitor> pathMonitor;
    double lastCeiling = 0;
    double lastDelay = 0;
    bool shutDown = false;

    qv::NotificationCenter::Token sleepToken = 0;
    qv::NotificationCenter::Token wakeToken = 0;

    // Guards only the five callbacks. The getters return copies, so a callback runs with the mutex
    // released and may itself replace callbacks without deadlocking.
    mutable std::mutex callbackMutex;
    AuthenticatedCallback authenticatedCallback;
    ItemsCallback itemsUpdatedCallback;
    DictionaryCallback userUpdateCallback;
    DictionaryCallback receivedNotificationCallback;
    DictionaryCallback previewUpdateCallback;

    // Runs a step on the socket queue while the helper exists.
    void onQueue(std::function<void(Private &)> step)
    {
        std::weak_ptr<Private> weak = weak_from_this();
        queue->async([weak, step = std::move(step)] {
            // The flag is tested when the step runs, not when it is queued, so steps already
            // waiting behind shutdown() do nothing.
            if (auto self = weak.lock(); self && !self->shutDown)
                step(*self);
        });
    }

    // Delayed counterpart of onQueue(). The returned item is the only handle for cancelling the
    // step, so callers store it.
    qv::DispatchWorkItem after(double seconds, std::function<void(Private &)> step)
    {
        std::weak_ptr<Private> weak = weak_from_this();
        return queue->asyncAfter(seconds, [weak, step = std::move(step)] {
            if (auto self = weak.lock(); self && !self->shutDown)
                step(*self);
        });
    }

    // False for every id once tearDown() has cleared the connection, not just when a newer one has
    // replaced it.
    bool isCurrent(int id) const { return connection && connection->id == id; }
    bool socketConnected() const
    {
        return connection && connection->manager->defaultSocket().isConnected();
    }

    // ---- Set-up ----------------------------------------------------------------------------

    void setUp()
    {
        std::weak_ptr<Private> weak = weak_from_this();
        auto &center = qv::NotificationCenter::defaultCenter();
        // The observers hop to the socket queue instead of changing state on whatever thread posts
        // the notification.
        sleepToken
            = center.addObserver(qv::kWillSleepNotification, [weak](const qv::Notification &) {
                  if (auto self = weak.lock())
                      self->onQueue([](Private &p) { p.handleWillSleep(); });
              });
        wakeToken = center.addObserver(qv::kDidWakeNotification, [weak](const qv::Notification &) {
            if (auto self = weak.lock())
                self->onQueue([](Private &p) { p.handleDidWake(); });
        });
        if (options.watchSystemSleep)
            qv::SleepWakeMonitor::startSystemMonitor();
        pathMonitor = options.pathMonitor ? options.pathMonitor
                                          : qv::NetworkPathMonitor::createSystemMonitor();
        // The monitor is given the socket queue, so its callback calls handlePathUpdate()
        // directly, without another hop.
        pathMonitor->start(queue, [weak](qv::NetworkPathMonitor::Status status) {
            if (auto self = weak.lock(); self && !self->shutDown)
                self->handlePathUpdate(status);
        });
    }

    // Runs on the socket queue, after setUp(), because the constructor queued that first; the
    // tokens and the monitor are therefore in place. The flag is set last and stops later steps
    // and handlers.
    void shutdown()
    {
        auto &center = qv::NotificationCenter::defaultCenter();
        center.removeObserver(sleepToken);
        center.removeObserver(wakeToken);
        if (pathMonitor)
            pathMonitor->cancel();
        cancelWork(reconnectWork);
        cancelWork(networkLossWork);
        tearDown();
        shutDown = true;
    }

    // ---- Connection ------------------------------------------------------------------------

    QString currentCredentialKey() const
    {
        return credentialKey(DataHelper::accessToken(), DataHelper::workspaceId());
    }

    // Leaves rejectedCredentialKey alone: a fresh backoff does not make refused credentials
    // acceptable.
    void resetCounters()
    {
        retryAttempt = 0;
        authFailuresWithoutReason = 0;
        consecutiveAuthUnavailable = 0;
        wideBackoff = false;
    }

    // Safe to repeat: while a connection is already wanted, another call keeps the counters, so
    // frequent connect() calls cannot shorten the backoff.
    void requestConnection()
    {
        const bool wasWanted = wantsConnection;
        // Returns before any flag changes, so offlineRequested stays set and events are still
        // dropped. A new token or workspace gives a different key and passes; restart() clears the
        // block outright.
        if (rejectedCredentialKey && *rejectedCredentialKey == currentCredentialKey()) {
            logSocket(QStringLiteral("Not connecting: the server rejected these credentials"));
            return;
        }
        rejectedCredentialKey.reset();
        wantsConnection = true;
        offlineRequested = false;
        if (!wasWanted)
            resetCounters();
        // An open attempt or a pending retry will already serve this request.
        if (isScheduled(reconnectWork) || connection)
            return;
        // Soon after a wake the request goes through the random delay instead of connecting at
        // once.
        if (lastWakeAt && qv::DispatchClock::now() - *lastWakeAt < kWakeGuard)
            scheduleReconnect();
        else
            setUpConnection();
    }

    // The single place where a connection is created. It may be called at any time, since it
    // checks the conditions itself.
    void setUpConnection()
    {
        // When asleep or offline it just returns and leaves wantsConnection set; handleDidWake()
        // or handlePathUpdate() starts the next attempt.
        if (!wantsConnection || isSleeping || !networkAvailable || connection)
            return;
        // A reconnect that comes due while the program exits runs on a worker thread after Qt's
        // network globals (the default TLS settings a new socket reads) may already be gone.
        if (QCoreApplication::instance() == nullptr || QCoreApplication::closingDown())
            return;
        const std::optional<QString> token = DataHelper::accessToken();
        // Without a token a retry could not succeed, so the wish is dropped and a new connect() or
        // reconnect() is needed.
        if (!token || token->isEmpty()) {
            wantsConnection = false;
            return;
        }
        // A configured socketURL replaces the address derived from the site origin.
        const QString origin
            = options.socketURL.isEmpty() ? realtimeURL(::siteOrigin()) : options.socketURL;
        const QUrl url(origin);
        if (origin.isEmpty() || !url.isValid() || url.host().isEmpty()) {
            logSocket(QStringLiteral("No real-time address: the site origin is not set"),
                      LogType::Error);
            wantsConnection = false;
            return;
        }
        // Must come before the headers are built and the manager is created, because the token
        // travels in the connection's headers.
        if (!mayCarryCredentials(url)) {
            logSocket(QStringLiteral("Refusing to send credentials to ") + url.host()
                          + QStringLiteral(" without TLS"),
                      LogType::Error);
            wantsConnection = false;
            return;
        }

        const int id = ++lastConnectionId;
        const std::optional<QString> workspace = DataHelper::workspaceId();
        qv::SocketIOOptions socketOptions;
        socketOptions.extraHeaders = makeHeaders(token, workspace);
        // The handlers below change state without hopping, so they have to run on the socket
        // queue.
        socketOptions.handleQueue = queue;

        auto c = std::make_unique<Connection>();
        c->id = id;
        c->manager = std::make_unique<qv::SocketIOManager>(url, socketOptions);
        c->credentialKey = credentialKey(token, workspace);
        // Stored before handlers are registered and connect() is called, because the guarded
        // handlers and the timeout compare their id with this connection and would otherwise
        // ignore its events.
        connection = std::move(c);
        logSocket(QStringLiteral("Connecting to %1 (connection %2)").arg(url.host()).arg(id));

        auto &socket = connection->manager->defaultSocket();
        registerHandlers(socket, id);
        std::weak_ptr<Private> weak = weak_from_this();
        socket.connect(kConnectTimeout, [weak, id] {
            if (auto self = weak.lock(); self && !self->shutDown && self->isCurrent(id))
                self->handleConnectTimeout(id);
        });
    }

    // Wraps a handler so that it runs only while its connection is the current one.
    qv::SocketIOClient::Handler guarded(int id,
                                        std::function<void(Private &, const QVariantList &)> body)
    {
        std::weak_ptr<Private> weak = weak_from_this();
        return [weak, id, body = std::move(body)](const QVariantList &data) {
            // The strong reference keeps the state alive until the body returns, even if the
            // helper is destroyed meanwhile.
            auto self = weak.lock();
            if (!self || self->shutDown || !self->isCurrent(id))
                return;
            body(*self, data);
        };
    }

    void registerHandlers(qv::SocketIOClient &socket, int id)
    {
        socket.on(qv::SocketClientEvent::Connect,
                  guarded(id, [id](Private &p, const QVariantList &) { p.handleConnected(id); }));
        socket.on(qv::SocketClientEvent::Disconnect,
                  guarded(id, [id](Private &p, const QVariantList &data) {
                      const QString reason = !data.isEmpty() && isText(data.first())
                          ? data.first().toString()
                          : QString();
                      p.handleDisconnected(id, reason);
                  }));
        socket.on(qv::SocketClientEvent::Error,
                  guarded(id, [id](Private &p, const QVariantList &data) {
                      p.handleSocketError(id, data);
                  }));
        socket.on(QStringLiteral("authentication"),
                  guarded(id, [](Private &p, const QVariantList &data) {
                      p.handleAuthentication(data.isEmpty() ? QVariant() : data.first());
                  }));
        socket.on(
            QStringLiteral("items_updated"),
            guarded(id, [](Private &p, const QVariantList &data) { p.handleItemsUpdated(data); }));
        socket.on(QStringLiteral("user_update"),
                  guarded(id, [](Private &p, const QVariantList &data) {
                      // The callback is fetched for each event, so one set after connecting is
                      // used without a reconnect.
                      p.handleDictionaryEvent(data, p.userUpdate());
                  }));
        socket.on(QStringLiteral("notification"),
                  guarded(id, [](Private &p, const QVariantList &data) {
                      p.handleDictionaryEvent(data, p.receivedNotification());
                  }));
        socket.on(QStringLiteral("previews_updated"),
                  guarded(id, [](Private &p, const QVariantList &data) {
                      p.handleDictionaryEvent(data, p.previewUpdate());
                  }));
    }

    // A connected socket is not yet usable. The server must still send its authentication event
    // within kAuthenticationWait, and until then canEmit() is false.
    void handleConnected(int id)
    {
        logSocket(QStringLiteral("Connected (connection %1)").arg(id));
        isAuthenticated = false;
        cancelWork(authTimeoutWork);
        authTimeoutWork
            = after(kAuthenticationWait, [id](Private &p) { p.handleAuthenticationTimeout(id); });
    }

    void handleAuthenticationTimeout(int id)
    {
        if (!isCurrent(id))
            return;
        authTimeoutWork = qv::DispatchWorkItem();
        if (isAuthenticated)
            return;
        logSocket(QStringLiteral("No authentication answer"));
        // Silence is counted like an auth_unavailable answer, so a server that keeps accepting
        // sockets without answering also leads to the wider cap.
        ++consecutiveAuthUnavailable;
        tearDown();
        scheduleReconnect();
    }

    // Success starts the stability timer and releases held events. Any other answer ends the
    // connection, and the reason decides between giving up at once, retrying, or giving up after
    // repeated unexplained failures.
    void handleAuthentication(const QVariant &value)
    {
        cancelWork(authTimeoutWork);
        const QVariantMap answer = toDictionary(value);
        const QVariant authenticatedValue = answer.value(QStringLiteral("authenticated"));
        // Only a real boolean true counts. A number 1 or the text "true" falls through to the
        // failure path, as does an answer that is not a dictionary.
        if (authenticatedValue.typeId() == QMetaType::Bool && authenticatedValue.toBool()) {
            logSocket(QStringLiteral("Authenticated"));
            isAuthenticated = true;
            if (connection)
                scheduleStableReset(connection->id);
            // Held events go out before the app is told of the success, so they precede anything
            // it sends in response.
            flushPendingEvents();
            if (auto callback = authenticated())
                callback(true);
            return;
        }
        // Copied now because tearDown() destroys the connection that holds the key.
        std::optional<QString> rememberedKey;
        if (connection)
            rememberedKey = connection->credentialKey;
        tearDown();
        const QVariant reason = answer.value(QStringLiteral("reason"));
        const QString reasonText = isText(reason) ? reason.toString() : QString();
        // Retrying the same refused token is pointless, so its key is remembered and no retry is
        // scheduled.
        if (reasonText == QLatin1String("invalid_token")) {
            logSocket(QStringLiteral("Authentication refused: invalid_token"), LogType::Error);
            rejectedCredentialKey = rememberedKey;
            giveUp();
        } else if (reasonText == QLatin1String("auth_unavailable")) {
            logSocket(QStringLiteral("Authentication unavailable"));
            ++consecutiveAuthUnavailable;
            scheduleReconnect();
        } else {
            ++authFailuresWithoutReason;
            logSocket(QStringLiteral("Authentication failed without a known reason (%1)")
                          .arg(authFailuresWithoutReason),
                      LogType::Error);
            if (authFailuresWithoutReason >= kGiveUpAfterUnexplainedFailures)
                giveUp();
            else
                scheduleReconnect();
        }
    }

    // The counters are cleared only after the connection has stayed authenticated for
    // kStableAfter. Clearing them on success would let a connection that authenticates and drops
    // repeatedly retry at the shortest delay each time.
    void scheduleStableReset(int id)
    {
        cancelWork(stableWork);
        if (!connection)
            return;
        stableWork = after(kStableAfter, [id](Private &p) {
            if (!p.isCurrent(id))
                return;
            p.stableWork = qv::DispatchWorkItem();
            if (p.isAuthenticated)
                p.resetCounters();
        });
    }

    void handleDisconnected(int id, const QString &reason)
    {
        logSocket(QStringLiteral("Disconnected (connection %1): %2").arg(id).arg(reason));
        // Must be read before tearDown(), which resets isAuthenticated.
        if (isAuthenticated)
            wideBackoff = true;
        tearDown();
        scheduleReconnect();
    }

    void handleSocketError(int id, const QVariantList &data)
    {
        // An error on a socket that is still connected does not end the connection; only a failed
        // attempt is torn down and retried.
        if (socketConnected())
            return;
        QString detail;
        if (!data.isEmpty())
            detail
                = isText(data.first()) ? data.first().toString() : QStringLiteral("server error");
        logSocket(QStringLiteral("Connection %1 failed: %2").arg(id).arg(detail));
        tearDown();
        scheduleReconnect();
    }

    void handleConnectTimeout(int id)
    {
        logSocket(QStringLiteral("Connection %1 timed out").arg(id));
        tearDown();
        scheduleReconnect();
    }

    // Ends the connection but leaves wantsConnection, the counters and reconnectWork as they are,
    // so each caller decides what follows. Retrying callers must call it first, since
    // setUpConnection() refuses while a connection exists. Calling it with no connection is
    // harmless.
    void tearDown()
    {
        cancelWork(authTimeoutWork);
        cancelWork(stableWork);
        isAuthenticated = false;
        if (!connection)
            return;
        // Moved out before disconnecting, so isCurrent() is already false. Together with removing
        // the handlers, this keeps our own disconnect from being handled as a lost connection and
        // scheduling a retry.
        std::unique_ptr<Connection> old = std::move(connection);
        connection.reset();
        old->manager->defaultSocket().removeAllHandlers();
        old->manager->disconnect();
        old.reset();
    }

    // Does nothing if a retry is already pending, so several failures in a row neither stack
    // timers nor advance retryAttempt more than once.
    void scheduleReconnect()
    {
        if (!wantsConnection || isSleeping || !networkAvailable || isScheduled(reconnectWork))
            return;
        const double ceiling
            = backoffCeiling(retryAttempt, wideBackoff, consecutiveAuthUnavailable);
        double delay = 0;
        if (options.randomDelay) {
            delay = options.randomDelay(ceiling);
        } else {
            // Picks a whole millisecond from zero up to and including the ceiling; bounded()
            // excludes its argument, hence the added 1. A ceiling of 4 s gives 0 to 4000 ms.
            // Spreading the delays keeps many clients from returning together after an outage.
            const auto ms = static_cast<quint64>(std::llround(ceiling * 1000.0));
            delay = static_cast<double>(QRandomGenerator::global()->bounded(ms + 1)) / 1000.0;
        }
        // An injected randomDelay may return a value outside the range.
        delay = std::clamp(delay, 0.0, ceiling);
        // Raised after the ceiling was computed, so the first retry uses attempt 0.
        retryAttempt = std::min(retryAttempt + 1, kMaxRetryAttempt);
        lastCeiling = ceiling;
        lastDelay = delay;
        logSocket(QStringLiteral("Reconnecting in %1 s").arg(delay, 0, 'f', 1));
        reconnectWork = after(delay, [](Private &p) {
            // Emptied first: if the new attempt fails, scheduleReconnect() would otherwise see
            // this finished item as pending and never retry.
            p.reconnectWork = qv::DispatchWorkItem();
            p.setUpConnection();
        });
    }

    // Expects the connection to be torn down already, as handleAuthentication() does. Held events
    // are discarded, and the app is told through callback(false).
    void giveUp()
    {
        logSocket(QStringLiteral("Giving up the real-time connection"), LogType::Error);
        wantsConnection = false;
        offlineRequested = true;
        cancelWork(reconnectWork);
        pendingEvents.clear();
        if (auto callback = authenticated())
            callback(false);
    }

    // Used for a deliberate stop; unlike giveUp() it does not invoke the authenticated callback.
    void stop()
    {
        wantsConnection = false;
        offlineRequested = true;
        cancelWork(reconnectWork);
        tearDown();
        pendingEvents.clear();
    }

    // Starts over with clean counters and forgets a rejected key, so even refused credentials are
    // tried again. It connects without the backoff delay or the wake guard, though sleep and
    // network loss still block it.
    void restart()
    {
        cancelWork(reconnectWork);
        tearDown();
        resetCounters();
        rejectedCredentialKey.reset();
        wantsConnection = true;
        offlineRequested = false;
        setUpConnection();
    }

    void handleWillSleep()
    {
        // wantsConnection is kept, and that is what lets handleDidWake() resume. While this flag
        // is set, scheduleReconnect() and setUpConnection() refuse.
        isSleeping = true;
        cancelWork(reconnectWork);
        tearDown();
    }

    void handleDidWake()
    {
        isSleeping = false;
        lastWakeAt = qv::DispatchClock::now();
        // The delay starts small again, with a ceiling of 2 seconds. The authentication counters
        // survive, since sleep says nothing about the server or the credentials.
        retryAttempt = 0;
        wideBackoff = false;
        scheduleReconnect();
    }

    // A loss counts only once it has lasted for kNetworkLossConfirmation. If the path recovers
    // sooner, the timer is cancelled and the connection is left untouched.
    void handlePathUpdate(qv::NetworkPathMonitor::Status status)
    {
        if (status == qv::NetworkPathMonitor::Status::Satisfied) {
            cancelWork(networkLossWork);
            if (!networkAvailable) {
                networkAvailable = true;
                if (!connection) {
                    cancelWork(reconnectWork);
                    retryAttempt = 0;
                    wideBackoff = false;
                    scheduleReconnect();
                }
            }
            return;
        }
        // Further reports of a bad path do not restart the timer, so a flood of them cannot
        // postpone the confirmation.
        if (networkAvailable && !isScheduled(networkLossWork))
            networkLossWork
                = after(kNetworkLossConfirmation, [](Private &p) { p.handleNetworkLoss(); });
    }

    void handleNetworkLoss()
    {
        networkLossWork = qv::DispatchWorkItem();
        logSocket(QStringLiteral("Network lost"));
        // Set before teardown and without scheduling a retry: the next Satisfied report does that.
        networkAvailable = false;
        cancelWork(reconnectWork);
        tearDown();
    }

    // ---- Events ------------------------------------------------------------------------------

    void handleItemsUpdated(const QVariantList &data)
    {
        // One argument that is not a list rejects the whole event, yet only the first argument is
        // delivered. The emptiness test is needed because all_of is true for an empty range and
        // first() needs an element.
        if (data.isEmpty() || !std::all_of(data.begin(), data.end(), isList))
            return;
        const auto items = filterUpdatedItems(data.first());
        if (!items)
            return;
        if (auto callback = itemsUpdated())
            callback(*items);
    }

    // Same rule as for item lists: each argument must be a dictionary, and only the first is
    // passed on. An unset callback is skipped.
    void handleDictionaryEvent(const QVariantList &data, const DictionaryCallback &callback)
    {
        if (data.isEmpty() || !std::all_of(data.begin(), data.end(), isDictionary))
            return;
        if (callback)
            callback(toDictionary(data.first()));
    }

    // Both tests are needed: a socket may be connected but not yet authenticated, and may have
    // dropped before the flag was cleared. A true result also means that connection is not null.
    bool canEmit() const { return isAuthenticated && socketConnected(); }

    void joinRoom(const QVariantMap &payload)
    {
        // Joins are not held like events. One requested before authentication is lost, so callers
        // should join after the authenticated callback reports true.
        if (!canEmit())
            return;
        connection->manager->defaultSocket().emitWithAck(
            QStringLiteral("join"), {payload}, kJoinAckTimeout, [](const QVariantList &) {});
    }

    void emitEvent(const QString &name, const QVariantList &data, qv::SocketIOClient &socket)
    {
        // Wraps the list so that it travels as one array argument: data [a, b] arrives as a single
        // argument holding a and b, not as two. The acknowledgement is ignored, so an unanswered
        // event is not sent again.
        socket.emitWithAck(name, {QVariant(data)}, kEventAckTimeout, [](const QVariantList &) {});
    }

    // Emits at once when possible. Otherwise the event is held, unless the app went offline
    // deliberately or there is no token.
    void enqueueOrEmit(const QString &name, const QVariantList &data, double createdAt)
    {
        if (canEmit()) {
            emitEvent(name, data, connection->manager->defaultSocket());
            return;
        }
        if (offlineRequested)
            return;
        const std::optional<QString> token = DataHelper::accessToken();
        if (!token || token->isEmpty())
            return;
        // Makes room before adding, so the queue never exceeds kPendingMaxCount and the newest
        // events win.
        while (pendingEvents.size() >= static_cast<size_t>(kPendingMaxCount))
            pendingEvents.pop_front();
        pendingEvents.push_back({name, data, createdAt});
        // Returns without effect if an attempt is already under way or no connection is wanted, so
        // sending an event alone never brings the client online.
        if (!isScheduled(reconnectWork))
            setUpConnection();
    }

    // Age is checked only here, at sending time. An event exactly kPendingMaxAge old is still
    // sent; older ones are dropped silently. The rest keep their original order.
    void flushPendingEvents()
    {
        if (!connection)
            return;
        const double now = qv::DispatchClock::now();
        std::vector<PendingEvent> kept;
        for (auto &event : pendingEvents) {
            if (now - event.createdAt <= kPendingMaxAge)
                kept.push_back(std::move(event));
        }
        pendingEvents.clear();
        auto &socket = connection->manager->defaultSocket();
        for (const auto &event : kept)
            emitEvent(event.name, event.data, socket);
    }

    // ---- Callbacks ---------------------------------------------------------------------------

    AuthenticatedCallback authenticated() const
    {
        std::lock_guard lock(callbackMutex);
        return authenticatedCallback;
    }
    ItemsCallback itemsUpdated() const
    {
        std::lock_guard lock(callbackMutex);
        return itemsUpdatedCallback;
    }
    DictionaryCallback userUpdate() const
    {
        std::lock_guard lock(callbackMutex);
        return userUpdateCallback;
    }
    DictionaryCallback receivedNotification() const
    {
        std::lock_guard lock(callbackMutex);
        return receivedNotificationCallback;
    }
    DictionaryCallback previewUpdate() const
    {
        std::lock_guard lock(callbackMutex);
        return previewUpdateCallback;
    }
};

// ---------------------------------------------------------------------------------------------

QVSocketHelper &QVSocketHelper::shared()
{
    // Allocated and never deleted, so the destructor does not run during program exit.
    // Initialising a function-local static is thread-safe in C++.
    static auto *instance = new QVSocketHelper();
    return *instance;
}

QVSocketHelper::QVSocketHelper()
    : QVSocketHelper(Options())
{ }

QVSocketHelper::QVSocketHelper(Options options)
    : d(std::make_shared<Private>())
{
    d->options = std::move(options);
    // Captures the shared pointer itself, so the state survives until setUp() has run. Being
    // queued first, it also precedes any connect() made right after construction.
    d->queue->async([p = d] { p->setUp(); });
}

QVSocketHelper::~QVSocketHelper()
{
    auto p = d;
    // Waits for shutdown to finish, so the observers, the monitor and the connection are released
    // before the destructor returns.
    d->queue->sync([p] { p->shutdown(); });
}

// Returns before anything has happened; the outcome shows up in the authenticated callback and in
// state().
void QVSocketHelper::connect()
{
    d->onQueue([](Private &p) { p.requestConnection(); });
}

void QVSocketHelper::disconnect()
{
    d->onQueue([](Private &p) { p.stop(); });
}

void QVSocketHelper::close()
{
    d->onQueue([](Private &p) { p.stop(); });
}

void QVSocketHelper::reconnect()
{
    d->onQueue([](Private &p) { p.restart(); });
}

void QVSocketHelper::sendSocketEvent(const QString &name, const QVariantList &data)
{
    // Taken on the calling thread, so time spent waiting for the socket queue counts towards the
    // event's age.
    const double createdAt = qv::DispatchClock::now();
    d->onQueue([name, data, createdAt](Private &p) { p.enqueueOrEmit(name, data, createdAt); });
}

void QVSocketHelper::joinFolderWithCode(const QString &code)
{
    const QVariantMap payload{{QStringLiteral("room"), QStringLiteral("folder")},
                              {QStringLiteral("id"), code}};
    d->onQueue([payload](Private &p) { p.joinRoom(payload); });
}

void QVSocketHelper::joinFolderWithName(const QString &name)
{
    const QVariantMap payload{{QStringLiteral("room"), QStringLiteral("folder")},
                              {QStringLiteral("name"), name}};
    d->onQueue([payload](Private &p) { p.joinRoom(payload); });
}

// Takes effect at once rather than through the queue. An event that has already copied the
// previous callback may still call it after this returns; the other setters behave the same way.
void QVSocketHelper::setAuthenticated(AuthenticatedCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->authenticatedCallback = std::move(callback);
}

void QVSocketHelper::setItemsUpdated(ItemsCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->itemsUpdatedCallback = std::move(callback);
}

void QVSocketHelper::setUserUpdate(DictionaryCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->userUpdateCallback = std::move(callback);
}

void QVSocketHelper::setReceivedNotification(DictionaryCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->receivedNotificationCallback = std::move(callback);
}

void QVSocketHelper::setPreviewUpdate(DictionaryCallback callback)
{
    std::lock_guard lock(d->callbackMutex);
    d->previewUpdateCallback = std::move(callback);
}

QVSocketHelper::AuthenticatedCallback QVSocketHelper::authenticated() const
{
    return d->authenticated();
}

QVSocketHelper::ItemsCallback QVSocketHelper::itemsUpdated() const
{
    return d->itemsUpdated();
}

QVSocketHelper::DictionaryCallback QVSocketHelper::userUpdate() const
{
    return d->userUpdate();
}

QVSocketHelper::DictionaryCallback QVSocketHelper::receivedNotification() const
{
    return d->receivedNotification();
}

QVSocketHelper::DictionaryCallback QVSocketHelper::previewUpdate() const
{
    return d->previewUpdate();
}

// Reads everything in one queue step, so the fields belong to the same moment. The call blocks
// until that step has run, which is also why capturing the local result by reference is sound.
QVSocketHelper::State QVSocketHelper::state() const
{
    State s;
    auto p = d;
    d->queue->sync([&s, p] {
        s.wantsConnection = p->wantsConnection;
        s.offlineRequested = p->offlineRequested;
        s.isSleeping = p->isSleeping;
        s.networkAvailable = p->networkAvailable;
        s.isAuthenticated = p->isAuthenticated;
        s.retryAttempt = p->retryAttempt;
        s.authFailuresWithoutReason = p->authFailuresWithoutReason;
        s.consecutiveAuthUnavailable = p->consecutiveAuthUnavailable;
        s.wideBackoff = p->wideBackoff;
        s.hasRejectedCredential = p->rejectedCredentialKey.has_value();
        s.hasConnection = static_cast<bool>(p->connection);
        s.socketConnected = p->socketConnected();
        // Zero means no connection, since real ids start at 1.
        s.connectionId = p->connection ? p->connection->id : 0;
        s.lastConnectionId = p->lastConnectionId;
        s.reconnectScheduled = isScheduled(p->reconnectWork);
        s.stableResetScheduled = isScheduled(p->stableWork);
        s.authenticationWaitScheduled = isScheduled(p->authTimeoutWork);
        s.networkLossPending = isScheduled(p->networkLossWork);
        s.lastReconnectCeiling = p->lastCeiling;
        s.lastReconnectDelay = p->lastDelay;
        s.pendingEvents = static_cast<int>(p->pendingEvents.size());
    });
    return s;
}

qv::DispatchQueue &QVSocketHelper::socketQueue() const
{
    return *d->queue;
}

// ---------------------------------------------------------------------------------------------

QString QVSocketHelper::realtimeURL(const QString &siteOrigin)
{
    // Puts "realtime." in front of the host of an https origin. An origin with another scheme
    // comes back unchanged, and an empty one stays empty, which setUpConnection() rejects.
    QString url = siteOrigin;
    url.replace(QStringLiteral("https://"), QStringLiteral("https://realtime."));
    return url;
}

// One random tag per process, shared by its connections: the first eight characters of a UUID are
// hexadecimal digits before the first dash.
QString QVSocketHelper::realtimeTag()
{
    // Never destroyed: a reconnect on a worker thread may read it while the program exits.
    static const QString *const tag
        = new QString(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toLower());
    return *tag;
}

// The user-agent is always present, while the token and workspace headers are left out when absent
// or empty. The token is sent exactly as stored, with no scheme word in front.
QList<QPair<QByteArray, QByteArray>>
QVSocketHelper::makeHeaders(const std::optional<QString> &token,
                            const std::optional<QString> &workspace)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    const QString agent = QStringLiteral("Quorvella/") + DataHelper::appVersion()
        + QStringLiteral(" (Enterprise) ") + DataHelper::osVersion() + QStringLiteral(" rt/")
        + realtimeTag();
    headers.append({QByteArrayLiteral("user-agent"), agent.toUtf8()});
    if (token && !token->isEmpty())
        headers.append({QByteArrayLiteral("authorization"), token->toUtf8()});
    if (workspace && !workspace->isEmpty())
        headers.append({QByteArrayLiteral("x-workspace"), workspace->toUtf8()});
    return headers;
}

// Joins the two values: token "abc" and workspace "7" give "abc|7". Missing and empty values give
// the same key. The result contains the raw token, so it must not be logged; state() reveals only
// whether a rejected key exists.
QString QVSocketHelper::credentialKey(const std::optional<QString> &token,
                                      const std::optional<QString> &workspace)
{
    return token.value_or(QString()) + QLatin1Char('|') + workspace.value_or(QString());
}

// Drops items the app should not react to and keeps the others in order. An empty result becomes
// nullopt, so the callback is not called for nothing. From one "uploading" and one "ready" item,
// only the second remains.
std::optional<QVariantList> QVSocketHelper::filterUpdatedItems(const QVariant &value)
{
    const QVariantList items = itemsAsList(value);
    if (items.isEmpty())
        return std::nullopt;
    QVariantList kept;
    for (const auto &item : items) {
        bool drop = false;
        // Items that are not dictionaries, or have no text state, are kept: only recognised states
        // lead to a drop.
        if (isDictionary(item)) {
            const QVariantMap dict = toDictionary(item);
            const QVariant state = dict.value(QStringLiteral("state"));
            if (isText(state) && !state.toString().isEmpty()) {
                const QString s = state.toString();
                if (s == QLatin1String("uploading") || s == QLatin1String("pending")
                    || s == QLatin1String("cancelled")) {
                    drop = true;
                } else if (s == QLatin1String("updated")) {
                    // An "updated" item is dropped only if its change is a dictionary of type
                    // "transcription"; with a missing or malformed change it is kept.
                    const QVariant change = dict.value(QStringLiteral("change"));
                    if (isDictionary(change)) {
                        const QVariant type = toDictionary(change).value(QStringLiteral("type"));
                        drop = isText(type) && type.toString() == QLatin1String("transcription");
                    }
                }
            }
        }
        if (!drop)
            kept.append(item);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

// Doubles the base with each attempt up to the cap. Attempt 0 gives 2 s, or 10 s with wideBackoff.
// Where kMaxRetryAttempt allows attempt 3, the results are 8 * 2 = 16 s and 8 * 10 = 80 s; the
// latter is cut to 60 s, unless repeated unavailability has raised the cap to 300 s.
double QVSocketHelper::backoffCeiling(int retryAttempt, bool wideBackoff,
                                      int consecutiveAuthUnavailable)
{
    const double base = wideBackoff ? 10.0 : 2.0;
    const double cap = consecutiveAuthUnavailable >= kWideCapAfterUnavailable ? 300.0 : 60.0;
    return std::min(std::pow(2.0, std::clamp(retryAttempt, 0, kMaxRetryAttempt)) * base, cap);
}
