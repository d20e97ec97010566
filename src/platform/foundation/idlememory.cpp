#include "platform/foundation/idlememory.h"

#include "platform/dispatch/dispatchqueue.h"

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace {

bool readWholeFile(const char *path, std::string &out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        out.append(buffer, size_t(got));
    }
    ::close(fd);
    return true;
}

// One mapping of /proc/self/smaps as far as its lines were read.
struct SmapsEntry
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool writable = true;
    bool regularFile = false;
    qint64 rssKb = -1;
    qint64 anonymousKb = -1;
    qint64 privateDirtyKb = -1;
    qint64 sharedDirtyKb = -1;
    qint64 swapKb = -1;
    qint64 lockedKb = -1;
    bool flagsRead = false;
    bool flagsRefuse = false;

    // Only what holds the file's content alone, and nothing the kernel treats specially.
    bool mayGiveBack() const
    {
        return start < end && !writable && regularFile && rssKb > 0 && anonymousKb == 0
            && privateDirtyKb == 0 && sharedDirtyKb == 0 && swapKb == 0 && lockedKb == 0
            && flagsRead && !flagsRefuse;
    }
};

// "Anonymous:        12 kB" -> 12, for the key given (with its colon).
bool fieldKb(std::string_view line, std::string_view key, qint64 &kb)
{
    if (line.substr(0, key.size()) != key)
        return false;
    qint64 value = 0;
    bool digits = false;
    for (const char c : line.substr(key.size())) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            digits = true;
        } else if (digits) {
            break;
        }
    }
    if (digits)
        kb = value;
    return true;
}

// VmFlags of a mapping that must keep its pages, or where dropping them means something else:
// device and raw page mappings, locked pages, mixed maps, user-fault handling, huge pages.
bool refusedFlags(std::string_view flags)
{
    static constexpr std::string_view kRefused[] = {"io", "pf", "lo", "mm", "um", "uw", "ht"};
    size_t at = 0;
    while (at < flags.size()) {
        while (at < flags.size() && flags[at] == ' ')
            ++at;
        size_t to = at;
        while (to < flags.size() && flags[to] != ' ')
            ++to;
        const std::string_view flag = flags.substr(at, to - at);
        for (const std::string_view refused : kRefused)
            if (flag == refused)
                return true;
        at = to;
    }
    return false;
}

// A mapping's first line: "7f12a000-7f12b000 r--p 00000000 08:01 1234   /usr/lib/libx.so".
bool parseHeader(std::string_view line, SmapsEntry &entry)
{
    const std::string text(line);
    unsigned long start = 0;
    unsigned long end = 0;
    char perms[5] = {};
    int pathAt = 0;
    if (std::sscanf(text.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &start, &end, perms, &pathAt) < 3)
        return false;
    entry = SmapsEntry{};
    entry.start = start;
    entry.end = end;
    entry.writable = perms[1] != '-';
    const std::string_view path
        = pathAt > 0 && size_t(pathAt) <= line.size() ? line.substr(size_t(pathAt)) : "";
    // A file of a file system: not a device, nor the kernel's own ("[vdso]"), nor anonymous.
    entry.regularFile = !path.empty() && path[0] == '/' && path.substr(0, 5) != "/dev/";
    return true;
}

