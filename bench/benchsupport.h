// What the benchmarks share: memory figures read from /proc and a goal printed beside its figure.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace qvbench {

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

} // namespace qvbench
