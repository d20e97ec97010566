// The request kinds of the API client against the stand-in web service: headers, encoding, the
// error table of each kind, the rejected-token check and one completion per request.

#include "web/endpoints.h"
#include "webtest.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace webtest;
using qvstandin::Failure;

namespace {

// Runs each request kind of the API client against a local server and checks what reaches the
// caller. A test sets up a route or a one-off failure, starts a request with a recorder from
// into(), waits for its completion with waitOnce() and then checks status, value, error, log lines
// and the sign-out counter. The fixture's /echo route answers GET and POST with {"ok": true},
// which passes as plain JSON and as an OkRecord, so a request without a set failure succeeds.
class CoreTest : public WebTest
{
protected:
    void SetUp() override
    {
        WebTest::SetUp();
        server.route("POST", QStringLiteral("/echo"), [](const qvstandin::Request &) {
            return qvstandin::Response::json(QJsonObject{{QStringLiteral("ok"), true}});
        });
        server.route("GET", QStringLiteral("/echo"), [](const qvstandin::Request &) {
            return qvstandin::Response::json(QJsonObject{{QStringLiteral("ok"), true}});
        });
    }
    // Requests take a full URL, while the server's routes, failures and recorded requests are
    // keyed by the path alone.
    QString url(const QString &path) const { return server.origin() + path; }
};

// A record that decodes {"ok": true} and fails on anything else.
struct OkRecord
{
    bool ok = false;
    // DecodableKindTable expects this name in the detail text of a failure.
    static constexpr const char *typeName = "OkRecord";
    static OkRecord decode(const JsonReader &reader)
    {
        // The key name matters beyond this record: the streaming test expects it in the message
        // about a missing key.
        return {reader[QStringLiteral("ok")].boolean()};
    }
};

} // namespace

TEST_F(CoreTest, HeaderSetAndEndpointBase)
{
    // Whether a token is present decides about the header, not whether it has any text: no token
    // leaves User-Agent alone, while an empty QString still adds an Authorization header.
    const Headers none = APIClient::makeHeaders(std::nullopt);
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none[0].first, QByteArray("User-Agent"));
    EXPECT_EQ(none[0].second, DataHelper::userAgent().toUtf8());
    const Headers empty = APIClient::makeHeaders(QString());
    ASSERT_EQ(empty.size(), 2);
    EXPECT_EQ(empty[1], qMakePair(QByteArray("Authorization"), QByteArray("Token ")));

    EXPECT_EQ(siteOrigin(), server.origin());
    EXPECT_EQ(apiBaseURL(), server.origin() + QStringLiteral("/api/v3"));
    // Once the environment variable no longer supplies the server's origin, the stored setting is
    // used. Its trailing slash is dropped, so paths that begin with a slash can be appended
    // directly.
    qputenv("QUORVELLA_SITE_ORIGIN", "");
    qv::UserDefaults::standard().setString(QStringLiteral("siteorigin"),
                                           QStringLiteral("http://127.0.0.1:9/"));
    EXPECT_EQ(siteOrigin(), QStringLiteral("http://127.0.0.1:9"));
    qv::UserDefaults::standard().removeObject(QStringLiteral("siteorigin"));
    // With the setting removed as well, the built-in default remains. The .invalid domain is
    // reserved and does not resolve, so a request sent there by mistake reaches no host.
    EXPECT_EQ(siteOrigin(), QStringLiteral("https://quorvella.invalid"));
}

