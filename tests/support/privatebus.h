#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace qvtest {

// A session bus of the test's own: a dbus-daemon started for the test and stopped with it.
// `address` is empty when no daemon could be started (the test then skips). Its own
// configuration starts on demand only the services the test gives it, never the machine's
// (a keyring installed on the machine would otherwise start for the first call to its name).
//
// The daemon is started with posix_spawn rather than QProcess: QProcess starts children with
// vfork semantics and runs library code in the child, which leaves ThreadSanitizer's view of
// this process corrupted and makes it report races everywhere after.
class PrivateBus
{
public:
    // A name the bus starts its command for when the name is first called.
    struct Activatable
    {
        QString name;
        QStringList command;
    };

    // A daemon that starts nothing on demand, or only the `activatable` services.
    PrivateBus();
    explicit PrivateBus(const QList<Activatable> &activatable);
    // A daemon with `configFile`.
    explicit PrivateBus(const QString &configFile);
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    QString address;

    // Writes into `folder` a session bus configuration whose only services started on demand
    // are the ones `activatable` names (their service files in `folder`/services); its path.
    static QString writeConfig(const QString &folder, const QList<Activatable> &activatable = {});

private:
    void start(const QString &configFile);

    QTemporaryDir m_folder;
    pid_t m_pid = -1;
};

} // namespace qvtest
