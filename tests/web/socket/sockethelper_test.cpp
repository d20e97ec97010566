#include "core/accesstokenstore.h"
#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/networkpathmonitor.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/sleepwakemonitor.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "web/socket/qvsockethelper.h"

#include <QRegularExpression>

#include <atomic>
#include <mutex>

using qvstandin::RealtimeAuthMode;
using qvstandin::RealtimeStandin;
using Status = qv::NetworkPathMonitor::Status;
using State = QVSocketHelper::State;

namespace {

// Keeps the token in memory, so no keyring is needed.
class MemoryTokenStore : public AccessTokenSecureStorage
{
public:
    // Emptiness stands for absence here: a store that was never written, one that was cleared and
    // one that was given an empty string all read back as not found.
    AccessTokenReadOutcome read() override
    {
        std::lock_guard lock(m_mutex);
        return m_token.isEmpty() ? AccessTokenReadOutcome::notFound()
                                 : AccessTokenReadOutcome::found(m_token);
    }
    int save(const QString &token) override
    {
        std::lock_guard lock(m_mutex);
        m_token = token;
        return 0;
    }
    // Returns 0 whether or not a token was held, so removing twice looks the same as removing
    // once.
    int remove() override
    {
        std::lock_guard lock(m_mutex);
        m_token.clear();
        return 0;
    }

private:
    std::mutex m_mutex;
    QString m_token;
};

// The smallest entry that the update filter can judge: the state decides whether it is kept, and
// the code tells the entries apart in the results.
QVariantMap item(const QString &code, const QString &state)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("state"), state}};
}

class SocketHelperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standin.start());
        // The store has to be swapped before the token is set, otherwise the token would go to
        // whatever storage was in place. Each test gets a fresh store, so a token changed by one
        // test does not carry over to the next.
        DataHelper::setAccessTokenSecureStorage(std::make_shared<MemoryTokenStore>());
        DataHelper::setAccessToken(QStringLiteral("tok-1"));
        DataHelper::setWorkspaceId(QStringLiteral("ws-1"));
    }

    void TearDown() override
    {
        // The helper is destroyed here and not left to member destruction, because the mutex and
        // the lists are declared after it and would be destroyed first, while its callbacks could
        // still use them. The real clock comes back once the helper is gone.
        helper.reset();
        qv::DispatchClock::useRealClock();
    }

    // delay: the reconnect delay for a ceiling (0 by default, so reconnects come at once).
    // url: none for the stand-in, empty for the site origin's real-time host.
    void make(
        std::function<double(double)> delay = [](double) { return 0.0; },
        const std::optional<QString> &url = std::nullopt)
    {
        QVSocketHelper::Options options;
        options.socketURL = url ? *url : standin.origin();
        options.pathMonitor = path;
        options.randomDelay = std::move(delay);
        // Sleep and wake are then driven by the notifications that a test posts itself, so the
        // machine's own sleep does not disturb a run.
        options.watchSystemSleep = false;
        helper = std::make_unique<QVSocketHelper>(options);
        helper->state(); // waits until the helper has set itself up
        // Records each answer and, on success, joins the room from inside the callback, as the
        // account does. The mutex is held during that join and is not recursive, so
        // joinFolderWithCode() must not run another fixture callback before it returns.
        helper->setAuthenticated([this](bool ok) {
            std::lock_guard lock(mutex);
            auths.append(ok);
            if (ok && !room.isEmpty())
                helper->joinFolderWithCode(room);
        });
        helper->setItemsUpdated([this](const QVariantList &items) {
            std::lock_guard lock(mutex);
            // The flag sticks: one delivery on another queue leaves it true, however many correct
            // ones follow, so a test can check it once at the end.
            offQueue = offQueue || qv::DispatchQueue::current() != &helper->socketQueue();
            // Wrapping the list in a QVariant makes each call one entry. Appending the bare list
            // would splice its elements in, and the number of calls could no longer be counted.
            itemCalls.append(QVariant(items));
        });
        // Builds one recorder for each of the three dictionary callbacks. They share a list and
        // put their name before the id, as in "user=u2", so a single comparison shows which
        // callback ran, with what, and in which order.
        auto dictionary = [this](const QString &name) {
            return [this, name](const QVariantMap &value) {
                std::lock_guard lock(mutex);
                offQueue = offQueue || qv::DispatchQueue::current() != &helper->socketQueue();
                dictionaryCalls.append(name + QLatin1Char('=')
                                       + value.value(QStringLiteral("id")).toString());
            };
        };
        helper->setUserUpdate(dictionary(QStringLiteral("user")));
        helper->setReceivedNotification(dictionary(QStringLiteral("notification")));
        helper->setPreviewUpdate(dictionary(QStringLiteral("preview")));
    }

    // Polls the helper's state; on the manual clock, runs what is due now.
    bool waitFor(const std::function<bool(const State &)> &predicate, int timeoutMs = 8000)
    {
        return qvtest::waitUntil(
            [&] {
                // Nothing else moves the manual clock while a test polls, so without this a
                // reconnect with a delay of 0 would stay scheduled until the timeout.
                if (qv::DispatchClock::isManual())
                    qv::DispatchClock::advance(0);
                return predicate(helper->state());
            },
            timeoutMs);
    }

    bool waitAuthenticated()
    {
        return waitFor([this](const State &s) {
            return s.isAuthenticated && s.socketConnected
                && standin.authenticatedConnections() == 1;
        });
    }

    // Waits for the manual clock's reconnect to be scheduled and returns its ceiling.
    double nextCeiling(int afterConnection)
    {
        // The connection number keeps a schedule left from an earlier try from being taken for the
        // new one: nextCeiling(2) waits until connection 2 has been made and has failed. It is
        // EXPECT and not ASSERT because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(waitFor([&](const State &s) {
            return s.reconnectScheduled && !s.hasConnection
                && s.lastConnectionId >= afterConnection;
        }));
        return helper->state().lastReconnectCeiling;
    }

    QList<bool> authAnswers()
    {
        // The list is copied under the lock, so the caller can compare it while further answers
        // come in.
        std::lock_guard lock(mutex);
        return auths;
    }

    int itemCallCount()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(itemCalls.size());
    }

    RealtimeStandin standin;
    std::shared_ptr<qv::ManualNetworkPathMonitor> path
        = std::make_shared<qv::ManualNetworkPathMonitor>();
    std::unique_ptr<QVSocketHelper> helper;
    std::mutex mutex;
    QList<bool> auths;
    QVariantList itemCalls;
    QStringList dictionaryCalls;
    bool offQueue = false;
    QString room;
};

