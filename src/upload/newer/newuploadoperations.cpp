/*
 * Runs the network steps of an upload as separate operations: making a folder, opening a multipart
 * upload, signing and sending one part, completing a multipart or direct upload, and cancelling a
 * streamed one. Each starts an asynchronous call and ends silently if it was cancelled before the
 * answer came. Otherwise the outcome goes into a result map with "didfail", which deliver passes
 * to a weakly held delegate; the cancel step only logs. The id and key from the multipart info
 * step are what the later steps need. No operation here starts its call a second time after a
 * failure.
 */
#include "upload/newer/newuploadoperations.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/http/httpsession.h"
#include "upload/qvuploadoperations.h"
#include "upload/uploadlogredaction.h"
#include "web/apiclient.h"
#include "web/legacy/qvwebapitask.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QUrl>

#include <atomic>

namespace {

// Keys and texts shared by the result maps. "error" accompanies a true "didfail" except for a
// failed part, whose reason is only logged.
const QString kDidFail = QStringLiteral("didfail");
const QString kFile = QStringLiteral("file");
const QString kFilePart = QStringLiteral("filepart");
const QString kError = QStringLiteral("error");
const QString kInvalidResponse = QStringLiteral("Invalid response format");

void logUploading(const QString &message)
{
    Logger::log(message, LogType::Uploading);
}

// Both the timeout of a part's PUT and the seconds named in its stall message come from this
// value. It is atomic because the setter and the reply callbacks may run on different threads.
std::atomic<int> g_stallLimitMs{SignAndUploadPartOperation::stallLimitSeconds * 1000};

// The outcome of a JSON call as the newer operations judge it: only status 200 is an answer;
// any other status is the client's unexpected-status failure; no status at all is a network
// failure.
struct Outcome
{
    bool ok = false;
    int status = 0;
    // Also filled when a JSON body came with a status other than 200, so "ok" has to be tested
    // before the body is used.
    QVariant body; // the decoded body (a map for an object)
    QString errorText;
    bool isNetworkFailure = false;
};

// Brings the two forms of an answer, decoded JSON or a WebError, into one Outcome. Success needs
// exactly 200: a JSON body with 201 is a failure with the unexpected-status text, and it is not
// marked as a network failure.
Outcome judge(const JSONValue &value, int status)
{
    Outcome out;
    out.status = status;
    if (const auto *json = std::get_if<QJsonValue>(&value)) {
        out.body = json->toVariant();
        if (status == 200) {
            out.ok = true;
            return out;
        }
        out.errorText = APIError::unexpected(status).description();
        return out;
    }
    const WebError &error = std::get<WebError>(value);
    out.errorText = error.description();
    out.isNetworkFailure = status == 0 || error.httpError() != nullptr
        || error.isAPIError(APIError::Case::networkError)
        || error.isAPIError(APIError::Case::requestFailed);
    // A message from the backend says more than the bare status, so it is kept. Other errors that
    // came with a status such as 502 get the unexpected-status text; with status 0 or 200 the
    // error's own description stays.
    if (status != 0 && status != 200 && !error.isAPIError(APIError::Case::backendMessage))
        out.errorText = APIError::unexpected(status).description();
    return out;
}

// QVariant::toMap gives an empty map for any other type, so this test is what tells a missing or
// malformed object from an empty one.
bool isMap(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

} // namespace

// A narrowed number without a case of its own becomes "other", so the request has a type for any
// input.
UploadType uploadTypeForNumber(qint64 uploadType)
{
    switch (narrowedUploadType(uploadType)) {
    case 4:
        return UploadType::screenshot;
    case 5:
        return UploadType::screenRecording;
    case 6:
        return UploadType::clipboard;
    case 7:
        return UploadType::voiceClip;
    case 8:
        return UploadType::webcam;
    case 9:
        return UploadType::appHotkeyItem;
    case 56:
        return UploadType::screenStreamRecording;
    default:
        return UploadType::other;
    }
}

// ---- Create folder ---------------------------------------------------------------------------

CreateFolderOperation::CreateFolderOperation(UploadItemPtr uploadItem,
                                             std::optional<QString> uploadRole)
    : m_uploadItem(std::move(uploadItem))
    , m_uploadRole(std::move(uploadRole))
{ }

// The parent folder must have been created before this runs: a subfolder is sent with its parent's
// item id, which is the code the parent's own operation stored on the node. For A/B, A goes out
// without a parent id and receives, say, "abc"; B is then sent with "abc".
void CreateFolderOperation::run()
{
    const UploadItemPtr node = m_uploadItem;
    const QString name = QFileInfo(node->path).fileName();
    const QString exts = UploadItem::getFileExtsIn(node);
    int files = 0;
    int folders = 0;
    // Only direct children are counted. Files inside a subfolder belong to the counts sent with
    // that subfolder.
    for (const auto &child : node->children)
        (child->isDir ? folders : files)++;
    // The parent is a weak reference, so a parent that no longer exists also makes this a top
    // folder. The owner of the tree has to keep it alive until its folders are made.
    const auto parent = node->parent.lock();
    // A folder under the virtual root of several paths is a top folder too.
    const bool isTop = !parent || parent->isVirtualRoot();
    const std::optional<QString> parentID
        = isTop ? std::nullopt : std::optional<QString>(parent->itemID());
    // The role goes with top folders only; a nested folder is sent without one.
    const std::optional<QString> role = isTop ? m_uploadRole : std::nullopt;

    // The callback holds this pointer, so the operation outlives the asynchronous call even if its
    // owner lets go of it. shared_from_this needs the operation to be owned by a shared_ptr
    // already. The other operations do the same.
    auto self = std::static_pointer_cast<CreateFolderOperation>(shared_from_this());
    QVWebAPITaskWrapper::createNewFolderAsync(
        name, exts, parentID, role, files, folders,
        [self, node](const QVWebAPITaskWrapper::FolderResult &outcome) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            UploadResult result{{QStringLiteral("uploaditem"), QVariant::fromValue(node)}};
            if (const auto *response = std::get_if<QVWebAPITaskResponsePtr>(&outcome)) {
                logUploading(QStringLiteral("Folder created successfully: ") + node->path);
                const QVariantMap json = (*response && (*response)->jsonDictionary)
                    ? *(*response)->jsonDictionary
                    : QVariantMap();
                // The new folder comes under "data" (some answers: "item").
                QVariant data = json.value(QStringLiteral("data"));
                if (!isMap(data))
                    data = json.value(QStringLiteral("item"));
                const QVariantMap folder = data.toMap();
                const QVariant code = folder.value(QStringLiteral("code"));
                // The folder counts as made only when name and code are both texts. An answer
                // whose code is a number is treated as invalid, although the call itself
                // succeeded.
                if (isMap(data)
                    && folder.value(QStringLiteral("name")).typeId() == QMetaType::QString
                    && code.typeId() == QMetaType::QString) {
                    // Stored before the result is delivered, so the delegate can start the
                    // subfolders, which need this id, as soon as it is told.
                    node->setItemID(code.toString());
                    result.insert(QStringLiteral("itemdata"), folder);
                    result.insert(kDidFail, false);
                    result.insert(QStringLiteral("authorized"), true);
                } else {
                    logUploading(
                        QStringLiteral("Create folder operation received invalid response for: ")
                        + node->path);
                    result.insert(kDidFail, true);
                    result.insert(kError, kInvalidResponse);
                    // A malformed answer is a failure but not a refusal, so it must not look like
                    // missing rights.
                    result.insert(QStringLiteral("authorized"), true);
                }
            } else {
                const WebError &error = std::get<WebError>(outcome);
                logUploading(QStringLiteral("Create folder operation failed: ") + node->path
                             + QStringLiteral(", error: ") + error.description());
                const APIError *api = error.apiError();
                // Only 401 and 403 report "authorized" as false. Another failure, for example a
                // 500 or a lost connection, leaves it true so that the delegate can tell a refused
                // user from a failed call.
                const bool refused = api && (api->code() == 401 || api->code() == 403);
                result.insert(kDidFail, true);
                result.insert(kError, error.description());
                result.insert(QStringLiteral("authorized"), !refused);
            }
            // The delegate is locked only when the block runs. If it is gone by then, the result
            // is dropped.
            self->deliver([self, result] {
                if (auto d = self->delegate.lock())
                    d->createFolderOperationDidComplete(*self, result);
            });
        });
}

