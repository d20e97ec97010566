#include "../webtest.h"
#include "legacyroutes.h"
#include "platform/dispatch/dispatchqueue.h"
#include "web/legacy/apiclientwrapper.h"
#include "web/legacy/qvwebapi.h"
#include "web/legacy/qvwebapitask.h"
#include "web/legacy/qvwebapiwrapper.h"

#include <QJsonArray>
#include <QJsonDocument>

using qvstandin::Failure;
using webtest::BusProbe;
using webtest::Calls;

namespace {

// Keeps the data of every message of one name.
class DataProbe : public QVMessageListener
{
public:
    explicit DataProbe(const QString &name) { setListenTo({name}); }
    void receiveMessage(const QVMessagePtr &message) override
    {
        // The lock allows messages to be delivered on one thread while the test reads on another.
        std::lock_guard lock(mutex);
        data.append(message->data());
    }
    // Returns a copy made under the lock, so the caller can go through the list while further
    // messages arrive.
    QVariantList all()
    {
        std::lock_guard lock(mutex);
        return data;
    }
    std::mutex mutex;
    QVariantList data;
};

// Filled by ok() with a response and no error, or by failed() with an error and a null response. A
// non-null response therefore means that the success block ran, whatever the HTTP status was.
struct Outcome
{
    QVWebAPIResponsePtr response;
    std::optional<QVWebAPIError> error;
};

class LegacyTest : public webtest::WebTest
{
protected:
    // The base class goes first because the routes are installed on its server. From here on
    // dispatch time stands still until a test advances it.
    void SetUp() override
    {
        WebTest::SetUp();
        qvstandin::installLegacyRoutes(server);
        qv::DispatchClock::useManualClock();
        QVMessageManager::sharedManager().addMessageListener(sessionInvalid);
        QVMessageManager::sharedManager().addMessageListener(notices);
    }
    // The message manager outlives the test, so probes left registered would go on receiving
    // messages from later tests. The base class is torn down last, after the clock is real again.
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(
            sessionInvalid, {QStringLiteral("MSG_SESSION_ID_INVALID")});
        QVMessageManager::sharedManager().removeMessageListener(
            notices, {QStringLiteral("MSG_SHOW_NOTIFICATION")});
        qv::DispatchClock::useRealClock();
        // Some tests set a workspace, and requests pick it up from this shared place. Left behind,
        // it would add a workspace_id to requests of tests that expect none.
        DataHelper::setWorkspaceId(std::nullopt);
        WebTest::TearDown();
    }

    // Runs the clock forward until the calls arrive, so retry delays pass at once.
    template<typename T>
    bool drive(Calls<T> &calls)
    {
        // Gives up after 600 rounds without a call. The closing waitOnce() then decides the
        // result, so a call that does not arrive is reported as false and not as an endless loop.
        for (int i = 0; i < 600 && calls.count() == 0; ++i) {
            qv::DispatchClock::advance(1);
            // The sockets do not follow the manual clock, so the event loop needs some real time
            // between steps for replies to arrive.
            qvtest::spin(10);
        }
        return calls.waitOnce();
    }

    // The block holds the collector by reference, so the collector must outlive the request. The
    // same goes for failed().
    static QVWebAPI::SuccessBlock ok(Calls<Outcome> &calls)
    {
        return [&calls](const QVWebAPIResponsePtr &r) { calls.add({r, std::nullopt}); };
    }
    static QVWebAPI::FailureBlock failed(Calls<Outcome> &calls)
    {
        return [&calls](const QVWebAPIError &e) { calls.add({nullptr, e}); };
    }

    // Puts a file straight into the server's store and returns the stored object. Its "code" value
    // is what the tests pass to the calls under test.
    QJsonObject addFile(const QString &name, const QString &ext = QStringLiteral("png"))
    {
        return server.addItem(QJsonObject{{QStringLiteral("name"), name},
                                          {QStringLiteral("file_ext"), ext},
                                          {QStringLiteral("type"), QStringLiteral("file")}});
    }

    // Counting is enough for this message, whereas the notice probe keeps the data because the
    // title and link are checked too.
    std::shared_ptr<BusProbe> sessionInvalid
        = std::make_shared<BusProbe>(QStringLiteral("MSG_SESSION_ID_INVALID"));
    std::shared_ptr<DataProbe> notices
        = std::make_shared<DataProbe>(QStringLiteral("MSG_SHOW_NOTIFICATION"));
};

} // namespace

