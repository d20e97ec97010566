/*
 * Speaks Socket.IO over one WebSocket, with the work split between two places. SocketIOEngine
 * lives on a private transport thread, reads and writes frames and watches for missing pings;
 * handlers, acknowledgement callbacks and time-outs run on the queue given in the options.
 * SocketIOShared ties them together: the client posts work to the engine through toTransport(),
 * and the engine sends events back through deliver() and deliverAck(). The manager builds the
 * thread and the engine and must tear them down, since the engine holds a reference to the shared
 * state.
 */
#include "platform/socketio/socketioclient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace qv {

namespace {

// Handlers for server events and for the client's own events share one list. The leading \x01
// keeps them apart: a server event named "connect" does not match the client's Connect key.
QString clientEventKey(SocketClientEvent event)
{
    switch (event) {
    case SocketClientEvent::Connect:
        // The literal is in two parts because a hex escape takes in every hex digit after it; in
        // one piece the c of "connect" would become part of the escape.
        return QStringLiteral("\x01"
                              "connect");
    case SocketClientEvent::Disconnect:
        return QStringLiteral("\x01"
                              "disconnect");
    case SocketClientEvent::Error:
        return QStringLiteral("\x01"
                              "error");
    }
    return {};
}

} // namespace

// Declared ahead because the shared state points to the engine while the engine's methods use the
// shared state.
class SocketIOEngine;

// State shared by the manager, its socket, the transport and the tasks on the handler queue.
struct SocketIOShared : std::enable_shared_from_this<SocketIOShared>
{
    DispatchQueuePtr queue;
    std::atomic<SocketIOStatus> status{SocketIOStatus::NotConnected};
    // Stays true after a later disconnect, so the connect time-out is not reported for a
    // connection that came up and went again. connect() resets it.
    std::atomic<bool> connectedOnce{false};

    // Guards the handlers, the acknowledgements, their id counter and connectTimeout. It is not
    // recursive, so handlers and callbacks are called after it has been let go.
    std::mutex mutex;
    std::vector<std::pair<QString, SocketIOClient::Handler>> handlers;
    struct PendingAck
    {
        SocketIOClient::AckCallback callback;
        DispatchWorkItem timeout;
    };
    // The reply and the time-out both look an entry up here and erase it under the lock, so
    // whichever comes first takes the callback and the other finds nothing.
    std::map<int, PendingAck> acks;
    // Not reset on reconnecting, so a late reply cannot be taken for that of a newer request.
    int nextAckId = 0;
    DispatchWorkItem connectTimeout;

    // Transport; the engine is touched on its own thread only.
    QThread *thread = nullptr;
    // A bare object on the transport thread that receives the queued calls. It outlives the
    // engine, which is deleted from within one of those calls.
    QObject *context = nullptr;
    SocketIOEngine *engine = nullptr;

    // The task holds a shared pointer, so the state stays alive until the task has run even if the
    // manager is gone by then.
    void deliver(const QString &key, const QVariantList &data)
    {
        queue->async([self = shared_from_this(), key, data] { self->callHandlers(key, data); });
    }

    void callHandlers(const QString &key, const QVariantList &data)
    {
        // Works on a copy so that a handler can itself call on() or removeAllHandlers() without
        // locking the mutex twice. Changes made meanwhile take effect with the next event.
        std::vector<SocketIOClient::Handler> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto &[name, handler] : handlers) {
                if (name == key)
                    matching.push_back(handler);
            }
        }
        for (const auto &handler : matching)
            handler(data);
    }

    void deliverAck(int id, const QVariantList &data)
    {
        queue->async([self = shared_from_this(), id, data] {
            SocketIOClient::AckCallback callback;
            {
                std::lock_guard lock(self->mutex);
                auto it = self->acks.find(id);
                // The time-out was faster, or the server named an id that is not waiting.
                if (it == self->acks.end())
                    return;
                it->second.timeout.cancel();
                callback = std::move(it->second.callback);
                self->acks.erase(it);
            }
            if (callback)
                callback(data);
        });
    }

    void toTransport(std::function<void(SocketIOEngine *)> work);
};

