#pragma once

// Parts of the program that need large libraries (OpenCV for the scrolling registration and
// the camera's effects) live in modules beside the program that are opened on first use, so the
// idle program neither maps nor initialises those libraries. A module exports one C function that
// returns a table of plain functions; no type of the large library crosses it.
//
// A module is looked for in $QUORVELLA_MODULE_DIR when that is set (and only there), else beside
// the running program: an installed program opens only the modules installed with it, never a
// file at a path of the machine it was built on (tests and benchmarks run in the build set the
// variable to the build's bin folder).
//
// Before a module is opened its file is checked (elfcheck.h): a damaged file is refused, not
// mapped; and it must carry the build id of this program, which the build gives both the program
// and each module (qv_add_module): the table passes C++ types across, so a module of another
// build, whose types may be laid out otherwise, is refused before any of its code runs. Last, the
// whole file must match the digest the build wrote beside it ("<module>.sha256", the SHA-256 that
// sha256sum checks): headers and build id say nothing of the code, and a module whose code was
// damaged after the build would be run.

#include <QString>
#include <QStringList>

#include <mutex>

// The section of a module's file that holds its build id (a string, NUL-terminated).
#define QV_MODULE_BUILD_ID_SECTION ".qv_build_id"
// Gives the module being compiled its build id; used by the source qv_add_module generates.
#define QV_DEFINE_MODULE_BUILD_ID(id)                                                              \
    extern "C" __attribute__((used, section(QV_MODULE_BUILD_ID_SECTION), visibility("default")))   \
    const char qv_module_build_id[]                                                                \
        = id;

namespace qv::modules {

// The folders searched, in order.
QStringList searchFolders();

// What the program asks of a module.
struct ModuleRequest
{
    // The module's file name, e.g. "quorvella-imaging.so".
    const char *fileName;
    // The C function that returns its table.
    const char *entry;
    // The build id the module must carry (the generated "modules/<name>.h").
    const char *buildId;
    // What is off without it, as a reader of the log takes it.
    const char *unavailable;
};

// Opens the module from the first folder that holds it and returns the address of its entry.
// Null when the module is missing, damaged, of another build, cannot be opened or lacks the
// entry; `error` then says why. A module once opened stays loaded.
void *openEntry(const ModuleRequest &request, QString *error);

// Why the module would be refused by the checks made before it is mapped (missing, damaged, of
// another build, not the file its digest was written for); empty when they pass. Nothing is
// mapped, so the program may ask it of every module at start; a module that passes may still
// fail to open (a library it needs is missing), which only opening it tells.
QString fileProblem(const ModuleRequest &request);

// Reports "<unavailable>: <why>" (loadreport.h).
void reportUnavailable(const ModuleRequest &request, const QString &why);

// The table of functions the module hands out through its entry (a function returning a
// `const Table *`), opened once from whichever thread asks first; null when the module cannot be
// opened, which is reported once as "<unavailable>: <why>" (loadreport.h), and `problem` (when
// given) then says why.
template<typename Table>
const Table *openTable(const ModuleRequest &request, QString *problem = nullptr)
{
    static std::once_flag once;
    static const Table *table = nullptr;
    static QString why;
    std::call_once(once, [&] {
        QString error;
        using Entry = const Table *(*)();
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        const auto function = reinterpret_cast<Entry>(openEntry(request, &error));
        table = function ? function() : nullptr;
        if (function && !table)
            error = QString::fromLatin1(request.fileName) + QStringLiteral(" gave no table");
        if (!table) {
            why = error;
            reportUnavailable(request, error);
        }
    });
    if (!table && problem)
        *problem = why;
    return table;
}

} // namespace qv::modules