// A 5xx answer or a lost connection is tried again up to three times, while 401, 403 and 426 end
// the call at once and announce an invalid session. Each row scripts the server's answers and
// lists all the effects expected from them.
TEST_F(LegacyTest, RetriesAndSessionStatuses)
{
    const QString path = QStringLiteral("/api/v3/items/item");
    struct Case
    {
        const char *name;
        QList<Failure> script;
        bool success;
        // The status left on the request at the end, which is the last one received from the
        // server. In the row with dropped connections it stays 500 although the final attempt got
        // no answer.
        int status;
        int retries;
        int sessionMessages;
        int notices;
        // Left empty in the rows that end in the success block.
        std::optional<QVWebAPIError::Kind> errorKind;
    };
    // Running out of retries does not by itself mean failure. Four answers of 500 cover the first
    // attempt and three retries, and the last one goes to the success block with its status. The
    // failure block is used when the last attempt brings no HTTP answer or when the status ends
    // the session, even after a retry, as in "500 then 401".
    const QList<Case> cases = {
        {"503 then an answer", {Failure::answer(path, 503)}, true, 200, 1, 0, 0, {}},
        {"502 page then JSON",
         {Failure::answer(path, 502, "<html>busy</html>", {{"Content-Type", "text/html"}})},
         true,
         200,
         1,
         0,
         0,
         {}},
        {"500 on every attempt",
         {Failure::answer(path, 500, "{}").repeat(4)},
         true,
         500,
         3,
         0,
         0,
         {}},
        {"drop, 500, drop, drop",
         // The network stack may resend a request once by itself when its connection drops,
         // so the first drop covers two requests and the last rule every later one.
         {Failure::dropConnection(path).repeat(2), Failure::answer(path, 500),
          Failure::dropConnection(path)},
         false,
         500,
         3,
         0,
         0,
         QVWebAPIError::Kind::transport},
        {"401",
         {Failure::answer(path, 401, "{}")},
         false,
         401,
         0,
         1,
         0,
         QVWebAPIError::Kind::sessionInvalid},
        {"403",
         {Failure::answer(path, 403, "{}")},
         false,
         403,
         0,
         1,
         0,
         QVWebAPIError::Kind::sessionInvalid},
        {"426",
         {Failure::answer(path, 426, "{}")},
         false,
         426,
         0,
         1,
         1,
         QVWebAPIError::Kind::sessionInvalid},
        {"500 then 401",
         {Failure::answer(path, 500), Failure::answer(path, 401)},
         false,
         401,
         1,
         1,
         0,
         QVWebAPIError::Kind::sessionInvalid},
    };
    // One file serves all rows, as they differ in the scripted answers and not in the data.
    const QString code = addFile(QStringLiteral("shot")).value("code").toString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The server and the probes are shared by the rows, so leftover rules, recorded requests
        // and counts would otherwise leak into the next one.
        server.clearFailures();
        server.clearRequests();
        sessionInvalid->count = 0;
        notices->data.clear();
        for (const Failure &f : c.script)
            server.fail(f);
        // A fresh request per row starts with a retry count of zero. It is kept in a variable
        // because its status and retry count are read after the call has ended.
        auto request = QVWebAPI::create(QVWebAPIWrapper::APIClientQueue());
        // The request is created directly and not through the facade, so the test supplies the
        // token header itself.
        request->setAuthorizationHeader(QStringLiteral("Token ") + webtest::kToken);
        Calls<Outcome> calls;
        request->getItemWithId(code, QStringLiteral("file"), ok(calls), failed(calls));
        ASSERT_TRUE(drive(calls));
        const Outcome outcome = calls.first();
        EXPECT_EQ(outcome.response != nullptr, c.success);
        // Read from the request and not from the outcome, whose response is null after a failure.
        EXPECT_EQ(request->webAPIResponse()->httpStatusCode, c.status);
        EXPECT_EQ(request->retryCount(), c.retries);
        if (c.errorKind) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->kind, *c.errorKind);
        }
        // The row that ends with a 500 has no item in its body, so it is left out. Both remaining
        // rows need one retry, hence exactly two recorded requests.
        if (c.success && c.status == 200) {
            ASSERT_TRUE(outcome.response->jsonDictionary);
            EXPECT_TRUE(outcome.response->jsonDictionary->contains(QStringLiteral("item")));
            // The query went out once, the same on every attempt.
            const auto sent = server.requests(path);
            ASSERT_EQ(sent.size(), 2);
            EXPECT_EQ(sent.at(0).target, sent.at(1).target);
            // A retry that added its parameters to the address again would show "id=" twice here.
            EXPECT_EQ(sent.at(1).target.count("id="), 1);
        }
        // The result of the wait is dropped on purpose, since the comparison below reports the
        // actual count. When zero is expected the wait ends at once.
        qvtest::waitUntil([&] { return sessionInvalid->count == c.sessionMessages; }, 1000);
        EXPECT_EQ(sessionInvalid->count, c.sessionMessages);
        // Gives a late notice time to arrive, so that an expected zero is a real finding.
        qvtest::spin(30);
        // Must be an assertion, because first() below needs a list that is not empty.
        ASSERT_EQ(notices->all().size(), c.notices);
        if (c.notices) {
            const QVariantMap notice = notices->all().first().toMap();
            EXPECT_EQ(notice.value("title").toString(),
                      QStringLiteral("Update required, Application version is out of date"));
            EXPECT_EQ(notice.value("link").toString(), server.origin() + "/downloading");
        }
    }
}