// ---- Connection, headers, credentials --------------------------------------------------------

TEST(SocketHelperParts, AddressKeyAndHeaders)
{
    EXPECT_EQ(QVSocketHelper::realtimeURL(QStringLiteral("https://quorvella.example")),
              QStringLiteral("https://realtime.quorvella.example"));
    // The key joins token and workspace with a bar that stays when one part is absent. "t|" and
    // "|w" therefore remain different keys, and a change of either part gives a new key.
    EXPECT_EQ(QVSocketHelper::credentialKey(QStringLiteral("t"), std::nullopt),
              QStringLiteral("t|"));
    EXPECT_EQ(QVSocketHelper::credentialKey(std::nullopt, QStringLiteral("w")),
              QStringLiteral("|w"));

    const QString tag = QVSocketHelper::realtimeTag();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(tag).hasMatch());
    EXPECT_EQ(QVSocketHelper::realtimeTag(), tag);

    // An empty token or workspace leaves its header out altogether instead of sending it blank, so
    // just the user agent remains. The checks go by index, so the order user agent, token,
    // workspace is part of what is tested. The token is sent bare, with no scheme word before it.
    auto headers = QVSocketHelper::makeHeaders(QStringLiteral(""), QStringLiteral(""));
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0].first, QByteArray("user-agent"));
    EXPECT_TRUE(headers[0].second.startsWith("Quorvella/"));
    EXPECT_TRUE(headers[0].second.contains(" (Enterprise) "));
    EXPECT_TRUE(headers[0].second.endsWith(QByteArray(" rt/" + tag.toLatin1())));
    headers = QVSocketHelper::makeHeaders(QStringLiteral("abc"), QStringLiteral("w9"));
    ASSERT_EQ(headers.size(), 3);
    EXPECT_EQ(headers[1], qMakePair(QByteArray("authorization"), QByteArray("abc")));
    EXPECT_EQ(headers[2], qMakePair(QByteArray("x-workspace"), QByteArray("w9")));
}

TEST(SocketHelperParts, BackoffCeilings)
{
    QList<double> narrow, wide, patient;
    for (int attempt = 0; attempt <= 10; ++attempt) {
        narrow.append(QVSocketHelper::backoffCeiling(attempt, false, 0));
        wide.append(QVSocketHelper::backoffCeiling(attempt, true, 0));
        patient.append(QVSocketHelper::backoffCeiling(attempt, false, 5));
    }
    // The expected values follow base times 2 to the power of the attempt, cut off at a cap. The
    // base is 2, or 10 when wide; the cap is 60, or 300 after five unavailable answers. Attempt 5
    // gives 2 * 32 = 64, which is cut to 60 in the first row and stays 64 in the last. Attempt 3
    // on the wide base gives 80, cut to 60.
    EXPECT_EQ(narrow, (QList<double>{2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60}));
    EXPECT_EQ(wide, (QList<double>{10, 20, 40, 60, 60, 60, 60, 60, 60, 60, 60}));
    EXPECT_EQ(patient, (QList<double>{2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 300}));
}

TEST_F(SocketHelperTest, ConnectsOnceAndSendsTheCredentialsInTheUpgrade)
{
    make();
    helper->connect();
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    // Leaves time for a second connection to show up, in case the repeated connect() had started
    // one.
    qvtest::spin(100);
    EXPECT_EQ(helper->state().lastConnectionId, 1);
    EXPECT_EQ(standin.totalConnections(), 1);
    EXPECT_EQ(authAnswers(), QList<bool>{true});

    auto handshake = standin.handshakes().value(0);
    EXPECT_EQ(handshake.path, QStringLiteral("/socket.io/?EIO=4&transport=websocket"));
    EXPECT_EQ(handshake.authorization, QByteArray("tok-1"));
    EXPECT_EQ(handshake.workspace, QByteArray("ws-1"));
    EXPECT_TRUE(handshake.userAgent.endsWith(
        QByteArray(" rt/" + QVSocketHelper::realtimeTag().toLatin1())));

    // Switching workspace: the caller reconnects, the new workspace goes along.
    DataHelper::setWorkspaceId(std::nullopt);
    helper->reconnect();
    // The connection number matters here: isAuthenticated alone could still be true for connection
    // 1, and the second handshake would then be read too early.
    ASSERT_TRUE(waitFor([](const State &s) { return s.isAuthenticated && s.connectionId == 2; }));
    handshake = standin.handshakes().value(1);
    EXPECT_EQ(handshake.authorization, QByteArray("tok-1"));
    EXPECT_TRUE(handshake.workspace.isEmpty());
}

