/*
 * Runs HTTP requests that carry a body on a small set of detached worker threads, each blocking in
 * libcurl with its own easy handle. start() wraps the request in a Job, queues it and starts a
 * worker if too few are idle; work() takes jobs in order and perform() sets up the transfer,
 * during which libcurl's callbacks fill a Transfer on the worker's stack. Every job ends in
 * finish(), which hands the reply to the handlers. The queue and worker counts are guarded by one
 * mutex, while cancelling reaches a running transfer through the state shared by the task and its
 * job.
 */
#include "platform/http/bodysession.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httptask_p.h"
#include "platform/loader/lazylibrary.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace qv::http {

// Named (not anonymous): the library is built as one unit with the QtNetwork session's file.
namespace body {

// Workers, so a request never waits for another's transfer; the parts of an upload run two at
// a time.
constexpr int kWorkers = 4;
// Upload progress is reported at most this often (and once the body is sent).
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// Everything a worker needs after start() has returned. The state is shared with the HttpTask
// given to the caller, which is how a cancel reaches a job that is queued or running.
struct Job
{
    HttpRequest request;
    std::optional<FileBody> file;
    std::vector<HttpHandler> handlers;
    ProgressHandler uploadProgress;
    std::shared_ptr<DispatchQueue> progressQueue;
    std::shared_ptr<HttpTask::State> state;

    // Serves as the announced length, the end of sending and the progress total, so the three
    // cannot disagree.
    qint64 bodySize() const { return file ? file->length : request.body.size(); }
};

// One transfer's state, seen by libcurl's callbacks on the worker's thread.
struct Transfer
{
    Job *job = nullptr;
    qint64 sent = 0;
    int fd = -1; // the file of a file body, open while it is sent
    bool shortFile = false; // the file ended before the body did
    bool bodyTooLong = false; // the answer brought more than the request may hold
    QByteArray received;
    HttpHeaders headers;
    // Starting at -1 makes the first progress callback count as movement even at 0 bytes, so the
    // stall clock restarts there.
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;
    Clock::time_point lastProgress = Clock::now();
    Clock::time_point lastReport{};
    qint64 reportedUp = -1;
    bool timedOut = false;

    // Passes progress on unless it repeats the last reported count or comes too soon; force lifts
    // only the time limit. After a report at 0 ms, an unforced one at 60 ms is dropped and one at
    // 100 ms goes out. reportedUp starts at -1, so a count of 0 can be reported.
    void report(qint64 done, bool force)
    {
        if (!job->uploadProgress || done == reportedUp)
            return;
        const auto now = Clock::now();
        if (!force && now - lastReport < kProgressInterval)
            return;
        lastReport = now;
        reportedUp = done;
        const qint64 total = job->bodySize();
        auto fn = job->uploadProgress;
        runOn(job->progressQueue, [fn, done, total] { fn(done, total); });
    }
};

size_t readBody(char *into, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    // The rest of the body caps the piece: with 65536 bytes of room and 5 left to send, n is 5,
    // and once all is sent it is 0.
    const size_t n = std::min<size_t>(size * count, size_t(t->job->bodySize() - t->sent));
    if (t->fd < 0) {
        std::memcpy(into, t->job->request.body.constData() + t->sent, n);
        t->sent += qint64(n);
        return n;
    }
    // A finished body has to leave before the read, since pread would return 0 and be taken for a
    // file that ended early.
    if (n == 0)
        return 0;
    ssize_t got = -1;
    do {
        // The position is absolute: with offset 1000 and 300 bytes sent it reads from 1300. Fewer
        // than n bytes is no failure, as sent advances by what came and the next call continues
        // from there.
        got = ::pread(t->fd, into, n, off_t(t->job->file->offset + t->sent));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // Sending fewer bytes than announced would let the storage keep a truncated part.
        t->shortFile = true;
        return CURL_READFUNC_ABORT;
    }
    t->sent += got;
    return size_t(got);
}

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    // The limit is inclusive: with 100 allowed and 90 held, 10 more bytes are kept and 11 end the
    // transfer. Clearing the buffer means the reply carries none of the partial answer.
    if (t->received.size() + qint64(bytes) > t->job->request.maxBodyBytes) {
        // Anything but the count handed in ends the transfer.
        t->bodyTooLong = true;
        t->received.clear();
        return 0;
    }
    t->received.append(data, qsizetype(bytes));
    return bytes;
}

