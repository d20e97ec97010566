// The login launcher, run as the autostart entry runs it, on a private session bus: it quits
// when the main program runs, starts it when it does not, and gives up when it is missing.

#include "privatebus.h"
#include "testsupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kMainProgram = QStringLiteral("com.quorvella.Quorvella");

class BootwhistleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        // The launcher and, when a test wants one, a stand-in main program in a folder of their
        // own.
        dir = qvtest::testHome() + QStringLiteral("/program-")
            + QString::fromStdString(
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir().mkpath(dir);
        QFile::remove(dir + QStringLiteral("/bootwhistle"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM_DIR "/bootwhistle"),
                                dir + QStringLiteral("/bootwhistle")));
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        launcher.setProcessEnvironment(env);
        mainProgram = QDBusConnection::connectToBus(bus.address, QStringLiteral("stand-in"));
        ASSERT_TRUE(mainProgram.isConnected());
    }
    void TearDown() override
    {
        if (launcher.state() != QProcess::NotRunning) {
            launcher.kill();
            launcher.waitForFinished(10000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
    }
    // A stand-in main program that notes each start in "starts".
    void addMainProgram()
    {
        QFile script(dir + QStringLiteral("/quorvella"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    int starts() const
    {
        QFile file(dir + QStringLiteral("/starts"));
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    void run() { launcher.start(dir + QStringLiteral("/bootwhistle"), {}); }

    qvtest::PrivateBus bus;
    QDBusConnection mainProgram{QString()};
    QString dir;
    QProcess launcher;
};

} // namespace

TEST_F(BootwhistleTest, QuitsAtOnceWhenTheProgramRuns)
{
    addMainProgram();
    ASSERT_TRUE(mainProgram.registerService(kMainProgram));
    run();
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_EQ(starts(), 0);
}

TEST_F(BootwhistleTest, StartsTheProgramUntilItRunsThenQuits)
{
    addMainProgram();
    run();
    QDeadlineTimer deadline(30000);
    while (starts() == 0 && !deadline.hasExpired())
        QTest::qWait(20);
    ASSERT_EQ(starts(), 1);
    EXPECT_EQ(launcher.state(), QProcess::Running);
    // Not seen running 5 seconds later: it is started again.
    deadline = QDeadlineTimer(30000);
    while (starts() < 2 && !deadline.hasExpired())
        QTest::qWait(20);
    ASSERT_EQ(starts(), 2);
    // The program comes up: the launcher's next look finds it and it quits.
    ASSERT_TRUE(mainProgram.registerService(kMainProgram));
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_EQ(launcher.exitCode(), 0);
}

TEST_F(BootwhistleTest, GivesUpWhenTheProgramIsMissing)
{
    run();
    ASSERT_TRUE(launcher.waitForFinished(30000));
    EXPECT_NE(launcher.exitCode(), 0);
}

TEST_F(BootwhistleTest, GivesUpAndSaysWhyWhenTheStartedProgramNeverAppears)
{
    // The program starts but never takes its name on the bus (it dies at once, say).
    addMainProgram();
    run();
    ASSERT_TRUE(launcher.waitForFinished(60000));
    EXPECT_NE(launcher.exitCode(), 0);
    EXPECT_EQ(starts(), 3);
    EXPECT_TRUE(launcher.readAllStandardError().contains("never appeared on the session bus"));
}
