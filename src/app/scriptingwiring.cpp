/*
 * Routes script command messages to a weakly held dispatcher and keeps one D-Bus service object in
 * a function-local slot. publishOnSessionBus first looks for a running bus, then goes through
 * publish, which fills the slot; unpublish empties it.
 */
#include "app/scriptingwiring.h"

#include "core/log.h"
#include "platform/scripting/scriptcommand.h"
#include "prefs/scriptcommands.h"

#include <QFileInfo>

namespace ScriptingWiring {

namespace {

std::unique_ptr<qv::ScriptingBusService> &service()
{
    static std::unique_ptr<qv::ScriptingBusService> instance;
    return instance;
}

} // namespace

void installHandler(const std::weak_ptr<QVUIManager> &manager)
{
    // The handler captures only the weak pointer, so it does not prolong the dispatcher's life; a
    // message arriving after the dispatcher is gone is dropped.
    ScriptCommands::setMessageHandler([manager](const QVMessagePtr &message) {
        if (auto dispatcher = manager.lock())
            dispatcher->handleMessage(message);
    });
}

bool publish(const QDBusConnection &connection)
{
    auto &current = service();
    // A service left from an earlier publish is destroyed here, after the new one has been
    // constructed.
    current = std::make_unique<qv::ScriptingBusService>(ScriptCommands::interfaceName(),
                                                        ScriptCommands::busMethods());
    QString error;
    if (!current->publish(connection, ScriptCommands::serviceName(), ScriptCommands::objectPath(),
                          &error)) {
        Logger::log(QStringLiteral("Scripting commands are not on the session bus: ") + error,
                    LogType::General);
        current.reset();
        return false;
    }
    return true;
}

std::optional<QDBusConnection> runningSessionBus()
{
    // Without an address in the environment, only an existing socket such as /run/user/1000/bus
    // counts as a running bus.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return std::nullopt;
    }
    return QDBusConnection::sessionBus();
}

bool publishOnSessionBus()
{
    const auto bus = runningSessionBus();
    if (!bus) {
        Logger::log(QStringLiteral("Scripting commands are not on the session bus: no session "
                                   "bus"),
                    LogType::General);
        return false;
    }
    return publish(*bus);
}

void unpublish()
{
    service().reset();
}

} // namespace ScriptingWiring
