/*
 * Checks which address DataHelper::openSecure hands to the browser: a sign-in link when the
 * service gives one, the login page when it does not, and the plain address when there is no token
 * at all. The opening comes some time after the call, so the tests wait for the count of opened
 * addresses to grow before they read the last one. The request count and the log then tell which
 * way was taken.
 */
#include "app/programwiring.h"
#include "apptest.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace apptest;

namespace {

class OpenSecureTest : public AppTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first; the program's web hooks go in on top of it.
        AppTest::SetUp();
        ProgramWiring::installWebHooks();
    }
};

// The page a browser finds at the address: its status and its text.
std::pair<int, QString> fetch(const QString &address)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(address)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that had already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    // Status and text are copied out while the reply still exists. Without an HTTP answer the
    // status is 0.
    const std::pair<int, QString> page{
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
        QString::fromUtf8(reply->readAll())};
    delete reply;
    return page;
}

TEST_F(OpenSecureTest, SignedInOpeningAppendsTheAddressToTheSignInLink)
{
    signIn();
    const QString link = server.origin() + QStringLiteral("/standin/signed-in?to=");
    // A path on the site (the account's settings) and a whole address (the bell, the
    // dashboard): either leads, signed in, to a page that is there and names the one asked for.
    const struct
    {
        // The address as the caller passes it, then the whole address the page must name: a bare
        // path gains the site's origin, a whole address stays as it is.
        QString address;
        QString shown;
    } cases[] = {
        {QStringLiteral("/settings"), server.origin() + QStringLiteral("/settings")},
        {server.origin() + QStringLiteral("/team/activities"),
         server.origin() + QStringLiteral("/team/activities")},
    };
    int opened = 0;
    for (const auto &c : cases) {
        DataHelper::openSecure(c.address);
        // One opening at a time, so that last() below belongs to this case.
        ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == opened + 1; }));
        ++opened;
        EXPECT_EQ(openedUrls().last(), link + c.address);
        const auto [status, text] = fetch(openedUrls().last());
        EXPECT_EQ(status, 200) << c.address.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("href=\"%1\"").arg(c.shown)))
            << text.toStdString();
    }
    // One request for each of the two openings: a sign-in link is not used again for the next
    // address.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/user/auth-link")), 2);
}

TEST_F(OpenSecureTest, FailuresFallBackToTheLoginPageWithTheAddressEncoded)
{
    // An empty token never asks the web service.
    DataHelper::openSecure(QStringLiteral("/search?q=a&b=c#x+y"), QString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 1; }));
    // Slashes stay, but the characters that would split the address are encoded: a bare & would
    // end the redirect value and a bare # would start a fragment.
    EXPECT_EQ(openedUrls().first(),
              server.origin() + QStringLiteral("/login?redirect=/search%3Fq%3Da%26b%3Dc%23x%2By"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/user/auth-link")), 0);
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: no session token, opening the login page")));

    // A rejected sign-in link request.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/user/auth-link"), 500, "{}"));
    signIn();
    DataHelper::openSecure(QStringLiteral("/settings"), QString::fromLatin1(kToken));
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 2; }));
    // The failed request still opens a page, with the same redirect as an empty token gives.
    EXPECT_EQ(openedUrls().last(), server.origin() + QStringLiteral("/login?redirect=/settings"));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: error fetching link: ")));

    // A reply without a link.
    server.route("POST", QStringLiteral("/api/v3/user/auth-link"), [](const qvstandin::Request &) {
        // Well-formed JSON whose data object is empty: the request succeeds and only the link is
        // absent.
        return qvstandin::Response::json(QJsonObject{{QStringLiteral("data"), QJsonObject{}}});
    });
    DataHelper::openSecure(QStringLiteral("/a"), QString::fromLatin1(kToken));
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 3; }));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: response has no link")));
}

TEST_F(OpenSecureTest, WithoutATokenTheAddressOpensAsItIs)
{
    // No token differs from the empty one in the test above: here the address is opened directly,
    // without the login page.
    DataHelper::setAccessToken(std::nullopt);
    DataHelper::openSecure(QStringLiteral("https://example.test/page"));
    DataHelper::openSecure(QStringLiteral("/bare/site/path")); // opens nothing
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 1; }));
    // Time for the bare path to show up if it were opened after all; the exact list below would
    // then fail.
    qvtest::spin(100);
    EXPECT_EQ(openedUrls(), QStringList{"https://example.test/page"});
    EXPECT_FALSE(DataHelper::openWithUrl(std::nullopt));
    EXPECT_FALSE(DataHelper::validateUrl(QStringLiteral("not a url at all")));
    EXPECT_TRUE(DataHelper::validateUrl(QStringLiteral("https://example.test")));
}

} // namespace
