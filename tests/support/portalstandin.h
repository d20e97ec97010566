#pragma once

// The stand-in desktop portal (tests/portalstandin: GlobalShortcuts and the host registry) on a
// session bus of the test's own (PrivateBus), started with posix_spawn (see PrivateBus) and
// stopped with the object, and the control calls that play the desktop and its user.

#include <QDBusConnection>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace qvtest {

class PortalStandin
{
public:
    // `program` is the stand-in's path; `arguments` its options (--no-global-shortcuts,
    // --version N). `running` is false when it did not come up on the bus in time.
    PortalStandin(const QString &program, const QString &busAddress,
                  const QStringList &arguments = {});
    ~PortalStandin();
    PortalStandin(const PortalStandin &) = delete;
    PortalStandin &operator=(const PortalStandin &) = delete;

    bool running = false;

    // The user presses the shortcut `id`: the number of sessions that were told.
    uint activate(const QString &id);
    // The user gives `id` the trigger `trigger` in the desktop's settings: the number of
    // sessions told through ShortcutsChanged.
    uint reassign(const QString &id, const QString &trigger);
    // The next BindShortcuts is answered with `code` (1: the user cancelled).
    void answerNext(uint code);
    // What the stand-in was asked (see tests/portalstandin/main.cpp).
    QJsonObject state();

private:
    QDBusMessage call(const QString &method, const QVariantList &arguments);

    QDBusConnection m_bus;
    pid_t m_pid = -1;
};

} // namespace qvtest
