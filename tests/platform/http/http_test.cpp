// The shared HTTP session against the stand-in web service: form and multipart bodies, one
// completion per handler whatever happens, uploads and downloads of files, and the serialisers.

#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/bodysession.h"
#include "platform/http/formencoding.h"
#include "platform/http/httpsession.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace qv::http;

namespace {

struct Collector
{
    // Guards both vectors: handlers append from queue threads while the test body counts and
    // reads.
    std::mutex mutex;
    std::vector<HttpReply> replies;
    std::vector<QString> queues;
    // The returned handler holds a bare pointer to this Collector, so the Collector must stay
    // alive and in place until the reply has come. Reply and queue label are stored under one
    // lock, so the entries at the same index belong together. A handler that runs outside any
    // dispatch queue records an empty label.
    HttpHandler handler(std::shared_ptr<qv::DispatchQueue> queue)
    {
        return {std::move(queue), [this](const HttpReply &reply) {
                    std::lock_guard lock(mutex);
                    replies.push_back(reply);
                    auto *q = qv::DispatchQueue::current();
                    queues.push_back(q ? q->label() : QString());
                }};
    }
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with the
    // mutex held. That is why one() locks only after its last count().
    int count()
    {
        std::lock_guard lock(mutex);
        return static_cast<int>(replies.size());
    }
    // Waits for one reply, then a moment longer to see that no second one follows.
    HttpReply one()
    {
        EXPECT_TRUE(qvtest::waitUntil([this] { return count() > 0; }, 10000));
        qvtest::spin(30);
        EXPECT_EQ(count(), 1);
        std::lock_guard lock(mutex);
        // The checks above do not stop the test, so after a time-out this line is still reached
        // with no reply. The default HttpReply avoids calling front() on an empty vector, and the
        // caller's own ASSERT then ends the test.
        return replies.empty() ? HttpReply{} : replies.front();
    }
};

class HttpTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so routes, failures and request counts start
    // fresh. If the server does not start, the ASSERT here keeps the test body from running at
    // all.
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // On a concurrent queue handlers may overlap. The label is what a test compares to see
        // that a reply came on the queue it named.
        queue = qv::DispatchQueue::concurrent(QStringLiteral("com.quorvella.test.http"));
        server.route("GET", QStringLiteral("/hello"), [](const qvstandin::Request &) {
            return qvstandin::Response::json(QJsonObject{{QStringLiteral("hello"), 1}});
        });
    }
    // The path is joined straight onto the origin, so it has to begin with a slash; it may carry a
    // query. The method is left at the request's default, and tests that send a body set their
    // own.
    HttpRequest get(const QString &path)
    {
        HttpRequest r;
        r.url = server.origin() + path;
        return r;
    }
    qvstandin::StandinServer server;
    std::shared_ptr<qv::DispatchQueue> queue;
};

} // namespace