TEST_F(LegacyTest, SignOutSendsTheTokenInTheBodyAndIgnoresTheReply)
{
    // This call takes no block, so its end is watched from the server's side: first the request is
    // recorded, then the token stops being valid.
    QVWebAPIWrapper::performUserLogoutForSessionID(QString::fromLatin1(webtest::kToken));
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/oauth/logout"), 1));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !server.isTokenValid(QString::fromLatin1(webtest::kToken)); }));
    const auto sent = *server.lastRequest(QStringLiteral("/api/v3/oauth/logout"));
    // The token being given up travels as the form field access_token, and the usual header is
    // left out.
    EXPECT_FALSE(sent.header("Authorization"));
    EXPECT_TRUE(sent.header("User-Agent"));
    EXPECT_EQ(sent.formValue(QStringLiteral("access_token")), QString::fromLatin1(webtest::kToken));

    // A 401 to the OAuth paths reaches the success block: no session handling there.
    auto request = QVWebAPI::create(QVWebAPIWrapper::APIClientQueue());
    Calls<Outcome> calls;
    // The server refuses this unknown token with 401. The same status on the item path ends in the
    // failure block and posts a session message.
    request->performUserLogoutForAccessToken(QStringLiteral("stale"), ok(calls), failed(calls));
    ASSERT_TRUE(drive(calls));
    ASSERT_TRUE(calls.first().response);
    EXPECT_EQ(calls.first().response->httpStatusCode, 401);
    // Without this pause the count could be read before a wrongly posted message had arrived.
    qvtest::spin(50);
    EXPECT_EQ(sessionInvalid->count, 0);
}