size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t bytes = size * count;
    const QByteArray line = QByteArray(data, qsizetype(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (after an interim one): only the last one's fields count.
        t->headers.clear();
    } else if (const int colon = line.indexOf(':'); colon > 0) {
        // Only the first colon splits, so "X-Time: 10:30" gives X-Time and 10:30. Lines without a
        // name before a colon, such as the blank one ending the headers, are passed over.
        t->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return bytes;
}

// Besides reporting, this is where a running transfer is stopped: libcurl calls it regularly even
// when no data moves, and a nonzero return aborts. The flags left in the job state and Transfer
// later tell perform() which reason applied.
int onProgress(void *user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow)
{
    auto *t = static_cast<Transfer *>(user);
    if (t->job->state->cancelled.load())
        return 1;
    const auto now = Clock::now();
    if (upNow != t->lastUp || downNow != t->lastDown) {
        t->lastUp = upNow;
        t->lastDown = downNow;
        t->lastProgress = now;
        t->report(qint64(upNow), upNow == curl_off_t(t->job->bodySize()));
    } else if (t->job->request.timeoutMs > 0
               && now - t->lastProgress > std::chrono::milliseconds(t->job->request.timeoutMs)) {
        // No byte moved either way for the stall limit.
        t->timedOut = true;
        return 1;
    }
    return 0;
}

// libcurl, opened by the first transfer: an idle program sends no large bodies, and linking it
// would map and initialise libcurl and its own closure (TLS, LDAP, SSH, RTMP libraries) at start.
struct Curl
{
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_reset) easyReset = nullptr;
    decltype(&curl_easy_setopt) easySetopt = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

LazyFunctions<Curl> &curlLibrary()
{
    static auto &library = *new LazyFunctions<Curl>(
        runtime::curl, "Uploads are unavailable", [](const LazyLibrary &lib, Curl &f) {
            if (!(lib.bind(f.globalInit, "curl_global_init")
                  && lib.bind(f.easyInit, "curl_easy_init")
                  && lib.bind(f.easyReset, "curl_easy_reset")
                  && lib.bind(f.easySetopt, "curl_easy_setopt")
                  && lib.bind(f.easyPerform, "curl_easy_perform")
                  && lib.bind(f.easyGetinfo, "curl_easy_getinfo")
                  && lib.bind(f.easyStrerror, "curl_easy_strerror")
                  && lib.bind(f.slistAppend, "curl_slist_append")
                  && lib.bind(f.slistFreeAll, "curl_slist_free_all")))
                return false;
            // libcurl's global setup has to succeed before any easy handle is made, so its failure
            // is treated like a missing function.
            return f.globalInit(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        });
    return library;
}

// The loaded functions; null when libcurl cannot be loaded.
const Curl *curl()
{
    return curlLibrary().load();
}

HttpError failure(const Job &job, HttpError::Kind kind)
{
    HttpError error;
    error.kind = kind;
    error.url = job.request.url;
    return error;
}

} // namespace body

struct BodySession::Private
{
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<body::Job>> jobs;
    int workers = 0;
    // Workers without a job, including one just created whose thread has not yet reached the
    // queue.
    int idle = 0;

    HttpTaskPtr start(HttpRequest request, std::optional<FileBody> file,
                      std::vector<HttpHandler> handlers, ProgressHandler uploadProgress,
                      std::shared_ptr<DispatchQueue> progressQueue);
    void work();
    static void perform(const body::Curl &lib, CURL *curl, body::Job &job);
    static void finish(body::Job &job, HttpReply reply);
};

BodySession &BodySession::shared()
{
    // Never destroyed: transfers may still be running while the process exits.
    static auto *session = new BodySession;
    return *session;
}

BodySession::BodySession()
    : d(std::make_unique<Private>())
{ }

BodySession::~BodySession() = default;

HttpTaskPtr BodySession::start(HttpRequest request, std::vector<HttpHandler> handlers,
                               ProgressHandler uploadProgress,
                               std::shared_ptr<DispatchQueue> progressQueue)
{
    return d->start(std::move(request), std::nullopt, std::move(handlers),
                    std::move(uploadProgress), std::move(progressQueue));
}

HttpTaskPtr BodySession::start(HttpRequest request, FileBody body,
                               std::vector<HttpHandler> handlers, ProgressHandler uploadProgress,
                               std::shared_ptr<DispatchQueue> progressQueue)
{
    request.body = QByteArray();
    return d->start(std::move(request), std::move(body), std::move(handlers),
                    std::move(uploadProgress), std::move(progressQueue));
}

HttpTaskPtr BodySession::Private::start(HttpRequest request, std::optional<FileBody> file,
                                        std::vector<HttpHandler> handlers,
                                        ProgressHandler uploadProgress,
                                        std::shared_ptr<DispatchQueue> progressQueue)
{
    auto task = std::make_shared<HttpTask>();
    task->state = std::make_shared<HttpTask::State>();
    auto job = std::make_shared<body::Job>();
    job->request = std::move(request);
    job->file = std::move(file);
    job->handlers = std::move(handlers);
    job->uploadProgress = std::move(uploadProgress);
    job->progressQueue = std::move(progressQueue);
    job->state = task->state;
    {
        std::lock_guard lock(mutex);
        jobs.push_back(std::move(job));
        // Workers start as they are first needed and then stay for the process.
        if (idle < int(jobs.size()) && workers < body::kWorkers) {
            // Counting the new worker as idle at once lets the next start() see it: with one job
            // waiting and one such worker, another job makes two against one and a second worker
            // starts. At kWorkers, further jobs wait in the queue.
            ++workers;
            ++idle;
            std::thread([this] { work(); }).detach();
        }
    }
    wake.notify_one();
    return task;
}

// Loading libcurl here keeps that cost off the thread that called start(). If it fails, the worker
// stays and answers each job it takes with the load error.
void BodySession::Private::work()
{
    // One handle per worker: libcurl keeps its connections for the next request.
    const body::Curl *lib = body::curl();
    CURL *curl = lib ? lib->easyInit() : nullptr;
    for (;;) {
        std::shared_ptr<body::Job> job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return !jobs.empty(); });
            job = std::move(jobs.front());
            jobs.pop_front();
            // Lowered under the same lock as the removal, so start() compares idle workers and
            // waiting jobs from the same moment.
            --idle;
        }
        if (!curl) {
            HttpReply reply;
            HttpError error = body::failure(*job, HttpError::Kind::SessionTaskFailed);
            error.underlyingDomain = QStringLiteral("curl");
            error.underlyingDescription = body::curlLibrary().error();
            reply.error = error;
            finish(*job, reply);
        } else {
            perform(*lib, curl, *job);
        }
        std::lock_guard lock(mutex);
        ++idle;
    }
}

