#pragma once

// The scripting commands of the running program: their messages go to the dispatcher, and the
// D-Bus interface "com.quorvella.Quorvella" is published on the session bus.

#include "app/qvuimanager.h"

#include <QDBusConnection>

#include <memory>
#include <optional>

namespace ScriptingWiring {

// Hands the commands' messages to the dispatcher's handleMessage.
void installHandler(const std::weak_ptr<QVUIManager> &manager);

// Publishes the interface on the bus; false (logged) when it cannot be. Without a connection
// given, the session bus is used when one is already running (none is started for it).
bool publish(const QDBusConnection &connection);
bool publishOnSessionBus();

// The session bus when one is already running; none is started for the program (it would
// outlive it).
std::optional<QDBusConnection> runningSessionBus();

// Takes the interface off the bus again.
void unpublish();

} // namespace ScriptingWiring
