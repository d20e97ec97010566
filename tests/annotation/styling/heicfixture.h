#pragma once

// A small HEIC picture made at test time with libheif's encoder (heif-enc, Debian package
// libheif-examples, installed by scripts/setup.sh).

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <gtest/gtest.h>

// Writes `picture` as HEIC to `path`; false (with a failure reported) when it cannot.
inline bool writeHeicFixture(const QImage &picture, const QString &path)
{
    const QString encoder = QStandardPaths::findExecutable(QStringLiteral("heif-enc"));
    if (encoder.isEmpty()) {
        ADD_FAILURE() << "heif-enc is missing: run scripts/setup.sh (libheif-examples)";
        return false;
    }
    const QString png = path + QStringLiteral(".source.png");
    if (!picture.save(png, "PNG"))
        return false;
    QProcess process;
    process.start(encoder,
                  {QStringLiteral("-q"), QStringLiteral("90"), QStringLiteral("-o"), path, png});
    const bool done = process.waitForFinished(120000)
        && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    QFile::remove(png);
    if (!done)
        ADD_FAILURE() << "heif-enc failed: " << process.readAllStandardError().toStdString();
    return done;
}
