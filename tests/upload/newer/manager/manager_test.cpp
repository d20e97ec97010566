#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "uploadstandin.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

namespace Messages = UploadConstants::Messages;
// The fixture gives this value to both sides, the server's list of tokens and the client's
// settings, so the two have to stay the same.
constexpr char kToken[] = "newer-manager-token";

// Collects the manager's announcements so that tests can count them and read their data. Each
// access takes the lock, since messages may arrive on another thread while a test polls.
class BusLog : public QVMessageListener
{
public:
    BusLog() { setListenTo(names()); }
    // Static, so that the constructor and the fixture's TearDown use one list for adding and
    // removing the listener.
    static QStringList names()
    {
        return {Messages::uploadCompleted,  Messages::deleteUploadItem,
                Messages::failedUploadItem, Messages::listItemReadyForUpload,
                Messages::showNotification, Messages::showReplaceDuplicateDialog};
    }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        messages.append(m);
    }
    int count(const QString &name)
    {
        std::lock_guard lock(mutex);
        return int(std::count_if(messages.begin(), messages.end(),
                                 [&](const QVMessagePtr &m) { return m->name() == name; }));
    }
    // Returns a copy in order of arrival, which the caller can read without holding the lock.
    QList<QVMessagePtr> named(const QString &name)
    {
        std::lock_guard lock(mutex);
        QList<QVMessagePtr> out;
        for (const auto &m : messages)
            if (m->name() == name)
                out.append(m);
        return out;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        messages.clear();
    }
    std::mutex mutex;
    QList<QVMessagePtr> messages;
};

// Records the states an item passes through.
class StateLog : public ListItemDelegate
{
public:
    void newListItemValueDidChange(ListItem &, const QString &key, const QVariant &value) override
    {
        if (key != QLatin1String("state"))
            return;
        std::lock_guard lock(mutex);
        // A state set twice in a row is kept once, so 2, 2, 1 is recorded as 2, 1. Tests can then
        // compare the whole path without depending on how often a state is written.
        if (states.isEmpty() || states.last() != value.toInt())
            states.append(value.toInt());
    }
    QList<int> seen()
    {
        std::lock_guard lock(mutex);
        return states;
    }
    std::mutex mutex;
    QList<int> states;
};

// Fills each byte with a value from 0 to 255. Random content makes swapped, shortened or repeated
// pieces show up when the stored bytes are compared.
QByteArray randomBytes(qint64 n)
{
    QByteArray out(n, Qt::Uninitialized);
    auto *gen = QRandomGenerator::global();
    for (qint64 i = 0; i < n; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

class NewerManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        // The server's origin is read only after it has started, and it is set before the manager
        // is created.
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        uploads = qvstandin::UploadStandin::install(server);
        // Set before the manager exists, so that its delayed work is scheduled on the manual clock
        // from the beginning.
        qv::DispatchClock::useManualClock();
        // The tests build on this size of 5242880 bytes: a file of twice that goes up in two
        // parts, and one of three times that plus 1000 bytes in four.
        QVUploadManager::setUploadLimits(5242880, 5242880);
        // Makes a name that is already taken lead to the question the duplicate test waits for.
        qv::UserDefaults::standard().setString(QStringLiteral("duplicatefileaction"),
                                               QStringLiteral("Always Ask"));
        bus = std::make_shared<BusLog>();
        QVMessageManager::sharedManager().addMessageListener(bus);
        DataHelper::FailedUploadAlertHooks hooks;
        hooks.runAlert = [] { return 2; }; // no retry, no window
        DataHelper::setFailedUploadAlertHooks(hooks);
        manager = UploadManager::create();
        manager->setIsConnected(true);
    }
    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(bus, BusLog::names());
        // Work in progress ends before the manager is released. Only then does the real clock
        // return and the server stop, so nothing still running loses either of them.
        manager->waitForIdle();
        manager.reset();
        qv::DispatchClock::useRealClock();
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    // Waits for a condition while time passes for the manager: each round spins 20 ms of real time
    // and moves the clock by 1 s, so a retry due in 2 s comes after about two rounds. The timeout
    // counts real time. A test in which a retry must not come due yet has to use
    // qvtest::waitUntil, which leaves the clock alone.
    bool waitAdvancing(const std::function<bool()> &predicate, int timeoutMs = 60000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            if (predicate())
                return true;
            qvtest::spin(20);
            qv::DispatchClock::advance(1.0);
        }
        // Checks once more, since the last spin and advance may have met the condition just as the
        // time ran out.
        return predicate();
    }

    // Builds a queued item for one file. The name is split at the last dot, so "same.txt" becomes
    // the name "same" and the extension "txt". The recording tests pass 56 as the upload type.
    ListItemPtr fileItem(const QString &path, qint64 uploadType = 4)
    {
        auto item = ListItem::create();
        const QFileInfo info(path);
        item->setName(info.completeBaseName());
        item->setFileExt(info.suffix());
        item->setType(1);
        item->setUploadType(uploadType);
        item->setFiles(QStringList{path});
        item->setUploadItem(UploadItem::initWithPath(path));
        item->setState(int(UploadItemNewState::queued));
        return item;
    }

    // No list runs in these tests, so the helper moves the item to uploading itself before handing
    // it over.
    void start(const ListItemPtr &item)
    {
        item->setState(int(UploadItemNewState::uploading)); // the list's pump
        manager->addUpload(item);
    }

    // Requests of a path; a trailing "*" counts every path with that beginning.
    int requestsTo(const QString &path)
    {
        if (!path.endsWith(QLatin1Char('*')))
            return server.requestCount(path);
        const QString prefix = path.chopped(1);
        int n = 0;
        for (const auto &r : server.requests())
            if (r.path.startsWith(prefix))
                ++n;
        return n;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        return qvtest::writeFile(qvtest::testHome() + QLatin1Char('/') + name, bytes);
    }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    std::shared_ptr<BusLog> bus;
    std::shared_ptr<UploadManager> manager;
};

