// Text recognition: pictures read together each get their own lines, placed on their own picture;
// a cancelled run leaves the pictures it did not finish unread; and the OpenMP regions started
// outside a reading still get their whole team of threads, before and after a reading on the
// same thread. Engines released are loaded again when next needed. The reading runs in a helper
// program: one killed, missing, silent, lying about its progress or answering nonsense gives no
// reading, says why and is not left running; pictures larger than the helper takes are refused
// before a helper is started; and the reading libraries never enter this process.

#include "platform/vision/readtextframes.h"
#include "platform/vision/textrecognition.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

extern "C" {
void GOMP_parallel(void (*body)(void *), void *data, unsigned threads, unsigned flags);
int omp_get_thread_num();
}

using qv::vision::TextObservation;

namespace {

QImage picture(const QString &text, bool dark, int height = 60)
{
    QImage image(520, height, QImage::Format_RGB32);
    image.fill(dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(dark ? QColor(0xE6, 0xE6, 0xE6) : QColor(0x22, 0x22, 0x22));
    painter.drawText(12, 36, text);
    return image;
}

QString joined(const std::vector<TextObservation> &lines)
{
    QStringList texts;
    for (const TextObservation &line : lines)
        texts.append(line.text);
    return texts.join(QLatin1Char('\n'));
}

// The distinct thread numbers that run one OpenMP region of four threads.
size_t teamSize()
{
    struct Seen
    {
        std::mutex mutex;
        std::set<int> threads;
    } seen;
    GOMP_parallel(
        [](void *data) {
            auto *s = static_cast<Seen *>(data);
            const std::lock_guard lock(s->mutex);
            s->threads.insert(omp_get_thread_num());
        },
        &seen, 4, 0);
    return seen.threads.size();
}

} // namespace

TEST(TextRecognition, PicturesReadTogetherKeepTheirOwnLines)
{
    QImage blank(300, 400, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const std::vector<QImage> pictures{
        picture(QStringLiteral("Server 10.20.30.40 answered"), false), blank, QImage(),
        // Tall enough to be cut into bands between its two lines.
        [] {
            QImage tall(520, 400, QImage::Format_RGB32);
            tall.fill(QColor(0x1E, 0x1E, 0x1E));
            QPainter painter(&tall);
            painter.drawImage(0, 0, picture(QStringLiteral("Card 4111 1111 1111 1111"), true));
            painter.drawImage(0, 300, picture(QStringLiteral("mail jane@example.com"), true));
            return tall;
        }()};
    const auto read = qv::vision::recognizeTexts(pictures, {2, {}});
    ASSERT_EQ(read.size(), pictures.size());
    for (const auto &lines : read)
        ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*read[0]).contains(QStringLiteral("10.20.30.40")))
        << joined(*read[0]).toStdString();
    EXPECT_TRUE(read[1]->empty());
    EXPECT_TRUE(read[2]->empty());
    const QString last = joined(*read[3]);
    EXPECT_TRUE(last.contains(QStringLiteral("4111 1111 1111 1111"))) << last.toStdString();
    EXPECT_TRUE(last.contains(QStringLiteral("jane@example.com"))) << last.toStdString();
    EXPECT_FALSE(last.contains(QStringLiteral("10.20"))) << last.toStdString();
    // Boxes are normalised to their own picture, origin at the bottom: the card line is near
    // the top of the tall picture, the address line in its lower quarter.
    ASSERT_EQ(read[3]->size(), 2u);
    EXPECT_GT(read[3]->at(0).boundingBox.top(), 0.8);
    EXPECT_LT(read[3]->at(1).boundingBox.bottom(), 0.25);

    // A cancelled run: the pictures with text stay unread, the plain ones need no reading.
    const auto cancelled = qv::vision::recognizeTexts(pictures, {2, [] { return true; }});
    ASSERT_EQ(cancelled.size(), pictures.size());
    EXPECT_FALSE(cancelled[0].has_value());
    EXPECT_TRUE(cancelled[1].has_value());
    EXPECT_FALSE(cancelled[3].has_value());
}

TEST(TextRecognition, OpenMpRegionsOutsideAReadingKeepTheirTeams)
{
    // Other libraries in the process split their work by OpenMP thread number and need every
    // thread they ask for; the reading workers' own handling of regions must not reach them.
    EXPECT_EQ(teamSize(), 4u);
    const auto lines
        = qv::vision::recognizeText(picture(QStringLiteral("quarterly report"), false));
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("report")));
    EXPECT_EQ(teamSize(), 4u);
}

