/*
 * Drives the keeping of failed uploads end to end, from a record on disk through recovery to the
 * window the user sees. A record folder is built in a real store under a per-test directory, the
 * recovery or the presenter is told something, and the test then reads back the store, the fake
 * upload list and the fake prompter. The store is the shared state: recovery and presenter hold
 * the same one, so a change made through either shows up in the other's answers. Work that
 * finishes later is awaited by polling a condition, and things that must not happen are given a
 * short spin of the event loop first. Two tests outside the fixtures run a child process that is
 * killed in the middle of a copy.
 */
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/notificationcenter.h"
#include "smalldisk.h"
#include "testsupport.h"
#include "upload/qvlistitem.h"
#include "upload/streaming/faileduploadspresenter.h"
#include "upload/streaming/pendingrecordingrecovery.h"
#include "upload/streaming/pendingrecordingstore.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <future>

namespace {

// Answers every question at once, inside the call that asks it. Code under test that asks a
// question has therefore had its callback run before the asking call returns, and a test sets the
// wanted answer beforehand.
class FakePrompter : public FailedUploadPrompter
{
public:
    // The answer is passed on without checking that it is among the offered choices, so a test
    // that cares about the offer must look at the recorded list. The message text is not recorded
    // here.
    void chooseDestination(const QString &title, const QString &,
                           const std::vector<PendingDestinationChoice> &c,
                           std::function<void(PendingDestinationChoice)> chosen) override
    {
        asked.push_back({title, c});
        chosen(answer);
    }
    void confirmDelete(std::function<void(bool)> answered) override
    {
        ++deleteQuestions;
        answered(confirm);
    }
    void notice(const QString &title, const QString &message) override
    {
        notices << title;
        messages << message;
    }

    // Must be changed before the replay that asks, since the question is answered during that
    // call.
    PendingDestinationChoice answer = PendingDestinationChoice::currentWorkspace;
    std::vector<std::pair<QString, std::vector<PendingDestinationChoice>>> asked;
    // Deletion is declined unless a test opts in, so a delete that forgets to wait for the answer
    // shows up as a missing folder.
    bool confirm = false;
    int deleteQuestions = 0;
    QStringList notices;
    QStringList messages;
};

// The main window's list and the upload engine's streaming hand-off, as plain records.
struct World
{
    // Resetting this signs the user out. It is read at each call, so a test may change it after
    // the recovery has been built.
    std::optional<QString> email = QStringLiteral("me@example.com");
    std::optional<PendingRecoveryEnvironment::Workspace> workspace{
        {QStringLiteral("w1"), QStringLiteral("Team")}};
    // Both the current workspace w1 and the older w0 can be reached at first. Taking w0 out makes
    // the original destination of a w0 record unavailable.
    std::set<QString> accessible{QStringLiteral("w1"), QStringLiteral("w0")};
    std::vector<PendingRecoveryEnvironment::UploadRow> rows;
    std::vector<ChunkData> fed;
    int resets = 0;
    int stops = 0;
    int logins = 0;
    ListItemPtr attached;

