/*
 * Carries list items (single files, folder trees, streamed recordings) from acceptance to a
 * completed, failed or cancelled upload. Public calls post to one serial queue, m_queue, and
 * operations deliver results there too, so items, records and the recording session need no lock.
 * An ordinary item passes through folder creation if needed, a duplicate check, multipart info,
 * its parts and a completion per file. A streamed recording's segments go through m_session and
 * the item's pending list into parts, and healStreamingUpload decides when it may complete. A
 * failed item keeps its record for doRetryUpload; cleanUp forgets it.
 */
#include "upload/newer/uploadmanager.h"

#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/operationqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/power/displaysleepinhibitor.h"
#include "upload/notificationmessages.h"
#include "upload/qvuploadlegacyapi.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "upload/uploadinputcheck.h"
#include "upload/uploadlogredaction.h"
#include "web/apiclient.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace Messages = UploadConstants::Messages;

namespace {

const QString kDidFail = QStringLiteral("didfail");
const QString kUploadFailedTitle = QStringLiteral("Upload failed");
const QString kUploadFailedMessage = QStringLiteral("Upload failed, Please try again");
const QString kDeadLinkNotice = QStringLiteral("The copied link will not work");

// The body of a failure's notice: what its title ("Upload failed") does not say already, the
// file and what to do; then that a copied link leads nowhere, when one was given.
QString failureBody(const QString &message, const QString &name, bool linkGiven)
{
    // The generic failure is recognised by comparing its text, so a caller gets the wording with
    // the file's name only by passing kUploadFailedMessage itself. Any other message goes into the
    // notice unchanged.
    const QString body = message == kUploadFailedMessage
        ? QStringLiteral("Please try again to upload '%1'").arg(DisplayText::shortened(name, 40))
        : message;
    return linkGiven ? body + QStringLiteral(". ") + kDeadLinkNotice : body;
}
const QString kUploadCancelledTitle = QStringLiteral("Upload cancelled");
const QString kUploadCancelledMessage = QStringLiteral("Upload has been cancelled");
// The uploadType() value that isStreamed() tests. Most choices between the segment road and the
// ordinary parts road depend on it.
constexpr qint64 kStreamedRecording = 56;

void logUploading(const QString &line)
{
    Logger::log(line, LogType::Uploading);
}

void logVerbose(const QString &line)
{
    Logger::log(line, LogType::Verbose);
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

void send(const QString &name, const QVariant &data = {})
{
    QVMessageManager::sharedManager().send(name, data);
}

// A null item counts as not streamed, so callers may test before they check the pointer.
bool isStreamed(const ListItemPtr &item)
{
    return item && item->uploadType() == kStreamedRecording;
}

// Some call of the file's upload failed and waits to be made again.
bool isBeingRetried(const UploadFilePtr &file)
{
    // The handlers here leave a part's count as it is when the part succeeds. A part that failed
    // twice and then went up still has a count of 2, and its completed status is what keeps it
    // from looking like a retry.
    return file->retryCount > 0
        || std::any_of(file->fileParts.begin(), file->fileParts.end(), [](const auto &part) {
               return part->retryCount > 0 && part->uploadStatus() != UploadFileStatus::completed;
           });
}

// The numbers are sorted so that addChunk can compare the lists from before and after an append: a
// difference then means a part was added, not that the order changed.
std::vector<int> partNumbers(const UploadFilePtr &file)
{
    std::vector<int> out;
    for (const auto &p : file->fileParts)
        out.push_back(p->partNumber);
    std::sort(out.begin(), out.end());
    return out;
}

// Being a set, the result holds a repeated index once and in ascending order, which suits both the
// lookups and the log lines.
std::set<int> indexesOf(const std::vector<ChunkData> &chunks)
{
    std::set<int> out;
    for (const auto &c : chunks)
        out.insert(c.index);
    return out;
}

// Tells whether a path lies strictly below a root. Both sides are made canonical first, so links
// and ".." cannot make an outside path look like an inside one.
bool isInside(const QString &path, const QString &root)
{
    // An empty path given to QDir means the current directory, so an empty root would otherwise
    // turn the working directory into an allowed one.
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString canonicalRoot = QDir(root).canonicalPath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    // Qt gives an empty canonical path for something that does not exist; such a path counts as
    // outside.
    if (canonicalRoot.isEmpty() || canonicalPath.isEmpty())
        return false;
    // The root itself is refused, and the added slash keeps siblings out: with root "/tmp/app",
    // "/tmp/app/x" is inside but "/tmp/app2/x" is not.
    return canonicalPath != canonicalRoot
        && canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

// Guards the two pointers below, which are set and read from outside the manager's queue.
std::mutex g_sharedMutex;
std::shared_ptr<UploadManager> g_sharedOverride;
std::shared_ptr<PendingRecordingSeam> g_store;

// Passes app state changes on to the manager. It holds the manager weakly, so being registered as
// an observer does not keep the manager alive, and a change that comes after its end is ignored.
class StateObserver : public AppStateObserver
{
public:
    explicit StateObserver(std::weak_ptr<UploadManager> manager)
        : m_manager(std::move(manager))
    { }
    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override
    {
        if (auto m = m_manager.lock())
            m->stateDidChange(newState, wasAdded);
    }

private:
    std::weak_ptr<UploadManager> m_manager;
};

} // namespace

// All that the manager knows of one item's upload. It is made by doAddUpload and kept in m_records
// under the item's raw pointer. It outlives a failure, so that a retry can go on from the parts
// already sent, and it goes when cleanUp or a retry from the start erases it.
struct UploadManager::ItemRecord
{
    // Each queue is null until its stage is set up: createFolder by createFolderQueue, the others
    // by createQueues. The schedule methods test the queue they need and return without a word
    // when it is null.
    std::shared_ptr<qv::OperationQueue> createFolder, multipartInfo, createDirect, completeUpload,
        signAndUpload, completeFile, streamingInfo, streamingPart, completeStreamingFile;
    // Filled by getInformationForFiles when the upload begins. For a streamed recording the code
    // works with the first entry.
    std::vector<UploadFilePtr> files;
    // The service's answers to the duplicate check that carry both a code and a name, kept so that
    // a later "replace" can look up the code.
    QVariantList duplicateFiles;
    // Unset until somebody has chosen what to do with duplicates; isReplaced() reads it.
    std::optional<QString> duplicateAction;
    // Retries made so far for each folder. Folders have no counter of their own in this code,
    // unlike files and parts.
    std::map<const UploadItem *, int> folderRetries;
    // Segments with an operation queued or running. A segment's status cannot tell: one
    // uploaded whose report is on its way and one whose report must be sent again both
    // read "awaiting completion", so a retry coming due could send it a second time.
    std::set<const UploadFilePart *> streamingPartsUnderWay;
    // Set once by beginUpload. It makes a second answer to the duplicate question, or a second
    // addUpload, do nothing.
    bool begun = false;
    // Set when the last file is done, so that a late progress report or heal leaves the finished
    // item alone.
    bool completed = false;
    // True while the duplicate check is at the service. At that moment an item may have no queue
    // yet, so without this flag a repeated addUpload would send the check again.
    bool awaitingDuplicates = false;
    bool linkAnnounced = false; // the item's link went out before its files were up

    // Lists the queues that exist at the time of the call, so suspending or cancelling an item
    // works at whatever stage it has reached.
    std::vector<std::shared_ptr<qv::OperationQueue>> queues() const
    {
        std::vector<std::shared_ptr<qv::OperationQueue>> out;
        for (const auto &q :
             {createFolder, multipartInfo, createDirect, completeUpload, signAndUpload,
              completeFile, completeStreamingFile, streamingInfo, streamingPart})
            if (q)
                out.push_back(q);
        return out;
    }
};

// ---- Life cycle ------------------------------------------------------------------------------

UploadManager::UploadManager()
    : m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.uploader")))
{
    setListenTo({Messages::replaceDuplicateAction});
}

UploadManager::~UploadManager()
{
    // Operations may still be queued or running when the last owner lets go. They hold the manager
    // as a weak delegate, so they are told to stop here and their late answers find nobody.
    for (auto &[item, record] : m_records)
        for (const auto &q : record->queues())
            q->cancelAllOperations();
    if (m_assertionID != 0)
        qv::DisplaySleepInhibitor::shared().release(m_assertionID);
}

std::shared_ptr<UploadManager> UploadManager::create()
{
    std::shared_ptr<UploadManager> manager(new UploadManager());
    // Registration is a second step because weak_from_this() is still empty inside the
    // constructor; the observer needs a shared_ptr that already owns the manager.
    manager->registerWithAppState();
    return manager;
}

std::shared_ptr<UploadManager> UploadManager::shared()
{
    {
        // The override is looked at on each call, so a test can put its own manager in place even
        // after the real one was made. The lock ends with this block, before the real manager is
        // created.
        std::lock_guard lock(g_sharedMutex);
        if (g_sharedOverride)
            return g_sharedOverride;
    }
    // Lives until the process ends: torn down among the exit handlers it would give back its
    // display-sleep reference to an inhibitor that may already be gone.
    static const auto *instance = new std::shared_ptr<UploadManager>(create());
    return *instance;
}

void UploadManager::setSharedForTesting(std::shared_ptr<UploadManager> manager)
{
    std::lock_guard lock(g_sharedMutex);
    // A null pointer takes the override away again, and shared() goes back to the process-wide
    // instance.
    g_sharedOverride = std::move(manager);
}

void UploadManager::setPendingRecordingStore(std::shared_ptr<PendingRecordingSeam> store)
{
    std::lock_guard lock(g_sharedMutex);
    g_store = std::move(store);
}

std::shared_ptr<PendingRecordingSeam> UploadManager::pendingRecordingStore()
{
    std::lock_guard lock(g_sharedMutex);
    // The caller gets its own reference, so the store stays alive for as long as it is used even
    // if another one is set in the meantime.
    return g_store;
}

void UploadManager::registerWithAppState()
{
    auto &state = AppStateManager::shared();
    // The observer is added before the current state is read. A connection that comes between the
    // two steps is then reported twice, which does no harm; the other way round it could be
    // missed.
    state.addObserver(std::make_shared<StateObserver>(weak_from_this()));
    if (state.currentState().hasComponentOfClass<ConnectedState>())
        setIsConnected(true);
}

void UploadManager::waitForIdle() const
{
    // Returns when the blocks queued ahead of this empty one have run. It does not wait for
    // operations working on the items' queues or for retries whose delay has not passed.
    m_queue->sync([] {});
}

void UploadManager::after(double seconds, std::function<void()> block)
{
    // Only a weak reference waits out the delay, so a pending retry does not prolong the manager's
    // life. Once the manager is gone the block is dropped unrun.
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->asyncAfter(seconds, [weak, block = std::move(block)] {
        if (weak.lock())
            block();
    });
}

// The pointer is valid until the record is erased, which cleanUp does. After a call that can end
// the item, look the record up again rather than use the old pointer.
UploadManager::ItemRecord *UploadManager::recordOf(const ListItem *item)
{
    auto it = m_records.find(item);
    return it == m_records.end() ? nullptr : it->second.get();
}

bool UploadManager::isListed(const ListItem *item) const
{
    return std::any_of(m_listItems.begin(), m_listItems.end(),
                       [item](const ListItemPtr &p) { return p.get() == item; });
}

// The gate through which operation results pass: null means the file's item has been cancelled,
// finished or cleaned up since, and the handler should drop the answer.
ListItemPtr UploadManager::itemOfFile(const UploadFilePtr &file) const
{
    if (!file || !file->listItem || !isListed(file->listItem.get()))
        return nullptr;
    return file->listItem;
}

// ---- Public entry points ---------------------------------------------------------------------

void UploadManager::addUpload(const ListItemPtr &item)
{
    if (!item)
        return;
    // The block owns the item but holds the manager weakly: the item cannot vanish before its
    // turn, while a manager that has gone makes the block do nothing. The other public calls
    // follow the same pattern.
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item] {
        if (auto self = weak.lock())
            self->doAddUpload(item);
    });
}

void UploadManager::cancelUpload(const ListItemPtr &item)
{
    if (!item)
        return;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item] {
        if (auto self = weak.lock())
            self->doCancelUpload(item);
    });
}

void UploadManager::pauseUpload(const ListItemPtr &item)
{
    if (!item)
        return;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item] {
        if (auto self = weak.lock())
            self->doPauseUpload(item);
    });
}

