/*
 * Judges a shared object from its headers and tables, and copies out one small named section on
 * request. checkSharedObject works from the outside in: identity and machine, program headers,
 * segments, section table, then the named section. The extent of each table is compared with the
 * file size before memory is taken for it and before it is read, so this order has to stay. The
 * first failed test ends the check with a worded problem, while a section that is simply absent is
 * no problem and leaves the result's section empty.
 */
#include "platform/loader/elfcheck.h"

#include <QFile>

#include <elf.h>
#include <link.h>

#include <cstring>
#include <vector>

// The running program's own ELF header, placed by the linker: modules must be of its machine.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace qv::loader {

namespace {

using Header = ElfW(Ehdr);
using Segment = ElfW(Phdr);
using Section = ElfW(Shdr);

constexpr unsigned char kClass = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kByteOrder
    = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// Larger names tables or asked-for sections than these are not those of a module.
constexpr quint64 kMaxNames = quint64(1) << 20;
constexpr quint64 kMaxSection = 4096;

// Whether [offset, offset + size) lies inside a file of `fileSize` bytes.
bool inside(quint64 offset, quint64 size, quint64 fileSize)
{
    // Subtracting after the first test cannot wrap, whereas offset + size could for huge header
    // values. With a file of 100 bytes, offset 90 and size 20 fail because 20 is more than the 10
    // left; offset 100 with size 0 passes.
    return offset <= fileSize && size <= fileSize - offset;
}

// Reads what there is; true when it is all of `size`.
bool readAt(QFile &file, quint64 offset, void *into, quint64 size)
{
    return file.seek(qint64(offset))
        && file.read(static_cast<char *>(into), qint64(size)) == qint64(size);
}

} // namespace

ElfCheck checkSharedObject(const QString &path, const char *section)
{
    ElfCheck result;
    // Clearing the section matters for a read that fails after the buffer was sized: a refused
    // file never hands out partial contents.
    const auto refuse = [&result](const QString &why) {
        result.problem = why;
        result.section.clear();
        return result;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot be read: ") + file.errorString());
    const quint64 size = quint64(file.size());

    // Zeroed, and the outcome of the read is kept for later, so that a short file is first judged
    // by its magic bytes: a 10-byte text is "not a library", a 10-byte piece of an ELF file is
    // "too short".
    Header header{};
    const bool whole = readAt(file, 0, &header, sizeof header);
    if (size < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return refuse(QStringLiteral("is not a library"));
    if (!whole)
        return refuse(QStringLiteral("is too short to be a library"));
    // The symbol is weak, so its address is null when the linker supplies none; the machine
    // comparison is then skipped and class and byte order alone decide.
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder
        || (&__ehdr_start && header.e_machine != __ehdr_start.e_machine))
        return refuse(QStringLiteral("is a library for another kind of machine"));
    if (header.e_type != ET_DYN)
        return refuse(QStringLiteral("is not a shared library"));

    // The program headers and the segments the loader maps.
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(Segment)
        || !inside(header.e_phoff, quint64(header.e_phnum) * sizeof(Segment), size))
        return refuse(QStringLiteral("is damaged: its program headers are missing or cut off"));
    // The count is a 16-bit field, which bounds this allocation whatever the file says.
    std::vector<Segment> segments(header.e_phnum);
    if (!readAt(file, header.e_phoff, segments.data(), segments.size() * sizeof(Segment)))
        return refuse(QStringLiteral("is damaged: its program headers cannot be read"));
    bool loadable = false;
    for (const Segment &segment : segments) {
        if (segment.p_type != PT_LOAD && segment.p_type != PT_DYNAMIC)
            continue;
        // A dynamic segment is checked for its extent but does not count as something to load.
        loadable = loadable || segment.p_type == PT_LOAD;
        // Uses the size in the file, not the size in memory: the latter may be larger, the rest
        // being zero-filled without file bytes.
        if (!inside(segment.p_offset, segment.p_filesz, size))
            return refuse(QStringLiteral("is damaged: it ends before its last part (%1 of %2 "
                                         "bytes)")
                              .arg(size)
                              .arg(segment.p_offset + segment.p_filesz));
    }
    if (!loadable)
        return refuse(QStringLiteral("is damaged: it has nothing to load"));

    // The section table: whatever has contents lies inside the file too.
    if (header.e_shnum == 0)
        return refuse(QStringLiteral("is damaged: it has no section table"));
    if (header.e_shentsize != sizeof(Section)
        || !inside(header.e_shoff, quint64(header.e_shnum) * sizeof(Section), size))
        return refuse(QStringLiteral("is damaged: its section table is cut off"));
    std::vector<Section> sections(header.e_shnum);
    if (!readAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Section)))
        return refuse(QStringLiteral("is damaged: its section table cannot be read"));
    for (const Section &s : sections) {
        // A section without file contents, such as .bss, may state a size that reaches past the
        // end, so it is exempt.
        if (s.sh_type != SHT_NOBITS && !inside(s.sh_offset, s.sh_size, size))
            return refuse(QStringLiteral("is damaged: a section lies past its end"));
    }
    if (!section)
        return result;

    // From here on, a file whose section names cannot be used still passes, only with an empty
    // section; the caller has to treat that as not found.
    if (header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
        return result;
    const Section &names = sections[header.e_shstrndx];
    if (names.sh_type != SHT_STRTAB || names.sh_size > kMaxNames)
        return result;
    QByteArray table(qsizetype(names.sh_size), '\0');
    if (!readAt(file, names.sh_offset, table.data(), names.sh_size))
        return refuse(QStringLiteral("is damaged: its section names cannot be read"));
    const QByteArray wanted(section);
    for (const Section &s : sections) {
        if (s.sh_name >= quint64(table.size()) || s.sh_type == SHT_NOBITS)
            continue;
        const char *name = table.constData() + s.sh_name;
        // A name need not end in a NUL inside the table, so the search stops at the table's end.
        // The test above keeps the remaining length at one or more.
        const auto length = qsizetype(::strnlen(name, size_t(table.size()) - s.sh_name));
        if (QByteArrayView(name, length) != wanted)
            continue;
        if (s.sh_size > kMaxSection)
            return refuse(QStringLiteral("is damaged: its section %1 is too large")
                              .arg(QLatin1String(section)));
        result.section.resize(qsizetype(s.sh_size));
        if (!readAt(file, s.sh_offset, result.section.data(), s.sh_size))
            return refuse(QStringLiteral("is damaged: its section %1 cannot be read")
                              .arg(QLatin1String(section)));
        break;
    }
    return result;
}

} // namespace qv::loader
