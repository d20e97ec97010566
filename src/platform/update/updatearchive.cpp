/*
 * Checks and unpacks a tar archive into a staging folder, and puts such a staged tree over the
 * installed program under a journal. Unpacking reads the archive twice: one pass refuses
 * unsuitable members before anything is written, the next writes them. Installing goes through
 * fixed stages: vet the tree, lock the folder, settle an earlier interrupted install, plan, copy
 * new files beside their targets, sync, then rename them into place. The journal is rewritten as
 * the stages change, and the recovery entry point uses it to finish or undo an install that was
 * cut short. Failures come back as false with a reason in why.
 */
#include "platform/update/updatearchive.h"

#include "platform/foundation/atomicfile.h"
#include "platform/loader/lazylibrary.h"
#include "platform/update/installjournal.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::update {

namespace {

// Serves both as libarchive's read size and as the copy buffer, so memory use does not grow with
// the size of a member.
constexpr qint64 kCopyBlock = 64 * 1024;

// libarchive, opened when an update is first unpacked: linked, it and its own libraries (XML,
// compression, ACLs) would load with every start for a step most runs never take.
struct Archive
{
    // decltype only takes the type from the header and refers to no symbol, so nothing has to be
    // linked. A field added here also needs its bind call below, or it stays null.
    decltype(&archive_read_new) readNew = nullptr;
    decltype(&archive_read_free) readFree = nullptr;
    decltype(&archive_read_support_filter_gzip) readSupportFilterGzip = nullptr;
    decltype(&archive_read_support_format_tar) readSupportFormatTar = nullptr;
    decltype(&archive_read_open_filename) readOpenFilename = nullptr;
    decltype(&archive_error_string) errorString = nullptr;
    decltype(&archive_read_next_header) readNextHeader = nullptr;
    decltype(&archive_read_data) readData = nullptr;
    decltype(&archive_entry_pathname) entryPathname = nullptr;
    decltype(&archive_entry_filetype) entryFiletype = nullptr;
    decltype(&archive_entry_hardlink) entryHardlink = nullptr;
    decltype(&archive_entry_symlink) entrySymlink = nullptr;
    decltype(&archive_entry_perm) entryPerm = nullptr;
};

LazyFunctions<Archive> &archiveLibrary()
{
    // Allocated once and never deleted, so no destructor at exit can unload the table while
    // something still uses it. The && chain makes the load fail as a whole when one function is
    // missing, so code past a successful load needs no null checks.
    static auto &library = *new LazyFunctions<Archive>(
        runtime::archive, "Updates cannot be unpacked", [](const LazyLibrary &lib, Archive &f) {
            return lib.bind(f.readNew, "archive_read_new")
                && lib.bind(f.readFree, "archive_read_free")
                && lib.bind(f.readSupportFilterGzip, "archive_read_support_filter_gzip")
                && lib.bind(f.readSupportFormatTar, "archive_read_support_format_tar")
                && lib.bind(f.readOpenFilename, "archive_read_open_filename")
                && lib.bind(f.errorString, "archive_error_string")
                && lib.bind(f.readNextHeader, "archive_read_next_header")
                && lib.bind(f.readData, "archive_read_data")
                && lib.bind(f.entryPathname, "archive_entry_pathname")
                && lib.bind(f.entryFiletype, "archive_entry_filetype")
                && lib.bind(f.entryHardlink, "archive_entry_hardlink")
                && lib.bind(f.entrySymlink, "archive_entry_symlink")
                && lib.bind(f.entryPerm, "archive_entry_perm");
        });
    return library;
}

// The functions, for code reached only through an archive openArchive opened.
const Archive &arc()
{
    return archiveLibrary().table();
}

// unique_ptr skips the deleter for a null pointer, so the empty reader returned when the library
// did not load never reaches arc().
struct ArchiveCloser
{
    void operator()(struct archive *a) const { arc().readFree(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveCloser>;

// Returns an empty reader and sets why on failure. It has to come before any other use of arc(),
// because load() here is what fills the table.
ArchiveReader openArchive(const QString &path, QString *why)
{
    const Archive *lib = archiveLibrary().load();
    if (!lib) {
        *why = archiveLibrary().error();
        return {};
    }
    ArchiveReader reader(lib->readNew());
    if (!reader) {
        *why = QStringLiteral("out of memory");
        return {};
    }
    arc().readSupportFilterGzip(reader.get());
    arc().readSupportFormatTar(reader.get());
    // The error text belongs to the archive handle, so it is copied into why before the return
    // frees the reader.
    if (arc().readOpenFilename(reader.get(), QFile::encodeName(path).constData(),
                               size_t(kCopyBlock))
        != ARCHIVE_OK) {
        *why = QString::fromLocal8Bit(arc().errorString(reader.get()));
        return {};
    }
    return reader;
}

// The member's name as a path below the archive's root ("a/./b/" is "a/b"); none when it is
// absolute or climbs out with "..".
std::optional<QByteArray> memberPath(struct archive_entry *entry)
{
    // An absent or empty name is refused like an absolute one. An empty result is different from
    // none: "./" gives an empty path, which is the root itself.
    const char *raw = arc().entryPathname(entry);
    if (!raw || *raw == '\0' || *raw == '/')
        return std::nullopt;
    QByteArrayList parts;
    for (const QByteArray &part : QByteArray(raw).split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // Refused even where the path would come back inside, so "a/../b" is none and not "b".
        if (part == "..")
            return std::nullopt;
        parts.append(part);
    }
    return parts.join('/');
}

QString memberName(struct archive_entry *entry)
{
    const char *raw = arc().entryPathname(entry);
    return raw ? QFile::decodeName(raw) : QStringLiteral("(no name)");
}

// Every member is a plain file or folder inside the root.
bool checkMembers(const QString &archivePath, QString *why)
{
    // Reads through to the end of the archive, so a bad member near the end, or a truncated file,
    // is found before the first byte is written.
    ArchiveReader reader = openArchive(archivePath, why);
    if (!reader)
        return false;
    struct archive_entry *entry = nullptr;
    int members = 0;
    int result = ARCHIVE_OK;
    while ((result = arc().readNextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        ++members;
        const auto type = arc().entryFiletype(entry);
        // libarchive has no file type for a hard link, so the type alone would not reveal one; the
        // link names are asked for as well.
        if (arc().entryHardlink(entry) || arc().entrySymlink(entry) || type == AE_IFLNK) {
            *why = QStringLiteral("it holds a link (%1)").arg(memberName(entry));
            return false;
        }
        if (type != AE_IFREG && type != AE_IFDIR) {
            *why = QStringLiteral("it holds %1, which is neither a file nor a folder")
                       .arg(memberName(entry));
            return false;
        }
        const auto path = memberPath(entry);
        // An empty path stands for the root, which only a folder entry such as "./" may name; a
        // file needs a name of its own.
        if (!path || (path->isEmpty() && type != AE_IFDIR)) {
            *why = QStringLiteral("%1 lies outside the archive").arg(memberName(entry));
            return false;
        }
    }
    // The loop stops at anything but ARCHIVE_OK, so a mere libarchive warning also refuses the
    // archive, not only a fatal error.
    if (result != ARCHIVE_EOF) {
        *why = QString::fromLocal8Bit(arc().errorString(reader.get()));
        return false;
    }
    if (members == 0) {
        *why = QStringLiteral("it is empty");
        return false;
    }
    return true;
}

// Permissions are cut to 0755 and the owner can always read and write: 0777 becomes 0755, 0444
// becomes 0644, and a setuid bit is dropped. The umask may take away more. A file that fails
// midway stays on disk.
bool extractFile(struct archive *reader, struct archive_entry *entry, const QString &target,
                 QString *why)
{
    // Only regular files are made, each new: nothing that is already there is followed.
    const mode_t mode = (arc().entryPerm(entry) & 0755) | 0600;
    // O_EXCL makes a second member of the same name fail instead of overwriting the first. For the
    // same reason, unpacking again into a folder that already holds the files fails.
    const int fd = ::open(QFile::encodeName(target).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = QStringLiteral("cannot write %1: %2")
                   .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    bool ok = true;
    for (;;) {
        const la_ssize_t read = arc().readData(reader, buffer.data(), buffer.size());
        if (read == 0)
            break;
        if (read < 0) {
            *why = QString::fromLocal8Bit(arc().errorString(reader));
            ok = false;
            break;
        }
        if (!writeAll(fd, buffer.data(), read)) {
            *why = QStringLiteral("cannot write %1: %2")
                       .arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            ok = false;
            break;
        }
    }
    // close can report a write error that came late, so it counts as a failure. It runs whatever
    // ok says, which keeps the descriptor from leaking, while an earlier reason in why is kept.
    if (::close(fd) != 0 && ok) {
        *why = QStringLiteral("cannot write %1").arg(target);
        ok = false;
    }
    return ok;
}

bool extractMembers(const QString &archivePath, const QString &folder, QString *why)
{
    ArchiveReader reader = openArchive(archivePath, why);
    if (!reader)
        return false;
    const QDir root(folder);
    struct archive_entry *entry = nullptr;
    int result = ARCHIVE_OK;
    while ((result = arc().readNextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        const auto path = memberPath(entry);
        if (!path)
            return false; // checked before; the archive changed under us
        const QString target = root.filePath(QFile::decodeName(*path));
        if (arc().entryFiletype(entry) == AE_IFDIR) {
            // mkpath also succeeds for a folder that exists, so repeated folder entries and the
            // root entry do no harm. The permissions the archive gives for folders are not
            // applied.
            if (!QDir().mkpath(target)) {
                *why = QStringLiteral("cannot create the folder %1").arg(target);
                return false;
            }
            continue;
        }
        // A tar need not list a folder before the files in it, or at all, so the parent is made
        // here too.
        if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
            *why = QStringLiteral("cannot create the folder of %1").arg(target);
            return false;
        }
        if (!extractFile(reader.get(), entry, target, why))
            return false;
    }
    if (result != ARCHIVE_EOF) {
        *why = QString::fromLocal8Bit(arc().errorString(reader.get()));
        return false;
    }
    return true;
}

// lstat looks at the name itself, so a symbolic link whose target is gone still counts as present.
// An lstat that fails for another reason counts as absent.
bool pathExists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Reads errno, so call it right after the failed system call, before another call can change it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The journal code works with the file system's raw bytes and Qt with QString; this and toLocal
// convert file names between them.
QString fromLocal(const std::string &text)
{
    return QFile::decodeName(QByteArray::fromStdString(text));
}

std::string toLocal(const QString &text)
{
    return QFile::encodeName(text).toStdString();
}

// The journal as the install writes it (installjournal.h reads it, and ends what it tells of).
bool writeJournal(const InstallFolder &folder, InstallPhase phase, const InstallPlan &plan,
                  QString *why)
{
    QJsonArray files;
    for (const InstallPlan::File &file : plan.files)
        files.append(QJsonObject{{QStringLiteral("path"), fromLocal(file.path)},
                                 {QStringLiteral("existed"), file.existed}});
    QJsonArray folders;
    for (const std::string &made : plan.folders)
        folders.append(fromLocal(made));
    // For example {"state": "prepare", "files": [{"path": "lib/a.so", "existed": true}],
    // "folders": ["lib/new"]}. The folders keep the plan's order, each parent before its child.
    const QJsonObject journal{{QStringLiteral("state"), QLatin1String(installPhaseName(phase))},
                              {QStringLiteral("files"), files},
                              {QStringLiteral("folders"), folders}};
    const QString path = fromLocal(folder.journalPath());
    QString error;
    if (!writeFileAtomically(path, QJsonDocument(journal).toJson(), &error)) {
        *why = QStringLiteral("cannot write %1: %2").arg(path, error);
        return false;
    }
    // Reached only once the journal is written, so the hook sees the new phase already on disk.
    installStepDone();
    return true;
}

// There is no default case, so a compiler can warn when InstallRecovery gains a value. Failed, and
// a value not listed, ends in the return below.
InterruptedInstall interruptedInstall(InstallRecovery recovery)
{
    switch (recovery) {
    case InstallRecovery::none:
        return InterruptedInstall::none;
    case InstallRecovery::finished:
        return InterruptedInstall::finished;
    case InstallRecovery::rolledBack:
        return InterruptedInstall::rolledBack;
    case InstallRecovery::failed:
        break;
    }
    return InterruptedInstall::failed;
}

} // namespace

// The archive is opened anew for each pass because the reader only moves forward. When the check
// fails, not even the folder is created.
bool unpackUpdateArchive(const QString &archive, const QString &folder, QString *why)
{
    if (!checkMembers(archive, why))
        return false;
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    return extractMembers(archive, folder, why);
}

void setInstallStepHookForTesting(std::function<void()> hook)
{
    setInstallStepHook(std::move(hook));
}

// why is set only when the result is failed. The path is made absolute as in installUpdateTree, so
// both reach the same journal whatever the working directory.
InterruptedInstall recoverInterruptedInstall(const QString &installDirectory, QString *why)
{
    std::string error;
    const InstallRecovery recovery
        = recoverInstallFolder(toLocal(QDir(installDirectory).absolutePath()), &error);
    if (recovery == InstallRecovery::failed)
        *why = fromLocal(error);
    return interruptedInstall(recovery);
}

bool installUpdateTree(const QString &staged, const QString &installDirectory, QString *why)
{
    const QDir from(staged);
    QStringList files;
    QDirIterator it(staged, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString relative = from.relativeFilePath(info.filePath());
        // isFile and isDir follow a link to what it points at, so isSymLink has to be asked
        // separately to refuse links.
        if (info.isSymLink() || !(info.isFile() || info.isDir())) {
            *why = QStringLiteral("the update holds %1, which is neither a file nor a folder")
                       .arg(relative);
            return false;
        }
        // Only files are collected; folders arise from their paths, so an empty folder in the
        // update is not installed.
        if (info.isFile())
            files.append(relative);
    }
    files.sort();
    // A file of that name at the top would be put over the journal that describes the install in
    // progress.
    if (files.contains(QLatin1String(kInstallJournalName))) {
        *why = QStringLiteral("the update holds %1, the installer's own file")
                   .arg(QLatin1String(kInstallJournalName));
        return false;
    }
    // Nothing is touched when a file would have to replace a folder, or a folder a file.
    for (const QString &relative : std::as_const(files)) {
        QString path = installDirectory;
        const QStringList parts = relative.split(QLatin1Char('/'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            path += QLatin1Char('/') + parts.at(i);
            const QFileInfo existing(path);
            const bool last = i == parts.size() - 1;
            // For "lib/a.so", a plain file named "lib" is in the way (not last, not a folder), and
            // so is a folder named "lib/a.so" (last, a folder). A symbolic link is let through.
            if (existing.exists() && !existing.isSymLink() && existing.isDir() == last) {
                *why = QStringLiteral("%1 is in the way of the update").arg(path);
                return false;
            }
        }
    }
    InstallFolder folder(toLocal(QDir(installDirectory).absolutePath()));
    const auto pathOf
        = [&folder](const std::string &relative) { return fromLocal(folder.path(relative)); };
    if (!folder.lock(true)) {
        *why = QStringLiteral("cannot lock %1: %2").arg(installDirectory, systemError());
        return false;
    }
    // What an earlier install left half done is finished or taken back first.
    std::string error;
    // Has to come before the plan is made: recovery can add or remove files, and the plan's
    // existed flags and folder list must describe the folder as it is afterwards.
    if (folder.recoverLocked(&error) == InstallRecovery::failed) {
        *why = fromLocal(error);
        return false;
    }

    InstallPlan plan;
    for (const QString &relative : std::as_const(files)) {
        const std::string name = toLocal(relative);
        const std::string target = folder.path(name);
        // existed decides later whether the old file gets a second name before it is replaced, so
        // it is recorded before anything is put in place.
        plan.files.push_back({name, pathExists(fromLocal(target))});
        std::string made;
        for (const QString &part :
             QFileInfo(relative).path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // path() gives "." for a file at the top, which needs no folder.
            if (part == QLatin1String("."))
                continue;
            // Grows the path part by part, so parents are listed first. For "lib/x/a.so" with
            // "lib" present, made is "lib", then "lib/x", and only "lib/x" is added, once however
            // many files share it.
            made += (made.empty() ? std::string() : std::string("/")) + toLocal(part);
            if (!pathExists(pathOf(made))
                && std::find(plan.folders.begin(), plan.folders.end(), made) == plan.folders.end())
                plan.folders.push_back(made);
        }
        // Leftovers of an install of long ago are not the old program's files.
        ::unlink((target + kInstallNewSuffix).c_str());
        ::unlink((target + kInstallOldSuffix).c_str());
    }
    // Takes the install back, adds to why what could not be undone, and returns false so that
    // callers can return its result. If the "rollback" journal cannot be written, no file is
    // touched: undoing under a "switch" journal would let the next start try to finish an install
    // whose new files are partly gone.
    const auto giveUp = [&](InstallPhase phase) {
        QString error;
        std::string undoError;
        // A journal that says "rollback" makes a kill during the rollback end in the old program.
        bool undone = phase == InstallPhase::prepare
            || writeJournal(folder, InstallPhase::rollingBack, plan, &error);
        undone = undone && folder.rollBack(plan, &undoError);
        if (!undone)
            *why += QStringLiteral("; ") + (error.isEmpty() ? fromLocal(undoError) : error);
        return false;
    };
    // Nothing has been added to the folder yet, so a failure here needs no rollback. From here on
    // the journal names each path before it is made, so a recovery knows what to remove.
    if (!writeJournal(folder, InstallPhase::prepare, plan, why))
        return false;
    for (const std::string &made : plan.folders) {
        // The plan lists only folders that were absent, so one that exists by now is an error;
        // taking it for the install's own would let a rollback remove it.
        if (::mkdir(folder.path(made).c_str(), 0755) != 0) {
            *why = QStringLiteral("cannot create the folder %1: %2")
                       .arg(pathOf(made), systemError());
            return giveUp(InstallPhase::prepare);
        }
        installStepDone();
    }
    for (const InstallPlan::File &file : plan.files) {
        const QString fresh = pathOf(file.path) + QLatin1String(kInstallNewSuffix);
        // The bytes and permissions, synced; the folder is synced before the switch below.
        DurableCopyOptions copy;
        // Carries over the permissions set at unpacking, without which the program's executables
        // could not be started.
        copy.keepPermissions = true;
        if (!copyFileDurably(from.filePath(fromLocal(file.path)), fresh, why, copy))
            return giveUp(InstallPhase::prepare);
        installStepDone();
    }
    // Every new file is whole on disk: from here on the new program is what the folder becomes.
    if (!folder.syncFolders(plan, &error)) {
        *why = fromLocal(error);
        return giveUp(InstallPhase::prepare);
    }
    // Must follow the sync: a start that reads "switch" goes forward and relies on the new files
    // being there.
    if (!writeJournal(folder, InstallPhase::switching, plan, why))
        return giveUp(InstallPhase::prepare);
    // Each name holds a whole program at every moment: the old file keeps a second name, then one
    // rename puts the new file over the first. A kill in between leaves the old program there,
    // which the next start replaces (or, taking the install back, keeps).
    for (const InstallPlan::File &file : plan.files) {
        const std::string target = folder.path(file.path);
        if (file.existed) {
            // A hard link leaves the target's own name in place, where renaming the old file aside
            // would leave a gap. link fails if the second name exists, which is why leftovers were
            // removed during planning.
            if (::link(target.c_str(), (target + kInstallOldSuffix).c_str()) != 0) {
                *why = QStringLiteral("cannot keep %1: %2").arg(fromLocal(target), systemError());
                return giveUp(InstallPhase::switching);
            }
            installStepDone();
        }
        // Both names are in the same folder, so the rename stays within one file system and
        // replaces the target in one step.
        if (::rename((target + kInstallNewSuffix).c_str(), target.c_str()) != 0) {
            *why = QStringLiteral("cannot replace %1: %2").arg(fromLocal(target), systemError());
            return giveUp(InstallPhase::switching);
        }
        installStepDone();
    }
    // The new program is in place. Should the old files or the journal outlast this (a folder
    // that cannot be synced), the next start finishes the same way.
    folder.rollForward(plan, &error);
    return true;
}

} // namespace qv::update
