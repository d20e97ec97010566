#pragma once

// The upload manager of the older road: takes one QVListItem at a time from the upload list,
// turns its tree of dropped paths into folders and files on the web service (folder creation,
// duplicate check, direct or multipart transfer, completion) and reports the outcome on the bus.
//
// Threads: every piece of the manager's state lives on its serial queue "com.quorvella.uploader";
// public calls, bus messages, application-state changes and operation results hop onto it. The
// item record's state, progress and file counter change on the main queue. Retry delays run on
// the dispatch clock.

#include "core/messagebus.h"
#include "upload/partbuffers.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadfile.h"
#include "upload/qvuploaditem.h"
#include "upload/qvuploadoperations.h"

#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv {
class DispatchQueue;
class OperationQueue;
} // namespace qv
class AppStateComponent;
class QVCreateDirectUploadOperation;

class QVUploadManager : public QVMessageListener,
                        public QVCreateFolderOperationDelegate,
                        public QVMultiPartInfoOperationDelegate,
                        public QVSignAndUploadPartOperationDelegate,
                        public QVCompleteFileOperationDelegate,
                        public QVCompleteDirectUploadDelegate,
                        public std::enable_shared_from_this<QVUploadManager>
{
public:
    // The one instance of the program, made on first use; it follows the application state.
    static std::shared_ptr<QVUploadManager> sharedManager();
    // A separate instance (tests); it follows the application state like the shared one.
    static std::shared_ptr<QVUploadManager> create();
    ~QVUploadManager() override;

    // ---- Limits (the signed-in user's upload limits, read when needed; 5,242,880 bytes each
    // while the user record gives none) ------------------------------------------------------
    static quint64 uploadPartSize();
    static quint64 directUploadLimit();
    // Fixed limits in place of the user's from now on (tools and tests).
    static void setUploadLimits(quint64 partSize, quint64 directLimit);
    // The user's desktop-upload folder for role "desktop_upload" (empty when unknown).
    static void setDesktopFolderProvider(std::function<QString()> provider);
    // Told of every cancellation asked of any manager (a row's Cancel, a deleted item, queued or
    // running), on the caller's thread, before the manager acts on it.
    static void setCancelObserver(std::function<void(const QVListItemPtr &)> observer);
    // Told, on the manager's queue, when the service has made the upload of an item that is a
    // single file: its upload id and key, with which an upload left behind can be cancelled.
    static void
    setUploadMadeObserver(std::function<void(const QVListItemPtr &item, const QString &uploadId,
                                             const QString &uploadKey)>
                              observer);
    static QString desktopFolder();

    // The parts of a file of the given size: the part size is the larger of the configured part
    // size and size / 999, every part but the last has it, the last takes the rest.
    static std::vector<QVUploadFilePartPtr> partsFor(const QVUploadFilePtr &file,
                                                     quint64 configuredPartSize);
    // The MIME type sent for a path: known by its extension, else the empty text.
    static QString mimeTypeForPath(const QString &path);

    // ---- Control -------------------------------------------------------------------------
    void addUpload(const QVListItemPtr &item);
    bool isReplaced(const QVListItemPtr &item);
    void cancelUpload(const QVListItemPtr &item);
    void pauseUploading();
    void resumeUploading();
    void setIsConnected(bool connected);
    void receiveMessage(const QVMessagePtr &message) override;
    void stateDidChange(const std::shared_ptr<const AppStateComponent> &component, bool wasAdded);

    // ---- Observation (tests, diagnostics) ------------------------------------------------
    qv::DispatchQueue &uploadQueue() const { return *m_queue; }
    bool isUploadQueue() const;
    // Waits until the work queued on the manager's queue so far has run.
    void waitForIdle() const;
    QVListItemPtr listItem() const;
    std::vector<QVUploadFilePtr> files() const;
    bool holdsPowerAssertion() const;
    int pendingItemCount() const;
    bool isConnected() const;

    // ---- Operation results ---------------------------------------------------------------
    void createFolderResponse(QVCreateFolderOperation &operation,
                              const UploadResult &result) override;
    void multipartInfoOperationResponse(const UploadResult &result) override;
    void signAndUploadPartResponse(QVSignAndUploadPartOperation &operation,
                                   const UploadResult &result) override;
    void signAndUploadPartUpdateUploadStatus(QVSignAndUploadPartOperation &operation,
                                             const UploadResult &status) override;
    void completeFileOperationResponse(const UploadResult &result) override;
    void completeDirectUploadOperationResponse(QVCompleteDirecetUploadOperation &operation,
                                               const UploadResult &result) override;

private:
    QVUploadManager();
    void registerWithAppState();

    // All of these run on the manager's queue.
    void doAddUpload(const QVListItemPtr &item);
    void scheduleCreateFolderOperation(const QVUploadItemPtr &node);
    void handleCreateFolder(const UploadResult &result);
    void foldersCreated();
    void checkDuplicateFiles();
    void handleDuplicateReply(bool ok, int status, const QVariantMap &json);
    void beginUpload();
    void getInformationForFiles();
    QVariantList getSocketDataForFiles();
    std::optional<QVariantMap> getSocketDataForFile(const QVUploadFilePtr &file) const;
    void addObserverForFile(const QVUploadFilePtr &file);
    void removeObservers();
    void createPartsForFile(const QVUploadFilePtr &file);
    void createDirectUploadForFile(const QVUploadFilePtr &file);
    void scheduleDirectUploadOperationForFile(const QVUploadFilePtr &file);
    void handleDidCreateUpload(const QVariantMap &result);
    void handleDidFinishUpload(const QVariantMap &result);
    void getMultipartInfoForFile(const QVUploadFilePtr &file);
    void scheduleMultipartInfoOperationForFile(const QVUploadFilePtr &file);
    void handleMultipartInfo(const UploadResult &result);
    void scheduleSignAndUploadOperationForPart(const QVUploadFilePartPtr &part, const QString &id,
                                               const QString &key);
    void handlePartResult(const UploadResult &result);
    bool checkAndCompleteFileUpload();
    void scheduleCompleteFileOperation(const QVUploadFilePtr &file);
    void handleCompleteFile(const UploadResult &result);
    void scheduleCompleteDirectUploadOperationForFile(const QVUploadFilePtr &file,
                                                      const QString &uploadID);
    void handleCompleteDirect(const UploadResult &result);
    void finalizeFileUploadWith(const QVariantMap &reply, const QVUploadFilePtr &file);
    void completeWithoutFiles();
    void retryWithLimit(const QVUploadFilePtr &file, std::function<void()> block);
    void retryWithLimit(const QVUploadFilePtr &file, const QVUploadFilePartPtr &part,
                        std::function<void()> block);
    void after(double seconds, std::function<void()> block);
    void giveUp(const QString &title, const QString &message, bool notify = true);
    // A file that is gone or cannot be read will not come back by trying again: gives up at
    // once, saying why, and returns true.
    bool giveUpIfFileUnreadable(const QVUploadFilePtr &file);
    // True the first time a created item's code is seen for the current item.
    bool announceOnce(const QString &code);
    // Tells the upload-made observer of a single file's upload on the service.
    void reportUploadMade(const QVUploadFilePtr &file);
    // Cancels the file's multipart upload on the service with its real ids, then forgets them;
    // nothing is sent when no upload was created.
    void cancelOnService(const QVUploadFilePtr &file);
    void doCancelUpload(const QVListItemPtr &item);
    void doSetIsConnected(bool connected);
    void suspendAllQueues(bool suspended);
    void cleanUp();
    void handleReplaceDuplicateAction(const QVariantMap &data);
    void sendSocket(const QVariantList &items);
    void onMain(std::function<void()> block);
    bool isCurrentFile(const QVUploadFilePtr &file) const;
    void onUploadedBytes(const QVUploadFilePtr &file, qint64 oldBytes, qint64 newBytes);
    QString parentForSocket(const std::optional<QString> &bucket) const;

    std::shared_ptr<qv::DispatchQueue> m_queue;

    // ---- State of the manager's queue ------------------------------------------------------
    QVListItemPtr m_listItem;
    std::vector<QVListItemPtr> m_pendingItems;
    bool m_isConnected = false;
    quint32 m_assertionID = 0;
    std::shared_ptr<qv::OperationQueue> m_createFolderQueue;
    std::shared_ptr<qv::OperationQueue> m_getMultipartInfoQueue;
    std::shared_ptr<qv::OperationQueue> m_createDirectUploadQueue;
    std::shared_ptr<qv::OperationQueue> m_completeDirectUploadQueue;
    std::shared_ptr<qv::OperationQueue> m_signAndUploadPartQueue;
    std::shared_ptr<PartSendSlots> m_partSendSlots;
    std::shared_ptr<qv::OperationQueue> m_completeFileQueue;
    std::optional<QString> m_duplicateFileAction;
    QVariantList m_duplicateFiles;
    std::vector<QVUploadFilePtr> m_files;
    // Bumped whenever the transfer state is dropped: late results and retries of an earlier
    // item or transfer are recognised and ignored.
    quint64 m_generation = 0;
    bool m_awaitingDuplicateAnswer = false;
    bool m_completed = false;
    QString m_announcedCode; // the item whose link went out for the current item
    bool m_foldersDone = false;
    std::map<QVUploadItem *, int> m_folderRetries;

    // ---- Progress (changed on transfer threads) ------------------------------------------
    mutable std::mutex m_progressMutex;
    qint64 m_totalUploadSize = 0;
    qint64 m_totalUploadedBytes = 0;
    int m_lastRoundedPercent = -1;
    int m_lastWholePercent = -1;

    mutable std::mutex m_observeMutex; // guards m_listItem reads from other threads
    QVListItemPtr m_observedItem;
};