    // The callbacks hold a pointer to this object, not copies of its fields. It must therefore
    // stay where it is for as long as the recovery may call them, and later changes to the fields
    // are seen by callbacks already handed out.
    PendingRecoveryEnvironment environment()
    {
        PendingRecoveryEnvironment env;
        env.currentEmail = [this] { return email; };
        env.currentWorkspace = [this] { return workspace; };
        env.accessibleWorkspaceIDs = [this] { return accessible; };
        env.switchWorkspace = [this](const QString &id) {
            workspace = PendingRecoveryEnvironment::Workspace{id, QStringLiteral("Old")};
            return true;
        };
        env.showLogin = [this] { ++logins; };
        // Hands out a copy of the rows as they are now, so rows added afterwards do not appear in
        // a list obtained earlier.
        env.uploadRows = [this] { return std::optional(rows); };
        // The item starts with a code that did not come from the service. Recovery has to treat it
        // as not yet named: the tests expect the segments after the first to be held back until
        // another code is set.
        env.makeListItem = [](const QVariantMap &fields) {
            auto item = ListItem::create();
            item->setFiles(fields.value(QStringLiteral("files")).toStringList());
            item->setUploadType(fields.value(QStringLiteral("uploadtype")).toLongLong());
            item->setCode(QStringLiteral("placeholder"));
            return item;
        };
        env.addUploadRow = [this](const ListItemPtr &item) {
            rows.push_back({QVariant::fromValue(item), true});
        };
        env.resetStreamingSession = [this] { ++resets; };
        env.attachStreamingListItem = [this](const ListItemPtr &item) { attached = item; };
        env.ingestStreamingChunk = [this](const ChunkData &chunk) { fed.push_back(chunk); };
        env.markStreamingRecordingStopped = [this] { ++stops; };
        return env;
    }
};

// The workspace name is filled in only along with a workspace id, so a record made while signed
// out has neither. The name "Old" differs from the "Team" of the current workspace, which makes a
// rewritten destination visible. The state keeps the manifest's default unless the caller sets it.
PendingRecordingManifest manifestFor(const QString &id, std::optional<QString> owner,
                                     std::optional<QString> workspace)
{
    PendingRecordingManifest m;
    m.id = id;
    m.ownerEmail = owner;
    m.workspaceId = workspace;
    if (workspace)
        m.workspaceName = QStringLiteral("Old");
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.createdAt = QDateTime::currentDateTimeUtc();
    return m;
}

// Opens the writing end of a pipe once a reader has opened it (-1 if none does in time), for
// blocking writes.
int openFeed(const QString &pipe)
{
    int fd = -1;
    // Opening a pipe for writing would normally block until somebody reads it. With O_NONBLOCK the
    // open fails at once while there is no reader, so it can be retried up to the time limit. On
    // giving up, fd still holds the -1 of the last attempt, which is why the result of the wait is
    // not needed.
    qvtest::waitUntil(
        [&] {
            fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        30000);
    // Back to blocking mode, so a write larger than the pipe's buffer waits for the reader instead
    // of failing part-way.
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

class FailedUploadsTest : public ::testing::Test
{
protected:
    // The tests' files are small; what a recording needs free is the business of one test only,
    // so that none depends on the free space of the disk it runs on.
    FailedUploadsTest() { store->setFreeSpaceForATake(0); }

    // A fresh name for each test keeps records of one test out of the listings of another.
    QString base = qvtest::testHome() + QStringLiteral("/f-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::shared_ptr<PendingRecordingStore> store
        = std::make_shared<PendingRecordingStore>(base + QStringLiteral("/PendingUploads"));
    std::shared_ptr<FakePrompter> prompter = std::make_shared<FakePrompter>();
    World world;
    // Declared after store, prompter and world because its initialiser uses all three, and members
    // are initialised in the order of declaration. Moving it up would hand it objects that do not
    // exist yet.
    std::shared_ptr<PendingRecordingRecovery> recovery
        = std::make_shared<PendingRecordingRecovery>(store, prompter, world.environment());

    // Builds a streamed record as a recorder would leave it. For example, three segments with
    // lastFinal false give seg0.m4s to seg2.m4s of 50 bytes each ('a', 'b', 'c') and no chunk
    // marked last, which is an interrupted recording. With zero segments only the record itself is
    // created.
    QString streamed(const QString &id, int segments, bool lastFinal,
                     std::optional<QString> owner = QStringLiteral("me@example.com"),
                     std::optional<QString> workspace = QStringLiteral("w1"))
    {
        const QString dir = store->recordFolder(id);
        store->createRecord(dir, manifestFor(id, owner, workspace));
        for (int i = 0; i < segments; ++i) {
            ChunkData chunk;
            chunk.index = i;
            // The segment is on disk before the store is told of it, so the chunk being appended
            // names an existing file.
            chunk.videoFileUrl = qvtest::writeFile(dir + QStringLiteral("/seg%1.m4s").arg(i),
                                                   QByteArray(50, char('a' + i)));
            chunk.duration = 1;
            // Marks the final chunk only when the recording is meant to have ended properly. With
            // two segments and lastFinal true, index 0 gets false and index 1 gets true.
            chunk.isLast = lastFinal && i == segments - 1;
            store->appendChunk(chunk, dir, id);
        }
        return dir;
    }
    static QVariant itemFor(const QString &path)
    {
        auto item = ListItem::create();
        item->setFiles(QStringList{path});
        item->setName(QStringLiteral("Take"));
        return QVariant::fromValue(item);
    }
    // Calls the recovery's message handler directly, so no message bus has to be running.
    void send(const char *name, const QVariant &item)
    {
        recovery->receiveMessage(makeMessage(QString::fromLatin1(name), item));
    }
};

} // namespace

// Follows one record through queued, failed and finished using bus messages alone. What ties a
// message to the record is the path of the item's file: it has to be the file the record uploads
// from, here segment 0, and not merely something in the same folder.
TEST_F(FailedUploadsTest, BusMessagesFollowOnlyUploadsOfTheRecordsOwnSource)
{
    const QString dir = streamed(QStringLiteral("R"), 2, true);
    // This path belongs to no record. It comes first so that the message after it also shows that
    // an unrelated item does no harm.
    send("MSG_ADD_UPLOAD_ITEM", itemFor(base + QStringLiteral("/elsewhere.mp4")));
    send("MSG_ADD_UPLOAD_ITEM", itemFor(dir + QStringLiteral("/seg0.m4s")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return store->isActive(QStringLiteral("R")); }));
    EXPECT_EQ(store->readState(QStringLiteral("R")), PendingRecordingState::queued);

    send("MSG_FAILED_UPLOAD_ITEM", itemFor(dir + QStringLiteral("/seg0.m4s")));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return store->readState(QStringLiteral("R")) == PendingRecordingState::failed; }));

    // Another file of the same folder finishing is not the recording finishing.
    send("MSG_UPLOAD_COMPLETED", itemFor(dir + QStringLiteral("/seg1.m4s")));
    // Nothing is expected to happen, so there is no condition to wait for. The spin gives a wrong
    // deletion time to take place before the check.
    qvtest::spin(100);
    EXPECT_TRUE(QFileInfo::exists(dir));
    // The same file spelled with a redundant "/./". A plain comparison of strings would miss it,
    // and the finished recording would stay on disk.
    send("MSG_UPLOAD_COMPLETED", itemFor(dir + QStringLiteral("/./seg0.m4s")));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(dir); }));
    EXPECT_FALSE(store->isActive(QStringLiteral("R")));
}

