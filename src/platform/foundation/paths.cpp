#include "platform/foundation/paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

namespace qv {

QString Paths::configDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/Quorvella");
    // Made private: the settings and the sign-in lie in it.
    makePrivatePath(dir);
    return dir;
}

bool Paths::makePrivatePath(const QString &path)
{
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    struct stat st
    {
    };
    // The folders that are missing, the outermost first.
    QStringList missing;
    for (QString at = target; ::stat(QFile::encodeName(at).constData(), &st) != 0;) {
        if (errno != ENOENT)
            return false;
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    // Made here or meanwhile by someone else: either way what is there is checked below.
    for (const QString &folder : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString Paths::cachesRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString Paths::applicationSupportRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString Paths::homeDirectory()
{
    return QDir::homePath();
}

QStringList Paths::dataFolders()
{
    QStringList folders{configDirectory()};
    if (!cachesRoot().isEmpty())
        folders.append(cachesRoot() + QStringLiteral("/Quorvella"));
    if (!applicationSupportRoot().isEmpty())
        folders.append({applicationSupportRoot() + QStringLiteral("/Quorvella"),
                        applicationSupportRoot() + QStringLiteral("/com.quorvella.Quorvella")});
    return folders;
}

namespace {

constexpr char kDefaultAclName[] = "system.posix_acl_default";

// A default access list of the owner alone: a folder or file made below a folder that has it
// gets the mode asked for less every group and other bit, the umask aside. In the kernel's form
// of the attribute: a version (2), then per entry a tag, its permissions and an id (none for
// these three tags), each field little-endian on every processor.
QByteArray ownerOnlyDefaultAcl()
{
    struct Entry
    {
        quint16 tag;
        quint16 permissions;
    };
    constexpr quint32 kVersion = 2;
    constexpr quint32 kNoId = 0xFFFFFFFF;
    constexpr quint16 kUserObj = 0x01;
    constexpr quint16 kGroupObj = 0x04;
    constexpr quint16 kOther = 0x20;
    const Entry entries[] = {{kUserObj, 7}, {kGroupObj, 0}, {kOther, 0}};
    QByteArray bytes(int(sizeof(quint32) + std::size(entries) * 8), '\0');
    char *at = bytes.data();
    qToLittleEndian(kVersion, at);
    at += sizeof(quint32);
    for (const Entry &entry : entries) {
        qToLittleEndian(entry.tag, at);
        qToLittleEndian(entry.permissions, at + 2);
        qToLittleEndian(kNoId, at + 4);
        at += 8;
    }
    return bytes;
}

// Whether the folder has that list already.
bool hasDefaultAcl(const QByteArray &native, const QByteArray &acl)
{
    QByteArray found(acl.size() + 1, '\0');
    const ssize_t size
        = ::getxattr(native.constData(), kDefaultAclName, found.data(), size_t(found.size()));
    return size == acl.size() && found.left(acl.size()) == acl;
}

// The folder or file at path, this user's and not a link, without any group or other access;
// a folder also gets the default access list. False when the list could not be set.
bool makePrivate(const QByteArray &native, const struct stat &st, const QByteArray &acl)
{
    if (st.st_uid != getuid())
        return true;
    if (S_ISDIR(st.st_mode)) {
        if ((st.st_mode & 077) != 0)
            ::chmod(native.constData(), 0700);
        return ::setxattr(native.constData(), kDefaultAclName, acl.constData(), size_t(acl.size()),
                          0)
            == 0;
    }
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(native.constData(), st.st_mode & 0700);
    return true;
}

} // namespace

bool Paths::keepFolderPrivate(const QString &folder)
{
    static const QByteArray acl = ownerOnlyDefaultAcl();
    const QByteArray native = QFile::encodeName(folder);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0)
        ::chmod(native.constData(), 0700);
    // The folder's own list is set last, once everything in it is private: a folder that has it
    // holds nothing open to others (what is made in it since is private by the list), and is not
    // walked again.
    if (hasDefaultAcl(native, acl))
        return true;
    // What an older version made, or a program made before the list was there. Links are
    // neither followed nor changed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QByteArray path = QFile::encodeName(it.next());
        if (::lstat(path.constData(), &st) == 0 && !S_ISLNK(st.st_mode))
            makePrivate(path, st, acl);
    }
    return ::setxattr(native.constData(), kDefaultAclName, acl.constData(), size_t(acl.size()), 0)
        == 0;
}

namespace {

// Moves what stands at path aside, as "<path>.other-owner-<time>" (UTC); where it went, or an
// empty text when it could not be moved.
QString moveAside(const QString &path)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".other-owner-") + stamp;
    struct stat st
    {
    };
    for (int n = 2; ::lstat(QFile::encodeName(target).constData(), &st) == 0; ++n)
        target = path + QStringLiteral(".other-owner-") + stamp + QLatin1Char('-')
            + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return {};
    return target;
}

} // namespace

std::vector<Paths::SetAside> Paths::keepDataFoldersPrivate()
{
    std::vector<SetAside> setAside;
    for (const QString &folder : dataFolders()) {
        makePrivatePath(folder);
        const QByteArray native = QFile::encodeName(folder);
        struct stat st
        {
        };
        // A link to a folder of this user's own elsewhere is used as it is.
        if (::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) {
            keepFolderPrivate(folder);
            continue;
        }
        // Another user's folder (or a link to one, or no folder at all): whatever it holds may
        // have been read or planted by someone else. Kept aside for a look, never used.
        SetAside entry{folder, moveAside(folder)};
        if (!entry.movedTo.isEmpty() && makePrivatePath(folder))
            keepFolderPrivate(folder);
        setAside.push_back(std::move(entry));
    }
    return setAside;
}

int Paths::userFileMode()
{
    // Read, not set and set back: another thread may make a file meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    int mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const int value = line.mid(6).trimmed().toInt(&ok, 8);
                if (ok)
                    mask = value;
                break;
            }
        }
    }
    return 0666 & ~mask;
}

QString Paths::userTemporaryDirectory()
{
    const QString dir
        = QDir::tempPath() + QStringLiteral("/quorvella-") + QString::number(getuid());
    const QByteArray native = QFile::encodeName(dir);
    // A private folder under the cache root, for when the shared temporary folder will not do.
    const auto fallback = [] {
        const QString folder = cachesRoot() + QStringLiteral("/Quorvella/tmp");
        makePrivatePath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
        keepFolderPrivate(folder);
        return folder;
    };
    struct stat st
    {
    };
    if (lstat(native.constData(), &st) != 0) {
        // Made here, or by someone else in the meantime: either way it is checked below.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return fallback();
        if (lstat(native.constData(), &st) != 0)
            return fallback();
    }
    // Someone else owns the name (or it is a link): do not trust it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return fallback();
    if (::chmod(native.constData(), 0700) != 0)
        return fallback();
    // Once a run: what the program writes there is its user's alone.
    static const bool madePrivate = [&] {
        keepFolderPrivate(dir);
        return true;
    }();
    Q_UNUSED(madePrivate);
    return dir;
}

} // namespace qv
