/*
 * Keeps takes on disk, one folder per record under a common root, and works out from each folder
 * what can still be uploaded. A record has a manifest and its media; a streamed one also has a
 * journal with a line per segment, while a single-file one names its file in the manifest.
 * Manifests and journals are written on one serial queue. Which ids are being recorded, in use or
 * claimed is known only in memory, under m_lock. Work on the queue may take that lock, so the lock
 * is never held while waiting for the queue. After a restart the memory is empty, and
 * sweepOnLaunch brings the folders back to a state the lists can offer.
 */
#include "upload/streaming/pendingrecordingstore.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/paths.h"
#include "platform/media/audiotrackmix.h"
#include "platform/media/fmp4writer.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

namespace {

// Both lie directly in a record's folder. measureFiles leaves them out by name, so a folder that
// holds nothing else counts as empty and may be removed.
const QString kManifest = QStringLiteral("manifest.json");
const QString kJournal = QStringLiteral("segments.jsonl");

void logStore(const QString &line)
{
    Logger::log(QStringLiteral("[PendingRecording] ") + line, LogType::Recording);
}

// Paths are compared as strings and used as map keys, so they must have one spelling: "/a//b/../c"
// becomes "/a/c". Symbolic links are not resolved.
QString clean(const QString &path)
{
    return QDir::cleanPath(path);
}

// No address gives an empty string, which listRecords takes to match no owned record. The owner in
// a manifest is compared as it stands, so it has to be stored in this trimmed, lower-case form.
QString normalizedEmail(const std::optional<QString> &email)
{
    return email ? email->trimmed().toLower() : QString();
}

// Seconds on the steady clock, not the time of day, whatever the name says. Setting the system
// time does not move it; only the difference between two readings in the same run means anything.
double wallClock()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The count alone decides whether a record has anything in it: one file of zero bytes makes count
// 1 and total 0, and the record is kept.
struct Measure
{
    int count = 0;
    qint64 total = 0;
};

// Looks through subfolders and at hidden files too, since segments may lie deeper than the
// record's own folder.
Measure measureFiles(const QString &directory)
{
    Measure m;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // The store's own files, and what a write of them cut short left beside them.
        const QString name = info.fileName();
        // The dot after the name limits the match to leftovers such as "manifest.json.x1"; a file
        // called "manifest.jsonl" would still be counted.
        if (name == kManifest || name == kJournal || name.startsWith(kManifest + QLatin1Char('.'))
            || name.startsWith(kJournal + QLatin1Char('.')))
            continue;
        // Links are not followed: a record counts and uploads only what lies inside it.
        if (info.isSymLink() || !info.isFile())
            continue;
        ++m.count;
        m.total += std::max<qint64>(0, info.size());
    }
    return m;
}

// What a kept copy's folder is called while the copy is made (hidden, beside the records).
const QString kPartialSuffix = QStringLiteral(".partial");

