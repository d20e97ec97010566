// The scripting commands: the message each one hands to the dispatcher, the parameter errors a
// caller sees, and the same commands read from a command line.

#include "busprobe.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/workspace/workspace.h"
#include "prefs/scriptcommandline.h"
#include "prefs/scriptcommands.h"
#include "testsupport.h"
#include "upload/clipboardhelper.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

namespace {

// Collects what the commands give the dispatcher. gtest builds a new fixture for each test, so
// handed starts empty, but the handler and the scheme lookup are process-wide and have to be set
// and cleared around each test.
class ScriptingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Replaces the dispatcher's receiver, so a command's message ends in the list instead of
        // opening windows or starting uploads.
        ScriptCommands::setMessageHandler([this](const QVMessagePtr &m) { handed.append(m); });
        // Only the program's own scheme and the web count as openable here.
        qv::Workspace::setSchemeLookup(
            [](const QString &scheme) { return scheme == QLatin1String("quorvella"); });
    }
    void TearDown() override
    {
        // The handler holds this fixture's address. Left in place, it would append to a destroyed
        // list as soon as a later test ran a command.
        ScriptCommands::setMessageHandler(nullptr);
        qv::Workspace::setSchemeLookup(nullptr);
    }

    // Finds the command by class name in the verbs() table and passes its factory to
    // runScriptCommand(), so each call works on a newly made command. An empty argument map stands
    // for a caller that gave no parameter.
    qv::ScriptOutcome run(const QString &className, const QVariantMap &arguments = {})
    {
        for (const ScriptCommands::Verb &verb : ScriptCommands::verbs()) {
            if (verb.className == className)
                return qv::runScriptCommand(verb.make, arguments);
        }
        // The fatal ASSERT_ macros need a function that returns void, so an unknown name is
        // recorded as a failure here and the test goes on with a default outcome.
        ADD_FAILURE() << "no command " << className.toStdString();
        return {};
    }
    // The direct parameter is the entry whose key is an empty string. ScriptCommandLine::parse()
    // stores an option's value under the same key, which is why the tests below read it with
    // value(QString()).
    static QVariantMap direct(const QVariant &value) { return {{QString(), value}}; }

    // The messages in the order they were handed over. Tests that run several commands clear it
    // between them, so that a size of 1 speaks of the last command alone.
    QList<QVMessagePtr> handed;
};

TEST_F(ScriptingTest, EachCommandHandsItsOneMessageToTheDispatcher)
{
    struct Case
    {
        QString className;
        QString message;
        QVariant data;
    };
    // Showing and hiding share one message and differ in the bool; the three control commands
    // share another and differ in the control's name. Checking the message name alone would not
    // notice two of them being swapped.
    const Case cases[] = {
        {QStringLiteral("QVScriptShowWindow"), QStringLiteral("MSG_SHOW_WINDOW"), true},
        {QStringLiteral("QVScriptHideWindow"), QStringLiteral("MSG_SHOW_WINDOW"), false},
        {QStringLiteral("QVScriptCaptureScreenshot"), QStringLiteral("MSG_SHOW_CONTROL"),
         QStringLiteral("CONTROL_ANNOTATION")},
        {QStringLiteral("QVScriptCaptureScreencast"), QStringLiteral("MSG_SHOW_CONTROL"),
         QStringLiteral("CONTROL_SCREENCAST")},
        {QStringLiteral("QVScriptCompose"), QStringLiteral("MSG_SHOW_CONTROL"),
         QStringLiteral("CONTROL_NOTE")},
        {QStringLiteral("QVScriptRecordVoiceClip"), QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 3},
    };
    for (const Case &c : cases) {
        handed.clear();
        EXPECT_TRUE(run(c.className).ok());
        // Fatal, because first() on an empty list is undefined behaviour.
        ASSERT_EQ(handed.size(), 1) << c.className.toStdString();
        EXPECT_EQ(handed.first()->name(), c.message);
        EXPECT_EQ(handed.first()->data(), c.data) << c.className.toStdString();
        // QVariant compares numbers of different types by value, so a 3 stored as a 64-bit integer
        // would equal the int 3 above. The type is checked separately, since a receiver may depend
        // on it.
        EXPECT_EQ(handed.first()->data().metaType(), c.data.metaType());
    }
    // The clipboard command hands over the general pasteboard, as the clipboard hot key does.
    handed.clear();
    EXPECT_TRUE(run(QStringLiteral("QVScriptUploadFromClipboard")).ok());
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first()->name(), QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD"));
    // Just the type is compared; what the pasteboard holds at this moment depends on the machine
    // and on earlier tests.
    EXPECT_EQ(handed.first()->data().typeId(), qMetaTypeId<PasteboardPtr>());
}