TEST_F(SocketHelperTest, NothingConnectsWithoutATokenOrWithoutTransportSecurity)
{
    DataHelper::setAccessToken(std::nullopt);
    make();
    helper->connect();
    helper->sendSocketEvent(QStringLiteral("e"), {1});
    State s = helper->state();
    // A connect() without a token leaves no wish to connect behind, and it is not taken for a
    // requested disconnect either. The event is not held, so it can't go out later under another
    // account's token.
    EXPECT_FALSE(s.wantsConnection);
    EXPECT_FALSE(s.offlineRequested);
    EXPECT_FALSE(s.hasConnection);
    EXPECT_EQ(s.pendingEvents, 0);

    // A plain-text address off this machine never gets the token.
    helper.reset();
    DataHelper::setAccessToken(QStringLiteral("tok-1"));
    make([](double) { return 0.0; }, QStringLiteral("http://realtime.quorvella.invalid"));
    helper->connect();
    s = helper->state();
    EXPECT_FALSE(s.wantsConnection);
    EXPECT_FALSE(s.hasConnection);
    // The number stays 0, so the address was turned down before any attempt was made, not after a
    // failed one. The host ends in the reserved "invalid" domain, which does not resolve.
    EXPECT_EQ(s.lastConnectionId, 0);
    EXPECT_EQ(standin.totalConnections(), 0);
}

TEST_F(SocketHelperTest, FollowsTheSiteOriginToTheWebStandIn)
{
    // The stand-in web service serves the socket on its own port; a plain loopback origin has
    // no "https://" to prefix, so the socket goes to that same port.
    qvstandin::StandinServer web;
    ASSERT_TRUE(web.start());
    web.addToken(QStringLiteral("tok-1"));
    RealtimeStandin attached;
    attached.attach(web);
    // Set before make(), because the empty URL passed there has the helper work out its address
    // from the site origin.
    qputenv("QUORVELLA_SITE_ORIGIN", web.origin().toUtf8());
    make([](double) { return 0.0; }, QString());
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.isAuthenticated; }));
    // On a starved machine a try may time out and be made again: each one goes to the web
    // stand-in's port with the token, none to the other stand-in, and one connection stays.
    const QList<qvstandin::RealtimeHandshake> handshakes = attached.handshakes();
    ASSERT_FALSE(handshakes.isEmpty());
    for (const qvstandin::RealtimeHandshake &handshake : handshakes) {
        EXPECT_EQ(handshake.path, QStringLiteral("/socket.io/?EIO=4&transport=websocket"));
        EXPECT_EQ(handshake.authorization, QByteArray("tok-1"));
    }
    // At least, not equal: the handshakes were copied a moment earlier, and a further try may have
    // been counted since.
    EXPECT_GE(web.requestCount(QStringLiteral("/socket.io/")), handshakes.size());
    EXPECT_EQ(standin.totalConnections(), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return attached.openConnections() == 1; }));

    // A token the service does not know is refused.
    web.revokeToken(QStringLiteral("tok-1"));
    helper->reconnect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.hasRejectedCredential; }));
    // The two local servers are destroyed when the test body ends, before TearDown() runs, so the
    // helper has to go first, here.
    helper.reset();
    qunsetenv("QUORVELLA_SITE_ORIGIN");
}

// The socket's upgrade, which carries the token, never follows the service's redirect to another
// origin (the foreign host on another port of 127.0.0.1): the connection fails there and then,
// and the foreign host hears nothing, however often the helper tries again.
TEST_F(SocketHelperTest, TheUpgradeIsNeverSentOnToAnotherOrigin)
{
    qvstandin::StandinServer web;
    ASSERT_TRUE(web.start());
    qvstandin::StandinServer foreign;
    ASSERT_TRUE(foreign.start());
    // The redirect is set to repeat, because the test waits for a second try and that one has to
    // meet the same answer.
    web.fail(qvstandin::Failure::answer(
                 QStringLiteral("/socket.io/*"), 302, {},
                 {{"Location",
                   (foreign.origin() + QStringLiteral("/socket.io/?EIO=4&transport=websocket"))
                       .toUtf8()}})
                 .repeat(-1));
    make([](double) { return 0.0; }, web.origin());
    helper->connect();
    // A second request shows that the helper took the redirect as a failure and started over at
    // the original address. The pause after it gives a redirect that was followed time to reach
    // the foreign host.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return web.requestCount(QStringLiteral("/socket.io/")) >= 2; }, 8000));
    qvtest::spin(200);
    EXPECT_FALSE(helper->state().isAuthenticated);
    EXPECT_TRUE(foreign.requests().isEmpty());
    helper.reset();
}

// ---- Incoming events ---------------------------------------------------------------------------

