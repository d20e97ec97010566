/*
 * Puts an fsync of its own in front of the C library's and, while a FolderSyncs lives, notes the
 * path of each folder that is synced. The list and the flag are shared by the whole process under
 * g_mutex, and both constructor and destructor clear the list, so only one such object should live
 * at a time.
 */
#include "foldersyncs.h"

#include <QFileInfo>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>

namespace {

std::mutex g_mutex;
bool g_recording = false;
QStringList g_folders;

void noteFolder(int fd)
{
    struct stat info
    {
    };
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    std::array<char, 4096> path{};
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), path.data(), path.size() - 1);
    if (n <= 0)
        return;
    std::lock_guard lock(g_mutex);
    if (g_recording)
        g_folders.append(QString::fromLocal8Bit(path.data(), qsizetype(n)));
}

} // namespace

// In front of the C library's: every fsync of this program passes here.
extern "C" int fsync(int fd)
{
    using Real = int (*)(int);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
    // Noted first, so that after a failure errno comes from the real call and not from fstat or
    // readlink here.
    noteFolder(fd);
    return real(fd);
}

namespace qvtest {

FolderSyncs::FolderSyncs()
{
    std::lock_guard lock(g_mutex);
    g_folders.clear();
    g_recording = true;
}

FolderSyncs::~FolderSyncs()
{
    std::lock_guard lock(g_mutex);
    g_recording = false;
    g_folders.clear();
}

QStringList FolderSyncs::folders() const
{
    std::lock_guard lock(g_mutex);
    return g_folders;
}

bool FolderSyncs::synced(const QString &folder) const
{
    // An empty result means the folder does not exist.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return !canonical.isEmpty() && folders().contains(canonical);
}

void FolderSyncs::clear()
{
    std::lock_guard lock(g_mutex);
    g_folders.clear();
}

} // namespace qvtest
