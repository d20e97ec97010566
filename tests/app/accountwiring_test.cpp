#include "account/authenticationcontroller.h"
#include "account/browsersignin.h"
#include "account/userinfocontroller.h"
#include "accountstandin.h"
#include "app/accountwiring.h"
#include "app/urlschemehandler.h"
#include "apptest.h"

#include <QJsonDocument>
#include <QUrlQuery>

using namespace apptest;

namespace {

const QString kClientId = QStringLiteral("standin-client-id-0123456789abcdef");
const QString kClientSecret = QStringLiteral("standin-client-secret-0123456789ab");

class AccountWiringTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        accounts = qvstandin::AccountStandin::install(server, kClientId, kClientSecret);
        auto &defaults = qv::UserDefaults::standard();
        defaults.setString(QStringLiteral("oauth.clientid"), kClientId);
        defaults.setString(QStringLiteral("oauth.clientsecret"), kClientSecret);
        account = AccountWiring::makeAccountPort();
        social = std::make_shared<BusProbe>(QStringList{QStringLiteral("MSG_SOCIAL_LOG_IN")});
        QVMessageManager::sharedManager().addMessageListener(social);
    }
    void TearDown() override
    {
        // The message manager and BrowserSignIn outlive the fixture, so the listener and any
        // sign-in still pending are removed here, before the server stops.
        QVMessageManager::sharedManager().removeMessageListener(
            social, QStringList{QStringLiteral("MSG_SOCIAL_LOG_IN")});
        BrowserSignIn::shared().end();
        AppTest::TearDown();
    }

    // What the desktop does with an "auth" link: the application's handler, with the hooks the
    // application gives it.
    void openLink(const QString &link)
    {
        URLSchemeHandler::Hooks hooks;
        hooks.handleMessage
            = [](const QVMessagePtr &m) { QVMessageManager::sharedManager().sendMessage(m); };
        // Both hooks end in sendMessage(), so the probe sees a message whichever of them the
        // handler uses.
        hooks.post = hooks.handleMessage;
        // Tells the handler that no token is stored, whatever DataHelper holds.
        hooks.hasStoredToken = [] { return false; };
        // These three hooks ask the port under test, so accepting a link depends on the real
        // pending state and not on a value set by the test.
        hooks.isBrowserSignInPending = [this] { return account->isBrowserSignInPending(); };
        hooks.endBrowserSignIn = [this] { account->endBrowserSignIn(); };
        hooks.handleAuthLink = [this](const QUrl &url) { return account->handleAuthLink(url); };
        URLSchemeHandler::handle(link, hooks);
    }

    static QString linkWithState(const QString &link, const QString &state)
    {
        QUrl url(link);
        QUrlQuery query(url);
        query.removeAllQueryItems(QStringLiteral("state"));
        query.addQueryItem(QStringLiteral("state"), state);
        url.setQuery(query);
        return url.toString(QUrl::FullyEncoded);
    }

    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<AccountPort> account;
    std::shared_ptr<BusProbe> social;
};

TEST_F(AccountWiringTest, AuthLinkSignsInOnlyForThePendingSignInThisProgramStarted)
{
    const QUrl page
        = BrowserSignIn::shared().begin(QStringLiteral("/auth/google"), QStringLiteral("google"));
    const QString link = qvstandin::AccountStandin::followSignInPage(page);
    ASSERT_TRUE(link.startsWith(QLatin1String("quorvella://auth?"))) << link.toStdString();
    EXPECT_TRUE(account->isBrowserSignInPending());

    // A link whose state this program never gave out changes nothing, and the sign-in waits on.
    openLink(linkWithState(link, QStringLiteral("forged-state")));
    // There is no condition to wait for when nothing should happen, so the event loop runs for a
    // fixed time in which a late message would still be counted.
    qvtest::spin(200);
    EXPECT_EQ(social->count(QStringLiteral("MSG_SOCIAL_LOG_IN")), 0);
    EXPECT_TRUE(account->isBrowserSignInPending());

    // The real answer signs in once and ends the pending sign-in.
    openLink(link);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return social->count(QStringLiteral("MSG_SOCIAL_LOG_IN")) == 1; }));
    const QVariantMap data = social->all().first()->data().toMap();
    EXPECT_EQ(data.value(QStringLiteral("type")).toString(), "google");
    EXPECT_FALSE(data.value(QStringLiteral("id_token")).toString().isEmpty());
    EXPECT_FALSE(account->isBrowserSignInPending());

    // Replayed afterwards (no sign-in pending), the same link is ignored and logged.
    openLink(link);
    qvtest::spin(200);
    // The probe's count runs on through the test, so 1 here is the earlier sign-in and the replay
    // added nothing.
    EXPECT_EQ(social->count(QStringLiteral("MSG_SOCIAL_LOG_IN")), 1);
    EXPECT_TRUE(logContains(QStringLiteral("no sign-in of this program is waiting")));
}

