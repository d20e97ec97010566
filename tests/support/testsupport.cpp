#include "testsupport.h"

#include "privatepulse.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

namespace qvtest {

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > timeoutMs)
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
