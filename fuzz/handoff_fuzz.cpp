// Any bytes as the line a later start hands to the running program: its arguments, the
// commands among them and the "quorvella:" links that remain, handled as the running program
// handles them (nothing reaches a window: the hooks only look).
#include "app/singleinstance.h"
#include "app/urlschemehandler.h"
#include "prefs/scriptcommandline.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The log and the settings go to a folder of this run.
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
    static QCoreApplication app(*argc, *argv);
    // The "annotate" link prints the item's code.
    std::fclose(stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList arguments = SingleInstance::decodeArguments(line);
    const ScriptCommandLine::Parsed parsed
        = ScriptCommandLine::parse(arguments, QStringLiteral("/nonexistent/start"));
    // Nothing handed over is lost: every argument is a command, its value or left over.
    if (parsed.rest.size() > arguments.size() || parsed.forwarded.size() > 2 * arguments.size())
        std::abort();
    for (const auto &invocation : parsed.invocations) {
        if (!invocation.verb)
            std::abort();
    }

    URLSchemeHandler::Hooks hooks;
    int messages = 0;
    hooks.handleMessage = [&messages](const QVMessagePtr &message) {
        if (!message)
            std::abort();
        ++messages;
    };
    hooks.post = hooks.handleMessage;
    hooks.hasStoredToken = [] { return false; };
    hooks.isBrowserSignInPending = [] { return true; };
    hooks.endBrowserSignIn = [] {};
    for (const QString &argument : parsed.rest) {
        if (argument.startsWith(QLatin1String("quorvella:"), Qt::CaseInsensitive))
            URLSchemeHandler::handle(argument, hooks);
    }
    return 0;
}
