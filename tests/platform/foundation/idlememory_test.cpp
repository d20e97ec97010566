// Pages an idle program gives back: those of read-only file mappings that hold the file's content
// alone, never a page of its own.

#include "platform/foundation/idlememory.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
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

TEST(IdleMemory, TouchedPagesOfAReadOnlyFileMappingGoBackAndReadTheFileAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    constexpr int kPages = 64;
    FileMapping mapping;
    ASSERT_NO_FATAL_FAILURE(mapFile(dir, kPages, PROT_READ, mapping));
    touch(mapping);
    const qint64 before = residentKb(mapping.data);
    ASSERT_GE(before, qint64(mapping.size / 1024));

    const qv::GivenBackMemory given = qv::giveBackFilePages();

    EXPECT_EQ(residentKb(mapping.data), 0);
    EXPECT_GE(given.mappings, 1);
    EXPECT_GE(given.fileBytes, before * 1024);
    // Used again, the pages are the file's own.
    EXPECT_EQ(QByteArray(mapping.data, int(mapping.size)), mapping.content);
    EXPECT_EQ(residentKb(mapping.data), before);
}

// A private mapping with a page copied on write (as the loader leaves a library's relocated data
// before it makes it read-only) keeps that page's content: the whole mapping is left resident,
// read-only or not; so is a writable one that was never written.
TEST(IdleMemory, AMappingWithAPageOfItsOwnOrThatMayBeWrittenIsLeftAsItIs)
{
    struct Case
    {
        const char *name;
        bool write;
        bool readOnlyAfter;
    };
    for (const Case c : {Case{"written, then made read-only", true, true},
                         Case{"written and writable", true, false},
                         Case{"writable, never written", false, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        FileMapping mapping;
        ASSERT_NO_FATAL_FAILURE(mapFile(dir, 16, PROT_READ | PROT_WRITE, mapping));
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
