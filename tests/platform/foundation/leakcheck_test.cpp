#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

struct ProbeRun
{
    bool passed = false;
    QString errors;
};

ProbeRun runProbe(const QStringList &arguments)
{
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The check as the tests run it, ending the program with an exit code rather than an abort.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":detect_leaks=1:abort_on_error=0"));
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(QV_LEAK_PROBE), arguments);
    if (!probe.waitForFinished(120000))
        return {false, QStringLiteral("the probe did not end")};
    return {probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
            QString::fromLocal8Bit(probe.readAllStandardError())};
}

} // namespace

// What the leak check of the sanitizer builds counts at a program's end: a block that a library
// keeps for the process in its globals is kept, even when the library was closed before the end
// (as EGL closes the GL driver); a block of the program's own that nothing points to is a leak.
TEST(LeakCheck, ALibrarysStateForTheProcessIsKeptAndTheProgramsOwnLostBlockIsALeak)
{
#ifndef QV_LEAK_CHECKED
    GTEST_SKIP() << "only the AddressSanitizer build checks leaks";
#else
    const ProbeRun kept = runProbe({QStringLiteral("kept"), QStringLiteral(QV_ONCE_STATE)});
    EXPECT_TRUE(kept.passed) << kept.errors.toStdString();
    EXPECT_FALSE(kept.errors.contains(QStringLiteral("LeakSanitizer")))
        << kept.errors.toStdString();

    const ProbeRun lost = runProbe({QStringLiteral("lost")});
    EXPECT_FALSE(lost.passed) << lost.errors.toStdString();
    EXPECT_TRUE(lost.errors.contains(QStringLiteral("LeakSanitizer: detected memory leaks")))
        << lost.errors.toStdString();
    EXPECT_TRUE(lost.errors.contains(QStringLiteral("4321 byte(s)"))) << lost.errors.toStdString();
#endif
}