TEST(SocketHelperParts, FilterKeepsOnlyWhatTheListShows)
{
    // Two updates that differ only in the type of their change: the one for a transcription is
    // dropped, the rename is kept. The filter therefore has to look inside "change" and can't go
    // by the state alone.
    const QVariantMap transcription{
        {QStringLiteral("state"), QStringLiteral("updated")},
        {QStringLiteral("change"),
         QVariantMap{{QStringLiteral("type"), QStringLiteral("transcription")}}}};
    const QVariantMap renamed{{QStringLiteral("state"), QStringLiteral("updated")},
                              {QStringLiteral("change"),
                               QVariantMap{{QStringLiteral("type"), QStringLiteral("rename")}}}};
    // The next four are shapes the filter has no reason to drop: an update without a change, an
    // empty state, a state that is a number, and no state at all. They must come through unaltered
    // and in order.
    const QVariantMap updatedBare{{QStringLiteral("state"), QStringLiteral("updated")}};
    const QVariantMap emptyState{{QStringLiteral("state"), QString()}};
    const QVariantMap numberState{{QStringLiteral("state"), 3}};
    const QVariantMap noState{{QStringLiteral("code"), QStringLiteral("x")}};

    struct Case
    {
        const char *name;
        QVariant input;
        // No value means that nothing is left to report, which is not the same as an empty list: a
        // list with just a pending item gives no value, and so do an empty list and a bare string.
        std::optional<QVariantList> expected;
    };
    // An entry that is not a dictionary passes as it is, so the cancelled item goes and the number
    // 7 beside it stays. A single dictionary comes back as a list of one.
    const Case cases[] = {
        {"mixed list",
         QVariantList{item(QStringLiteral("a"), QStringLiteral("uploading")),
                      item(QStringLiteral("b"), QStringLiteral("ready")), transcription},
         QVariantList{item(QStringLiteral("b"), QStringLiteral("ready"))}},
        {"only pending", QVariantList{item(QStringLiteral("a"), QStringLiteral("pending"))},
         std::nullopt},
        {"cancelled dropped",
         QVariantList{item(QStringLiteral("a"), QStringLiteral("cancelled")), 7}, QVariantList{7}},
        {"kept shapes", QVariantList{renamed, updatedBare, emptyState, numberState, noState},
         QVariantList{renamed, updatedBare, emptyState, numberState, noState}},
        {"single dictionary", item(QStringLiteral("b"), QStringLiteral("ready")),
         QVariantList{item(QStringLiteral("b"), QStringLiteral("ready"))}},
        {"empty list", QVariantList{}, std::nullopt},
        {"not a list", QStringLiteral("text"), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QVSocketHelper::filterUpdatedItems(c.input), c.expected);
    }
}

TEST_F(SocketHelperTest, ServerEventsReachTheCallbacksFilteredAndOnTheSocketQueue)
{
    make();
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());

    const QVariantMap transcription{
        {QStringLiteral("state"), QStringLiteral("updated")},
        {QStringLiteral("change"),
         QVariantMap{{QStringLiteral("type"), QStringLiteral("transcription")}}}};
    // The outer braces are the event's arguments and the inner list is the first of them. Of the
    // three entries just "b" may reach the callback.
    standin.push(QStringLiteral("items_updated"),
                 {QVariant(QVariantList{item(QStringLiteral("a"), QStringLiteral("uploading")),
                                        item(QStringLiteral("b"), QStringLiteral("ready")),
                                        transcription})});
    // Ignored: only noise; a dictionary where a list belongs; a list and a non-list.
    standin.push(QStringLiteral("items_updated"),
                 {QVariant(QVariantList{item(QStringLiteral("c"), QStringLiteral("pending"))})});
    // The filter itself accepts a single dictionary, but the event handler does not: what comes
    // over the socket has to be a list, so "d" is not reported.
    standin.push(QStringLiteral("items_updated"),
                 {item(QStringLiteral("d"), QStringLiteral("ready"))});
    // The first argument alone would be valid. The extra 5 makes the handler ignore the whole
    // event, as the extra "x" does for user "u1" below.
    standin.push(QStringLiteral("items_updated"),
                 {QVariant(QVariantList{item(QStringLiteral("e"), QStringLiteral("ready"))}), 5});
    standin.push(QStringLiteral("notification"), {QStringLiteral("not a dictionary")});
    standin.push(QStringLiteral("user_update"),
                 {QVariantMap{{QStringLiteral("id"), QStringLiteral("u1")}}, QStringLiteral("x")});
    standin.push(QStringLiteral("user_update"),
                 {QVariantMap{{QStringLiteral("id"), QStringLiteral("u2")}}});
    standin.push(QStringLiteral("notification"),
                 {QVariantMap{{QStringLiteral("id"), QStringLiteral("n1")}}});
    standin.push(QStringLiteral("previews_updated"),
                 {QVariantMap{{QStringLiteral("id"), QStringLiteral("p1")}}});

    // The preview is pushed last, so once three dictionaries have arrived the item events before
    // it have been handled too, and the count of item calls below is final.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return dictionaryCalls.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(dictionaryCalls,
              (QStringList{QStringLiteral("user=u2"), QStringLiteral("notification=n1"),
                           QStringLiteral("preview=p1")}));
    ASSERT_EQ(itemCalls.size(), 1);
    EXPECT_EQ(itemCalls[0].toList(),
              (QVariantList{item(QStringLiteral("b"), QStringLiteral("ready"))}));
    EXPECT_FALSE(offQueue);
}

// ---- Rooms and emits ---------------------------------------------------------------------------

