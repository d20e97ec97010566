/*
 * Keeps a display copy of one upload record and refreshes it from that record's change reports. A
 * constructor stores one of the two record kinds, and later methods choose their branch by which
 * pointer is set. Setup attaches a delegate and takes the first values; after that a report passes
 * from the delegate to the main thread and into applyChange, which updates fields and emits the
 * signals. Button actions go the other way, to the upload manager of the record's kind, the
 * clipboard or the link opener. The opener is shared by all rows and guarded by its own mutex.
 */
#include "upload/newer/uploaditemviewmodel.h"

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/variantnumber.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvuploadmanager.h"
#include "upload/uploadconstants.h"
#include "web/endpoints.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QUrl>

#include <mutex>

namespace {

std::mutex g_openerMutex;
UploadItemViewModel::LinkOpener g_opener;

// A name of at most 30 characters stays whole; a longer one keeps its first 14 and last 13.
QString shortened(const QString &name)
{
    if (name.size() <= 30)
        return name;
    // A 31-character name becomes 14 + 1 + 13 = 28 characters, so a shortened name is always 28
    // long.
    return name.left(14) + QStringLiteral("\u2026") + name.right(13);
}

} // namespace

// The number is matched whole, not as bit flags: 16 gives queued, but 18 (16 + 2) gives normal, as
// do 0 and negative numbers.
UploadState uploadStateForItemState(qint64 itemState)
{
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

// The record's delegate: hands every report to the row on the main thread.
class UploadItemViewModel::Delegate : public QVListItemDelegate, public ListItemDelegate
{
public:
    explicit Delegate(UploadItemViewModel *row)
        : m_row(row)
    { }
    void listItemValueDidChange(QVListItem &, const QString &key, const QVariant &value) override
    {
        report(key, value);
    }
    void newListItemValueDidChange(ListItem &, const QString &key, const QVariant &value) override
    {
        report(key, value);
    }
    // Called from the row's destructor. A report that takes the lock afterwards finds no row and
    // is dropped.
    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_row = nullptr;
    }

private:
    void report(const QString &key, const QVariant &value)
    {
        QPointer<UploadItemViewModel> row;
        {
            // The lock covers just the copying of the pointer. Holding it during applyChange would
            // deadlock if a slot there destroyed the row, because the destructor calls detach,
            // which takes the same mutex.
            std::lock_guard lock(m_mutex);
            row = m_row;
        }
        if (!row)
            return;
        // On the main thread the change is applied before the reporting call returns; from other
        // threads it is queued and applied later.
        if (qv::DispatchQueue::isMainThread()) {
            row->applyChange(key, value);
            return;
        }
        // The row may be destroyed while the block waits in the queue, so the block holds a
        // QPointer and tests it again when it runs.
        qv::DispatchQueue::main().async([row, key, value] {
            if (row)
                row->applyChange(key, value);
        });
    }
    std::mutex m_mutex;
    QPointer<UploadItemViewModel> m_row;
};

UploadItemViewModel::UploadItemViewModel(const QVListItemPtr &listItem, QObject *parent)
    : QObject(parent)
    , m_legacy(listItem)
{
    setUp();
}

UploadItemViewModel::UploadItemViewModel(const ListItemPtr &newListItem, QObject *parent)
    : QObject(parent)
    , m_new(newListItem)
{
    setUp();
}

UploadItemViewModel::~UploadItemViewModel()
{
    if (m_delegate)
        m_delegate->detach();
}

// Runs once, from either constructor. With a null record the code, type and names stay empty and
// item state 0 makes the row normal.
void UploadItemViewModel::setUp()
{
    // The delegate is attached before the values are read, so a change made during the reading is
    // still reported.
    m_delegate = std::make_shared<Delegate>(this);
    qint64 itemState = 0;
    if (m_legacy) {
        m_legacy->setDelegate(m_delegate);
        m_code = m_legacy->code();
        m_type = m_legacy->typeDesc();
        itemState = m_legacy->state();
    } else if (m_new) {
        m_new->setDelegate(m_delegate);
        m_code = m_new->code();
        m_type = m_new->type() == int(ListItemType::folder) ? QStringLiteral("folder")
                                                            : QStringLiteral("file");
        itemState = m_new->state();
    }
    recomputeNames();
    setState(uploadStateForItemState(itemState));
}

