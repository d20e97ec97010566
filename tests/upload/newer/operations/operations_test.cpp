#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/newer/newuploadoperations.h"
#include "upload/qvuploadmanager.h"
#include "uploadstandin.h"
#include "web/apiclient.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

namespace {

// SetUp registers this token with the server and also sets it as the client's access token, so
// both sides agree.
constexpr char kToken[] = "newer-upload-token";
// A pattern, unlike the exact paths below: PUT failures are set on it without knowing the address
// a part was signed for.
const QString kStorage = QStringLiteral("/standin/storage/*");
const QString kSign = QStringLiteral("/api/v3/upload/sign");
const QString kCreate = QStringLiteral("/api/v3/upload/create");
const QString kComplete = QStringLiteral("/api/v3/upload/complete");
const QString kFolder = QStringLiteral("/api/v3/items/create");

// Hears every result of every operation kind.
class Results : public MultipartInfoOperationDelegate,
                public SignAndUploadPartOperationDelegate,
                public CompleteFileOperationDelegate,
                public CompleteUploadOperationDelegate,
                public CreateFolderOperationDelegate
{
public:
    void multipartInfoOperationDidReceiveResponse(MultipartInfoOperation &,
                                                  const UploadResult &r) override
    {
        add(r);
    }
    // Progress is counted apart from the results. If it went through add(), run() would take a
    // progress report for the end of the operation.
    void partOperationDidUpdateStatus(const UploadResult &) override { ++statusUpdates; }
    void partOperationDidFinish(const UploadResult &r) override { add(r); }
    void completeFileOperationDidReceiveResponse(CompleteFileOperation &,
                                                 const UploadResult &r) override
    {
        add(r);
    }
    void completeDirectUploadOperationDidReceiveResponse(CompleteDirectUploadOperation &,
                                                         const UploadResult &r) override
    {
        add(r);
    }
    void createFolderOperationDidComplete(CreateFolderOperation &, const UploadResult &r) override
    {
        add(r);
    }
    // Final results of all operation kinds land in one list in order of arrival. The newest entry
    // belongs to a given operation only if no other is reporting at the same time, which is why
    // the tests run them one by one.
    void add(const UploadResult &r)
    {
        EXPECT_TRUE(qv::DispatchQueue::isMainThread()); // delivered on the main queue
        std::lock_guard lock(mutex);
        results.append(r);
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(results.size());
    }
    // Returns a copy made under the lock, so the caller can keep it while later results arrive.
    // With no results yet it gives a default UploadResult.
    UploadResult last()
    {
        std::lock_guard lock(mutex);
        return results.isEmpty() ? UploadResult() : results.last();
    }
    std::mutex mutex;
    QList<UploadResult> results;
    // Atomic because it is raised without taking the mutex.
    std::atomic<int> statusUpdates{0};
};

// The buffer may start uninitialized because the loop writes each byte, with values from 0 to 255.
// Random content makes a missing, repeated or misplaced part show up when the stored file is
// compared with the source.
QByteArray randomBytes(qint64 n)
{
    QByteArray out(n, Qt::Uninitialized);
    auto *gen = QRandomGenerator::global();
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

// GoogleTest builds a new fixture object for each test, so the server, queue, results and counter
// start afresh. The access token, upload limits, stall limit and environment variable are set
// process-wide and outlive the object.
class NewerOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // Uses the origin of the running server, so it has to follow start() and come before the
        // first client request.
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        DataHelper::setWorkspaceId(std::nullopt);
        uploads = qvstandin::UploadStandin::install(server);
        // Parts are cut at 5242880 bytes (5 MiB) under these limits, so a file of a few megabytes
        // is enough to get several parts.
        QVUploadManager::setUploadLimits(5242880, 5242880);
        results = std::make_shared<Results>();
        queue = qv::OperationQueue::create(QStringLiteral("test"), 2);
    }
    // Leftover operations are cancelled while the server is still up. The stall limit is put back
    // here as well because a failed ASSERT leaves a test early, and the lowered limit would
    // otherwise carry over into the next test.
    void TearDown() override
    {
        queue->cancelAllOperations();
        SignAndUploadPartOperation::setStallLimitForTesting(0);
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    // Writes the bytes to a new file and attaches a list item, which the operations take as a
    // separate argument. The file has no upload ID, key or parts yet; createMultipart() supplies
    // those.
    UploadFilePtr fileWithBytes(const QByteArray &bytes, qint64 uploadType = 4)
    {
        const QString path = qvtest::writeFile(
            qvtest::testHome() + QStringLiteral("/up-%1.bin").arg(counter++), bytes);
        auto file = UploadFile::createWithFilePath(path);
        file->listItem = ListItem::create();
        file->listItem->setUploadType(uploadType);
        return file;
    }

    // expectedResults is the total number of results since the test began, not the number this
    // operation adds. After two earlier results the caller must pass 3; passing 2 would return at
    // once and last() would still show the previous operation. A timeout ends this function only,
    // not the calling test.
    template<typename Op>
    void run(const std::shared_ptr<Op> &op, int expectedResults)
    {
        op->delegate = results;
        queue->addOperation(op);
        ASSERT_TRUE(qvtest::waitUntil([&] { return results->count() >= expectedResults; }, 30000))
            << "results " << results->count();
    }

    // Creates the multipart upload and cuts the parts.
    void createMultipart(const UploadFilePtr &file)
    {
        // The parts must exist before sendParts() loops over them. Passing 0 names no part size
        // here, and the cut then follows the limits from SetUp.
        file->createFilePartsWithPartSize(0);
        const int before = results->count();
        run(std::make_shared<MultipartInfoOperation>(file, file->listItem), before + 1);
        ASSERT_FALSE(resultDidFail(results->last()));
    }

    // Sends every part once; returns how many failed.
    int sendParts(const UploadFilePtr &file)
    {
        // Waits for each part before queueing the next, so last() is the result of the part just
        // sent. The file needs its upload ID and key from createMultipart() first.
        int failed = 0;
        for (const auto &part : file->fileParts) {
            const int before = results->count();
            run(std::make_shared<SignAndUploadPartOperation>(part, file->uploadID, file->uploadKey),
                before + 1);
            if (resultDidFail(results->last()))
                ++failed;
        }
        return failed;
    }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    // Shared by all operations of a test and never emptied, so counts keep growing from one step
    // to the next.
    std::shared_ptr<Results> results;
    std::shared_ptr<qv::OperationQueue> queue;
    // Keeps file names distinct within a test: up-0.bin, up-1.bin and so on.
    int counter = 0;
};

// Follows one file through the whole multipart path and checks the request fields and statuses at
// each stage.
TEST_F(NewerOperationsTest, MultipartUploadArrivesWholeAndCompletes)
{
    const QByteArray bytes = randomBytes(12000000);
    auto file = fileWithBytes(bytes, 12);
    file->bucketID = QStringLiteral("root");
    createMultipart(file);
    EXPECT_FALSE(file->uploadID.isEmpty());
    EXPECT_FALSE(file->uploadKey.isEmpty());
    EXPECT_EQ(file->bucketID, QString("root")); // the item's parent "0"
    EXPECT_FALSE(file->fileID.isEmpty());
    EXPECT_TRUE(results->last().value("item").toMap().contains("code"));
    const auto create = server.lastRequest(kCreate);
    ASSERT_TRUE(create.has_value());
    EXPECT_EQ(create->formValue("upload_type"), QString("multipart"));
    EXPECT_EQ(create->formValue("upload_file_type"), QString("other")); // 12 is no known type
    EXPECT_EQ(create->formValue("upload_source"), QString("manual"));
    // The bucket ID "root" set above must not be sent: for the root the field is left out
    // altogether.
    EXPECT_FALSE(create->formValue("bucket_code").has_value());
    EXPECT_FALSE(create->formValue("replace_code").has_value());

    ASSERT_EQ(file->fileParts.size(), 3u);
    EXPECT_EQ(sendParts(file), 0);
    const auto sign = server.lastRequest(kSign);
    // lastRequest() shows the sign request of the final part. Part numbers therefore start at 1,
    // and the size checked next is the remainder: 12000000 - 10485760 = 1514240.
    EXPECT_EQ(sign->formValue("part_number"), QString("3"));
    EXPECT_EQ(sign->formValue("part_size"), QString::number(12000000 - 2 * 5242880));
    EXPECT_EQ(file->uploadedBytes(), 12000000);
    EXPECT_GT(results->statusUpdates.load(), 0);
    for (const auto &p : file->fileParts)
        EXPECT_EQ(p->uploadStatus(), UploadFileStatus::uploading); // the manager marks them done
    // The file's status moves on independently of its parts: it awaits completion while they are
    // all still marked as uploading.
    EXPECT_EQ(file->uploadStatus(), UploadFileStatus::awaitingCompletion);

    run(std::make_shared<CompleteFileOperation>(file, file->listItem), results->count() + 1);
    const UploadResult done = results->last();
    EXPECT_FALSE(resultDidFail(done));
    EXPECT_EQ(file->uploadStatus(), UploadFileStatus::completed);
    EXPECT_TRUE(done.value("item").toMap().contains("code"));
    // formValue() returns an optional, so this passes only if the field was sent and is empty.
    // With no workspace set, the field is present but blank, unlike bucket_code, which is missing.
    EXPECT_EQ(server.lastRequest(kComplete)->formValue("workspace_id"), QString(""));
    // Comparing content rather than size also catches parts joined in the wrong order.
    EXPECT_EQ(uploads->storedFile(file->fileID), bytes);
}

// Each case makes the create request fail in another way and expects one failed result and an
// untouched file.
TEST_F(NewerOperationsTest, MultipartInfoFailuresAreReported)
{
    struct Case
    {
        const char *what;
        // No value means the connection is dropped instead of answered.
        std::optional<int> status;
        QByteArray body;
        bool stopImmediately;
        QString error;
    };
    const Case cases[] = {
        {"refused token", 403, R"({"errors":[{"title":"Forbidden"}]})", true, {}},
        {"server error", 500, "{}", false, {}},
        {"odd success status", 201, "{}", false, {}},
        {"answer without upload info", 200, R"({"data":{"upload_info":{"upload_id":"x"}}})", false,
         "Invalid response format"},
        {"dropped connection", std::nullopt, {}, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the rule of the previous case, which would otherwise still be in place for this
        // one.
        server.clearFailures();
        if (c.status)
            server.fail(qvstandin::Failure::answer(kCreate, *c.status, c.body,
                                                   {{"Content-Type", "application/json"}})
                            .repeat(-1));
        else
            server.fail(qvstandin::Failure::dropConnection(kCreate).repeat(-1));
        // A new file per case, so an empty upload ID at the end says something about this case
        // alone.
        auto file = fileWithBytes("abc");
        const int before = results->count();
        run(std::make_shared<MultipartInfoOperation>(file, file->listItem), before + 1);
        const UploadResult r = results->last();
        EXPECT_TRUE(resultDidFail(r));
        // A case with a fixed text is compared exactly. The others accept any message that is not
        // empty, and also check stopImmediately, which is true for the 403 only.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.value("error").toString(), c.error);
        } else {
            EXPECT_FALSE(r.value("error").toString().isEmpty());
            EXPECT_EQ(r.value("stopImmediately").toBool(), c.stopImmediately);
        }
        // Matters most for the 200 case: its answer does carry an upload_id, but an incomplete
        // upload_info must leave nothing behind on the file.
        EXPECT_TRUE(file->uploadID.isEmpty());
    }
}

// Fails the same part in several ways, resets it after each attempt, then shows that the upload
// can still finish with correct content and byte counts.
TEST_F(NewerOperationsTest, PartFailuresAreReportedAndARetryResetsBytesOnce)
{
    // 6291456 bytes give two parts, 5242880 and 1048576. The first serves the failing requests,
    // the second the shortened source.
    const QByteArray bytes = randomBytes(6 * 1024 * 1024);
    auto file = fileWithBytes(bytes);
    createMultipart(file);
    ASSERT_EQ(file->fileParts.size(), 2u);
    const auto part = file->fileParts[0];
    // Lowered so that the PUT that gets no answer is given up well before run() stops waiting.
    SignAndUploadPartOperation::setStallLimitForTesting(400);

    struct Case
    {
        const char *what;
        // A function rather than a ready rule: the rule must be installed after clearFailures() in
        // the loop, or it would be wiped before use.
        std::function<void()> arrange;
    };
    // The first three cases break the PUT itself. The last two answer the sign request with status
    // 200 but an empty or malformed url, so success at the HTTP level is not enough.
    const Case cases[] = {
        {"rejected PUT", [&] { server.fail(qvstandin::Failure::answer(kStorage, 500)); }},
        {"dropped PUT", [&] { server.fail(qvstandin::Failure::dropConnection(kStorage)); }},
        {"stalled PUT", [&] { server.fail(qvstandin::Failure::noAnswer(kStorage)); }},
        {"sign without address",
         [&] {
             server.fail(qvstandin::Failure::answer(kSign, 200, R"({"data":{"url":""}})",
                                                    {{"Content-Type", "application/json"}}));
         }},
        {"unusable address",
         [&] {
             server.fail(qvstandin::Failure::answer(kSign, 200, R"({"data":{"url":"not a url"}})",
                                                    {{"Content-Type", "application/json"}}));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearFailures();
        c.arrange();
        const int before = results->count();
        run(std::make_shared<SignAndUploadPartOperation>(part, file->uploadID, file->uploadKey),
            before + 1);
        EXPECT_TRUE(resultDidFail(results->last()));
        EXPECT_NE(part->uploadStatus(), UploadFileStatus::completed);
        // The manager's retry: the part is reset and its bytes leave the file once.
        part->resetForRetry();
        EXPECT_EQ(part->uploadedBytes(), 0);
        // No other part has been sent, so the file's total must be exactly 0. More would mean that
        // bytes of the failed attempt stayed counted, less that they were subtracted twice.
        EXPECT_EQ(file->uploadedBytes(), 0);
        EXPECT_EQ(part->uploadStatus(), UploadFileStatus::waiting);
    }
    server.clearFailures();
    // Back to the real stall limit: a loaded machine may pause a healthy PUT for a moment.
    SignAndUploadPartOperation::setStallLimitForTesting(0);

    // A missing source ends with a report too.
    const QString moved = file->path + ".moved";
    ASSERT_TRUE(QFile::rename(file->path, moved));
    run(std::make_shared<SignAndUploadPartOperation>(part, file->uploadID, file->uploadKey),
        results->count() + 1);
    EXPECT_TRUE(resultDidFail(results->last()));
    // The source has to be back under its old path before the next steps open it.
    ASSERT_TRUE(QFile::rename(moved, file->path));
    part->resetForRetry();

    // A source that became shorter than the part fails instead of sending a truncated part.
    {
        // The inner scope closes the file before the operation reads it.
        QFile f(file->path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The second part begins at byte 5242880, so with 100 bytes left there is nothing at its
        // position to read.
        ASSERT_TRUE(f.resize(100));
    }
    run(std::make_shared<SignAndUploadPartOperation>(file->fileParts[1], file->uploadID,
                                                     file->uploadKey),
        results->count() + 1);
    EXPECT_TRUE(resultDidFail(results->last()));
    qvtest::writeFile(file->path, bytes);
    file->fileParts[1]->resetForRetry();

    // After the retries every part goes up and the file completes whole.
    EXPECT_EQ(sendParts(file), 0);
    // Seven failed attempts came before this, and none of their bytes may remain in the total.
    EXPECT_EQ(file->uploadedBytes(), bytes.size());
    run(std::make_shared<CompleteFileOperation>(file, file->listItem), results->count() + 1);
    EXPECT_FALSE(resultDidFail(results->last()));
    EXPECT_EQ(uploads->storedFile(file->fileID), bytes);
}

// Checks the reschedfile flag, which a failed completion uses to tell its receiver whether the
// file should be scheduled again.
TEST_F(NewerOperationsTest, CompletionFailuresSayWhetherToStartOver)
{
    struct Case
    {
        std::optional<int> status;
        QByteArray body;
        bool reschedule;
    };
    // Only a 500 and a dropped connection ask for a reschedule. A 502, a 401, a 201 and a 200
    // whose body is an array rather than an object fail without it.
    const Case cases[] = {{500, "{}", true},  {502, "{}", false},    {401, "{}", false},
                          {201, "{}", false}, {200, "[1,2]", false}, {std::nullopt, {}, true}};
    // One file serves all cases because a failure must not mark it completed. No upload is created
    // for it, since the server's answers are all prepared here.
    auto file = fileWithBytes("tiny");
    file->bucketID.reset();
    for (const Case &c : cases) {
        // A dropped connection has no status and shows up as 0 in the trace.
        SCOPED_TRACE(c.status.value_or(0));
        server.clearFailures();
        if (c.status)
            server.fail(qvstandin::Failure::answer(kComplete, *c.status, c.body,
                                                   {{"Content-Type", "application/json"}})
                            .repeat(-1));
        else
            server.fail(qvstandin::Failure::dropConnection(kComplete).repeat(-1));
        run(std::make_shared<CompleteFileOperation>(file, file->listItem), results->count() + 1);
        const UploadResult r = results->last();
        EXPECT_TRUE(resultDidFail(r));
        EXPECT_EQ(r.value("reschedfile").toBool(), c.reschedule);
        EXPECT_EQ(r.value("foldercode").toString(), "");
        EXPECT_NE(file->uploadStatus(), UploadFileStatus::completed);
    }
    // Top-level "item" and "folder_code" are passed on unchanged.
    server.clearFailures();
    // Here the fields stand at the top level of the answer, not inside "data", and folder_code is
    // a number that must still read as 7.
    server.fail(qvstandin::Failure::answer(kComplete, 200,
                                           R"({"item":{"code":"I"},"folder_code":7})",
                                           {{"Content-Type", "application/json"}}));
    run(std::make_shared<CompleteFileOperation>(file, file->listItem), results->count() + 1);
    EXPECT_FALSE(resultDidFail(results->last()));
    EXPECT_EQ(results->last().value("foldercode").toInt(), 7);
    EXPECT_EQ(results->last().value("item").toMap().value("code"), "I");
}

TEST_F(NewerOperationsTest, DirectCompletionPassesTheAnswerOn)
{
    const QByteArray bytes = randomBytes(2000);
    auto file = fileWithBytes(bytes);
    // A direct upload made and sent the way the direct road does it.
    CreateUploadParams params;
    params.name = file->name;
    params.type = file->type;
    params.size = quint64(bytes.size());
    params.method = QStringLiteral("direct");
    // Runs the call on another thread and waits for its value, so createUpload() does not execute
    // on the test's own thread.
    const JSONValue created
        = std::async(std::launch::async, [&] { return APIClient::createUpload(params); }).get();
    // std::get throws if the call returned something other than a JSON value, so a failed creation
    // ends the test here.
    const QJsonObject info = std::get<QJsonValue>(created)
                                 .toObject()
                                 .value("data")
                                 .toObject()
                                 .value("upload_info")
                                 .toObject();
    qv::http::HttpRequest put;
    put.url = info.value("upload_url").toString();
    put.method = "PUT";
    put.body = bytes;
    // The headers named in the create answer are sent along with the PUT.
    const QJsonObject headers = info.value("upload_headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it)
        put.headers.append({it.key().toUtf8(), it.value().toVariant().toString().toUtf8()});
    // The callback holds this promise by reference. Waiting on its future below keeps it in scope
    // until the reply is in; as that wait blocks this thread, the callback has to run on another
    // one.
    std::promise<int> status;
    qv::http::HttpSession::shared().start(
        put, {{nullptr, [&](const qv::http::HttpReply &r) { status.set_value(r.statusCode()); }}});
    ASSERT_EQ(status.get_future().get(), 200);

    // Completion gets the key through the file, but the upload ID through the constructor.
    file->uploadKey = info.value("upload_key").toString();
    // One result is enough to wait for: the creation and the PUT above bypass the collector, so
    // this is the first report of the test.
    run(std::make_shared<CompleteDirectUploadOperation>(file, file->listItem,
                                                        info.value("upload_id").toString()),
        1);
    UploadResult r = results->last();
    EXPECT_FALSE(resultDidFail(r));
    EXPECT_EQ(r.value("upload_id").toString(), info.value("upload_id").toString());
    EXPECT_TRUE(r.value("item").toMap().contains("code")); // from the answer's "data"
    EXPECT_EQ(file->uploadStatus(), UploadFileStatus::completed);
    EXPECT_EQ(server.lastRequest(kComplete)->formValue("workspace_id"), QString(""));

    // An unknown upload fails; the file's status stays.
    auto other = fileWithBytes("x");
    run(std::make_shared<CompleteDirectUploadOperation>(other, other->listItem, "nope"), 2);
    r = results->last();
    EXPECT_TRUE(resultDidFail(r));
    EXPECT_FALSE(r.value("error").toString().isEmpty());
    EXPECT_EQ(other->uploadStatus(), UploadFileStatus::unprocessed);
}

// Checks which fields identify the destination of a new folder, how its content is counted, and
// which failures count as missing authorization.
TEST_F(NewerOperationsTest, FoldersAreCreatedUnderRoleOrParent)
{
    const QString root = qvtest::testHome() + "/drop";
    QDir().mkpath(root + "/inner");
    QDir().mkpath(root + "/inner2");
    qvtest::writeFile(root + "/a.txt", "a");
    qvtest::writeFile(root + "/b.txt", "b");
    qvtest::writeFile(root + "/c.txt", "c");
    qvtest::writeFile(root + "/inner/d.png", "d");
    auto tree = UploadItem::initWithPath(root);

    run(std::make_shared<CreateFolderOperation>(tree, QString("team_uploads")), 1);
    UploadResult r = results->last();
    EXPECT_FALSE(resultDidFail(r));
    EXPECT_TRUE(r.value("authorized").toBool());
    EXPECT_FALSE(tree->itemID().isEmpty());
    auto req = server.lastRequest(kFolder);
    EXPECT_EQ(req->formValue("role"), QString("team_uploads"));
    EXPECT_FALSE(req->formValue("id").has_value());
    // Only direct children count: the folders inner and inner2, and the files a.txt, b.txt and
    // c.txt. The file d.png lies inside inner and is not included.
    EXPECT_EQ(req->formValue("folders_count"), QString("2"));
    EXPECT_EQ(req->formValue("files_count"), QString("3"));

    auto inner = tree->children[3]; // listed by name: a, b, c, inner, inner2
    ASSERT_TRUE(inner->path.endsWith("/inner"));
    // The root got its item ID in the step before, so the child is created under that ID and the
    // role passed here is not sent. Creating the child first would leave no parent ID to use.
    run(std::make_shared<CreateFolderOperation>(inner, QString("team_uploads")), 2);
    req = server.lastRequest(kFolder);
    EXPECT_EQ(req->formValue("id"), tree->itemID());
    EXPECT_FALSE(req->formValue("role").has_value());

    auto empty = tree->children[4];
    run(std::make_shared<CreateFolderOperation>(empty, std::nullopt), 3);
    req = server.lastRequest(kFolder);
    // For an empty folder both counts are left out rather than sent as 0.
    EXPECT_FALSE(req->formValue("files_count").has_value());
    EXPECT_FALSE(req->formValue("folders_count").has_value());

    struct Case
    {
        int status;
        QByteArray body;
        bool authorized;
        QString error;
    };
    // Only 403 and 401 clear the authorized flag. A server error or a 200 without the expected
    // fields is a failure too, but authorized stays true.
    const Case cases[] = {{403, "{}", false, {}},
                          {401, "{}", false, {}},
                          {500, "{}", true, {}},
                          {200, R"({"data":{"name":"x"}})", true, "Invalid response format"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        server.clearFailures();
        server.fail(qvstandin::Failure::answer(kFolder, c.status, c.body,
                                               {{"Content-Type", "application/json"}}));
        // Built as a tree of its own, so the node has no item ID at the start and a failed
        // creation must leave it that way.
        auto node = UploadItem::initWithPath(root + "/inner");
        run(std::make_shared<CreateFolderOperation>(node, QString("user_uploads")),
            results->count() + 1);
        r = results->last();
        EXPECT_TRUE(resultDidFail(r));
        EXPECT_EQ(r.value("authorized").toBool(), c.authorized);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.value("error").toString(), c.error);
        }
        EXPECT_TRUE(node->itemID().isEmpty());
    }
}

// Covers cancelling before the start and during the request, then the streaming cancel operation,
// which is used here without a delegate.
TEST_F(NewerOperationsTest, CancelledOperationsNeverReport)
{
    auto file = fileWithBytes("data");
    // Cancelled before it starts: no request, no report.
    auto early = std::make_shared<MultipartInfoOperation>(file, file->listItem);
    early->delegate = results;
    early->cancel();
    queue->addOperation(early);
    // A cancelled operation must still reach the finished state once queued, although it sends
    // nothing.
    ASSERT_TRUE(qvtest::waitUntil([&] { return early->isFinished(); }));
    EXPECT_EQ(server.requestCount(kCreate), 0);

    // Cancelled while its request runs: finished at once, the late answer is dropped.
    server.fail(qvstandin::Failure::delay(kCreate, 500));
    auto late = std::make_shared<MultipartInfoOperation>(file, file->listItem);
    late->delegate = results;
    queue->addOperation(late);
    // Waiting until the server has the request makes sure that cancel() hits a running operation,
    // not one still in the queue.
    ASSERT_TRUE(server.waitForRequests(kCreate, 1));
    late->cancel();
    EXPECT_TRUE(late->isFinished());
    // Waits longer than the 500 delay of the answer, so a report that slipped through would have
    // arrived by now.
    qvtest::spin(800);
    // The count covers the whole test, so 0 clears both the early and the late operation.
    EXPECT_EQ(results->count(), 0);
    EXPECT_TRUE(file->uploadID.isEmpty());

    // The streaming cancel sends the code and an empty workspace.
    auto cancel = std::make_shared<CancelStreamFileOperation>(QStringLiteral("BUCKET1"));
    queue->addOperation(cancel);
    ASSERT_TRUE(qvtest::waitUntil([&] { return cancel->isFinished(); }));
    const auto req
        = server.lastRequest(QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload"));
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->json().toObject().value("bucket_file_code").toString(), "BUCKET1");
    // The default "absent" is returned if the key is missing or not a string, so the check tells
    // an empty workspace from one that was not sent.
    EXPECT_EQ(req->json().toObject().value("workspace_id").toString("absent"), "");

    // Started on its own and let go at once, as the manager does: it still reaches the service.
    std::make_shared<CancelStreamFileOperation>(QStringLiteral("BUCKET2"))->start();
    // Waits for 2 because the BUCKET1 request is already counted. The only pointer held here is
    // gone once start() returns, so the operation has to stay alive by other means until its
    // request is out.
    ASSERT_TRUE(server.waitForRequests(
        QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload"), 2));
    EXPECT_EQ(
        server.lastRequest(QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload"))
            ->json()
            .toObject()
            .value("bucket_file_code")
            .toString(),
        "BUCKET2");
}

} // namespace