// The bytes free to an ordinary user on the disk that holds path (or its nearest folder that
// exists); -1 when that cannot be told.
qint64 freeBytes(const QString &path)
{
    // statvfs fails on a folder that is not there yet, so the loop climbs: with only "/a" on disk,
    // "/a/b/c" is asked about as "/a/b/c", "/a/b", then "/a". The root folder is its own parent,
    // which ends the climb.
    QString at = path;
    struct statvfs info
    {
    };
    while (::statvfs(QFile::encodeName(at).constData(), &info) != 0) {
        const QString up = QFileInfo(at).absolutePath();
        if (up == at)
            return -1;
        at = up;
    }
    // f_bavail leaves out the blocks reserved for the superuser and counts in units of f_frsize:
    // 1000 blocks of 4096 give 4096000 bytes. Both are widened first so that the product is worked
    // out in 64 bits.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

// The number a media segment's file name ends in ("fileSequence12.m4s" is 12); none for any
// other file.
std::optional<qint64> segmentNumber(const QString &name)
{
    // Only the digits right before the ending count: "part3_12.m4s" is 12, and "12a.m4s" has no
    // number.
    static const QRegularExpression pattern(QStringLiteral("(\\d+)\\.m4s$"));
    const auto match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    // A run of digits too long for 64 bits leaves ok false, and the file is then treated as having
    // no number.
    const qint64 number = match.captured(1).toLongLong(&ok);
    return ok ? std::optional(number) : std::nullopt;
}

// The media segment files anywhere in a record folder.
QStringList mediaSegmentFiles(const QString &directory)
{
    // Takes files with or without a number in their names, whole or cut short; loadLocked only
    // asks whether any media lies in the folder. The paths are cleaned so that they can be
    // compared with the journal's.
    QStringList files;
    QDirIterator it(directory, {QStringLiteral("*.m4s")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (!it.fileInfo().isSymLink())
            files.append(clean(it.filePath()));
    }
    return files;
}

// Segments of a streamed take that reached the disk but not its journal: the program ended
// between storing a segment and syncing its line, or the journal was cut short. Each whole media
// segment after the last one the journal names is taken back from the file itself (its length
// read from its own boxes), in the order of the numbers in their names, up to the first that is
// not whole; the header too when the journal does not name it. Nothing is written here: a replay
// rewrites the journal with them when it marks the last segment final.
std::vector<PendingRecordingChunk>
unjournalledSegments(const QString &directory, const std::vector<PendingRecordingChunk> &chunks)
{
    QString header;
    if (!chunks.empty()) {
        // A journal that has lines must begin with the header at index 0. Otherwise the header,
        // and with it the folder to search, is not known and nothing is taken back.
        if (chunks.front().index != 0)
            return {};
        header = pendingResolvedPath(directory, chunks.front().file).value_or(QString());
    } else {
        // With an empty journal the header is looked for by its content. Exactly one must turn up:
        // with two there is no telling which of them the segments belong to.
        QDirIterator it(directory, {QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList headers;
        while (it.hasNext()) {
            it.next();
            if (!it.fileInfo().isSymLink() && qv::isInitializationSegment(it.filePath()))
                headers.append(clean(it.filePath()));
        }
        if (headers.size() != 1)
            return {};
        header = headers.first();
    }
    // Also ends here when the journal names a header whose path could not be resolved.
    if (header.isEmpty() || !qv::isInitializationSegment(header))
        return {};
    // Only the header's own folder is searched for further segments, not the folders below it.
    const QDir folder = QFileInfo(header).dir();
    std::set<QString> listed;
    // Starts below zero so that a segment numbered 0 is still taken when the journal names no
    // media.
    qint64 lastListed = -1;
    for (const auto &chunk : chunks) {
        const auto path = pendingResolvedPath(directory, chunk.file);
        if (!path)
            continue;
        // Every listed file is remembered, but only those beside the header raise lastListed: the
        // numbers in another folder are a count of their own.
        listed.insert(*path);
        if (QFileInfo(*path).dir() == folder)
            lastListed = std::max(lastListed, segmentNumber(*path).value_or(-1));
    }
    std::vector<std::pair<qint64, QString>> found;
    for (const QFileInfo &entry : folder.entryInfoList({QStringLiteral("*.m4s")}, QDir::Files)) {
        const QString path = clean(entry.filePath());
        const auto number = segmentNumber(entry.fileName());
        // With segments 1 to 3 in the journal and 1 to 5 on disk, 4 and 5 are found. If the
        // journal names 1, 2 and 4, a file numbered 3 is left out, because appending it would put
        // it after 4.
        if (!entry.isSymLink() && number && *number > lastListed && !listed.count(path))
            found.emplace_back(*number, path);
    }
    // Pairs sort by number first, so segment 10 comes after 9; sorted by name it would come
    // before.
    std::sort(found.begin(), found.end());
    std::vector<PendingRecordingChunk> recovered;
    // Index 0 belongs to the header, so media begins at 1 when the journal is empty. After a last
    // journalled index of 3 the first one taken back gets 4, whatever number its file name has.
    qint64 next = chunks.empty() ? 1 : chunks.back().index + 1;
    for (const auto &[number, path] : found) {
        const auto duration = qv::mediaSegmentDuration(header, path);
        const auto relative = pendingRelativePath(path, directory);
        // Stops instead of skipping: media recorded after a segment known to be cut is not joined
        // to what came before it.
        if (!duration || *duration <= 0 || !relative)
            break;
        recovered.push_back({next++, *relative, *duration, false});
    }
    // The header is added only once media was found, so a take with nothing but a header gives
    // back nothing. If the header cannot be named relative to the record, the segments are dropped
    // too, as they cannot be played without it.
    if (!recovered.empty() && chunks.empty()) {
        if (const auto relative = pendingRelativePath(header, directory))
            recovered.insert(recovered.begin(), {0, *relative, 0, false});
        else
            recovered.clear();
    }
    return recovered;
}

} // namespace

// Made on first use and then the same for all callers. They have to share it, because another
// store on the same root would have its own queue and sets and would not see which records this
// one has in use.
std::shared_ptr<PendingRecordingStore> PendingRecordingStore::shared()
{
    static const auto store = std::make_shared<PendingRecordingStore>();
    return store;
}

QString PendingRecordingStore::defaultRootFolder()
{
    // The user's temporary folder serves only when no folder for application data can be told.
    QString base = qv::Paths::applicationSupportRoot();
    if (base.isEmpty())
        base = qv::Paths::userTemporaryDirectory();
    return base + QStringLiteral("/Quorvella/PendingUploads");
}

// Touches no file: the root folder comes into being with the first record, when mkpath creates the
// whole path.
PendingRecordingStore::PendingRecordingStore(const QString &root)
    : m_root(clean(root.isEmpty() ? defaultRootFolder() : root))
    , m_ioQueue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.pendingRecordings")))
    , m_now(wallClock)
{ }

PendingRecordingStore::~PendingRecordingStore() = default;

// The id must be a single folder name. Nothing is looked up, so the folder need not exist.
QString PendingRecordingStore::recordFolder(const QString &id) const
{
    return m_root + QLatin1Char('/') + id;
}

// Waits for the work to finish, which is why the callers' blocks can capture locals by reference
// and leave their results in them. The work must not call runOnQueue again, since a serial queue
// cannot get to work that its current work waits for. Nor may a caller hold m_lock, because
// loadLocked takes it on the queue.
void PendingRecordingStore::runOnQueue(const std::function<void()> &work)
{
    m_ioQueue->sync(work);
}

// "Locked" here and below means that the caller is already on the store's queue, not that it holds
// m_lock. None when the file cannot be opened.
std::optional<PendingRecordingManifest>
PendingRecordingStore::readManifestLocked(const QString &directory) const
{
    QFile file(directory + QLatin1Char('/') + kManifest);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decodePendingManifest(file.readAll());
}

// Writes the manifest whole. A method that changes a record therefore reads it, sets its fields
// and writes it back within one block on the queue; split over two blocks, a change made in
// between would be lost.
bool PendingRecordingStore::writeManifestLocked(const PendingRecordingManifest &m,
                                                const QString &directory, QString *error) const
{
    return qv::writeFileAtomically(directory + QLatin1Char('/') + kManifest,
                                   encodePendingManifest(m), error);
}

// ---- Creation ---------------------------------------------------------------------------------

void PendingRecordingStore::createRecord(const QString &directory,
                                         const PendingRecordingManifest &manifest)
{
    // The text doubles as the verdict: as long as it is empty the record was made. It is thrown
    // only after the queue's work has returned, so that no exception passes through the queue.
    QString failure;
    runOnQueue([&] {
        if (!QDir().mkpath(directory)) {
            failure = QStringLiteral("could not create the folder ") + directory;
            return;
        }
        QString error;
        if (!writeManifestLocked(manifest, directory, &error)) {
            failure = error;
        } else {
            // The empty journal is part of a new record, because appendChunk refuses a folder that
            // has none.
            QFile journal(directory + QLatin1Char('/') + kJournal);
            if (!journal.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                failure = QStringLiteral("The file could not be written.");
            // The record's folder and its journal keep their names across a power cut.
            else if (!qv::syncFolder(directory, &error) || !qv::syncParentFolder(directory, &error))
                failure = error;
        }
        // Still on the queue, so allRecords, which lists the folders there, cannot come upon the
        // half-made record.
        if (!failure.isEmpty())
            QDir(directory).removeRecursively();
    });
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
}

// Makes a record without a journal, so appendChunk will not accept segments for it. When a step
// after the creation of the folder fails, the whole folder goes, not just the manifest.
void PendingRecordingStore::writeManifest(const PendingRecordingManifest &manifest,
                                          const QString &directory)
{
    QString failure;
    runOnQueue([&] {
        if (!QDir().mkpath(directory)) {
            failure = QStringLiteral("could not create the folder ") + directory;
            return;
        }
        // The two steps share one error text, and that text decides below whether to throw. It is
        // emptied on success so that nothing left in it counts as a failure.
        if (!writeManifestLocked(manifest, directory, &failure)
            || !qv::syncParentFolder(directory, &failure))
            QDir(directory).removeRecursively();
        else
            failure.clear();
    });
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
}

// ---- Journal ----------------------------------------------------------------------------------

bool PendingRecordingStore::appendChunk(const ChunkData &chunk, const QString &directory,
                                        const QString &recordID)
{
    // True means that the line is on the disk, not merely handed to the system. On any failure the
    // record is also flagged, after the queue's block has ended, because flagJournalFailure waits
    // for the queue itself.
    bool written = false;
    QString error;
    runOnQueue([&] {
        // The journal holds paths relative to the record's folder. A chunk without a file, or with
        // one that has no such path, cannot be journalled and counts as a failure.
        const auto relative = chunk.videoFileUrl
            ? pendingRelativePath(*chunk.videoFileUrl, directory)
            : std::nullopt;
        if (!relative) {
            error = QStringLiteral("The file doesn\u2019t exist.");
            return;
        }
        PendingRecordingChunk line;
        line.index = chunk.index;
        line.file = *relative;
        line.duration = chunk.duration;
        line.isLast = chunk.isLast.value_or(false);
        const QByteArray bytes = encodePendingChunkLine(line);
        QFile journal(directory + QLatin1Char('/') + kJournal);
        // Opening for append would create a missing file, and the new journal would then begin in
        // the middle of the take instead of with its header.
        if (!journal.exists()) {
            error = QStringLiteral("The file doesn\u2019t exist.");
            return;
        }
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Append)) {
            error = journal.errorString();
            return;
        }
        // Each line is synced before the segment counts as journalled.
        if (journal.write(bytes) != bytes.size() || !journal.flush()
            || ::fsync(journal.handle()) != 0) {
            error = journal.errorString();
            return;
        }
        written = true;
    });
    if (!written) {
        logStore(QStringLiteral("journal write failed id=") + recordID + QStringLiteral(" index=")
                 + QString::number(chunk.index) + QStringLiteral(" error=") + error);
        flagJournalFailure(directory);
    }
    return written;
}

// Once set, the flag stays: no method here takes it back. loadLocked then stops looking for
// segments beyond the journal. If the flag itself cannot be written, that is only logged.
void PendingRecordingStore::flagJournalFailure(const QString &directory)
{
    runOnQueue([&] {
        auto manifest = readManifestLocked(directory);
        if (!manifest || manifest->journalFailed)
            return;
        manifest->journalFailed = true;
        QString error;
        if (!writeManifestLocked(*manifest, directory, &error))
            logStore(QStringLiteral("could not flag journal failure error=") + error);
    });
}

// For single-file records only; a streamed one gets false. On success the id stops being a
// recording but stays active, so the lists still leave it out while its upload is prepared.
bool PendingRecordingStore::markCaptureComplete(const QString &id)
{
    bool result = false;
    runOnQueue([&] {
        const QString directory = recordFolder(id);
        auto manifest = readManifestLocked(directory);
        if (!manifest || !manifest->singleFile)
            return;
        manifest->captureComplete = true;
        // A write that did not happen is not reported as done: the record would keep
        // "captureComplete" false and the next launch would remove the finished recording. One
        // more attempt, then the caller hears of the failure and the take stays "recording".
        QString error;
        result = writeManifestLocked(*manifest, directory, &error)
            || writeManifestLocked(*manifest, directory, &error);
        if (!result)
            logStore(QStringLiteral("could not mark capture complete id=") + id
                     + QStringLiteral(" error=") + error);
    });
    // Memory follows the disk: after a failed write the id stays among the recordings.
    if (result) {
        std::lock_guard lock(m_lock);
        m_recordingIDs.erase(id);
    }
    return result;
}

// Keeps a finished take whose two sounds could not be mixed, as a failed upload the user can see
// and retry. The state is set directly, without the transition check that setState makes.
bool PendingRecordingStore::keepUnmixedTake(const QString &id, const QString &why)
{
    const SoundMixNote note{QStringLiteral("notMixed"), why};
    {
        // Kept in memory too: on the full disk that refused the mix the manifest may not take the
        // note either.
        std::lock_guard lock(m_lock);
        // loadLocked lays this note over what the manifest says.
        m_soundMixNotes[id] = note;
    }
    bool kept = false;
    runOnQueue([&] {
        const QString directory = recordFolder(id);
        auto manifest = readManifestLocked(directory);
        if (!manifest || !manifest->singleFile)
            return;
        manifest->captureComplete = true;
        manifest->state = PendingRecordingState::failed;
        manifest->soundMix = note.soundMix;
        manifest->soundMixError = note.error;
        QString error;
        kept = writeManifestLocked(*manifest, directory, &error)
            || writeManifestLocked(*manifest, directory, &error);
        if (!kept)
            logStore(QStringLiteral("could not keep the unmixed take id=") + id
                     + QStringLiteral(" error=") + error);
    });
    // The id then stays both recording and active, so listFailedItems does not offer the take; the
    // note in memory remains.
    if (!kept)
        return false;
    logStore(QStringLiteral("kept the unmixed take for a later mix id=") + id);
    {
        // Leaving both sets makes the record idle, and only then are the lists told to reload, so
        // that they find it.
        std::lock_guard lock(m_lock);
        m_recordingIDs.erase(id);
        m_activeIDs.erase(id);
    }
    notifyChange();
    return true;
}

// False covers three cases alike: no readable manifest, a change of state that is not allowed, and
// a failed write. The check and the write share one block, so the state cannot change between
// them.
bool PendingRecordingStore::setState(PendingRecordingState state, const QString &directory,
                                     const QString &recordID)
{
    bool result = false;
    runOnQueue([&] {
        auto manifest = readManifestLocked(directory);
        if (!manifest || !pendingRecordingTransitionAllowed(manifest->state, state))
            return;
        manifest->state = state;
        QString error;
        result = writeManifestLocked(*manifest, directory, &error);
        if (!result)
            logStore(QStringLiteral("state write failed id=") + recordID + QStringLiteral(" state=")
                     + pendingRecordingStateName(state) + QStringLiteral(" error=") + error);
    });
    return result;
}

// True only when the code was newly written. False therefore also comes back when the same code is
// stored already, and need not mean a failure.
bool PendingRecordingStore::setServiceItem(const QString &recordID, const QString &code)
{
    bool result = false;
    const QString directory = recordFolder(recordID);
    runOnQueue([&] {
        auto manifest = readManifestLocked(directory);
        if (!manifest || manifest->serviceItemCode == code)
            return;
        manifest->serviceItemCode = code;
        QString error;
        result = writeManifestLocked(*manifest, directory, &error);
        if (!result)
            logStore(QStringLiteral("service item write failed id=") + recordID
                     + QStringLiteral(" error=") + error);
    });
    return result;
}

bool PendingRecordingStore::assignDestination(const QString &directory,
                                              const std::optional<QString> &ownerEmail,
                                              const QString &workspaceID,
                                              const QString &workspaceName, const QString &recordID)
{
    // Without an owner the record would go on being listed for every account, so there is nothing
    // to assign.
    if (!ownerEmail)
        return false;
    bool result = false;
    runOnQueue([&] {
        auto manifest = readManifestLocked(directory);
        if (!manifest)
            return;
        manifest->ownerEmail = ownerEmail;
        manifest->workspaceId = workspaceID;
        manifest->workspaceName = workspaceName;
        QString error;
        if (!writeManifestLocked(*manifest, directory, &error)) {
            logStore(QStringLiteral("assignment write failed id=") + recordID
                     + QStringLiteral(" error=") + error);
            return;
        }
        // Reads the manifest back from the disk and reports success only if owner and workspace id
        // are there. The workspace's name is for show and is not compared.
        const auto back = readManifestLocked(directory);
        result = back && back->ownerEmail == ownerEmail && back->workspaceId == workspaceID;
    });
    return result;
}

// Marks the last segment of an ended take as final, so that a replay knows where the take ends. A
// journal that is final already gives true without a write.
bool PendingRecordingStore::finalizeJournal(const QString &directory, const QString &recordID)
{
    bool result = false;
    runOnQueue([&] {
        // Loading through loadLocked brings in segments found on disk beyond the journal, so the
        // rewritten journal names those as well.
        const PendingRecording record = loadLocked(directory, QFileInfo(directory).fileName());
        if (!record.replayability.isReplayable() || record.chunks.empty())
            return;
        if (record.chunks.back().isLast) {
            result = true;
            return;
        }
        // Keeps a chunk only when its index equals the number kept so far, which leaves a run
        // without gaps or repeats: 0, 1, 1, 2 becomes 0, 1, 2, and of 0, 1, 3 only 0 and 1 stay.
        std::vector<PendingRecordingChunk> kept;
        for (const auto &chunk : record.chunks) {
            if (chunk.index == static_cast<qint64>(kept.size()))
                kept.push_back(chunk);
        }
        kept.back().isLast = true;
        QByteArray bytes;
        for (const auto &chunk : kept)
            bytes += encodePendingChunkLine(chunk);
        QString error;
        if (!qv::writeFileAtomically(directory + QLatin1Char('/') + kJournal, bytes, &error)) {
            logStore(QStringLiteral("could not finalize journal id=") + recordID
                     + QStringLiteral(" error=") + error);
            return;
        }
        logStore(QStringLiteral("marked last segment final id=") + recordID
                 + QStringLiteral(" index=") + QString::number(kept.back().index));
        result = true;
    });
    return result;
}

// Turns a failed upload's file into a record by moving it, so no second copy takes up room. The
// manifest is written once the file is in place. A move changes two folders, so both the store's
// root and the folder the file came from are synced.
bool PendingRecordingStore::keepFailedFile(const QString &source, const QString &fileName,
                                           const QString &directory,
                                           const PendingRecordingManifest &manifest)
{
    bool result = false;
    runOnQueue([&] {
        const QString target = directory + QLatin1Char('/') + fileName;
        QString error;
        // The name must lead to a file directly inside the record's folder; a slash or a dot name
        // would lead elsewhere.
        if (fileName.isEmpty() || fileName.contains(QLatin1Char('/'))
            || fileName == QLatin1String("..") || fileName == QLatin1String(".")) {
            error = QStringLiteral("bad file name ") + fileName;
        } else if (!QDir().mkpath(directory)) {
            error = QStringLiteral("could not create the folder ") + directory;
        } else if (!QFile::rename(source, target)) {
            error = QStringLiteral("could not move ") + source;
        } else if (!writeManifestLocked(manifest, directory, &error)
                   || !qv::syncParentFolder(directory, &error)
                   || !qv::syncParentFolder(source, &error)) {
            QFile::rename(target, source);
        } else {
            result = true;
            return;
        }
        logStore(QStringLiteral("could not keep failed file error=") + error);
        QDir(directory).removeRecursively();
    });
    return result;
}

// Makes a record from a copy and leaves the source where it is. The slow copying is done off the
// queue into a hidden folder, and only the manifest and the final rename run on it, so other
// records stay usable and the new one appears all at once. `why` and `noRoom` may be null.
bool PendingRecordingStore::keepCopyOfFailedFile(const QString &source, const QString &fileName,
                                                 const QString &directory,
                                                 const PendingRecordingManifest &manifest,
                                                 QString *why, bool *noRoom)
{
    // Cleared first, so that true afterwards means lack of space and no other failure.
    if (noRoom)
        *noRoom = false;
    const auto fail = [&](const QString &error) {
        logStore(QStringLiteral("could not keep a copy of failed file error=") + error);
        if (why)
            *why = error;
        return false;
    };
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String("..")
        || fileName == QLatin1String("."))
        return fail(QStringLiteral("bad file name ") + fileName);
    if (!QDir().mkpath(m_root))
        return fail(QStringLiteral("could not create the folder ") + m_root);
    const qint64 size = QFileInfo(source).size();
    const qint64 free = freeBytes(m_root);
    // The reserve must remain after the copy. If it were 2 GB, a 4 GB file with 5 GB free would
    // leave 1 GB and be refused. Free space that cannot be told (-1) does not stop the copy.
    if (free >= 0 && free - size < m_freeSpaceForATake) {
        if (noRoom)
            *noRoom = true;
        return fail(QStringLiteral("the copy would leave less free space than a recording needs "
                                   "(%1 bytes free, the file has %2)")
                        .arg(free)
                        .arg(size));
    }
    // Hidden: no listing takes the folder for a record while the copy is made, nor does the
    // start's pass, running meanwhile, take it for one a killed run left.
    const QString partial
        = m_root + QStringLiteral("/.") + QFileInfo(directory).fileName() + kPartialSuffix;
    {
        std::lock_guard lock(m_lock);
        m_partialCopies.insert(QFileInfo(partial).fileName());
    }
    // Runs at every return from here on, so a failed copy is forgotten too and a later sweep may
    // clear away what it left.
    const auto copied = qScopeGuard([&] {
        std::lock_guard lock(m_lock);
        m_partialCopies.erase(QFileInfo(partial).fileName());
    });
    // An earlier attempt for the same record may have left this folder; its files must not end up
    // in the new copy.
    QDir(partial).removeRecursively();
    QString error;
    if (!QDir().mkpath(partial))
        return fail(QStringLiteral("could not create the folder ") + partial);
    bool kept = false;
    if (qv::copyFileDurably(source, partial + QLatin1Char('/') + fileName, &error)) {
        runOnQueue([&] {
            if (!writeManifestLocked(manifest, partial, &error) || !qv::syncFolder(partial, &error))
                return;
            // Within one folder the rename is a single step: the record is there complete or not
            // at all. It fails when the target is a folder with files in it, so an existing record
            // is not replaced.
            if (::rename(QFile::encodeName(partial).constData(),
                         QFile::encodeName(directory).constData())
                != 0) {
                error = QStringLiteral("could not rename ") + partial + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            // By now the hidden folder has become the record, so a failure here has to remove the
            // record; removing the hidden name below would find nothing.
            if (!qv::syncFolder(m_root, &error)) {
                QDir(directory).removeRecursively();
                return;
            }
            kept = true;
        });
    }
    if (kept)
        return true;
    QDir(partial).removeRecursively();
    return fail(error);
}

// ---- Reading ----------------------------------------------------------------------------------

PendingRecording PendingRecordingStore::loadLocked(const QString &directory,
                                                   const QString &id) const
{
    // Builds the whole picture of one folder without writing to it: manifest, journal, segments
    // beyond the journal, whether it can be replayed, and its size. Must run on the queue.
    PendingRecording record;
    record.id = id;
    record.directory = directory;
    record.manifest = readManifestLocked(directory);
    // For a single file the note kept in memory wins over the manifest, which may have been on a
    // disk too full to take it.
    if (record.manifest && record.manifest->singleFile) {
        std::lock_guard lock(m_lock);
        if (const auto note = m_soundMixNotes.find(id); note != m_soundMixNotes.end()) {
            record.manifest->soundMix = note->second.soundMix;
            record.manifest->soundMixError = note->second.error;
        }
    }
    QFile journalFile(directory + QLatin1Char('/') + kJournal);
    PendingJournal journal;
    if (journalFile.open(QIODevice::ReadOnly))
        journal = parsePendingJournal(journalFile.readAll());
    record.chunks = journal.chunks;
    // A journal that failed while recording, or is corrupt, is not extended: it gives no sure
    // point from which to go on.
    const bool streamed = record.manifest && !record.manifest->singleFile
        && !record.manifest->journalFailed && !journal.corrupt;
    // Asked once, so that the search for segments and the verdict below go by the same answer even
    // if the recording ends meanwhile.
    const bool recording = isRecordingInProgress(id);
    // A take being recorded journals its segments as they come; only an ended one can have
    // segments that its journal will never name.
    if (streamed && !recording && (record.chunks.empty() || !record.chunks.back().isLast)) {
        const auto recovered = unjournalledSegments(directory, record.chunks);
        if (!recovered.empty())
            logStore(QStringLiteral("segments on disk beyond the journal id=") + id
                     + QStringLiteral(" count=") + QString::number(recovered.size()));
        // Added to the result only; the journal on disk stays as it was until finalizeJournal or
        // keepUnjournalledSegments writes it.
        record.chunks.insert(record.chunks.end(), recovered.begin(), recovered.end());
    }
    if (record.manifest) {
        record.createdAt = record.manifest->createdAt;
    } else {
        // Without a manifest the folder's own dates stand in: its creation, else its last change,
        // else a fixed date long before 1970. The date is thus valid for the lists that sort by
        // it, and a record with the last of these comes first in allRecords.
        const QFileInfo info(directory);
        record.createdAt = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
        if (!record.createdAt.isValid())
            record.createdAt = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    }
    record.replayability = evaluatePendingReplayability(record.manifest, record.chunks,
                                                        journal.corrupt, directory, recording);
    if (record.replayability.unrecoverableReason == PendingReason::nothingRecorded) {
        // A take is empty only when no media segment lies in its folder: one that could not be
        // read back (cut short by a kill) keeps the take, which then cannot be uploaded.
        std::set<QString> listed;
        for (const auto &chunk : record.chunks)
            listed.insert(pendingResolvedPath(directory, chunk.file).value_or(QString()));
        const QStringList media = mediaSegmentFiles(directory);
        if (std::any_of(media.begin(), media.end(),
                        [&](const QString &path) { return !listed.count(path); }))
            record.replayability
                = PendingRecordingReplayability::unrecoverable(PendingReason::journalIncomplete);
    }
    // Counts what is really in the folder, listed in the journal or not. This count, not the
    // verdict on replaying, decides whether a record is empty and may be removed.
    const Measure measure = measureFiles(directory);
    record.hasRecordingFiles = measure.count > 0;
    record.totalBytes = measure.total;
    return record;
}

// None only when the folder is missing or is a link. A folder without a readable manifest still
// gives a record, with its manifest left empty.
std::optional<PendingRecording> PendingRecordingStore::loadRecord(const QString &directory,
                                                                  const QString &id)
{
    std::optional<PendingRecording> record;
    runOnQueue([&] {
        const QFileInfo info(directory);
        if (info.isDir() && !info.isSymLink())
            record = loadLocked(directory, id);
    });
    return record;
}

// None means no readable manifest. A manifest without a state counts as pending.
std::optional<PendingRecordingState> PendingRecordingStore::readState(const QString &id)
{
    std::optional<PendingRecordingState> state;
    runOnQueue([&] {
        if (const auto manifest = readManifestLocked(recordFolder(id)))
            state = manifest->state.value_or(PendingRecordingState::pending);
    });
    return state;
}

// A folder that is already gone counts as removed. The id leaves the three sets, and the lists are
// told, even when the removal failed.
bool PendingRecordingStore::removeFolder(const QString &id)
{
    bool removed = true;
    runOnQueue([&] {
        const QString directory = recordFolder(id);
        const QFileInfo info(directory);
        // exists() follows links and is false for one whose target is gone, so a link is asked
        // about separately.
        if (!info.exists() && !info.isSymLink())
            return;
        // For a link only the link itself is deleted; what it points to lies outside the record
        // and is left alone.
        removed = info.isDir() && !info.isSymLink() ? QDir(directory).removeRecursively()
                                                    : QFile::remove(directory);
        if (!removed)
            logStore(QStringLiteral("remove failed id=") + id
                     + QStringLiteral(" error=could not remove ") + directory);
    });
    {
        std::lock_guard lock(m_lock);
        m_recordingIDs.erase(id);
        m_activeIDs.erase(id);
        m_claimedIDs.erase(id);
    }
    notifyChange();
    return removed;
}

bool PendingRecordingStore::removeRecord(const std::optional<QString> &id)
{
    // An id is one folder name: anything else could name a path outside the store.
    if (!id || id->isEmpty() || id->contains(QLatin1Char('/')) || *id == QLatin1String(".")
        || *id == QLatin1String(".."))
        return false;
    return removeFolder(*id);
}

// Gives up a record that was marked active but whose upload never began. It stays active while it
// is being recorded, when its state is anything but pending, or when it has no readable manifest.
void PendingRecordingStore::deactivate(const QString &id)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_activeIDs.count(id) || m_recordingIDs.count(id))
            return;
    }
    // readState waits for the queue, so the lock is let go before it and taken again afterwards.
    if (readState(id) != PendingRecordingState::pending)
        return;
    {
        std::lock_guard lock(m_lock);
        m_activeIDs.erase(id);
    }
    notifyChange();
}

