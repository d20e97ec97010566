// Every endpoint operation against the stand-in web service: method, address, parameters and
// headers on the wire; the adapters between the answer and the caller; the waiting forms.

#include "web/endpoints.h"
#include "webtest.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <thread>

using namespace webtest;
using qvstandin::Failure;

namespace {

// Shared fixture: a test scripts or seeds `server`, calls an APIClient function and then compares
// the collected outcome with the request the server recorded. Callback forms collect into a Calls
// object, while waiting forms go through onWorker.
class EndpointsTest : public WebTest
{
protected:
    // Runs a waiting form on a worker thread (never the main thread) and returns its outcome.
    template<typename F>
    static auto onWorker(F fn) -> std::pair<std::optional<decltype(fn())>, std::optional<APIError>>
    {
        // One half of the pair gets filled: `first` with the returned value, `second` with a
        // thrown APIError. A createUpload answered with 401 gives an empty `first` and an error
        // whose code is 401. fn must return something, since std::optional<void> does not compile,
        // and an exception of another type leaving the thread function ends the process through
        // std::terminate.
        std::pair<std::optional<decltype(fn())>, std::optional<APIError>> out;
        std::atomic<bool> done = false; // the outcome is read only once the worker set this
        std::thread worker([&] {
            try {
                // fn runs on the worker, and the captures by reference stay valid because this
                // function does not return before the join.
                out.first = fn();
            } catch (const APIError &e) {
                out.second = e;
            }
            // Reached after a normal return and after a caught APIError alike, so the loop below
            // ends in both cases. It has to stay behind the writes to `out`, because the main
            // thread moves on once it sees true.
            done = true;
        });
        // The main thread keeps calling qvtest::spin while the worker is busy. Joining at once
        // would block this thread for the whole call, along with whatever else has to run on it in
        // the meantime.
        while (!done)
            qvtest::spin(5);
        // A std::thread that is still joinable when destroyed terminates the process, so the join
        // is needed even though `done` is already set.
        worker.join();
        return out;
    }

    // Runs after each test of the fixture, so a new test gets the header check for free. A missing
    // header is read as an empty string and then fails the comparison, and the request target is
    // printed to tell which call it was.
    void TearDown() override
    {
        // No request of the program ever goes out without the User-Agent header.
        for (const auto &req : server.requests())
            EXPECT_EQ(req.header("User-Agent").value_or(""), DataHelper::userAgent().toUtf8())
                << req.target.toStdString();
        // The base teardown comes last because the loop above still reads the requests recorded by
        // the server.
        WebTest::TearDown();
    }

    // Puts an item into the server's store and returns the stored object. Tests take its "code"
    // from there, since the server hands out the codes and they cannot be written down beforehand.
    // Without further arguments the item is a file under parent "0".
    QJsonObject seedItem(const QString &name, const QString &type = QStringLiteral("file"),
                         const QString &parent = QStringLiteral("0"))
    {
        return server.addItem(QJsonObject{{QStringLiteral("name"), name},
                                          {QStringLiteral("type"), type},
                                          {QStringLiteral("parent"), parent}});
    }
};

// One valid set of parameters for the tests that need some upload creation and care about its
// outcome rather than its input. The name holds a space on purpose, so UploadLifecycle can see
// that it arrives unchanged after form encoding.
CreateUploadParams uploadParams()
{
    CreateUploadParams p;
    p.name = QStringLiteral("Screen Shot.png");
    p.type = QStringLiteral("image/png");
    p.size = 1234;
    p.method = QStringLiteral("direct");
    p.uploadType = UploadType::screenshot;
    p.uploadSource = QStringLiteral("screenshot");
    return p;
}

} // namespace

// Walks one upload through create, sign, cancel and complete. The order matters for the first
// step: the upload_id in the create answer is the input of the three calls that follow.
TEST_F(EndpointsTest, UploadLifecycle)
{
    Calls<JSONCall> created;
    APIClient::createUpload(uploadParams(), into(created));
    ASSERT_TRUE(created.waitOnce());
    EXPECT_EQ(created.first().status, 200);
    // The value is either JSON or a WebError. std::get throws std::bad_variant_access on the wrong
    // alternative, so a failed call ends the test here instead of passing on an empty object.
    const QJsonObject data = std::get<QJsonValue>(created.first().value)
                                 .toObject()
                                 .value(QStringLiteral("data"))
                                 .toObject();
    const QString uploadId = data.value(QStringLiteral("upload_info"))
                                 .toObject()
                                 .value(QStringLiteral("upload_id"))
                                 .toString();
    // An assertion that stops the test, because signing, cancelling and completing with an empty
    // id would only produce misleading follow-up failures.
    ASSERT_FALSE(uploadId.isEmpty());
    const auto req = *server.lastRequest(QStringLiteral("/api/v3/upload/create"));
    EXPECT_EQ(req.method, QByteArray("POST"));
    EXPECT_EQ(req.formValue(QStringLiteral("upload_source")), QStringLiteral("screenshot"));
    // formValue gives the decoded field, so this holds only if the space in the name was encoded
    // in a form the server can read back.
    EXPECT_EQ(req.formValue(QStringLiteral("file_name")), QStringLiteral("Screen Shot.png"));

    Calls<JSONCall> signedPart;
    APIClient::signUpload({uploadId, QStringLiteral("k"), 1, 5242880}, into(signedPart));
    ASSERT_TRUE(signedPart.waitOnce());
    EXPECT_TRUE(std::get<QJsonValue>(signedPart.first().value)
                    .toObject()
                    .value(QStringLiteral("data"))
                    .toObject()
                    .contains(QStringLiteral("url")));

    // Cancel sends exactly the fields of complete, to the cancel address.
    const CompleteUploadParams finish{uploadId, QStringLiteral("k"), QStringLiteral("w1")};
    Calls<JSONCall> cancelled;
    APIClient::cancelUpload(finish, into(cancelled));
    ASSERT_TRUE(cancelled.waitOnce());
    Calls<JSONCall> completed;
    // The same `finish` goes to both calls, which makes the two recorded bodies comparable byte by
    // byte. The server still answers the completion with 200 although the cancel came first.
    APIClient::completeUpload(finish, into(completed));
    ASSERT_TRUE(completed.waitOnce());
    EXPECT_EQ(completed.first().status, 200);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/upload/cancel"))->body,
              server.lastRequest(QStringLiteral("/api/v3/upload/complete"))->body);
    // Pins the literal form as well, since two equally wrong bodies would pass the comparison
    // above. With the key "k" and the workspace "w1" the fields come out as upload_id, upload_key,
    // workspace_id, in that order.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/upload/complete"))->body,
              QByteArray("upload_id=") + uploadId.toUtf8() + "&upload_key=k&workspace_id=w1");
}

