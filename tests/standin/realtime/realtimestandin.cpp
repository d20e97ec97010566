/*
 * Speaks enough of the Socket.IO protocol over WebSocket for a client to connect, join,
 * authenticate and exchange events, and records what it receives. Sockets and timers live on one
 * private thread; public methods that touch them go through Private::run, while settings and
 * records are guarded by a mutex. A socket comes in through the listener opened by start or is
 * handed over by the web server given to attach, then passes onNewConnection, onJoin and onEvent.
 * Its entry in the connections map lasts until the socket disconnects. push reaches only
 * connections whose authentication succeeded.
 */
#include "standin/realtime/realtimestandin.h"

#include "standinserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <map>
#include <mutex>

namespace qvstandin {

namespace {

// A value that is neither array nor object comes out as {}, since toObject returns an empty object
// for it.
QString frame(const QJsonValue &value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Builds a Socket.IO event packet: 4 marks a message, 2 an event, and the array starts with the
// event's name. An event "moved" with the argument 5 becomes 42["moved",5].
QString eventFrame(const QString &event, const QVariantList &args)
{
    QJsonArray all{event};
    for (const auto &arg : args)
        all.append(QJsonValue::fromVariant(arg));
    return QStringLiteral("42") + frame(all);
}

} // namespace

struct Connection
{
    int id = 0;
    QWebSocket *ws = nullptr;
    QTimer *ping = nullptr;
    QTimer *pongWait = nullptr;
    // The authorization header exactly as received, with no prefix removed; onJoin checks it as it
    // stands.
    QByteArray token;
    bool joined = false;
    bool authenticated = false;
};

struct RealtimeStandin::Private
{
    QThread thread;
    QObject *context = nullptr; // lives on the thread
    QWebSocketServer *server = nullptr;

    // Guards the fields below. It must not be held when calling run from another thread: the work
    // may lock it too, and both threads would then wait for ever.
    mutable std::mutex mutex;
    quint16 port = 0;
    RealtimeAuthMode authMode = RealtimeAuthMode::Accept;
    QString acceptedToken;
    // When set, it decides alone and acceptedToken is ignored.
    std::function<bool(const QString &)> validator;
    StandinServer *attached = nullptr;
    int pingInterval = 25000;
    int pingTimeout = 20000;
    bool stallPings = false;
    bool acknowledge = true;
    bool refuseNamespace = false;
    int total = 0;
    QList<RealtimeEvent> events;
    QList<RealtimeHandshake> handshakes;
    std::map<int, Connection> connections; // touched on the thread; counts read under the mutex

    // Runs the work on the private thread and returns once it is done, so callers may capture
    // locals by reference. On that thread itself the work is called directly, as a blocking queued
    // call to one's own thread would deadlock.
    void run(const std::function<void()> &work)
    {
        if (QThread::currentThread() == &thread)
            work();
        else
            QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
    }

    void send(Connection &c, const QString &text)
    {
        if (c.ws && c.ws->state() == QAbstractSocket::ConnectedState)
            c.ws->sendTextMessage(text);
    }

