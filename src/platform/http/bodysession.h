#pragma once

// Sends requests with large bodies (the parts of a large upload) with libcurl, one blocking
// transfer per worker thread, each worker keeping its connections open for the next request to
// the same host. A body is in memory, or a stretch of a file read while it is sent.
//
// Why not the shared HttpSession: QtNetwork hands a request body from the thread that sent the
// request to its own HTTP thread in 32 KiB pieces, each piece a round trip between the two
// threads' event loops. Two 5 MiB parts at a time then reach about a third of what the link
// takes; libcurl writes the body from the worker straight into the socket.
//
// The request and reply records are HttpSession's: the same handlers, failures (cancel, time-out
// without progress, transport failure, unacceptable status) and progress reports.

#include "platform/http/httpsession.h"

namespace qv::http {

// `length` bytes of the file at `path` from `offset`, read as they are sent, a piece at a time
// into libcurl's own buffer (as `curl -T` sends a file): no copy of the whole body in memory and
// no second pass over it. A file that ends before the stretch does fails the request (FileIO).
struct FileBody
{
    QString path;
    qint64 offset = 0;
    qint64 length = 0;
};

class BodySession
{
public:
    static BodySession &shared();

    // Starts the request on a free worker (a request beyond the workers waits for one). The body
    // is `request.body`; uploadFilePath and downloadFilePath are not supported here and fail the
    // request with FileIO. Upload progress runs on the worker's thread when `progressQueue` is
    // null; answer handlers run on their queues (the worker's thread when null).
    HttpTaskPtr start(HttpRequest request, std::vector<HttpHandler> handlers,
                      ProgressHandler uploadProgress = {},
                      std::shared_ptr<DispatchQueue> progressQueue = {});
    // The same with the body read from a file; `request.body` is not sent.
    HttpTaskPtr start(HttpRequest request, FileBody body, std::vector<HttpHandler> handlers,
                      ProgressHandler uploadProgress = {},
                      std::shared_ptr<DispatchQueue> progressQueue = {});

    BodySession(const BodySession &) = delete;
    BodySession &operator=(const BodySession &) = delete;

private:
    BodySession();
    ~BodySession();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace qv::http
