/*
 * Carries a streaming upload through its network steps: opening it on the service, sending each
 * segment with a PUT and reporting it, and completing the file. The opening step must come first,
 * because it yields the code that the later requests send as the bucket file code, and it fills
 * the file's address cache. A segment takes its address from that cache or asks for a new window,
 * and its status records how far it got, so that a later attempt can skip the bytes and repeat
 * only the report. Results go to the delegate through deliver(), while cancelled operations finish
 * without one.
 */
#include "upload/newer/streamingoperations.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "platform/http/httpsession.h"
#include "upload/newer/newuploadoperations.h"
#include "web/apiclient.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

// Keys of the result records. Their text is shared with the delegates that read the records, so a
// change here has to be made on the reading side too.
const QString kDidFail = QStringLiteral("didfail");
const QString kFile = QStringLiteral("file");
const QString kFilePart = QStringLiteral("filepart");
const QString kError = QStringLiteral("error");

void logUploading(const QString &message)
{
    Logger::log(message, LogType::Uploading);
}

// Keeps only chunks with a non-empty address, keyed by chunk number, so callers need to test just
// for a missing key. A missing list gives an empty map, and when a number occurs twice the last
// address wins.
std::map<qint64, QString> urlsOf(const std::optional<QList<ChunkURL>> &chunks)
{
    std::map<qint64, QString> out;
    if (!chunks)
        return out;
    for (const ChunkURL &c : *chunks)
        if (c.videoUrl && !c.videoUrl->isEmpty())
            out[c.chunkNumber] = *c.videoUrl;
    return out;
}

// Decides whether a failed report costs a new PUT. Status 0 means no HTTP answer arrived. A
// service error can also sit behind another status: 200 with API code 500 gives true, while 400
// with API code 400 gives false. A failed streaming request without a status code counts as 0,
// hence true.
bool isServerOrNetworkFailure(const std::optional<WebError> &error, int status)
{
    if (status == 500 || status == 0)
        return true;
    if (!error)
        return false;
    if (const APIError *api = error->apiError()) {
        const int code = api->kind() == APIError::Case::streamingRequestFailed
            ? api->failure().statusCode.value_or(0)
            : api->code();
        return code == 500 || code == 0;
    }
    return error->httpError() != nullptr;
}

} // namespace

// ---- Streaming info --------------------------------------------------------------------------

StreamingInfoOperation::StreamingInfoOperation(UploadFilePtr file, ListItemPtr listItem)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
{ }

// Opens the upload and takes over the code and the first addresses from the answer. The captured
// shared pointer keeps the operation alive until the callback has run, so the operation must
// itself be held by a shared_ptr.
void StreamingInfoOperation::run()
{
    StreamingUploadRequest params;
    // The service names the recording by its playlist: the name's extension becomes ".m3u8".
    const QString suffix = QFileInfo(m_file->name).suffix();
    // The extra 1 removes the dot: "talk.final.mov" has the suffix "mov", loses 4 characters and
    // becomes "talk.final.m3u8". A name without a suffix is kept whole, so "talk" becomes
    // "talk.m3u8".
    params.fileInfo.fileName
        = (suffix.isEmpty() ? m_file->name : m_file->name.chopped(suffix.size() + 1))
        + QStringLiteral(".m3u8");
    params.fileInfo.fileType = fileType;
    const QString bucket = m_file->bucketID.value_or(QString());
    // The two named top levels are sent as "0"; a file without a bucket sends an empty string, not
    // "0".
    params.bucketId = (bucket == QLatin1String("root") || bucket == QLatin1String("team"))
        ? QStringLiteral("0")
        : bucket;
    params.workSpaceId = DataHelper::workspaceId().value_or(QString());
    params.count = urlWindow;
    auto self = std::static_pointer_cast<StreamingInfoOperation>(shared_from_this());
    APIClient::createStreamingUpload(
        params,
        [self](std::optional<StreamingUploadResponse> value, std::optional<WebError> error,
               std::optional<Headers>, int status) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            const UploadFilePtr file = self->m_file;
            UploadResult result{{kFile, QVariant::fromValue(file)}};
            // An answer without an error still fails here if it carries no code, since no segment
            // could be sent or reported without one.
            const bool ok = !error && value && value->data && value->data->item
                && value->data->item->code && !value->data->item->code->isEmpty();
            QString uploadID;
            if (ok) {
                uploadID = *value->data->item->code;
                // Stored before the report is delivered, so segments started in response to it can
                // find their addresses already cached.
                file->manager.store(urlsOf(value->data->chunks));
                result.insert(kDidFail, false);
                result.insert(QStringLiteral("item"), QVariant::fromValue(*value->data->item));
            } else {
                const QString text
                    = error ? error->description() : QStringLiteral("Invalid response format");
                logUploading(QStringLiteral("Streaming info operation failed: ") + text);
                result.insert(kDidFail, true);
                result.insert(kError, text);
                // Present only in failure records; a refused token is the one case that sets it to
                // true.
                result.insert(QStringLiteral("stopImmediately"), status == 401 || status == 403);
            }
            // The file is the manager's: its fields change on the manager's queue only.
            self->deliver([self, result, uploadID] {
                // Set before the delegate is called, so the delegate can already read it from the
                // file. After a failure the text is empty and the file keeps the value it had.
                if (!uploadID.isEmpty())
                    self->m_file->uploadID = uploadID;
                if (auto d = self->delegate.lock())
                    d->streamingInfoOperationDidReceiveResponse(*self, result);
            });
        });
}

