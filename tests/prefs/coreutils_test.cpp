/*
 * Tests CoreUtils mainly through its effects: frames are written as .g files, an external GIF tool
 * joins them, and QImageReader decodes the result for comparison with the source pictures.
 * Failures are provoked by pointing QV_GIF_TOOL at other programs, so that variable is state
 * shared with the code under test and is set only within a scope. The recording test likewise
 * works through the shared UserDefaults and clears them before and after. The remaining checks, on
 * argument lists, key events and digit runs, run no tool.
 */
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/media/gifframewriter.h"
#include "prefs/coreutils.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

namespace {

// A picture of one colour, so that a single pixel is enough to identify the frame after decoding.
// The decoding test relies on the size of 40 by 30.
QImage filled(QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

void touch(const QString &path)
{
    QFile file(path);
    // A fatal assertion leaves only this helper, not the test that called it; the failure is still
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Redirects the GIF tool for the lifetime of the object. The destructor unsets the variable rather
// than restoring an earlier value, so two of these should not be nested.
class ToolEnvironment
{
public:
    explicit ToolEnvironment(const QByteArray &tool) { qputenv("QV_GIF_TOOL", tool); }
    ~ToolEnvironment() { qunsetenv("QV_GIF_TOOL"); }
};

} // namespace

TEST(CoreUtilsTest, GifArgumentsListFramesInNumericOrderAfterTheOptions)
{
    QTemporaryDir frames;
    // By plain text order 10.g would come before 2.g, so these names reveal a missing numeric
    // sort. 3.gif checks that the suffix has to match whole and not just begin with .g.
    for (const char *name : {"10.g", "2.g", "1.g", "notes.txt", "3.gif"})
        touch(frames.filePath(QString::fromLatin1(name)));
    // The output path contains a space and is expected as one list element, without quotes.
    const QStringList head{
        QStringLiteral("--optimize=2"),        QStringLiteral("--gamma=srgb"),
        QStringLiteral("--loopcount=forever"), QStringLiteral("--no-conserve-memory"),
        QStringLiteral("--delay=8"),           QStringLiteral("-o"),
        QStringLiteral("/out/a b.gif")};
    const QStringList frameNames{QStringLiteral("1.g"), QStringLiteral("2.g"),
                                 QStringLiteral("10.g")};
    EXPECT_EQ(CoreUtils::gifArguments(frames.path(), QStringLiteral("/out/a b.gif"), 8, false),
              head + frameNames);
    // The extra option belongs after the output path and before the first frame.
    EXPECT_EQ(CoreUtils::gifArguments(frames.path(), QStringLiteral("/out/a b.gif"), 8, true),
              head + QStringList{QStringLiteral("--dither")} + frameNames);
    // An unreadable folder contributes no frames.
    EXPECT_EQ(CoreUtils::gifArguments(frames.filePath(QStringLiteral("missing")),
                                      QStringLiteral("/out/a b.gif"), 8, false),
              head);
}

TEST(CoreUtilsTest, FramesBecomeAnAnimatedGifWithTheirDelayAndColours)
{
    QTemporaryDir dir;
    const QString frames = dir.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(frames));
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < colours.size(); ++i) {
        QString error;
        // Frames are numbered from 1, and their numeric order decides the order in the animation:
        // red, green, blue.
        ASSERT_TRUE(qv::writeGifFrame(filled(colours[i]),
                                      QStringLiteral("%1/%2.g").arg(frames).arg(i + 1), &error))
            << error.toStdString();
    }
    // A file name with a space and a quote stays one argument: no shell sees it.
    const QString output = dir.filePath(QStringLiteral("it's a.gif"));
    ASSERT_TRUE(CoreUtils::createGifFromImages(frames, output, 8, false, true));

    QImageReader reader(output);
    ASSERT_TRUE(reader.supportsAnimation());
    EXPECT_EQ(reader.imageCount(), 3);
    for (const QColor &colour : colours) {
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(40, 30));
        EXPECT_EQ(image.pixelColor(20, 15).rgb(), colour.rgb());
        // The tool counts the delay in hundredths of a second and Qt reports milliseconds, so 8
        // becomes 80.
        EXPECT_EQ(reader.nextImageDelay(), 80);
    }

    const QString optimised = dir.filePath(QStringLiteral("small.gif"));
    EXPECT_TRUE(CoreUtils::optimizeGif(output, optimised));
    // Optimising may change how the frames are stored, but must not drop one.
    EXPECT_EQ(QImageReader(optimised).imageCount(), 3);
}

