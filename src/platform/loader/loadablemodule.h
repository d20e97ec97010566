#pragma once

// Parts of the program that need large libraries (OpenCV for the image filters, registration and
// the camera's effects) live in modules beside the program that are opened on first use, so the
// idle program neither maps nor initialises those libraries. A module exports one C function that
// returns a table of plain functions; no type of the large library crosses it.
//
// A module is looked for in $QUORVELLA_MODULE_DIR when that is set (and only there), else beside
// the running program, else in the build's own bin folder (tests and benchmarks run in place).
// Before a module is opened its file is checked (elfcheck.h): a damaged one is refused, not mapped.

#include <QString>
#include <QStringList>

#include <mutex>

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
    // What is off without it, as a reader of the log takes it.
    const char *unavailable;
};

// Opens the module from the first folder that holds it and returns the address of its entry.
// Null when the module is missing, damaged, cannot be opened or lacks the entry; `error` then says
// why. A module once opened stays loaded.
void *openEntry(const ModuleRequest &request, QString *error);

// Reports "<unavailable>: <why>" (loadreport.h).
void reportUnavailable(const ModuleRequest &request, const QString &why);

// The table of functions the module hands out through its entry (a function returning a
// `const Table *`), opened once from whichever thread asks first; null when the module is
// missing, broken or of another version (Table::kVersion), which is reported once as
// "<unavailable>: <why>" (loadreport.h).
template<typename Table>
const Table *openTable(const ModuleRequest &request)
{
    static std::once_flag once;
    static const Table *table = nullptr;
    std::call_once(once, [&] {
        QString error;
        using Entry = const Table *(*)();
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
        const auto function = reinterpret_cast<Entry>(openEntry(request, &error));
        const Table *found = function ? function() : nullptr;
        if (function && (!found || found->version != Table::kVersion)) {
            error = QString::fromLatin1(request.fileName)
                + QStringLiteral(" is of another version of the program");
            found = nullptr;
        }
        table = found;
        if (!table)
            reportUnavailable(request, error);
    });
    return table;
}

} // namespace qv::modules
