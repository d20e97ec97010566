/*
 * Turns desktop banners off and on through one of two mechanisms, each a set of blocking calls
 * that keep no state between them. detect() picks the mechanism by trying it: it reads GNOME's
 * setting through the gsettings tool, then looks for the inhibit method in the notification
 * service's introspection text. The caller carries what is needed to undo a change: the previous
 * banner value for the GNOME path, or the cookie from inhibit() for uninhibit(). Failures come
 * back as an empty optional or false, with the text in error when the caller passed one.
 */
#include "platform/notifications/donotdisturb.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>

namespace qv {

namespace {

const QString kSchema = QStringLiteral("org.gnome.desktop.notifications");
const QString kKey = QStringLiteral("show-banners");
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int kTimeoutMs = 5000;

// Runs gsettings with the arguments; its standard output, or none (and why) on failure.
std::optional<QByteArray> runGSettings(const QStringList &arguments, QString *error)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("gsettings is not installed");
        return std::nullopt;
    }
    QProcess process;
    process.start(program, arguments);
    // False covers a tool that could not start as well as one still running after five seconds.
    // The kill is followed by a second, one-second wait so that the child is normally gone before
    // QProcess is destroyed.
    if (!process.waitForFinished(kTimeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        if (error)
            *error = QStringLiteral("gsettings did not finish");
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool isGnomeSession()
{
    // The variable is a colon-separated list: "ubuntu:GNOME" gives "ubuntu" and "GNOME", and one
    // match is enough. When unset it yields no names, hence false.
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const QString &name : desktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString lower = name.trimmed().toLower();
        if (lower == QLatin1String("gnome") || lower == QLatin1String("unity")
            || lower == QLatin1String("ubuntu") || lower == QLatin1String("budgie"))
            return true;
    }
    return false;
}

bool serviceOffersInhibit()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()
        || !bus.interface()->isServiceRegistered(kService).value())
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    const QDBusMessage reply = bus.call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The opening tag is part of the searched text, so "UnInhibit" alone does not match.
    return reply.arguments().constFirst().toString().contains(
        QLatin1String("<method name=\"Inhibit\""));
}

} // namespace

DoNotDisturb::Backend DoNotDisturb::detect()
{
    // This tests whether the optional holds a value, not the value itself: banners already
    // switched off still select the GNOME setting.
    if (isGnomeSession() && bannersShown())
        return Backend::gnomeSetting;
    if (serviceOffersInhibit())
        return Backend::notificationInhibit;
    return Backend::unsupported;
}

QString DoNotDisturb::backendName(Backend backend)
{
    switch (backend) {
    case Backend::gnomeSetting:
        return QStringLiteral("gnome");
    case Backend::notificationInhibit:
        return QStringLiteral("inhibit");
    case Backend::unsupported:
        break;
    }
    return QStringLiteral("unsupported");
}

std::optional<bool> DoNotDisturb::bannersShown(QString *error)
{
    const auto out = runGSettings({QStringLiteral("get"), kSchema, kKey}, error);
    if (!out)
        return std::nullopt;
    // gsettings ends its output with a newline, so "true\n" has to be trimmed before the exact
    // comparison.
    const QByteArray value = out->trimmed();
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    if (error)
        *error = QStringLiteral("unexpected value: ") + QString::fromUtf8(value);
    return std::nullopt;
}

bool DoNotDisturb::setBannersShown(bool shown, QString *error)
{
    const QString value = shown ? QStringLiteral("true") : QStringLiteral("false");
    // A successful write may print nothing; an empty byte array still counts as a value, so this
    // is true.
    return runGSettings({QStringLiteral("set"), kSchema, kKey, value}, error).has_value();
}

std::optional<quint32> DoNotDisturb::inhibit(const QString &reason, QString *error)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Inhibit"));
    call << QStringLiteral("quorvella") << reason << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error)
            *error = reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments().constFirst().toUInt();
}

bool DoNotDisturb::uninhibit(quint32 cookie, QString *error)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("UnInhibit"));
    call << cookie;
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, kTimeoutMs);
    // Unlike inhibit(), an empty argument list is accepted here, because no return value is
    // needed.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace qv