TEST_F(FailedUploadsTest, AReplayIsRefusedQuietlyOrWithANoticeAndLeavesTheRecordAsItWas)
{
    // A record owned by somebody else is passed over without a word and stays idle.
    streamed(QStringLiteral("Other"), 1, true, QStringLiteral("someone@else.org"));
    recovery->replay(QStringLiteral("Other"));
    EXPECT_TRUE(prompter->notices.isEmpty());
    EXPECT_TRUE(store->isIdle(QStringLiteral("Other")));

    streamed(QStringLiteral("Mine"), 1, true);
    // Signed out, the replay leads to the login window. The email is put back afterwards so that
    // the next refusal has a different cause.
    world.email.reset();
    recovery->replay(QStringLiteral("Mine"));
    EXPECT_EQ(world.logins, 1);
    world.email = QStringLiteral("me@example.com");

    // A recording in progress counts as another upload, and that blocks the replay of any other
    // record here with a notice.
    store->beginRecording(QStringLiteral("Running"));
    recovery->replay(QStringLiteral("Mine"));
    EXPECT_EQ(prompter->notices, QStringList{QStringLiteral("Another Upload Is in Progress")});
    EXPECT_TRUE(store->isIdle(QStringLiteral("Mine")));
    // Both calls are needed to free the store of "Running" before the next case. Otherwise a
    // refusal there could come from the busy check instead of the missing segment.
    store->endRecording(QStringLiteral("Running"));
    store->markInactive(QStringLiteral("Running"));

    // Without a segment 0 there is nothing to upload from: not eligible, nothing shown.
    const QString dir = streamed(QStringLiteral("NoInit"), 0, false);
    // The record is created without chunks and then gets a single journal line by hand, with index
    // 1 marked last, so the journal has an end but no beginning.
    PendingRecordingChunk c{1, QStringLiteral("seg1.m4s"), 1, true};
    qvtest::writeFile(dir + QStringLiteral("/seg1.m4s"), "x");
    QFile journal(dir + QStringLiteral("/segments.jsonl"));
    journal.open(QIODevice::Append);
    journal.write(encodePendingChunkLine(c));
    journal.close();
    recovery->replay(QStringLiteral("NoInit"));
    // The one notice is the earlier one about another upload. The count staying at 1 shows that
    // this refusal was silent.
    EXPECT_EQ(prompter->notices.size(), 1);
    EXPECT_TRUE(world.rows.empty());
}

TEST_F(FailedUploadsTest, TheDestinationIsAskedOnlyWhenTheRecordBelongsToAnotherWorkspace)
{
    // Reachable original workspace: three choices; cancel changes nothing.
    const QString dir = streamed(QStringLiteral("W"), 2, true, QStringLiteral("me@example.com"),
                                 QStringLiteral("w0"));
    prompter->answer = PendingDestinationChoice::cancel;
    recovery->replay(QStringLiteral("W"));
    ASSERT_EQ(prompter->asked.size(), 1u);
    EXPECT_EQ(prompter->asked[0].first, QStringLiteral("Where should this be uploaded?"));
    EXPECT_EQ(prompter->asked[0].second.size(), 3u);
    EXPECT_TRUE(world.rows.empty());
    EXPECT_TRUE(store->isIdle(QStringLiteral("W")));

    // No longer reachable: two choices, the current workspace first; choosing it rewrites the
    // record's destination before anything is uploaded.
    world.accessible = {QStringLiteral("w1")};
    // This answer is given during the replay below, so the destination is rewritten and the upload
    // row added before that call returns.
    prompter->answer = PendingDestinationChoice::currentWorkspace;
    recovery->replay(QStringLiteral("W"));
    ASSERT_EQ(prompter->asked.size(), 2u);
    EXPECT_EQ(prompter->asked[1].first, QStringLiteral("Original Workspace Unavailable"));
    EXPECT_EQ(prompter->asked[1].second.front(), PendingDestinationChoice::currentWorkspace);
    // Loaded again from the folder, so the check covers what was saved and not just what the
    // recovery holds in memory.
    const auto record = store->loadRecord(dir, QStringLiteral("W"));
    EXPECT_EQ(record->manifest->workspaceId, QStringLiteral("w1"));
    EXPECT_EQ(record->manifest->workspaceName, QStringLiteral("Team"));
    EXPECT_EQ(world.rows.size(), 1u);

    // A record made while signed out is given the current workspace without a question.
    const QString anonymous = streamed(QStringLiteral("Anon"), 1, true, std::nullopt, std::nullopt);
    // Takes the row of the first record out of what the environment reports, so it cannot bear on
    // the replay of the second.
    world.rows.clear();
    recovery->replay(QStringLiteral("Anon"));
    // Still the two questions from the earlier replays, so none was asked for this record.
    EXPECT_EQ(prompter->asked.size(), 2u);
    EXPECT_EQ(store->loadRecord(anonymous, QStringLiteral("Anon"))->manifest->ownerEmail,
              QStringLiteral("me@example.com"));
}

// Recovery sends in two steps. The replay adds the row, attaches the item and feeds segment 0,
// then waits for the item's code to change; once it does, the remaining segments and the stop
// follow. The record moves from queued to uploading with the second step.
TEST_F(FailedUploadsTest, AnInterruptedRecordingIsFinalizedAndFedOnceTheServiceNamedTheItem)
{
    const QString dir = streamed(QStringLiteral("I"), 3, false);
    recovery->replay(QStringLiteral("I"));
    ASSERT_EQ(world.rows.size(), 1u);
    const auto item = world.rows[0].item.value<ListItemPtr>();
    EXPECT_EQ(world.attached, item);
    EXPECT_EQ(item->uploadType(), 56);
    EXPECT_EQ(item->name(), QStringLiteral("Take"));
    EXPECT_EQ(item->files()->first(), dir + QStringLiteral("/seg0.m4s"));
    ASSERT_EQ(world.fed.size(), 1u) << "only the initialisation segment before the item code";
    EXPECT_EQ(store->readState(QStringLiteral("I")), PendingRecordingState::queued);
    EXPECT_TRUE(store->isActive(QStringLiteral("I")));
    // The record was written with no chunk marked last. The replay has to save that mark, or the
    // recording would still look unfinished when read again.
    EXPECT_TRUE(store->loadRecord(dir, QStringLiteral("I"))->chunks.back().isLast);

    // Replaces the placeholder, which stands for the service's reply. Segments 1 and 2 then join
    // segment 0, making three fed chunks with the last one marked as such.
    item->setCode(QStringLiteral("srv-code"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return world.fed.size() == 3; }));
    EXPECT_TRUE(world.fed.back().isLast.value_or(false));
    EXPECT_EQ(world.stops, 1);
    EXPECT_EQ(store->readState(QStringLiteral("I")), PendingRecordingState::uploading);
    EXPECT_FALSE(store->claim(QStringLiteral("I"))) << "in use while it uploads";
}

