/*
 * Keeps files whose upload failed as records in the store, and shows those records in the Failed
 * Uploads window, where they can be uploaded again, revealed or deleted. A reported failure moves
 * to the main queue, is matched to an existing record or gets a new one by copying or moving the
 * file, and is then marked failed and listed. Change notices and row actions lead back to one
 * reload that reads the store afresh. Slow work runs on worker queues and returns to the main
 * queue through weak pointers, so the presenter must be owned by a shared_ptr.
 */
#include "upload/streaming/faileduploadspresenter.h"

#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "upload/qvlistitem.h"
#include "upload/streaming/pendingrecordingstore.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

// Gives the shared pointer inside the variant with its type erased, so that items of both upload
// roads can be compared by object in one list. Null when the variant holds neither kind.
std::shared_ptr<const void> identityOf(const QVariant &item)
{
    if (auto newer = item.value<ListItemPtr>())
        return newer;
    if (auto older = item.value<QVListItemPtr>())
        return older;
    return nullptr;
}

// The upload type of a take streamed while it records.
constexpr qint64 kStreamedRecording = 56;

// Both ends count: 4 and 9 are captures, 3 and 10 are not, and neither is a streamed take (56).
bool isCaptureType(qint64 type)
{
    return type >= 4 && type <= 9;
}

} // namespace

FailedUploadsPresenter::FailedUploadsPresenter(std::shared_ptr<PendingRecordingStore> store,
                                               std::shared_ptr<PendingRecordingRecovery> recovery)
    : m_store(std::move(store))
    , m_recovery(std::move(recovery))
{
    reveal = [](const QString &path) {
        // The file manager shows the folder that holds the item.
        const QFileInfo info(path);
        // A folder is opened itself, a file through its parent: for /a/clip.mp4 the file manager
        // opens /a.
        QDesktopServices::openUrl(
            QUrl::fromLocalFile(info.isDir() ? info.absoluteFilePath() : info.absolutePath()));
    };
    // Files below these two folders count as the program's own, which lets a failed capture be
    // moved into the store instead of copied.
    ownedFilesRoots = [] {
        return QStringList{DataHelper::getCacheDirectory(), DataHelper::getTempDirectory()};
    };
}

FailedUploadsPresenter::~FailedUploadsPresenter()
{
    // The notification center outlives this object, so each token taken in installObservers is
    // handed back here.
    for (const auto token : m_observers)
        qv::NotificationCenter::defaultCenter().removeObserver(token);
}

std::optional<QString> FailedUploadsPresenter::currentEmail() const
{
    const auto &env = m_recovery->environment();
    // The hook may be unset; that reads the same as nobody being signed in.
    return env.currentEmail ? env.currentEmail() : std::nullopt;
}

// Makes the window on first use, so a mere call has that effect; code that should not create a
// window tests m_host first, as reloadItems does. The callbacks hold weak pointers because the
// presenter owns the host that stores them: a strong pointer would form a cycle and neither would
// be freed.
FailedUploadsWindowController &FailedUploadsPresenter::host()
{
    if (!m_host) {
        m_host = std::make_unique<FailedUploadsWindowController>();
        std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
        auto &model = m_host->viewModel();
        model.onBecameActive = [weak] {
            if (auto self = weak.lock())
                self->reloadItems();
        };
        model.onShowInFinder = [weak](const FailedUploadItem &item) {
            if (auto self = weak.lock())
                self->showInFinder(item);
        };
        model.onUpload = [weak](const FailedUploadItem &item) {
            if (auto self = weak.lock())
                self->upload(item);
        };
        model.onDelete = [weak](const FailedUploadItem &item) {
            if (auto self = weak.lock())
                self->remove(item);
        };
        m_host->checkDockState = [weak] {
            auto self = weak.lock();
            // The hook is looked up when the window calls, not when it is made, so it may be set
            // or changed later.
            if (self && self->checkDockState)
                self->checkDockState();
        };
    }
    return *m_host;
}