TEST(CoreUtilsTest, FramesWithMoreThan256ColoursTogetherKeepEachColourExactly)
{
    // Each frame: the greys 0, 8 ... 248 in 4-pixel columns, then 200 colours of its own; each
    // frame has 232 colours, the three together 632.
    std::vector<QColor> others;
    // The steps of 8 give 32 levels per channel, so 32768 colours; leaving out the 32 greys keeps
    // 32736, none of which can coincide with the grey columns.
    for (int r = 0; r < 256; r += 8)
        for (int g = 0; g < 256; g += 8)
            for (int b = 0; b < 256; b += 8)
                if (r != g || g != b)
                    others.emplace_back(r, g, b);
    QTemporaryDir dir;
    const QString frames = dir.filePath(QStringLiteral("frames"));
    ASSERT_TRUE(QDir().mkpath(frames));
    std::vector<QImage> pictures;
    for (int f = 0; f < 3; ++f) {
        // The first 128 columns hold 32 greys of 4 pixels each, and the other 200 hold one colour
        // per column.
        QImage picture(128 + 200, 8, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                // At x = 127 the grey is 127 / 4 * 8 = 248. The other colours take every 37th list
                // entry: frame 1 starts at 200 * 37 = 7400, and the last column of frame 2 uses
                // 599 * 37 = 22163. That is below 32736, so no index repeats and the frames share
                // only the greys.
                const QColor colour = x < 128
                    ? QColor(x / 4 * 8, x / 4 * 8, x / 4 * 8)
                    : others[size_t(f * 200 + (x - 128)) * 37 % others.size()];
                picture.setPixelColor(x, y, colour);
            }
        }
        QString error;
        ASSERT_TRUE(
            qv::writeGifFrame(picture, QStringLiteral("%1/%2.g").arg(frames).arg(f + 1), &error))
            << error.toStdString();
        pictures.push_back(picture);
    }
    const QString output = dir.filePath(QStringLiteral("a.gif"));
    ASSERT_TRUE(CoreUtils::createGifFromImages(frames, output, 8, false, true));

    QImageReader reader(output);
    for (size_t f = 0; f < pictures.size(); ++f) {
        const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
        // Must be fatal, since the loops below read both pictures at the same coordinates. A frame
        // that could not be read is a null image and stops here too.
        ASSERT_EQ(image.size(), pictures[f].size()) << "frame " << f;
        int off = 0;
        QPoint worst;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb got = image.pixel(x, y);
                const QRgb want = pictures[f].pixel(x, y);
                // The difference is the largest of the three channels, so a deviation in one of
                // them is not averaged away.
                const int d = std::max({std::abs(qRed(got) - qRed(want)),
                                        std::abs(qGreen(got) - qGreen(want)),
                                        std::abs(qBlue(got) - qBlue(want))});
                if (d > off) {
                    off = d;
                    worst = QPoint(x, y);
                }
            }
        }
        // If nothing differs, worst is still (0, 0), a valid pixel, so the message can be built
        // either way.
        EXPECT_EQ(off, 0) << "frame " << f << " at " << worst.x() << "," << worst.y() << ": "
                          << QColor(image.pixel(worst)).name().toStdString() << " for "
                          << QColor(pictures[f].pixel(worst)).name().toStdString();
    }
}

