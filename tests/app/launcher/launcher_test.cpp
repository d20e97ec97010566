// The command `quorvella` hands plain commands to the running program itself and becomes the
// program for everything else. The launcher is copied into a fresh folder beside a stand-in
// "quorvella-app" that writes down the arguments it was started with.

#include "app/singleinstance.h"
#include "prefs/scriptcommandline.h"
#include "prefs/scriptcommands.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

class LauncherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_launcher = m_dir.filePath(QStringLiteral("quorvella"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_LAUNCHER), m_launcher));
        const QString app = m_dir.filePath(QStringLiteral("quorvella-app"));
        qvtest::writeFile(app,
                          "#!/bin/sh\n"
                          "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              + m_dir.filePath(QStringLiteral("started")).toUtf8() + "\"\n");
        QFile::setPermissions(app, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QDir().mkpath(runtime()));
        // A runtime folder as the desktop makes it (Qt takes no other for the program's socket).
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString runtime() const { return m_dir.filePath(QStringLiteral("run")); }
    QString socketPath() const { return runtime() + QStringLiteral("/quorvella-instance"); }

    // Runs the launcher with the event loop turning (the listening program answers from it).
    int run(const QStringList &arguments, bool relaunched = false, QByteArray *output = nullptr,
            QByteArray *errors = nullptr, const QString &program = {})
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        if (relaunched)
            env.insert(QStringLiteral("QUORVELLA_RELAUNCHED"), QStringLiteral("1"));
        else
            env.remove(QStringLiteral("QUORVELLA_RELAUNCHED"));
        process.setProcessEnvironment(env);
        process.start(program.isEmpty() ? m_launcher : program, arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(
            qvtest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
            return -1;
        }
        if (output)
            *output = process.readAllStandardOutput();
        if (errors)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // What the stand-in program was started with (its own name first); empty when it was not.
    QStringList started() const
    {
        QFile file(m_dir.filePath(QStringLiteral("started")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir m_dir;
    QString m_launcher;
};

TEST_F(LauncherTest, PlainCommandsReachTheRunningProgramWithoutStartingIt)
{
    SingleInstance program;
    ASSERT_TRUE(program.listen(socketPath()));
    QList<QStringList> received;
    QObject::connect(&program, &SingleInstance::argumentsReceived,
                     [&](const QStringList &arguments) { received.append(arguments); });

    // Every command without a value, one start each, then two in one start and none (reopen).
    QList<QStringList> sent;
    for (const ScriptCommands::Verb &verb : ScriptCommands::verbs()) {
        if (verb.valueName.isEmpty())
            sent.append({verb.option});
    }
    ASSERT_FALSE(sent.isEmpty());
    sent.append({QStringLiteral("--compose"), QStringLiteral("--show-window")});
    sent.append(QStringList{});
    for (const QStringList &arguments : sent)
        EXPECT_EQ(run(arguments), 0) << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(started().isEmpty());
}

// `--file PATH` is handed over as the program itself would hand it: the path whole, named from
// the folder of the start.
TEST_F(LauncherTest, FilesToUploadReachTheRunningProgramAsWholePathsWithoutStartingIt)
{
    SingleInstance program;
    ASSERT_TRUE(program.listen(socketPath()));
    QList<QStringList> received;
    QObject::connect(&program, &SingleInstance::argumentsReceived,
                     [&](const QStringList &arguments) { received.append(arguments); });
    const QList<QStringList> sent{
        {QStringLiteral("--file"), QStringLiteral("report.pdf")},
        {QStringLiteral("--file=/tmp//say \"hi\"\\back\tslash.pdf")},
        {QStringLiteral("--compose"), QStringLiteral("--file"),
         QStringLiteral("clips/\u00fcber \u5f71.mov/"), QStringLiteral("--file=/x.png")},
    };
    for (const QStringList &arguments : sent)
        EXPECT_EQ(run(arguments), 0) << arguments.join(QLatin1Char(' ')).toStdString();
    ASSERT_EQ(received.size(), sent.size());
    for (qsizetype i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(
            received.at(i).join(QLatin1Char('|')).toStdString(),
            ScriptCommandLine::parse(sent.at(i)).forwarded.join(QLatin1Char('|')).toStdString());
    }
    EXPECT_EQ(received.value(0),
              QStringList({QStringLiteral("--file"), QDir::currentPath() + "/report.pdf"}));
    EXPECT_TRUE(started().isEmpty());
}

TEST_F(LauncherTest, EverythingElseStartsTheProgramWithTheSameArguments)
{
    SingleInstance program;
    ASSERT_TRUE(program.listen(socketPath()));
    int received = 0;
    QObject::connect(&program, &SingleInstance::argumentsReceived, [&] { ++received; });
    const struct
    {
        QStringList arguments;
        bool relaunched;
    } cases[] = {
        {{QStringLiteral("report.pdf")}, false},
        // Files to upload whose whole path only the program makes as it should.
        {{QStringLiteral("--file"), QStringLiteral("../report.pdf")}, false},
        {{QStringLiteral("--file=./report.pdf")}, false},
        {{QStringLiteral("--file"), QStringLiteral("--compose")}, false},
        {{QStringLiteral("--compose"), QStringLiteral("--file")}, false},
        {{QStringLiteral("--capture-screenshot"), QStringLiteral("--link=https://example.com")},
         false},
        // An option's value is never an option, and "--" ends them.
        {{QStringLiteral("--link"), QStringLiteral("--help")}, false},
        {{QStringLiteral("--"), QStringLiteral("--version")}, false},
        {{QStringLiteral("--"), QStringLiteral("--method"), QStringLiteral("-x")}, false},
        {{QStringLiteral("--annotate=shot.png"), QStringLiteral("https://example.com/a.png")},
         false},
        {{QStringLiteral("quorvella://auth?token=x\"y")}, false},
        // Qt's own options, which the program's toolkit takes: a desktop's session restore, and
        // others with their values, written with one dash or two.
        {{QStringLiteral("-session"), QStringLiteral("10d2f0a1b2c3000171")}, false},
        {{QStringLiteral("--platform"), QStringLiteral("offscreen"), QStringLiteral("--compose")},
         false},
        {{QStringLiteral("-reverse"), QStringLiteral("-style=Fusion"), QStringLiteral("-name"),
          QStringLiteral("--method"), QStringLiteral("a.png")},
         false},
        // A start the program made to take its own place never hands itself over.
        {{QStringLiteral("--show-window")}, true},
    };
    for (const auto &c : cases) {
        QFile::remove(m_dir.filePath(QStringLiteral("started")));
        EXPECT_EQ(run(c.arguments, c.relaunched), 0);
        EXPECT_EQ(started().mid(1), c.arguments)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
    qvtest::spin(100);
    EXPECT_EQ(received, 0);
}

// An option the command does not know (the bus example's "--method", say) is named on standard
// error with the usage and the start ends with status 2, whether the program runs or not:
// nothing is handed over, no program started. The program itself refuses it in the same words
// when started without the command.
TEST_F(LauncherTest, AnUnknownOptionIsRefusedWhetherOrNotTheProgramRuns)
{
    const struct
    {
        QStringList arguments;
        QString unknown;
    } cases[] = {
        {{QStringLiteral("--method"), QStringLiteral("x")}, QStringLiteral("--method")},
        {{QStringLiteral("a.png"), QStringLiteral("-v")}, QStringLiteral("-v")},
        // A value for a command that takes none, and a value that is an unknown option's.
        {{QStringLiteral("--capture-screenshot=1")}, QStringLiteral("--capture-screenshot=1")},
        {{QStringLiteral("--link"), QStringLiteral("--method"), QStringLiteral("--nope"),
          QStringLiteral("--"), QStringLiteral("-z")},
         QStringLiteral("--nope")},
        {{QStringLiteral("--show-window"), QStringLiteral("-")}, QStringLiteral("-")},
    };
    const QString program = QStringLiteral(QV_PROGRAM_APP);
    for (const bool running : {false, true}) {
        SingleInstance listening;
        int received = 0;
        if (running) {
            ASSERT_TRUE(listening.listen(socketPath()));
            QObject::connect(&listening, &SingleInstance::argumentsReceived, [&] { ++received; });
        }
        for (const auto &c : cases) {
            for (const QString &by : {QString(), program}) {
                SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + " by "
                             + (by.isEmpty() ? "the command" : "the program")
                             + (running ? ", running" : ""));
                QByteArray output;
                QByteArray errors;
                EXPECT_EQ(run(c.arguments, false, &output, &errors, by), 2);
                EXPECT_EQ(errors,
                          "quorvella: unknown option '" + c.unknown.toUtf8()
                              + "' (put -- before a file name that starts with '-')\n"
                              + ScriptCommandLine::usage().section(QLatin1Char('\n'), 0, 0).toUtf8()
                              + '\n');
                EXPECT_TRUE(output.isEmpty());
            }
        }
        qvtest::spin(100);
        EXPECT_EQ(received, 0);
    }
    EXPECT_TRUE(started().isEmpty());
}

// The program itself, started with Qt's options beside its own while another start runs: the
// options are Qt's, the commands are handed over, and a start that only restores the desktop's
// session hands nothing over (no window opens in the running program) and ends well.
TEST_F(LauncherTest, QtsOwnOptionsAreTakenAndOnlyTheCommandsHandedOver)
{
    SingleInstance program;
    ASSERT_TRUE(program.listen(socketPath()));
    QList<QStringList> received;
    QObject::connect(&program, &SingleInstance::argumentsReceived,
                     [&](const QStringList &arguments) { received.append(arguments); });
    const struct
    {
        QStringList arguments;
        std::optional<QStringList> handedOver;
    } cases[] = {
        {{QStringLiteral("-session"), QStringLiteral("10d2f0a1b2c3000171")}, std::nullopt},
        {{QStringLiteral("-session"), QStringLiteral("10d2"), QStringLiteral("--compose")},
         QStringList{QStringLiteral("--compose")}},
        {{QStringLiteral("-reverse"), QStringLiteral("--platformtheme"), QStringLiteral("gtk3"),
          QStringLiteral("--show-window"), QStringLiteral("-style=Fusion")},
         QStringList{QStringLiteral("--show-window")}},
        // A command's value is its own, whatever it looks like.
        {{QStringLiteral("--link"), QStringLiteral("-session")},
         QStringList{QStringLiteral("--link"), QStringLiteral("-session")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        received.clear();
        QByteArray errors;
        EXPECT_EQ(run(c.arguments, false, nullptr, &errors, QStringLiteral(QV_PROGRAM_APP)), 0)
            << errors.toStdString();
        qvtest::spin(100);
        if (c.handedOver) {
            EXPECT_EQ(received, QList<QStringList>{*c.handedOver});
        } else {
            EXPECT_TRUE(received.isEmpty());
        }
    }
    EXPECT_TRUE(started().isEmpty());
}

TEST_F(LauncherTest, HelpAndVersionAreAnsweredWithoutTheProgram)
{
    const QByteArray help = ScriptCommandLine::usage().toUtf8();
    const QByteArray version = ScriptCommandLine::versionLine().toUtf8();
    const struct
    {
        QStringList arguments;
        QByteArray answer;
    } cases[] = {
        {{QStringLiteral("--help")}, help},
        {{QStringLiteral("-h")}, help},
        {{QStringLiteral("--capture-screenshot"), QStringLiteral("--help")}, help},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, help},
        {{QStringLiteral("--version")}, version},
        {{QStringLiteral("--file"), QStringLiteral("a.png"), QStringLiteral("--version")}, version},
    };
    for (const auto &c : cases) {
        QByteArray output;
        EXPECT_EQ(run(c.arguments, false, &output), 0);
        EXPECT_EQ(output, c.answer) << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
    EXPECT_TRUE(version.startsWith("quorvella 1."));
    EXPECT_TRUE(started().isEmpty());

    // An answer that cannot be written is a failure.
    QProcess full;
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(m_launcher, {QStringLiteral("--help")});
    ASSERT_TRUE(full.waitForFinished(30000));
    EXPECT_EQ(full.exitCode(), 1);
}

TEST_F(LauncherTest, WithoutAnAnsweringProgramTheProgramStarts)
{
    // No program: no socket at all, then a socket file left by one that ended.
    EXPECT_EQ(run({QStringLiteral("--capture-screenshot")}), 0);
    EXPECT_EQ(started().mid(1), QStringList{QStringLiteral("--capture-screenshot")});
    QFile::remove(m_dir.filePath(QStringLiteral("started")));
    {
        QLocalServer ended;
        ASSERT_TRUE(ended.listen(socketPath()));
        ended.close();
    }
    qvtest::writeFile(socketPath(), {});
    EXPECT_EQ(run({QStringLiteral("--show-window")}), 0);
    EXPECT_EQ(started().mid(1), QStringList{QStringLiteral("--show-window")});

    // A program that takes the connection but never answers: the start goes on by itself.
    QFile::remove(socketPath());
    QFile::remove(m_dir.filePath(QStringLiteral("started")));
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(socketPath()));
    EXPECT_EQ(run({QStringLiteral("--compose")}), 0);
    EXPECT_EQ(started().mid(1), QStringList{QStringLiteral("--compose")});
}