void FailedUploadsPresenter::launchDidFinish(std::function<void()> done)
{
    // Observers go in before the sweep is queued, so a change it announces while running already
    // reaches the list.
    installObservers();
    // The pass over the records may mix a long take's two sounds (seconds for every ten minutes
    // of them): on a worker, so that the tray, the menus and later starts are answered meanwhile.
    // The take being mixed is claimed, so no list offers it before its mix is done; the list
    // follows the pass.
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    // The worker holds the store by a strong pointer and the presenter by a weak one: the sweep
    // can finish even if the presenter is gone by then.
    qv::DispatchQueue::global(qv::QualityOfService::Utility)
        .async([weak, store = m_store, done = std::move(done)] {
            store->sweepOnLaunch();
            qv::DispatchQueue::main().async([weak, done] {
                if (auto self = weak.lock()) {
                    self->m_recovery->endEmptyTakes();
                    self->refresh();
                }
                // Outside the check on self, so the caller hears of the end on the main queue even
                // when the presenter no longer exists.
                if (done)
                    done();
            });
        });
}

void FailedUploadsPresenter::loginDidComplete()
{
    installObservers();
    // (Ends what the start could not, signed out or off line then.)
    m_recovery->endEmptyTakes();
    // The list depends on the current email, so it is read again for the account that has just
    // signed in, and may open the window for that account.
    refresh();
}

void FailedUploadsPresenter::installObservers()
{
    // Launch, login and opening the window all call this; the first call registers and the others
    // return, so one change does not cause several reloads.
    if (!m_observers.empty())
        return;
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    // One handler serves both notices: the records changed, or the user's details did, and the
    // latter can change which records belong in the list. Both are delivered on the main queue, as
    // the window requires.
    auto reload = [weak](const qv::Notification &) {
        if (auto self = weak.lock())
            self->reloadItems();
    };
    auto &center = qv::NotificationCenter::defaultCenter();
    m_observers.push_back(
        center.addObserver(kPendingRecordingsDidChange, reload, &qv::DispatchQueue::main()));
    m_observers.push_back(
        center.addObserver(QStringLiteral("userInfoUpdated"), reload, &qv::DispatchQueue::main()));
}

void FailedUploadsPresenter::reloadItems()
{
    // The list is read from the store each time and no copy is held here, so the rows follow the
    // records whatever changed them.
    auto items = m_store->listFailedItems(currentEmail());
    // The window is made once there is something to list or the user opens it: a start with
    // nothing failed keeps no hidden window and its rows' widgets.
    if (!m_host && items.empty())
        return;
    host().update(items);
    requestArtwork(items);
}

// Reloads the list and opens the window unasked at most once per account while the program runs.
// The key is the current email, or an empty string when signed out. It is stored only when there
// is something to show: an account with no failures at launch still gets its one opening if a
// later refresh finds some.
void FailedUploadsPresenter::refresh()
{
    reloadItems();
    const QString key = currentEmail().value_or(QString());
    if (m_autoOpenedKeys.count(key))
        return;
    if (m_store->listFailedItems(currentEmail()).empty())
        return;
    m_autoOpenedKeys.insert(key);
    host().show(false);
}

void FailedUploadsPresenter::showFailedUploads()
{
    // The user may open the window before launch or login has installed the observers; without
    // them the open list would not follow the store.
    installObservers();
    const auto items = m_store->listFailedItems(currentEmail());
    // Unlike reloadItems this goes ahead with an empty list, because the user asked for the
    // window.
    host().update(items);
    requestArtwork(items);
    host().show(true);
}

// Fetches thumbnails and missing durations for rows that can have them, at most once per record
// id. It is called on every reload, so m_thumbnailRequested keeps the same file from being decoded
// again and again.
void FailedUploadsPresenter::requestArtwork(const std::vector<FailedUploadItem> &items)
{
    for (const auto &item : items) {
        if (item.kind == FailedUploadKind::audio || item.kind == FailedUploadKind::file)
            continue;
        if (m_thumbnailRequested.count(item.id))
            continue;
        // A record that cannot be read is skipped before its id is noted, so the next reload tries
        // it again.
        auto record = m_store->loadRecord(m_store->recordFolder(item.id), item.id);
        if (!record)
            continue;
        // Noted before the work is queued, so a reload during the decoding does not start a second
        // one. An id whose thumbnail could not be made stays noted and is not tried again.
        m_thumbnailRequested.insert(item.id);
        std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
        // The worker gets its own copies of the row and the record and does not touch the
        // presenter; results go back to the main queue, keyed by id because the rows may have
        // changed by then.
        qv::DispatchQueue::global(qv::QualityOfService::Utility)
            .async([weak, item, record = std::move(*record)] {
                // The file is opened for its length only when the row has none yet and the
                // manifest names a single file. Duration and thumbnail are posted separately, so
                // either can arrive without the other.
                if (!item.duration && record.manifest && record.manifest->singleFile) {
                    const auto file
                        = pendingResolvedPath(record.directory, *record.manifest->singleFile);
                    if (const auto d = file ? loadVideoDuration(*file) : std::nullopt) {
                        qv::DispatchQueue::main().async([weak, d, id = item.id] {
                            if (auto self = weak.lock())
                                self->host().setDuration(*d, id);
                        });
                    }
                }
                if (auto image = makePendingRecordingThumbnail(record)) {
                    qv::DispatchQueue::main().async([weak, image, id = item.id] {
                        if (auto self = weak.lock())
                            self->host().setThumbnail(*image, id);
                    });
                }
            });
    }
}

