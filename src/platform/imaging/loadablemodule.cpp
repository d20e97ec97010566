/*
 * Finds a module file in a short list of folders, loads it and returns the address of one named
 * symbol, or null with the reason in error. A folder set in the environment replaces the whole
 * list.
 */
#include "platform/imaging/loadablemodule.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#ifndef QV_MODULE_DIR
#define QV_MODULE_DIR ""
#endif

namespace qv::modules {

QStringList searchFolders()
{
    const QString override = qEnvironmentVariable("QUORVELLA_MODULE_DIR");
    if (!override.isEmpty())
        return {override};
    QStringList folders;
    // applicationDirPath needs the application object; before that exists, the link to the running
    // executable gives the folder.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath();
    else
        folders << QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path();
    const QString built = QStringLiteral(QV_MODULE_DIR);
    if (!built.isEmpty() && !folders.contains(built))
        folders << built;
    return folders;
}

void *openEntry(const QString &fileName, const char *entry, QString *error)
{
    const QStringList folders = searchFolders();
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        // Only a missing file moves the search on; one that is found but fails to load ends it.
        if (!QFileInfo(path).isFile())
            continue;
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // Reading dlerror clears it, so the text is fetched once and kept.
            const char *reason = dlerror();
            if (error)
                *error = QStringLiteral("cannot open ") + path + QStringLiteral(": ")
                    + QString::fromLocal8Bit(reason ? reason : "unknown error");
            return nullptr;
        }
        void *address = dlsym(handle, entry);
        if (!address) {
            if (error)
                *error = path + QStringLiteral(" has no ") + QLatin1String(entry);
            return nullptr;
        }
        return address;
    }
    if (error)
        *error = fileName + QStringLiteral(" not found in ") + folders.join(QStringLiteral(", "));
    return nullptr;
}

void reportUnavailable(const QString &unavailable, const QString &why)
{
    Logger::log(unavailable + QStringLiteral(": ") + why, LogType::Error);
}

} // namespace qv::modules
