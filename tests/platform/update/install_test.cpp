// The update install across a kill: a child process installs a new version over a program folder
// and is killed (SIGKILL) after one of its steps, each step in turn; the next start, made as a
// user makes it (the command `quorvella`, the launcher), then finds a whole program under every
// name and leaves the folder equal, byte for byte, to the old version (killed before every new
// file was written) or to the new one (killed after). A whole install syncs the folders it
// renamed files into.

#include "foldersyncs.h"
#include "platform/update/updatearchive.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using Tree = QMap<QString, QByteArray>;

// What the folder holds: every file with its bytes, every folder (as "name/").
Tree readTree(const QString &folder)
{
    Tree tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString name = QDir(folder).relativeFilePath(info.filePath());
        if (info.isDir()) {
            tree.insert(name + QLatin1Char('/'), {});
            continue;
        }
        QFile file(info.filePath());
        tree.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)");
    }
    return tree;
}

// One line a name, with the bytes of a file as text: what a failed comparison shows.
std::string describe(const Tree &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines.append(it.key() + QStringLiteral(" = ") + QString::fromUtf8(it.value()).left(40));
    return lines.join(QLatin1Char('\n')).toStdString();
}

// The launcher and the program are started: they are written executable.
void writeTree(const QString &folder, const Tree &tree)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            continue;
        const QString path = qvtest::writeFile(folder + QLatin1Char('/') + it.key(), it.value());
        if (it.key().startsWith(QLatin1String("quorvella")))
            QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    }
}

// The real launcher, as the old version and (with a few bytes more at its end, which nothing
// reads) as the new one.
QByteArray launcher(const char *version)
{
    QFile file(QStringLiteral(QV_LAUNCHER));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll() + "\n" + version + " launcher\n";
}

// The program beside it: says which version it is.
QByteArray program(const char *version)
{
    return QByteArray("#!/bin/sh\necho ") + version + " program\n";
}

Tree oldVersion()
{
    return {
        {QStringLiteral("quorvella"), launcher("old")},
        {QStringLiteral("quorvella-app"), program("old")},
        {QStringLiteral("lib/"), {}},
        {QStringLiteral("lib/libqv.so"), "old library"},
        {QStringLiteral("resources/"), {}},
        {QStringLiteral("resources/main.pak"), "old resources"},
        {QStringLiteral("notes.txt"), "a file the update does not name"},
    };
}

// The update: replaced files (the launcher and the program among them), a new file and a new file
// in new folders.
Tree update()
{
    return {
        {QStringLiteral("quorvella"), launcher("new")},
        {QStringLiteral("quorvella-app"), program("new")},
        {QStringLiteral("lib/libqv.so"), "new library, longer than the old one"},
        {QStringLiteral("plugins/imageformats/libqjpeg.so"), "new plugin"},
        {QStringLiteral("resources/main.pak"), "new resources"},
        {QStringLiteral("zz-added.txt"), "new file"},
    };
}

Tree newVersion()
{
    Tree tree = oldVersion();
    const Tree added = update();
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        tree.insert(it.key(), it.value());
    tree.insert(QStringLiteral("plugins/"), {});
    tree.insert(QStringLiteral("plugins/imageformats/"), {});
    return tree;
}

// Starts the folder's `quorvella` as a user does, with no program running to hand over to;
// returns what the program it became printed (empty when none started).
QByteArray startThroughTheLauncher(const QString &folder)
{
    const QString runtime = qvtest::testHome() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QProcess start;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.remove(QStringLiteral("QUORVELLA_RELAUNCHED"));
    start.setProcessEnvironment(environment);
    start.setProcessChannelMode(QProcess::SeparateChannels);
    start.start(folder + QStringLiteral("/quorvella"), {QStringLiteral("--show-window")});
    if (!start.waitForFinished(30000 * qvtest::slowMachineFactor()))
        return "(still running)";
    const QByteArray errors = start.readAllStandardError();
    if (start.exitStatus() != QProcess::NormalExit || start.exitCode() != 0)
        return "(failed: " + errors + ")";
    return start.readAllStandardOutput();
}

