// A recording is journalled into the pending-recording store by a child process, which streams
// it to the stand-in web service through the upload engine as it goes and is killed with SIGKILL
// at a random moment: before the first segment, while a segment file is being written, while the
// upload moves the record's state, or after the last segment while it is being completed. After
// each kill a fresh store (the next start) sweeps and lists the record, and a replay through the
// upload engine sends every finished segment to the stand-in web service once, byte for byte,
// completes the recording once and removes the record. The item the killed upload had begun is
// cancelled, so the library holds one item per take. The figure ("N of 20") is printed.

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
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

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>

namespace {

constexpr int kKills = 20;
constexpr int kSegments = 12;
const QString kRecordID = QStringLiteral("6F1C2A4E-8D3B-4E0A-9C7D-0123456789AB");

// The bytes of segment i of a take, the same in the child and the parent.
QByteArray segmentBytes(int seed, int index)
{
    QRandomGenerator gen(quint32(seed * 1000 + index));
    QByteArray bytes(48 * 1024 + index * 977, Qt::Uninitialized);
    for (auto &b : bytes)
        b = char(gen.bounded(256));
    return bytes;
}

void say(const char *phase)
{
    std::printf("phase %s\n", phase);
    std::fflush(stdout);
}

} // namespace

// The child: records one take into the store, streaming it to the service as it goes, and then
// keeps "uploading" it until killed. Its last segment never reaches the service, so its upload
// is never finished: the service holds an unfinished item, as after a take killed mid-way.
TEST(KilledRecording, Child)
{
    const QString root = qEnvironmentVariable("QV_KILLED_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "run by KilledRecording.NothingIsLost";
    const int seed = qEnvironmentVariableIntValue("QV_KILLED_SEED");
    DataHelper::setAccessToken(QStringLiteral("killed-token"));
    const auto shared = std::make_shared<PendingRecordingStore>(root);
    PendingRecordingStore &store = *shared;
    UploadManager::setPendingRecordingStore(shared);
    auto manager = UploadManager::create();
    manager->setIsConnected(true);
    manager->beginStreamingRecordingSession();
    const QString dir = store.recordFolder(kRecordID);
    PendingRecordingManifest m;
    m.id = kRecordID;
    m.ownerEmail = QStringLiteral("me@example.com");
    m.workspaceId = QStringLiteral("w1");
    m.workspaceName = QStringLiteral("Team");
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    store.beginRecording(kRecordID);
    say("capture");
    store.createRecord(dir, m);
    for (int i = 0; i < kSegments; ++i) {
        say("segment");
        const QByteArray bytes = segmentBytes(seed, i);
        const QString path = dir + QStringLiteral("/Take/fileSequence%1.m4s").arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (qsizetype at = 0; at < bytes.size(); at += 4096) {
            file.write(bytes.mid(at, 4096));
            file.flush();
            qvtest::spin(10);
        }
        file.close();
        ChunkData chunk;
        chunk.index = i;
        chunk.videoFileUrl = path;
        chunk.duration = 2;
        chunk.isLast = i == kSegments - 1;
        say("journal");
        ASSERT_TRUE(store.appendChunk(chunk, dir, kRecordID));
        if (i == 0) {
            auto item = ListItem::create();
            item->setFiles(QStringList{path});
            item->setUploadItem(UploadItem::initWithPath(path));
            item->setUploadType(56);
            item->setIsRecording(true);
            item->setFileTypeD(1);
            manager->attachStreamingListItem(item);
            item->setState(int(UploadItemNewState::uploading));
            manager->addUpload(item);
        }
        if (i < kSegments - 1)
            manager->ingestStreamingChunk(chunk);
        if (i == 1)
            store.setState(PendingRecordingState::queued, dir, kRecordID);
        if (i > 1) {
            say("upload");
            store.setState(PendingRecordingState::uploading, dir, kRecordID);
            store.setState(PendingRecordingState::pending, dir, kRecordID);
            store.setState(PendingRecordingState::queued, dir, kRecordID);
        }
    }
    store.endRecording(kRecordID);
    for (;;) {
        say("completion");
        store.setState(PendingRecordingState::uploading, dir, kRecordID);
        store.setState(PendingRecordingState::pending, dir, kRecordID);
        store.setState(PendingRecordingState::queued, dir, kRecordID);
        store.finalizeJournal(dir, kRecordID);
        qvtest::spin(5);
    }
}

TEST(KilledRecording, NothingIsLost)
{
    if (!qEnvironmentVariable("QV_KILLED_ROOT").isEmpty())
        GTEST_SKIP();
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
    server.addToken(QStringLiteral("killed-token"));
    DataHelper::setAccessToken(QStringLiteral("killed-token"));
    const auto uploads = qvstandin::UploadStandin::install(server);
    QRandomGenerator random(42);
    int whole = 0;
    int abandonedCancelled = 0;
    std::map<QString, int> phases;
    for (int run = 0; run < kKills; ++run) {
        const QString root = qvtest::testHome() + QStringLiteral("/killed-%1").arg(run);
        const qsizetype codesBeforeChild = uploads->streamCodes().size();
        QProcess child;
        ASSERT_TRUE(
            qvtest::startTestInChild(child, QStringLiteral("KilledRecording.Child"),
                                     {QStringLiteral("QV_KILLED_ROOT=") + root,
                                      QStringLiteral("QV_KILLED_SEED=") + QString::number(run)}));
        // Wait for the take to start, then a random moment of the take (about 0 to 3.5 s).
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return child.bytesAvailable() > 0 || child.state() != QProcess::Running; },
            60000));
        QThread::msleep(random.bounded(3500));
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(20000));
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QString phase = QStringLiteral("none");
        for (const QString &l : lines)
            if (l.startsWith(QStringLiteral("phase ")))
                phase = l.mid(6);
        ++phases[phase];

        // The next start.
        PendingRecordingStore store(root);
        store.sweepOnLaunch();
        const auto record = store.loadRecord(store.recordFolder(kRecordID), kRecordID);
        bool ok = true;
        auto check = [&](bool condition, const QString &what) {
            if (!condition) {
                ok = false;
                ADD_FAILURE() << "kill " << run << " (" << phase.toStdString()
                              << "): " << what.toStdString();
            }
        };
        if (!record) {
            // Only a take killed before it had anything to keep may go: the store removes
            // records without recording files. A child killed before it said anything (a loaded
            // machine can take longer than the wait to start it) made no record at all.
            check(phase == QLatin1String("none") || phase == QLatin1String("capture")
                      || phase == QLatin1String("segment"),
                  QStringLiteral("the record vanished"));
            if (ok)
                ++whole;
            continue;
        }
        if (!record->manifest) {
            // A kill while the record was being created leaves its folder without the
            // manifest's final name. The launch sweep leaves such a folder alone; with nothing
            // recorded in it, the first listing removes it.
            check(phase == QLatin1String("capture") && !record->hasRecordingFiles
                      && record->chunks.empty(),
                  QStringLiteral("the manifest is unreadable"));
            check(store.listFailedItems(QStringLiteral("me@example.com")).empty()
                      && !QFileInfo::exists(store.recordFolder(kRecordID)),
                  QStringLiteral("an empty record without manifest was kept"));
            if (ok)
                ++whole;
            continue;
        }
        check(!record->manifest || record->manifest->state != PendingRecordingState::uploading,
              QStringLiteral("a stale upload state survived the sweep"));
        // Every journalled segment lies on disk whole.
        for (const auto &chunk : record->chunks) {
            QFile f(record->directory + QLatin1Char('/') + chunk.file);
            check(f.open(QIODevice::ReadOnly) && f.readAll() == segmentBytes(run, int(chunk.index)),
                  QStringLiteral("segment %1 is not whole").arg(chunk.index));
        }
        const auto items = store.listFailedItems(QStringLiteral("me@example.com"));
        if (record->chunks.empty()) {
            check(items.size() <= 1, QStringLiteral("listed twice"));
            if (ok)
                ++whole;
            continue;
        }
        check(items.size() == 1 && items[0].isUploadable,
              QStringLiteral("not listed as uploadable"));

        // The items the killed take's upload had begun at the service, and the one its record
        // knows of (none when the kill came before the service's answer was kept).
        const QStringList codesBefore = uploads->streamCodes();
        const QStringList begun = codesBefore.mid(codesBeforeChild);
        const std::optional<QString> abandoned = record->manifest->serviceItemCode;
        check(!abandoned || begun.contains(*abandoned),
              QStringLiteral("the record keeps an item the take did not begin"));

        // Upload it again through the upload engine to the stand-in web service: every finished
        // segment once, byte for byte, the recording completed once, then the record removed.
        auto manager = UploadManager::create();
        manager->setIsConnected(true);
        const auto shared = std::shared_ptr<PendingRecordingStore>(&store, [](auto *) {});
        UploadManager::setPendingRecordingStore(shared);
        std::vector<PendingRecoveryEnvironment::UploadRow> rows;
        PendingRecoveryEnvironment env;
        env.currentEmail = [] { return std::optional<QString>(QStringLiteral("me@example.com")); };
        env.currentWorkspace = [] {
            return std::optional(PendingRecoveryEnvironment::Workspace{QStringLiteral("w1"),
                                                                       QStringLiteral("Team")});
        };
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
            rows.push_back({QVariant::fromValue(added), true});
            added->setState(int(UploadItemNewState::uploading)); // the list's pump
            manager->addUpload(added);
        };
        env.resetStreamingSession = [&] { manager->beginStreamingRecordingSession(); };
        env.attachStreamingListItem
            = [&](const ListItemPtr &i) { manager->attachStreamingListItem(i); };
        env.ingestStreamingChunk = [&](const ChunkData &c) { manager->ingestStreamingChunk(c); };
        env.markStreamingRecordingStopped = [&] { manager->markStreamingRecordingStopped(); };
        const auto prompter = std::make_shared<SilentPrompter>();
        auto recovery = std::make_shared<PendingRecordingRecovery>(shared, prompter, env);
        QVMessageManager::sharedManager().addMessageListener(recovery);
        const auto chunks = record->chunks;
        recovery->replay(kRecordID);
        QString code;
        const bool completed = qvtest::waitUntil(
            [&] {
                const QStringList codes = uploads->streamCodes();
                if (codes.size() > codesBefore.size())
                    code = codes.last();
                return !code.isEmpty() && uploads->streamCompletions(code) >= 1
                    && !QFileInfo::exists(store.recordFolder(kRecordID));
            },
            60000);
        qvtest::spin(300);
        check(prompter->heard.isEmpty(), prompter->heard.join(QStringLiteral(", ")));
        check(completed, QStringLiteral("the upload did not complete and remove the record"));
        check(!code.isEmpty() && uploads->streamCompletions(code) == 1,
              QStringLiteral("completed %1 times")
                  .arg(code.isEmpty() ? 0 : uploads->streamCompletions(code)));
        const auto stored
            = code.isEmpty() ? QMap<int, QByteArray>() : uploads->storedSegments(code);
        check(stored.size() == int(chunks.size()),
              QStringLiteral("%1 of %2 segments stored").arg(stored.size()).arg(chunks.size()));
        for (auto it = stored.begin(); it != stored.end(); ++it) {
            check(it.value() == segmentBytes(run, it.key()),
                  QStringLiteral("segment %1 differs").arg(it.key()));
            check(uploads->segmentStoreCount(code, it.key()) == 1,
                  QStringLiteral("segment %1 stored more than once").arg(it.key()));
        }
        // One item per take: the abandoned item was cancelled and has left the library.
        if (abandoned) {
            check(qvtest::waitUntil(
                      [&] {
                          return uploads->streamCancelled(*abandoned)
                              && !server.itemWithCode(*abandoned);
                      },
                      30000),
                  QStringLiteral("the abandoned item %1 was not cancelled").arg(*abandoned));
            check(!code.isEmpty() && !uploads->streamCancelled(code),
                  QStringLiteral("the new item was cancelled"));
            if (uploads->streamCancelled(*abandoned))
                ++abandonedCancelled;
        }
        int left = 0;
        for (const QString &c : uploads->streamCodes().mid(codesBeforeChild))
            left += server.itemWithCode(c) ? 1 : 0;
        // Only an item whose code the service gave as the kill came can stay behind unknown.
        const int unknown = int(begun.size()) - (abandoned ? 1 : 0);
        check(left >= 1 && left <= 1 + unknown,
              QStringLiteral("%1 items in the library for the take").arg(left));
        QVMessageManager::sharedManager().removeMessageListener(
            recovery,
            {QStringLiteral("MSG_UPLOAD_COMPLETED"), QStringLiteral("MSG_FAILED_UPLOAD_ITEM"),
             QStringLiteral("MSG_LOG_OUT"), QStringLiteral("MSG_ADD_UPLOAD_ITEM")});
        manager->waitForIdle();
        UploadManager::setPendingRecordingStore(nullptr);
        if (ok)
            ++whole;
    }
    QString where;
    for (const auto &[phase, count] : phases)
        where += QStringLiteral(" %1=%2").arg(phase).arg(count);
    std::printf("nothing lost in %d of %d kills (killed during:%s); %d abandoned items "
                "cancelled\n",
                whole, kKills, where.toUtf8().constData(), abandonedCancelled);
    EXPECT_EQ(whole, kKills);
    // Most kills come after the service made the take's item: the cancel was exercised.
    EXPECT_GT(abandonedCancelled, 0);
    DataHelper::setAccessToken(std::nullopt);
    server.stop();
}

