#include "platform/update/updatearchive.h"

#include "platform/loader/lazylibrary.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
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

// What one install did so far, to be taken back on failure.
class InstallJournal
{
public:
    explicit InstallJournal(QString root)
        : m_root(std::move(root))
    { }

    // Makes the missing folders of `relativeFolder`, remembering each one made.
    bool makeFolders(const QString &relativeFolder, QString *why)
    {
        QString path = m_root;
        for (const QString &part : relativeFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            path += QLatin1Char('/') + part;
            if (pathExists(path))
                continue;
            if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0) {
                *why = QStringLiteral("cannot create the folder %1: %2").arg(path, systemError());
                return false;
            }
            m_folders.push_back(path);
        }
        return true;
    }

    // Puts `fresh` at `target`, keeping what was there as `target`'s backup.
    bool replace(const QString &fresh, const QString &target, QString *why)
    {
        const QString backup = target + QStringLiteral(".qvupdate-old");
        const bool existed = pathExists(target);
        if (existed) {
            ::unlink(QFile::encodeName(backup).constData());
            if (!renamePath(target, backup)) {
                *why = QStringLiteral("cannot move %1 aside: %2").arg(target, systemError());
                return false;
            }
        }
        m_files.push_back({target, existed ? backup : QString()});
        if (!renamePath(fresh, target)) {
            *why = QStringLiteral("cannot replace %1: %2").arg(target, systemError());
            return false;
        }
        return true;
    }

    void commit()
    {
        for (const Placed &file : m_files)
            if (!file.backup.isEmpty())
                ::unlink(QFile::encodeName(file.backup).constData());
        m_files.clear();
        m_folders.clear();
    }

    // Takes every step back, the last first; returns what could not be restored.
    QStringList rollBack()
    {
        QStringList lost;
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) {
            if (it->backup.isEmpty()) {
                if (::unlink(QFile::encodeName(it->target).constData()) != 0 && errno != ENOENT)
                    lost.append(it->target);
            } else if (!renamePath(it->backup, it->target)) {
                lost.append(it->target);
            }
        }
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            ::rmdir(QFile::encodeName(*it).constData());
        m_files.clear();
        m_folders.clear();
        return lost;
    }

private:
    struct Placed
    {
        QString target;
        QString backup; // empty: the file is new
    };
    QString m_root;
    std::vector<Placed> m_files;
    std::vector<QString> m_folders;
};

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

bool installUpdateTree(const QString &staged, const QString &installDirectory, QString *why)
{
    const QDir from(staged);
    const QDir to(installDirectory);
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
    InstallJournal journal(to.absolutePath());
    bool ok = true;
    for (const QString &relative : std::as_const(files)) {
        const QString target = to.filePath(relative);
        const QString fresh = target + QStringLiteral(".qvupdate-new");
        ok = journal.makeFolders(QFileInfo(relative).path(), why);
        if (ok) {
            QFile::remove(fresh);
            ok = copyFile(from.filePath(relative), fresh, why);
        }
        if (ok)
            ok = journal.replace(fresh, target, why);
        if (!ok) {
            QFile::remove(fresh);
            break;
        }
    }
    if (ok) {
        journal.commit();
        return true;
    }
    const QStringList lost = journal.rollBack();
    if (!lost.isEmpty())
        *why += QStringLiteral("; these files could not be restored: ")
            + lost.join(QStringLiteral(", "));
    return false;
}

} // namespace qv::update
