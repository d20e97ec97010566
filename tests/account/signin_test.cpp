// The sign-in against the stand-in: the page round trip, the code exchange with the client
// credentials, the token handed on and the record loaded; the exchange's failures.
#include "account/authenticationcontroller.h"
#include "account/browsersignin.h"
#include "accounttest.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "ui/custombutton.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QUrlQuery>

using namespace accounttest;

namespace {

// Plays the browser: loads the page and returns the program's callback link it hands back.
QUrl followPage(const QUrl &page)
{
    std::optional<QByteArray> link;
    std::mutex mutex;
    qv::http::HttpRequest request;
    request.url = page.toString(QUrl::FullyEncoded);
    qv::http::HttpSession::shared().start(
        std::move(request),
        {{nullptr, [&](const qv::http::HttpReply &reply) {
              std::lock_guard lock(mutex);
              link = reply.response
                  ? reply.response->header("x-standin-callback").value_or(QByteArray("none"))
                  : QByteArray("none");
          }}});
    EXPECT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return link.has_value();
    }));
    std::lock_guard lock(mutex);
    return QUrl(QString::fromLatin1(*link));
}

class SignInTest : public AccountTest
{
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        DataHelper::setAccessToken(std::nullopt);
        BrowserSignIn::shared().end();
        view = std::make_unique<AuthenticationController>();
        view->didReceiveSessionCode = [this](const QString &token) {
            receivedTokens.append(token);
            // What the dispatcher does: store the token and load the user record.
            DataHelper::setAccessToken(token);
            UserInfoController::shared().fetch({});
        };
    }

    // Clicks a provider button and finishes the round trip up to MSG_SOCIAL_LOG_IN.
    QVariantMap signInThroughBrowser(CustomButton *button)
    {
        const int before = int(openedURLs().size());
        button->click();
        EXPECT_EQ(openedURLs().size(), before + 1);
        const QUrl callbackLink = followPage(openedURLs().last());
        const int posted = bus->count(QStringLiteral("MSG_SOCIAL_LOG_IN"));
        EXPECT_TRUE(BrowserSignIn::shared().handleCallbackURL(callbackLink));
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return bus->count(QStringLiteral("MSG_SOCIAL_LOG_IN")) == posted + 1; }));
        return bus->data(QStringLiteral("MSG_SOCIAL_LOG_IN")).last().toMap();
    }

    std::unique_ptr<AuthenticationController> view;
    QStringList receivedTokens;
};

} // namespace

TEST_F(SignInTest, BrowserSignInStoresTheTokenAndLoadsTheRecord)
{
    qvtest::spin(20);
    EXPECT_TRUE(view->browserWaitLabel->isHidden());
    const QVariantMap data = signInThroughBrowser(view->googleBtn);
    EXPECT_EQ(data.value(QStringLiteral("type")), QStringLiteral("google"));
    EXPECT_FALSE(data.contains(QStringLiteral("code")));
    // While the browser has the sign-in, the view says it waits for it.
    EXPECT_FALSE(view->browserWaitLabel->isHidden());
    EXPECT_TRUE(view->browserWaitLabel->text().contains(QStringLiteral("browser")));

    // The dispatcher hands the dictionary to the view (MSG_SOCIAL_LOG_IN).
    view->signinThirdParty(data);
    qvtest::spin(20);
    EXPECT_TRUE(view->browserWaitLabel->isHidden());
    EXPECT_EQ(view->state(), AuthenticationController::State::loading);
    EXPECT_EQ(view->bottombarInfoLabel->text(), QStringLiteral("Signing in\u2026"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !receivedTokens.isEmpty(); }, 10000));
    EXPECT_EQ(DataHelper::accessToken(), receivedTokens.first());
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return UserInfoController::shared().name() == QLatin1String("ada lovelace"); },
        10000));
    EXPECT_EQ(UserInfoController::shared().email(), QStringLiteral("ada@standin.invalid"));
    // A notice names the account the sign-in ended in.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const QVariant &notice : bus->data(QStringLiteral("MSG_SHOW_NOTIFICATION")))
            if (notice.toMap().value(QStringLiteral("message"))
                == QVariant(QStringLiteral("Signed in as ada@standin.invalid")))
                return true;
        return false;
    }));

    // Both requests of the exchange, with the client credentials; no "code" when the page gave
    // none.
    const auto authenticate = server.lastRequest(QStringLiteral("/api/v3/oauth/authenticate"));
    ASSERT_TRUE(authenticate);
    EXPECT_EQ(authenticate->formValue(QStringLiteral("client_id")), kClientId);
    EXPECT_FALSE(authenticate->formValue(QStringLiteral("code")));
    const auto exchange = server.lastRequest(QStringLiteral("/api/v3/oauth/access_token"));
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->formValue(QStringLiteral("client_secret")), kClientSecret);
    EXPECT_EQ(exchange->query.queryItemValue(QStringLiteral("grant_type")),
              QStringLiteral("authorization_code"));

    // A fresh installation: the window hides and the tour opens at its permissions.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return bus->count(QStringLiteral("MSG_SHOW_TOUR")) == 1; }));
    EXPECT_EQ(bus->data(QStringLiteral("MSG_SHOW_TOUR")).first(),
              QVariant(QStringLiteral("permissions")));
    EXPECT_TRUE(bus->data(QStringLiteral("MSG_SHOW_WINDOW")).contains(QVariant(false)));
    EXPECT_FALSE(DataHelper::isFirstLaunch());

    // The secret never reaches the log.
    EXPECT_FALSE(logText().contains(kClientSecret));

    // A second sign-in (Apple, with its user code) does not open the tour again.
    auto second = std::make_unique<AuthenticationController>();
    second->didReceiveSessionCode = view->didReceiveSessionCode;
    const QVariantMap apple = signInThroughBrowser(second->appleBtn);
    EXPECT_EQ(apple.value(QStringLiteral("code")), QStringLiteral("apple-user-code"));
    second->signinThirdParty(apple);
    ASSERT_TRUE(qvtest::waitUntil([&] { return receivedTokens.size() == 2; }, 10000));
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/oauth/authenticate"))
                  ->formValue(QStringLiteral("code")),
              QStringLiteral("apple-user-code"));
    qvtest::spin(100);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_SHOW_TOUR")), 1);
}