// ---- Multipart info --------------------------------------------------------------------------

MultipartInfoOperation::MultipartInfoOperation(UploadFilePtr file, ListItemPtr listItem)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
{ }

// Asks the service to open a multipart upload for one file. The answer brings the upload id and
// key that signing the parts and completing the file need, so this has to succeed before either
// starts.
void MultipartInfoOperation::run()
{
    CreateUploadParams params;
    params.name = m_file->name;
    params.type = m_file->type;
    // A negative size would wrap around in the unsigned field: -1 would be sent as
    // 18446744073709551615. It is sent as 0 instead.
    params.size = quint64(std::max<qint64>(m_file->size(), 0));
    params.method = QStringLiteral("multipart");
    const qint64 type = m_listItem ? m_listItem->uploadType() : 0;
    params.uploadType = uploadTypeForNumber(type);
    if (m_listItem)
        params.role = m_listItem->uploadRole();
    const QString bucket = m_file->bucketID.value_or(QString());
    if (!bucket.isEmpty() && bucket != QLatin1String("root") && bucket != QLatin1String("team"))
        params.parent = bucket;
    params.workspace = DataHelper::workspaceId();
    if (m_file->duplicateFileAction == QStringLiteral("Replace"))
        params.replaceCode = m_file->duplicateFileCode;
    // The code of the duplicate to be replaced comes first; createdCode is used only when that one
    // is absent or empty.
    if ((!params.replaceCode || params.replaceCode->isEmpty()) && !m_file->createdCode.isEmpty())
        params.replaceCode = m_file->createdCode;
    params.uploadSource = uploadSourceFor(type);

    auto self = std::static_pointer_cast<MultipartInfoOperation>(shared_from_this());
    APIClient::createUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        const Outcome outcome = judge(value, status);
        const UploadFilePtr file = self->m_file;
        UploadResult result{{kFile, QVariant::fromValue(file)}};
        // What the answer says of the file; written to it on the manager's queue, which owns it.
        struct FileFields
        {
            QString uploadID, uploadKey;
            std::optional<QString> bucketID, fileID;
        };
        // Stays empty on a failed or malformed answer, and the file's id and key are then left
        // untouched. An unset bucketID or fileID inside it likewise leaves that field of the file
        // as it was.
        std::optional<FileFields> fields;
        if (!outcome.ok) {
            logUploading(QStringLiteral("Multipart info operation failed: ") + outcome.errorText);
            result.insert(kDidFail, true);
            result.insert(kError, outcome.errorText);
            // Tells the delegate that the service refused access. The key is present only when the
            // call itself failed, not for a malformed answer or a success.
            result.insert(QStringLiteral("stopImmediately"), status == 401 || status == 403);
        } else {
            const QVariantMap answer = outcome.body.toMap();
            const QVariant data = answer.value(QStringLiteral("data"));
            const QVariant info = data.toMap().value(QStringLiteral("upload_info"));
            const QVariant id = info.toMap().value(QStringLiteral("upload_id"));
            const QVariant key = info.toMap().value(QStringLiteral("upload_key"));
            // toMap turns a wrong level into an empty map, so the chain above cannot fail by
            // itself. This check then rejects an answer in which a level is no object or the id or
            // key is no text.
            if (!isMap(outcome.body) || !isMap(data) || !isMap(info)
                || id.typeId() != QMetaType::QString || key.typeId() != QMetaType::QString) {
                result.insert(kDidFail, true);
                result.insert(kError, kInvalidResponse);
            } else {
                fields = FileFields{id.toString(), key.toString(), {}, {}};
                const QVariant item = data.toMap().value(QStringLiteral("item"));
                if (isMap(item)) {
                    const QVariantMap itemMap = item.toMap();
                    const QVariant parent = itemMap.value(QStringLiteral("parent"));
                    if (parent.typeId() == QMetaType::QString) {
                        QString folder = parent.toString();
                        // The parent "0" becomes a name the rest of the upload uses: "team" when
                        // the item's role is "team_uploads", otherwise "root". Any other parent is
                        // kept as the folder's code.
                        if (folder == QLatin1String("0"))
                            folder = self->m_listItem
                                    && self->m_listItem->uploadRole()
                                        == QStringLiteral("team_uploads")
                                ? QStringLiteral("team")
                                : QStringLiteral("root");
                        fields->bucketID = folder;
                    }
                    const QVariant code = itemMap.value(QStringLiteral("code"));
                    if (code.typeId() == QMetaType::QString)
                        fields->fileID = code.toString();
                }
                // A missing "item" is reported as an empty map, so the key is there in each
                // successful result. An "item" that is present is passed on unchanged, whatever
                // its type.
                result.insert(
                    QStringLiteral("item"),
                    data.toMap().contains(QStringLiteral("item")) ? item : QVariant(QVariantMap()));
                result.insert(kDidFail, false);
            }
        }
        self->deliver([self, result, fields] {
            // The fields are written before the delegate is called in the same block, so it finds
            // the id and key in place when it goes on to the parts.
            if (fields) {
                self->m_file->uploadID = fields->uploadID;
                self->m_file->uploadKey = fields->uploadKey;
                if (fields->bucketID)
                    self->m_file->bucketID = *fields->bucketID;
                if (fields->fileID)
                    self->m_file->fileID = *fields->fileID;
            }
            if (auto d = self->delegate.lock())
                d->multipartInfoOperationDidReceiveResponse(*self, result);
        });
    });
}

