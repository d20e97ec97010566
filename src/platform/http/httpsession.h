#pragma once

// One shared HTTP session on a thread of its own (QtNetwork). A request is described by a
// HttpRequest, started with its answer handlers, and every handler runs exactly once, on the
// queue it names, with the reply record: after an answer, a transport failure, a time-out, a
// cancel or a request that could not even be built.

#include "platform/http/httptypes.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv {
class DispatchQueue;
}

namespace qv::http {

// A request that carries a credential ("Authorization" or "Cookie" among its headers) follows a
// redirect only within its own origin (scheme, host and port): one to another origin fails the
// request (SessionTaskFailed, code QNetworkReply::InsecureRedirectError, the other origin named)
// before anything is sent there, so the credential never leaves the origin it was given for;
// with followWithoutCredentials it is sent there again without its credentials instead. A
// request without one, such as a signed storage address, follows redirects anywhere but from
// HTTPS down to plain HTTP.
struct HttpRequest
{
    QString url; // the full URL text; a text that is no URL fails the request
    QByteArray method = "GET";
    HttpHeaders headers;
    QByteArray body; // sent when non-empty, or when uploadFilePath is set
    QString uploadFilePath; // streams the file as the body (upload of a file)
    QString downloadFilePath; // writes the body to this file instead of memory
    int timeoutMs = 60000; // no progress for this long fails the request
    // Only statuses in [first, second] count as answers; any other status fails with
    // ResponseValidationFailed (response and body kept).
    std::optional<std::pair<int, int>> acceptableStatus;
    // The most bytes an answer kept in memory may bring (a body written to downloadFilePath
    // goes to disk and is not bound); a longer one, or one that announces more, fails the
    // request as soon as that is known, with its response and no body.
    qint64 maxBodyBytes = kAnswerBodyLimit;
    // For a file the service may hand over to its storage on another origin (a download, a
    // preview): a redirect there is followed without the credentials. Never for a call whose
    // answer is taken as the service's own.
    bool followWithoutCredentials = false;

    // What a service answer (JSON, text) can hold: the longest page of a list is a small
    // fraction of it.
    static constexpr qint64 kAnswerBodyLimit = 16 * 1024 * 1024;
    // What a picture held in memory (a preview, an avatar) can hold.
    static constexpr qint64 kPictureBodyLimit = 64 * 1024 * 1024;
};

using ProgressHandler = std::function<void(qint64 done, qint64 total)>;

// One answer handler and the queue it runs on. A null queue runs it on the session's thread.
struct HttpHandler
{
    std::shared_ptr<DispatchQueue> queue;
    std::function<void(const HttpReply &)> handle;
};

// A queue reference for the shared queues (main, global) that live as long as the process.
std::shared_ptr<DispatchQueue> queueRef(DispatchQueue &queue);

class HttpTask
{
public:
    // Ends the request; its handlers receive an ExplicitlyCancelled failure (once).
    void cancel();
    bool isFinished() const;
    bool isCancelled() const;

    struct State;
    std::shared_ptr<State> state;
};

using HttpTaskPtr = std::shared_ptr<HttpTask>;

class HttpSession
{
public:
    static HttpSession &shared();

    // Starts the request. Progress handlers run on their queue (uploadProgress for the body
    // sent, downloadProgress for the body received).
    HttpTaskPtr start(HttpRequest request, std::vector<HttpHandler> handlers,
                      ProgressHandler uploadProgress = {}, ProgressHandler downloadProgress = {},
                      std::shared_ptr<DispatchQueue> progressQueue = {});

    // Requests started and not yet finished (tests, diagnostics).
    int activeCount() const;

    HttpSession(const HttpSession &) = delete;
    HttpSession &operator=(const HttpSession &) = delete;

private:
    HttpSession();
    ~HttpSession();
    struct Private;
    std::unique_ptr<Private> d;
};

// ---- Serialisers: turn a reply record into a value ---------------------------------------
// The statuses whose empty body counts as an empty value (204 No Content, 205 Reset Content).
bool emptyResponseAllowed(int statusCode);
// JSON, bare top-level values (text, number, true, false, null) allowed; an empty body is a null
// value with 204/205 and a failure otherwise.
HttpResult<QJsonValue> serializeJSON(const HttpReply &reply);
// Text in the response's charset (UTF-8 when it names none); an empty body is the empty text
// with 204/205 and a failure otherwise.
HttpResult<QString> serializeText(const HttpReply &reply);

} // namespace qv::http