QString folderOf(const char *name)
{
    return qvtest::testHome() + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// The child: installs the update, and kills itself with SIGKILL after step QV_INSTALL_KILL_AT.
TEST(UpdateInstallChild, InstallsUntilKilled)
{
    if (qEnvironmentVariableIsEmpty("QV_INSTALL_CHILD"))
        GTEST_SKIP() << "runs as the child of UpdateInstall tests";
    const int killAt = qEnvironmentVariableIntValue("QV_INSTALL_KILL_AT");
    int steps = 0;
    qv::update::setInstallStepHookForTesting([&steps, killAt] {
        if (++steps == killAt)
            std::raise(SIGKILL);
    });
    QString why;
    EXPECT_TRUE(qv::update::installUpdateTree(qEnvironmentVariable("QV_INSTALL_STAGED"),
                                              qEnvironmentVariable("QV_INSTALL_FOLDER"), &why))
        << why.toStdString();
}

TEST(UpdateInstall, AKillAtAnyStepIsFinishedOrTakenBackByTheNextStart)
{
    const QString staged = folderOf("staged");
    const QString program = folderOf("program");
    writeTree(staged, update());
    const Tree old = oldVersion();
    ASSERT_GT(old.value(QStringLiteral("quorvella")).size(), 1000); // the launcher was read

    // A whole install, counting its steps and finding the one after which the new version is
    // what the folder becomes.
    writeTree(program, old);
    int steps = 0;
    int committed = 0;
    qv::update::setInstallStepHookForTesting([&] {
        ++steps;
        QFile journal(program + QStringLiteral("/.qvupdate-journal"));
        if (!committed && journal.open(QIODevice::ReadOnly)
            && journal.readAll().contains("\"switch\""))
            committed = steps;
    });
    QString why;
    {
        qvtest::FolderSyncs syncs;
        ASSERT_TRUE(qv::update::installUpdateTree(staged, program, &why)) << why.toStdString();
        // Every folder that got new names is synced: a power cut does not take them back.
        for (const char *folder : {"", "/lib", "/resources", "/plugins", "/plugins/imageformats"})
            EXPECT_TRUE(syncs.synced(program + QLatin1String(folder))) << folder;
    }
    qv::update::setInstallStepHookForTesting({});
    ASSERT_TRUE(readTree(program) == newVersion()) << describe(readTree(program));
    ASSERT_GT(committed, 1);
    ASSERT_LT(committed, steps);

    for (int killAt = 1; killAt <= steps; ++killAt) {
        SCOPED_TRACE(killAt);
        writeTree(program, old);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QV_INSTALL_CHILD"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QV_INSTALL_KILL_AT"), QString::number(killAt));
        environment.insert(QStringLiteral("QV_INSTALL_STAGED"), staged);
        environment.insert(QStringLiteral("QV_INSTALL_FOLDER"), program);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=UpdateInstallChild.InstallsUntilKilled")});
        ASSERT_TRUE(child.waitForFinished(30000 * qvtest::slowMachineFactor()));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

        // Whichever step the kill came after, the launcher and the program are whole, and the
        // first start puts the folder right before the program runs.
        const bool finished = killAt >= committed;
        EXPECT_EQ(startThroughTheLauncher(program).toStdString(),
                  finished ? "new program\n" : "old program\n");
        const Tree after = readTree(program);
        EXPECT_TRUE(after == (finished ? newVersion() : old)) << describe(after);
        // The program's own start finds nothing left to do.
        QString what;
        EXPECT_EQ(qv::update::recoverInterruptedInstall(program, &what),
                  qv::update::InterruptedInstall::none);
    }

    // Killed while the first journal was being written: its unfinished copy goes.
    writeTree(program, old);
    qvtest::writeFile(program + QStringLiteral("/.qvupdate-journal.Ab12Cd"), "{\"sta");
    QString what;
    EXPECT_EQ(qv::update::recoverInterruptedInstall(program, &what),
              qv::update::InterruptedInstall::none);
    EXPECT_TRUE(readTree(program) == old) << describe(readTree(program));
}