namespace {

const QString kEmptyRecordID = QStringLiteral("2A7E9C15-4B3D-4F60-8E21-FEDCBA012345");

} // namespace

// The child of the test below: a streamed take whose header reached the service, killed before
// its first media segment closes.
TEST(KilledBeforeItsFirstSegment, Child)
{
    const QString root = qEnvironmentVariable("QV_EMPTY_TAKE_ROOT");
    if (root.isEmpty())
        GTEST_SKIP() << "run by KilledBeforeItsFirstSegment.TheNextStartEndsItsUploadAtTheService";
    DataHelper::setAccessToken(QStringLiteral("killed-token"));
    const auto store = std::make_shared<PendingRecordingStore>(root);
    UploadManager::setPendingRecordingStore(store);
    auto manager = UploadManager::create();
    manager->setIsConnected(true);
    manager->beginStreamingRecordingSession();
    const QString dir = store->recordFolder(kEmptyRecordID);
    PendingRecordingManifest m;
    m.id = kEmptyRecordID;
    m.ownerEmail = QStringLiteral("me@example.com");
    m.workspaceId = QStringLiteral("w1");
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime::currentDateTimeUtc();
    store->beginRecording(kEmptyRecordID);
    store->createRecord(dir, m);
    const QString header = dir + QStringLiteral("/Take/video/Take.mp4");
    qvtest::writeFile(header, segmentBytes(1, 0));
    ChunkData chunk;
    chunk.index = 0;
    chunk.videoFileUrl = header;
    chunk.isLast = false;
    ASSERT_TRUE(store->appendChunk(chunk, dir, kEmptyRecordID));
    auto item = ListItem::create();
    item->setFiles(QStringList{header});
    item->setUploadItem(UploadItem::initWithPath(header));
    item->setUploadType(56);
    item->setIsRecording(true);
    item->setFileTypeD(1);
    manager->attachStreamingListItem(item);
    item->setState(int(UploadItemNewState::uploading));
    manager->addUpload(item);
    manager->ingestStreamingChunk(chunk);
    // The service made the take's item and the record knows it.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto record = store->loadRecord(dir, kEmptyRecordID);
            return record && record->manifest && record->manifest->serviceItemCode;
        },
        60000));
    say("header up");
    for (;;)
        qvtest::spin(100);
}

