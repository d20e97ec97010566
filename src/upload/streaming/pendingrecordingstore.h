#pragma once

// The pending-recording store: every recording, and every file of a failed upload that the
// program made itself, stays on disk as a record until the web service has confirmed it.
//
// All file work runs on one serial queue ("com.quorvella.pendingRecordings") and is submitted
// synchronously, so a call returns when its work is done; none of the file operations may be
// called from that queue. The in-memory sets (records being recorded, in use, claimed by a
// replay; explicit deletes; adopted source files) live under one lock that is never held while
// waiting for the queue (order: queue, then lock). "manifest.json" is always replaced whole
// (write, sync, rename); "segments.jsonl" only grows by appended lines until its last segment is
// marked final, or a start journals the segments an ended take left on disk beyond it (both
// replace it whole). Changes are announced with "QVPendingRecordingsDidChange" on the main queue.

#include "upload/newer/chunkdata.h"
#include "upload/newer/uploadmanager.h"
#include "upload/streaming/pendingrecording.h"

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace qv {
class DispatchQueue;
}

inline const QString kPendingRecordingsDidChange = QStringLiteral("QVPendingRecordingsDidChange");

class PendingRecordingStore : public PendingRecordingSeam
{
public:
    // The program's one store; its root is defaultRootFolder().
    static std::shared_ptr<PendingRecordingStore> shared();
    // "Quorvella/PendingUploads" in the application-support folder (the temporary folder when
    // there is none).
    static QString defaultRootFolder();

    // A store on another root (tests). The root is not created until a record is written.
    explicit PendingRecordingStore(const QString &root = {});
    ~PendingRecordingStore() override;

    QString root() const { return m_root; }
    QString recordFolder(const QString &id) const;

    // ---- File operations (never from the store's queue) -----------------------------------------
    // Both throw std::runtime_error and leave no half-made folder behind.
    void createRecord(const QString &directory, const PendingRecordingManifest &manifest);
    void writeManifest(const PendingRecordingManifest &manifest, const QString &directory);
    bool appendChunk(const ChunkData &chunk, const QString &directory, const QString &recordID);
    void flagJournalFailure(const QString &directory);
    bool markCaptureComplete(const QString &id);
    // A saved single-file take whose two sounds could not be mixed after Stop: captured, listed
    // among the failed uploads with its sounds on two tracks and why, and mixed by a later start
    // as a take whose mix never happened. No longer being recorded nor in use. False when the
    // record could not be written.
    bool keepUnmixedTake(const QString &id, const QString &why);
    bool setState(PendingRecordingState state, const QString &directory, const QString &recordID);
    bool assignDestination(const QString &directory, const std::optional<QString> &ownerEmail,
                           const QString &workspaceID, const QString &workspaceName,
                           const QString &recordID);
    bool finalizeJournal(const QString &directory, const QString &recordID);
    // Keeps the code of the item the service made for the record's streamed upload.
    bool setServiceItem(const QString &recordID, const QString &code);
    bool keepFailedFile(const QString &source, const QString &fileName, const QString &directory,
                        const PendingRecordingManifest &manifest);
    // Keeps a copy of the user's own file whose upload failed; the file stays where it is. The
    // copy is made in a hidden partial folder beside the records, outside the store's queue (a
    // large file takes long to copy and sync; listings and a new take do not wait for it). Only
    // its manifest and the rename of the folder to the record's name run on the queue, and the
    // record is synced into the root: a record that exists holds the file's bytes. False (and
    // why) when it could not be made (a full disk); nothing is left of it then. A copy that would
    // leave less free space than a recording needs (freeSpaceForATake) is not begun: false with
    // noRoom set.
    bool keepCopyOfFailedFile(const QString &source, const QString &fileName,
                              const QString &directory, const PendingRecordingManifest &manifest,
                              QString *why = nullptr, bool *noRoom = nullptr);
    // The free space a recording needs, which a kept copy leaves: 2 GiB, about an hour of a full
    // screen.
    static constexpr qint64 kFreeSpaceForATake = qint64(2) << 30;
    qint64 freeSpaceForATake() const { return m_freeSpaceForATake; }
    void setFreeSpaceForATake(qint64 bytes) { m_freeSpaceForATake = bytes; }
    std::optional<PendingRecording> loadRecord(const QString &directory, const QString &id);
    std::optional<PendingRecordingState> readState(const QString &id);
    bool removeRecord(const std::optional<QString> &id);
    void deactivate(const QString &id);
    std::vector<PendingRecording> allRecords();
    std::vector<PendingRecording> listRecords(const std::optional<QString> &ownerEmail);
    std::vector<FailedUploadItem> listFailedItems(const std::optional<QString> &ownerEmail);
    // The start's pass over the records; a take's sound mix in it takes seconds per ten minutes
    // of sound, so it runs on a worker (any thread but the store's queue).
    void sweepOnLaunch();