// ---- Row actions ------------------------------------------------------------------------------

void FailedUploadsPresenter::showInFinder(const FailedUploadItem &item)
{
    // The record is read again because the row may be older than the store. If it is gone, the
    // list is refreshed and no folder is opened.
    const auto record = m_store->loadRecord(m_store->recordFolder(item.id), item.id);
    if (!record) {
        reloadItems();
        return;
    }
    const QString url = FailedUploadItem::fromRecord(*record).revealURL;
    if (QFileInfo::exists(url)) {
        if (reveal)
            reveal(url);
        return;
    }
    m_recovery->prompter()->notice(QStringLiteral("Files Not Found"),
                                   QStringLiteral("The files for this item could not be found "
                                                  "on this computer."));
}

void FailedUploadsPresenter::upload(const FailedUploadItem &item)
{
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    // The replay works from the record's id, not from the row's contents, and its callback
    // refreshes the list.
    m_recovery->replay(item.id, [weak] {
        if (const auto self = weak.lock())
            self->reloadItems();
    });
}

void FailedUploadsPresenter::remove(const FailedUploadItem &item)
{
    // A record in use must keep its files, so the deletion is refused before the user is asked,
    // and the list is reloaded.
    if (!m_store->isIdle(item.id)) {
        m_recovery->prompter()->notice(QStringLiteral("Item Is Uploading"),
                                       QStringLiteral("This item is being uploaded and "
                                                      "can\u2019t be deleted from here."));
        reloadItems();
        return;
    }
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    // The answer comes through a callback, so the id is copied: the row passed in may no longer
    // exist then.
    m_recovery->prompter()->confirmDelete([weak, id = item.id](bool remove) {
        const auto self = weak.lock();
        if (!self || !remove)
            return;
        // Uploading may have begun while the user was asked.
        if (self->m_store->isIdle(id))
            self->m_store->removeRecord(id);
        // Also reached when the record was no longer idle and nothing was removed, so the list
        // shows its present state.
        self->reloadItems();
    });
}

// ---- Failed uploads ---------------------------------------------------------------------------

bool FailedUploadsPresenter::isInOwnedRoots(const QString &path) const
{
    // Compares cleaned paths as text. The added slash makes the match end at a folder boundary:
    // with the root /tmp/q, /tmp/q/a.png is inside, while /tmp/q2/a.png and /tmp/q itself are not.
    // Cleaning comes first so that /tmp/q/../x counts as /tmp/x.
    const QString clean = QDir::cleanPath(path);
    const QStringList roots = ownedFilesRoots ? ownedFilesRoots() : QStringList();
    return std::any_of(roots.begin(), roots.end(), [&](const QString &root) {
        return clean.startsWith(QDir::cleanPath(root) + QLatin1Char('/'));
    });
}

