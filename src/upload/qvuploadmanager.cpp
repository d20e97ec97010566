/*
 * Carries one item at a time through its upload on a serial queue: folders are created from the
 * top down, names are checked for duplicates, then each file goes as one direct upload or as
 * signed parts. Operations hand their results back to that queue, where handlers drop answers for
 * files no longer in m_files. File status changes trigger the check that completes files. Failed
 * steps are mostly retried after growing delays, which m_generation ties to the current item. An
 * item ends through completion or a cancel, and giveUp leads to the latter by sending the delete
 * message.
 */
#include "upload/qvuploadmanager.h"

#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/displaytext.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/dispatch/operationqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/power/displaysleepinhibitor.h"
#include "upload/notificationmessages.h"
#include "upload/qvcreatedirectuploadoperation.h"
#include "upload/qvuploadlegacyapi.h"
#include "upload/uploadconstants.h"
#include "upload/uploadinputcheck.h"
#include "upload/uploadlogredaction.h"
#include "web/apiclient.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QUuid>

#include <malloc.h>

#include <cmath>

namespace Messages = UploadConstants::Messages;

namespace {

// 5 * 1024 * 1024 bytes. partsFor also falls back to it when the part size would otherwise be 0.
constexpr quint64 kDefaultLimit = 5242880;
// Fixed limits set through setUploadLimits; until then the signed-in user's are read.
std::atomic<bool> g_fixedLimits{false};
std::atomic<quint64> g_partSize{kDefaultLimit};
std::atomic<quint64> g_directLimit{kDefaultLimit};
// Guards the three functions below. desktopFolder calls its provider while holding this lock, so a
// provider must not call back into the functions that take it; the two observers are copied first
// and called outside the lock.
std::mutex g_providerMutex;
std::function<QString()> g_desktopFolder;
std::function<void(const QVListItemPtr &)> g_cancelObserver; // guarded by g_providerMutex
// Guarded by g_providerMutex.
std::function<void(const QVListItemPtr &, const QString &, const QString &)> g_uploadMadeObserver;

const QString kDidFail = QStringLiteral("didfail");
const QString kDeadLinkNotice = QStringLiteral("The copied link will not work");
// failureBody compares a message with this text to replace it by one that names the file. The
// literals passed to giveUp must therefore stay identical to it, or the notice loses the file
// name.
const QString kTryAgain = QStringLiteral("Upload failed, Please try again");

// The body of a failure's notice: what its title ("Upload failed") does not say already, the
// file and what to do; then that a copied link leads nowhere, when one was given.
QString failureBody(const QString &message, const QString &name, bool linkGiven)
{
    const QString body = message == kTryAgain
        ? QStringLiteral("Please try again to upload '%1'").arg(DisplayText::shortened(name, 40))
        : message;
    return linkGiven ? body + QStringLiteral(". ") + kDeadLinkNotice : body;
}

void logUploading(const QString &message)
{
    Logger::log(message, LogType::Uploading);
}

// Gives null when the key is absent or holds another type. The comparison is exact, with no
// conversion, and the handlers treat the null like an answer for a file that is no longer current.
template<typename T>
std::shared_ptr<T> valueAs(const QVariantMap &map, const QString &key)
{
    const QVariant v = map.value(key);
    if (v.typeId() != qMetaTypeId<std::shared_ptr<T>>())
        return nullptr;
    return v.value<std::shared_ptr<T>>();
}

// Follows the application state on behalf of a manager without keeping it alive.
class StateObserver : public AppStateObserver
{
public:
    explicit StateObserver(std::weak_ptr<QVUploadManager> manager)
        : m_manager(std::move(manager))
    { }
    void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) override
    {
        if (auto m = m_manager.lock())
            m->stateDidChange(newState, wasAdded);
    }

private:
    std::weak_ptr<QVUploadManager> m_manager;
};

} // namespace

// ---- Limits and helpers ----------------------------------------------------------------------

quint64 QVUploadManager::uploadPartSize()
{
    return g_fixedLimits ? g_partSize.load() : DataHelper::UploadPartSize();
}

quint64 QVUploadManager::directUploadLimit()
{
    return g_fixedLimits ? g_directLimit.load() : DataHelper::DirectUploadLimit();
}

void QVUploadManager::setUploadLimits(quint64 partSize, quint64 directLimit)
{
    g_partSize = partSize;
    g_directLimit = directLimit;
    // Set last: a thread that sees the flag raised also sees both new sizes, because the default
    // order of atomics is sequentially consistent.
    g_fixedLimits = true;
}

QString QVUploadManager::desktopFolder()
{
    std::lock_guard lock(g_providerMutex);
    return g_desktopFolder ? g_desktopFolder() : QString();
}

void QVUploadManager::setDesktopFolderProvider(std::function<QString()> provider)
{
    std::lock_guard lock(g_providerMutex);
    g_desktopFolder = std::move(provider);
}

void QVUploadManager::setCancelObserver(std::function<void(const QVListItemPtr &)> observer)
{
    std::lock_guard lock(g_providerMutex);
    g_cancelObserver = std::move(observer);
}

void QVUploadManager::setUploadMadeObserver(
    std::function<void(const QVListItemPtr &, const QString &, const QString &)> observer)
{
    std::lock_guard lock(g_providerMutex);
    g_uploadMadeObserver = std::move(observer);
}

QString QVUploadManager::mimeTypeForPath(const QString &path)
{
    static const QMimeDatabase db;
    // MatchExtension decides by the name alone, so the file is not opened here.
    const QMimeType type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // The default type stands for an unknown kind of file; an empty text is returned for it rather
    // than a type that says nothing.
    if (!type.isValid() || type.isDefault())
        return {};
    return type.name();
}

// Cuts the file into equal parts plus a last part that takes the rest. With a part size of 5, 12
// bytes give n = 2, and since 10 < 12 also full = 2: parts of 5, 5 and 2. With 10 bytes n is 2 but
// full drops to 1: parts of 5 and 5, not an empty third one. An empty file gives one part of 0
// bytes.
std::vector<QVUploadFilePartPtr> QVUploadManager::partsFor(const QVUploadFilePtr &file,
                                                           quint64 configuredPartSize)
{
    const quint64 size = quint64(std::max<qint64>(file->size, 0));
    // The configured size is a lower bound: when the file's size divided by maxPartCount is
    // larger, the parts grow instead of becoming ever more numerous.
    quint64 partSize = size / quint64(UploadConstants::QueueLimits::maxPartCount);
    if (partSize < configuredPartSize)
        partSize = configuredPartSize;
    if (partSize == 0)
        partSize = kDefaultLimit; // a part size of 0 would never end
    quint64 n = size / partSize;
    if (n < 1)
        n = 1;
    quint64 full = n;
    if (n * partSize >= size)
        full = n - 1;
    std::vector<QVUploadFilePartPtr> parts;
    parts.reserve(full + 1);
    auto make = [&](quint64 number, quint64 offset, quint64 bytes) {
        auto part = std::make_shared<QVUploadFilePart>();
        part->partNumber = int(number);
        part->offset = qint64(offset);
        part->size = qint64(bytes);
        part->filePath = file->path;
        part->setUploadStatus(UploadFileStatus::waiting);
        // The link back is weak: the file owns its parts, and a strong link would keep both alive
        // for ever.
        part->file = file;
        parts.push_back(part);
    };
    for (quint64 i = 0; i < full; ++i)
        make(i, i * partSize, partSize);
    make(full, full * partSize, size - full * partSize);
    return parts;
}

// ---- Life cycle ------------------------------------------------------------------------------

QVUploadManager::QVUploadManager()
    : m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.uploader")))
{
    // The two messages that receiveMessage acts on.
    setListenTo({Messages::deleteUploadItem, Messages::replaceDuplicateAction});
}

QVUploadManager::~QVUploadManager()
{
    // Blocks waiting on the queue hold the manager or lock a weak pointer first, so none of them
    // can be using these fields while the destructor reads them outside the queue.
    removeObservers();
    if (m_assertionID != 0)
        qv::DisplaySleepInhibitor::shared().release(m_assertionID);
}

std::shared_ptr<QVUploadManager> QVUploadManager::create()
{
    // Registration needs weak_from_this, which gives nothing until a shared pointer owns the
    // object. It therefore cannot move into the constructor.
    std::shared_ptr<QVUploadManager> manager(new QVUploadManager());
    manager->registerWithAppState();
    return manager;
}

std::shared_ptr<QVUploadManager> QVUploadManager::sharedManager()
{
    // Lives until the process ends: torn down among the exit handlers it would give back its
    // display-sleep reference to an inhibitor that may already be gone.
    static const auto *instance = new std::shared_ptr<QVUploadManager>(create());
    return *instance;
}

void QVUploadManager::registerWithAppState()
{
    auto &state = AppStateManager::shared();
    // The observer is added before the current state is read, so that a connection coming up in
    // between is not lost. Hearing of it twice only sets the flag again and resumes the queues.
    state.addObserver(std::make_shared<StateObserver>(weak_from_this()));
    // A manager made after the connection came up starts connected.
    if (state.currentState().hasComponentOfClass<ConnectedState>())
        setIsConnected(true);
}

bool QVUploadManager::isUploadQueue() const
{
    return m_queue->isCurrent();
}

