// The share program as a desktop entry runs it, on a private session bus with a stand-in main
// program listening: what it copies into the container, what it hands over, and that nothing is
// lost when the main program is not there yet.

#include "companions/share/sharehandoff.h"
#include "platform/foundation/userdefaults.h"
#include "platform/keychain/filekeychain.h"
#include "platform/keychain/keychain.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {

using namespace qv::share;

TEST(ShareNames, TakenNamesGrowFromTheTryBefore)
{
    struct Case
    {
        QString name;
        int attempt;
        QString next;
    };
    const Case cases[] = {
        {QStringLiteral("report.pdf"), 1, QStringLiteral("report-1.pdf")},
        {QStringLiteral("report-1.pdf"), 2, QStringLiteral("report-1-2.pdf")},
        {QStringLiteral("report-1-2.pdf"), 3, QStringLiteral("report-1-2-3.pdf")},
        {QStringLiteral("notes"), 1, QStringLiteral("notes-1.")},
        {QStringLiteral("archive.tar.gz"), 1, QStringLiteral("archive.tar-1.gz")},
        {QStringLiteral(".profile"), 1, QStringLiteral(".profile-1.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nextFreeName(c.name, c.attempt), c.next) << c.name.toStdString();

    const QDateTime afternoon(QDate(2026, 3, 7), QTime(16, 5, 9));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(imageFileName(afternoon, english),
              QStringLiteral("Image 2026-03-07 at 4.05.09 PM.png"));
    EXPECT_EQ(imageFileName(afternoon, english, 2),
              QStringLiteral("Image 2026-03-07 at 4.05.09 PM-2.png"));
}

TEST(ShareArguments, EachArgumentIsAnItemAndStandardInputAPictureOrAUriList)
{
    const QString file = qvtest::testHome() + QStringLiteral("/given.txt");
    QFile(file).open(QIODevice::WriteOnly);
    const QByteArray uriList = "# shared links\r\nhttps://example.test/a\r\nfile://" + file.toUtf8()
        + "\r\nplain words\r\n";
    const auto items = attachmentsFromArguments({QStringLiteral("https://example.test/page?x=1"),
                                                 file, QUrl::fromLocalFile(file).toString(),
                                                 QStringLiteral("/no/such/file"),
                                                 QStringLiteral("-"), QStringLiteral("-")},
                                                [&] { return uriList; });
    using Kind = Attachment::Kind;
    ASSERT_EQ(items.size(), 7); // standard input is read once
    EXPECT_EQ(items[0].kind, Kind::link);
    EXPECT_EQ(items[0].link, QUrl(QStringLiteral("https://example.test/page?x=1")));
    EXPECT_EQ(items[1].kind, Kind::file);
    EXPECT_EQ(items[1].path, file);
    EXPECT_EQ(items[2].kind, Kind::file);
    EXPECT_EQ(items[2].path, file);
    EXPECT_EQ(items[3].kind, Kind::unusable);
    EXPECT_EQ(items[4].kind, Kind::link);
    EXPECT_EQ(items[5].kind, Kind::file);
    EXPECT_EQ(items[6].kind, Kind::unusable);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(4, 3, QImage::Format_RGB32).save(&buffer, "PNG");
    const auto picture = attachmentsFromArguments({QStringLiteral("-")}, [&] { return png; });
    ASSERT_EQ(picture.size(), 1);
    EXPECT_EQ(picture[0].kind, Kind::image);
}

class ShareProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        mainProgram = QDBusConnection::connectToBus(bus.address, QStringLiteral("main-program"));
        ASSERT_TRUE(mainProgram.isConnected());
        files = qvtest::testHome() + QStringLiteral("/shared");
        QDir().mkpath(files);
        signIn(true);
    }

    // Signed in as the main program finds it at its start: its clean-up done, a token stored.
    static void signIn(bool in)
    {
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("defaultscleaned"), true);
        defaults.synchronize();
        qv::FileKeychain keyring(qv::Keychain::fallbackFilePath());
        const QString service = QStringLiteral("com.quorvella.Quorvella");
        const QString account = QStringLiteral("accessToken");
        keyring.remove(service, account);
        if (in) {
            ASSERT_EQ(keyring.add(service, account, "a-token"), qv::KeychainStatus::Success);
        }
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("main-program")); }

    QString makeFile(const QString &relative, const QByteArray &contents)
    {
        const QString path = files + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        return path;
    }

    // Runs the share program from `folder` with the arguments and standard input (the bytes, or
    // the file `inputFile` when set); its exit code.
    int share(const QStringList &arguments, const QByteArray &input = {},
              const QString &folder = QStringLiteral(QV_PROGRAM_DIR))
    {
        QProcess program;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
        env.insert(QStringLiteral("QUORVELLA_KEYCHAIN"), QStringLiteral("file"));
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            env.insert(it.key(), it.value());
        program.setProcessEnvironment(env);
        if (!inputFile.isEmpty())
            program.setStandardInputFile(inputFile);
        program.start(folder + QStringLiteral("/quorvella-share"), arguments);
        EXPECT_TRUE(program.waitForStarted(20000));
        if (inputFile.isEmpty()) {
            program.write(input);
            program.closeWriteChannel();
        }
        EXPECT_TRUE(program.waitForFinished(60000));
        said = program.readAllStandardError();
        printed = program.readAllStandardOutput();
        return program.exitCode();
    }

    // Listens as the main program does; every message's "data" list lands in `received`.
    void listen()
    {
        receiver = std::make_unique<qv::AppGroupMessenger>(QString::fromLatin1(kGroupIdentifier),
                                                           QString::fromLatin1(kMessageDirectory));
        receiver->listenForMessages(QString::fromLatin1(kMessageIdentifier), mainProgram,
                                    [this](const QVariantMap &message) {
                                        received.append(
                                            message.value(QStringLiteral("data")).toStringList());
                                    });
    }

    static QByteArray contents(const QString &url)
    {
        QFile file(QUrl(url).toLocalFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QString containerFile(const QString &name) const
    {
        return QDir(
                   qv::AppGroupMessenger(QString::fromLatin1(kGroupIdentifier), {}).containerPath())
            .filePath(name);
    }

    qvtest::PrivateBus bus;
    QDBusConnection mainProgram{QString()};
    std::unique_ptr<qv::AppGroupMessenger> receiver;
    QList<QStringList> received;
    QString files;
    QString inputFile;
    // Added to the share program's environment.
    QMap<QString, QString> environment;
    QByteArray said;
    QByteArray printed;
};

TEST_F(ShareProgramTest, FilesLinksAndPicturesReachTheRunningProgramInOneMessage)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    listen();
    // A copy of an earlier share holds the name already.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(containerFile(QStringLiteral("x"))).path()));
    QFile earlier(containerFile(QStringLiteral("report.pdf")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();

    const QString first = makeFile(QStringLiteral("a/report.pdf"), "first");
    const QString second = makeFile(QStringLiteral("b/report.pdf"), "second");
    const QString unreadable = makeFile(QStringLiteral("locked.txt"), "secret");
    QFile::setPermissions(unreadable, {});
    const bool root = QFile(unreadable).open(QIODevice::ReadOnly);
    const int code
        = share({first, QStringLiteral("https://example.test/clip?id=7"), second,
                 QStringLiteral("/no/such/file"), QUrl::fromLocalFile(unreadable).toString()});

    EXPECT_EQ(code, 1); // some items could not be shared
    EXPECT_TRUE(said.contains("/no/such/file")) << said.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !received.isEmpty(); }, 30000));
    ASSERT_EQ(received.size(), 1);
    const QStringList data = received.first();
    // Two items of one name both arrive, each under a name of its own, whole.
    QStringList expected{
        QUrl::fromLocalFile(containerFile(QStringLiteral("report-1.pdf"))).toString(),
        QStringLiteral("https://example.test/clip?id=7"),
        QUrl::fromLocalFile(containerFile(QStringLiteral("report-1-2.pdf"))).toString()};
    if (root) // the unreadable file is readable to root
        expected.append(
            QUrl::fromLocalFile(containerFile(QStringLiteral("locked.txt"))).toString());
    EXPECT_EQ(data, expected);
    EXPECT_EQ(contents(data[0]), "first");
    EXPECT_EQ(contents(data[2]), "second");
    EXPECT_EQ(contents(QUrl::fromLocalFile(containerFile(QStringLiteral("report.pdf"))).toString()),
              "earlier");
    // A copy that failed is not sent and leaves nothing behind.
    if (!root) {
        EXPECT_FALSE(QFile::exists(containerFile(QStringLiteral("locked.txt"))));
    }

    // A picture on standard input is written as PNG under the picture name.
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage picture(30, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.save(&buffer, "JPEG");
    EXPECT_EQ(share({QStringLiteral("-")}, jpeg), 0) << said.toStdString();
    ASSERT_TRUE(qvtest::waitUntil([&] { return received.size() == 2; }, 30000));
    ASSERT_EQ(received[1].size(), 1);
    const QString written = QUrl(received[1].first()).toLocalFile();
    EXPECT_TRUE(QFileInfo(written).fileName().startsWith(QStringLiteral("Image ")));
    EXPECT_TRUE(written.endsWith(QStringLiteral(".png")));
    QImage read;
    EXPECT_TRUE(read.load(written, "PNG"));
    EXPECT_EQ(read.size(), QSize(30, 20));
}

