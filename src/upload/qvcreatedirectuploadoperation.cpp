/*
 * Creates one direct upload with the web service and sends the file with a single PUT, moving from
 * step to step by callbacks instead of blocking. run() builds the create request; its reply
 * handler checks the answer, stores the ids on the file and tells the owner; transfer() then
 * starts the PUT, whose reply ends in reportTransfer(). The callbacks hold the operation weakly
 * and look at isCancelled() before they act, so a late reply neither revives a destroyed operation
 * nor tells the owner of a cancelled one. Failed, cancelled and successful paths alike end in
 * finishSilently().
 */
#include "upload/qvcreatedirectuploadoperation.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "upload/qvuploadoperations.h"
#include "upload/uploadconstants.h"
#include "upload/uploadlogredaction.h"
#include "web/apiclient.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <atomic>

namespace {

// Copied into a request when its PUT starts, so a change touches only later transfers. Atomic
// because the setter and a starting transfer may be on different threads.
std::atomic<int> g_directStallMs{60000};

void logUploading(const QString &message)
{
    Logger::log(message, LogType::Uploading);
}

} // namespace

QVCreateDirectUploadOperation::QVCreateDirectUploadOperation(QVUploadFilePtr file,
                                                             QVListItemPtr listItem)
    : m_file(std::move(file))
    , m_item(std::move(listItem))
{ }

void QVCreateDirectUploadOperation::setStallLimitForTesting(int milliseconds)
{
    g_directStallMs = milliseconds > 0 ? milliseconds : 60000;
}

QList<QPair<QByteArray, QByteArray>>
QVCreateDirectUploadOperation::headersFrom(const QVariant &uploadHeaders)
{
    QList<QPair<QByteArray, QByteArray>> out;
    if (uploadHeaders.typeId() != QMetaType::QVariantMap)
        return out;
    const QVariantMap map = uploadHeaders.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QVariant &v = it.value();
        // An entry survives only as text, number or boolean: {"a": 5, "b": true, "c": [1]} gives
        // a: 5 and b: true, and c is left out. Null is dropped the same way. QVariantMap is
        // sorted, so the pairs come out in key order.
        switch (v.typeId()) {
        case QMetaType::QString:
            out.append({it.key().toUtf8(), v.toString().toUtf8()});
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Bool:
            out.append({it.key().toUtf8(), v.toString().toUtf8()});
            break;
        default:
            break;
        }
    }
    return out;
}