void QVUploadManager::waitForIdle() const
{
    // Returns when the blocks queued before it have run. Delayed retries and operations on the
    // other queues are not waited for.
    m_queue->sync([] {});
}

QVListItemPtr QVUploadManager::listItem() const
{
    // Reads the copy kept under its own mutex, so a caller need not wait for the upload queue as
    // the getters below do.
    std::lock_guard lock(m_observeMutex);
    return m_observedItem;
}

std::vector<QVUploadFilePtr> QVUploadManager::files() const
{
    std::vector<QVUploadFilePtr> out;
    // The list is copied on the queue, but the files in it are shared, so their plain fields still
    // belong to the queue.
    m_queue->sync([&] { out = m_files; });
    return out;
}

bool QVUploadManager::holdsPowerAssertion() const
{
    bool out = false;
    m_queue->sync([&] { out = m_assertionID != 0; });
    return out;
}

int QVUploadManager::pendingItemCount() const
{
    int out = 0;
    m_queue->sync([&] { out = int(m_pendingItems.size()); });
    return out;
}

bool QVUploadManager::isConnected() const
{
    bool out = false;
    m_queue->sync([&] { out = m_isConnected; });
    return out;
}

void QVUploadManager::onMain(std::function<void()> block)
{
    qv::DispatchQueue::main().async(std::move(block));
}

// Runs the block on the upload queue once the delay is over, provided the same item is still being
// uploaded. The generation is read now and compared later: cleanUp and doAddUpload raise it, so a
// retry planned for an ended item falls away. Call it on the upload queue, where m_generation is
// changed.
void QVUploadManager::after(double seconds, std::function<void()> block)
{
    const quint64 generation = m_generation;
    std::weak_ptr<QVUploadManager> weak = weak_from_this();
    m_queue->asyncAfter(seconds, [weak, generation, block = std::move(block)] {
        auto self = weak.lock();
        if (!self || self->m_generation != generation)
            return; // the item ended meanwhile
        block();
    });
}

bool QVUploadManager::isCurrentFile(const QVUploadFilePtr &file) const
{
    // Compares pointers, not paths: the same path uploaded again is another file. Handlers ask
    // this before they touch anything, and since cleanUp empties m_files, answers that arrive
    // after the end are dropped here.
    return file && std::find(m_files.begin(), m_files.end(), file) != m_files.end();
}

void QVUploadManager::sendSocket(const QVariantList &items)
{
    // Callers may pass an empty list without checking, as getSocketDataForFiles can return one.
    if (items.isEmpty())
        return;
    QVMessageManager::sharedManager().send(
        Messages::sendSocketNotification,
        QVariantList{QStringLiteral("items_updated"), QVariant(items)});
}

QString QVUploadManager::parentForSocket(const std::optional<QString> &bucket) const
{
    // A known folder code wins; without one the record names the top level, which is "team" for an
    // item with the team upload role and "root" for the rest.
    if (bucket && !bucket->isEmpty())
        return *bucket;
    return m_listItem && m_listItem->uploadRole() == QStringLiteral("team_uploads")
        ? QStringLiteral("team")
        : QStringLiteral("root");
}

// ---- Accepting an item -----------------------------------------------------------------------

void QVUploadManager::addUpload(const QVListItemPtr &item)
{
    if (!item)
        return;
    auto self = shared_from_this();
    m_queue->async([self, item] { self->doAddUpload(item); });
}

void QVUploadManager::doAddUpload(const QVListItemPtr &item)
{
    logUploading(QStringLiteral("Adding upload item"));
    // m_listItem is used on the upload queue. m_observedItem is the same item for other threads,
    // such as the transfer threads in onUploadedBytes, and is locked for that reason.
    m_listItem = item;
    {
        std::lock_guard lock(m_observeMutex);
        m_observedItem = item;
    }
    if (!m_isConnected) {
        // The item waits for the connection (the upload list hands over one at a time).
        m_pendingItems = {item};
        // Nothing else is set up yet: doSetIsConnected calls this method again when the connection
        // is there, and all the steps below run then.
        return;
    }
    // Taken only when none is held, so one release in cleanUp is enough even if an item is added
    // while another still holds it.
    if (m_assertionID == 0)
        m_assertionID
            = qv::DisplaySleepInhibitor::shared().acquire(QStringLiteral("Uploading in progresss"));
    // Raised before any work for the new item, so delayed retries and duplicate replies that carry
    // the previous number are dropped from here on.
    ++m_generation;
    m_completed = false;
    m_announcedCode.clear();
    m_awaitingDuplicateAnswer = false;
    m_folderRetries.clear();
    m_foldersDone = false;
    m_files.clear();

    const QVUploadItemPtr root = item->uploadItem();
    // Three ways lead on from here: a folder needs its folders created first, a single file
    // already marked for replacing needs no duplicate check, and any other item is checked for
    // duplicates.
    if (root && root->isDir) {
        m_createFolderQueue = qv::OperationQueue::create(
            QStringLiteral("Create folder queue"), UploadConstants::QueueLimits::createFolder);
        if (root->isVirtualRoot()) {
            // Several dropped paths: each dropped folder becomes a top folder of its own.
            bool any = false;
            for (const auto &child : root->children) {
                if (child->isDir) {
                    scheduleCreateFolderOperation(child);
                    any = true;
                }
            }
            // No folder operation was scheduled, so no answer will come to move the item on; it
            // must be done here.
            if (!any)
                foldersCreated();
        } else {
            scheduleCreateFolderOperation(root);
        }
    } else if (item->type() == 1 && item->isItemForReplaceUpload()) {
        m_duplicateFileAction = QStringLiteral("replace");
        // The item itself is entered as the one duplicate. The name is put together as
        // getInformationForFiles will compare it: "report" and "pdf" become "report.pdf".
        m_duplicateFiles = {QVariantMap{
            {QStringLiteral("name"),
             QStringLiteral("%1.%2").arg(item->name(), item->fileExt().value_or(QString()))},
            {QStringLiteral("code"), item->code()}}};
        beginUpload();
    } else {
        checkDuplicateFiles();
    }
    AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(0.0), true);
}

bool QVUploadManager::isReplaced(const QVListItemPtr &item)
{
    bool out = false;
    m_queue->sync([&] {
        // True only for the item now held: the action belongs to the manager, not to the item, and
        // says nothing about others.
        out = item && item == m_listItem && m_duplicateFileAction == QStringLiteral("replace");
    });
    return out;
}

// ---- Folders ---------------------------------------------------------------------------------

void QVUploadManager::scheduleCreateFolderOperation(const QVUploadItemPtr &node)
{
    logUploading(QStringLiteral("Adding create folder operation"));
    // The queue is gone once foldersCreated has run, and a late retry then does nothing.
    if (!m_createFolderQueue)
        return;
    auto op = std::make_shared<QVCreateFolderOperation>(node, m_listItem->uploadRole());
    op->delegate = std::static_pointer_cast<QVCreateFolderOperationDelegate>(shared_from_this());
    m_createFolderQueue->addOperation(op);
}

void QVUploadManager::createFolderResponse(QVCreateFolderOperation &, const UploadResult &result)
{
    // Moves the answer to the upload queue, where the item and the retry counts may be touched.
    // The block holds the manager so that it lives until the answer is handled.
    auto self = shared_from_this();
    m_queue->async([self, result] { self->handleCreateFolder(result); });
}

void QVUploadManager::handleCreateFolder(const UploadResult &result)
{
    logUploading(QStringLiteral("Create folder operation response"));
    const QVUploadItemPtr node = valueAs<QVUploadItem>(result, QStringLiteral("uploaditem"));
    // No file records exist at this stage, so the node is traced to its root instead of using
    // isCurrentFile. cleanUp takes the tree off the item, which makes late folder answers fail
    // this comparison.
    if (!node || !m_listItem || QVUploadItem::getRoot(node) != m_listItem->uploadItem())
        return; // an answer for an item that is gone
    const QVariantMap itemData = result.value(QStringLiteral("itemdata")).toMap();
    // The node must already carry its code when the answer is handled: it is the parent for its
    // subfolders and files, and isAllItemIDGenerated would never come true without it.
    const bool success = !resultDidFail(result) && result.contains(QStringLiteral("itemdata"))
        && itemData.contains(QStringLiteral("name")) && !node->itemID().isEmpty();
    if (!success) {
        logUploading(QStringLiteral("Create folder failed"));
        // Bounded and paced like every file-level step: 2, 4, 8 and 16 s, then the item is
        // given up.
        int &count = m_folderRetries[node.get()];
        if (count < 4) {
            ++count;
            std::weak_ptr<QVUploadManager> weak = weak_from_this();
            after(std::pow(2.0, count), [weak, node] {
                if (auto self = weak.lock())
                    self->scheduleCreateFolderOperation(node);
            });
        } else {
            count = 0;
            giveUp(QStringLiteral("Upload failed"),
                   QStringLiteral("Upload failed, Please try again"));
        }
        return;
    }
    logUploading(QStringLiteral("Create folder finished"));
    // A top folder under a root of several paths has a parent node without a code; nullopt then
    // lets parentForSocket name the top level.
    const auto parentNode = node->parent.lock();
    const std::optional<QString> parentID = parentNode && !parentNode->itemID().isEmpty()
        ? std::optional<QString>(parentNode->itemID())
        : std::nullopt;
    sendSocket({QVariantMap{{QStringLiteral("code"), node->itemID()},
                            {QStringLiteral("parent"), parentForSocket(parentID)},
                            {QStringLiteral("name"), itemData.value(QStringLiteral("name"))},
                            {QStringLiteral("state"), UploadConstants::SocketStates::created},
                            {QStringLiteral("type"), QStringLiteral("folder")}}});
    // Only a folder that is itself the root describes the list item. Folders dropped together have
    // a root above them, and filling the item from one of them would give it the wrong name.
    if (!parentNode) {
        const QVListItemPtr item = m_listItem;
        onMain([item, itemData] {
            item->populateFromDict(itemData);
            QVMessageManager::sharedManager().send(Messages::listItemReadyForUpload,
                                                   QVariant::fromValue(item));
        });
    }
    // Subfolders are scheduled only now, because their parent has just received the code they are
    // created under.
    for (const auto &child : node->children) {
        if (child->isDir)
            scheduleCreateFolderOperation(child);
    }
    // Folders on different branches finish in any order, so each answer tests the whole tree
    // rather than counting.
    if (QVUploadItem::isAllItemIDGenerated(QVUploadItem::getRoot(node)))
        foldersCreated();
}

