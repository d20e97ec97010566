// quorvella-standin: runs the stand-in web service until it is stopped, so the program can be
// tried end to end. Its first line of output is its origin.
//   quorvella-standin [--port N] [--token T]... [--client-id I --client-secret S]
#include "accountstandin.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "uploadstandin.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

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
        QStringLiteral("The sign-in client id the program must send (default: none)."),
        QStringLiteral("I"));
    const QCommandLineOption clientSecretOption(
        QStringLiteral("client-secret"),
        QStringLiteral("The sign-in client secret the program must send (default: none)."),
        QStringLiteral("S"));
    parser.addOption(portOption);
    parser.addOption(tokenOption);
    parser.addOption(clientIdOption);
    parser.addOption(clientSecretOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "quorvella-standin: --port needs a number from 0 to 65535\n");
        return 2;
    }
    qvstandin::StandinServer server;
    for (const QString &token : parser.values(tokenOption))
        server.addToken(token);
    qvstandin::RealtimeStandin realtime; // the real-time socket, on the same port
    realtime.attach(server);
    if (!server.start(static_cast<quint16>(port))) {
        std::fprintf(stderr, "quorvella-standin: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    // Sign-in pages, user records and uploads that keep their bytes.
    const auto accounts = qvstandin::AccountStandin::install(server, parser.value(clientIdOption),
                                                             parser.value(clientSecretOption));
    for (const QString &token : parser.values(tokenOption))
        accounts->addAccount(token);
    const auto uploads = qvstandin::UploadStandin::install(server);
    std::printf("%s\n", server.origin().toUtf8().constData());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}