TEST_F(FailedUploadsTest, AReplayWhoseItemNeverGetsACodeIsListedAgainAfterTheWait)
{
    // Switched before the replay, so the waits it starts run on the clock that the loop below
    // advances and the test does not sit through them in real time.
    qv::DispatchClock::useManualClock();
    streamed(QStringLiteral("T"), 2, true);
    recovery->replay(QStringLiteral("T"));
    ASSERT_EQ(world.fed.size(), 1u);
    // One step more than the allowed number of attempts, so the loop goes past the last poll into
    // the giving up. The short spin after each step lets the poll that fell due run before time
    // moves on again.
    for (int i = 0; i < PendingRecordingRecovery::maxPollAttempts + 1; ++i) {
        qv::DispatchClock::advance(PendingRecordingRecovery::pollInterval);
        qvtest::spin(2);
    }
    // The clock is shared by the whole process, so it is put back before anything else relies on
    // time passing.
    qv::DispatchClock::useRealClock();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !store->isActive(QStringLiteral("T")); }));
    EXPECT_EQ(store->readState(QStringLiteral("T")), PendingRecordingState::failed);
    // Just the initialisation segment was ever sent, so giving up must not release the rest. The
    // record is then failed and listed, ready for another try.
    EXPECT_EQ(world.fed.size(), 1u);
    EXPECT_EQ(store->listFailedItems(world.email).size(), 1u);
}

// ---- Presenter and window -----------------------------------------------------------------------

class PresenterTest : public FailedUploadsTest
{
protected:
    // Replaces two hooks of the presenter with ones the test controls. They capture the fixture
    // and read it when called; revealed is declared further down, so the reveal hook must not run
    // while the fixture is still being constructed.
    std::shared_ptr<FailedUploadsPresenter> presenter = [this] {
        auto p = std::make_shared<FailedUploadsPresenter>(store, recovery);
        // Decides which files count as the program's own. A failed file below Temp is moved into
        // the store, while one elsewhere under base belongs to the user and is copied.
        p->ownedFilesRoots = [this] { return QStringList{base + QStringLiteral("/Temp")}; };
        p->reveal = [this](const QString &path) { revealed << path; };
        return p;
    }();
    QStringList revealed;

    // Wraps the other item class, so the presenter is tested with QVListItem as well as the
    // recovery with ListItem. The name drops just the last suffix: "Voice note.m4a" becomes "Voice
    // note".
    QVariant olderItem(const QString &path, int type)
    {
        auto item = QVListItem::create();
        item->setFiles(QStringList{path});
        item->setUploadType(type);
        item->setName(QFileInfo(path).completeBaseName());
        return QVariant::fromValue(item);
    }
};

TEST_F(PresenterTest, AFailedUploadOfTheProgramsOwnFileIsKeptListedAndShownOnce)
{
    const QString voice = qvtest::writeFile(base + QStringLiteral("/Temp/Voice note.m4a"), "aac");
    const QVariant item = olderItem(voice, 7);
    EXPECT_TRUE(presenter->isKeptItem(item));
    // The same failure arrives twice, once through the entry for any thread and once directly. The
    // second must find the first one's record even if the first has not been fully handled yet.
    presenter->handleFailedUploadFromAnyThread(item);
    presenter->handleFailedUpload(item);
    ASSERT_TRUE(qvtest::waitUntil([&] { return presenter->hasHost(); }));
    // Gives a second record time to appear before they are counted.
    qvtest::spin(50);
    const auto records = store->allRecords();
    ASSERT_EQ(records.size(), 1u) << "one record for the same item reported twice";
    EXPECT_EQ(records[0].manifest->state, PendingRecordingState::failed);
    EXPECT_EQ(records[0].manifest->recordingName, QStringLiteral("Voice note"));
    // The program's own file is moved, so it is gone from its old place. The next check shows that
    // the presenter still recognises that old path.
    EXPECT_FALSE(QFileInfo::exists(voice));
    EXPECT_TRUE(presenter->isKeepingFailedFile(voice));
    EXPECT_TRUE(presenter->host().window()->isVisible());
    EXPECT_EQ(presenter->host().viewModel().items().size(), 1u);

    // Several files or a replacement: not kept.
    const QString mine = qvtest::writeFile(base + QStringLiteral("/Documents/a.png"), "png");
    auto several = QVListItem::create();
    several->setFiles(QStringList{mine, voice});
    EXPECT_FALSE(presenter->isKeptItem(QVariant::fromValue(several)));
    auto replacement = QVListItem::create();
    replacement->setFiles(QStringList{mine});
    replacement->setIsItemForReplaceUpload(true);
    EXPECT_FALSE(presenter->isKeptItem(QVariant::fromValue(replacement)));
}

