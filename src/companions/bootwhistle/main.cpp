// The login launcher. At login it makes sure the main program runs: when the program holds its
// name on the session bus the launcher quits; otherwise it starts "quorvella" from its own folder
// and looks again 5 seconds later, starting it again if it has still not appeared. When the
// program is not there, or cannot be started, the launcher gives up instead of trying for ever.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

bool mainProgramRunning()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("com.quorvella.Quorvella")).value();
}

void launchMainProgramIfNeeded()
{
    if (mainProgramRunning()) {
        QCoreApplication::exit(0);
        return;
    }
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvella");
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {})) {
        qWarning("bootwhistle: cannot start %s", qPrintable(program));
        QCoreApplication::exit(1);
        return;
    }
    QTimer::singleShot(5000, QCoreApplication::instance(), &launchMainProgramIfNeeded);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, &launchMainProgramIfNeeded);
    return QCoreApplication::exec();
}
