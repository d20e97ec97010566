/*
 * Runs single-file downloads as asynchronous operations and keeps a persistent map from item codes
 * to download claims. An operation checks its destination, starts an HTTP request and keeps its
 * task for cancel(); every ending meets in complete(), which lets just the first one through and
 * reports on the main queue. The claim store loads its map from the user defaults when constructed
 * and writes the whole map back after each change. One mutex in each class guards the state that
 * different threads may touch.
 */
#include "library/downloads.h"

#include "library/libraryservices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

DownloadOperation::DownloadOperation(QString downloadURL, QString destination,
                                     std::function<void(bool)> downloaded)
    : m_downloadURL(std::move(downloadURL))
    , m_destination(std::move(destination))
    , m_downloaded(std::move(downloaded))
{ }

void DownloadOperation::setDownloaded(std::function<void(bool)> downloaded)
{
    std::lock_guard lock(m_mutex);
    m_downloaded = std::move(downloaded);
}

void DownloadOperation::start()
{
    // A cancelled operation still has to end through complete(), so that finish() and the callback
    // run for it as well.
    if (isCancelled()) {
        complete(false);
        return;
    }
    setExecuting(true);
    // Nothing is replaced: an existing destination fails the download.
    if (QFileInfo::exists(m_destination) || QFileInfo(m_destination).isSymLink()) {
        complete(false);
        return;
    }
    qv::http::HttpRequest request;
    request.url = m_downloadURL;
    request.headers = Library::headersForURL(m_downloadURL);
    request.followWithoutCredentials = true;
    request.downloadFilePath = m_destination;
    request.acceptableStatus = std::make_pair(200, 299);
    // The reply handler holds the operation weakly, so a pending request doesn't keep it alive. If
    // the operation is gone when the reply comes, nothing is reported.
    std::weak_ptr<Operation> weak = weak_from_this();
    auto task = qv::http::HttpSession::shared().start(
        request, {{nullptr, [weak](const qv::http::HttpReply &reply) {
                       auto self = std::static_pointer_cast<DownloadOperation>(weak.lock());
                       if (!self)
                           return;
                       const bool ok = !reply.error && !reply.downloadedFilePath.isEmpty();
                       if (ok)
                           std::fprintf(stdout, "File Synced to: %s\n",
                                        qPrintable(reply.downloadedFilePath));
                       else
                           std::fprintf(stdout, "Error Downloading\n");
                       self->complete(ok);
                   }}});
    std::lock_guard lock(m_mutex);
    m_request = task;
}

void DownloadOperation::cancel()
{
    Operation::cancel();
    qv::http::HttpTaskPtr request;
    {
        // The lock covers just the copy of the task. Cancelling outside it leaves m_mutex free for
        // complete(), which needs it, should the reply arrive during the call.
        std::lock_guard lock(m_mutex);
        request = m_request;
    }
    if (request)
        request->cancel();
}

void DownloadOperation::complete(bool success)
{
    std::function<void(bool)> downloaded;
    {
        std::lock_guard lock(m_mutex);
        // The first ending wins; a reply that follows a cancellation, for instance, can't finish
        // the operation or call the callback twice.
        if (m_completed)
            return;
        m_completed = true;
        downloaded = m_downloaded;
        m_request.reset();
    }
    // The strong reference keeps the operation alive until the main queue has run the block, where
    // finish() comes before the callback.
    auto keep = std::static_pointer_cast<DownloadOperation>(shared_from_this());
    qv::DispatchQueue::main().async([keep, downloaded, success] {
        Library::postBottombar(QStringLiteral("Downloading file\u2026"), false);
        keep->finish();
        if (downloaded)
            downloaded(success);
    });
}

DownloadClaimStore &DownloadClaimStore::shared()
{
    static DownloadClaimStore store;
    return store;
}

DownloadClaimStore::DownloadClaimStore(QString storageKey)
    : m_storageKey(std::move(storageKey))
{
    const QVariantMap stored = qv::UserDefaults::standard().dictionaryForKey(m_storageKey);
    QHash<QString, QString> pending;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QString)
            return; // a dictionary of the wrong shape is dropped as a whole
        pending.insert(it.key(), it.value().toString());
    }
    m_pending = pending;
}

// The caller must hold m_mutex, which isn't recursive; locking it again here would deadlock.
void DownloadClaimStore::save()
{
    QVariantMap out;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it)
        out.insert(it.key(), it.value());
    qv::UserDefaults::standard().setObject(m_storageKey, out);
}

void DownloadClaimStore::addClaim(const QString &claim, const QString &itemCode)
{
    std::lock_guard lock(m_mutex);
    m_pending.insert(itemCode, claim);
    save();
}

std::optional<QString> DownloadClaimStore::takeItemCode(const QString &claim)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        // The map is keyed by item code, so finding a claim takes a scan. Returning straight after
        // the erase avoids using the invalidated iterator.
        if (it.value() == claim) {
            QString code = it.key(); // a copy: the entry is erased next
            m_pending.erase(it);
            save();
            return code;
        }
    }
    return std::nullopt;
}

std::optional<int> DownloadClaimStore::resolveClaim(const QString &claim,
                                                    const QList<bool> &listsHoldItem)
{
    // For {false, true, true} the index is 1; an empty list gives -1. This test comes before
    // takeItemCode(), which erases the claim for good.
    const int index = static_cast<int>(listsHoldItem.indexOf(true));
    if (index < 0)
        return std::nullopt;
    if (!takeItemCode(claim))
        return std::nullopt;
    return index;
}

std::optional<QString> DownloadClaimStore::itemCode(const QString &claim) const
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it.value() == claim)
            return it.key();
    }
    return std::nullopt;
}

QHash<QString, QString> DownloadClaimStore::pendingDownloads() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}