bool FailedUploadsPresenter::shouldKeepFailedFile(const UploadItemFacts &facts,
                                                  const QString &path) const
{
    // Only a plain upload of one file can be kept here; recordings, replacements and uploads of
    // several files are turned down. The file must also still exist, so the answer changes to
    // false once the file has been moved into the store.
    if (facts.fileCount != 1 || facts.isRecording || facts.isReplace)
        return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool FailedUploadsPresenter::keepsByMoving(const UploadItemFacts &facts, const QString &path) const
{
    // Both conditions are needed. A capture the user saved elsewhere, or an ordinary file that
    // lies in the cache, is copied and its original left in place.
    return isCaptureType(facts.uploadType) && isInOwnedRoots(path);
}

bool FailedUploadsPresenter::isKeptItem(const QVariant &item) const
{
    const auto facts = UploadItemFacts::of(item);
    if (!facts || !facts->path)
        return false;
    // An existing record is enough by itself, so a recording that has one counts as kept although
    // shouldKeepFailedFile refuses recordings.
    if (m_store->recordID(*facts->path) || m_store->adoptedRecordID(*facts->path))
        return true;
    return shouldKeepFailedFile(*facts, *facts->path);
}

bool FailedUploadsPresenter::isKeepingFailedFile(const QString &path) const
{
    return m_store->recordID(path) || m_store->adoptedRecordID(path);
}

void FailedUploadsPresenter::handleFailedUploadFromAnyThread(const QVariant &item)
{
    // Filters on the calling thread, so failures that will not be kept cost the main queue
    // nothing. handleFailedUpload repeats the checks, because the file or its record can change
    // before the queued call runs.
    const auto facts = UploadItemFacts::of(item);
    if (!facts || !facts->path)
        return;
    if (!m_store->recordID(*facts->path) && !m_store->adoptedRecordID(*facts->path)
        && !shouldKeepFailedFile(*facts, *facts->path))
        return;
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, item] {
        if (auto self = weak.lock())
            self->handleFailedUpload(item);
    });
}

// Turns one failed item into one failed record. A path that already has a record goes straight to
// takeOverFailedUpload; otherwise the file is copied on a worker or moved at once, and the
// takeover follows when that worked. Main thread only, as m_handledFailures has no lock.
void FailedUploadsPresenter::handleFailedUpload(const QVariant &item)
{
    const auto facts = UploadItemFacts::of(item);
    if (!facts || !facts->path)
        return;
    const auto identity = identityOf(item);
    // Weak pointers do not keep finished items alive, and dropping the expired ones stops the list
    // from growing. A new try with a new item object is not mistaken for the old one.
    std::erase_if(m_handledFailures, [](const auto &weak) { return weak.expired(); });
    for (const auto &handled : m_handledFailures) {
        if (handled.lock() == identity)
            return;
    }
    // Noted before any copying begins, so a second report of the same item during a long copy does
    // not make a second record.
    m_handledFailures.push_back(identity);
    std::optional<QString> id = m_store->recordID(*facts->path);
    // After an adoption the item may still carry the file's old path; this lookup leads from that
    // path to the record.
    if (!id)
        id = m_store->adoptedRecordID(*facts->path);
    if (!id && shouldKeepFailedFile(*facts, *facts->path) && !keepsByMoving(*facts, *facts->path)) {
        // The user's own file stays where it is; a copy of it is kept. A large file takes a
        // while to copy: off the main thread.
        std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
        qv::DispatchQueue::global(qv::QualityOfService::UserInitiated)
            .async([weak, item, facts = *facts, path = *facts->path] {
                const auto self = weak.lock();
                if (!self)
                    return;
                QString why;
                bool noRoom = false;
                const auto kept = self->copyFailedFile(facts, path, &why, &noRoom);
                // Records and window are updated on the main queue, so a copied file ends in the
                // same takeover as one that was moved or already had a record.
                qv::DispatchQueue::main().async([weak, item, kept, why, path, noRoom] {
                    const auto self = weak.lock();
                    if (!self)
                        return;
                    if (kept)
                        self->takeOverFailedUpload(item, *kept);
                    else
                        self->fileNotKept(path, why, noRoom);
                });
            });
        return;
    }
    if (!id) {
        // Worked out before the adoption, because a successful move removes the file from its path
        // and the same test would then give false.
        const bool moving
            = shouldKeepFailedFile(*facts, *facts->path) && keepsByMoving(*facts, *facts->path);
        id = adoptFailedFile(*facts, *facts->path);
        if (!id && moving)
            fileNotKept(*facts->path, QStringLiteral("the store could not take it"), false, true);
    }
    if (!id)
        return;
    takeOverFailedUpload(item, *id);
}