void QVUploadManager::foldersCreated()
{
    // Folder codes are set as the answers arrive, so several answers may find the tree complete:
    // the files go on once.
    if (m_foldersDone)
        return;
    m_foldersDone = true;
    m_createFolderQueue.reset();
    // A tree of empty folders has nothing to transfer, and no file would ever complete it.
    if (!QVUploadItem::getAllFilesIn(m_listItem->uploadItem()).empty())
        checkDuplicateFiles();
    else
        completeWithoutFiles();
}

// ---- Duplicates --------------------------------------------------------------------------------

void QVUploadManager::checkDuplicateFiles()
{
    const auto files = QVUploadItem::getFilesIn(m_listItem->uploadItem());
    if (files.empty()) {
        // Nothing to send: the item would otherwise block the upload list for good.
        giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
        return;
    }
    // The names travel as a compact JSON list without their folders: "/a/x.txt" and "/a/y.txt"
    // become ["x.txt","y.txt"].
    QJsonArray names;
    for (const auto &f : files)
        names.append(QVUploadItem::getFileNameIn(f));
    const QString text = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));
    std::optional<QString> folder;
    // The folder asked about is the one holding the first file. A parent without a code, such as a
    // root of several paths, leaves it unset and the role is sent on its own.
    if (auto parent = files.front()->parent.lock(); parent && !parent->itemID().isEmpty())
        folder = parent->itemID();
    // Travels with the request and is compared on the upload queue, where it is changed. A reply
    // that comes after the item has ended can then not begin the next item's upload.
    const quint64 generation = m_generation;
    std::weak_ptr<QVUploadManager> weak = weak_from_this();
    QVUploadLegacyAPI::checkDuplicateFiles(
        text, folder, m_listItem->uploadRole(),
        [weak, generation](bool ok, int status, const QVariantMap &json) {
            auto self = weak.lock();
            if (!self)
                return;
            self->m_queue->async([self, generation, ok, status, json] {
                if (self->m_generation != generation)
                    return;
                self->handleDuplicateReply(ok, status, json);
            });
        });
}

void QVUploadManager::handleDuplicateReply(bool ok, int status, const QVariantMap &json)
{
    if (status == 401) {
        // The token was refused: the request layer signs out; trying again would not help.
        logUploading(QStringLiteral("Duplicate check refused the sign-in"));
        giveUp(QStringLiteral("Upload failed"),
               NotificationMessages::signInNoLongerValidMessage(
                   DisplayText::shortened(m_listItem->fullName(), 40)));
        return;
    }
    // An empty "items" list is a good answer and means no duplicates; a reply without the key
    // counts as a failed check.
    if (!ok || !json.contains(QStringLiteral("items"))) {
        // A failed check would leave the item hanging in the upload list.
        logUploading(QStringLiteral("Duplicate check failed"));
        giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
        return;
    }
    m_duplicateFiles.clear();
    QStringList names;
    const QVariantList items = json.value(QStringLiteral("items")).toList();
    for (const QVariant &v : items) {
        const QVariantMap entry = v.toMap();
        // Only an entry with a code names an item that exists on the service; the others are not
        // kept as duplicates.
        if (entry.contains(QStringLiteral("code"))) {
            names.append(entry.value(QStringLiteral("name")).toString());
            m_duplicateFiles.append(entry);
        }
    }
    if (names.isEmpty()) {
        beginUpload();
        return;
    }
    m_listItem->setCode(items.first().toMap().value(QStringLiteral("code")).toString());
    const QString setting
        = qv::UserDefaults::standard().stringForKey(QStringLiteral("duplicatefileaction"));
    auto &bus = QVMessageManager::sharedManager();
    const QVariant item = QVariant::fromValue(m_listItem);
    if (setting == UploadConstants::DuplicateActions::alwaysAsk) {
        // Raised before the question goes out, because handleReplaceDuplicateAction ignores an
        // answer while it is down. Until that answer comes, nothing of this item is transferred.
        m_awaitingDuplicateAnswer = true;
        bus.send(
            Messages::showReplaceDuplicateDialog,
            QVariantMap{{QStringLiteral("item"), item}, {QStringLiteral("duplicatefiles"), names}});
    } else if (setting == UploadConstants::DuplicateActions::duplicate) {
        m_duplicateFileAction = QStringLiteral("duplicate");
        // The manager listens for this message itself. A stored setting thus takes the same way as
        // a choice made in the dialog, through handleReplaceDuplicateAction to beginUpload, and
        // needs the flag just as much.
        m_awaitingDuplicateAnswer = true;
        bus.send(
            Messages::replaceDuplicateAction,
            QVariantMap{{QStringLiteral("item"), item},
                        {QStringLiteral("action"), UploadConstants::DuplicateActions::duplicate}});
    } else if (setting == UploadConstants::DuplicateActions::replace) {
        m_duplicateFileAction = QStringLiteral("replace");
        // getInformationForFiles gives the files the item's code when this is set, so they are
        // uploaded into the existing item.
        m_listItem->setIsItemForReplaceUpload(true);
        m_awaitingDuplicateAnswer = true;
        bus.send(
            Messages::replaceDuplicateAction,
            QVariantMap{{QStringLiteral("item"), item},
                        {QStringLiteral("action"), UploadConstants::DuplicateActions::replace}});
    } else {
        // Also reached when the setting has no usable value. No answer would ever come, so the
        // item is given up instead of waiting.
        logUploading(QStringLiteral("Unknown duplicate file action"));
        giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
    }
}

void QVUploadManager::handleReplaceDuplicateAction(const QVariantMap &data)
{
    // The answer must be for the item that waits for it: a stale answer, or one meant for an
    // item of the other road, restarts nothing.
    const QVListItemPtr item = valueAs<QVListItem>(data, QStringLiteral("item"));
    if (!item || item != m_listItem || !m_awaitingDuplicateAnswer) {
        logUploading(QStringLiteral("Duplicate answer ignored: not for the waiting item"));
        return;
    }
    // Lowered by the first answer accepted, so a second one for the same item cannot begin the
    // upload twice.
    m_awaitingDuplicateAnswer = false;
    const QString action = data.value(QStringLiteral("action")).toString();
    if (action == QLatin1String("Cancel")) {
        m_duplicateFileAction = UploadConstants::DuplicateActions::cancel;
        // The message returns through receiveMessage to cancelUpload, which does the cleaning up;
        // the upload is not begun on this path.
        QVMessageManager::sharedManager().send(Messages::deleteUploadItem,
                                               QVariant::fromValue(m_listItem));
        return;
    }
    if (action == UploadConstants::DuplicateActions::duplicate) {
        m_duplicateFileAction = QStringLiteral("duplicate");
    } else if (action == UploadConstants::DuplicateActions::replace) {
        m_duplicateFileAction = QStringLiteral("replace");
        m_listItem->setIsItemForReplaceUpload(true);
    }
    beginUpload();
}

// ---- The transfer ----------------------------------------------------------------------------

