#pragma once

// Which folders the program synced (fsync on the folder itself) while the object lived. A file
// that was renamed into a folder, or made there, lasts across a power cut only once that folder
// is synced; no test can cut the power, but each can see that the sync was made. A program
// that uses this holds an fsync of its own in front of the C library's, which passes every call
// on and notes the folders.

#include <QString>
#include <QStringList>

namespace qvtest {

class FolderSyncs
{
public:
    FolderSyncs();
    ~FolderSyncs();
    FolderSyncs(const FolderSyncs &) = delete;
    FolderSyncs &operator=(const FolderSyncs &) = delete;

    // The folders synced so far, by their canonical paths, in order.
    QStringList folders() const;
    // Whether `folder` (any spelling of its path) was synced.
    bool synced(const QString &folder) const;
    // Forgets the folders synced so far.
    void clear();
};

} // namespace qvtest