void QVCreateDirectUploadOperation::run()
{
    CreateUploadParams params;
    params.name = m_file->name;
    params.type = m_file->type;
    // The record's size is signed and the request's is not: without the clamp, -1 would become
    // 18446744073709551615.
    params.size = quint64(std::max<qint64>(m_file->size, 0));
    params.method = QStringLiteral("direct");
    // The item may be null; the type then starts from 0 and no role is set below.
    const qint64 type = narrowedUploadType(m_item ? m_item->uploadType() : 0);
    // Types outside this table are created as `other`: 4 maps to screenshot, 10 to other.
    static const QMap<qint64, UploadType> kTypes{{4, UploadType::screenshot},
                                                 {5, UploadType::screenRecording},
                                                 {6, UploadType::clipboard},
                                                 {7, UploadType::voiceClip},
                                                 {8, UploadType::webcam},
                                                 {9, UploadType::appHotkeyItem},
                                                 {56, UploadType::screenStreamRecording}};
    params.uploadType = kTypes.value(type, UploadType::other);
    if (m_item)
        params.role = m_item->uploadRole();
    // A bucket id of "root" or "team" is not sent as a parent, and an unset one leaves the parent
    // unset too.
    if (m_file->bucket_id && *m_file->bucket_id != QLatin1String("root")
        && *m_file->bucket_id != QLatin1String("team"))
        params.parent = m_file->bucket_id;
    params.workspace = DataHelper::workspaceId();
    if (m_file->duplicateFileAction == QStringLiteral("replace"))
        params.replaceCode = m_file->duplicateFileCode;
    // The replace code from the duplicate choice comes first; a non-empty createdCode is used only
    // when that choice left the code unset or empty.
    if ((!params.replaceCode || params.replaceCode->isEmpty()) && !m_file->createdCode.isEmpty())
        params.replaceCode = m_file->createdCode;
    params.uploadSource = uploadSourceFor(type);

    logUploading(QStringLiteral("Direct upload create requested for: ") + m_file->name
                 + QStringLiteral(", size: ") + QString::number(m_file->size));
    // The request holds no strong reference, so a reply that arrives after the operation is
    // destroyed is dropped.
    std::weak_ptr<qv::Operation> weak = weak_from_this();
    APIClient::createUpload(params, [weak](const JSONValue &value, int status) {
        auto self = std::static_pointer_cast<QVCreateDirectUploadOperation>(weak.lock());
        if (!self)
            return;
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        const QString name = self->m_file->name;
        // Tells the owner first and finishes second. It captures by reference, so it may be called
        // only inside this reply handler and must not be stored or passed to later work.
        auto failCreate = [&](bool stopImmediately) {
            QVariantMap result{{QStringLiteral("file"), QVariant::fromValue(self->m_file)},
                               {QStringLiteral("didfail"), true}};
            if (stopImmediately)
                result.insert(QStringLiteral("stopImmediately"), true);
            if (self->didCreateUpload)
                self->didCreateUpload(result);
            self->finishSilently();
        };
        if (const auto *json = std::get_if<QJsonValue>(&value)) {
            if (!json->isObject()) {
                logUploading(QStringLiteral("Direct upload create unexpected response for: ") + name
                             + QStringLiteral(", code:") + QString::number(status));
                failCreate(false);
                return;
            }
            const QVariantMap data
                = json->toObject().value(QStringLiteral("data")).toObject().toVariantMap();
            const QVariant infoValue = data.value(QStringLiteral("upload_info"));
            const QVariantMap info = infoValue.toMap();
            // The ids are checked here because the file record takes them next. upload_url is left
            // to transfer(), so a bad address is reported through didFinishUpload after a create
            // that was reported as good.
            if (infoValue.typeId() != QMetaType::QVariantMap
                || info.value(QStringLiteral("upload_id")).typeId() != QMetaType::QString
                || info.value(QStringLiteral("upload_key")).typeId() != QMetaType::QString) {
                logUploading(
                    QStringLiteral("Direct upload create response missing upload_info for: ")
                    + name);
                failCreate(false);
                return;
            }
            self->m_file->uploadID = info.value(QStringLiteral("upload_id")).toString();
            self->m_file->uploadKey = info.value(QStringLiteral("upload_key")).toString();
            QVariantMap result = data;
            result.insert(QStringLiteral("file"), QVariant::fromValue(self->m_file));
            result.insert(QStringLiteral("didfail"), false);
            // The owner learns of the new server item before the transfer begins.
            if (self->didCreateUpload)
                self->didCreateUpload(result);
            // If the owner cancelled during didCreateUpload, transfer() stops before the PUT.
            self->transfer(result);
            return;
        }
        const WebError &error = std::get<WebError>(value);
        logUploading(QStringLiteral("Direct Upload Error: ") + error.description()
                     + QStringLiteral(", code:") + QString::number(status)
                     + QStringLiteral(", response:") + redactedForLog(error.description()));
        const APIError *api = error.apiError();
        // Only a backendMessage error raises a notification and sets stopImmediately; the other
        // failures reach the owner with didfail alone. Without a message of its own, code 402
        // reads "Unexpected error: 402".
        if (api && api->kind() == APIError::Case::backendMessage) {
            QVMessageManager::sharedManager().send(
                UploadConstants::Messages::showNotification,
                QVariantMap{
                    {QStringLiteral("title"), api->title().value_or(QStringLiteral("Error"))},
                    {QStringLiteral("message"),
                     api->message().value_or(QStringLiteral("Unexpected error: ")
                                             + QString::number(api->code()))}});
            failCreate(true);
            return;
        }
        failCreate(false);
    });
}

