// The browser sign-in's callback link: accepted only for a sign-in this program started, once,
// with no state (as the service sends it) or the pending one's, and decoded strictly.
#include "account/browsersignin.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// Collects the bus's messages for the tests. Delivery and reading may happen on different threads,
// so each access to the list takes the mutex.
class BusLog : public QVMessageListener
{
public:
    BusLog()
    {
        setListenTo({QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("MSG_SHOW_WINDOW"),
                     QStringLiteral("MSG_SOCIAL_LOG_IN"), QStringLiteral("MSG_SHOW_NOTIFICATION")});
    }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        messages.append(m);
    }
    // Returns a copy in order of arrival, so the caller can go through it without holding the
    // lock.
    QList<QVMessagePtr> named(const QString &name)
    {
        std::lock_guard lock(mutex);
        QList<QVMessagePtr> out;
        for (const auto &m : messages)
            if (m->name() == name)
                out.append(m);
        return out;
    }
    int total()
    {
        std::lock_guard lock(mutex);
        return int(messages.size());
    }
    std::mutex mutex;
    QList<QVMessagePtr> messages;
};

QString base64(const QByteArray &json)
{
    return QString::fromLatin1(json.toBase64());
}

QUrl callback(const QString &token, const QString &state)
{
    QUrlQuery q;
    if (!token.isNull())
        q.addQueryItem(QStringLiteral("token"), token);
    if (!state.isNull())
        q.addQueryItem(QStringLiteral("state"), state);
    QUrl url(QStringLiteral("quorvella://auth"));
    url.setQuery(q);
    return url;
}

// Gives an empty text when the page has no such item.
QString stateOf(const QUrl &page)
{
    return QUrlQuery(page).queryItemValue(QStringLiteral("state"));
}

class SignInCallbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("QUORVELLA_SITE_ORIGIN", "https://site.example.invalid");
        qv::DispatchClock::useManualClock();
        // The sign-in object is shared by all tests of the process, so one left pending by an
        // earlier test must be ended first.
        BrowserSignIn::shared().end();
        bus = std::make_shared<BusLog>();
        QVMessageManager::sharedManager().addMessageListener(bus);
    }
    void TearDown() override
    {
        // The names are the same four that BusLog listens to; a name added there belongs here too.
        QVMessageManager::sharedManager().removeMessageListener(
            bus,
            {QStringLiteral("MSG_SHOW_CONTROL"), QStringLiteral("MSG_SHOW_WINDOW"),
             QStringLiteral("MSG_SOCIAL_LOG_IN"), QStringLiteral("MSG_SHOW_NOTIFICATION")});
        qv::DispatchClock::useRealClock();
        // The access token is program-wide, and the last test sets one.
        DataHelper::setAccessToken(std::nullopt);
    }
    std::shared_ptr<BusLog> bus;
    // A well-formed token: the base64 text of a JSON object with the provider's type and its
    // values.
    const QString token = base64(R"({"id_token":"i","type":"google","code":"c"})");
};

} // namespace

TEST_F(SignInCallbackTest, PagesCarryANewState)
{
    const QUrl google = BrowserSignIn::shared().begin(QStringLiteral("/auth/google"));
    // The query is cut off for the comparison because it holds the state, which differs each time.
    EXPECT_EQ(google.toString(QUrl::RemoveQuery),
              QStringLiteral("https://site.example.invalid/auth/google"));
    // This path brings its own query, which must survive when the state is added.
    const QUrl login = BrowserSignIn::shared().begin(QStringLiteral("/login?src=mac"));
    EXPECT_EQ(QUrlQuery(login).queryItemValue(QStringLiteral("src")), QStringLiteral("mac"));
    EXPECT_GE(stateOf(google).size(), 40);
    EXPECT_NE(stateOf(google), stateOf(login));
    EXPECT_TRUE(BrowserSignIn::shared().isPending());
}

TEST_F(SignInCallbackTest, OnlyAPendingSignInIsEndedAndOnlyOnce)
{
    auto &signIn = BrowserSignIn::shared();
    // Nobody asked: ignored, whatever the link holds.
    for (const QString &state : {QString(), QStringLiteral("x")})
        EXPECT_EQ(signIn.acceptCallback(callback(token, state)).outcome,
                  BrowserSignIn::Outcome::notPending);

    // While a sign-in is pending: the service's link (no state) or one with the pending state
    // ends it; a state that is there must be the pending one's.
    struct Case
    {
        const char *what;
        // A function, because the pending state is known only after begin() has run inside the
        // loop.
        std::function<QString(const QString &pending)> state; // a null text: no "state" item
        BrowserSignIn::Outcome outcome;
    };
    const QList<Case> cases{
        {"no state", [](const QString &) { return QString(); }, BrowserSignIn::Outcome::accepted},
        {"the pending state", [](const QString &p) { return p; }, BrowserSignIn::Outcome::accepted},
        {"another state", [](const QString &p) { return p + QLatin1Char('x'); },
         BrowserSignIn::Outcome::stateMismatch},
        {"an empty state", [](const QString &) { return QStringLiteral(""); },
         BrowserSignIn::Outcome::stateMismatch},
    };
    for (const Case &c : cases) {
        // A refused link leaves its sign-in pending, so each case starts by clearing what the one
        // before may have left.
        signIn.end();
        const QString sent = c.state(stateOf(signIn.begin(QStringLiteral("/auth/google"))));
        const auto result = signIn.acceptCallback(callback(token, sent));
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        // A wrong state must not end the sign-in: otherwise a stray link could cancel the one the
        // user is still completing in the browser.
        if (c.outcome != BrowserSignIn::Outcome::accepted) {
            EXPECT_TRUE(signIn.isPending()) << c.what;
            continue;
        }
        EXPECT_EQ(result.data.value(QStringLiteral("id_token")), QStringLiteral("i"));
        EXPECT_EQ(result.data.value(QStringLiteral("code")), QStringLiteral("c"));
        // Used up: the same link cannot sign in twice.
        EXPECT_FALSE(signIn.isPending()) << c.what;
        EXPECT_EQ(signIn.acceptCallback(callback(token, sent)).outcome,
                  BrowserSignIn::Outcome::notPending)
            << c.what;
    }
    // The last case left its sign-in pending, so this result comes from the kind of link and not
    // from a missing sign-in.
    EXPECT_EQ(signIn.acceptCallback(QUrl(QStringLiteral("quorvella://annotate/abc"))).outcome,
              BrowserSignIn::Outcome::notAuthLink);
}

