// A streamed take whose journal was torn: the program died between storing a media segment and
// syncing its journal line, or the disk kept only part of the journal. The take's folder holds
// the header and two media segments as the segment writer made them; whatever part of
// "segments.jsonl" survived (cut at every byte of its three lines), the next start keeps the
// whole take, lists it for upload with all three segments, and a replay sends them to the
// stand-in web service byte for byte.

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/media/fmp4writer.h"
#include "silentprompter.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/newer/listitem.h"
#include "upload/newer/uploadmanager.h"
#include "upload/streaming/faileduploadspresenter.h"
#include "upload/streaming/pendingrecordingrecovery.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "upload/uploadconstants.h"
#include "uploadstandin.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Makes one real take with the segment writer, then acts out the next launch on a separate copy of
// it for each possible length of the journal. recordTake fills the first store, filesUnder takes a
// byte snapshot of it, and copyFolder gives every cut its own root, so one recovery can't
// influence another. The loop looks at what stays on disk and what is listed. The closing part
// takes up one root the loop has already recovered, joins the recovery to a real UploadManager and
// compares what the server stored with the snapshot, which is why the snapshot is taken before any
// recovery runs.
const QString kTornID = QStringLiteral("9B0E5D21-3C4F-4A7B-8E6D-0F1E2D3C4B5A");
const QString kEmail = QStringLiteral("me@example.com");

// A file that can't be opened reads as empty, just like one without bytes, so a caller that must
// tell the two apart has to check for the file itself.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file under a folder, by its path relative to the folder, with its bytes.
std::map<QString, QByteArray> filesUnder(const QString &folder)
{
    std::map<QString, QByteArray> files;
    // Hidden files are listed too, so a leftover under a dotted name also counts as a change when
    // two of these maps are compared.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(folder).relativeFilePath(path)] = contents(path);
    }
    return files;
}

// Copies through the same listing that the later comparison uses, so both agree on what belongs to
// a take. Folders without files are not carried over.
void copyFolder(const QString &from, const QString &to)
{
    for (const auto &[relative, bytes] : filesUnder(from))
        qvtest::writeFile(to + QLatin1Char('/') + relative, bytes);
}

// A take as the streaming recorder leaves it when it is killed: the segment writer's header and
// first two media segments under "Take/video", each journalled with the length the writer
// reported, the last not marked final.
void recordTake(PendingRecordingStore &store)
{
    const QString dir = store.recordFolder(kTornID);
    PendingRecordingManifest m;
    m.id = kTornID;
    m.ownerEmail = kEmail;
    m.workspaceId = QStringLiteral("w1");
    m.workspaceName = QStringLiteral("Team");
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    store.createRecord(dir, m);

    qv::Fmp4WriterSettings settings;
    // With 10 frames a second and a key frame every 10 frames, a key frame falls on each full
    // second, where a one-second segment can begin. The 30 frames appended below make three
    // seconds, enough for the header and at least two media segments.
    settings.width = 64;
    settings.height = 48;
    settings.framesPerSecond = 10;
    settings.keyFrameInterval = 10;
    settings.segmentDuration = 1;
    settings.hasAudio = false;
    settings.preset = QStringLiteral("ultrafast");
    std::mutex mutex;
    std::vector<std::pair<QByteArray, double>> segments;
    qv::Fmp4Writer writer(settings,
                          [&](qv::SegmentType, const QByteArray &bytes,
                              const std::optional<qv::SegmentReport> &report) {
                              // A call without a report leaves this at 0. With more than one
                              // track, the longest decides the segment's length.
                              double longest = 0;
                              for (const auto &track :
                                   report ? report->tracks : std::vector<qv::SegmentTrackReport>{})
                                  longest = std::max(longest, track.duration);
                              // The writer may call back from another thread, so the list is
                              // filled under the mutex here and read under it below.
                              std::lock_guard lock(mutex);
                              segments.emplace_back(bytes, longest);
                          });
    QString why;
    ASSERT_TRUE(writer.open(&why)) << why.toStdString();
    ASSERT_TRUE(writer.startWriting(0));
    // A tenth of a second in nanoseconds, in step with framesPerSecond = 10: frame 29 starts at
    // 2.9 s.
    constexpr int64_t kFrame = 100'000'000;
    for (int i = 0; i < 30; ++i) {
        // The array deleter is needed because shared_ptr<uint8_t> would otherwise use plain delete
        // on memory from new[]. A new buffer for each frame also means that filling one can't
        // change a frame handed over earlier.
        std::shared_ptr<uint8_t> pixels(new uint8_t[64 * 48 * 4], std::default_delete<uint8_t[]>());
        // Gives each of the 30 frames its own byte value: frame 1 is filled with 37, frame 7 with
        // 259 & 0xff = 3.
        std::memset(pixels.get(), (i * 37) & 0xff, 64 * 48 * 4);
        ASSERT_TRUE(qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000));
        ASSERT_TRUE(writer.appendVideo(pixels, 64, 48, 64 * 4, i * kFrame));
    }
    std::atomic<bool> done = false;
    // The end time is where frame 30 would start, so the last frame keeps its full tenth of a
    // second. Waiting for the callback lets the writer finish before the segments are counted.
    writer.finishWriting(30 * kFrame, [&] { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    std::lock_guard lock(mutex);
    // Entry 0 is taken as the header and entries 1 and 2 as media. Later ones are dropped, so the
    // take on disk stops in mid-recording.
    ASSERT_GE(segments.size(), 3U);
    for (int i = 0; i < 3; ++i) {
        const QString path = dir
            + (i == 0 ? QStringLiteral("/Take/video/Take.mp4")
                      : QStringLiteral("/Take/video/fileSequence%1.m4s").arg(i));
        qvtest::writeFile(path, segments[size_t(i)].first);
        ChunkData chunk;
        chunk.index = i;
        chunk.videoFileUrl = path;
        chunk.duration = i == 0 ? 0 : segments[size_t(i)].second;
        chunk.isLast = false;
        // The header's duration of 0 passes as 0 + 1 > 0, while a media segment gets nothing added
        // and must have a reported length above zero.
        ASSERT_GT(chunk.duration + (i == 0 ? 1 : 0), 0);
        // The segment file is stored before its line is added. This is the order that lets a kill
        // leave whole media beside a short journal.
        ASSERT_TRUE(store.appendChunk(chunk, dir, kTornID));
    }
}

} // namespace

