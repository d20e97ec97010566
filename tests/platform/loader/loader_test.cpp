#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/ffmpeg/ffmpeg.h"
#include "platform/heif/heifimage.h"
#include "platform/loader/elfcheck.h"
#include "platform/loader/lazylibrary.h"
#include "platform/loader/loadablemodule.h"
#include "platform/media/audiotrackmix.h"
#include "platform/media/fmp4writer.h"
#include "platform/media/gifframewriter.h"
#include "platform/media/m4awriter.h"
#include "platform/media/movieexport.h"
#include "platform/media/videoframe.h"
#include "platform/update/updatearchive.h"
#include "platform/update/updateengine.h"
#include "platform/update/updatesignature.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

// Two of the FFmpeg functions the program defines (lazyffmpeg.cpp), declared here: FFmpeg's
// headers would make this file's other uses of the C library's names ambiguous.
extern "C" {
struct AVFrame;
AVFrame *av_frame_alloc();
void av_frame_free(AVFrame **frame);
}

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

bool inChild()
{
    return !qEnvironmentVariableIsEmpty("QV_LOADER_CHILD");
}

TEST(MissingLibrariesChild, EachFeatureSaysWhichLibraryIsMissing)
{
    if (!inChild())
        GTEST_SKIP() << "run by RuntimeLibraries.AMissingLibraryTurnsItsFeatureOffAndSaysWhich";
    const QString home = qvtest::testHome();
    const QString movie = qvtest::writeFile(home + QStringLiteral("/in.mp4"), "not a movie");
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    struct Case
    {
        const char *what;
        const runtime::Library &library;
        std::function<QString()> error;
    };
    // Every library is missing: FFmpeg's features name the first of its libraries.
    const Case cases[] = {
        {"recording", runtime::avutil,
         [] {
             Fmp4Writer writer({}, {});
             QString why;
             EXPECT_FALSE(writer.open(&why));
             return why;
         }},
        {"export", runtime::avutil,
         [&] {
             QString why;
             EXPECT_FALSE(remuxToMp4(movie, home + QStringLiteral("/out.mp4"), &why, nullptr));
             return why;
         }},
        {"GIF", runtime::avutil,
         [&] {
             QString why;
             EXPECT_FALSE(writeGifFrame(picture, home + QStringLiteral("/frame.gif"), &why));
             return why;
         }},
        {"a movie's first frame", runtime::avutil,
         [&] {
             QString why;
             EXPECT_FALSE(firstVideoFrame(movie, {64, 64}, &why));
             return why;
         }},
        {"sound recording", runtime::avutil,
         [&] {
             M4aWriter writer(home + QStringLiteral("/sound.m4a"), 44100, 2, 64000);
             QString why;
             EXPECT_FALSE(writer.open(&why));
             return why;
         }},
        {"sound mix", runtime::avutil,
         [&] {
             QString why;
             EXPECT_FALSE(mixAudioTracks(movie, home + QStringLiteral("/mixed.mp4"), &why));
             return why;
         }},
        {"HEIF picture", runtime::heif,
         [&] {
             QString why;
             EXPECT_FALSE(heif::decodeFile(movie, 100, &why));
             return why;
         }},
        {"update signature", runtime::sodium,
         [] { return update::signatureCheckUnavailable().value_or(QString()); }},
        {"update archive", runtime::archive,
         [&] {
             QString why;
             EXPECT_FALSE(
                 update::unpackUpdateArchive(movie, home + QStringLiteral("/staged"), &why));
             return why;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Asked twice: the answer stays, and the program goes on.
        for (int round = 0; round < 2; ++round) {
            const QString why = c.error();
            EXPECT_TRUE(why.contains(QLatin1String(c.library.soname)
                                     + QStringLiteral(" cannot "
                                                      "be loaded")))
                << why.toStdString();
        }
    }
    // The log says what is off and why, once for each library.
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_EQ(log.count(QStringLiteral("Recording, exports and cameras are unavailable: "
                                       "libavutil.so")),
              1)
        << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Updates cannot be checked: libsodium.so")), 1);
}

// The user's check for updates, when libsodium, which checks their signatures, is missing: the
// update is not taken for a badly signed one, and the user is told which library is missing.
TEST(MissingLibrariesChild, AnUpdateCheckNamesTheMissingSignatureLibrary)
{
    if (!inChild())
        GTEST_SKIP() << "run by RuntimeLibraries.AMissingLibraryTurnsItsFeatureOffAndSaysWhich";
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    const QByteArray manifest = R"({"version":"2.0.0","length":3,"sha256":"00","archive":"u.tgz"})";
    const QJsonObject item{
        {QStringLiteral("version"), QStringLiteral("2.0.0")},
        {QStringLiteral("shortVersionString"), QStringLiteral("2.0")},
        {QStringLiteral("url"), QString(server.origin() + QStringLiteral("/u.tgz"))},
        {QStringLiteral("length"), 3},
        {QStringLiteral("manifest"), QString::fromLatin1(manifest.toBase64())},
        {QStringLiteral("manifestSignature"), QString::fromLatin1(QByteArray(64, 'x').toBase64())}};
    const QByteArray feed = QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{item}}})
                                .toJson(QJsonDocument::Compact);
    server.route("GET", QStringLiteral("/feed.json"), [feed](const qvstandin::Request &) {
        return qvstandin::Response::text(feed, 200, "application/json");
    });

    struct Delegate : update::UpdaterDelegate
    {
        std::optional<update::UpdateError> aborted;
        bool finished = false;
        void didAbortWithError(const update::UpdateError &error) override { aborted = error; }
        void didFinishUpdateCycle(const std::optional<update::UpdateError> &) override
        {
            finished = true;
        }
    } delegate;
    update::UserDriverDelegate driver;
    QStringList shown;
    update::UpdateEngineConfig config;
    config.feedURL = QUrl(server.origin() + QStringLiteral("/feed.json"));
    config.publicKey = QString::fromLatin1(QByteArray(32, '\0').toBase64());
    config.currentVersion = QStringLiteral("1.0.0");
    config.installDirectory = qvtest::testHome() + QStringLiteral("/installed");
    config.executableName = QStringLiteral("quorvella");
    config.stagingDirectory = qvtest::testHome() + QStringLiteral("/staging");
    config.showMessage = [&shown](const QString &title, const QString &text) {
        shown << title + QStringLiteral(": ") + text;
    };
    update::UpdateEngine engine(config, &delegate, &driver);
    std::optional<update::UpdateError> notStarted;
    ASSERT_TRUE(engine.startUpdater(&notStarted));
    engine.checkForUpdates();
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate.finished; }, 30000));
    ASSERT_TRUE(delegate.aborted);
    EXPECT_NE(delegate.aborted->code, update::SignatureError);
    EXPECT_TRUE(delegate.aborted->localizedDescription.contains(
        QLatin1String(runtime::sodium.soname) + QStringLiteral(" cannot be loaded")))
        << delegate.aborted->localizedDescription.toStdString();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.first().contains(delegate.aborted->localizedDescription));
    EXPECT_FALSE(shown.first().contains(QStringLiteral("improperly signed")));
}

