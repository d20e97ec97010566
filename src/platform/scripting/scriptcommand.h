#pragma once

// Commands that other programs and scripts send to the running program. Each request makes one
// command object, hands it the request's arguments, runs it once on the main thread and reads
// back whether a parameter was missing; nothing of it survives the request.
//
// `ScriptingBusService` publishes a table of such commands as methods of one interface on a
// D-Bus connection (the session bus in the program): the method's arguments become the command's
// direct parameter, and a parameter error goes back to the caller as a D-Bus error carrying the
// command's error text.

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace qv {

class ScriptCommand
{
public:
    // The error number of a missing or unusable parameter.
    static constexpr int parameterError = -50;

    virtual ~ScriptCommand() = default;

    // The arguments of the request; the direct parameter is under the key "".
    const QVariantMap &evaluatedArguments() const { return m_arguments; }
    void setEvaluatedArguments(const QVariantMap &arguments) { m_arguments = arguments; }

    int scriptErrorNumber() const { return m_errorNumber; }
    void setScriptErrorNumber(int number) { m_errorNumber = number; }
    const QString &scriptErrorString() const { return m_errorString; }
    void setScriptErrorString(const QString &text) { m_errorString = text; }

    // The command's work. The result goes back to the caller; none for a command without one.
    virtual QVariant performDefaultImplementation() = 0;

private:
    QVariantMap m_arguments;
    int m_errorNumber = 0;
    QString m_errorString;
};

using ScriptCommandFactory = std::function<std::unique_ptr<ScriptCommand>()>;

// What one run of a command ended with.
struct ScriptOutcome
{
    int errorNumber = 0;
    QString errorString;
    bool ok() const { return errorNumber == 0; }
};

// Makes the command, gives it the arguments and runs it (on the calling thread).
ScriptOutcome runScriptCommand(const ScriptCommandFactory &make, const QVariantMap &arguments);

class ScriptingBusService
{
public:
    struct Method
    {
        QString name;
        // The D-Bus type of the direct parameter for the introspection data ("s", "as"); empty
        // for a command without one. Calls are not refused for another type: the command
        // decides what it can use.
        QString parameterType;
        ScriptCommandFactory make;
    };

    // The bus error name of a parameter error.
    static QString parameterErrorName();

    ScriptingBusService(QString interfaceName, QList<Method> methods);
    ~ScriptingBusService();
    ScriptingBusService(const ScriptingBusService &) = delete;
    ScriptingBusService &operator=(const ScriptingBusService &) = delete;

    // Registers the object at `path` and asks for the well-known `serviceName`. False (with the
    // reason) when the connection is down, the path is taken or another program owns the name.
    bool publish(const QDBusConnection &connection, const QString &serviceName, const QString &path,
                 QString *error = nullptr);
    // Gives the name and the object back.
    void unpublish();

    // The introspection data of the interface.
    QString introspectionXml() const;

private:
    class Object;
    std::unique_ptr<Object> m_object;
    QString m_interface;
    QList<Method> m_methods;
    QString m_service;
    QString m_path;
    std::unique_ptr<QDBusConnection> m_connection;
};

} // namespace qv