// Oldest first. Only the names are gathered in one go; each record is then loaded in its own turn
// on the queue, so other work can come in between. A record removed meanwhile is skipped. Hidden
// folders, where copies are still being made, are not listed.
std::vector<PendingRecording> PendingRecordingStore::allRecords()
{
    QStringList ids;
    runOnQueue([&] {
        const QDir root(m_root);
        for (const QFileInfo &entry : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (entry.isDir() && !entry.isSymLink())
                ids.append(entry.fileName());
        }
    });
    std::vector<PendingRecording> records;
    for (const QString &id : ids) {
        if (auto record = loadRecord(recordFolder(id), id))
            records.push_back(std::move(*record));
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const auto &a, const auto &b) { return a.createdAt < b.createdAt; });
    return records;
}

std::vector<PendingRecording>
PendingRecordingStore::listRecords(const std::optional<QString> &ownerEmail)
{
    const QString email = normalizedEmail(ownerEmail);
    std::vector<PendingRecording> out;
    for (auto &record : allRecords()) {
        // A record without a manifest or an owner is shown to whoever asks, signed in or not. An
        // owned one needs a matching address, so without an address only the ownerless are left.
        if (!record.manifest || !record.manifest->ownerEmail
            || (!email.isEmpty() && *record.manifest->ownerEmail == email))
            out.push_back(std::move(record));
    }
    return out;
}