TEST(FormEncoding, SortsEscapesAndJoins)
{
    struct Case
    {
        FormParameters params;
        QByteArray expected;
    };
    // A space becomes %20 and not "+", while a literal "+" becomes %2B, so the two cannot be
    // confused. "&", "=" and "#" inside a value are escaped because they would split or end the
    // query; "/" and "?" stay as they are. "é" goes out as its two UTF-8 bytes, %C3%A9.
    const Case cases[] = {
        {{{"b", "2"}, {"a", "1"}}, "a=1&b=2"},
        {{{"name", "a b/c?d"}}, "name=a%20b/c?d"},
        {{{"folder", "R&D"}, {"x", "1=2#3+4"}}, "folder=R%26D&x=1%3D2%233%2B4"},
        {{{"t", QString::fromUtf8("é~-._")}}, "t=%C3%A9~-._"},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(encodeForm(c.params), c.expected);
    // An empty query must not leave a bare "?" behind. Otherwise the joining character depends on
    // the URL: "?" for the first query, "&" when one is already there.
    EXPECT_EQ(appendQuery(QStringLiteral("http://h/p"), ""), QStringLiteral("http://h/p"));
    EXPECT_EQ(appendQuery(QStringLiteral("http://h/p"), "a=1"), QStringLiteral("http://h/p?a=1"));
    EXPECT_EQ(appendQuery(QStringLiteral("http://h/p?x=y"), "a=1"),
              QStringLiteral("http://h/p?x=y&a=1"));
}

TEST_F(HttpTest, AnswerReachesTheNamedQueueOnceWithRequestAndResponse)
{
    Collector c;
    HttpRequest r = get(QStringLiteral("/hello"));
    r.headers = {{"User-Agent", "QuorvellaTest/1"}, {"X-Extra", "1"}};
    HttpSession::shared().start(r, {c.handler(queue)});
    const HttpReply reply = c.one();
    // Stops the test when no response came. This covers the dereferences that follow and also
    // queues.front(), which has an entry only once a reply was recorded.
    ASSERT_TRUE(reply.response);
    EXPECT_EQ(reply.response->statusCode, 200);
    EXPECT_EQ(reply.data.value_or(""), QByteArray("{\"hello\":1}"));
    ASSERT_TRUE(reply.request);
    // Set as "User-Agent" and looked up as "user-agent": header lookup has to ignore case.
    EXPECT_EQ(reply.request->header("user-agent").value_or(""), QByteArray("QuorvellaTest/1"));
    EXPECT_FALSE(reply.error);
    EXPECT_EQ(c.queues.front(), QStringLiteral("com.quorvella.test.http"));
    EXPECT_EQ(server.lastRequest(QStringLiteral("/hello"))->header("User-Agent").value_or(""),
              QByteArray("QuorvellaTest/1"));
}

TEST_F(HttpTest, EveryHandlerOfARequestRunsOnce)
{
    Collector a;
    Collector b;
    // One request with two handlers on different queues. Each has its own Collector, so a handler
    // that ran twice or not at all shows up on its own. queueRef turns the main queue into the
    // shared_ptr that handler() takes.
    HttpSession::shared().start(get(QStringLiteral("/hello")),
                                {a.handler(queue), b.handler(queueRef(qv::DispatchQueue::main()))});
    EXPECT_TRUE(a.one().response);
    EXPECT_TRUE(b.one().response);
    EXPECT_EQ(b.queues.front(), qv::DispatchQueue::main().label());
}

TEST_F(HttpTest, FailuresStillReportOnce)
{
    // A text that is no URL, a dropped connection, a request that never gets an answer before
    // its time-out, and a cancel: each handler runs exactly once with the session's failure.
    {
        Collector c;
        HttpRequest r;
        r.url = QStringLiteral("not a url");
        HttpSession::shared().start(r, {c.handler(queue)});
        const HttpReply reply = c.one();
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, HttpError::Kind::InvalidURL);
        EXPECT_FALSE(reply.response);
    }
    {
        server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/drop")));
        Collector c;
        HttpSession::shared().start(get(QStringLiteral("/drop")), {c.handler(queue)});
        const HttpReply reply = c.one();
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, HttpError::Kind::SessionTaskFailed);
        EXPECT_FALSE(reply.response);
        // With no response at all, statusCode() reads as 0, which is how callers can tell a
        // dropped connection from an HTTP error status.
        EXPECT_EQ(reply.statusCode(), 0);
    }
    {
        server.fail(qvstandin::Failure::noAnswer(QStringLiteral("/hang")));
        Collector c;
        HttpRequest r = get(QStringLiteral("/hang"));
        r.timeoutMs = 300;
        HttpSession::shared().start(r, {c.handler(queue)});
        const HttpReply reply = c.one();
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, HttpError::Kind::SessionTaskFailed);
        // A time-out has the same kind as a dropped connection; only this flag sets them apart.
        EXPECT_TRUE(reply.error->timedOut);
    }
    {
        Collector c;
        auto task = HttpSession::shared().start(get(QStringLiteral("/hang")), {c.handler(queue)});
        // The "/hang" failure from the block above is still in force, and that block already made
        // one request, so this one is the second. Waiting for it makes sure the cancel meets a
        // request the server has received, not one still to be sent.
        ASSERT_TRUE(server.waitForRequests(QStringLiteral("/hang"), 2));
        task->cancel();
        // A second cancel must be harmless: one() below still expects exactly one reply.
        task->cancel();
        const HttpReply reply = c.one();
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, HttpError::Kind::ExplicitlyCancelled);
        EXPECT_TRUE(task->isFinished());
    }
}

