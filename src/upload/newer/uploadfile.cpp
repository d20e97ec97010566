/*
 * Keeps the state of one file being uploaded and of the parts it is sent in, either cut from the
 * file by size or appended one per recorded segment. Parts point back to their file weakly and
 * pass it each change of their byte count; the file adds it to its own total only while it
 * observes that part. Status changes and announced byte changes go out as notifications carrying a
 * shared pointer to the file, so a file must be owned by a shared pointer before these run. Byte
 * counts, observed parts and a part's address and headers each have their own lock, while the list
 * of parts is used here without one.
 */
#include "upload/newer/uploadfile.h"

#include "core/log.h"
#include "platform/foundation/notificationcenter.h"
#include "upload/qvuploadmanager.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>

#include <algorithm>

namespace {

// Sizes below 1 give 0.0% instead of a division by zero; 5 of 8 bytes gives 62.5%.
QString percentText(qint64 bytes, qint64 size)
{
    const double pct = size < 1 ? 0.0 : double(bytes) / double(size) * 100.0;
    return QString::asprintf("%.1f%%", pct);
}

// Tells only whether a value is present, which keeps upload addresses, header values and upload
// keys out of the debug text.
QString setOrEmpty(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("empty") : QStringLiteral("set");
}

} // namespace

// ---- UploadFilePart --------------------------------------------------------------------------

UploadFilePartPtr UploadFilePart::create(const QString &filePath, qint64 offset, qint64 size,
                                         int partNumber)
{
    auto part = std::make_shared<UploadFilePart>();
    part->filePath = filePath;
    part->offset = offset;
    part->size = size;
    part->partNumber = partNumber;
    return part;
}

// The address and the two headers share m_mutex, and each getter returns a copy. Reading them one
// after another is not atomic as a group.
QString UploadFilePart::uploadURL() const
{
    std::lock_guard lock(m_mutex);
    return m_uploadURL;
}

void UploadFilePart::setUploadURL(const QString &url)
{
    std::lock_guard lock(m_mutex);
    m_uploadURL = url;
}

QString UploadFilePart::authenticationHeader() const
{
    std::lock_guard lock(m_mutex);
    return m_authenticationHeader;
}

void UploadFilePart::setAuthenticationHeader(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_authenticationHeader = value;
}

QString UploadFilePart::dateHeader() const
{
    std::lock_guard lock(m_mutex);
    return m_dateHeader;
}

void UploadFilePart::setDateHeader(const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_dateHeader = value;
}

void UploadFilePart::setUploadedBytes(qint64 bytes)
{
    // The exchange yields the old count in one step, so two threads setting the count cannot both
    // report the same difference. Going from 300 to 500 passes +200 to the file; a lower value
    // passes a negative difference.
    const qint64 old = m_uploadedBytes.exchange(bytes);
    if (old == bytes)
        return;
    if (auto owner = file.lock())
        owner->partBytesChanged(this, bytes - old);
}

void UploadFilePart::resetForRetry()
{
    // The count is taken back from the file once, through its announcing path; the observation
    // does not see this change, so the file's count is not lowered twice.
    const qint64 old = m_uploadedBytes.exchange(0);
    if (auto owner = file.lock())
        owner->addUploadedBytes(-old);
    // The lock is taken only for clearing the strings, after the file's progress notification has
    // been posted, so observers do not run while this part is locked. With the address gone,
    // isReadyForUpload() stays false until a new one is set.
    setUploadStatus(UploadFileStatus::waiting);
    std::lock_guard lock(m_mutex);
    m_uploadURL.clear();
    m_authenticationHeader.clear();
    m_dateHeader.clear();
}

bool UploadFilePart::isReadyForUpload() const
{
    return !filePath.isEmpty() && size > 0 && !uploadURL().isEmpty()
        && uploadStatus() == UploadFileStatus::waiting;
}

double UploadFilePart::progress() const
{
    return size <= 0 ? 0.0 : double(uploadedBytes()) / double(size);
}

QString UploadFilePart::description() const
{
    return QStringLiteral("UploadFilePart {\n    partNumber: %1,\n    offset: %2,\n    size: %3,\n"
                          "    uploadedBytes: %4,\n    status: %5,\n    progress: %6\n}")
        .arg(partNumber)
        .arg(offset)
        .arg(size)
        .arg(uploadedBytes())
        .arg(uploadFileStatusName(uploadStatus()), percentText(uploadedBytes(), size));
}

