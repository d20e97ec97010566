#pragma once

// The upload manager of the newer road: uploads the jobs described by ListItem records (streamed
// recordings and their replays, and any other ListItem a caller hands it). It creates folders,
// checks duplicates, cuts files into parts, schedules every network step on the item's own
// operation queues, takes a streamed recording segment by segment while it is recorded, heals
// and completes it once every segment is in, retries within fixed limits and reports each
// item's end on the bus exactly once.
//
// Threads: one owning serial queue ("com.quorvella.uploader"). Every table (items, files,
// queues, duplicates, the offline list, progress) is touched only there; public calls hop onto
// it and operation results are delivered there. Retry delays run on the dispatch clock. The
// streaming session keeps its own lock. Nothing here ever stops the process: a broken invariant
// is logged and the item is failed or dropped.
//
// Entry points for the rest of the program:
//   UploadManager::shared()                     the one instance
//   addUpload(item)                             a queued item (state 2) to upload
//   cancelUpload(item), pauseUpload(item)       the row's cancel, the row's failure
//   retryUpload(item)                           the row's and the failed-upload alert's retry
//   isReplaced(item)                            whether the item replaces an existing one
//   pauseUploading(), resumeUploading()         every item's queues
//   setIsConnected(bool)                        also followed from the application state
//   beginStreamingRecordingSession(), attachStreamingListItem(item),
//   ingestStreamingChunk(chunk), markStreamingRecordingStopped()   the recorder's hand-off
//   listItems(), isStreamingRecordingInProgress()
//   receiveMessage(): MSG_REPLACE_DUPLICATE_ACTION for a ListItem (the duplicate dialog's answer)

#include "core/messagebus.h"
#include "upload/newer/listitem.h"
#include "upload/newer/newuploadoperations.h"
#include "upload/newer/streamingoperations.h"
#include "upload/newer/streamingsession.h"
#include "upload/newer/uploadfile.h"

#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace qv {
class DispatchQueue;
class OperationQueue;
} // namespace qv
class AppStateComponent;

// The narrow seam to the pending-recording store (built by the recovery subsystem): which
// recording a working folder belongs to, the user's explicit deletes and the records being
// uploaded. Without a store every answer is "no record".
class PendingRecordingSeam
{
public:
    virtual ~PendingRecordingSeam() = default;
    // The record whose folder holds the path, or none.
    virtual std::optional<QString> recordID(const QString &path) = 0;
    virtual void removeRecord(const QString &recordID) = 0;
    // Marks that the user deleted the recording named by the key (now).
    virtual void markExplicitDelete(const QString &key) = 0;
    // Takes out a mark younger than 60 s; whether there was one.
    virtual bool consumeExplicitDelete(const QString &key) = 0;
    // The record is no longer being uploaded (it stays on disk and is announced).
    virtual void releaseActive(const QString &recordID) = 0;
    // The store's root folder (working folders inside it may be removed by the store only).
    virtual QString rootFolder() = 0;
    // The service has made the item of the record's streamed upload.
    virtual void keepServiceItem(const QString &recordID, const QString &code)
    {
        (void)recordID;
        (void)code;
    }
};

