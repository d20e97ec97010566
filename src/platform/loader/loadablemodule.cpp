#include "platform/loader/loadablemodule.h"

#include "platform/loader/elfcheck.h"
#include "platform/loader/loadreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace qv::modules {

QStringList searchFolders()
{
    const QString override = qEnvironmentVariable("QUORVELLA_MODULE_DIR");
    if (!override.isEmpty())
        return {override};
    if (QCoreApplication::instance())
        return {QCoreApplication::applicationDirPath()};
    return {QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path()};
}

void *openEntry(const ModuleRequest &request, QString *error)
{
    const auto fail = [error](const QString &why) -> void * {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString fileName = QString::fromLatin1(request.fileName);
    const QStringList folders = searchFolders();
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo(path).isFile())
            continue;
        // A damaged file, or one of another build, is refused before the dynamic loader maps it.
        const loader::ElfCheck check = loader::checkSharedObject(path, QV_MODULE_BUILD_ID_SECTION);
        if (!check.problem.isEmpty())
            return fail(path + QLatin1Char(' ') + check.problem);
        const QByteArray id = check.section.left(check.section.indexOf('\0'));
        if (id != QByteArray(request.buildId))
            return fail(path + QStringLiteral(" is from another build of the program"));
        void *handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *reason = dlerror();
            return fail(QStringLiteral("cannot open ") + path + QStringLiteral(": ")
                        + QString::fromLocal8Bit(reason ? reason : "unknown error"));
        }
        void *address = dlsym(handle, request.entry);
        if (!address)
            return fail(path + QStringLiteral(" has no ") + QLatin1String(request.entry));
        return address;
    }
    return fail(fileName + QStringLiteral(" not found in ") + folders.join(QStringLiteral(", ")));
}

void reportUnavailable(const ModuleRequest &request, const QString &why)
{
    loader::reportUnavailable(QString::fromUtf8(request.unavailable), why);
}

} // namespace qv::modules
