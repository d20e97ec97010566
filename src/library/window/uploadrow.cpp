/*
 * Joins an uploading item to the row that shows it. A change travels from the item's delegate
 * through notifyChanged to the callback installed by UploadRowModel::create, which queues a
 * refresh on the main thread; refresh re-reads the item, derives the texts and emits changed. The
 * user's actions go the other way, from the row model through the item to the upload manager.
 * Items and rows can end while a report is on its way, so the delegate holds an owner pointer that
 * can be cleared and the queued calls hold weak pointers.
 */
#include "library/window/uploadrow.h"

#include "core/datahelper.h"
#include "library/libraryservices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "upload/qvuploadmanager.h"

#include <QClipboard>
#include <QGuiApplication>

#include <mutex>

namespace {
std::mutex g_managerMutex;
std::optional<QVListItemUploadRowItem::Manager> g_manager;

// Returns a copy, so that the functions in it are called after the lock is released.
std::optional<QVListItemUploadRowItem::Manager> testManager()
{
    std::lock_guard lock(g_managerMutex);
    return g_manager;
}
} // namespace

std::optional<UploadState> uploadStateFromText(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == QLatin1String("normal"))
        return UploadState::normal;
    if (lower == QLatin1String("queued"))
        return UploadState::queued;
    if (lower == QLatin1String("uploading"))
        return UploadState::uploading;
    return std::nullopt;
}

UploadState uploadStateFromItemState(int itemState)
{
    // The number is compared whole, not bit by bit: 18, which has the bits of both 2 and 16, gives
    // normal.
    switch (itemState) {
    case 2:
        return UploadState::uploading;
    case 16:
        return UploadState::queued;
    case 32:
        return UploadState::failed;
    default:
        return UploadState::normal;
    }
}

// ---- Older road -------------------------------------------------------------------------

class QVListItemUploadRowItem::Delegate : public QVListItemDelegate
{
public:
    // A shared object apart from its owner, so it can outlive it; m_owner is then null and reports
    // do nothing.
    explicit Delegate(QVListItemUploadRowItem *owner)
        : m_owner(owner)
    { }
    // Which value changed does not matter, as the row re-reads the whole item. The listener runs
    // while m_mutex is held, so it must not destroy the owner in this call: the destructor's
    // detach takes the same mutex, which is not recursive. The listener set by
    // UploadRowModel::create only queues work.
    void listItemValueDidChange(QVListItem &, const QString &, const QVariant &) override
    {
        // Under the lock: the owner cannot go away while it is told.
        std::lock_guard lock(m_mutex);
        if (m_owner)
            m_owner->notifyChanged();
    }
    // Waits for a report in progress to finish; after it returns no report reaches the owner.
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    QVListItemUploadRowItem *m_owner;
};

QVListItemUploadRowItem::QVListItemUploadRowItem(QVListItemPtr item)
    : m_item(std::move(item))
    , m_delegate(std::make_shared<Delegate>(this))
{
    m_item->setDelegate(m_delegate);
}

QVListItemUploadRowItem::~QVListItemUploadRowItem()
{
    // Done in the destructor's body, while the members and the base class with its callback still
    // exist.
    m_delegate->detach();
}

// An empty value brings back the shared manager. A fake must have addUpload set, since handOver
// calls it unchecked; the other two functions may be left empty.
void QVListItemUploadRowItem::setManagerForTesting(std::optional<Manager> manager)
{
    std::lock_guard lock(g_managerMutex);
    g_manager = std::move(manager);
}

void QVListItemUploadRowItem::handOver()
{
    if (auto fake = testManager()) {
        fake->addUpload(m_item);
        return;
    }
    QVUploadManager::sharedManager()->addUpload(m_item);
}

bool QVListItemUploadRowItem::isReplaced()
{
    if (auto fake = testManager())
        return fake->isReplaced ? fake->isReplaced(m_item) : false;
    return QVUploadManager::sharedManager()->isReplaced(m_item);
}

void QVListItemUploadRowItem::cancel()
{
    if (auto fake = testManager()) {
        if (fake->cancelUpload)
            fake->cancelUpload(m_item);
        return;
    }
    QVUploadManager::sharedManager()->cancelUpload(m_item);
}

// ---- Row model ------------------------------------------------------------------------

std::shared_ptr<UploadRowModel> UploadRowModel::create(UploadRowItemPtr item)
{
    // The constructor is private, which rules out make_shared. The first refresh waits until the
    // shared pointer exists, because weak_from_this gives nothing inside the constructor.
    std::shared_ptr<UploadRowModel> row(new UploadRowModel(std::move(item)));
    std::weak_ptr<UploadRowModel> weak = row;
    // The row owns the item and the item keeps this callback, so a strong pointer here would keep
    // both alive for good.
    row->m_item->setChanged([weak] {
        qv::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->refresh();
        });
    });
    row->refresh();
    return row;
}

UploadRowModel::UploadRowModel(UploadRowItemPtr item)
    : m_item(std::move(item))
{ }