// The WebSocket and the Engine.IO framing, on the manager's private thread.
class SocketIOEngine : public QObject
{
public:
    SocketIOEngine(std::shared_ptr<SocketIOShared> shared, QUrl url,
                   QList<QPair<QByteArray, QByteArray>> headers)
        : m_shared(std::move(shared))
        , m_url(std::move(url))
        , m_headers(std::move(headers))
    {
        // The socket and the timer are children of the engine so that moveToThread() takes them
        // along; both must live on the thread that uses them.
        m_ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_pingTimer = new QTimer(this);
        m_pingTimer->setSingleShot(true);
        QObject::connect(m_pingTimer, &QTimer::timeout, this,
                         [this] { finish(QStringLiteral("ping timeout")); });
        QObject::connect(m_ws, &QWebSocket::textMessageReceived, this,
                         [this](const QString &text) { onText(text); });
        // An unsupported frame is reported, but the connection stays open.
        QObject::connect(m_ws, &QWebSocket::binaryMessageReceived, this, [this] {
            m_shared->deliver(clientEventKey(SocketClientEvent::Error),
                              {QStringLiteral("binary frames are not supported")});
        });
        QObject::connect(m_ws, &QWebSocket::disconnected, this,
                         [this] { finish(QStringLiteral("transport close")); });
        // One broken connection can raise both this signal and disconnected. finish() acts on the
        // first and ignores the second, as m_active is false by then.
        QObject::connect(m_ws, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         this, [this](QAbstractSocket::SocketError error) {
                             if (error == QAbstractSocket::RemoteHostClosedError)
                                 finish(QStringLiteral("transport close"));
                             else
                                 finish(QStringLiteral("transport error"), m_ws->errorString());
                         });
    }

    void open()
    {
        if (m_active)
            finishSilently();
        m_active = true;
        m_nspConnected = false;
        QNetworkRequest request(m_url);
        for (const auto &[name, value] : m_headers)
            request.setRawHeader(name, value);
        m_ws->open(request);
    }

    // Text is dropped without notice when the socket is not up; nothing is kept for a later
    // connection.
    void sendText(const QString &text)
    {
        if (m_active && m_ws->state() == QAbstractSocket::ConnectedState)
            m_ws->sendTextMessage(text);
    }

    // A disconnect asked for by the owner.
    void closeByClient()
    {
        if (!m_active)
            return;
        // "41" is an Engine.IO message (4) holding a Socket.IO disconnect (1). It makes sense only
        // after the server has accepted the namespace.
        if (m_nspConnected)
            m_ws->sendTextMessage(QStringLiteral("41"));
        finish(QStringLiteral("io client disconnect"));
    }

    // Closes without raising anything (manager going away).
    void finishSilently()
    {
        // Cleared before abort(), which can raise disconnected at once: finish() then returns
        // early instead of reporting a second end.
        m_active = false;
        m_nspConnected = false;
        m_pingTimer->stop();
        m_shared->status = SocketIOStatus::Disconnected;
        m_ws->abort();
    }

private:
    void onText(const QString &text)
    {
        if (!m_active || text.isEmpty())
            return;
        // The first character is the Engine.IO packet type. For 42["news",1] the 4 is taken off
        // here and onSocketPacket() gets 2["news",1], an event "news" with the single item 1.
        switch (text.at(0).unicode()) {
        case '0': { // open
            const auto doc = QJsonDocument::fromJson(text.mid(1).toUtf8());
            const QJsonObject open = doc.object();
            // Times are in milliseconds. The defaults also apply when the text is not valid JSON,
            // since the object is then empty.
            m_pingInterval = open.value(QStringLiteral("pingInterval")).toInt(25000);
            m_pingTimeout = open.value(QStringLiteral("pingTimeout")).toInt(20000);
            armPing();
            // Asks to join the default namespace. The client counts as connected only when the
            // server answers with a connect packet.
            m_ws->sendTextMessage(QStringLiteral("40"));
            break;
        }
        case '1': // close
            finish(QStringLiteral("transport close"));
            break;
        case '2': // ping
            // The pong returns what the ping carried: "2probe" is answered with "3probe".
            m_ws->sendTextMessage(QStringLiteral("3") + text.mid(1));
            armPing();
            break;
        case '4':
            onSocketPacket(text.mid(1));
            break;
        default: // pong, noop, upgrade: nothing to do over a plain WebSocket
            break;
        }
    }

