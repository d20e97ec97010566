#pragma once

// The journal of uploads in flight: one small JSON file that names every upload the program has
// taken in and not yet finished, cancelled or given up. It is rewritten whole (atomically) on each
// change, so a crash or a kill at any moment leaves either the old or the new list on disk. What
// the next start finds in it was interrupted: it is offered again (its files still there) or
// reported as failed.
//
// An entry also keeps the code of the item the service created for it, once known, so that a
// second attempt finishes that item instead of leaving a half item behind and creating another.
//
// Threads: every call may come from any thread.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

struct UploadJournalEntry
{
    QString id; // given by add()
    QStringList files;
    qint64 uploadAction = 0;
    std::optional<int> uploadType;
    QString parent;
    QString replaceCode; // the library item the upload replaces, when it does
    QString itemCode; // the item the service created for it, once known
    // The service's upload of a single file, once made: an interrupted one is cancelled there
    // before the file is sent again.
    QString uploadId;
    QString uploadKey;
    QString name; // shown to the user
    QDateTime started;
};

class UploadJournal
{
public:
    // "<app data>/com.quorvella.Quorvella/uploads-in-flight.json".
    static UploadJournal &shared();
    static QString defaultPath();

    explicit UploadJournal(QString path);

    // Adds an entry and returns its id; false-y (empty) when the journal could not be written,
    // in which case the entry is still kept in memory.
    QString add(UploadJournalEntry entry);
    void setItemCode(const QString &id, const QString &code);
    void setUpload(const QString &id, const QString &uploadId, const QString &uploadKey);
    void remove(const QString &id);

    // Every entry, read from disk on first use. From a damaged file (cut short, not JSON, values
    // of the wrong types) every entry that can still be read is taken; the file is kept aside as
    // "<name>.damaged-<time>" and a whole journal of those entries takes its place.
    QList<UploadJournalEntry> entries() const;

    struct Damage
    {
        QString reason; // what was wrong with the file
        QString movedTo; // where it was kept (empty when it could not be moved)
        int kept = 0; // entries that could be read
    };
    // What was damaged in the file read at the first use, handed out once (so it is said once).
    std::optional<Damage> takeDamage();
    // Whether some entry needs the path: one of its files is the path or lies below it.
    bool needsPath(const QString &path) const;

    QString path() const { return m_path; }

private:
    void loadLocked() const;
    bool saveLocked() const;

    QString m_path;
    mutable std::mutex m_mutex;
    mutable bool m_loaded = false;
    mutable QList<UploadJournalEntry> m_entries;
    mutable std::optional<Damage> m_damage;
};