std::optional<QString> UploadItemViewModel::fileExt() const
{
    return m_legacy ? m_legacy->fileExt() : m_new ? m_new->fileExt() : std::nullopt;
}

// All three fields are written before the first signal, so a slot on any of them reads a matching
// state, text and queued flag. The signals go out even when the state is the same as before.
void UploadItemViewModel::setState(UploadState state)
{
    m_state = state;
    m_status = uploadStateText(state);
    m_isQueued = state == UploadState::queued;
    Q_EMIT stateChanged();
    Q_EMIT statusChanged();
    Q_EMIT isQueuedChanged();
}

void UploadItemViewModel::setProgress(int progress)
{
    m_progress = progress;
    Q_EMIT progressChanged();
    // The failed state is tested first, so a late report of 40 or 100 still shows the failure text
    // instead of a percentage.
    if (m_state == UploadState::failed) {
        m_progressDesc = QStringLiteral("Failed!");
    } else if (progress == 100) {
        // -1 is a marker, not a percentage: it moves the row to queued and returns with the
        // previous progress text left in place.
        m_progressDesc = QStringLiteral("Finishing\u2026");
    } else if (progress == -1) {
        setState(UploadState::queued);
        return;
    } else {
        m_progressDesc = QString::number(progress) + QLatin1Char('%');
    }
    Q_EMIT progressDescChanged();
}

void UploadItemViewModel::recomputeNames()
{
    m_name = m_legacy ? m_legacy->name() : m_new ? m_new->name() : QString();
    const QString ext = fileExt().value_or(QString());
    // Without a name the result is empty even if there is an extension, so a bare ".mp4" is never
    // shown; "clip" with "mp4" gives "clip.mp4".
    if (m_name.isEmpty())
        m_nameWithExt.clear();
    else if (ext.isEmpty())
        m_nameWithExt = m_name;
    else
        m_nameWithExt = m_name + QLatin1Char('.') + ext;
    Q_EMIT nameWithExtChanged();
}

void UploadItemViewModel::recomputeCounter()
{
    const int count = m_legacy ? m_legacy->filesCountV() : m_new ? m_new->filesCountV() : 0;
    const int current = m_legacy ? m_legacy->currentFileBeingUploadedV()
        : m_new                  ? m_new->currentFileBeingUploadedV()
                                 : 0;
    // A job of fewer than two files gets an empty counter; file 2 of 5 reads "2 of 5".
    m_uploadCounter = count < 2
        ? QString()
        : QString::number(current) + QStringLiteral(" of ") + QString::number(count);
    Q_EMIT uploadCounterChanged();
}

void UploadItemViewModel::modelValueDidChange(const QString &key, const QVariant &value)
{
    if (qv::DispatchQueue::isMainThread()) {
        applyChange(key, value);
        return;
    }
    QPointer<UploadItemViewModel> row(this);
    qv::DispatchQueue::main().async([row, key, value] {
        if (row)
            row->applyChange(key, value);
    });
}

// Must run on the main thread, as it writes the row's fields without a lock. Unknown keys and
// values of the wrong type are ignored.
void UploadItemViewModel::applyChange(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("code")) {
        if (value.typeId() == QMetaType::QString) {
            m_code = value.toString();
            Q_EMIT codeChanged();
        }
    } else if (key == QLatin1String("name") || key == QLatin1String("fileExt")
               || key == QLatin1String("file_ext")) {
        // The reported value is not used: the shown name joins two fields, so both are read again
        // from the record. The counter below is rebuilt the same way.
        recomputeNames();
    } else if (key == QLatin1String("progress")) {
        if (qv::variantIsNumber(value))
            setProgress(value.toInt());
    } else if (key == QLatin1String("currentFileBeingUploaded")
               || key == QLatin1String("filesCount")) {
        recomputeCounter();
    } else if (key == QLatin1String("state")) {
        // Numbers outside the unsigned 32-bit range are dropped and leave the state as it is,
        // whereas an unknown number within the range turns the row normal.
        if (qv::variantIsNumber(value) && value.toLongLong() >= 0
            && value.toLongLong() <= 0xffffffffLL)
            setState(uploadStateForItemState(value.toLongLong()));
    }
}

QString UploadItemViewModel::shareURL() const
{
    if (m_legacy)
        return m_legacy->shareURL();
    if (m_new)
        return m_new->shareURL().value_or(QString());
    return {};
}

