/*
 * Puts bytes on disk so that they outlast a crash, either by replacing a file whole or by copying
 * one to a name not yet taken. Both paths write through one loop that finishes short writes, then
 * sync the descriptor before closing it. A replacement goes on to rename its temporary file over
 * the old one and sync the parent folder, while a copy leaves both of those to its caller.
 * Failures travel as false plus errno, so errno is saved before any cleanup call that could
 * overwrite it.
 */
#include "platform/foundation/atomicfile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// 1 << 20 is 1,048,576 bytes, the most one read takes and so the longest stretch between two
// progress calls.
constexpr qint64 kCopyBlock = 1 << 20;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool writeAll(int fd, const char *data, qint64 size)
{
    // A short write moves the window on: if 4 of 10 bytes are taken, the next pass offers the
    // remaining 6. A size of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A write that returns 0 sets no errno, so a cause is supplied here; looping on instead
        // could spin forever.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool syncFile(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    // Taken before close, which may change errno; after a failed open it still holds that call's
    // cause.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok && error)
        *error = QStringLiteral("cannot sync %1: %2").arg(path, systemError(saved));
    return ok;
}

bool copyFileDurably(const QString &source, const QString &target, QString *error,
                     const DurableCopyOptions &options)
{
    const auto report = [error](const char *what, const QString &path, int code) {
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, systemError(code));
        // Set last, since building the message may itself disturb errno and callers read the cause
        // from it.
        errno = code;
        return false;
    };
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return report("cannot read", source, errno);
    struct stat info
    {
    };
    if (::fstat(in, &info) != 0) {
        const int saved = errno;
        ::close(in);
        return report("cannot read", source, saved);
    }
    const QByteArray targetName = QFile::encodeName(target);
    // O_EXCL refuses a name that exists, even a dangling symlink, so the unlink calls further down
    // concern a file created here.
    const int out = ::open(targetName.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return report("cannot write", target, saved);
    }
    // From here on the target is this copy's own: a failure takes it away again.
    const auto abandon = [&](const char *what, const QString &path, int code) {
        ::close(in);
        ::close(out);
        ::unlink(targetName.constData());
        return report(what, path, code);
    };
    // The mask drops the file type bits, so 0100644 becomes 0644. fchmod is not narrowed by the
    // umask, as a mode passed to open would be.
    if (options.keepPermissions && ::fchmod(out, info.st_mode & 07777) != 0)
        return abandon("cannot set the permissions of", target, errno);
    std::vector<char> block(static_cast<size_t>(kCopyBlock));
    qint64 copied = 0;
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return abandon("cannot read", source, errno);
        if (n == 0)
            break;
        if (!writeAll(out, block.data(), n))
            return abandon("cannot write", target, errno);
        copied += n;
        // The total is the size seen at the start, so a source that grows meanwhile can push
        // copied past it. An empty source never gets here, because its first read returns 0.
        if (options.progress && !options.progress(copied, qint64(info.st_size))) {
            ::close(in);
            ::close(out);
            ::unlink(targetName.constData());
            if (error)
                *error = QStringLiteral("cannot write %1: the copy was stopped").arg(target);
            errno = ECANCELED;
            return false;
        }
    }
    if (::fsync(out) != 0)
        return abandon("cannot write", target, errno);
    ::close(in);
    // Closing can still report a write error. The descriptor is not closed again on failure, so
    // only the name is left to remove.
    if (::close(out) != 0) {
        const int saved = errno;
        ::unlink(targetName.constData());
        return report("cannot write", target, saved);
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const char *step) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    // mkostemp overwrites the six X's in place, so tmpl then holds the real name. Sharing the
    // target's folder keeps the later rename within one filesystem.
    QByteArray tmpl = target + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a new file");
    const auto abandon = [&](const char *step) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        // fail reads errno for its message, so the cause is put back after the cleanup.
        errno = saved;
        return fail(step);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return abandon("cannot set the file's mode");
    if (!writeAll(fd, bytes.constData(), bytes.size()))
        return abandon("cannot write");
    if (::fsync(fd) != 0)
        return abandon("cannot write");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmpl.constData());
        errno = saved;
        return fail("cannot write");
    }
    // The contents were synced first, so the name never moves to data that is still unwritten.
    if (::rename(tmpl.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(tmpl.constData());
        errno = saved;
        return fail("cannot replace the file");
    }
    return syncParentFolder(path, error);
}

bool syncFolder(const QString &folder, QString *error)
{
    // O_DIRECTORY makes the open fail when the path is something other than a folder.
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok && error)
        *error = QStringLiteral("cannot sync the folder %1: %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(saved)));
    return ok;
}

bool syncParentFolder(const QString &path, QString *error)
{
    // A bare name such as "a.txt" resolves to the current directory.
    return syncFolder(QFileInfo(path).absolutePath(), error);
}

} // namespace qv
