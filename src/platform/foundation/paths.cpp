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
    // Made private: the settings and the sign-in lie in it.
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(dir).absolutePath());
        ::mkdir(QFile::encodeName(dir).constData(), 0700);
    }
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

QStringList Paths::dataFolders()
{
    QStringList folders{configDirectory()};
    if (!cachesRoot().isEmpty())
        folders.append(cachesRoot() + QStringLiteral("/Quorvella"));
    if (!applicationSupportRoot().isEmpty())
        folders.append({applicationSupportRoot() + QStringLiteral("/Quorvella"),
                        applicationSupportRoot() + QStringLiteral("/com.quorvella.Quorvella")});
    return folders;
}

void Paths::keepDataFoldersPrivate()
{
    for (const QString &folder : dataFolders()) {
        const QByteArray native = QFile::encodeName(folder);
        if (::mkdir(native.constData(), 0700) != 0 && errno == ENOENT)
            QDir().mkpath(folder);
        struct stat st
        {
        };
        // Only a folder of this user's: a link is not followed.
        if (::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()
            && (st.st_mode & 077) != 0)
            ::chmod(native.constData(), 0700);
    }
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