TEST_F(ScriptingTest, LinkUploadsAUsableAddressAndShowsANoticeForAnythingElse)
{
    // No argument at all is the caller's error. A parameter that is present but unusable takes the
    // other route, tested further down.
    const qv::ScriptOutcome missing = run(QStringLiteral("QVScriptBookmark"));
    EXPECT_EQ(missing.errorNumber, -50);
    EXPECT_EQ(missing.errorString,
              QStringLiteral("Parameter Error: A Parameter is expected for the verb 'link' (You "
                             "have to specify _url_ you want to upload!)."));
    // The refusal has to come before the dispatcher is reached: an error together with a message
    // would upload something the caller believes was rejected.
    EXPECT_TRUE(handed.isEmpty());

    EXPECT_TRUE(
        run(QStringLiteral("QVScriptBookmark"), direct(QStringLiteral("https://example.com/a")))
            .ok());
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first()->name(), QStringLiteral("MSG_FILES_RECEIVED"));
    // Only the address: no upload action and no upload type.
    EXPECT_EQ(handed.first()->data().toMap(),
              (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://example.com/a")}}));

    // The whole map is compared below, so an extra key in the notice fails the test as well as a
    // changed text.
    const QVariantMap notice{
        {QStringLiteral("title"), QStringLiteral("Invalid link")},
        {QStringLiteral("message"), QStringLiteral("Please enter a valid url and try again")}};
    // No scheme, a scheme nothing opens, and a parameter that is not text: the user is told,
    // the caller sees success.
    for (const QVariant &value : {QVariant(QStringLiteral("example.com")),
                                  QVariant(QStringLiteral("nosuchscheme://x")), QVariant(42)}) {
        // Without this the message of the previous round, or of the successful upload above, would
        // still be counted.
        handed.clear();
        EXPECT_TRUE(run(QStringLiteral("QVScriptBookmark"), direct(value)).ok());
        ASSERT_EQ(handed.size(), 1);
        EXPECT_EQ(handed.first()->name(), QStringLiteral("MSG_SHOW_NOTIFICATION"));
        EXPECT_EQ(handed.first()->data().toMap(), notice);
    }
}

TEST_F(ScriptingTest, FileUploadsItsPathsWithThePrimaryActionAndRefusesNone)
{
    // A known value is stored first, so the 4 expected as "uploadaction" below must have been read
    // from this setting and is not some built-in default.
    qv::UserDefaults::standard().setInteger(QStringLiteral("primaryaction"), 4);
    EXPECT_EQ(run(QStringLiteral("QVScriptUpload")).errorString,
              QStringLiteral("Parameter Error: A Parameter is expected for the verb 'file' (You "
                             "have to specify file or folder you want to upload!)."));
    const QString noValid
        = QStringLiteral("Parameter Error: A Parameter is expected for the verb 'file' (You have "
                         "to specify a valid file or folder you want to upload!).");
    // An empty list, and a parameter that is neither a list nor a path.
    for (const QVariant &value : {QVariant(QStringList{}), QVariant(7)}) {
        // Both values are present, so the text differs from the one for a missing parameter,
        // although the error number is the same.
        const qv::ScriptOutcome outcome = run(QStringLiteral("QVScriptUpload"), direct(value));
        EXPECT_EQ(outcome.errorNumber, -50);
        EXPECT_EQ(outcome.errorString, noValid);
    }
    EXPECT_TRUE(handed.isEmpty());

    // File URLs become paths, in the list's order; a folder is passed on as it is.
    EXPECT_TRUE(run(QStringLiteral("QVScriptUpload"),
                    direct(QStringList{QStringLiteral("file:///tmp/b%20c.png"),
                                       QStringLiteral("/tmp/folder")}))
                    .ok());
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first()->name(), QStringLiteral("MSG_FILES_RECEIVED"));
    EXPECT_EQ(
        handed.first()->data().toMap(),
        (QVariantMap{{QStringLiteral("files"),
                      QStringList{QStringLiteral("/tmp/b c.png"), QStringLiteral("/tmp/folder")}},
                     {QStringLiteral("uploadaction"), 4}}));

    // One file on its own is a list of one (not a silent success that uploads nothing).
    handed.clear();
    // The parameter is a bare string here, not a list holding one string.
    EXPECT_TRUE(run(QStringLiteral("QVScriptUpload"), direct(QStringLiteral("/tmp/one.txt"))).ok());
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first()->data().toMap().value(QStringLiteral("files")).toStringList(),
              QStringList{QStringLiteral("/tmp/one.txt")});
}