TEST_F(SocketHelperTest, RoomsAreJoinedOnlyWhenAuthenticatedAndAgainAfterAReconnect)
{
    standin.setAuthMode(RealtimeAuthMode::Silent);
    make();
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.socketConnected; }));
    // A join asked for before authentication is dropped, while an ordinary event is held. That is
    // why one event is pending below and not two; the room depends on being joined again after
    // each success.
    helper->joinFolderWithCode(QStringLiteral("ab12"));
    helper->sendSocketEvent(QStringLiteral("marker"), {1});
    qvtest::spin(200);
    EXPECT_TRUE(standin.events().isEmpty());
    EXPECT_EQ(helper->state().pendingEvents, 1);

    // The account re-joins its room on every successful authentication.
    room = QStringLiteral("ab12");
    // The mode is changed before the drop, so that the connection that replaces the dropped one is
    // already answered with a success.
    standin.setAuthMode(RealtimeAuthMode::Accept);
    standin.dropAll();
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return standin.eventsNamed(QStringLiteral("join")).size() == 1; }));
    standin.dropAll();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return standin.eventsNamed(QStringLiteral("join")).size() == 2; }));
    helper->joinFolderWithName(QStringLiteral("Team"));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return standin.eventsNamed(QStringLiteral("join")).size() == 3; }));

    const auto joins = standin.eventsNamed(QStringLiteral("join"));
    const QVariantMap byCode{{QStringLiteral("room"), QStringLiteral("folder")},
                             {QStringLiteral("id"), QStringLiteral("ab12")}};
    EXPECT_EQ(joins[0].args, QVariantList{byCode});
    EXPECT_EQ(joins[1].args, QVariantList{byCode});
    EXPECT_NE(joins[0].connection, joins[1].connection);
    EXPECT_EQ(joins[2].args,
              (QVariantList{QVariantMap{{QStringLiteral("room"), QStringLiteral("folder")},
                                        {QStringLiteral("name"), QStringLiteral("Team")}}}));
    for (const auto &join : joins) {
        EXPECT_TRUE(join.authenticated);
        // An id of 0 or more shows that the event asked for an acknowledgement; in Socket.IO an
        // event without one carries no id.
        EXPECT_GE(join.ackId, 0);
    }
    // The event held before the first authentication went out once.
    EXPECT_EQ(standin.eventsNamed(QStringLiteral("marker")).size(), 1);
}

TEST_F(SocketHelperTest, EventsCarryTheirDataAsOneArrayAndAskForAnAcknowledgement)
{
    make();
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    const QVariantMap change{{QStringLiteral("code"), QStringLiteral("c1")},
                             {QStringLiteral("parent"), QStringLiteral("p1")},
                             {QStringLiteral("state"), QStringLiteral("ready")},
                             {QStringLiteral("type"), QStringLiteral("file")}};
    helper->sendSocketEvent(QStringLiteral("items_updated"), {change});
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.events().size() == 1; }));
    const auto event = standin.events().first();
    EXPECT_EQ(event.name, QStringLiteral("items_updated"));
    // The data list travels as a single argument and is not spread over several: the one change
    // arrives as args[0][0]. The soak test below unpacks its numbers in the same way.
    EXPECT_EQ(event.args, QVariantList{QVariant(QVariantList{change})});
    EXPECT_GE(event.ackId, 0);
}

TEST_F(SocketHelperTest, HeldEventsKeepTheNewestHundredInOrder)
{
    standin.setAuthMode(RealtimeAuthMode::Silent);
    make();
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.socketConnected; }));
    // Sends 101 events, 0 to 100, one more than the helper holds. Event 0 is pushed out, so the
    // event at index i carries i + 1 below: the first is 1 and the last 100.
    for (int i = 0; i <= 100; ++i)
        helper->sendSocketEvent(QStringLiteral("e"), {i});
    ASSERT_TRUE(waitFor([](const State &s) { return s.pendingEvents == 100; }));

    standin.setAuthMode(RealtimeAuthMode::Accept);
    standin.dropAll();
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.events().size() == 100; }));
    qvtest::spin(100);
    const auto events = standin.events();
    ASSERT_EQ(events.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(events[i].args, QVariantList{QVariant(QVariantList{i + 1})}) << i;
    EXPECT_EQ(helper->state().pendingEvents, 0);
}

TEST_F(SocketHelperTest, HeldEventsOlderThanAMinuteAreDroppedAtTheFlush)
{
    qv::DispatchClock::useManualClock();
    make();
    path->setStatus(Status::Unsatisfied);
    ASSERT_TRUE(waitFor([](const State &s) { return s.networkLossPending; }));
    // The helper believes in a loss after two seconds. From then on it holds events without trying
    // to connect, which lets them grow old with no connection in the way.
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(waitFor([](const State &s) { return !s.networkAvailable; }));
    helper->connect();
    helper->sendSocketEvent(QStringLiteral("old"), {1});
    qv::DispatchClock::advance(61);
    helper->sendSocketEvent(QStringLiteral("fresh"), {2});
    // The old event is 61 s old by now and still counted: age is not checked while events wait,
    // but when they are sent after authentication.
    ASSERT_TRUE(waitFor([](const State &s) { return s.pendingEvents == 2 && !s.hasConnection; }));

    path->setStatus(Status::Satisfied);
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.events().size() == 1; }));
    qvtest::spin(100);
    ASSERT_EQ(standin.events().size(), 1);
    EXPECT_EQ(standin.events().first().name, QStringLiteral("fresh"));
}

TEST_F(SocketHelperTest, EventsAfterDisconnectAreDroppedUntilConnect)
{
    make();
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    helper->disconnect();
    helper->sendSocketEvent(QStringLiteral("lost"), {1});
    State s = helper->state();
    EXPECT_TRUE(s.offlineRequested);
    EXPECT_FALSE(s.hasConnection);
    EXPECT_EQ(s.pendingEvents, 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.openConnections() == 0; }));

    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    helper->sendSocketEvent(QStringLiteral("kept"), {2});
    ASSERT_TRUE(qvtest::waitUntil([&] { return standin.events().size() == 1; }));
    EXPECT_EQ(standin.events().first().name, QStringLiteral("kept"));
    // disconnect() does not report a lost authentication.
    EXPECT_EQ(authAnswers(), (QList<bool>{true, true}));
}

// ---- Authentication answers --------------------------------------------------------------------

