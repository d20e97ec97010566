// A file upload killed half-way (kill -9 of the real program after two parts went up) is
// finished by the next start of the program: the same item on the service gets the whole file,
// and the journal of uploads in flight is empty again. A file handed over while the service
// could not be reached, the program ended before it came back, is uploaded by the next start.

#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/uploadjournal.h"
#include "uploadstandin.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

constexpr char kToken[] = "interrupted-upload-token";
const QString kParts = QStringLiteral("/standin/storage/*");
const QString kCreate = QStringLiteral("/api/v3/upload/create");
const QString kCancel = QStringLiteral("/api/v3/upload/cancel");

class InterruptedUploadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        uploads = qvstandin::UploadStandin::install(server);
        server.addToken(QString::fromLatin1(kToken));
        // The token where the program's own start finds it: the private keyring file.
        qputenv("QUORVELLA_KEYCHAIN", "file");
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("defaultscleaned"), true);
        defaults.setBool(QStringLiteral("supressdialog"), true);
        defaults.synchronize();
    }
    void TearDown() override
    {
        for (QProcess *p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        server.stop();
    }

    // The real program, with this test's home, settings and keyring, against the stand-in.
    void launch(QProcess &process, const QStringList &arguments = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVELLA_SITE_ORIGIN"), server.origin());
        env.insert(QStringLiteral("QUORVELLA_ASSETS_ORIGIN"), QStringLiteral("http://127.0.0.1:1"));
        env.insert(QStringLiteral("QUORVELLA_KEYCHAIN"), QStringLiteral("file"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        env.remove(QStringLiteral("QUORVELLA_UNDER_TEST"));
        env.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(env);
        process.setProgram(QStringLiteral(QV_PROGRAM));
        process.setArguments(arguments);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    int requestsTo(const QString &pattern) const
    {
        const QString prefix = pattern.endsWith('*') ? pattern.chopped(1) : pattern;
        int n = 0;
        for (const auto &r : server.requests())
            n += (pattern.endsWith('*') ? r.path.startsWith(prefix) : r.path == prefix) ? 1 : 0;
        return n;
    }

    // The program's log, as it has written it so far.
    static QByteArray logOfTheProgram()
    {
        QFile log(DataHelper::getLogsDirectory() + QStringLiteral("/message.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    // Waits for the condition while the stand-in (on its own thread) answers.
    static bool waitFor(const std::function<bool()> &condition, int timeoutMs)
    {
        return qvtest::waitUntil(condition, timeoutMs);
    }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    QProcess first;
    QProcess second;
};

TEST_F(InterruptedUploadTest, AnUploadKilledHalfWayIsFinishedOnItsItemByTheNextStart)
{
    QByteArray bytes(30 * 1024 * 1024, Qt::Uninitialized);
    auto *random = QRandomGenerator::global();
    for (qsizetype i = 0; i < bytes.size(); i += 4) {
        const quint32 word = random->generate();
        std::memcpy(bytes.data() + i, &word, 4);
    }
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Videos/holiday.mov"), bytes);

    // Two parts go up; every later one is never answered.
    server.fail(qvstandin::Failure::delay(kParts, 0).repeat(2));
    server.fail(qvstandin::Failure::noAnswer(kParts).repeat(-1));

    // The first start signs in with the stored token and loads its lists; a second start hands it
    // the file, as `quorvella FILE` does.
    launch(first);
    ASSERT_TRUE(
        waitFor([&] { return requestsTo(QStringLiteral("/api/v3/items/list")) > 0; }, 60000));
    QProcess forward;
    launch(forward, {file});
    ASSERT_TRUE(forward.waitForFinished(30000));
    EXPECT_EQ(forward.exitCode(), 0);

    // Killed while the third part is on its way.
    ASSERT_TRUE(waitFor([&] { return requestsTo(kParts) >= 3; }, 60000));
    EXPECT_EQ(uploads->partPutCount(), 2);
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));

    // What the killed run left: the upload in the journal, with the item the service made.
    const QList<UploadJournalEntry> left = UploadJournal(UploadJournal::defaultPath()).entries();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().files, QStringList{file});
    const QString code = left.first().itemCode;
    ASSERT_FALSE(code.isEmpty());
    // ... and the upload it had made there, with its ids.
    const QString abandoned = left.first().uploadId;
    ASSERT_FALSE(abandoned.isEmpty());
    ASSERT_FALSE(left.first().uploadKey.isEmpty());
    EXPECT_TRUE(uploads->completedItems().isEmpty());
    EXPECT_EQ(requestsTo(kCreate), 1);

    // The next start sends it again to the same item, which gets the whole file.
    server.clearFailures();
    launch(second);
    ASSERT_TRUE(waitFor([&] { return uploads->completedItems().contains(code); }, 180000));
    EXPECT_EQ(uploads->storedFile(code), bytes);
    ASSERT_EQ(requestsTo(kCreate), 2);
    EXPECT_EQ(server.requests(kCreate).last().formValue(QStringLiteral("replace_code")), code);
    EXPECT_EQ(uploads->completedItems(), QStringList{code});
    // The abandoned upload was cancelled on the service with its own ids, not left behind.
    ASSERT_TRUE(waitFor([&] { return requestsTo(kCancel) > 0; }, 30000));
    const auto cancels = server.requests(kCancel);
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels.first().formValue(QStringLiteral("upload_id")), abandoned);
    EXPECT_EQ(cancels.first().formValue(QStringLiteral("upload_key")), left.first().uploadKey);
    EXPECT_TRUE(waitFor(
        [] { return UploadJournal(UploadJournal::defaultPath()).entries().isEmpty(); }, 30000));
}

// The service is down when the program starts and a file is handed over: the hand-over waits for
// the sign-in to be checked, kept on disk. The program ends before the service is back; the next
// start, with the service up, uploads the file once and leaves nothing in the journal.
TEST_F(InterruptedUploadTest, AFileHandedOverWhileTheServiceIsDownIsUploadedByTheNextStart)
{
    const QByteArray bytes(300 * 1024, 'n');
    const QString file
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/Documents/notes.pdf"), bytes);
    const quint16 port = server.port();
    server.stop();

    // The start has tried the service and found it down.
    launch(first);
    ASSERT_TRUE(waitFor([] { return logOfTheProgram().contains("Initial Flow Error"); }, 60000));
    QProcess forward;
    launch(forward, {QStringLiteral("--file"), file});
    ASSERT_TRUE(forward.waitForFinished(30000));
    EXPECT_EQ(forward.exitCode(), 0);
    // Kept while it waits.
    ASSERT_TRUE(waitFor(
        [&] { return UploadJournal(UploadJournal::defaultPath()).entries().size() == 1; }, 60000));
    EXPECT_EQ(UploadJournal(UploadJournal::defaultPath()).entries().first().files,
              QStringList{file});
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(server.requests().isEmpty());

    ASSERT_TRUE(server.start(port));
    launch(second);
    ASSERT_TRUE(waitFor([&] { return uploads->completedItems().size() == 1; }, 120000));
    EXPECT_EQ(uploads->storedFile(uploads->completedItems().first()), bytes);
    EXPECT_TRUE(waitFor(
        [] { return UploadJournal(UploadJournal::defaultPath()).entries().isEmpty(); }, 30000));
    qvtest::spin(1000);
    EXPECT_EQ(uploads->completedItems().size(), 1);
}

} // namespace