using qvtest::BusProbe;

// These two commands post to the message manager instead of the dispatcher, so a listening probe
// takes the place of the handed list.
TEST_F(ScriptingTest, SharedFilesAndImagesFromOtherProgramsGoStraightOntoTheBus)
{
    const QStringList names{QStringLiteral("MSG_ANNOTATE_IMAGE"),
                            QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD")};
    auto probe = std::make_shared<BusProbe>(names);
    QVMessageManager::sharedManager().addMessageListener(probe);
    const QString folder = QDir::tempPath() + QStringLiteral("/annotate-service");
    QDir().mkpath(folder);
    const QString text = folder + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    // Closed before the command runs, so that the text has left QFile's buffer and the command
    // finds the file complete.
    file.close();
    // Width and height differ, so the size check below would also notice a picture that arrived
    // turned, or another picture altogether.
    QImage picture(12, 9, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const QString image = folder + QStringLiteral("/picture.png");
    ASSERT_TRUE(picture.save(image));

    // Only text files: nothing. A text file and a picture (as a file URL): the picture.
    EXPECT_TRUE(run(QStringLiteral("annotateImage"), direct(QStringList{text})).ok());
    EXPECT_TRUE(
        run(QStringLiteral("annotateImage"), direct(QVariantList{text, QUrl::fromLocalFile(image)}))
            .ok());
    EXPECT_TRUE(run(QStringLiteral("shareItems")).ok());
    // The commands return before their messages arrive, so the test waits for both. After a
    // timeout it goes on, and the count below fails.
    EXPECT_TRUE(qvtest::waitUntil([&] { return probe->all().size() >= 2; }));
    // Taken off before the fatal checks, which may leave the test early and would otherwise leave
    // the probe registered for the tests that follow.
    QVMessageManager::sharedManager().removeMessageListener(probe, names);
    const auto messages = probe->all();
    ASSERT_EQ(messages.size(), 2);
    // The two commands post independently (the picture is read first), so either may come first.
    const auto annotate = probe->named(QStringLiteral("MSG_ANNOTATE_IMAGE")).value(0);
    const auto upload = probe->named(QStringLiteral("MSG_UPLOAD_FROM_CLIPBOARD")).value(0);
    ASSERT_TRUE(annotate && upload);
    // The picture keeps the file's name, and the editor writes to a file of that name in the
    // program's own folder, not over the picture.
    const QVariantMap opened = annotate->data().toMap();
    EXPECT_EQ(opened.value(QStringLiteral("image")).value<QImage>().size(), QSize(12, 9));
    const QFileInfo named(opened.value(QStringLiteral("path")).toString());
    EXPECT_EQ(named.fileName(), QStringLiteral("picture.png"));
    // The folder part of the editor's path is compared with the cache folder, itself made absolute
    // so that both sides have the same form.
    EXPECT_EQ(named.absolutePath(), QFileInfo(DataHelper::getCacheDirectory()).absoluteFilePath());
    EXPECT_EQ(upload->data().typeId(), qMetaTypeId<PasteboardPtr>());
    // Not through the dispatcher.
    EXPECT_TRUE(handed.isEmpty());

    // From a command line, the image is named by its whole path.
    const auto parsed = ScriptCommandLine::parse(
        {QStringLiteral("--annotate"), QStringLiteral("picture.png")}, folder);
    ASSERT_EQ(parsed.invocations.size(), 1);
    EXPECT_EQ(parsed.invocations.first().arguments.value(QString()).toString(), image);
}

TEST_F(ScriptingTest, AnAnnotatedFileIsNamedAfterItInTheProgramsOwnFolder)
{
    const QString cache = DataHelper::getCacheDirectory();
    // A file left by an earlier run would turn the first expected name into "chart (1).png".
    QFile::remove(cache + QStringLiteral("/chart.png"));
    // The base name keeps its case while the extension is lowered: "Holiday.JPG" becomes
    // "Holiday.jpg". None of the source paths has to exist, since the name alone is worked on.
    const struct
    {
        const char *file;
        const char *named;
    } cases[] = {
        {"/pictures/chart.png", "chart.png"},
        {"/pictures/Holiday.JPG", "Holiday.jpg"},
        // A kind the editor does not write takes the screenshot format.
        {"/pictures/scan.webp", "scan.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(annotatedPicturePath(QString::fromLatin1(c.file)),
                  cache + QLatin1Char('/') + QString::fromLatin1(c.named))
            << c.file;
    // A name that is taken is numbered, never written over.
    qvtest::writeFile(cache + QStringLiteral("/chart.png"), "kept");
    EXPECT_EQ(annotatedPicturePath(QStringLiteral("/pictures/chart.png")),
              cache + QStringLiteral("/chart (1).png"));
    // Removed so that the number added here does not carry over into whatever asks for this name
    // next.
    QFile::remove(cache + QStringLiteral("/chart.png"));
}

// A PNG whose header claims the given size, with no picture data behind it.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
    // PNG stores integers with the highest byte first. 30000 is 0x7530, so the bytes appended are
    // 00 00 75 30, whatever the byte order of the machine.
    const auto bigEndian = [](QByteArray &out, quint32 v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((v >> shift) & 0xff));
    };
    // Builds one PNG chunk: length, four-letter type, data, checksum. Type and data come in
    // joined, because the checksum covers both but not the length.
    const auto chunk = [&](const QByteArray &typeAndData) {
        quint32 crc = 0xffffffffu;
        for (const char c : typeAndData) {
            crc ^= quint8(c);
            // One round per bit of the CRC-32. The subtraction turns the low bit into a mask: 1
            // gives 0xffffffff and lets the polynomial in, 0 gives 0 and leaves just the shift.
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        QByteArray out;
        // The length counts the data without the four type bytes: "IEND" alone gives 0, and the
        // header below gives 17 - 4 = 13.
        bigEndian(out, quint32(typeAndData.size() - 4));
        out.append(typeAndData);
        bigEndian(out, crc ^ 0xffffffffu);
        return out;
    };
    QByteArray ihdr("IHDR");
    bigEndian(ihdr, width);
    bigEndian(ihdr, height);
    // The length is spelled out because the bytes contain zeros; appended as a C string, they
    // would end after the second one and leave a malformed header.
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    // The checksums are right and the chunks are in order, so a decoder can accept the header and
    // report the claimed size. That leaves the size as the ground for refusing the file.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk(ihdr) + chunk("IDAT") + chunk("IEND");
}

// Runs the command on seven unusable paths. Each must report success to the caller at once and
// later produce one explaining notice, with no picture for the editor.
TEST_F(ScriptingTest, APictureThatCannotBeAnnotatedIsNamedWithItsReasonAndNothingWaitsOnIt)
{
    const QStringList names{QStringLiteral("MSG_ANNOTATE_IMAGE"),
                            QStringLiteral("MSG_SHOW_NOTIFICATION")};
    const QString folder = qvtest::testHome() + QStringLiteral("/annotate-refused");
    // mkfifo() fails when the name exists, so a pipe left from an earlier run would stop the test.
    QDir(folder).removeRecursively();
    // This creates a folder whose own name ends in ".png", so the extension alone cannot tell it
    // from a picture.
    QDir().mkpath(folder + QStringLiteral("/a folder.png"));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    {
        // The inner scope ends the buffer's life before png is measured and cut in half below.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "png");
    }
    qvtest::writeFile(folder + QStringLiteral("/empty.png"), {});
    qvtest::writeFile(folder + QStringLiteral("/cut.png"), png.left(png.size() / 2));
    // The literal is split after \x18 because the "f" of "ftyp" would otherwise be read as a
    // further hex digit. The length 24 is given since zero bytes would end a C string: 4 + 8 + 4 +
    // 8 bytes, the same 0x18 the first field states.
    qvtest::writeFile(folder + QStringLiteral("/claims.heic"),
                      QByteArray("\x00\x00\x00\x18"
                                 "ftypheic\x00\x00\x00\x00mif1heic",
                                 24)
                          + QByteArray(200, '\x01'));
    // At four bytes a pixel, 30000 x 30000 would take 3,600,000,000 bytes, while the file itself
    // is tiny. The refusal has to come from the header, before memory for the pixels is asked for.
    qvtest::writeFile(folder + QStringLiteral("/huge.png"), pngHeaderClaiming(30000, 30000));
    // A pipe nobody writes into: opening it to read would wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe.png")).constData(), 0600),
              0);
    const QStringList refused{QStringLiteral("missing.png"), QStringLiteral("a folder.png"),
                              QStringLiteral("pipe.png"),    QStringLiteral("empty.png"),
                              QStringLiteral("cut.png"),     QStringLiteral("claims.heic"),
                              QStringLiteral("huge.png")};
    // A new probe for each file, so that the count of annotate messages below belongs to this file
    // alone.
    for (const QString &name : refused) {
        auto probe = std::make_shared<BusProbe>(names);
        QVMessageManager::sharedManager().addMessageListener(probe);
        const QString path = folder + QLatin1Char('/') + name;
        // The command returns at once, whatever the file is.
        EXPECT_TRUE(run(QStringLiteral("annotateImage"), direct(QStringList{path})).ok());
        const QString title = QStringLiteral("Cannot annotate '%1'").arg(name);
        QVariantMap notice;
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                // Matched by title, which contains the file's name. A late notice about the
                // previous file cannot end the wait for this one.
                for (const auto &m : probe->named(QStringLiteral("MSG_SHOW_NOTIFICATION")))
                    if (m->data().toMap().value(QStringLiteral("title")) == title)
                        notice = m->data().toMap();
                return !notice.isEmpty();
            },
            20000))
            << name.toStdString();
        QVMessageManager::sharedManager().removeMessageListener(probe, names);
        EXPECT_EQ(probe->count(QStringLiteral("MSG_ANNOTATE_IMAGE")), 0) << name.toStdString();
        // Here any text will do; the exact reasons are compared after the loop for three of the
        // files.
        EXPECT_FALSE(notice.value(QStringLiteral("message")).toString().isEmpty())
            << name.toStdString();
    }
    // The reasons tell the cases apart.
    QString why;
    // Called directly, so the reason comes back through the pointer. For the pipe, returning at
    // all is part of the test: a blocking open would hang here.
    EXPECT_FALSE(readPictureToAnnotate(folder + QStringLiteral("/pipe.png"), &why));
    EXPECT_EQ(why, QStringLiteral("It is not a regular file."));
    EXPECT_FALSE(readPictureToAnnotate(folder + QStringLiteral("/huge.png"), &why));
    EXPECT_EQ(why, QStringLiteral("The picture is too large."));
    EXPECT_FALSE(readPictureToAnnotate(folder + QStringLiteral("/a folder.png"), &why));
    EXPECT_EQ(why, QStringLiteral("It is a folder, not a picture."));
}

