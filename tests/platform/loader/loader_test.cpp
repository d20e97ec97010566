#include "core/log.h"
#include "platform/loader/elfcheck.h"
#include "platform/loader/lazylibrary.h"
#include "testsupport.h"

#include <QFile>

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace qv;

namespace {

bool logged(const QString &text)
{
    Logger::flush();
    return Logger::readLogs().value_or(QString()).contains(text);
}

TEST(LazyLibrary, OpensOnFirstLoadAndReportsWhatIsMissing)
{
    // Loaded, with its functions.
    const runtime::Library libm{"libm.so.6", ""};
    LazyLibrary math(libm, "Cosines are unavailable");
    double (*cosine)(double) = nullptr;
    EXPECT_TRUE(math.load([&](const LazyLibrary &lib) { return lib.bind(cosine, "cos"); }));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_TRUE(math.error().isEmpty());

    // A library that is not there, and one without a function the caller needs: both fail
    // with a reason that names the library, and asking again gives the same answer without
    // trying again.
    LazyLibrary absent({"libquorvella-absent.so.1", ""}, "Absent things are unavailable");
    int resolved = 0;
    const auto count = [&](const LazyLibrary &) { return ++resolved > 0; };
    EXPECT_FALSE(absent.load(count));
    EXPECT_FALSE(absent.load(count));
    EXPECT_EQ(resolved, 0);
    EXPECT_TRUE(absent.error().startsWith(QStringLiteral("libquorvella-absent.so.1 cannot be "
                                                         "loaded (")))
        << absent.error().toStdString();

    LazyLibrary lacking(libm, "Nothing is available");
    void (*none)() = nullptr;
    EXPECT_FALSE(lacking.load([&](const LazyLibrary &lib) { return lib.bind(none, "qv_none"); }));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(lacking.error(), QStringLiteral("libm.so.6 has no qv_none"));

    // Both failures are in the program's log, once each, with what is off.
    EXPECT_TRUE(logged(QStringLiteral("Absent things are unavailable: libquorvella-absent.so.1 "
                                      "cannot be loaded")));
    EXPECT_TRUE(logged(QStringLiteral("Nothing is available: libm.so.6 has no qv_none")));
}

// Every library on the build's one list of what is opened by name at run time opens here, by the
// soname the code uses; each has the package the program's package depends on.
TEST(RuntimeLibraries, EveryListedLibraryOpens)
{
    ASSERT_FALSE(runtime::all.empty());
    for (const runtime::Library &library : runtime::all) {
        SCOPED_TRACE(library.soname);
        LazyLibrary opened(library, "A listed library is unavailable");
        EXPECT_TRUE(opened.load([](const LazyLibrary &) { return true; }))
            << opened.error().toStdString();
        EXPECT_GT(runtime::sonameMajor(library), -1);
        EXPECT_STRNE(library.package, "");
    }
}

// The path of the shared object that holds `address`.
QString libraryOf(const void *address)
{
    Dl_info info{};
    return dladdr(address, &info) && info.dli_fname ? QString::fromLocal8Bit(info.dli_fname)
                                                    : QString();
}

// A file the dynamic loader would map past its end, or cannot take at all, is refused before it
// is opened; a whole library passes, and its sections can be read.
TEST(ElfCheck, DamagedFilesAreRefusedBeforeTheyAreMapped)
{
    const QString source = libraryOf(reinterpret_cast<const void *>(&::cos));
    ASSERT_FALSE(source.isEmpty());
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    ASSERT_GT(whole.size(), 8192);
    const auto header = [](QByteArray bytes, const std::function<void(ElfW(Ehdr) &)> &change) {
        ElfW(Ehdr) h{};
        if (bytes.size() < qsizetype(sizeof h))
            return bytes;
        std::memcpy(&h, bytes.constData(), sizeof h);
        change(h);
        bytes.replace(0, qsizetype(sizeof h),
                      QByteArrayView(reinterpret_cast<const char *>(&h), qsizetype(sizeof h)));
        return bytes;
    };
    // The first loadable segment made longer than the file.
    QByteArray longSegment = whole;
    {
        ElfW(Ehdr) h{};
        std::memcpy(&h, whole.constData(), sizeof h);
        for (int i = 0; i < h.e_phnum; ++i) {
            ElfW(Phdr) segment{};
            const qsizetype at = qsizetype(h.e_phoff) + i * qsizetype(sizeof segment);
            std::memcpy(&segment, whole.constData() + at, sizeof segment);
            if (segment.p_type == PT_LOAD) {
                segment.p_filesz = ElfW(Xword)(whole.size()) + 4096;
                segment.p_memsz = segment.p_filesz;
                std::memcpy(longSegment.data() + at, &segment, sizeof segment);
                break;
            }
        }
    }
    struct Case
    {
        const char *what;
        QByteArray bytes;
        const char *problem; // null: whole
    };
    const Case cases[] = {
        {"whole", whole, nullptr},
        {"cut after 6000 bytes", whole.left(6000), "ends before its last part"},
        {"cut one byte short", whole.left(whole.size() - 1), "cut off"},
        {"cut inside its header", whole.left(40), "too short"},
        {"text", "not a library\n", "is not a library"},
        {"a segment longer than the file", longSegment, "ends before its last part"},
        {"program headers past the end",
         header(whole, [&](ElfW(Ehdr) & h) { h.e_phoff = ElfW(Off)(whole.size()); }),
         "program headers"},
        {"section table past the end",
         header(whole, [&](ElfW(Ehdr) & h) { h.e_shoff = ElfW(Off)(whole.size() - 8); }),
         "section table"},
        {"an executable", header(whole, [](ElfW(Ehdr) & h) { h.e_type = ET_EXEC; }),
         "not a shared library"},
        {"another machine", header(whole, [](ElfW(Ehdr) & h) { h.e_machine = EM_S390; }),
         "another kind of machine"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = qvtest::writeFile(
            qvtest::testHome() + QStringLiteral("/elf/") + QLatin1String(c.what), c.bytes);
        const loader::ElfCheck check = loader::checkSharedObject(path, ".note.gnu.build-id");
        if (!c.problem) {
            EXPECT_TRUE(check.problem.isEmpty()) << check.problem.toStdString();
            EXPECT_FALSE(check.section.isEmpty());
        } else {
            EXPECT_TRUE(check.problem.contains(QLatin1String(c.problem)))
                << check.problem.toStdString();
            EXPECT_TRUE(check.section.isEmpty());
        }
    }
    EXPECT_FALSE(
        loader::checkSharedObject(qvtest::testHome() + QStringLiteral("/none")).problem.isEmpty());
}

} // namespace
