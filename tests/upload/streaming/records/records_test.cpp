/*
 * Checks the records of recordings kept for upload, from their bytes up to the store. The first
 * tests feed hand-made manifest and journal text to the decoders, the next build record values in
 * memory and ask for replayability, row texts and durations, and the fixture's tests work on a
 * real folder through PendingRecordingStore. The helpers below supply the input: kManifest with
 * small edits for the strict reader, streamedManifest and line for most of the rest. Store tests
 * depend on the order of their calls, since the state, in-use marks and journal left by one call
 * decide what the next may do.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "testsupport.h"
#include "upload/streaming/faileduploadsviewmodel.h"
#include "upload/streaming/pendingrecording.h"
#include "upload/streaming/pendingrecordingstore.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <tuple>

namespace {

// A new UUID in each path keeps tests apart even within one test home, so no record made by one
// shows up in another's listing.
QString freshFolder()
{
    const QString path = qvtest::testHome() + QStringLiteral("/t-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

// The helpers below edit this as text, so its spacing matters: manifestWith looks for "schema": 1
// with exactly one space, and manifestWithout expects a comma after the value it removes.
const QByteArray kManifest = R"({
    "createdAt": "2026-03-01T10:00:00Z", "id": "A", "journalFailed": false,
    "recordingName": "Take", "recordingType": "video", "schema": 1, "uploadAction": 3
})";

// Puts the new key right after the schema, so "extra" with [1] gives "schema": 1, "extra": [1].
// The value goes in as raw JSON, so a text has to bring its own quotes, while a bare 1 makes a
// number.
QByteArray manifestWith(const QString &key, const QByteArray &json)
{
    QByteArray bytes = kManifest;
    const QByteArray added = QByteArray("\"schema\": 1, \"") + key.toUtf8() + "\": " + json;
    bytes.replace("\"schema\": 1", added);
    return bytes;
}

// Cuts from the key's opening quote through the next comma: for id that is "id": "A", and the rest
// stays valid JSON. It suits keys whose value holds no comma and which aren't last; uploadAction
// has no comma after it.
QByteArray manifestWithout(const QByteArray &key)
{
    QByteArray bytes = kManifest;
    const QByteArray quoted = QByteArray("\"") + key + "\"";
    const qsizetype at = bytes.indexOf(quoted);
    const qsizetype end = bytes.indexOf(',', at);
    bytes.remove(at, end - at + 1);
    return bytes;
}

// Without a singleFile the record counts as streamed, so its journal decides whether it can be
// replayed. The fixed UTC time is the one in kManifest and lets a test expect the exact date text.
PendingRecordingManifest streamedManifest(const QString &id)
{
    PendingRecordingManifest m;
    m.id = id;
    m.recordingName = QStringLiteral("Take");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 3;
    m.createdAt = QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);
    return m;
}

// The encoded line brings its own newline, so tests join lines with a plain + to make a journal.
QByteArray line(qint64 index, const QString &file, bool last = false, double duration = 2)
{
    return encodePendingChunkLine({index, file, duration, last});
}

} // namespace

// ---- Manifest and journal formats ---------------------------------------------------------------

TEST(PendingRecordFormat, ManifestRoundTripsSortedAndLeavesAbsentOptionalsOut)
{
    auto m = streamedManifest(QStringLiteral("A"));
    m.ownerEmail = QStringLiteral("a@b.c");
    m.state = PendingRecordingState::failed;
    const QByteArray bytes = encodePendingManifest(m);
    // The date is compared as text because the round trip below would also pass with another
    // format that the reader happens to accept.
    EXPECT_TRUE(bytes.contains("\"createdAt\": \"2026-03-01T10:00:00Z\"")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("singleFile"));
    // An optional without a value has to be missing altogether, not written as null.
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_LT(bytes.indexOf("\"createdAt\""), bytes.indexOf("\"id\""));
    EXPECT_LT(bytes.indexOf("\"ownerEmail\""), bytes.indexOf("\"schema\""));
    EXPECT_TRUE(bytes.contains('\n')) << "pretty-printed";
    EXPECT_EQ(decodePendingManifest(bytes), m);
    // The service's item, once kept, comes back.
    m.serviceItemCode = QStringLiteral("it42");
    EXPECT_EQ(decodePendingManifest(encodePendingManifest(m)), m);
}

TEST(PendingRecordFormat, ManifestReaderIsStrict)
{
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool readable;
    };
    // Each case changes one thing in a readable manifest, so a refusal can be put down to that
    // change. The edits work on copies of kManifest. "Cut short" keeps 40 bytes, which end just
    // before the closing quote of createdAt, the 41st byte.
    const Case cases[] = {
        {"plain", kManifest, true},
        {"unknown key ignored", manifestWith(QStringLiteral("extra"), "[1]"), true},
        {"numeric offset", QByteArray(kManifest).replace("10:00:00Z", "10:00:00+01:00"), true},
        {"fractional seconds", QByteArray(kManifest).replace("10:00:00Z", "10:00:00.5Z"), false},
        {"date without zone", QByteArray(kManifest).replace("10:00:00Z", "10:00:00"), false},
        {"unknown state", manifestWith(QStringLiteral("state"), "\"sending\""), false},
        {"state of wrong type", manifestWith(QStringLiteral("state"), "1"), false},
        {"missing id", manifestWithout("id"), false},
        {"missing journalFailed", manifestWithout("journalFailed"), false},
        {"uploadAction not a number",
         QByteArray(kManifest).replace("\"uploadAction\": 3", "\"uploadAction\": \"3\""), false},
        {"fractional uploadAction",
         QByteArray(kManifest).replace("\"uploadAction\": 3", "\"uploadAction\": 3.5"), false},
        {"captureComplete not a bool", manifestWith(QStringLiteral("captureComplete"), "1"), false},
        // The service's item only spares a second item there: a bad one never costs the take.
        {"serviceItemCode not a text", manifestWith(QStringLiteral("serviceItemCode"), "7"), true},
        {"not an object", "[]", false},
        {"cut short", kManifest.left(40), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodePendingManifest(c.bytes).has_value(), c.readable) << c.what;
    // The optional keys stay unset after decoding rather than getting a default, so later code can
    // tell "not written" from "written as false".
    const auto plain = decodePendingManifest(kManifest);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->state) << "no state written: the store reads it as pending";
    EXPECT_FALSE(plain->captureComplete);
}

TEST(PendingRecordFormat, JournalSurvivesATornLastLineButNotATornMiddleOne)
{
    const QByteArray a = line(0, QStringLiteral("s/0.mp4"));
    const QByteArray b = line(1, QStringLiteral("s/1.mp4"));
    const QByteArray c = line(2, QStringLiteral("s/2.mp4"), true);
    // Half of an encoded line has neither its closing brace nor its newline, which is what a write
    // broken off by a kill looks like.
    const QByteArray torn = c.left(c.size() / 2);

    auto journal = parsePendingJournal(a + b + torn);
    EXPECT_FALSE(journal.corrupt);
    EXPECT_EQ(journal.chunks.size(), 2u);

    // The added newline turns the same half line into a finished one with another after it. That
    // can't come from an interrupted append, so the whole journal is reported as corrupt.
    journal = parsePendingJournal(a + torn + "\n" + b);
    EXPECT_TRUE(journal.corrupt);

    // The same index and file again: the later line wins (its isLast takes effect).
    journal = parsePendingJournal(b + a + line(1, QStringLiteral("s/1.mp4"), true));
    ASSERT_EQ(journal.chunks.size(), 2u);
    EXPECT_EQ(journal.chunks[0].index, 0);
    EXPECT_TRUE(journal.chunks[1].isLast);

    // The same index with another file is a second chunk.
    journal = parsePendingJournal(a + line(0, QStringLiteral("s/0b.mp4")));
    EXPECT_EQ(journal.chunks.size(), 2u);

    // One undecodable line costs the good line before it as well, yet the journal isn't called
    // corrupt. A caller sees the same result as for a journal without lines.
    journal = parsePendingJournal(a + "\xff\xfe\n");
    EXPECT_FALSE(journal.corrupt);
    EXPECT_TRUE(journal.chunks.empty()) << "bytes that are not UTF-8 give no chunks";

    EXPECT_FALSE(decodePendingChunk(R"({"index":0,"file":"x","duration":1})"))
        << "isLast is required";
    EXPECT_FALSE(decodePendingChunk(R"({"index":0.5,"file":"x","duration":1,"isLast":false})"));
}

// ---- Replayability and rows ---------------------------------------------------------------------

TEST(PendingRecordReplay, AWholeTakeIsEveryFileFromTheHeaderThroughTheLastSegment)
{
    const QString dir = freshFolder();
    // Each file holds its own name as content, because an empty segment file would count as
    // missing.
    for (const char *name : {"v/take.mp4", "v/take1.m4s", "v/take2.m4s"})
        qvtest::writeFile(dir + QStringLiteral("/") + QLatin1String(name), name);
    const PendingRecordingChunk header{0, QStringLiteral("v/take.mp4"), 0, false};
    const PendingRecordingChunk first{1, QStringLiteral("v/take1.m4s"), 4, false};
    const PendingRecordingChunk lastOne{2, QStringLiteral("v/take2.m4s"), 2, true};
    auto single = streamedManifest(QStringLiteral("A"));
    single.singleFile = QStringLiteral("v/take.mp4");
    struct Case
    {
        const char *name;
        std::vector<PendingRecordingChunk> chunks;
        bool whole;
        // Left unset in all cases but the last, so these show that the chunks and files alone can
        // make a take whole. The last case has the same good chunks and is refused only because
        // its manifest names a single file.
        std::optional<PendingRecordingManifest> manifest = std::nullopt;
    };
    // Each refusal breaks one condition. {header, lastOne} has indices 0 and 2 with a gap at 1,
    // and in "a segment after the last" index 1 is already marked final while index 2 still
    // follows.
    const std::vector<Case> cases{
        {"whole", {header, first, lastOne}, true},
        {"not ended", {header, first, {2, QStringLiteral("v/take2.m4s"), 2, false}}, false},
        {"a segment missing from the journal", {header, lastOne}, false},
        {"no header", {first, lastOne}, false},
        {"a segment gone from the disk",
         {header, first, {2, QStringLiteral("v/take3.m4s"), 2, true}},
         false},
        {"a segment after the last", {header, {1, first.file, 4, true}, lastOne}, false},
        {"a single file", {header, first, lastOne}, false, single},
    };
    for (const Case &c : cases) {
        PendingRecording record;
        record.directory = dir;
        record.chunks = c.chunks;
        record.manifest = c.manifest;
        const auto files = record.wholeTakeFiles();
        EXPECT_EQ(files.has_value(), c.whole) << c.name;
        // Guards the dereference: if a take is wrongly refused, the check above has already
        // reported it and the other cases still run.
        if (files && c.whole) {
            EXPECT_EQ(*files,
                      QStringList({dir + QStringLiteral("/v/take.mp4"),
                                   dir + QStringLiteral("/v/take1.m4s"),
                                   dir + QStringLiteral("/v/take2.m4s")}))
                << c.name;
        }
    }
}

// The rules are tried in a fixed order and the first that fails gives the reason, so a case for a
// later rule has to satisfy the earlier ones. For example, "journal failed" has two good chunks
// and still reports the journal.
TEST(PendingRecordReplay, ReasonsFollowTheFirstRuleThatApplies)
{
    const QString dir = freshFolder();
    qvtest::writeFile(dir + QStringLiteral("/s/0.mp4"), "init");
    qvtest::writeFile(dir + QStringLiteral("/s/1.mp4"), "media");
    qvtest::writeFile(dir + QStringLiteral("/s/empty.mp4"), "");
    // This file exists and has content, so the cases that point to it can be refused only for
    // lying outside the record's folder. The reason is the same as for a file that is gone.
    qvtest::writeFile(dir + QStringLiteral("/../outside.mp4"), "secret");
    const auto m = streamedManifest(QStringLiteral("A"));
    auto failed = m;
    failed.journalFailed = true;
    auto single = m;
    single.singleFile = QStringLiteral("s/1.mp4");
    auto unfinished = single;
    unfinished.captureComplete = false;
    auto outsideSingle = m;
    outsideSingle.singleFile = QStringLiteral("../outside.mp4");
    // Here index 0 has a duration of 1, so the rule for takes with nothing but a header doesn't
    // apply. The "only the header" case builds its own chunk with duration 0 to reach it.
    const PendingRecordingChunk c0{0, QStringLiteral("s/0.mp4"), 1, false};
    const PendingRecordingChunk c1{1, QStringLiteral("s/1.mp4"), 1, false};
    auto c1Last = c1;
    c1Last.isLast = true;
    const PendingRecordingChunk outside{1, QStringLiteral("../outside.mp4"), 1, true};
    const PendingRecordingChunk empty{1, QStringLiteral("s/empty.mp4"), 1, true};
    const PendingRecordingChunk gone{1, QStringLiteral("s/gone.mp4"), 1, true};

    struct Case
    {
        const char *what;
        std::optional<PendingRecordingManifest> manifest;
        std::vector<PendingRecordingChunk> chunks;
        bool corrupt;
        bool inProgress;
        std::optional<QString> reason;
    };
    // The same two chunks without a final mark give opposite results: still being recorded they
    // are refused as unfinished, and once recording has stopped they can be replayed. With a final
    // mark the take can be replayed even while it is in progress.
    const Case cases[] = {
        {"no manifest",
         std::nullopt,
         {c0, c1Last},
         false,
         false,
         PendingReason::manifestUnreadable},
        {"single file", single, {}, false, false, std::nullopt},
        {"single file unfinished", unfinished, {}, false, false, PendingReason::didNotFinish},
        {"single file outside the folder",
         outsideSingle,
         {},
         false,
         false,
         QStringLiteral("segment file missing: ../outside.mp4")},
        {"journal failed", failed, {c0, c1Last}, false, false, PendingReason::journalIncomplete},
        {"journal corrupt", m, {c0, c1Last}, true, false, PendingReason::journalCorrupt},
        {"no segments", m, {}, false, false, PendingReason::noSegments},
        {"no index 0", m, {c1Last}, false, false, PendingReason::notContiguous},
        {"only the header",
         m,
         {PendingRecordingChunk{0, QStringLiteral("s/0.mp4"), 0, false}},
         false,
         false,
         PendingReason::nothingRecorded},
        {"still recording", m, {c0, c1}, false, true, PendingReason::didNotFinish},
        {"stopped unexpectedly", m, {c0, c1}, false, false, std::nullopt},
        {"finished", m, {c0, c1Last}, false, true, std::nullopt},
        {"empty segment",
         m,
         {c0, empty},
         false,
         false,
         QStringLiteral("segment file missing: s/empty.mp4")},
        {"missing segment",
         m,
         {c0, gone},
         false,
         false,
         QStringLiteral("segment file missing: s/gone.mp4")},
        {"segment outside the folder",
         m,
         {c0, outside},
         false,
         false,
         QStringLiteral("segment file missing: ../outside.mp4")},
    };
    for (const auto &c : cases) {
        const auto r
            = evaluatePendingReplayability(c.manifest, c.chunks, c.corrupt, dir, c.inProgress);
        EXPECT_EQ(r.unrecoverableReason, c.reason) << c.what;
    }
}

TEST(PendingRecordReplay, RowsShowKindTitleDurationAndStatus)
{
    // A record without a manifest still gets a row, with a general title and kind. Its note quotes
    // the technical reason in brackets, and reveal opens the record's own folder.
    PendingRecording bare;
    bare.id = QStringLiteral("X");
    bare.directory = freshFolder();
    bare.replayability
        = PendingRecordingReplayability::unrecoverable(PendingReason::manifestUnreadable);
    auto row = FailedUploadItem::fromRecord(bare);
    EXPECT_EQ(row.title, QStringLiteral("Recording"));
    EXPECT_EQ(row.kind, FailedUploadKind::recording);
    EXPECT_EQ(row.statusLabel, QStringLiteral("Incomplete"));
    EXPECT_TRUE(row.statusNote->contains(QStringLiteral("(manifest unreadable)")));
    EXPECT_EQ(row.revealURL, bare.directory);
    EXPECT_FALSE(row.isUploadable);

    PendingRecording streamed = bare;
    streamed.manifest = streamedManifest(QStringLiteral("X"));
    streamed.manifest->recordingType = QStringLiteral("webcam");
    // The header adds 0 and the segment 2.5, so the row shows 2.5 seconds. The last chunk isn't
    // marked final, and the row is labelled as recovered.
    streamed.chunks = {{0, QStringLiteral("a"), 0, false}, {1, QStringLiteral("b"), 2.5, false}};
    streamed.replayability = PendingRecordingReplayability::replayable();
    // Once this subfolder exists, reveal leads to it instead of the record's folder around it.
    QDir(streamed.directory).mkpath(QStringLiteral("Take"));
    row = FailedUploadItem::fromRecord(streamed);
    EXPECT_EQ(row.kind, FailedUploadKind::webcamRecording);
    EXPECT_EQ(row.duration, 2.5);
    EXPECT_EQ(row.statusLabel, QStringLiteral("Recovered"));
    EXPECT_EQ(row.revealURL, streamed.directory + QStringLiteral("/Take"));
    EXPECT_TRUE(row.isUploadable);

    // A total of 0 means the length is unknown, so the row has no duration rather than one of zero
    // seconds.
    streamed.chunks = {{0, QStringLiteral("a"), 0, true}};
    EXPECT_FALSE(FailedUploadItem::fromRecord(streamed).duration);

    // A kept file shows its whole name, as the list does; a name that has its extension keeps one.
    PendingRecording kept = bare;
    kept.manifest = streamedManifest(QStringLiteral("X"));
    kept.manifest->uploadType = 4;
    // In "Screen Shot 10.00" the ".00" looks like an extension, so the check has to be for the
    // file's real one, here ".png", before adding it. chart.PNG already ends in its own and isn't
    // given a second. std::tuple turns the literals into const char *, so names of different
    // lengths fit in one list.
    for (const auto &[file, recorded, shown] :
         {std::tuple{"Screen Shot 10.00.png", "Screen Shot 10.00", "Screen Shot 10.00.png"},
          std::tuple{"chart.PNG", "chart.PNG", "chart.PNG"},
          std::tuple{"notes", "notes", "notes"}}) {
        kept.manifest->singleFile = QString::fromLatin1(file);
        kept.manifest->recordingName = QString::fromLatin1(recorded);
        EXPECT_EQ(FailedUploadItem::fromRecord(kept).title, QString::fromLatin1(shown)) << file;
    }

    // The extra spaces around the path are deliberate: it must be trimmed before it goes into the
    // brackets of the note.
    const auto missing = failedUploadStatusTexts(QStringLiteral("segment file missing:  s/1.mp4 "));
    EXPECT_EQ(missing.label, QStringLiteral("Files missing"));
    EXPECT_TRUE(missing.note.contains(QStringLiteral("renamed (s/1.mp4). It can\u2019t")));
    EXPECT_EQ(failedUploadStatusTexts(PendingReason::didNotFinish).label,
              QStringLiteral("Interrupted"));

    struct Kind
    {
        const char *file;
        std::optional<int> type;
        FailedUploadKind kind;
    };
    // Type and extension decide together. Type 4 makes a .png a screenshot but leaves a .gif a
    // gif, and without a type the extension alone decides, in either letter case. With neither to
    // go by, the kind is a plain file.
    const Kind kinds[] = {
        {"clip.MOV", 8, FailedUploadKind::webcamRecording},
        {"clip.mp4", std::nullopt, FailedUploadKind::recording},
        {"shot.PNG", std::nullopt, FailedUploadKind::image},
        {"shot.png", 4, FailedUploadKind::screenshot},
        {"a.gif", 4, FailedUploadKind::gif},
        {"voice.m4a", 7, FailedUploadKind::audio},
        {"noext", std::nullopt, FailedUploadKind::file},
    };
    for (const auto &k : kinds)
        EXPECT_EQ(failedUploadKindFor(QString::fromLatin1(k.file), k.type), k.kind) << k.file;
}

TEST(PendingRecordReplay, DurationAndSummaryTexts)
{
    // Anything under a second shows as "1 sec", and 59.5 rounds up to 60 and so becomes "1 min".
    // From an hour on the seconds are dropped: 3725 is 1 h, 2 min and 5 s and shows "1 hr 2 min",
    // while 3630 has no full minute and shows "1 hr".
    const std::pair<double, const char *> cases[] = {
        {0, "1 sec"},         {0.4, "1 sec"},          {45, "45 sec"}, {59.5, "1 min"},
        {90, "1 min 30 sec"}, {3599, "59 min 59 sec"}, {3600, "1 hr"}, {3630, "1 hr"},
        {3725, "1 hr 2 min"}, {7200, "2 hr"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(formatFailedUploadDuration(seconds), QString::fromLatin1(text)) << seconds;

    FailedUploadsViewModel model;
    FailedUploadItem a;
    a.id = QStringLiteral("a");
    // Sizes count in decimal megabytes: 1,500,000 bytes are 1.5 MB, and two such items make 3 MB,
    // written without ".0".
    a.sizeBytes = 1500000;
    model.setItems({a});
    EXPECT_EQ(model.summaryText(), QStringLiteral("1 item \u00B7 1.5 MB"));
    auto b = a;
    b.id = QStringLiteral("b");
    model.setItems({a, b});
    EXPECT_EQ(model.summaryText(), QStringLiteral("2 items \u00B7 3 MB"));
    // A duration of its own wins over one read later; without either, the date stands alone.
    EXPECT_FALSE(model.subtitleText(a).contains(QStringLiteral("\u00B7")));
    // The duration is kept in the model by id and the item itself isn't changed, so the subtitle
    // has to look it up. Once the item has 45 of its own, the stored 90 no longer shows.
    model.setDuration(90, QStringLiteral("a"));
    EXPECT_TRUE(model.subtitleText(a).endsWith(QStringLiteral("1 min 30 sec")));
    a.duration = 45;
    EXPECT_TRUE(model.subtitleText(a).endsWith(QStringLiteral("45 sec")));
}

// ---- The store ----------------------------------------------------------------------------------

class PendingStoreTest : public ::testing::Test
{
protected:
    QString root = freshFolder() + QStringLiteral("/Quorvella/PendingUploads");
    PendingRecordingStore store{root};

    // Builds a record by the calls a streamed take makes: the record first, then each segment's
    // file followed by its journal line. With 0 segments it leaves a record without media, which
    // listing and sweeping treat as empty. lastFinal marks just the highest index, so false gives
    // a take that was broken off.
    QString makeStreamed(const QString &id, int segments, bool lastFinal)
    {
        const QString dir = store.recordFolder(id);
        store.createRecord(dir, streamedManifest(id));
        for (int i = 0; i < segments; ++i) {
            const QString file = dir + QStringLiteral("/Take/segment_%1.m4s").arg(i);
            // Sizes differ from segment to segment (100, 101, 102 bytes), so a wrong total can't
            // come out right by counting one file twice.
            qvtest::writeFile(file, QByteArray(100 + i, 'x'));
            ChunkData chunk;
            chunk.index = i;
            chunk.videoFileUrl = file;
            chunk.duration = 2;
            chunk.isLast = lastFinal && i == segments - 1;
            // EXPECT rather than ASSERT, because ASSERT returns without a value and so can't stand
            // in a function that returns one.
            EXPECT_TRUE(store.appendChunk(chunk, dir, id));
        }
        return dir;
    }
    // Gives the raw bytes, so a test can show that a refused call left the manifest exactly as it
    // was, down to formatting that decoding would hide.
    QByteArray manifestBytes(const QString &id)
    {
        QFile f(store.recordFolder(id) + QStringLiteral("/manifest.json"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
};

TEST_F(PendingStoreTest, AStreamedRecordIsJournalledLoadedAndListed)
{
    EXPECT_TRUE(store.allRecords().empty()) << "a missing root lists as empty";
    makeStreamed(QStringLiteral("R1"), 3, true);
    // Loads the record back from disk, so the checks below cover what the journal and manifest
    // hold. The paths were absolute when appended and come back relative to the record's folder,
    // which lets the folder be moved.
    const auto record
        = store.loadRecord(store.recordFolder(QStringLiteral("R1")), QStringLiteral("R1"));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->replayability.isReplayable());
    EXPECT_EQ(record->chunks.size(), 3u);
    EXPECT_EQ(record->chunks[1].file, QStringLiteral("Take/segment_1.m4s"));
    EXPECT_EQ(record->totalBytes, 100 + 101 + 102) << "manifest and journal are not counted";
    // streamedManifest sets no state, so pending here is the starting state that the store gives a
    // new record.
    EXPECT_EQ(record->manifest->state, PendingRecordingState::pending);
    const auto chunks = record->makeChunkData();
    EXPECT_TRUE(chunks.back().isLast.value_or(false));

    // The id is the first folder below the root, however deep the path goes. root/../x starts with
    // the root's text but lies outside it, and the root itself belongs to no record; both give no
    // id.
    EXPECT_EQ(store.recordID(root + QStringLiteral("/R1/Take/segment_0.m4s")),
              QStringLiteral("R1"));
    EXPECT_FALSE(store.recordID(root + QStringLiteral("/../x")));
    EXPECT_FALSE(store.recordID(root));
}

TEST_F(PendingStoreTest, AJournalThatCannotBeWrittenMarksTheRecordIncompleteOnce)
{
    const QString dir = makeStreamed(QStringLiteral("R"), 1, false);
    ChunkData outside;
    outside.index = 1;
    // The path begins with the record's folder but leads out of it, so it can't be journalled as a
    // path within the record. The refusal is kept in the manifest, because later segments would
    // leave a gap that the journal alone doesn't explain.
    outside.videoFileUrl = dir + QStringLiteral("/../elsewhere.m4s");
    EXPECT_FALSE(store.appendChunk(outside, dir, QStringLiteral("R")));
    const auto record = store.loadRecord(dir, QStringLiteral("R"));
    EXPECT_TRUE(record->manifest->journalFailed);
    EXPECT_EQ(record->replayability.unrecoverableReason, PendingReason::journalIncomplete);
    const QByteArray before = manifestBytes(QStringLiteral("R"));
    EXPECT_FALSE(store.appendChunk(outside, dir, QStringLiteral("R")));
    // The second failure finds the mark already set and must not write the manifest again.
    EXPECT_EQ(manifestBytes(QStringLiteral("R")), before);

    // A journal file that cannot be made leaves no folder behind.
    const QString blocked = store.recordFolder(QStringLiteral("B"));
    // A folder with the journal's name makes it impossible to open a file there. createRecord then
    // has to throw and also take away the record's folder, or an unusable record would stay in the
    // list.
    QDir().mkpath(blocked + QStringLiteral("/segments.jsonl"));
    EXPECT_THROW(store.createRecord(blocked, streamedManifest(QStringLiteral("B"))),
                 std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(blocked));
}

TEST_F(PendingStoreTest, StateChangesFollowTheTransitionTable)
{
    const QString dir = makeStreamed(QStringLiteral("S"), 1, true);
    using S = PendingRecordingState;
    // A single walk through the states, not separate cases: each step starts from where the last
    // allowed one ended. After queued and uploading are accepted, going back to queued is refused,
    // while failed opens the way to queued again. Moving or adding a step changes the meaning of
    // those after it.
    const std::pair<S, bool> steps[] = {
        {S::pending, false},  {S::uploading, false}, {S::queued, true},     {S::uploading, true},
        {S::queued, false},   {S::failed, true},     {S::uploading, false}, {S::queued, true},
        {S::completed, true}, {S::pending, false},   {S::failed, false},
    };
    for (const auto &[to, allowed] : steps) {
        const QByteArray before = manifestBytes(QStringLiteral("S"));
        EXPECT_EQ(store.setState(to, dir, QStringLiteral("S")), allowed)
            << pendingRecordingStateName(to).toStdString();
        if (!allowed) {
            // A refused change must leave the file alone as well as return false.
            EXPECT_EQ(manifestBytes(QStringLiteral("S")), before);
        }
    }
    EXPECT_EQ(store.readState(QStringLiteral("S")), S::completed);
}

TEST_F(PendingStoreTest, AFailedManifestWriteIsNeverReportedAsACompletedCapture)
{
    auto single = streamedManifest(QStringLiteral("F"));
    single.singleFile = QStringLiteral("take.mp4");
    single.uploadType = 5;
    // A single-file capture starts out as unfinished, and only a successful manifest write may
    // turn this to true.
    single.captureComplete = false;
    const QString dir = store.recordFolder(QStringLiteral("F"));
    store.writeManifest(single, dir);
    qvtest::writeFile(dir + QStringLiteral("/take.mp4"), QByteArray(1000, 'v'));
    store.beginRecording(QStringLiteral("F"));

    // Files may not grow past a few bytes: every manifest write fails, the old file stays.
    struct rlimit old
    {
    };
    getrlimit(RLIMIT_FSIZE, &old);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error that the store can handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again without special rights. 16
    // bytes are too few for any manifest.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool completed = store.markCaptureComplete(QStringLiteral("F"));
    // Set back before the first check, as the limit holds for the whole process and would also
    // stop files written by other code.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(completed);
    // The capture still counts as running, so nothing takes the file for a finished one while the
    // manifest on disk says otherwise.
    EXPECT_TRUE(store.isRecordingInProgress(QStringLiteral("F")));
    EXPECT_EQ(decodePendingManifest(manifestBytes(QStringLiteral("F")))->captureComplete, false);

    // The failure leaves nothing behind that blocks a second try: with room to write, the same
    // call succeeds and ends the capture.
    EXPECT_TRUE(store.markCaptureComplete(QStringLiteral("F")));
    EXPECT_FALSE(store.isRecordingInProgress(QStringLiteral("F")));
    // A streamed record is finished by its journal, not here.
    makeStreamed(QStringLiteral("G"), 1, false);
    store.beginRecording(QStringLiteral("G"));
    EXPECT_FALSE(store.markCaptureComplete(QStringLiteral("G")));
    EXPECT_TRUE(store.isRecordingInProgress(QStringLiteral("G")));
}

TEST_F(PendingStoreTest, ClaimsDeletesAndDeactivation)
{
    const QString dir = makeStreamed(QStringLiteral("C"), 1, true);
    // A claim is exclusive: a second one fails until the first is released, and a record marked
    // active can't be claimed either.
    EXPECT_TRUE(store.claim(QStringLiteral("C")));
    EXPECT_FALSE(store.claim(QStringLiteral("C")));
    store.releaseClaim(QStringLiteral("C"));
    store.markActive(QStringLiteral("C"));
    EXPECT_FALSE(store.claim(QStringLiteral("C")));

    // deactivate leaves a "failed" record in use and frees a "pending" one.
    store.setState(PendingRecordingState::failed, dir, QStringLiteral("C"));
    store.deactivate(QStringLiteral("C"));
    EXPECT_TRUE(store.isActive(QStringLiteral("C")));
    // Leaves failed by way of queued, which the transition test shows to be allowed.
    store.setState(PendingRecordingState::queued, dir, QStringLiteral("C"));
    store.setState(PendingRecordingState::pending, dir, QStringLiteral("C"));
    store.deactivate(QStringLiteral("C"));
    EXPECT_TRUE(store.isIdle(QStringLiteral("C")));

    // The clock is replaced so that age can be tested without waiting. "old" is noted at 1000 and
    // asked for at 1060, an age of 60, which is refused. "recent" is noted at 1060 and asked for
    // at 1119, an age of 59, which is accepted, once: asking uses the note up.
    double now = 1000;
    store.setClockForTesting([&now] { return now; });
    store.rememberExplicitDelete(QStringLiteral("old"));
    now += 60;
    EXPECT_FALSE(store.consumeExplicitDelete(QStringLiteral("old"))) << "60 s old is too old";
    store.rememberExplicitDelete(QStringLiteral("recent"));
    now += 59;
    EXPECT_TRUE(store.consumeExplicitDelete(QStringLiteral("recent")));
    EXPECT_FALSE(store.consumeExplicitDelete(QStringLiteral("recent")));

    // As a folder name, ".." would lead to the parent of the root, so it must be refused before
    // anything is deleted. The next check makes sure the root is still there.
    EXPECT_FALSE(store.removeRecord(std::optional<QString>(QStringLiteral(".."))));
    EXPECT_TRUE(QFileInfo::exists(root));
    EXPECT_TRUE(store.removeRecord(std::optional<QString>(QStringLiteral("C"))));
    EXPECT_FALSE(QFileInfo::exists(dir));
}

TEST_F(PendingStoreTest, ListingFiltersByOwnerSkipsWhatIsInUseAndDropsEmptyRecords)
{
    auto owned = streamedManifest(QStringLiteral("O"));
    owned.ownerEmail = QStringLiteral("me@example.com");
    store.createRecord(store.recordFolder(QStringLiteral("O")), owned);
    // This file has no journal line, yet it is enough to keep the record from being dropped as
    // empty below.
    qvtest::writeFile(store.recordFolder(QStringLiteral("O")) + QStringLiteral("/x.m4s"), "x");
    makeStreamed(QStringLiteral("N"), 1, true);
    makeStreamed(QStringLiteral("E"), 0, false);
    // A kill while the record was being made: only the manifest's unfinished copy is there.
    qvtest::writeFile(store.recordFolder(QStringLiteral("K"))
                          + QStringLiteral("/manifest.json.x1Y2z3"),
                      "{\"sch");
    makeStreamed(QStringLiteral("Busy"), 1, true);
    store.markActive(QStringLiteral("Busy"));

    // Works for records and for row items, as both have an id, and sorts because the order of the
    // listing isn't tested here.
    auto ids = [](const auto &list) {
        QStringList out;
        for (const auto &r : list)
            out << r.id;
        out.sort();
        return out;
    };
    // Without an account, only records without an owner are listed, so O is missing while K, which
    // has no readable manifest, is shown. Records in use are still included at this level;
    // listFailedItems leaves them out.
    EXPECT_EQ(ids(store.listRecords(std::nullopt)),
              QStringList({QStringLiteral("Busy"), QStringLiteral("E"), QStringLiteral("K"),
                           QStringLiteral("N")}));
    // The address is trimmed and compared without regard to case before it is matched with the
    // owner.
    EXPECT_TRUE(
        ids(store.listRecords(QStringLiteral("  ME@Example.com\n"))).contains(QStringLiteral("O")));

    int changes = 0;
    const auto token = qv::NotificationCenter::defaultCenter().addObserver(
        kPendingRecordingsDidChange, [&changes](const qv::Notification &) { ++changes; });
    // Listing for the interface also cleans up: E and K hold no media and are deleted on the way.
    // The account gets its own O and also N, which belongs to nobody.
    const auto items = store.listFailedItems(QStringLiteral("me@example.com"));
    EXPECT_EQ(ids(items), QStringList({QStringLiteral("N"), QStringLiteral("O")}));
    EXPECT_FALSE(QFileInfo::exists(store.recordFolder(QStringLiteral("E"))));
    EXPECT_FALSE(QFileInfo::exists(store.recordFolder(QStringLiteral("K"))));
    // Waits because the notice may arrive after the call returns, and accepts more than one
    // because two records were removed.
    EXPECT_TRUE(qvtest::waitUntil([&] { return changes >= 1; }));
    // The observer writes to a local variable, so it has to be removed before the test returns.
    qv::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(PendingStoreTest, TheLaunchSweepResetsStaleStatesAndRemovesWhatCannotBeUploaded)
{
    const QString uploading = makeStreamed(QStringLiteral("U"), 1, true);
    // Queued comes first because a direct step from pending to uploading is refused.
    store.setState(PendingRecordingState::queued, uploading, QStringLiteral("U"));
    store.setState(PendingRecordingState::uploading, uploading, QStringLiteral("U"));
    const QString failed = makeStreamed(QStringLiteral("F"), 1, true);
    store.setState(PendingRecordingState::failed, failed, QStringLiteral("F"));
    makeStreamed(QStringLiteral("Empty"), 0, false);
    const QString active = makeStreamed(QStringLiteral("A"), 0, false);
    store.markActive(QStringLiteral("A"));
    auto unfinished = streamedManifest(QStringLiteral("S"));
    unfinished.singleFile = QStringLiteral("s.mp4");
    unfinished.captureComplete = false;
    // Has media on disk but a manifest that says the capture wasn't completed. A single file
    // broken off that way can't be uploaded, so the sweep removes it in spite of its content.
    store.writeManifest(unfinished, store.recordFolder(QStringLiteral("S")));
    qvtest::writeFile(store.recordFolder(QStringLiteral("S")) + QStringLiteral("/s.mp4"), "v");
    QDir().mkpath(store.recordFolder(QStringLiteral("NoManifest")));

    store.sweepOnLaunch();
    // An upload can't still be running at launch, so uploading goes back to pending. A failed
    // state is a result the user should still see and is kept.
    EXPECT_EQ(store.readState(QStringLiteral("U")), PendingRecordingState::pending);
    EXPECT_EQ(store.readState(QStringLiteral("F")), PendingRecordingState::failed);
    EXPECT_FALSE(QFileInfo::exists(store.recordFolder(QStringLiteral("Empty"))));
    EXPECT_FALSE(QFileInfo::exists(store.recordFolder(QStringLiteral("S"))));
    // Just as empty as the record removed above, but marked active, which protects it. The folder
    // without a manifest also stays: the sweep doesn't delete what it can't identify as a record.
    EXPECT_TRUE(QFileInfo::exists(active));
    EXPECT_TRUE(QFileInfo::exists(store.recordFolder(QStringLiteral("NoManifest"))));
}

TEST_F(PendingStoreTest, FinalizingKeepsTheContiguousSegmentsAndMarksTheLastFinal)
{
    const QString dir = makeStreamed(QStringLiteral("J"), 3, false);
    store.beginRecording(QStringLiteral("J"));
    // While recording goes on more segments may follow, so marking the present last one as final
    // would be wrong.
    EXPECT_FALSE(store.finalizeJournal(dir, QStringLiteral("J"))) << "still being recorded";
    store.endRecording(QStringLiteral("J"));
    EXPECT_TRUE(store.finalizeJournal(dir, QStringLiteral("J")));
    const auto record = store.loadRecord(dir, QStringLiteral("J"));
    ASSERT_EQ(record->chunks.size(), 3u);
    EXPECT_TRUE(record->chunks.back().isLast);
    EXPECT_FALSE(record->chunks.front().isLast);
    // Already final: nothing is written.
    QFile journal(dir + QStringLiteral("/segments.jsonl"));
    const QDateTime written = QFileInfo(journal).lastModified();
    // The second call still returns true, since the journal is in the wanted state. The unchanged
    // file time shows that it got there without writing.
    EXPECT_TRUE(store.finalizeJournal(dir, QStringLiteral("J")));
    EXPECT_EQ(QFileInfo(journal).lastModified(), written);

    // A destination needs an account as well as a workspace; without the address the call is
    // refused.
    EXPECT_FALSE(store.assignDestination(dir, std::nullopt, QStringLiteral("w"),
                                         QStringLiteral("W"), QStringLiteral("J")));
    EXPECT_TRUE(store.assignDestination(dir, QStringLiteral("me@x.y"), QStringLiteral("w"),
                                        QStringLiteral("W"), QStringLiteral("J")));
    EXPECT_EQ(store.loadRecord(dir, QStringLiteral("J"))->manifest->workspaceName,
              QStringLiteral("W"));
}