TEST_F(SocketHelperTest, InvalidTokenStopsUntilReconnectOrNewCredentials)
{
    standin.setAcceptedToken(QStringLiteral("tok-2"));
    make();
    helper->sendSocketEvent(QStringLiteral("queued"), {1});
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.offlineRequested; }));
    State s = helper->state();
    // A refusal as invalid is remembered by credential key, ends the wish to connect and empties
    // the held events, so nothing goes on retrying with a token the service has turned down.
    EXPECT_TRUE(s.hasRejectedCredential);
    EXPECT_FALSE(s.wantsConnection);
    EXPECT_FALSE(s.hasConnection);
    EXPECT_FALSE(s.reconnectScheduled);
    EXPECT_EQ(s.pendingEvents, 0);
    EXPECT_EQ(authAnswers(), QList<bool>{false});

    // The same credentials: refused without a connection attempt.
    helper->connect();
    qvtest::spin(200);
    EXPECT_EQ(helper->state().lastConnectionId, 1);
    EXPECT_EQ(standin.totalConnections(), 1);

    // reconnect() tries again, whatever the key.
    helper->reconnect();
    // Both conditions are needed: the offline request was already set by the first refusal, so
    // just the second connection number shows that a new attempt was made and refused.
    ASSERT_TRUE(
        waitFor([](const State &s) { return s.lastConnectionId == 2 && s.offlineRequested; }));

    // A new token passes the remembered key.
    DataHelper::setAccessToken(QStringLiteral("tok-2"));
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    EXPECT_FALSE(helper->state().hasRejectedCredential);
    EXPECT_TRUE(standin.eventsNamed(QStringLiteral("queued")).isEmpty());
}

TEST_F(SocketHelperTest, FourUnexplainedRefusalsGiveUpButAPlainConnectResumes)
{
    standin.setAuthMode(RealtimeAuthMode::NoReason);
    make();
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.offlineRequested; }));
    State s = helper->state();
    // The first try and three retries, with no delay between them. The caller hears of it once, at
    // the end. Without a reason the credential is not remembered as rejected, which is why a plain
    // connect() with the same token works below.
    EXPECT_EQ(s.lastConnectionId, 4);
    EXPECT_EQ(s.authFailuresWithoutReason, 4);
    EXPECT_FALSE(s.wantsConnection);
    EXPECT_FALSE(s.hasRejectedCredential);
    EXPECT_EQ(authAnswers(), QList<bool>{false});

    standin.setAuthMode(RealtimeAuthMode::Accept);
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    // The next test shows that a success alone leaves the count standing, so it is the explicit
    // connect() that starts it afresh here.
    EXPECT_EQ(helper->state().authFailuresWithoutReason, 0);
}

TEST_F(SocketHelperTest, AStableConnectionForgetsEarlierFailures)
{
    qv::DispatchClock::useManualClock();
    standin.setAuthMode(RealtimeAuthMode::NoReason);
    // The first reconnect comes at once, the second only when the clock is moved: the helper
    // rests at two failures while the stand-in is told to accept (with every reconnect at once,
    // a loaded machine saw the third failure before it could switch).
    auto reconnects = std::make_shared<std::atomic<int>>(0);
    // The counter is shared because std::function may copy the lambda, and copies must go on
    // counting together. It is atomic because the helper may ask for a delay on its own queue.
    make([reconnects](double ceiling) { return ++*reconnects == 1 ? 0.0 : ceiling; });
    helper->connect();
    ASSERT_TRUE(waitFor(
        [](const State &s) { return s.authFailuresWithoutReason == 2 && s.reconnectScheduled; }));
    standin.setAuthMode(RealtimeAuthMode::Accept);
    EXPECT_EQ(helper->state().authFailuresWithoutReason, 2);
    qv::DispatchClock::advance(helper->state().lastReconnectDelay);
    ASSERT_TRUE(waitAuthenticated());
    State s = helper->state();
    EXPECT_EQ(s.authFailuresWithoutReason, 2);
    EXPECT_TRUE(s.stableResetScheduled);

    // The count outlives the success until the connection has lasted 45 s: at 44 s it is still 2,
    // and one second more clears it together with the retry attempt.
    qv::DispatchClock::advance(44);
    EXPECT_EQ(helper->state().authFailuresWithoutReason, 2);
    qv::DispatchClock::advance(1);
    ASSERT_TRUE(waitFor([](const State &s) {
        return s.authFailuresWithoutReason == 0 && s.retryAttempt == 0 && s.isAuthenticated;
    }));
}

TEST_F(SocketHelperTest, AMissingAuthenticationAnswerCountsAsUnavailable)
{
    qv::DispatchClock::useManualClock();
    standin.setAuthMode(RealtimeAuthMode::Silent);
    make([](double ceiling) { return ceiling; });
    helper->connect();
    // The wait has to be scheduled before the clock moves, or the 24 s would pass without counting
    // towards it. The answer is due within 25 s: at 24 s the socket is still up, at 25 s it is
    // given up.
    ASSERT_TRUE(waitFor([](const State &s) { return s.authenticationWaitScheduled; }));
    qv::DispatchClock::advance(24);
    EXPECT_TRUE(helper->state().socketConnected);
    qv::DispatchClock::advance(1);
    ASSERT_TRUE(waitFor([](const State &s) { return s.reconnectScheduled; }));
    const State s = helper->state();
    EXPECT_FALSE(s.hasConnection);
    EXPECT_EQ(s.consecutiveAuthUnavailable, 1);
    EXPECT_EQ(s.lastReconnectCeiling, 2);
}

TEST_F(SocketHelperTest, SuccessWinsOverAReason)
{
    make();
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    // A second answer on the same connection with a reason beside "authenticated": true.
    standin.push(QStringLiteral("authentication"),
                 {QVariantMap{{QStringLiteral("authenticated"), true},
                              {QStringLiteral("reason"), QStringLiteral("invalid_token")}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return authAnswers().size() == 2; }));
    // The second answer is reported as a success again, though nothing changed, and the reason
    // beside it is not remembered against the credential.
    EXPECT_EQ(authAnswers(), (QList<bool>{true, true}));
    EXPECT_FALSE(helper->state().hasRejectedCredential);
}