TEST_F(HttpTest, StatusOutsideTheAcceptedRangeFailsButKeepsTheResponse)
{
    // Takes the place of the "/hello" answer that SetUp registered.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/hello"), 503, "busy"));
    Collector c;
    HttpRequest r = get(QStringLiteral("/hello"));
    // 503 lies above 499, so validation fails. The reply still carries the status and the body
    // "busy", which lets a caller read the server's explanation along with the error.
    r.acceptableStatus = std::make_pair(200, 499);
    HttpSession::shared().start(r, {c.handler(queue)});
    const HttpReply reply = c.one();
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->kind, HttpError::Kind::ResponseValidationFailed);
    EXPECT_EQ(reply.error->statusCode, 503);
    EXPECT_EQ(reply.statusCode(), 503);
    EXPECT_EQ(reply.data.value_or(""), QByteArray("busy"));
}

TEST_F(HttpTest, UploadsAFileWithProgressAndDownloadsToAFile)
{
    QByteArray payload(3 * 1024 * 1024, 'q');
    const QString source
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/up.bin"), payload);
    Collector c;
    // Written by progress reports on queue threads and read by the test body, hence atomic.
    std::atomic<qint64> lastSent{0};
    HttpRequest r;
    r.url = server.origin() + QStringLiteral("/standin/put/up-1");
    r.method = "PUT";
    r.uploadFilePath = source;
    // The progress reports run on a concurrent queue and may overtake one another: keep the
    // furthest.
    HttpSession::shared().start(
        r, {c.handler(queue)},
        [&](qint64 sent, qint64) {
            qint64 seen = lastSent;
            // When the exchange fails, it reloads seen with the current value, so the loop either
            // stores sent or stops once a value at least as large is there. With 200 stored, a
            // late report of 100 fails the first test and changes nothing.
            while (sent > seen && !lastSent.compare_exchange_weak(seen, sent)) { }
        },
        {}, queue);
    const HttpReply reply = c.one();
    EXPECT_EQ(reply.statusCode(), 200);
    // Progress reports are queued apart from the completion, so the last one may run after the
    // reply has arrived. The check waits for it instead of reading the value once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return lastSent.load() == payload.size(); }));
    EXPECT_EQ(server.uploadedBytes(QStringLiteral("up-1")), payload.size());

    server.route("GET", QStringLiteral("/file"), [](const qvstandin::Request &) {
        return qvstandin::Response::text(QByteArray(100000, 'z'), 200, "application/octet-stream");
    });
    Collector d;
    HttpRequest g = get(QStringLiteral("/file"));
    g.downloadFilePath = qvtest::testHome() + QStringLiteral("/down.bin");
    HttpSession::shared().start(g, {d.handler(queue)});
    const HttpReply got = d.one();
    EXPECT_FALSE(got.error);
    // A download to a file reports where the bytes went; the content is then checked from the file
    // itself.
    EXPECT_EQ(got.downloadedFilePath, g.downloadFilePath);
    QFile file(g.downloadFilePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(100000, 'z'));
    // The target's ".download" neighbour must be gone once the download has succeeded.
    EXPECT_FALSE(QFile::exists(g.downloadFilePath + QStringLiteral(".download")));

    // A missing source file fails the upload without sending anything.
    Collector e;
    // Reuses the upload request with its address and method, so the source path is the only
    // difference from the upload that worked.
    r.uploadFilePath = qvtest::testHome() + QStringLiteral("/missing.bin");
    HttpSession::shared().start(r, {e.handler(queue)});
    const HttpReply missing = e.one();
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->kind, HttpError::Kind::FileIO);
}

TEST_F(HttpTest, TwoDownloadsToOnePathEachWriteTheirOwnFile)
{
    // Two different answers for one target path, the first slower: each download keeps its own
    // bytes until it is done, and the target ends as one whole answer.
    std::atomic<int> served{0};
    server.route("GET", QStringLiteral("/twice"), [&](const qvstandin::Request &) {
        // The increment returns the old count, so the first request served gets 'a' and later ones
        // get 'b'. The counter is atomic since the route may be entered for two requests at once.
        const char fill = served++ == 0 ? 'a' : 'b';
        return qvstandin::Response::text(QByteArray(3000000, fill), 200,
                                         "application/octet-stream");
    });
    server.fail(qvstandin::Failure::delay(QStringLiteral("/twice"), 300));
    const QString target = qvtest::testHome() + QStringLiteral("/same.bin");
    Collector first;
    Collector second;
    HttpRequest g = get(QStringLiteral("/twice"));
    g.downloadFilePath = target;
    HttpSession::shared().start(g, {first.handler(queue)});
    // The second download starts only after the server has seen the first request, so the two
    // overlap in a known order.
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/twice"), 1));
    HttpSession::shared().start(g, {second.handler(queue)});
    const HttpReply a = first.one();
    const HttpReply b = second.one();
    EXPECT_FALSE(a.error);
    EXPECT_FALSE(b.error);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Which download finishes last is not fixed, so either fill is accepted. A file holding both
    // letters, or one of the wrong length, matches neither.
    EXPECT_TRUE(bytes == QByteArray(3000000, 'a') || bytes == QByteArray(3000000, 'b'));
    // No staging file is left behind.
    EXPECT_EQ(QDir(qvtest::testHome()).entryList({QStringLiteral("same.bin.*")}, QDir::Files),
              QStringList());
}