TEST_F(LegacyTest, FacadeItemCalls)
{
    const QString code = addFile(QStringLiteral("shot")).value("code").toString();

    // Item refresh after an upload: the row is refreshed on the main queue, then completed.
    std::atomic<bool> onMain{false};
    // Filled by the refresh block, separately from the completion. The test waits for both, so it
    // does not depend on which one it sees first.
    QVariantMap refreshed;
    Calls<bool> done;
    QVWebAPIWrapper::updateItemFor(QVWebAPIItemRef{code, 1,
                                                   [&](const QVariantMap &data) {
                                                       onMain = qv::DispatchQueue::isMainThread();
                                                       refreshed = data;
                                                   }},
                                   [&] { done.add(true); });
    ASSERT_TRUE(done.waitOnce());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !refreshed.isEmpty(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(refreshed.value("code").toString(), code);
    const auto itemRequest = *server.lastRequest(QStringLiteral("/api/v3/items/item"));
    EXPECT_EQ(itemRequest.formValue(QStringLiteral("type")), QStringLiteral("file"));
    // Nothing here set a header, so the facade must have added the token itself.
    EXPECT_EQ(itemRequest.header("Authorization"), QByteArray("Token ") + webtest::kToken);

    // Favourites: set, then list them through the older favourites path.
    Calls<bool> favourite;
    QVWebAPIWrapper::setFavoriteFor(code, QStringLiteral("file"), true,
                                    [&](bool result) { favourite.add(result); });
    ASSERT_TRUE(favourite.waitOnce());
    EXPECT_TRUE(favourite.first());
    // The block's true could merely mirror the argument, so the server's stored item is checked as
    // well.
    EXPECT_TRUE(server.itemWithCode(code)->value("favorite").toBool());

    Calls<std::optional<QVariantMap>> favourites;
    // The page arrives as an optional map, which has to be tested before it is read. One item was
    // marked above, so both the total and the list hold one.
    QVWebAPIWrapper::getItemsWithRole(QStringLiteral("favorite"), 0, 10,
                                      [&](const auto &page) { favourites.add(page); });
    ASSERT_TRUE(favourites.waitOnce());
    ASSERT_TRUE(favourites.first());
    EXPECT_EQ(favourites.first()->value("count").toInt(), 1);
    EXPECT_EQ(favourites.first()->value("items").toList().size(), 1);

    // The dashboard list and search answer in the newer form; both are read.
    addFile(QStringLiteral("other"));
    Calls<std::optional<QVariantMap>> list;
    // Two files exist by now and one row is asked for. The count of 2 is therefore the total on
    // the server, not the length of the returned list.
    QVWebAPIWrapper::getItemsWithRole(QStringLiteral("mine"), 0, 1,
                                      [&](const auto &page) { list.add(page); });
    ASSERT_TRUE(list.waitOnce());
    ASSERT_TRUE(list.first());
    EXPECT_EQ(list.first()->value("count").toInt(), 2);
    EXPECT_EQ(list.first()->value("items").toList().size(), 1);
    const auto listRequest = *server.lastRequest(QStringLiteral("/api/v3/items/list"));
    // The caller gave no order. Newest uploads first is what the facade adds on its own.
    EXPECT_EQ(listRequest.formValue(QStringLiteral("sort_by")), QStringLiteral("uploaded"));
    EXPECT_EQ(listRequest.formValue(QStringLiteral("sort_order")), QStringLiteral("desc"));

    Calls<std::optional<QVariantMap>> search;
    // The text matches "other" but not "shot", so one of the two files comes back.
    QVWebAPIWrapper::itemsWithQuery(QStringLiteral("oth"), 0, 10,
                                    [&](const auto &page) { search.add(page); });
    ASSERT_TRUE(search.waitOnce());
    ASSERT_TRUE(search.first());
    EXPECT_EQ(search.first()->value("items").toList().size(), 1);

    // Deleting counts "already gone" (410) as success; a 404 as failure.
    server.fail(Failure::answer(QStringLiteral("/api/v3/items/delete"), 410, "{}"));
    Calls<bool> gone;
    QVWebAPIWrapper::deleteItemFor(code, QStringLiteral("file"), [&](bool r) { gone.add(r); });
    ASSERT_TRUE(gone.waitOnce());
    EXPECT_TRUE(gone.first());
    Calls<bool> locked;
    // Nothing is scripted for this call: the unknown code "nope" is enough to make the server
    // refuse it, and the block gets false.
    QVWebAPIWrapper::setLockFor(QStringLiteral("nope"), QStringLiteral("file"),
                                QStringLiteral("pw"), true, [&](bool r) { locked.add(r); });
    ASSERT_TRUE(locked.waitOnce());
    EXPECT_FALSE(locked.first());
}

TEST_F(LegacyTest, AFolderOfTenThousandFilesIsCreatedWithEveryFieldInAPostBody)
{
    // Every file's extension, as the folder's tree gives them: 61 KB, too long for an address.
    QStringList exts;
    // Gives 5,000 of each extension: 20,000 and 15,000 letters plus 9,999 commas make a field of
    // 44,999 characters.
    for (int i = 0; i < 10000; ++i)
        exts.append(i % 2 ? QStringLiteral("png") : QStringLiteral("jpeg"));
    const QString joined = exts.join(QLatin1Char(','));
    // Looks at the latest creation request, so it has to run right after the call it checks. The
    // label tells which of the two layers failed.
    const auto check = [&](const char *layer) {
        const auto sent = *server.lastRequest(QStringLiteral("/api/v3/items/create"));
        EXPECT_EQ(sent.method, "POST") << layer;
        // The target includes the query, so a short one shows that the long list did not travel in
        // the address.
        EXPECT_LT(sent.target.size(), 1000) << layer;
        EXPECT_EQ(sent.formValue(QStringLiteral("file_extensions")), joined) << layer;
        EXPECT_EQ(sent.formValue(QStringLiteral("item_name")), QStringLiteral("big")) << layer;
        EXPECT_EQ(sent.formValue(QStringLiteral("files_count")), QStringLiteral("10000")) << layer;
        EXPECT_EQ(sent.formValue(QStringLiteral("role")), QStringLiteral("mine")) << layer;
    };
    Calls<Outcome> created;
    // Creates the folder without a parent, which is the case where the role is sent.
    QVWebAPIWrapper::createNewFolderWithName(QStringLiteral("big"), joined, QString(),
                                             QStringLiteral("mine"), 10000, 0, ok(created),
                                             failed(created));
    ASSERT_TRUE(created.waitOnce());
    ASSERT_TRUE(created.first().response);
    EXPECT_EQ(created.first().response->httpStatusCode, 200);
    check("wrapper");
    // The task wrapper blocks and returns the response itself, so the request is already recorded
    // when check() runs. The same folder is created through both layers because each builds its
    // own request.
    const auto folder = QVWebAPITaskWrapper::createNewFolder(
        QStringLiteral("big"), joined, std::nullopt, QStringLiteral("mine"), 10000, 0);
    EXPECT_EQ(folder->httpStatusCode, 200);
    check("task");
}

TEST_F(LegacyTest, FolderCreationAndDuplicateCheck)
{
    // Has to be set before the call, since the facade takes no workspace argument and reads the
    // shared value.
    DataHelper::setWorkspaceId(QStringLiteral("ws1"));
    Calls<Outcome> created;
    // The ampersand and the hash sign would cut the name short or split it into two fields if they
    // were not escaped. The server must read back the same text.
    QVWebAPIWrapper::createNewFolderWithName(QStringLiteral("R&D #1"), QStringLiteral("png,jpg"),
                                             QStringLiteral("parent1"), QString(), 2, 0,
                                             ok(created), failed(created));
    ASSERT_TRUE(created.waitOnce());
    ASSERT_TRUE(created.first().response);
    EXPECT_EQ(created.first().response->httpStatusCode, 200);
    const auto sent = *server.lastRequest(QStringLiteral("/api/v3/items/create"));
    EXPECT_EQ(sent.formValue(QStringLiteral("item_name")), QStringLiteral("R&D #1"));
    EXPECT_EQ(sent.formValue(QStringLiteral("file_extensions")), QStringLiteral("png,jpg"));
    EXPECT_EQ(sent.formValue(QStringLiteral("workspace_id")), QStringLiteral("ws1"));
    EXPECT_EQ(sent.formValue(QStringLiteral("files_count")), QStringLiteral("2"));
    // A count of zero is left out of the request and not sent as "0", while the file count of 2 is
    // sent.
    EXPECT_FALSE(sent.formValue(QStringLiteral("folders_count")));
    // The parent folder is sent under the field name "id".
    EXPECT_EQ(sent.formValue(QStringLiteral("id")), QStringLiteral("parent1"));

    // The helper's default extension makes this "a.png". Of the two names checked below it is the
    // one already on the server, so a single match is expected.
    const QJsonObject existing = addFile(QStringLiteral("a"));
    Calls<Outcome> checked;
    QVWebAPIWrapper::checkDuplicateFiles(QStringLiteral(R"(["a.png","b.png"])"),
                                         QStringLiteral("0"), QStringLiteral("mine"), ok(checked),
                                         failed(checked));
    ASSERT_TRUE(checked.waitOnce());
    ASSERT_TRUE(checked.first().response && checked.first().response->jsonDictionary);
    const QVariantList items = checked.first().response->jsonDictionary->value("items").toList();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().toMap().value("code").toString(), existing.value("code").toString());
    const auto check = *server.lastRequest(QStringLiteral("/api/v3/items/match_items_for_replace"));
    // The check is sent as multipart data, unlike an address query. Just the start of the boundary
    // is compared, which leaves its remaining characters free.
    EXPECT_TRUE(
        check.header("Content-Type")->startsWith("multipart/form-data; boundary=Boundary-"));
    EXPECT_EQ(check.formValue(QStringLiteral("parent")), QStringLiteral("0"));
    // A given parent, here "0", takes the place of the role even though the caller passed both.
    EXPECT_FALSE(check.formValue(QStringLiteral("role")));
}