TEST_F(SignInCallbackTest, APendingSignInExpires)
{
    auto &signIn = BrowserSignIn::shared();
    signIn.begin(QStringLiteral("/auth/google"));
    // One second past the lifetime on the manual clock.
    qv::DispatchClock::advance(BrowserSignIn::pendingLifetime + 1);
    EXPECT_FALSE(signIn.isPending());
    // The link carries no state, which would be accepted while pending, so only the expiry can be
    // the reason for the refusal.
    EXPECT_EQ(signIn.acceptCallback(callback(token, QString())).outcome,
              BrowserSignIn::Outcome::notPending);
}

TEST_F(SignInCallbackTest, TokensThatAreNotBase64OfAnObjectAreRefused)
{
    // In order: no base64 at all, valid JSON that is an array, base64 of broken JSON, and no text.
    const QStringList bad{QStringLiteral("not base64!"), base64("[1,2]"), base64("{broken"),
                          QString()};
    for (const auto &value : bad)
        EXPECT_FALSE(BrowserSignIn::decodeToken(value)) << value.toStdString();
    EXPECT_TRUE(BrowserSignIn::decodeToken(base64(R"({"id_token":"i"})")));

    // A refused token from a pending provider sign-in shows its failure notice.
    auto &signIn = BrowserSignIn::shared();
    // The second argument names the provider, and the title of the notice is built from it.
    const QString state
        = stateOf(signIn.begin(QStringLiteral("/auth/apple"), QStringLiteral("apple")));
    // The state is the right one, so only the token, an array instead of an object, can be the
    // reason.
    EXPECT_EQ(signIn.acceptCallback(callback(base64("[]"), state)).outcome,
              BrowserSignIn::Outcome::badToken);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !bus->named(QStringLiteral("MSG_SHOW_NOTIFICATION")).isEmpty(); }));
    EXPECT_EQ(bus->named(QStringLiteral("MSG_SHOW_NOTIFICATION"))
                  .first()
                  ->data()
                  .toMap()
                  .value(QStringLiteral("title")),
              QStringLiteral("Apple Authentication Failed"));
    // The first "token" item counts.
    const QUrl twice(QStringLiteral("quorvella://auth?token=") + token + QStringLiteral("&token=")
                     + base64("[]") + QStringLiteral("&state=") + state);
    // The second token would be refused, so acceptance proves that the first was read. It also
    // shows that the refused token above did not use up the sign-in.
    EXPECT_EQ(signIn.acceptCallback(twice).outcome, BrowserSignIn::Outcome::accepted);
}

TEST_F(SignInCallbackTest, AnAcceptedLinkShowsTheWindowAndPostsTheSignIn)
{
    auto &signIn = BrowserSignIn::shared();
    // No sign-in has been started in this test, so the link must be turned away without a single
    // message.
    EXPECT_FALSE(signIn.handleCallbackURL(callback(token, QStringLiteral("forged"))));
    qvtest::spin(50);
    EXPECT_EQ(bus->total(), 0);

    // An access token that is already set must not keep the link from being handled.
    DataHelper::setAccessToken(QStringLiteral("someone-signed-in"));
    const QString state = stateOf(signIn.begin(QStringLiteral("/auth/google")));
    EXPECT_TRUE(signIn.handleCallbackURL(callback(token, state)));
    // Exactly one message each for the control, the window and the sign-in; a failure notice would
    // make it four.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus->total() == 3; }));
    EXPECT_EQ(bus->named(QStringLiteral("MSG_SHOW_CONTROL")).first()->data(),
              QVariant(QStringLiteral("CONTROL_LOGIN")));
    EXPECT_EQ(bus->named(QStringLiteral("MSG_SHOW_WINDOW")).first()->data(), QVariant(true));
    // The type comes out of the decoded token, not from the path given to begin().
    EXPECT_EQ(bus->named(QStringLiteral("MSG_SOCIAL_LOG_IN"))
                  .first()
                  ->data()
                  .toMap()
                  .value(QStringLiteral("type")),
              QStringLiteral("google"));
}
