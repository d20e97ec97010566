/*
 * Runs HTTP requests on one dedicated thread and turns their replies into values.
 * HttpSession::start packs a request into a shared Job and queues it to that thread, where run
 * validates it, creates the network reply and connects its signals. The reply's finished signal
 * leads to finish, which settles the outcome and hands it to the handlers, or to restart, which
 * runs the same Job again without credentials. Other threads touch a running request only through
 * the atomic flags in HttpTask::State and through queued calls. The serialisers at the end work on
 * a finished reply and need no session.
 */
#include "platform/http/httpsession.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httptask_p.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qv::http {

// May be called from any thread. It sets only the atomic flag here and leaves the abort to the
// session thread, which alone may touch the reply. After the request has finished it does nothing.
void HttpTask::cancel()
{
    if (!state || state->finished.load())
        return;
    // The flag is set before the abort is queued, so a run that has not begun yet sees it and
    // finishes without opening a connection.
    state->cancelled = true;
    if (!state->context)
        return;
    // The copy keeps the state alive until the queued call has run, even if the caller drops the
    // task at once.
    auto keep = state;
    QMetaObject::invokeMethod(
        state->context,
        [keep] {
            // The reply is null when run has not created one yet or it has already been deleted.
            // In the first case run checks the flag itself.
            if (keep->reply)
                keep->reply->abort();
        },
        Qt::QueuedConnection);
}

bool HttpTask::isFinished() const
{
    return state && state->finished.load();
}

bool HttpTask::isCancelled() const
{
    return state && state->cancelled.load();
}

// Aliasing an empty owner gives a pointer that tests true, so runOn does use the queue, but that
// never deletes it.
std::shared_ptr<DispatchQueue> queueRef(DispatchQueue &queue)
{
    // The shared queues outlive every request: a non-owning pointer is enough.
    return std::shared_ptr<DispatchQueue>(std::shared_ptr<DispatchQueue>(), &queue);
}