// ---- One segment -----------------------------------------------------------------------------

StreamingSignAndUploadPartOperation::StreamingSignAndUploadPartOperation(UploadFilePartPtr filePart,
                                                                         QString uploadID)
    : m_part(std::move(filePart))
    , m_uploadID(std::move(uploadID))
{ }

// Posts a progress notice. The state is tested when the posted call runs, not when it is queued,
// so a notice that was overtaken by the end of the operation is dropped.
void StreamingSignAndUploadPartOperation::tellStatus()
{
    auto self = std::static_pointer_cast<StreamingSignAndUploadPartOperation>(shared_from_this());
    post([self] {
        if (self->isCancelled() || self->isFinished())
            return;
        if (auto d = self->delegate.lock())
            d->streamingPartOperationStatusChanged(
                {{kFilePart, QVariant::fromValue(self->m_part)}});
    });
}

// Picks the entry point from what is already done: report only, PUT to a cached address, or fetch
// addresses first. This code reads retryCount but never raises it; counting attempts is left to
// others.
void StreamingSignAndUploadPartOperation::run()
{
    const int n = m_part->partNumber;
    const UploadFileStatus status = m_part->uploadStatus();
    if (status == UploadFileStatus::awaitingCompletion) {
        // Already sent: only the report is missing.
        reportSegment();
        return;
    }
    // The part holds its file weakly, so the file may have been released while the operation
    // waited in its queue.
    const auto file = m_part->file.lock();
    if (!file) {
        fail(QStringLiteral("Streaming part %1: its file is gone").arg(n), true);
        return;
    }
    const auto urls = file->manager.chunkURLs();
    const auto it = urls.find(n);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // A cached address is used only on the first attempt, because after a failure the address
    // itself may be the cause. Age is measured in seconds, and one exactly at the limit still
    // counts as fresh.
    const bool fresh = it != urls.end() && !it->second.url.isEmpty() && m_part->retryCount <= 0
        && now - it->second.lastUpdateTime <= addressLifetime;
    if (fresh) {
        m_part->setUploadURL(it->second.url);
        uploadSegment();
        return;
    }
    // Ask for a window of addresses starting at this segment.
    GetNextChunkURLsRequest params;
    params.bucketFileCode = m_uploadID;
    params.chunkType = QStringLiteral("video");
    params.offset = n;
    params.count = StreamingInfoOperation::urlWindow;
    auto self = std::static_pointer_cast<StreamingSignAndUploadPartOperation>(shared_from_this());
    APIClient::getNextChunkUrlsStreamingUpload(
        params,
        [self, n](std::optional<GetNextChunkURLsResponse> value, std::optional<WebError> error,
                  std::optional<Headers>, int) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            if (error || !value || !value->data) {
                self->fail(QStringLiteral("Next chunk URLs failed for part %1: %2")
                               .arg(n)
                               .arg(error ? error->description() : QStringLiteral("no answer")),
                           true);
                return;
            }
            const auto batch = urlsOf(value->data->chunks);
            logUploading(QStringLiteral("Next chunk URLs received: %1").arg(batch.size()));
            // The whole window is cached, so following segments can go straight to their PUT.
            if (auto f = self->m_part->file.lock())
                f->manager.store(batch);
            const auto found = batch.find(n);
            // If the answer lacks this segment, the old address is overwritten with an empty one,
            // and uploadSegment() then fails the part instead of sending to a stale address.
            self->m_part->setUploadURL(found == batch.end() ? QString() : found->second);
            self->uploadSegment();
        });
}