TEST_F(AccountWiringTest, SignInViewExchangesTheBrowserAnswerForAnAccessToken)
{
    // Declared before the view, whose callback holds a reference to it, so it is destroyed after
    // the view.
    QString received;
    std::unique_ptr<QWidget> view(
        account->makeSignInView([&](const QString &token) { received = token; }));
    ASSERT_NE(qobject_cast<AuthenticationController *>(view.get()), nullptr);

    const QUrl page
        = BrowserSignIn::shared().begin(QStringLiteral("/auth/google"), QStringLiteral("google"));
    openLink(qvstandin::AccountStandin::followSignInPage(page));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return social->count(QStringLiteral("MSG_SOCIAL_LOG_IN")) == 1; }));
    // The message's data goes back to the port together with the view. The exchange runs from
    // there, and the token comes out through the callback given to makeSignInView().
    account->signinThirdParty(view.get(), social->all().first()->data().toMap());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !received.isEmpty(); }, 10000));
    EXPECT_TRUE(received.startsWith(QLatin1String("standin-access-"))) << received.toStdString();
    // The prefix alone shows only the token's form; the server recognising it shows that it can be
    // used.
    EXPECT_TRUE(server.isTokenValid(received));
}

TEST_F(AccountWiringTest, FetchReadsTheUserRecordAndTellsNetworkFailuresApart)
{
    const QString token = QStringLiteral("wired-token");
    server.addToken(token);
    accounts->addAccount(token);
    DataHelper::setAccessToken(token);

    // Guards result between the fetch callback and the polling below, whichever thread the
    // callback runs on.
    std::mutex mutex;
    std::optional<UserRecordResult> result;
    // Clears the last result first; without that, a second call would return at once with the
    // answer of the first. It returns false if no answer comes in time.
    const auto fetch = [&] {
        {
            std::lock_guard lock(mutex);
            result.reset();
        }
        account->fetch([&](const UserRecordResult &r) {
            std::lock_guard lock(mutex);
            result = r;
        });
        return qvtest::waitUntil([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        });
    };

    ASSERT_TRUE(fetch());
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->email, accounts->record(token).value(QStringLiteral("email")).toString());
    EXPECT_EQ(UserInfoController::shared().email(), result->email);

    server.fail(
        qvstandin::Failure::dropConnection(QStringLiteral("/api/v3/user/details")).repeat(-1));
    ASSERT_TRUE(fetch());
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->hasError);
    EXPECT_TRUE(result->isNetworkError) << result->errorDescription.toStdString();

    // Sent on to another origin (the foreign host on another port of 127.0.0.1), the fetch
    // carries the token nowhere and counts as the service not reached, so the start keeps the
    // sign-in and tries again instead of signing the user out.
    qvstandin::StandinServer foreign;
    ASSERT_TRUE(foreign.start());
    // Takes away the dropped connection set for the same path, so the next fetch meets the
    // redirect instead.
    server.clearFailures();
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/user/details"), 302, {},
                                           {{"Location", foreign.origin().toUtf8() + "/steal"}})
                    .repeat(-1));
    ASSERT_TRUE(fetch());
    EXPECT_TRUE(result->hasError);
    EXPECT_TRUE(result->isNetworkError) << result->errorDescription.toStdString();
    // A dropped connection sets the same two flags, so the foreign origin in the text is what
    // shows that the redirect caused this failure.
    EXPECT_TRUE(result->errorDescription.contains(foreign.origin()))
        << result->errorDescription.toStdString();
    // The foreign server got no request at all, so the token cannot have reached it.
    EXPECT_TRUE(foreign.requests().isEmpty());

    // Sign-out forgets the record; a user without a record is not asked to verify an address.
    account->reset();
    EXPECT_EQ(UserInfoController::shared().email(), QString());
    EXPECT_TRUE(account->isEmailValidated());
}

} // namespace