void UploadManager::retryUpload(const ListItemPtr &item)
{
    if (!item)
        return;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item] {
        if (auto self = weak.lock())
            self->doRetryUpload(item);
    });
}

// Answers from the live record, so it is true only between the choice to replace and the end of
// the upload. Once cleanUp has erased the record the answer is false.
bool UploadManager::isReplaced(const ListItemPtr &item) const
{
    bool out = false;
    m_queue->sync([&] {
        if (!item || !isListed(item.get()))
            return;
        auto it = m_records.find(item.get());
        out = it != m_records.end() && it->second->duplicateAction
            && *it->second->duplicateAction == UploadConstants::DuplicateActions::replace;
    });
    return out;
}

// Suspends the queues of the listed items and leaves part statuses and queued operations as they
// are. pauseUpload differs: it empties queues and puts parts back to waiting.
void UploadManager::pauseUploading()
{
    m_queue->async([this, weak = weak_from_this()] {
        if (!weak.lock())
            return;
        for (const auto &item : m_listItems)
            setQueuesSuspended(true, item.get());
    });
}

// Lifts the suspension on the same queues. Nothing is scheduled anew, because the operations were
// kept.
void UploadManager::resumeUploading()
{
    m_queue->async([this, weak = weak_from_this()] {
        if (!weak.lock())
            return;
        for (const auto &item : m_listItems)
            setQueuesSuspended(false, item.get());
    });
}

void UploadManager::setIsConnected(bool connected)
{
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, connected] {
        if (auto self = weak.lock())
            self->doSetIsConnected(connected);
    });
}

bool UploadManager::isConnected() const
{
    bool out = false;
    m_queue->sync([&] { out = m_isConnected; });
    return out;
}

std::vector<ListItemPtr> UploadManager::listItems() const
{
    std::vector<ListItemPtr> out;
    m_queue->sync([&] { out = m_listItems; });
    return out;
}

// Works on the copy that listItems() returns, so the manager's queue is held only while the list
// is copied and not during the loop.
bool UploadManager::isStreamingRecordingInProgress() const
{
    for (const auto &item : listItems())
        if (isStreamed(item) && item->isRecording())
            return true;
    return false;
}

// The vector is a copy but the entries are shared: the caller sees the very files the uploader
// goes on changing. An item without a record gives an empty list.
std::vector<UploadFilePtr> UploadManager::filesOf(const ListItemPtr &item) const
{
    std::vector<UploadFilePtr> out;
    m_queue->sync([&] {
        auto it = m_records.find(item.get());
        if (it != m_records.end())
            out = it->second->files;
    });
    return out;
}

bool UploadManager::holdsPowerAssertion() const
{
    bool out = false;
    // An id of 0 stands for "no inhibition held"; acquire and release keep to that.
    m_queue->sync([&] { out = m_assertionID != 0; });
    return out;
}

// Counts items accepted while offline that wait for the network, not items whose upload has begun.
int UploadManager::pendingItemCount() const
{
    int out = 0;
    m_queue->sync([&] { out = int(m_pendingItems.size()); });
    return out;
}

int UploadManager::operationsUnderWay() const
{
    int out = 0;
    m_queue->sync([&] {
        for (const auto &entry : m_records) {
            if (!entry.second)
                continue;
            // Operations that are queued but not yet executing are left out, so a suspended item
            // can count as 0 although it has work to do.
            for (const auto &queue : entry.second->queues())
                for (const auto &operation : queue->operations())
                    out += operation->isExecuting() ? 1 : 0;
        }
    });
    return out;
}

void UploadManager::beginStreamingRecordingSession()
{
    m_queue->async([this, weak = weak_from_this()] {
        if (!weak.lock())
            return;
        logUploading(QStringLiteral("[StreamUpload] beginStreamingRecordingSession"));
        // Session state belongs to one take at a time, so this must come before the new take's
        // attach and first segment. The serial queue keeps that order if the calls are made in it.
        m_session.reset();
    });
}

void UploadManager::attachStreamingListItem(const ListItemPtr &item)
{
    if (!item)
        return;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item] {
        if (auto self = weak.lock())
            self->doAttach(item);
    });
}

void UploadManager::ingestStreamingChunk(const ChunkData &chunk)
{
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, chunk] {
        if (auto self = weak.lock())
            self->doIngest(chunk);
    });
}

void UploadManager::markStreamingRecordingStopped()
{
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak] {
        if (auto self = weak.lock())
            self->doMarkStopped();
    });
}

void UploadManager::receiveMessage(const QVMessagePtr &message)
{
    // The name is checked first because the type of the payload depends on it.
    if (!message || message->name() != Messages::replaceDuplicateAction)
        return;
    const QVariantMap data = message->data().toMap();
    const QVariant itemValue = data.value(QStringLiteral("item"));
    // Only the newer road's records: an older-road answer belongs to the older manager.
    if (itemValue.typeId() != qMetaTypeId<ListItemPtr>())
        return;
    const ListItemPtr item = itemValue.value<ListItemPtr>();
    const QString action = data.value(QStringLiteral("action")).toString();
    // The answer is posted rather than handled in place, so the records are touched on m_queue
    // alone. When handleDuplicateResponse itself sends this message, the posted block runs after
    // the direct call there and finds the item begun.
    std::weak_ptr<UploadManager> weak = weak_from_this();
    m_queue->async([weak, item, action] {
        if (auto self = weak.lock())
            self->handleDuplicateAction(item, action);
    });
}

void UploadManager::stateDidChange(const std::shared_ptr<const AppStateComponent> &component,
                                   bool wasAdded)
{
    if (!component || !dynamic_cast<const ConnectedState *>(component.get()))
        return;
    // wasAdded says which way the change went: a ConnectedState that was added means online, one
    // that was removed means offline.
    setIsConnected(wasAdded);
}

// ---- Accepting an item -----------------------------------------------------------------------

void UploadManager::doAddUpload(const ListItemPtr &item)
{
    // The caller sets the state to uploading before handing the item over, as doRetryUpload does.
    // An item in another state is turned away and not listed.
    if (item->state() != int(UploadItemNewState::uploading)) {
        logUploading(QStringLiteral("Upload not accepted (state %1): ").arg(item->state())
                     + item->name());
        return;
    }
    // The item is listed even when offline, so that it shows in listItems() and can be cancelled
    // while it waits. doSetIsConnected brings it through here a second time, hence the test.
    if (!isListed(item.get()))
        m_listItems.push_back(item);
    if (!m_isConnected) {
        // Every item accepted while offline is kept and restarted when the network is back.
        if (std::none_of(m_pendingItems.begin(), m_pendingItems.end(),
                         [&](const ListItemPtr &p) { return p == item; }))
            m_pendingItems.push_back(item);
        return;
    }
    auto &record = m_records[item.get()];
    if (!record)
        record = std::make_unique<ItemRecord>();
    // Each of the three marks a stage already entered: the upload proper, folder creation, or the
    // duplicate check. Without this test a second call would run the item twice in parallel.
    if (record->begun || record->createFolder || record->awaitingDuplicates)
        return; // already on its way
    acquirePowerAssertion(item.get());

    const UploadItemPtr tree = item->uploadItem();
    // Folders are created before any file is sent, because a file's bucketID is its parent
    // folder's id and a subfolder needs its parent's id as well.
    if (tree && tree->isDir) {
        createFolderQueue(item);
        std::vector<UploadItemPtr> tops;
        // A virtual root only groups several chosen paths and is not created at the service, so
        // creation starts with the folders right below it. A real folder is itself the top.
        if (tree->isVirtualRoot()) {
            for (const auto &child : tree->children)
                if (child->isDir)
                    tops.push_back(child);
        } else {
            tops.push_back(tree);
        }
        // A virtual root that holds loose files only has no folder to wait for, so it goes
        // straight on to the duplicate check.
        if (tops.empty())
            checkDuplicates(item);
        for (const auto &folder : tops)
            scheduleCreateFolderOperation(item, folder);
    } else if (item->isItemForReplaceUpload()) {
        // The choice to replace has been made already, so there is no duplicate check to ask.
        // Storing it here lets isReplaced() and the files see it.
        record->duplicateAction = UploadConstants::DuplicateActions::replace;
        beginUpload(item);
    } else if (isStreamed(item)) {
        beginUpload(item);
    } else {
        checkDuplicates(item);
    }
    // While a streamed take is still being recorded, its upload is not shown in the app state;
    // updateProgress keeps to the same rule.
    if (!(isStreamed(item) && item->isRecording()))
        AppStateManager::shared().updateComponent(
            std::make_shared<UploadingState>(0.0, UploadStatus::InProgress), true);
}

void UploadManager::checkDuplicates(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    const UploadItemPtr tree = item->uploadItem();
    const auto files = tree ? UploadItem::getAllFilesIn(tree) : std::vector<UploadItemPtr>();
    // An item whose tree has no files ends here as failed, since no later answer would ever come
    // to finish it.
    if (!record || files.empty()) {
        logUploading(QStringLiteral("Nothing to upload for: ") + item->name());
        giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
        return;
    }
    QJsonArray names;
    // The service is asked about bare names: "/home/a/shot.png" is sent as "shot.png".
    for (const auto &f : files)
        names.append(QFileInfo(f->path).fileName());
    const QString json = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));
    // Left unset when the first file has no parent folder with an id, as with a file chosen on its
    // own.
    std::optional<QString> folder;
    if (auto parent = files.front()->parent.lock(); parent && !parent->itemID().isEmpty())
        folder = parent->itemID();
    // Set before the request goes out and cleared by handleDuplicateResponse, which makes the pair
    // cover the whole wait.
    record->awaitingDuplicates = true;
    std::weak_ptr<UploadManager> weak = weak_from_this();
    QVUploadLegacyAPI::checkDuplicateFiles(
        json, folder, item->uploadRole(),
        [weak, item](bool ok, int status, const QVariantMap &reply) {
            auto self = weak.lock();
            if (!self)
                return;
            // The reply is moved to m_queue before it touches a record. The manager is held weakly
            // again across this second hop.
            self->m_queue->async([weak, item, ok, status, reply] {
                if (auto s = weak.lock())
                    s->handleDuplicateResponse(item, ok, status, reply);
            });
        });
}

void UploadManager::handleDuplicateResponse(const ListItemPtr &item, bool ok, int status,
                                            const QVariantMap &json)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || !isListed(item.get()))
        return; // cancelled meanwhile
    record->awaitingDuplicates = false;
    // Tested before the general failure, so that the user is told about the sign-in and not just
    // asked to try again.
    if (status == 401) {
        // The token was refused: the request layer signs out; trying again would not help.
        logUploading(QStringLiteral("Duplicate check refused the sign-in for: ") + item->name());
        giveUp(item, kUploadFailedTitle,
               NotificationMessages::signInNoLongerValidMessage(
                   DisplayText::shortened(item->fullName(), 40)),
               true);
        return;
    }
    logVerbose(QStringLiteral("Duplicate response: ") + QString::number(json.size()));
    // Anything but a list under "items" counts as a failed check. An empty list is a good answer
    // and means there are no duplicates.
    const QVariant items = json.value(QStringLiteral("items"));
    if (!ok || items.typeId() != QMetaType::QVariantList) {
        // The item would otherwise wait for ever and hold the upload list.
        logUploading(QStringLiteral("Duplicate check failed for: ") + item->name());
        giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
        return;
    }
    // The user's standing choice decides what happens below when duplicates are found: ask,
    // replace, or keep both.
    const QString setting
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("duplicatefileaction"));
    QStringList duplicateNames;
    for (const QVariant &entry : items.toList()) {
        const QVariantMap map = entry.toMap();
        const QVariant code = map.value(QStringLiteral("code"));
        const QVariant name = map.value(QStringLiteral("name"));
        // An entry without a text code and a text name cannot be matched or replaced, so it is
        // passed over and does not count as a duplicate.
        if (code.typeId() != QMetaType::QString || name.typeId() != QMetaType::QString)
            continue;
        duplicateNames.append(name.toString());
        record->duplicateFiles.append(map);
        // With a standing "replace" the item takes the code now. handleDuplicateAction later fills
        // in only an empty code, so this one stays.
        if (setting == UploadConstants::DuplicateActions::replace) {
            item->setCode(code.toString());
            item->setIsItemForReplaceUpload(true);
        }
    }
    if (duplicateNames.isEmpty()) {
        beginUpload(item);
        return;
    }
    if (setting == UploadConstants::DuplicateActions::alwaysAsk) {
        // The item now waits, listed and with its record, until receiveMessage brings the answer.
        // No timer ends the wait.
        send(Messages::showReplaceDuplicateDialog,
             QVariantMap{{QStringLiteral("item"), QVariant::fromValue(item)},
                         {QStringLiteral("duplicatefiles"), duplicateNames}});
    } else if (setting == UploadConstants::DuplicateActions::duplicate
               || setting == UploadConstants::DuplicateActions::replace) {
        send(Messages::replaceDuplicateAction,
             QVariantMap{{QStringLiteral("item"), QVariant::fromValue(item)},
                         {QStringLiteral("action"), setting}});
        // The standing choice is applied here as well; a later answer finds the item begun.
        handleDuplicateAction(item, setting);
    } else {
        logUploading(QStringLiteral("Unknown duplicate file action \"") + setting
                     + QStringLiteral("\" for: ") + item->name());
        giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
    }
}

