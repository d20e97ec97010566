/*
 * Runs an HTTP/1.1 server on its own thread and answers from a table of routes, with failures that
 * can be injected per path. Each connection has a pump that gathers bytes, parses one request at a
 * time and passes it to handle(), which records it, picks a failure rule and a route, and replies
 * through write(). Routes, rules and the request log are shared under a mutex, while sockets and
 * held requests belong to the server thread. Other threads reach those by blocking calls, so a
 * handler must not call stop() or releaseHeld(): it would wait for itself.
 */
#include "standinserver.h"

#include "standinservice_p.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace qvstandin {

namespace {

// A larger announced length gets 413 before room is reserved for the body.
constexpr qint64 kMaxBody = 512LL * 1024 * 1024;
// The longest request target taken, as common servers take (8 KB).
constexpr qsizetype kMaxTarget = 8192;
// How far into the unread bytes the end of an upgrade head is looked for; a longer head is treated
// as a plain request.
constexpr qint64 kPeekLimit = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 205:
        return "Reset Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 426:
        return "Upgrade Required";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // Keeps the status line complete for codes without a phrase here; clients go by the number.
    default:
        return "Status";
    }
}

bool pathMatches(const QString &pattern, const QString &path)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.chopped(1));
    return pattern == path;
}

} // namespace

// ---- Request and Response --------------------------------------------------------------------

std::optional<QByteArray> Request::header(const QByteArray &name) const
{
    // The first of repeated headers wins.
    for (const auto &f : headers) {
        if (f.first.compare(name, Qt::CaseInsensitive) == 0)
            return f.second;
    }
    return std::nullopt;
}

QList<QPair<QString, QString>> Request::formFields() const
{
    QByteArray encoded;
    // Taken from the raw target rather than the parsed query, so that query strings and form
    // bodies go through the same decoding below.
    if (method == "GET" || method == "HEAD") {
        const int q = target.indexOf('?');
        encoded = q >= 0 ? target.mid(q + 1) : QByteArray();
    } else if (header("Content-Type").value_or(QByteArray()).startsWith("multipart/form-data")) {
        // Older clients send their form fields as a multipart body.
        QList<QPair<QString, QString>> fields;
        for (const auto &part : multipart())
            fields.append({part.name, QString::fromUtf8(part.data)});
        return fields;
    } else {
        encoded = body;
    }
    QList<QPair<QString, QString>> out;
    if (encoded.isEmpty())
        return out;
    for (const QByteArray &pair : encoded.split('&')) {
        const int eq = pair.indexOf('=');
        QByteArray key = eq >= 0 ? pair.left(eq) : pair;
        QByteArray value = eq >= 0 ? pair.mid(eq + 1) : QByteArray();
        // Plus signs must be replaced before percent-decoding, or an encoded plus would be lost as
        // a space: "a+b%2Bc" gives "a b+c".
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// The first match wins. A field sent without a value gives an empty string, a missing field
// nullopt.
std::optional<QString> Request::formValue(const QString &key) const
{
    for (const auto &pair : formFields()) {
        if (pair.first == key)
            return pair.second;
    }
    return std::nullopt;
}

// An empty body or one that is not valid JSON gives a null value, not an error.
QJsonValue Request::json() const
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    return {};
}

// Walks from delimiter to delimiter, with pos at the start of one at the top of each round. A body
// that is cut short ends the walk, and the complete parts before the cut are still returned.
QList<MultipartPart> Request::multipart() const
{
    QList<MultipartPart> parts;
    const QByteArray type = header("Content-Type").value_or(QByteArray());
    const int at = type.indexOf("boundary=");
    if (at < 0)
        return parts;
    QByteArray boundary = type.mid(at + 9);
    // Later parameters go first, then the quotes: "ab"; charset=utf-8 becomes ab, and the
    // delimiter --ab.
    if (const int semi = boundary.indexOf(';'); semi >= 0)
        boundary.truncate(semi);
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter, so searching for both
        // together keeps it out of the part's data.
        const int next = body.indexOf(QByteArray("\r\n" + delimiter), headEnd + 4);
        if (next < 0)
            break;
        MultipartPart part;
        for (const QByteArray &line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                const int n = l.indexOf("name=\"");
                if (n >= 0)
                    part.name = QString::fromUtf8(l.mid(n + 6, l.indexOf('"', n + 6) - n - 6));
                const int f = l.indexOf("filename=\"");
                if (f >= 0)
                    part.fileName
                        = QString::fromUtf8(l.mid(f + 10, l.indexOf('"', f + 10) - f - 10));
            } else if (l.toLower().startsWith("content-type:")) {
                part.contentType = l.mid(13).trimmed();
            }
        }
        part.data = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Steps over that line break, so pos is on the delimiter's dashes again.
        pos = next + 2;
    }
    return parts;
}