    void onNewConnection()
    {
        while (server && server->hasPendingConnections()) {
            QWebSocket *ws = server->nextPendingConnection();
            int id = 0;
            Connection c;
            {
                // The handshake is recorded before the request is checked, so handshakes and total
                // include connections that are refused below.
                std::lock_guard lock(mutex);
                id = ++total;
                RealtimeHandshake h;
                h.connection = id;
                const QNetworkRequest request = ws->request();
                h.path = ws->requestUrl().path() + QStringLiteral("?")
                    + ws->requestUrl().query(QUrl::FullyDecoded);
                h.authorization = request.rawHeader("authorization");
                h.workspace = request.rawHeader("x-workspace");
                h.userAgent = request.rawHeader("user-agent");
                handshakes.append(h);
                c.token = h.authorization;
            }
            const QUrlQuery query(ws->requestUrl());
            if (ws->requestUrl().path() != QLatin1String("/socket.io/")
                || query.queryItemValue(QStringLiteral("EIO")) != QLatin1String("4")
                || query.queryItemValue(QStringLiteral("transport"))
                    != QLatin1String("websocket")) {
                // A refused socket never enters the map and has no disconnected handler, so remove
                // won't free it; it is released here.
                ws->close(QWebSocketProtocol::CloseCodeBadOperation,
                          QStringLiteral("unsupported transport"));
                ws->deleteLater();
                continue;
            }
            c.id = id;
            c.ws = ws;
            // Both timers are children of the socket and are deleted with it.
            c.ping = new QTimer(ws);
            c.pongWait = new QTimer(ws);
            c.pongWait->setSingleShot(true);
            {
                // The entry must exist before the handlers are connected, because they find their
                // connection by id. A signal arriving after remove finds no entry and does
                // nothing.
                std::lock_guard lock(mutex);
                connections[id] = c;
            }
            QObject::connect(ws, &QWebSocket::textMessageReceived, context,
                             [this, id](const QString &text) { onText(id, text); });
            QObject::connect(ws, &QWebSocket::disconnected, context, [this, id] { remove(id); });
            QObject::connect(c.ping, &QTimer::timeout, context, [this, id] { sendPing(id); });
            // No pong came in time. The abort can lead to remove, which erases this entry, so the
            // iterator must not be used afterwards.
            QObject::connect(c.pongWait, &QTimer::timeout, context, [this, id] {
                auto it = connections.find(id);
                if (it != connections.end())
                    it->second.ws->abort();
            });
            int interval = 0;
            int timeout = 0;
            {
                // The interval is read once per connection, but sendPing reads the timeout anew
                // for each ping. A later setPingTimes therefore changes only the timeout for
                // connections already open.
                std::lock_guard lock(mutex);
                interval = pingInterval;
                timeout = pingTimeout;
            }
            QJsonObject open{{QStringLiteral("sid"), QStringLiteral("s%1").arg(id)},
                             {QStringLiteral("upgrades"), QJsonArray()},
                             {QStringLiteral("pingInterval"), interval},
                             {QStringLiteral("pingTimeout"), timeout},
                             {QStringLiteral("maxPayload"), 1000000}};
            // The leading 0 marks the Engine.IO open packet, which tells the client its session id
            // and the ping times to expect.
            ws->sendTextMessage(QStringLiteral("0") + frame(open));
            c.ping->start(interval);
        }
    }

    void sendPing(int id)
    {
        auto it = connections.find(id);
        if (it == connections.end())
            return;
        int timeout = 0;
        {
            std::lock_guard lock(mutex);
            // While stalled, no ping goes out and no new wait begins, so this side keeps the
            // connection open; a wait already running still expires.
            if (stallPings)
                return;
            timeout = pingTimeout;
        }
        send(it->second, QStringLiteral("2"));
        // A running wait isn't restarted, so the deadline counts from the first unanswered ping.
        // With the default times a ping sent at 25 s and left unanswered ends the connection at 45
        // s.
        if (!it->second.pongWait->isActive())
            it->second.pongWait->start(timeout);
    }

    void remove(int id)
    {
        QWebSocket *ws = nullptr;
        {
            // Other threads count the entries under the mutex, so erasing needs it too. The socket
            // is freed with deleteLater because this runs from its own disconnected signal.
            std::lock_guard lock(mutex);
            auto it = connections.find(id);
            if (it == connections.end())
                return;
            ws = it->second.ws;
            connections.erase(it);
        }
        ws->deleteLater();
    }