// Order matters here: the state is stored as failed and the active mark cleared before the reload,
// so that the list read from the store already reflects both. The row is detached from the upload
// list only for newer-road items, and only if the environment supplies the hook.
void FailedUploadsPresenter::takeOverFailedUpload(const QVariant &item, const QString &id)
{
    m_store->setState(PendingRecordingState::failed, m_store->recordFolder(id), id);
    if (item.value<ListItemPtr>() && m_recovery->environment().detachFailedRow)
        m_recovery->environment().detachFailedRow(item);
    m_store->markInactive(id);
    reloadItems();
    // A file's failure was told by its upload; a streamed take's is told here, once, with
    // where it is.
    const auto facts = UploadItemFacts::of(item);
    if (facts && facts->uploadType == kStreamedRecording) {
        QVMessageManager::sharedManager().sendMessage(
            makeMessage(QStringLiteral("MSG_SHOW_NOTIFICATION"),
                        QVariantMap{{QStringLiteral("title"), QStringLiteral("Upload failed")},
                                    {QStringLiteral("message"),
                                     QStringLiteral("'%1' could not be uploaded. It waits in "
                                                    "Failed Uploads: upload it again from there.")
                                         .arg(DisplayText::shortened(facts->name, 40))}}));
    }
    // The argument is true when there is no window yet or it is hidden, and false when it is
    // already on screen.
    const auto *window = host().window();
    host().show(!window || !window->isVisible());
}

void FailedUploadsPresenter::fileNotKept(const QString &path, const QString &why, bool noRoom,
                                         bool moved)
{
    // The failure itself was told ("Upload failed, Please try again"); the user may count on
    // finding the file among the failed uploads, so its absence there is told too.
    Logger::log(QStringLiteral("[FailedUploads] no copy kept of ") + path + QStringLiteral(": ")
                    + why,
                LogType::Uploading);
    const QString name = QFileInfo(path).fileName();
    // The order of the cases decides the message. Lack of room comes first, with its own advice; a
    // file that has vanished gets no message, as there is nothing to point to. Next comes a
    // capture that could not be moved and still lies in a temporary folder, and last a user's file
    // that could not be copied.
    if (noRoom)
        m_recovery->prompter()->notice(
            QStringLiteral("Copy Not Kept"),
            QStringLiteral("Quorvella kept no copy of \u201C%1\u201D to upload later: the copy "
                           "would leave less free disk space than a recording needs. The file "
                           "is still where it was; upload it again once there is more room.")
                .arg(name));
    else if (!QFileInfo::exists(path))
        return; // nothing was left to keep
    else if (moved)
        m_recovery->prompter()->notice(
            QStringLiteral("Upload Not Kept"),
            QStringLiteral("Quorvella could not keep \u201C%1\u201D among the failed uploads, so "
                           "it will not be offered again. Upload it again soon: it is in the "
                           "temporary folder, which is cleared from time to time.")
                .arg(name));
    else
        m_recovery->prompter()->notice(
            QStringLiteral("Copy Not Kept"),
            QStringLiteral("Quorvella could not keep a copy of \u201C%1\u201D among the failed "
                           "uploads, so it will not be offered again. The file is still where "
                           "it was; upload it again from there.")
                .arg(name));
}

