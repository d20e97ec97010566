#pragma once

// Replaces a file's contents as one step: the bytes go to a new file beside it, which is synced
// and then renamed over the old one. Every step is checked, so a write that fails part-way (a
// full disk, a file size limit) leaves the previous file whole and reports the failure.

#include <QByteArray>
#include <QString>

#include <functional>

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

// Writes all of size bytes to fd, going on after an interrupted or a short write. Returns false,
// with errno telling why, when a write fails or writes nothing (a full disk).
bool writeAll(int fd, const char *data, qint64 size);

// Syncs the bytes of the file at path to the disk. Returns false (and why, in error) when the
// file cannot be opened or synced.
bool syncFile(const QString &path, QString *error = nullptr);

struct DurableCopyOptions
{
    // The new file takes the source's permission bits; otherwise it is made 0600.
    bool keepPermissions = false;
    // Called after each block with the bytes copied so far and the source's size; returning false
    // stops the copy (which then fails with "the copy was stopped").
    std::function<bool(qint64 copied, qint64 total)> progress;
};

// Copies the file at source to a new file at target and syncs its bytes to the disk, for a copy
// that must outlast a power cut. Nothing at target is replaced or followed: a name that is taken
// fails the copy (errno EEXIST). A copy that fails part-way (a full disk, a read error) removes
// what it wrote and returns false, and why in error (naming the file); errno tells the cause. The
// folder is not synced: a caller renames the copy into place and then syncs the folder
// (syncParentFolder).
bool copyFileDurably(const QString &source, const QString &target, QString *error = nullptr,
                     const DurableCopyOptions &options = {});

} // namespace qv