// A library that cannot be opened turns its feature off with a message that names it, and never
// ends the program: each runs in a child whose loader finds a damaged file for every library of
// the list.
TEST(RuntimeLibraries, AMissingLibraryTurnsItsFeatureOffAndSaysWhich)
{
    if (inChild())
        GTEST_SKIP();
    const QString folder = qvtest::testHome() + QStringLiteral("/broken-libraries");
    for (const runtime::Library &library : runtime::all) {
        // One this test program links itself (its support plays sound through the sound
        // server's library) would keep the child from starting at all.
        if (qvtest::processMaps(QLatin1String(library.soname)))
            continue;
        qvtest::writeFile(folder + QLatin1Char('/') + QLatin1String(library.soname),
                          "not a library");
    }
    qvtest::runTestInChild(QStringLiteral("MissingLibrariesChild.*"), "QV_LOADER_CHILD",
                           {QStringLiteral("LD_LIBRARY_PATH=") + folder});
}

// A worker of the dispatch pool may outlive main(): one that first calls FFmpeg while the
// program's statics are being torn down still finds its libraries and functions. The child's job
// waits until every static of the program is destroyed: the handler below is registered with
// atexit before any of them is made, so it runs after all their destructors, then lets the job go
// and waits for it.
namespace late {

enum State : int { none, waiting, released, succeeded, failed };
constinit std::atomic<int> job{none};

void releaseJob()
{
    if (job.load() != waiting)
        return;
    job.store(released);
    for (int i = 0; i < 120000 && job.load() == released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (job.load() != succeeded) {
        std::fputs("the late FFmpeg job did not succeed\n", stderr);
        std::_Exit(1);
    }
}

__attribute__((constructor(101))) void registerRelease()
{
    std::atexit(releaseJob);
}

bool inChild()
{
    return !qEnvironmentVariableIsEmpty("QV_LATE_FFMPEG_CHILD");
}

} // namespace late

TEST(LateFFmpegChild, AWorkerFirstCallingFFmpegAfterMainFindsItIntact)
{
    if (!late::inChild())
        GTEST_SKIP() << "run by RuntimeLibraries.AWorkerStillRunningAtExitCanLoadFFmpeg";
    late::job.store(late::waiting);
    DispatchQueue::global().async([] {
        while (late::job.load() == late::waiting)
            std::this_thread::yield();
        bool ok = !ffmpeg::unavailable().has_value();
        AVFrame *frame = av_frame_alloc();
        ok = ok && frame != nullptr;
        av_frame_free(&frame);
        late::job.store(ok ? late::succeeded : late::failed);
    });
}

TEST(RuntimeLibraries, AWorkerStillRunningAtExitCanLoadFFmpeg)
{
    if (late::inChild() || inChild())
        GTEST_SKIP();
    qvtest::runTestInChild(QStringLiteral("LateFFmpegChild.*"), "QV_LATE_FFMPEG_CHILD");
}

// A recording opens FFmpeg without its devices' library, which brings FFmpeg's filters and all
// they link (tens of MiB the program would keep resident from its first take on); a camera opens
// it. In a child of its own, where nothing opened FFmpeg before.
TEST(FFmpegDevicesChild, ARecordingLeavesTheDevicesLibraryToTheCamera)
{
    if (qEnvironmentVariableIsEmpty("QV_FFMPEG_DEVICES_CHILD"))
        GTEST_SKIP() << "run by RuntimeLibraries.OnlyACameraOpensFFmpegsDevices";
    const QString devices = QLatin1String(runtime::avdevice.soname);
    ASSERT_FALSE(qvtest::processMaps(devices)) << "this test program links it itself";
    Fmp4WriterSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.hasAudio = false;
    Fmp4Writer writer(settings, {});
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    EXPECT_TRUE(qvtest::processMaps(QLatin1String(runtime::avcodec.soname)));
    EXPECT_FALSE(qvtest::processMaps(devices));
    EXPECT_EQ(ffmpeg::devicesUnavailable(), std::nullopt);
    EXPECT_TRUE(qvtest::processMaps(devices));
}

TEST(RuntimeLibraries, OnlyACameraOpensFFmpegsDevices)
{
    if (late::inChild() || inChild() || !qEnvironmentVariableIsEmpty("QV_FFMPEG_DEVICES_CHILD"))
        GTEST_SKIP();
    qvtest::runTestInChild(QStringLiteral("FFmpegDevicesChild.*"), "QV_FFMPEG_DEVICES_CHILD");
}

// An installed program opens only the modules beside it: never one at a path of the machine it
// was built on, though this test program's build has them there.
TEST(LoadableModule, WithoutAFolderNamedOnlyTheProgramsOwnIsSearched)
{
    const QByteArray named = qgetenv("QUORVELLA_MODULE_DIR");
    ASSERT_FALSE(named.isEmpty());
    ASSERT_TRUE(
        QFile::exists(QString::fromLocal8Bit(named) + QStringLiteral("/quorvella-imaging.so")));
    qunsetenv("QUORVELLA_MODULE_DIR");
    const QStringList folders = modules::searchFolders();
    QString error;
    void *entry = modules::openEntry(
        {"quorvella-imaging.so", "qv_imaging_functions", "", "Nothing is unavailable"}, &error);
    qputenv("QUORVELLA_MODULE_DIR", named);
    EXPECT_EQ(folders, QStringList{QCoreApplication::applicationDirPath()});
    EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("not found"))) << error.toStdString();
    EXPECT_EQ(modules::searchFolders(), QStringList{QString::fromLocal8Bit(named)});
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