TEST_F(PresenterTest, AFailedUploadOfTheUsersOwnFileKeepsAWholeCopyAndLeavesTheFileInPlace)
{
    // 3 MiB whose bytes vary with their position, so a copy that is cut short or filled with zeros
    // fails the comparison below.
    QByteArray bytes(3 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    const QString mine = qvtest::writeFile(base + QStringLiteral("/Pictures/holiday.png"), bytes);
    const QVariant item = olderItem(mine, 1);
    EXPECT_TRUE(presenter->isKeptItem(item));
    // Reported by both roads of a failure: one record.
    presenter->handleFailedUploadFromAnyThread(item);
    presenter->handleFailedUpload(item);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return presenter->hasHost() && presenter->host().viewModel().items().size() == 1; }));
    qvtest::spin(50);
    const auto records = store->allRecords();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].manifest.has_value());
    EXPECT_EQ(records[0].manifest->state, PendingRecordingState::failed);
    EXPECT_EQ(records[0].manifest->recordingName, QStringLiteral("holiday"));
    QFile copy(records[0].directory + QStringLiteral("/holiday.png"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
    // Hidden files are included in the listing, so a leftover partial copy with a dotted name
    // would be caught too.
    EXPECT_EQ(QDir(records[0].directory).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("holiday.png"), QStringLiteral("manifest.json")}));
    // The user's file is theirs: untouched.
    QFile original(mine);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), bytes);
    EXPECT_TRUE(presenter->host().window()->isVisible());
    EXPECT_TRUE(prompter->notices.isEmpty());

    // The window's Upload sends the copy again.
    presenter->upload(presenter->host().viewModel().items().front());
    ASSERT_EQ(world.rows.size(), 1u);
    const auto replayed = world.rows.front().item.value<ListItemPtr>();
    ASSERT_TRUE(replayed && replayed->files());
    // The upload must come from the copy in the store and not from the user's file, which may have
    // changed or gone by then.
    EXPECT_EQ(replayed->files()->value(0), copy.fileName());
}