    void onText(int id, const QString &text)
    {
        auto it = connections.find(id);
        if (it == connections.end() || text.isEmpty())
            return;
        Connection &c = it->second;
        // One-character packets belong to Engine.IO: 3 is a pong, 1 a close. Those starting with 4
        // carry a Socket.IO packet whose type is the second character: 0 join, 1 leave, 2 event.
        // Other texts are ignored.
        if (text == QLatin1String("3")) {
            c.pongWait->stop();
            return;
        }
        if (text == QLatin1String("1")) {
            c.ws->close();
            return;
        }
        if (!text.startsWith(QLatin1Char('4')) || text.size() < 2)
            return;
        const QChar type = text.at(1);
        if (type == QLatin1Char('0'))
            onJoin(c);
        else if (type == QLatin1Char('1'))
            c.ws->close();
        else if (type == QLatin1Char('2'))
            onEvent(c, text.mid(2));
    }

    // Answers a join in two steps: the 40 packet confirms the namespace, then an "authentication"
    // event gives the verdict chosen by authMode. A refused join gets a 44 packet instead and
    // leaves the WebSocket open.
    void onJoin(Connection &c)
    {
        RealtimeAuthMode mode;
        QString accepted;
        std::function<bool(const QString &)> isValid;
        bool refuse = false;
        {
            // The settings are copied so that the validator, which is outside code, is called
            // without the mutex held.
            std::lock_guard lock(mutex);
            mode = authMode;
            accepted = acceptedToken;
            isValid = validator;
            refuse = refuseNamespace;
        }
        if (refuse) {
            send(c,
                 QStringLiteral("44")
                     + frame(
                         QJsonObject{{QStringLiteral("message"), QStringLiteral("not allowed")}}));
            return;
        }
        c.joined = true;
        send(c,
             QStringLiteral("40")
                 + frame(QJsonObject{{QStringLiteral("sid"), QStringLiteral("n%1").arg(c.id)}}));
        QJsonObject answer;
        switch (mode) {
        case RealtimeAuthMode::Accept: {
            const QString token = QString::fromUtf8(c.token);
            // An empty token always fails. Without a validator, an empty acceptedToken lets every
            // other token pass.
            const bool ok = !token.isEmpty()
                && (isValid ? isValid(token) : (accepted.isEmpty() || token == accepted));
            answer.insert(QStringLiteral("authenticated"), ok);
            if (!ok)
                answer.insert(QStringLiteral("reason"), QStringLiteral("invalid_token"));
            break;
        }
        case RealtimeAuthMode::InvalidToken:
            answer = {{QStringLiteral("authenticated"), false},
                      {QStringLiteral("reason"), QStringLiteral("invalid_token")}};
            break;
        case RealtimeAuthMode::Unavailable:
            answer = {{QStringLiteral("authenticated"), false},
                      {QStringLiteral("reason"), QStringLiteral("auth_unavailable")}};
            break;
        case RealtimeAuthMode::NoReason:
            answer = {{QStringLiteral("authenticated"), false}};
            break;
        // The client has joined but hears no verdict, and the connection stays unauthenticated.
        case RealtimeAuthMode::Silent:
            return;
        }
        if (answer.value(QStringLiteral("authenticated")).toBool()) {
            // Set before the verdict is sent, so a client that has received it is already counted
            // by authenticatedConnections and reached by push.
            std::lock_guard lock(mutex);
            c.authenticated = true;
            connections[c.id].authenticated = true;
        }
        send(c, eventFrame(QStringLiteral("authentication"), {answer.toVariantMap()}));
    }