void UploadManager::handleDuplicateAction(const ListItemPtr &item, const QString &action)
{
    ItemRecord *record = recordOf(item.get());
    // Only the first answer counts: once the item has begun, a second one changes nothing.
    if (!record || !isListed(item.get()) || record->begun)
        return;
    if (action == QLatin1String("Cancel")) {
        logVerbose(QStringLiteral("UPLOADER CANCEL"));
        record->duplicateAction = UploadConstants::DuplicateActions::cancel;
        // Cancelling erases the record through cleanUp, so the record pointer must not be used
        // after this call.
        doCancelUpload(item);
        return;
    }
    // An unknown action is ignored and the item goes on waiting for a proper answer.
    if (action != UploadConstants::DuplicateActions::replace
        && action != UploadConstants::DuplicateActions::duplicate)
        return;
    record->duplicateAction = action;
    // The code and the flag must be in place before beginUpload, because getInformationForFiles
    // copies the code into each file's fileID.
    if (action == UploadConstants::DuplicateActions::replace) {
        // As with the standing "Replace" choice: the item takes the code of the one it replaces.
        if (item->code().isEmpty() && !record->duplicateFiles.isEmpty())
            item->setCode(
                record->duplicateFiles.first().toMap().value(QStringLiteral("code")).toString());
        item->setIsItemForReplaceUpload(true);
    }
    beginUpload(item);
}

// ---- Beginning and scheduling ----------------------------------------------------------------

void UploadManager::createFolderQueue(const ListItemPtr &item)
{
    // Kept apart from createQueues because folders come before the duplicate check. It needs no
    // test for being offline: doAddUpload gets this far only when connected.
    ItemRecord *record = recordOf(item.get());
    if (record && !record->createFolder)
        record->createFolder = qv::OperationQueue::create(
            QStringLiteral("Create Folder"), UploadConstants::QueueLimits::createFolder);
}

void UploadManager::createQueues(const ListItemPtr &item)
{
    // Replaces whatever queues the record held, so it must run once per record; the begun flag in
    // beginUpload sees to that.
    ItemRecord *record = recordOf(item.get());
    if (!record)
        return;
    auto make = [](const char *name, int width) {
        return qv::OperationQueue::create(QString::fromLatin1(name), width);
    };
    namespace Q = UploadConstants::QueueLimits;
    record->multipartInfo = make("Get Multipart Info", Q::multipartInfo);
    record->streamingInfo = make("Get Streaming Info", Q::streamingInfo);
    record->createDirect = make("Create Direct Upload", Q::createDirectUpload);
    record->completeUpload = make("Complete Upload", Q::completeDirectUpload);
    record->signAndUpload = make("Sign and Upload Part", Q::signAndUploadPart);
    record->streamingPart = make("Streaming Sign and Upload Part", Q::streamingUploadPart);
    record->completeFile = make("Complete File", Q::completeFile);
    record->completeStreamingFile = make("Complete Streaming File", Q::completeStreamingFile);
    // The network may have gone during the duplicate check. doSetIsConnected could suspend only
    // the queues that existed then, so new ones made while offline have to start suspended.
    if (!m_isConnected)
        setQueuesSuspended(true, item.get());
}

void UploadManager::scheduleCreateFolderOperation(const ListItemPtr &item,
                                                  const UploadItemPtr &folder)
{
    // The queue is dropped when all folders have their ids, so a retry that comes due after that
    // ends here.
    ItemRecord *record = recordOf(item.get());
    if (!record || !record->createFolder)
        return;
    auto op = std::make_shared<CreateFolderOperation>(
        folder, item->uploadRole().value_or(QStringLiteral("user_uploads")));
    op->delegate = weak_from_this();
    // Results are delivered on the manager's own queue. That is what lets the handlers further
    // down change records without a lock, so each operation must be given it before it is queued.
    op->setDeliveryQueue(m_queue);
    record->createFolder->addOperation(op);
    logUploading(QStringLiteral("Scheduling create folder operation for: ") + folder->path);
}

void UploadManager::beginUpload(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || record->begun)
        return;
    // Set before anything else, so that an answer or a second call arriving later is stopped by
    // the test above.
    record->begun = true;
    logUploading(QStringLiteral("Begin Upload setting queues"));
    item->setCurrentFileBeingUploaded(1);
    item->setProgress(0);
    // The order matters: queues first, then files, then scheduling. A schedule method that finds
    // no queue returns silently, and the item would wait for ever.
    createQueues(item);
    getInformationForFiles(item);
    if (record->files.empty()) {
        logUploading(QStringLiteral("No files to upload for: ") + item->name());
        // The last argument keeps the notice for ordinary items; giveUp reports a streamed
        // recording by a message of its own.
        giveUp(item, kUploadFailedTitle, kUploadFailedMessage, !isStreamed(item));
        return;
    }
    sendSocketUpdate(item);
    for (const auto &file : record->files) {
        if (isStreamed(item)) {
            // Segments that came before the file existed were parked on the item. They are taken
            // off it and made into parts here, but sent only when the streaming info answer brings
            // the upload id.
            const auto pending = item->takePendingChunks();
            logUploading(QStringLiteral("[StreamUpload] beginUpload flush pending=")
                         + indexListText(indexesOf(pending))
                         + QStringLiteral(" into fileParts file=") + file->name);
            for (const auto &chunk : pending)
                file->appendStreamingParts(chunk);
            logUploading(QStringLiteral("[StreamUpload] beginUpload after pending flush parts=")
                         + indexListText(partNumbers(file)));
            scheduleStreamingInfoOperation(item, file);
            continue;
        }
        // Every file goes up in parts; a small one is a one-part multipart upload.
        const qint64 partSize = std::max<qint64>(
            file->size() / UploadConstants::QueueLimits::maxPartCount,
            qint64(std::min<quint64>(QVUploadManager::uploadPartSize(), quint64(1) << 62)));
        // The part size is the configured one unless the file would need too many parts. If the
        // limit were 1000 parts and the setting 5 MB, a 10,000 MB file would get 10 MB parts
        // rather than 2000 small ones. Capping the unsigned setting at 2 to the power 62 keeps it
        // positive as a signed number.
        file->createFilePartsWithPartSize(partSize);
        if (file->fileParts.empty()) {
            // An empty file: one part of no bytes.
            auto part = UploadFilePart::create(file->path, 0, 0, 0);
            // Result handlers find the file through the part, so a part made by hand needs this
            // link; without it the answer would be dropped.
            part->file = file;
            part->setUploadStatus(UploadFileStatus::waiting);
            file->fileParts.push_back(part);
        }
        scheduleMultipartInfoOperation(item, file);
    }
}

void UploadManager::getInformationForFiles(const ListItemPtr &item)
{
    // Expects the record to exist; beginUpload has checked that.
    ItemRecord *record = recordOf(item.get());
    record->files.clear();
    const UploadItemPtr tree = item->uploadItem();
    if (!tree)
        return;
    const auto entries = UploadItem::getAllFilesIn(tree);
    item->setFilesCount(int(entries.size()));
    for (const auto &entry : entries) {
        auto file = UploadFile::create();
        // A file in a real folder goes to that folder's id, which folder creation has supplied by
        // now. Under a virtual root, or alone, the place stays unset and sendSocketUpdate may fill
        // it in later.
        if (auto parent = entry->parent.lock(); parent && !parent->isVirtualRoot())
            file->bucketID = parent->itemID();
        else
            file->bucketID.reset();
        file->listItem = item;
        // Starting with the code of the item to be replaced makes the upload go into that item. It
        // also lets socketData report the file from the start, since that needs a code.
        if (item->isItemForReplaceUpload())
            file->fileID = item->code();
        // A one-file upload that failed earlier may have created an item at the service already.
        // Its code is carried over only when there is one file, because one code cannot stand for
        // several.
        if (const auto kept = m_createdCodes.find(item);
            kept != m_createdCodes.end() && entries.size() == 1)
            file->createdCode = kept->second;
        file->path = entry->path;
        // folderPath is the folder above the one the file is in: "/tmp/take/video/0.mp4" gives
        // "/tmp/take". For a streamed recording this is the working folder that is removed at the
        // end.
        QDir folder = QFileInfo(entry->path).dir();
        folder.cdUp();
        file->folderPath = folder.path();
        const QFileInfo info(entry->path);
        file->name = info.fileName();
        file->fileExtension = QVUploadItem::pathExtension(file->name);
        file->type = QVUploadManager::mimeTypeForPath(entry->path);
        // A streamed recording starts at 0 because its size is not known until its segments have
        // been added.
        file->setSize(isStreamed(item) ? 0 : (info.exists() ? info.size() : 0));
        file->setUploadStatus(UploadFileStatus::waiting);
        // A fresh id for each attempt, sent to peers as "id" in the socket records.
        file->realtimeID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        for (const QVariant &entryValue : record->duplicateFiles) {
            const QVariantMap dup = entryValue.toMap();
            if (dup.value(QStringLiteral("name")).toString() == file->name) {
                file->duplicateFileExists = true;
                file->duplicateFileCode = dup.value(QStringLiteral("code")).toString();
            } else {
                file->duplicateFileExists = false;
            }
        }
        file->duplicateFileAction = record->duplicateAction;
        record->files.push_back(file);
    }
}

void UploadManager::scheduleMultipartInfoOperation(const ListItemPtr &item,
                                                   const UploadFilePtr &file)
{
    ItemRecord *record = recordOf(item.get());
    // Only a waiting file is asked for. This stops a second request for a file already under way,
    // and it means that a file must be put back to waiting before its retry can work.
    if (!record || !record->multipartInfo || file->uploadStatus() != UploadFileStatus::waiting)
        return;
    auto op = std::make_shared<MultipartInfoOperation>(file, item);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    record->multipartInfo->addOperation(op);
    logUploading(QStringLiteral("Getting multipart info for: ") + file->name);
}

void UploadManager::scheduleStreamingInfoOperation(const ListItemPtr &item,
                                                   const UploadFilePtr &file)
{
    ItemRecord *record = recordOf(item.get());
    // The same rule as for multipart info: a stream that has been opened is not opened a second
    // time.
    if (!record || !record->streamingInfo || file->uploadStatus() != UploadFileStatus::waiting)
        return;
    auto op = std::make_shared<StreamingInfoOperation>(file, item);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    record->streamingInfo->addOperation(op);
    logUploading(QStringLiteral("Getting streaming info for: ") + file->name);
}

void UploadManager::scheduleSignAndUploadOperation(const UploadFilePartPtr &part,
                                                   const UploadFilePtr &file)
{
    const ListItemPtr item = itemOfFile(file);
    ItemRecord *record = item ? recordOf(item.get()) : nullptr;
    if (!record || !record->signAndUpload)
        return;
    // The operation gets the upload id and key as they are now, so a part may be scheduled only
    // after the info answer has filled them in.
    auto op = std::make_shared<SignAndUploadPartOperation>(part, file->uploadID, file->uploadKey);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    // Marked before the operation is queued, so that a retry coming due in the meantime sees the
    // part as under way.
    part->setUploadStatus(UploadFileStatus::scheduled);
    record->signAndUpload->addOperation(op);
    logUploading(QStringLiteral("Scheduling sign and upload for part: %1").arg(part->partNumber));
}