// Not a pure query: idle records without media are deleted on the way.
std::vector<FailedUploadItem>
PendingRecordingStore::listFailedItems(const std::optional<QString> &ownerEmail)
{
    std::vector<FailedUploadItem> items;
    for (const auto &record : listRecords(ownerEmail)) {
        // Must come before the test for media: a recording that has just begun has no files yet
        // and would be removed as empty.
        if (!isIdle(record.id))
            continue;
        // An unfinished single file is left to sweepOnLaunch, which cuts it back to what can be
        // played before it is offered.
        if (record.manifest && record.manifest->singleFile
            && record.manifest->captureComplete == false)
            continue;
        if (!record.hasRecordingFiles) {
            logStore(QStringLiteral("removing empty record id=") + record.id);
            removeRecord(record.id);
            continue;
        }
        items.push_back(FailedUploadItem::fromRecord(record));
    }
    // Newest first for the user, the reverse of the order in allRecords.
    std::stable_sort(items.begin(), items.end(),
                     [](const auto &a, const auto &b) { return a.createdAt > b.createdAt; });
    return items;
}

// Expects a record with a manifest that names a single file. The file is measured before the queue
// is entered. On false, sweepOnLaunch removes the record.
bool PendingRecordingStore::keepUnfinishedCapture(const PendingRecording &record)
{
    const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
    if (!file)
        return false;
    // A take whose sound mix had just replaced it is whole as it is; any other take is cut
    // back to its whole fragments.
    const bool mixed = qv::isWholePlainMovie(*file);
    const qint64 whole = mixed ? QFileInfo(*file).size() : qv::wholeFragmentsLength(*file);
    if (whole <= 0)
        return false;
    bool kept = false;
    runOnQueue([&] {
        QFile out(*file);
        // If 10500 bytes are on disk and the whole fragments end at 10000, the last 500 are cut
        // off. The cut comes before the manifest says complete: ended in between, the next start
        // finds the take still unfinished and reaches the same length again.
        if (out.size() > whole && !out.resize(whole)) {
            logStore(QStringLiteral("launch: could not cut the unfinished capture id=") + record.id
                     + QStringLiteral(" error=") + out.errorString());
            return;
        }
        auto manifest = readManifestLocked(record.directory);
        if (!manifest)
            return;
        manifest->captureComplete = true;
        manifest->state = PendingRecordingState::pending;
        QString error;
        kept = writeManifestLocked(*manifest, record.directory, &error);
        if (!kept)
            logStore(QStringLiteral("launch: could not keep the unfinished capture id=") + record.id
                     + QStringLiteral(" error=") + error);
    });
    if (kept)
        logStore(QStringLiteral("launch: kept unfinished capture id=") + record.id
                 + QStringLiteral(" bytes=") + QString::number(whole));
    return kept;
}

