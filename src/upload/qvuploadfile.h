#pragma once

// The older road's file and part records: one file to send, with what the web service returned
// for it and its byte count, and one byte range of a file that is sent by itself in a multipart
// upload.
//
// The plain fields are handed between threads only through the manager's queue. The byte counts
// and the statuses can change on transfer threads: they are atomic or locked, and the file's
// total always equals the sum of its parts' counts.

#include "upload/uploadconstants.h"

#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QVUploadFile;
class QVUploadFilePart;
using QVUploadFilePtr = std::shared_ptr<QVUploadFile>;
using QVUploadFilePartPtr = std::shared_ptr<QVUploadFilePart>;

class QVUploadFile : public std::enable_shared_from_this<QVUploadFile>
{
public:
    QVUploadFile() = default;

    bool duplicateFileExists = false;
    bool directUpload = false;
    bool isDirectUpload() const { return directUpload; }
    int retryCount = 0;
    QString path;
    QString name;
    QString extension;
    QString type;
    std::vector<QVUploadFilePartPtr> fileParts;
    qint64 size = 0;
    QString uploadID;
    QString uploadKey;
    std::optional<QString> duplicateFileAction;
    std::optional<QString> duplicateFileCode;
    std::optional<QString> bucket_id;
    QString file_id;
    // The item an earlier try of this file created (kept through retries): a retry finishes
    // that item instead of making another.
    QString createdCode;
    std::optional<QString> realtime_id;

    // The status number (an UploadFileStatus value). Every set tells the status observer, also
    // when the value did not change.
    uint uploadStatus() const { return m_status.load(); }
    void setUploadStatus(uint status);
    void setUploadStatus(UploadFileStatus status) { setUploadStatus(uint(status)); }

    qint64 uploadedBytes() const;
    void setUploadedBytes(qint64 bytes);
    // Adds the difference in one locked step (the parts' path).
    void addUploadedBytes(qint64 delta);

    // Derives the status from the parts: the first part that is waiting, uploading or cancelled
    // decides; otherwise every part is done (partsComplete); no parts at all gives waiting.
    void updateUploadStatus();

    // Observers (the manager). Called on the thread that made the change, outside the lock.
    using BytesObserver = std::function<void(qint64 oldBytes, qint64 newBytes)>;
    using StatusObserver = std::function<void(uint newStatus)>;
    void setObservers(BytesObserver bytes, StatusObserver status);
    void removeObservers() { setObservers({}, {}); }

private:
    std::atomic<uint> m_status{uint(UploadFileStatus::unprocessed)};
    mutable std::mutex m_mutex;
    qint64 m_uploadedBytes = 0;
    BytesObserver m_bytesObserver;
    StatusObserver m_statusObserver;
};

class QVUploadFilePart
{
public:
    QVUploadFilePart() = default;

    int retryCount = 0;
    int partNumber = 0; // from 0
    QString filePath;
    std::weak_ptr<QVUploadFile> file;
    qint64 offset = 0;
    qint64 size = 0;
    QString uploadURL;
    QString authenticationHeader;
    QString dateHeader;

    uint uploadStatus() const { return m_status.load(); }
    void setUploadStatus(uint status) { m_status.store(status); }
    void setUploadStatus(UploadFileStatus status) { m_status.store(uint(status)); }

    qint64 uploadedBytes() const;
    // Moves the file's total by the difference to the part's previous count, then stores n.
    void setUploadedBytes(qint64 bytes);

    // Back to waiting before the part is sent again: no bytes, no address, no headers.
    void reset();

private:
    std::atomic<uint> m_status{uint(UploadFileStatus::unprocessed)};
    mutable std::mutex m_mutex;
    qint64 m_uploadedBytes = 0;
};

Q_DECLARE_METATYPE(QVUploadFilePtr)
Q_DECLARE_METATYPE(QVUploadFilePartPtr)