// Runs on a worker thread and returns the new record's id, or nothing with the cause in why. Both
// out pointers must be valid, since why is written without a test. The user's file is left where
// it was.
std::optional<QString> FailedUploadsPresenter::copyFailedFile(const UploadItemFacts &facts,
                                                              const QString &path, QString *why,
                                                              bool *noRoom)
{
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (!info.exists() || info.isDir()) {
        *why = QStringLiteral("the file is gone");
        return std::nullopt;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto manifest = keptFileManifest(id, clean, PendingRecordingState::failed,
                                           int(facts.uploadType), int(facts.uploadAction));
    if (!m_store->keepCopyOfFailedFile(clean, info.fileName(), m_store->recordFolder(id), manifest,
                                       why, noRoom))
        return std::nullopt;
    // Posted from the worker; the observers asked for the main queue, so the reload still runs
    // there.
    m_store->notifyChange();
    return id;
}

// Describes a single kept file for the store: pathForUpload asks for the pending state before an
// upload, the failure paths for failed.
PendingRecordingManifest FailedUploadsPresenter::keptFileManifest(const QString &id,
                                                                  const QString &path,
                                                                  PendingRecordingState state,
                                                                  int uploadType,
                                                                  int uploadAction) const
{
    const auto &env = m_recovery->environment();
    const auto workspace = env.currentWorkspace ? env.currentWorkspace() : std::nullopt;
    const auto email = currentEmail();
    PendingRecordingManifest m;
    m.id = id;
    // The email is trimmed and lowercased so that spelling differences do not split one owner into
    // two. The workspace is stored only together with an owner; signed out, all three fields stay
    // unset.
    if (email && !email->trimmed().isEmpty()) {
        m.ownerEmail = email->trimmed().toLower();
        if (workspace) {
            m.workspaceId = workspace->id;
            m.workspaceName = workspace->name;
        }
    }
    const QFileInfo info(path);
    // For shot.final.png the name becomes "shot.final", dropping just the last suffix, while
    // singleFile keeps the full "shot.final.png" needed to find the file in the record's folder.
    m.recordingName = info.completeBaseName();
    m.recordingType = QStringLiteral("file");
    m.uploadAction = uploadAction;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.state = state;
    m.singleFile = info.fileName();
    m.uploadType = uploadType;
    return m;
}

// Moves a failed capture into a new record and returns its id, or nothing if the file does not
// qualify or the store refuses it. A path adopted before gives its existing id, so it does not get
// a second record.
std::optional<QString> FailedUploadsPresenter::adoptFailedFile(const UploadItemFacts &facts,
                                                               const QString &path)
{
    if (!shouldKeepFailedFile(facts, path) || !keepsByMoving(facts, path))
        return std::nullopt;
    const QString clean = QDir::cleanPath(path);
    if (auto known = m_store->adoptedRecordID(clean))
        return known;
    const QFileInfo info(clean);
    if (!info.exists() || info.isDir())
        return std::nullopt;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto manifest = keptFileManifest(id, clean, PendingRecordingState::failed,
                                           int(facts.uploadType), int(facts.uploadAction));
    if (!m_store->keepFailedFile(clean, info.fileName(), m_store->recordFolder(id), manifest))
        return std::nullopt;
    // Done after the file was taken in: from here on the old path leads to this record, which is
    // how later reports that still name it are matched.
    m_store->adoptSource(clean, id);
    m_store->notifyChange();
    return id;
}

// Moves a capture into the store before its upload starts, so that it already has a record if the
// upload fails, and returns the path to upload from. Whenever the file does not qualify or the
// store refuses it, the path comes back unchanged and the upload proceeds as usual.
QString FailedUploadsPresenter::pathForUpload(const QString &path, int uploadType, int uploadAction)
{
    // Narrower than isCaptureType: types 5, 7 and 8 keep their path here and are moved only after
    // a failure.
    if (uploadType != 4 && uploadType != 6 && uploadType != 9)
        return path;
    if (!isInOwnedRoots(path))
        return path;
    const QString clean = QDir::cleanPath(path);
    const QFileInfo info(clean);
    if (!info.exists() || info.isDir())
        return path;
    QString id;
    // Asking twice for the same source reuses its record instead of creating another.
    if (auto known = m_store->adoptedRecordID(clean)) {
        id = *known;
    } else {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const auto manifest
            = keptFileManifest(id, clean, PendingRecordingState::pending, uploadType, uploadAction);
        if (!m_store->keepFailedFile(clean, info.fileName(), m_store->recordFolder(id), manifest))
            return path;
        // The record is tied to its old path and marked active in one call, before the change
        // notice makes the list read the store.
        m_store->adoptSourceAndMarkActive(clean, id);
        m_store->notifyChange();
    }
    const QString directory = m_store->recordFolder(id);
    const auto record = m_store->loadRecord(directory, id);
    // The file has left its old place: the upload always goes on from inside the store, even
    // when the record could not be read back.
    QString moved = directory + QLatin1Char('/') + info.fileName();
    // The manifest's own entry, resolved inside the folder, is preferred over the path built from
    // the folder and the file name.
    if (record && record->manifest && record->manifest->singleFile) {
        if (const auto resolved = pendingResolvedPath(directory, *record->manifest->singleFile))
            moved = *resolved;
    }
    std::weak_ptr<FailedUploadsPresenter> weak = weak_from_this();
    // An upload that was prepared but never entered the upload list would leave its record active
    // with nothing to end that. After the delay the list is checked, and a record not found in it
    // is deactivated.
    qv::DispatchQueue::main().asyncAfter(10.0, [weak, id] {
        auto self = weak.lock();
        if (self && !self->m_recovery->isInUploadList(id))
            self->m_store->deactivate(id);
    });
    return moved;
}