// The waiting forms return on a 200 and throw an APIError on the other answers tried here. The
// last part shows the exception to keep in mind: a 200 with an unreadable body does not throw but
// returns a WebError inside the value.
TEST_F(EndpointsTest, UploadWaitingForms)
{
    auto ok = onWorker([] { return APIClient::createUpload(uploadParams()); });
    ASSERT_TRUE(ok.first);
    EXPECT_TRUE(std::get<QJsonValue>(*ok.first).isObject());

    // Pairs a scripted answer with the code that the thrown error must carry.
    struct Case
    {
        Failure failure;
        int code;
    };
    // 201 and 204 are in the table because success codes other than 200 count as unexpected too,
    // even with a well-formed "{}" body. A dropped connection has no status at all and is reported
    // as code 0.
    const Case cases[] = {
        {Failure::answer(QStringLiteral("/api/v3/upload/create"), 201, "{}"), 201},
        {Failure::answer(QStringLiteral("/api/v3/upload/create"), 204), 204},
        {Failure::dropConnection(QStringLiteral("/api/v3/upload/create")), 0},
        {Failure::answer(QStringLiteral("/api/v3/upload/create"), 401,
                         R"({"errors":[{"title":"x"}]})"),
         401},
    };
    for (const auto &c : cases) {
        // Removes what an earlier round may have left scripted, so that each round is answered by
        // its own case.
        server.clearFailures();
        server.fail(c.failure);
        auto outcome = onWorker([] { return APIClient::createUpload(uploadParams()); });
        // Must stop the test when nothing was thrown, because the next lines dereference the
        // optional.
        ASSERT_TRUE(outcome.second);
        EXPECT_EQ(outcome.second->kind(), APIError::Case::unexpected);
        EXPECT_EQ(outcome.second->code(), c.code);
    }
    server.clearFailures();
    // A 200 whose body is no JSON hands back the client's failure as the value.
    server.fail(Failure::answer(QStringLiteral("/api/v3/upload/complete"), 200, "<html>"));
    auto notJSON = onWorker([] {
        return APIClient::completeUpload({QStringLiteral("u"), std::nullopt, std::nullopt});
    });
    // Being in `first` means that the call returned normally. A caller of a waiting form therefore
    // has to look into the variant as well as catch APIError.
    ASSERT_TRUE(notJSON.first);
    EXPECT_TRUE(std::holds_alternative<WebError>(*notJSON.first));
}

