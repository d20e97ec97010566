#pragma once

// Replaces a file's contents as one step: the bytes go to a new file beside it, which is synced
// and then renamed over the old one. Every step is checked, so a write that fails part-way (a
// full disk, a file size limit) leaves the previous file whole and reports the failure.

#include <QByteArray>
#include <QString>

namespace qv {

// Returns false (and why, in error) when the new contents could not be written whole; the file
// at path is then as it was. The new file is created with mode 0600.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error = nullptr);

} // namespace qv