TEST(TornJournal, TheNextStartKeepsTheWholeTakeWhateverPartOfItsJournalIsLeft)
{
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
    server.addToken(QStringLiteral("torn-token"));
    DataHelper::setAccessToken(QStringLiteral("torn-token"));
    const auto uploads = qvstandin::UploadStandin::install(server);

    const QString base = qvtest::testHome() + QStringLiteral("/torn");
    PendingRecordingStore original(base + QStringLiteral("/whole"));
    recordTake(original);
    // A failed ASSERT inside recordTake returns from that helper alone, so the test has to ask for
    // it here or it would go on with half a take.
    if (HasFatalFailure())
        return;
    const QString takeFolder = original.recordFolder(kTornID);
    const QByteArray journal = contents(takeFolder + QStringLiteral("/segments.jsonl"));
    const auto whole = original.loadRecord(takeFolder, kTornID);
    ASSERT_TRUE(whole && whole->replayability.isReplayable());
    ASSERT_EQ(whole->chunks.size(), 3U);
    // The journal is left out of the snapshot because it differs from cut to cut and recovery may
    // write it again. All other files must stay as they were recorded.
    auto files = filesUnder(takeFolder);
    files.erase(QStringLiteral("segments.jsonl"));

    // Both ends are included: 0 leaves an empty journal and journal.size() the full one, so n
    // bytes give n + 1 runs. A cut just after a newline loses whole lines, other cuts leave part
    // of one.
    for (qsizetype cut = 0; cut <= journal.size(); ++cut) {
        SCOPED_TRACE("journal cut to " + std::to_string(cut) + " of "
                     + std::to_string(journal.size()) + " bytes");
        const QString root = base + QStringLiteral("/cut-%1").arg(cut);
        const QString folder = root + QLatin1Char('/') + kTornID;
        copyFolder(takeFolder, folder);
        QFile::resize(folder + QStringLiteral("/segments.jsonl"), cut);

        // The next start.
        const auto store = std::make_shared<PendingRecordingStore>(root);
        PendingRecoveryEnvironment env;
        env.currentEmail = [] { return std::optional<QString>(kEmail); };
        const auto prompter = std::make_shared<SilentPrompter>();
        const auto recovery = std::make_shared<PendingRecordingRecovery>(store, prompter, env);
        const auto presenter = std::make_shared<FailedUploadsPresenter>(store, recovery);
        bool passed = false;
        presenter->launchDidFinish([&] { passed = true; });
        // The launch work reports its end through the callback. Loading the record sooner could
        // show a state from the middle of the recovery.
        ASSERT_TRUE(qvtest::waitUntil([&] { return passed; }, 60000));

        const auto record = store->loadRecord(folder, kTornID);
        if (!record) {
            // Goes on with the next cut instead of ending the test, so one run shows every length
            // that loses the take.
            ADD_FAILURE() << "the take was removed";
            continue;
        }
        EXPECT_TRUE(record->replayability.isReplayable())
            << record->replayability.unrecoverableReason.value_or(QString()).toStdString();
        EXPECT_EQ(record->chunks.size(), 3U);
        // The size check above doesn't stop the test, so the bound keeps a shorter list from being
        // read past its end.
        for (size_t i = 0; i < std::min<size_t>(3, record->chunks.size()); ++i) {
            EXPECT_EQ(record->chunks[i].index, whole->chunks[i].index);
            EXPECT_EQ(record->chunks[i].file, whole->chunks[i].file);
            // A duration whose line was cut off can't come from the journal, so a tiny rounding
            // difference is accepted.
            EXPECT_NEAR(record->chunks[i].duration, whole->chunks[i].duration, 1e-6);
            EXPECT_FALSE(record->chunks[i].isLast);
        }
        auto left = filesUnder(folder);
        left.erase(QStringLiteral("segments.jsonl"));
        EXPECT_TRUE(left == files) << "the take's files changed";
        const auto items = store->listFailedItems(kEmail);
        EXPECT_EQ(items.size(), 1U);
        EXPECT_TRUE(!items.empty() && items[0].isUploadable);
        EXPECT_TRUE(prompter->heard.isEmpty());
    }

    // The take left with only the header's line is sent whole: every segment once, byte for byte.
    const QString root = base + QStringLiteral("/cut-%1").arg(journal.indexOf('\n') + 1);
    const auto store = std::make_shared<PendingRecordingStore>(root);
    store->sweepOnLaunch();
    auto manager = UploadManager::create();
    manager->setIsConnected(true);
    UploadManager::setPendingRecordingStore(store);
    std::vector<PendingRecoveryEnvironment::UploadRow> rows;
    PendingRecoveryEnvironment env;
    env.currentEmail = [] { return std::optional<QString>(kEmail); };
    env.currentWorkspace = [] {
        return std::optional(
            PendingRecoveryEnvironment::Workspace{QStringLiteral("w1"), QStringLiteral("Team")});
    };
    // Hands out the current rows at each call, so a row pushed by addUploadRow further down is
    // seen the next time the recovery asks.
    env.uploadRows = [&rows] { return std::optional(rows); };
    env.makeListItem = [](const QVariantMap &fields) {
        const QString path = fields.value(QStringLiteral("files")).toStringList().first();
        auto made = ListItem::create();
        made->setFiles(QStringList{path});
        made->setUploadItem(UploadItem::initWithPath(path));
        made->setUploadType(fields.value(QStringLiteral("uploadtype")).toLongLong());
        made->setIsRecording(fields.value(QStringLiteral("isRecording")).toBool());
        made->setCode(QStringLiteral("placeholder"));
        return made;
    };
    env.addUploadRow = [&](const ListItemPtr &added) {
        // The row is entered and set to uploading before the manager gets the item, so a lookup
        // made as soon as the upload starts already finds it.
        rows.push_back({QVariant::fromValue(added), true});
        added->setState(int(UploadItemNewState::uploading));
        manager->addUpload(added);
    };
    env.resetStreamingSession = [&] { manager->beginStreamingRecordingSession(); };
    env.attachStreamingListItem
        = [&](const ListItemPtr &i) { manager->attachStreamingListItem(i); };
    env.ingestStreamingChunk = [&](const ChunkData &c) { manager->ingestStreamingChunk(c); };
    env.markStreamingRecordingStopped = [&] { manager->markStreamingRecordingStopped(); };
    const auto prompter = std::make_shared<SilentPrompter>();
    auto recovery = std::make_shared<PendingRecordingRecovery>(store, prompter, env);
    // Registered before the replay starts, so no message about the upload can be sent while the
    // recovery isn't listening.
    QVMessageManager::sharedManager().addMessageListener(recovery);
    recovery->replay(kTornID);
    QString code;
    // Waits for the service's completion and also for the record's folder to go, since the local
    // clean-up may come after the last request.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            const QStringList codes = uploads->streamCodes();
            code = codes.isEmpty() ? QString() : codes.last();
            return !code.isEmpty() && uploads->streamCompletions(code) >= 1
                && !QFileInfo::exists(store->recordFolder(kTornID));
        },
        60000));
    EXPECT_TRUE(prompter->heard.isEmpty())
        << prompter->heard.join(QStringLiteral(", ")).toStdString();
    // Without a code the map stays empty and the size check below fails, instead of asking the
    // server about a stream that was never opened.
    const auto stored = code.isEmpty() ? QMap<int, QByteArray>() : uploads->storedSegments(code);
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(stored.value(i) == files.at(whole->chunks[size_t(i)].file)) << "segment " << i;
        EXPECT_EQ(uploads->segmentStoreCount(code, i), 1);
    }
    EXPECT_EQ(uploads->streamCompletions(code), 1);
    QVMessageManager::sharedManager().removeMessageListener(
        recovery,
        {QStringLiteral("MSG_UPLOAD_COMPLETED"), QStringLiteral("MSG_FAILED_UPLOAD_ITEM"),
         QStringLiteral("MSG_LOG_OUT"), QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
    // The manager must be idle before the store, the token and the server are taken away, as
    // running work may still need them.
    manager->waitForIdle();
    UploadManager::setPendingRecordingStore(nullptr);
    DataHelper::setAccessToken(std::nullopt);
    server.stop();
}