    // Digits before the array are the id of a requested acknowledgement. 12["save",5] gives ackId
    // 12, name "save" and args [5]; without digits ackId is -1. Events are recorded before
    // authentication too, with the flag as it was then.
    void onEvent(Connection &c, const QString &rest)
    {
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i).isDigit())
            ++i;
        const int ackId = i > 0 ? rest.left(i).toInt() : -1;
        const QJsonDocument doc = QJsonDocument::fromJson(rest.mid(i).toUtf8());
        if (!doc.isArray() || doc.array().isEmpty() || !doc.array().first().isString())
            return;
        QVariantList args = doc.array().toVariantList();
        RealtimeEvent event;
        event.connection = c.id;
        event.name = args.takeFirst().toString();
        event.args = args;
        event.ackId = ackId;
        event.authenticated = c.authenticated;
        bool ack = false;
        {
            std::lock_guard lock(mutex);
            events.append(event);
            ack = acknowledge;
        }
        // 0 is a valid id, hence the comparison with >=. Id 12 is answered with 4312[{"ok":true}].
        if (ackId >= 0 && ack) {
            send(c,
                 QStringLiteral("43") + QString::number(ackId)
                     + frame(QJsonArray{QJsonObject{{QStringLiteral("ok"), true}}}));
        }
    }

    // Must be called through run, so that the server object is created on the thread where its
    // sockets live.
    void ensureServer()
    {
        if (server)
            return;
        server = new QWebSocketServer(QStringLiteral("standin-realtime"),
                                      QWebSocketServer::NonSecureMode);
        QObject::connect(server, &QWebSocketServer::newConnection, context,
                         [this] { onNewConnection(); });
    }

    void abortAll()
    {
        // The sockets are copied first because an abort can lead to remove, which would erase map
        // entries during the loop.
        std::vector<QWebSocket *> sockets;
        for (auto &[id, c] : connections)
            sockets.push_back(c.ws);
        for (QWebSocket *ws : sockets)
            ws->abort();
    }
};

