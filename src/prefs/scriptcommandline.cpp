/*
 * Sorts a command line into script commands to run, arguments left over for the caller, and a
 * rewritten line that another running process can take. One pass from left to right matches
 * options against the known verbs, makes file names absolute and gathers the files of all uploads
 * into a single invocation, which is completed after the loop. Running a line parses it against
 * the current folder, carries out the invocations in order and returns the leftovers; the help,
 * version and error results are for callers that parse directly.
 */
#include "prefs/scriptcommandline.h"

#include "core/log.h"
#include "prefs/scriptoptions.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace ScriptCommandLine {

namespace {

// Matches the option exactly, or gives null. Invocations keep the returned pointer, so the verb
// list has to outlive them.
const ScriptCommands::Verb *verbForOption(const QString &option)
{
    for (const ScriptCommands::Verb &verb : ScriptCommands::verbs()) {
        if (verb.option == option)
            return &verb;
    }
    return nullptr;
}

bool isUploadVerb(const ScriptCommands::Verb *verb)
{
    return verb->className == QLatin1String("QVScriptUpload");
}

// A file named on the line, as a whole path: the running program that takes the line has a
// working folder of its own. Links (anything with a scheme) are left as they are.
QString wholeFilePath(const QDir &base, const QString &argument)
{
    // Joined to the base, an empty name would turn into the base folder itself.
    if (argument.isEmpty())
        return argument;
    if (const QUrl url(argument); url.scheme().size() > 1)
        return argument;
    return QFileInfo(base, argument).absoluteFilePath();
}

} // namespace

Parsed parse(const QStringList &arguments, const QString &workingDirectory)
{
    Parsed parsed;
    const QDir base(workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    // An index and not a pointer, since appending later invocations may move the list's elements.
    int uploadAt = -1; // the upload's place among the invocations
    QStringList uploadPaths;
    bool uploadSeen = false;
    const auto addError = [&parsed](const QString &text) {
        if (parsed.error.isEmpty())
            parsed.error = text;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // The marker itself is kept, so the process that takes the line also stops looking for
        // options here. With base /home/u, "-- -a.png" becomes "--" and "/home/u/-a.png"; links
        // get no exception after the marker.
        if (argument == QLatin1String("--")) {
            // Everything after it is a file, whatever it starts with.
            QStringList files{argument};
            for (qsizetype j = i + 1; j < arguments.size(); ++j)
                files.append(arguments.at(j).isEmpty()
                                 ? arguments.at(j)
                                 : QFileInfo(base, arguments.at(j)).absoluteFilePath());
            parsed.rest += files;
            parsed.forwarded += files;
            break;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            parsed.help = true;
            parsed.forwarded.append(argument);
            continue;
        }
        if (argument == QLatin1String("--version")) {
            parsed.version = true;
            parsed.forwarded.append(argument);
            continue;
        }
        // Splits at the first equals sign, so "--x=a=b" gives the option "--x" and the value
        // "a=b". "--x=" gives an empty value, which is not the same as a missing one.
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const QString option = equals > 0 ? argument.left(equals) : argument;
        const ScriptCommands::Verb *verb
            = argument.startsWith(QLatin1String("--")) ? verbForOption(option) : nullptr;
        if (!verb) {
            const QString left
                = argument.startsWith(QLatin1Char('-')) ? argument : wholeFilePath(base, argument);
            parsed.rest.append(left);
            parsed.forwarded.append(left);
            continue;
        }
        if (verb->valueName.isEmpty()) {
            if (equals > 0) {
                // A value for a command that takes none is not this command.
                parsed.rest.append(argument);
                parsed.forwarded.append(argument);
                continue;
            }
            parsed.invocations.append(Invocation{verb, {}});
            parsed.forwarded.append(argument);
            continue;
        }
        std::optional<QString> value;
        if (equals > 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even "--help", and the loop then
            // skips it.
            value = arguments.at(++i);
        }
        if (isUploadVerb(verb)) {
            // The first upload reserves the place for all of them: upload a, another command,
            // upload b runs as one upload of a and b, then the other command.
            if (!uploadSeen) {
                uploadSeen = true;
                uploadAt = int(parsed.invocations.size());
                parsed.invocations.append(Invocation{verb, {}});
            }
            if (!value) {
                addError(QVScriptUpload::missingParameterText());
                parsed.forwarded.append(option);
                continue;
            }
            // The running program has a working folder of its own.
            const QString path
                = value->isEmpty() ? *value : QFileInfo(base, *value).absoluteFilePath();
            if (!path.isEmpty())
                uploadPaths.append(path);
            // Passed on as two arguments even if it came as "option=value". An empty path is
            // passed on too, though it is not collected, so the receiver sees the same line.
            parsed.forwarded += {option, path};
            continue;
        }
        const bool isPath = verb->className == QLatin1String("annotateImage");
        if (!value) {
            addError(isPath ? QStringLiteral("Parameter Error: A Parameter is expected for "
                                             "'annotate' (You have to specify the image you want "
                                             "to annotate!).")
                            : QVScriptBookmark::missingParameterText());
            // The command stays in the list without arguments, beside the recorded error.
            parsed.invocations.append(Invocation{verb, {}});
            parsed.forwarded.append(option);
            continue;
        }
        // A file named relative to this start is passed on as a whole path.
        if (isPath && !value->isEmpty() && !QUrl(*value).isLocalFile())
            value = QFileInfo(base, *value).absoluteFilePath();
        parsed.invocations.append(Invocation{verb, {{QString(), *value}}});
        parsed.forwarded += {option, *value};
    }
    // The paths are complete only now. With none collected the invocation keeps no arguments, and
    // an earlier error, such as a missing parameter, takes precedence over this one.
    if (uploadSeen) {
        if (!uploadPaths.isEmpty())
            parsed.invocations[uploadAt].arguments = {{QString(), uploadPaths}};
        else if (parsed.error.isEmpty())
            parsed.error = QVScriptUpload::noValidPathText();
    }
    return parsed;
}

QString usage()
{
    return QString::fromStdString(qv::scriptoptions::usage());
}

QString versionLine()
{
    return QString::fromStdString(qv::scriptoptions::versionLine());
}

QStringList run(const QStringList &arguments)
{
    const Parsed parsed = parse(arguments);
    for (const Invocation &invocation : parsed.invocations) {
        const qv::ScriptOutcome outcome
            = qv::runScriptCommand(invocation.verb->make, invocation.arguments);
        // A refused command is only logged; the ones after it still run.
        if (!outcome.ok())
            Logger::log(QStringLiteral("Command ") + invocation.verb->option
                            + QStringLiteral(" refused: ") + outcome.errorString,
                        LogType::General);
    }
    return parsed.rest;
}

} // namespace ScriptCommandLine