// Follows a recording from creation through further chunk addresses, a segment report, completion
// and cancelling. The code returned by the creation identifies the recording in the calls after
// it, so that step has to succeed first.
TEST_F(EndpointsTest, StreamingUploadLifecycle)
{
    Calls<Decoded<StreamingUploadResponse>> created;
    APIClient::createStreamingUpload({{QStringLiteral("rec.m3u8"), QStringLiteral("audio/video")},
                                      QStringLiteral("0"),
                                      QString(),
                                      3},
                                     into(created));
    ASSERT_TRUE(created.waitOnce());
    const auto response = created.first().value;
    // Each level of the decoded answer is optional. The chain stops at the first empty one and
    // ends the test before the dereferences below.
    ASSERT_TRUE(response && response->data && response->data->item);
    // The 3 passed as the last parameter comes back as three chunks, and the check after it finds
    // the same 3 as "count" in the JSON body.
    EXPECT_EQ(response->data->chunks->size(), 3);
    const QString code = *response->data->item->code;
    EXPECT_EQ(
        server.lastRequest(QStringLiteral("/api/v3/streaming_uploader/create-streaming-upload"))
            ->json()
            .toObject()
            .value(QStringLiteral("count"))
            .toInt(),
        3);

    Calls<Decoded<GetNextChunkURLsResponse>> next;
    // Asks for 2 more addresses starting at chunk 3, so the first entry of the answer must be
    // number 3 and not the start of a new count.
    APIClient::getNextChunkUrlsStreamingUpload({code, QStringLiteral("video"), 3, 2}, into(next));
    ASSERT_TRUE(next.waitOnce());
    EXPECT_EQ(next.first().value->data->chunks->at(0).chunkNumber, 3);

    ReportSingleSegmentRequest report;
    report.bucketFileCode = code;
    report.actualFileType = QStringLiteral("video/mp4");
    report.video = {{0, 1000, 2.0}};
    Calls<Decoded<EmptyResponse>> reported;
    APIClient::reportBatch(report, false, into(reported));
    ASSERT_TRUE(reported.waitOnce());
    // EmptyResponse has nothing worth comparing, so the absence of an error is what shows success
    // here.
    EXPECT_FALSE(reported.first().error);

    auto done = onWorker([&] {
        return APIClient::completeStreamingUpload(
            {code,
             {QStringLiteral("video/mp4"), QStringLiteral("video/mp4"),
              QStringLiteral("avc1, mp4a")},
             QString()});
    });
    // Two separate conditions: the call did not throw, and the result it returned is itself
    // filled.
    EXPECT_TRUE(done.first && *done.first);
    auto cancelled
        = onWorker([&] { return APIClient::cancelStreamingUpload(code, QStringLiteral("w")); });
    EXPECT_TRUE(cancelled.first);
    // Compares the whole body, which fixes the compact JSON form and the key order:
    // bucket_file_code before workspace_id.
    EXPECT_EQ(
        server.lastRequest(QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload"))
            ->body,
        QByteArray("{\"bucket_file_code\":\"") + code.toUtf8() + "\",\"workspace_id\":\"w\"}");

    // Create logs its raw answer; next URLs does not.
    EXPECT_TRUE(logContains(QStringLiteral("Request Body: {\"bucket_id\":\"0\"")));
    // The text searched for runs on to the count of 2, which ties it to the request for further
    // chunk addresses. Other streaming bodies may begin with the same bucket_file_code.
    EXPECT_FALSE(logText().contains(QStringLiteral("Request Body: {\"bucket_file_code\":\"") + code
                                    + QStringLiteral("\",\"count\":2")));

    // A waiting form normalises a failure; a 401 still releases it.
    server.fail(
        Failure::answer(QStringLiteral("/api/v3/streaming_uploader/report-batch"), 500, "oops"));
    auto failed = onWorker([&] { return APIClient::reportBatch(report, false); });
    ASSERT_TRUE(failed.second);
    // The thrown error keeps the details of the failed exchange: the status 500, and the endpoint
    // as a bare path without the server's origin.
    EXPECT_EQ(failed.second->failure().statusCode, 500);
    EXPECT_EQ(failed.second->failure().endpoint,
              QStringLiteral("/api/v3/streaming_uploader/report-batch"));
    server.fail(Failure::answer(
        QStringLiteral("/api/v3/streaming_uploader/complete-streaming-upload"), 401, "no"));
    // The body "no" is not JSON, so nothing can be decoded from it. The worker still has to get
    // its error, otherwise onWorker would loop without end.
    auto unauthorized = onWorker([&] {
        return APIClient::completeStreamingUpload({code, {}, QString()});
    });
    ASSERT_TRUE(unauthorized.second);
    EXPECT_EQ(unauthorized.second->failure().statusCode, 401);
    // Polled rather than read once, because the sign-out may be counted a little after the worker
    // has received its error.
    EXPECT_TRUE(qvtest::waitUntil([&] { return logout->count.load() == 1; }));
}

// Covers both forms of the readiness check: the waiting form with a good answer and with a lost
// connection, the callback form with a 503 and its details.
TEST_F(EndpointsTest, DownloadReadinessCheck)
{
    const QJsonObject item = seedItem(QStringLiteral("rec.mp4"));
    const QString code = item.value(QStringLiteral("code")).toString();
    auto ready = onWorker([&] { return APIClient::checkDownloadStreamingUpload(code); });
    // The outer optional tells that nothing was thrown and the inner one that a record was
    // decoded. Both must hold before isReady can be called.
    ASSERT_TRUE(ready.first && *ready.first);
    EXPECT_TRUE((*ready.first)->isReady());
    // The item code is part of the path, so the address is looked up with a trailing wildcard and
    // compared in full two lines below.
    const auto req = *server.lastRequest(QStringLiteral("/check-download-ready/*"));
    EXPECT_EQ(req.method, QByteArray("GET"));
    EXPECT_EQ(req.target, QByteArray("/check-download-ready/") + code.toUtf8());
    EXPECT_TRUE(req.body.isEmpty());

    server.fail(Failure::answer(QStringLiteral("/check-download-ready/*"), 503, "busy",
                                {{"X-Request-Id", "req-9"}, {"CF-Ray", "ray"}}));
    Calls<std::optional<WebError>> calls;
    // The callback drops the decoded value and keeps the error, which is what the checks below
    // look at.
    APIClient::checkDownloadStreamingUpload(
        code, [&calls](auto, std::optional<WebError> e) { calls.add(e); });
    ASSERT_TRUE(calls.waitOnce());
    const auto failure = calls.first()->apiError()->failure();
    EXPECT_EQ(failure.endpoint, QStringLiteral("/check-download-ready/") + code);
    EXPECT_EQ(failure.statusCode, 503);
    // The answer carries both X-Request-Id and CF-Ray. The request ID must come from the former,
    // "req-9" and not "ray".
    EXPECT_EQ(failure.requestID, QStringLiteral("req-9"));
    // This endpoint is called without the access token, and the failure record has to say so.
    EXPECT_FALSE(failure.authorizationSent);

    server.fail(Failure::dropConnection(QStringLiteral("/check-download-ready/*")));
    auto dropped = onWorker([&] { return APIClient::checkDownloadStreamingUpload(code); });
    ASSERT_TRUE(dropped.second);
    // Without an answer there is no status, so the optional stays empty here. A caller must not
    // read it without a check, unlike code() in the upload test, which gives 0 in that situation.
    EXPECT_FALSE(dropped.second->failure().statusCode);
}

// Groups the calls about the user: the record, the short-address setting, feedback and the
// verification mail. The user record gets the most cases because its adapter accepts two layouts
// and also has to look at the status.
TEST_F(EndpointsTest, AccountEndpoints)
{
    Calls<std::pair<std::optional<UserInfoModel>, std::optional<WebError>>> user;
    APIClient::userDetails([&user](auto v, auto e) { user.add({v, e}); });
    ASSERT_TRUE(user.waitOnce());
    EXPECT_EQ(user.first().first->email, QStringLiteral("tester@standin.invalid"));

    // A user record that decodes but comes with 500: (none, requestFailed).
    server.fail(
        Failure::answer(QStringLiteral("/api/v3/user/details"), 500, R"({"info":{"email":"x"}})"));
    Calls<std::pair<std::optional<UserInfoModel>, std::optional<WebError>>> failing;
    APIClient::userDetails([&failing](auto v, auto e) { failing.add({v, e}); });
    ASSERT_TRUE(failing.waitOnce());
    // The body would decode to a user with the email "x", so an adapter that decodes without
    // looking at the status would wrongly hand out a record.
    EXPECT_FALSE(failing.first().first);
    EXPECT_TRUE(failing.first().second->isAPIError(APIError::Case::requestFailed));

    // The user record under "data" is accepted too.
    server.fail(Failure::answer(QStringLiteral("/api/v3/user/details"), 200,
                                R"({"data":{"email":"d@x"}})"));
    Calls<std::pair<std::optional<UserInfoModel>, std::optional<WebError>>> other;
    APIClient::userDetails([&other](auto v, auto e) { other.add({v, e}); });
    ASSERT_TRUE(other.waitOnce());
    EXPECT_EQ(other.first().first->email, QStringLiteral("d@x"));

    Calls<Decoded<APISuccessResponseModel>> shortUrl;
    APIClient::updateShortUrl(true, QStringLiteral("w1"), into(shortUrl));
    ASSERT_TRUE(shortUrl.waitOnce());
    EXPECT_TRUE(shortUrl.first().value->data.result);
    // The boolean travels as a number: true becomes value=1.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/user/update_short_url"))->body,
              QByteArray("value=1&workspace_id=w1"));
    // Without a completion the request still goes out.
    APIClient::updateShortUrl(false, std::nullopt);
    // Waits for the count of 2, the earlier call with a completion plus this one. With no callback
    // to wait on, the test could otherwise run on before the request had reached the server.
    EXPECT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/user/update_short_url"), 2));

    Calls<Decoded<APISuccessResponseModel>> feedback;
    APIClient::sendFeedback({QStringLiteral("Quorvella 1.0"), QStringLiteral("Debian 12"),
                             QStringLiteral("1920x1080"), QStringLiteral("Hello & thanks"),
                             std::nullopt},
                            into(feedback));
    ASSERT_TRUE(feedback.waitOnce());
    EXPECT_TRUE(feedback.first().value->data.result);
    const auto fb = *server.lastRequest(QStringLiteral("/api/v3/feedback/create"));
    // The ampersand has to be encoded in the form body. Left raw, it would end the field after
    // "Hello ".
    EXPECT_EQ(fb.formValue(QStringLiteral("message")), QStringLiteral("Hello & thanks"));
    // An unset optional leaves the field out altogether instead of sending it empty.
    EXPECT_FALSE(fb.formValue(QStringLiteral("logs")));

    Calls<JSONCall> mail;
    APIClient::resendVerificationEmail(into(mail));
    ASSERT_TRUE(mail.waitOnce());
    EXPECT_EQ(mail.first().status, 200);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/user/resend_verification_email"))->method,
              QByteArray("GET"));
}