TEST_F(CoreTest, FormEncodingInQueryAndBody)
{
    Calls<JSONCall> get;
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "GET", {}, into(get));
    ASSERT_TRUE(get.waitOnce());
    // Without parameters the target is the bare path, with no trailing question mark.
    EXPECT_EQ(server.lastRequest(QStringLiteral("/echo"))->target, QByteArray("/echo"));

    Calls<JSONCall> post;
    // Given as b then a, the pairs come out in key order. The ampersand becomes %26 and the space
    // %20 rather than a plus sign, while the slash stays as it is.
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST",
                           {{QStringLiteral("b"), QStringLiteral("2")},
                            {QStringLiteral("a"), QStringLiteral("R&D x/y")}},
                           into(post));
    ASSERT_TRUE(post.waitOnce());
    const auto req = *server.lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(req.body, QByteArray("a=R%26D%20x/y&b=2"));
    EXPECT_EQ(req.header("Content-Type").value_or(""),
              QByteArray("application/x-www-form-urlencoded; charset=utf-8"));
    // The caller passed no headers, so the JSON kind adds the current token by itself.
    EXPECT_EQ(req.header("Authorization").value_or(""), QByteArray("Token standin-token-1"));
    EXPECT_EQ(req.header("User-Agent").value_or(""), DataHelper::userAgent().toUtf8());
    // The server decodes the body back to the text that was passed in, so the escaping loses
    // nothing.
    EXPECT_EQ(req.formValue(QStringLiteral("a")), QStringLiteral("R&D x/y"));
    EXPECT_EQ(post.firstQueue(), QStringLiteral("com.quorvella.api"));

    // An empty POST still carries the form content type, and no token means no Authorization.
    DataHelper::setAccessToken(std::nullopt);
    Calls<JSONCall> bare;
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST", {}, into(bare));
    ASSERT_TRUE(bare.waitOnce());
    const auto req2 = *server.lastRequest(QStringLiteral("/echo"));
    EXPECT_TRUE(req2.body.isEmpty());
    EXPECT_TRUE(req2.header("Content-Type"));
    EXPECT_FALSE(req2.header("Authorization"));
}

TEST_F(CoreTest, JSONKindErrorTable)
{
    struct Case
    {
        int status;
        QByteArray body;
        // Closes the connection instead of answering; the status and body of the row are then not
        // sent.
        bool drop;
        // Expected: an APIError case, or an HTTP client failure (none), and the description.
        std::optional<APIError::Case> apiCase;
        // Left empty where the row does not fix the wording; the text check is then skipped.
        QString description;
        // The status handed to the completion, which is 0 when no answer arrived.
        int expectedStatus;
    };
    // A 4xx answer with entries in "errors" becomes a backend message. Title and message may come
    // from different entries, so A from the first and B from the second give "A :: B", and an
    // absent title reads "No title". A 4xx without such entries is "unexpected". At 500 the
    // envelope is ignored and the HTTP client's own failure is delivered, so 499 marks the upper
    // edge of the range.
    const Case cases[] = {
        {400, R"({"errors":[{"title":"A"},{"message":"B"}]})", false,
         APIError::Case::backendMessage, "Backend Notification message: Code: 400 A :: B", 400},
        {400, R"({"errors":[]})", false, APIError::Case::unexpected,
         "An unexpected error occurred with code 400.", 400},
        {403, R"("just text")", false, APIError::Case::unexpected,
         "An unexpected error occurred with code 403.", 403},
        {499, R"({"errors":[{"message":"late"}]})", false, APIError::Case::backendMessage,
         "Backend Notification message: Code: 499 No title :: late", 499},
        {500, R"({"errors":[{"title":"A"}]})", false, std::nullopt,
         "Response status code was unacceptable: 500.", 500},
        {200, "", false, std::nullopt, {}, 200},
        {0, "", true, APIError::Case::requestFailed, "Request failed, unsatisfied status code", 0},
    };
    for (const auto &c : cases) {
        // Names the row's status in the output when a check inside the loop fails.
        SCOPED_TRACE(c.status);
        const Failure f = c.drop ? Failure::dropConnection(QStringLiteral("/echo"))
                                 : Failure::answer(QStringLiteral("/echo"), c.status, c.body);
        // Starts each row without leftovers, so that the request meets only the failure set for
        // it.
        server.clearFailures();
        server.fail(f);
        Calls<JSONCall> calls;
        APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST", {}, into(calls));
        ASSERT_TRUE(calls.waitOnce());
        const JSONCall call = calls.first();
        EXPECT_EQ(call.status, c.expectedStatus);
        // get_if gives a null pointer when the call delivered a JSON value instead, so the
        // assertion must come before the error is used.
        const auto *error = std::get_if<WebError>(&call.value);
        ASSERT_TRUE(error);
        if (c.apiCase) {
            ASSERT_TRUE(error->apiError());
            EXPECT_EQ(error->apiError()->kind(), *c.apiCase);
            EXPECT_EQ(error->description(), c.description);
        } else {
            EXPECT_TRUE(error->httpError());
            if (!c.description.isEmpty()) {
                EXPECT_EQ(error->description(), c.description);
            }
        }
    }
    server.clearFailures();
    // For the JSON kind a 204 is a success with a null value. The decodable kind treats the same
    // status as an error, because it has a record to fill.
    server.fail(Failure::answer(QStringLiteral("/echo"), 204));
    Calls<JSONCall> noContent;
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST", {}, into(noContent));
    ASSERT_TRUE(noContent.waitOnce());
    EXPECT_EQ(noContent.first().status, 204);
    EXPECT_TRUE(std::get<QJsonValue>(noContent.first().value).isNull());
    // This line comes from the first row of the table above; the log still holds it after the
    // later requests. It carries the full URL, unlike the 401 log lines, which show only the path.
    EXPECT_TRUE(
        logContains(QStringLiteral("API request failed: ") + url(QStringLiteral("/echo"))
                    + QStringLiteral(" :: Error: Backend Notification message: Code: 400 A :: B")));
}