TEST_F(NewerManagerTest, StreamedRecordingSurvivesRejectedAndDroppedSegments)
{
    // The recorder's working folder lies in the program's own temporary folder.
    const QString recording = DataHelper::getTempDirectory() + QStringLiteral("/rec-1");
    const QString segments = recording + QStringLiteral("/segments");
    QDir().mkpath(segments);
    constexpr int kSegments = 20;
    QList<QByteArray> bytes;
    // The sizes all differ, from 20000 bytes for segment 0 to 22603 for segment 19, so segments
    // stored under the wrong index differ in length as well.
    for (int i = 0; i < kSegments; ++i)
        bytes.append(randomBytes(20000 + i * 137));
    // Two kinds of failure are mixed: three segment uploads are refused with an answer, and one
    // connection drops without any.
    uploads->rejectSegmentPuts(3);
    server.fail(qvstandin::Failure::dropConnection(QStringLiteral("/standin/stream/*")).repeat(1));

    // A synthetic segment source: writes real files and hands them over as they are "recorded".
    auto segment = [&](int i) {
        // The file is complete on disk before its chunk is handed over, since the manager may read
        // it at once. Only the last chunk carries the final flag; the others leave it unset.
        const QString path = segments + QStringLiteral("/seg-%1.m4s").arg(i);
        qvtest::writeFile(path, bytes[i]);
        return ChunkData{i, path, 2.0,
                         i == kSegments - 1 ? std::optional<bool>(true) : std::nullopt};
    };

    manager->beginStreamingRecordingSession();
    manager->ingestStreamingChunk(segment(0)); // before the item exists: buffered

    auto item = fileItem(segments + QStringLiteral("/recording.mp4"), 56);
    item->setFileTypeD(1);
    item->setIsRecording(true);
    auto states = std::make_shared<StateLog>();
    item->setDelegate(states);
    manager->attachStreamingListItem(item);
    start(item);

    // Segments arrive from a second thread while the test thread waits and advances the clock. The
    // stop is marked on that same thread after the last segment, so it cannot overtake one.
    std::thread recorder([&] {
        for (int i = 1; i < kSegments; ++i) {
            manager->ingestStreamingChunk(segment(i));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        manager->markStreamingRecordingStopped();
    });
    // Segments go up while recording goes on.
    ASSERT_TRUE(waitAdvancing([&] {
        const QStringList codes = uploads->streamCodes();
        return !codes.isEmpty() && !uploads->storedSegments(codes.first()).isEmpty();
    }));
    recorder.join();
    item->setIsRecording(false);

    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }))
        << "failed: " << bus->count(Messages::failedUploadItem);
    const QString code = uploads->streamCodes().first();
    EXPECT_EQ(uploads->streamCompletions(code), 1);
    EXPECT_EQ(uploads->refusedStreamCompletions(), 0); // completed only with every segment in
    const auto stored = uploads->storedSegments(code);
    ASSERT_EQ(stored.size(), kSegments);
    for (int i = 0; i < kSegments; ++i) {
        EXPECT_EQ(stored.value(i), bytes[i]) << i;
        EXPECT_EQ(uploads->segmentStoreCount(code, i), 1) << i; // exactly once
    }
    EXPECT_EQ(uploads->reportedSegments(code).size(), kSegments);
    EXPECT_EQ(bus->count(Messages::listItemReadyForUpload), 1);
    EXPECT_EQ(bus->count(Messages::failedUploadItem), 0);
    // Leaves time for a second announcement, which the wait above would have missed.
    qvtest::spin(100);
    EXPECT_EQ(bus->count(Messages::uploadCompleted), 1); // announced once
    EXPECT_EQ(item->state(), int(UploadItemNewState::done));
    EXPECT_EQ(item->code(), code);
    // The log was attached after fileItem() had set queued, so it begins with the uploading that
    // start() sets and ends with done. Refused and dropped segments leave no trace in it.
    EXPECT_EQ(states->seen(), QList<int>({2, 1}));
    EXPECT_FALSE(QFileInfo::exists(recording)); // the program's own working folder is removed
    EXPECT_TRUE(manager->listItems().empty());
    // With the last item gone the manager must also let go of the power assertion.
    EXPECT_FALSE(manager->holdsPowerAssertion());
}