QString UploadFilePart::debugDescription() const
{
    return QStringLiteral("UploadFilePart {\n    filePath: %1,\n    partNumber: %2,\n"
                          "    offset: %3,\n    size: %4,\n    uploadedBytes: %5,\n"
                          "    status: %6,\n    retryCount: %7,\n    uploadURL: %8,\n"
                          "    authHeader: %9,\n    dateHeader: %10,\n    progress: %11\n}")
        .arg(filePath)
        .arg(partNumber)
        .arg(offset)
        .arg(size)
        .arg(uploadedBytes())
        .arg(uploadFileStatusName(uploadStatus()))
        .arg(retryCount.load())
        .arg(setOrEmpty(uploadURL()), setOrEmpty(authenticationHeader()), setOrEmpty(dateHeader()),
             percentText(uploadedBytes(), size));
}

bool UploadFilePart::isEqual(const UploadFilePart &other) const
{
    return filePath == other.filePath && partNumber == other.partNumber;
}

// Uses the same two fields as isEqual(), so equal parts have equal hashes. Keep the two methods in
// step.
size_t UploadFilePart::hash() const
{
    return qHash(filePath) ^ qHash(partNumber);
}

// ---- ChunkManager ----------------------------------------------------------------------------

void UploadFile::ChunkManager::store(const std::map<qint64, QString> &batch)
{
    // The whole batch gets one time, in seconds since the epoch, from which the age of an address
    // can be told. A number already known gets the new address and the new time.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    std::lock_guard lock(m_mutex);
    for (const auto &[number, url] : batch)
        m_urls[number] = Entry{url, now};
}

// Returns a copy, so the caller can go through it without the lock while store() adds more.
std::map<qint64, UploadFile::ChunkManager::Entry> UploadFile::ChunkManager::chunkURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_urls;
}

// ---- UploadFile ------------------------------------------------------------------------------

UploadFile::UploadFile()
{
    resetUploadInfo();
}

// A path that does not exist still gets a name, extension and type, but size 0, and such a file is
// not ready for upload. An empty path leaves these fields untouched.
UploadFilePtr UploadFile::createWithFilePath(const QString &path)
{
    auto file = create();
    file->path = path;
    if (!path.isEmpty()) {
        const QFileInfo info(path);
        file->name = info.fileName();
        file->fileExtension = QVUploadItem::pathExtension(file->name);
        file->setSize(info.exists() ? info.size() : 0);
        file->type = mimeType(file->fileExtension);
    }
    file->resetUploadInfo();
    return file;
}

QString UploadFile::mimeType(const QString &extension)
{
    static const std::map<QString, QString> table{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
    };
    // The lookup ignores case, so "JPG" gives image/jpeg; an extension outside the table, or none,
    // gives the general binary type.
    const auto it = table.find(extension.toLower());
    return it == table.end() ? QStringLiteral("application/octet-stream") : it->second;
}