// Settles which file is the take before sweepOnLaunch measures or mixes it. Expects a manifest
// that names a single file.
void PendingRecordingStore::tidySingleFile(const PendingRecording &record)
{
    const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
    if (!file)
        return;
    runOnQueue([&] {
        // A mix the program ended in the middle of is never whole; the take beside it is.
        const QString mixing = qv::mixingPath(*file);
        if (QFileInfo::exists(mixing)) {
            logStore(QStringLiteral("launch: removing an unfinished sound mix id=") + record.id);
            QFile::remove(mixing);
        }
        // Earlier versions mixed from a copy of the take named "-temp" and wrote the mix under
        // the take's own name: when that mix never became whole, the copy is the take.
        const QFileInfo info(*file);
        // For "take.mp4" the copy is "take-temp.mp4", in the same folder.
        const QString copy = info.dir().filePath(info.completeBaseName() + QStringLiteral("-temp.")
                                                 + info.suffix());
        // The copy replaces the take only when the take is neither a whole movie nor has a single
        // whole fragment, and the copy has at least one. In every other case both files stay.
        if (!QFileInfo::exists(copy) || qv::isWholePlainMovie(*file)
            || qv::wholeFragmentsLength(*file) > 0 || qv::wholeFragmentsLength(copy) <= 0)
            return;
        // QFile::rename does not overwrite, so the unusable file has to go first.
        QFile::remove(*file);
        if (QFile::rename(copy, *file)) {
            qv::syncFolder(record.directory);
            logStore(QStringLiteral("launch: took back the unmixed take id=") + record.id);
        }
    });
}

