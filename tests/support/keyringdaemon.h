#pragma once

#include "platform/keychain/secretservicekeychain.h"
#include "testsupport.h"

#include <QByteArray>
#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace qvtest {

// The desktop's keyring daemon serving its secrets on the session bus named in the environment;
// with a password, its login keyring unlocked (and made on the first start). Started with
// posix_spawn, as the private bus is, rather than QProcess (which leaves ThreadSanitizer's view
// of this process corrupted).
class KeyringDaemon
{
public:
    KeyringDaemon(const QString &program, const QByteArray &password)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        QByteArray path = program.toLocal8Bit();
        char foreground[] = "--foreground";
        char components[] = "--components=secrets";
        char unlock[] = "--unlock";
        std::vector<char *> argv{path.data(), foreground, components};
        if (!password.isEmpty())
            argv.push_back(unlock);
        argv.push_back(nullptr);
        const int spawned
            = ::posix_spawn(&m_pid, path.constData(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (spawned != 0)
            m_pid = -1;
        else if (!password.isEmpty() && ::write(in[1], password.constData(), password.size()) < 0)
            stop();
        ::close(in[1]);
    }
    ~KeyringDaemon() { stop(); }
    KeyringDaemon(const KeyringDaemon &) = delete;
    KeyringDaemon &operator=(const KeyringDaemon &) = delete;

    // Whether it runs and answers as the Secret Service.
    bool answers() const
    {
        return m_pid > 0
            && qvtest::waitUntil([] { return qv::SecretServiceKeychain::isAvailable(500); }, 10000);
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// A script in `folder` that starts the keyring daemon with its login keyring unlocked, as a
// log-in does: what a bus's service file runs to start the keyring on demand. Empty when the
// daemon is not installed.
inline QString writeKeyringStarter(const QString &folder)
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty())
        return {};
    const QString starter = qvtest::writeFile(
        folder + QStringLiteral("/keyring-on-demand.sh"),
        QByteArray("#!/bin/sh\nprintf test-password | exec '") + daemon.toLocal8Bit()
            + "' --foreground --components=secrets --unlock\n");
    QFile::setPermissions(starter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return starter;
}

} // namespace qvtest