void QVUploadManager::beginUpload()
{
    // Sets up everything the transfers rely on before the first one starts: new queues, zeroed
    // totals, then the file records, then their folders and first socket records. Scheduling a
    // file earlier would let its answers meet missing queues or an unknown total size.
    logUploading(QStringLiteral("Begin Upload setting queues"));
    const QVListItemPtr item = m_listItem;
    // List items are changed on the main queue. The block takes its own pointer to the item, as
    // m_listItem may be another one by the time it runs.
    onMain([item] {
        item->setCurrentFileBeingUploaded(1);
        item->setProgress(0);
    });
    using namespace UploadConstants::QueueLimits;
    m_getMultipartInfoQueue
        = qv::OperationQueue::create(QStringLiteral("Get Multipart Info Queue"), multipartInfo);
    m_createDirectUploadQueue = qv::OperationQueue::create(
        QStringLiteral("Create direct upload Queue"), createDirectUpload);
    m_completeDirectUploadQueue = qv::OperationQueue::create(
        QStringLiteral("Complete direct upload Queue"), completeDirectUpload);
    // One more part than PUTs runs, so the next part is signed while the PUTs are sent.
    m_signAndUploadPartQueue = qv::OperationQueue::create(
        QStringLiteral("Sign and Upload Part Queue"), signAndUploadPart + 1);
    // Shared by all part operations of this upload. The queue may run one operation more than
    // there are slots, and the slots keep the number of PUTs at signAndUploadPart.
    m_partSendSlots = std::make_shared<PartSendSlots>(signAndUploadPart);
    m_completeFileQueue
        = qv::OperationQueue::create(QStringLiteral("Complete File Queue"), completeFile);
    {
        std::lock_guard lock(m_progressMutex);
        m_totalUploadSize = 0;
        m_totalUploadedBytes = 0;
        // No percentage is -1, so the first report counts as a change even when it is 0.
        m_lastRoundedPercent = -1;
        m_lastWholePercent = -1;
    }
    getInformationForFiles();
    // This call also settles the folder of each file, which must happen before the operations
    // below read it.
    sendSocket(getSocketDataForFiles());
    const quint64 limit = directUploadLimit();
    for (const auto &file : m_files) {
        // Observers are attached before anything is scheduled, so no status change or byte of this
        // file goes unnoticed.
        addObserverForFile(file);
        // A file exactly at the limit still goes directly: with a limit of 5242880 bytes, a file
        // of 5242881 is the first to be cut into parts.
        if (quint64(file->size) > limit) {
            createPartsForFile(file);
            getMultipartInfoForFile(file);
        } else {
            file->directUpload = true;
            createDirectUploadForFile(file);
        }
    }
}

void QVUploadManager::getInformationForFiles()
{
    m_files.clear();
    const auto all = QVUploadItem::getAllFilesIn(m_listItem->uploadItem());
    const int count = int(all.size());
    m_listItem->setFilesCount(count);
    qint64 total = 0;
    for (const auto &node : all) {
        auto file = std::make_shared<QVUploadFile>();
        if (auto parent = node->parent.lock(); parent && !parent->itemID().isEmpty())
            file->bucket_id = parent->itemID();
        // For a replacement the code is known before any request, which is also why such files
        // already get a socket record in beginUpload.
        if (m_listItem->isItemForReplaceUpload() && !m_listItem->code().isEmpty())
            file->file_id = m_listItem->code();
        file->path = node->path;
        file->name = QVUploadItem::getFileNameIn(node);
        file->extension = QVUploadItem::pathExtension(file->name);
        file->type = mimeTypeForPath(file->path);
        // The size is read once and used for the parts, the choice of road and the total.
        // QFileInfo gives 0 for a file that has vanished meanwhile.
        file->size = QFileInfo(file->path).size();
        file->setUploadStatus(UploadFileStatus::waiting);
        // Sent as the "id" of each socket record of this file, so the records of one try share an
        // id even before the file has a code.
        file->realtime_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        total += file->size;
        for (const QVariant &v : std::as_const(m_duplicateFiles)) {
            const QVariantMap entry = v.toMap();
            if (entry.value(QStringLiteral("name")).toString() == file->name) {
                file->duplicateFileExists = true;
                file->duplicateFileCode = entry.value(QStringLiteral("code")).toString();
            } else {
                file->duplicateFileExists = false;
            }
        }
        file->duplicateFileAction = m_duplicateFileAction;
        m_files.push_back(file);
    }
    // The sum is published in one step under the lock, as onUploadedBytes reads it on transfer
    // threads; while it is 0 the percentage is reported as 0.
    std::lock_guard lock(m_progressMutex);
    m_totalUploadSize = total;
}

QVariantList QVUploadManager::getSocketDataForFiles()
{
    QVariantList out;
    const bool desktop = m_listItem->uploadRole() == QStringLiteral("desktop_upload");
    QString desktopFolder;
    if (desktop) {
        desktopFolder = QVUploadManager::desktopFolder();
        // With no desktop folder known, nothing is announced and the files keep the folder they
        // had.
        if (desktopFolder.isEmpty())
            return out;
    }
    // Besides collecting records the loop sets bucket_id, also for files that give no record
    // because they have no code yet. The item's parent is used only for a single file, and "0" or
    // an empty text does not count as a folder.
    for (const auto &file : m_files) {
        if (desktop)
            file->bucket_id = desktopFolder;
        else if (m_listItem->parent() != QLatin1String("0") && !m_listItem->parent().isEmpty()
                 && m_listItem->type() == 1)
            file->bucket_id = m_listItem->parent();
        if (auto dict = getSocketDataForFile(file))
            out.append(*dict);
    }
    return out;
}

std::optional<QVariantMap> QVUploadManager::getSocketDataForFile(const QVUploadFilePtr &file) const
{
    // Without a code a peer could not tell which item is meant, so a new file is first reported
    // when its creation has been answered.
    if (!file || file->file_id.isEmpty())
        return std::nullopt;
    QVariantMap d;
    d.insert(QStringLiteral("parent"), parentForSocket(file->bucket_id));
    if (!file->name.isEmpty())
        d.insert(QStringLiteral("name"), file->name);
    d.insert(QStringLiteral("size"), file->size);
    d.insert(QStringLiteral("type"), QStringLiteral("file"));
    if (file->realtime_id)
        d.insert(QStringLiteral("id"), *file->realtime_id);
    d.insert(QStringLiteral("code"), file->file_id);
    // Every record carries a state (a peer drops one without): the in-between statuses are
    // told as the nearest state a peer knows.
    switch (file->uploadStatus()) {
    case uint(UploadFileStatus::unprocessed):
    case uint(UploadFileStatus::waiting):
    case uint(UploadFileStatus::scheduled):
        d.insert(QStringLiteral("state"), UploadConstants::SocketStates::pending);
        break;
    case uint(UploadFileStatus::uploading):
    case uint(UploadFileStatus::partsComplete):
    case uint(UploadFileStatus::awaitingCompletion):
        d.insert(QStringLiteral("state"), UploadConstants::SocketStates::uploading);
        // Cut down, not rounded: 150 of 400 bytes are 37.5 and are told as 37. An empty file is
        // told as 0, which also avoids dividing by zero.
        d.insert(QStringLiteral("progress"),
                 file->size < 1 ? 0
                                : int(double(file->uploadedBytes()) / double(file->size) * 100.0));
        break;
    case uint(UploadFileStatus::completed):
        d.insert(QStringLiteral("state"), UploadConstants::SocketStates::created);
        break;
    case uint(UploadFileStatus::cancelled):
        d.insert(QStringLiteral("state"), UploadConstants::SocketStates::cancelled);
        break;
    default:
        d.insert(QStringLiteral("state"), UploadConstants::SocketStates::pending);
        break;
    }
    return d;
}

void QVUploadManager::addObserverForFile(const QVUploadFilePtr &file)
{
    // Both pointers are weak. The file stores these functions, so a strong pointer to the file
    // would keep it alive for ever, and one to the manager would tie the manager to its files.
    std::weak_ptr<QVUploadManager> weak = weak_from_this();
    std::weak_ptr<QVUploadFile> weakFile = file;
    const quint64 generation = m_generation;
    file->setObservers(
        [weak, weakFile](qint64 oldBytes, qint64 newBytes) {
            auto self = weak.lock();
            auto f = weakFile.lock();
            if (self && f)
                self->onUploadedBytes(f, oldBytes, newBytes);
        },
        [weak, generation](uint) {
            auto self = weak.lock();
            if (!self)
                return;
            // The check goes through the queue even when the change was made there. It changes
            // statuses itself, and calling it directly from the observer would run it inside its
            // own loop over m_files.
            self->m_queue->async([self, generation] {
                // A change made just before the item ended may arrive when the next one has begun;
                // the generation keeps it from starting a check there.
                if (self->m_generation == generation && !self->m_files.empty())
                    self->checkAndCompleteFileUpload();
            });
        });
}

void QVUploadManager::removeObservers()
{
    // Later changes by a transfer that is still ending then reach nobody. It must run before
    // m_files is emptied, or the files could no longer be found.
    for (const auto &f : m_files)
        f->removeObservers();
}

void QVUploadManager::onUploadedBytes(const QVUploadFilePtr &file, qint64 oldBytes, qint64 newBytes)
{
    // Runs on the thread that changed the count. Two percentages are followed: the rounded one for
    // the application state and the whole one for the item and the socket. 996 of 1000 bytes give
    // 100 and 99, so the item does not show 100 too early.
    int rounded = -1;
    int whole = -1;
    double percent = 0;
    {
        std::lock_guard lock(m_progressMutex);
        // Only the difference is added, which is negative when a part is reset, so the total stays
        // right without going over all files.
        m_totalUploadedBytes += newBytes - oldBytes;
        percent = m_totalUploadSize > 0
            ? double(m_totalUploadedBytes) / double(m_totalUploadSize) * 100.0
            : 0.0;
        const int r = int(std::lround(percent));
        // Compared and stored under the same lock, so two transfer threads reaching one percentage
        // report it once. The report itself is made after the lock is released.
        if (r != m_lastRoundedPercent) {
            m_lastRoundedPercent = r;
            rounded = r;
        }
        const int w = int(percent);
        if (w != m_lastWholePercent) {
            m_lastWholePercent = w;
            whole = w;
        }
    }
    // -1 means no new step was reached, which keeps the many small byte reports from each causing
    // an update.
    if (rounded >= 0)
        AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(double(rounded)),
                                                  true);
    if (whole >= 0) {
        QVListItemPtr item;
        {
            std::lock_guard lock(m_observeMutex);
            item = m_observedItem;
        }
        if (item)
            onMain([item, whole] {
                if (item->progress() != whole)
                    item->setProgress(whole);
            });
        auto self = shared_from_this();
        // The record is built from plain fields such as file_id, which belong to the upload queue.
        // By then the file may have been dropped, hence the check.
        m_queue->async([self, file] {
            if (!self->isCurrentFile(file))
                return;
            if (auto dict = self->getSocketDataForFile(file))
                self->sendSocket({*dict});
        });
    }
}

