// What the benchmarks share: memory and CPU figures read from /proc, a goal printed beside its
// figure, and the starting and stopping of the programs a benchmark drives.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <vector>

namespace qvbench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One field of /proc/PID/status in kilobytes ("VmRSS:", "VmHWM:"); pid 0 is this process.
// -1 when the process or the field is not there.
inline qint64 statusKiB(const char *key, qint64 pid = 0)
{
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid)
                     : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray field(key);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// This process's resident memory in MiB (0 when it cannot be read).
inline double residentMiB()
{
    const qint64 kb = statusKiB("VmRSS:");
    return kb < 0 ? 0.0 : double(kb) / 1024.0;
}

// One line: the figure, its goal (at most), and whether the goal was met.
inline void printAtMost(const char *what, double figure, const char *unit, double goal,
                        const char *note = "")
{
    std::printf("%-58s %9.2f %-4s goal <= %.2f %-4s %s %s\n", what, figure, unit, goal, unit,
                figure <= goal ? "met" : "MISSED", note);
}

// For a benchmark's label: the figure, its goal and whether the goal was met, as
// "1.40 ms, goal <= 0.60 ms  MISSED" (at most) or "41.2 /s, goal >= 30.0 /s  met" (at least).
inline QString goalText(double figure, const char *unit, double goal, bool atMost)
{
    const bool met = atMost ? figure <= goal : figure >= goal;
    return QStringLiteral("%1 %2, goal %3 %4 %2  %5")
        .arg(figure, 0, 'f', 2)
        .arg(QLatin1String(unit), QLatin1String(atMost ? "<=" : ">="))
        .arg(goal, 0, 'f', 2)
        .arg(QLatin1String(met ? "met" : "MISSED"));
}

// A monotonic clock in milliseconds.
inline double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One field of /proc/PID/smaps_rollup in KiB ("Pss:", "Pss_Anon:"); -1 when unknown.
inline qint64 rollupKiB(qint64 pid, const char *key)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray field(key);
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// A process's proportional memory (its share of every page it maps) in KiB; -1 when unknown.
inline qint64 proportionalKiB(qint64 pid)
{
    return rollupKiB(pid, "Pss:");
}

// QV_BENCH_SMAPS=FOLDER keeps a process's memory map (/proc/PID/smaps) at each point its resident
// parts are taken, as FOLDER/smaps-1, smaps-2, ... (to see what stays resident, mapping by
// mapping).
inline void keepMemoryMap(qint64 pid)
{
    static int taken = 0;
    const QString folder = qEnvironmentVariable("QV_BENCH_SMAPS");
    if (folder.isEmpty())
        return;
    QFile in(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile out(QStringLiteral("%1/smaps-%2").arg(folder).arg(++taken));
    if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly))
        out.write(in.readAll());
}

// The parts of a process's resident memory: anonymous, mapped files, shared memory.
inline QByteArray residentParts(qint64 pid)
{
    keepMemoryMap(pid);
    QByteArray out;
    for (const char *key : {"RssAnon:", "RssFile:", "RssShmem:"}) {
        if (!out.isEmpty())
            out += ", ";
        out += QByteArray(key).chopped(1) + ' '
            + QByteArray::number(double(statusKiB(key, pid)) / 1024, 'f', 1) + " MiB";
    }
    return out;
}

// CPU ticks a process has used so far; -1 when it is gone.
inline qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Waits until the process uses little CPU over half a second (or the time is up).
inline void waitQuiet(qint64 pid, int ms)
{
    const double t0 = nowMs();
    qint64 last = cpuTicks(pid);
    while (nowMs() - t0 < ms) {
        usleep(500000);
        const qint64 now = cpuTicks(pid);
        if (now < 0 || now - last <= 5)
            return;
        last = now;
    }
}

// Starts a command without copying this (large) process first, so that the time until a command
// has run counts the command's own start, not a fork of the benchmark. `environment` comes before
// this process's own (the first of two same names is the one read). -1 when it cannot start.
inline pid_t spawn(const QStringList &command, const QStringList &environment = {})
{
    std::vector<QByteArray> bytes;
    for (const QString &part : command)
        bytes.push_back(part.toLocal8Bit());
    std::vector<QByteArray> env;
    for (const QString &e : environment)
        env.push_back(e.toLocal8Bit());
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// Ends a process this one started: asked first, killed after three seconds.
inline void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
}