// Requesting the link differs from the other calls in two ways: the token comes in as an argument,
// and a 401 must leave the session alone. Both a foreign token and the current one are tried.
TEST_F(EndpointsTest, AuthLinkUsesTheGivenTokenAndNeverSignsOut)
{
    Calls<std::pair<std::optional<AuthAPIResp>, std::optional<WebError>>> link;
    APIClient::authLink(QString::fromLatin1(kToken), [&link](auto v, auto e) { link.add({v, e}); });
    ASSERT_TRUE(link.waitOnce());
    EXPECT_TRUE(link.first().first->data.link->endsWith(QStringLiteral("/standin/signed-in?to=")));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: requesting")));
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: succeeded HTTP 200")));

    Calls<std::pair<std::optional<AuthAPIResp>, std::optional<WebError>>> other;
    APIClient::authLink(QStringLiteral("other-token"), [&other](auto v, auto e) {
        other.add({v, e});
    });
    ASSERT_TRUE(other.waitOnce());
    // The argument goes into the Authorization header even though a different token is stored as
    // the current one.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/user/auth-link"))
                  ->header("Authorization")
                  .value_or(""),
              QByteArray("Token other-token"));
    ASSERT_TRUE(other.first().second);
    EXPECT_TRUE(logContains(QStringLiteral("auth-link: failed HTTP 401 :: ")));

    // Even when it carries the current token, a 401 to the link keeps the session.
    server.fail(Failure::answer(QStringLiteral("/api/v3/user/auth-link"), 401, "denied"));
    Calls<std::pair<std::optional<AuthAPIResp>, std::optional<WebError>>> current;
    APIClient::authLink(QString::fromLatin1(kToken), [&current](auto v, auto e) {
        current.add({v, e});
    });
    ASSERT_TRUE(current.waitOnce());
    // Nothing signals that a sign-out did not happen, so the test gives a late one some time to
    // show up before it reads the counter.
    qvtest::spin(100);
    EXPECT_EQ(logout->count.load(), 0);
}

// Exchanges an identity token for a code and that code for an access token, then repeats the
// second step with a code full of reserved characters.
TEST_F(EndpointsTest, OAuthCodeExchange)
{
    // Signing in starts without a session. With the stored token gone, the check below can require
    // that no Authorization header is sent.
    DataHelper::setAccessToken(std::nullopt);
    Calls<Decoded<APIAuthRequestResponse>> auth;
    APIClient::authenticate({QStringLiteral("id-tok"), QStringLiteral("google"),
                             QStringLiteral("client"), std::nullopt},
                            into(auth));
    ASSERT_TRUE(auth.waitOnce());
    const QString code = *auth.first().value->data->code;
    EXPECT_FALSE(
        server.lastRequest(QStringLiteral("/api/v3/oauth/authenticate"))->header("Authorization"));
    // Comparing the full target also shows that the values given by the caller, such as "id-tok"
    // and "google", stay out of the address.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/oauth/authenticate"))->target,
              QByteArray("/api/v3/oauth/"
                         "authenticate?response_type=code&scope=file&client=non-web&redirect_uri="
                         "urn:ietf:wg:oauth:2.0:oob"));

    SignInParams params;
    params.clientId = QStringLiteral("client");
    params.clientSecret = QStringLiteral("secret");
    Calls<Decoded<APIAuthRequestResponse>> token;
    APIClient::accessToken(code, params, into(token));
    ASSERT_TRUE(token.waitOnce());
    const QString newToken = *token.first().value->data->token;
    // Asks the server itself, so the token returned must be one that it has really issued.
    EXPECT_TRUE(server.isTokenValid(newToken));
    // The client's ID and secret travel in the body, while the code goes into the address, as the
    // next part shows.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/oauth/access_token"))->body,
              QByteArray("client_id=client&client_secret=secret"));

    // The code is percent-encoded after "&code=", so it cannot add parameters of its own.
    Calls<Decoded<APIAuthRequestResponse>> tricky;
    APIClient::accessToken(QStringLiteral("a&grant_type=x#y"), params, into(tricky));
    ASSERT_TRUE(tricky.waitOnce());
    const auto req = *server.lastRequest(QStringLiteral("/api/v3/oauth/access_token"));
    // Worked through: in "a&grant_type=x#y" the & becomes %26, the = becomes %3D and the # becomes
    // %23. Unencoded, the # would start a fragment and cut off the rest.
    EXPECT_TRUE(req.target.endsWith("&code=a%26grant_type%3Dx%23y"));
    EXPECT_EQ(req.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded),
              QStringLiteral("a&grant_type=x#y"));
    // Exactly one grant_type remains, the one set by the client. A raw ampersand would have added
    // a second one with the value "x".
    EXPECT_EQ(req.query.allQueryItemValues(QStringLiteral("grant_type")).size(), 1);
    EXPECT_EQ(tricky.first().status, 400);
    // This record type has a place for errors, so a 400 still delivers a decoded value holding the
    // service's message.
    EXPECT_EQ(tricky.first().value->errors->at(0).message,
              QStringLiteral("Invalid authorization code"));
}