namespace {

// Everything one request needs from start to finish. After start has queued it, it is used on the
// session thread only, and the reply's signal handlers share ownership of it.
struct Job
{
    HttpRequest request;
    std::vector<HttpHandler> handlers;
    ProgressHandler uploadProgress;
    ProgressHandler downloadProgress;
    std::shared_ptr<DispatchQueue> progressQueue;
    std::shared_ptr<HttpTask::State> state;
    // Stays empty when the URL is rejected, since nothing could have been sent.
    std::optional<SentRequest> sent;
    // The staging file of a download; null when the body is collected in `received`.
    std::unique_ptr<QFile> downloadFile;
    QByteArray received;
    // Why the session itself ended the transfer: a redirect it would not follow, an answer
    // longer than the request may hold.
    std::optional<QUrl> refusedRedirect;
    bool bodyTooLong = false;
    // Where the request goes again, without its credentials.
    std::optional<QUrl> restartAt;
};

bool carriesCredentials(const HttpHeaders &headers)
{
    return hasHeader(headers, "Authorization") || hasHeader(headers, "Cookie");
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    const auto defaultPort = [](const QUrl &url) {
        return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isDowngrade(const QUrl &from, const QUrl &to)
{
    return from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
}

// Whether the request may go on to `to`: never from HTTPS down to plain HTTP, and with a
// credential only within the origin it was given for.
bool redirectAllowed(const Job &job, const QUrl &from, const QUrl &to)
{
    if (isDowngrade(from, to))
        return false;
    // Compared with the URL the request was first sent to, not with the latest hop. After a
    // restart the credential headers are gone, so only the downgrade rule above still applies.
    return !carriesCredentials(job.request.headers) || sameOrigin(job.sent->url, to);
}

bool isStatusDerivedError(QNetworkReply::NetworkError code)
{
    // Errors that Qt raises because of the status of a response that did arrive.
    const int c = static_cast<int>(code);
    // These are QNetworkReply error codes, not HTTP statuses. A 404 arrives as
    // ContentNotFoundError (203) and falls in the first range; HostNotFoundError (3) lies outside
    // and remains a transport failure.
    return (c >= 201 && c <= 299) || (c >= 301 && c <= 399) || (c >= 401 && c <= 499);
}

} // namespace

// Owns the worker thread and the objects living on it. run, restart and finish must be called on
// that thread.
struct HttpSession::Private
{
    QThread thread;
    QObject *context = nullptr;
    QNetworkAccessManager *manager = nullptr; // session thread only
    // Raised in start and lowered in finish. A restart changes nothing, because it is still the
    // same request.
    std::atomic<int> active{0};

    // Created on first use because the manager must belong to the thread that uses it, and a
    // QObject's parent has to live on the same thread.
    QNetworkAccessManager *nam()
    {
        if (!manager)
            manager = new QNetworkAccessManager(context);
        return manager;
    }

    void run(const std::shared_ptr<Job> &job);
    void restart(const std::shared_ptr<Job> &job, QNetworkReply *reply);
    void finish(const std::shared_ptr<Job> &job, QNetworkReply *reply,
                std::optional<HttpError> earlyError);
};

HttpSession &HttpSession::shared()
{
    // Never destroyed: requests may still be finishing while the process exits.
    static auto *session = new HttpSession;
    return *session;
}

HttpSession::HttpSession()
    : d(std::make_unique<Private>())
{
    d->thread.setObjectName(QStringLiteral("com.quorvella.http"));
    // Has no parent, as a QObject with one cannot be moved to another thread. Calls queued to it
    // run in the session thread's event loop.
    d->context = new QObject;
    d->context->moveToThread(&d->thread);
    d->thread.start();
}

HttpSession::~HttpSession()
{
    // The thread must have stopped before its QThread object is destroyed; destroying a running
    // one aborts the program.
    d->thread.quit();
    d->thread.wait();
}

int HttpSession::activeCount() const
{
    return d->active.load();
}

// Returns before any network work is done. Even an invalid URL is reported later through the
// handlers, so a caller always holds the task before a result can arrive from this request.
HttpTaskPtr HttpSession::start(HttpRequest request, std::vector<HttpHandler> handlers,
                               ProgressHandler uploadProgress, ProgressHandler downloadProgress,
                               std::shared_ptr<DispatchQueue> progressQueue)
{
    auto task = std::make_shared<HttpTask>();
    task->state = std::make_shared<HttpTask::State>();
    task->state->context = d->context;

    auto job = std::make_shared<Job>();
    job->request = std::move(request);
    job->handlers = std::move(handlers);
    job->uploadProgress = std::move(uploadProgress);
    job->downloadProgress = std::move(downloadProgress);
    job->progressQueue = std::move(progressQueue);
    job->state = task->state;

    // Counted before the job is queued; otherwise a quick finish could lower the count before it
    // was raised.
    ++d->active;
    Private *p = d.get();
    QMetaObject::invokeMethod(
        d->context, [p, job] { p->run(job); }, Qt::QueuedConnection);
    return task;
}

// Prepares and sends the request. Each early failure ends in finish with no reply and an error, so
// the handlers still get their one call. Signals are connected before control returns to the event
// loop.
void HttpSession::Private::run(const std::shared_ptr<Job> &job)
{
    const HttpRequest &req = job->request;
    if (job->state->cancelled) {
        HttpError error;
        error.kind = HttpError::Kind::ExplicitlyCancelled;
        error.url = req.url;
        finish(job, nullptr, error);
        return;
    }

    const QUrl url(req.url, QUrl::StrictMode);
    // QUrl accepts relative text such as "/list" as valid, so scheme and host are checked
    // separately.
    if (req.url.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        HttpError error;
        error.kind = HttpError::Kind::InvalidURL;
        error.url = req.url;
        finish(job, nullptr, error);
        return;
    }

    QNetworkRequest request(url);
    for (const auto &field : req.headers)
        request.setRawHeader(field.first, field.second);
    request.setTransferTimeout(req.timeoutMs);
    // Each redirect is weighed in the reply's redirected signal below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);

    SentRequest sent;
    sent.url = url;
    sent.method = req.method;
    sent.headers = req.headers;

    QNetworkReply *reply = nullptr;
    // An upload file takes precedence over `body`, which is then ignored.
    if (!req.uploadFilePath.isEmpty()) {
        // On the heap because the file is read while the transfer runs, long after this method has
        // returned.
        auto *file = new QFile(req.uploadFilePath);
        if (!file->open(QIODevice::ReadOnly)) {
            HttpError error;
            error.kind = HttpError::Kind::FileIO;
            error.url = req.url;
            error.underlyingDescription = file->errorString();
            error.underlyingDomain = QStringLiteral("QFileDevice");
            error.underlyingCode = static_cast<int>(file->error());
            delete file;
            // Recorded although nothing went out, so the handlers can still see which request
            // failed.
            job->sent = sent;
            finish(job, nullptr, error);
            return;
        }
        request.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
        reply = nam()->sendCustomRequest(request, req.method, file);
        // Ties the file's lifetime to the reply, which reads from it.
        file->setParent(reply);
    } else if (!req.body.isEmpty() || req.method == "POST" || req.method == "PUT"
               || req.method == "PATCH") {
        // POST, PUT and PATCH come here even with an empty body; other methods only when they have
        // one.
        sent.body = req.body;
        reply = nam()->sendCustomRequest(request, req.method, req.body);
    } else {
        reply = nam()->sendCustomRequest(request, req.method);
    }
    // redirectAllowed reads sent->url, so this must be set before a redirect can be signalled.
    job->sent = sent;
    job->state->reply = reply;

    if (!req.downloadFilePath.isEmpty()) {
        // Each download has a staging file of its own beside the target, so two downloads to one
        // path never write into the same file; the last one to finish replaces the target whole.
        auto staging = std::make_unique<QTemporaryFile>(req.downloadFilePath
                                                        + QStringLiteral(".XXXXXX.download"));
        // finish and restart decide what becomes of the file: it is renamed on success and removed
        // otherwise.
        staging->setAutoRemove(false);
        job->downloadFile = std::move(staging);
        if (!job->downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            HttpError error;
            error.kind = HttpError::Kind::FileIO;
            error.url = req.url;
            error.underlyingDescription = job->downloadFile->errorString();
            error.underlyingDomain = QStringLiteral("QFileDevice");
            error.underlyingCode = static_cast<int>(job->downloadFile->error());
            // Dropped before finish, which would otherwise try to close and move a file that was
            // never opened.
            job->downloadFile.reset();
            // No signal is connected yet, so this abort does not lead to finish. The reply has to
            // be released here because finish is given none.
            reply->abort();
            reply->deleteLater();
            finish(job, nullptr, error);
            return;
        }
    }

    QObject::connect(reply, &QNetworkReply::redirected, reply, [job, reply](const QUrl &to) {
        const QUrl target = reply->url().resolved(to);
        if (redirectAllowed(*job, reply->url(), target)) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        // The reason is stored before the abort, because aborting emits finished and its handler
        // chooses between restart and finish by these fields. A step down to plain HTTP is refused
        // even with followWithoutCredentials.
        if (job->request.followWithoutCredentials && !isDowngrade(reply->url(), target))
            job->restartAt = target;
        else
            job->refusedRedirect = target;
        reply->abort();
    });
    if (!job->downloadFile) {
        // An answer that announces more than it may hold ends before its body is read.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [job, reply] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            // Without a Content-Length the value is invalid, and the limit is enforced while
            // reading instead. The last condition avoids a second abort, as this signal can come
            // more than once.
            if (length.isValid() && length.toLongLong() > job->request.maxBodyBytes
                && !job->bodyTooLong) {
                job->bodyTooLong = true;
                reply->abort();
            }
        });
    }
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [job, reply] {
        if (job->bodyTooLong)
            return;
        const QByteArray chunk = reply->readAll();
        if (job->downloadFile) {
            // Downloads go straight to disk and are not measured against maxBodyBytes.
            job->downloadFile->write(chunk);
        } else if (job->received.size() + chunk.size() > job->request.maxBodyBytes) {
            // Checked before appending, so `received` never grows past the limit. With a limit of
            // 100 and 90 bytes held, a chunk of 10 is accepted and one of 11 ends the request.
            job->bodyTooLong = true;
            job->received.clear();
            reply->abort();
        } else {
            job->received.append(chunk);
        }
    });
    if (job->uploadProgress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                         [job](qint64 sent, qint64 total) {
                             if (total <= 0 && sent <= 0)
                                 return;
                             // Copied because the queue may run the call after finish has cleared
                             // the job's own handler.
                             auto fn = job->uploadProgress;
                             runOn(job->progressQueue, [fn, sent, total] { fn(sent, total); });
                         });
    }
    if (job->downloadProgress) {
        QObject::connect(
            reply, &QNetworkReply::downloadProgress, reply, [job](qint64 received, qint64 total) {
                // Qt passes a total of -1 when the length is unknown, and it is handed on as it
                // is.
                auto fn = job->downloadProgress;
                runOn(job->progressQueue, [fn, received, total] { fn(received, total); });
            });
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, job, reply] {
        // A cancel wins over a pending restart; finish then reports the request as cancelled.
        if (job->restartAt && !job->state->cancelled)
            restart(job, reply);
        else
            finish(job, reply, std::nullopt);
    });
    // A cancel that arrived while the request was being set up.
    if (job->state->cancelled)
        reply->abort();
}

