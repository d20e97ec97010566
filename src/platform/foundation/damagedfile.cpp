/*
 * Moves an unreadable file aside under a UTC-stamped name in the same folder, counting up from 2
 * until a name is free, so the original path becomes vacant for a new file.
 */
#include "platform/foundation/damagedfile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace qv {

QString keepDamagedFile(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData())
        != 0)
        return {};
    return target;
}

} // namespace qv
