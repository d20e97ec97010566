// A text fetched with the program's headers, and files downloaded into a folder under free names.

#include "core/datahelper.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using qvstandin::Request;
using qvstandin::Response;

// Runs each test against a local server that plays the service's own site, with an access token
// set. The two helpers turn the callback-based fetches into plain calls that wait for the answer,
// so the tests can compare return values directly.
class FetchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The server has to run first, because its origin is what the hook below reports as the
        // service's own address and so decides which requests carry the token.
        ASSERT_TRUE(server.start());
        DataHelper::SecureOpenHooks hooks;
        hooks.siteOrigin = [this] { return server.origin(); };
        DataHelper::setSecureOpenHooks(hooks);
        DataHelper::setAccessToken(QStringLiteral("fetch-token"));
        server.route("GET", QStringLiteral("/notes/*"), [](const Request &req) {
            if (req.path.endsWith(QLatin1String("/missing.txt")))
                return Response::text("no such note", 404);
            if (req.path.endsWith(QLatin1String("/empty.txt")))
                return Response::text("", 200);
            // C3 A9 is the UTF-8 form of é, while FF cannot occur in valid UTF-8, so this one body
            // covers both decoding and replacement.
            return Response::text("caf\xC3\xA9 \xFF end", 200);
        });
        server.route("GET", QStringLiteral("/files/*"),
                     [](const Request &) { return Response::text("picture bytes", 200); });
    }
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it is cleared before the fixture goes away;
        // the token is global to DataHelper and would otherwise reach later tests.
        DataHelper::setSecureOpenHooks({});
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    std::optional<QString> fetchText(const QString &url)
    {
        // The outer optional says whether the callback has come, the inner one whether it brought
        // a text. Assigning an empty inner value still fills the outer one, so a failed fetch ends
        // the wait at once instead of running into the time limit.
        std::optional<std::optional<QString>> answer;
        DataHelper::downloadText(url, [&](const std::optional<QString> &text) { answer = text; });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }, 20000))
            << qPrintable(url);
        return answer.value_or(std::nullopt);
    }

    DataHelper::DownloadResult download(const QUrl &source, const QString &folder)
    {
        // Guards the result between the callback and the polling below, which may run on different
        // threads.
        std::mutex mutex;
        std::optional<DataHelper::DownloadResult> result;
        DataHelper::downloadData(source, folder, [&](const DataHelper::DownloadResult &r) {
            std::lock_guard lock(mutex);
            result = r;
        });
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return result.has_value();
            },
            20000));
        std::lock_guard lock(mutex);
        return result.value_or(DataHelper::DownloadResult{});
    }

    qvstandin::StandinServer server;
};

TEST_F(FetchTest, TextsArriveAsUtf8AndFailuresAsNoText)
{
    const QString base = server.origin() + QStringLiteral("/notes/");
    EXPECT_EQ(fetchText(base + QStringLiteral("note.txt")),
              QStringLiteral("caf\u00e9 \ufffd end")); // the invalid byte is replaced
    EXPECT_EQ(fetchText(base + QStringLiteral("missing.txt")), std::nullopt);
    // An empty body with status 200 gives no text, just like the 404 above it and the refused
    // connection below, so callers cannot tell these cases apart.
    EXPECT_EQ(fetchText(base + QStringLiteral("empty.txt")), std::nullopt);
    EXPECT_EQ(fetchText(QStringLiteral("http://127.0.0.1:1/notes/closed.txt")), std::nullopt);
    // The service's own address gets the token.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/notes/note.txt"))->header("Authorization"),
              QByteArray("Token fetch-token"));
}

// A second server stands for a foreign site, since its origin differs from the one the hook
// reports. Text fetches and file downloads are both checked, as each must leave the token out.
TEST_F(FetchTest, TheTokenNeverGoesToAnotherOrigin)
{
    qvstandin::StandinServer other;
    ASSERT_TRUE(other.start());
    other.route("GET", QStringLiteral("/notes/*"),
                [](const Request &) { return Response::text("elsewhere", 200); });
    EXPECT_EQ(fetchText(other.origin() + QStringLiteral("/notes/a.txt")), "elsewhere");
    const auto sent = other.lastRequest(QStringLiteral("/notes/a.txt"));
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->header("Authorization"));
    // The other program headers still go out, so it is the token alone that is held back.
    EXPECT_TRUE(sent->header("User-Agent"));
    const QString folder = qvtest::testHome() + QStringLiteral("/elsewhere");
    other.route("GET", QStringLiteral("/files/*"),
                [](const Request &) { return Response::text("x", 200); });
    EXPECT_TRUE(download(QUrl(other.origin() + QStringLiteral("/files/x.png")), folder).path);
    EXPECT_FALSE(other.lastRequest(QStringLiteral("/files/x.png"))->header("Authorization"));
    other.stop();
}

TEST_F(FetchTest, DownloadsTakeTheNextFreeNameInAFolderMadeForThem)
{
    // Nothing creates this nested folder beforehand; the first download has to make it.
    const QString folder = qvtest::testHome() + QStringLiteral("/Backgrounds/new");
    const QString base = server.origin() + QStringLiteral("/files/");
    struct Case
    {
        QString file;
        QString saved;
    };
    // Each download lands next to the ones before it.
    const QList<Case> cases{{QStringLiteral("name.png"), QStringLiteral("name.png")},
                            {QStringLiteral("name.png"), QStringLiteral("name-1.png")},
                            {QStringLiteral("name.png"), QStringLiteral("name-2.png")},
                            {QStringLiteral("plain"), QStringLiteral("plain")},
                            {QStringLiteral("plain"), QStringLiteral("plain-1.")}};
    // The order matters, because each row expects the files of the earlier rows in place: the
    // third name.png becomes name-2.png only after the first two are saved. A failed download
    // therefore ends the test.
    for (const Case &c : cases) {
        const auto result = download(QUrl(base + c.file), folder);
        ASSERT_TRUE(result.path) << result.error.value_or(QString()).toStdString();
        EXPECT_EQ(*result.path, folder + QLatin1Char('/') + c.saved);
        QFile saved(*result.path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), "picture bytes");
    }
    // A failed download reports its error and leaves nothing behind.
    const auto failed = download(QUrl(QStringLiteral("http://127.0.0.1:1/files/gone.png")), folder);
    EXPECT_FALSE(failed.path);
    EXPECT_TRUE(failed.error);
    // Five files for five cases shows that the failed download added none, not even a partial one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), cases.size());
}

} // namespace
