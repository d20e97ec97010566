// The share program. Started with the items a user shares (files, links, or "-" for a picture
// or a URI list on standard input), it copies them into the application group's container and
// hands the list to the main program over the session bus. When the main program is not
// running it is started first ("quorvella" beside this program) and the list follows 2 seconds
// later; a list the program has not taken yet waits for it and is merged with later ones.

#include "companions/share/sharehandoff.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <cstdio>

namespace {

bool mainProgramRunning(const QDBusConnection &bus)
{
    return bus.isConnected() && bus.interface()
        && bus.interface()
               ->isServiceRegistered(QString::fromLatin1(qv::share::kMainProgramName))
               .value();
}

void say(const QString &text)
{
    std::fprintf(stderr, "quorvella-share: %s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QList<qv::share::Attachment> attachments
        = qv::share::attachmentsFromArguments(QCoreApplication::arguments().mid(1), [] {
              QFile input;
              return input.open(stdin, QIODevice::ReadOnly) ? input.readAll() : QByteArray();
          });
    if (attachments.isEmpty()) {
        say(QStringLiteral("nothing to share: name files or links, or \"-\" for standard input"));
        return 2;
    }

    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!mainProgramRunning(bus)) {
        const QString program
            = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvella");
        if (!QFileInfo(program).isExecutable() || !QProcess::startDetached(program, {}))
            say(QStringLiteral("cannot start %1; the items wait for its next start").arg(program));
        QEventLoop wait;
        QTimer::singleShot(2000, &wait, &QEventLoop::quit);
        wait.exec();
    }

    qv::AppGroupMessenger messenger(QString::fromLatin1(qv::share::kGroupIdentifier),
                                    QString::fromLatin1(qv::share::kMessageDirectory));
    qv::share::ShareHandoff handoff(messenger);
    QStringList problems;
    const QStringList urls = handoff.collect(attachments, &problems);
    for (const QString &problem : problems)
        say(QStringLiteral("not shared: ") + problem);
    if (urls.isEmpty()) {
        say(QStringLiteral("nothing could be shared"));
        return 1;
    }
    QString error;
    if (!handoff.send(urls, bus, &error)) {
        say(QStringLiteral("the items could not be handed over: ") + error);
        return 1;
    }
    return problems.isEmpty() ? 0 : 1;
}
