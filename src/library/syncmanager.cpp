/*
 * Keeps local copies of library items' files in one folder per item code and trims old entries.
 * Storing, lookup, renaming and removal all build their paths with entryPath, so they meet only
 * when given the same name, key and extension. Local files are placed during the call and remote
 * ones through the download queue; both routes stamp the code folder and then trim, because the
 * trim ranks folders by modification time. An in-use check behind a mutex protects entries that
 * uploads need, and an atomic flag keeps two cache trims from overlapping.
 */
#include "library/syncmanager.h"

#include "core/datahelper.h"
#include "library/downloads.h"
#include "library/libraryservices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

std::mutex g_inUseMutex;
std::function<bool(const QString &)> g_inUse;

bool isInUse(const QString &path)
{
    std::function<bool(const QString &)> check;
    {
        std::lock_guard lock(g_inUseMutex);
        check = g_inUse;
    }
    // With no check installed, nothing counts as in use. The copy is called after the lock is
    // released, so the check may take its own locks or replace the hook.
    return check && check(path);
}

bool cachingOn()
{
    return qv::UserDefaults::standard().boolForKey(QStringLiteral("cache.uploads"));
}

void stampAdded(const QString &path)
{
    // The error code keeps a failure from throwing; the entry then keeps its old time and may be
    // trimmed sooner.
    std::error_code ec;
    std::filesystem::last_write_time(std::filesystem::path(path.toStdString()),
                                     std::filesystem::file_time_type::clock::now(), ec);
}

void removeEntry(const QString &path)
{
    std::error_code ec;
    // Deletes a file or a whole folder tree. A path that does not exist is no error, and a
    // symbolic link is removed without touching its target.
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ec);
}

// Keeps the `keep` newest top-level entries of a folder by modification time; a listing that
// fails deletes nothing. Entries an upload still needs are neither counted nor deleted.
void trimFolder(const QString &folder, int keep)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    struct Entry
    {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(fs::path(folder.toStdString()), ec);
    if (ec)
        return;
    for (const auto &entry : it) {
        const auto name = entry.path().filename().string();
        // Hidden entries neither take up one of the kept places nor get deleted.
        if (!name.empty() && name.front() == '.')
            continue;
        if (isInUse(QString::fromStdString(entry.path().string())))
            continue;
        std::error_code timeError;
        // A symbolic link gets the earliest possible time, so it sorts last and goes first.
        // Reading its time would follow the link, and a missing target would then end the trim
        // through the check below.
        const auto time
            = fs::symlink_status(entry.path(), timeError).type() == fs::file_type::symlink
            ? fs::file_time_type::min()
            : fs::last_write_time(entry.path(), timeError);
        // One unreadable time abandons the trim before any deletion, since the ranking would be
        // incomplete.
        if (timeError)
            return;
        entries.push_back({entry.path(), time});
    }
    if (static_cast<int>(entries.size()) <= keep)
        return;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry &a, const Entry &b) { return a.time > b.time; });
    // Sorted newest first, the entries from index `keep` on are the surplus: with 15 entries and
    // 12 to keep, indices 12, 13 and 14 go. Each deletion has its own error code, so one failure
    // does not stop the rest.
    for (size_t i = static_cast<size_t>(keep); i < entries.size(); ++i) {
        std::error_code removeError;
        fs::remove_all(entries[i].path, removeError);
    }
}

} // namespace

QVSyncManager &QVSyncManager::shared()
{
    static QVSyncManager manager;
    return manager;
}

QVSyncManager::QVSyncManager()
    : m_downloadQueue(
        qv::OperationQueue::create(QStringLiteral("Download and cache images and videos"), 4))
{ }

QString QVSyncManager::cacheDirectory()
{
    const QString folder = qv::Paths::cachesRoot() + QStringLiteral("/Quorvella/ItemCache");
    // Runs on each call, so the folder comes back by itself after destroyCache; even a plain
    // lookup creates it.
    QDir().mkpath(folder);
    return folder;
}

void QVSyncManager::setInUseCheck(std::function<bool(const QString &)> check)
{
    std::lock_guard lock(g_inUseMutex);
    g_inUse = std::move(check);
}

QString QVSyncManager::entryPath(const QString &name, const QString &key,
                                 const std::optional<QString> &ext)
{
    // Key and file name are cleaned separately, so neither can add a folder level: key "abc", name
    // "a/b" and extension "png" give "<cache>/abc/a_b.png".
    return cacheDirectory() + QLatin1Char('/') + Library::safeComponent(key) + QLatin1Char('/')
        + Library::safeFileName(name, ext);
}