TEST_F(PresenterTest, AUsersFileThatCannotBeCopiedOntoAFullDiskLeavesNothingHalfKept)
{
    // Mounted on the store's root before anything is kept there. The user's file lies outside that
    // root, so only the copy meets the small disk.
    const qvtest::SmallDisk disk(store->root(), 256);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const QString mine
        = qvtest::writeFile(base + QStringLiteral("/Pictures/big.mov"), QByteArray(1 << 20, 'v'));
    presenter->handleFailedUpload(olderItem(mine, 1));
    // The log line is the sign that the attempt has ended. Checking for an empty store without it
    // would pass before the copy had even begun. The flush makes lines still held back readable on
    // each round.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        Logger::flush();
        return Logger::readLogs().value_or(QString()).contains(
            QStringLiteral("[FailedUploads] no copy kept of ") + mine);
    }));
    EXPECT_TRUE(store->allRecords().empty());
    EXPECT_TRUE(
        QDir(store->root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(QFileInfo(mine).size(), 1 << 20);
    EXPECT_FALSE(presenter->hasHost() && presenter->host().window()
                 && presenter->host().window()->isVisible());
}

// A copy of a failed file held half-way (its source a pipe that the test feeds): the list the
// window shows, a new take's record and a start's sweep do not wait for it, nor list it; fed to
// its end, the copy becomes a record that holds the file byte for byte.
TEST_F(PresenterTest, AKeptCopyHeldHalfWayHoldsUpNeitherTheListNorANewTake)
{
    const QString pipe = base + QStringLiteral("/Pictures/held.mov");
    QDir().mkpath(QFileInfo(pipe).absolutePath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QByteArray bytes(4 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 31) ^ (i >> 11));
    const QString id = QStringLiteral("C0FFEE00-0000-4000-8000-000000000001");
    PendingRecordingManifest manifest
        = manifestFor(id, QStringLiteral("me@example.com"), QStringLiteral("w1"));
    // A record of one whole file instead of segments: singleFile gives the name the copy has
    // inside the record's folder.
    manifest.recordingType = QStringLiteral("file");
    manifest.singleFile = QStringLiteral("held.mov");
    manifest.state = PendingRecordingState::failed;
    // The lambda refers to the locals of the test, so they must outlive the thread. It stays
    // blocked on the pipe until the test has written everything and closed its end.
    auto copy = std::async(std::launch::async, [&] {
        QString why;
        return store->keepCopyOfFailedFile(pipe, QStringLiteral("held.mov"),
                                           store->recordFolder(id), manifest, &why);
    });
    const int feed = openFeed(pipe);
    ASSERT_GE(feed, 0);
    const qsizetype half = bytes.size() / 2;
    // 2 MiB is far more than a pipe buffers, so this write returns only after the copier has read
    // most of it. From here on the copy is certainly under way, and it waits for more.
    ASSERT_TRUE(qv::writeAll(feed, bytes.constData(), half));

    // Held: the list, a new take and a listing after a start's sweep go on.
    std::vector<FailedUploadItem> listed;
    // Runs on a second thread so that a store that blocks shows up as a timeout and not as a hung
    // test. The variable listed is written there and may be read only after others.get().
    auto others = std::async(std::launch::async, [&] {
        listed = store->listFailedItems(QStringLiteral("me@example.com"));
        streamed(QStringLiteral("NewTake"), 2, false);
        return store->allRecords().size();
    });
    // The outcome is kept and checked later instead of ending the test here. The copier would
    // otherwise never see the end of its pipe, and the destructor of the future from std::async
    // waits for its thread.
    const bool wentOn = qvtest::waitUntil(
        [&] { return others.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        10000);
    // Closing the only writing end after this tells the copier that the file is complete.
    ASSERT_TRUE(qv::writeAll(feed, bytes.constData() + half, bytes.size() - half));
    ::close(feed);
    ASSERT_TRUE(copy.get());
    EXPECT_TRUE(wentOn) << "the store waited for the copy";
    const size_t recordsWhileHeld = others.get();
    EXPECT_TRUE(listed.empty()) << "a copy half made was listed";
    EXPECT_EQ(recordsWhileHeld, 1U) << "only the new take is a record while the copy is made";

    const auto records = store->allRecords();
    ASSERT_EQ(records.size(), 2U);
    const auto kept = store->loadRecord(store->recordFolder(id), id);
    ASSERT_TRUE(kept && kept->manifest && kept->replayability.isReplayable());
    QFile file(kept->directory + QStringLiteral("/held.mov"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == bytes);
    // Sorted by name and with hidden folders included, so exactly these two may remain: the
    // finished copy and the new take.
    EXPECT_EQ(
        QDir(store->root()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList{id, QStringLiteral("NewTake")}))
        << "nothing of the partial copy is left";
}

// The child of the test below: keeps a copy of a file fed through a pipe, and is killed while
// the copy is half made.
TEST(KilledCopy, Child)
{
    // The variable is set by the parent test alone. In an ordinary run it is empty and the test
    // skips itself.
    const QString root = qEnvironmentVariable("QV_KILLED_COPY_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "run by KilledCopy.TheNextStartLeavesNoPartOfIt";
    PendingRecordingStore store(root);
    const QString id = QStringLiteral("C0FFEE00-0000-4000-8000-000000000002");
    PendingRecordingManifest m = manifestFor(id, QStringLiteral("me@example.com"), std::nullopt);
    m.recordingType = QStringLiteral("file");
    m.singleFile = QStringLiteral("held.mov");
    // This store is made without the fixture, so the free space it demands has to be lowered here
    // as well.
    store.setFreeSpaceForATake(0);
    // Not expected to return. The parent keeps the pipe open without writing more, so the copy
    // waits for data until the process is killed.
    store.keepCopyOfFailedFile(qEnvironmentVariable("QV_KILLED_COPY_SOURCE"),
                               QStringLiteral("held.mov"), store.recordFolder(id), m);
}

// A program killed while it copies a failed file into the store: the next start lists nothing
// of the copy and leaves no part of it on disk; the user's file is untouched.
TEST(KilledCopy, TheNextStartLeavesNoPartOfIt)
{
    // With the variable set this is the child process, which must not start a child of its own.
    if (!qEnvironmentVariable("QV_KILLED_COPY_ROOT").isEmpty())
        GTEST_SKIP();
    const QString base = qvtest::testHome() + QStringLiteral("/killed-copy");
    // The path is the same on each run, so what an earlier run left must go first. A pipe still
    // lying there would make mkfifo fail.
    QDir(base).removeRecursively();
    const QString root = base + QStringLiteral("/PendingUploads");
    const QString pipe = base + QStringLiteral("/held.mov");
    QDir().mkpath(base);
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child, QStringLiteral("KilledCopy.Child"),
                                         {QStringLiteral("QV_KILLED_COPY_ROOT=") + root,
                                          QStringLiteral("QV_KILLED_COPY_SOURCE=") + pipe}));
    const int feed = openFeed(pipe);
    ASSERT_GE(feed, 0);
    // The writing end stays open after these 2 MiB. Closing it now would look like the end of the
    // file, and the child would finish its copy.
    const QByteArray half(2 << 20, 'h');
    ASSERT_TRUE(qv::writeAll(feed, half.constData(), half.size()));
    // The copy has its first bytes on disk: the child is in the middle of it.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        // Searches the whole root, hidden entries included, so it does not depend on where the
        // store puts a copy in progress. An empty file does not count: some bytes must have been
        // written.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            if (it.next().contains(QStringLiteral("held.mov")) && it.fileInfo().size() > 0)
                return true;
        return false;
    }));
    ::kill(pid_t(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child had no chance to tidy up. Waiting for its end means
    // that no other process uses the root when the next store opens it.
    ASSERT_TRUE(child.waitForFinished(20000));
    ::close(feed);

    // A second store on the same root plays the next start. The sweep comes before the listings
    // because it is what removes the remains.
    PendingRecordingStore store(root);
    store.sweepOnLaunch();
    EXPECT_TRUE(store.allRecords().empty());
    EXPECT_TRUE(store.listFailedItems(QStringLiteral("me@example.com")).empty());
    EXPECT_TRUE(QDir(root).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << QDir(root)
               .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
               .join(QLatin1Char(' '))
               .toStdString();
}

// The disk the store is on keeps the free space a recording needs: a failed file whose copy would
// eat into it is not copied, and the user is told; a smaller one is kept whole.
TEST_F(PresenterTest, ACopyThatWouldLeaveTooLittleRoomForATakeIsRefusedAndTold)
{
    const qvtest::SmallDisk disk(store->root(), 4096);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    // The disk must lie between two sums for this test to mean anything: above 2 MiB of reserve
    // plus the 512 KiB file, and below the reserve plus the 3 MiB file. The sources are outside
    // the store's root and take none of its space.
    store->setFreeSpaceForATake(2 << 20);
    const QString big
        = qvtest::writeFile(base + QStringLiteral("/Pictures/big.mov"), QByteArray(3 << 20, 'b'));
    presenter->handleFailedUpload(olderItem(big, 1));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !prompter->notices.isEmpty(); }));
    EXPECT_EQ(prompter->notices, QStringList{QStringLiteral("Copy Not Kept")});
    EXPECT_TRUE(store->allRecords().empty());
    EXPECT_TRUE(
        QDir(store->root()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(QFileInfo(big).size(), 3 << 20);

    QByteArray bytes(512 << 10, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    const QString small = qvtest::writeFile(base + QStringLiteral("/Pictures/small.mov"), bytes);
    presenter->handleFailedUpload(olderItem(small, 1));
    ASSERT_TRUE(qvtest::waitUntil([&] { return store->allRecords().size() == 1; }));
    QFile copy(store->allRecords().front().directory + QStringLiteral("/small.mov"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_TRUE(copy.readAll() == bytes);
    // Still the notice about the big file, so the small one was kept without a message.
    EXPECT_EQ(prompter->notices.size(), 1);
}

// A store that cannot be written keeps nothing of a failed upload: the user is told that it is
// not among the failed uploads, rather than left to think a copy waits there.
TEST_F(PresenterTest, AFailedFileTheStoreCannotTakeIsToldAsNotKept)
{
    const qvtest::SmallDisk disk(store->root(), 4096, true);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Case
    {
        QString path; // the user's own file is copied, the program's own moved
        int type;
        QString title;
        QString says;
    };
    // The two rows differ in where the file lies and therefore in the wording: a copy for the
    // user's file, the upload itself for the program's own.
    const Case cases[] = {
        {base + QStringLiteral("/Pictures/mine.png"), 1, QStringLiteral("Copy Not Kept"),
         QStringLiteral("could not keep a copy of \u201Cmine.png\u201D")},
        {base + QStringLiteral("/Temp/Screenshot.png"), 4, QStringLiteral("Upload Not Kept"),
         QStringLiteral("could not keep \u201CScreenshot.png\u201D")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // Emptied for each case, or the wait below would be satisfied by the notice of the case
        // before.
        prompter->notices.clear();
        prompter->messages.clear();
        qvtest::writeFile(c.path, "picture");
        presenter->handleFailedUpload(olderItem(c.path, c.type));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !prompter->notices.isEmpty(); }));
        EXPECT_EQ(prompter->notices, QStringList{c.title});
        EXPECT_TRUE(prompter->messages.first().contains(c.says))
            << prompter->messages.first().toStdString();
        EXPECT_TRUE(prompter->messages.first().contains(QStringLiteral("not be offered again")));
        EXPECT_TRUE(store->allRecords().empty());
        // Holds for the moved case too: a file the store could not take must stay at its old
        // place, since no other copy of it exists.
        EXPECT_TRUE(QFileInfo::exists(c.path));
    }
}

TEST_F(PresenterTest, AStartWithNothingFailedMakesNoWindowUntilOneFails)
{
    // Three separate occasions on which the presenter may look for failed uploads. With none on
    // record, not one of them may create the window.
    presenter->launchDidFinish();
    presenter->loginDidComplete();
    qv::NotificationCenter::defaultCenter().post(QStringLiteral("userInfoUpdated"));
    qvtest::spin(50);
    EXPECT_FALSE(presenter->hasHost());

    streamed(QStringLiteral("Late"), 2, true);
    // Tells the presenter that the store has changed; the window is then created because there is
    // something to list.
    qv::NotificationCenter::defaultCenter().post(kPendingRecordingsDidChange);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return presenter->hasHost() && presenter->host().viewModel().items().size() == 1; }));
}