// Does at start the mix that a take missed when its program ended early. The claim is the last of
// the conditions below, since a claim taken before one of the others failed would not be given
// back.
void PendingRecordingStore::mixSoundAtStart(const PendingRecording &record)
{
    const auto &type = record.manifest->recordingType;
    if (type != QLatin1String("video") && type != QLatin1String("webcam"))
        return; // a file moved into the store is the user's own: never changed
    const auto file = pendingResolvedPath(record.directory, *record.manifest->singleFile);
    // A take recorded with both sounds holds two tracks only until its mix after Stop.
    if (!file || qv::soundTrackCount(*file) != 2 || !claim(record.id))
        return;
    // Outside the queue (a long take takes a while), claimed so that no list offers it meanwhile.
    if (m_beforeMixAtStart)
        m_beforeMixAtStart();
    // `why` tells of a mix that failed; `unsynced` goes into the log beside a mix that succeeded.
    QString why;
    QString unsynced;
    const bool mixed = qv::mixAudioTracksInPlace(*file, &why, &unsynced);
    if (mixed)
        logStore(QStringLiteral("launch: mixed the two sound tracks id=") + record.id
                 + (unsynced.isEmpty() ? QString() : QStringLiteral(" (") + unsynced + u')'));
    else
        logStore(QStringLiteral("launch: could not mix the two sound tracks id=") + record.id
                 + QStringLiteral(" error=") + why);
    const SoundMixNote note{mixed ? QStringLiteral("mixedAtStart") : QStringLiteral("notMixed"),
                            mixed ? std::nullopt : std::optional(why)};
    {
        // Also kept in memory: on the full disk that refused the mix the manifest may not take
        // the note either, and the row is to say what happened all the same.
        std::lock_guard lock(m_lock);
        m_soundMixNotes[record.id] = note;
    }
    // Reads the manifest afresh: the mix may have taken long, and the copy in `record` dates from
    // before it.
    runOnQueue([&] {
        auto manifest = readManifestLocked(record.directory);
        if (!manifest)
            return;
        manifest->soundMix = note.soundMix;
        manifest->soundMixError = note.error;
        QString error;
        if (!writeManifestLocked(*manifest, record.directory, &error))
            logStore(QStringLiteral("launch: could not note the sound mix id=") + record.id
                     + QStringLiteral(" error=") + error);
    });
    // Given back only after the note is stored, so that the record is offered together with what
    // happened to its sound.
    releaseClaim(record.id);
}