TEST(TextRecognition, ReleasedEnginesAreLoadedAgainByTheNextReading)
{
    const QImage line = picture(QStringLiteral("Server 10.20.30.40 answered"), false);
    const auto read = [&line] {
        const auto lines = qv::vision::recognizeText(line, {2, {}});
        return lines ? joined(*lines) : QStringLiteral("<none>");
    };
    ASSERT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
    qv::vision::releaseEngines();
    EXPECT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
    // A release while engines load ahead of time: the loads end, nothing waits for the engines
    // they dropped, and the next reading loads its own.
    std::thread preload([] { qv::vision::preloadEngines(2); });
    qv::vision::releaseEngines();
    preload.join();
    qv::vision::releaseEngines();
    EXPECT_TRUE(read().contains(QStringLiteral("10.20.30.40")));
}

namespace {

// This process's children whose program name begins with `name` (all of them when empty).
std::vector<pid_t> children(const std::string &name = {})
{
    std::vector<pid_t> found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // pid (name) state ppid ...
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toInt() != ::getpid() || fields.at(0) == "Z")
            continue;
        if (line.mid(open + 1, close - open - 1).startsWith(QByteArray::fromStdString(name)))
            found.push_back(pid);
    }
    return found;
}

int threadsOf(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("Threads:"))
            return line.mid(8).trimmed().toInt();
    }
    return 0;
}

// A page of many lines: reading it takes a while.
QImage longPage()
{
    QImage page(520, 1200, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    for (int y = 0; y < 1200; y += 60)
        painter.drawImage(
            0, y, picture(QStringLiteral("Server 10.20.30.%1 answered").arg(y / 60), false));
    return page;
}

const char *const kHelper = "quorvella-read-";

} // namespace

TEST(TextRecognition, AHelperKilledWhileReadingGivesNoneAndTheNextReadingWorks)
{
    qv::vision::releaseEngines();
    std::optional<std::vector<TextObservation>> killed{std::vector<TextObservation>{}};
    std::thread reading([&killed] { killed = qv::vision::recognizeText(longPage(), {2, {}}); });
    // Its workers run once the request has arrived.
    pid_t helper = 0;
    ASSERT_TRUE(qvtest::waitUntil(
        [&helper] {
            const std::vector<pid_t> found = children(kHelper);
            helper = found.empty() ? 0 : found.front();
            return helper > 0 && threadsOf(helper) >= 2;
        },
        60000));
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    reading.join();
    EXPECT_FALSE(killed.has_value());
    // The killed helper was waited for: nothing is left of it.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(helper)));

    const auto lines
        = qv::vision::recognizeText(picture(QStringLiteral("quarterly report"), false));
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("report")));
}

TEST(TextRecognition, TheReadingLibrariesStayOutOfTheProgramAndGoWithTheEngines)
{
    const auto lines
        = qv::vision::recognizeText(picture(QStringLiteral("quarterly report"), false));
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("report")));
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libtesseract")));
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("liblept")));
    // The helper that read is kept for the next reading and ends when the engines are released.
    EXPECT_EQ(children(kHelper).size(), 1u);
    qv::vision::releaseEngines();
    EXPECT_TRUE(children(kHelper).empty());
}

TEST(TextRecognition, AHelperThatFailsGivesNoneAndNeverHangs)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/helpers");
    const auto script = [&folder](const QString &name, const QByteArray &body) {
        const QString path
            = qvtest::writeFile(folder + QLatin1Char('/') + name, "#!/bin/sh\n" + body + '\n');
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    };
    struct Case
    {
        const char *what;
        QString helper;
        bool cancelLater;
    };
    const std::vector<Case> cases{
        {"missing", folder + QStringLiteral("/none"), false},
        {"ends at once", script(QStringLiteral("ends"), "exit 0"), false},
        {"is killed", script(QStringLiteral("killed"), "kill -9 $$"), false},
        // Progress that never ends keeps nothing alive: a page has so many pieces of work.
        {"lies with endless progress",
         script(QStringLiteral("lies"), R"(while :; do printf 'p\000\000\000\000'; done)"), false},
        {"answers an oversized frame",
         script(QStringLiteral("big"), R"(printf 'r\377\377\377\377')"), false},
        {"answers a wrong flag",
         script(QStringLiteral("flag"), R"(printf 'r\001\000\000\000\002'; exec sleep 30)"), false},
        {"answers more lines than it sends",
         script(QStringLiteral("lines"),
                R"(printf 'r\005\000\000\000\001\377\377\377\377'; exec sleep 30)"),
         false},
        {"answers another kind of frame",
         script(QStringLiteral("kind"), R"(printf 'x\000\000\000\000'; exec sleep 30)"), false},
        {"hangs until cancelled", script(QStringLiteral("hangs"), "exec sleep 600"), true},
        // None named and none beside the program: the build's own is not taken either, as an
        // installed program must not run whatever sits at a path of the build machine.
        {"none beside the program", QString(), false},
    };
    const QByteArray built = qgetenv("QV_READ_TEXT_HELPER");
    const QImage line = picture(QStringLiteral("Server 10.20.30.40 answered"), false);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qv::vision::releaseEngines();
        if (c.helper.isEmpty())
            qunsetenv("QV_READ_TEXT_HELPER");
        else
            qputenv("QV_READ_TEXT_HELPER", c.helper.toLocal8Bit());
        const auto started = std::chrono::steady_clock::now();
        const auto cancelled = [&] {
            return c.cancelLater
                && std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
        };
        QStringList told;
        EXPECT_FALSE(qv::vision::recognizeText(
                         line, {1, cancelled, [&told](const QString &why) { told.append(why); }})
                         .has_value());
        // The caller hears why once, unless it cancelled the reading itself.
        EXPECT_EQ(told.size(), c.cancelLater ? 0 : 1) << told.join(QLatin1Char('/')).toStdString();
        if (!told.isEmpty()) {
            EXPECT_TRUE(told.first().contains(QStringLiteral("text reader")))
                << told.first().toStdString();
        }
        // Whatever it was, it is not left running.
        EXPECT_TRUE(children().empty());
    }
    qputenv("QV_READ_TEXT_HELPER", built);
    qv::vision::releaseEngines();
    const auto lines = qv::vision::recognizeText(line, {1, {}});
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("10.20.30.40")));
}