void UploadManager::scheduleStreamingPart(const UploadFilePartPtr &part, const UploadFilePtr &file)
{
    // "Awaiting completion" is let through as well as the two unsent states: such a segment's
    // bytes are up, but its report may have to be sent again.
    const UploadFileStatus status = part->uploadStatus();
    if (status != UploadFileStatus::unprocessed && status != UploadFileStatus::waiting
        && status != UploadFileStatus::awaitingCompletion) {
        logUploading(QStringLiteral("Streaming part %1, skip — already ").arg(part->partNumber)
                     + uploadFileStatusName(status));
        return;
    }
    const ListItemPtr item = itemOfFile(file);
    ItemRecord *record = item ? recordOf(item.get()) : nullptr;
    if (!record || !record->streamingPart)
        return;
    // The insertion is both test and mark: it fails when the segment is in the set already.
    // streamingPartOperationDidFinish takes the segment out again.
    if (!record->streamingPartsUnderWay.insert(part.get()).second) {
        logUploading(
            QStringLiteral("Streaming part %1, skip — already under way").arg(part->partNumber));
        return;
    }
    auto op = std::make_shared<StreamingSignAndUploadPartOperation>(part, file->uploadID);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    // A segment whose bytes are up keeps its status, which is the only sign that just the report
    // is owed.
    if (status != UploadFileStatus::awaitingCompletion)
        part->setUploadStatus(UploadFileStatus::scheduled);
    record->streamingPart->addOperation(op);
    logUploading(
        QStringLiteral("Scheduling streaming sign and upload for part: %1").arg(part->partNumber));
}

namespace {
// A part that another pass already sent again, or that is on its way, is not sent a second time
// when its retry comes due.
bool isSettledOrUnderWay(const UploadFilePartPtr &part)
{
    // "Awaiting completion" is not in this list, so for streamed segments rescheduleStreamingPart
    // also has to look at streamingPartsUnderWay.
    const UploadFileStatus s = part->uploadStatus();
    return s == UploadFileStatus::completed || s == UploadFileStatus::uploading
        || s == UploadFileStatus::scheduled;
}
} // namespace

void UploadManager::rescheduleSignAndUploadPart(const UploadFilePartPtr &part,
                                                const UploadFilePtr &file)
{
    if (!itemOfFile(file) || isSettledOrUnderWay(part))
        return;
    part->resetForRetry();
    // The ids can disappear during the delay. Say parts 1 and 2 both wait for a retry: part 1 runs
    // out of tries and failPartUpload clears the ids, so part 2 has no upload to belong to when
    // its turn comes and is cancelled.
    if (!file->uploadID.isEmpty() && !file->uploadKey.isEmpty())
        scheduleSignAndUploadOperation(part, file);
    else
        part->setUploadStatus(UploadFileStatus::cancelled);
}

void UploadManager::rescheduleStreamingPart(const UploadFilePartPtr &part,
                                            const UploadFilePtr &file)
{
    const ListItemPtr item = itemOfFile(file);
    if (!item || isSettledOrUnderWay(part))
        return;
    if (const ItemRecord *record = recordOf(item.get());
        record && record->streamingPartsUnderWay.count(part.get()) != 0)
        return; // another pass sent it again already
    // Resetting a segment whose bytes are up would send them all again, so only the others are
    // reset.
    if (part->uploadStatus() != UploadFileStatus::awaitingCompletion)
        part->resetForRetry();
    if (!file->uploadID.isEmpty())
        scheduleStreamingPart(part, file);
    else
        part->setUploadStatus(UploadFileStatus::cancelled);
}

bool UploadManager::checkAndCompleteFileUpload(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record)
        return false;
    // True is returned only if every file is completed. A file whose parts are all in is moved on
    // to its completion on the way, and that still counts as not done.
    bool allDone = true;
    for (const auto &file : record->files) {
        const UploadFileStatus status = file->uploadStatus();
        if (status == UploadFileStatus::partsComplete) {
            allDone = false;
            if (isStreamed(item)) {
                // For a stream, "all parts in" may only mean that the next segment has not come
                // yet, so the decision is left to the heal.
                healStreamingUpload(item);
            } else {
                // The status changes before the operation is queued, so the next pass through here
                // does not ask for a second completion.
                file->setUploadStatus(UploadFileStatus::awaitingCompletion);
                item->setProgress(100);
                scheduleCompleteFileOperation(item, file);
            }
        } else if (status != UploadFileStatus::completed) {
            allDone = false;
        }
    }
    return allDone;
}

void UploadManager::scheduleCompleteFileOperation(const ListItemPtr &item,
                                                  const UploadFilePtr &file)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || !record->completeFile)
        return;
    // The number shown to the user stops at the file count: with 3 files it goes 1, 2, 3, 3.
    if (item->currentFileBeingUploaded() < item->filesCount())
        item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() + 1);
    auto op = std::make_shared<CompleteFileOperation>(file, item);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    record->completeFile->addOperation(op);
    logUploading(QStringLiteral("Scheduling complete file operation for: ") + file->name);
}

void UploadManager::scheduleCompleteStreamFileOperation(const ListItemPtr &item,
                                                        const UploadFilePtr &file)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || !record->completeStreamingFile)
        return;
    if (item->currentFileBeingUploaded() < item->filesCount())
        item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() + 1);
    auto op = std::make_shared<CompleteStreamFileOperation>(file, item);
    op->delegate = weak_from_this();
    op->setDeliveryQueue(m_queue);
    record->completeStreamingFile->addOperation(op);
    logUploading(QStringLiteral("Scheduling streaming complete file operation for: ") + file->name);
}

void UploadManager::setQueuesSuspended(bool suspended, const ListItem *item)
{
    // An item without a record has no queues, so the call does nothing. Items waiting offline are
    // in that position.
    auto it = m_records.find(item);
    if (it == m_records.end())
        return;
    for (const auto &q : it->second->queues())
        q->setSuspended(suspended);
}

void UploadManager::cancelAllOperations(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record)
        return;
    // Files are marked cancelled before their operations are stopped, so that a result arriving in
    // between is dropped by the isCancelled() tests in the part handlers.
    for (const auto &file : record->files)
        file->setStatus(UploadFileStatus::cancelled);
    for (const auto &q : record->queues())
        q->cancelAllOperations();
    // Cancelled operations may never report back, and a segment left in the set would be skipped
    // by a later schedule.
    record->streamingPartsUnderWay.clear();
    // Peers are told while the record still exists; the statuses set above make each file with a
    // code read "cancelled".
    sendSocketUpdate(item);
}

// ---- Progress, socket, power -----------------------------------------------------------------

void UploadManager::updateProgress(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || record->completed)
        return;
    qint64 total = 0;
    qint64 done = 0;
    for (const auto &file : record->files) {
        total += file->size();
        done += file->uploadedBytes();
    }
    // Nothing to measure yet: the files are empty, or no segment of the recording has been added.
    if (total <= 0)
        return;
    // Progress is counted in bytes over all files, not in files: 30 of 100 bytes in one and 0 of
    // 200 in another make 10 percent.
    const double percent = double(done) / double(total) * 100.0;
    if (!std::isfinite(percent))
        return;
    // The item gets the whole number cut off and the app state a rounded one: 57.6 shows as 57 on
    // the item and 58 in the state.
    const int whole = int(percent);
    if (!(isStreamed(item) && item->isRecording()))
        AppStateManager::shared().updateComponent(
            std::make_shared<UploadingState>(std::round(percent), UploadStatus::InProgress), true);
    // Many reports move the progress by less than one percent. Leaving here keeps them off the
    // socket, while the app state above has already been updated.
    if (whole == item->progress())
        return;
    // The streamed recording's total grows while recording: never report it done early.
    item->setProgress(std::min(whole, isStreamed(item) ? 99 : 100));
    for (const auto &file : record->files)
        if (auto data = socketData(file, item))
            send(Messages::sendSocketNotification,
                 QVariantList{QStringLiteral("items_updated"), QVariantList{*data}});
}

std::optional<QVariantMap> UploadManager::socketData(const UploadFilePtr &file,
                                                     const ListItemPtr &item) const
{
    // Peers know an item by its code, so a file that has none yet has no record to send.
    if (file->fileID.isEmpty())
        return std::nullopt;
    QVariantMap out;
    // An unset and an empty place are treated alike: both fall back to the top level, named after
    // the upload role.
    const QString parent = file->bucketID.value_or(QString());
    out.insert(QStringLiteral("parent"),
               !parent.isEmpty()                                          ? parent
                   : item->uploadRole() == QStringLiteral("team_uploads") ? QStringLiteral("team")
                                                                          : QStringLiteral("root"));
    out.insert(QStringLiteral("name"), file->name);
    out.insert(QStringLiteral("size"), file->size());
    out.insert(QStringLiteral("type"), QStringLiteral("file"));
    if (file->realtimeID)
        out.insert(QStringLiteral("id"), *file->realtimeID);
    out.insert(QStringLiteral("code"), file->fileID);
    // Every record carries a state (a peer drops one without): the in-between statuses are
    // told as the nearest state a peer knows.
    const UploadFileStatus status = file->uploadStatus();
    namespace S = UploadConstants::SocketStates;
    switch (status) {
    case UploadFileStatus::uploading:
    case UploadFileStatus::partsComplete:
    case UploadFileStatus::awaitingCompletion:
        out.insert(QStringLiteral("state"), S::uploading);
        // The size test avoids a division by zero for empty files and for streams without
        // segments. Otherwise 50 of 200 bytes give 25.
        out.insert(QStringLiteral("progress"),
                   file->size() < 1 ? 0 : int(file->uploadedBytes() * 100 / file->size()));
        break;
    case UploadFileStatus::completed:
        out.insert(QStringLiteral("state"), S::created);
        break;
    case UploadFileStatus::cancelled:
        out.insert(QStringLiteral("state"), S::cancelled);
        break;
    default:
        out.insert(QStringLiteral("state"), S::pending);
        break;
    }
    return out;
}

void UploadManager::sendSocketUpdate(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record)
        return;
    QVariantList list;
    for (const auto &file : record->files) {
        // A single file takes its place from the item the first time it is reported, and keeps it.
        // Files in folders got theirs from the parent folder.
        if (item->type() == int(ListItemType::file) && !file->bucketID)
            file->bucketID = item->parent();
        if (auto data = socketData(file, item))
            list.append(*data);
    }
    send(Messages::sendSocketNotification, QVariantList{QStringLiteral("items_updated"), list});
}

void UploadManager::setLocation(const UploadFilePtr &file, const ListItemPtr &item,
                                const std::optional<QString> &parent,
                                const std::optional<QString> &code)
{
    // An absent value leaves the file's own one alone. The service's "0" means the top level,
    // which is spelled "team" or "root" elsewhere in this code, so it is translated here.
    if (parent) {
        if (*parent == QLatin1String("0"))
            file->bucketID = item->uploadRole() == QStringLiteral("team_uploads")
                ? QStringLiteral("team")
                : QStringLiteral("root");
        else
            file->bucketID = *parent;
    }
    if (code)
        file->fileID = *code;
}

void UploadManager::acquirePowerAssertion(const ListItem *item)
{
    // One display-sleep inhibition for the manager, held while any item uploads.
    m_assertionHolders.insert(item);
    // The first holder takes the inhibition and later ones share it. An item that acquires twice
    // is still a single holder, so one release is enough for it.
    if (m_assertionID == 0)
        m_assertionID
            = qv::DisplaySleepInhibitor::shared().acquire(QStringLiteral("Uploading in progress"));
}

void UploadManager::releasePowerAssertion(const ListItem *item)
{
    // Erasing an item that is no longer a holder does nothing, which lets giveUp and a later
    // cleanUp both release.
    m_assertionHolders.erase(item);
    if (m_assertionHolders.empty() && m_assertionID != 0) {
        qv::DisplaySleepInhibitor::shared().release(m_assertionID);
        m_assertionID = 0;
    }
}