TEST_F(HttpTest, MultipartBodyArrivesWhole)
{
    MultipartFormData form;
    // "&" and quotes have to arrive unchanged: multipart values are not escaped as form-encoded
    // ones are.
    form.append("R&D \"files\"", QStringLiteral("name"));
    // The value begins with the form's own delimiter followed by "x". The count of three parts
    // below shows that it was not taken for the start of another part.
    form.append("--" + form.boundary() + "x", QStringLiteral("tricky"));
    // The length is given because the data starts with a zero byte; read as a C string it would be
    // empty.
    form.append(QByteArray("\x00\x01\xff", 3), QStringLiteral("blob"), QStringLiteral("a.bin"),
                QStringLiteral("application/octet-stream"));
    server.route("POST", QStringLiteral("/form"),
                 [](const qvstandin::Request &) { return qvstandin::Response::empty(204); });
    Collector c;
    HttpRequest r = get(QStringLiteral("/form"));
    r.method = "POST";
    // The header and the body must come from the same form object: the boundary differs from one
    // object to the next, and the receiver finds the parts by the one named here.
    r.headers = {{"Content-Type", form.contentType()}};
    r.body = form.encode();
    HttpSession::shared().start(r, {c.handler(queue)});
    EXPECT_EQ(c.one().statusCode(), 204);
    const auto parts = server.lastRequest(QStringLiteral("/form"))->multipart();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].name, QStringLiteral("name"));
    EXPECT_EQ(parts[0].data, QByteArray("R&D \"files\""));
    EXPECT_EQ(parts[2].fileName, QStringLiteral("a.bin"));
    EXPECT_EQ(parts[2].data, QByteArray("\x00\x01\xff", 3));
    MultipartFormData other;
    EXPECT_NE(other.boundary(), form.boundary());
}

TEST_F(HttpTest, BodySessionSendsTheWholeBodyWithItsFieldsAndReportsProgress)
{
    // Bodies of parts are several megabytes; two in a row also reuse the worker's connection.
    // A proxy named by the environment is not used (the QtNetwork session uses none either).
    qputenv("http_proxy", "http://127.0.0.1:9");
    const auto unsetProxy = qScopeGuard([] { qunsetenv("http_proxy"); });
    QByteArray body(6 * 1024 * 1024 + 13, Qt::Uninitialized);
    // Multiplying by 131 runs through all 256 byte values, and the shifted term adds one for each
    // further 4096 bytes: index 0 gives 0, index 4096 gives 1. Neighbouring blocks therefore
    // differ, and one that is swapped or sent twice spoils the comparison.
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 131 + (i >> 12));
    // Guards received, which the route fills and the test body compares.
    std::mutex mutex;
    QByteArray received;
    server.route("PUT", QStringLiteral("/part"), [&](const qvstandin::Request &req) {
        std::lock_guard lock(mutex);
        received = req.body;
        qvstandin::Response r = qvstandin::Response::text("stored", 200);
        r.headers.append({QByteArray("ETag"), QByteArray("\"abc\"")});
        return r;
    });
    // libcurl is opened by the first transfer: a program that sends no body never maps it.
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libcurl.so")));
    for (int round = 0; round < 2; ++round) {
        Collector c;
        // Starting at -1 keeps "no report yet" apart from a report of 0 bytes.
        std::atomic<qint64> lastDone{-1};
        std::atomic<qint64> lastTotal{-1};
        HttpRequest r;
        r.url = server.origin() + QStringLiteral("/part?X-Signature=a%2Fb");
        r.method = "PUT";
        r.headers = {{"Authorization", "Signed 1"}, {"Content-Type", "application/octet-stream"}};
        r.body = body;
        BodySession::shared().start(r, {c.handler(queue)}, [&](qint64 done, qint64 total) {
            lastDone = done;
            lastTotal = total;
        });
        const HttpReply reply = c.one();
        ASSERT_FALSE(reply.error) << reply.error->underlyingDescription.toStdString();
        ASSERT_TRUE(reply.response);
        EXPECT_EQ(reply.response->statusCode, 200);
        EXPECT_EQ(reply.response->header("etag").value_or(""), QByteArray("\"abc\""));
        EXPECT_EQ(reply.data.value_or(""), QByteArray("stored"));
        // Unlike the file upload test, nothing waits here: the last report has to be in by the
        // time one() returns, and it must be the full length.
        EXPECT_EQ(lastDone.load(), body.size());
        EXPECT_EQ(lastTotal.load(), body.size());
        const auto sent = server.lastRequest(QStringLiteral("/part"));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->method, QByteArray("PUT"));
        // The escaped slash must reach the server as it was written. Escaped a second time, as
        // a%252Fb, it would decode to "a%2Fb" and fail here.
        EXPECT_EQ(sent->query.queryItemValue(QStringLiteral("X-Signature"), QUrl::FullyDecoded),
                  QStringLiteral("a/b"));
        EXPECT_EQ(sent->header("Authorization").value_or(""), QByteArray("Signed 1"));
        // libcurl may by itself add "Expect: 100-continue" to a large upload and then hold the
        // body back for an interim answer. The request must go out without it.
        EXPECT_FALSE(sent->header("Expect"));
        std::lock_guard lock(mutex);
        EXPECT_TRUE(received == body);
    }
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libcurl.so")));
}