void QVUploadManager::createPartsForFile(const QVUploadFilePtr &file)
{
    logUploading(QStringLiteral("Creating file parts"));
    // Must come before the multipart info is asked for: its answer schedules the parts found here,
    // and a file without parts would never become partsComplete.
    file->fileParts = partsFor(file, uploadPartSize());
}

// ---- Direct files ------------------------------------------------------------------------------

void QVUploadManager::createDirectUploadForFile(const QVUploadFilePtr &file)
{
    // Starts a file for the first time. Retries call the scheduling method directly, since by then
    // the status may no longer be waiting.
    if (file->uploadStatus() == uint(UploadFileStatus::waiting))
        scheduleDirectUploadOperationForFile(file);
}

void QVUploadManager::scheduleDirectUploadOperationForFile(const QVUploadFilePtr &file)
{
    logUploading(QStringLiteral("Create direct upload"));
    // cleanUp drops the queues, so a call that comes after the end of the item adds nothing.
    if (!m_createDirectUploadQueue)
        return;
    auto op = std::make_shared<QVCreateDirectUploadOperation>(file, m_listItem);
    std::weak_ptr<QVUploadManager> weak = weak_from_this();
    // The operation answers twice, once when the upload exists and once when the bytes are sent.
    // Both answers move to the upload queue, and the weak pointer keeps a running operation from
    // holding the manager.
    op->didCreateUpload = [weak](const QVariantMap &result) {
        if (auto self = weak.lock())
            self->m_queue->async([self, result] { self->handleDidCreateUpload(result); });
    };
    op->didFinishUpload = [weak](const QVariantMap &result) {
        if (auto self = weak.lock())
            self->m_queue->async([self, result] { self->handleDidFinishUpload(result); });
    };
    m_createDirectUploadQueue->addOperation(op);
}

void QVUploadManager::handleDidCreateUpload(const QVariantMap &result)
{
    const QVUploadFilePtr file = valueAs<QVUploadFile>(result, QStringLiteral("file"));
    if (!isCurrentFile(file))
        return;
    if (resultDidFail(result)) {
        logUploading(QStringLiteral("Create direct upload response failed"));
        // Without this flag the failure is taken as passing and the creation is tried again with
        // growing delays; with it a new try is pointless and the item ends at once.
        if (!result.value(QStringLiteral("stopImmediately")).toBool()) {
            std::weak_ptr<QVUploadManager> weak = weak_from_this();
            retryWithLimit(file, [weak, file] {
                if (auto self = weak.lock())
                    self->scheduleDirectUploadOperationForFile(file);
            });
        } else {
            // The service's own message was shown already.
            giveUp({}, {}, false);
        }
        return;
    }
    logUploading(QStringLiteral("Create direct upload response success"));
    const QVariantMap item = result.value(QStringLiteral("item")).toMap();
    file->file_id = item.value(QStringLiteral("code")).toString();
    // Kept apart from file_id because giving up clears that one; a later try can then still finish
    // the item made here.
    file->createdCode = file->file_id;
    const QVariant parent = item.value(QStringLiteral("parent"));
    // "0" or a value that is no text means the top level, which is then written as "root" or
    // "team".
    if (parent.typeId() == QMetaType::QString && parent.toString() != QLatin1String("0"))
        file->bucket_id = parent.toString();
    else
        file->bucket_id = parentForSocket(std::nullopt);
    // Set before the record is built, so peers are told "uploading" with a progress and not
    // "pending".
    file->setUploadStatus(UploadFileStatus::uploading);
    if (auto dict = getSocketDataForFile(file))
        sendSocket({*dict});
    const QVUploadItemPtr root = m_listItem->uploadItem();
    // True only when the item is one single file: the tree is one node, with no parent, no
    // children and no folder. For files inside a folder the answer describes the file and not the
    // list item.
    if (root && !root->parent.lock() && root->children.empty() && !root->isDir)
        reportUploadMade(file);
    // reportUploadMade runs for each creation, as a retry can bring new ids, while announceOnce
    // lets a code through only the first time.
    if (root && !root->parent.lock() && root->children.empty() && !root->isDir
        && announceOnce(file->file_id)) {
        const QVListItemPtr listItem = m_listItem;
        onMain([listItem, item] {
            listItem->populateFromDict(item);
            QVMessageManager::sharedManager().send(Messages::listItemReadyForUpload,
                                                   QVariant::fromValue(listItem));
        });
    }
}

void QVUploadManager::handleDidFinishUpload(const QVariantMap &result)
{
    const QVUploadFilePtr file = valueAs<QVUploadFile>(result, QStringLiteral("file"));
    if (!isCurrentFile(file))
        return;
    if (resultDidFail(result)) {
        logUploading(QStringLiteral("Direct upload didfinish failed"));
        // Asked before any retry: a file that cannot be read now would cost four waits and then
        // fail with a message that does not name the cause.
        if (giveUpIfFileUnreadable(file))
            return;
        std::weak_ptr<QVUploadManager> weak = weak_from_this();
        retryWithLimit(file, [weak, file] {
            auto self = weak.lock();
            if (!self)
                return;
            // The retry runs the whole operation again, creation included. It does not go through
            // createDirectUploadForFile, which would refuse a file that is not waiting.
            file->setUploadStatus(UploadFileStatus::awaitingCompletion);
            self->scheduleDirectUploadOperationForFile(file);
        });
        return;
    }
    logUploading(QStringLiteral("Direct upload didfinish done"));
    // The PUT starts as soon as the upload exists, so on a fast link it can finish before the
    // creation answer is handled, which then marks the file uploading again: the file waits for
    // its completion whatever that answer wrote, or the item hangs.
    if (file->uploadStatus() == uint(UploadFileStatus::completed))
        return;
    file->setUploadStatus(UploadFileStatus::awaitingCompletion);
    scheduleCompleteDirectUploadOperationForFile(
        file, result.value(QStringLiteral("upload_id")).toString());
}

// ---- Multipart files ---------------------------------------------------------------------------

void QVUploadManager::getMultipartInfoForFile(const QVUploadFilePtr &file)
{
    // As for direct files, this is the first start only; handleMultipartInfo and
    // handleCompleteFile schedule later tries themselves.
    if (file->uploadStatus() == uint(UploadFileStatus::waiting))
        scheduleMultipartInfoOperationForFile(file);
}

void QVUploadManager::scheduleMultipartInfoOperationForFile(const QVUploadFilePtr &file)
{
    if (!m_getMultipartInfoQueue)
        return;
    auto op = std::make_shared<QVMultiPartInfoOperation>(file, m_listItem);
    op->delegate = std::static_pointer_cast<QVMultiPartInfoOperationDelegate>(shared_from_this());
    m_getMultipartInfoQueue->addOperation(op);
}

void QVUploadManager::multipartInfoOperationResponse(const UploadResult &result)
{
    auto self = shared_from_this();
    m_queue->async([self, result] { self->handleMultipartInfo(result); });
}

void QVUploadManager::handleMultipartInfo(const UploadResult &result)
{
    const QVUploadFilePtr file = valueAs<QVUploadFile>(result, QStringLiteral("file"));
    if (!isCurrentFile(file))
        return;
    if (resultDidFail(result)) {
        logUploading(QStringLiteral("Multipart info failed"));
        std::weak_ptr<QVUploadManager> weak = weak_from_this();
        // The file's own count is used here, since no part has been sent yet.
        retryWithLimit(file, [weak, file] {
            if (auto self = weak.lock())
                self->scheduleMultipartInfoOperationForFile(file);
        });
        return;
    }
    logUploading(QStringLiteral("Multipart info recieved"));
    // Set before the socket record for the state it carries, and before the parts are scheduled,
    // whose statuses decide the file's status from then on.
    file->setUploadStatus(UploadFileStatus::uploading);
    const QVariantMap item = result.value(QStringLiteral("item")).toMap();
    file->file_id = item.value(QStringLiteral("code")).toString();
    // Kept for a later try, since file_id is cleared when the file starts over.
    file->createdCode = file->file_id;
    const QVariant parent = item.value(QStringLiteral("parent"));
    if (parent.typeId() == QMetaType::QString && parent.toString() != QLatin1String("0"))
        file->bucket_id = parent.toString();
    else
        file->bucket_id = parentForSocket(std::nullopt);
    if (auto dict = getSocketDataForFile(file))
        sendSocket({*dict});
    const QVUploadItemPtr root = m_listItem->uploadItem();
    // The same test for a single-file item as on the direct road.
    if (root && !root->parent.lock() && root->children.empty() && !root->isDir)
        reportUploadMade(file);
    if (root && !root->parent.lock() && root->children.empty() && !root->isDir
        && announceOnce(file->file_id)) {
        const QVListItemPtr listItem = m_listItem;
        onMain([listItem, item] {
            listItem->populateFromDict(item);
            QVMessageManager::sharedManager().send(Messages::listItemReadyForUpload,
                                                   QVariant::fromValue(listItem));
        });
    }
    // All parts are queued at once, in the order of their offsets, and the queue's limit decides
    // how many run. The ids are read from the file, so a retried part later uses those valid at
    // that time.
    if (!file->uploadID.isEmpty() && !file->uploadKey.isEmpty()) {
        for (const auto &part : file->fileParts)
            scheduleSignAndUploadOperationForPart(part, file->uploadID, file->uploadKey);
    }
}