// Expects a record loaded by loadLocked, whose chunks are the journal's followed by those found on
// disk. None is marked final here; that is left to finalizeJournal.
void PendingRecordingStore::keepUnjournalledSegments(const PendingRecording &record)
{
    runOnQueue([&] {
        const QString path = record.directory + QLatin1Char('/') + kJournal;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const PendingJournal journal = parsePendingJournal(file.readAll());
        file.close();
        // Equal counts mean that nothing was found beyond the journal. With 4 lines in the journal
        // and 6 chunks in the record, all 6 are written and the log counts 2.
        if (journal.chunks.size() >= record.chunks.size())
            return;
        // The segments read back from their files are journalled, so that no later listing
        // reads them again.
        QByteArray bytes;
        for (const auto &chunk : record.chunks)
            bytes += encodePendingChunkLine(chunk);
        QString error;
        if (qv::writeFileAtomically(path, bytes, &error))
            logStore(QStringLiteral("launch: journalled segments found on disk id=") + record.id
                     + QStringLiteral(" count=")
                     + QString::number(record.chunks.size() - journal.chunks.size()));
        else
            logStore(QStringLiteral("launch: could not journal segments found on disk id=")
                     + record.id + QStringLiteral(" error=") + error);
    });
}

// Repairs what an ended run left behind, going by the folders alone. A recording or copy begun in
// this run may be under way meanwhile, so active ids and the copies in m_partialCopies are passed
// over.
void PendingRecordingStore::sweepOnLaunch()
{
    // A copy of a failed file that a killed run was making never became a record.
    const QDir root(m_root);
    for (const QFileInfo &entry :
         root.entryInfoList({QStringLiteral(".*") + kPartialSuffix},
                            QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink())
            continue;
        {
            std::lock_guard lock(m_lock);
            if (m_partialCopies.count(entry.fileName()))
                continue;
        }
        logStore(QStringLiteral("launch: removing an unfinished copy ") + entry.fileName());
        QDir(entry.filePath()).removeRecursively();
    }
    for (const auto &record : allRecords()) {
        // A folder without a readable manifest is left untouched, since nothing tells what it
        // holds.
        if (isActive(record.id) || !record.manifest)
            continue;
        // First of all, because it may put another file in the take's place, and the steps below
        // judge that file.
        if (record.manifest->singleFile)
            tidySingleFile(record);
        if (record.manifest->singleFile && record.manifest->captureComplete == false) {
            // A take whose program ended while it recorded: its whole fragments are a playable
            // recording and are kept as one; a take without any is removed.
            if (!keepUnfinishedCapture(record)) {
                logStore(QStringLiteral("launch: removing unfinished capture id=") + record.id);
                removeRecord(record.id);
                continue;
            }
            mixSoundAtStart(record);
            // Nothing more to do: keepUnfinishedCapture has set the state to pending already.
            continue;
        }
        if (!record.hasRecordingFiles) {
            logStore(QStringLiteral("launch: removing empty record id=") + record.id);
            removeRecord(record.id);
            continue;
        }
        if (record.manifest->singleFile)
            mixSoundAtStart(record);
        if (!record.manifest->singleFile && record.replayability.isReplayable())
            keepUnjournalledSegments(record);
        const auto state = record.manifest->state;
        // These states speak of an upload under way or just done, and the run that carried it has
        // ended. As pending the record can be uploaded again; a failed one keeps its state.
        if (state == PendingRecordingState::queued || state == PendingRecordingState::uploading
            || state == PendingRecordingState::completed) {
            logStore(QStringLiteral("launch: stale state ") + pendingRecordingStateName(*state)
                     + QStringLiteral(" \u2192 pending id=") + record.id);
            runOnQueue([&] {
                // Set directly instead of through setState, whose transition check is meant for a
                // running upload.
                auto manifest = readManifestLocked(record.directory);
                if (!manifest)
                    return;
                manifest->state = PendingRecordingState::pending;
                writeManifestLocked(*manifest, record.directory, nullptr);
            });
        }
    }
}