// A take that a full disk ended hands over no final segment: once it is marked stopped, the
// segments it has are uploaded and the recording is completed with them.
TEST_F(NewerManagerTest, AStoppedRecordingWithoutAFinalSegmentIsCompleted)
{
    const QString recording = DataHelper::getTempDirectory() + QStringLiteral("/rec-full");
    QDir().mkpath(recording + QStringLiteral("/segments"));
    QList<QByteArray> bytes;
    auto item = fileItem(recording + QStringLiteral("/recording.mp4"), 56);
    item->setFileTypeD(1);
    item->setIsRecording(true);
    manager->beginStreamingRecordingSession();
    manager->attachStreamingListItem(item);
    start(item);
    for (int i = 0; i < 3; ++i) {
        bytes.append(randomBytes(3000 + i));
        const QString path = recording + QStringLiteral("/segments/seg-%1.m4s").arg(i);
        qvtest::writeFile(path, bytes.last());
        // None of the three chunks has the final flag, so the stop marked below is the only sign
        // that no more will follow.
        manager->ingestStreamingChunk(ChunkData{i, path, 2.0, std::nullopt});
    }
    manager->markStreamingRecordingStopped();
    item->setIsRecording(false);

    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }))
        << "failed: " << bus->count(Messages::failedUploadItem);
    const QString code = uploads->streamCodes().first();
    EXPECT_EQ(uploads->streamCompletions(code), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uploads->storedSegments(code).value(i), bytes[i]) << i;
    // The recording is announced by its playlist's name.
    const auto created
        = server.lastRequest(QStringLiteral("/api/v3/streaming_uploader/create-streaming-upload"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->json()[QStringLiteral("fileInfo")][QStringLiteral("file_name")].toString(),
              QStringLiteral("recording.m3u8"));
}

