#include "app/recoverywiring.h"

#include "app/pendingrecordingwiring.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "library/syncmanager.h"
#include "platform/dispatch/dispatchqueue.h"
#include "upload/newer/listitem.h"
#include "upload/newer/uploadmanager.h"
#include "upload/qvlistitem.h"
#include "upload/qvuploadmanager.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "upload/uploadjournal.h"
#include "web/apiclient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <map>
#include <mutex>
#include <set>

namespace {

// The file the library's cache takes for an uploaded one: the file itself, or for a streamed
// take, whose item names only its header, the whole take (the header and every media segment
// joined, which plays) written into the cache's folder; nothing when a whole take cannot be
// made, since the header alone would look like the take and play nothing.
std::optional<QString> libraryCopySource(const QString &path)
{
    const auto store = PendingRecordingWiring::store();
    const auto id = store ? store->recordID(path) : std::nullopt;
    if (!id)
        return path;
    const auto record = store->loadRecord(store->recordFolder(*id), *id);
    if (!record)
        return std::nullopt; // the take's files went with its record
    const auto header = record->firstSegmentURL();
    if (!header || QDir::cleanPath(*header) != QDir::cleanPath(path))
        return path;
    const auto files = record->wholeTakeFiles();
    if (!files) {
        Logger::log(QStringLiteral("[StreamUpload] no library copy of id=") + *id
                        + QStringLiteral(": its segments are not all there"),
                    LogType::Uploading);
        return std::nullopt;
    }
    const QString joined = QVSyncManager::cacheDirectory() + QStringLiteral("/.take-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mp4");
    QFile out(joined);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    for (const QString &file : *files) {
        QFile in(file);
        if (!ok || !in.open(QIODevice::ReadOnly)) {
            ok = false;
            break;
        }
        const QByteArray bytes = in.readAll();
        ok = in.error() == QFileDevice::NoError && bytes.size() == in.size()
            && out.write(bytes) == bytes.size();
    }
    ok = ok && out.flush();
    out.close();
    if (!ok) {
        Logger::log(QStringLiteral("[StreamUpload] no library copy of id=") + *id
                        + QStringLiteral(": ") + out.errorString(),
                    LogType::Uploading);
        QFile::remove(joined);
        return std::nullopt;
    }
    return joined;
}

// Orders the two listeners of a take's completion: the pending record's removal waits until the
// library has copied the take from the record's files. The library copies pictures and videos
// with a name; for anything else the removal goes ahead a few seconds later.
class LibraryCopyGate
{
public:
    static LibraryCopyGate &shared()
    {
        static LibraryCopyGate gate;
        return gate;
    }

    void afterCopy(const QString &file, std::function<void()> remove)
    {
        const QString key = QDir::cleanPath(file);
        {
            std::lock_guard lock(m_mutex);
            if (m_copied.erase(key) == 0) {
                m_waiting[key] = std::move(remove);
                qv::DispatchQueue::main().asyncAfter(5.0, [this, key] { release(key); });
                return;
            }
        }
        remove();
    }

    // The library's copy of a record's file is made (or could not be).
    void copied(const QString &file)
    {
        const QString key = QDir::cleanPath(file);
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.count(key) == 0) {
                m_copied.insert(key);
                return;
            }
        }
        qv::DispatchQueue::main().async([this, key] { release(key); });
    }

private:
    void release(const QString &key)
    {
        std::function<void()> remove;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_waiting.find(key);
            if (it == m_waiting.end())
                return;
            remove = std::move(it->second);
            m_waiting.erase(it);
        }
        remove();
    }

    std::mutex m_mutex;
    std::map<QString, std::function<void()>> m_waiting;
    std::set<QString> m_copied;
};