TEST_F(CoreTest, UnauthorizedCurrentTokenSignsOutAndStillReports)
{
    // JSON kind: the current token is rejected: one MSG_LOG_OUT, and the completion still comes.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/echo"), 401,
                                           R"({"errors":[{"title":"Unauthorized"}]})"));
    Calls<JSONCall> json;
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST", {}, into(json));
    ASSERT_TRUE(json.waitOnce());
    EXPECT_EQ(json.first().status, 401);
    // The sign-out may come after the completion, so the test waits for the counter rather than
    // reading it once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return logout->count.load() == 1; }));
    EXPECT_TRUE(logContains(
        QStringLiteral("401 /echo: server rejected the current session's token, logging out")));

    // Decodable kind with permission: signs out and delivers the failure with 401 too.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/echo"), 401, "nope"));
    // The last argument of the request below is the permission to sign out. The same request
    // without it keeps the session, as the next test shows.
    Calls<Decoded<OkRecord>> decoded;
    APIClient::decodableRequest<OkRecord>(url(QStringLiteral("/echo")), "GET", {},
                                          APIClient::makeHeaders(DataHelper::accessToken()),
                                          into(decoded), true);
    ASSERT_TRUE(decoded.waitOnce());
    EXPECT_EQ(decoded.first().status, 401);
    // The body is not JSON, so there is no value, but the error and the headers are still
    // delivered.
    EXPECT_FALSE(decoded.first().value);
    ASSERT_TRUE(decoded.first().error);
    EXPECT_TRUE(decoded.first().headers);
    // The counter runs on from the first half, so 2 means one sign-out for each rejected request.
    // It also shows that the token sent the second time still counted as current.
    EXPECT_TRUE(qvtest::waitUntil([&] { return logout->count.load() == 2; }));
}