TEST_F(LegacyTest, AUrlThatCannotBeFormedCallsTheFailureBlock)
{
    auto request = QVWebAPI::create(QVWebAPIWrapper::APIClientQueue());
    Calls<Outcome> calls;
    // The text has spaces and no scheme, so there is nothing to send or retry and waitOnce() is
    // enough. The caller still hears of it through the failure block, with a kind of its own.
    request->performRequest(QStringLiteral("no url at all"), std::nullopt, ok(calls),
                            failed(calls));
    ASSERT_TRUE(calls.waitOnce());
    ASSERT_TRUE(calls.first().error);
    EXPECT_EQ(calls.first().error->kind, QVWebAPIError::Kind::invalidURL);
}

TEST_F(LegacyTest, WithoutATokenNoAuthorizationIsSent)
{
    // The request still goes out without a token. It just lacks the header, and the block receives
    // an empty value.
    DataHelper::setAccessToken(std::nullopt);
    Calls<std::optional<QVariant>> calls;
    QVWebAPIWrapper::getItemFor(QStringLiteral("x"), QStringLiteral("file"),
                                [&](const auto &data) { calls.add(data); });
    ASSERT_TRUE(drive(calls));
    EXPECT_FALSE(calls.first());
    EXPECT_FALSE(server.lastRequest(QStringLiteral("/api/v3/items/item"))->header("Authorization"));
}

