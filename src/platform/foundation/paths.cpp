#include "platform/foundation/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

QString Paths::configDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quorvella");
    QDir().mkpath(dir);
    return dir;
}

QString Paths::cachesRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString Paths::applicationSupportRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString Paths::homeDirectory()
{
    return QDir::homePath();
}

QString Paths::userTemporaryDirectory()
{
    const QString dir
        = QDir::tempPath() + QStringLiteral("/quorvella-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    // A private folder under the cache root, for when the shared temporary folder will not do.
    const auto fallback = [] {
        const QString folder = cachesRoot() + QStringLiteral("/Quorvella/tmp");
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        return folder;
    };
    struct stat st
    {
    };
    if (lstat(native.constData(), &st) != 0) {
        // Made here, or by someone else in the meantime: either way it is checked below.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fallback();
        if (lstat(native.constData(), &st) != 0)
            return fallback();
    }
    // Someone else owns the name (or it is a link): do not trust it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return fallback();
    if (::chmod(native.constData(), 0700) != 0)
        return fallback();
    return dir;
}

} // namespace qv
