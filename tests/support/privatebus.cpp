/*
 * Runs a dbus-daemon for the lifetime of a PrivateBus and reads its address from its standard
 * output. Unless a configuration file is passed in, one is written to a temporary folder first;
 * start() then spawns the daemon, and any failure on the way leaves the address empty.
 */
#include "privatebus.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace qvtest {

QString PrivateBus::writeConfig(const QString &folder, const QList<Activatable> &activatable)
{
    const QString services = folder + QStringLiteral("/services");
    // Creates `folder` too when it is missing, so the configuration file below can be opened.
    QDir().mkpath(services);
    for (const Activatable &service : activatable) {
        // Quotes keep an argument with spaces whole: /a b/x and --v become "/a b/x" "--v" on the
        // Exec line.
        QStringList quoted;
        for (const QString &argument : service.command)
            quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
        QFile file(services + QLatin1Char('/') + service.name + QStringLiteral(".service"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n")
                           .arg(service.name, quoted.join(QLatin1Char(' ')))
                           .toUtf8());
    }
    const QString path = folder + QStringLiteral("/bus.conf");
    QFile config(path);
    if (!config.open(QIODevice::WriteOnly))
        return {};
    // The single servicedir, with no standard service directories included, is what keeps the
    // machine's own services from being started.
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n<busconfig>\n  <type>session</type>\n  <keep_umask/>\n"
                       "  <listen>unix:tmpdir=/tmp</listen>\n  <auth>EXTERNAL</auth>\n"
                       "  <servicedir>%1</servicedir>\n  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                       "</busconfig>\n")
            .arg(services)
            .toUtf8());
    return path;
}

// The list's type is spelled out because bare braces would fit the QString constructor as well.
PrivateBus::PrivateBus()
    : PrivateBus(QList<Activatable>{})
{ }

PrivateBus::PrivateBus(const QList<Activatable> &activatable)
{
    if (m_folder.isValid())
        start(writeConfig(m_folder.path(), activatable));
}

PrivateBus::PrivateBus(const QString &configFile)
{
    start(configFile);
}

void PrivateBus::start(const QString &configFile)
{
    if (configFile.isEmpty())
        return;
    int out[2];
    // Close-on-exec keeps both pipe ends out of the daemon; the copy made onto its standard output
    // loses the flag and survives. With the parent's write end closed as well, a daemon that exits
    // early shows up as end of file.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char program[] = "dbus-daemon";
    QByteArray config = QByteArray("--config-file=") + configFile.toLocal8Bit();
    // Without forking, the spawned process is the daemon itself, so m_pid is the right one to
    // signal and reap.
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
    // Polling in steps of 100 ms keeps a silent daemon from blocking the read past the 5 seconds
    // allowed in total.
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
    // Only a complete line counts: an address cut short by a timeout or an exit is dropped.
    if (line.endsWith('\n'))
        address = QString::fromUtf8(line).trimmed();
}

PrivateBus::~PrivateBus()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // A signal can interrupt the wait; without the retry the ended daemon would stay a zombie.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
}

} // namespace qvtest
