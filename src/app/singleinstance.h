#pragma once

// One running program per user session. The first start listens on a local socket in the
// user's runtime folder; a later start hands its arguments (files, "quorvella:" links, or none
// for "reopen") to the running one and exits. A connection that sends more than 32 MiB without
// ending its line is closed unanswered, as is one that takes what all connections hold together
// past 64 MiB; past 64 connections at once, a new one closes the oldest.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // "<runtime folder>/quorvella-instance"
    static QString defaultServerPath();

    // Starts listening unless another instance answers there. False: another one runs.
    bool listen(const QString &path = defaultServerPath());
    // Hands the arguments to the running instance; false when none answers.
    static bool forward(const QStringList &arguments, const QString &path = defaultServerPath(),
                        int timeoutMs = 3000);
    // The same, usable before any application object exists (no event loop, no display): a
    // later start hands over its arguments without first connecting to the display.
    static bool forwardEarly(const QStringList &arguments, const QString &path,
                             int timeoutMs = 3000);

    // The arguments in a line a later start sent: a JSON array of texts (anything else in it
    // reads as an empty text; a line that is not such an array as no arguments).
    static QStringList decodeArguments(const QByteArray &line);

Q_SIGNALS:
    // Arguments of a later start (main thread).
    void argumentsReceived(const QStringList &arguments);

private:
    // What the open connections hold of lines not yet ended.
    qint64 heldBytes() const;

    QLocalServer *m_server = nullptr;
    std::vector<QLocalSocket *> m_connections; // oldest first
};