// ---- Back-off ----------------------------------------------------------------------------------

TEST_F(SocketHelperTest, FailedAttemptsBackOffByTheSchedule)
{
    qv::DispatchClock::useManualClock();
    const quint16 port = standin.port();
    standin.stop();
    make([](double ceiling) { return ceiling; });
    helper->connect();
    QList<double> ceilings;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        const double ceiling = nextCeiling(attempt);
        ceilings.append(ceiling);
        if (attempt < 7)
            qv::DispatchClock::advance(ceiling);
    }
    EXPECT_EQ(ceilings, (QList<double>{2, 4, 8, 16, 32, 60, 60}));

    // Back again; then a drop of the authenticated connection before it was stable keeps the
    // attempt count and switches to the wide base.
    ASSERT_TRUE(standin.start(port));
    qv::DispatchClock::advance(60);
    ASSERT_TRUE(waitAuthenticated());
    standin.dropAll();
    // The ceiling alone can't tell the two bases apart this late: 2 * 128 and 10 * 128 are both
    // cut to 60. The flag checked next shows the switch.
    EXPECT_EQ(nextCeiling(8), 60);
    EXPECT_TRUE(helper->state().wideBackoff);
}

TEST_F(SocketHelperTest, ADroppedFreshConnectionWaitsOnTheWideBase)
{
    qv::DispatchClock::useManualClock();
    make([](double ceiling) { return ceiling; });
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    standin.dropAll();
    EXPECT_EQ(nextCeiling(1), 10);
    qv::DispatchClock::advance(10);
    ASSERT_TRUE(waitAuthenticated());
    standin.disconnectAll();
    // The second drop doubles the wide base, 10 * 2 = 20, although the helper was authenticated in
    // between: a success that did not last leaves the attempt count as it was. The two drops also
    // end the connection in two different ways.
    EXPECT_EQ(nextCeiling(2), 20);
}

TEST_F(SocketHelperTest, UnavailableAuthenticationWidensTheCapFromTheFifth)
{
    qv::DispatchClock::useManualClock();
    standin.setAuthMode(RealtimeAuthMode::Unavailable);
    make([](double ceiling) { return ceiling; });
    helper->connect();
    QList<double> ceilings;
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const double ceiling = nextCeiling(attempt);
        ceilings.append(ceiling);
        qv::DispatchClock::advance(ceiling);
    }
    // The fifth answer lifts the cap from 60 to 300, but 32 lies below both. The difference first
    // shows at the sixth, 64 instead of 60, and the ninth, 512, is cut to 300.
    EXPECT_EQ(ceilings, (QList<double>{2, 4, 8, 16, 32, 64, 128, 256, 300}));

    // reconnect() starts over.
    helper->reconnect();
    EXPECT_EQ(nextCeiling(10), 2);
}

// ---- Sleep, wake and the network ---------------------------------------------------------------

TEST_F(SocketHelperTest, SleepTearsDownAndWakeReconnectsFromTheStart)
{
    qv::DispatchClock::useManualClock();
    make([](double ceiling) { return ceiling; });
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    standin.dropAll();
    ASSERT_EQ(nextCeiling(1), 10); // a reconnect is pending

    qv::NotificationCenter::defaultCenter().post(qv::kWillSleepNotification);
    ASSERT_TRUE(waitFor([](const State &s) { return s.isSleeping && !s.reconnectScheduled; }));
    // Goes well past the 10 s of the pending reconnect; the unchanged connection number shows that
    // it was cancelled and not just delayed.
    qv::DispatchClock::advance(100);
    EXPECT_EQ(helper->state().lastConnectionId, 1);

    qv::NotificationCenter::defaultCenter().post(qv::kDidWakeNotification);
    // Still connection 1: waking does not connect at once but schedules a try. The ceiling is 2,
    // not 20, because the attempt count and the wide base were both cleared; the attempt then
    // reads 1 for the schedule just made.
    EXPECT_EQ(nextCeiling(1), 2);
    EXPECT_EQ(helper->state().retryAttempt, 1);
    EXPECT_FALSE(helper->state().wideBackoff);
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(waitAuthenticated());
}

TEST_F(SocketHelperTest, ConnectRightAfterWakeIsJittered)
{
    // As the application does it: disconnect at the sleep notice, connect 0.5 s after waking.
    qv::DispatchClock::useManualClock();
    make([](double ceiling) { return ceiling; });
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());
    qv::NotificationCenter::defaultCenter().post(qv::kWillSleepNotification);
    helper->disconnect();
    qv::NotificationCenter::defaultCenter().post(qv::kDidWakeNotification);
    ASSERT_TRUE(waitFor([](const State &s) { return !s.isSleeping; }));
    // The disconnect during sleep withdrew the wish to connect, so waking schedules nothing by
    // itself.
    EXPECT_FALSE(helper->state().reconnectScheduled);

    qv::DispatchClock::advance(0.5);
    helper->connect();
    // Half a second after the wake, connect() schedules the first ceiling of 2 instead of opening
    // a connection, and the number stays at 1 until that time has passed.
    EXPECT_EQ(nextCeiling(1), 2);
    EXPECT_EQ(helper->state().lastConnectionId, 1);
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(waitAuthenticated());

    // Beyond 30 s of the wake a connect goes straight out.
    helper->disconnect();
    // With the 0.5 s and 2 s from before, this makes 32.5 s since the wake, beyond the span in
    // which a connect is delayed.
    qv::DispatchClock::advance(30);
    helper->connect();
    ASSERT_TRUE(waitFor([](const State &s) { return s.lastConnectionId == 3; }));
    EXPECT_FALSE(helper->state().reconnectScheduled);
}