// A part of a large file goes out read from the file as it is sent: exactly its stretch of the
// file, with progress up to its length. A file that cannot be opened, or ends before the stretch
// does, fails the request and the storage never receives a whole body.
TEST_F(HttpTest, BodySessionSendsAStretchOfAFileReadAsItGoes)
{
    QByteArray bytes(6 * 1024 * 1024 + 13, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + (i >> 12));
    const QString path
        = qvtest::writeFile(qvtest::testHome() + QStringLiteral("/large.bin"), bytes);
    std::mutex mutex;
    // Keeps every body that arrives, so a case can check how many requests came as well as what
    // they held.
    QList<QByteArray> received;
    server.route("PUT", QStringLiteral("/part"), [&](const qvstandin::Request &req) {
        std::lock_guard lock(mutex);
        received.append(req.body);
        return qvstandin::Response::text("stored", 200);
    });
    struct Case
    {
        const char *what;
        QString path;
        qint64 offset;
        qint64 length;
        bool sent;
    };
    // 1048583, seven bytes past a whole MiB, so the stretch starts on no round block boundary.
    const qint64 middle = 1024 * 1024 + 7;
    // The file has 6291469 bytes, so from offset 1048583 exactly 5242886 remain. "The last
    // stretch" asks for just that many and succeeds; "past the file's end" asks for one more and
    // must fail, though the offset itself is valid.
    const Case cases[] = {
        {"a stretch in the middle", path, middle, 4 * 1024 * 1024 + 3, true},
        {"the last stretch", path, middle, bytes.size() - middle, true},
        {"nothing", path, 0, 0, true},
        {"past the file's end", path, middle, bytes.size() - middle + 1, false},
        {"no such file", path + QStringLiteral(".gone"), 0, 1000, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        {
            // The route and its list are shared by all cases; clearing the list lets each case
            // count only its own requests.
            std::lock_guard lock(mutex);
            received.clear();
        }
        Collector c;
        std::atomic<qint64> lastDone{-1};
        std::atomic<qint64> lastTotal{-1};
        HttpRequest r;
        r.url = server.origin() + QStringLiteral("/part");
        r.method = "PUT";
        r.acceptableStatus = std::make_pair(200, 299);
        BodySession::shared().start(r, FileBody{k.path, k.offset, k.length}, {c.handler(queue)},
                                    [&](qint64 done, qint64 total) {
                                        lastDone = done;
                                        lastTotal = total;
                                    });
        const HttpReply reply = c.one();
        if (k.sent) {
            ASSERT_FALSE(reply.error) << reply.error->underlyingDescription.toStdString();
            EXPECT_EQ(reply.statusCode(), 200);
            // The empty stretch makes no demand on progress, but it must still arrive as one
            // request with an empty body.
            if (k.length > 0) {
                EXPECT_EQ(lastDone.load(), k.length);
                EXPECT_EQ(lastTotal.load(), k.length);
            }
            std::lock_guard lock(mutex);
            ASSERT_EQ(received.size(), 1);
            EXPECT_TRUE(received.first() == bytes.mid(k.offset, k.length));
        } else {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->kind, HttpError::Kind::FileIO);
            // The transfer ended before the announced length: no whole request ever arrived.
            std::lock_guard lock(mutex);
            EXPECT_TRUE(received.isEmpty());
        }
    }
}

