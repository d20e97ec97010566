#pragma once

// Carries one file of the older road to the web service in a single transfer: asks the service
// to create a direct upload, tells its owner (didCreateUpload), then sends the whole file with
// one PUT to the storage address the service returned and tells the owner again
// (didFinishUpload). Completing the upload is a separate operation. Each closure is called at
// most once, never after a cancel; a create that failed never reaches didFinishUpload.

#include "upload/qvlistitem.h"
#include "upload/qvuploadfile.h"
#include "upload/uploadoperation.h"

#include <QVariantMap>

#include <functional>

class QVCreateDirectUploadOperation : public UploadOperation
{
public:
    QVCreateDirectUploadOperation(QVUploadFilePtr file, QVListItemPtr listItem);

    QVUploadFilePtr file() const { return m_file; }
    void setFile(QVUploadFilePtr file) { m_file = std::move(file); }

    using Callback = std::function<void(const QVariantMap &)>;
    Callback didCreateUpload;
    Callback didFinishUpload;

    // Headers of the storage address as text pairs: text values kept, numbers written out,
    // anything else dropped.
    static QList<QPair<QByteArray, QByteArray>> headersFrom(const QVariant &uploadHeaders);

    // Tests: a shorter stall limit for the PUT (milliseconds; 0 restores 60 s).
    static void setStallLimitForTesting(int milliseconds);

protected:
    void run() override;

private:
    void transfer(const QVariantMap &result);
    void reportTransfer(bool failed, const QString &uploadID);

    QVUploadFilePtr m_file;
    QVListItemPtr m_item;
};
