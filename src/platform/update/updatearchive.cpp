#include "platform/update/updatearchive.h"

#include "platform/foundation/atomicfile.h"
#include "platform/loader/lazylibrary.h"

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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::update {

namespace {

constexpr qint64 kCopyBlock = 64 * 1024;

// libarchive, opened when an update is first unpacked: linked, it and its own libraries (XML,
// compression, ACLs) would load with every start for a step most runs never take.
struct Archive
{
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
    static LazyFunctions<Archive> library(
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

struct ArchiveCloser
{
    void operator()(struct archive *a) const { arc().readFree(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveCloser>;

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
    const char *raw = arc().entryPathname(entry);
    if (!raw || *raw == '\0' || *raw == '/')
        return std::nullopt;
    QByteArrayList parts;
    for (const QByteArray &part : QByteArray(raw).split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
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
    ArchiveReader reader = openArchive(archivePath, why);
    if (!reader)
        return false;
    struct archive_entry *entry = nullptr;
    int members = 0;
    int result = ARCHIVE_OK;
    while ((result = arc().readNextHeader(reader.get(), &entry)) == ARCHIVE_OK) {
        ++members;
        const auto type = arc().entryFiletype(entry);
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
        if (!path || (path->isEmpty() && type != AE_IFDIR)) {
            *why = QStringLiteral("%1 lies outside the archive").arg(memberName(entry));
            return false;
        }
    }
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

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

bool extractFile(struct archive *reader, struct archive_entry *entry, const QString &target,
                 QString *why)
{
    // Only regular files are made, each new: nothing that is already there is followed.
    const mode_t mode = (arc().entryPerm(entry) & 0755) | 0600;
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
            if (!QDir().mkpath(target)) {
                *why = QStringLiteral("cannot create the folder %1").arg(target);
                return false;
            }
            continue;
        }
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

bool pathExists(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool renamePath(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies a file's bytes and permissions to a new file, written through to the disk.
bool copyFile(const QString &source, const QString &target, QString *why)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = QStringLiteral("cannot read %1").arg(source);
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *why = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    for (;;) {
        const qint64 read = in.read(buffer.data(), kCopyBlock);
        if (read < 0) {
            *why = QStringLiteral("cannot read %1").arg(source);
            return false;
        }
        if (read == 0)
            break;
        if (out.write(buffer.data(), read) != read) {
            *why = QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
            return false;
        }
    }
    if (::fsync(out.handle()) != 0) {
        *why = QStringLiteral("cannot write %1: %2").arg(target, systemError());
        return false;
    }
    out.close();
    if (!out.setPermissions(in.permissions())) {
        *why = QStringLiteral("cannot set the permissions of %1").arg(target);
        return false;
    }
    return true;
}

// The install keeps a journal in the program's folder while it runs: the files it puts in place
// (and whether each replaces one), the folders it makes, and how far it got. Until every new
// file is whole on disk beside its target ("prepare") a kill leaves the old program, which the
// next start restores; once they all are ("switch") the next start finishes the install. An
// install that fails by itself takes its steps back ("rollback") and says so in the journal
// first, so a kill during that is taken back too.
constexpr auto kJournalName = ".qvupdate-journal";
constexpr auto kNewSuffix = ".qvupdate-new";
constexpr auto kOldSuffix = ".qvupdate-old";

enum class Phase { prepare, switching, rollingBack };

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::prepare:
        return QStringLiteral("prepare");
    case Phase::switching:
        return QStringLiteral("switch");
    case Phase::rollingBack:
        return QStringLiteral("rollback");
    }
    return {};
}

std::function<void()> &stepHook()
{
    static std::function<void()> hook;
    return hook;
}

// Every change the install makes to the disk is a step (tests stop the install there).
void stepDone()
{
    if (stepHook())
        stepHook()();
}

// A name below the program's folder, as the journal may hold it.
bool isInsideName(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    for (const QString &part : relative.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

struct InstallPlan
{
    struct File
    {
        QString path; // below the program's folder
        bool existed = false; // it replaces a file of the old program
    };
    std::vector<File> files;
    QStringList folders; // made by the install, each after its parent
};

// The program's folder and what is done there, as the install and the recovery of an
// interrupted install see it.
class InstallFolder
{
public:
    explicit InstallFolder(const QString &root)
        : m_root(QDir(root).absolutePath())
    { }

    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    QString journalPath() const { return path(QString::fromLatin1(kJournalName)); }

    // What a journal write that a kill cut short left: the new journal, not yet renamed into
    // place.
    QStringList unfinishedJournals() const
    {
        return QDir(m_root).entryList({QString::fromLatin1(kJournalName) + QStringLiteral(".*")},
                                      QDir::Files | QDir::Hidden | QDir::System);
    }
    void removeUnfinishedJournals() const
    {
        for (const QString &name : unfinishedJournals())
            ::unlink(QFile::encodeName(path(name)).constData());
    }

    // One install at a time in this folder (a starting program does not recover the folder of
    // one that is installing at its quit).
    bool lock(bool wait)
    {
        m_lock = ::open(QFile::encodeName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_lock < 0)
            return false;
        int result = 0;
        do
            result = ::flock(m_lock, LOCK_EX | (wait ? 0 : LOCK_NB));
        while (result != 0 && errno == EINTR);
        return result == 0;
    }

    ~InstallFolder()
    {
        if (m_lock >= 0)
            ::close(m_lock);
    }
    InstallFolder(const InstallFolder &) = delete;
    InstallFolder &operator=(const InstallFolder &) = delete;

    bool writeJournal(Phase phase, const InstallPlan &plan, QString *why) const
    {
        QJsonArray files;
        for (const InstallPlan::File &file : plan.files)
            files.append(QJsonObject{{QStringLiteral("path"), file.path},
                                     {QStringLiteral("existed"), file.existed}});
        const QJsonObject journal{
            {QStringLiteral("state"), phaseName(phase)},
            {QStringLiteral("files"), files},
            {QStringLiteral("folders"), QJsonArray::fromStringList(plan.folders)}};
        QString error;
        if (!writeFileAtomically(journalPath(), QJsonDocument(journal).toJson(), &error)) {
            *why = QStringLiteral("cannot write %1: %2").arg(journalPath(), error);
            return false;
        }
        stepDone();
        return true;
    }

    // The journal an install left; none when there is none. A journal that cannot be read
    // gives a reason.
    std::optional<std::pair<Phase, InstallPlan>> readJournal(QString *why) const
    {
        QFile file(journalPath());
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) {
            *why = QStringLiteral("cannot read %1").arg(journalPath());
            return std::nullopt;
        }
        const QJsonObject journal = QJsonDocument::fromJson(file.readAll()).object();
        const QString state = journal.value(QStringLiteral("state")).toString();
        std::optional<Phase> phase;
        for (const Phase candidate : {Phase::prepare, Phase::switching, Phase::rollingBack})
            if (state == phaseName(candidate))
                phase = candidate;
        InstallPlan plan;
        bool ok = phase.has_value();
        const QJsonArray files = journal.value(QStringLiteral("files")).toArray();
        for (const auto &value : files) {
            const QJsonObject entry = value.toObject();
            InstallPlan::File planned{entry.value(QStringLiteral("path")).toString(),
                                      entry.value(QStringLiteral("existed")).toBool()};
            ok = ok && isInsideName(planned.path);
            plan.files.push_back(std::move(planned));
        }
        const QJsonArray folders = journal.value(QStringLiteral("folders")).toArray();
        for (const auto &value : folders) {
            plan.folders.append(value.toString());
            ok = ok && isInsideName(plan.folders.last());
        }
        if (!ok) {
            *why = QStringLiteral("%1 cannot be understood").arg(journalPath());
            return std::nullopt;
        }
        return std::make_pair(*phase, std::move(plan));
    }

    // Makes every rename and removal of the install last: each folder that holds a file or a
    // made folder of the plan, and the program's folder (the journal).
    bool syncFolders(const InstallPlan &plan, QString *why) const
    {
        QStringList folders{m_root};
        QStringList names = plan.folders;
        for (const InstallPlan::File &file : plan.files)
            names.append(file.path);
        for (const QString &name : std::as_const(names)) {
            const QString folder = QFileInfo(path(name)).absolutePath();
            if (!folders.contains(folder))
                folders.append(folder);
        }
        for (const QString &folder : std::as_const(folders)) {
            QString error;
            if (!pathExists(folder))
                continue; // a made folder, taken back
            if (!syncFolder(folder, &error)) {
                *why = error;
                return false;
            }
        }
        return true;
    }

    // Puts every new file in its place (some may be there already) and removes the old
    // program's files that were kept aside, then the journal.
    bool rollForward(const InstallPlan &plan, QString *why) const
    {
        for (const InstallPlan::File &file : plan.files) {
            const QString target = path(file.path);
            const QString fresh = target + QLatin1String(kNewSuffix);
            if (!pathExists(fresh))
                continue;
            if (!renamePath(fresh, target)) {
                *why = QStringLiteral("cannot replace %1: %2").arg(target, systemError());
                return false;
            }
            stepDone();
        }
        if (!syncFolders(plan, why))
            return false;
        for (const InstallPlan::File &file : plan.files) {
            if (file.existed
                && ::unlink(
                       QFile::encodeName(path(file.path) + QLatin1String(kOldSuffix)).constData())
                    == 0)
                stepDone();
        }
        return removeJournal(why);
    }

    // Restores every file of the old program, removes what the install added, then the journal.
    // Returns false, with the files it could not restore, when some stay as they are.
    bool rollBack(const InstallPlan &plan, QString *why) const
    {
        QStringList lost;
        for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
            const QString target = path(it->path);
            const QString backup = target + QLatin1String(kOldSuffix);
            if (::unlink(QFile::encodeName(target + QLatin1String(kNewSuffix)).constData()) == 0)
                stepDone();
            if (it->existed) {
                if (!pathExists(backup))
                    continue; // never moved aside, or back already
                if (!renamePath(backup, target))
                    lost.append(target);
                else
                    stepDone();
            } else if (::unlink(QFile::encodeName(target).constData()) == 0) {
                stepDone();
            } else if (errno != ENOENT) {
                lost.append(target);
            }
        }
        for (auto it = plan.folders.crbegin(); it != plan.folders.crend(); ++it)
            if (::rmdir(QFile::encodeName(path(*it)).constData()) == 0)
                stepDone();
        if (!lost.isEmpty()) {
            *why = QStringLiteral("these files could not be restored: ")
                + lost.join(QStringLiteral(", "));
            return false;
        }
        return syncFolders(plan, why) && removeJournal(why);
    }

private:
    bool removeJournal(QString *why) const
    {
        if (::unlink(QFile::encodeName(journalPath()).constData()) != 0 && errno != ENOENT) {
            *why = QStringLiteral("cannot remove %1: %2").arg(journalPath(), systemError());
            return false;
        }
        QString error;
        if (!syncFolder(m_root, &error)) {
            *why = error;
            return false;
        }
        return true;
    }

    QString m_root;
    int m_lock = -1;
};

// Finishes or takes back what the journal in the folder (locked) tells of.
InterruptedInstall recoverLocked(const InstallFolder &folder, QString *why)
{
    folder.removeUnfinishedJournals();
    QString unreadable;
    const auto journal = folder.readJournal(&unreadable);
    if (!journal) {
        if (unreadable.isEmpty())
            return InterruptedInstall::none;
        *why = unreadable;
        return InterruptedInstall::failed;
    }
    const auto &[phase, plan] = *journal;
    if (phase == Phase::switching)
        return folder.rollForward(plan, why) ? InterruptedInstall::finished
                                             : InterruptedInstall::failed;
    return folder.rollBack(plan, why) ? InterruptedInstall::rolledBack : InterruptedInstall::failed;
}

} // namespace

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
    stepHook() = std::move(hook);
}

InterruptedInstall recoverInterruptedInstall(const QString &installDirectory, QString *why)
{
    InstallFolder folder(installDirectory);
    if (!QFileInfo::exists(folder.journalPath()) && folder.unfinishedJournals().isEmpty())
        return InterruptedInstall::none;
    // An install running now (the program quitting while this one starts) is its own to end.
    if (!folder.lock(false))
        return InterruptedInstall::none;
    return recoverLocked(folder, why);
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
        if (info.isSymLink() || !(info.isFile() || info.isDir())) {
            *why = QStringLiteral("the update holds %1, which is neither a file nor a folder")
                       .arg(relative);
            return false;
        }
        if (info.isFile())
            files.append(relative);
    }
    files.sort();
    if (files.contains(QLatin1String(kJournalName))) {
        *why = QStringLiteral("the update holds %1, the installer's own file").arg(kJournalName);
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
            if (existing.exists() && !existing.isSymLink() && existing.isDir() == last) {
                *why = QStringLiteral("%1 is in the way of the update").arg(path);
                return false;
            }
        }
    }
    InstallFolder folder(installDirectory);
    if (!folder.lock(true)) {
        *why = QStringLiteral("cannot lock %1: %2").arg(installDirectory, systemError());
        return false;
    }
    // What an earlier install left half done is finished or taken back first.
    if (recoverLocked(folder, why) == InterruptedInstall::failed)
        return false;

    InstallPlan plan;
    for (const QString &relative : std::as_const(files)) {
        const QString target = folder.path(relative);
        plan.files.push_back({relative, pathExists(target)});
        QString made;
        for (const QString &part :
             QFileInfo(relative).path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (part == QLatin1String("."))
                continue;
            made += (made.isEmpty() ? QString() : QStringLiteral("/")) + part;
            if (!pathExists(folder.path(made)) && !plan.folders.contains(made))
                plan.folders.append(made);
        }
        // Leftovers of an install of long ago are not the old program's files.
        ::unlink(QFile::encodeName(target + QLatin1String(kNewSuffix)).constData());
        ::unlink(QFile::encodeName(target + QLatin1String(kOldSuffix)).constData());
    }
    const auto giveUp = [&](Phase phase) {
        QString error;
        // A journal that says "rollback" makes a kill during the rollback end in the old program.
        const bool undone
            = (phase == Phase::prepare || folder.writeJournal(Phase::rollingBack, plan, &error))
            && folder.rollBack(plan, &error);
        if (!undone)
            *why += QStringLiteral("; ") + error;
        return false;
    };
    if (!folder.writeJournal(Phase::prepare, plan, why))
        return false;
    for (const QString &made : std::as_const(plan.folders)) {
        if (::mkdir(QFile::encodeName(folder.path(made)).constData(), 0755) != 0) {
            *why = QStringLiteral("cannot create the folder %1: %2")
                       .arg(folder.path(made), systemError());
            return giveUp(Phase::prepare);
        }
        stepDone();
    }
    for (const InstallPlan::File &file : plan.files) {
        const QString fresh = folder.path(file.path) + QLatin1String(kNewSuffix);
        if (!copyFile(from.filePath(file.path), fresh, why)) {
            QFile::remove(fresh);
            return giveUp(Phase::prepare);
        }
        stepDone();
    }
    // Every new file is whole on disk: from here on the new program is what the folder becomes.
    if (!folder.syncFolders(plan, why) || !folder.writeJournal(Phase::switching, plan, why))
        return giveUp(Phase::prepare);
    for (const InstallPlan::File &file : plan.files) {
        const QString target = folder.path(file.path);
        if (file.existed) {
            if (!renamePath(target, target + QLatin1String(kOldSuffix))) {
                *why = QStringLiteral("cannot move %1 aside: %2").arg(target, systemError());
                return giveUp(Phase::switching);
            }
            stepDone();
        }
        if (!renamePath(target + QLatin1String(kNewSuffix), target)) {
            *why = QStringLiteral("cannot replace %1: %2").arg(target, systemError());
            return giveUp(Phase::switching);
        }
        stepDone();
    }
    // The new program is in place. Should the old files or the journal outlast this (a folder
    // that cannot be synced), the next start finishes the same way.
    QString unfinished;
    folder.rollForward(plan, &unfinished);
    return true;
}

} // namespace qv::update