TEST_F(HttpTest, BodySessionFailuresReportOnce)
{
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/drop")));
    server.fail(qvstandin::Failure::noAnswer(QStringLiteral("/hang")));
    server.fail(qvstandin::Failure::answer(QStringLiteral("/busy"), 503, "busy"));
    struct Case
    {
        const char *what;
        QString url;
        // 60000 is far beyond what one() waits, so only the "stalled" case, with 300, can end by
        // its own time-out.
        int timeoutMs;
        bool cancel;
        HttpError::Kind kind;
        bool timedOut;
        int status;
    };
    const QString origin = server.origin();
    // A well-formed address with a scheme other than HTTP is refused with the same kind as text
    // that is no URL. Status 0 stands for no response; only "refused status" has one to keep.
    const Case cases[] = {
        {"no URL", QStringLiteral("not a url"), 60000, false, HttpError::Kind::InvalidURL, false,
         0},
        {"not http", QStringLiteral("file:///etc/passwd"), 60000, false,
         HttpError::Kind::InvalidURL, false, 0},
        {"dropped", origin + QStringLiteral("/drop"), 60000, false,
         HttpError::Kind::SessionTaskFailed, false, 0},
        {"stalled", origin + QStringLiteral("/hang"), 300, false,
         HttpError::Kind::SessionTaskFailed, true, 0},
        {"cancelled", origin + QStringLiteral("/hang"), 60000, true,
         HttpError::Kind::ExplicitlyCancelled, false, 0},
        {"refused status", origin + QStringLiteral("/busy"), 60000, false,
         HttpError::Kind::ResponseValidationFailed, false, 503},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Collector c;
        HttpRequest r;
        r.url = k.url;
        r.method = "PUT";
        r.body = QByteArray(64 * 1024, 'x');
        r.timeoutMs = k.timeoutMs;
        r.acceptableStatus = std::make_pair(200, 299);
        // The "stalled" case has already used "/hang", so a fixed count would be met too early.
        // Counting from the present number makes the cancel wait for this case's own request.
        const int before = server.requestCount(QStringLiteral("/hang"));
        auto task = BodySession::shared().start(r, {c.handler(queue)});
        if (k.cancel) {
            ASSERT_TRUE(server.waitForRequests(QStringLiteral("/hang"), before + 1));
            task->cancel();
        }
        const HttpReply reply = c.one();
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, k.kind);
        EXPECT_EQ(reply.error->timedOut, k.timedOut);
        EXPECT_EQ(reply.statusCode(), k.status);
        // However the transfer ended, the task has to count as finished once its reply is
        // delivered.
        EXPECT_TRUE(task->isFinished());
    }
}

