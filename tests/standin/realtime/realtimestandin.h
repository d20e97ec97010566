#pragma once

// The stand-in real-time service: a Socket.IO 4 server (Engine.IO 4 over WebSocket only) on
// 127.0.0.1. It answers the namespace connect, authenticates by the "authorization" header of
// the upgrade request, pushes events, acknowledges the client's events, and can misbehave on
// purpose: drop connections, close them from the server side, stall its pings, refuse the
// namespace, refuse or ignore authentication, and go away and come back on the same port.
//
// The server runs on a thread of its own; every method may be called from any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

namespace qvstandin {

class StandinServer;

struct RealtimeEvent
{
    int connection = 0; // the connection's number, from 1
    QString name;
    QVariantList args;
    int ackId = -1;
    bool authenticated = false; // whether the connection was authenticated when it arrived
};

struct RealtimeHandshake
{
    int connection = 0;
    QString path; // path and query of the upgrade request
    QByteArray authorization;
    QByteArray workspace;
    QByteArray userAgent;
};

enum class RealtimeAuthMode {
    Accept, // {"authenticated": true} when the token is accepted, else "invalid_token"
    InvalidToken, // {"authenticated": false, "reason": "invalid_token"}
    Unavailable, // {"authenticated": false, "reason": "auth_unavailable"}
    NoReason, // {"authenticated": false}
    Silent, // no answer at all
};

class RealtimeStandin
{
public:
    RealtimeStandin();
    ~RealtimeStandin();
    RealtimeStandin(const RealtimeStandin &) = delete;
    RealtimeStandin &operator=(const RealtimeStandin &) = delete;

    // Listens on 127.0.0.1 (port 0: an ephemeral port, or the last port when restarting).
    bool start(quint16 port = 0);
    // Stops listening and aborts every connection.
    void stop();
    bool restart() { return start(port()); }
    // Serves the socket on the web stand-in's own port instead: its WebSocket upgrades to
    // "/socket.io/" come here, and its signed-in tokens are the accepted ones. The stand-in
    // must outlive this object.
    void attach(StandinServer &server);
    quint16 port() const;
    // "http://127.0.0.1:<port>", the origin to hand to a client.
    QString origin() const;

    void setAuthMode(RealtimeAuthMode mode);
    // The one token that Accept lets in; empty lets every non-empty token in.
    void setAcceptedToken(const QString &token);
    // Decides which tokens Accept lets in (replaces the accepted token).
    void setTokenValidator(std::function<bool(const QString &token)> validator);
    void setPingTimes(int intervalMs, int timeoutMs);
    // Stops sending pings (the client then gives the connection up).
    void setStallPings(bool stall);
    void setAcknowledgeEvents(bool acknowledge);
    // Answers the namespace connect with a connect error.
    void setRefuseNamespace(bool refuse);

    // Sends an event to every authenticated connection.
    void push(const QString &event, const QVariantList &args);
    // Aborts every connection (TCP reset, no close frame).
    void dropAll();
    // Sends the Socket.IO disconnect packet and closes every connection.
    void disconnectAll();

    int openConnections() const;
    int authenticatedConnections() const;
    int totalConnections() const;
    QList<RealtimeEvent> events() const;
    QList<RealtimeEvent> eventsNamed(const QString &name) const;
    void clearEvents();
    QList<RealtimeHandshake> handshakes() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qvstandin