void QVSyncManager::cacheLocalFileAt(const QString &localPath, const QString &name,
                                     const QString &key,
                                     const std::optional<QString> &fileExtension)
{
    // The program's own copies (a screenshot in TempCache, a file already in the cache) move;
    // any other file is the user's and is copied, as is one that another upload still needs.
    const QFileInfo source(localPath);
    const QString sourceDir = source.absoluteDir().canonicalPath();
    // Canonical paths resolve symbolic links, so one folder reached by two routes compares equal.
    // The in-use test guards both uses of this flag: a file still needed is neither moved nor,
    // with caching off, deleted.
    const bool sourceInCache
        = (sourceDir == QDir(cacheDirectory()).canonicalPath()
           || sourceDir == QDir(DataHelper::getCacheDirectory()).canonicalPath())
        && !isInUse(localPath);
    if (!cachingOn()) {
        if (sourceInCache)
            QFile::remove(localPath);
        return;
    }
    const QString destination = entryPath(name, key, fileExtension);
    // When the source already is the entry, nothing is done to it; removing the destination first
    // would delete the only copy.
    if (QFileInfo(destination).absoluteFilePath() != source.absoluteFilePath()) {
        QDir().mkpath(QFileInfo(destination).absolutePath());
        // Neither QFile::rename nor QFile::copy overwrites an existing file, so an older entry has
        // to go first.
        QFile::remove(destination);
        const bool ok = sourceInCache ? QFile::rename(localPath, destination)
                                      : QFile::copy(localPath, destination);
        // A copy takes its source's mode; the cache's files are its user's alone.
        if (ok && !sourceInCache)
            QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (ok) {
            // A moved file keeps its old modification time, so it is stamped as new. The folder is
            // stamped too because it is the top-level entry that the trim ranks.
            stampAdded(destination);
            stampAdded(QFileInfo(destination).absolutePath());
        }
    }
    removeOldCacheFiles();
}

void QVSyncManager::cacheWithUrl(const QString &url, const QString &name, const QString &key,
                                 const std::optional<QString> &ext)
{
    if (!cachingOn())
        return;
    const QString destination = entryPath(name, key, ext);
    const QFileInfo info(destination);
    // exists() follows symbolic links and reports a dangling one as missing, so the second test is
    // needed to leave such an entry alone.
    if (info.exists() || info.isSymLink())
        return;
    const QString folder = info.absolutePath();
    // Must be read before mkpath, which would make it always false. It lets a failed download take
    // back only a folder that this call created.
    const bool madeFolder = !QFileInfo::exists(folder);
    QDir().mkpath(folder);
    // The callback uses this manager when the download ends, so the manager must outlive its
    // queued downloads.
    auto operation = std::make_shared<DownloadOperation>(
        url, destination, [this, folder, madeFolder](bool ok) {
            if (ok)
                stampAdded(folder);
            else if (madeFolder)
                QDir(folder).rmdir(folder); // only when empty
            removeOldCacheFiles();
        });
    m_downloadQueue->addOperation(operation);
}

std::optional<QString> QVSyncManager::cachePath(const QString &name, const QString &key,
                                                const std::optional<QString> &ext) const
{
    const QString path = entryPath(name, key, ext);
    // A dangling symbolic link counts as absent here, though cacheWithUrl will not replace it.
    if (QFileInfo::exists(path))
        return path;
    return std::nullopt;
}

void QVSyncManager::remove(const QString &name, const QString &key,
                           const std::optional<QString> &ext)
{
    const QString path = entryPath(name, key, ext);
    removeEntry(path);
    // The code folder goes with its last file.
    QDir().rmdir(QFileInfo(path).absolutePath());
}

void QVSyncManager::update(const QString &oldName, const QString &key,
                           const std::optional<QString> &ext, const QString &newName)
{
    qv::DispatchQueue::global().async([oldName, key, ext, newName] {
        const QString from = entryPath(oldName, key, ext);
        const QString to = entryPath(newName, key, ext);
        // Names are compared after cleaning: renaming "a/b" to "a_b" gives equal paths and does
        // nothing. An existing file under the new name is kept, and the old entry then stays where
        // it is.
        if (from == to || !QFileInfo::exists(from) || QFileInfo::exists(to))
            return;
        QFile::rename(from, to);
    });
}

void QVSyncManager::removeOldCacheFiles()
{
    bool expected = false;
    // Only one thread can turn the flag from false to true. A second caller returns at once
    // instead of waiting, so its trim is skipped, not postponed.
    if (!m_isCleaningUp.compare_exchange_strong(expected, true))
        return;
    trimFolder(cacheDirectory(), maxCacheEntries);
    m_isCleaningUp.store(false);
}

void QVSyncManager::removeOldTempFiles()
{
    // Gives way to a running cache trim; the temp folder is then left for a later call.
    if (m_isCleaningUp.load())
        return;
    trimFolder(DataHelper::getTempDirectory(), maxTempEntries);
}

void QVSyncManager::destroyCache()
{
    removeEntry(cacheDirectory());
}