// A page carries the number of matches in total next to its own items. The test checks it for the
// list, for scripted search headers and for a real search.
TEST_F(EndpointsTest, ItemsPagesAndSearchCarryTheTotal)
{
    for (int i = 0; i < 5; ++i)
        seedItem(QStringLiteral("Note %1").arg(i));
    ItemsListParams params;
    params.role = QStringLiteral("personal");
    params.sort_by = QStringLiteral("modified");
    params.sort_order = QStringLiteral("desc");
    params.limit = 2;
    Calls<std::pair<std::optional<ItemsModel>, std::optional<WebError>>> page;
    APIClient::items(params, [&page](auto v, auto e) { page.add({v, e}); });
    ASSERT_TRUE(page.waitOnce());
    // Five notes are seeded and the limit is 2: the page holds 2 items while the total still says
    // 5.
    EXPECT_EQ(page.first().first->items.size(), 2);
    EXPECT_EQ(page.first().first->total, 5);
    // The parameters appear in alphabetical order, not in the order in which they were assigned
    // above, and unset ones are missing from the address.
    EXPECT_EQ(
        server.lastRequest(QStringLiteral("/api/v3/items/list"))->target,
        QByteArray("/api/v3/items/list?limit=2&role=personal&sort_by=modified&sort_order=desc"));

    using Fields = qvstandin::Fields;
    // The total comes from a response header whose name is matched in either letter case. A value
    // that is not a number, or no header at all, gives an empty total rather than 0, and the items
    // are delivered regardless.
    const std::pair<Fields, std::optional<qint64>> cases[] = {
        {{{"x-total-items", "57"}}, 57},
        {{{"X-Total-Items", "57"}}, 57},
        {{{"x-total-items", "many"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &[headers, total] : cases) {
        server.fail(Failure::answer(QStringLiteral("/api/v3/search"), 200,
                                    R"({"items":[{"code":"a"}]})", headers));
        Calls<std::pair<std::optional<ItemsModel>, std::optional<WebError>>> found;
        APIClient::search({QStringLiteral("note"), 10, std::nullopt}, [&found](auto v, auto e) {
            found.add({v, e});
        });
        ASSERT_TRUE(found.waitOnce());
        EXPECT_EQ(found.first().first->items.size(), 1);
        EXPECT_EQ(found.first().first->total, total);
    }
    Calls<std::pair<std::optional<ItemsModel>, std::optional<WebError>>> real;
    APIClient::search({QStringLiteral("note 3"), std::nullopt, std::nullopt},
                      [&real](auto v, auto e) {
                          real.add({v, e});
                      });
    ASSERT_TRUE(real.waitOnce());
    // Of "Note 0" to "Note 4" only "Note 3" matches, which also shows that the search ignores
    // letter case.
    EXPECT_EQ(real.first().first->total, 1);
    // The space is sent as %20 rather than as a plus sign, and the two unset parameters leave no
    // trace.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/search"))->target,
              QByteArray("/api/v3/search?query=note%203"));
}

// Fetches one item by code and kind, then asks for a code that the server does not know.
TEST_F(EndpointsTest, OneItem)
{
    const QString code = seedItem(QStringLiteral("a.png")).value(QStringLiteral("code")).toString();
    Calls<std::pair<std::optional<ItemModel>, std::optional<WebError>>> one;
    APIClient::item(code, ItemType::file, [&one](auto v, auto e) { one.add({v, e}); });
    ASSERT_TRUE(one.waitOnce());
    EXPECT_EQ(one.first().first->name(), QStringLiteral("a.png"));
    // The log line is compared literally, prefix included, so rewording it in the client breaks
    // this check.
    EXPECT_TRUE(logContains(QStringLiteral("xxx call to item api with id:") + code
                            + QStringLiteral(", type:file")));

    Calls<std::pair<std::optional<ItemModel>, std::optional<WebError>>> missing;
    APIClient::item(QStringLiteral("nope"), ItemType::folder, [&missing](auto v, auto e) {
        missing.add({v, e});
    });
    ASSERT_TRUE(missing.waitOnce());
    // A failed lookup gives no item and an error; the callback still runs, so the caller is not
    // left waiting.
    EXPECT_FALSE(missing.first().first);
    EXPECT_TRUE(missing.first().second);
}

// Covers the folder list and the creation of a folder, both of which return a variant of result or
// WebError. The scripted answers try layouts that the server would not produce from its own items.
TEST_F(EndpointsTest, FolderPickerAndFolderCreation)
{
    // The team root takes its workspace from this global setting; it turns up as workspace_id=ws
    // in the address below.
    DataHelper::setWorkspaceId(QStringLiteral("ws"));
    seedItem(QStringLiteral("Docs"), QStringLiteral("folder"));
    seedItem(QStringLiteral("R&D"), QStringLiteral("folder"));
    seedItem(QStringLiteral("a.txt"));
    server.fail(Failure::answer(
        QStringLiteral("/api/v3/items/list"), 200,
        R"({"items":[{"code":"1","type":"folder"},{"code":"2","type":"file"},{"code":"3","type":"folder"},{"code":"4"},{"code":"5","type":"file"}]})"));
    Calls<std::variant<QList<ItemModel>, WebError>> folders;
    APIClient::requestFolders(RequestDestination::teamRoot(),
                              [&folders](const auto &r) { folders.add(r); });
    ASSERT_TRUE(folders.waitOnce());
    const auto list = std::get<QList<ItemModel>>(folders.first());
    // Of the five scripted entries, 1 and 3 are folders, 2 and 5 are files and 4 has no type. Two
    // are left, so the client filters by itself even though the address already asks for folders.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].code, QStringLiteral("3"));
    EXPECT_EQ(
        server.lastRequest(QStringLiteral("/api/v3/items/list"))->target,
        QByteArray("/api/v3/items/"
                   "list?list_type=folders&role=team_uploads&sort_by=modified&workspace_id=ws"));

    Calls<std::variant<QList<ItemModel>, WebError>> personal;
    APIClient::requestFolders(RequestDestination::personalRoot(),
                              [&personal](const auto &r) { personal.add(r); });
    ASSERT_TRUE(personal.waitOnce());
    // The scripted page was used up by the first request. This answer comes from the seeded items,
    // Docs and "R&D", without a.txt.
    EXPECT_EQ(std::get<QList<ItemModel>>(personal.first()).size(), 2);

    server.fail(Failure::answer(QStringLiteral("/api/v3/items/list"), 200, R"({"item":{}})"));
    Calls<std::variant<QList<ItemModel>, WebError>> notAPage;
    APIClient::requestFolders(RequestDestination::personalRoot(),
                              [&notAPage](const auto &r) { notAPage.add(r); });
    ASSERT_TRUE(notAPage.waitOnce());
    // The body is valid JSON with status 200 but has no "items", which must count as a failure and
    // not as an empty folder list.
    EXPECT_TRUE(std::holds_alternative<WebError>(notAPage.first()));

    // A folder named "R&D" arrives whole.
    Calls<std::variant<RequestCreatedFolder, WebError>> made;
    APIClient::createFolder(CreateFolderAPIParams(QStringLiteral("R&D 2"),
                                                  RequestDestination::personalRoot(),
                                                  DataHelper::workspaceId()),
                            [&made](const auto &r) { made.add(r); });
    ASSERT_TRUE(made.waitOnce());
    EXPECT_EQ(std::get<RequestCreatedFolder>(made.first()).name, QStringLiteral("R&D 2"));
    const auto create = *server.lastRequest(QStringLiteral("/api/v3/items/create"));
    // Creation is sent as a GET, unusual for a call that changes something, and the check keeps it
    // that way.
    EXPECT_EQ(create.method, QByteArray("GET"));
    EXPECT_EQ(create.formValue(QStringLiteral("item_name")), QStringLiteral("R&D 2"));

    // A created folder needs a code that is not empty. The record may stand under "item" or under
    // "data"; an empty code fails the call despite the status 200.
    const std::pair<QByteArray, bool> answers[] = {
        {R"({"item":{"code":""}})", false},
        {R"({"item":{"code":"new1"}})", true},
        {R"({"data":{"code":"new2","name":"Named"}})", true},
    };
    for (const auto &[body, succeeds] : answers) {
        server.fail(Failure::answer(QStringLiteral("/api/v3/items/create"), 200, body));
        Calls<std::variant<RequestCreatedFolder, WebError>> r;
        APIClient::createFolder(CreateFolderAPIParams(QStringLiteral("Asked"),
                                                      RequestDestination::personalRoot(),
                                                      std::nullopt),
                                [&r](const auto &v) { r.add(v); });
        ASSERT_TRUE(r.waitOnce());
        // Stops the test on a mismatch, so std::get below cannot hit the wrong alternative. The
        // body is printed because the loop gives no other hint about which answer failed.
        ASSERT_EQ(std::holds_alternative<RequestCreatedFolder>(r.first()), succeeds)
            << body.toStdString();
        if (!succeeds) {
            EXPECT_TRUE(std::get<WebError>(r.first()).isAPIError(APIError::Case::requestFailed));
        }
    }
    Calls<std::variant<RequestCreatedFolder, WebError>> named;
    server.fail(
        Failure::answer(QStringLiteral("/api/v3/items/create"), 200, R"({"item":{"code":"n3"}})"));
    APIClient::createFolder(CreateFolderAPIParams(QStringLiteral("Asked"),
                                                  RequestDestination::personalRoot(), std::nullopt),
                            [&named](const auto &v) { named.add(v); });
    ASSERT_TRUE(named.waitOnce());
    // The answer holds just the code "n3", so the name falls back to the one that was asked for.
    EXPECT_EQ(std::get<RequestCreatedFolder>(named.first()).name, QStringLiteral("Asked"));
    // The workspace is global state, so it is cleared again for whatever runs next.
    DataHelper::setWorkspaceId(std::nullopt);
}

// Changes two seeded items step by step and checks the body on the wire or the server's own copy.
// The steps depend on their order: the deletion removes both items, and the last rename relies on
// being refused.
TEST_F(EndpointsTest, ItemStateOperations)
{
    const QString a = seedItem(QStringLiteral("a")).value(QStringLiteral("code")).toString();
    const QString b = seedItem(QStringLiteral("b")).value(QStringLiteral("code")).toString();

    Calls<Decoded<APISuccessResponseModel>> fav;
    APIClient::setFavorite({a, ItemType::file, true, std::nullopt, std::nullopt}, into(fav));
    ASSERT_TRUE(fav.waitOnce());
    EXPECT_TRUE(fav.first().value->data.result);
    // The fields are sorted by name, the boolean is spelled "true" here rather than 1, and the two
    // unset options are left out.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/favorites"))->body,
              QByteArray("id=") + a.toUtf8() + "&state=true&type=file");
    // Looks at the stored item, so a success answer without an effect would not pass.
    EXPECT_TRUE(server.itemWithCode(a)->value(QStringLiteral("favorite")).toBool());

    Calls<Decoded<APIMessageResponseModel>> expire;
    APIClient::expire({a, ItemType::file, std::nullopt, QStringLiteral("1d"), std::nullopt},
                      into(expire));
    ASSERT_TRUE(expire.waitOnce());
    EXPECT_EQ(expire.first().value->data.value(QStringLiteral("message")),
              QStringLiteral("Self-destruct set"));
    Calls<Decoded<APIMessageResponseModel>> defuse;
    APIClient::defuse({a, ItemType::file, std::nullopt, std::nullopt, std::nullopt}, into(defuse));
    ASSERT_TRUE(defuse.waitOnce());
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/defuse"))->body,
              QByteArray("id=") + a.toUtf8() + "&type=file");

    Calls<Decoded<APISuccessResponseModel>> renamed;
    APIClient::rename({a, ItemType::file, std::nullopt, std::nullopt, QStringLiteral("R&D plan")},
                      into(renamed));
    ASSERT_TRUE(renamed.waitOnce());
    // The ampersand survives the form encoding; cut at that character, the stored name would be
    // just "R".
    EXPECT_EQ(server.itemWithCode(a)->value(QStringLiteral("name")).toString(),
              QStringLiteral("R&D plan"));

    Calls<Decoded<APISuccessResponseModel>> deleted;
    APIClient::deleteItems({a, b}, {}, into(deleted));
    ASSERT_TRUE(deleted.waitOnce());
    EXPECT_TRUE(deleted.first().value->data.result);
    // The codes are joined with a comma into a single field, where the comma becomes %2C. The
    // empty second list adds no field of its own.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/delete"))->body,
              QByteArray("files=") + a.toUtf8() + "%2C" + b.toUtf8());
    EXPECT_FALSE(server.itemWithCode(a));

    // A 400 with an error envelope: decodable kind hands over the client's failure with 400.
    Calls<Decoded<APISuccessResponseModel>> bad;
    APIClient::rename({a, ItemType::file, std::nullopt, std::nullopt, QString()}, into(bad));
    ASSERT_TRUE(bad.waitOnce());
    EXPECT_EQ(bad.first().status, 400);
    EXPECT_FALSE(bad.first().value);
    EXPECT_TRUE(bad.first().error->httpError());
}

