#include "app/programwiring.h"
#include "apptest.h"

using namespace apptest;

namespace {

class OpenSecureTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ProgramWiring::installWebHooks();
    }
};

TEST_F(OpenSecureTest, SignedInOpeningAppendsTheAddressToTheSignInLink)
{
    signIn();
    DataHelper::openSecure(QStringLiteral("/settings"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 1; }));
    EXPECT_EQ(openedUrls().first(),
              server.origin() + QStringLiteral("/standin/signed-in/settings"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/user/auth-link")), 1);
}

TEST_F(OpenSecureTest, FailuresFallBackToTheLoginPageWithTheAddressEncoded)
{
    // An empty token never asks the web service.
    DataHelper::openSecure(QStringLiteral("/search?q=a&b=c#x+y"), QString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 1; }));
    EXPECT_EQ(openedUrls().first(),
              server.origin() + QStringLiteral("/login?redirect=/search%3Fq%3Da%26b%3Dc%23x%2By"));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/user/auth-link")), 0);
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: no session token, opening the login page")));

    // A rejected sign-in link request.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/user/auth-link"), 500, "{}"));
    signIn();
    DataHelper::openSecure(QStringLiteral("/settings"), QString::fromLatin1(kToken));
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 2; }));
    EXPECT_EQ(openedUrls().last(), server.origin() + QStringLiteral("/login?redirect=/settings"));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: error fetching link: ")));

    // A reply without a link.
    server.route("POST", QStringLiteral("/api/v3/user/auth-link"), [](const qvstandin::Request &) {
        return qvstandin::Response::json(QJsonObject{{QStringLiteral("data"), QJsonObject{}}});
    });
    DataHelper::openSecure(QStringLiteral("/a"), QString::fromLatin1(kToken));
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 3; }));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: response has no link")));
}

TEST_F(OpenSecureTest, WithoutATokenTheAddressOpensAsItIs)
{
    DataHelper::setAccessToken(std::nullopt);
    DataHelper::openSecure(QStringLiteral("https://example.test/page"));
    DataHelper::openSecure(QStringLiteral("/bare/site/path")); // opens nothing
    ASSERT_TRUE(qvtest::waitUntil([&] { return openedUrls().size() == 1; }));
    qvtest::spin(100);
    EXPECT_EQ(openedUrls(), QStringList{"https://example.test/page"});
    EXPECT_FALSE(DataHelper::openWithUrl(std::nullopt));
    EXPECT_FALSE(DataHelper::validateUrl(QStringLiteral("not a url at all")));
    EXPECT_TRUE(DataHelper::validateUrl(QStringLiteral("https://example.test")));
}

} // namespace
