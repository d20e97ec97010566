#pragma once

// The newer road's network steps, one operation each, on a list item's own operation queues:
// creating one folder of a dropped tree, creating a multipart upload for a file, signing one
// part and sending its bytes, completing a multipart or a direct upload, and cancelling a
// streaming upload on the web service. None retries; each reports one result record to its
// delegate (the manager), which decides what follows. Every path that was not cancelled ends
// with exactly one report, on the operation's delivery queue.

#include "upload/newer/listitem.h"
#include "upload/newer/uploadfile.h"
#include "upload/uploadoperation.h"
#include "web/model/uploadtype.h"

#include <memory>

class CreateFolderOperation;
class MultipartInfoOperation;
class CompleteFileOperation;
class CompleteDirectUploadOperation;

class CreateFolderOperationDelegate
{
public:
    virtual ~CreateFolderOperationDelegate() = default;
    virtual void createFolderOperationDidComplete(CreateFolderOperation &operation,
                                                  const UploadResult &result)
        = 0;
};

class MultipartInfoOperationDelegate
{
public:
    virtual ~MultipartInfoOperationDelegate() = default;
    virtual void multipartInfoOperationDidReceiveResponse(MultipartInfoOperation &operation,
                                                          const UploadResult &result)
        = 0;
};

class SignAndUploadPartOperationDelegate
{
public:
    virtual ~SignAndUploadPartOperationDelegate() = default;
    // {"filepart"}: the PUT started or made progress.
    virtual void partOperationDidUpdateStatus(const UploadResult &status) = 0;
    // {"filepart", "didfail"}: once, with the outcome.
    virtual void partOperationDidFinish(const UploadResult &result) = 0;
};

class CompleteFileOperationDelegate
{
public:
    virtual ~CompleteFileOperationDelegate() = default;
    virtual void completeFileOperationDidReceiveResponse(CompleteFileOperation &operation,
                                                         const UploadResult &result)
        = 0;
};

class CompleteUploadOperationDelegate
{
public:
    virtual ~CompleteUploadOperationDelegate() = default;
    virtual void
    completeDirectUploadOperationDidReceiveResponse(CompleteDirectUploadOperation &operation,
                                                    const UploadResult &result)
        = 0;
};

// Creates one folder: the top folder of a tree under the role, every other under its parent's
// code. "authorized" is false only when the service refused the token (401, 403).
class CreateFolderOperation : public UploadOperation
{
public:
    CreateFolderOperation(UploadItemPtr uploadItem, std::optional<QString> uploadRole);
    UploadItemPtr uploadItem() const { return m_uploadItem; }
    std::optional<QString> uploadRole() const { return m_uploadRole; }
    std::weak_ptr<CreateFolderOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadItemPtr m_uploadItem;
    std::optional<QString> m_uploadRole;
};

// Creates the multipart upload of a file and stores its id, key, folder and code in the file.
// "stopImmediately" is true when the service refused the token (401, 403).
class MultipartInfoOperation : public UploadOperation
{
public:
    MultipartInfoOperation(UploadFilePtr file, ListItemPtr listItem);
    UploadFilePtr file() const { return m_file; }
    ListItemPtr listItem() const { return m_listItem; }
    std::weak_ptr<MultipartInfoOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadFilePtr m_file;
    ListItemPtr m_listItem;
};

// Signs one part and PUTs exactly its bytes to the signed address. Every failure is reported
// (an unusable address, a missing or unreadable source, a short read, a refused or dropped PUT,
// a PUT without progress for the stall limit); a part is never marked completed here.
class SignAndUploadPartOperation : public UploadOperation
{
public:
    static constexpr int stallLimitSeconds = 60;

    SignAndUploadPartOperation(UploadFilePartPtr filePart, QString uploadID, QString uploadKey);
    UploadFilePartPtr filePart() const { return m_part; }
    std::weak_ptr<SignAndUploadPartOperationDelegate> delegate;

    // Tests: a shorter stall limit (milliseconds; 0 restores the default). The streaming
    // segment PUT uses the same limit.
    static void setStallLimitForTesting(int milliseconds);
    static int stallLimitMs();

protected:
    void run() override;

private:
    void startUpload();
    void failPart(const QString &message);
    void report(bool didFail);
    void tellStatus();

    UploadFilePartPtr m_part;
    QString m_uploadID;
    QString m_uploadKey;
};

// Completes a multipart upload. "reschedfile" is true for a 500 or a network failure, so the
// manager starts the file over.
class CompleteFileOperation : public UploadOperation
{
public:
    CompleteFileOperation(UploadFilePtr file, ListItemPtr listItem);
    UploadFilePtr file() const { return m_file; }
    ListItemPtr listItem() const { return m_listItem; }
    std::weak_ptr<CompleteFileOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadFilePtr m_file;
    ListItemPtr m_listItem;
};

// Completes a direct upload; the answer's "data" entries are passed on in the result.
class CompleteDirectUploadOperation : public UploadOperation
{
public:
    CompleteDirectUploadOperation(UploadFilePtr file, ListItemPtr listItem, QString uploadID);
    UploadFilePtr file() const { return m_file; }
    ListItemPtr listItem() const { return m_listItem; }
    QString uploadID() const { return m_uploadID; }
    std::weak_ptr<CompleteUploadOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadFilePtr m_file;
    ListItemPtr m_listItem;
    QString m_uploadID;
};

// Asks the service to cancel a streaming upload; logs the outcome and tells nobody.
class CancelStreamFileOperation : public UploadOperation
{
public:
    explicit CancelStreamFileOperation(QString bucketFileCode);
    QString bucketFileCode() const { return m_code; }

protected:
    void run() override;

private:
    QString m_code;
};

// The upload-type text and the "upload_source" of a list item's upload type number.
UploadType uploadTypeForNumber(qint64 uploadType);
