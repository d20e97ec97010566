#pragma once

// The names of a folder's entries ordered by one of their dates (the cache clean-up keeps the
// newest entries this way).

#include <QString>
#include <QStringList>

#include <optional>

namespace qv {

enum class FileDateKey {
    created, // birth time, where the file system keeps one
    modified, // last change of the contents
    accessed, // last read of the contents
    added, // when the entry came into the folder; Linux keeps the status-change time for it
};

struct FolderListingOptions
{
    bool skipsSubdirectoryDescendants = true; // always so: the listing is one level deep
    bool skipsHiddenFiles = true;
};

// The entries' names (no folder part), oldest first when ascending, newest first otherwise.
// Entries whose date is unknown count as older than any other, always the same way, and keep
// their listing order among themselves. None (and the reason in error) when the folder cannot be
// listed.
std::optional<QStringList> fileNames(const QString &folder, FileDateKey key, bool ascending,
                                     FolderListingOptions options = {}, QString *error = nullptr);

} // namespace qv
