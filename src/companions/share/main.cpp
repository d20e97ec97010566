// The share program. Started with the items a user shares (files, links, or "-" for a picture
// or a URI list on standard input), it copies them into the application group's container and
// hands the list to the main program over the session bus. When the main program is not
// running it is started first ("quorvella" beside this program) and the list follows 2 seconds
// later; a list the program has not taken yet waits for it and is merged with later ones.
//
// Exit status: 0 everything was handed over, 1 some items were not, 2 nothing to share (or a
// wrong option), 3 handed over while no user is signed in (the main program uploads nothing
// then, and says so).

#include "companions/share/sharehandoff.h"
#include "platform/foundation/leakcheck.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Problems told one by one; the rest are counted.
constexpr qsizetype kProblemsTold = 20;

bool mainProgramRunning(const QDBusConnection &bus)
{
    return bus.isConnected() && bus.interface()
        && bus.interface()
               ->isServiceRegistered(QString::fromLatin1(qv::share::kMainProgramName))
               .value();
}

// One line on standard error; what came from outside in it never reaches the terminal raw.
void say(const QString &text)
{
    std::fprintf(stderr, "quorvella-share: %s\n", qPrintable(qv::share::printable(text, 400)));
}

QString usage()
{
    return QStringLiteral(
               "Usage: quorvella-share [--] ITEM...\n"
               "\n"
               "Hands files, links and pictures to Quorvella, which uploads them. An ITEM is a\n"
               "file (a path or a file: URL), a web link, or \"-\" for standard input: a picture,\n"
               "or a list of links and file URLs, one per line (at most %1 MiB).\n"
               "\n"
               "  -h, --help     Show this help and end\n"
               "  --version      Show the version and end\n"
               "  --             End of the options: what follows is an item, whatever it\n"
               "                 starts with\n"
               "\n"
               "Exit status: 0 all items handed over, 1 some items not, 2 nothing to share,\n"
               "3 no user is signed in to Quorvella (it uploads nothing until one is).\n")
        .arg(qv::share::kMaxInput / (1024 * 1024));
}

} // namespace

int main(int argc, char **argv)
{
    qv::keepBusThreadForTheProcess();
    QCoreApplication app(argc, argv);
    QStringList items;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            items += arguments.mid(i + 1);
            break;
        }
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            std::fputs(qPrintable(usage()), stdout);
            return 0;
        }
        if (argument == QLatin1String("--version")) {
            std::fputs("quorvella-share " QV_VERSION "\n", stdout);
            return 0;
        }
        if (argument.size() > 1 && argument.startsWith(QLatin1Char('-'))) {
            say(QStringLiteral("unknown option %1 (see --help; \"--\" before an item that starts "
                               "with \"-\")")
                    .arg(argument));
            return 2;
        }
        items.append(argument);
    }

    bool inputTooLarge = false;
    const QList<qv::share::Attachment> attachments
        = qv::share::attachmentsFromArguments(items, [&inputTooLarge] {
              QFile input;
              if (!input.open(stdin, QIODevice::ReadOnly))
                  return QByteArray();
              std::optional<QByteArray> bytes = qv::share::readAtMost(input, qv::share::kMaxInput);
              inputTooLarge = !bytes;
              return bytes.value_or(QByteArray());
          });
    if (inputTooLarge) {
        say(QStringLiteral("standard input holds more than %1 MiB, more than a picture or a list "
                           "of links: nothing shared")
                .arg(qv::share::kMaxInput / (1024 * 1024)));
        return 2;
    }
    if (attachments.isEmpty()) {
        say(QStringLiteral("nothing to share: name files or links, or \"-\" for standard input"));
        return 2;
    }

    // Nothing usable (no such file, words, bytes of nothing): no program to start for it.
    const bool anyUsable
        = std::any_of(attachments.cbegin(), attachments.cend(), [](const auto &item) {
              return item.kind != qv::share::Attachment::Kind::unusable;
          });
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (anyUsable && !mainProgramRunning(bus)) {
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
    for (const QString &problem : problems.mid(0, kProblemsTold))
        say(QStringLiteral("not shared: ") + problem);
    if (problems.size() > kProblemsTold)
        say(QStringLiteral("%1 more items not shared").arg(problems.size() - kProblemsTold));
    if (urls.isEmpty()) {
        say(QStringLiteral("nothing could be shared"));
        return 1;
    }
    QString error;
    if (!handoff.send(urls, bus, &error)) {
        say(QStringLiteral("the items could not be handed over: ") + error);
        return 1;
    }
    // The main program takes what is handed over and, with no user signed in, uploads none of
    // it and tells the user; whoever started this hears it too.
    if (qv::share::signedIn() == false) {
        say(QStringLiteral("no user is signed in to Quorvella: nothing will be uploaded; sign in "
                           "and share again"));
        return 3;
    }
    return problems.isEmpty() ? 0 : 1;
}
