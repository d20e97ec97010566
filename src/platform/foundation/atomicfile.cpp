#include "platform/foundation/atomicfile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [error](const char *step) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(step),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    QByteArray tmpl = target + ".XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a new file");
    const auto abandon = [&](const char *step) {
        const int saved = errno;
        ::close(fd);
        ::unlink(tmpl.constData());
        errno = saved;
        return fail(step);
    };
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        return abandon("cannot set the file's mode");
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon("cannot write");
        done += n;
    }
    if (::fsync(fd) != 0)
        return abandon("cannot write");
    if (::close(fd) != 0) {
        const int saved = errno;
        ::unlink(tmpl.constData());
        errno = saved;
        return fail("cannot write");
    }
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
    return syncFolder(QFileInfo(path).absolutePath(), error);
}

} // namespace qv
