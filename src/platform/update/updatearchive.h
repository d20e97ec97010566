#pragma once

// Unpacking a downloaded update and putting it in place of the program's files.

#include <QString>

#include <functional>

namespace qv::update {

// Unpacks a gzip-compressed tar into `folder` (made if missing, expected empty). Every member is
// looked at first: an archive holding anything but plain files and folders (links, devices,
// pipes) or a name that leaves its root (absolute, "..") is refused before one byte is written.
bool unpackUpdateArchive(const QString &archive, const QString &folder, QString *why);

// Puts every file of `staged` at the same place under `installDirectory`. Each new file is
// written whole beside its target first, then each is renamed over its target, the replaced file
// kept under a second name (a hard link) until the end: every name holds a whole file at every
// moment, and when anything fails every file already put in place is taken back and every kept
// one restored, so the folder holds either the old files or the new ones. A journal in the
// folder (".qvupdate-journal", installjournal.h) tells how far the install got, so one that a
// kill or a power cut interrupts is finished or taken back at the next start, by the launcher or
// the program. Files the update does not name are left as they are.
bool installUpdateTree(const QString &staged, const QString &installDirectory, QString *why);

enum class InterruptedInstall {
    none, // no install was interrupted (or one is running now)
    finished, // the new files were all written: they are in place now
    rolledBack, // the old program's files are back
    failed, // the folder could not be made whole (why says what is left)
};

// Makes whole the program's folder that an interrupted install left: finished when every new
// file had been written, else taken back. The program calls it first thing at every start.
InterruptedInstall recoverInterruptedInstall(const QString &installDirectory, QString *why);

// Runs after each change the install makes on the disk (tests end the process there).
void setInstallStepHookForTesting(std::function<void()> hook);

} // namespace qv::update