// Forgets everything tied to an earlier upload but keeps path, size and parts. The new realtimeID
// also changes what isEqual() and hash() give, so the file no longer equals its former self.
void UploadFile::resetUploadInfo()
{
    setUploadStatus(UploadFileStatus::unprocessed);
    setUploadedBytes(0);
    retryCount = 0;
    uploadID.clear();
    uploadKey.clear();
    duplicateFileCode.clear();
    fileID.clear();
    // This leaves bucketID holding an empty string, not without a value, so the "NA" fallback in
    // debugDescription() does not apply after a reset.
    bucketID = QString();
    isDirectUpload = false;
    duplicateFileExists = false;
    duplicateFileAction.reset();
    realtimeID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void UploadFile::setStatus(UploadFileStatus status)
{
    // Exchanging first means that only a real change is announced, and that the old value in the
    // notification is the one this call replaced.
    const int old = m_status.exchange(int(status));
    if (old == int(status))
        return;
    qv::NotificationCenter::defaultCenter().post(
        UploadFileNotifications::statusChanged, QVariant::fromValue(shared_from_this()),
        {{QStringLiteral("oldStatus"), old}, {QStringLiteral("newStatus"), int(status)}});
}

// The first part in list order that is cancelled, uploading or waiting decides for the whole file:
// completed, uploading, waiting gives uploading, while completed, waiting, uploading gives
// waiting. If none is, the file is partsComplete when all parts are completed and waiting
// otherwise. Without parts the status is left as it is.
void UploadFile::updateUploadStatus()
{
    if (fileParts.empty())
        return;
    std::optional<UploadFileStatus> decided;
    bool allCompleted = true;
    for (const auto &part : fileParts) {
        const UploadFileStatus s = part->uploadStatus();
        if (s == UploadFileStatus::cancelled || s == UploadFileStatus::uploading
            || s == UploadFileStatus::waiting) {
            decided = s;
            break;
        }
        if (s != UploadFileStatus::completed)
            allCompleted = false;
    }
    if (!decided)
        decided = allCompleted ? UploadFileStatus::partsComplete : UploadFileStatus::waiting;
    setStatus(*decided);
}

qint64 UploadFile::uploadedBytes() const
{
    std::lock_guard lock(m_bytesMutex);
    return m_uploadedBytes;
}

// Replaces the total without a notification, unlike addUploadedBytes().
void UploadFile::setUploadedBytes(qint64 bytes)
{
    std::lock_guard lock(m_bytesMutex);
    m_uploadedBytes = bytes;
}

void UploadFile::addUploadedBytes(qint64 delta)
{
    qint64 before = 0;
    qint64 after = 0;
    {
        std::lock_guard lock(m_bytesMutex);
        before = m_uploadedBytes;
        const qint64 sum = m_uploadedBytes + delta;
        // The total never drops below 0. With 100 counted, a delta of -300 leaves 0, while the
        // notification still carries the requested -300 next to the old and new totals.
        m_uploadedBytes = sum < 1 ? 0 : sum;
        after = m_uploadedBytes;
    }
    // Posted after the lock is released, because an observer may well call uploadedBytes(), which
    // takes the same lock.
    if (before == after)
        return;
    qv::NotificationCenter::defaultCenter().post(UploadFileNotifications::progressChanged,
                                                 QVariant::fromValue(shared_from_this()),
                                                 {{QStringLiteral("oldBytes"), before},
                                                  {QStringLiteral("newBytes"), after},
                                                  {QStringLiteral("delta"), delta}});
}

// Changes the total silently; parts that are not observed, such as those dropped by cleanup() but
// still held elsewhere, are ignored. The delta may be negative, so the total is held at 0 or
// above.
void UploadFile::partBytesChanged(const UploadFilePart *part, qint64 delta)
{
    if (!isObserving(part))
        return;
    std::lock_guard lock(m_bytesMutex);
    m_uploadedBytes = std::max<qint64>(0, m_uploadedBytes + delta);
}

qint64 UploadFile::effectivePartSize(qint64 requested)
{
    // The account's value is unsigned; capping it before the cast keeps a huge one from turning
    // negative. The larger of the two sizes wins, so a request can raise the part size but not
    // lower it: 5 requested against 8 gives 8.
    const qint64 account = qint64(std::min<quint64>(QVUploadManager::uploadPartSize(),
                                                    quint64(std::numeric_limits<qint64>::max())));
    const qint64 size = std::max(requested, account);
    // A part size of 0 (no limit known and nothing asked) would divide by zero.
    return size > 0 ? size : defaultUploadPartSize;
}

void UploadFile::createFilePartsWithPartSize(qint64 requested)
{
    const qint64 fileSize = size();
    if (fileSize <= 0)
        return;
    const qint64 partSize = effectivePartSize(requested);
    // Rounds up: 25 bytes in parts of 10 gives (25 + 9) / 10 = 3 parts, of 10, 10 and 5 bytes. If
    // the count is cut to the maximum, the last part takes all that remains, so it can be larger
    // than partSize and the whole file is still covered.
    const qint64 count = std::clamp<qint64>((fileSize + partSize - 1) / partSize, 1,
                                            UploadConstants::QueueLimits::maxPartCount);
    // Observation is keyed by the parts' raw pointers, so it has to end before the parts are
    // released; a later part could otherwise be created at an address still in the set.
    removeObserverForParts();
    fileParts.clear();
    for (qint64 i = 0; i < count; ++i) {
        const qint64 offset = i * partSize;
        auto part = UploadFilePart::create(path, offset,
                                           i == count - 1 ? fileSize - offset : partSize, int(i));
        part->file = weak_from_this();
        part->setUploadStatus(UploadFileStatus::waiting);
        fileParts.push_back(part);
    }
    addObserverForParts();
}

// Adds one recorded segment as a part of its own. A segment that is already listed, missing,
// unreadable or empty is logged and skipped, with the parts and the size unchanged; there is no
// return value, so a caller has to look at fileParts to know the outcome.
void UploadFile::appendStreamingParts(const ChunkData &chunk)
{
    auto log = [](const QString &line) { Logger::log(line, LogType::Uploading); };
    // An index that is already present keeps its first part, even if the new segment has other
    // content. This also keeps its bytes from being counted twice in the file size.
    const bool duplicate = std::any_of(fileParts.begin(), fileParts.end(),
                                       [&](const auto &p) { return p->partNumber == chunk.index; });
    if (duplicate) {
        std::vector<int> numbers;
        for (const auto &p : fileParts)
            numbers.push_back(p->partNumber);
        std::sort(numbers.begin(), numbers.end());
        QStringList texts;
        for (int n : numbers)
            texts.append(QString::number(n));
        log(QStringLiteral("[StreamUpload] appendStreamingParts SKIP duplicate index=%1 file=%2 "
                           "parts=[%3]")
                .arg(chunk.index)
                .arg(name, texts.join(QStringLiteral(", "))));
        return;
    }
    const QString segmentPath = chunk.videoFileUrl.value_or(QString());
    if (segmentPath.isEmpty() || !QFileInfo::exists(segmentPath)) {
        log(QStringLiteral("[StreamUpload] appendStreamingParts SKIP missing file index=%1 "
                           "path=%2 file=%3")
                .arg(chunk.index)
                .arg(segmentPath, name));
        return;
    }
    QFile source(segmentPath);
    if (!source.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[StreamUpload] appendStreamingParts SKIP unreadable index=%1 path=%2 "
                           "file=%3")
                .arg(chunk.index)
                .arg(segmentPath, name));
        return;
    }
    const qint64 bytes = source.size();
    source.close();
    // An empty segment carries nothing to send.
    if (bytes <= 0) {
        log(QStringLiteral("[StreamUpload] appendStreamingParts SKIP size==0 index=%1 file=%2")
                .arg(chunk.index)
                .arg(name));
        return;
    }
    // Each segment is a separate file, so the offset is 0 and the part number is the segment's
    // index. Parts are kept in order of arrival, which need not be index order.
    auto part = UploadFilePart::create(segmentPath, 0, bytes, chunk.index);
    part->file = weak_from_this();
    part->setUploadStatus(UploadFileStatus::waiting);
    part->isLast = chunk.isLast.value_or(false);
    part->duration = chunk.duration;
    fileParts.push_back(part);
    // The file size is the running sum of its segments, so progress can fall when one is added:
    // 400 of 400 bytes is 1.0, and after a segment of 250 bytes it is 400 of 650, about 0.62.
    setSize(size() + bytes);
    addObserverForPart(part);
    log(QStringLiteral("[StreamUpload] appendStreamingParts OK index=%1 bytes=%2 isLast=%3 "
                       "duration=%4 file=%5 totalSize=%6 partCount=%7")
            .arg(chunk.index)
            .arg(bytes)
            .arg(part->isLast ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(chunk.duration)
            .arg(name)
            .arg(size())
            .arg(fileParts.size()));
}