    // ---- Memory operations
    // -----------------------------------------------------------------------
    void beginRecording(const QString &id);
    void endRecording(const QString &id);
    void markActive(const QString &id);
    void markInactive(const QString &id);
    bool isActive(const QString &id) const;
    bool isIdle(const QString &id) const;
    bool isRecordingInProgress(const QString &id) const;
    bool hasRecordingInProgress() const;
    bool claim(const QString &id);
    void releaseClaim(const QString &id);
    void rememberExplicitDelete(const QString &name);
    bool consumeExplicitDelete(const QString &name) override;
    void adoptSource(const QString &source, const QString &recordID);
    // adoptSource and markActive in one hold of the lock.
    void adoptSourceAndMarkActive(const QString &source, const QString &recordID);
    std::optional<QString> adoptedRecordID(const QString &source) const;
    std::optional<QString> recordID(const QString &path) override;
    void notifyChange();

    // ---- The upload engine's seam
    // ----------------------------------------------------------------
    void removeRecord(const QString &recordID) override { removeRecord(std::optional(recordID)); }
    void markExplicitDelete(const QString &key) override { rememberExplicitDelete(key); }
    void releaseActive(const QString &recordID) override { markInactive(recordID); }
    QString rootFolder() override { return m_root; }
    void keepServiceItem(const QString &recordID, const QString &code) override
    {
        setServiceItem(recordID, code);
    }

    // The clock of the explicit deletes (tests move it).
    void setClockForTesting(std::function<double()> now) { m_now = std::move(now); }
    // Called where a start's pass is about to mix a take's two sound tracks, on the pass's
    // worker (tests hold the mix there).
    void setBeforeMixAtStartForTesting(std::function<void()> hold)
    {
        m_beforeMixAtStart = std::move(hold);
    }

private:
    // Cuts a killed single-file take back to its whole fragments and marks it captured; false
    // when it holds none.
    bool keepUnfinishedCapture(const PendingRecording &record);
    // Removes a sound mix a killed run left unfinished beside a single-file take, and takes
    // back the unmixed copy an earlier version left when its mix was cut short.
    void tidySingleFile(const PendingRecording &record);
    // Helpers that run on the queue.
    std::optional<PendingRecordingManifest> readManifestLocked(const QString &directory) const;
    bool writeManifestLocked(const PendingRecordingManifest &m, const QString &directory,
                             QString *error) const;
    PendingRecording loadLocked(const QString &directory, const QString &id) const;
    void keepUnjournalledSegments(const PendingRecording &record);
    // Mixes the two sound tracks of a single-file take whose mix after Stop never happened, and
    // notes in its manifest what the Failed Uploads row is to say of it.
    void mixSoundAtStart(const PendingRecording &record);
    void runOnQueue(const std::function<void()> &work);
    bool removeFolder(const QString &id);

    QString m_root;
    std::atomic<qint64> m_freeSpaceForATake = kFreeSpaceForATake;
    std::shared_ptr<qv::DispatchQueue> m_ioQueue;
    mutable std::mutex m_lock;
    std::set<QString> m_recordingIDs;
    std::set<QString> m_activeIDs;
    std::set<QString> m_claimedIDs;
    // What this run's start did with a take's unmixed sounds, by record id.
    struct SoundMixNote
    {
        QString soundMix;
        std::optional<QString> error;
    };
    std::map<QString, SoundMixNote> m_soundMixNotes;
    std::map<QString, double> m_explicitDeletes;
    // The hidden folders of copies being made now, which the start's pass leaves alone.
    std::set<QString> m_partialCopies;
    std::map<QString, QString> m_adoptedSources;
    std::function<double()> m_now;
    std::function<void()> m_beforeMixAtStart;
};
