#pragma once

// Inside of the stand-in web service: the server's state and the built-in routes.

#include "standinserver.h"

#include <QJsonArray>
#include <QPointer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <mutex>

class QTcpServer;

namespace qvstandin {

struct Route
{
    QByteArray method;
    QString path;
    Handler handler;
};

struct StandinServer::Private
{
    StandinServer *owner = nullptr;
    std::unique_ptr<QThread> thread;
    QObject *context = nullptr;
    QTcpServer *server = nullptr;
    std::atomic<quint16> port{0};

    mutable std::mutex mutex;
    QList<Route> routes;
    QList<Failure> failures;
    QList<Request> recorded;
    bool recordBodies = true;
    mutable std::mutex originMutex;
    QString advertisedOrigin; // guarded by originMutex; empty: the listening address
    UpgradeHandler upgrade;
    // Requests held by a rule until the test releases them (server thread only).
    struct Held
    {
        QPointer<QTcpSocket> socket;
        std::function<Response()> answer;
        std::function<void(const Response &)> reply;
    };
    QList<Held> held;
    std::atomic<int> heldCount{0};

    // The service's state.
    QMap<QString, QJsonObject> tokens; // token -> user record
    QMap<QString, QJsonObject> items; // code -> item
    QStringList itemOrder;
    QMap<QString, qint64> uploaded; // upload id -> bytes received
    QMap<QString, QString> uploadItems; // upload id -> item code
    QMap<QString, QString> oauthCodes; // authorisation code -> id token
    int counter = 0;

    void accept(QTcpSocket *socket);
    static bool parseHead(const QByteArray &head, Request &req);
    void record(const Request &req);
    void handle(QTcpSocket *socket, const Request &req,
                const std::function<void(const Response &)> &reply);
    static void write(QTcpSocket *socket, const Response &response, bool close);
    static QJsonObject notFound();
};

// Installs the built-in endpoints of the web service.
void installService(StandinServer &server);

} // namespace qvstandin