// The scheme is compared with its exact case, and another one, such as "Bearer x", counts as no
// token.
std::optional<QString> Request::token() const
{
    const auto value = header("Authorization");
    if (!value || !value->startsWith("Token "))
        return std::nullopt;
    return QString::fromUtf8(value->mid(6));
}

Response Response::json(const QJsonValue &value, int status)
{
    Response r;
    r.status = status;
    r.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else {
        // A bare top-level value.
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        r.body = wrapped.mid(1, wrapped.size() - 2);
    }
    return r;
}

Response Response::text(const QByteArray &body, int status, const QByteArray &type)
{
    Response r;
    r.status = status;
    r.headers.append({QByteArray("Content-Type"), type});
    r.body = body;
    return r;
}

// No header is set here; write() adds "Content-Length: 0".
Response Response::empty(int status)
{
    Response r;
    r.status = status;
    return r;
}

// times keeps its default here and in delay(). The other makers set -1, which handle() does not
// count down, so their rules last until clearFailures().
Failure Failure::answer(const QString &path, int status, const QByteArray &body,
                        const Fields &headers)
{
    Failure f;
    f.path = path;
    f.status = status;
    f.body = body;
    f.headers = headers;
    return f;
}

Failure Failure::dropConnection(const QString &path)
{
    Failure f;
    f.path = path;
    f.times = -1;
    f.drop = true;
    return f;
}

Failure Failure::noAnswer(const QString &path)
{
    Failure f;
    f.path = path;
    f.times = -1;
    f.hang = true;
    return f;
}

// No status is set, so the route's own answer is sent, just later.
Failure Failure::delay(const QString &path, int milliseconds)
{
    Failure f;
    f.path = path;
    f.delayMs = milliseconds;
    return f;
}

Failure Failure::holdUntilReleased(const QString &path)
{
    Failure f;
    f.path = path;
    f.times = -1;
    f.hold = true;
    return f;
}

// ---- The server ------------------------------------------------------------------------------

StandinServer::StandinServer()
    : d(std::make_unique<Private>())
{
    // Set before installService() is handed the server, so the pointer is already in place for
    // whatever that call sets up.
    d->owner = this;
    installService(*this);
}

StandinServer::~StandinServer()
{
    stop();
}

// On a running server this changes nothing and returns true, even for another port. It blocks
// until the result of listening is known, so after success port() gives the real port, also when 0
// was asked for.
bool StandinServer::start(quint16 port)
{
    if (d->thread)
        return true;
    d->thread = std::make_unique<QThread>();
    d->thread->setObjectName(QStringLiteral("standin"));
    d->context = new QObject;
    // The context is the parent of the listener and of the sockets served here. Work queued on it
    // runs on the server thread, and deleting it closes them.
    d->context->moveToThread(d->thread.get());
    d->thread->start();
    bool ok = false;
    Private *p = d.get();
    // ok can be captured by reference because this call waits until the lambda has finished.
    QMetaObject::invokeMethod(
        d->context,
        [p, port, &ok] {
            p->server = new QTcpServer(p->context);
            ok = p->server->listen(QHostAddress::LocalHost, port);
            if (!ok)
                return;
            p->port = p->server->serverPort();
            QObject::connect(p->server, &QTcpServer::newConnection, p->context, [p] {
                while (QTcpSocket *socket = p->server->nextPendingConnection())
                    p->accept(socket);
            });
        },
        Qt::BlockingQueuedConnection);
    // Takes the thread down again, or a later start() would mistake it for a running server.
    if (!ok)
        stop();
    return ok;
}

// The context is deleted on its own thread and before the loop quits, because the listener and
// sockets may not be destroyed from another one. port keeps its value, so a restart can ask for
// the same port. A second call does nothing.
void StandinServer::stop()
{
    if (!d->thread)
        return;
    QObject *context = d->context;
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    d->context = nullptr;
    d->server = nullptr;
    d->thread->quit();
    d->thread->wait();
    d->thread.reset();
}

quint16 StandinServer::port() const
{
    return d->port;
}