UploadRowModel::~UploadRowModel()
{
    // The item may be shared and live on, so it must not keep calling for a row that is gone.
    if (m_item)
        m_item->setChanged({});
}

void UploadRowModel::setState(UploadState state)
{
    m_state = state;
    m_status = uploadStateText(state);
    m_isQueued = state == UploadState::queued;
}

void UploadRowModel::refresh()
{
    // The row's fields have no lock and are written on the main thread. From another thread this
    // call returns before anything has been re-read.
    if (!qv::DispatchQueue::isMainThread()) {
        std::weak_ptr<UploadRowModel> weak = weak_from_this();
        qv::DispatchQueue::main().async([weak] {
            if (auto self = weak.lock())
                self->refresh();
        });
        return;
    }
    const QString code = m_item->code();
    m_code = code.isEmpty() ? std::nullopt : std::optional<QString>(code);
    m_name = m_item->name();
    const auto ext = m_item->fileExtension();
    // An uploading file's name is its file name, extension and all: the extension is added only
    // to a name that does not already end with it.
    const bool addExt = ext && !ext->isEmpty() && !m_name.isEmpty()
        && !m_name.endsWith(QLatin1Char('.') + *ext, Qt::CaseInsensitive);
    // "clip" with extension "mp4" becomes "clip.mp4", while "clip.MP4" stays as it is because case
    // is ignored.
    m_nameWithExt = addExt ? m_name + QLatin1Char('.') + *ext : m_name;
    m_fileType = ext ? std::optional<FileType>(fileTypeFromExtension(*ext)) : std::nullopt;
    setState(uploadStateFromItemState(m_item->stateV()));
    // Limits odd reports to the range of the percentage: -5 becomes 0 and 130 becomes 100.
    m_progress = std::clamp(m_item->progress(), 0, 100);
    // The order of the tests matters: a failed item at 100 still reads "Failed!", and a queued one
    // at 100 reads as finishing, not queued.
    if (m_state == UploadState::failed)
        m_progressDesc = QStringLiteral("Failed!");
    else if (m_progress >= 100)
        m_progressDesc = QStringLiteral("Finishing\u2026");
    else if (m_state == UploadState::queued)
        m_progressDesc = uploadStateText(UploadState::queued);
    else
        m_progressDesc = QString::number(m_progress) + QLatin1Char('%');
    // The second of five files gives "2 of 5"; a single file leaves the counter empty.
    const int count = m_item->filesCount();
    m_uploadCounter = count > 1
        ? QString::number(m_item->currentFile()) + QStringLiteral(" of ") + QString::number(count)
        : QString();
    // Sent last, so that slots see all fields from the same reading, and also when nothing
    // differs.
    Q_EMIT changed();
}

void UploadRowModel::cancelUpload()
{
    // The delete hook takes the row off the list, which may hold the last reference to it.
    const auto keep = weak_from_this().lock();
    // Asked first, because didDelete needs the answer before the upload is cancelled.
    const bool replaced = m_item->isReplaced();
    if (didDelete)
        didDelete(replaced);
    m_item->cancel();
}

void UploadRowModel::failUpload()
{
    if (!m_item->isNewerRoad())
        return;
    if (didFail)
        didFail();
    m_item->pause();
}

void UploadRowModel::perform(ItemOperation operation)
{
    switch (operation) {
    case ItemOperation::copyLink: {
        const QString link = m_item->shareURL();
        if (link.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(link);
        Library::sendNotice({{QStringLiteral("title"),
                              QString(QStringLiteral("'") + Library::shortName(m_nameWithExt, 30)
                                      + QStringLiteral("' copied"))},
                             {QStringLiteral("message"),
                              QStringLiteral("Link copied to clipboard (use Ctrl+V to paste)")},
                             {QStringLiteral("link"), link}});
        break;
    }
    case ItemOperation::retry:
        if (m_item->isNewerRoad())
            m_item->retry();
        break;
    case ItemOperation::share: {
        const QString link = m_item->shareURL();
        const auto token = DataHelper::accessToken();
        // Without a link or a token nothing is opened, whereas openSecureLink falls back to the
        // share URL.
        if (link.isEmpty() || !token || token->isEmpty())
            return;
        Library::openSecure(link, *token);
        break;
    }
    case ItemOperation::deleteItem:
        cancelUpload();
        break;
    default:
        break;
    }
}

void UploadRowModel::openSecureLink()
{
    if (!m_code || m_code->isEmpty())
        return;
    // Code "a1b2" gives "/b/a1b2" for a folder and "/v/a1b2" for anything else.
    const QString path = QStringLiteral("/")
        + (isFolder() ? QStringLiteral("b") : QStringLiteral("v")) + QLatin1Char('/') + *m_code;
    const auto token = DataHelper::accessToken();
    if (token && !token->isEmpty())
        Library::openSecure(path, *token);
    else
        Library::openURL(m_item->shareURL());
}
