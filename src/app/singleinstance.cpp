#include "app/singleinstance.h"

#include "app/launcher/handover.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// The longest line a later start sends: its whole command line (a few MiB at most, as the
// system limits it) written as JSON, where a control character takes six bytes.
constexpr qint64 kMaxLine = 32LL * 1024 * 1024;
// What all connections together may hold before their lines end: two longest lines. Starts send
// a few hundred bytes each, so only what is no start reaches it.
constexpr qint64 kMaxHeld = 2 * kMaxLine;
// Connections open at once; a new one past them closes the oldest, whose start has had its time.
constexpr std::size_t kMaxConnections = 64;

} // namespace

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{ }

SingleInstance::~SingleInstance()
{
    // Its connections go with it, while the list they leave is still there.
    delete m_server;
}

QString SingleInstance::defaultServerPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/quorvella-instance");
}

bool SingleInstance::listen(const QString &path)
{
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
            return false;
        }
    }
    QLocalServer::removeServer(path); // a socket file left by a program that ended
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            if (m_connections.size() >= kMaxConnections) {
                QLocalSocket *oldest = m_connections.front();
                m_connections.erase(m_connections.begin());
                oldest->abort();
            }
            m_connections.push_back(socket);
            connect(socket, &QObject::destroyed, this,
                    [this, socket] { std::erase(m_connections, socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // A start sends one line; what goes on past the longest line a command line
                // makes is no start and is not kept, nor is what takes all connections together
                // past their bound.
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxLine || heldBytes() > kMaxHeld)
                        socket->abort();
                    return;
                }
                const QByteArray line = socket->readLine();
                if (line.size() > kMaxLine) {
                    socket->abort();
                    return;
                }
                const QStringList arguments = decodeArguments(line);
                socket->write("ok\n");
                socket->flush();
                Q_EMIT argumentsReceived(arguments);
            });
        }
    });
    return true;
}

qint64 SingleInstance::heldBytes() const
{
    qint64 held = 0;
    for (const QLocalSocket *socket : m_connections)
        held += socket->bytesAvailable();
    return held;
}

QStringList SingleInstance::decodeArguments(const QByteArray &line)
{
    const QJsonDocument json = QJsonDocument::fromJson(line);
    QStringList arguments;
    for (const auto &value : json.array())
        arguments.append(value.toString());
    return arguments;
}

bool SingleInstance::forward(const QStringList &arguments, const QString &path, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact)
                 + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    const bool answered = socket.waitForReadyRead(timeoutMs) && socket.readLine().startsWith("ok");
    socket.disconnectFromServer();
    return answered;
}

bool SingleInstance::forwardEarly(const QStringList &arguments, const QString &path, int timeoutMs)
{
    const QByteArray line
        = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact)
        + '\n';
    return qv::handOverLine(QFile::encodeName(path).toStdString(), line.toStdString(), timeoutMs);
}