// An advertised origin takes precedence; setting an empty one brings the loopback address back.
QString StandinServer::origin() const
{
    {
        std::lock_guard lock(d->originMutex);
        if (!d->advertisedOrigin.isEmpty())
            return d->advertisedOrigin;
    }
    return QStringLiteral("http://127.0.0.1:") + QString::number(d->port);
}

void StandinServer::setAdvertisedOrigin(const QString &origin)
{
    std::lock_guard lock(d->originMutex);
    d->advertisedOrigin = origin;
}

QObject *StandinServer::context() const
{
    return d->context;
}

void StandinServer::route(const QByteArray &method, const QString &path, Handler handler)
{
    std::lock_guard lock(d->mutex);
    // The same method and path replaces the handler in place, so a test can override an earlier
    // route, even while the server runs.
    for (auto &r : d->routes) {
        if (r.method == method && r.path == path) {
            r.handler = std::move(handler);
            return;
        }
    }
    d->routes.append({method, path, std::move(handler)});
}

void StandinServer::setUpgradeHandler(UpgradeHandler handler)
{
    std::lock_guard lock(d->mutex);
    d->upgrade = std::move(handler);
}

void StandinServer::fail(const Failure &failure)
{
    std::lock_guard lock(d->mutex);
    d->failures.append(failure);
}

void StandinServer::clearFailures()
{
    std::lock_guard lock(d->mutex);
    d->failures.clear();
}

int StandinServer::heldCount() const
{
    return d->heldCount;
}

// Answers the held requests in order of arrival and returns once the replies are written to their
// sockets. Without an answer given, each gets what its rule or route yields, worked out now and
// not at arrival. The hold rule stays in force, so new requests are held again until
// clearFailures().
void StandinServer::releaseHeld(const std::optional<Response> &answer)
{
    if (!d->context)
        return;
    Private *p = d.get();
    QMetaObject::invokeMethod(
        d->context,
        [p, answer] {
            // Emptied first, so the loop runs over a list that nothing else can change.
            const QList<Private::Held> held = std::exchange(p->held, {});
            p->heldCount = 0;
            for (const Private::Held &h : held) {
                // The client may have gone while its request was held.
                if (h.socket && h.socket->state() == QAbstractSocket::ConnectedState)
                    h.reply(answer ? *answer : h.answer());
            }
        },
        Qt::BlockingQueuedConnection);
}

QList<Request> StandinServer::requests() const
{
    std::lock_guard lock(d->mutex);
    return d->recorded;
}

QList<Request> StandinServer::requests(const QString &path) const
{
    std::lock_guard lock(d->mutex);
    QList<Request> out;
    for (const auto &r : d->recorded) {
        if (pathMatches(path, r.path))
            out.append(r);
    }
    return out;
}

std::optional<Request> StandinServer::lastRequest(const QString &path) const
{
    // requests() takes the lock itself, so none is taken here.
    const auto list = requests(path);
    if (list.isEmpty())
        return std::nullopt;
    return list.last();
}

int StandinServer::requestCount(const QString &path) const
{
    return static_cast<int>(requests(path).size());
}

// Applies to requests recorded from now on; bodies already kept stay.
void StandinServer::setRecordBodies(bool record)
{
    std::lock_guard lock(d->mutex);
    d->recordBodies = record;
}

void StandinServer::clearRequests()
{
    std::lock_guard lock(d->mutex);
    d->recorded.clear();
}

