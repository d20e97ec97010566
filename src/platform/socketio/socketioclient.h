#pragma once

// A Socket.IO client over a WebSocket: Engine.IO 4 framing (open packet, ping/pong with the
// server's interval and time-out, close) carrying Socket.IO 4 packets (namespace connect,
// events, acknowledgements with ids, disconnect). WebSocket transport only, no long-polling, no
// reconnection of its own and no binary attachments: the owner decides when to connect again.
//
// The WebSocket lives on a private thread of each manager. Every handler, acknowledgement and
// time-out is delivered as a task on the handler queue named in the options, in the order the
// packets arrived. Handlers are looked up when the task runs, so handlers removed on the handler
// queue are never called afterwards.

#include "platform/dispatch/dispatchqueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>

namespace qv {

// The Engine.IO protocol revision spoken on the wire ("EIO" in the handshake query). Revision 4
// is the framing of Socket.IO 4.
inline constexpr int kEngineIOProtocolVersion = 4;

enum class SocketIOStatus { NotConnected, Connecting, Connected, Disconnected };

// The client's own events, raised besides the server's named events.
enum class SocketClientEvent {
    Connect, // data: the namespace ("/")
    Disconnect, // data: the reason text ("io server disconnect", "io client disconnect",
                // "ping timeout", "transport close", "transport error")
    Error, // data: a description of what failed (a text, or the server's connect-error payload)
};

struct SocketIOOptions
{
    // Extra HTTP headers of the WebSocket upgrade request.
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    // Where handlers and acknowledgements run. Required.
    DispatchQueuePtr handleQueue;
    // The server's Socket.IO path; the usual default.
    QString path = QStringLiteral("/socket.io/");
};

struct SocketIOShared;
class SocketIOManager;

// The socket of one namespace ("/") of a manager.
class SocketIOClient
{
public:
    using Handler = std::function<void(const QVariantList &data)>;
    // Called with the acknowledgement's arguments, or with the one text "NO ACK" when the
    // time-out passed first.
    using AckCallback = std::function<void(const QVariantList &response)>;

    // Adds a handler for a named server event; data is the event's argument list.
    void on(const QString &event, Handler handler);
    void on(SocketClientEvent event, Handler handler);
    void removeAllHandlers();

    // Opens the transport and joins the namespace. The time-out handler runs on the handler
    // queue only when the socket has not connected once the time-out has passed.
    void connect(double timeoutSeconds, std::function<void()> onTimeout);
    SocketIOStatus status() const;
    bool isConnected() const { return status() == SocketIOStatus::Connected; }

    // Sends an event with its arguments (each converted to JSON). Dropped unless connected.
    void emitEvent(const QString &event, const QVariantList &items);
    // As emitEvent, asking the server to acknowledge within the time-out.
    void emitWithAck(const QString &event, const QVariantList &items, double timeoutSeconds,
                     AckCallback callback);

private:
    friend class SocketIOManager;
    explicit SocketIOClient(std::shared_ptr<SocketIOShared> shared);
    std::shared_ptr<SocketIOShared> m_shared;
};

class SocketIOManager
{
public:
    // url: the server's origin ("https://host", "http://127.0.0.1:port"; ws/wss are taken as
    // they are). The WebSocket address is the origin with the path and the Engine.IO query.
    SocketIOManager(const QUrl &url, SocketIOOptions options);
    // Closes the transport without raising events and ends the private thread.
    ~SocketIOManager();
    SocketIOManager(const SocketIOManager &) = delete;
    SocketIOManager &operator=(const SocketIOManager &) = delete;

    SocketIOClient &defaultSocket() { return *m_socket; }
    // Leaves the namespace and closes the transport; raises Disconnect ("io client disconnect")
    // when the socket was connected and handlers are still installed.
    void disconnect();

    QUrl engineUrl() const { return m_engineUrl; }

    // The WebSocket address for an origin and a path.
    static QUrl engineUrlFor(const QUrl &origin, const QString &path);

private:
    std::shared_ptr<SocketIOShared> m_shared;
    std::unique_ptr<SocketIOClient> m_socket;
    QUrl m_engineUrl;
};

// Packet texts, for the client and for test servers.
namespace socketio {

struct Packet
{
    int type = -1; // Socket.IO packet type, 0..6
    QString nsp = QStringLiteral("/");
    int id = -1; // acknowledgement id, -1 when absent
    QByteArray payload; // JSON text, may be empty
};

// Parses the Socket.IO part of an Engine.IO message ("4" already removed). False on malformed.
bool parsePacket(const QString &text, Packet *packet);
// "2[...]" or "2<id>[...]" (the Engine.IO "4" not included).
QString encodeEvent(const QString &event, const QVariantList &items, int ackId = -1);
QString encodeAck(int ackId, const QVariantList &items);
QByteArray toJsonArray(const QVariantList &items);
QVariantList fromJsonArray(const QByteArray &json, bool *ok = nullptr);

} // namespace socketio

} // namespace qv