// A disk whose writes write nothing (a write that returns 0): the copy of a file and the written
// picture both end as failures, told, with nothing left half-written and no message sent; the
// share program never waits on such a write for ever.
TEST_F(ShareProgramTest, WritesThatWriteNothingEndTheCopiesAsFailures)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    listen();
    const QString container = QFileInfo(containerFile(QStringLiteral("x"))).path();
    ASSERT_TRUE(QDir().mkpath(container));
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QV_ZERO_WRITES));
    environment.insert(QStringLiteral("QV_ZERO_WRITES_IN"),
                       QFileInfo(container).canonicalFilePath());
    const QString file = makeFile(QStringLiteral("notes.txt"), "some notes");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(8, 6, QImage::Format_RGB32).save(&buffer, "PNG");
    for (const auto &[arguments, input] :
         {std::pair{QStringList{file}, QByteArray()}, std::pair{QStringList{"-"}, png}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(share(arguments, input), 1) << said.toStdString();
        EXPECT_TRUE(said.contains(std::strerror(ENOSPC))) << said.toStdString();
        EXPECT_TRUE(QDir(container).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << QDir(container).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
    }
    qvtest::spin(200);
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(ShareProgramTest, NothingToShareOrNothingCopiedSendsNoMessage)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    EXPECT_EQ(share({}), 2);
    EXPECT_EQ(share({QStringLiteral("/no/such/file")}), 1);
    EXPECT_EQ(share({QStringLiteral("-")}, "just some words\n"), 1);
    const QString message = containerFile(QString::fromLatin1(kMessageDirectory)
                                          + QStringLiteral("/uploadFromExtension.archive"));
    EXPECT_FALSE(QFile::exists(message));
}

TEST_F(ShareProgramTest, TheProgramIsStartedWhenAbsentAndEveryShareWaitsForIt)
{
    // The share program beside a stand-in main program that only notes its starts.
    const QString folder = qvtest::testHome() + QStringLiteral("/program");
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QV_PROGRAM_DIR "/quorvella-share"),
                            folder + QStringLiteral("/quorvella-share")));
    QFile script(folder + QStringLiteral("/quorvella"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString one = makeFile(QStringLiteral("one.txt"), "1");
    const QString two = makeFile(QStringLiteral("two.txt"), "2");
    // Two shares while the program never comes up to listen.
    EXPECT_EQ(share({one}, {}, folder), 0) << said.toStdString();
    EXPECT_EQ(share({two, QStringLiteral("https://example.test/x")}, {}, folder), 0);
    QFile starts(folder + QStringLiteral("/starts"));
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    EXPECT_EQ(starts.readAll().count('\n'), 2); // started by each share

    // The program comes up later: both shares arrive, in one message, in order, once.
    listen();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !received.isEmpty(); }, 30000));
    EXPECT_EQ(received.first(),
              QStringList({QUrl::fromLocalFile(containerFile(QStringLiteral("one.txt"))).toString(),
                           QUrl::fromLocalFile(containerFile(QStringLiteral("two.txt"))).toString(),
                           QStringLiteral("https://example.test/x")}));
    EXPECT_FALSE(qvtest::waitUntil([&] { return received.size() > 1; }, 500));
    EXPECT_FALSE(receiver->takeMessage(QString::fromLatin1(kMessageIdentifier)).has_value());
}

