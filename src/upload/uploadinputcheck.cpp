#include "upload/uploadinputcheck.h"

#include "core/displaytext.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace UploadInputCheck {

std::optional<QString> refusal(const QString &path)
{
    // A name that did not decode as UTF-8 arrives with U+FFFD in place of its bytes and no
    // longer names the file.
    if (path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path))
        return QStringLiteral("its name is not valid UTF-8 text; rename it to upload it");
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::stat(encoded.constData(), &st) != 0) {
        if (errno == EACCES)
            return QStringLiteral("permission denied");
        return QStringLiteral("it does not exist");
    }
    if (S_ISDIR(st.st_mode))
        return std::nullopt;
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("it is a pipe, not a file");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("it is a socket, not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("it is a device, not a file");
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("it is not a regular file");
    // Opening proves the permission (access() would ask with the real, not the effective, ids).
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? QStringLiteral("permission denied")
                                                 : QStringLiteral("it cannot be read");
    // The files the kernel makes as they are read (/proc, much of /sys) state a size of 0 and
    // still give content: sent by its stated size, such a file would arrive empty.
    char probe = 0;
    const bool generated = st.st_size == 0 && ::read(fd, &probe, 1) > 0;
    ::close(fd);
    if (generated)
        return QStringLiteral("its size reads 0 though it has content (the system makes it as "
                              "it is read); copy it to a file to upload it");
    return std::nullopt;
}

Split split(const QStringList &paths)
{
    Split out;
    for (const QString &path : paths) {
        if (auto why = refusal(path))
            out.refused.append({path, *why});
        else
            out.accepted.append(path);
    }
    return out;
}

QString noticeTitle(const QString &path)
{
    return QStringLiteral("Cannot upload '%1'")
        .arg(DisplayText::shortened(QFileInfo(path).fileName(), 40));
}

} // namespace UploadInputCheck
