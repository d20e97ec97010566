// quorvella-standin: runs the stand-in web service until it is stopped, so the program can be
// tried end to end. Its first line of output is its origin.
//   quorvella-standin [--port N] [--data DIR] [--token T]... [--client-id I --client-secret S]
//                     [--folder-tree]
// With --data it keeps its accounts, items and uploaded files in DIR and, started again, serves
// them on the port it had (unless --port says otherwise).
#include "accountstandin.h"
#include "requeststandin.h"
#include "sharepages.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "standinstore.h"
#include "uploadstandin.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvella-standin"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The stand-in web service of Quorvella."));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default: any free port)."),
        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption tokenOption(
        QStringLiteral("token"), QStringLiteral("Seeds a signed-in test account with this token."),
        QStringLiteral("T"));
    const QCommandLineOption clientIdOption(
        QStringLiteral("client-id"),
        QStringLiteral("The sign-in client id the program must send (default: any)."),
        QStringLiteral("I"));
    const QCommandLineOption clientSecretOption(
        QStringLiteral("client-secret"),
        QStringLiteral("The sign-in client secret the program must send (with --client-id)."),
        QStringLiteral("S"));
    const QCommandLineOption dataOption(
        QStringLiteral("data"),
        QStringLiteral("Keeps accounts, items and uploads in this folder across restarts."),
        QStringLiteral("DIR"));
    const QCommandLineOption folderTreeOption(
        QStringLiteral("folder-tree"),
        QStringLiteral("Seeds both libraries with a few hundred folders (file-request chooser)."));
    parser.addOption(folderTreeOption);
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.addOption(tokenOption);
    parser.addOption(clientIdOption);
    parser.addOption(clientSecretOption);
    parser.process(app);

    bool ok = false;
    uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "quorvella-standin: --port needs a number from 0 to 65535\n");
        return 2;
    }
    std::unique_ptr<qvstandin::StandinStore> store;
    if (parser.isSet(dataOption)) {
        store = std::make_unique<qvstandin::StandinStore>(parser.value(dataOption));
        // The links it gave out name its port: keep it when it is free.
        if (!parser.isSet(portOption))
            port = store->keptPort();
    }
    qvstandin::StandinServer server;
    for (const QString &token : parser.values(tokenOption))
        server.addToken(token);
    qvstandin::RealtimeStandin realtime; // the real-time socket, on the same port
    realtime.attach(server);
    if (!server.start(static_cast<quint16>(port))
        && !(store && !parser.isSet(portOption) && port != 0 && server.start(0))) {
        std::fprintf(stderr, "quorvella-standin: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Sign-in pages, user records and uploads that keep their bytes.
    const auto accounts = qvstandin::AccountStandin::install(server, parser.value(clientIdOption),
                                                             parser.value(clientSecretOption));
    for (const QString &token : parser.values(tokenOption))
        accounts->addAccount(token);
    const auto uploads = qvstandin::UploadStandin::install(server);
    qvstandin::installSharePages(server, uploads);
    const auto requests = qvstandin::RequestStandin::install(server);
    if (store) {
        store->load(server, *accounts, *uploads);
        store->watch(server, *accounts);
    }
    if (parser.isSet(folderTreeOption))
        qvstandin::RequestStandin::seedFolderTree(server);
    std::printf("%s\n", server.origin().toUtf8().constData());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    const int code = QCoreApplication::exec();
    store.reset();
    return code;
}