// A credential stays with the origin it was given for: a redirect to another origin (the foreign
// host, a second stand-in on another port of 127.0.0.1) is not followed when the request carries
// "Authorization" or "Cookie", and the request fails saying so; within its origin it is followed.
// A request without a credential (a signed storage address) follows it there, and so does a
// download that may be handed to storage, without its credential.
TEST_F(HttpTest, ACredentialIsNeverSentOnToAnotherOrigin)
{
    qvstandin::StandinServer foreign;
    ASSERT_TRUE(foreign.start());
    // Both servers share a host, so the port alone makes their origins differ.
    ASSERT_NE(foreign.port(), server.port());
    foreign.route("GET", QStringLiteral("/steal"), [](const qvstandin::Request &) {
        return qvstandin::Response::json(QJsonObject{{QStringLiteral("stolen"), true}});
    });
    struct Case
    {
        const char *what;
        qvstandin::Fields credential;
        bool toForeign;
        bool followed;
        // Defaults to false, so only the row that allows following without credentials has to name
        // it.
        bool withoutCredentials = false;
    };
    // An "Authorization" field with an empty token still counts as a credential and blocks the
    // redirect. The same token within one origin does not.
    const Case cases[] = {
        {"token, other origin", {{"Authorization", "Token secret-1"}}, true, false},
        {"empty token, other origin", {{"Authorization", "Token "}}, true, false},
        {"cookie, other origin", {{"Cookie", "session=secret-1"}}, true, false},
        {"token, same origin", {{"Authorization", "Token secret-1"}}, false, true},
        {"no credential, other origin", {}, true, true},
        {"download with a token, other origin",
         {{"Authorization", "Token secret-1"}, {"Cookie", "session=secret-1"}},
         true,
         true,
         true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // Both servers live through all the cases; clearing their records makes the counts below
        // belong to one case.
        foreign.clearRequests();
        server.clearRequests();
        const QString target = k.toForeign ? foreign.origin() + QStringLiteral("/steal")
                                           : server.origin() + QStringLiteral("/hello");
        server.fail(qvstandin::Failure::answer(QStringLiteral("/moved"), 302, {},
                                               {{"Location", target.toUtf8()}}));
        Collector c;
        HttpRequest r = get(QStringLiteral("/moved"));
        for (const auto &field : k.credential)
            r.headers.append(field);
        r.followWithoutCredentials = k.withoutCredentials;
        HttpSession::shared().start(r, {c.handler(queue)});
        const HttpReply reply = c.one();
        if (k.followed) {
            EXPECT_FALSE(reply.error);
            EXPECT_EQ(reply.statusCode(), 200);
        } else {
            ASSERT_TRUE(reply.error);
            EXPECT_EQ(reply.error->kind, HttpError::Kind::SessionTaskFailed);
            // The refusal uses Qt's own code for a disallowed redirect, and the description names
            // the origin that was turned down.
            EXPECT_EQ(reply.error->underlyingCode,
                      static_cast<int>(QNetworkReply::InsecureRedirectError));
            EXPECT_TRUE(reply.error->underlyingDescription.contains(foreign.origin()))
                << reply.error->underlyingDescription.toStdString();
            // The reply keeps the 302 itself, since the request ended at the redirect.
            EXPECT_EQ(reply.statusCode(), 302);
        }
        // Leaves time for a wrongly followed request to reach the other server; without the pause,
        // a count of 0 could simply be too early.
        qvtest::spin(50);
        EXPECT_EQ(foreign.requestCount(QStringLiteral("/steal")),
                  k.toForeign && k.followed ? 1 : 0);
        if (k.toForeign && k.followed) {
            const auto sent = foreign.lastRequest(QStringLiteral("/steal"));
            ASSERT_TRUE(sent);
            EXPECT_FALSE(sent->header("Authorization"));
            EXPECT_FALSE(sent->header("Cookie"));
        }
    }
}

// An answer kept in memory is bound to what the request may hold: one that says it is longer,
// or streams on past the bound without saying, fails the request as soon as that is known and
// keeps no body; one just within the bound arrives whole. The large-body session keeps the same
// bound.
TEST_F(HttpTest, AnAnswerLongerThanTheRequestMayHoldFails)
{
    constexpr qint64 kBound = 64 * 1024;
    server.route("GET", QStringLiteral("/long"), [](const qvstandin::Request &request) {
        // The length comes from the query, so one route serves both the case at the bound and the
        // case one byte over it.
        const qint64 length = request.query.queryItemValue(QStringLiteral("n")).toLongLong();
        qvstandin::Response answer = qvstandin::Response::text(QByteArray(length, 'a'), 200);
        return answer;
    });
    // Endless: no length is announced and the bytes never stop.
    server.route("GET", QStringLiteral("/endless"), [](const qvstandin::Request &) {
        qvstandin::Response answer = qvstandin::Response::text("[", 200);
        // Each call gives 16384 more bytes after the single "[". The fourth brings the total to
        // 65537, one past the bound of 65536, so the request can only end by being stopped.
        answer.stream = [] { return QByteArray(16 * 1024, ' '); };
        return answer;
    });
    server.route("PUT", QStringLiteral("/endless"), [](const qvstandin::Request &) {
        qvstandin::Response answer = qvstandin::Response::text("[", 200);
        answer.stream = [] { return QByteArray(16 * 1024, ' '); };
        return answer;
    });
    struct Case
    {
        const char *what;
        QString path;
        bool fails;
    };
    // The bound is inclusive: 65536 bytes arrive whole and 65537 fail.
    const Case cases[] = {
        {"within", QStringLiteral("/long?n=%1").arg(kBound), false},
        {"announced longer", QStringLiteral("/long?n=%1").arg(kBound + 1), true},
        {"endless", QStringLiteral("/endless"), true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        Collector c;
        HttpRequest r = get(k.path);
        r.maxBodyBytes = kBound;
        HttpSession::shared().start(r, {c.handler(queue)});
        const HttpReply reply = c.one();
        if (!k.fails) {
            EXPECT_FALSE(reply.error);
            EXPECT_EQ(reply.data.value_or("").size(), kBound);
            continue;
        }
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->kind, HttpError::Kind::SessionTaskFailed);
        EXPECT_TRUE(reply.error->underlyingDescription.contains(QString::number(kBound)))
            << reply.error->underlyingDescription.toStdString();
        // The headers had already arrived when the bound was exceeded, so the status is still 200.
        // Success has to be judged by the error, not by the status.
        EXPECT_EQ(reply.statusCode(), 200);
        EXPECT_TRUE(reply.data.value_or("").isEmpty());
    }
    Collector c;
    HttpRequest r;
    r.url = server.origin() + QStringLiteral("/endless");
    r.method = "PUT";
    r.body = "part";
    // The bound concerns the answer, not the four bytes sent.
    r.maxBodyBytes = kBound;
    BodySession::shared().start(r, {c.handler(queue)});
    const HttpReply reply = c.one();
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->kind, HttpError::Kind::SessionTaskFailed);
    EXPECT_TRUE(reply.error->underlyingDescription.contains(QString::number(kBound)));
    EXPECT_TRUE(reply.data.value_or("").isEmpty());
}

