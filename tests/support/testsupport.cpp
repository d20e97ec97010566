#include "testsupport.h"

#include "privatepulse.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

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
    QByteArray filter
        = QByteArray("--gtest_filter=") + test->test_suite_name() + '.' + test->name();
    QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    // The child's output goes to a file of this test's, shown should the child fail.
    const QByteArray log = QFile::encodeName(testHome() + QStringLiteral("/unprivileged.log"));
    // No capability now, none inherited, and none an exec could bring back: the child keeps
    // uid 0, so the files the test makes stay its own, but their permission bits bind it. It goes
    // with this process, should a time-out end it. (posix_spawn, not QProcess: ThreadSanitizer.)
    std::vector<QByteArray> args{"setpriv",
                                 "--inh-caps=-all",
                                 "--ambient-caps=-all",
                                 "--bounding-set=-all",
                                 "--pdeathsig=KILL",
                                 "--",
                                 self,
                                 filter};
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    QByteArray marker("QV_UNPRIVILEGED_CHILD=1");
    std::vector<char *> envp{marker.data()};
    for (char **e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "setpriv did not start: " << std::strerror(spawned);
        return true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    QFile output(QFile::decodeName(log));
    const QByteArray text = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0
                && text.contains("[  PASSED  ] 1 test."))
        << "the test run without privileges:\n"
        << text.toStdString();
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

namespace {

// Sleeps until an event comes or `ms` have passed, handling what came. Waits wake for what
// happens, not a thousand times a second: under the sanitizers each wake of an X11 program costs
// processor time, which a test run on two cores lacks.
void waitForEvents(int ms)
{
    // A thread of the test's own (no Qt event loop) only sleeps.
    if (!QAbstractEventDispatcher::instance()) {
        QThread::msleep(1);
        return;
    }
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(ms);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    const qint64 bound = qint64(timeoutMs) * slowMachineFactor();
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > bound)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (predicate())
            return true;
        // What the predicate reads may change without an event (another thread's state, a
        // file, another process): it is asked again a few milliseconds later at the latest.
        waitForEvents(4);
    }
    return true;
}

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        waitForEvents(int(std::clamp<qint64>(ms - timer.elapsed(), 1, 4)));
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

bool processMaps(const QString &prefix)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = QString::fromLocal8Bit(maps.readAll()).split(QLatin1Char('\n'));
    return std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        const qsizetype slash = line.lastIndexOf(QLatin1Char('/'));
        return slash >= 0 && QStringView(line).mid(slash + 1).startsWith(prefix);
    });
}

bool startTestInChild(QProcess &child, const QString &test, const QStringList &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + test});
    return child.waitForStarted(20000 * slowMachineFactor());
}

void runTestInChild(const QString &test, const char *marker, const QStringList &environment,
                    int timeoutMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    ASSERT_TRUE(startTestInChild(
        child, test, QStringList{QString::fromLatin1(marker) + QStringLiteral("=1")} + environment))
        << test.toStdString();
    ASSERT_TRUE(child.waitForFinished(timeoutMs * slowMachineFactor())) << test.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << test.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << test.toStdString();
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
