#include "app/appdelegate.h"
#include "app/editkeyequivalents.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"

#include <QApplication>
#include <QThread>

int main(int argc, char *argv[])
{
    // A relaunched start waits for the program that started it to end.
    if (qEnvironmentVariableIsSet(AppDelegate::relaunchMarker()))
        QThread::msleep(2000);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvella.com"));
    QApplication::setDesktopFileName(QStringLiteral("quorvella"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments().mid(1);
    SingleInstance instance;
    if (!instance.listen()) {
        // Another start runs: hand it the files and links (or the reopen request) and end.
        return SingleInstance::forward(arguments) ? 0 : 1;
    }

    app.installEventFilter(new EditKeyEquivalents(&app));
    ProgramWiring::installWebHooks();
    AppDelegate delegate({ProgramWiring::components(), {}, {}});
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                     &AppDelegate::handleArguments);
    delegate.applicationDidFinishLaunching();
    if (!arguments.isEmpty())
        delegate.handleArguments(arguments);
    return QApplication::exec();
}