// ---- Memory -----------------------------------------------------------------------------------

void PendingRecordingStore::beginRecording(const QString &id)
{
    // Both sets change under one lock. Being among the recordings stops loadLocked from searching
    // for segments beyond the journal; being active keeps claims and the start's pass away.
    std::lock_guard lock(m_lock);
    m_recordingIDs.insert(id);
    m_activeIDs.insert(id);
}

void PendingRecordingStore::endRecording(const QString &id)
{
    // The id stays active, so the record is not offered as failed between the end of the recording
    // and the end of its upload.
    std::lock_guard lock(m_lock);
    m_recordingIDs.erase(id);
}

void PendingRecordingStore::markActive(const QString &id)
{
    std::lock_guard lock(m_lock);
    m_activeIDs.insert(id);
}

// The record may now belong in the failed list, so listeners are told, after the lock is released.
void PendingRecordingStore::markInactive(const QString &id)
{
    {
        std::lock_guard lock(m_lock);
        m_activeIDs.erase(id);
    }
    notifyChange();
}

bool PendingRecordingStore::isActive(const QString &id) const
{
    std::lock_guard lock(m_lock);
    return m_activeIDs.count(id) > 0;
}

// Stricter than isActive: a claimed record, such as one being mixed at start, is not idle although
// it is not active.
bool PendingRecordingStore::isIdle(const QString &id) const
{
    std::lock_guard lock(m_lock);
    return !m_activeIDs.count(id) && !m_claimedIDs.count(id) && !m_recordingIDs.count(id);
}

bool PendingRecordingStore::isRecordingInProgress(const QString &id) const
{
    std::lock_guard lock(m_lock);
    return m_recordingIDs.count(id) > 0;
}

bool PendingRecordingStore::hasRecordingInProgress() const
{
    std::lock_guard lock(m_lock);
    return !m_recordingIDs.empty();
}

// The test and the entry share one lock, so of two callers only one gets the record. Whoever gets
// true must call releaseClaim; a second claim before that fails, even from the same caller.
bool PendingRecordingStore::claim(const QString &id)
{
    std::lock_guard lock(m_lock);
    if (m_activeIDs.count(id) || m_claimedIDs.count(id))
        return false;
    m_claimedIDs.insert(id);
    return true;
}

void PendingRecordingStore::releaseClaim(const QString &id)
{
    std::lock_guard lock(m_lock);
    m_claimedIDs.erase(id);
}

// Remembering the same name again starts its time afresh.
void PendingRecordingStore::rememberExplicitDelete(const QString &name)
{
    std::lock_guard lock(m_lock);
    m_explicitDeletes[name] = m_now();
}

// Answers once for each remembered delete and only for less than 60 seconds: remembered at 100,
// the name is found at 159 but no longer at 160. Entries that are too old are dropped on every
// call, whatever name is asked for.
bool PendingRecordingStore::consumeExplicitDelete(const QString &name)
{
    std::lock_guard lock(m_lock);
    const double now = m_now();
    std::erase_if(m_explicitDeletes, [now](const auto &entry) { return now - entry.second >= 60; });
    return m_explicitDeletes.erase(name) > 0;
}

// Ties a file's original path to the record made from it. Adopting the same path again replaces
// the earlier record id.
void PendingRecordingStore::adoptSource(const QString &source, const QString &recordID)
{
    std::lock_guard lock(m_lock);
    m_adoptedSources[clean(source)] = recordID;
}

// One lock for both, so no other thread can find the source adopted while its record still looks
// idle and free to claim.
void PendingRecordingStore::adoptSourceAndMarkActive(const QString &source, const QString &recordID)
{
    std::lock_guard lock(m_lock);
    m_adoptedSources[clean(source)] = recordID;
    m_activeIDs.insert(recordID);
}

std::optional<QString> PendingRecordingStore::adoptedRecordID(const QString &source) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_adoptedSources.find(clean(source));
    if (it == m_adoptedSources.end())
        return std::nullopt;
    return it->second;
}

// Works on the path alone: for "<root>/abc/video/1.m4s" the id is "abc", whether or not such a
// record exists. None for the root itself.
std::optional<QString> PendingRecordingStore::recordID(const QString &path)
{
    const auto relative = pendingRelativePath(path, m_root);
    if (!relative)
        return std::nullopt;
    const QStringList pieces = relative->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.first();
}

// Posted later on the main queue, so it can be called from any thread and listeners do not run
// inside the caller. The block captures nothing and does not depend on the store still being
// there.
void PendingRecordingStore::notifyChange()
{
    qv::DispatchQueue::main().async(
        [] { qv::NotificationCenter::defaultCenter().post(kPendingRecordingsDidChange); });
}