TEST_F(SignInTest, ExchangeFailuresReturnToTheButtonsWithAMessage)
{
    struct Case
    {
        QString path;
        int status;
        QByteArray body;
        QString shown;
    };
    const QList<Case> cases{
        // The service's own words are for the log, never the panel.
        {QStringLiteral("/api/v3/oauth/authenticate"), 400,
         R"({"errors":[{"message":"id_token, type and client_id are required"}]})",
         QStringLiteral("Login failed, please try again")},
        {QStringLiteral("/api/v3/oauth/authenticate"), 500, "oops",
         QStringLiteral("Login failed, please try again")},
        {QStringLiteral("/api/v3/oauth/authenticate"), 400, R"({"errors":[]})",
         QStringLiteral("Login failed, please try again")},
        // An answer without a code (or, below, without a token) no longer leaves the view
        // waiting for ever.
        {QStringLiteral("/api/v3/oauth/authenticate"), 200, R"({"data":{}})",
         QStringLiteral("Login failed, please try again")},
        {QStringLiteral("/api/v3/oauth/access_token"), 500, "",
         QStringLiteral("Something went wrong with Signin, please try again")},
        {QStringLiteral("/api/v3/oauth/access_token"), 401,
         R"({"errors":[{"message":"Invalid client credentials"}]})",
         QStringLiteral("Something went wrong with Signin, please try again")},
        {QStringLiteral("/api/v3/oauth/access_token"), 200, R"({"data":{"code":"x"}})",
         QStringLiteral("Login failed, please try again")},
    };
    for (const auto &c : cases) {
        auto signIn = std::make_unique<AuthenticationController>();
        signIn->didReceiveSessionCode = [this](const QString &t) { receivedTokens.append(t); };
        const QVariantMap data = signInThroughBrowser(signIn->googleBtn);
        server.fail(qvstandin::Failure::answer(c.path, c.status, c.body));
        signIn->signinThirdParty(data);
        EXPECT_TRUE(qvtest::waitUntil([&] { return !signIn->errorContainer->isHidden(); }, 10000))
            << c.path.toStdString() << " " << c.status;
        qvtest::spin(30);
        EXPECT_EQ(signIn->errorLabel->text(), c.shown) << c.body.constData();
        const auto sent = QJsonDocument::fromJson(c.body)[QStringLiteral("errors")][0];
        if (sent.isObject()) {
            EXPECT_TRUE(logText().contains(sent[QStringLiteral("message")].toString()));
        }
        EXPECT_EQ(signIn->state(), AuthenticationController::State::signin);
        EXPECT_TRUE(signIn->loadingOverlay->isHidden());
        server.clearFailures();
    }
    EXPECT_TRUE(receivedTokens.isEmpty());

    // A dictionary without the identity token is refused at once.
    view->signinThirdParty({{QStringLiteral("type"), QStringLiteral("google")}});
    qvtest::spin(30);
    EXPECT_EQ(view->state(), AuthenticationController::State::signin);
    EXPECT_EQ(view->errorLabel->text(), QStringLiteral("Login failed, please try again"));
}