TEST_F(ShareProgramTest, OptionsAreAnsweredAndStandardInputIsBoundedAndNeverEchoedRaw)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    listen();
    EXPECT_EQ(share({QStringLiteral("--help")}), 0);
    EXPECT_TRUE(printed.startsWith("Usage: quorvella-share")) << printed.toStdString();
    EXPECT_EQ(share({QStringLiteral("--version")}), 0);
    EXPECT_TRUE(printed.startsWith("quorvella-share ")) << printed.toStdString();
    EXPECT_EQ(share({QStringLiteral("--frobnicate")}), 2);
    EXPECT_TRUE(said.contains("unknown option")) << said.toStdString();

    // Standard input that never ends is read up to the bound, then refused.
    inputFile = QStringLiteral("/dev/zero");
    EXPECT_EQ(share({QStringLiteral("-")}), 2);
    EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
    EXPECT_TRUE(said.contains("more than")) << said.toStdString();

    // Random bytes full of terminal escapes: one line for all of it, with no control character.
    QByteArray garbage;
    std::mt19937 random(5);
    while (garbage.size() < (1 << 20)) {
        garbage += char(random());
        if (random() % 64 == 0)
            garbage += "\x1b[2J\x1b]0;title\x07\n";
    }
    inputFile = qvtest::writeFile(files + QStringLiteral("/garbage"), garbage);
    EXPECT_EQ(share({QStringLiteral("-")}), 1);
    inputFile.clear();
    EXPECT_LE(said.count('\n'), 2) << said.toStdString();
    EXPECT_LT(said.size(), 1000);
    // An item named with control characters is shown with them written out.
    EXPECT_EQ(share({QStringLiteral("/no/such/\x1b[31mred\x1b[0m")}), 1);
    EXPECT_TRUE(said.contains("\\x1b[31mred")) << said.toStdString();
    for (const QByteArray &out : {said, printed}) {
        for (const char c : out)
            EXPECT_TRUE(c == '\n' || uchar(c) >= 0x20) << int(c);
    }
    EXPECT_TRUE(received.isEmpty());
}

