// Loaded with LD_PRELOAD into a program under test: every write of one byte or more to a file
// below $QV_ZERO_WRITES_IN writes nothing and says so by returning 0, as some file systems do
// when they are full. Other writes go through unchanged.

#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" ssize_t write(int fd, const void *data, size_t size)
{
    static const char *const folder = std::getenv("QV_ZERO_WRITES_IN");
    if (folder && *folder && size > 0) {
        std::array<char, 64> link{};
        std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
        std::array<char, 4096> path{};
        const ssize_t n = ::readlink(link.data(), path.data(), path.size() - 1);
        if (n > 0 && std::strncmp(path.data(), folder, std::strlen(folder)) == 0)
            return 0;
    }
    return ::syscall(SYS_write, fd, data, size);
}
