// The upload hand-off: the pending record made before a take, every streamed segment journalled
// in it and passed to the upload road, and the record completed or removed when the take ends.

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "recording/controller/screencastcontroller.h"
#include "recording/controller/screencastcontrollershared.h"

#include <QFileInfo>
#include <QUuid>

#include <mutex>

using Screencast::RecordingType;
using screencastshared::itemMutex;
using screencastshared::logRecording;
using screencastshared::logUploading;
using screencastshared::uploadAction;

// ---- Pending record and segments
// ------------------------------------------------------------------

std::optional<QString> ScreencastController::createPendingRecording()
{
    // Returns the output path inside a new record folder, or nothing when there is no store or the
    // record cannot be made. m_pendingRecordID is set only on success, so the later steps never
    // act on a half-made record.
    auto store = m_services.pendingStore;
    if (!store)
        return std::nullopt;
    // Screen takes stream unless "streamingRecorder" chooses the single-file recorder.
    const bool streamed
        = (m_recordingType == RecordingType::video || m_recordingType == RecordingType::webcam)
        && !DataHelper::useLegacyRecorder();
    // Only the file name of the usual recording path is used; the folder is replaced by the
    // record's own.
    const QString fileName
        = QFileInfo(DataHelper::getRecordingPath(static_cast<int>(m_recordingType))).fileName();
    PendingRecordingManifest manifest;
    if (m_services.userEmail) {
        if (auto email = m_services.userEmail()) {
            const QString trimmed = email->trimmed();
            // An address that is blank after trimming leaves the record without an owner, and then
            // without a workspace too, as that is stored only beside an owner.
            if (!trimmed.isEmpty()) {
                manifest.ownerEmail = trimmed.toLower();
                if (m_services.currentWorkspace) {
                    const auto workspace = m_services.currentWorkspace();
                    manifest.workspaceId = workspace.first;
                    manifest.workspaceName = workspace.second;
                }
            }
        }
    }
    // The identifier is also the folder name. handleStreamingChunk() rebuilds the same path from
    // the root folder and the identifier, so both places must keep this layout.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString directory = store->rootFolder() + QLatin1Char('/') + id;
    manifest.id = id;
    // Only the last suffix is dropped: "Take 1.2.mp4" becomes "Take 1.2".
    manifest.recordingName = QFileInfo(fileName).completeBaseName();
    manifest.recordingType = Screencast::recordingTypeName(m_recordingType);
    manifest.uploadAction = uploadAction();
    manifest.createdAt = QDateTime::currentDateTimeUtc();
    if (!streamed) {
        manifest.singleFile = fileName;
        manifest.uploadType = 5;
        manifest.captureComplete = false;
    }
    // The record is known as being recorded before its folder exists: a list rebuilt meanwhile
    // would otherwise find a folder without recording files and remove it.
    store->setRecording(id, true);
    store->setActive(id, true);
    try {
        if (streamed)
            store->createRecord(directory, manifest);
        else
            store->writeManifest(manifest, directory);
    } catch (const std::exception &error) {
        // Both marks were set before the folder was made, so a failure must take both back, or the
        // store would go on treating this identifier as a live take.
        store->setRecording(id, false);
        store->setActive(id, false);
        logRecording(QStringLiteral("[PendingRecording] could not create the recording folder, "
                                    "using TempCache: ")
                     + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    m_pendingRecordID = id;
    return directory + QLatin1Char('/') + fileName;
}

// The record identifier, store and ingest function come in as arguments, so a segment that arrives
// after the controller is gone is still journalled and passed on. Only the steps that need the
// controller are skipped.
void ScreencastController::handleStreamingChunk(
    const std::weak_ptr<ScreencastController> &weak, const ChunkData &chunk,
    const std::optional<QString> &recordID, const std::shared_ptr<PendingRecordingStorePort> &store,
    const std::function<void(const ChunkData &)> &ingest)
{
    auto self = weak.lock();
    ListItemPtr item;
    if (self) {
        // The lock covers just the copy of the pointer; the item is then used outside it.
        std::lock_guard lock(itemMutex());
        item = self->m_streamingListItem;
    }
    // In the log, -1 means no path or no such file, while 0 means an empty file.
    qint64 bytes = -1;
    if (chunk.videoFileUrl) {
        const QFileInfo info(*chunk.videoFileUrl);
        if (info.exists())
            bytes = info.size();
    }
    logUploading(QStringLiteral("[StreamUpload] screencast chunk index=")
                 + QString::number(chunk.index) + QStringLiteral(" isLast=")
                 + (chunk.isLast.value_or(false) ? QStringLiteral("true") : QStringLiteral("false"))
                 + QStringLiteral(" duration=") + QString::number(chunk.duration)
                 + QStringLiteral(" bytes=") + QString::number(bytes) + QStringLiteral(" path=")
                 + chunk.videoFileUrl.value_or(QStringLiteral("nil"))
                 + QStringLiteral(" hasListItem=")
                 + (item ? QStringLiteral("true") : QStringLiteral("false"))
                 + QStringLiteral(" screencastAlive=")
                 + (self ? QStringLiteral("true") : QStringLiteral("false")));
    // The segment is journalled before any upload step, so the record already lists it when
    // streamUpload or ingest receives it.
    if (recordID && store)
        store->appendChunk(chunk, store->rootFolder() + QLatin1Char('/') + *recordID, *recordID);
    if (chunk.index == 0) {
        logUploading(QStringLiteral("[StreamUpload] screencast chunk-0 \u2192 streamUpload"));
        // Call this without holding itemMutex(): setupListItem() takes the same non-recursive
        // mutex, and would deadlock if reached from here on this thread.
        if (self && self->streamUpload)
            self->streamUpload(chunk.videoFileUrl, uploadAction());
        // Read again because the item may have been handed in during streamUpload; the copy taken
        // above would miss it.
        if (self) {
            std::lock_guard lock(itemMutex());
            item = self->m_streamingListItem;
        }
        if (item)
            item->setIsRecording(true);
    }
    // A take of a single segment has index 0 and isLast set, so both blocks run: the item is
    // marked as recording and then cleared. An unset isLast counts as false.
    if (chunk.isLast.value_or(false)) {
        logUploading(QStringLiteral("[StreamUpload] screencast last chunk \u2014 clearing "
                                    "isRecording"));
        if (item)
            item->setIsRecording(false);
        if (self) {
            qv::DispatchQueue::main().async([weak] {
                auto c = weak.lock();
                if (!c || !c->m_services.showUploadingState)
                    return;
                // The uploading state is not shown while the first listed item is still recording.
                if (c->m_services.firstStreamingItem) {
                    if (auto listed = c->m_services.firstStreamingItem();
                        listed && listed->isRecording())
                        return;
                }
                c->m_services.showUploadingState();
            });
        }
    }
    if (ingest)
        ingest(chunk);
}

void ScreencastController::completePendingRecord()
{
    auto store = m_services.pendingStore;
    const auto id = m_pendingRecordID;
    // The identifier is taken out first, so a second call, or a later removePendingRecord(), finds
    // nothing to act on.
    m_pendingRecordID.reset();
    if (!store || !id)
        return;
    if (store->markCaptureComplete(*id)) {
        // The store and identifier are captured by value, so this runs even if the controller is
        // gone. After ten seconds a record that is not in the upload list is deactivated.
        qv::DispatchQueue::main().asyncAfter(10.0, [store, id] {
            if (!store->isInUploadList(*id))
                store->deactivate(*id);
        });
        return;
    }
    // The record could not be marked complete, so its recording mark is cleared here. The active
    // mark is cleared only when no list item exists for the take.
    store->setRecording(*id, false);
    bool hasItem = false;
    {
        std::lock_guard lock(itemMutex());
        hasItem = static_cast<bool>(m_streamingListItem);
    }
    if (!hasItem)
        store->setActive(*id, false);
    // Told either way: a take whose upload failed while it recorded is listed only now.
    store->notifyChange();
}

void ScreencastController::removePendingRecord()
{
    // This does nothing once the identifier has been cleared, which is how a completed take, or
    // one kept for a later mix, keeps its record.
    if (m_pendingRecordID && m_services.pendingStore)
        m_services.pendingStore->removeRecord(*m_pendingRecordID);
    m_pendingRecordID.reset();
}