// A take cancelled while its completion is on its way (a sign-out cancels every row): the
// service may have completed the stream already, so it is not cancelled there; the completion's
// answer finishes the item, and the link handed out keeps working.
TEST_F(NewerManagerTest, ATakeCancelledWhileItsCompletionIsOnItsWayIsNotCancelledAtTheService)
{
    const QString recording = DataHelper::getTempDirectory() + QStringLiteral("/rec-race");
    QDir().mkpath(recording + QStringLiteral("/segments"));
    auto item = fileItem(recording + QStringLiteral("/recording.mp4"), 56);
    item->setFileTypeD(1);
    item->setIsRecording(true);
    const QString completion
        = QStringLiteral("/api/v3/streaming_uploader/complete-streaming-upload");
    // The server receives the completion but keeps its answer until it is released, which holds
    // open the moment the cancel has to hit.
    server.fail(qvstandin::Failure::holdUntilReleased(completion));
    manager->beginStreamingRecordingSession();
    manager->attachStreamingListItem(item);
    start(item);
    for (int i = 0; i < 2; ++i) {
        const QString path = recording + QStringLiteral("/segments/seg-%1.m4s").arg(i);
        qvtest::writeFile(path, randomBytes(3000 + i));
        manager->ingestStreamingChunk(
            ChunkData{i, path, 2.0, i == 1 ? std::optional<bool>(true) : std::nullopt});
    }
    manager->markStreamingRecordingStopped();
    item->setIsRecording(false);
    // One held request proves that the completion has reached the server, so the cancel below
    // really comes after it.
    ASSERT_TRUE(waitAdvancing([&] { return server.heldCount() == 1; }));
    const QString code = uploads->streamCodes().first();

    // The order matters: the cancel is worked off completely before the answer is let go,
    // otherwise the answer could finish the item first. The hold rule is removed before the
    // release so that it cannot catch a later request.
    manager->cancelUpload(item);
    manager->waitForIdle();
    server.clearFailures();
    server.releaseHeld();

    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }))
        << "failed: " << bus->count(Messages::failedUploadItem);
    EXPECT_EQ(uploads->streamCompletions(code), 1);
    // A cancel request sent by mistake could follow the completion, so there is a pause before its
    // absence is checked, both in the stream's record and in the request log.
    qvtest::spin(200);
    EXPECT_FALSE(uploads->streamCancelled(code));
    EXPECT_EQ(requestsTo(QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload")), 0);
    EXPECT_EQ(bus->count(Messages::failedUploadItem), 0);
    EXPECT_EQ(item->state(), int(UploadItemNewState::done));
}

TEST_F(NewerManagerTest, ASegmentSentAgainIsNotSentAThirdTimeWhenItsRetryComesDue)
{
    const QString recording = DataHelper::getTempDirectory() + QStringLiteral("/rec-2");
    QDir().mkpath(recording + QStringLiteral("/segments"));
    auto segment = [&](int i, bool last) {
        const QString path = recording + QStringLiteral("/segments/seg-%1.m4s").arg(i);
        qvtest::writeFile(path, randomBytes(1000 + i));
        return ChunkData{i, path, 2.0, last ? std::optional<bool>(true) : std::nullopt};
    };
    auto item = fileItem(recording + QStringLiteral("/recording.mp4"), 56);
    item->setFileTypeD(1);
    item->setIsRecording(true);
    manager->beginStreamingRecordingSession();
    manager->attachStreamingListItem(item);
    start(item);

    // Segment 0's first send is refused: its retry is due in 2 s (on the manual clock).
    uploads->rejectSegmentPuts(1);
    manager->ingestStreamingChunk(segment(0, false));
    // The wait leaves the clock alone. Advancing it here would make the 2 s retry due at once and
    // spoil the order this test needs.
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->rejectedPutCount() == 1; }));
    qvtest::spin(200);
    manager->waitForIdle();

    // The next segment's pass sends segment 0 again at once; its report is slow, and the
    // retry comes due while it is on its way.
    server.fail(
        qvstandin::Failure::delay(QStringLiteral("/api/v3/streaming_uploader/report-batch"), 1500)
            .repeat(-1));
    manager->ingestStreamingChunk(segment(1, false));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const QStringList codes = uploads->streamCodes();
        return !codes.isEmpty() && uploads->segmentStoreCount(codes.first(), 0) == 1;
    }));
    qvtest::spin(300); // the answer to the send is in; the report is still on its way
    // Three seconds take the clock past the retry set for 2 s, while segment 0 is stored but its
    // report has not been answered.
    qv::DispatchClock::advance(3);
    manager->waitForIdle();
    manager->ingestStreamingChunk(segment(2, true));
    manager->markStreamingRecordingStopped();
    item->setIsRecording(false);

    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }));
    const QString code = uploads->streamCodes().first();
    // Segment 0 was refused once and then stored once; a send by the retry would raise its count
    // to 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(uploads->segmentStoreCount(code, i), 1) << i;
    EXPECT_EQ(uploads->streamCompletions(code), 1);
}