bool isHeader(std::string_view line)
{
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space)
        return false;
    for (size_t i = 0; i < dash; ++i) {
        const char c = line[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return dash > 0;
}

std::vector<SmapsEntry> candidates(const std::string &smaps)
{
    std::vector<SmapsEntry> out;
    SmapsEntry entry;
    bool inEntry = false;
    const auto close = [&] {
        if (inEntry && entry.mayGiveBack())
            out.push_back(entry);
        inEntry = false;
    };
    size_t at = 0;
    while (at < smaps.size()) {
        size_t to = smaps.find('\n', at);
        if (to == std::string::npos)
            to = smaps.size();
        const std::string_view line(smaps.data() + at, to - at);
        at = to + 1;
        if (isHeader(line)) {
            close();
            inEntry = parseHeader(line, entry);
            continue;
        }
        if (!inEntry)
            continue;
        if (fieldKb(line, "Rss:", entry.rssKb) || fieldKb(line, "Anonymous:", entry.anonymousKb)
            || fieldKb(line, "Private_Dirty:", entry.privateDirtyKb)
            || fieldKb(line, "Shared_Dirty:", entry.sharedDirtyKb)
            || fieldKb(line, "Swap:", entry.swapKb) || fieldKb(line, "Locked:", entry.lockedKb))
            continue;
        constexpr std::string_view kFlags = "VmFlags:";
        if (line.substr(0, kFlags.size()) == kFlags) {
            entry.flagsRead = true;
            entry.flagsRefuse = refusedFlags(line.substr(kFlags.size()));
        }
    }
    close();
    return out;
}

// /proc/self/pagemap: every page of the range that is present is a page of the file (not one
// copied on write since smaps was read), and none is swapped out.
bool onlyFilePages(int pagemap, std::uintptr_t start, std::uintptr_t end, long pageSize)
{
    constexpr std::uint64_t kPresent = 1ULL << 63;
    constexpr std::uint64_t kSwapped = 1ULL << 62;
    constexpr std::uint64_t kFileOrShared = 1ULL << 61;
    std::uint64_t entries[512];
    std::uintptr_t page = start / std::uintptr_t(pageSize);
    const std::uintptr_t last = end / std::uintptr_t(pageSize);
    while (page < last) {
        const size_t count = size_t(std::min<std::uintptr_t>(last - page, std::size(entries)));
        const ssize_t got = ::pread(pagemap, entries, count * sizeof(std::uint64_t),
                                    off_t(page * sizeof(std::uint64_t)));
        if (got != ssize_t(count * sizeof(std::uint64_t)))
            return false;
        for (size_t i = 0; i < count; ++i) {
            if (entries[i] & kSwapped)
                return false;
            if ((entries[i] & kPresent) && !(entries[i] & kFileOrShared))
                return false;
        }
        page += count;
    }
    return true;
}

// The process's resident bytes (/proc/self/statm's second field); -1 when unknown.
qint64 residentBytes()
{
    std::string statm;
    if (!readWholeFile("/proc/self/statm", statm))
        return -1;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (std::sscanf(statm.c_str(), "%llu %llu", &size, &resident) != 2)
        return -1;
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

std::atomic<quint64> g_laterGeneration{0};

} // namespace

namespace {

struct GiveBack
{
    const std::vector<SmapsEntry> *found = nullptr;
    int pagemap = -1;
    long pageSize = 4096;
    GivenBackMemory given;
};

// Called by dl_iterate_phdr for each loaded object, with the loader's lock held: no object can be
// unloaded (its mappings unmapped, and their addresses taken by others) until it returns, so what
// is given back here is still the object's read-only segment.
int giveBackObject(dl_phdr_info *info, size_t, void *data)
{
    auto &work = *static_cast<GiveBack *>(data);
    const auto page = std::uintptr_t(work.pageSize);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        // Code and read-only data only: a writable segment holds the relocated data, whose
        // pages are the loader's copies even once made read-only.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) || segment.p_memsz == 0)
            continue;
        const std::uintptr_t from = (info->dlpi_addr + segment.p_vaddr) / page * page;
        const std::uintptr_t to
            = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) / page * page;
        for (const SmapsEntry &entry : *work.found) {
            const std::uintptr_t start = std::max(entry.start, from);
            const std::uintptr_t end = std::min(entry.end, to);
            if (start >= end || !onlyFilePages(work.pagemap, start, end, work.pageSize))
                continue;
            if (::madvise(reinterpret_cast<void *>(start), end - start, MADV_DONTNEED) != 0)
                continue;
            ++work.given.mappings;
            work.given.fileBytes += std::min(entry.rssKb * 1024, qint64(end - start));
        }
    }
    return 0;
}

} // namespace

GivenBackMemory giveBackFilePages()
{
    std::string smaps;
    if (!readWholeFile("/proc/self/smaps", smaps))
        return {};
    const std::vector<SmapsEntry> found = candidates(smaps);
    if (found.empty())
        return {};
    // Without the page map a mapping cannot be checked again right before its pages go.
    GiveBack work;
    work.found = &found;
    work.pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (work.pagemap < 0)
        return {};
    work.pageSize = ::sysconf(_SC_PAGESIZE);
    // Only the loaded objects' own segments: another file's mapping (a font, a cache) may be
    // unmapped by its owner on another thread at any moment, and its range given to memory of
    // that thread's, which must not lose its pages.
    ::dl_iterate_phdr(giveBackObject, &work);
    ::close(work.pagemap);
    return work.given;
}

GivenBackMemory giveBackIdleMemory()
{
    const qint64 before = residentBytes();
    ::malloc_trim(0);
    GivenBackMemory given = giveBackFilePages();
    given.residentBefore = before;
    given.residentAfter = residentBytes();
    return given;
}

void giveBackIdleMemoryAfter(double seconds, std::function<void(const GivenBackMemory &)> done)
{
    const quint64 generation = ++g_laterGeneration;
    DispatchQueue::main().asyncAfter(seconds, [generation, done = std::move(done)] {
        // A later call gives back at its own time.
        if (g_laterGeneration.load() != generation)
            return;
        const GivenBackMemory given = giveBackIdleMemory();
        if (done)
            done(given);
    });
}

} // namespace qv
