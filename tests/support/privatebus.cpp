#include "privatebus.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace qvtest {

PrivateBus::PrivateBus(const QString &configFile)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char program[] = "dbus-daemon";
    QByteArray config = configFile.isEmpty()
        ? QByteArray("--session")
        : QByteArray("--config-file=") + configFile.toLocal8Bit();
    char noFork[] = "--nofork";
    char print[] = "--print-address=1";
    char *argv[] = {program, config.data(), noFork, print, nullptr};
    const int spawned = ::posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(out[0]);
        return;
    }
    // The daemon prints its address as one line once it listens.
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.endsWith('\n') && timer.elapsed() < 5000) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, n);
    }
    ::close(out[0]);
    if (line.endsWith('\n'))
        address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
}

} // namespace qvtest