// Needs the part's upload address to be set by run() or its callback. Checks the address and the
// source, then PUTs the whole segment from memory.
void StreamingSignAndUploadPartOperation::uploadSegment()
{
    if (isCancelled()) {
        finishSilently();
        return;
    }
    const int n = m_part->partNumber;
    m_part->setUploadStatus(UploadFileStatus::uploading);
    tellStatus();
    const QUrl url(m_part->uploadURL(), QUrl::StrictMode);
    // A relative address can pass isValid(), so scheme and host are tested as well. The parsed
    // copy serves only this check; the request gets the original string, which leaves a signed
    // address unaltered.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        fail(QStringLiteral("Streaming part %1 has no usable upload address").arg(n), true);
        return;
    }
    // The inner block closes the source file before the PUT starts.
    QByteArray body;
    {
        QFile source(m_part->filePath);
        if (!source.exists()) {
            fail(QStringLiteral("File doesn't exist"), true);
            return;
        }
        if (!source.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("Error reading segment %1: %2").arg(n).arg(source.errorString()),
                 true);
            return;
        }
        body = source.readAll();
    }
    // Catches a read that broke off as well as a source that changed size since the part was made:
    // with a size of 1000 and 900 bytes read, nothing is sent. A longer file fails too.
    if (body.size() != m_part->size) {
        fail(QStringLiteral("Segment %1 read %2 of %3 bytes")
                 .arg(n)
                 .arg(body.size())
                 .arg(m_part->size),
             true);
        return;
    }
    logUploading(QStringLiteral("uploading part: %1, upload started").arg(n));
    qv::http::HttpRequest request;
    request.url = m_part->uploadURL();
    request.method = "PUT";
    request.body = std::move(body);
    request.timeoutMs = SignAndUploadPartOperation::stallLimitMs();
    auto self = std::static_pointer_cast<StreamingSignAndUploadPartOperation>(shared_from_this());
    const UploadFilePartPtr part = m_part;
    auto task = qv::http::HttpSession::shared().start(
        std::move(request),
        {{nullptr,
          [self, n](const qv::http::HttpReply &reply) {
              if (self->isCancelled()) {
                  self->finishSilently();
                  return;
              }
              // Without a response the status is taken as 0, which fails the 2xx test below.
              const int status = reply.response ? reply.statusCode() : 0;
              if (reply.response && status >= 200 && status <= 299) {
                  self->m_part->setUploadedBytes(self->m_part->size);
                  // Set before the report goes out: if only the report fails, the next run() finds
                  // this status and does not send the bytes again.
                  self->m_part->setUploadStatus(UploadFileStatus::awaitingCompletion);
                  self->reportSegment();
                  return;
              }
              // The timeout is tested first, so a stalled PUT is logged as such even if a response
              // exists. The text only feeds the log; all these cases send the segment again.
              const QString what = reply.error && reply.error->timedOut
                  ? QStringLiteral("stall timeout")
                  : reply.response ? QStringLiteral("status %1").arg(status)
                  : reply.error    ? reply.error->localizedDescription()
                                   : QStringLiteral("no response");
              self->fail(QStringLiteral("Streaming part %1 upload failed: %2").arg(n).arg(what),
                         true);
          }}},
        [self, part](qint64 done, qint64) {
            if (self->isCancelled())
                return;
            // Capped so that progress cannot exceed the segment: 1040 bytes done of 1000 are
            // stored as 1000.
            part->setUploadedBytes(std::min(done, part->size));
            self->tellStatus();
        });
    // Hands over the means to abort the running PUT; the task exists only once start() has
    // returned.
    setNetworkCancel([task] { task->cancel(); });
}