TEST(ScriptCommandLine, ReadsTheCommandsAndLeavesFilesLinksAndOtherOptions)
{
    // The starting program's folder; nothing is read from it.
    const QString cwd = QDir::cleanPath(QDir::tempPath() + QStringLiteral("/scripting-cwd"));
    const QString relativeFile = cwd + QStringLiteral("/notes/b.txt");
    // One line mixes both ways of giving a value ("--file x" and "--file=x"), a plain file, an
    // unknown option, a link and the "--" marker, because their order relative to each other
    // matters to rest and forwarded.
    const auto parsed = ScriptCommandLine::parse(
        {QStringLiteral("--capture-screenshot"), QStringLiteral("a.png"), QStringLiteral("--file"),
         QStringLiteral("notes/b.txt"), QStringLiteral("--link=https://x.org"),
         QStringLiteral("--file=/abs/c"), QStringLiteral("--weird"),
         QStringLiteral("quorvella://auth"), QStringLiteral("--"), QStringLiteral("--compose")},
        cwd);
    EXPECT_FALSE(parsed.help);
    EXPECT_TRUE(parsed.error.isEmpty());
    QStringList names;
    for (const auto &invocation : parsed.invocations)
        names.append(invocation.verb->className);
    // Every "--file" joins the one upload, at the place of the first.
    EXPECT_EQ(names,
              (QStringList{QStringLiteral("QVScriptCaptureScreenshot"),
                           QStringLiteral("QVScriptUpload"), QStringLiteral("QVScriptBookmark")}));
    // The relative name is resolved and the absolute one kept, both in the order they were typed,
    // although other arguments stood between them.
    EXPECT_EQ(parsed.invocations.at(1).arguments.value(QString()).toStringList(),
              (QStringList{relativeFile, QStringLiteral("/abs/c")}));
    EXPECT_EQ(parsed.invocations.at(2).arguments.value(QString()).toString(),
              QStringLiteral("https://x.org"));
    // After "--" nothing is a command. Files named relative to the starting program's folder
    // (also after "--") are handed on as whole paths; options and links stay as they are.
    const QString file = cwd + QStringLiteral("/a.png");
    const QString dashed = cwd + QStringLiteral("/--compose");
    // The unknown "--weird" is not an error but is left for others to read. "--" itself is kept
    // too, or "--compose" would become a command when the list is parsed again.
    EXPECT_EQ(parsed.rest,
              (QStringList{file, QStringLiteral("--weird"), QStringLiteral("quorvella://auth"),
                           QStringLiteral("--"), dashed}));
    // The "=" form is written out as two arguments, and the two "--file" options stay apart at
    // their own places; merging them is left to whoever parses the line again.
    EXPECT_EQ(
        parsed.forwarded,
        (QStringList{QStringLiteral("--capture-screenshot"), file, QStringLiteral("--file"),
                     relativeFile, QStringLiteral("--link"), QStringLiteral("https://x.org"),
                     QStringLiteral("--file"), QStringLiteral("/abs/c"), QStringLiteral("--weird"),
                     QStringLiteral("quorvella://auth"), QStringLiteral("--"), dashed}));
    // The forwarded line reads the same in the running program, wherever it runs.
    const auto again = ScriptCommandLine::parse(parsed.forwarded, QStringLiteral("/elsewhere"));
    EXPECT_EQ(again.invocations.at(1).arguments, parsed.invocations.at(1).arguments);
    EXPECT_EQ(again.rest, parsed.rest);
}

