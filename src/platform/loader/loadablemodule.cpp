#include "platform/loader/loadablemodule.h"

#include "platform/loader/elfcheck.h"
#include "platform/loader/loadreport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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

namespace {

// Why the file at `path` is not the one its digest was written for ("<file>.sha256" beside it, as
// sha256sum writes it); empty when it is.
QString digestProblem(const QString &path)
{
    const QString digestPath = path + QStringLiteral(".sha256");
    QFile digestFile(digestPath);
    if (!digestFile.open(QIODevice::ReadOnly))
        return QStringLiteral("has no digest to be checked by (") + digestPath
            + QStringLiteral(")");
    const QByteArray expected = QByteArray::fromHex(digestFile.read(64));
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QStringLiteral("cannot be read");
    if (expected.size() != 32 || hash.result() != expected)
        return QStringLiteral("is damaged: its contents are not those of the build (") + digestPath
            + QStringLiteral(")");
    return {};
}

// The module's file in the first folder that holds it, and why it is refused before it is
// mapped (empty when it passes).
struct CheckedFile
{
    QString path;
    QString problem;
};

CheckedFile checkedFile(const ModuleRequest &request)
{
    const QString fileName = QString::fromLatin1(request.fileName);
    const QStringList folders = searchFolders();
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(fileName);
        if (!QFileInfo(path).isFile())
            continue;
        const auto refused = [&path](const QString &why) {
            return CheckedFile{path, path + QLatin1Char(' ') + why};
        };
        // A damaged file, or one of another build, is refused before the dynamic loader maps it.
        const loader::ElfCheck check = loader::checkSharedObject(path, QV_MODULE_BUILD_ID_SECTION);
        if (!check.problem.isEmpty())
            return refused(check.problem);
        const QByteArray id = check.section.left(check.section.indexOf('\0'));
        if (id != QByteArray(request.buildId))
            return refused(QStringLiteral("is from another build of the program"));
        // Headers and build id say nothing of the code: a file whose contents were damaged after
        // the build (its code overwritten, say) would be mapped and run.
        if (const QString problem = digestProblem(path); !problem.isEmpty())
            return refused(problem);
        return {path, {}};
    }
    return {{}, fileName + QStringLiteral(" not found in ") + folders.join(QStringLiteral(", "))};
}

} // namespace

QString fileProblem(const ModuleRequest &request)
{
    return checkedFile(request).problem;
}

void *openEntry(const ModuleRequest &request, QString *error)
{
    const auto fail = [error](const QString &why) -> void * {
        if (error)
            *error = why;
        return nullptr;
    };
    const CheckedFile file = checkedFile(request);
    if (!file.problem.isEmpty())
        return fail(file.problem);
    void *handle = dlopen(QFile::encodeName(file.path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *reason = dlerror();
        return fail(QStringLiteral("cannot open ") + file.path + QStringLiteral(": ")
                    + QString::fromLocal8Bit(reason ? reason : "unknown error"));
    }
    void *address = dlsym(handle, request.entry);
    if (!address)
        return fail(file.path + QStringLiteral(" has no ") + QLatin1String(request.entry));
    return address;
}

void reportUnavailable(const ModuleRequest &request, const QString &why)
{
    loader::reportUnavailable(QString::fromUtf8(request.unavailable), why);
}

} // namespace qv::modules