    void onSocketPacket(const QString &text)
    {
        socketio::Packet packet;
        if (!socketio::parsePacket(text, &packet) || packet.nsp != QLatin1String("/"))
            return;
        switch (packet.type) {
        case 0: // connect
            // The state is set before the event goes out, so that a Connect handler can already
            // send.
            m_nspConnected = true;
            m_shared->status = SocketIOStatus::Connected;
            m_shared->connectedOnce = true;
            m_shared->deliver(clientEventKey(SocketClientEvent::Connect), {packet.nsp});
            break;
        case 1: // disconnect by the server
            finish(QStringLiteral("io server disconnect"));
            break;
        case 2: { // event
            bool ok = false;
            // The payload must be an array that begins with the event name. takeFirst() removes
            // the name and leaves the arguments for the handlers.
            QVariantList items = socketio::fromJsonArray(packet.payload, &ok);
            if (!ok || items.isEmpty() || items.first().typeId() != QMetaType::QString)
                return;
            const QString name = items.takeFirst().toString();
            // Keeps the server from raising the client's own events by using their reserved
            // prefix.
            if (name.startsWith(QChar(1)))
                return;
            m_shared->deliver(name, items);
            break;
        }
        case 3: { // acknowledgement
            bool ok = false;
            const QVariantList items = socketio::fromJsonArray(packet.payload, &ok);
            if (ok && packet.id >= 0)
                m_shared->deliverAck(packet.id, items);
            break;
        }
        case 4: { // connect error
            // An empty or unreadable payload gives an invalid value, and the fixed text takes its
            // place.
            const QVariant detail = QJsonDocument::fromJson(packet.payload).toVariant();
            m_shared->deliver(
                clientEventKey(SocketClientEvent::Error),
                {detail.isValid() ? detail : QVariant(QStringLiteral("connect error"))});
            // The error has just been delivered; finish() would send a second event.
            finishSilently();
            break;
        }
        // Types 5 and 6 end up here, as parsePacket() lets nothing above 6 through.
        default:
            m_shared->deliver(clientEventKey(SocketClientEvent::Error),
                              {QStringLiteral("binary packets are not supported")});
            break;
        }
    }

    // The server sends the pings, so silence for one interval plus the time-out means the
    // connection is dead: 25000 + 20000 gives 45 seconds. Starting the timer again replaces the
    // running deadline.
    void armPing() { m_pingTimer->start(std::max(1, m_pingInterval + m_pingTimeout)); }

    void finish(const QString &reason, const QString &detail = {})
    {
        if (!m_active)
            return;
        // Read before finishSilently() clears it. It decides the event: Disconnect once the
        // namespace was joined, otherwise Error, as the attempt never succeeded.
        const bool wasConnected = m_nspConnected;
        finishSilently();
        if (wasConnected) {
            m_shared->deliver(clientEventKey(SocketClientEvent::Disconnect), {reason});
        } else {
            m_shared->deliver(clientEventKey(SocketClientEvent::Error),
                              {detail.isEmpty() ? reason : reason + QStringLiteral(": ") + detail});
        }
    }

    std::shared_ptr<SocketIOShared> m_shared;
    QUrl m_url;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QWebSocket *m_ws = nullptr;
    QTimer *m_pingTimer = nullptr;
    // True from open() until the first end of the connection; signals and frames that arrive later
    // are ignored.
    bool m_active = false;
    bool m_nspConnected = false;
    int m_pingInterval = 25000;
    int m_pingTimeout = 20000;
};

