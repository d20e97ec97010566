#pragma once

// The newer road's file and part records. A file is one local file of an upload job with what
// the web service handed out for it, its status and byte count, and its parts; a part is one
// byte range (or one recorded segment of a streamed recording) sent with its own request.
//
// Byte counts and statuses change on transfer threads: they are atomic or locked, and the file's
// count follows its observed parts' counts. A part reset for another attempt takes its bytes
// back from the file exactly once. Everything else is written by the manager's queue.

#include "upload/newer/chunkdata.h"
#include "upload/newer/listitem.h"
#include "upload/uploadconstants.h"

#include <QMetaType>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class UploadFile;
class UploadFilePart;
using UploadFilePtr = std::shared_ptr<UploadFile>;
using UploadFilePartPtr = std::shared_ptr<UploadFilePart>;

namespace UploadFileNotifications {
inline const QString statusChanged = QStringLiteral("UploadFileStatusChanged");
inline const QString progressChanged = QStringLiteral("UploadFileProgressChanged");
} // namespace UploadFileNotifications

// The part size used when neither the caller nor the account gives one.
inline constexpr qint64 defaultUploadPartSize = 5242880;

class UploadFilePart : public std::enable_shared_from_this<UploadFilePart>
{
public:
    UploadFilePart() = default;
    static UploadFilePartPtr create(const QString &filePath = {}, qint64 offset = 0,
                                    qint64 size = 0, int partNumber = 0);

    QString filePath;
    std::weak_ptr<UploadFile> file;
    std::atomic<int> retryCount{0};
    qint64 offset = 0;
    qint64 size = 0;
    int partNumber = 0; // from 0; the service counts from 1
    bool isLast = false;
    double duration = 0;

    QString uploadURL() const;
    void setUploadURL(const QString &url);
    QString authenticationHeader() const;
    void setAuthenticationHeader(const QString &value);
    QString dateHeader() const;
    void setDateHeader(const QString &value);

    UploadFileStatus uploadStatus() const { return UploadFileStatus(m_status.load()); }
    void setUploadStatus(UploadFileStatus status) { m_status.store(int(status)); }

    qint64 uploadedBytes() const { return m_uploadedBytes.load(); }
    // Stores the count; an observing file adds the difference to its own count.
    void setUploadedBytes(qint64 bytes);

    // Back to waiting: no bytes (taken back from the file once), no address, no headers.
    void resetForRetry();

    bool isReadyForUpload() const;
    bool isCompleted() const { return uploadStatus() == UploadFileStatus::completed; }
    bool isCancelled() const { return uploadStatus() == UploadFileStatus::cancelled; }
    double progress() const;
    QString description() const;
    QString debugDescription() const;
    // Same path and number.
    bool isEqual(const UploadFilePart &other) const;
    size_t hash() const;

private:
    mutable std::mutex m_mutex;
    QString m_uploadURL;
    QString m_authenticationHeader;
    QString m_dateHeader;
    std::atomic<int> m_status{int(UploadFileStatus::unprocessed)};
    std::atomic<qint64> m_uploadedBytes{0};
};

class UploadFile : public std::enable_shared_from_this<UploadFile>
{
public:
    UploadFile();
    static UploadFilePtr create() { return std::make_shared<UploadFile>(); }
    // A file described from the disk: name, extension, size and MIME type from the path.
    static UploadFilePtr createWithFilePath(const QString &path);
    static QString mimeType(const QString &extension);

    // The addresses of a streamed recording's segments, each stamped with when it arrived.
    class ChunkManager
    {
    public:
        struct Entry
        {
            QString url;
            double lastUpdateTime = 0; // seconds since 1970
        };
        void store(const std::map<qint64, QString> &batch);
        std::map<qint64, Entry> chunkURLs() const;

    private:
        mutable std::mutex m_mutex;
        std::map<qint64, Entry> m_urls;
    };