TEST(Serializers, JSONAndTextRules)
{
    // Builds a reply by hand, so the serialisers are tested without a request. The Content-Type
    // header is left out when no type is given, which exercises the default charset.
    auto replyWith = [](int status, const QByteArray &body, const QByteArray &type = {}) {
        HttpReply r;
        HttpResponse resp;
        resp.statusCode = status;
        if (!type.isEmpty())
            resp.headers.append({"Content-Type", type});
        r.response = resp;
        r.data = body;
        return r;
    };
    // A bare string, number or null is accepted at the top level, not only objects and arrays.
    EXPECT_EQ(serializeJSON(replyWith(200, "\"text\"")).value, QJsonValue(QStringLiteral("text")));
    EXPECT_EQ(serializeJSON(replyWith(200, "42")).value, QJsonValue(42));
    EXPECT_TRUE(serializeJSON(replyWith(200, "null")).value->isNull());
    // An empty body is valid for 204 and 205 and gives a JSON null, a value that is present. The
    // same empty body with 200 is an error, as the next check shows.
    EXPECT_TRUE(serializeJSON(replyWith(204, "")).value->isNull());
    EXPECT_TRUE(serializeJSON(replyWith(205, "")).value->isNull());
    const auto empty = serializeJSON(replyWith(200, ""));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->reason, HttpError::SerializationReason::InputDataNilOrZeroLength);
    // "1,2" begins with a valid number; the text left over after it must make the whole parse
    // fail.
    EXPECT_EQ(serializeJSON(replyWith(200, "1,2")).error->reason,
              HttpError::SerializationReason::JSONSerializationFailed);
    EXPECT_EQ(serializeJSON(replyWith(200, "<html>")).error->reason,
              HttpError::SerializationReason::JSONSerializationFailed);

    EXPECT_EQ(*serializeText(replyWith(200, "caf\xc3\xa9")).value, QString::fromUtf8("café"));
    // The single byte E9 is "é" in ISO-8859-1 but not valid UTF-8 by itself, so this passes only
    // if the charset in the header is followed. The line above has no header and is read as UTF-8.
    EXPECT_EQ(*serializeText(replyWith(200, "caf\xe9", "text/plain; charset=ISO-8859-1")).value,
              QString::fromUtf8("café"));
    // Text follows the same rule as JSON: an empty body is an empty string for 204 and an error
    // for 200.
    EXPECT_TRUE(serializeText(replyWith(204, "")).value->isEmpty());
    EXPECT_TRUE(serializeText(replyWith(200, "")).error);
}