void QVUploadManager::scheduleSignAndUploadOperationForPart(const QVUploadFilePartPtr &part,
                                                            const QString &id, const QString &key)
{
    logUploading(QStringLiteral("Multipart Sign and upload add"));
    if (!m_signAndUploadPartQueue)
        return;
    auto op = std::make_shared<QVSignAndUploadPartOperation>(part, id, key);
    op->delegate
        = std::static_pointer_cast<QVSignAndUploadPartOperationDelegate>(shared_from_this());
    // The one set of slots of this upload, so the limit on PUTs holds across files and not for
    // each file alone.
    op->sendSlots = m_partSendSlots;
    m_signAndUploadPartQueue->addOperation(op);
}

void QVUploadManager::signAndUploadPartUpdateUploadStatus(QVSignAndUploadPartOperation &,
                                                          const UploadResult &status)
{
    const QVUploadFilePartPtr part = valueAs<QVUploadFilePart>(status, QStringLiteral("filepart"));
    auto self = shared_from_this();
    // A part has changed its status, so the file's is derived anew. A missing part gives a null
    // file, which isCurrentFile refuses.
    m_queue->async([self, part] {
        auto file = part ? part->file.lock() : nullptr;
        if (self->isCurrentFile(file))
            file->updateUploadStatus();
    });
}

void QVUploadManager::signAndUploadPartResponse(QVSignAndUploadPartOperation &,
                                                const UploadResult &result)
{
    auto self = shared_from_this();
    m_queue->async([self, result] { self->handlePartResult(result); });
}

void QVUploadManager::handlePartResult(const UploadResult &result)
{
    const QVUploadFilePartPtr part = valueAs<QVUploadFilePart>(result, QStringLiteral("filepart"));
    const QVUploadFilePtr file = part ? part->file.lock() : nullptr;
    if (!isCurrentFile(file))
        return;
    if (resultDidFail(result)) {
        logUploading(QStringLiteral("Multipart Sign and upload failed"));
        // Checked before the retry, as on the direct road, because waiting does not make an
        // unreadable file readable.
        if (giveUpIfFileUnreadable(file))
            return;
        std::weak_ptr<QVUploadManager> weak = weak_from_this();
        // The count is the part's own, so the failures of one part do not use up the tries of
        // another.
        retryWithLimit(file, part, [weak, file, part] {
            auto self = weak.lock();
            if (!self)
                return;
            // Done when the wait is over, right before the new try: the bytes of the failed one
            // leave the totals, and its address and headers are dropped so that they are not used
            // again.
            part->reset();
            // Another part may have given up during the wait, and cancelOnService then cleared
            // both ids. There is no upload left to add this part to, so it is marked cancelled
            // instead of sent.
            if (!file->uploadID.isEmpty() && !file->uploadKey.isEmpty())
                self->scheduleSignAndUploadOperationForPart(part, file->uploadID, file->uploadKey);
            else
                part->setUploadStatus(UploadFileStatus::cancelled);
        });
        return;
    }
    logUploading(QStringLiteral("Multipart Part Uploaded: %1  file: %2")
                     .arg(part->partNumber)
                     .arg(file->name));
    // The part is marked before the file's status is derived from it. With the last part this
    // gives partsComplete, whose observer queues checkAndCompleteFileUpload, and that schedules
    // the completion.
    part->setUploadStatus(UploadFileStatus::completed);
    file->updateUploadStatus();
}

// ---- Completion --------------------------------------------------------------------------------

bool QVUploadManager::checkAndCompleteFileUpload()
{
    logUploading(QStringLiteral("Checking and completing file upload"));
    // Answers whether all files are completed and on the way starts the completion of those whose
    // parts are all sent. One completed and one partsComplete file give false, with a completion
    // scheduled for the second. After cleanUp the list is empty and the answer is false as well.
    bool answer = true;
    for (const auto &file : m_files) {
        const uint status = file->uploadStatus();
        if (status == uint(UploadFileStatus::partsComplete)) {
            // Moved on before scheduling: the next check, which this very change causes, then no
            // longer finds partsComplete and does not ask for a second completion.
            file->setUploadStatus(UploadFileStatus::awaitingCompletion);
            // A direct file is completed from handleDidFinishUpload, which has the upload id
            // needed for it.
            if (!file->isDirectUpload())
                scheduleCompleteFileOperation(file);
            answer = false;
        } else if (status != uint(UploadFileStatus::completed)) {
            answer = false;
        }
    }
    return answer && !m_files.empty();
}

void QVUploadManager::scheduleCompleteFileOperation(const QVUploadFilePtr &file)
{
    logUploading(QStringLiteral("Multipart complete file operation start"));
    const QVListItemPtr item = m_listItem;
    onMain([item] {
        // Begins at 1 and stops at the number of files: with three files it goes to 2, then 3, and
        // stays at 3 for the last. Reading and writing it on the main queue keeps two completions
        // from losing a step.
        if (item->currentFileBeingUploaded() < item->filesCount())
            item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() + 1);
    });
    if (!m_completeFileQueue)
        return;
    auto op = std::make_shared<QVCompleteFileOperation>(file, file->file_id, m_listItem);
    op->delegate = std::static_pointer_cast<QVCompleteFileOperationDelegate>(shared_from_this());
    m_completeFileQueue->addOperation(op);
}

void QVUploadManager::completeFileOperationResponse(const UploadResult &result)
{
    auto self = shared_from_this();
    m_queue->async([self, result] { self->handleCompleteFile(result); });
}

void QVUploadManager::handleCompleteFile(const UploadResult &result)
{
    const QVUploadFilePtr file = valueAs<QVUploadFile>(result, QStringLiteral("file"));
    if (!isCurrentFile(file))
        return;
    if (!resultDidFail(result)) {
        logUploading(QStringLiteral("Multipart complete file done"));
        // For the last file this also runs cleanUp, which empties m_files. The local pointer keeps
        // the file, and m_listItem stays set, so the record below can still tell peers that the
        // file is created.
        finalizeFileUploadWith(result, file);
        if (auto dict = getSocketDataForFile(file))
            sendSocket({*dict});
        return;
    }
    logUploading(QStringLiteral("Multipart complete file failed"));
    const QVListItemPtr item = m_listItem;
    // Takes back the step that scheduling the completion added, because a retry adds it again.
    onMain([item] {
        if (item->currentFileBeingUploaded() > 0)
            item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() - 1);
    });
    ++file->retryCount;
    // The first two failures are tried again at once, without a delay, and the third gives up. The
    // count is the one retryWithLimit raises for the multipart info, so failures there count here
    // too.
    if (file->retryCount < 3) {
        // With this flag the file starts over: its parts go back to waiting with no bytes, its ids
        // are cleared and a new multipart upload is asked for. Without it the sent parts are kept
        // and only the completion is repeated.
        if (result.value(QStringLiteral("reschedfile")).toBool()) {
            for (const auto &part : file->fileParts)
                part->reset();
            file->bucket_id.reset();
            file->file_id.clear();
            file->uploadID.clear();
            file->uploadKey.clear();
            // Set after the parts are reset and before the info is asked for, so a check in
            // between finds neither partsComplete nor completed and leaves the file alone.
            file->setUploadStatus(UploadFileStatus::waiting);
            scheduleMultipartInfoOperationForFile(file);
        } else {
            file->setUploadStatus(UploadFileStatus::awaitingCompletion);
            scheduleCompleteFileOperation(file);
        }
        return;
    }
    // The upload failed (it was not cancelled by anyone): it stays retryable.
    file->retryCount = 0;
    // Comes before giveUp, while the file is still held and its ids are known.
    cancelOnService(file);
    giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
}

void QVUploadManager::scheduleCompleteDirectUploadOperationForFile(const QVUploadFilePtr &file,
                                                                   const QString &uploadID)
{
    logUploading(QStringLiteral("Complete Direct upload schedule"));
    const QVListItemPtr item = m_listItem;
    onMain([item] {
        // The same counter as for multipart files, moved on the main queue and kept within the
        // number of files.
        if (item->currentFileBeingUploaded() < item->filesCount())
            item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() + 1);
    });
    if (!m_completeDirectUploadQueue)
        return;
    auto op = std::make_shared<QVCompleteDirecetUploadOperation>(file, m_listItem, uploadID);
    op->delegate = std::static_pointer_cast<QVCompleteDirectUploadDelegate>(shared_from_this());
    m_completeDirectUploadQueue->addOperation(op);
}