TEST_F(PresenterTest, FilesAboutToBeUploadedMoveIntoTheStoreOnlyForTheirTypes)
{
    const QString shot = qvtest::writeFile(base + QStringLiteral("/Temp/shot.png"), "png");
    // Type 5 gets its own path back and the file stays where it is, which the next call depends
    // on.
    EXPECT_EQ(presenter->pathForUpload(shot, 5, 0), shot);
    const QString moved = presenter->pathForUpload(shot, 4, 2);
    EXPECT_NE(moved, shot);
    EXPECT_TRUE(store->recordID(moved).has_value());
    EXPECT_TRUE(QFileInfo::exists(moved));
    const QString id = *store->recordID(moved);
    // The record is active at once, before any upload message has come, so it is not treated as an
    // abandoned one while the upload is being prepared.
    EXPECT_TRUE(store->isActive(id));
    EXPECT_EQ(store->readState(id), PendingRecordingState::pending);
    // A new file at the old place reuses the record.
    qvtest::writeFile(shot, "png2");
    // The same source path leads to the same record, so trying again does not pile up records.
    EXPECT_EQ(presenter->pathForUpload(shot, 4, 2), moved);
    EXPECT_EQ(store->allRecords().size(), 1u);
}

TEST_F(PresenterTest, TheWindowsRowsActOnTheirRecords)
{
    streamed(QStringLiteral("Good"), 2, true);
    const QString broken = streamed(QStringLiteral("Broken"), 2, true);
    // Damaged in two ways: a segment is missing and the manifest is cut to zero bytes. The row
    // must still be there, so that the user can reveal or delete what remains, but it cannot be
    // uploaded.
    QFile::remove(broken + QStringLiteral("/seg1.m4s"));
    QFile(broken + QStringLiteral("/manifest.json"))
        .open(QIODevice::WriteOnly | QIODevice::Truncate);
    presenter->showFailedUploads();
    auto *window = presenter->host().window();
    ASSERT_TRUE(window->isVisible());
    QWidget *good = window->rowFor(QStringLiteral("Good"));
    QWidget *bad = window->rowFor(QStringLiteral("Broken"));
    ASSERT_TRUE(good && bad);
    auto *badUpload = bad->findChild<QAbstractButton *>(QStringLiteral("upload"));
    EXPECT_FALSE(badUpload->isEnabled());
    EXPECT_TRUE(badUpload->toolTip().contains(QStringLiteral("manifest unreadable")));
    EXPECT_EQ(bad->findChild<QLabel *>(QStringLiteral("status"))->text(),
              QStringLiteral("Incomplete"));

    bad->findChild<QAbstractButton *>(QStringLiteral("showInFinder"))->click();
    EXPECT_EQ(revealed, QStringList{broken});

    // Delete asks first; "Cancel" keeps everything.
    bad->findChild<QAbstractButton *>(QStringLiteral("delete"))->click();
    EXPECT_EQ(prompter->deleteQuestions, 1);
    EXPECT_TRUE(QFileInfo::exists(broken));
    prompter->confirm = true;
    bad->findChild<QAbstractButton *>(QStringLiteral("delete"))->click();
    EXPECT_FALSE(QFileInfo::exists(broken));
    // The row goes away some time after the folder does. From here on bad may point to a deleted
    // widget and must not be used.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->rowFor(QStringLiteral("Broken")); }));

    // Looked up again instead of using good, since the list may have replaced its rows after the
    // deletion.
    window->rowFor(QStringLiteral("Good"))
        ->findChild<QAbstractButton *>(QStringLiteral("upload"))
        ->click();
    EXPECT_EQ(world.rows.size(), 1u);
    EXPECT_TRUE(qvtest::waitUntil([&] { return presenter->host().viewModel().items().empty(); }))
        << "a record being uploaded is not listed";
    EXPECT_EQ(window->findChild<QWidget *>(QStringLiteral("emptyState"))->isVisible(), true);
}