RealtimeStandin::RealtimeStandin()
    : d(std::make_unique<Private>())
{
    d->thread.setObjectName(QStringLiteral("standin.realtime"));
    // It has no parent, as an object with a parent can't be moved to another thread. The thread
    // must be running before the first call to run, which would otherwise wait for ever.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

RealtimeStandin::~RealtimeStandin()
{
    // The upgrade handler goes first, so no further sockets are handed over while the rest is torn
    // down. The attached server must still exist at this point. The server object and context are
    // then deleted on their own thread, which must still be running for that.
    StandinServer *attached = nullptr;
    {
        std::lock_guard lock(d->mutex);
        attached = d->attached;
    }
    if (attached)
        attached->setUpgradeHandler({});
    stop();
    d->run([this] {
        delete d->server;
        d->server = nullptr;
        delete d->context;
        d->context = nullptr;
    });
    d->thread.quit();
    d->thread.wait();
}

bool RealtimeStandin::start(quint16 port)
{
    bool ok = false;
    d->run([&] {
        d->ensureServer();
        // A second start moves the listener to the new port. Port 0 lets the system choose, so the
        // real number is read back; if listening fails, the stored port keeps its former value.
        if (d->server->isListening())
            d->server->close();
        ok = d->server->listen(QHostAddress::LocalHost, port);
        if (ok) {
            std::lock_guard lock(d->mutex);
            d->port = d->server->serverPort();
        }
    });
    return ok;
}

void RealtimeStandin::stop()
{
    d->run([this] {
        if (d->server)
            d->server->close();
        d->abortAll();
    });
}

void RealtimeStandin::attach(StandinServer &server)
{
    // The server object must exist before the handler is installed, since the handler uses it. It
    // need not listen, as the web server accepts the connections. Attaching also replaces any
    // validator set earlier.
    d->run([this] { d->ensureServer(); });
    {
        std::lock_guard lock(d->mutex);
        d->attached = &server;
        d->validator = [&server](const QString &token) { return server.isTokenValid(token); };
    }
    Private *p = d.get();
    server.setUpgradeHandler([p](QTcpSocket *socket, const Request &request) {
        if (!request.path.startsWith(QLatin1String("/socket.io/")))
            return false;
        // Runs on the web stand-in's thread; the socket moves to this server's thread.
        socket->moveToThread(&p->thread);
        // handleConnection has to run on the thread that now owns the socket; queuing it lets the
        // web server's thread go on without waiting. Returning true tells the caller the socket
        // was taken, false that the path isn't ours.
        QMetaObject::invokeMethod(
            p->context, [p, socket] { p->server->handleConnection(socket); }, Qt::QueuedConnection);
        return true;
    });
}

quint16 RealtimeStandin::port() const
{
    std::lock_guard lock(d->mutex);
    return d->attached ? d->attached->port() : d->port;
}

QString RealtimeStandin::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void RealtimeStandin::setAuthMode(RealtimeAuthMode mode)
{
    // Read when a client joins, so connections already authenticated keep their state.
    std::lock_guard lock(d->mutex);
    d->authMode = mode;
}

void RealtimeStandin::setAcceptedToken(const QString &token)
{
    std::lock_guard lock(d->mutex);
    d->acceptedToken = token;
}

void RealtimeStandin::setTokenValidator(std::function<bool(const QString &)> validator)
{
    std::lock_guard lock(d->mutex);
    d->validator = std::move(validator);
}

void RealtimeStandin::setPingTimes(int intervalMs, int timeoutMs)
{
    std::lock_guard lock(d->mutex);
    d->pingInterval = intervalMs;
    d->pingTimeout = timeoutMs;
}

void RealtimeStandin::setStallPings(bool stall)
{
    std::lock_guard lock(d->mutex);
    d->stallPings = stall;
}

void RealtimeStandin::setAcknowledgeEvents(bool acknowledge)
{
    std::lock_guard lock(d->mutex);
    d->acknowledge = acknowledge;
}

void RealtimeStandin::setRefuseNamespace(bool refuse)
{
    std::lock_guard lock(d->mutex);
    d->refuseNamespace = refuse;
}

void RealtimeStandin::push(const QString &event, const QVariantList &args)
{
    // The packet is built once and sent to each authenticated connection. On return it has been
    // handed to the sockets, which doesn't mean a client has read it.
    const QString text = eventFrame(event, args);
    d->run([&] {
        for (auto &[id, c] : d->connections) {
            if (c.authenticated)
                d->send(c, text);
        }
    });
}

void RealtimeStandin::dropAll()
{
    // Cuts the connections without a closing handshake, as a network failure would; a listening
    // server keeps accepting new ones.
    d->run([this] { d->abortAll(); });
}

void RealtimeStandin::disconnectAll()
{
    d->run([this] {
        std::vector<QWebSocket *> sockets;
        for (auto &[id, c] : d->connections) {
            // 41 is the Socket.IO disconnect packet, sent ahead of an orderly WebSocket close, so
            // the client can tell this from a lost connection.
            d->send(c, QStringLiteral("41"));
            sockets.push_back(c.ws);
        }
        for (QWebSocket *ws : sockets)
            ws->close();
    });
}

int RealtimeStandin::openConnections() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->connections.size());
}

int RealtimeStandin::authenticatedConnections() const
{
    std::lock_guard lock(d->mutex);
    int n = 0;
    for (const auto &[id, c] : d->connections)
        n += c.authenticated ? 1 : 0;
    return n;
}

int RealtimeStandin::totalConnections() const
{
    std::lock_guard lock(d->mutex);
    // Never decreases and includes refused handshakes, unlike openConnections.
    return d->total;
}

QList<RealtimeEvent> RealtimeStandin::events() const
{
    std::lock_guard lock(d->mutex);
    return d->events;
}

QList<RealtimeEvent> RealtimeStandin::eventsNamed(const QString &name) const
{
    std::lock_guard lock(d->mutex);
    QList<RealtimeEvent> result;
    for (const auto &e : d->events) {
        if (e.name == name)
            result.append(e);
    }
    return result;
}

void RealtimeStandin::clearEvents()
{
    std::lock_guard lock(d->mutex);
    // Handshakes and the connection total are kept.
    d->events.clear();
}

QList<RealtimeHandshake> RealtimeStandin::handshakes() const
{
    std::lock_guard lock(d->mutex);
    return d->handshakes;
}

} // namespace qvstandin
