/*
 * Spawns a helper program on a given session bus and drives it through blocking D-Bus calls. The
 * constructor connects first, starts the program with that bus address in its environment and then
 * waits for the portal's name to appear; the control methods go through call(), and the destructor
 * ends and reaps the process.
 */
#include "portalstandin.h"

#include "testsupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonDocument>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace qvtest {

namespace {

const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");

// Qt looks connections up by name and would hand back an existing one for a name in use, even if
// it leads to another bus, so the counter makes each name new.
QString connectionName()
{
    static std::atomic<int> count{0};
    return QStringLiteral("portal-standin-control-%1").arg(++count);
}

} // namespace

PortalStandin::PortalStandin(const QString &program, const QString &busAddress,
                             const QStringList &arguments)
    : m_bus(QDBusConnection::connectToBus(busAddress, connectionName()))
{
    if (!m_bus.isConnected())
        return;
    std::vector<QByteArray> args{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        args.push_back(argument.toUtf8());
    // argv only points into args, which must stay alive and unchanged until the spawn.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // This process's environment with the test's bus in place of any other.
    QByteArray address = "DBUS_SESSION_BUS_ADDRESS=" + busAddress.toUtf8();
    QByteArray offscreen = "QT_QPA_PLATFORM=offscreen";
    std::vector<char *> envp{address.data(), offscreen.data()};
    for (char **e = environ; *e; ++e) {
        // The 25 characters compared include the equals sign, so a variable whose name merely
        // begins alike is kept.
        if (std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
            envp.push_back(*e);
    }
    envp.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        // The destructor signals positive ids only, so a failed start must leave none.
        m_pid = -1;
        return;
    }
    // A spawned process cannot answer yet; the registered name shows that calls can reach it.
    running = waitUntil(
        [this] { return m_bus.interface()->isServiceRegistered(portalName).value(); }, 10000);
}

PortalStandin::~PortalStandin()
{
    QDBusConnection::disconnectFromBus(m_bus.name());
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
}

QDBusMessage PortalStandin::call(const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        portalName, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("com.quorvella.test.PortalControl"), method);
    message.setArguments(arguments);
    return m_bus.call(message, QDBus::Block, 10000 * slowMachineFactor());
}

uint PortalStandin::activate(const QString &id)
{
    // A reply without a number converts to 0, so a failed call reads the same as no session told.
    return call(QStringLiteral("Activate"), {id}).arguments().value(0).toUInt();
}

uint PortalStandin::reassign(const QString &id, const QString &trigger)
{
    return call(QStringLiteral("Reassign"), {id, trigger}).arguments().value(0).toUInt();
}

void PortalStandin::answerNext(uint code)
{
    call(QStringLiteral("AnswerNext"), {code});
}

QJsonObject PortalStandin::state()
{
    // The reply carries JSON as a string; a missing or unparsable one gives an empty object.
    return QJsonDocument::fromJson(
               call(QStringLiteral("State"), {}).arguments().value(0).toString().toUtf8())
        .object();
}

} // namespace qvtest
