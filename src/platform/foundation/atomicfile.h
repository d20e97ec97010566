#pragma once

// Replaces a file's contents as one step: the bytes go to a new file beside it, which is synced
// and then renamed over the old one. Every step is checked, so a write that fails part-way (a
// full disk, a file size limit) leaves the previous file whole and reports the failure.

#include <QByteArray>
#include <QString>

namespace qv {

// Returns false (and why, in error) when the new contents could not be written whole; the file
// at path is then as it was. The folder is synced after the rename, so the new contents survive a
// power cut once this returns true; a folder that cannot be synced also gives false (the new
// contents are then in place but may not outlast a crash). The new file is created with mode 0600.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// Makes a rename, creation or removal inside folder last across a power cut: a rename is only
// durable once the folder that holds the name is synced. Returns false (and why, in error) when
// the folder cannot be opened or synced.
bool syncFolder(const QString &folder, QString *error = nullptr);

// The same for the folder that holds path.
bool syncParentFolder(const QString &path, QString *error = nullptr);

} // namespace qv