void BodySession::Private::perform(const body::Curl &lib, CURL *curl, body::Job &job)
{
    const HttpRequest &req = job.request;
    HttpReply reply;
    if (job.state->cancelled) {
        reply.error = body::failure(job, HttpError::Kind::ExplicitlyCancelled);
        finish(job, reply);
        return;
    }
    const QUrl url(req.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (req.url.isEmpty() || !url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        reply.error = body::failure(job, HttpError::Kind::InvalidURL);
        finish(job, reply);
        return;
    }
    if (!req.uploadFilePath.isEmpty() || !req.downloadFilePath.isEmpty()) {
        HttpError error = body::failure(job, HttpError::Kind::FileIO);
        error.underlyingDescription = QStringLiteral("files are not sent or received here");
        reply.error = error;
        finish(job, reply);
        return;
    }

    body::Transfer t;
    t.job = &job;
    if (job.file) {
        t.fd = ::open(QFile::encodeName(job.file->path).constData(), O_RDONLY | O_CLOEXEC);
        if (t.fd < 0) {
            HttpError error = body::failure(job, HttpError::Kind::FileIO);
            error.underlyingDescription = QStringLiteral("cannot open the file: %1")
                                              .arg(QString::fromLocal8Bit(std::strerror(errno)));
            reply.error = error;
            finish(job, reply);
            return;
        }
    }
    // Closed however the transfer ends.
    const std::unique_ptr<int, void (*)(int *)> closeFile(&t.fd, [](int *fd) {
        // The int lives in t, so the deleter closes the descriptor and frees nothing. closeFile is
        // declared after t and so is destroyed while t still exists; a memory body leaves -1 and
        // has nothing to close.
        if (*fd >= 0)
            ::close(*fd);
    });

    SentRequest sent;
    sent.url = url;
    sent.method = req.method;
    sent.headers = req.headers;
    if (!job.file)
        sent.body = req.body;
    reply.request = sent;

    // A reset drops the previous job's options, including pointers to its Transfer and header
    // list, but keeps open connections for reuse.
    lib.easyReset(curl);
    const QByteArray address = url.toEncoded();
    lib.easySetopt(curl, CURLOPT_URL, address.constData());
    lib.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect comes back as the answer itself, so the body is not sent a second time to another
    // address.
    lib.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // As the QtNetwork session: no proxy from the environment.
    lib.easySetopt(curl, CURLOPT_PROXY, "");
    lib.easySetopt(curl, CURLOPT_UPLOAD, 1L);
    // Upload mode implies PUT; another method replaces only the verb, and the body is still sent
    // through readBody.
    if (req.method != "PUT")
        lib.easySetopt(curl, CURLOPT_CUSTOMREQUEST, req.method.constData());
    lib.easySetopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(job.bodySize()));
    lib.easySetopt(curl, CURLOPT_READFUNCTION, &body::readBody);
    lib.easySetopt(curl, CURLOPT_READDATA, &t);
    lib.easySetopt(curl, CURLOPT_WRITEFUNCTION, &body::writeBody);
    lib.easySetopt(curl, CURLOPT_WRITEDATA, &t);
    lib.easySetopt(curl, CURLOPT_HEADERFUNCTION, &body::readHeader);
    lib.easySetopt(curl, CURLOPT_HEADERDATA, &t);
    // libcurl calls the progress function only when this is 0, and cancelling and the stall limit
    // depend on it.
    lib.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &body::onProgress);
    lib.easySetopt(curl, CURLOPT_XFERINFODATA, &t);
    if (req.timeoutMs > 0)
        lib.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(req.timeoutMs));

    // libcurl copies each string into the list, but not the list itself when it is set as an
    // option, so it must last until easyPerform has returned.
    curl_slist *fields = nullptr;
    for (const auto &field : req.headers)
        fields = lib.slistAppend(fields, QByteArray(field.first + ": " + field.second).constData());
    // The body goes at once: no "100 Continue" round trip first.
    fields = lib.slistAppend(fields, "Expect:");
    lib.easySetopt(curl, CURLOPT_HTTPHEADER, fields);

    const CURLcode code = lib.easyPerform(curl);
    lib.slistFreeAll(fields);

    long status = 0;
    lib.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Zero means no status line arrived. A response is kept even if the transfer then failed, so
    // the handlers can see both.
    if (status > 0) {
        HttpResponse response;
        response.statusCode = int(status);
        response.url = url;
        response.headers = t.headers;
        reply.response = response;
    }
    reply.data = t.received;

    // The specific causes come first because the callbacks that set them also make easyPerform
    // return an error, and testing the code first would report only a general failure. A cancel
    // wins even over a transfer that completed.
    if (job.state->cancelled) {
        reply.error = body::failure(job, HttpError::Kind::ExplicitlyCancelled);
    } else if (t.shortFile) {
        HttpError error = body::failure(job, HttpError::Kind::FileIO);
        error.underlyingDescription
            = QStringLiteral("the file ended after %1 of %2 bytes").arg(t.sent).arg(job.bodySize());
        reply.error = error;
    } else if (t.bodyTooLong) {
        HttpError error = body::failure(job, HttpError::Kind::SessionTaskFailed);
        error.underlyingDomain = QStringLiteral("curl");
        error.underlyingCode = int(CURLE_WRITE_ERROR);
        error.underlyingDescription
            = QStringLiteral("The answer is longer than the %1 bytes this request may receive.")
                  .arg(req.maxBodyBytes);
        reply.error = error;
    } else if (code != CURLE_OK) {
        HttpError error = body::failure(job, HttpError::Kind::SessionTaskFailed);
        error.underlyingDomain = QStringLiteral("curl");
        if (t.timedOut || code == CURLE_OPERATION_TIMEDOUT) {
            error.timedOut = true;
            error.underlyingCode = int(CURLE_OPERATION_TIMEDOUT);
            error.underlyingDescription = QStringLiteral("The request timed out.");
        } else {
            error.underlyingCode = int(code);
            error.underlyingDescription = QString::fromUtf8(lib.easyStrerror(code));
        }
        reply.error = error;
    } else {
        t.report(job.bodySize(), true);
        if (reply.response && req.acceptableStatus) {
            // Both ends are accepted: with 200 to 299, status 299 passes and 300 fails, and the
            // response and data stay in the reply.
            const auto [low, high] = *req.acceptableStatus;
            if (status < low || status > high) {
                HttpError error = body::failure(job, HttpError::Kind::ResponseValidationFailed);
                error.statusCode = int(status);
                reply.error = error;
            }
        }
    }
    finish(job, std::move(reply));
}

void BodySession::Private::finish(body::Job &job, HttpReply reply)
{
    // The exchange lets only the first caller through, so the handlers run at most once per task.
    if (job.state->finished.exchange(true))
        return;
    const auto handlers = std::move(job.handlers);
    job.handlers.clear();
    job.uploadProgress = {};
    // The body is no longer needed: its buffer goes back to whoever filled it.
    job.request.body = QByteArray();
    for (const auto &handler : handlers) {
        auto fn = handler.handle;
        runOn(handler.queue, [fn, reply] {
            if (fn)
                fn(reply);
        });
    }
}

} // namespace qv::http