TEST_F(NewerManagerTest, OfflinePausesAndResumesWithoutResendingAndKeepsEveryItem)
{
    // Three full parts and a rest of 1000 bytes make four parts, enough for some to be left when
    // the connection goes.
    const QByteArray big = randomBytes(3 * 5242880 + 1000);
    auto first = fileItem(writeFile("first.bin", big));
    auto states = std::make_shared<StateLog>();
    first->setDelegate(states);
    // Each storage answer takes 300 ms, so the first part can finish well before the whole file
    // has gone up.
    server.fail(qvstandin::Failure::delay(QStringLiteral("/standin/storage/*"), 300).repeat(-1));
    start(first);
    ASSERT_TRUE(waitAdvancing([&] { return uploads->partPutCount() >= 1; }));

    // Offline in the middle: queued parts wait, two new items are kept.
    manager->setIsConnected(false);
    auto second = fileItem(writeFile("second.txt", "second"));
    auto third = fileItem(writeFile("third.txt", "third"));
    start(second);
    start(third);
    manager->waitForIdle();
    // Only the two items started while offline are pending; the first one is already under way and
    // not counted.
    EXPECT_EQ(manager->pendingItemCount(), 2);
    // Parts already under way when the connection went finish (a loaded machine can take a
    // while to sign and send one); after that no part goes up until it is back.
    ASSERT_TRUE(qvtest::waitUntil([&] { return manager->operationsUnderWay() == 0; }, 30000));
    // The number is taken only after the running operations have ended, since a part finishing
    // later would look like one sent while offline.
    const int putsWhileOffline = uploads->partPutCount();
    ASSERT_GE(putsWhileOffline, 1);
    qvtest::spin(800);
    EXPECT_EQ(uploads->partPutCount(), putsWhileOffline);
    EXPECT_EQ(bus->count(Messages::uploadCompleted), 0);

    manager->setIsConnected(true);
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 3; }));
    // Every part went up once: finished parts were not sent again.
    EXPECT_EQ(uploads->partPutCount(), 4 + 1 + 1);
    EXPECT_EQ(uploads->rejectedPutCount(), 0);
    EXPECT_EQ(states->seen(), QList<int>({2, 1}));
    EXPECT_EQ(first->progress(), 100);
    for (const auto &item : {first, second, third}) {
        const auto file = uploads->storedFile(item->code());
        ASSERT_TRUE(file.has_value()) << item->name().toStdString();
    }
    EXPECT_EQ(*uploads->storedFile(first->code()), big);
}

TEST_F(NewerManagerTest, FolderTreeGoesUpIntoItsFolders)
{
    const QString root = qvtest::testHome() + QStringLiteral("/album");
    QDir().mkpath(root + QStringLiteral("/inner"));
    qvtest::writeFile(root + QStringLiteral("/a.txt"), "alpha");
    qvtest::writeFile(root + QStringLiteral("/inner/b.txt"), "beta");
    auto item = ListItem::create();
    item->setName(QStringLiteral("album"));
    item->setType(2);
    item->setUploadType(2);
    // Only the root is given. The manager has to find the two files and the inner folder by
    // itself.
    item->setUploadItem(UploadItem::initWithPath(root));
    item->setState(int(UploadItemNewState::queued));
    auto states = std::make_shared<StateLog>();
    item->setDelegate(states);
    start(item);
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }));
    // Two folders are created, album and inner, and the two files complete as separate items.
    // Still, the tree counts as one upload with a single ready message and a single completion.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/create")), 2);
    EXPECT_EQ(uploads->completedItems().size(), 2);
    EXPECT_EQ(bus->count(Messages::listItemReadyForUpload), 1);
    EXPECT_EQ(states->seen(), QList<int>({2, 1}));
    EXPECT_EQ(item->filesCount(), 2);
}

