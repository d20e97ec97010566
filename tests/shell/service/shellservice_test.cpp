// The shell against the stand-in web service: the banner's acknowledgement, the tour clip
// downloads and the feedback request.

#include "core/datahelper.h"
#include "shell/appnotificationview.h"
#include "shell/feedbackcontroller.h"
#include "shell/tourvideomanager.h"
#include "shellstandin.h"
#include "shelltest.h"
#include "ui/custombutton.h"

#include <QFile>
#include <QFileInfo>

using namespace shelltest;

namespace {

constexpr char kToken[] = "shell-token-1";

class ShellService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes the test body be skipped. The lines below need the running
        // server for its origin.
        ASSERT_TRUE(server.start());
        standin = qvstandin::ShellStandin::install(server);
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        qputenv("QUORVELLA_ASSETS_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
    }
    void TearDown() override
    {
        // The token is set through a static call and outlives the fixture, so it is cleared for
        // the tests that follow.
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }
    // The same stand-in reached under another host name.
    QString otherHost() const { return QStringLiteral("http://localhost:%1").arg(server.port()); }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::ShellStandin> standin;
};

// Uses the assets directory that the manager downloads into, so a test can place, remove and
// inspect the clips there.
QString clipPath(const QString &name)
{
    return DataHelper::getAssetsDirectory() + QLatin1Char('/') + name;
}

} // namespace

TEST_F(ShellService, AcknowledgementCarriesTheTokenOnlyToTheServicesOwnApi)
{
    const QString path = QStringLiteral("/notices/ack/n-1");
    // On the API's own origin the request is signed in.
    QVAppNotifiacationView::sendAcknowledgement(server.origin() + path);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount(path) == 1; }));
    EXPECT_EQ(server.lastRequest(path)->token(), QString::fromLatin1(kToken));
    // Another host named by a notice never receives the token.
    QVAppNotifiacationView::sendAcknowledgement(otherHost() + path);
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount(path) == 2; }));
    // Both addresses reach the same server and port, and only the host name differs. The token
    // must therefore depend on the origin as written, not on where it leads. Waiting for the
    // second request first makes sure that lastRequest() is not the signed-in one.
    EXPECT_FALSE(server.lastRequest(path)->header("Authorization").has_value());
}

TEST_F(ShellService, DismissingTheSampleNoticeAcknowledgesOnce)
{
    const QJsonArray notices = qvstandin::ShellStandin::sampleNotices(server.origin());
    // A copy that the source lambdas change: dismissing removes the first notice from it, as the
    // real source would move on to the next.
    QJsonArray list = notices;
    AppNoticeSource::setShared(
        {[&] { return currentNotice(list, std::nullopt); }, [&] { list.removeAt(0); }});
    QVAppNotifiacationView banner;
    banner.resize(344, 0);
    ASSERT_TRUE(banner.isShown());
    ASSERT_TRUE(qvtest::waitUntil([&] { return banner.textView() && !banner.text().isEmpty(); }));
    banner.primaryHandler(); // "Got it": done with the acknowledgement URL
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return server.requestCount(QStringLiteral("/notices/ack/n-1")) == 1; }));
    EXPECT_FALSE(banner.isShown()); // the other notice is for another workspace
    // The lambdas refer to the local list, so the shared source is emptied before that list goes
    // out of scope.
    AppNoticeSource::setShared({});
}

TEST_F(ShellService, DownloadsMissingClipsOneAtATimeWithoutTheToken)
{
    // Every clip is stored first and then two are removed, so exactly the names at positions 1 and
    // 3 are missing, whatever an earlier run left on disk.
    for (const QString &name : TourVideoManager::videoNames())
        qvtest::writeFile(clipPath(name), "stored");
    QFile::remove(clipPath(TourVideoManager::videoNames()[1]));
    QFile::remove(clipPath(TourVideoManager::videoNames()[3]));
    // Slows each clip down, so that both names are still queued when the queue is inspected right
    // after the start.
    server.fail(qvstandin::Failure::delay(QStringLiteral("/mac/*"), 150).repeat(-1));
    TourVideoManager manager;
    QStringList stored;
    // Guards the list of stored names, so the callback may append from another thread while the
    // wait below reads it.
    std::mutex m;
    manager.downloaded = [&](const QString &name, const std::optional<QString> &path) {
        const std::lock_guard lock(m);
        if (path)
            stored << name;
    };
    manager.startDownloads();
    manager.startDownloads(); // queues nothing twice
    EXPECT_EQ(manager.queuedNames().size(), 2);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const std::lock_guard lock(m);
            return stored.size() == 2;
        },
        10000));
    // The order matches videoNames(), as expected when the clips are fetched one after another.
    EXPECT_EQ(stored,
              (QStringList{TourVideoManager::videoNames()[1], TourVideoManager::videoNames()[3]}));
    // Waited for separately, because the last callback may come before its name leaves the queue.
    EXPECT_TRUE(qvtest::waitUntil([&] { return manager.queuedNames().isEmpty(); }));
    const auto requests = server.requests();
    int clips = 0;
    for (const auto &request : requests) {
        // The server records every request, so only the clip paths are counted and checked for the
        // missing token.
        if (!request.path.startsWith(QStringLiteral("/mac/")))
            continue;
        ++clips;
        EXPECT_FALSE(request.header("Authorization").has_value());
    }
    EXPECT_EQ(clips, 2);
    QFile file(clipPath(TourVideoManager::videoNames()[1]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), standin->clip(TourVideoManager::videoNames()[1]));
    // With every clip on disk nothing is queued.
    manager.startDownloads();
    EXPECT_TRUE(manager.queuedNames().isEmpty());
}