void UploadFile::addObserverForParts()
{
    for (const auto &part : fileParts)
        addObserverForPart(part);
}

void UploadFile::addObserverForPart(const UploadFilePartPtr &part)
{
    std::lock_guard lock(m_observeMutex);
    // The pointer serves only as a key for isObserving(); it does not keep the part alive.
    m_observed.insert(part.get());
}

void UploadFile::removeObserverForParts()
{
    std::lock_guard lock(m_observeMutex);
    m_observed.clear();
}

bool UploadFile::isObserving(const UploadFilePart *part) const
{
    std::lock_guard lock(m_observeMutex);
    return m_observed.count(part) > 0;
}

// Puts every part that is not completed back to waiting, including cancelled and uploading ones.
// Unlike resetForRetry(), it keeps byte counts, addresses and completed parts.
void UploadFile::updateStreamFilePartsUploadFailedStatus()
{
    for (const auto &part : fileParts) {
        if (part->uploadStatus() != UploadFileStatus::completed)
            part->setUploadStatus(UploadFileStatus::waiting);
    }
}

// Observation ends first, while the pointers in the set still belong to live parts. The file's
// size and byte total are not changed.
void UploadFile::cleanup()
{
    removeObserverForParts();
    fileParts.clear();
}

// Starts the whole file over, completed parts included, but keeps realtimeID, so it remains equal
// to itself across retries.
void UploadFile::resetForRetry()
{
    ++retryCount;
    // Zeroing the total first keeps the parts quiet: each one then subtracts its old count, say
    // 500, from 0, the result is held at 0, and no progress change is posted.
    setUploadedBytes(0);
    setUploadStatus(UploadFileStatus::waiting);
    uploadID.clear();
    uploadKey.clear();
    for (const auto &part : fileParts)
        part->resetForRetry();
}

