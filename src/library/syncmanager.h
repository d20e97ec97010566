#pragma once

// QVSyncManager: local copies of recent library items' files, and the trimming of the cache and
// temp folders.
//
// An entry lives at "<cache>/<code>/<name>[.<ext>]" in a folder of the cache's own
// (cacheDirectory(), beside the TempCache folder that holds screenshots, recordings and kept
// failed uploads, which no trim ever touches): the item's code keeps two items of the same name
// apart, and every part is reduced to one safe path component, because names come from the web
// service. Trimming keeps the 12 most recently added top-level entries of the cache folder (a code
// folder counts as one) and the 5 most recently modified entries of the temp folder; an entry that
// an unfinished upload still needs (setInUseCheck) is never trimmed and does not count. An entry's
// "added" time is its modification time, stamped when the entry is written.
//
// The user default "cache.uploads" switches caching on or off.

#include "platform/dispatch/operationqueue.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QVSyncManager
{
public:
    static QVSyncManager &shared();
    QVSyncManager();

    static constexpr int maxCacheEntries = 12;
    static constexpr int maxTempEntries = 5;

    // "<caches>/Quorvella/ItemCache", created when missing.
    static QString cacheDirectory();
    // Answers whether an upload still needs a path (a file or a folder holding one); the trims
    // leave such entries alone. Any thread.
    static void setInUseCheck(std::function<bool(const QString &path)> check);

    // The entry's path (whether or not it exists).
    static QString entryPath(const QString &name, const QString &key,
                             const std::optional<QString> &ext);

    // Moves (from the cache folder or the program's TempCache folder) or copies an uploaded file
    // into its entry, then trims. With caching off, a source inside the cache folder is deleted and
    // nothing is cached.
    void cacheLocalFileAt(const QString &localPath, const QString &name, const QString &key,
                          const std::optional<QString> &fileExtension);
    // Downloads a remote file into its entry (never refreshing an existing one), then trims.
    void cacheWithUrl(const QString &url, const QString &name, const QString &key,
                      const std::optional<QString> &ext);
    // The entry's path when something exists there.
    std::optional<QString> cachePath(const QString &name, const QString &key,
                                     const std::optional<QString> &ext) const;
    void remove(const QString &name, const QString &key, const std::optional<QString> &ext);
    // Renames an entry (later, on a worker queue); a missing entry is left alone.
    void update(const QString &oldName, const QString &key, const std::optional<QString> &ext,
                const QString &newName);
    void removeOldCacheFiles();
    void removeOldTempFiles();
    void destroyCache();

    std::shared_ptr<qv::OperationQueue> downloadQueue() const { return m_downloadQueue; }
    bool isCleaningUp() const { return m_isCleaningUp.load(); }

private:
    std::shared_ptr<qv::OperationQueue> m_downloadQueue;
    std::atomic<bool> m_isCleaningUp{false};
};
