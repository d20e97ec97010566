#pragma once

// Unpacking a downloaded update and putting it in place of the program's files.

#include <QString>

namespace qv::update {

// Unpacks a gzip-compressed tar into `folder` (made if missing, expected empty). Every member is
// looked at first: an archive holding anything but plain files and folders (links, devices,
// pipes) or a name that leaves its root (absolute, "..") is refused before one byte is written.
bool unpackUpdateArchive(const QString &archive, const QString &folder, QString *why);

// Puts every file of `staged` at the same place under `installDirectory`. Each replaced file is
// kept aside until the end: when anything fails, every file already put in place is taken back
// and every kept one restored, so the folder holds either the old files or the new ones. Files
// the update does not name are left as they are.
bool installUpdateTree(const QString &staged, const QString &installDirectory, QString *why);

} // namespace qv::update
