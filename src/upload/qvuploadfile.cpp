/*
 * Holds the status and byte count of one file and of its parts, and reports changes to the file's
 * observers. A part's count moves the file's total by the difference, so the total follows the
 * parts without being summed again. Observers are copied under the lock and called after its
 * release, so an observer may read the same file without blocking on itself.
 */
#include "upload/qvuploadfile.h"

void QVUploadFile::setUploadStatus(uint status)
{
    m_status.store(status);
    StatusObserver observer;
    {
        std::lock_guard lock(m_mutex);
        observer = m_statusObserver;
    }
    if (observer)
        observer(status);
}

qint64 QVUploadFile::uploadedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_uploadedBytes;
}

void QVUploadFile::setUploadedBytes(qint64 bytes)
{
    qint64 old = 0;
    BytesObserver observer;
    {
        std::lock_guard lock(m_mutex);
        old = m_uploadedBytes;
        m_uploadedBytes = bytes;
        observer = m_bytesObserver;
    }
    if (observer)
        observer(old, bytes);
}

void QVUploadFile::addUploadedBytes(qint64 delta)
{
    qint64 old = 0;
    qint64 now = 0;
    BytesObserver observer;
    {
        std::lock_guard lock(m_mutex);
        old = m_uploadedBytes;
        m_uploadedBytes += delta;
        now = m_uploadedBytes;
        observer = m_bytesObserver;
    }
    // A delta of 0 is not reported, whereas setUploadedBytes tells its observer even when the
    // count stays the same.
    if (observer && old != now)
        observer(old, now);
}

void QVUploadFile::updateUploadStatus()
{
    if (fileParts.empty()) {
        setUploadStatus(UploadFileStatus::waiting);
        return;
    }
    for (const auto &part : fileParts) {
        const uint s = part->uploadStatus();
        if (s == uint(UploadFileStatus::waiting) || s == uint(UploadFileStatus::uploading)
            || s == uint(UploadFileStatus::cancelled)) {
            setUploadStatus(s);
            return;
        }
    }
    // A status report that arrives late never moves a file back from its completion: that would
    // ask the service to complete it a second time.
    const uint now = uploadStatus();
    if (now == uint(UploadFileStatus::awaitingCompletion)
        || now == uint(UploadFileStatus::completed))
        return;
    setUploadStatus(UploadFileStatus::partsComplete);
}

void QVUploadFile::setObservers(BytesObserver bytes, StatusObserver status)
{
    std::lock_guard lock(m_mutex);
    m_bytesObserver = std::move(bytes);
    m_statusObserver = std::move(status);
}

qint64 QVUploadFilePart::uploadedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_uploadedBytes;
}

void QVUploadFilePart::setUploadedBytes(qint64 bytes)
{
    qint64 delta = 0;
    {
        std::lock_guard lock(m_mutex);
        // A part going from 300 to 500 bytes adds 200 to the file's total; set back to 0 it takes
        // 500 off again.
        delta = bytes - m_uploadedBytes;
        m_uploadedBytes = bytes;
    }
    if (auto f = file.lock(); f && delta != 0)
        f->addUploadedBytes(delta);
}

void QVUploadFilePart::reset()
{
    setUploadStatus(UploadFileStatus::waiting);
    // Goes through the setter so that the bytes of the failed try also leave the file's total;
    // otherwise the next try would count them twice.
    setUploadedBytes(0);
    uploadURL.clear();
    authenticationHeader.clear();
    dateHeader.clear();
}