void QVUploadManager::completeDirectUploadOperationResponse(QVCompleteDirecetUploadOperation &,
                                                            const UploadResult &result)
{
    auto self = shared_from_this();
    m_queue->async([self, result] { self->handleCompleteDirect(result); });
}

void QVUploadManager::handleCompleteDirect(const UploadResult &result)
{
    const QVUploadFilePtr file = valueAs<QVUploadFile>(result, QStringLiteral("file"));
    if (!isCurrentFile(file))
        return;
    if (resultDidFail(result)) {
        logUploading(QStringLiteral("Complete Direct upload failed"));
        const QVListItemPtr item = m_listItem;
        onMain([item] {
            if (item->currentFileBeingUploaded() > 0)
                item->setCurrentFileBeingUploaded(item->currentFileBeingUploaded() - 1);
        });
        std::weak_ptr<QVUploadManager> weak = weak_from_this();
        // The retry goes back to the creation: the whole direct upload runs again, not just its
        // completion.
        retryWithLimit(file, [weak, file] {
            if (auto self = weak.lock())
                self->scheduleDirectUploadOperationForFile(file);
        });
        return;
    }
    logUploading(QStringLiteral("Complete Direct upload file uploaded"));
    finalizeFileUploadWith(result, file);
    if (auto dict = getSocketDataForFile(file))
        sendSocket({*dict});
}

void QVUploadManager::finalizeFileUploadWith(const QVariantMap &reply, const QVUploadFilePtr &file)
{
    // Must be set before the check below, which counts this file too. The checks queued by the
    // status observer ignore their answer, so the item is ended from here and not from there.
    file->setUploadStatus(UploadFileStatus::completed);
    if (!checkAndCompleteFileUpload() || m_completed)
        return;
    // Exactly one completion per item, however the last answers race.
    m_completed = true;
    const QVListItemPtr item = m_listItem;
    // For a folder the reply describes only the last file, so the item is read again from the
    // service. For a single file the reply describes the item itself and is used directly.
    if (item->type() == 2) {
        onMain([item] {
            item->setState(int(UploadItemNewState::done));
            QVUploadLegacyAPI::updateItemFor(item);
            QVMessageManager::sharedManager().send(Messages::uploadCompleted,
                                                   QVariant::fromValue(item));
        });
    } else {
        const QVariantMap data = reply.value(QStringLiteral("item")).toMap();
        // The block has its own copies of the item and the data, as cleanUp below has usually
        // begun or ended by the time it runs.
        onMain([item, data] {
            item->setState(int(UploadItemNewState::done));
            if (!data.isEmpty())
                item->populateFromDict(data);
            QVMessageManager::sharedManager().send(Messages::uploadCompleted,
                                                   QVariant::fromValue(item));
        });
    }
    cleanUp();
}

void QVUploadManager::completeWithoutFiles()
{
    // Ends an item made of empty folders only. It keeps to the same rule as
    // finalizeFileUploadWith: whoever raises m_completed first reports the end.
    if (m_completed)
        return;
    m_completed = true;
    const QVListItemPtr item = m_listItem;
    onMain([item] {
        item->setState(int(UploadItemNewState::done));
        QVMessageManager::sharedManager().send(Messages::uploadCompleted,
                                               QVariant::fromValue(item));
    });
    cleanUp();
}

// ---- Retries and giving up -------------------------------------------------------------------

void QVUploadManager::retryWithLimit(const QVUploadFilePtr &file, std::function<void()> block)
{
    logUploading(QStringLiteral("Retrying file for upload"));
    // The failures of one file wait 2, 4, 8 and 16 s, since the count is raised before the power
    // is taken. The fifth failure gives up, after 30 s of waiting in all.
    if (file->retryCount < 4) {
        ++file->retryCount;
        after(std::pow(2.0, file->retryCount), std::move(block));
        return;
    }
    file->retryCount = 0;
    // Must run before the ids are cleared below, as it reads them to tell the service which upload
    // to drop.
    cancelOnService(file);
    file->bucket_id.reset();
    file->file_id.clear();
    file->uploadID.clear();
    file->uploadKey.clear();
    // The file goes back to its first state, with createdCode left in place so a later try can
    // finish the item already made.
    file->setUploadStatus(UploadFileStatus::waiting);
    giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
}

void QVUploadManager::retryWithLimit(const QVUploadFilePtr &file, const QVUploadFilePartPtr &part,
                                     std::function<void()> block)
{
    logUploading(QStringLiteral("Retrying file \"%1\" for upload").arg(part->partNumber));
    // The same steps of 2, 4, 8 and 16 s as for a file, counted for this part alone. The other
    // parts go on meanwhile.
    if (part->retryCount < 4) {
        ++part->retryCount;
        after(std::pow(2.0, part->retryCount), std::move(block));
        return;
    }
    part->retryCount = 0;
    // The next try starts a new multipart upload: this one is cancelled while its ids are known.
    cancelOnService(file);
    file->setUploadStatus(UploadFileStatus::waiting);
    // One part that cannot be sent ends the whole item, as the file could not be completed without
    // it.
    giveUp(QStringLiteral("Upload failed"), QStringLiteral("Upload failed, Please try again"));
}

bool QVUploadManager::giveUpIfFileUnreadable(const QVUploadFilePtr &file)
{
    // Gives a reason when the file cannot be read and nothing when it can. A caller that gets
    // false goes on with its usual retry; true means the item has been given up and nothing more
    // may be scheduled.
    const std::optional<QString> why = UploadInputCheck::refusal(file->path);
    if (!why)
        return false;
    logUploading(
        QStringLiteral("Not retrying %1: %2").arg(DisplayText::shortened(file->path, 300), *why));
    cancelOnService(file);
    file->retryCount = 0;
    file->setUploadStatus(UploadFileStatus::waiting);
    // The message names the file and the cause, so failureBody passes it on unchanged.
    giveUp(QStringLiteral("Upload failed"),
           QStringLiteral("'%1' cannot be uploaded: %2.")
               .arg(DisplayText::shortened(QFileInfo(file->path).fileName(), 40), *why));
    return true;
}

void QVUploadManager::cancelOnService(const QVUploadFilePtr &file)
{
    // Without both ids there is no upload to name to the service. Files whose creation was never
    // answered end here.
    if (file->uploadID.isEmpty() || file->uploadKey.isEmpty())
        return;
    CompleteUploadParams params;
    params.uploadId = file->uploadID;
    params.uploadKey = file->uploadKey;
    // The ids are copied into the request and then cleared, so a further call for the same upload
    // returns early. The doCancelUpload that follows giveUp thus sends no second cancel for it.
    file->uploadID.clear();
    file->uploadKey.clear();
    // The answer is only logged and captures nothing, so it may arrive after the file and the
    // manager are gone.
    APIClient::cancelUpload(params, [](const JSONValue &value, int status) {
        QVariant shown = std::holds_alternative<QJsonValue>(value)
            ? std::get<QJsonValue>(value).toVariant()
            : QVariant(std::get<WebError>(value).description());
        logUploading(QStringLiteral("Result: %1 (%2)").arg(redactedForLog(shown)).arg(status));
    });
}

void QVUploadManager::giveUp(const QString &title, const QString &message, bool notify)
{
    // Several files can fail at almost the same time; the first one ends the item and the others
    // return here, so the user gets one notice.
    if (!m_listItem || m_completed)
        return;
    m_completed = true; // one report per item
    // Set before the delete message goes out, so those who receive it can tell a failure from a
    // cancel by the user.
    m_listItem->setDidUploadFail(true);
    auto &bus = QVMessageManager::sharedManager();
    // The clean-up is not done here: the message returns through receiveMessage to cancelUpload,
    // and doCancelUpload stops the operations and calls cleanUp.
    bus.send(Messages::deleteUploadItem, QVariant::fromValue(m_listItem));
    // A link handed out for this item leads nowhere now: say so, rather than leave it
    // looking good on the clipboard.
    const bool linkGiven = !m_announcedCode.isEmpty() && (m_listItem->uploadAction() & (1 | 4));
    // The link counts as given only when a code was announced and the action has bit 1 or bit 4
    // set: an action of 5 qualifies, an action of 2 does not. Without notify the dead link is
    // still told, as no other message mentions it.
    if (notify)
        bus.send(Messages::showNotification,
                 QVariantMap{{QStringLiteral("title"), title},
                             {QStringLiteral("message"),
                              failureBody(message, m_listItem->fullName(), linkGiven)}});
    else if (linkGiven)
        bus.send(Messages::showNotification,
                 QVariantMap{{QStringLiteral("title"), QStringLiteral("Upload failed")},
                             {QStringLiteral("message"), kDeadLinkNotice}});
}

void QVUploadManager::reportUploadMade(const QVUploadFilePtr &file)
{
    // The observer is told only of uploads that can be named by both ids.
    if (file->uploadID.isEmpty() || file->uploadKey.isEmpty())
        return;
    std::function<void(const QVListItemPtr &, const QString &, const QString &)> observer;
    {
        // Copied under the lock and called outside it, so the observer may itself call the
        // functions that take this lock.
        std::lock_guard lock(g_providerMutex);
        observer = g_uploadMadeObserver;
    }
    if (observer)
        observer(m_listItem, file->uploadID, file->uploadKey);
}