TEST_F(LegacyTest, StatusHandlerTable)
{
    // The fixture has no probe for this message, so the test adds and removes its own. Keep
    // assertions that end the test early out of the lines between, or the probe would stay
    // registered.
    auto logouts = std::make_shared<DataProbe>(QStringLiteral("MSG_LOG_OUT"));
    QVMessageManager::sharedManager().addMessageListener(logouts);
    // Six statuses go through the default handler: three of them post a log-out message and one
    // also brings a notice.
    for (const int status : {400, 401, 403, 404, 426, 500})
        QVWebAPIWrapper::HandleHttpStatusCode(status);
    qvtest::waitUntil([&] { return logouts->all().size() == 3; });
    // The wait above ends at the third message. This pause would let an unwanted fourth one show
    // up.
    qvtest::spin(50);
    EXPECT_EQ(logouts->all().size(), 3);
    EXPECT_EQ(notices->all().size(), 1);
    QVMessageManager::sharedManager().removeMessageListener(logouts,
                                                            {QStringLiteral("MSG_LOG_OUT")});

    std::atomic<int> seen{0};
    // A custom handler is called within HandleHttpStatusCode(), so the value can be compared
    // straight away.
    QVWebAPIWrapper::setHttpStatusCodeHandler([&](int status) { seen = status; });
    QVWebAPIWrapper::HandleHttpStatusCode(403);
    EXPECT_EQ(seen, 403);
    // The handler refers to a local variable and is stored beyond this test, so it has to be
    // cleared before the variable goes away.
    QVWebAPIWrapper::setHttpStatusCodeHandler({});
}

// ---- The transitional request task ------------------------------------------------------------