// Creating a file request sends a multipart form and yields the address to share. The test covers
// a good answer, a 200 without an address and a refusal with a message.
TEST_F(EndpointsTest, FileRequestCreation)
{
    DataHelper::setWorkspaceId(QStringLiteral("ws"));
    Calls<std::variant<QString, WebError>> made;
    APIClient::createRequest(
        {RequestType::recording, QStringLiteral("Send me R&D"), RequestDestination::personalRoot()},
        [&made](const auto &r) { made.add(r); });
    ASSERT_TRUE(made.waitOnce());
    EXPECT_TRUE(std::get<QString>(made.first()).contains(QStringLiteral("/r/")));
    const auto parts = server.lastRequest(QStringLiteral("/api/v3/requests/create"))->multipart();
    // Exactly three parts are expected, and stopping here keeps the index accesses below within
    // the list.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].data, QByteArray("Send me R&D"));
    EXPECT_EQ(parts[1].name, QStringLiteral("submit_type"));
    // The kind `recording` is called "video" on the wire.
    EXPECT_EQ(parts[1].data, QByteArray("video"));
    EXPECT_EQ(parts[2].name, QStringLiteral("workspace_id"));
    // An empty file name marks the part as a plain field; with one, a service would take the title
    // for an uploaded file.
    EXPECT_TRUE(parts[0].fileName.isEmpty());

    server.fail(Failure::answer(QStringLiteral("/api/v3/requests/create"), 200,
                                R"({"data":{"request_code":"x"}})"));
    Calls<std::variant<QString, WebError>> noUrl;
    APIClient::createRequest(
        {RequestType::files, QStringLiteral("n"), RequestDestination::teamRoot()},
        [&noUrl](const auto &r) { noUrl.add(r); });
    ASSERT_TRUE(noUrl.waitOnce());
    // A request code alone is not enough: without an address there is nothing to hand to the
    // caller, so the call fails even with status 200.
    EXPECT_TRUE(std::get<WebError>(noUrl.first()).isAPIError(APIError::Case::requestFailed));

    server.fail(Failure::answer(QStringLiteral("/api/v3/requests/create"), 422,
                                R"({"errors":[{"title":"Limit","message":"Too many requests"}]})"));
    Calls<std::variant<QString, WebError>> refused;
    APIClient::createRequest(
        {RequestType::files, QStringLiteral("n"), RequestDestination::teamRoot()},
        [&refused](const auto &r) { refused.add(r); });
    ASSERT_TRUE(refused.waitOnce());
    // The text is put together from the status 422, the title "Limit" and the message of the first
    // error.
    EXPECT_EQ(std::get<WebError>(refused.first()).description(),
              QStringLiteral("Backend Notification message: Code: 422 Limit :: Too many requests"));
    DataHelper::setWorkspaceId(std::nullopt);
}

