#pragma once

// Connects the pending-recording store and its recovery with the failed-uploads window, and
// keeps the file of a failed single-file upload in a record of the store, so that it can be
// uploaded again later: a file the program made itself (one file of a capture upload type in
// its own cache or temporary folder) is moved there, a file of the user's is copied.
//
// It builds the window's list for the signed-in user and keeps it fresh (store changes, user
// record updates, the window becoming active), asks for thumbnails and durations once per item
// and run, opens the window by itself once per account and run when failed items exist at
// launch or sign-in, and carries out the rows' actions. Main thread, except the three entries
// of the upload road named below.

#include "upload/streaming/faileduploadswindow.h"
#include "upload/streaming/pendingrecordingrecovery.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class PendingRecordingStore;

class FailedUploadsPresenter : public std::enable_shared_from_this<FailedUploadsPresenter>
{
public:
    FailedUploadsPresenter(std::shared_ptr<PendingRecordingStore> store,
                           std::shared_ptr<PendingRecordingRecovery> recovery);
    ~FailedUploadsPresenter();

    // The start-up's launch pass (the store's sweep on a worker, then on the main thread the
    // list, and `done`) and the sign-in pass.
    void launchDidFinish(std::function<void()> done = {});
    void loginDidComplete();

    // ---- Entries of the upload road (any thread) -----------------------------------------------
    // Takes over a failure when the item's file is kept (hops to the main queue).
    void handleFailedUploadFromAnyThread(const QVariant &item);
    bool isKeepingFailedFile(const QString &path) const;
    // The path to upload: a file of type 4, 6 or 9 in the program's own folders is moved into
    // a new record first and uploaded from there.
    QString pathForUpload(const QString &path, int uploadType, int uploadAction);
    bool isKeptItem(const QVariant &item) const;

    // ---- Main thread ---------------------------------------------------------------------------
    void handleFailedUpload(const QVariant &item);
    void showFailedUploads();
    void installObservers();
    void reloadItems();
    void refresh();
    void requestArtwork(const std::vector<FailedUploadItem> &items);

    // The rows' actions.
    void showInFinder(const FailedUploadItem &item);
    void upload(const FailedUploadItem &item);
    void remove(const FailedUploadItem &item);

    FailedUploadsWindowController &host();
    bool hasHost() const { return static_cast<bool>(m_host); }

    // Replaceable for tests.
    std::function<void(const QString &path)> reveal;
    std::function<QStringList()> ownedFilesRoots;
    std::function<void()> checkDockState;

private:
    // One file of a single-file upload (not a recording, not a replacement) is kept when its
    // upload fails: moved into the store when the program made it (keepsByMoving), copied
    // there when it is the user's own.
    bool shouldKeepFailedFile(const UploadItemFacts &facts, const QString &path) const;
    bool keepsByMoving(const UploadItemFacts &facts, const QString &path) const;
    bool isInOwnedRoots(const QString &path) const;
    std::optional<QString> adoptFailedFile(const UploadItemFacts &facts, const QString &path);
    // Any thread but the store's.
    std::optional<QString> copyFailedFile(const UploadItemFacts &facts, const QString &path,
                                          QString *why, bool *noRoom);
    void takeOverFailedUpload(const QVariant &item, const QString &id);
    // The user is told that the failed file is not among the failed uploads: why, when the copy
    // was refused to keep the free space a recording needs (noRoom); moved: the program's own
    // file, which was to be moved there rather than copied.
    void fileNotKept(const QString &path, const QString &why, bool noRoom, bool moved = false);
    PendingRecordingManifest keptFileManifest(const QString &id, const QString &path,
                                              PendingRecordingState state, int uploadType,
                                              int uploadAction) const;
    std::optional<QString> currentEmail() const;

    std::shared_ptr<PendingRecordingStore> m_store;
    std::shared_ptr<PendingRecordingRecovery> m_recovery;
    std::unique_ptr<FailedUploadsWindowController> m_host;
    std::set<QString> m_autoOpenedKeys;
    std::set<QString> m_thumbnailRequested;
    // Items whose failure was taken over; held weakly, so a freed item leaves by itself.
    std::vector<std::weak_ptr<const void>> m_handledFailures;
    std::vector<quint64> m_observers;
};