// Calls are queued and run in the order they were posted. The pointer is only copied on the
// calling thread; the engine itself is used on its own.
void SocketIOShared::toTransport(std::function<void(SocketIOEngine *)> work)
{
    SocketIOEngine *target = engine;
    QMetaObject::invokeMethod(
        context, [target, work = std::move(work)] { work(target); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------

SocketIOClient::SocketIOClient(std::shared_ptr<SocketIOShared> shared)
    : m_shared(std::move(shared))
{ }

void SocketIOClient::on(const QString &event, Handler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->handlers.emplace_back(event, std::move(handler));
}

void SocketIOClient::on(SocketClientEvent event, Handler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->handlers.emplace_back(clientEventKey(event), std::move(handler));
}

// Removes the handlers of the client's own events too, not just those of server events.
void SocketIOClient::removeAllHandlers()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->handlers.clear();
}

void SocketIOClient::connect(double timeoutSeconds, std::function<void()> onTimeout)
{
    auto shared = m_shared;
    shared->status = SocketIOStatus::Connecting;
    // Reset before the time-out is armed and the engine opens, so an earlier connection does not
    // count for this attempt.
    shared->connectedOnce = false;
    {
        std::lock_guard lock(shared->mutex);
        // Leaves at most one connect time-out pending, that of the latest call.
        shared->connectTimeout.cancel();
        if (onTimeout && timeoutSeconds > 0) {
            // A weak pointer, so that a waiting time-out does not keep the state alive after the
            // manager has gone.
            std::weak_ptr<SocketIOShared> weak = shared;
            shared->connectTimeout = shared->queue->asyncAfter(
                timeoutSeconds, [weak, onTimeout = std::move(onTimeout)] {
                    auto self = weak.lock();
                    // Reports that no connection has come up; the attempt itself is not stopped.
                    if (self && !self->connectedOnce)
                        onTimeout();
                });
        }
    }
    shared->toTransport([](SocketIOEngine *engine) { engine->open(); });
}

SocketIOStatus SocketIOClient::status() const
{
    return m_shared->status.load();
}

void SocketIOClient::emitEvent(const QString &event, const QVariantList &items)
{
    if (!isConnected())
        return;
    // The 4 marks an Engine.IO message: event "chat" with the item "hi" becomes 42["chat","hi"].
    const QString text = QStringLiteral("4") + socketio::encodeEvent(event, items);
    m_shared->toTransport([text](SocketIOEngine *engine) { engine->sendText(text); });
}

void SocketIOClient::emitWithAck(const QString &event, const QVariantList &items,
                                 double timeoutSeconds, AckCallback callback)
{
    auto shared = m_shared;
    int id = 0;
    {
        // The entry is stored before the text is sent, so a quick reply finds it. The lock covers
        // the arming of the time-out as well: with a delay of 0 the task still waits until the
        // entry is in the map.
        std::lock_guard lock(shared->mutex);
        id = shared->nextAckId++;
        std::weak_ptr<SocketIOShared> weak = shared;
        SocketIOShared::PendingAck pending;
        pending.callback = std::move(callback);
        pending.timeout = shared->queue->asyncAfter(std::max(0.0, timeoutSeconds), [weak, id] {
            auto self = weak.lock();
            if (!self)
                return;
            AckCallback expired;
            {
                std::lock_guard lock(self->mutex);
                auto it = self->acks.find(id);
                if (it == self->acks.end())
                    return;
                expired = std::move(it->second.callback);
                self->acks.erase(it);
            }
            if (expired)
                expired({QStringLiteral("NO ACK")});
        });
        shared->acks.emplace(id, std::move(pending));
    }
    if (!isConnected())
        return; // the time-out reports it
    // With id 7 the text is 427["chat","hi"]; the server repeats the 7 in its acknowledgement.
    const QString text = QStringLiteral("4") + socketio::encodeEvent(event, items, id);
    shared->toTransport([text](SocketIOEngine *engine) { engine->sendText(text); });
}

// ---------------------------------------------------------------------------------------------

SocketIOManager::SocketIOManager(const QUrl &url, SocketIOOptions options)
    : m_shared(std::make_shared<SocketIOShared>())
{
    Q_ASSERT(options.handleQueue);
    m_shared->queue = options.handleQueue;
    m_engineUrl = engineUrlFor(url, options.path);
    m_socket.reset(new SocketIOClient(m_shared));

    m_shared->thread = new QThread;
    m_shared->thread->setObjectName(QStringLiteral("com.quorvella.socketio.transport"));
    m_shared->context = new QObject;
    m_shared->engine = new SocketIOEngine(m_shared, m_engineUrl, options.extraHeaders);
    // Neither object has a parent, which moveToThread() requires, and both are moved before the
    // thread starts.
    m_shared->context->moveToThread(m_shared->thread);
    m_shared->engine->moveToThread(m_shared->thread);
    m_shared->thread->start();
}

SocketIOManager::~SocketIOManager()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->connectTimeout.cancel();
        // Events still waiting on the queue find no handler after this.
        m_shared->handlers.clear();
    }
    SocketIOEngine *engine = m_shared->engine;
    QObject *context = m_shared->context;
    QThread *thread = m_shared->thread;
    // The socket and the timer have to be destroyed on their own thread. The blocking call waits
    // for that and would deadlock if the manager were destroyed from the transport thread.
    QMetaObject::invokeMethod(
        context,
        [engine] {
            engine->finishSilently();
            delete engine;
        },
        Qt::BlockingQueuedConnection);
    // Follows the engine's deletion, which needs a running event loop. The context goes after
    // wait(), when nothing on that thread can use it.
    thread->quit();
    thread->wait();
    delete context;
    delete thread;
    m_shared->engine = nullptr;
    m_shared->context = nullptr;
    m_shared->thread = nullptr;
}