TEST_F(CoreTest, UnauthorizedStaleOrMissingTokenKeepsTheSession)
{
    struct Case
    {
        // With no value here, makeHeaders adds no Authorization header.
        std::optional<QString> sentToken;
        bool permission;
        QString logLine;
    };
    // Three separate reasons to keep the session: the token sent is not the current one, no token
    // was sent, or the token is current but the caller gave no permission. The first matters when
    // a late 401 arrives for a token that has since been replaced, as it must not end the newer
    // session.
    const Case cases[] = {
        {QStringLiteral("old-token"), true,
         QStringLiteral(
             "401 /echo: request carried a token that is no longer current, keeping the session")},
        {std::nullopt, true,
         QStringLiteral("401 /echo: request had no Authorization header, keeping the session")},
        {QString::fromLatin1(kToken), false,
         QStringLiteral(
             "401 /echo: server rejected the current session's token, keeping the session")},
    };
    for (const auto &c : cases) {
        server.fail(qvstandin::Failure::answer(QStringLiteral("/echo"), 401, "no"));
        Calls<Decoded<OkRecord>> calls;
        APIClient::decodableRequest<OkRecord>(url(QStringLiteral("/echo")), "GET", {},
                                              APIClient::makeHeaders(c.sentToken), into(calls),
                                              c.permission);
        ASSERT_TRUE(calls.waitOnce());
        EXPECT_EQ(calls.first().status, 401);
        EXPECT_TRUE(logContains(c.logLine)) << c.logLine.toStdString();
    }
    // Nothing signals that a sign-out did not happen, so a late one is given time to arrive before
    // the counter is read.
    qvtest::spin(100);
    EXPECT_EQ(logout->count.load(), 0);

    // The first argument is the whole header value with its "Token " prefix, the second the bare
    // token. No header is a result of its own, even though a current token exists.
    EXPECT_EQ(APIClient::compareRequestToken(std::nullopt, QStringLiteral("t")),
              RequestTokenMatch::noHeader);
    // A token was sent but none is current any more, for instance after a sign-out; this counts as
    // a mismatch.
    EXPECT_EQ(APIClient::compareRequestToken(QStringLiteral("Token t"), std::nullopt),
              RequestTokenMatch::notCurrent);
    // The comparison is exact: one trailing space in the header is enough for a mismatch, as
    // nothing is trimmed.
    EXPECT_EQ(APIClient::compareRequestToken(QStringLiteral("Token t "), QStringLiteral("t")),
              RequestTokenMatch::notCurrent);
    EXPECT_EQ(APIClient::compareRequestToken(QStringLiteral("Token t"), QStringLiteral("t")),
              RequestTokenMatch::current);
    // A URL text that does not parse is logged as given.
    EXPECT_FALSE(
        APIClient::checkTokenOnUnauthorized(QStringLiteral("::not a url"), std::nullopt, true));
    EXPECT_TRUE(
        logContains(QStringLiteral("401 ::not a url: request had no Authorization header")));
}