TEST_F(NewerManagerTest, FailuresFollowTheRetryLimits)
{
    struct Case
    {
        const char *what;
        qint64 uploadType;
        QString failingPath;
        int expectedRequests; // 1 + retries
        QString endMessage;
        bool notice;
    };
    // The first three kinds of failure remove the item and post a notice, while the streaming one
    // only reports the failed item. Completion is tried 4 times in all, the others 5 times.
    const Case cases[] = {
        {"multipart info", 4, QStringLiteral("/api/v3/upload/create"), 5,
         Messages::deleteUploadItem, true},
        {"part upload", 4, QStringLiteral("/standin/storage/*"), 5, Messages::deleteUploadItem,
         true},
        {"completion", 4, QStringLiteral("/api/v3/upload/complete"), 4, Messages::deleteUploadItem,
         true},
        {"streaming info", 56, QStringLiteral("/api/v3/streaming_uploader/create-streaming-upload"),
         5, Messages::failedUploadItem, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one server, log and manager. Without this reset the failure rule, the
        // requests and the messages of the previous case would distort the counts.
        server.clearFailures();
        server.clearRequests();
        bus->clear();
        server.fail(qvstandin::Failure::answer(c.failingPath, 502).repeat(-1));
        ListItemPtr item;
        if (c.uploadType == 56) {
            const QString dir = qvtest::testHome() + QStringLiteral("/rec%1").arg(n);
            QDir().mkpath(dir);
            item = fileItem(dir + QStringLiteral("/r.mp4"), 56);
            manager->beginStreamingRecordingSession();
            manager->attachStreamingListItem(item);
            // The only segment is also the final one, so the recording is complete from the start
            // and the refused creation of the stream is all that stands in its way.
            manager->ingestStreamingChunk(
                ChunkData{0, qvtest::writeFile(dir + QStringLiteral("/0.m4s"), "seg"), 1.0, true});
        } else {
            item = fileItem(writeFile(QStringLiteral("f%1.bin").arg(n), randomBytes(1000)));
        }
        ++n;
        auto states = std::make_shared<StateLog>();
        item->setDelegate(states);
        start(item);
        ASSERT_TRUE(waitAdvancing([&] { return bus->count(c.endMessage) == 1; }));
        // A try beyond the limit would come after the end message, so the requests are counted
        // only after a pause.
        qvtest::spin(100);
        EXPECT_EQ(requestsTo(c.failingPath), c.expectedRequests);
        EXPECT_EQ(bus->count(Messages::showNotification), c.notice ? 1 : 0);
        EXPECT_EQ(bus->count(Messages::uploadCompleted), 0);
        EXPECT_TRUE(item->didUploadFail());
        // The item goes straight from uploading to 32, its state after the failure. The retries in
        // between must not show as state changes.
        EXPECT_EQ(states->seen(), QList<int>({2, 32}));
        if (c.notice) {
            const QVariantMap notice
                = bus->named(Messages::showNotification).first()->data().toMap();
            EXPECT_FALSE(notice.value("title").toString().isEmpty());
        }
        // The failed item is cancelled so that the manager does not carry it into the next case.
        manager->cancelUpload(item);
        manager->waitForIdle();
    }
}

// A file deleted while its parts go up fails the item at once (it is not retried until the
// retries run out) and its multipart upload is cancelled on the service with its real ids.
TEST_F(NewerManagerTest, AFileDeletedDuringItsPartsFailsAtOnceAndCancelsWithItsRealIds)
{
    // Every PUT fails, so each part is read again for its retry.
    server.fail(qvstandin::Failure::answer(QStringLiteral("/standin/storage/*"), 502).repeat(-1));
    const QString path = writeFile(QStringLiteral("gone.bin"), randomBytes(3000));
    auto item = fileItem(path);
    start(item);
    // No retry comes due before the file is gone: the clock moves only while waiting below.
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->createCount("multipart") == 1; }));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    // The end message can come before the cancel request has reached the server, so the request
    // gets a wait of its own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->cancelledUploads().size() == 1; }));
    EXPECT_FALSE(uploads->cancelledUploads().first().isEmpty());
    for (const auto &request : server.requests(QStringLiteral("/api/v3/upload/cancel")))
        EXPECT_FALSE(request.formValue("upload_key").value_or(QString()).isEmpty());
    // At most the try before the delete and the one that found the file gone.
    EXPECT_LE(requestsTo(QStringLiteral("/api/v3/upload/sign")), 2);
    EXPECT_TRUE(item->didUploadFail());
    ASSERT_EQ(bus->count(Messages::showNotification), 1);
    const QVariantMap notice = bus->named(Messages::showNotification).first()->data().toMap();
    EXPECT_EQ(notice.value("title"), "Upload failed");
    EXPECT_TRUE(notice.value("message").toString().contains("does not exist"))
        << notice.value("message").toString().toStdString();
    manager->cancelUpload(item);
    manager->waitForIdle();
}