// Waits until `done` holds, looking every 20 ms; whether it held within `ms`.
inline bool waitFor(const std::function<bool()> &done, int ms)
{
    const double t0 = nowMs();
    while (nowMs() - t0 < ms) {
        if (done())
            return true;
        usleep(20000);
    }
    return done();
}

// Runs a later start of the program (which hands its command to the running one) to its end;
// whether it ended well within 30 seconds.
inline bool handOver(const QString &program, const QStringList &arguments)
{
    const pid_t pid = spawn(QStringList{program} + arguments);
    if (pid <= 0)
        return false;
    int status = 0;
    const double t0 = nowMs();
    while (nowMs() - t0 < 30000) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        usleep(10000);
    }
    stop(pid);
    return false;
}
// A home of the program's own: its settings folder, a private runtime folder, a temporary
// folder and a bin folder (first on homeEnvironment's path), and the folders in `more`.
inline void makeProgramHome(const QString &home, std::initializer_list<const char *> more = {})
{
    for (const char *dir : {"/.config/Quorvella", "/run", "/tmp", "/bin"})
        QDir().mkpath(home + QLatin1String(dir));
    for (const char *dir : more)
        QDir().mkpath(home + QLatin1String(dir));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A program home's sign-in: the user's token in the program's private token file.
inline void writeToken(const QString &home, const char *token)
{
    QFile keyring(home + QStringLiteral("/.config/Quorvella/keyring.json"));
    keyring.open(QIODevice::WriteOnly);
    keyring.write(R"({"items":[{"account":"accessToken","data":")" + QByteArray(token).toBase64()
                  + R"(","service":"com.quorvella.Quorvella"}]})");
    keyring.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// A page the program would open goes nowhere: an `xdg-open` in the home's bin folder, which
// homeEnvironment puts first on the path.
inline void writeQuietOpener(const QString &home)
{
    QFile opener(home + QStringLiteral("/bin/xdg-open"));
    opener.open(QIODevice::WriteOnly);
    opener.write("#!/bin/sh\nexit 0\n");
    opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The environment of a program run in a home of its own that reaches no network but the
// stand-in web service at `siteOrigin`.
inline QStringList homeEnvironment(const QString &home, const QString &siteOrigin)
{
    return {
        QStringLiteral("HOME=") + home,
        QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
        QStringLiteral("XDG_CACHE_HOME=") + home + QStringLiteral("/.cache"),
        QStringLiteral("XDG_DATA_HOME=") + home + QStringLiteral("/.local/share"),
        QStringLiteral("XDG_RUNTIME_DIR=") + home + QStringLiteral("/run"),
        QStringLiteral("TMPDIR=") + home + QStringLiteral("/tmp"),
        QStringLiteral("PATH=") + home + QStringLiteral("/bin:") + qEnvironmentVariable("PATH"),
        QStringLiteral("QUORVELLA_SITE_ORIGIN=") + siteOrigin,
        QStringLiteral("QUORVELLA_ASSETS_ORIGIN=http://127.0.0.1:1"),
        // The sign-in is the private token file writeToken fills, whatever keyring the run's
        // session bus could start.
        QStringLiteral("QUORVELLA_KEYCHAIN=file"),
    };
}

// A session bus of the run's own, ended with the benchmark even one that was killed (it would
// otherwise live on, holding what the benchmark held); this process and what it starts use it.
inline void startSessionBus(QProcess &bus)
{
    bus.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    bus.waitForReadyRead(5000);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed().constData(), 1);
}

// A picture like a screen of text (what the editor reads when it opens); drawing text needs an
// application.
inline void drawScreenPicture(const QString &path, int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 13));
    for (int y = 40, row = 0; y < height - 20; y += 26, ++row)
        p.drawText(40, y,
                   QStringLiteral("Row %1: the quick brown fox jumps over the lazy dog, "
                                  "invoice 4821-%2 sent to someone@example.com")
                       .arg(row)
                       .arg(row * 37));
    p.end();
    picture.save(path);
}

} // namespace qvbench