// ---- Sign and upload one part ----------------------------------------------------------------

SignAndUploadPartOperation::SignAndUploadPartOperation(UploadFilePartPtr filePart, QString uploadID,
                                                       QString uploadKey)
    : m_part(std::move(filePart))
    , m_uploadID(std::move(uploadID))
    , m_uploadKey(std::move(uploadKey))
{ }

void SignAndUploadPartOperation::setStallLimitForTesting(int milliseconds)
{
    // Zero or a negative number restores the built-in limit. The value is read when a PUT is
    // built, so a request already running keeps its timeout.
    g_stallLimitMs = milliseconds > 0 ? milliseconds : stallLimitSeconds * 1000;
}

int SignAndUploadPartOperation::stallLimitMs()
{
    return g_stallLimitMs.load();
}

// Works in two stages: the service first signs an upload address for this part, and the callback
// then sends the bytes there through startUpload. A part that is sent again by a new operation
// gets a newly signed address.
void SignAndUploadPartOperation::run()
{
    logUploading(QStringLiteral("Multipart Sign request"));
    SignUploadPartParams params;
    params.upload_id = m_uploadID;
    params.upload_key = m_uploadKey;
    params.part_number = m_part->partNumber + 1; // the service counts parts from 1
    params.part_size = quint64(std::max<qint64>(m_part->size, 0));
    auto self = std::static_pointer_cast<SignAndUploadPartOperation>(shared_from_this());
    APIClient::signUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        // Takes the decoded answer or the error's description. The description is a text, toMap on
        // it gives an empty map, and so an error ends in the missing-url branch below without a
        // test of its own.
        QVariant body;
        if (const auto *json = std::get_if<QJsonValue>(&value))
            body = json->toVariant();
        else
            body = std::get<WebError>(value).description();
        const QVariantMap data = body.toMap().value(QStringLiteral("data")).toMap();
        const QVariant url = data.value(QStringLiteral("url"));
        if (url.typeId() != QMetaType::QString || url.toString().isEmpty()) {
            // The answer can hold signed addresses and headers: the log gets it redacted.
            self->failPart(QStringLiteral("Multipart Sign failed (server code %1) %2")
                               .arg(status)
                               .arg(redactedForLog(body)));
            return;
        }
        // A missing or non-text header is stored as a null string and does not fail the part; only
        // the url is required.
        auto textOf = [&data](const char *key) {
            const QVariant v = data.value(QLatin1String(key));
            return v.typeId() == QMetaType::QString ? v.toString() : QString();
        };
        self->m_part->setAuthenticationHeader(textOf("auth_header"));
        self->m_part->setDateHeader(textOf("date_header"));
        self->m_part->setUploadURL(url.toString());
        // The part refers to its file weakly, so the name may be unavailable; the log line is then
        // written without it.
        const auto file = self->m_part->file.lock();
        logUploading(QStringLiteral("Success signed Part: %1 file: %2")
                         .arg(self->m_part->partNumber)
                         .arg(file ? file->name : QString()));
        self->startUpload();
    });
}