// A retry of a failed one-file upload finishes the item its first attempt created, whether its
// row was still there or the failure had already removed it (the alert's Retry).
TEST_F(NewerManagerTest, ARetryFinishesTheItemItsFirstAttemptCreated)
{
    const QString create = QStringLiteral("/api/v3/upload/create");
    struct Case
    {
        const char *what;
        bool rowGone;
    };
    const Case cases[] = {{"row still there", false}, {"row gone", true}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        server.clearFailures();
        server.clearRequests();
        bus->clear();
        server.fail(
            qvstandin::Failure::answer(QStringLiteral("/standin/storage/*"), 502).repeat(-1));
        const QByteArray bytes = randomBytes(1000);
        auto item = fileItem(writeFile(QStringLiteral("retry%1.bin").arg(n++), bytes));
        start(item);
        ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
        manager->waitForIdle();
        // The file record survives the failure and keeps the code that the first attempt got from
        // the server, which the retry has to reuse.
        const auto files = manager->filesOf(item);
        ASSERT_EQ(files.size(), 1u);
        const QString code = files.front()->fileID;
        // A missing replace_code is read as an empty string below, so an empty code here would let
        // that comparison pass without proving anything.
        ASSERT_FALSE(code.isEmpty());
        ASSERT_EQ(server.requests(create).size(), 1);
        if (c.rowGone) {
            manager->cancelUpload(item); // what the list does with the failed row
            manager->waitForIdle();
        }

        // Only the failure rule is removed. The request log stays, so the create of the first
        // attempt and that of the retry add up to 2.
        server.clearFailures();
        manager->retryUpload(item);
        ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }));
        const auto creates = server.requests(create);
        ASSERT_EQ(creates.size(), 2);
        // The retry still sends a create request, but names the first attempt's item in it, so the
        // server fills that item instead of adding another.
        EXPECT_EQ(creates.last().formValue(QStringLiteral("replace_code")).value_or(QString()),
                  code);
        EXPECT_EQ(uploads->completedItems().size(), n); // one item per upload
        EXPECT_EQ(uploads->completedItems().last(), code);
        EXPECT_EQ(uploads->storedFile(code), bytes);
        manager->waitForIdle();
    }
}

// A folder whose link went out before its files: when the files finally fail, the notice says
// the copied link will not work.
TEST_F(NewerManagerTest, AFolderThatFailsAfterItsLinkWentOutSaysTheLinkWillNotWork)
{
    const QString root = qvtest::testHome() + QStringLiteral("/trip");
    qvtest::writeFile(root + QStringLiteral("/a.txt"), "alpha");
    server.fail(qvstandin::Failure::answer(QStringLiteral("/standin/storage/*"), 502).repeat(-1));
    auto item = ListItem::create();
    item->setName(QStringLiteral("trip"));
    item->setType(2);
    item->setUploadType(3);
    item->setUploadAction(1);
    item->setUploadItem(UploadItem::initWithPath(root));
    item->setState(int(UploadItemNewState::queued));
    start(item);
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::deleteUploadItem) == 1; }));
    // Exactly one ready message although no file ever got through: the link went out before the
    // upload failed.
    EXPECT_EQ(bus->count(Messages::listItemReadyForUpload), 1);
    // The notice is waited for separately because it may arrive after the message that removes the
    // item.
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::showNotification) == 1; }));
    const QString message = bus->named(Messages::showNotification)
                                .first()
                                ->data()
                                .toMap()
                                .value("message")
                                .toString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("The copied link will not work")))
        << message.toStdString();
    manager->cancelUpload(item);
    manager->waitForIdle();
}