TEST_F(SignInTest, ALinkNobodyAskedForSignsNobodyIn)
{
    // Someone else's sign-in link, opened while this program started none.
    const QUrl foreign = followPage(QUrl(server.origin() + QStringLiteral("/auth/google")));
    EXPECT_FALSE(BrowserSignIn::shared().handleCallbackURL(foreign));
    // ... and while one is pending, but with a state this program did not give out.
    view->googleBtn->click();
    const QUrl mine = followPage(openedURLs().last());
    QUrl forged = foreign;
    QUrlQuery query(forged);
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("someone-elses"));
    forged.setQuery(query);
    EXPECT_FALSE(BrowserSignIn::shared().handleCallbackURL(forged));
    qvtest::spin(100);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_SOCIAL_LOG_IN")), 0);
    EXPECT_TRUE(logText().contains(QStringLiteral("ignored a sign-in callback")));
    // The service's own link, which carries no state, ends the pending sign-in, once.
    EXPECT_TRUE(BrowserSignIn::shared().handleCallbackURL(mine));
    EXPECT_FALSE(BrowserSignIn::shared().handleCallbackURL(mine));
}

// A sign-in the browser never hands back expires: eleven minutes on, the view no longer says it
// waits for the browser but that the sign-in expired, and a hand-back then signs nobody in.
TEST_F(SignInTest, ASignInTheBrowserNeverHandsBackSaysItExpired)
{
    qv::DispatchClock::useManualClock();
    struct RealClockAgain
    {
        ~RealClockAgain() { qv::DispatchClock::useRealClock(); }
    } realClockAgain;
    view->googleBtn->click();
    const QUrl late = followPage(openedURLs().last());
    qvtest::spin(20);
    ASSERT_FALSE(view->browserWaitLabel->isHidden());
    qv::DispatchClock::advance(9 * 60);
    qvtest::spin(50);
    EXPECT_FALSE(view->browserWaitLabel->isHidden()) << "still within the sign-in's lifetime";
    qv::DispatchClock::advance(2 * 60);
    EXPECT_TRUE(qvtest::waitUntil([&] { return view->browserWaitLabel->isHidden(); }))
        << view->browserWaitLabel->text().toStdString();
    EXPECT_FALSE(view->errorContainer->isHidden());
    EXPECT_EQ(view->errorLabel->text(), AuthenticationController::expiredText);
    EXPECT_EQ(view->state(), AuthenticationController::State::signin);
    EXPECT_FALSE(BrowserSignIn::shared().handleCallbackURL(late));
    qvtest::spin(50);
    EXPECT_EQ(bus->count(QStringLiteral("MSG_SOCIAL_LOG_IN")), 0);
}

TEST_F(SignInTest, ABuildWithoutAClientIdSaysSoInTheUsersWords)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.removeObject(QStringLiteral("oauth.clientid"));
    defaults.removeObject(QStringLiteral("oauth.clientsecret"));
    const QString shown = QStringLiteral("This copy of Quorvella is not set up to sign in to ")
        + QUrl(server.origin()).host();

    // No browser round trip that cannot finish.
    const auto opened = openedURLs().size();
    view->googleBtn->click();
    qvtest::spin(30);
    EXPECT_EQ(openedURLs().size(), opened);
    EXPECT_FALSE(view->errorContainer->isHidden());
    EXPECT_EQ(view->errorLabel->text(), shown);

    // A link that arrives all the same asks the service nothing.
    view->signinThirdParty({{QStringLiteral("id_token"), QStringLiteral("standin-id-1")},
                            {QStringLiteral("type"), QStringLiteral("google")}});
    qvtest::spin(100);
    EXPECT_EQ(view->errorLabel->text(), shown);
    EXPECT_EQ(view->state(), AuthenticationController::State::signin);
    EXPECT_FALSE(server.lastRequest(QStringLiteral("/api/v3/oauth/authenticate")));
}