TEST_F(EndpointsTest, RejectedCurrentTokenReleasesEveryCaller)
{
    // The service drops the account: every kind of call reports its failure with 401 exactly
    // once, and each checked rejection of the current token hands MSG_LOG_OUT to the bus.
    server.revokeToken(QString::fromLatin1(kToken));
    // The four callback calls are started one after another without waiting, so several rejections
    // can be under way at once when the waiting call joins them.
    Calls<std::pair<std::optional<UserInfoModel>, std::optional<WebError>>> user;
    APIClient::userDetails([&user](auto v, auto e) { user.add({v, e}); });
    Calls<JSONCall> upload;
    APIClient::createUpload(uploadParams(), into(upload));
    Calls<std::variant<QString, WebError>> request;
    APIClient::createRequest(
        {RequestType::files, QStringLiteral("n"), RequestDestination::teamRoot()},
        [&request](const auto &r) { request.add(r); });
    Calls<Decoded<EmptyResponse>> stream;
    APIClient::reportBatch({}, false, into(stream));
    // onWorker keeps the main thread spinning, so the calls started above can finish while this
    // one waits.
    auto waiting = onWorker([] {
        return APIClient::completeUpload({QStringLiteral("u"), std::nullopt, std::nullopt});
    });

    // Each wait must succeed before the matching first() is read, and a caller that was forgotten
    // shows up here as a timeout.
    ASSERT_TRUE(user.waitOnce());
    ASSERT_TRUE(upload.waitOnce());
    ASSERT_TRUE(request.waitOnce());
    ASSERT_TRUE(stream.waitOnce());
    EXPECT_TRUE(user.first().second);
    EXPECT_EQ(upload.first().status, 401);
    EXPECT_TRUE(std::holds_alternative<WebError>(request.first()));
    EXPECT_EQ(stream.first().status, 401);
    ASSERT_TRUE(waiting.second);
    EXPECT_EQ(waiting.second->code(), 401);
    // The streaming answer's error body still decodes as its (empty) record, so that request
    // reports the failure without the check; the other four each sign out.
    EXPECT_TRUE(qvtest::waitUntil([&] { return logout->count.load() == 4; }));
}