// Sends the job again to the redirect target without its credentials. Method, body and handlers
// stay, and the state stays unfinished, so the caller's task remains valid and can still cancel.
void HttpSession::Private::restart(const std::shared_ptr<Job> &job, QNetworkReply *reply)
{
    // Fully encoded, because run parses this text again in strict mode.
    job->request.url = job->restartAt->toString(QUrl::FullyEncoded);
    // Cleared so that the end of the next run is not taken for another restart.
    job->restartAt.reset();
    job->request.headers.removeIf([](const auto &field) {
        return field.first.compare("Authorization", Qt::CaseInsensitive) == 0
            || field.first.compare("Cookie", Qt::CaseInsensitive) == 0;
    });
    job->state->reply = nullptr;
    // Deferred, since this runs inside a signal of that very reply.
    reply->deleteLater();
    if (job->downloadFile) {
        // Bytes from the redirecting answer must not end up in the download; run opens a new
        // staging file.
        job->downloadFile->remove();
        job->downloadFile.reset();
    }
    job->received.clear();
    job->bodyTooLong = false;
    run(job);
}

// Ends a job once and for all. `reply` is null for failures found before or during setup, which
// bring `earlyError` instead. The order matters: transfer errors first, then the status check,
// then the download file, whose fate depends on both, and the handlers last.
void HttpSession::Private::finish(const std::shared_ptr<Job> &job, QNetworkReply *reply,
                                  std::optional<HttpError> earlyError)
{
    // The first caller wins, which is what makes each handler run only once.
    if (job->state->finished.exchange(true))
        return;

    HttpReply result;
    result.request = job->sent;
    result.error = std::move(earlyError);

    if (reply) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            HttpResponse response;
            response.statusCode = status.toInt();
            // The address after any followed redirects, which may differ from the one in
            // result.request.
            response.url = reply->url();
            for (const auto &pair : reply->rawHeaderPairs())
                response.headers.append(pair);
            result.response = response;
        }
        // Picks up bytes that no readyRead has consumed; they count towards the limit like the
        // others.
        const QByteArray rest = job->bodyTooLong ? QByteArray() : reply->readAll();
        if (job->downloadFile)
            job->downloadFile->write(rest);
        else if (job->received.size() + rest.size() > job->request.maxBodyBytes)
            job->bodyTooLong = true;
        else
            job->received.append(rest);
        if (job->bodyTooLong)
            job->received.clear();

        const auto code = reply->error();
        // A 404 that arrived with its response is no transport failure; whether it is an error is
        // left to acceptableStatus below.
        const bool transportFailure
            = code != QNetworkReply::NoError && !(result.response && isStatusDerivedError(code));
        // The session's own aborts also surface as OperationCanceledError. Cancel, refused
        // redirect and excess length must therefore be tested before the transport failure, or
        // they would be reported as time-outs.
        if (job->state->cancelled) {
            HttpError error;
            error.kind = HttpError::Kind::ExplicitlyCancelled;
            error.url = job->request.url;
            result.error = error;
        } else if (job->refusedRedirect) {
            HttpError error;
            error.kind = HttpError::Kind::SessionTaskFailed;
            error.url = job->request.url;
            error.underlyingDomain = QStringLiteral("QNetworkReply");
            error.underlyingCode = static_cast<int>(QNetworkReply::InsecureRedirectError);
            // Only scheme, host and port are named, since the other parts of a redirect address
            // can hold private data.
            const QString to = job->refusedRedirect->toString(
                QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
            // With credentials, each refusal crosses an origin, because a downgrade changes the
            // scheme too. Without them, a downgrade is the only possible reason.
            error.underlyingDescription = carriesCredentials(job->request.headers)
                ? QStringLiteral("The server sent the request on to another origin (%1); it was "
                                 "not followed, so the sign-in was not sent there.")
                      .arg(to)
                : QStringLiteral("The server sent the request on from HTTPS to plain HTTP (%1); "
                                 "it was not followed.")
                      .arg(to);
            result.error = error;
        } else if (job->bodyTooLong) {
            HttpError error;
            error.kind = HttpError::Kind::SessionTaskFailed;
            error.url = job->request.url;
            error.underlyingDomain = QStringLiteral("QNetworkReply");
            error.underlyingCode = static_cast<int>(QNetworkReply::UnknownContentError);
            error.underlyingDescription
                = QStringLiteral("The answer is longer than the %1 bytes this request may receive.")
                      .arg(job->request.maxBodyBytes);
            result.error = error;
        } else if (transportFailure) {
            HttpError error;
            error.kind = HttpError::Kind::SessionTaskFailed;
            error.url = job->request.url;
            error.underlyingDomain = QStringLiteral("QNetworkReply");
            if (code == QNetworkReply::OperationCanceledError) {
                // Nobody cancelled it: the transfer time-out ended it.
                error.timedOut = true;
                error.underlyingCode = static_cast<int>(QNetworkReply::TimeoutError);
                error.underlyingDescription = QStringLiteral("The request timed out.");
            } else {
                error.underlyingCode = static_cast<int>(code);
                error.underlyingDescription = reply->errorString();
            }
            result.error = error;
        }
        // What had arrived is kept even beside an error, except for a body that was too long,
        // which was cleared above.
        result.data = job->downloadFile ? QByteArray() : job->received;
        reply->deleteLater();
    }

    if (!result.error && result.response && job->request.acceptableStatus) {
        const int code = result.response->statusCode;
        const auto [low, high] = *job->request.acceptableStatus;
        // Both bounds are inclusive: with 200 to 299, a 299 passes and a 300 fails. Without a
        // range, any status counts as an answer.
        if (code < low || code > high) {
            HttpError error;
            error.kind = HttpError::Kind::ResponseValidationFailed;
            error.url = job->request.url;
            error.statusCode = code;
            result.error = error;
        }
    }

    if (job->downloadFile) {
        // Closing flushes buffered bytes, so the rename below moves a complete file.
        job->downloadFile->close();
        const QString finalPath = job->request.downloadFilePath;
        // The error may come from the status check above, so an error page never replaces an
        // existing target.
        if (!result.error && result.response) {
            // A downloaded file is readable like any other the user saves (the staging file was
            // private); rename(2) replaces the target in one step.
            job->downloadFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ReadOther);
            const QByteArray from = QFile::encodeName(job->downloadFile->fileName());
            if (::rename(from.constData(), QFile::encodeName(finalPath).constData()) == 0) {
                result.downloadedFilePath = finalPath;
            } else {
                HttpError error;
                error.kind = HttpError::Kind::FileIO;
                error.url = job->request.url;
                error.underlyingDescription = QString::fromLocal8Bit(std::strerror(errno));
                error.underlyingDomain = QStringLiteral("QFileDevice");
                error.underlyingCode = static_cast<int>(QFileDevice::RenameError);
                result.error = error;
                job->downloadFile->remove();
            }
        } else {
            job->downloadFile->remove();
        }
        job->downloadFile.reset();
    }

    // Lowered before the handlers are started, so a handler that reads activeCount no longer finds
    // its own request in it.
    --active;
    // Taken out of the job, and the progress handlers cleared, so that whatever they captured is
    // not held for as long as the job lives.
    const auto handlers = std::move(job->handlers);
    job->handlers.clear();
    job->uploadProgress = {};
    job->downloadProgress = {};
    for (const auto &handler : handlers) {
        auto fn = handler.handle;
        // Each call gets its own copy of the result, as it may run later on another thread.
        // Without a queue it runs right here, in list order.
        runOn(handler.queue, [fn, result] {
            if (fn)
                fn(result);
        });
    }
}

