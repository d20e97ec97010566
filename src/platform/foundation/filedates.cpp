/*
 * Lists a folder's entry names ordered by one of four file dates. Entries arrive sorted by name,
 * each is paired with its date in milliseconds, and a stable sort then orders the pairs, so equal
 * dates stay in name order.
 */
#include "platform/foundation/filedates.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace qv {

namespace {

QDateTime dateOf(const QFileInfo &info, FileDateKey key)
{
    switch (key) {
    case FileDateKey::created:
        return info.birthTime();
    case FileDateKey::modified:
        return info.lastModified();
    case FileDateKey::accessed:
        return info.lastRead();
    // This is the inode's change time, which a change of permissions also moves.
    case FileDateKey::added:
        return info.metadataChangeTime();
    }
    return {};
}

} // namespace

std::optional<QStringList> fileNames(const QString &folder, FileDateKey key, bool ascending,
                                     FolderListingOptions options, QString *error)
{
    // An unreadable folder gives nullopt, whereas an empty one gives an empty list.
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir() || !folderInfo.isReadable()) {
        if (error)
            *error = QStringLiteral("The folder cannot be listed: ") + folder;
        return std::nullopt;
    }
    // QDir::System brings in entries such as broken symlinks, sockets and pipes.
    QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System;
    if (!options.skipsHiddenFiles)
        filters |= QDir::Hidden;
    const QFileInfoList entries = QDir(folder).entryInfoList(filters, QDir::Name);

    struct Entry
    {
        QString name;
        std::optional<qint64> date; // milliseconds since the epoch; none when unknown
    };
    std::vector<Entry> dated;
    dated.reserve(size_t(entries.size()));
    for (const QFileInfo &info : entries) {
        const QDateTime date = dateOf(info, key);
        dated.push_back(
            {info.fileName(),
             date.isValid() ? std::optional<qint64>(date.toMSecsSinceEpoch()) : std::nullopt});
    }
    // A strict ordering: an unknown date is older than every known one, and two unknown dates
    // are equal (the stable sort keeps their listing order).
    std::stable_sort(dated.begin(), dated.end(), [ascending](const Entry &a, const Entry &b) {
        // Dates 5, none and 9 come out as none, 5, 9 ascending and 9, 5, none descending. Two
        // unknown dates make both flags false, as a strict ordering requires.
        if (!a.date || !b.date) {
            const bool aOlder = !a.date && b.date;
            const bool bOlder = a.date && !b.date;
            return ascending ? aOlder : bOlder;
        }
        return ascending ? *a.date < *b.date : *a.date > *b.date;
    });
    QStringList names;
    names.reserve(qsizetype(dated.size()));
    for (const Entry &e : dated)
        names.append(e.name);
    return names;
}

} // namespace qv
