/*
 * Carries out the web steps of an upload as asynchronous operations: creating a folder, opening a
 * multipart upload, signing and sending one part, and completing a multipart or direct upload. A
 * run() builds its parameters, starts the request and returns; the reply callback holds a shared
 * pointer to the operation, so it outlives the wait. The reply becomes an UploadResult map whose
 * "didfail" entry marks the outcome, passed through deliver() to a delegate that is locked only at
 * that moment and skipped if gone. Opening a multipart upload stores its id and key in the shared
 * file record, and completing that file reads them from there, so opening must succeed first.
 */
#include "upload/qvuploadoperations.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/bodysession.h"
#include "upload/partbuffers.h"
#include "upload/qvuploadlegacyapi.h"
#include "upload/uploadconstants.h"
#include "upload/uploadlogredaction.h"
#include "web/apiclient.h"

#include <QJsonObject>

#include <atomic>

namespace {

// Keys of the result maps. The delegate reads results by these exact texts, so a change here has
// to be matched wherever a result is taken apart.
const QString kDidFail = QStringLiteral("didfail");
const QString kFile = QStringLiteral("file");
const QString kFilePart = QStringLiteral("filepart");

void logUploading(const QString &message)
{
    Logger::log(message, LogType::Uploading);
}

// The answer of the API client as the older classes take it: a dictionary means the request
// succeeded at the HTTP level; anything else is a failure.
struct Answer
{
    // Stays false for a JSON array, a plain JSON value or a WebError, even when the HTTP status
    // was a good one.
    bool isDictionary = false;
    QVariantMap dictionary;
    QVariant raw; // for log lines
};

// Sorts the two alternatives of JSONValue: parsed JSON keeps its content in raw whatever its
// shape, and an error leaves its description there, so a failure line in the log has something to
// show in both cases.
Answer readAnswer(const JSONValue &value)
{
    Answer out;
    if (const auto *json = std::get_if<QJsonValue>(&value)) {
        out.raw = json->toVariant();
        if (json->isObject()) {
            out.isDictionary = true;
            out.dictionary = json->toObject().toVariantMap();
        }
    } else {
        out.raw = std::get<WebError>(value).description();
    }
    return out;
}

// The result with every key of the reply's "data" object first.
UploadResult withDataKeys(const QVariantMap &reply)
{
    // A reply without a "data" object gives an empty result. Callers insert their own keys
    // afterwards, and because insert replaces an equal key, a "file" or "didfail" sent by the
    // service cannot displace the operation's own value.
    UploadResult result;
    const QVariantMap data = reply.value(QStringLiteral("data")).toMap();
    for (auto it = data.constBegin(); it != data.constEnd(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Milliseconds, while the class constant is in seconds. Atomic because the test setter may change
// it while another thread starts a PUT.
std::atomic<int> g_stallLimitMs{QVSignAndUploadPartOperation::stallLimitSeconds * 1000};

} // namespace

// Lets through 1 to 9 and 56 and turns the rest into 0: 9 stays 9, 10 becomes 0, 56 stays 56 and
// -1 becomes 0. The switches below can therefore treat 0 as their default case.
qint64 narrowedUploadType(qint64 uploadType)
{
    if ((uploadType >= 1 && uploadType <= 9) || uploadType == 56)
        return uploadType;
    return 0;
}

// Narrows the type itself, so raw values may be passed in. Types without a case of their own, such
// as 6 and 9, give "manual", as does an unknown 57 after becoming 0.
QString uploadSourceFor(qint64 uploadType)
{
    switch (narrowedUploadType(uploadType)) {
    case 4:
        return QStringLiteral("screenshot");
    case 5:
    case 8:
    case 56:
        return QStringLiteral("screen_recording");
    case 7:
        return QStringLiteral("audio");
    default:
        return QStringLiteral("manual");
    }
}

// ---- Create folder ---------------------------------------------------------------------------

QVCreateFolderOperation::QVCreateFolderOperation(QVUploadItemPtr uploadItem,
                                                 std::optional<QString> uploadRole)
    : m_uploadItem(std::move(uploadItem))
    , m_uploadRole(std::move(uploadRole))
{ }

// Parents have to be created before their children: the parent's id is read here and is filled in
// by the parent's own reply. A node whose parent has no id yet is sent like a top folder, without
// a parent and with the upload role.
void QVCreateFolderOperation::run()
{
    const QVUploadItemPtr node = m_uploadItem;
    const QString name = QVUploadItem::getFileNameIn(node);
    const QString exts = QVUploadItem::getFileExtsIn(node);
    int files = 0;
    int folders = 0;
    // Counts direct children only. A folder with two files and one subfolder that itself holds
    // three files is sent as files 2, folders 1.
    for (const auto &child : node->children)
        (child->isDir ? folders : files)++;
    std::optional<QString> parentID;
    if (auto parent = node->parent.lock(); parent && !parent->itemID().isEmpty())
        parentID = parent->itemID();
    // Only the top folder of the upload is placed by role.
    const std::optional<QString> role = parentID ? std::nullopt : m_uploadRole;

    auto self = std::static_pointer_cast<QVCreateFolderOperation>(shared_from_this());
    QVUploadLegacyAPI::createNewFolder(
        name, exts, parentID, role, files, folders,
        [self, node](bool ok, int status, const QVariantMap &json) {
            UploadResult result;
            // The new folder comes under "item" (older answers: "data").
            QVariantMap data = json.value(QStringLiteral("item")).toMap();
            // Falls back to the older key when "item" is missing or empty, so the code below reads
            // one map whichever form the answer had.
            if (data.isEmpty())
                data = json.value(QStringLiteral("data")).toMap();
            // Both conditions are needed: another success status such as 201 still takes the
            // failure branch.
            if (ok && status == 200) {
                result.insert(QStringLiteral("uploaditem"), QVariant::fromValue(node));
                if (!data.isEmpty()) {
                    // The id is stored on the node before the result is delivered, so a delegate
                    // that reacts by scheduling the child folders finds the parent id in place.
                    node->setItemID(data.value(QStringLiteral("code")).toString());
                    result.insert(QStringLiteral("itemdata"), data);
                    result.insert(kDidFail, false);
                }
            } else {
                // Refused token, error status or no answer: a failure the manager sees.
                for (auto it = data.constBegin(); it != data.constEnd(); ++it)
                    result.insert(it.key(), it.value());
                // Inserted after the copied reply keys so that the node and the failure mark win
                // over entries of the same name.
                result.insert(QStringLiteral("uploaditem"), QVariant::fromValue(node));
                result.insert(kDidFail, true);
            }
            self->deliver([self, result] {
                if (auto d = self->delegate.lock())
                    d->createFolderResponse(*self, result);
            });
        });
}

// ---- Multipart info --------------------------------------------------------------------------

QVMultiPartInfoOperation::QVMultiPartInfoOperation(QVUploadFilePtr file, QVListItemPtr listItem)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
{ }

// Gathers what the service is told about a new upload from the file and the list item. The item
// may be null: the type then counts as 0, which gives UploadType::other and the source "manual",
// and no role is set.
static CreateUploadParams createParams(const QVUploadFilePtr &file, const QVListItemPtr &item,
                                       const QString &method,
                                       const std::optional<QString> &replaceCode)
{
    CreateUploadParams params;
    params.name = file->name;
    params.type = file->type;
    // The size is signed in the file record and unsigned in the request. Without the clamp a
    // negative size such as -1 would wrap to an enormous number; here it is sent as 0.
    params.size = quint64(std::max<qint64>(file->size, 0));
    params.method = method;
    const qint64 type = narrowedUploadType(item ? item->uploadType() : 0);
    switch (type) {
    case 4:
        params.uploadType = UploadType::screenshot;
        break;
    case 5:
        params.uploadType = UploadType::screenRecording;
        break;
    case 6:
        params.uploadType = UploadType::clipboard;
        break;
    case 7:
        params.uploadType = UploadType::voiceClip;
        break;
    case 8:
        params.uploadType = UploadType::webcam;
        break;
    case 9:
        params.uploadType = UploadType::appHotkeyItem;
        break;
    case 56:
        params.uploadType = UploadType::screenStreamRecording;
        break;
    // Reached by 0 and by 1, 2 and 3, which pass the narrowing but have no case here.
    default:
        params.uploadType = UploadType::other;
        break;
    }
    if (item)
        params.role = item->uploadRole();
    // "root" and "team" are markers in bucket_id and not folder codes, so they leave the parent
    // unset; any other value present is sent as the parent.
    if (file->bucket_id && *file->bucket_id != QLatin1String("root")
        && *file->bucket_id != QLatin1String("team"))
        params.parent = file->bucket_id;
    params.workspace = DataHelper::workspaceId();
    params.replaceCode = replaceCode;
    params.uploadSource = uploadSourceFor(type);
    return params;
}

// Picks the code of the item to replace, opens the upload and keeps the returned id and key in the
// file record. The same file object travels back in the result on success and on failure, so the
// receiver knows which file to go on with or retry.
void QVMultiPartInfoOperation::run()
{
    std::optional<QString> replaceCode = m_file->duplicateFileCode;
    // With the action "duplicate" the existing item is to stay, so its code must not be sent as
    // the one to replace.
    if (m_file->duplicateFileAction == QStringLiteral("duplicate"))
        replaceCode.reset();
    // A code already held in createdCode is used only when no duplicate's code is left. With
    // action "duplicate", duplicateFileCode "A" and createdCode "B", the first step drops A and
    // this one sends B; with createdCode empty, no code is sent.
    if ((!replaceCode || replaceCode->isEmpty()) && !m_file->createdCode.isEmpty())
        replaceCode = m_file->createdCode;
    const CreateUploadParams params
        = createParams(m_file, m_listItem, QStringLiteral("multipart"), replaceCode);
    auto self = std::static_pointer_cast<QVMultiPartInfoOperation>(shared_from_this());
    APIClient::createUpload(params, [self](const JSONValue &value, int) {
        const Answer answer = readAnswer(value);
        const QVariantMap info = answer.dictionary.value(QStringLiteral("data"))
                                     .toMap()
                                     .value(QStringLiteral("upload_info"))
                                     .toMap();
        UploadResult result;
        // A dictionary alone is not enough: signing and completing need both the id and the key,
        // so a reply that lacks either one counts as a failure and leaves the file's stored values
        // untouched.
        if (answer.isDictionary && info.contains(QStringLiteral("upload_id"))
            && info.contains(QStringLiteral("upload_key"))) {
            // Written before delivery, so both are in the record by the time the delegate hears of
            // the success.
            self->m_file->uploadID = info.value(QStringLiteral("upload_id")).toString();
            self->m_file->uploadKey = info.value(QStringLiteral("upload_key")).toString();
            result = withDataKeys(answer.dictionary);
            result.insert(kFile, QVariant::fromValue(self->m_file));
            result.insert(kDidFail, false);
        } else {
            result.insert(kFile, QVariant::fromValue(self->m_file));
            result.insert(kDidFail, true);
        }
        self->deliver([self, result] {
            if (auto d = self->delegate.lock())
                d->multipartInfoOperationResponse(result);
        });
    });
}

// ---- Sign and upload one part ----------------------------------------------------------------

QVSignAndUploadPartOperation::QVSignAndUploadPartOperation(QVUploadFilePartPtr filePart,
                                                           QString uploadID, QString uploadKey)
    : m_part(std::move(filePart))
    , m_uploadID(std::move(uploadID))
    , m_uploadKey(std::move(uploadKey))
{ }

// Last chance to give the slot back if the operation goes away without reaching one of its other
// release points; a slot kept by a dead operation would leave fewer PUTs able to run.
QVSignAndUploadPartOperation::~QVSignAndUploadPartOperation()
{
    releaseSendSlot();
}

// May be called any number of times and from several paths. exchange() returns true only to the
// first caller after a slot was taken, so one acquire is matched by one release; an operation
// without a slot, or without sendSlots, does nothing here.
void QVSignAndUploadPartOperation::releaseSendSlot()
{
    if (m_holdsSendSlot.exchange(false) && sendSlots)
        sendSlots->release();
}

// Acts on PUTs started afterwards, since the limit is read as each request is built. 250 sets a
// quarter of a second; 0 or a negative value restores the normal limit.
void QVSignAndUploadPartOperation::setStallLimitForTesting(int milliseconds)
{
    g_stallLimitMs = milliseconds > 0 ? milliseconds : stallLimitSeconds * 1000;
}

// First of two stages: asks the service to sign this part, then queues the PUT that startUpload()
// makes. The id and key are the ones given at construction, not read again from a file record.
void QVSignAndUploadPartOperation::run()
{
    logUploading(QStringLiteral("Multipart Sign request"));
    SignUploadPartParams params;
    params.upload_id = m_uploadID;
    params.upload_key = m_uploadKey;
    params.part_number = m_part->partNumber + 1; // the service counts parts from 1
    params.part_size = quint64(m_part->size);
    auto self = std::static_pointer_cast<QVSignAndUploadPartOperation>(shared_from_this());
    APIClient::signUpload(params, [self](const JSONValue &value, int status) {
        // The operation may have been cancelled while the request was out. This ends it without a
        // part result, so the cancellation is not counted as a failed part.
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        const Answer answer = readAnswer(value);
        if (!answer.isDictionary) {
            self->failPartWithMessage(QStringLiteral("Multipart Sign failed (server code %1) %2")
                                          .arg(status)
                                          .arg(redactedForLog(answer.raw)));
            return;
        }
        const QVariantMap data = answer.dictionary.value(QStringLiteral("data")).toMap();
        const QString url = data.value(QStringLiteral("url")).toString();
        // A well-formed reply can still lack the address to send to; it is treated like a refused
        // signature, because startUpload() has no other source for it.
        if (url.isEmpty()) {
            self->failPartWithMessage(
                QStringLiteral("Multipart Sign failed (missing or invalid data, code %1) %2")
                    .arg(status)
                    .arg(redactedForLog(answer.raw)));
            return;
        }
        // The signature's pieces are kept on the part, where startUpload() reads them. They are
        // set before the hop to the global queue, as the PUT may begin right after it.
        self->m_part->authenticationHeader = data.value(QStringLiteral("auth_header")).toString();
        self->m_part->dateHeader = data.value(QStringLiteral("date_header")).toString();
        self->m_part->uploadURL = url;
        // Signed before it waits for a PUT slot: when a PUT ends the next one starts at once.
        qv::DispatchQueue::global().async([self] {
            // Without a slot pool the number of simultaneous PUTs is not limited here, and the
            // upload starts directly.
            if (!self->sendSlots) {
                self->startUpload();
                return;
            }
            self->sendSlots->acquire([self] {
                // The flag has to be set before startUpload(), whose cancelled path calls
                // releaseSendSlot(); with the flag still false the slot just taken would not be
                // returned.
                self->m_holdsSendSlot = true;
                self->startUpload();
            });
        });
    });
}

// Second stage, entered once a slot is held or when there is no pool. Cancellation is tested again
// because the wait for a slot can be long, and a slot obtained in the meantime is returned at once
// for the next part.
void QVSignAndUploadPartOperation::startUpload()
{
    if (isCancelled()) {
        releaseSendSlot();
        finishSilently();
        return;
    }
    auto self = std::static_pointer_cast<QVSignAndUploadPartOperation>(shared_from_this());
    m_part->setUploadStatus(UploadFileStatus::uploading);
    // This notice goes over the main queue, while the final result goes through deliver(); the
    // receiver should not rely on the two arriving in a fixed order.
    qv::DispatchQueue::main().async([self] {
        if (auto d = self->delegate.lock())
            d->signAndUploadPartUpdateUploadStatus(
                *self, {{kFilePart, QVariant::fromValue(self->m_part)}});
    });

    qv::http::HttpRequest request;
    request.url = m_part->uploadURL;
    request.method = "PUT";
    // The signing reply may leave out either header; an absent one is not sent, rather than sent
    // empty.
    if (!m_part->authenticationHeader.isEmpty())
        request.headers.append(
            {QByteArray("Authorization"), m_part->authenticationHeader.toUtf8()});
    if (!m_part->dateHeader.isEmpty())
        request.headers.append({QByteArray("x-amz-date"), m_part->dateHeader.toUtf8()});
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/octet-stream")});
    // No progress for the stall limit fails the PUT.
    request.timeoutMs = g_stallLimitMs.load();
    // An empty part, as of an empty file, still needs its PUT, so the zero length is stated
    // outright. The body's length below is clamped to 0 in the same way.
    if (m_part->size <= 0)
        request.headers.append({QByteArray("Content-Length"), QByteArray("0")});

    // The progress callback captures just the part and not the operation, since all it does is
    // update the part's byte count.
    const QVUploadFilePartPtr part = m_part;
    // libcurl sends the bytes: QtNetwork's hand-over of a body between threads in small pieces
    // made a part's PUT take about three times as long as the link needs. They are read from the
    // file as they go, a piece at a time into libcurl's buffer, as `curl -T` sends a file: a part
    // read whole into memory first cost a write and a read of every byte through main memory,
    // which held a 256 MiB upload on loopback to about 0.7 x one `curl -T` of the file. A file
    // that ends before the part does fails the part rather than sending fewer bytes.
    auto task = qv::http::BodySession::shared().start(
        std::move(request),
        qv::http::FileBody{m_part->filePath, m_part->offset, std::max<qint64>(m_part->size, 0)},
        {{nullptr,
          [self](const qv::http::HttpReply &reply) {
              // Released before the outcome is looked at, so success, failure and cancellation all
              // free the slot and a waiting part can start without waiting for this one's report.
              self->releaseSendSlot();
              if (self->isCancelled()) {
                  self->finishSilently();
                  return;
              }
              const int status = reply.statusCode();
              // Needs both a transfer without error and a status from 200 to 299: 204 completes
              // the part, while 304 or a connection lost after the headers fails it.
              if (!reply.error && status >= 200 && status <= 299) {
                  // Sets the count to the full size, so the part's progress ends exact even if the
                  // last progress call came short of it.
                  self->m_part->setUploadedBytes(self->m_part->size);
                  self->m_part->setUploadStatus(UploadFileStatus::completed);
                  self->report(false);
                  return;
              }
              // Separated from other errors only for the log text; the part goes the same way
              // afterwards. The part number logged here counts from 0, one less than the number
              // sent when signing.
              if (reply.error && reply.error->timedOut) {
                  self->failPartWithMessage(
                      QStringLiteral(
                          "Multipart storage upload stall timeout (no progress for %1s) part %2")
                          .arg(QVSignAndUploadPartOperation::stallLimitSeconds)
                          .arg(self->m_part->partNumber));
                  return;
              }
              // An HTTP status is preferred over the error text whenever a response exists, as the
              // status says more about a refusal by the storage.
              QString what = reply.response ? QStringLiteral("status %1").arg(status)
                  : reply.error             ? reply.error->localizedDescription()
                                            : QStringLiteral("no response");
              self->failPartWithMessage(QStringLiteral("Multipart Sign Upload error %1").arg(what));
          }}},
        [part](qint64 done, qint64) { part->setUploadedBytes(done); });
    // Gives the operation the means to abort the PUT under way. The captured task keeps the
    // transfer's handle alive for that call.
    setNetworkCancel([task] { task->cancel(); });
}

// Common end of failed signing and failed PUTs. The slot may not have been taken yet, or may
// already be released; the release copes with both. Other statuses than the two tested below are
// left as they are, so a part whose signing failed before any PUT keeps its status.
void QVSignAndUploadPartOperation::failPartWithMessage(const QString &message)
{
    releaseSendSlot();
    logUploading(message);
    if (isCancelled()) {
        finishSilently();
        return;
    }
    // A part that failed is never marked done: it waits for its retry.
    if (m_part->uploadStatus() == uint(UploadFileStatus::uploading)
        || m_part->uploadStatus() == uint(UploadFileStatus::completed))
        m_part->setUploadStatus(UploadFileStatus::waiting);
    report(true);
}

// Success and failure of a part leave through here in the same form, the part plus the flag. The
// receiver tells parts apart by the part object in the map, not by the order of arrival.
void QVSignAndUploadPartOperation::report(bool didFail)
{
    auto self = std::static_pointer_cast<QVSignAndUploadPartOperation>(shared_from_this());
    const UploadResult result{{kFilePart, QVariant::fromValue(m_part)}, {kDidFail, didFail}};
    deliver([self, result] {
        if (auto d = self->delegate.lock())
            d->signAndUploadPartResponse(*self, result);
    });
}

// ---- Complete a multipart file ---------------------------------------------------------------

double QVCompleteFileOperation::notFinishedDelay = 5.0;

QVCompleteFileOperation::QVCompleteFileOperation(QVUploadFilePtr file, QString fileCode,
                                                 QVListItemPtr listItem)
    : m_file(std::move(file))
    , m_fileCode(std::move(fileCode))
    , m_listItem(std::move(listItem))
{ }

// Asks the service to assemble the parts. There are three outcomes: no dictionary is a failure at
// once, status 202 is a failure after a pause, and any other dictionary reply is a success.
void QVCompleteFileOperation::run()
{
    CompleteUploadParams params;
    params.uploadId = m_file->uploadID;
    params.uploadKey = m_file->uploadKey;
    params.workspace = DataHelper::workspaceId();
    auto self = std::static_pointer_cast<QVCompleteFileOperation>(shared_from_this());
    APIClient::completeUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        const Answer answer = readAnswer(value);
        if (!answer.isDictionary) {
            // Only these two statuses mean the session is refused: the bus is told so, the list
            // item is put up for deletion and the user is notified. The operation still reports
            // its failure below, so the delegate hears of it as well. A 500 skips the messages and
            // only fails.
            if (status == 401 || status == 403) {
                auto &bus = QVMessageManager::sharedManager();
                bus.send(QStringLiteral("MSG_SESSION_ID_INVALID"));
                bus.send(UploadConstants::Messages::deleteUploadItem,
                         QVariant::fromValue(self->m_listItem));
                bus.send(UploadConstants::Messages::showNotification,
                         QVariantMap{{QStringLiteral("title"), QStringLiteral("Upload cancelled")},
                                     {QStringLiteral("message"),
                                      QStringLiteral("Upload has been cancelled")}});
            }
            self->failWithMessage(QStringLiteral("Complete file upload failed (server code %1) %2")
                                      .arg(status)
                                      .arg(redactedForLog(answer.raw)));
            return;
        }
        UploadResult result = withDataKeys(answer.dictionary);
        result.insert(kFile, QVariant::fromValue(self->m_file));
        if (status == 202) {
            // The service has not finished assembling the file yet: reported as a failure after
            // a pause, so the manager asks again.
            if (self->m_file->bucket_id)
                result.insert(QStringLiteral("foldercode"), *self->m_file->bucket_id);
            result.insert(kDidFail, true);
            // The pause is spent on a timer, not by blocking a thread, and the captured pointer
            // keeps the operation alive through it. With the delay of 5.0 a 202 reply reaches the
            // delegate about five seconds later.
            qv::DispatchQueue::global().asyncAfter(notFinishedDelay, [self, result] {
                self->deliver([self, result] {
                    if (auto d = self->delegate.lock())
                        d->completeFileOperationResponse(result);
                });
            });
            return;
        }
        result.insert(kDidFail, false);
        self->deliver([self, result] {
            if (auto d = self->delegate.lock())
                d->completeFileOperationResponse(result);
        });
    });
}

// Builds its result without any reply data: the file, the failure mark and, when the file has a
// bucket_id, that value as "foldercode". The success result carries no "foldercode" added by this
// class.
void QVCompleteFileOperation::failWithMessage(const QString &message)
{
    logUploading(message);
    UploadResult result{{kFile, QVariant::fromValue(m_file)}, {kDidFail, true}};
    if (m_file->bucket_id)
        result.insert(QStringLiteral("foldercode"), *m_file->bucket_id);
    auto self = std::static_pointer_cast<QVCompleteFileOperation>(shared_from_this());
    deliver([self, result] {
        if (auto d = self->delegate.lock())
            d->completeFileOperationResponse(result);
    });
}

// ---- Complete a direct upload ----------------------------------------------------------------

QVCompleteDirecetUploadOperation::QVCompleteDirecetUploadOperation(QVUploadFilePtr file,
                                                                   QVListItemPtr listItem,
                                                                   QString uploadID)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
    , m_uploadID(std::move(uploadID))
{ }

// Takes the upload id from the constructor and not from the file record. Any dictionary reply
// counts as success here, with no special case for status 202.
void QVCompleteDirecetUploadOperation::run()
{
    CompleteUploadParams params;
    params.uploadId = m_uploadID;
    params.uploadKey = QString();
    params.workspace = DataHelper::workspaceId();
    auto self = std::static_pointer_cast<QVCompleteDirecetUploadOperation>(shared_from_this());
    APIClient::completeUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        const Answer answer = readAnswer(value);
        if (!answer.isDictionary) {
            self->failWithMessage(
                QStringLiteral("Complete direct upload failed (server code %1) %2")
                    .arg(status)
                    .arg(redactedForLog(answer.raw)));
            return;
        }
        UploadResult result = withDataKeys(answer.dictionary);
        result.insert(kFile, QVariant::fromValue(self->m_file));
        // Inserted after the reply's own keys, so the result names the upload this operation was
        // made for even if the reply has an "upload_id" too.
        result.insert(QStringLiteral("upload_id"), self->m_uploadID);
        result.insert(kDidFail, false);
        self->deliver([self, result] {
            if (auto d = self->delegate.lock())
                d->completeDirectUploadOperationResponse(*self, result);
        });
    });
}

// The failure carries the upload id as well as the file, so the receiver has both at hand for
// asking again to complete the same upload.
void QVCompleteDirecetUploadOperation::failWithMessage(const QString &message)
{
    logUploading(message);
    const UploadResult result{{kFile, QVariant::fromValue(m_file)},
                              {kDidFail, true},
                              {QStringLiteral("upload_id"), m_uploadID}};
    auto self = std::static_pointer_cast<QVCompleteDirecetUploadOperation>(shared_from_this());
    deliver([self, result] {
        if (auto d = self->delegate.lock())
            d->completeDirectUploadOperationResponse(*self, result);
    });
}