void UploadManager::removeWorkingFolder(const QString &folder, const ListItemPtr &item)
{
    // Only the program's own folders are ever removed: its temporary and cache folders. An
    // unexpected path (a user's folder) is left alone.
    QStringList roots{DataHelper::getTempDirectory(), DataHelper::getCacheDirectory()};
    if (const auto store = pendingRecordingStore()) {
        // A folder that belongs to a pending recording's record is the store's business and may
        // still be needed for a later upload, so it is not removed here.
        if (store->recordID(folder)) {
            logUploading(QStringLiteral("[StreamUpload] working folder left to the pending "
                                        "recordings folder=")
                         + folder);
            return;
        }
        // Folders below the store's root that have no record may go the same way as temporary
        // ones.
        roots.append(store->rootFolder());
    }
    // isInside() is strict, so none of the roots can itself be removed, only something below it.
    const bool own = std::any_of(roots.begin(), roots.end(),
                                 [&](const QString &root) { return isInside(folder, root); });
    if (!own) {
        logUploading(QStringLiteral("[StreamUpload] working folder kept (outside the program's "
                                    "folders) folder=")
                     + folder + QStringLiteral(" item=") + item->name());
        return;
    }
    logUploading(QStringLiteral("[StreamUpload] deleting TempCache folder=") + folder
                 + QStringLiteral(" item=") + item->name());
    QDir(folder).removeRecursively();
}

// ---- Ending an item --------------------------------------------------------------------------

void UploadManager::finalizeFileUpload(const ListItemPtr &item, const UploadFilePtr &file,
                                       const UploadResult &response)
{
    // The file is marked first because the check that follows counts completed files, this one
    // included.
    file->setStatus(UploadFileStatus::completed);
    if (!checkAndCompleteFileUpload(item))
        return;
    ItemRecord *record = recordOf(item.get());
    // Racing completions of one item announce it once.
    if (!record || record->completed)
        return;
    record->completed = true;
    item->setState(int(UploadItemNewState::done));
    if (item->type() != int(ListItemType::folder)) {
        // A file item takes over what the service says about it. A folder item is left out: this
        // answer describes just the last of its files.
        const QVariant answer = response.value(QStringLiteral("item"));
        if (answer.typeId() == QMetaType::QVariantMap)
            item->populateFrom(answer.toMap());
        // The segments on disk are of no more use once the service has completed the recording.
        if (item->fileTypeD() == int(FileItemType::streamedRecording))
            removeWorkingFolder(file->folderPath, item);
    }
    // updateProgress stops a stream at 99; the full 100 is given here, after the completion is
    // known.
    item->setProgress(100);
    // Sent before cleanUp, which takes the file tree off the item and drops it from the list.
    send(Messages::uploadCompleted, QVariant::fromValue(item));
    cleanUp(item);
    AppStateManager::shared().updateComponent(
        std::make_shared<UploadingState>(100.0, UploadStatus::Done), true);
}

void UploadManager::retryWithLimit(const ListItemPtr &item, const UploadFilePtr &file,
                                   std::function<void()> block)
{
    // Allows four retries after 2, 4, 8 and 10 seconds: the fourth delay would be 16 but is
    // capped. The fifth failure finds a count of 4 and ends the attempt.
    if (file->retryCount > 3) {
        failUpload(item, file);
        return;
    }
    const int count = ++file->retryCount;
    after(std::min(std::pow(2.0, count), 10.0), std::move(block));
}

void UploadManager::giveUp(const ListItemPtr &item, const QString &title, const QString &message,
                           bool notify)
{
    // Marks the item failed and tells the user, but leaves it listed with its record. That is what
    // makes retryUpload able to continue; cancelUpload is the way to be rid of it.
    item->setDidUploadFail(true);
    item->setState(int(UploadItemNewState::failed));
    // A failed item must not keep the display awake; doRetryUpload acquires again.
    releasePowerAssertion(item.get());
    if (isStreamed(item)) {
        send(Messages::failedUploadItem, QVariant::fromValue(item));
    } else {
        send(Messages::deleteUploadItem, QVariant::fromValue(item));
        // A link handed out before the files were up leads nowhere now: say so.
        const ItemRecord *record = recordOf(item.get());
        // Both must hold: the link was announced early, which happens for a folder created at the
        // service, and the item's action has one of the two bits tested here.
        const bool linkGiven
            = record && record->linkAnnounced && (item->uploadAction() & (1 | 4)) != 0;
        // Even without a general notice the user hears about a dead link, since it may have been
        // pasted somewhere already.
        if (notify)
            send(Messages::showNotification,
                 QVariantMap{{QStringLiteral("title"), title},
                             {QStringLiteral("message"),
                              failureBody(message, item->fullName(), linkGiven)}});
        else if (linkGiven)
            send(Messages::showNotification,
                 QVariantMap{{QStringLiteral("title"), kUploadFailedTitle},
                             {QStringLiteral("message"), kDeadLinkNotice}});
    }
}

void UploadManager::failUpload(const ListItemPtr &item, const UploadFilePtr &file)
{
    // Starting from 0 gives a retry by the user the full number of tries again.
    file->retryCount = 0;
    // Without ids doRetryUpload starts an ordinary file afresh. A stream keeps its id, so a retry
    // sends only the segments still missing.
    if (!isStreamed(item)) {
        file->bucketID = QString();
        file->fileID.clear();
        file->uploadID.clear();
        file->uploadKey.clear();
    }
    // The info operations accept waiting files only, so any other status would leave the retry
    // without effect.
    file->setStatus(UploadFileStatus::waiting);
    giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
    if (!item->isRecording())
        DataHelper::showFailedUploadAlertWithListItem(QVariant::fromValue(item));
}

void UploadManager::failPartUpload(const ListItemPtr &item, const UploadFilePtr &file,
                                   const UploadFilePartPtr &part)
{
    part->retryCount = 0;
    // The same split as in failUpload: an ordinary file loses its multipart upload, a stream stays
    // open and can be continued.
    if (!isStreamed(item)) {
        file->uploadID.clear();
        file->uploadKey.clear();
    }
    file->setStatus(UploadFileStatus::waiting);
    // doRetryUpload looks for waiting or unprocessed parts; in another state this one would be
    // left out.
    part->setUploadStatus(UploadFileStatus::waiting);
    giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
}

bool UploadManager::giveUpIfFileUnreadable(const ListItemPtr &item, const UploadFilePtr &file)
{
    // Asks about the local file itself. No reason given means the failure lay elsewhere and the
    // caller goes on with its usual retries.
    const std::optional<QString> why = UploadInputCheck::refusal(file->path);
    if (!why)
        return false;
    // Trying again cannot help: the item fails now, once, and its other parts stop.
    logUploading(
        QStringLiteral("Not retrying %1: %2").arg(DisplayText::shortened(file->path, 300), *why));
    if (ItemRecord *record = recordOf(item.get()); record && record->signAndUpload)
        record->signAndUpload->cancelAllOperations();
    // The multipart upload is cancelled on the service while its ids are known; a retry starts
    // a new one.
    if (!file->uploadID.isEmpty() && !file->uploadKey.isEmpty()) {
        // The ids are copied into the request before they are cleared below. Nothing waits for the
        // answer; it is only logged, with its contents redacted.
        CompleteUploadParams params;
        params.uploadId = file->uploadID;
        params.uploadKey = file->uploadKey;
        APIClient::cancelUpload(params, [](const JSONValue &value, int status) {
            const QVariant shown = std::holds_alternative<QJsonValue>(value)
                ? std::get<QJsonValue>(value).toVariant()
                : QVariant(std::get<WebError>(value).description());
            logUploading(QStringLiteral("Result: %1 (%2)").arg(redactedForLog(shown)).arg(status));
        });
    }
    // With the ids gone, part retries still waiting for their delay are cancelled when they come
    // due, and doRetryUpload asks for a new upload.
    file->uploadID.clear();
    file->uploadKey.clear();
    file->retryCount = 0;
    for (const auto &part : file->fileParts) {
        part->retryCount = 0;
        if (part->uploadStatus() != UploadFileStatus::completed)
            part->setUploadStatus(UploadFileStatus::waiting);
    }
    file->setStatus(UploadFileStatus::waiting);
    giveUp(item, kUploadFailedTitle,
           QStringLiteral("'%1' cannot be uploaded: %2.")
               .arg(DisplayText::shortened(QFileInfo(file->path).fileName(), 40), *why),
           true);
    return true;
}

void UploadManager::cleanUp(const ListItemPtr &item)
{
    releasePowerAssertion(item.get());
    auto it = m_records.find(item.get());
    // A failed one-file upload keeps the item it created for its retry; any other end forgets it.
    std::erase_if(m_createdCodes, [](const auto &entry) { return entry.first.expired(); });
    // The entry is dropped first and put back below only if it is still wanted, so a finished or
    // cancelled upload leaves none behind.
    m_createdCodes.erase(item);
    // Only a failed, ordinary, one-file upload qualifies. The code comes from the record's file,
    // so this has to happen before the record is erased. doRetryUpload and getInformationForFiles
    // read it back.
    if (it != m_records.end() && item->didUploadFail() && it->second->files.size() == 1
        && !isStreamed(item) && !it->second->files.front()->createdCode.isEmpty())
        m_createdCodes[item] = it->second->files.front()->createdCode;
    if (it != m_records.end()) {
        for (const auto &file : it->second->files)
            file->cleanup();
        // From here on any ItemRecord pointer for this item is dangling.
        m_records.erase(it);
    }
    // doRetryUpload makes the tree again from the item's paths if the item is sent once more.
    item->setUploadItem(nullptr);
    m_listItems.erase(std::remove(m_listItems.begin(), m_listItems.end(), item), m_listItems.end());
    m_pendingItems.erase(std::remove(m_pendingItems.begin(), m_pendingItems.end(), item),
                         m_pendingItems.end());
}

// ---- Control on the queue --------------------------------------------------------------------