// Looks only at the file itself; whether a single part can be sent is decided by the part's own
// isReadyForUpload().
bool UploadFile::isReadyForUpload() const
{
    return !path.isEmpty() && size() > 0 && !isCompleted() && !isCancelled();
}

double UploadFile::progress() const
{
    return size() <= 0 ? 0.0 : double(uploadedBytes()) / double(size());
}

bool UploadFile::shouldUseDirectUpload() const
{
    quint64 limit = QVUploadManager::directUploadLimit();
    // A limit of 0 means none is known, so the default part size stands in. A file exactly at the
    // limit still goes direct, and so does one of size 0. Testing for size 0 or less first keeps a
    // negative size out of the unsigned cast.
    if (limit == 0)
        limit = defaultUploadPartSize;
    return size() <= 0 || quint64(size()) <= limit;
}

bool UploadFile::isEqual(const UploadFile &other) const
{
    return path == other.path && realtimeID == other.realtimeID;
}

size_t UploadFile::hash() const
{
    // Built from the same fields as isEqual(). Since resetUploadInfo() replaces realtimeID, a file
    // must not be reset while a hashed container keyed by this value holds it.
    return qHash(path) ^ (realtimeID ? qHash(*realtimeID) : 0);
}

QString UploadFile::description() const
{
    return QStringLiteral("UploadFile {\n    name: %1,\n    size: %2,\n    status: %3,\n"
                          "    progress: %4,\n    parts: %5\n}")
        .arg(name)
        .arg(size())
        .arg(uploadFileStatusName(uploadStatus()), percentText(uploadedBytes(), size()))
        .arg(fileParts.size());
}

QString UploadFile::debugDescription() const
{
    QString out = QStringLiteral("UploadFile {\n    path: ") + path;
    // Values are joined by plain concatenation, so a percent sign in a path or name is not taken
    // for a placeholder.
    auto add = [&out](const QString &label, const QString &value) {
        out += QStringLiteral(",\n    ") + label + QStringLiteral(": ") + value;
    };
    add(QStringLiteral("name"), name);
    add(QStringLiteral("extension"), fileExtension);
    add(QStringLiteral("type"), type);
    add(QStringLiteral("size"), QString::number(size()));
    add(QStringLiteral("uploadedBytes"), QString::number(uploadedBytes()));
    add(QStringLiteral("status"), uploadFileStatusName(uploadStatus()));
    add(QStringLiteral("retryCount"), QString::number(retryCount.load()));
    add(QStringLiteral("isDirectUpload"),
        isDirectUpload ? QStringLiteral("true") : QStringLiteral("false"));
    add(QStringLiteral("uploadID"), setOrEmpty(uploadID));
    add(QStringLiteral("uploadKey"), setOrEmpty(uploadKey));
    add(QStringLiteral("bucketID"), bucketID.value_or(QStringLiteral("NA")));
    add(QStringLiteral("fileID"), fileID);
    add(QStringLiteral("realtimeID"), realtimeID.value_or(QStringLiteral("NA")));
    add(QStringLiteral("duplicateExists"),
        duplicateFileExists ? QStringLiteral("true") : QStringLiteral("false"));
    add(QStringLiteral("duplicateAction"), duplicateFileAction.value_or(QString()));
    add(QStringLiteral("fileParts"), QString::number(fileParts.size()));
    add(QStringLiteral("progress"), percentText(uploadedBytes(), size()));
    return out + QStringLiteral("\n}");
}