void UploadItemViewModel::setLinkOpener(LinkOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}

void UploadItemViewModel::openLink(const QString &pathOrURL, bool secure)
{
    // The opener is copied under the lock and called after its release, so it may itself call
    // setLinkOpener without deadlocking.
    LinkOpener opener;
    {
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    if (opener) {
        opener(pathOrURL, secure);
        return;
    }
    QDesktopServices::openUrl(QUrl(secure ? siteOrigin() + pathOrURL : pathOrURL));
}

// Code "abc" gives "/b/abc" for a folder and "/v/abc" for anything else. With an access token that
// path is opened on the site; without one the record's share address is opened instead, provided
// it parses and has a scheme.
void UploadItemViewModel::openSecureLink()
{
    if (m_code.isEmpty())
        return;
    const QString path = QStringLiteral("/")
        + (isFolder() ? QStringLiteral("b") : QStringLiteral("v")) + QStringLiteral("/") + m_code;
    const auto token = DataHelper::accessToken();
    if (token && !token->isEmpty()) {
        openLink(path, true);
        return;
    }
    const QUrl share(shareURL());
    if (share.isValid() && !share.scheme().isEmpty())
        openLink(share.toString(), false);
}

void UploadItemViewModel::perform(int action)
{
    switch (action) {
    case copyLink: {
        const QString link = shareURL();
        // With no link yet the clipboard keeps its content and no notification is sent.
        if (link.isEmpty())
            return;
        QGuiApplication::clipboard()->setText(link);
        const QString name = m_nameWithExt.isEmpty() ? m_name : m_nameWithExt;
        QVMessageManager::sharedManager().send(
            UploadConstants::Messages::showNotification,
            QVariantMap{
                {QStringLiteral("title"),
                 QString(QStringLiteral("'") + shortened(name) + QStringLiteral("' copied"))},
                {QStringLiteral("message"),
                 QStringLiteral("Link copied to clipboard (use Ctrl+V to paste)")},
                {QStringLiteral("link"), link},
                {QStringLiteral("sourceWindow"), QStringLiteral("mainList")},
                {QStringLiteral("hideSource"), true}});
        return;
    }
    // Acts on the newer record kind; for the legacy kind the button does nothing.
    case retry:
        if (m_new)
            UploadManager::shared()->retryUpload(m_new);
        return;
    // Needs both a link and a non-empty access token, otherwise nothing happens. The link is a
    // full address, so it is opened without the site origin in front.
    case share: {
        const QString link = shareURL();
        const auto token = DataHelper::accessToken();
        if (!link.isEmpty() && token && !token->isEmpty())
            openLink(link, false);
        return;
    }
    // The pending-recording store is updated before the cancel. A newer record is marked as
    // deleted by its name; a legacy one is looked up by its first file, and its entry is removed
    // if found. The cancel follows even when there is no store or no entry.
    case deleteItem: {
        const auto store = UploadManager::pendingRecordingStore();
        if (m_new && store) {
            store->markExplicitDelete(m_new->name());
        } else if (m_legacy && store) {
            const QStringList files = m_legacy->files().value_or(QStringList());
            if (!files.isEmpty())
                if (const auto id = store->recordID(files.first()))
                    store->removeRecord(*id);
        }
        cancelUpload();
        return;
    }
    default:
        return;
    }
}

// The manager is asked whether the item was replaced before the cancel, and didDelete receives
// that answer before the manager starts cancelling. Both record kinds follow the same order.
void UploadItemViewModel::cancelUpload()
{
    if (m_legacy) {
        auto manager = QVUploadManager::sharedManager();
        const bool replaced = manager->isReplaced(m_legacy);
        if (didDelete)
            didDelete(replaced);
        manager->cancelUpload(m_legacy);
    } else if (m_new) {
        auto manager = UploadManager::shared();
        const bool replaced = manager->isReplaced(m_new);
        if (didDelete)
            didDelete(replaced);
        manager->cancelUpload(m_new);
    }
}

// Pauses the upload rather than cancelling it, after telling didFail. A legacy row returns at once
// and didFail is not called.
void UploadItemViewModel::failUpload()
{
    if (!m_new)
        return;
    if (didFail)
        didFail();
    UploadManager::shared()->pauseUpload(m_new);
}