class UploadManager : public QVMessageListener,
                      public CreateFolderOperationDelegate,
                      public MultipartInfoOperationDelegate,
                      public SignAndUploadPartOperationDelegate,
                      public CompleteFileOperationDelegate,
                      public CompleteUploadOperationDelegate,
                      public StreamingInfoOperationDelegate,
                      public StreamingSignAndUploadPartOperationDelegate,
                      public CompleteStreamFileOperationDelegate,
                      public std::enable_shared_from_this<UploadManager>
{
public:
    static std::shared_ptr<UploadManager> shared();
    // A separate instance (tests); it follows the application state like the shared one.
    static std::shared_ptr<UploadManager> create();
    // Tests: the instance shared() answers (none restores the program's own).
    static void setSharedForTesting(std::shared_ptr<UploadManager> manager);
    ~UploadManager() override;

    static void setPendingRecordingStore(std::shared_ptr<PendingRecordingSeam> store);
    static std::shared_ptr<PendingRecordingSeam> pendingRecordingStore();

    // ---- Control -----------------------------------------------------------------------------
    void addUpload(const ListItemPtr &item);
    void cancelUpload(const ListItemPtr &item);
    void pauseUpload(const ListItemPtr &item);
    void retryUpload(const ListItemPtr &item);
    bool isReplaced(const ListItemPtr &item) const;
    void pauseUploading();
    void resumeUploading();
    void setIsConnected(bool connected);
    bool isConnected() const;
    std::vector<ListItemPtr> listItems() const;
    // An item of type 56 is listed and still being recorded.
    bool isStreamingRecordingInProgress() const;

    // ---- Streamed recording ------------------------------------------------------------------
    void beginStreamingRecordingSession();
    void attachStreamingListItem(const ListItemPtr &item);
    void ingestStreamingChunk(const ChunkData &chunk);
    void markStreamingRecordingStopped();

    // ---- Bus and application state -----------------------------------------------------------
    void receiveMessage(const QVMessagePtr &message) override;
    void stateDidChange(const std::shared_ptr<const AppStateComponent> &component, bool wasAdded);

    // ---- Observation (tests, diagnostics) ----------------------------------------------------
    void waitForIdle() const;
    std::vector<UploadFilePtr> filesOf(const ListItemPtr &item) const;
    bool holdsPowerAssertion() const;
    int pendingItemCount() const;
    // Operations started and not finished yet, over every item's queues.
    int operationsUnderWay() const;

    // ---- Operation results (delivered on the manager's queue) --------------------------------
    void createFolderOperationDidComplete(CreateFolderOperation &, const UploadResult &r) override;
    void multipartInfoOperationDidReceiveResponse(MultipartInfoOperation &,
                                                  const UploadResult &r) override;
    void partOperationDidUpdateStatus(const UploadResult &status) override;
    void partOperationDidFinish(const UploadResult &r) override;
    void completeFileOperationDidReceiveResponse(CompleteFileOperation &,
                                                 const UploadResult &r) override;
    void completeDirectUploadOperationDidReceiveResponse(CompleteDirectUploadOperation &,
                                                         const UploadResult &r) override;
    void streamingInfoOperationDidReceiveResponse(StreamingInfoOperation &,
                                                  const UploadResult &r) override;
    void streamingPartOperationStatusChanged(const UploadResult &status) override;
    void streamingPartOperationDidFinish(const UploadResult &r) override;
    void completeStreamFileOperationDidReceiveResponse(CompleteStreamFileOperation &,
                                                       const UploadResult &r) override;

private:
    struct ItemRecord;
    UploadManager();
    void registerWithAppState();

    // Everything below runs on the manager's queue.
    ItemRecord *recordOf(const ListItem *item);
    bool isListed(const ListItem *item) const;
    void doAddUpload(const ListItemPtr &item);
    void doCancelUpload(const ListItemPtr &item);
    void doPauseUpload(const ListItemPtr &item);
    void doRetryUpload(const ListItemPtr &item);
    void doSetIsConnected(bool connected);
    void setQueuesSuspended(bool suspended, const ListItem *item);
    void cancelAllOperations(const ListItemPtr &item);
    void createQueues(const ListItemPtr &item);
    void createFolderQueue(const ListItemPtr &item);
    void scheduleCreateFolderOperation(const ListItemPtr &item, const UploadItemPtr &folder);
    void checkDuplicates(const ListItemPtr &item);
    void handleDuplicateResponse(const ListItemPtr &item, bool ok, int status,
                                 const QVariantMap &json);
    void handleDuplicateAction(const ListItemPtr &item, const QString &action);
    void beginUpload(const ListItemPtr &item);
    void getInformationForFiles(const ListItemPtr &item);
    void scheduleMultipartInfoOperation(const ListItemPtr &item, const UploadFilePtr &file);
    void scheduleStreamingInfoOperation(const ListItemPtr &item, const UploadFilePtr &file);
    void scheduleSignAndUploadOperation(const UploadFilePartPtr &part, const UploadFilePtr &file);
    void scheduleStreamingPart(const UploadFilePartPtr &part, const UploadFilePtr &file);
    void rescheduleSignAndUploadPart(const UploadFilePartPtr &part, const UploadFilePtr &file);
    void rescheduleStreamingPart(const UploadFilePartPtr &part, const UploadFilePtr &file);
    bool checkAndCompleteFileUpload(const ListItemPtr &item);
    void scheduleCompleteFileOperation(const ListItemPtr &item, const UploadFilePtr &file);
    void scheduleCompleteStreamFileOperation(const ListItemPtr &item, const UploadFilePtr &file);
    void finalizeFileUpload(const ListItemPtr &item, const UploadFilePtr &file,
                            const UploadResult &response);
    void retryWithLimit(const ListItemPtr &item, const UploadFilePtr &file,
                        std::function<void()> block);
    void failUpload(const ListItemPtr &item, const UploadFilePtr &file);
    void failPartUpload(const ListItemPtr &item, const UploadFilePtr &file,
                        const UploadFilePartPtr &part);
    // A file gone or no longer readable fails its item at once; false when it can still be read.
    bool giveUpIfFileUnreadable(const ListItemPtr &item, const UploadFilePtr &file);
    void giveUp(const ListItemPtr &item, const QString &title, const QString &message, bool notify);
    void cleanUp(const ListItemPtr &item);
    void updateProgress(const ListItemPtr &item);
    void sendSocketUpdate(const ListItemPtr &item);
    std::optional<QVariantMap> socketData(const UploadFilePtr &file, const ListItemPtr &item) const;
    void setLocation(const UploadFilePtr &file, const ListItemPtr &item,
                     const std::optional<QString> &parent, const std::optional<QString> &code);
    void acquirePowerAssertion(const ListItem *item);
    void releasePowerAssertion(const ListItem *item);
    void removeWorkingFolder(const QString &folder, const ListItemPtr &item);
    void after(double seconds, std::function<void()> block);
    ListItemPtr itemOfFile(const UploadFilePtr &file) const;

    // Streaming
    void doAttach(const ListItemPtr &item);
    void doIngest(const ChunkData &chunk);
    void doMarkStopped();
    void addChunk(const ChunkData &chunk, const ListItemPtr &item);
    void healStreamingUpload(const ListItemPtr &item);
    bool finalizeStoppedTake(const ListItemPtr &item, const UploadFilePtr &file);
    StreamingUploadCompleteness::Evaluation evaluateStreaming(const ListItemPtr &item,
                                                              const UploadFilePtr &file) const;

    std::shared_ptr<qv::DispatchQueue> m_queue;
    StreamingUploadSession m_session;

    // ---- State of the manager's queue --------------------------------------------------------
    std::vector<ListItemPtr> m_listItems;
    std::vector<ListItemPtr> m_pendingItems; // accepted while offline, restarted in order
    bool m_isConnected = false;
    std::map<const ListItem *, std::unique_ptr<ItemRecord>> m_records;
    // The service item a failed one-file upload had created, kept past its record for a retry.
    std::map<std::weak_ptr<ListItem>, QString, std::owner_less<std::weak_ptr<ListItem>>>
        m_createdCodes;
    std::set<const ListItem *> m_assertionHolders;
    quint32 m_assertionID = 0;
};