void QVCreateDirectUploadOperation::transfer(const QVariantMap &result)
{
    const QString name = m_file->name;
    const QVariantMap info = result.value(QStringLiteral("upload_info")).toMap();
    const QString uploadURL = info.value(QStringLiteral("upload_url")).toString();
    const QString uploadID = info.value(QStringLiteral("upload_id")).toString();
    const QUrl url(uploadURL);
    // QUrl can count text without a scheme as valid, hence the extra scheme test.
    if (info.value(QStringLiteral("upload_url")).typeId() != QMetaType::QString
        || info.value(QStringLiteral("upload_id")).typeId() != QMetaType::QString || !url.isValid()
        || url.scheme().isEmpty()) {
        logUploading(QStringLiteral("Direct upload missing upload_url/id for: ") + name);
        // upload_id may be the very value that failed the test, so the id already on the file is
        // reported.
        reportTransfer(true, m_file->uploadID);
        return;
    }
    const auto headers = headersFrom(info.value(QStringLiteral("upload_headers")));
    if (!QFileInfo(m_file->path).isFile()) {
        logUploading(QStringLiteral("Direct upload file missing at path: ") + m_file->path);
        reportTransfer(true, uploadID);
        return;
    }
    if (isCancelled()) {
        finishSilently();
        return;
    }

    logUploading(QStringLiteral("Direct upload PUT starting for: ") + name
                 + QStringLiteral(", uploadId: ") + uploadID);
    qv::http::HttpRequest request;
    request.url = uploadURL;
    request.method = "PUT";
    request.headers = headers;
    request.uploadFilePath = m_file->path;
    // A PUT without progress for the stall limit fails instead of hanging the item for ever.
    request.timeoutMs = g_directStallMs.load();

    std::weak_ptr<qv::Operation> weak = weak_from_this();
    const QVUploadFilePtr file = m_file;
    auto task = qv::http::HttpSession::shared().start(
        std::move(request),
        {{qv::http::queueRef(qv::DispatchQueue::main()),
          [weak, uploadID](const qv::http::HttpReply &reply) {
              auto self = std::static_pointer_cast<QVCreateDirectUploadOperation>(weak.lock());
              if (!self)
                  return;
              if (self->isCancelled()) {
                  self->finishSilently();
                  return;
              }
              const QString name = self->m_file->name;
              if (reply.response) {
                  const int status = reply.response->statusCode;
                  logUploading(QStringLiteral("Direct upload PUT finished for: ") + name
                               + QStringLiteral(", code: ") + QString::number(status));
                  // Success needs both a 2xx status and no transport error: 200 and 204 pass, 302
                  // and 403 do not.
                  if (!reply.error && status >= 200 && status <= 299) {
                      // The last progress report may fall short of the end, so the full size is
                      // set here. Both changes come before the report, so the owner sees them in
                      // didFinishUpload.
                      self->m_file->setUploadedBytes(self->m_file->size);
                      self->m_file->setUploadStatus(UploadFileStatus::awaitingCompletion);
                      self->reportTransfer(false, uploadID);
                      return;
                  }
                  self->reportTransfer(true, uploadID);
                  return;
              }
              logUploading(QStringLiteral("Direct upload PUT failed (no status) for: ") + name
                           + QStringLiteral(", error: ")
                           + (reply.error ? reply.error->localizedDescription()
                                          : QStringLiteral("no response")));
              self->reportTransfer(true, uploadID);
          }}},
        [weak, file](qint64 done, qint64 total) {
            auto self = weak.lock();
            if (!self || self->isCancelled() || total <= 0)
                return;
            // Progress is scaled to the file's own size: 50 of 200 on a 1000-byte file gives 250.
            // Doubles keep the product from overflowing qint64, and the test above rules out a
            // division by zero.
            file->setUploadedBytes(qint64(double(file->size) * double(done) / double(total)));
        },
        {}, qv::http::queueRef(qv::DispatchQueue::main()));
    // Gives the operation a handle on the running PUT; the closure keeps the task reachable for a
    // cancel.
    setNetworkCancel([task] { task->cancel(); });
}

void QVCreateDirectUploadOperation::reportTransfer(bool failed, const QString &uploadID)
{
    // The last gate for didFinishUpload: a cancel since the caller's own check ends the operation
    // without a word to the owner.
    if (isCancelled()) {
        finishSilently();
        return;
    }
    const QVariantMap result{{QStringLiteral("file"), QVariant::fromValue(m_file)},
                             {QStringLiteral("didfail"), failed},
                             {QStringLiteral("item"), QVariant::fromValue(m_item)},
                             {QStringLiteral("upload_id"), uploadID}};
    // The owner is called before finishSilently(), with the same keys for success and failure;
    // didfail tells them apart.
    if (didFinishUpload)
        didFinishUpload(result);
    finishSilently();
}