    // ---- Fields the manager fills ----------------------------------------------------------
    QString path;
    QString folderPath;
    QString name;
    QString fileExtension;
    QString type;
    std::atomic<int> retryCount{0};
    ListItemPtr listItem;
    QString uploadID;
    QString uploadKey;
    bool isDirectUpload = false;
    std::vector<UploadFilePartPtr> fileParts;
    int currentChunkIndex = 0;
    QString streamingFileType = QStringLiteral("audio/video");
    std::atomic<bool> fetchingNextUrls{false};
    ChunkManager manager;
    int chunksPerBatch = 10;
    bool duplicateFileExists = false;
    std::optional<QString> duplicateFileAction;
    QString duplicateFileCode;
    std::optional<QString> bucketID;
    QString fileID;
    // The item the service created for this file on an earlier attempt: a later attempt finishes
    // that item instead of creating another.
    QString createdCode;
    std::optional<QString> realtimeID;

    qint64 size() const { return m_size.load(); }
    void setSize(qint64 size) { m_size.store(size); }

    // ---- Status and bytes ------------------------------------------------------------------
    UploadFileStatus uploadStatus() const { return UploadFileStatus(m_status.load()); }
    // Plain store, no announcement.
    void setUploadStatus(UploadFileStatus status) { m_status.store(int(status)); }
    // Stores and posts "UploadFileStatusChanged" when the status changed.
    void setStatus(UploadFileStatus status);
    // The first part that is cancelled, uploading or waiting decides; else partsComplete when
    // every part is completed, else waiting. No parts: unchanged.
    void updateUploadStatus();

    qint64 uploadedBytes() const;
    // Plain store, no announcement.
    void setUploadedBytes(qint64 bytes);
    // Adds the delta (never below 0) and posts "UploadFileProgressChanged" when it changed.
    void addUploadedBytes(qint64 delta);

    // ---- Parts -----------------------------------------------------------------------------
    // The effective part size for a requested one: at least the account's multipart size, and
    // never 0.
    static qint64 effectivePartSize(qint64 requested);
    void createFilePartsWithPartSize(qint64 requested);
    void appendStreamingParts(const ChunkData &chunk);
    void addObserverForParts();
    void addObserverForPart(const UploadFilePartPtr &part);
    void removeObserverForParts();
    bool isObserving(const UploadFilePart *part) const;
    void updateStreamFilePartsUploadFailedStatus();
    void cleanup();

    void resetUploadInfo();
    void resetForRetry();

    bool isReadyForUpload() const;
    bool isCompleted() const { return uploadStatus() == UploadFileStatus::completed; }
    bool isCancelled() const { return uploadStatus() == UploadFileStatus::cancelled; }
    double progress() const;
    bool shouldUseDirectUpload() const;

    bool isEqual(const UploadFile &other) const;
    size_t hash() const;
    QString description() const;
    QString debugDescription() const;

private:
    friend class UploadFilePart;
    // The observation path: a part's count moved by delta.
    void partBytesChanged(const UploadFilePart *part, qint64 delta);

    std::atomic<int> m_status{int(UploadFileStatus::unprocessed)};
    std::atomic<qint64> m_size{0};
    mutable std::mutex m_bytesMutex;
    qint64 m_uploadedBytes = 0;
    mutable std::mutex m_observeMutex;
    std::set<const UploadFilePart *> m_observed;
};

// Status numbers for code that keeps them plain.
namespace QVUploadFileBridge {
inline uint legacyStatusFrom(UploadFileStatus status)
{
    return uint(status);
}
// 1 to 8; any other number is unprocessed.
inline UploadFileStatus swiftStatusFrom(uint number)
{
    return uploadFileStatusFromRaw(number).value_or(UploadFileStatus::unprocessed);
}
} // namespace QVUploadFileBridge

Q_DECLARE_METATYPE(UploadFilePtr)
Q_DECLARE_METATYPE(UploadFilePartPtr)