TEST_F(LegacyTest, TaskRepliesAndFolderCreation)
{
    const QString path = QStringLiteral("/api/v3/items/match_items_for_replace");
    struct Case
    {
        const char *name;
        int status;
        QByteArray body;
        // Success in the duplicate check depends on whether the body is JSON, not on the status. A
        // 401 with JSON succeeds, while a 204 without a body and a 200 with a page of markup fail.
        bool success;
        // Valid JSON need not be an object: "[1,2]" succeeds but leaves jsonDictionary empty, so
        // callers must test it before use.
        bool dictionary;
    };
    const Case cases[] = {
        {"401 with JSON", 401, "{\"errors\":[]}", true, true},
        {"200 with a list", 200, "[1,2]", true, false},
        {"204 empty", 204, "", false, false},
        {"200 not JSON", 200, "<html>", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A scripted answer is used up by one request unless it is told to repeat, so the rows do
        // not disturb each other or the calls after the loop.
        server.fail(Failure::answer(path, c.status, c.body));
        Calls<std::pair<QVWebAPITaskResponsePtr, std::optional<WebError>>> calls;
        QVWebAPITask::create(QVWebAPITaskWrapper::handlerQueue())
            ->checkDuplicateFiles(
                QStringLiteral("[]"), std::nullopt, std::nullopt,
                [&](const QVWebAPITaskResponsePtr &r) {
                    calls.add({r, std::nullopt});
                },
                [&](const WebError &e) {
                    calls.add({nullptr, e});
                });
        ASSERT_TRUE(calls.waitOnce());
        // The blocks run on the queue passed to create(), not on the main queue.
        EXPECT_EQ(calls.firstQueue(), QStringLiteral("com.quorvella.apiclient"));
        EXPECT_EQ(calls.first().first != nullptr, c.success);
        if (c.success) {
            EXPECT_EQ(calls.first().first->httpStatusCode, c.status);
            EXPECT_EQ(calls.first().first->jsonDictionary.has_value(), c.dictionary);
        }
    }
    // Folder and role: the check sends the folder, the creation the role; no workspace, no
    // zero counts.
    Calls<bool> checked;
    // Either block will do here, since the fields of the recorded request are what is examined.
    QVWebAPITask::create(QVWebAPITaskWrapper::handlerQueue())
        ->checkDuplicateFiles(
            QStringLiteral("[\"a\"]"), QStringLiteral("f1"), QStringLiteral("mine"),
            [&](const QVWebAPITaskResponsePtr &) { checked.add(true); },
            [&](const WebError &) { checked.add(false); });
    ASSERT_TRUE(checked.waitOnce());
    const auto check = *server.lastRequest(path);
    EXPECT_EQ(check.formValue(QStringLiteral("parent")), QStringLiteral("f1"));
    EXPECT_FALSE(check.formValue(QStringLiteral("role")));
    EXPECT_FALSE(check.formValue(QStringLiteral("workspace_id")));

    // Given both a parent and a role, creation keeps the role and drops the parent, the reverse of
    // the duplicate check. The name holds the two separators of form data and must come back
    // unchanged.
    const auto folder = QVWebAPITaskWrapper::createNewFolder(
        QStringLiteral("a=b&c"), QString(), QStringLiteral("f1"), QStringLiteral("mine"), 0, 0);
    EXPECT_EQ(folder->httpStatusCode, 200);
    ASSERT_TRUE(folder->jsonDictionary);
    EXPECT_EQ(folder->jsonDictionary->value("item").toMap().value("name").toString(),
              QStringLiteral("a=b&c"));
    const auto create = *server.lastRequest(QStringLiteral("/api/v3/items/create"));
    EXPECT_EQ(create.formValue(QStringLiteral("role")), QStringLiteral("mine"));
    EXPECT_FALSE(create.formValue(QStringLiteral("id")));
    EXPECT_FALSE(create.formValue(QStringLiteral("files_count")));
    EXPECT_FALSE(create.formValue(QStringLiteral("folders_count")));

    // The blocking creation call judges the status as well: a 401 with valid JSON is thrown as an
    // error, though the duplicate check accepts such an answer.
    server.fail(Failure::answer(QStringLiteral("/api/v3/items/create"), 401, "{}"));
    try {
        QVWebAPITaskWrapper::createNewFolder(QStringLiteral("x"), QString(), std::nullopt,
                                             std::nullopt, 1, 0);
        // Reached just when nothing was thrown.
        FAIL() << "no error";
    } catch (const WebError &error) {
        ASSERT_TRUE(error.apiError());
        EXPECT_EQ(error.apiError()->kind(), APIError::Case::unexpected);
        // code() holds the HTTP status, unlike errorCode(), which gives the fixed number for the
        // kind of error.
        EXPECT_EQ(error.apiError()->code(), 401);
    }
}

// ---- The bridge for the older upload classes --------------------------------------------------

TEST_F(LegacyTest, BridgeRecords)
{
    struct Case
    {
        UploadType type;
        const char *source;
    };
    // Several upload types share a source: clipboard and hotkey items both count as "manual",
    // while webcam clips are sent as "screen_recording" and voice clips as "audio".
    for (const Case &c :
         {Case{UploadType::webcam, "screen_recording"}, Case{UploadType::clipboard, "manual"},
          Case{UploadType::appHotkeyItem, "manual"}, Case{UploadType::voiceClip, "audio"}}) {
        const CreateUploadParams params = APIClientWrapper::createUploadParams(
            QStringLiteral("a.mp4"), QStringLiteral("video/mp4"), 10, QStringLiteral("direct"),
            c.type, std::nullopt, std::nullopt, std::nullopt);
        EXPECT_EQ(params.uploadSource, QLatin1String(c.source));
        // No workspace has been set at this point, so the field stays without a value. This is why
        // the table runs before the workspace is set below.
        EXPECT_FALSE(params.workspace.has_value());
    }
    const CompleteUploadParams complete
        = APIClientWrapper::completeUploadParams(QStringLiteral("u1"), std::nullopt);
    EXPECT_EQ(complete.uploadKey, QString(""));
    EXPECT_EQ(complete.workspace, QString(""));

    // The bridge call has no workspace argument, so the id found in the request must come from
    // this shared value.
    DataHelper::setWorkspaceId(QStringLiteral("ws9"));
    Calls<webtest::JSONCall> created;
    APIClientWrapper::createUploadWithName(
        QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), 100, QStringLiteral("direct"),
        UploadType::webcam, std::nullopt, std::nullopt, std::nullopt, webtest::into(created));
    ASSERT_TRUE(created.waitOnce());
    EXPECT_EQ(created.first().status, 200);
    // The bridge answers on a different queue from the one used by the transitional task above.
    EXPECT_EQ(created.firstQueue(), QStringLiteral("com.quorvella.api"));
    const auto sent = *server.lastRequest(QStringLiteral("/api/v3/upload/create"));
    // The upload type ends up in two fields: the broader source and, separately, the exact type
    // "webcam".
    EXPECT_EQ(sent.formValue(QStringLiteral("upload_source")), QStringLiteral("screen_recording"));
    EXPECT_EQ(sent.formValue(QStringLiteral("upload_file_type")), QStringLiteral("webcam"));
    EXPECT_EQ(sent.formValue(QStringLiteral("workspace_id")), QStringLiteral("ws9"));

    // The short-link switch goes out without a handler too.
    APIClientWrapper::shortUrl(true);
    EXPECT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/user/update_short_url"), 1));
}

