#pragma once

// The records of the pending-recording store as they lie on disk and as they are listed.
//
// A record is one folder under the store root, named by its id, holding "manifest.json" (every
// record), "segments.jsonl" (streamed recordings: one JSON line per journalled segment) and the
// recording's own files. The readers here never fail: an unreadable manifest is an absent one,
// an unreadable journal is no segments, and the record's replayability says what is wrong.
// Everything here is a pure function of its arguments, so the parsers can be fed any bytes.

#include "upload/newer/chunkdata.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

enum class PendingRecordingState { pending, queued, uploading, failed, completed };

QString pendingRecordingStateName(PendingRecordingState state);
std::optional<PendingRecordingState> pendingRecordingStateFromName(const QString &name);
// Whether setState may move a record from one state (none = no state written) to the other.
bool pendingRecordingTransitionAllowed(std::optional<PendingRecordingState> from,
                                       PendingRecordingState to);

// "manifest.json".
struct PendingRecordingManifest
{
    int schema = 1;
    QString id;
    std::optional<QString> ownerEmail;
    std::optional<QString> workspaceId;
    std::optional<QString> workspaceName;
    QString recordingName;
    QString recordingType;
    int uploadAction = 0;
    QDateTime createdAt;
    bool journalFailed = false;
    std::optional<PendingRecordingState> state = PendingRecordingState::pending;
    std::optional<QString> singleFile;
    std::optional<int> uploadType;
    std::optional<bool> captureComplete;
    // The service's item of the take's streamed upload, once the service has made it: a take
    // sent again after an interruption cancels it, so the library keeps one item per take.
    std::optional<QString> serviceItemCode;
    // A single-file take whose two sounds were not mixed into one track after Stop (the program
    // ended during the mix, the disk was full) is mixed at the next start: "mixedAtStart" once
    // that was done, "notMixed" (and why in soundMixError) when that failed too.
    std::optional<QString> soundMix;
    std::optional<QString> soundMixError;

    bool operator==(const PendingRecordingManifest &) const = default;
};

// Pretty-printed JSON with sorted keys, dates in whole UTC seconds ("...Z"), absent optionals
// left out.
QByteArray encodePendingManifest(const PendingRecordingManifest &manifest);
// None when a required key is missing, a value has the wrong type, a date is in another form or
// the state is unknown. Unknown keys are ignored.
std::optional<PendingRecordingManifest> decodePendingManifest(const QByteArray &bytes);

// One line of "segments.jsonl".
struct PendingRecordingChunk
{
    qint64 index = 0;
    QString file; // relative to the record folder
    double duration = 0;
    bool isLast = false;

    bool operator==(const PendingRecordingChunk &) const = default;
};

// One compact JSON object followed by a line feed.
QByteArray encodePendingChunkLine(const PendingRecordingChunk &chunk);
std::optional<PendingRecordingChunk> decodePendingChunk(const QByteArray &line);

struct PendingJournal
{
    std::vector<PendingRecordingChunk> chunks; // sorted by index, stable
    bool corrupt = false;
};
// A cut-short last line (a crash during an append) is ignored; an undecodable line followed by
// more lines makes the journal corrupt. A later line with the same index and file replaces the
// earlier one. Bytes that are not UTF-8 give no chunks and no corruption.
PendingJournal parsePendingJournal(const QByteArray &bytes);

struct PendingRecordingReplayability
{
    std::optional<QString> unrecoverableReason; // none: replayable

    bool isReplayable() const { return !unrecoverableReason; }
    static PendingRecordingReplayability replayable() { return {}; }
    static PendingRecordingReplayability unrecoverable(const QString &reason) { return {reason}; }
    bool operator==(const PendingRecordingReplayability &) const = default;
};

namespace PendingReason {
inline const QString manifestUnreadable = QStringLiteral("manifest unreadable");
inline const QString didNotFinish = QStringLiteral("recording did not finish");
inline const QString segmentMissingPrefix = QStringLiteral("segment file missing: ");
inline const QString journalIncomplete = QStringLiteral("segment journal incomplete");
inline const QString journalCorrupt = QStringLiteral("segment journal corrupt");
inline const QString noSegments = QStringLiteral("no segments recorded");
inline const QString notContiguous = QStringLiteral("segment indexes are not contiguous");
// Only the file header was journalled: the take ended before its first picture was written.
inline const QString nothingRecorded = QStringLiteral("nothing was recorded");
} // namespace PendingReason

// The replayability of a record folder's contents; inProgress says whether the record's capture
// is still running.
PendingRecordingReplayability
evaluatePendingReplayability(const std::optional<PendingRecordingManifest> &manifest,
                             const std::vector<PendingRecordingChunk> &chunks, bool journalCorrupt,
                             const QString &directory, bool inProgress);

// The path of a file relative to a record folder, or none when it does not lie inside it. Both
// are cleaned of "." and ".." (symbolic links are not resolved), so "../" never leads out.
std::optional<QString> pendingRelativePath(const QString &file, const QString &directory);
// The record folder joined with a path read from disk, or none when that would leave the folder
// (absolute paths, "..").
std::optional<QString> pendingResolvedPath(const QString &directory, const QString &relative);

// One record as listed.
struct PendingRecording
{
    QString id;
    QString directory;
    std::optional<PendingRecordingManifest> manifest;
    std::vector<PendingRecordingChunk> chunks;
    QDateTime createdAt;
    PendingRecordingReplayability replayability;
    bool hasRecordingFiles = false;
    qint64 totalBytes = 0;

    // Replayable, with chunks, and the last one is not final.
    bool stoppedUnexpectedly() const;
    // The file of the first chunk of index 0, or none.
    std::optional<QString> firstSegmentURL() const;
    // The upload source: the first segment, else the single file.
    std::optional<QString> sourceFile() const;
    // One ChunkData per journalled chunk, in order.
    std::vector<ChunkData> makeChunkData() const;
    // A streamed take's files in the order they play, its header first, when the journal names
    // every one of them from the header through the segment marked last and each is on disk;
    // none otherwise (a single-file take, a journal with a gap, a take not ended, a file gone).
    std::optional<QStringList> wholeTakeFiles() const;
};

enum class FailedUploadKind { recording, webcamRecording, screenshot, image, gif, audio, file };

QString failedUploadKindName(FailedUploadKind kind);
FailedUploadKind failedUploadKindFor(const QString &fileName, std::optional<int> uploadType);

struct FailedUploadStatusTexts
{
    QString label;
    QString note;
};
FailedUploadStatusTexts failedUploadStatusTexts(const QString &reason);

// One row of the failed-uploads window.
struct FailedUploadItem
{
    QString id;
    FailedUploadKind kind = FailedUploadKind::recording;
    QString title;
    QDateTime createdAt;
    qint64 sizeBytes = 0;
    std::optional<double> duration;
    QString revealURL;
    bool isUploadable = false;
    std::optional<QString> statusLabel;
    std::optional<QString> statusNote;

    static FailedUploadItem fromRecord(const PendingRecording &record);
    bool operator==(const FailedUploadItem &) const = default;
};
