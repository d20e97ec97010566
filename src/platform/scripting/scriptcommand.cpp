/*
 * Turns D-Bus method calls into runs of command objects and their outcomes into replies. The bus
 * hands a call to Object::handleMessage, which finds the factory by method name, unwraps the first
 * argument and queues the run on the main thread; the reply is sent from there. publish() and
 * unpublish() put the object and the service name on a connection and take them off again, and a
 * set m_connection marks the published state.
 */
#include "platform/scripting/scriptcommand.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>

namespace qv {

namespace {

// A bus value as the commands read it: variants unwrapped, arrays of variants as lists.
QVariant plainValue(const QVariant &value)
{
    if (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant());
    // Containers that QtDBus has not converted arrive as a QDBusArgument, which has to be read
    // element by element.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::ArrayType) {
            QVariantList list;
            argument.beginArray();
            // asVariant() also moves on to the next element, which is what ends this loop. Nested
            // arrays become nested lists through the recursion.
            while (!argument.atEnd())
                list.append(plainValue(argument.asVariant()));
            argument.endArray();
            return list;
        }
        // Maps and structures are not read; the command gets an invalid value for them.
        return {};
    }
    return value;
}

} // namespace

// The arguments are set before the run because the command reads them from itself. Without a
// factory or an object the default outcome is returned, whose error number 0 makes ok() true.
ScriptOutcome runScriptCommand(const ScriptCommandFactory &make, const QVariantMap &arguments)
{
    std::unique_ptr<ScriptCommand> command = make ? make() : nullptr;
    if (!command)
        return {};
    command->setEvaluatedArguments(arguments);
    command->performDefaultImplementation();
    return {command->scriptErrorNumber(), command->scriptErrorString()};
}

class ScriptingBusService::Object : public QDBusVirtualObject
{
public:
    explicit Object(ScriptingBusService *owner)
        : m_owner(owner)
    { }

    // Returning false leaves the message unhandled, and QtDBus answers the caller with an error.
    // An empty interface is let through, as D-Bus allows a call to leave it out.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (!message.interface().isEmpty() && message.interface() != m_owner->m_interface)
            return false;
        ScriptCommandFactory make;
        // The search runs to the end of the table, so of two entries with the same name the later
        // one is used.
        for (const Method &method : std::as_const(m_owner->m_methods)) {
            if (method.name == message.member())
                make = method.make;
        }
        if (!make)
            return false;
        QVariantMap arguments;
        // Arguments after the first are ignored. A call without arguments leaves the map empty.
        const QVariantList values = message.arguments();
        if (!values.isEmpty())
            arguments.insert(QString(), plainValue(values.first()));
        // Commands run on the main thread, as the program's other entry points do; the answer
        // goes back from there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [make, arguments, message, connection] {
                // The lambda holds copies and no pointer to the service, so a queued call can
                // still run and answer after the service has been destroyed.
                const ScriptOutcome outcome = runScriptCommand(make, arguments);
                if (!message.isReplyRequired())
                    return;
                QDBusConnection(connection)
                    .send(outcome.ok() ? message.createReply()
                                       : message.createErrorReply(parameterErrorName(),
                                                                  outcome.errorString));
            },
            Qt::QueuedConnection);
        // The call counts as handled although the command has not run yet.
        return true;
    }

    QString introspect(const QString &) const override { return m_owner->introspectionXml(); }

private:
    // Not owned; the service owns this object and so outlives it.
    ScriptingBusService *m_owner;
};

QString ScriptingBusService::parameterErrorName()
{
    return QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
}

// m_object is declared first and so is built before the interface and the methods; Object's
// constructor may store the pointer but must not read through it.
ScriptingBusService::ScriptingBusService(QString interfaceName, QList<Method> methods)
    : m_object(std::make_unique<Object>(this))
    , m_interface(std::move(interfaceName))
    , m_methods(std::move(methods))
{ }

// The object must be off the bus before m_object is freed.
ScriptingBusService::~ScriptingBusService()
{
    unpublish();
}

bool ScriptingBusService::publish(const QDBusConnection &connection, const QString &serviceName,
                                  const QString &path, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    // An earlier publication is withdrawn first, and stays withdrawn if this one fails.
    unpublish();
    if (!connection.isConnected())
        return fail(connection.lastError().message().isEmpty()
                        ? QStringLiteral("no connection to the bus")
                        : connection.lastError().message());
    auto bus = std::make_unique<QDBusConnection>(connection);
    // The object is registered before the name is requested, so a caller that sees the name also
    // finds the object.
    if (!bus->registerVirtualObject(path, m_object.get(), QDBusConnection::SingleNode))
        return fail(QStringLiteral("the object path %1 is taken").arg(path));
    // Never queued behind, never replacing: a second program on the bus leaves the first alone.
    QDBusConnectionInterface *names = bus->interface();
    // Without a bus interface the default reply is invalid and takes the failure path below.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = names
        ? names->registerService(serviceName, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement)
        : QDBusReply<QDBusConnectionInterface::RegisterServiceReply>();
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        // Undoes the registration, so a failed publish leaves nothing on the connection.
        bus->unregisterObject(path);
        return fail(reply.isValid()
                        ? QStringLiteral("the name %1 is owned by another program").arg(serviceName)
                        : reply.error().message());
    }
    m_connection = std::move(bus);
    m_service = serviceName;
    m_path = path;
    return true;
}

void ScriptingBusService::unpublish()
{
    // Makes a repeated call, or one before publish(), do nothing.
    if (!m_connection)
        return;
    m_connection->unregisterObject(m_path);
    if (QDBusConnectionInterface *names = m_connection->interface())
        names->unregisterService(m_service);
    m_connection.reset();
}

// Gives the interface element alone; QtDBus puts the surrounding node element around it.
QString ScriptingBusService::introspectionXml() const
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(m_interface);
    for (const Method &method : m_methods) {
        if (method.parameterType.isEmpty()) {
            xml += QStringLiteral("    <method name=\"%1\"/>\n").arg(method.name);
        } else {
            xml += QStringLiteral("    <method name=\"%1\">\n"
                                  "      <arg name=\"directParameter\" type=\"%2\" "
                                  "direction=\"in\"/>\n"
                                  "    </method>\n")
                       .arg(method.name, method.parameterType);
        }
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

} // namespace qv
