// The click-highlight program: started by the main program's recording with the display
// number of the recorded screen and the highlight colour ("#RRGGBBAA"); it ends when terminated
// or once the main program is gone.

#include "companions/tapglimmer/tapglimmer.h"
#include "platform/foundation/leakcheck.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    qv::keepBusThreadForTheProcess();
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    tapglimmer::Program program(arguments);
    // The launch step runs once the event loop runs, so an exit it asks for ends the loop.
    QTimer::singleShot(0, &app, [&program] { program.launch(); });
    return QApplication::exec();
}
