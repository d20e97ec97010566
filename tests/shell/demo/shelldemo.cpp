// quorvella-shell-demo: the status item, the window under it with the notice banner, drops that
// upload (shown as the upload animation) and the permission window, against an in-process
// stand-in web service. For trying the shell by hand and for the README's screenshot.
//   quorvella-shell-demo [--permissions] [--screenshot FILE]

#include "core/appstate.h"
#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "shell/appnotificationview.h"
#include "shell/shellcontroller.h"
#include "shellstandin.h"
#include "standinserver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Stands in for the main list until the library's list is hosted here.
QWidget *makeListView(QListWidget **list)
{
    // Created without a parent. The list is handed back through the pointer argument because the
    // drop handler in main() adds rows to it later.
    auto *view = new QWidget();
    view->resize(344, 420);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("  Quorvella — My Library"), view);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setFixedHeight(28);
    layout->addWidget(title);
    layout->addWidget(new QVAppNotifiacationView(view));
    *list = new QListWidget(view);
    (*list)->setFrameShape(QFrame::NoFrame);
    for (const char *item : {"Screenshot 2026-12-14 at 9.12.03 AM.png", "Team standup.mp4",
                             "Design review notes.txt", "Release checklist.pdf"})
        (*list)->addItem(QString::fromUtf8(item));
    // The list takes all the height left over, so the notice banner above it can appear or go away
    // without leaving a gap.
    layout->addWidget(*list, 1);
    return view;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    // The shell lives in its status item, so closing its last window must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption permissions(QStringLiteral("permissions"),
                                         QStringLiteral("Opens the permission window too."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Saves the screen to FILE and quits."),
                                        QStringLiteral("FILE"));
    parser.addOption(permissions);
    parser.addOption(screenshot);
    parser.process(app);

    qvstandin::StandinServer server;
    // Comes before everything that uses origin(), since the addresses below must point at a
    // running server.
    if (!server.start()) {
        std::fprintf(stderr, "quorvella-shell-demo: the stand-in cannot start\n");
        return 1;
    }
    const auto standin = qvstandin::ShellStandin::install(server);
    qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
    qputenv("QUORVELLA_ASSETS_ORIGIN", server.origin().toUtf8());
    // The server and the client have to know the same token, or signed-in requests would not
    // match.
    server.addToken(QStringLiteral("demo-token"));
    DataHelper::setAccessToken(QStringLiteral("demo-token"));
    // Both lambdas hold this local by reference, which works because main() doesn't return until
    // the event loop has ended. Finishing a notice removes the first entry, so the next one can
    // become current.
    QJsonArray notices = qvstandin::ShellStandin::sampleNotices(server.origin());
    AppNoticeSource::setShared({[&notices] { return currentNotice(notices, std::nullopt); },
                                [&notices] {
                                    if (!notices.isEmpty())
                                        notices.removeAt(0);
                                }});

    ShellController shell;
    shell.listenOnBus();
    QListWidget *list = nullptr;
    QWidget *listView = makeListView(&list);
    shell.statusItem()->currentUI = [listView](bool) { return StatusItemUI::view(listView); };
    auto &state = AppStateManager::shared();
    state.updateComponent(std::make_shared<LoggedInState>(), true);
    // A drop "uploads": the row appears and the icon animates until it is done.
    shell.statusItem()->itemsDropped = [list, &state](const QVariantMap &files) {
        const QStringList paths = files.value(QStringLiteral("files")).toStringList();
        // Queued, so the drop handler returns before the list and the state change. The paths are
        // captured by value because the files argument belongs to the caller.
        qv::DispatchQueue::main().async([list, paths, &state] {
            for (const QString &path : paths)
                list->insertItem(0, QStringLiteral("Uploading ") + QFileInfo(path).fileName());
            auto *timer = new QTimer();
            auto progress = std::make_shared<double>(0);
            QObject::connect(timer, &QTimer::timeout, [timer, progress, &state] {
                *progress += 10;
                // Each tick adds 10, so ticks 1 to 10 report 10 to 100. The eleventh reaches 110,
                // reports Done instead and ends the upload, about 3.3 seconds after the drop.
                if (*progress > 100) {
                    state.updateComponent(std::make_shared<UploadingState>(UploadStatus::Done),
                                          true);
                    // Deletion is deferred because this code runs inside the timer's own signal.
                    // The timer has no parent, so nothing else would delete it.
                    timer->deleteLater();
                    return;
                }
                state.updateComponent(std::make_shared<UploadingState>(*progress), true);
            });
            timer->start(300);
        });
    };
    std::printf("stand-in: %s\n", server.origin().toUtf8().constData());
    // Output to a pipe is buffered, and the event loop may run for long, so without the flush a
    // script waiting for the address might not see it.
    std::fflush(stdout);

    if (parser.isSet(permissions))
        shell.presentPermissionWindow(std::nullopt);
    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(1500, [&shell] { shell.showMainWindow(true); });
        // Runs 2.5 seconds after the window is asked to show, which leaves time for it to be
        // drawn. A missing screen or a failed save ends the program with exit code 1, so a script
        // can notice it.
        QTimer::singleShot(4000, [file] {
            QScreen *screen = QGuiApplication::primaryScreen();
            const bool saved = screen && screen->grabWindow(0).save(file);
            std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(file));
            QApplication::exit(saved ? 0 : 1);
        });
    }
    return QApplication::exec();
}
