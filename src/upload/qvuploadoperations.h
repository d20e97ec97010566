#pragma once

// The older upload road's network steps, one operation each, run on the older manager's
// operation queues: creating one folder of a dropped tree, creating a multipart upload for one
// file, signing one part and sending its bytes, and completing a multipart or a direct upload.
// None retries: each reports one result record to its delegate (the manager), which decides.
// Every path that was not cancelled ends with exactly one report.

#include "upload/qvlistitem.h"
#include "upload/qvuploadfile.h"
#include "upload/qvuploaditem.h"
#include "upload/uploadoperation.h"

#include <QByteArray>

#include <atomic>
#include <memory>
#include <optional>

class QVCreateFolderOperation;
class QVSignAndUploadPartOperation;
class PartSendSlots;

class QVCreateFolderOperationDelegate
{
public:
    virtual ~QVCreateFolderOperationDelegate() = default;
    virtual void createFolderResponse(QVCreateFolderOperation &operation,
                                      const UploadResult &result)
        = 0;
};

class QVMultiPartInfoOperationDelegate
{
public:
    virtual ~QVMultiPartInfoOperationDelegate() = default;
    virtual void multipartInfoOperationResponse(const UploadResult &result) = 0;
};

class QVSignAndUploadPartOperationDelegate
{
public:
    virtual ~QVSignAndUploadPartOperationDelegate() = default;
    virtual void signAndUploadPartResponse(QVSignAndUploadPartOperation &operation,
                                           const UploadResult &result)
        = 0;
    // A PUT starts: {"filepart"}.
    virtual void signAndUploadPartUpdateUploadStatus(QVSignAndUploadPartOperation &operation,
                                                     const UploadResult &status)
        = 0;
};

class QVCompleteFileOperationDelegate
{
public:
    virtual ~QVCompleteFileOperationDelegate() = default;
    virtual void completeFileOperationResponse(const UploadResult &result) = 0;
};

class QVCompleteDirecetUploadOperation;
class QVCompleteDirectUploadDelegate
{
public:
    virtual ~QVCompleteDirectUploadDelegate() = default;
    virtual void completeDirectUploadOperationResponse(QVCompleteDirecetUploadOperation &operation,
                                                       const UploadResult &result)
        = 0;
};

// The web service's number of a legacy upload type: 1 to 9 and 56 are kept, others give 0.
qint64 narrowedUploadType(qint64 uploadType);
// "manual", "screenshot", "screen_recording" or "audio" for a legacy upload type.
QString uploadSourceFor(qint64 uploadType);

class QVCreateFolderOperation : public UploadOperation
{
public:
    QVCreateFolderOperation(QVUploadItemPtr uploadItem, std::optional<QString> uploadRole);
    QVUploadItemPtr uploadItem() const { return m_uploadItem; }
    std::weak_ptr<QVCreateFolderOperationDelegate> delegate;

protected:
    void run() override;

private:
    QVUploadItemPtr m_uploadItem;
    std::optional<QString> m_uploadRole;
};

class QVMultiPartInfoOperation : public UploadOperation
{
public:
    QVMultiPartInfoOperation(QVUploadFilePtr file, QVListItemPtr listItem);
    QVUploadFilePtr file() const { return m_file; }
    std::weak_ptr<QVMultiPartInfoOperationDelegate> delegate;

protected:
    void run() override;

private:
    QVUploadFilePtr m_file;
    QVListItemPtr m_listItem;
};

class QVSignAndUploadPartOperation : public UploadOperation
{
public:
    // The stall limit: a PUT without progress for this long fails (seconds).
    static constexpr int stallLimitSeconds = 60;

    QVSignAndUploadPartOperation(QVUploadFilePartPtr filePart, QString uploadID, QString uploadKey);
    QVUploadFilePartPtr filePart() const { return m_part; }
    std::weak_ptr<QVSignAndUploadPartOperationDelegate> delegate;
    // The PUT slots shared by the parts of an upload (none: the PUT starts as soon as the part
    // is signed).
    std::shared_ptr<PartSendSlots> sendSlots;

    ~QVSignAndUploadPartOperation() override;

    // Tests: a shorter stall limit (milliseconds; 0 restores the default).
    static void setStallLimitForTesting(int milliseconds);

protected:
    void run() override;

private:
    void startUpload();
    // Gives the PUT slot back, once, if this part holds one.
    void releaseSendSlot();
    void failPartWithMessage(const QString &message);
    void report(bool didFail);

    QVUploadFilePartPtr m_part;
    QString m_uploadID;
    QString m_uploadKey;
    std::atomic<bool> m_holdsSendSlot{false};
};

class QVCompleteFileOperation : public UploadOperation
{
public:
    QVCompleteFileOperation(QVUploadFilePtr file, QString fileCode, QVListItemPtr listItem);
    QVUploadFilePtr file() const { return m_file; }
    std::weak_ptr<QVCompleteFileOperationDelegate> delegate;

    // How long a "not finished yet" answer (202) waits before it is reported (seconds).
    static double notFinishedDelay;

protected:
    void run() override;

private:
    void failWithMessage(const QString &message);

    QVUploadFilePtr m_file;
    QString m_fileCode;
    QVListItemPtr m_listItem;
};

class QVCompleteDirecetUploadOperation : public UploadOperation
{
public:
    QVCompleteDirecetUploadOperation(QVUploadFilePtr file, QVListItemPtr listItem,
                                     QString uploadID);
    QVUploadFilePtr file() const { return m_file; }
    std::weak_ptr<QVCompleteDirectUploadDelegate> delegate;

protected:
    void run() override;

private:
    void failWithMessage(const QString &message);

    QVUploadFilePtr m_file;
    QVListItemPtr m_listItem;
    QString m_uploadID;
};
