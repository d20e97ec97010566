#pragma once

// The scripting commands as options of `quorvella`: "--capture-screenshot", "--link URL",
// "--file PATH" and the others of ScriptCommands::verbs(). A later start checks them, hands its
// whole command line to the running program (as it does with files) and ends; the running
// program runs the commands in the order given and treats what is left (files, "quorvella:"
// links) as before. "--" ends the options: everything after it is left as it is.

#include "prefs/scriptcommands.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ScriptCommandLine {

struct Invocation
{
    const ScriptCommands::Verb *verb = nullptr;
    QVariantMap arguments; // the direct parameter under "", none when the value is missing
};

struct Parsed
{
    // The commands in the order given; every "--file" of the line joins one upload.
    QList<Invocation> invocations;
    // Everything that is not a command, in order ("--" and what follows included); files named
    // relative to `workingDirectory` made whole paths.
    QStringList rest;
    // The line to hand to the running program: every file's path (of "--file" and the files left
    // over) made absolute.
    QStringList forwarded;
    bool help = false;
    bool version = false; // "--version" (the help wins over it)
    // The first parameter error (a "--link" or "--file" without its value).
    QString error;
};

// Relative paths are taken from `workingDirectory` (the current one when empty).
Parsed parse(const QStringList &arguments, const QString &workingDirectory = {});

// The text of `quorvella --help`, and the line of `quorvella --version`.
QString usage();
QString versionLine();

// Runs the commands of a command line; returns the rest. A parameter error is logged.
QStringList run(const QStringList &arguments);

} // namespace ScriptCommandLine