void SocketIOManager::disconnect()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->connectTimeout.cancel();
    }
    // Set here as well as by the engine, so that status() shows the change before the transport
    // thread gets to it.
    m_shared->status = SocketIOStatus::Disconnected;
    m_shared->toTransport([](SocketIOEngine *engine) { engine->closeByClient(); });
}

// Replaces the path, query and fragment of the origin and keeps its host and port. The path gets a
// slash at both ends: "chat" becomes "/chat/". Schemes other than https and wss give an
// unencrypted connection.
QUrl SocketIOManager::engineUrlFor(const QUrl &origin, const QString &path)
{
    QUrl url = origin;
    const QString scheme = origin.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        url.setScheme(QStringLiteral("wss"));
    else
        url.setScheme(QStringLiteral("ws"));
    QString p = path.isEmpty() ? QStringLiteral("/socket.io/") : path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    if (!p.endsWith(QLatin1Char('/')))
        p.append(QLatin1Char('/'));
    url.setPath(p);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("EIO"), QString::number(kEngineIOProtocolVersion));
    query.addQueryItem(QStringLiteral("transport"), QStringLiteral("websocket"));
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

// ---------------------------------------------------------------------------------------------

namespace socketio {

// Reads type, namespace, id and payload in that order: 2/chat,12["a"] gives type 2, "/chat", 12
// and ["a"]. On failure the caller's packet is left untouched.
bool parsePacket(const QString &text, Packet *packet)
{
    if (text.isEmpty() || !packet)
        return false;
    const QChar typeChar = text.at(0);
    if (typeChar < QLatin1Char('0') || typeChar > QLatin1Char('6'))
        return false;
    Packet result;
    result.type = typeChar.unicode() - '0';
    qsizetype i = 1;
    // Binary packets carry "<attachments>-"; they are recognised but not read.
    if (result.type == 5 || result.type == 6) {
        const qsizetype dash = text.indexOf(QLatin1Char('-'), i);
        if (dash < 0)
            return false;
        i = dash + 1;
    }
    if (i < text.size() && text.at(i) == QLatin1Char('/')) {
        // The comma ends the namespace. Without one the rest of the text is the namespace, and id
        // and payload stay unread.
        const qsizetype comma = text.indexOf(QLatin1Char(','), i);
        result.nsp = comma < 0 ? text.mid(i) : text.mid(i, comma - i);
        i = comma < 0 ? text.size() : comma + 1;
    }
    qsizetype digitsEnd = i;
    // Nine digits at most, so that toInt() cannot overflow; further digits are left in the
    // payload.
    while (digitsEnd < text.size() && text.at(digitsEnd).isDigit() && digitsEnd - i < 9)
        ++digitsEnd;
    if (digitsEnd > i) {
        result.id = text.mid(i, digitsEnd - i).toInt();
        i = digitsEnd;
    }
    result.payload = text.mid(i).toUtf8();
    *packet = result;
    return true;
}

QByteArray toJsonArray(const QVariantList &items)
{
    return QJsonDocument(QJsonArray::fromVariantList(items)).toJson(QJsonDocument::Compact);
}

// Valid JSON that is not an array fails too. The flag tells a failure from an empty array, as both
// return an empty list.
QVariantList fromJsonArray(const QByteArray &json, bool *ok)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    const bool good = error.error == QJsonParseError::NoError && doc.isArray();
    if (ok)
        *ok = good;
    return good ? doc.array().toVariantList() : QVariantList();
}

QString encodeEvent(const QString &event, const QVariantList &items, int ackId)
{
    QVariantList all;
    all.reserve(items.size() + 1);
    all.append(event);
    // Adds the items one by one after the name, not as a nested list.
    all.append(items);
    QString text = QStringLiteral("2");
    // A negative id means that no acknowledgement is wanted.
    if (ackId >= 0)
        text += QString::number(ackId);
    return text + QString::fromUtf8(toJsonArray(all));
}

// Gives the Socket.IO part alone, such as 37["ok"] for id 7; the 4 of the Engine.IO message is not
// included.
QString encodeAck(int ackId, const QVariantList &items)
{
    return QStringLiteral("3") + QString::number(ackId) + QString::fromUtf8(toJsonArray(items));
}

} // namespace socketio

} // namespace qv