TEST(TextRecognition, AReadingWaitsForTheHelperLoadingAheadRatherThanStartingAnother)
{
    // The built helper, started through a script that notes each start before it becomes the
    // helper: every start counts, however short-lived.
    const QByteArray built = qgetenv("QV_READ_TEXT_HELPER");
    const QString folder = qvtest::testHome() + QStringLiteral("/counted");
    const QString starts = folder + QStringLiteral("/starts");
    const QString counting = qvtest::writeFile(folder + QStringLiteral("/helper"),
                                               "#!/bin/sh\necho started >> '" + starts.toLocal8Bit()
                                                   + "'\nexec '" + built + "'\n");
    QFile::setPermissions(counting, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto started = [&starts] {
        QFile file(starts);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    qv::vision::releaseEngines();
    qputenv("QV_READ_TEXT_HELPER", counting.toLocal8Bit());

    std::thread preload([] { qv::vision::preloadEngines(1); });
    const bool loadingAhead = qvtest::waitUntil([&started] { return started() > 0; }, 60000);
    std::optional<std::vector<TextObservation>> lines;
    if (loadingAhead)
        lines = qv::vision::recognizeText(longPage(), {1, {}});
    preload.join();
    qv::vision::releaseEngines();
    qputenv("QV_READ_TEXT_HELPER", built);
    ASSERT_TRUE(loadingAhead);
    ASSERT_TRUE(lines.has_value());
    EXPECT_TRUE(joined(*lines).contains(QStringLiteral("10.20.30.19")));
    EXPECT_EQ(started(), 1);
}

// An answer with a box that is not on the page is malformed as whole: a number that is not finite
// would reach the editor's arithmetic (and its conversions to whole pixels), and a box off the
// page would have a redaction cover nothing.
TEST(TextRecognition, AnAnswerWithBoxesOffThePageOrUnderAPixelIsMalformed)
{
    namespace frames = qv::vision::frames;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char *what;
        QRectF line;
        QRectF character;
        bool read;
    } cases[] = {
        {"finite", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.1, 0.2, 0.01, 0.1), true},
        {"a line starting at NaN", QRectF(nan, 0.2, 0.5, 0.1), QRectF(), false},
        {"a line infinitely wide", QRectF(0.1, 0.2, inf, 0.1), QRectF(), false},
        {"a character of minus infinite height", QRectF(0.1, 0.2, 0.5, 0.1),
         QRectF(0.1, 0.2, 0.01, -inf), false},
        {"a character at NaN", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.1, nan, 0.01, 0.1), false},
        {"the whole page", QRectF(0, 0, 1, 1), QRectF(0.99, 0.9, 0.01, 0.1), true},
        {"a line of 1e300", QRectF(1e300, 1e300, 1e300, 1e300), QRectF(), false},
        {"a line past the right edge", QRectF(0.6, 0.2, 0.5, 0.1), QRectF(), false},
        {"a character below the page", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.1, -0.3, 0.01, 0.1),
         false},
        {"a character of negative width", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.2, 0.2, -0.05, 0.1),
         false},
        // On the 200 x 100 page: a box must hold a whole pixel, or be the empty box of a space.
        {"a character 1e-300 wide and high", QRectF(0.1, 0.2, 0.5, 0.1),
         QRectF(0.3, 0.4, 1e-300, 1e-300), false},
        {"a line 1e-300 wide and high", QRectF(0.3, 0.4, 1e-300, 1e-300), QRectF(), false},
        {"a character without width", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.3, 0.4, 0, 0.1), false},
        {"a character under a pixel wide", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(0.3, 0.4, 0.004, 0.1),
         false},
        {"a character a pixel wide across two pixels", QRectF(0.1, 0.2, 0.5, 0.1),
         QRectF(0.3025, 0.4, 0.005, 0.1), false},
        {"a character of one whole pixel", QRectF(0.1, 0.2, 0.5, 0.1),
         QRectF(0.3, 0.4, 0.005, 0.01), true},
        {"a space's empty box", QRectF(0.1, 0.2, 0.5, 0.1), QRectF(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TextObservation line;
        line.text = QStringLiteral("ab");
        line.boundingBox = c.line;
        line.characterBoxes = {QRectF(0.6, 0.2, 0.01, 0.1), c.character};
        const frames::Readings sent{std::nullopt, std::vector<TextObservation>{line}};
        const auto got
            = frames::parseAnswer(frames::answerPayload(sent), {QSize(300, 50), QSize(200, 100)});
        ASSERT_EQ(got.has_value(), c.read);
        if (c.read) {
            ASSERT_TRUE((*got)[1].has_value());
            EXPECT_EQ((*got)[1]->front().boundingBox, c.line);
        }
    }
}