// A streamed take killed before its first media segment recorded nothing and is never uploaded;
// the next start ends the upload its header had begun at the service, so the library does not
// list it, and the record goes.
TEST(KilledBeforeItsFirstSegment, TheNextStartEndsItsUploadAtTheService)
{
    if (!qEnvironmentVariable("QV_EMPTY_TAKE_ROOT").isEmpty())
        GTEST_SKIP();
    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
    server.addToken(QStringLiteral("killed-token"));
    DataHelper::setAccessToken(QStringLiteral("killed-token"));
    const auto uploads = qvstandin::UploadStandin::install(server);
    const QString root = qvtest::testHome() + QStringLiteral("/empty-take");
    QProcess child;
    ASSERT_TRUE(qvtest::startTestInChild(child, QStringLiteral("KilledBeforeItsFirstSegment.Child"),
                                         {QStringLiteral("QV_EMPTY_TAKE_ROOT=") + root}));
    QByteArray said;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            said += child.readAllStandardOutput();
            return said.contains("phase header up") || child.state() != QProcess::Running;
        },
        90000));
    ASSERT_EQ(child.state(), QProcess::Running);
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(uploads->streamCodes().size(), 1);
    const QString code = uploads->streamCodes().first();
    ASSERT_TRUE(server.itemWithCode(code));

    // The next start.
    const auto store = std::make_shared<PendingRecordingStore>(root);
    PendingRecoveryEnvironment env;
    env.currentEmail = [] { return std::optional<QString>(QStringLiteral("me@example.com")); };
    const auto prompter = std::make_shared<SilentPrompter>();
    auto recovery = std::make_shared<PendingRecordingRecovery>(store, prompter, env);
    auto presenter = std::make_shared<FailedUploadsPresenter>(store, recovery);
    presenter->launchDidFinish();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            return uploads->streamCancelled(code) && !server.itemWithCode(code)
                && !QFileInfo::exists(store->recordFolder(kEmptyRecordID));
        },
        30000))
        << "cancelled " << uploads->streamCancelled(code) << ", in the library "
        << bool(server.itemWithCode(code)) << ", record kept "
        << QFileInfo::exists(store->recordFolder(kEmptyRecordID));
    EXPECT_EQ(uploads->streamCompletions(code), 0);
    EXPECT_TRUE(store->listFailedItems(QStringLiteral("me@example.com")).empty());
    EXPECT_TRUE(prompter->heard.isEmpty())
        << prompter->heard.join(QStringLiteral(", ")).toStdString();
    DataHelper::setAccessToken(std::nullopt);
    server.stop();
}