bool QVUploadManager::announceOnce(const QString &code)
{
    // A retry that finishes the same item announces nothing new (no second "Link copied").
    if (code.isEmpty() || code == m_announcedCode)
        return false;
    m_announcedCode = code;
    return true;
}

// ---- Cancelling, pausing, clean-up -------------------------------------------------------------

void QVUploadManager::cancelUpload(const QVListItemPtr &item)
{
    logUploading(QStringLiteral("Cancel upload"));
    std::function<void(const QVListItemPtr &)> observer;
    {
        std::lock_guard lock(g_providerMutex);
        observer = g_cancelObserver;
    }
    // Told on the caller's thread before anything is stopped, and for whatever item was passed,
    // also one this manager does not hold.
    if (observer && item)
        observer(item);
    auto self = shared_from_this();
    // On the upload queue the cancel runs at once, so the caller finds the item cleaned up on
    // return. From other threads it is queued behind the work already there.
    if (isUploadQueue()) {
        doCancelUpload(item);
        return;
    }
    // A sign-out that cancels this upload waits until its cancel is on its way to the service.
    m_queue->async([self, item, hold = APIClient::holdSignOut()] { self->doCancelUpload(item); });
}

void QVUploadManager::doCancelUpload(const QVListItemPtr &item)
{
    // A cancel for an item that is no longer the current one must not stop the one now running.
    if (!item || item != m_listItem)
        return;
    // An item still waiting for the connection just leaves the waiting list.
    m_pendingItems.erase(std::remove(m_pendingItems.begin(), m_pendingItems.end(), item),
                         m_pendingItems.end());
    // Comes first: otherwise each operation cancelled below would free a place and the queue could
    // start the next one.
    suspendAllQueues(true);
    std::vector<QVUploadFilePtr> cancelled;
    // Several parts of one file may be running; the file is collected once, so it gets one record
    // and one cancel request.
    auto collect = [&](const QVUploadFilePtr &f) {
        if (f && std::find(cancelled.begin(), cancelled.end(), f) == cancelled.end())
            cancelled.push_back(f);
    };
    if (m_signAndUploadPartQueue) {
        for (const auto &op : m_signAndUploadPartQueue->operations()) {
            // Only running operations show which files were being sent. Those still waiting are
            // cancelled further down with their queues.
            if (!op->isExecuting())
                continue;
            if (auto sign = std::dynamic_pointer_cast<QVSignAndUploadPartOperation>(op))
                collect(sign->filePart()->file.lock());
            op->cancel();
        }
    }
    if (m_createDirectUploadQueue) {
        for (const auto &op : m_createDirectUploadQueue->operations()) {
            if (!op->isExecuting())
                continue;
            if (auto direct = std::dynamic_pointer_cast<QVCreateDirectUploadOperation>(op))
                collect(direct->file());
            op->cancel();
        }
    }
    QVariantList socket;
    for (const auto &f : cancelled) {
        // Set before the record is built so that it carries the cancelled state. The check this
        // change queues comes to nothing, as cleanUp below raises the generation first.
        f->setUploadStatus(UploadFileStatus::cancelled);
        if (auto dict = getSocketDataForFile(f))
            socket.append(*dict);
        cancelOnService(f);
    }
    sendSocket(socket);
    // A folder item gets a further record of its own, with the state deleted; the records above
    // cover only files that were being sent.
    if (m_listItem->type() == 2) {
        QString parent = m_listItem->parent();
        if (parent == QLatin1String("0"))
            parent = parentForSocket(std::nullopt);
        sendSocket({QVariantMap{{QStringLiteral("code"), m_listItem->code()},
                                {QStringLiteral("parent"), parent},
                                {QStringLiteral("state"), UploadConstants::SocketStates::deleted},
                                {QStringLiteral("type"), QStringLiteral("folder")}}});
    }
    // A queue may be null: the transfer queues exist only from beginUpload on, and the folder
    // queue only until the folders are made.
    for (const auto &q :
         {m_createFolderQueue, m_getMultipartInfoQueue, m_createDirectUploadQueue,
          m_completeDirectUploadQueue, m_signAndUploadPartQueue, m_completeFileQueue}) {
        if (q)
            q->cancelAllOperations();
    }
    // Raised before cleanUp, so nothing that is still under way can report this item as completed
    // or failed afterwards.
    m_completed = true;
    cleanUp();
    AppStateManager::shared().updateComponent(std::make_shared<UploadingState>(-1.0), false);
}

void QVUploadManager::pauseUploading()
{
    auto self = shared_from_this();
    // Goes through the upload queue because the operation queues are created and dropped there.
    m_queue->async([self] { self->suspendAllQueues(true); });
}

void QVUploadManager::resumeUploading()
{
    auto self = shared_from_this();
    m_queue->async([self] { self->suspendAllQueues(false); });
}

void QVUploadManager::suspendAllQueues(bool suspended)
{
    for (const auto &q :
         {m_createFolderQueue, m_getMultipartInfoQueue, m_createDirectUploadQueue,
          m_completeDirectUploadQueue, m_signAndUploadPartQueue, m_completeFileQueue}) {
        if (q)
            q->setSuspended(suspended);
    }
}

void QVUploadManager::setIsConnected(bool connected)
{
    auto self = shared_from_this();
    m_queue->async([self, connected] { self->doSetIsConnected(connected); });
}

void QVUploadManager::doSetIsConnected(bool connected)
{
    // Stored first: doAddUpload reads it and would put the item back on the waiting list if it
    // were still false.
    m_isConnected = connected;
    logUploading(
        QStringLiteral("Uploader state: %1")
            .arg(connected ? QStringLiteral("Connected") : QStringLiteral("Disconnected")));
    if (connected && !m_pendingItems.empty()) {
        const auto pending = std::move(m_pendingItems);
        // A moved-from vector is valid but its contents are not specified, so it is emptied
        // explicitly before doAddUpload can look at it.
        m_pendingItems.clear();
        // The upload list hands one item at a time: the last one it handed is the one to run.
        doAddUpload(pending.back());
    }
    // Runs after a waiting item has been started, so on connecting it also covers the queues just
    // made; on losing the connection it holds back the ones in use.
    suspendAllQueues(!connected);
}

void QVUploadManager::stateDidChange(const std::shared_ptr<const AppStateComponent> &component,
                                     bool wasAdded)
{
    // Other components of the application state are ignored. The connection's component being
    // removed means the connection is lost.
    if (dynamic_cast<const ConnectedState *>(component.get()))
        setIsConnected(wasAdded);
}

void QVUploadManager::cleanUp()
{
    logUploading(QStringLiteral("Cleaning up upload"));
    // Comes before anything is taken apart, so clearing the records below is reported to nobody.
    removeObservers();
    // Scheduling methods test these for null, so retries and answers that come late add no
    // operation.
    m_getMultipartInfoQueue.reset();
    m_completeFileQueue.reset();
    m_createDirectUploadQueue.reset();
    m_completeDirectUploadQueue.reset();
    {
        // Byte reports from a transfer that is just ending read these on other threads, hence the
        // lock.
        std::lock_guard lock(m_progressMutex);
        m_totalUploadSize = 0;
        m_totalUploadedBytes = 0;
    }
    // An operation that is still ending may hold a file for a while; its parts are let go now and
    // not only with the file.
    for (const auto &f : m_files)
        f->fileParts.clear();
    // Frees the tree of paths. It also makes handleCreateFolder drop late folder answers, as their
    // root no longer matches the item's.
    if (m_listItem)
        m_listItem->setUploadItem(nullptr);
    m_files.clear();
    if (m_assertionID != 0) {
        qv::DisplaySleepInhibitor::shared().release(m_assertionID);
        // Back to 0 so that neither the destructor nor another clean-up releases it a second time,
        // and the next item takes a new one.
        m_assertionID = 0;
    }
    // Retries still waiting in after() and a duplicate reply on its way now carry an old number
    // and do nothing.
    ++m_generation;
    // What the upload allocated is freed by now: the allocator gives that memory back to the
    // system instead of keeping it for an upload that may never come.
    ::malloc_trim(0);
}

// ---- Bus ---------------------------------------------------------------------------------------

void QVUploadManager::receiveMessage(const QVMessagePtr &message)
{
    if (!message)
        return;
    const QString name = message->name();
    auto self = shared_from_this();
    if (name == Messages::deleteUploadItem) {
        logUploading(QStringLiteral("Deleting upload item"));
        const QVariant data = message->data();
        // Anything but a list item under this message is ignored. cancelUpload itself decides
        // whether it must change to the upload queue.
        if (data.typeId() == qMetaTypeId<QVListItemPtr>())
            cancelUpload(data.value<QVListItemPtr>());
    } else if (name == Messages::replaceDuplicateAction) {
        const QVariantMap data = message->data().toMap();
        // The flag and the item that decide whether the answer is wanted are kept on the upload
        // queue, so the answer is judged there and not on the sender's thread.
        m_queue->async([self, data] { self->handleReplaceDuplicateAction(data); });
    }
}