// The list refreshed between the press on a row's Upload button and its release (a store
// change lists another record) still lets the click through.
TEST_F(PresenterTest, AListRefreshDuringAClickDoesNotSwallowIt)
{
    streamed(QStringLiteral("Good"), 2, true);
    presenter->showFailedUploads();
    auto *window = presenter->host().window();
    ASSERT_TRUE(window->isVisible());
    auto *upload = window->rowFor(QStringLiteral("Good"))
                       ->findChild<QAbstractButton *>(QStringLiteral("upload"));
    ASSERT_TRUE(upload);
    const QPoint at = upload->rect().center();
    QTest::mousePress(upload, Qt::LeftButton, {}, at);
    // Adds a copy of the listed item under a new id. It has no record in the store; it is there
    // just to make the list differ from what the window shows.
    auto items = presenter->host().viewModel().items();
    FailedUploadItem more = items.front();
    more.id = QStringLiteral("More");
    items.push_back(more);
    // Arrives while the button is held down. Rebuilding the rows now would destroy the pressed
    // button, and the release below would have nothing to act on.
    presenter->host().update(items);
    qvtest::spin(50);
    QTest::mouseRelease(upload, Qt::LeftButton, {}, at);
    EXPECT_EQ(world.rows.size(), 1u);
    // The list is rebuilt once the button is up: the record being uploaded leaves it.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->rowFor(QStringLiteral("Good")); }));
}

TEST_F(PresenterTest, ThumbnailsComeFromTheFirstTwoSegmentsOfARecording)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "ffmpeg is needed to make the fixture";
    const QString dir = store->recordFolder(QStringLiteral("V"));
    store->createRecord(
        dir,
        manifestFor(QStringLiteral("V"), QStringLiteral("me@example.com"), QStringLiteral("w1")));
    QProcess make;
    make.setWorkingDirectory(dir);
    // Makes 3 seconds at 10 frames a second with a key frame every 10 frames, so the stream can be
    // cut at each second. The initialisation part goes to init.mp4 and the pictures to numbered
    // segments beside it.
    make.start(ffmpeg,
               {QStringLiteral("-loglevel"),
                QStringLiteral("error"),
                QStringLiteral("-f"),
                QStringLiteral("lavfi"),
                QStringLiteral("-i"),
                QStringLiteral("testsrc=size=640x360:rate=10"),
                QStringLiteral("-t"),
                QStringLiteral("3"),
                QStringLiteral("-c:v"),
                QStringLiteral("mpeg4"),
                QStringLiteral("-g"),
                QStringLiteral("10"),
                QStringLiteral("-f"),
                QStringLiteral("hls"),
                QStringLiteral("-hls_time"),
                QStringLiteral("1"),
                QStringLiteral("-hls_segment_type"),
                QStringLiteral("fmp4"),
                QStringLiteral("-hls_fmp4_init_filename"),
                QStringLiteral("init.mp4"),
                QStringLiteral("-hls_segment_filename"),
                QStringLiteral("seg%d.m4s"),
                QStringLiteral("list.m3u8")});
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().constData();
    QFile::remove(dir + QStringLiteral("/list.m3u8"));
    const QStringList files{QStringLiteral("init.mp4"), QStringLiteral("seg0.m4s"),
                            QStringLiteral("seg1.m4s")};
    // The chunk index runs one ahead of the number in the file name: init.mp4 is chunk 0 with no
    // duration, seg0.m4s is chunk 1 and seg1.m4s is chunk 2, the last. Any further segment ffmpeg
    // made stays out of the record.
    for (int i = 0; i < files.size(); ++i) {
        ChunkData chunk;
        chunk.index = i;
        chunk.videoFileUrl = dir + QLatin1Char('/') + files[i];
        chunk.duration = i == 0 ? 0 : 1;
        chunk.isLast = i == files.size() - 1;
        ASSERT_TRUE(store->appendChunk(chunk, dir, QStringLiteral("V")));
    }
    const auto record = store->loadRecord(dir, QStringLiteral("V"));
    const auto image = makePendingRecordingThumbnail(*record);
    ASSERT_TRUE(image);
    // The 640x360 picture is halved and keeps its proportions.
    EXPECT_EQ(image->size(), QSize(320, 180));

    presenter->showFailedUploads();
    // The window's thumbnail is made after the list is shown, so its arrival has to be awaited.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return presenter->host().viewModel().thumbnail(QStringLiteral("V")).has_value(); },
        30000));

    // Without a media segment there is nothing to show, and nothing is logged.
    PendingRecording initOnly = *record;
    // Keeps just chunk 0, which is init.mp4 and holds no picture.
    initOnly.chunks.resize(1);
    EXPECT_FALSE(makePendingRecordingThumbnail(initOnly));
}