void UploadManager::doSetIsConnected(bool connected)
{
    // Set before the items are started below, because doAddUpload reads it and would put them
    // straight back on the pending list.
    m_isConnected = connected;
    logVerbose(QStringLiteral("New Uploader state: ")
               + (connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected")));
    // Going offline holds queued work rather than cancelling it, and coming back lets it run on
    // from there.
    for (const auto &item : m_listItems)
        setQueuesSuspended(!connected, item.get());
    if (connected) {
        // The list is taken out whole before the loop, since doAddUpload can itself add to
        // m_pendingItems.
        const auto pending = std::exchange(m_pendingItems, {});
        for (const auto &item : pending)
            doAddUpload(item);
    }
}

void UploadManager::doPauseUpload(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record)
        return;
    // Unfinished parts go back to waiting, the state from which doRetryUpload schedules them.
    // Completed ones keep their status and are not sent again.
    for (const auto &file : record->files)
        for (const auto &part : file->fileParts)
            if (part->uploadStatus() != UploadFileStatus::completed)
                part->setUploadStatus(UploadFileStatus::waiting);
    // These queues are emptied, not suspended, so a retry can add to them and have the work start
    // at once.
    for (const auto &q :
         {record->completeStreamingFile, record->streamingInfo, record->streamingPart})
        if (q)
            q->cancelAllOperations();
    // Otherwise scheduleStreamingPart would take the cancelled segments for ones still under way
    // and skip them on the retry.
    record->streamingPartsUnderWay.clear();
}

void UploadManager::doCancelUpload(const ListItemPtr &item)
{
    logUploading(QStringLiteral("Cancelling upload: ") + item->name());
    // A second cancel, or one for an item already finished, ends here.
    if (!isListed(item.get()))
        return;
    ItemRecord *record = recordOf(item.get());
    // Copied, because the list is still needed for the files on disk and the record itself goes at
    // the end.
    const std::vector<UploadFilePtr> files = record ? record->files : std::vector<UploadFilePtr>();
    if (isStreamed(item) && record && record->completeStreamingFile
        && !record->completeStreamingFile->operations().empty()) {
        // The completion is on its way: the service may have completed the stream already, and
        // a link to it may be out. It is neither cancelled there nor forgotten here; the
        // completion's answer ends the item as any other (a failure keeps it for a retry).
        logUploading(QStringLiteral("[StreamUpload] not cancelled, its completion is on its way: ")
                     + item->name());
        return;
    }
    // Only a stream that was opened has an id to cancel at the service. The operation is started
    // directly, since the item's own queues are about to be emptied.
    if (isStreamed(item) && !files.empty() && !files.front()->uploadID.isEmpty()) {
        auto op = std::make_shared<CancelStreamFileOperation>(files.front()->uploadID);
        op->start();
    }
    // Suspended first, so that stopping one operation does not let the next one in the queue
    // start.
    setQueuesSuspended(true, item.get());
    cancelAllOperations(item);
    const auto store = pendingRecordingStore();
    for (const auto &file : files) {
        // A recording is known to the store by its working folder, an ordinary upload by the
        // file's own path.
        const QString path = isStreamed(item) ? file->folderPath : file->path;
        if (path.isEmpty())
            continue;
        const std::optional<QString> recordID = store ? store->recordID(path) : std::nullopt;
        if (!recordID) {
            // Only a stream's working folder may go. An ordinary file that belongs to no record is
            // left where it is.
            if (isStreamed(item))
                removeWorkingFolder(file->folderPath, item);
        } else if (!store->consumeExplicitDelete(item->name())) {
            // Cancelling an upload does not by itself destroy a recording: unless an explicit
            // delete was noted under the item's name, the record stays and is only released from
            // active use.
            logUploading(QStringLiteral("[PendingRecording] cancel preserved recording id=")
                         + *recordID + QStringLiteral(" item=") + item->name());
            store->releaseActive(*recordID);
        } else {
            logUploading(QStringLiteral("[PendingRecording] explicit delete id=") + *recordID
                         + QStringLiteral(" item=") + item->name());
            // An explicit delete was noted, as finalizeStoppedTake does for a take without a
            // picture, so the record goes with the upload.
            store->removeRecord(*recordID);
        }
    }
    cleanUp(item);
    AppStateManager::shared().updateComponent(
        std::make_shared<UploadingState>(-1.0, UploadStatus::InProgress), false);
}

void UploadManager::doRetryUpload(const ListItemPtr &item)
{
    ItemRecord *record = recordOf(item.get());
    if (!record || record->files.empty()) {
        // Nothing kept from an earlier attempt: the item starts over.
        logUploading(QStringLiteral("Couldn't find file on retry, starting over: ") + item->name());
        // A record without files may already be marked begun, and doAddUpload would then refuse
        // the item; erasing it lets a new one be made.
        m_records.erase(item.get());
        // The file tree went with the record: it is made again from the item's paths.
        const QStringList paths = item->files().value_or(QStringList());
        if (!item->uploadItem() && !paths.isEmpty())
            item->setUploadItem(paths.size() == 1 ? UploadItem::initWithPath(paths.first())
                                                  : UploadItem::initWithPaths(paths));
        // The service item an earlier attempt created is finished rather than left half made.
        if (const auto kept = m_createdCodes.find(item); kept != m_createdCodes.end()) {
            item->setCode(kept->second);
            item->setIsItemForReplaceUpload(true);
        }
        item->setDidUploadFail(false);
        // Must come before doAddUpload, which turns away an item in any other state.
        item->setState(int(UploadItemNewState::uploading));
        doAddUpload(item);
        return;
    }
    const UploadFilePtr file = record->files.front();
    // With the ids still known the same upload goes on and only unsent parts are scheduled. A
    // stream has no key to look for, so its id is enough.
    if (!file->uploadID.isEmpty() && (isStreamed(item) || !file->uploadKey.isEmpty())) {
        logUploading(QStringLiteral("Starting Scheduling"));
        for (const auto &part : file->fileParts) {
            const UploadFileStatus s = part->uploadStatus();
            if (s != UploadFileStatus::waiting && s != UploadFileStatus::unprocessed)
                continue;
            if (isStreamed(item))
                scheduleStreamingPart(part, file);
            else
                scheduleSignAndUploadOperation(part, file);
        }
    } else {
        // Without ids there is no upload to continue: the file is reset and asks for new upload
        // info, and its parts follow when the answer comes.
        file->resetForRetry();
        if (isStreamed(item))
            scheduleStreamingInfoOperation(item, file);
        else
            scheduleMultipartInfoOperation(item, file);
    }
    // giveUp released the display inhibition when the item failed.
    acquirePowerAssertion(item.get());
    item->setDidUploadFail(false);
    item->setStateV(int(UploadItemNewState::uploading));
    // An upload that failed after its last part may have nothing left to send, so no part result
    // would come to start the completion. This check takes the place of that result.
    if (isStreamed(item))
        healStreamingUpload(item);
    else
        checkAndCompleteFileUpload(item);
}

// ---- Operation results -----------------------------------------------------------------------

void UploadManager::createFolderOperationDidComplete(CreateFolderOperation &, const UploadResult &r)
{
    const UploadItemPtr folder = r.value(QStringLiteral("uploaditem")).value<UploadItemPtr>();
    if (!folder)
        return;
    // The operation knows its folder only, so the item is found by comparing the root of the
    // folder's tree with each listed item's tree.
    const UploadItemPtr root = UploadItem::getRoot(folder);
    ListItemPtr item;
    for (const auto &candidate : m_listItems)
        if (candidate->uploadItem() == root) {
            item = candidate;
            break;
        }
    ItemRecord *record = item ? recordOf(item.get()) : nullptr;
    if (!record)
        return;
    if (resultDidFail(r)) {
        logUploading(QStringLiteral("Create folder failed for: ") + folder->path);
        // The flag must be present and false. A plain network failure does not carry it and goes
        // on to the retries.
        if (r.contains(QStringLiteral("authorized"))
            && !r.value(QStringLiteral("authorized")).toBool()) {
            giveUp(item, kUploadCancelledTitle, kUploadCancelledMessage, true);
            return;
        }
        // The file-level schedule, then give up: never a hot loop against the service.
        int &count = record->folderRetries[folder.get()];
        if (count >= 4) {
            giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
            return;
        }
        ++count;
        std::weak_ptr<UploadManager> weak = weak_from_this();
        after(std::pow(2.0, count), [weak, item, folder] {
            if (auto self = weak.lock())
                self->scheduleCreateFolderOperation(item, folder);
        });
        return;
    }
    logUploading(QStringLiteral("Folder created successfully: ") + folder->path);
    const QVariantMap data = r.value(QStringLiteral("itemdata")).toMap();
    const QString name = data.value(QStringLiteral("name")).toString();
    if (name.isEmpty())
        return;
    // A folder right below a virtual root has a parent object but no parent at the service, so it
    // is reported at the top level.
    const auto parent = folder->parent.lock();
    const bool isTop = !parent || parent->isVirtualRoot();
    send(Messages::sendSocketNotification,
         QVariantList{QStringLiteral("items_updated"),
                      QVariantList{QVariantMap{
                          {QStringLiteral("code"), folder->itemID()},
                          {QStringLiteral("parent"),
                           !isTop ? parent->itemID()
                               : item->uploadRole() == QStringLiteral("team_uploads")
                               ? QStringLiteral("team")
                               : QStringLiteral("root")},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("state"), UploadConstants::SocketStates::created},
                          {QStringLiteral("type"), QStringLiteral("folder")}}}});
    // For a single chosen folder the item now is that folder at the service, and its link can be
    // given out before the files are up. linkAnnounced remembers this for giveUp. A virtual root
    // is never created, so it does not come here.
    if (folder == root) {
        item->populateFrom(data);
        record->linkAnnounced = true;
        send(Messages::listItemReadyForUpload, QVariant::fromValue(item));
    }
    // Subfolders could not be asked for earlier: they need the id this folder has only just
    // received.
    for (const auto &child : folder->children)
        if (child->isDir)
            scheduleCreateFolderOperation(item, child);
    // Sibling folders answer in any order, and only the last one passes. With A holding B and C,
    // A's answer schedules both, B's answer stops here while C has no id, and C's goes on.
    if (!UploadItem::isAllItemIDGenerated(root))
        return;
    // The folder stage is over; the files follow, starting with the duplicate check.
    record->createFolder.reset();
    if (!UploadItem::getAllFilesIn(root).empty()) {
        checkDuplicates(item);
        return;
    }
    // The tree holds folders only, so the item is complete without any file upload.
    record->completed = true;
    item->setState(int(UploadItemNewState::done));
    send(Messages::uploadCompleted, QVariant::fromValue(item));
    cleanUp(item);
}

void UploadManager::multipartInfoOperationDidReceiveResponse(MultipartInfoOperation &,
                                                             const UploadResult &r)
{
    const UploadFilePtr file = r.value(QStringLiteral("file")).value<UploadFilePtr>();
    const ListItemPtr item = itemOfFile(file);
    // The item may have gone while the request was out; its late answer is ignored.
    if (!item)
        return;
    if (resultDidFail(r)) {
        logUploading(QStringLiteral("Multipart info failed for: ") + file->name);
        // The operation says that trying again is pointless, so the item is taken off the list at
        // once, without the retries below.
        if (r.value(QStringLiteral("stopImmediately")).toBool()) {
            send(Messages::deleteUploadItem, QVariant::fromValue(item));
            releasePowerAssertion(item.get());
            return;
        }
        std::weak_ptr<UploadManager> weak = weak_from_this();
        retryWithLimit(item, file, [weak, item, file] {
            if (auto self = weak.lock())
                self->scheduleMultipartInfoOperation(item, file);
        });
        return;
    }
    logUploading(QStringLiteral("Multipart info received for: ") + file->name);
    // The first code received is kept, and a later attempt does not overwrite it, so a retry can
    // finish the item already created rather than leave it half made.
    if (file->createdCode.isEmpty())
        file->createdCode = file->fileID;
    file->setStatus(UploadFileStatus::uploading);
    // All parts are queued at once; the width of the queue limits how many are sent together.
    for (const auto &part : file->fileParts)
        scheduleSignAndUploadOperation(part, file);
    sendSocketUpdate(item);
}

void UploadManager::partOperationDidUpdateStatus(const UploadResult &status)
{
    const UploadFilePartPtr part
        = status.value(QStringLiteral("filepart")).value<UploadFilePartPtr>();
    // A part refers to its file weakly, so a file already gone gives null here, and itemOfFile()
    // turns that into "ignore".
    const UploadFilePtr file = part ? part->file.lock() : nullptr;
    const ListItemPtr item = itemOfFile(file);
    if (!item)
        return;
    updateProgress(item);
}

void UploadManager::partOperationDidFinish(const UploadResult &r)
{
    const UploadFilePartPtr part = r.value(QStringLiteral("filepart")).value<UploadFilePartPtr>();
    const UploadFilePtr file = part ? part->file.lock() : nullptr;
    const ListItemPtr item = itemOfFile(file);
    // Cancelled operations may still report. Without this test such a report could be counted as a
    // failure and start retries.
    if (!item || file->isCancelled())
        return;
    if (resultDidFail(r)) {
        logUploading(QStringLiteral("Part upload failed: %1 for file: ").arg(part->partNumber)
                     + file->name);
        // Checked before any retry: a file that can no longer be read would fail each time, and
        // the delays would only put off the message.
        if (!isStreamed(item) && giveUpIfFileUnreadable(item, file))
            return;
        // Four retries, after 2, 4, 8 and 16 seconds, then the item fails. The count belongs to
        // the part, so trouble with one part does not use up another's tries.
        if (part->retryCount <= 3) {
            const int count = ++part->retryCount;
            std::weak_ptr<UploadManager> weak = weak_from_this();
            after(std::pow(2.0, count), [weak, part, file] {
                if (auto self = weak.lock())
                    self->rescheduleSignAndUploadPart(part, file);
            });
        } else {
            failPartUpload(item, file, part);
        }
        return;
    }
    logUploading(QStringLiteral("Part uploaded successfully: %1 for file: ").arg(part->partNumber)
                 + file->name);
    // The order matters: the file's status is worked out from its parts, and the check for
    // completion reads the file's status. Marking the part later would leave the last part
    // uncounted and the file unfinished.
    part->setUploadStatus(UploadFileStatus::completed);
    updateProgress(item);
    file->updateUploadStatus();
    checkAndCompleteFileUpload(item);
}

void UploadManager::completeFileOperationDidReceiveResponse(CompleteFileOperation &,
                                                            const UploadResult &r)
{
    const UploadFilePtr file = r.value(QStringLiteral("file")).value<UploadFilePtr>();
    const ListItemPtr item = itemOfFile(file);
    if (!item)
        return;
    if (!resultDidFail(r)) {
        logUploading(QStringLiteral("File completed successfully: ") + file->name);
        finalizeFileUpload(item, file, r);
        // finalizeFileUpload cleans up after the item's last file, and there is then no record
        // left to report from. With files still to come, peers are told about this one.
        if (isListed(item.get()))
            sendSocketUpdate(item);
        return;
    }
    logUploading(QStringLiteral("Complete file failed for: ") + file->name);
    // Scheduling the completion moved the number on by one; it is taken back because the retry
    // will add it again.
    if (item->currentFileBeingUploaded() > 0)
        item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() - 1);
    // The count is raised before the test, so the fourth failure ends the attempt after three
    // retries. These retries follow at once, without a delay.
    if (++file->retryCount >= 4) {
        // Refused by the service, not cancelled by anyone: the item failed and stays retryable.
        file->retryCount = 0;
        giveUp(item, kUploadFailedTitle, kUploadFailedMessage, true);
        return;
    }
    // The service wants the file from the start, so new upload info is asked for in place of
    // another completion.
    if (r.value(QStringLiteral("reschedfile")).toBool()) {
        logUploading(QStringLiteral("Rescheduling file: ") + file->name);
        file->resetForRetry();
        scheduleMultipartInfoOperation(item, file);
        return;
    }
    file->setStatus(UploadFileStatus::awaitingCompletion);
    scheduleCompleteFileOperation(item, file);
}