// The checks are made when the posted block runs, not when it is queued. Progress still waiting
// when the part finishes or is cancelled is dropped, so the delegate does not hear of progress
// after the end.
void SignAndUploadPartOperation::tellStatus()
{
    auto self = std::static_pointer_cast<SignAndUploadPartOperation>(shared_from_this());
    post([self] {
        if (self->isCancelled() || self->isFinished())
            return;
        if (auto d = self->delegate.lock())
            d->partOperationDidUpdateStatus({{kFilePart, QVariant::fromValue(self->m_part)}});
    });
}

void SignAndUploadPartOperation::startUpload()
{
    if (isCancelled()) {
        finishSilently();
        return;
    }
    // Set before the checks below. They fail through failPart, which ends in report and puts the
    // part back to waiting, so an early return must not bypass it.
    m_part->setUploadStatus(UploadFileStatus::uploading);
    tellStatus();

    // Strict mode rejects a malformed address instead of repairing it. Scheme and host are tested
    // as well, because a relative address such as "a/b" is a valid QUrl but names no server.
    const QUrl url(m_part->uploadURL(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        failPart(QStringLiteral("Multipart part has no usable upload address: part %1")
                     .arg(m_part->partNumber));
        return;
    }
    if (!QFileInfo::exists(m_part->filePath)) {
        failPart(QStringLiteral("File doesn't exist"));
        return;
    }
    // The part's bytes, read whole. A short read fails the part: sending fewer bytes would let
    // the storage accept a truncated part.
    QByteArray body;
    {
        QFile source(m_part->filePath);
        if (!source.open(QIODevice::ReadOnly) || !source.seek(m_part->offset)) {
            Logger::log(QStringLiteral("Error reading file chunk: ") + source.errorString(),
                        LogType::Error);
            failPart(QStringLiteral("Multipart part read failed (cannot open) part %1")
                         .arg(m_part->partNumber));
            return;
        }
        body = source.read(m_part->size);
    }
    // With offset 10 and size 4 in a file of 12 bytes, the read gives 2 bytes and the part fails
    // with "2 of 4 bytes". This also catches a file that was shortened after its parts were
    // planned.
    if (body.size() != m_part->size) {
        failPart(QStringLiteral("Multipart part read failed (%1 of %2 bytes) part %3")
                     .arg(body.size())
                     .arg(m_part->size)
                     .arg(m_part->partNumber));
        return;
    }

    qv::http::HttpRequest request;
    // The text is taken as the service gave it, not from the parsed QUrl: the signature may cover
    // the exact spelling of the address.
    request.url = m_part->uploadURL();
    request.method = "PUT";
    request.body = std::move(body);
    // No progress for the stall limit fails the PUT.
    request.timeoutMs = g_stallLimitMs.load();
    // Has to look at the request's body, because the local one was moved away. An empty part, as
    // an empty file has, states its length of 0 explicitly.
    if (request.body.isEmpty())
        request.headers.append({QByteArray("Content-Length"), QByteArray("0")});

    auto self = std::static_pointer_cast<SignAndUploadPartOperation>(shared_from_this());
    const UploadFilePartPtr part = m_part;
    auto task = qv::http::HttpSession::shared().start(
        std::move(request),
        {{nullptr,
          [self](const qv::http::HttpReply &reply) {
              if (self->isCancelled()) {
                  self->finishSilently();
                  return;
              }
              const int status = reply.response ? reply.statusCode() : 0;
              // The storage may answer with any 2xx status, unlike the JSON calls above, where
              // only 200 counts.
              if (reply.response && status >= 200 && status <= 299) {
                  // Progress calls may stop short of the end, so the count is set to the full size
                  // once the storage has accepted the part.
                  self->m_part->setUploadedBytes(self->m_part->size);
                  if (auto file = self->m_part->file.lock())
                      file->setUploadStatus(UploadFileStatus::awaitingCompletion);
                  self->report(false);
                  return;
              }
              QString what;
              // The timeout is tested first, so a stalled PUT is named as such even if the reply
              // also holds a response. A limit of 1500 ms is logged as "1.5s". The text goes only
              // to the log; the delegate learns just that the part failed.
              if (reply.error && reply.error->timedOut)
                  what = QStringLiteral("stall timeout (no progress for %1s)")
                             .arg(g_stallLimitMs.load() / 1000.0);
              else if (reply.response)
                  what = QStringLiteral("status %1").arg(status);
              else if (reply.error)
                  what = reply.error->localizedDescription();
              else
                  what = QStringLiteral("no response");
              logUploading(QStringLiteral("Multipart part upload failed: part %1, %2")
                               .arg(self->m_part->partNumber)
                               .arg(what));
              self->report(true);
          }}},
        [self, part](qint64 done, qint64) {
            if (self->isCancelled())
                return;
            // Capped at the part's size, so the sum over the parts of a file does not exceed the
            // file through this count.
            part->setUploadedBytes(std::min(done, part->size));
            self->tellStatus();
        });
    // Can only be set once the task exists. A cancel that arrived earlier is still noticed,
    // because the callbacks above test isCancelled before they touch the part or report.
    setNetworkCancel([task] { task->cancel(); });
}

// Common end for failures found before the PUT is started. The reason is logged in any case, but a
// cancelled operation then finishes silently: it neither changes the part's status nor tells the
// delegate.
void SignAndUploadPartOperation::failPart(const QString &message)
{
    logUploading(message);
    if (isCancelled()) {
        finishSilently();
        return;
    }
    report(true);
}

// The status is changed before the result is delivered, so a delegate that looks for waiting parts
// to send again finds this one among them.
void SignAndUploadPartOperation::report(bool didFail)
{
    // A failed part is never left "uploading": it waits for the manager's retry.
    if (didFail)
        m_part->setUploadStatus(UploadFileStatus::waiting);
    auto self = std::static_pointer_cast<SignAndUploadPartOperation>(shared_from_this());
    const UploadResult result{{kFilePart, QVariant::fromValue(m_part)}, {kDidFail, didFail}};
    deliver([self, result] {
        if (auto d = self->delegate.lock())
            d->partOperationDidFinish(result);
    });
}

// ---- Complete a multipart file ---------------------------------------------------------------

CompleteFileOperation::CompleteFileOperation(UploadFilePtr file, ListItemPtr listItem)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
{ }

// Needs the id and key that the multipart info step stored on the file, and is meant to run after
// the parts are sent: it asks the service to finish the upload they belong to.
void CompleteFileOperation::run()
{
    CompleteUploadParams params;
    params.uploadId = m_file->uploadID;
    params.uploadKey = m_file->uploadKey;
    params.workspace = DataHelper::workspaceId().value_or(QString());
    auto self = std::static_pointer_cast<CompleteFileOperation>(shared_from_this());
    APIClient::completeUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        Outcome outcome = judge(value, status);
        // A 200 whose body is not an object is turned into a parsing failure, so the success
        // branch can read the body as a map.
        if (outcome.ok && !isMap(outcome.body)) {
            outcome.ok = false;
            outcome.errorText = APIError::parsingFailed().description();
        }
        const UploadFilePtr file = self->m_file;
        UploadResult result{{kFile, QVariant::fromValue(file)}};
        if (outcome.ok) {
            logUploading(QStringLiteral("Multipart upload completed successfully for file: ")
                         + file->name);
            // The file is marked completed before the delegate is told, so the delegate already
            // sees the new status.
            file->setStatus(UploadFileStatus::completed);
            // "item" and "folder_code" at the top level; some answers put them under "data".
            QVariantMap answer = outcome.body.toMap();
            // "data" is looked into only when neither key is at the top level, so one of them
            // there is enough to use the top level alone.
            if (!answer.contains(QStringLiteral("item"))
                && !answer.contains(QStringLiteral("folder_code"))
                && isMap(answer.value(QStringLiteral("data"))))
                answer = answer.value(QStringLiteral("data")).toMap();
            result.insert(kDidFail, false);
            if (answer.contains(QStringLiteral("item")))
                result.insert(QStringLiteral("item"), answer.value(QStringLiteral("item")));
            if (answer.contains(QStringLiteral("folder_code")))
                result.insert(QStringLiteral("foldercode"),
                              answer.value(QStringLiteral("folder_code")));
        } else {
            logUploading(QStringLiteral("Complete file operation failed for: ") + file->name
                         + QStringLiteral(", error: ") + outcome.errorText);
            result.insert(kDidFail, true);
            result.insert(kError, outcome.errorText);
            // Asks for the file to be scheduled again only where another try may help: status 500,
            // or no answer at all. A 401, 404 or 502 gives false.
            result.insert(QStringLiteral("reschedfile"),
                          status == 500 || (status == 0 && outcome.isNetworkFailure));
            // On failure the folder is the one the file was meant for; on success it is the one
            // the service names, and the key is left out if it names none.
            result.insert(QStringLiteral("foldercode"), file->bucketID.value_or(QString()));
        }
        self->deliver([self, result] {
            if (auto d = self->delegate.lock())
                d->completeFileOperationDidReceiveResponse(*self, result);
        });
    });
}