// Reached after a successful PUT and directly from run() for a segment sent earlier. It therefore
// cannot rely on the file still existing and falls back to a general type.
void StreamingSignAndUploadPartOperation::reportSegment()
{
    const int n = m_part->partNumber;
    ReportSingleSegmentRequest params;
    // The last segment's report also carries the end mark.
    params.end = m_part->isLast;
    params.bucketFileCode = m_uploadID;
    const auto file = m_part->file.lock();
    params.actualFileType = file ? file->streamingFileType : QStringLiteral("audio/video");
    params.video.append({qint64(n), m_part->size, m_part->duration});
    auto self = std::static_pointer_cast<StreamingSignAndUploadPartOperation>(shared_from_this());
    APIClient::reportBatch(
        params, false,
        [self, n](std::optional<EmptyResponse>, std::optional<WebError> error,
                  std::optional<Headers>, int status) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            // Only the error decides; a reply without a body still counts as success.
            if (error) {
                // A server or network failure sends the segment again; any
                // other only repeats the report.
                self->fail(QStringLiteral("Failed to report segment, part: "
                                          "%1, error: %2")
                               .arg(n)
                               .arg(error->description()),
                           isServerOrNetworkFailure(error, status));
                return;
            }
            logUploading(QStringLiteral("Segment %1 uploaded and reported successfully").arg(n));
            const UploadResult result{{kFilePart, QVariant::fromValue(self->m_part)},
                                      {kDidFail, false}};
            // Marked done on the manager's queue, with the report: a part seen done before its
            // report is handled would let an earlier report complete the file, and this one
            // complete it a second time.
            self->deliver([self, result] {
                self->m_part->setUploadStatus(UploadFileStatus::completed);
                if (auto d = self->delegate.lock())
                    d->streamingPartOperationDidFinish(result);
            });
        });
}

// Common end for failed segments. The chosen status steers the next run(): waiting leads through
// the PUT again, awaitingCompletion goes straight to reportSegment(). A cancelled operation keeps
// the part's status and reports nothing.
void StreamingSignAndUploadPartOperation::fail(const QString &message, bool uploadAgain)
{
    logUploading(message);
    if (isCancelled()) {
        finishSilently();
        return;
    }
    // Never left "uploading": the retry sends it again, or repeats only its report.
    m_part->setUploadStatus(uploadAgain ? UploadFileStatus::waiting
                                        : UploadFileStatus::awaitingCompletion);
    auto self = std::static_pointer_cast<StreamingSignAndUploadPartOperation>(shared_from_this());
    const UploadResult result{{kFilePart, QVariant::fromValue(m_part)}, {kDidFail, true}};
    deliver([self, result] {
        if (auto d = self->delegate.lock())
            d->streamingPartOperationDidFinish(result);
    });
}

// ---- Complete --------------------------------------------------------------------------------

CompleteStreamFileOperation::CompleteStreamFileOperation(UploadFilePtr file, ListItemPtr listItem)
    : m_file(std::move(file))
    , m_listItem(std::move(listItem))
{ }

// Requires the uploadID that the opening step stored in the file. The MIME type and codec are
// fixed, whatever streamingFileType holds.
void CompleteStreamFileOperation::run()
{
    CompleteStreamingUploadRequest params;
    params.bucketFileCode = m_file->uploadID;
    params.fileInfo.actualFileType = m_file->streamingFileType;
    params.fileInfo.mimeType = QStringLiteral("video/mp4");
    params.fileInfo.codec = QStringLiteral("h264");
    params.workSpaceId = DataHelper::workspaceId().value_or(QString());
    auto self = std::static_pointer_cast<CompleteStreamFileOperation>(shared_from_this());
    APIClient::completeStreamingUpload(
        params,
        [self](std::optional<EmptyResponse>, std::optional<WebError> error, std::optional<Headers>,
               int status) {
            if (self->isCancelled()) {
                self->finishSilently();
                return;
            }
            const UploadFilePtr file = self->m_file;
            UploadResult result{{kFile, QVariant::fromValue(file)}};
            if (!error) {
                logUploading(QStringLiteral("Streaming upload completed successfully for file: ")
                             + file->name);
                file->setStatus(UploadFileStatus::completed);
                result.insert(kDidFail, false);
            } else {
                logUploading(QStringLiteral("Complete streaming file operation failed for: ")
                             + file->name + QStringLiteral(", error: ") + error->description());
                result.insert(kDidFail, true);
                result.insert(kError, error->description());
                // True for status 500, or when no answer came and the error is a transport one. A
                // 503 gives false, as does status 0 with another kind of error. Unlike the segment
                // report, an API code inside the error is not considered.
                result.insert(QStringLiteral("reschedfile"),
                              status == 500 || (status == 0 && error->httpError() != nullptr));
                result.insert(QStringLiteral("foldercode"), file->bucketID.value_or(QString()));
            }
            self->deliver([self, result] {
                if (auto d = self->delegate.lock())
                    d->completeStreamFileOperationDidReceiveResponse(*self, result);
            });
        });
}