// The state behind the hooks, shared by them all.
class Recovery
{
public:
    explicit Recovery(RecoveryWiring::Options options)
        : m_journal(options.journal ? options.journal : &UploadJournal::shared())
        , m_dispatcher(options.dispatcher ? std::move(options.dispatcher)
                                          : std::function<std::shared_ptr<QVUIManager>()>(
                                              [] { return QVUIManager::sharedManager(); }))
        , m_interrupted(m_journal->entries())
        , m_damage(m_journal->takeDamage())
    { }

    UploadJournal &journal() { return *m_journal; }

    void taken(const QVariant &item, const QVariantMap &request)
    {
        const auto listItem = item.value<QVListItemPtr>();
        if (!listItem)
            return;
        const QString id = add(request);
        if (id.isEmpty())
            return;
        std::lock_guard lock(m_mutex);
        m_ids[listItem.get()] = id;
    }

    // A hand-over that waits for the sign-in, with no item yet: its entry is what the next start
    // offers when the program ends before it goes on.
    QString held(const QVariantMap &request) { return add(request); }

    void released(const QString &id) { m_journal->remove(id); }

    QString add(const QVariantMap &request)
    {
        const QStringList files = request.value(QStringLiteral("files")).toStringList();
        if (files.isEmpty())
            return {};
        UploadJournalEntry entry;
        entry.files = files;
        entry.uploadAction = request.value(QStringLiteral("uploadaction")).toLongLong();
        if (request.contains(QStringLiteral("uploadtype")))
            entry.uploadType = request.value(QStringLiteral("uploadtype")).toInt();
        entry.parent = request.value(QStringLiteral("parent")).toString();
        entry.replaceCode = request.value(QStringLiteral("replaceitemcode")).toString();
        entry.name = files.size() == 1 ? QFileInfo(files.first()).fileName()
                                       : QStringLiteral("%1 files").arg(files.size());
        return m_journal->add(entry);
    }

    void created(const QVariant &item)
    {
        const auto listItem = item.value<QVListItemPtr>();
        if (!listItem)
            return;
        const QString id = idOf(listItem.get());
        if (!id.isEmpty() && !listItem->code().isEmpty())
            m_journal->setItemCode(id, listItem->code());
    }

    void uploadMade(const QVListItemPtr &item, const QString &uploadId, const QString &uploadKey)
    {
        const QString id = idOf(item.get());
        if (!id.isEmpty())
            m_journal->setUpload(id, uploadId, uploadKey);
    }

