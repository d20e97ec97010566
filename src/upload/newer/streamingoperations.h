#pragma once

// The network steps of a recording streamed while it is recorded: creating the streaming upload
// (which hands out the first window of segment addresses), sending one segment to its address
// and reporting it, and completing the upload. Like every upload operation each reports one
// result record to the manager, which decides every retry; a segment operation reports every
// failure (no address, missing or unreadable segment, refused, dropped or stalled PUT, refused
// report), so no part is ever left hanging.

#include "upload/newer/listitem.h"
#include "upload/newer/uploadfile.h"
#include "upload/uploadoperation.h"
#include "web/responserecords.h"

#include <memory>

class StreamingInfoOperation;
class CompleteStreamFileOperation;

class StreamingInfoOperationDelegate
{
public:
    virtual ~StreamingInfoOperationDelegate() = default;
    virtual void streamingInfoOperationDidReceiveResponse(StreamingInfoOperation &operation,
                                                          const UploadResult &result)
        = 0;
};

class StreamingSignAndUploadPartOperationDelegate
{
public:
    virtual ~StreamingSignAndUploadPartOperationDelegate() = default;
    virtual void streamingPartOperationStatusChanged(const UploadResult &status) = 0;
    virtual void streamingPartOperationDidFinish(const UploadResult &result) = 0;
};

class CompleteStreamFileOperationDelegate
{
public:
    virtual ~CompleteStreamFileOperationDelegate() = default;
    virtual void
    completeStreamFileOperationDidReceiveResponse(CompleteStreamFileOperation &operation,
                                                  const UploadResult &result)
        = 0;
};

// Creates the streaming upload: the file's uploadID becomes the bucket file code, the first
// window of segment addresses goes to the file's chunk manager. Result "item" on success holds
// the typed item (QVariant of StreamingUploadItem).
class StreamingInfoOperation : public UploadOperation
{
public:
    static constexpr int urlWindow = 10;

    StreamingInfoOperation(UploadFilePtr file, ListItemPtr listItem);
    UploadFilePtr file() const { return m_file; }
    QString fileType = QStringLiteral("audio/video");
    std::weak_ptr<StreamingInfoOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadFilePtr m_file;
    ListItemPtr m_listItem;
};

// Sends one segment: a fresh address (known and at most an hour old, or asked for), one PUT of
// the whole segment, then the segment's report. Success marks the part completed.
class StreamingSignAndUploadPartOperation : public UploadOperation
{
public:
    static constexpr double addressLifetime = 3600; // seconds

    StreamingSignAndUploadPartOperation(UploadFilePartPtr filePart, QString uploadID);
    UploadFilePartPtr filePart() const { return m_part; }
    std::weak_ptr<StreamingSignAndUploadPartOperationDelegate> delegate;

protected:
    void run() override;

private:
    void uploadSegment();
    void reportSegment();
    void fail(const QString &message, bool uploadAgain);
    void tellStatus();

    UploadFilePartPtr m_part;
    QString m_uploadID;
};

// Completes the streaming upload. "reschedfile" is true for a 500 or a network failure.
class CompleteStreamFileOperation : public UploadOperation
{
public:
    CompleteStreamFileOperation(UploadFilePtr file, ListItemPtr listItem);
    UploadFilePtr file() const { return m_file; }
    std::weak_ptr<CompleteStreamFileOperationDelegate> delegate;

protected:
    void run() override;

private:
    UploadFilePtr m_file;
    ListItemPtr m_listItem;
};

Q_DECLARE_METATYPE(StreamingUploadItem)
