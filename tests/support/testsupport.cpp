#include "testsupport.h"

#include "privatepulse.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace qvtest {

namespace {

// The capabilities this process may use now (/proc's CapEff, in hexadecimal).
QByteArray effectiveCapabilities()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("CapEff:"))
            return line.mid(7).trimmed();
    return {};
}

} // namespace

bool rerunWithoutPrivileges()
{
    if (qEnvironmentVariableIsSet("QV_UNPRIVILEGED_CHILD")) {
        const QByteArray caps = effectiveCapabilities();
        if (caps.isEmpty() || caps.count('0') != caps.size())
            ADD_FAILURE() << "the unprivileged child still holds capabilities " << caps.constData();
        return false;
    }
    if (::geteuid() != 0)
        return false;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.')
        + QString::fromUtf8(test->name());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QV_UNPRIVILEGED_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child goes with this process, should a time-out end it.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // No capability now, none inherited, and none an exec could bring back: the child keeps
    // uid 0, so the files this test makes stay its own, but their permission bits bind it.
    child.start(QStringLiteral("setpriv"),
                {QStringLiteral("--inh-caps=-all"), QStringLiteral("--ambient-caps=-all"),
                 QStringLiteral("--bounding-set=-all"), QStringLiteral("--"),
                 QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + filter});
    if (!child.waitForStarted(-1)) {
        ADD_FAILURE() << "setpriv did not start: " << child.errorString().toStdString();
        return true;
    }
    child.waitForFinished(-1);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0
                && output.contains("[  PASSED  ] 1 test."))
        << "the test run without privileges:\n"
        << output.toStdString();
    return true;
}

int slowMachineFactor()
{
    static const int factor = [] {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int cores = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0
            ? CPU_COUNT(&cpus)
            : std::max(1, QThread::idealThreadCount());
        double load = 0;
        QFile loadavg(QStringLiteral("/proc/loadavg"));
        if (loadavg.open(QIODevice::ReadOnly))
            load = loadavg.readAll().split(' ').value(0).toDouble();
        const double demand = std::max(8.0, load);
        return std::clamp(int(std::ceil(demand / cores)), 1, 4);
    }();
    return factor;
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    const qint64 bound = qint64(timeoutMs) * slowMachineFactor();
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > bound)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

QString testHome()
{
    return qEnvironmentVariable("HOME");
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

QString decodeSegments(const QList<QByteArray> &segments, const QString &name,
                       const QStringList &options, const QString &pattern, QString *joined)
{
    const QString file = testHome() + QLatin1Char('/') + name + QStringLiteral(".mp4");
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write " << file.toStdString();
        return {};
    }
    for (const QByteArray &bytes : segments)
        out.write(bytes);
    out.close();
    const QString folder = testHome() + QLatin1Char('/') + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QByteArray output;
    if (runProgram(QStringList{QStringLiteral("ffmpeg"), QStringLiteral("-v"),
                               QStringLiteral("error"), QStringLiteral("-i"), file}
                       + options + QStringList{folder + QLatin1Char('/') + pattern},
                   &output)
        != 0) {
        ADD_FAILURE() << output.toStdString();
        return {};
    }
    if (joined)
        *joined = file;
    return folder;
}

} // namespace qvtest
