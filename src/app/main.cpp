#include "app/appdelegate.h"
#include "app/capturewiring.h"
#include "app/editkeyequivalents.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"
#include "app/terminationsignal.h"
#include "platform/foundation/leakcheck.h"
#include "platform/update/updatearchive.h"
#include "prefs/scriptcommandline.h"
#include "prefs/scriptoptions.h"
#include "shell/launcherhelper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <limits.h>
#include <malloc.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

// A start the program made to take its own place: it becomes the running program once the one
// that made it has ended (and let go of the single-instance socket). Its arguments are never
// handed to the old program, which is on its way out.
bool takeOverFromEndingProgram(SingleInstance &instance)
{
    std::fprintf(stderr, "Relaunched: waiting for the running program to end\n");
    std::fflush(stderr);
    QElapsedTimer waited;
    waited.start();
    while (!instance.listen()) {
        if (waited.elapsed() > 60000) {
            std::fprintf(stderr, "Relaunched: the running program did not end; not starting\n");
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

// An update that a kill, a log-out or a power cut interrupted at the program's quit is finished
// (or taken back) before anything else of the program's folder is used; this start then begins
// again from the files now in place, so it never runs as a mix of two versions.
void finishInterruptedUpdate(char *argv[])
{
    std::array<char, PATH_MAX> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0)
        return;
    const QString program = QFile::decodeName(QByteArray(self.data(), qsizetype(n)));
    QString why;
    switch (qv::update::recoverInterruptedInstall(QFileInfo(program).absolutePath(), &why)) {
    case qv::update::InterruptedInstall::none:
        return;
    case qv::update::InterruptedInstall::failed:
        std::fprintf(stderr, "quorvella: an interrupted update could not be made whole: %s\n",
                     why.toLocal8Bit().constData());
        return;
    case qv::update::InterruptedInstall::finished:
        std::fprintf(stderr, "quorvella: an interrupted update was finished\n");
        break;
    case qv::update::InterruptedInstall::rolledBack:
        std::fprintf(stderr, "quorvella: an interrupted update was taken back\n");
        break;
    }
    std::fflush(stderr);
    ::execv(self.data(), argv);
    std::perror("quorvella: cannot start again");
}

} // namespace

int main(int argc, char *argv[])
{
    qv::keepBusThreadForTheProcess();
    finishInterruptedUpdate(argv);
    // Screen pictures (8 MiB for each 1920x1080 frame) are allocated and freed at every capture.
    // Left to itself the allocator raises its mapping threshold to the size of the first such
    // block freed, and serves the next ones from its heap, which it does not give back: the
    // first overlay would then keep its pictures' memory for the program's life. A fixed
    // threshold keeps large blocks in mappings of their own, returned to the system when freed.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Every thread that allocates gets an arena of its own, up to eight per core, and keeps it
    // for the program's life: the worker pools' short-lived threads left a dozen arenas, each
    // holding its own free pages, in an idle tray program. Two arenas are plenty for the few
    // threads that allocate at the same time here.
    ::mallopt(M_ARENA_MAX, 2);
    // A start the program made to take its own place never hands itself over to the old one.
    const bool relaunched = qEnvironmentVariableIsSet(AppDelegate::relaunchMarker());
    // A start at login stays in the tray; programs started from here do not inherit the mark.
    const bool atLogin = qEnvironmentVariableIsSet(LauncherHelper::atLoginMarker);
    qunsetenv(LauncherHelper::atLoginMarker);

    // The scripting commands are checked first (no display needed), so a missing value is told
    // to the caller. Qt's own options (a desktop's session restore passes "-session ID") are Qt's
    // to take, not commands or files.
    QStringList commandLine;
    bool restoresSession = false;
    for (int i = 1; i < argc; ++i) {
        if (const int qt = qv::scriptoptions::qtOptionLength(argc, argv, i)) {
            const std::string_view name = argv[i];
            restoresSession = restoresSession || name == "-session" || name == "--session";
            i += qt - 1;
            continue;
        }
        const std::string_view argument = argv[i];
        if (argument == "--") {
            for (; i < argc; ++i)
                commandLine.append(QString::fromLocal8Bit(argv[i]));
            break;
        }
        commandLine.append(QString::fromLocal8Bit(argv[i]));
        // A command's value ("--link URL") is never read as an option.
        for (const auto &option : qv::scriptoptions::kOptions) {
            if (option.option == argument && !option.valueName.empty() && i + 1 < argc) {
                commandLine.append(QString::fromLocal8Bit(argv[++i]));
                break;
            }
        }
    }
    const ScriptCommandLine::Parsed commands = ScriptCommandLine::parse(commandLine);
    // A start that only restores the desktop's session is a start at login: it stays in the
    // tray, and when the program already runs it ends without opening anything there.
    const bool sessionRestore = restoresSession && commands.forwarded.isEmpty();
    if (commands.help || commands.version) {
        const QString text
            = commands.help ? ScriptCommandLine::usage() : ScriptCommandLine::versionLine();
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    // An option it does not know is refused before anything is handed to a running program.
    if (const auto option = qv::scriptoptions::unknownOption(argc, argv)) {
        std::fputs(qv::scriptoptions::unknownOptionText(*option).c_str(), stderr);
        return 2;
    }
    if (!commands.error.isEmpty()) {
        std::fprintf(stderr, "quorvella: %s\n", commands.error.toLocal8Bit().constData());
        return 2;
    }

    // A running program takes the command line at once; this start then never connects to the
    // display, so a capture command reaches the running one without delay.
    QCoreApplication::setApplicationName(QStringLiteral("Quorvella"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quorvella.com"));
    if (!relaunched && !sessionRestore
        && SingleInstance::forwardEarly(commands.forwarded, SingleInstance::defaultServerPath()))
        return 0;

    ProgramWiring::chooseDisplayBackend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvella.com"));
    QApplication::setDesktopFileName(QStringLiteral("com.quorvella.Quorvella"));
    QApplication::setQuitOnLastWindowClosed(false);

    // "--file" paths made absolute: the running program has a working folder of its own.
    const QStringList arguments = commands.forwarded;
    SingleInstance instance;
    // SIGTERM is watched from the moment this start is the program: one that comes while it
    // starts (the session ending) is answered once it has started. A relaunch waiting for the old
    // program still ends at once.
    std::optional<TerminationSignal> termination;
    if (relaunched) {
        if (!takeOverFromEndingProgram(instance))
            return 1;
        termination.emplace();
    } else if (termination.emplace(); !instance.listen()) {
        // Another start runs: hand it the commands, files and links (or the reopen request) and
        // end.
        if (sessionRestore)
            return 0;
        return SingleInstance::forward(arguments) ? 0 : 1;
    }

    // A start for a screenshot alone shows the frozen screen first; start-up runs while it is up
    // and the capture command below takes it over.
    if (!relaunched)
        CaptureWiring::openOverlayBeforeStartUp(arguments);

    app.installEventFilter(new EditKeyEquivalents(&app));
    ProgramWiring::installWebHooks();
    AppDelegate delegate({ProgramWiring::components(), {}, {}, &*termination});
    // The mark is for this start alone: programs started from here (a browser, say, that later
    // starts `quorvella` with a link) must not inherit it.
    qunsetenv(AppDelegate::relaunchMarker());
    QObject::connect(&instance, &SingleInstance::argumentsReceived, &delegate,
                     &AppDelegate::handleArguments);
    delegate.applicationDidFinishLaunching();
    if (!arguments.isEmpty())
        delegate.handleArguments(arguments);
    else if (!relaunched && !atLogin && !sessionRestore)
        delegate.applicationShouldHandleReopen(); // a plain start opens the list window

    return QApplication::exec();
}
