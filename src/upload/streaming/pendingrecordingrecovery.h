#pragma once

// Keeps the pending records in step with the upload engine and uploads a record again when the
// user asks for it.
//
// As a bus listener it follows four messages: an upload item was added (its record becomes
// "queued" and in use), an upload failed ("failed", kept), an upload completed ("completed",
// then removed, but only when the completed file is the record's own source) and the user
// logged out (the failed-uploads list is rebuilt). Only items whose first file lies inside the
// store are touched. The replay (replay(id)) checks the account, the destination workspace and
// the journal, then builds a fresh upload item: a streamed recording is fed segment by segment
// once the web service has given the item its code, a single file is uploaded as it is.
//
// Threads: receiveMessage runs on the bus's threads and hops to the main queue; everything else
// runs on the main thread.

#include "core/messagebus.h"
#include "upload/newer/listitem.h"
#include "upload/streaming/pendingrecording.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class PendingRecordingStore;

// What recovery and presenter need to know of an upload item of either road.
struct UploadItemFacts
{
    QString name;
    std::optional<QString> path; // the first file
    int fileCount = 0;
    qint64 uploadType = 0;
    qint64 uploadAction = 0;
    bool isRecording = false;
    bool isReplace = false;

    // None for anything that is not an upload item.
    static std::optional<UploadItemFacts> of(const QVariant &item);
};

enum class PendingDestinationChoice { originalWorkspace, currentWorkspace, cancel };

// The two questions the recovery and the presenter ask, and the one-button notice. Each
// returns at once; a question's answer comes later, on the main thread.
class FailedUploadPrompter
{
public:
    virtual ~FailedUploadPrompter() = default;
    virtual void chooseDestination(const QString &title, const QString &message,
                                   const std::vector<PendingDestinationChoice> &choices,
                                   std::function<void(PendingDestinationChoice)> chosen)
        = 0;
    virtual void confirmDelete(std::function<void(bool remove)> answered) = 0;
    virtual void notice(const QString &title, const QString &message) = 0;
};

// Message boxes that leave the rest of the program working while they wait.
class NativeFailedUploadPrompter : public FailedUploadPrompter
{
public:
    void chooseDestination(const QString &title, const QString &message,
                           const std::vector<PendingDestinationChoice> &choices,
                           std::function<void(PendingDestinationChoice)> chosen) override;
    void confirmDelete(std::function<void(bool remove)> answered) override;
    void notice(const QString &title, const QString &message) override;
};

// The rest of the program as the recovery sees it. The start-up fills it; every function is
// optional and answers "nothing" when absent.
struct PendingRecoveryEnvironment
{
    struct Workspace
    {
        QString id;
        QString name;
    };
    // The upload list of the main window: each row's item and whether it is uploading or queued.
    struct UploadRow
    {
        QVariant item;
        bool isUploadingOrQueued = false;
    };

    std::function<std::optional<QString>()> currentEmail; // trimmed, lower-cased
    std::function<std::optional<Workspace>()> currentWorkspace;
    std::function<std::set<QString>()> accessibleWorkspaceIDs;
    std::function<bool(const QString &workspaceID)> switchWorkspace;
    std::function<void()> showLogin;
    std::function<void(const QVariant &item)> detachFailedRow;
    // The main window's upload list; none when there is no main window.
    std::function<std::optional<std::vector<UploadRow>>()> uploadRows;
    // Makes a newer-road item from the dispatcher's fields ("files", "uploadaction",
    // "uploadtype", "isRecording", "uploadRole").
    std::function<ListItemPtr(const QVariantMap &fields)> makeListItem;
    // Adds a row for the item to the main window's upload list.
    std::function<void(const ListItemPtr &item)> addUploadRow;
    // The streaming hand-off of the upload engine.
    std::function<void()> resetStreamingSession;
    std::function<void(const ListItemPtr &item)> attachStreamingListItem;
    std::function<void(const ChunkData &chunk)> ingestStreamingChunk;
    std::function<void()> markStreamingRecordingStopped;
    std::function<bool()> uploadToDesktop; // the "uploadScreenshotDesktop" setting
    // Takes an item the service no longer has out of the library lists shown.
    std::function<void(const QString &code)> removeLibraryItem;
    // Runs `remove` (a completed take's record, with its files) once the library has taken its
    // copy of the take's file `firstFile`; none: at once.
    std::function<void(const QString &firstFile, std::function<void()> remove)> afterLibraryCopy;
};

class PendingRecordingRecovery : public QVMessageListener,
                                 public std::enable_shared_from_this<PendingRecordingRecovery>
{
public:
    PendingRecordingRecovery(std::shared_ptr<PendingRecordingStore> store,
                             std::shared_ptr<FailedUploadPrompter> prompter,
                             PendingRecoveryEnvironment environment);

    void receiveMessage(const QVMessagePtr &message) override;

    // Whether a row of the main window's upload list uploads a file of the record.
    bool isInUploadList(const QString &id) const;
    bool isBusy() const;
    bool isEligible(const PendingRecording &record) const;

    // Uploads the record again (main thread). A question about the destination may come
    // first; `ended` is called once the replay has started, or not, whatever the answer.
    void replay(const QString &id, std::function<void()> ended = {});
    // A streamed take that ended before its first media segment recorded nothing and is never
    // uploaded, but its upload at the service holds the header and is listed there as a
    // recording: that upload is cancelled and the record removed. A record whose cancel the
    // service did not take is kept for the next try (main thread; at start and sign-in).
    void endEmptyTakes();
    bool startReplay(const PendingRecording &record);

    const PendingRecoveryEnvironment &environment() const { return m_environment; }
    const std::shared_ptr<PendingRecordingStore> &store() const { return m_store; }
    const std::shared_ptr<FailedUploadPrompter> &prompter() const { return m_prompter; }

    // The wait for the server's item code: attempts every interval, at most maxAttempts times.
    static constexpr double pollInterval = 0.3;
    static constexpr int maxPollAttempts = 600;

private:
    // The item an earlier, interrupted upload of a take had begun at the service, and the
    // workspace it was made in.
    struct Abandoned
    {
        std::optional<QString> item;
        QString workspace;
    };
    // The replay once its destination is known: the record is uploaded to `target`.
    void finishReplay(const QString &id, PendingRecording record, const QString &target,
                      const Abandoned &abandoned, const std::function<void()> &ended);
    void endReplay(const QString &id, const std::function<void()> &ended);
    void handleOnMain(const QString &name, const QVariant &item);
    void uploadCompleted(const QString &id, const UploadItemFacts &facts);
    bool startSingleFileReplay(const PendingRecording &record);
    void poll(int attempt, const ListItemPtr &item, const QString &code0, const QString &id,
              const std::vector<ChunkData> &rest);
    void feedRest(const QString &id, const std::vector<ChunkData> &rest);
    // Cancels, at the service, the item an interrupted upload of the record had begun.
    static void cancelAbandonedItem(const QString &id, const QString &code,
                                    const QString &workspaceID);
    bool assignCurrent(const PendingRecording &record, const std::optional<QString> &email,
                       const PendingRecoveryEnvironment::Workspace &current);

    std::shared_ptr<PendingRecordingStore> m_store;
    std::shared_ptr<FailedUploadPrompter> m_prompter;
    PendingRecoveryEnvironment m_environment;
};