TEST_F(SocketHelperTest, OnlyANetworkLossLastingTwoSecondsTearsDown)
{
    qv::DispatchClock::useManualClock();
    make([](double ceiling) { return ceiling; });
    helper->connect();
    ASSERT_TRUE(waitAuthenticated());

    path->setStatus(Status::Unsatisfied);
    ASSERT_TRUE(waitFor([](const State &s) { return s.networkLossPending; }));
    qv::DispatchClock::advance(1.5);
    path->setStatus(Status::Satisfied);
    ASSERT_TRUE(waitFor([](const State &s) { return !s.networkLossPending; }));
    // The loss would have been acted on at 2 s and was withdrawn at 1.5 s. Moving 5 s further
    // shows that its timer is gone, since the same connection is still authenticated.
    qv::DispatchClock::advance(5);
    State s = helper->state();
    EXPECT_TRUE(s.isAuthenticated);
    EXPECT_EQ(s.connectionId, 1);

    // This status counts as a loss just as Unsatisfied does.
    path->setStatus(Status::RequiresConnection);
    ASSERT_TRUE(waitFor([](const State &s) { return s.networkLossPending; }));
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(waitFor([](const State &s) { return !s.networkAvailable && !s.hasConnection; }));
    // Retrying without a network is pointless, so nothing is scheduled. The wish to connect stays,
    // and that is what brings the helper back when the path is satisfied again.
    EXPECT_FALSE(helper->state().reconnectScheduled);
    EXPECT_TRUE(helper->state().wantsConnection);

    path->setStatus(Status::Satisfied);
    EXPECT_EQ(nextCeiling(1), 2);
    qv::DispatchClock::advance(2);
    ASSERT_TRUE(waitAuthenticated());
}

// ---- Soak --------------------------------------------------------------------------------------

TEST_F(SocketHelperTest, HealsThroughTwoHundredForcedDropsAndDeliversEveryEventOnce)
{
    constexpr int kDrops = 200;
    // Every tenth round stops the pings and waits for the helper to notice, so these times set how
    // long such a round takes.
    standin.setPingTimes(100, 100);
    room = QStringLiteral("soak-room");
    make();
    helper->connect();

    // Counts the events of a name whose first data entry equals the value. A missing entry reads
    // as 0, so an event without data would be counted as number 0.
    auto countNamed = [&](const QString &name, int value) {
        int n = 0;
        for (const auto &e : standin.eventsNamed(name))
            n += e.args.value(0).toList().value(0).toInt() == value ? 1 : 0;
        return n;
    };

    for (int i = 0; i < kDrops; ++i) {
        ASSERT_TRUE(waitAuthenticated()) << "iteration " << i;
        // The event held across the previous drop, and one sent live now.
        if (i > 0) {
            // At least one is enough to go on. A duplicate may arrive later, so the exact count is
            // checked after the last round.
            ASSERT_TRUE(qvtest::waitUntil([&] {
                return countNamed(QStringLiteral("queued"), i - 1) >= 1;
            })) << "iteration "
                << i;
        }
        helper->sendSocketEvent(QStringLiteral("live"), {i});
        ASSERT_TRUE(qvtest::waitUntil([&] { return countNamed(QStringLiteral("live"), i) >= 1; }))
            << "iteration " << i;
        standin.push(
            QStringLiteral("items_updated"),
            {QVariant(QVariantList{item(QStringLiteral("i%1").arg(i), QStringLiteral("ready"))})});
        ASSERT_TRUE(qvtest::waitUntil([&] { return itemCallCount() == i + 1; }))
            << "iteration " << i;

        const int before = helper->state().connectionId;
        switch (i % 10 == 9 ? 3 : i % 3) {
        case 0:
            standin.dropAll();
            break;
        case 1:
            standin.disconnectAll();
            break;
        case 2:
            standin.stop();
            ASSERT_TRUE(standin.restart());
            break;
        default:
            standin.setStallPings(true);
            break;
        }
        ASSERT_TRUE(waitFor([&](const State &s) { return s.connectionId != before; }))
            << "iteration " << i;
        // Pings must run again, or the next connection would be given up in the same way.
        standin.setStallPings(false);
        // Sent right after the loss was noticed, when the helper may have no authenticated
        // connection. It is then held, and the next round waits for it to arrive.
        helper->sendSocketEvent(QStringLiteral("queued"), {i});
    }
    ASSERT_TRUE(waitAuthenticated());
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return countNamed(QStringLiteral("queued"), kDrops - 1) >= 1; }));
    qvtest::spin(200);

    for (int i = 0; i < kDrops; ++i) {
        EXPECT_EQ(countNamed(QStringLiteral("live"), i), 1) << i;
        EXPECT_EQ(countNamed(QStringLiteral("queued"), i), 1) << i;
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(itemCalls.size(), kDrops);
    QSet<QString> codes;
    for (const auto &call : itemCalls)
        codes.insert(call.toList().value(0).toMap().value(QStringLiteral("code")).toString());
    // With as many calls as rounds and as many different codes, no update was lost and none was
    // delivered twice.
    EXPECT_EQ(codes.size(), kDrops);
    EXPECT_FALSE(auths.contains(false));
    // No answer was false, so the number of answers is the number of successes, and each of them
    // must have led to exactly one join.
    EXPECT_EQ(standin.eventsNamed(QStringLiteral("join")).size(), auths.size());
    const State s = helper->state();
    EXPECT_TRUE(s.isAuthenticated);
    EXPECT_TRUE(s.socketConnected);
}

} // namespace