TEST_F(CoreTest, DecodableKindTable)
{
    struct Case
    {
        int status;
        QByteArray body;
        bool drop;
        // Value and error are expected separately, because one completion can carry both.
        bool value;
        std::optional<APIError::Case> apiCase; // none: the client's own failure, if any
        bool error;
        int expectedStatus;
    };
    // The status and the body are judged apart. Up to 299 a decodable body gives a value alone. At
    // 404 or 401 the same body still gives its value, together with requestFailed. A body that
    // does not decode gives no value and only the client's own failure, whatever the status.
    const Case cases[] = {
        {200, R"({"ok":true})", false, true, std::nullopt, false, 200},
        {299, R"({"ok":true})", false, true, std::nullopt, false, 299},
        {404, R"({"ok":true})", false, true, APIError::Case::requestFailed, true, 404},
        {401, R"({"ok":true})", false, true, APIError::Case::requestFailed, true, 401},
        {404, R"(<html>)", false, false, std::nullopt, true, 404},
        {500, R"({"errors":[]})", false, false, std::nullopt, true, 500},
        {204, "", false, false, std::nullopt, true, 204},
        {0, "", true, false, std::nullopt, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        server.clearFailures();
        const Failure f = c.drop ? Failure::dropConnection(QStringLiteral("/echo"))
                                 : Failure::answer(QStringLiteral("/echo"), c.status, c.body);
        server.fail(f);
        Calls<Decoded<OkRecord>> calls;
        APIClient::decodableRequest<OkRecord>(url(QStringLiteral("/echo")), "GET", {},
                                              APIClient::makeHeaders(DataHelper::accessToken()),
                                              into(calls), true);
        ASSERT_TRUE(calls.waitOnce());
        const auto call = calls.first();
        EXPECT_EQ(call.status, c.expectedStatus);
        EXPECT_EQ(call.value.has_value(), c.value);
        EXPECT_EQ(call.error.has_value(), c.error);
        // Headers are delivered whenever an answer arrived, even a failed one; only the dropped
        // connection has none.
        EXPECT_EQ(call.headers.has_value(), !c.drop);
        if (c.apiCase) {
            ASSERT_TRUE(call.error && call.error->apiError());
            EXPECT_EQ(call.error->apiError()->kind(), *c.apiCase);
        } else if (call.error) {
            // The dropped connection ends up here too: this kind passes on the client's own
            // failure, where the JSON kind reports requestFailed.
            EXPECT_TRUE(call.error->httpError());
        }
        if (c.status == 204) {
            // The detail names the record type that was expected, which tells a reader of the log
            // what the caller was waiting for.
            EXPECT_EQ(APIClient::failureDetail(*call.error),
                      QStringLiteral("empty response body (expected OkRecord)"));
        }
    }
    // The 401 row sends the current token with permission and still expects no sign-out. Its body
    // decodes, unlike the "nope" body in UnauthorizedCurrentTokenSignsOutAndStillReports, which
    // does lead to one.
    qvtest::spin(50);
    EXPECT_EQ(logout->count.load(), 0);
}

TEST_F(CoreTest, StreamingKindFailuresAndRawLog)
{
    // 500 with a markup body and two request-id headers.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/echo"), 500, "<html>\nbroken</html>",
                                           {{"cf-ray", "ray-1"}, {"x-amz-request-id", "amz-1"}}));
    Calls<Decoded<EmptyResponse>> failed;
    APIClient::streamingRequest<EmptyResponse>(url(QStringLiteral("/echo")), "POST",
                                               QJsonObject{{QStringLiteral("k"), 1}}, true,
                                               into(failed));
    ASSERT_TRUE(failed.waitOnce());
    auto call = failed.first();
    EXPECT_EQ(call.status, 500);
    ASSERT_TRUE(call.error && call.error->apiError());
    // The streaming kind wraps its failures in an APIError that carries these details, so the
    // checks read them one by one instead of matching a single text.
    const StreamingRequestFailure f = call.error->apiError()->failure();
    EXPECT_EQ(f.endpoint, QStringLiteral("/echo"));
    EXPECT_EQ(f.statusCode, 500);
    // The line break in the body has become a space, which keeps the reason on one line.
    EXPECT_EQ(f.reason, QStringLiteral("response body: <html> broken</html>"));
    EXPECT_EQ(f.authorizationSent, true);
    // The answer carried both cf-ray and x-amz-request-id; the latter is the one reported.
    EXPECT_EQ(f.requestID, QStringLiteral("amz-1"));
    const auto req = *server.lastRequest(QStringLiteral("/echo"));
    EXPECT_EQ(req.header("Content-Type").value_or(""), QByteArray("application/json"));
    EXPECT_EQ(req.body, QByteArray(R"({"k":1})"));
    // Only the start of the body is matched, since the raw log need not fold the line break as the
    // reason does.
    EXPECT_TRUE(logContains(QStringLiteral("Response: <html>")));
    EXPECT_TRUE(logContains(QStringLiteral("Response Status: 500")));
    EXPECT_TRUE(logContains(QStringLiteral("Request Body: {\"k\":1}")));

    // 200 with a body that lacks a required key.
    server.route("POST", QStringLiteral("/stream"), [](const qvstandin::Request &) {
        // The body is valid JSON but has only "data" at the top level, so decoding OkRecord fails
        // on the absent "ok".
        return qvstandin::Response::json(QJsonObject{{QStringLiteral("data"), QJsonObject{}}});
    });
    Calls<Decoded<OkRecord>> undecodable;
    APIClient::streamingRequest<OkRecord>(url(QStringLiteral("/stream")), "POST", {}, false,
                                          into(undecodable));
    ASSERT_TRUE(undecodable.waitOnce());
    EXPECT_EQ(undecodable.first().error->apiError()->failure().reason,
              QStringLiteral("response could not be decoded: missing key 'ok' at top level"));
    // The status stays 200 although an error is delivered, so a caller cannot take a 2xx status
    // alone as success.
    EXPECT_EQ(undecodable.first().status, 200);

    // No answer at all.
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/stream")));
    // The failure set for /stream takes precedence over the route registered above, so the request
    // gets no answer.
    Calls<Decoded<OkRecord>> dropped;
    APIClient::streamingRequest<OkRecord>(url(QStringLiteral("/stream")), "POST", {}, false,
                                          into(dropped));
    ASSERT_TRUE(dropped.waitOnce());
    const auto d = dropped.first().error->apiError()->failure();
    // The failure leaves the status unset when there was no answer, while the completion itself
    // reports 0 for the same case.
    EXPECT_FALSE(d.statusCode);
    EXPECT_FALSE(d.requestID);
    // Only the prefix is checked, because the text after it comes from the network layer and can
    // differ between systems.
    EXPECT_TRUE(d.reason.startsWith(QStringLiteral("network error: ")));
    EXPECT_TRUE(d.description().contains(
        QStringLiteral(" failed: no HTTP response \u2014 network error: ")));
    EXPECT_EQ(dropped.first().status, 0);
    EXPECT_FALSE(dropped.first().headers);
}