    void ended(const QVListItem *item)
    {
        QString id;
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_ids.find(item);
            if (it == m_ids.end())
                return;
            id = it->second;
            m_ids.erase(it);
        }
        m_journal->remove(id);
    }

    // Main thread. The launch pass has run: what was interrupted may be offered from now on.
    void launchDidFinish()
    {
        m_launchDone = true;
        reportDamagedJournal();
        offerInterrupted();
    }

    // Main thread. A journal that could not be read whole is told of once: what it still held
    // is sent again, and the damaged file is kept.
    void reportDamagedJournal()
    {
        const auto damage = std::exchange(m_damage, std::nullopt);
        const auto dispatcher = m_dispatcher();
        if (!damage || !dispatcher)
            return;
        const QString kept = damage->movedTo.isEmpty()
            ? QStringLiteral("it could not be kept")
            : QStringLiteral("the damaged file is kept as \"%1\"")
                  .arg(QFileInfo(damage->movedTo).fileName());
        const QString resumed = damage->kept == 0
            ? QStringLiteral("no interrupted upload could be read from it")
            : damage->kept == 1
            ? QStringLiteral("the one interrupted upload that could be read is sent again")
            : QStringLiteral("the %1 interrupted uploads that could be read are sent again")
                  .arg(damage->kept);
        dispatcher->showNotification(
            {{QStringLiteral("title"), QStringLiteral("List of uploads damaged")},
             {QStringLiteral("message"),
              QStringLiteral("The list of unfinished uploads was damaged; %1, and %2.")
                  .arg(resumed, kept)}});
    }

    // Main thread. Sends again every interrupted upload whose files are all still there (to the
    // item it had created, when the service had made one), and says which could not be.
    void offerInterrupted()
    {
        if (!m_launchDone || m_interrupted.isEmpty())
            return;
        auto &core = QVCoreManager::shared();
        const auto dispatcher = m_dispatcher();
        if (!dispatcher || !core.isConnected() || !core.isLoggedIn())
            return; // kept for the next sign-in
        const QList<UploadJournalEntry> entries = std::exchange(m_interrupted, {});
        for (const UploadJournalEntry &entry : entries) {
            bool present = true;
            for (const QString &file : entry.files)
                present = present && QFileInfo::exists(file);
            if (!present) {
                Logger::log(QStringLiteral("An interrupted upload's file is gone: ") + entry.name,
                            LogType::Uploading);
                dispatcher->showNotification(
                    {{QStringLiteral("title"), QStringLiteral("Upload failed")},
                     {QStringLiteral("message"),
                      QStringLiteral("'%1' was interrupted and its file is no longer there")
                          .arg(entry.name)}});
                m_journal->remove(entry.id);
                continue;
            }
            cancelAbandonedUpload(entry);
            QVariantMap request{{QStringLiteral("files"), entry.files},
                                {QStringLiteral("uploadaction"), entry.uploadAction},
                                {QStringLiteral("parent"), entry.parent}};
            // A single file goes to the item its first attempt made; a folder is made anew.
            const bool singleFile
                = entry.files.size() == 1 && QFileInfo(entry.files.first()).isFile();
            const QString code
                = singleFile && !entry.itemCode.isEmpty() ? entry.itemCode : entry.replaceCode;
            if (!code.isEmpty())
                request.insert(QStringLiteral("replaceitemcode"), code);
            if (entry.uploadType)
                request.insert(QStringLiteral("uploadtype"), *entry.uploadType);
            Logger::log(QStringLiteral("Sending an interrupted upload again: ") + entry.name,
                        LogType::Uploading);
            dispatcher->showNotification(
                {{QStringLiteral("title"), QStringLiteral("Upload interrupted")},
                 {QStringLiteral("message"),
                  QStringLiteral("Uploading '%1' again").arg(entry.name)}});
            // The new attempt has its own entry before the old one goes.
            dispatcher->fileReceived(request);
            m_journal->remove(entry.id);
        }
    }

    // The failed-upload alert's Retry: the newer road retries its own item; an item of the older
    // road is taken in again as it was first asked for.
    void retry(const QVariant &item)
    {
        if (const auto newer = item.value<ListItemPtr>()) {
            UploadManager::shared()->retryUpload(newer);
            return;
        }
        const auto older = item.value<QVListItemPtr>();
        const auto dispatcher = m_dispatcher();
        if (!older || !dispatcher)
            return;
        const QStringList files = older->files().value_or(QStringList());
        if (files.isEmpty())
            return;
        QVariantMap request{{QStringLiteral("files"), files},
                            {QStringLiteral("uploadaction"), older->uploadAction()},
                            {QStringLiteral("parent"), older->parent()}};
        if (older->isItemForReplaceUpload())
            request.insert(QStringLiteral("replaceitemcode"), older->code());
        else
            request.insert(QStringLiteral("uploadtype"), int(older->uploadType()));
        dispatcher->fileReceived(request);
    }