// ---- Serialisers -------------------------------------------------------------------------

bool emptyResponseAllowed(int statusCode)
{
    return statusCode == 204 || statusCode == 205;
}

// An error already in the reply is passed on unchanged, so callers have a single place to look for
// failures.
HttpResult<QJsonValue> serializeJSON(const HttpReply &reply)
{
    HttpResult<QJsonValue> out;
    if (reply.error) {
        out.error = reply.error;
        return out;
    }
    const QByteArray data = reply.data.value_or(QByteArray());
    if (data.isEmpty()) {
        if (emptyResponseAllowed(reply.statusCode())) {
            out.value = QJsonValue(QJsonValue::Null);
            return out;
        }
        HttpError error;
        error.kind = HttpError::Kind::ResponseSerializationFailed;
        error.reason = HttpError::SerializationReason::InputDataNilOrZeroLength;
        error.url = reply.request ? reply.request->url.toString() : QString();
        out.error = error;
        return out;
    }
    // Wrapping the body in a list lets bare top-level values through the parser.
    QJsonParseError parseError{};
    // The body `true` becomes `[true]`, which parses to a list of one. `1,2` becomes `[1,2]`,
    // which also parses, so the size check has to reject it.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + data + "]", &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
        HttpError error;
        error.kind = HttpError::Kind::ResponseSerializationFailed;
        error.reason = HttpError::SerializationReason::JSONSerializationFailed;
        error.url = reply.request ? reply.request->url.toString() : QString();
        error.underlyingDescription = parseError.error != QJsonParseError::NoError
            ? parseError.errorString()
            : QStringLiteral("the body holds more than one JSON value");
        error.underlyingDomain = QStringLiteral("QJsonParseError");
        error.underlyingCode = static_cast<int>(parseError.error);
        out.error = error;
        return out;
    }
    out.value = doc.array().at(0);
    return out;
}