TEST_F(CoreTest, StreamingUnauthorizedLogsChecksAndStillReports)
{
    server.fail(qvstandin::Failure::answer(QStringLiteral("/echo"), 401, "denied"));
    Calls<Decoded<OkRecord>> calls;
    // The false does not hold back the Authorization header: the sign-out expected below happens
    // only if the request carried the current token.
    APIClient::streamingRequest<OkRecord>(url(QStringLiteral("/echo")), "POST", {}, false,
                                          into(calls));
    ASSERT_TRUE(calls.waitOnce());
    EXPECT_EQ(calls.first().status, 401);
    EXPECT_TRUE(calls.first().error->isAPIError(APIError::Case::streamingRequestFailed));
    // The 401 is logged before or apart from the sign-out, with the path and status in the text,
    // so the cause can be found in the log afterwards.
    EXPECT_TRUE(logContains(
        QStringLiteral("Log Uploading : Streaming request unauthorized: /echo failed: HTTP 401")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return logout->count.load() == 1; }));
}

TEST_F(CoreTest, MultipartKindEnvelopeAndFallback)
{
    // An empty object with status 200 is the plain success case; the two failures set below
    // replace it for one request each.
    server.route("POST", QStringLiteral("/form"), [](const qvstandin::Request &) {
        return qvstandin::Response::json(QJsonObject{}, 200);
    });
    // Uses EXPECT_TRUE inside, because ASSERT_TRUE returns without a value and so does not compile
    // in a lambda that returns one. The recorder is local, so the wait must finish before the
    // result is copied out.
    auto send = [&]() {
        qv::http::MultipartFormData form;
        form.append("v", QStringLiteral("k"));
        Calls<Decoded<CreateRequestAPIResponse>> calls;
        APIClient::multipartRequest(form, url(QStringLiteral("/form")), "POST", into(calls));
        EXPECT_TRUE(calls.waitOnce());
        return calls.first();
    };
    server.fail(qvstandin::Failure::answer(QStringLiteral("/form"), 422,
                                           R"({"errors":[{"title":"T","message":"M"}]})"));
    auto withEnvelope = send();
    // The value is present despite the 422: the body decodes as the response type, and the error
    // is delivered beside it.
    EXPECT_TRUE(withEnvelope.value);
    ASSERT_TRUE(withEnvelope.error && withEnvelope.error->apiError());
    EXPECT_EQ(withEnvelope.error->description(),
              QStringLiteral("Backend Notification message: Code: 422 T :: M"));
    server.fail(qvstandin::Failure::answer(QStringLiteral("/form"), 422, "{}"));
    auto without = send();
    EXPECT_TRUE(without.value);
    // Without an "errors" list there is no message to show, so the same status falls back to
    // requestFailed.
    EXPECT_TRUE(without.error->isAPIError(APIError::Case::requestFailed));
    // No failure is set this time. The 200 shows that the earlier ones were used up by their own
    // requests.
    const auto ok = send();
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.status, 200);
    // The boundary that follows differs between forms, so only the fixed start of the header is
    // compared.
    EXPECT_TRUE(server.lastRequest(QStringLiteral("/form"))
                    ->header("Content-Type")
                    ->startsWith("multipart/form-data; boundary="));
}

TEST_F(CoreTest, TimeOutReachesTheCompletionOnce)
{
    // A short limit lets the unanswered request end soon. The setting belongs to the whole client
    // and not to one request, so it is set back to 0 right after the wait.
    APIClient::setRequestTimeoutForTesting(300);
    server.fail(qvstandin::Failure::noAnswer(QStringLiteral("/echo")));
    Calls<JSONCall> calls;
    APIClient::jsonRequest(url(QStringLiteral("/echo")), "POST", {}, into(calls));
    ASSERT_TRUE(calls.waitOnce());
    APIClient::setRequestTimeoutForTesting(0);
    // A time-out looks like a dropped connection to the caller: status 0 and requestFailed.
    EXPECT_EQ(calls.first().status, 0);
    EXPECT_TRUE(std::get<WebError>(calls.first().value).isAPIError(APIError::Case::requestFailed));
}