private:
    // The service's upload the killed attempt had made is cancelled there, with its own ids: the
    // file goes again whole in an upload of its own.
    static void cancelAbandonedUpload(const UploadJournalEntry &entry)
    {
        if (entry.uploadId.isEmpty() || entry.uploadKey.isEmpty())
            return;
        CompleteUploadParams params;
        params.uploadId = entry.uploadId;
        params.uploadKey = entry.uploadKey;
        const QString name = entry.name;
        APIClient::cancelUpload(params, [name](const JSONValue &value, int status) {
            const bool ok
                = std::holds_alternative<QJsonValue>(value) && status >= 200 && status < 300;
            Logger::log(QStringLiteral("The interrupted upload of %1 %2 (%3)")
                            .arg(name,
                                 ok ? QStringLiteral("was cancelled on the service")
                                    : QStringLiteral("could not be cancelled on the service"))
                            .arg(status),
                        LogType::Uploading);
        });
    }

    QString idOf(const QVListItem *item)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ids.find(item);
        return it == m_ids.end() ? QString() : it->second;
    }

    UploadJournal *m_journal;
    std::function<std::shared_ptr<QVUIManager>()> m_dispatcher;
    std::mutex m_mutex;
    std::map<const QVListItem *, QString> m_ids; // guarded
    // Main thread only.
    QList<UploadJournalEntry> m_interrupted;
    std::optional<UploadJournal::Damage> m_damage;
    bool m_launchDone = false;
};

} // namespace

namespace RecoveryWiring {

void install(QVUIManager::Components &components, Options options)
{
    auto recovery = std::make_shared<Recovery>(std::move(options));

    components.uploadTaken = [recovery](const QVariant &item, const QVariantMap &request) {
        recovery->taken(item, request);
    };
    components.uploadHeld
        = [recovery](const QVariantMap &request) { return recovery->held(request); };
    components.heldUploadReleased = [recovery](const QString &id) { recovery->released(id); };
    components.uploadItemCreated = [recovery](const QVariant &item) { recovery->created(item); };
    components.uploadEnded = [recovery](const QVariant &item) {
        if (const auto listItem = item.value<QVListItemPtr>())
            recovery->ended(listItem.get());
    };
    QVUploadManager::setCancelObserver(
        [recovery](const QVListItemPtr &item) { recovery->ended(item.get()); });
    QVUploadManager::setUploadMadeObserver(
        [recovery](const QVListItemPtr &item, const QString &uploadId, const QString &uploadKey) {
            recovery->uploadMade(item, uploadId, uploadKey);
        });

    auto &hooks = components.hooks;
    hooks.failedUploadsLaunchDidFinish = [recovery, next = hooks.failedUploadsLaunchDidFinish] {
        if (next)
            next();
        recovery->launchDidFinish();
    };
    hooks.failedUploadsLoginDidComplete = [recovery, next = hooks.failedUploadsLoginDidComplete] {
        if (next)
            next();
        recovery->offerInterrupted();
    };

    DataHelper::FailedUploadAlertHooks alert;
    alert.retryUpload = [recovery](const QVariant &item) { recovery->retry(item); };
    PendingRecordingWiring::fillAlertHooks(alert);
    DataHelper::setFailedUploadAlertHooks(alert);

    // The cache of finished uploads and the temp folder's trim, which spares what an upload in
    // flight (or an interrupted one not yet sent again) needs.
    QVSyncManager::setInUseCheck(
        [recovery](const QString &path) { return recovery->journal().needsPath(path); });
    components.cacheLocalFile = [](const QString &path, const QString &name, const QString &code,
                                   const QString &ext) {
        const auto store = PendingRecordingWiring::store();
        const bool ofARecord = store && store->recordID(path);
        if (const auto source = libraryCopySource(path))
            QVSyncManager::shared().cacheLocalFileAt(
                *source, name, code, ext.isEmpty() ? std::nullopt : std::optional<QString>(ext));
        if (ofARecord)
            LibraryCopyGate::shared().copied(path);
    };
    components.removeOldTempFiles = [] { QVSyncManager::shared().removeOldTempFiles(); };
    if (!components.destroyItemCache)
        components.destroyItemCache = [] { QVSyncManager::shared().destroyCache(); };
}

void afterLibraryCopy(const QString &firstFile, std::function<void()> remove)
{
    LibraryCopyGate::shared().afterCopy(firstFile, std::move(remove));
}

} // namespace RecoveryWiring