void UploadManager::completeDirectUploadOperationDidReceiveResponse(CompleteDirectUploadOperation &,
                                                                    const UploadResult &r)
{
    // No direct road on this manager: small files go up as one-part multipart uploads. A
    // completion that reaches here anyway is finished or failed like any other.
    const UploadFilePtr file = r.value(QStringLiteral("file")).value<UploadFilePtr>();
    const ListItemPtr item = itemOfFile(file);
    if (!item)
        return;
    if (!resultDidFail(r)) {
        logUploading(QStringLiteral("Direct upload completed successfully for: ") + file->name);
        finalizeFileUpload(item, file, r);
        return;
    }
    logUploading(QStringLiteral("Complete direct upload failed for: ") + file->name);
    // Fails at once, without the retries of the multipart completion.
    failUpload(item, file);
}

void UploadManager::streamingInfoOperationDidReceiveResponse(StreamingInfoOperation &,
                                                             const UploadResult &r)
{
    const UploadFilePtr file = r.value(QStringLiteral("file")).value<UploadFilePtr>();
    const ListItemPtr item = itemOfFile(file);
    if (!item)
        return;
    if (resultDidFail(r)) {
        logUploading(QStringLiteral("Streaming info failed for: ") + file->name);
        // Not worth repeating, so the stream fails now. giveUp reports it as a failed item that
        // stays in the list.
        if (r.value(QStringLiteral("stopImmediately")).toBool()) {
            giveUp(item, kUploadFailedTitle, kUploadFailedMessage, false);
            return;
        }
        std::weak_ptr<UploadManager> weak = weak_from_this();
        retryWithLimit(item, file, [weak, item, file] {
            if (auto self = weak.lock())
                self->scheduleStreamingInfoOperation(item, file);
        });
        return;
    }
    logUploading(QStringLiteral("Streaming info received for: ") + file->name);
    file->setStatus(UploadFileStatus::uploading);
    const StreamingUploadItem streamed
        = r.value(QStringLiteral("item")).value<StreamingUploadItem>();
    // Done before the socket update below, because a file without a code is not reported to peers.
    setLocation(file, item, streamed.parent, streamed.code);
    // The take's record keeps the item: if this upload is cut short, the take sent again
    // cancels it rather than leaving a second, unfinished item in the library.
    if (const auto store = pendingRecordingStore(); store && streamed.code) {
        if (const auto recordID = store->recordID(file->path))
            store->keepServiceItem(*recordID, *streamed.code);
    }
    logUploading(QStringLiteral("Starting Scheduling"));
    // Segments recorded while the id was on its way have been waiting as parts; this is where they
    // are first sent.
    for (const auto &part : file->fileParts) {
        const UploadFileStatus s = part->uploadStatus();
        if (s == UploadFileStatus::waiting || s == UploadFileStatus::unprocessed)
            scheduleStreamingPart(part, file);
    }
    sendSocketUpdate(item);
    const UploadItemPtr tree = item->uploadItem();
    // Only an item that is one lone file may take over the service's data for the stream.
    if (tree && !tree->isDir && tree->children.empty() && tree->parent.expired())
        item->populateFromStreamingItem(streamed);
    // The recording may have stopped, or its last segment arrived, before there was an id. Nothing
    // further might come to trigger the completion, so it is checked here.
    healStreamingUpload(item);
}

void UploadManager::streamingPartOperationStatusChanged(const UploadResult &status)
{
    const UploadFilePartPtr part
        = status.value(QStringLiteral("filepart")).value<UploadFilePartPtr>();
    const UploadFilePtr file = part ? part->file.lock() : nullptr;
    const ListItemPtr item = itemOfFile(file);
    if (item)
        updateProgress(item);
}

void UploadManager::streamingPartOperationDidFinish(const UploadResult &r)
{
    const UploadFilePartPtr part = r.value(QStringLiteral("filepart")).value<UploadFilePartPtr>();
    const UploadFilePtr file = part ? part->file.lock() : nullptr;
    const ListItemPtr item = itemOfFile(file);
    // Taken out before anything else, on success and failure alike. If the mark stayed, the retry
    // scheduled below would find the segment under way and never send it.
    if (ItemRecord *record = item ? recordOf(item.get()) : nullptr)
        record->streamingPartsUnderWay.erase(part.get());
    if (!item || file->isCancelled())
        return;
    if (resultDidFail(r)) {
        logUploading(QStringLiteral("Part upload failed: %1 for file: ").arg(part->partNumber)
                     + file->name);
        file->updateUploadStatus();
        // Four retries, after 2, 4, 8 and 16 seconds. The stream stays open after that, so a retry
        // by the user continues it.
        if (part->retryCount >= 4) {
            failPartUpload(item, file, part);
            return;
        }
        const int count = ++part->retryCount;
        std::weak_ptr<UploadManager> weak = weak_from_this();
        after(std::pow(2.0, count), [weak, part, file] {
            if (auto self = weak.lock())
                self->rescheduleStreamingPart(part, file);
        });
        return;
    }
    logUploading(
        QStringLiteral("Streaming Part uploaded successfully: %1 for file: ").arg(part->partNumber)
        + file->name);
    // As with ordinary parts, the part comes first, then the file's status, then the check. For a
    // stream the check leads to healStreamingUpload.
    part->setUploadStatus(UploadFileStatus::completed);
    updateProgress(item);
    file->updateUploadStatus();
    checkAndCompleteFileUpload(item);
}

void UploadManager::completeStreamFileOperationDidReceiveResponse(CompleteStreamFileOperation &,
                                                                  const UploadResult &r)
{
    const UploadFilePtr file = r.value(QStringLiteral("file")).value<UploadFilePtr>();
    const ListItemPtr item = itemOfFile(file);
    if (!item)
        return;
    if (!resultDidFail(r)) {
        logUploading(QStringLiteral("File completed successfully: ") + file->name);
        finalizeFileUpload(item, file, r);
        return;
    }
    logUploading(QStringLiteral("Complete file failed for: ") + file->name);
    // Every segment is at the service: the same stream is asked again, after the back-off of
    // the other calls. A new stream would send every segment again and leave this one open.
    file->setStatus(UploadFileStatus::awaitingCompletion);
    // The retries follow after 2, 4, 8 and 10 seconds. Because the status stays at awaiting
    // completion meanwhile, a heal that runs during the delay does not ask for a second
    // completion.
    std::weak_ptr<UploadManager> weak = weak_from_this();
    retryWithLimit(item, file, [weak, item, file] {
        if (auto self = weak.lock())
            self->scheduleCompleteStreamFileOperation(item, file);
    });
}

// ---- Streamed recording ----------------------------------------------------------------------

void UploadManager::doAttach(const ListItemPtr &item)
{
    logUploading(QStringLiteral("[StreamUpload] attachStreamingListItem item=") + item->name()
                 + QStringLiteral(" session=") + m_session.stateDescription());
    // Recording can start before its list item exists. The session hands over what it has buffered
    // until now, and from here on segments go to this item.
    for (const auto &chunk : m_session.attach(item)) {
        logUploading(QStringLiteral("[StreamUpload] flush-on-attach index=%1 isLast=%2")
                         .arg(chunk.index)
                         .arg(boolText(chunk.isLast.value_or(false))));
        addChunk(chunk, item);
    }
    // The last segment and the stop may both have come before the item did, so the completion is
    // checked now.
    healStreamingUpload(item);
}

void UploadManager::doIngest(const ChunkData &chunk)
{
    const bool last = chunk.isLast.value_or(false);
    logUploading(
        QStringLiteral("[StreamUpload] ingest index=%1 isLast=%2 duration=%3 path=%4 "
                       "session=%5")
            .arg(chunk.index)
            .arg(boolText(last))
            .arg(chunk.duration)
            .arg(chunk.videoFileUrl.value_or(QStringLiteral("nil")), m_session.stateDescription()));
    // Every segment the session hands back is added: none is ever dropped.
    const auto handed = m_session.receive(chunk);
    // Read after the session has received the segment. With no item yet, the segment stays in the
    // session and doAttach fetches it later.
    const ListItemPtr item = m_session.listItem();
    if (!item) {
        logUploading(QStringLiteral("[StreamUpload] ingest buffered (no list item) index=%1 "
                                    "session=%2")
                         .arg(chunk.index)
                         .arg(m_session.stateDescription()));
        return;
    }
    for (const auto &c : handed)
        addChunk(c, item);
    // An ordinary segment in mid-recording needs only addChunk. Completion is worth checking once
    // the end is known, either from the last segment or from the stop.
    if (last || m_session.recordingStopped()) {
        logUploading(QStringLiteral("[StreamUpload] ingest triggering heal (isLast=%1 stopped=%2)")
                         .arg(boolText(last), boolText(m_session.recordingStopped())));
        healStreamingUpload(item);
    }
}

void UploadManager::doMarkStopped()
{
    logUploading(QStringLiteral("[StreamUpload] markStreamingRecordingStopped session=")
                 + m_session.stateDescription());
    // The stop may release segments the session was still holding, so they are added below before
    // the heal judges whether the take is whole.
    const auto handed = m_session.markRecordingStopped();
    const ListItemPtr item = m_session.listItem();
    if (!item) {
        logUploading(QStringLiteral("[StreamUpload] markStopped: no list item — chunks remain "
                                    "buffered session=")
                     + m_session.stateDescription());
        // The session remembers the stop; when the item is attached, doAttach runs the heal that
        // could not run here.
        return;
    }
    for (const auto &c : handed) {
        logUploading(QStringLiteral("[StreamUpload] flush-on-stop index=%1 isLast=%2")
                         .arg(c.index)
                         .arg(boolText(c.isLast.value_or(false))));
        addChunk(c, item);
    }
    healStreamingUpload(item);
}

void UploadManager::addChunk(const ChunkData &chunk, const ListItemPtr &item)
{
    const QString path = chunk.videoFileUrl.value_or(QStringLiteral("nil"));
    const bool exists = chunk.videoFileUrl && QFileInfo::exists(*chunk.videoFileUrl);
    const bool last = chunk.isLast.value_or(false);
    logUploading(QStringLiteral("[StreamUpload] addChunk index=%1 isLast=%2 duration=%3 path=%4 "
                                "fileExists=%5 item=%6")
                     .arg(chunk.index)
                     .arg(boolText(last))
                     .arg(chunk.duration)
                     .arg(path, boolText(exists), item->name()));
    // Announced once per take: the flag on the item keeps a last segment that comes again from
    // sending the message twice. The link's held state is set before the message, so the receiver
    // can already read it.
    if (last && !item->isStreamingLastChunkAdded()) {
        // A link copied while the take's segments are being sent again may lead to a stream
        // that never completes: it is copied with the completion instead.
        const ItemRecord *held = recordOf(item.get());
        item->setIsLinkHeld(held && !held->files.empty() && isBeingRetried(held->files.front()));
        send(Messages::listItemReadyForUpload, QVariant::fromValue(item));
        item->setIsStreamingLastChunkAdded(true);
        logUploading(QStringLiteral("[StreamUpload] last chunk signaled listItemReadyForUpload "
                                    "item=")
                     + item->name());
    }
    ItemRecord *record = recordOf(item.get());
    // A segment has two possible places: the file's parts once the upload has begun, or the item's
    // pending list until then. beginUpload moves the pending ones over.
    if (record && !record->files.empty()) {
        const UploadFilePtr file = record->files.front();
        // Comparing the part numbers before and after shows in the log whether the append took the
        // segment or turned it down.
        const auto before = partNumbers(file);
        file->appendStreamingParts(chunk);
        const auto afterAdd = partNumbers(file);
        logUploading((afterAdd != before
                          ? QStringLiteral("[StreamUpload] → filePart index=%1 parts=%2")
                          : QStringLiteral("[StreamUpload] appendStreamingParts did not add "
                                           "index=%1 (duplicate/missing/size0?) parts=%2"))
                         .arg(chunk.index)
                         .arg(indexListText(afterAdd))
                     + QStringLiteral(" fileSize=%1 uploadIDEmpty=%2")
                           .arg(file->size())
                           .arg(boolText(file->uploadID.isEmpty())));
        // Without an id nothing can be sent. The part stays as it is, and the streaming info
        // answer schedules it.
        if (!file->uploadID.isEmpty()) {
            logUploading(
                QStringLiteral("[StreamUpload] schedule after add index=%1").arg(chunk.index));
            logUploading(QStringLiteral("Starting Scheduling"));
            // Goes through all parts, not just the new one, and so picks up any that were left
            // unsent. Parts already under way have another status and are passed over.
            for (const auto &part : file->fileParts) {
                const UploadFileStatus s = part->uploadStatus();
                if (s == UploadFileStatus::waiting || s == UploadFileStatus::unprocessed)
                    scheduleStreamingPart(part, file);
            }
        }
        return;
    }
    auto pending = item->pendingChunks();
    const std::set<int> pendingIndexes = indexesOf(pending);
    // A segment is known by its index, and the first to arrive is kept. A second copy on the
    // pending list would later be offered to the file twice.
    if (pendingIndexes.count(chunk.index)) {
        logUploading(QStringLiteral("[StreamUpload] skip duplicate pending index=%1 pending=%2")
                         .arg(chunk.index)
                         .arg(indexListText(pendingIndexes)));
        return;
    }
    pending.push_back(chunk);
    item->setPendingChunks(pending);
    logUploading(QStringLiteral("[StreamUpload] → pending index=%1 pendingNow=%2")
                     .arg(chunk.index)
                     .arg(indexListText(indexesOf(pending))));
}

