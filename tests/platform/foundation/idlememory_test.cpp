// Pages an idle program gives back: those of its libraries' read-only segments that hold the
// file's content alone, never a page of its own nor another file's.

#include "platform/foundation/idlememory.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The resident KiB of the mapping that starts at `at`, from /proc/self/smaps; -1 when none does.
qint64 residentKb(const void *at)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray start
        = QByteArray::number(quint64(reinterpret_cast<std::uintptr_t>(at)), 16) + '-';
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        // A mapping's first line begins with its range; its fields with their names.
        const QByteArray first = line.left(line.indexOf(' '));
        if (first.contains('-') && !first.endsWith(':'))
            inside = first.startsWith(start);
        if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

struct FileMapping
{
    QByteArray content;
    char *data = nullptr;
    size_t size = 0;

    ~FileMapping()
    {
        if (data)
            ::munmap(data, size);
    }
};

// A file of `pages` pages, each filled with its own byte, mapped privately with `prot`.
void mapFile(const QTemporaryDir &dir, int pages, int prot, FileMapping &mapping)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    mapping.size = size_t(pages * pageSize);
    for (int i = 0; i < pages; ++i)
        mapping.content += QByteArray(int(pageSize), char('a' + i % 26));
    QFile file(dir.filePath(QStringLiteral("mapped")));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(file.write(mapping.content), mapping.content.size());
    // Written back, as a library's file is: a page the disk does not hold yet counts as dirty.
    ASSERT_TRUE(file.flush());
    ASSERT_EQ(::fdatasync(file.handle()), 0);
    void *at = ::mmap(nullptr, mapping.size, prot, MAP_PRIVATE, file.handle(), 0);
    ASSERT_NE(at, MAP_FAILED);
    mapping.data = static_cast<char *>(at);
}

// Reads every page, so that all of them are resident.
int touch(const FileMapping &mapping)
{
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    int sum = 0;
    for (size_t at = 0; at < mapping.size; at += size_t(pageSize))
        sum += *static_cast<volatile char *>(mapping.data + at);
    return sum;
}

} // namespace

// The first read-only segment of the loaded library `name` (its symbols and read-only data,
// which nothing of the test reads again while it checks).
struct Segment
{
    const char *name = nullptr;
    const char *data = nullptr;
    size_t size = 0;
};

int findSegment(dl_phdr_info *info, size_t, void *out)
{
    auto &segment = *static_cast<Segment *>(out);
    if (!std::strstr(info->dlpi_name, segment.name))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_LOAD && !(header.p_flags & (PF_W | PF_X))) {
            const long pageSize = ::sysconf(_SC_PAGESIZE);
            const std::uintptr_t from = (info->dlpi_addr + header.p_vaddr) / pageSize * pageSize;
            segment.data = reinterpret_cast<const char *>(from);
            segment.size
                = (info->dlpi_addr + header.p_vaddr + header.p_filesz - from) / pageSize * pageSize;
            return 1;
        }
    }
    return 0;
}

TEST(IdleMemory, TouchedPagesOfALibrarysReadOnlySegmentGoBackAndReadTheFileAgain)
{
    Segment segment;
    segment.name = "libQt6Core.so";
    ::dl_iterate_phdr(findSegment, &segment);
    ASSERT_NE(segment.data, nullptr);
    ASSERT_GE(segment.size, size_t(64 * 1024));
    // Every page read, so that all are resident; a copy to compare with afterwards.
    const QByteArray before(segment.data, qsizetype(segment.size));
    const qint64 resident = residentKb(segment.data);
    ASSERT_GE(resident, qint64(segment.size / 1024));

    const qv::GivenBackMemory given = qv::giveBackFilePages();

    EXPECT_LT(residentKb(segment.data), resident / 2);
    EXPECT_GE(given.mappings, 1);
    EXPECT_GE(given.fileBytes, qint64(segment.size / 2));
    // Read again, the pages are the file's own.
    EXPECT_TRUE(QByteArray(segment.data, qsizetype(segment.size)) == before);
}

// What the loader relocated (a table of pointers, made read-only after it wrote them) keeps its
// content: had its pages been dropped, they would read back as the file's unrelocated bytes.
const char kNamed[] = "named";
const char *const kTable[] = {kNamed, kNamed + 1};

TEST(IdleMemory, TheLoadersRelocatedDataKeepsItsPointers)
{
    const char *const *volatile table = kTable;
    ASSERT_EQ(table[0], kNamed);
    qv::giveBackFilePages();
    EXPECT_EQ(table[0], kNamed);
    EXPECT_EQ(table[1], kNamed + 1);
    EXPECT_STREQ(table[0], "named");
}

// A file mapped by other code (a font, a cache: its owner may unmap it at any moment) is left
// resident, whether it holds a page of its own or not, read-only or writable.
TEST(IdleMemory, AnotherFilesMappingIsLeftAsItIs)
{
    struct Case
    {
        const char *name;
        bool write;
        bool readOnlyAfter;
        int prot = PROT_READ | PROT_WRITE;
    };
    for (const Case c : {Case{"read-only, never written", false, false, PROT_READ},
                         Case{"written, then made read-only", true, true},
                         Case{"written and writable", true, false},
                         Case{"writable, never written", false, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FileMapping mapping;
        ASSERT_NO_FATAL_FAILURE(mapFile(dir, 16, c.prot, mapping));
        touch(mapping);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        QByteArray expected = mapping.content;
        if (c.write) {
            std::memset(mapping.data + 3 * pageSize, 'Z', size_t(pageSize));
            expected.replace(int(3 * pageSize), int(pageSize), QByteArray(int(pageSize), 'Z'));
        }
        if (c.readOnlyAfter) {
            ASSERT_EQ(::mprotect(mapping.data, mapping.size, PROT_READ), 0);
        }
        const qint64 before = residentKb(mapping.data);
        ASSERT_GE(before, qint64(mapping.size / 1024));

        qv::giveBackFilePages();

        EXPECT_EQ(residentKb(mapping.data), before);
        EXPECT_EQ(QByteArray(mapping.data, int(mapping.size)), expected);
    }
}