TEST(ScriptCommandLine, AMissingValueIsTheCommandsParameterError)
{
    struct Case
    {
        QStringList line;
        QString error;
    };
    // No value and an empty value are different errors. "--file=" followed by "--show-window" also
    // shows that an empty value stays empty and does not swallow the next option. The last line
    // has no error, so its expected text is empty.
    const Case cases[] = {
        {{QStringLiteral("--link")}, QVScriptBookmark::missingParameterText()},
        {{QStringLiteral("--file")}, QVScriptUpload::missingParameterText()},
        {{QStringLiteral("--file"), QString()}, QVScriptUpload::noValidPathText()},
        {{QStringLiteral("--file="), QStringLiteral("--show-window")},
         QVScriptUpload::noValidPathText()},
        {{QStringLiteral("--show-window"), QStringLiteral("-h")}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScriptCommandLine::parse(c.line).error, c.error)
            << c.line.join(' ').toStdString();
    // What an argument means depends on its place: after "--" the word "--help" is no longer an
    // option, and after "--link" the word "--version" is the link's value.
    EXPECT_TRUE(ScriptCommandLine::parse({QStringLiteral("-h")}).help);
    EXPECT_FALSE(ScriptCommandLine::parse({QStringLiteral("--"), QStringLiteral("--help")}).help);
    EXPECT_TRUE(ScriptCommandLine::parse({QStringLiteral("--version")}).version);
    EXPECT_FALSE(
        ScriptCommandLine::parse({QStringLiteral("--link"), QStringLiteral("--version")}).version);
}

TEST(ScriptCommandLine, HelpListsEveryCommand)
{
    const QString text = ScriptCommandLine::usage();
    for (const ScriptCommands::Verb &verb : ScriptCommands::verbs()) {
        EXPECT_TRUE(text.contains(verb.option)) << verb.option.toStdString();
        // The factory pointer is tested before it is called, so a table entry without one fails
        // this check instead of crashing the run.
        EXPECT_TRUE(verb.make && verb.make()) << verb.className.toStdString();
    }
    EXPECT_TRUE(text.contains(QStringLiteral("--link URL")));
    EXPECT_TRUE(text.contains(QStringLiteral("com.quorvella.Quorvella")));
}

} // namespace