TEST(CoreUtilsTest, AToolThatCannotRunOrWriteMakesNoGif)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(qv::writeGifFrame(filled(Qt::red), dir.filePath(QStringLiteral("1.g")), &error));

    EXPECT_FALSE(CoreUtils::runBinary(QStringLiteral("/nonexistent/tool"), {}).has_value());
    // The semicolon and the command substitution come back literally, which shows that the
    // arguments reach the program without a shell in between.
    const auto echoed = CoreUtils::runBinary(QStringLiteral("/bin/echo"),
                                             {QStringLiteral("a;b"), QStringLiteral("$(x)")});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, QStringLiteral("a;b $(x)\n"));

    {
        ToolEnvironment missing("/nonexistent/gifsicle");
        EXPECT_FALSE(CoreUtils::createGifFromImages(
            dir.path(), dir.filePath(QStringLiteral("a.gif")), 8, false, true));
        // A failed run must not leave a file behind that could pass for a result.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("a.gif"))));
    }
    // A full disk: the tool fails to write its output. (A real one: as root the tool would
    // replace /dev/full with its output.)
    {
        QTemporaryDir full;
        // Mounting needs the matching privileges; without them the test stops here, before it
        // fills anything.
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=64k"), QStringLiteral("tmpfs"), full.path()}),
            0);
        QFile filler(full.filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // write() may only fill the buffer of QFile, so flush() is needed to see that the disk is
        // full. The 64k hold at most 16 blocks of 4096 bytes, so the loop ends soon.
        while (filler.write(block) == block.size() && filler.flush()) { }
        // An open file would keep the mount busy and make the later umount fail.
        filler.close();
        EXPECT_FALSE(CoreUtils::createGifFromImages(
            dir.path(), full.filePath(QStringLiteral("a.gif")), 8, false, true));
        // Unmounted before the temporary folder goes out of scope, since a mount point cannot be
        // removed.
        QProcess::execute(QStringLiteral("umount"), {full.path()});
    }
    // The tool ran but failed: an output left over from before is no success.
    const QString stale = dir.filePath(QStringLiteral("stale.gif"));
    // The empty file exists before the run, so a check for mere existence of the output would
    // wrongly report success.
    touch(stale);
    {
        ToolEnvironment failing("/bin/false");
        EXPECT_FALSE(CoreUtils::createGifFromImages(dir.path(), stale, 8, false, true));
    }
    // Writing a frame fails for a null image as well as for a folder that does not exist.
    EXPECT_FALSE(qv::writeGifFrame(QImage(), dir.filePath(QStringLiteral("2.g")), &error));
    EXPECT_FALSE(
        qv::writeGifFrame(filled(Qt::red), QStringLiteral("/nonexistent/dir/3.g"), &error));
}