TEST_F(ShellService, AnErrorPageIsNeverStoredAsAClip)
{
    for (const QString &name : TourVideoManager::videoNames())
        QFile::remove(clipPath(name));
    const QString broken = TourVideoManager::videoNames()[2];
    standin->failClip(broken, 404);
    // A successful answer with no content is the second kind of bad answer; like the 404 it must
    // leave no file.
    standin->setClip(TourVideoManager::videoNames()[4], QByteArray());
    TourVideoManager manager;
    manager.startDownloads();
    // Failed clips leave the queue too, so it runs empty instead of being blocked by a clip that
    // can't be fetched.
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager.queuedNames().isEmpty(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(clipPath(broken)));
    EXPECT_FALSE(QFileInfo::exists(clipPath(TourVideoManager::videoNames()[4]))); // empty answer
    EXPECT_TRUE(QFileInfo::exists(clipPath(TourVideoManager::videoNames()[0])));
    EXPECT_FALSE(TourVideoManager::localVideoURL(broken));
    // No temporary file is left behind, and the next start tries the clip again.
    for (const QString &entry :
         QDir(DataHelper::getAssetsDirectory()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(entry.endsWith(QStringLiteral(".part"))) << entry.toStdString();
    // Forgets the first round, so the count at the end covers only the retry of the broken clip.
    server.clearRequests();
    manager.startDownloads();
    EXPECT_TRUE(manager.queuedNames().contains(broken));
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager.queuedNames().isEmpty(); }, 10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/mac/") + broken), 1);
}

TEST_F(ShellService, FeedbackIsSentAndThanked)
{
    BusScope bus({QStringLiteral("MSG_SHOW_NOTIFICATION")});
    FeedbackController window;
    window.show();
    window.textView()->setPlainText(QStringLiteral("Love it"));
    window.sendFeedback();
    // Sending is already under way when sendFeedback() returns, which is what lets the second call
    // below be ignored.
    EXPECT_TRUE(window.isSending());
    EXPECT_FALSE(window.sendBtn()->isEnabled());
    window.sendFeedback(); // a second press while sending sends nothing
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.isSending(); }, 10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/feedback/create")), 1);
    const auto request = server.lastRequest(QStringLiteral("/api/v3/feedback/create"));
    EXPECT_EQ(request->formValue(QStringLiteral("message")), QStringLiteral("Love it"));
    EXPECT_TRUE(request->formValue(QStringLiteral("screen_resolution")).has_value());
    // The message and the screen resolution are sent, but no logs are attached to this feedback.
    EXPECT_FALSE(request->formValue(QStringLiteral("logs")).has_value());
    // Only a successful send empties the text and hides the window; the test below checks the
    // opposite for a failure.
    EXPECT_TRUE(window.textView()->toPlainText().isEmpty());
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus.recorder->messages().size() == 1; }));
    EXPECT_EQ(bus.recorder->messages()[0].data().toMap().value(QStringLiteral("title")),
              QStringLiteral("Feedback sent"));
}

TEST_F(ShellService, AFailedFeedbackKeepsTheText)
{
    BusScope bus({QStringLiteral("MSG_SHOW_NOTIFICATION")});
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/feedback/create"), 500));
    FeedbackController window;
    window.show();
    window.textView()->setPlainText(QStringLiteral("Broken"));
    window.sendFeedback();
    // The failure is announced with the same bus message as a success, so the text inside it has
    // to be checked.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus.recorder->messages().size() == 1; }, 10000));
    EXPECT_EQ(bus.recorder->messages()[0].data().toMap().value(QStringLiteral("message")),
              QStringLiteral("Unable to send feedback, Please try again"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window.isSending(); }));
    // The text, the button and the window all stay, so the user can press send again without
    // typing anything twice.
    EXPECT_EQ(window.textView()->toPlainText(), QStringLiteral("Broken"));
    EXPECT_TRUE(window.sendBtn()->isEnabled());
    EXPECT_TRUE(window.isVisible());
}