TEST_F(LegacyTest, ARequestToAnotherOriginCarriesNoToken)
{
    // The token is present for both addresses, so a missing header can come just from the
    // comparison of origins.
    DataHelper::setAccessToken(QString::fromLatin1(webtest::kToken));
    qvstandin::StandinServer other;
    ASSERT_TRUE(other.start());
    // The same host on another port is another origin; the service's own origin gets the token.
    const QList<std::pair<QString, bool>> cases{{other.origin() + QStringLiteral("/probe"), false},
                                                {server.origin() + QStringLiteral("/probe"), true}};
    // The flag says whether the token is expected and also picks the server whose record is read.
    // Which block runs does not matter, as the test is about the header that was sent.
    for (const auto &[url, signedIn] : cases) {
        Calls<Outcome> calls;
        QVWebAPIWrapper::performRequest(url, std::nullopt, ok(calls), failed(calls));
        ASSERT_TRUE(drive(calls)) << url.toStdString();
        const auto &target = signedIn ? server : other;
        const auto sent = target.lastRequest(QStringLiteral("/probe"));
        ASSERT_TRUE(sent) << url.toStdString();
        EXPECT_EQ(sent->header("Authorization").has_value(), signedIn) << url.toStdString();
    }
    other.stop();
}

// A service answer that sends the older request layer on to another origin (the foreign host on
// another port of 127.0.0.1) is not followed with the token, by the facade's requests and its
// tasks alike: the call fails and the foreign host hears nothing.
TEST_F(LegacyTest, ARedirectToAnotherOriginIsNotFollowedWithTheToken)
{
    // A second server takes the role of the other origin, so a followed redirect would leave a
    // recorded request there.
    qvstandin::StandinServer foreign;
    ASSERT_TRUE(foreign.start());
    // The address has to be absolute, since a relative one would stay on the first server.
    const QByteArray steal = (foreign.origin() + QStringLiteral("/steal")).toUtf8();
    server.fail(
        Failure::answer(QStringLiteral("/probe"), 302, {}, {{"Location", steal}}).repeat(-1));
    server.fail(Failure::answer(QStringLiteral("/api/v3/items/match_items_for_replace"), 302, {},
                                {{"Location", steal}})
                    .repeat(-1));

    Calls<Outcome> facade;
    QVWebAPIWrapper::performRequest(server.origin() + QStringLiteral("/probe"), std::nullopt,
                                    ok(facade), failed(facade));
    // The clock is driven because the layer may try again after a delay before it reports the
    // failure.
    ASSERT_TRUE(drive(facade));
    EXPECT_TRUE(facade.first().error);

    Calls<bool> task;
    // The task is checked separately from the facade. Its answer has an empty body, and the
    // failure block must be the one that runs.
    QVWebAPITask::create(QVWebAPITaskWrapper::handlerQueue())
        ->checkDuplicateFiles(
            QStringLiteral("[]"), std::nullopt, std::nullopt,
            [&](const QVWebAPITaskResponsePtr &) { task.add(true); },
            [&](const WebError &) { task.add(false); });
    ASSERT_TRUE(drive(task));
    EXPECT_FALSE(task.first());

    // Leaves time for a redirect that is followed late, after the blocks have already run.
    qvtest::spin(100);
    // Asking without a path covers requests to any address on the foreign server, not just the one
    // in the redirect.
    EXPECT_TRUE(foreign.requests().isEmpty());
    // Shows that the redirect was really served, so the foreign server's empty list is not due to
    // a call that never left. The exact number is left open because retries may add to it.
    EXPECT_GE(server.requestCount(QStringLiteral("/probe")), 1);
}