// Errors and empty bodies are treated as in serializeJSON, except that an allowed empty body gives
// an empty text instead of null.
HttpResult<QString> serializeText(const HttpReply &reply)
{
    HttpResult<QString> out;
    if (reply.error) {
        out.error = reply.error;
        return out;
    }
    const QByteArray data = reply.data.value_or(QByteArray());
    if (data.isEmpty()) {
        if (emptyResponseAllowed(reply.statusCode())) {
            out.value = QString();
            return out;
        }
        HttpError error;
        error.kind = HttpError::Kind::ResponseSerializationFailed;
        error.reason = HttpError::SerializationReason::InputDataNilOrZeroLength;
        out.error = error;
        return out;
    }
    QByteArray charset = "UTF-8";
    if (reply.response) {
        const QByteArray type = reply.response->header("Content-Type").value_or(QByteArray());
        // Accepts the name with or without quotes: from `text/plain; charset="iso-8859-1"` it
        // captures iso-8859-1. Being static, the pattern is built only once.
        static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
        const auto match = re.match(QString::fromLatin1(type));
        if (match.hasMatch())
            charset = match.captured(1).toLatin1();
    }
    QStringDecoder decoder(charset.constData());
    // A charset name Qt does not know falls back to UTF-8 instead of failing the request.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    out.value = decoder.decode(data);
    return out;
}

} // namespace qv::http