// The service's answer that sends a call on to another origin (the foreign host, a second
// stand-in on another port of 127.0.0.1) is not followed by any call that carries the token: the
// user record, an upload's creation and the one-time sign-in link each fail, saying why, and the
// foreign host hears nothing.
TEST_F(EndpointsTest, TheTokenIsNeverSentOnToAnotherOrigin)
{
    // Records whatever reaches it, so an empty list at the end proves that no redirect was
    // followed.
    qvstandin::StandinServer foreign;
    ASSERT_TRUE(foreign.start());
    const QByteArray steal = (foreign.origin() + QStringLiteral("/steal/create")).toUtf8();
    // The calls have different callback types. `call` brings them down to one shape, a function
    // that receives an optional WebError, so that a single loop can run them.
    struct Road
    {
        const char *path;
        std::function<void(std::function<void(std::optional<WebError>)>)> call;
    };
    const Road roads[] = {
        {"/api/v3/user/details",
         [](auto done) {
             APIClient::userDetails([done](auto, std::optional<WebError> e) { done(e); });
         }},
        {"/api/v3/upload/create",
         [](auto done) {
             APIClient::createUpload(uploadParams(), [done](const JSONValue &v, int) {
                 // createUpload reports its failure inside the JSON variant, so it is translated
                 // here: a WebError is passed on and a normal value becomes an empty optional.
                 done(std::holds_alternative<WebError>(v)
                          ? std::optional<WebError>(std::get<WebError>(v))
                          : std::nullopt);
             });
         }},
        {"/api/v3/user/auth-link",
         [](auto done) {
             APIClient::authLink(QString::fromLatin1(kToken),
                                 [done](auto, std::optional<WebError> e) { done(e); });
         }},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.path);
        server.clearFailures();
        // The redirect stays in force for every request to this path instead of being used up by
        // the first one. A repeated attempt would meet it again and show up in the count below.
        server.fail(Failure::answer(QString::fromLatin1(road.path), 302, {}, {{"Location", steal}})
                        .repeat(-1));
        Calls<std::optional<WebError>> calls;
        road.call([&calls](std::optional<WebError> e) { calls.add(std::move(e)); });
        ASSERT_TRUE(calls.waitOnce());
        ASSERT_TRUE(calls.first());
        // The explanation must name the refused origin, so that a user's log tells where the
        // service tried to send the call.
        EXPECT_TRUE(APIClient::failureDetail(*calls.first()).contains(foreign.origin()))
            << APIClient::failureDetail(*calls.first()).toStdString();
        // One request means that the client neither retried nor went back to the same address
        // after the redirect.
        EXPECT_EQ(server.requestCount(QString::fromLatin1(road.path)), 1);
    }
    // A request to the other host could still be on its way after the callbacks have run, so some
    // time passes before the lists are read.
    qvtest::spin(100);
    EXPECT_TRUE(foreign.requests().isEmpty());
    // Refusing a redirect is no rejection of the token, so the session has to survive it.
    EXPECT_EQ(logout->count.load(), 0);
}

// An answer longer than a service answer can hold (here `upload/create` answering 200 with more
// than the bound of blanks and a brace) fails the call, saying so, instead of being gathered.
TEST_F(EndpointsTest, AnAnswerLongerThanAnAnswerCanHoldFailsTheCall)
{
    // One byte more than the limit: as many blanks as kAnswerBodyLimit allows, then a "1" in the
    // last place. A client that stopped at the limit and parsed what it had would see blanks only.
    QByteArray body(qsizetype(qv::http::HttpRequest::kAnswerBodyLimit) + 1, ' ');
    body.back() = '1';
    server.fail(Failure::answer(QStringLiteral("/api/v3/upload/create"), 200, body,
                                {{"Content-Type", "application/json"}}));
    // The large buffer is not needed here any more, so the test gives up its hold on it before the
    // transfer starts.
    body.clear();
    Calls<JSONCall> created;
    APIClient::createUpload(uploadParams(), into(created));
    // The wait is given a longer limit than in the other tests, because a body of this size takes
    // more time to transfer.
    ASSERT_TRUE(created.waitOnce(30000));
    // The status line said 200, so the failure has to come from the length of the body alone.
    ASSERT_TRUE(std::holds_alternative<WebError>(created.first().value));
    const QString detail = APIClient::failureDetail(std::get<WebError>(created.first().value));
    // The message must contain the limit as a plain number, which lets a reader of the log tell
    // this failure from a broken connection.
    EXPECT_TRUE(detail.contains(QString::number(qv::http::HttpRequest::kAnswerBodyLimit)))
        << detail.toStdString();
}