TEST(TextRecognition, PicturesTooLargeForTheHelperAreRefusedBeforeAnythingIsSent)
{
    // Sizes a frame and a request can hold.
    namespace frames = qv::vision::frames;
    EXPECT_TRUE(frames::frameHeader(frames::kRead, 0xFFFFFFFFu).has_value());
    EXPECT_FALSE(frames::frameHeader(frames::kRead, size_t(1) << 32).has_value());
    EXPECT_FALSE(frames::frameHeader(frames::kRead, (size_t(1) << 32) + 5).has_value());
    EXPECT_TRUE(frames::readPayloadSize({QSize(65536, 100), QSize(4, 4)}).has_value());
    EXPECT_FALSE(frames::readPayloadSize({QSize(65537, 1)}).has_value());
    EXPECT_FALSE(frames::readPayloadSize({QSize(1, 65537)}).has_value());
    EXPECT_FALSE(frames::readPayloadSize({QSize(40000, 15000), QSize(40000, 15000)}).has_value());

    // A helper that only notes that it was started.
    const QString folder = qvtest::testHome() + QStringLiteral("/large");
    const QString started = folder + QStringLiteral("/started");
    const QString helper = qvtest::writeFile(folder + QStringLiteral("/helper"),
                                             "#!/bin/sh\ntouch '" + started.toLocal8Bit() + "'\n");
    QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qv::vision::releaseEngines();
    qputenv("QV_READ_TEXT_HELPER", helper.toLocal8Bit());

    // Grey pages over memory that is never touched unless read: one edge in the first row makes
    // each hold "text".
    struct Mapped
    {
        uchar *bytes = nullptr;
        size_t size = 0;
        Mapped(int width, int height)
            : size(size_t(width) * size_t(height))
        {
            void *at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            bytes = at == MAP_FAILED ? nullptr : static_cast<uchar *>(at);
            if (bytes)
                bytes[1] = 255;
        }
        ~Mapped()
        {
            if (bytes)
                ::munmap(bytes, size);
        }
        Mapped(const Mapped &) = delete;
        Mapped &operator=(const Mapped &) = delete;
    };
    const Mapped wide(70000, 2);
    const Mapped half(40000, 15000); // two of them are more than a request may hold
    ASSERT_TRUE(wide.bytes && half.bytes);
    const QImage widePage(wide.bytes, 70000, 2, 70000, QImage::Format_Grayscale8);
    const QImage halfPage(half.bytes, 40000, 15000, 40000, QImage::Format_Grayscale8);
    const struct
    {
        const char *what;
        std::vector<QImage> pages;
    } cases[] = {{"wider than a page may be", {widePage}},
                 {"more than a request may hold", {halfPage, halfPage}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList told;
        const auto read = qv::vision::recognizeTexts(
            c.pages, {1, {}, [&told](const QString &why) { told.append(why); }});
        ASSERT_EQ(read.size(), c.pages.size());
        for (const auto &lines : read)
            EXPECT_FALSE(lines.has_value());
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told.first().contains(QStringLiteral("too large")))
            << told.first().toStdString();
        EXPECT_FALSE(QFile::exists(started)) << "a helper was started for it";
    }
    qunsetenv("QV_READ_TEXT_HELPER");
}