// ---- Complete a direct upload ----------------------------------------------------------------

CompleteDirectUploadOperation::CompleteDirectUploadOperation(UploadFilePtr file,
                                                             ListItemPtr listItem, QString uploadID)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
    , m_uploadID(std::move(uploadID))
{ }

// Takes the upload id from the constructor but the key from the file, so the file's key has to be
// set beforehand.
void CompleteDirectUploadOperation::run()
{
    CompleteUploadParams params;
    params.uploadId = m_uploadID;
    params.uploadKey = m_file->uploadKey;
    params.workspace = DataHelper::workspaceId().value_or(QString());
    auto self = std::static_pointer_cast<CompleteDirectUploadOperation>(shared_from_this());
    APIClient::completeUpload(params, [self](const JSONValue &value, int status) {
        if (self->isCancelled()) {
            self->finishSilently();
            return;
        }
        Outcome outcome = judge(value, status);
        if (outcome.ok && !isMap(outcome.body)) {
            outcome.ok = false;
            outcome.errorText = APIError::parsingFailed().description();
        }
        const UploadFilePtr file = self->m_file;
        // The id is returned in success and failure alike, so the delegate can match the result to
        // its upload.
        UploadResult result{{kFile, QVariant::fromValue(file)},
                            {QStringLiteral("upload_id"), self->m_uploadID}};
        if (outcome.ok) {
            logUploading(QStringLiteral("Direct upload completed successfully for file: ")
                         + file->name);
            file->setStatus(UploadFileStatus::completed);
            result.insert(kDidFail, false);
            const QVariant data = outcome.body.toMap().value(QStringLiteral("data"));
            if (isMap(data)) {
                const QVariantMap entries = data.toMap();
                // The entries of "data" are laid flat into the result, where the delegate reads
                // them next to "file" and "upload_id". Without a "data" object the upload still
                // counts as completed.
                for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
                    result.insert(it.key(), it.value());
            }
        } else {
            logUploading(QStringLiteral("Complete direct upload operation failed for: ")
                         + file->name + QStringLiteral(", error: ") + outcome.errorText);
            // There is no "reschedfile" here as in the multipart completion; the delegate has only
            // the flag and the text to go by.
            result.insert(kDidFail, true);
            result.insert(kError, outcome.errorText);
        }
        self->deliver([self, result] {
            if (auto d = self->delegate.lock())
                d->completeDirectUploadOperationDidReceiveResponse(*self, result);
        });
    });
}

// ---- Cancel a streaming upload ---------------------------------------------------------------

CancelStreamFileOperation::CancelStreamFileOperation(QString bucketFileCode)
    : m_code(std::move(bucketFileCode))
{ }

// Asks the service to drop a streamed upload. Success and failure are treated alike: a line is
// logged and no delegate is told.
void CancelStreamFileOperation::run()
{
    logUploading(QStringLiteral("Cancel started for streaming uploading"));
    auto self = std::static_pointer_cast<CancelStreamFileOperation>(shared_from_this());
    APIClient::cancelStreamingUpload(
        m_code, DataHelper::workspaceId().value_or(QString()),
        [self](std::optional<EmptyResponse>, std::optional<WebError> error, std::optional<Headers>,
               int) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            QString line;
            if (error)
                line = QStringLiteral("Cancel Streaming file operation failed for: ") + self->m_code
                    + QStringLiteral(", error: ") + error->description();
            else
                line = QStringLiteral("Streaming upload cancelled successfully for file: ")
                    + self->m_code;
            // The line is captured by value because the block may run after this callback has
            // returned.
            self->deliver([line] { logUploading(line); });
        });
}