// A tool that hangs is killed at the time limit and the reason says so; the others say theirs.
TEST(CoreUtilsTest, AToolThatHangsOrFailsIsReportedWithItsReason)
{
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(qv::writeGifFrame(filled(Qt::red), dir.filePath(QStringLiteral("1.g")), &error));
    const QString hung = dir.filePath(QStringLiteral("hung.sh"));
    {
        QFile script(hung);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The shell notes its process id beside the script, and exec then turns that same process
        // into sleep. The noted id is thus that of the process which has to be killed.
        script.write("#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n");
    }
    // The interpreter has to read the script, so execute permission alone would not do. The block
    // above has closed the file, since Linux can refuse to run one that is still open for writing.
    QFile::setPermissions(hung, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    struct Case
    {
        QByteArray tool;
        QString reason;
    };
    // Each pair joins a tool with a part of the message it must cause: one exceeds the time limit,
    // one cannot start, and one starts but exits with an error.
    for (const Case &c : {Case{hung.toUtf8(), QStringLiteral("did not finish within")},
                          Case{"/nonexistent/gifsicle", QStringLiteral("could not be started")},
                          Case{"/bin/false", QStringLiteral("The GIF tool failed")}}) {
        ToolEnvironment tool(c.tool);
        QString why;
        // The limit of 1000 ms keeps the hanging case short; the other two fail without waiting
        // for it.
        EXPECT_FALSE(CoreUtils::createGifFromImages(
            dir.path(), dir.filePath(QStringLiteral("a.gif")), 8, false, true, &why, 1000));
        EXPECT_TRUE(why.contains(c.reason)) << why.toStdString();
    }
    // The tool that outlived the time limit was ended, not left running.
    QFile pidFile(hung + QStringLiteral(".pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t hungPid = pidFile.readAll().trimmed().toInt();
    // Unreadable text would give 0, and kill() with 0 addresses the test's own process group and
    // succeeds, which would make the next check meaningless.
    ASSERT_GT(hungPid, 0);
    // Signal 0 sends nothing and only asks whether the process exists. One that has ended but was
    // not waited for still counts as existing, so the tool must also have been reaped.
    EXPECT_NE(::kill(hungPid, 0), 0) << "the hung tool (pid " << hungPid << ") still runs";
    // Given no frame, the real tool reads its standard input, which ends at once: it fails, and
    // is not left waiting until the time limit.
    const QString empty = dir.filePath(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    QString why;
    // No ToolEnvironment is alive here, so the default tool runs. The message tells an early
    // failure from one caused by the 30000 ms limit.
    EXPECT_FALSE(CoreUtils::createGifFromImages(empty, dir.filePath(QStringLiteral("b.gif")), 8,
                                                false, true, &why, 30000));
    EXPECT_TRUE(why.startsWith(QStringLiteral("The GIF tool failed"))) << why.toStdString();
}

// A finished recording is copied into the chosen folder under its own name, only while copying
// is on and the folder exists; a file of the same name there is kept as it is.
TEST(CoreUtilsTest, ARecordingIsCopiedToTheUsersFolderWithoutReplacingAnything)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = work.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // A file that cannot be opened reads as empty, which no expected content here equals.
    const auto read = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString take = work.filePath(QStringLiteral("take one.mp4"));
    write(take, "first");
    const QString copy = QDir(folder).filePath(QStringLiteral("take one.mp4"));
    auto &defaults = qv::UserDefaults::standard();
    // Values stored earlier could switch copying on or name another folder before the test has set
    // its own.
    defaults.removeAllStoredValues();

    // The folder is stored as bookmark data, not as a path. It is set before copying is switched
    // on, to show that a folder alone causes no copy.
    defaults.setObject(QStringLiteral("saverecordingfolder"),
                       DataHelper::folderBookmarkData(folder));
    CoreUtils::saveRecordingToUserFolder(take); // copying is off
    EXPECT_FALSE(QFile::exists(copy));

    defaults.setBool(QStringLiteral("saverecordingenabled"), true);
    CoreUtils::saveRecordingToUserFolder(take);
    EXPECT_EQ(read(copy), QByteArray("first"));

    // The source gets different bytes, so a replaced copy would show "second" instead of "first".
    write(take, "second");
    CoreUtils::saveRecordingToUserFolder(take);
    EXPECT_EQ(read(copy), QByteArray("first"));

    // A folder that is gone: nothing happens.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    CoreUtils::saveRecordingToUserFolder(take);
    EXPECT_FALSE(QFile::exists(copy));
    defaults.removeAllStoredValues();
}

TEST(CoreUtilsTest, KeyTestsAndDigitRuns)
{
    struct KeyCase
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool enter, save;
    };
    // Return needs Control and tolerates Alt as well, whereas S must come with Control alone.
    // Enter on the keypad is a key of its own and does not count, even with Control.
    const KeyCase keys[] = {
        {Qt::Key_Return, Qt::ControlModifier, true, false},
        {Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, true, false},
        {Qt::Key_Return, Qt::NoModifier, false, false},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, false, false},
        {Qt::Key_S, Qt::ControlModifier, false, true},
        {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {Qt::Key_S, Qt::NoModifier, false, false},
    };
    for (const KeyCase &c : keys) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers);
        EXPECT_EQ(CoreUtils::isCommandEnterEvent(event), c.enter) << c.key;
        EXPECT_EQ(CoreUtils::isCommandSEvent(event), c.save) << c.key;
    }
    // Only the first run of digits is returned; the 45 after the letters is not appended.
    EXPECT_EQ(CoreUtils::removeNonnumeric(QStringLiteral("abc123def45")), QStringLiteral("123"));
    EXPECT_EQ(CoreUtils::removeNonnumeric(QStringLiteral("42")), QStringLiteral("42"));
    // The escape is an Arabic-Indic three, a digit in Unicode but not in ASCII. It is passed over,
    // and the run starts at 7.
    EXPECT_EQ(CoreUtils::removeNonnumeric(QStringLiteral("v\u0663 7x")), QStringLiteral("7"));
    // Without digits there is no value at all, which callers can tell apart from an empty text.
    EXPECT_EQ(CoreUtils::removeNonnumeric(QStringLiteral("abc")), std::nullopt);
    EXPECT_EQ(CoreUtils::removeNonnumeric(QString()), std::nullopt);
}