TEST_F(ShareProgramTest, SignedOutTheItemsAreHandedOverAndTheShareSaysNothingWillBeUploaded)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    listen();
    signIn(false);
    const QString file = makeFile(QStringLiteral("signed-out.txt"), "words");
    EXPECT_EQ(share({file}), 3);
    EXPECT_TRUE(said.contains("signed in")) << said.toStdString();
    // The main program hears of it and tells the user on the desktop.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !received.isEmpty(); }, 30000));
    signIn(true);
    EXPECT_EQ(share({file}), 0) << said.toStdString();
}

} // namespace

// The folders the share program makes for a user who has none yet (the data root's base
// folders, the container and the message folder in it) are the user's alone, 0700, with the
// umask 002 or 000 as with any other.
TEST_F(ShareProgramTest, TheFoldersTheShareMakesAreItsUsersAloneWhateverTheUmask)
{
    ASSERT_TRUE(mainProgram.registerService(QString::fromLatin1(kMainProgramName)));
    const QString file = makeFile(QStringLiteral("note.txt"), "note");
    for (const mode_t mask : {mode_t(002), mode_t(000)}) {
        SCOPED_TRACE(mask);
        const QString home
            = qvtest::testHome() + QStringLiteral("/umask-") + QString::number(mask, 8);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        const mode_t before = ::umask(mask);
        const int code = share({file});
        ::umask(before);
        EXPECT_EQ(code, 0) << said.toStdString();
        const QString container
            = home + QStringLiteral("/.local/share/") + QString::fromLatin1(kGroupIdentifier);
        for (const QString &folder :
             QStringList{home + QStringLiteral("/.local"), home + QStringLiteral("/.local/share"),
                         container,
                         container + QLatin1Char('/') + QString::fromLatin1(kMessageDirectory)}) {
            struct stat st
            {
            };
            ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0)
                << folder.toStdString();
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder.toStdString();
        }
    }
}
