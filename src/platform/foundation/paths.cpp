#include "platform/foundation/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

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
    struct stat st
    {
    };
    if (lstat(native.constData(), &st) != 0) {
        ::mkdir(native.constData(), 0700);
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        // Someone else owns the name (or it is a link): use a private folder under the cache
        // root instead of trusting it.
        const QString fallback = cachesRoot() + QStringLiteral("/Quorvella/tmp");
        QDir().mkpath(fallback);
        return fallback;
    }
    ::chmod(native.constData(), 0700);
    return dir;
}

} // namespace qv