// Gathers where each segment is at this moment (session buffer, item's pending list, or a part
// with its status) and leaves the judgement to the completeness rules. It changes nothing, so it
// can be called before and after repairs.
StreamingUploadCompleteness::Evaluation
UploadManager::evaluateStreaming(const ListItemPtr &item, const UploadFilePtr &file) const
{
    std::vector<StreamingUploadCompleteness::PartState> parts;
    for (const auto &p : file->fileParts)
        parts.push_back({p->partNumber, p->isLast, p->uploadStatus()});
    return StreamingUploadCompleteness::evaluate(
        m_session.bufferedIndexes(), indexesOf(item->pendingChunks()), parts, m_session.lastIndex(),
        m_session.recordingStopped());
}

// A take that ended without its final segment (a full disk, a writer that failed): once every
// segment it handed over is a part, the highest one becomes the final one. One already sent goes
// again, reported as the end, so that the service can complete the recording. A take that
// stopped before its first picture was written is no recording: its stream is cancelled, never
// completed, and the take ends here (true).
bool UploadManager::finalizeStoppedTake(const ListItemPtr &item, const UploadFilePtr &file)
{
    // Acts only after a stop with no last index known, and only when no segment is still buffered
    // or pending: one of those could have a higher number than the parts seen so far.
    if (!m_session.recordingStopped() || m_session.lastIndex() || file->fileParts.empty()
        || !m_session.bufferedIndexes().empty() || !item->pendingChunks().empty())
        return false;
    UploadFilePartPtr highest;
    for (const auto &part : file->fileParts) {
        // A part already marked as the end means there is nothing to settle.
        if (part->isLast)
            return false;
        if (!highest || part->partNumber > highest->partNumber)
            highest = part;
    }
    // Numbering starts at 0, and part 0 holds just the header. If it is also the highest, no
    // picture was ever written.
    if (highest->partNumber == 0) {
        logUploading(QStringLiteral("[StreamUpload] stopped before any picture was written: "
                                    "the upload is cancelled item=")
                     + item->name());
        // Only its header was written: nothing of it is worth keeping for a later upload.
        if (const auto store = pendingRecordingStore())
            store->markExplicitDelete(item->name());
        // The message goes out first, because the cancel ends with cleanUp. The delete noted above
        // must also come before the cancel, which is where it is consumed.
        send(Messages::deleteUploadItem, QVariant::fromValue(item));
        doCancelUpload(item);
        return true;
    }
    highest->isLast = true;
    logUploading(QStringLiteral("[StreamUpload] stopped without a final segment: part %1 is the "
                                "last")
                     .arg(highest->partNumber));
    // With parts 0 to 5 all sent, part 5 becomes the last and goes back to waiting, so it is sent
    // again with the end mark. A part not yet completed keeps the status it has.
    if (highest->uploadStatus() == UploadFileStatus::completed)
        highest->setUploadStatus(UploadFileStatus::waiting);
    return false;
}

void UploadManager::healStreamingUpload(const ListItemPtr &item)
{
    // Brings a streamed upload forward from whatever state it is in: stray segments are moved to
    // where they belong, unsent ones are scheduled, and the completion is asked for if the rules
    // allow it. It can be called at any time and as often as needed; when nothing is missing or
    // due, it only logs.
    logUploading(QStringLiteral("[StreamUpload] heal enter item=") + item->name()
                 + QStringLiteral(" session=") + m_session.stateDescription()
                 + QStringLiteral(" pending=") + indexListText(indexesOf(item->pendingChunks())));
    ItemRecord *record = recordOf(item.get());
    if (!record || record->files.empty()) {
        const std::set<int> buffered = m_session.bufferedIndexes();
        logUploading(QStringLiteral("[StreamUpload] heal: UploadFile not ready yet buffered=")
                     + indexListText(buffered) + QStringLiteral(" pending=")
                     + indexListText(indexesOf(item->pendingChunks())));
        // There is no file to add to yet, so addChunk puts these on the item's pending list, where
        // beginUpload will collect them.
        if (!buffered.empty())
            for (const auto &chunk :
                 m_session.dequeueBuffered(std::vector<int>(buffered.begin(), buffered.end()))) {
                logUploading(
                    QStringLiteral("[StreamUpload] heal→pending index=%1").arg(chunk.index));
                addChunk(chunk, item);
            }
        return;
    }
    if (record->completed)
        return;
    const UploadFilePtr file = record->files.front();
    // True means the take was cancelled and its record erased, so nothing below may touch the
    // record.
    if (finalizeStoppedTake(item, file))
        return;
    using StreamingUploadCompleteness::HealAction;
    const auto first = evaluateStreaming(item, file);
    // The actions come from the picture taken just before the loop; what they change is judged by
    // the second evaluation further down.
    for (const auto &[action, indexes] : first.healActions) {
        switch (action) {
        case HealAction::promoteBufferedIndexes:
            logUploading(QStringLiteral("[StreamUpload] heal action promoteBuffered ")
                         + indexListText(indexes));
            // addChunk makes the buffered segments into parts and, if the id is known, schedules
            // them as well.
            for (const auto &chunk : m_session.dequeueBuffered(indexes))
                addChunk(chunk, item);
            break;
        case HealAction::promotePendingIndexes: {
            logUploading(QStringLiteral("[StreamUpload] heal action promotePending ")
                         + indexListText(indexes));
            // The pending list is split in two: with 4, 2 and 7 pending and 2 and 4 to promote, 7
            // stays and the others move.
            std::vector<ChunkData> keep;
            std::vector<ChunkData> promote;
            for (const auto &c : item->pendingChunks())
                (std::find(indexes.begin(), indexes.end(), c.index) != indexes.end() ? promote
                                                                                     : keep)
                    .push_back(c);
            item->setPendingChunks(keep);
            // Put in order of index, so that the parts are appended in the order they were
            // recorded.
            std::sort(promote.begin(), promote.end(),
                      [](const ChunkData &a, const ChunkData &b) { return a.index < b.index; });
            for (const auto &c : promote)
                file->appendStreamingParts(c);
            // The parts now exist, so nothing is lost by waiting: the streaming info answer
            // schedules them when the id comes.
            if (file->uploadID.isEmpty()) {
                logUploading(QStringLiteral("[StreamUpload] heal promotePending: uploadID empty, "
                                            "deferred schedule"));
                break;
            }
            logUploading(QStringLiteral("Starting Scheduling"));
            for (const auto &part : file->fileParts) {
                const UploadFileStatus s = part->uploadStatus();
                if (s == UploadFileStatus::waiting || s == UploadFileStatus::unprocessed)
                    scheduleStreamingPart(part, file);
            }
            break;
        }
        case HealAction::scheduleUnuploadedIndexes:
            if (file->uploadID.isEmpty()) {
                logUploading(QStringLiteral("[StreamUpload] heal scheduleUnuploaded skipped — "
                                            "uploadID empty indexes=")
                             + indexListText(indexes));
                break;
            }
            logUploading(QStringLiteral("[StreamUpload] heal action scheduleUnuploaded ")
                         + indexListText(indexes));
            logUploading(QStringLiteral("Starting Scheduling"));
            // Limited to the parts named by the evaluation and, among those, to unsent ones. A
            // part that is scheduled or uploading also counts as not uploaded but must not be sent
            // twice.
            for (const auto &part : file->fileParts) {
                const UploadFileStatus s = part->uploadStatus();
                if (std::find(indexes.begin(), indexes.end(), part->partNumber) != indexes.end()
                    && (s == UploadFileStatus::waiting || s == UploadFileStatus::unprocessed))
                    scheduleStreamingPart(part, file);
            }
            break;
        }
    }
    // A completion already asked for (or done) stays so while every part is in: the parts'
    // status alone would say "all parts in" and let this heal ask for a second completion.
    const UploadFileStatus held = file->uploadStatus();
    file->updateUploadStatus();
    if ((held == UploadFileStatus::awaitingCompletion || held == UploadFileStatus::completed)
        && file->uploadStatus() == UploadFileStatus::partsComplete)
        file->setUploadStatus(held);
    // Judged anew, because the actions above may have moved segments into parts and changed which
    // are still missing.
    const auto second = evaluateStreaming(item, file);
    if (!second.canComplete) {
        logUploading(
            QStringLiteral("[StreamUpload] complete BLOCKED item=") + item->name()
            + QStringLiteral(" fileStatus=") + uploadFileStatusName(file->uploadStatus())
            + QStringLiteral(" expected=") + indexListText(second.expectedIndexes)
            + QStringLiteral(" missing=") + indexListText(second.missingFromParts)
            + QStringLiteral(" notUploaded=") + indexListText(second.notYetUploaded)
            + QStringLiteral(" strandedBuffered=") + indexListText(second.strandedBufferedIndexes)
            + QStringLiteral(" strandedPending=") + indexListText(second.strandedPendingIndexes));
        // Nothing is lost by leaving: the next segment, part result, stop or retry leads back
        // here.
        return;
    }
    const UploadFileStatus status = file->uploadStatus();
    // A completion is already on its way or done; a second one must not follow it.
    if (status == UploadFileStatus::awaitingCompletion || status == UploadFileStatus::completed) {
        logUploading(QStringLiteral("[StreamUpload] complete already in progress/done status=")
                     + uploadFileStatusName(status) + QStringLiteral(" item=") + item->name());
        return;
    }
    // Either sign is enough below: each part completed by its own status, or the file's status
    // worked out from them.
    const bool allDone
        = std::all_of(file->fileParts.begin(), file->fileParts.end(), [](const auto &p) {
              return p->uploadStatus() == UploadFileStatus::completed;
          });
    if (allDone || status == UploadFileStatus::partsComplete) {
        // Set before scheduling. The next heal then stops at the test above, so one round of
        // finished parts leads to one completion.
        file->setUploadStatus(UploadFileStatus::awaitingCompletion);
        item->setProgress(100);
        logUploading(QStringLiteral("[StreamUpload] complete ALLOWED scheduling CompleteStreamFile "
                                    "item=")
                     + item->name() + QStringLiteral(" file=") + file->name
                     + QStringLiteral(" parts=") + indexListText(partNumbers(file)));
        scheduleCompleteStreamFileOperation(item, file);
        return;
    }
    // The set of segments is whole but at least one part is not confirmed yet. Its own result
    // handler will run the check again.
    logUploading(QStringLiteral("[StreamUpload] complete rules passed but fileStatus=")
                 + uploadFileStatusName(status)
                 + QStringLiteral(" allPartsUploaded=false — not scheduling yet"));
}