TEST_F(NewerManagerTest, DuplicateAnswerAndCancelAreRoutedByItemIdentity)
{
    // An item already on the service with the same name.
    server.addItem(QJsonObject{{"name", "same.txt"},
                               {"type", "file"},
                               {"parent", "0"},
                               {"status", "ready"},
                               {"code", "OLD1"}});
    auto item = fileItem(writeFile("same.txt", "new content"));
    // Another record with the same name must not be touched.
    auto twin = fileItem(writeFile("twin.txt", "twin"));
    // The twin now has the same name and extension as the first item, so only the identity of the
    // object tells them apart. It is never started, so the manager does not hold it.
    twin->setName(QStringLiteral("same"));
    start(item);
    ASSERT_TRUE(
        waitAdvancing([&] { return bus->count(Messages::showReplaceDuplicateDialog) == 1; }));
    const QVariantMap dialog
        = bus->named(Messages::showReplaceDuplicateDialog).first()->data().toMap();
    EXPECT_EQ(dialog.value("item").value<ListItemPtr>(), item);
    EXPECT_EQ(dialog.value("duplicatefiles").toStringList(), QStringList{"same.txt"});

    // An answer for a record the manager does not hold changes nothing.
    manager->receiveMessage(std::make_shared<QVMessage>(
        QVariantMap{{"item", QVariant::fromValue(twin)}, {"action", "Replace"}},
        Messages::replaceDuplicateAction));
    // Answers may be worked off later on another thread, so the test waits for the manager to be
    // idle before it looks at the result.
    manager->waitForIdle();
    EXPECT_FALSE(manager->isReplaced(twin));

    manager->receiveMessage(std::make_shared<QVMessage>(
        QVariantMap{{"item", QVariant::fromValue(item)}, {"action", "Replace"}},
        Messages::replaceDuplicateAction));
    manager->waitForIdle();
    EXPECT_TRUE(manager->isReplaced(item));
    ASSERT_TRUE(waitAdvancing([&] { return bus->count(Messages::uploadCompleted) == 1; }));
    const auto create = server.lastRequest(QStringLiteral("/api/v3/upload/create"));
    // Replacing means that the new upload names the code of the item already on the service.
    EXPECT_EQ(create->formValue("replace_code"), QString("OLD1"));

    // Cancel: the item leaves the manager and nothing more is sent for it.
    server.fail(qvstandin::Failure::delay(QStringLiteral("/standin/storage/*"), 500).repeat(-1));
    // Twice the part size gives exactly two parts, which is why the wait below looks for two more
    // storage requests.
    auto big = fileItem(writeFile("big.bin", randomBytes(2 * 5242880)));
    // The first upload has already sent requests to the storage, so only the increase says
    // something about this file.
    const int putsBefore = requestsTo(QStringLiteral("/standin/storage/*"));
    start(big);
    // Both parts have reached the storage, which holds its answers back: the cancel comes while
    // they are under way (counting answered parts would let the completion race the cancel).
    ASSERT_TRUE(waitAdvancing(
        [&] { return requestsTo(QStringLiteral("/standin/storage/*")) >= putsBefore + 2; }));
    manager->cancelUpload(big);
    manager->waitForIdle();
    EXPECT_TRUE(manager->listItems().empty());
    // Longer than the 500 ms for which the storage holds its answers, so they come back while the
    // item is already cancelled and must not complete it.
    qvtest::spin(1500);
    // The one completion is that of the replaced file; the cancelled one adds none.
    EXPECT_EQ(bus->count(Messages::uploadCompleted), 1);
    EXPECT_FALSE(manager->holdsPowerAssertion());
}

} // namespace
