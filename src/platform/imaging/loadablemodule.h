#pragma once

// Parts of the program that need large libraries (OpenCV for the image filters, registration and
// the camera's effects) live in modules beside the program that are opened on first use, so the
// idle program neither maps nor initialises those libraries. A module exports one C function that
// returns a table of plain functions; no type of the large library crosses it.
//
// A module is looked for in $QUORVELLA_MODULE_DIR when that is set (and only there), else beside
// the running program, else in the build's own bin folder (tests and benchmarks run in place).

#include <QString>
#include <QStringList>

namespace qv::modules {

// The folders searched, in order.
QStringList searchFolders();

// Opens `fileName` from the first folder that holds it and returns the address of `entry` in it.
// Null when the module is missing, cannot be opened or lacks the entry; `error` then says why.
// A module once opened stays loaded.
void *openEntry(const QString &fileName, const char *entry, QString *error);

} // namespace qv::modules
