// The login launcher. At login it makes sure the main program runs: when the program holds its
// name on the session bus the launcher quits; otherwise it starts "quorvella" from its own folder
// and looks again 5 seconds later, starting it again if it has still not appeared. When the
// program is not there, cannot be started, or was started three times without ever appearing on
// the bus, the launcher says why and gives up instead of trying for ever.

#include "platform/foundation/leakcheck.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace {

constexpr int kMaxStarts = 3;
constexpr int kLookAgainMs = 5000;

int g_starts = 0;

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
    if (g_starts >= kMaxStarts) {
        qWarning("bootwhistle: started %s %d times, but it never appeared on the session bus; "
                 "giving up",
                 qPrintable(program), g_starts);
        QCoreApplication::exit(1);
        return;
    }
    if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {})) {
        qWarning("bootwhistle: cannot start %s", qPrintable(program));
        QCoreApplication::exit(1);
        return;
    }
    ++g_starts;
    QTimer::singleShot(kLookAgainMs, QCoreApplication::instance(), &launchMainProgramIfNeeded);
}

} // namespace

int main(int argc, char **argv)
{
    qv::keepBusThreadForTheProcess();
    QCoreApplication app(argc, argv);
    QTimer::singleShot(0, &app, &launchMainProgramIfNeeded);
    return QCoreApplication::exec();
}