// Requests recorded before the call count too, so it can succeed at once, even with a timeout of
// 0. Call clearRequests() first to wait for new ones.
bool StandinServer::waitForRequests(const QString &path, int count, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (requestCount(path) < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // On the main thread events must keep running: a client living there could not send its
        // requests while the thread slept.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- Connections (server thread) -----------------------------------------------------------

void StandinServer::Private::accept(QTcpSocket *socket)
{
    socket->setParent(context);
    auto buffer = std::make_shared<QByteArray>();
    auto busy = std::make_shared<bool>(false);
    QPointer<QTcpSocket> guard(socket);
    // The socket's connections own the pump; the pump itself holds only a weak reference, so
    // it goes with the socket's last connection.
    auto pump = std::make_shared<std::function<void()>>();
    *pump = [this, guard, buffer, busy, weakPump = std::weak_ptr(pump)] {
        QTcpSocket *s = guard.data();
        const auto pump = weakPump.lock();
        if (!s || !pump || *busy)
            return;
        // A WebSocket upgrade is handed over before any byte is consumed.
        if (buffer->isEmpty()) {
            // Only the head matters here: a large body is not copied twice to find it.
            const QByteArray peeked = s->peek(std::min<qint64>(s->bytesAvailable(), kPeekLimit));
            const int end = peeked.indexOf("\r\n\r\n");
            if (end >= 0 && peeked.left(end).toLower().contains("upgrade: websocket")) {
                UpgradeHandler handler;
                {
                    std::lock_guard lock(mutex);
                    handler = upgrade;
                }
                if (handler) {
                    Request req;
                    if (parseHead(peeked.left(end), req)) {
                        record(req);
                        // The pump is cut off and ownership given up before the handler sees the
                        // socket; otherwise the pump would take bytes meant for the handler, and
                        // deleting the context would delete the socket. The local pump reference
                        // keeps this function alive once its connection is gone.
                        QObject::disconnect(s, nullptr, context, nullptr);
                        s->setParent(nullptr);
                        if (handler(s, req))
                            return;
                        // The handler declined, so the socket comes back and the request is served
                        // like any other.
                        s->setParent(context);
                        QObject::connect(s, &QTcpSocket::readyRead, context, [pump] { (*pump)(); });
                        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                    }
                }
            }
        }
        // Straight into the buffer: one copy per byte.
        if (const qint64 available = s->bytesAvailable(); available > 0) {
            const qsizetype had = buffer->size();
            buffer->resize(had + available);
            const qint64 got = s->read(buffer->data() + had, available);
            // read() may give fewer bytes than asked for, or -1, so the buffer is cut back to what
            // arrived.
            buffer->resize(had + std::max<qint64>(got, 0));
        }
        // The buffer may hold several requests. A reply given at once clears busy and the loop
        // takes the next one; it ends when a request is incomplete or its reply is still to come.
        while (!*busy) {
            const int end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request req;
            if (!parseHead(buffer->left(end), req)) {
                write(s, Response::text("bad request", 400), true);
                return;
            }
            // As a real server does: an address longer than it takes is refused unread.
            if (req.target.size() > kMaxTarget) {
                write(s, Response::text("uri too long", 414), true);
                return;
            }
            // A missing or unreadable length counts as 0.
            qint64 length = req.header("Content-Length").value_or("0").trimmed().toLongLong();
            if (length < 0 || length > kMaxBody) {
                write(s, Response::text("too large", 413), true);
                return;
            }
            // Head, blank line and body: a head of 100 bytes with a length of 20 makes 124. Bytes
            // beyond that belong to the next request.
            const qint64 whole = end + 4 + length;
            if (buffer->size() < whole) {
                // Room for the whole body at once: appending then copies each byte once.
                if (buffer->capacity() < whole)
                    buffer->reserve(whole);
                return;
            }
            if (buffer->size() == whole) {
                // The usual case: the buffer holds this request alone and becomes its body
                // (dropping the head from the front moves no bytes).
                req.body = std::move(*buffer);
                req.body.remove(0, end + 4);
                *buffer = QByteArray();
            } else {
                req.body = buffer->mid(end + 4, length);
                buffer->remove(0, whole);
            }
            const bool close = req.header("Connection").value_or("").toLower() == "close";
            *busy = true;
            handle(s, req, [this, guard, busy, pump, close](const Response &response) {
                // A held or delayed reply can come after the client has left and the socket is
                // deleted.
                if (!guard)
                    return;
                write(guard.data(), response, close);
                *busy = false;
                // Queued, not called, because the reply may be running inside the loop above. The
                // pump has to run again since bytes that arrived while busy were left in the
                // socket, and readyRead may not come for them a second time.
                QMetaObject::invokeMethod(
                    context, [pump] { (*pump)(); }, Qt::QueuedConnection);
            });
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, context, [pump] { (*pump)(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

bool StandinServer::Private::parseHead(const QByteArray &head, Request &req)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    // Trimming also removes the CR that splitting at LF leaves behind.
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    if (first.size() < 3)
        return false;
    req.method = first.at(0);
    req.target = first.at(1);
    // QUrl needs a scheme and host to take the target apart; the host is not looked up. path()
    // comes back percent-decoded, while target keeps the raw form that formFields() reads.
    const QUrl url(QStringLiteral("http://standin") + QString::fromUtf8(req.target));
    req.path = url.path();
    req.query = QUrlQuery(url);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return true;
}

void StandinServer::Private::record(const Request &req)
{
    std::lock_guard lock(mutex);
    recorded.append(req);
    // Just the recorded copy loses its body; the handler still gets all of it.
    if (!recordBodies)
        recorded.last().body = QByteArray();
}

// Takes the first matching rule in the order they were added and tests it for hang, drop, hold and
// delay in turn. A hanging request leaves its connection busy, so later requests on the same
// connection get no reply either.
void StandinServer::Private::handle(QTcpSocket *socket, const Request &req,
                                    const std::function<void(const Response &)> &reply)
{
    record(req);
    std::optional<Failure> rule;
    Handler handler;
    {
        std::lock_guard lock(mutex);
        for (auto it = failures.begin(); it != failures.end(); ++it) {
            if ((it->method.isEmpty() || it->method == req.method)
                && pathMatches(it->path, req.path)) {
                // Copied first, because the rule may be erased on the next line. With times at 2
                // it serves two requests and is gone; at 0 or below it stays.
                rule = *it;
                if (it->times > 0 && --it->times == 0)
                    failures.erase(it);
                break;
            }
        }
        for (const auto &r : routes) {
            // An exact path ends the search, so it beats a wildcard wherever it stands in the
            // list; among wildcards the one added last wins.
            if (r.method == req.method && pathMatches(r.path, req.path)) {
                handler = r.handler;
                if (!r.path.endsWith(QLatin1Char('*')))
                    break;
            }
        }
    }
    if (rule && rule->hang)
        return;
    if (rule && rule->drop) {
        socket->abort();
        return;
    }
    // Called after the lock is released, so a handler may use methods such as route() or
    // requests(). It captures copies because a held or delayed request outlives this call.
    auto answer = [req, rule, handler]() {
        // A status in the rule replaces the route's answer, and the handler is not called. Without
        // one, the rule's headers are added to what the route gives.
        if (rule && rule->status) {
            Response r;
            r.status = *rule->status;
            r.headers = rule->headers;
            r.body = rule->body;
            return r;
        }
        Response r = handler ? handler(req) : Response::json(notFound(), 404);
        if (rule)
            r.headers += rule->headers;
        return r;
    };
    if (rule && rule->hold) {
        held.append({QPointer<QTcpSocket>(socket), answer, reply});
        heldCount = int(held.size());
        return;
    }
    if (rule && rule->delayMs > 0) {
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(rule->delayMs, context, [guard, answer, reply] {
            if (guard)
                reply(answer());
        });
        return;
    }
    reply(answer());
}

QJsonObject StandinServer::Private::notFound()
{
    return QJsonObject{
        {QStringLiteral("errors"),
         QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Not Found")},
                                {QStringLiteral("message"), QStringLiteral("No such endpoint")}}}}};
}

// Sends the head and body in one write. A Content-Length that the response brings itself is kept
// as it is; otherwise the body's size is used.
void StandinServer::Private::write(QTcpSocket *socket, const Response &response, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
        + reasonPhrase(response.status) + "\r\n";
    bool hasLength = false;
    for (const auto &f : response.headers) {
        if (f.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            hasLength = true;
        out += f.first + ": " + f.second + "\r\n";
    }
    // The length of a stream is not known beforehand, so closing the connection marks its end.
    if (response.stream)
        close = true;
    else if (!hasLength)
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    out += response.body;
    socket->write(out);
    if (response.stream) {
        // A little ahead of the client at a time, so a body of any length costs no memory here.
        struct Streamer
        {
            QPointer<QTcpSocket> socket;
            std::function<QByteArray()> next;
            bool done = false;
            void pump()
            {
                // Fills the socket until about 1 MiB is unsent, then returns; bytesWritten calls
                // again as that drains. An empty chunk means the end, and disconnectFromHost()
                // still sends what is pending before it closes.
                while (!done && socket && socket->state() == QAbstractSocket::ConnectedState
                       && socket->bytesToWrite() < (1 << 20)) {
                    const QByteArray chunk = next();
                    if (chunk.isEmpty()) {
                        done = true;
                        socket->disconnectFromHost();
                        return;
                    }
                    socket->write(chunk);
                }
            }
        };
        auto streamer = std::make_shared<Streamer>(Streamer{socket, response.stream});
        // The connection owns the streamer, which therefore lives as long as the socket does.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                         [streamer] { streamer->pump(); });
        streamer->pump();
        return;
    }
    if (close)
        socket->disconnectFromHost();
}

} // namespace qvstandin
