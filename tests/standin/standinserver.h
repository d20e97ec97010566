#pragma once

// The stand-in web service: a small HTTP/1.1 server on 127.0.0.1 (an ephemeral port unless one
// is asked for) that speaks the web service's endpoints with in-memory accounts, items and
// uploads. It runs on a thread of its own, so a test may block while it answers. Every request
// is recorded; a per-test script of failures makes it answer with a given status, body and
// headers, answer late, drop the connection or never answer.

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QObject;

namespace qvstandin {

using Fields = QList<QPair<QByteArray, QByteArray>>;

struct MultipartPart
{
    QString name;
    QString fileName;
    QByteArray contentType;
    QByteArray data;
};

struct Request
{
    QByteArray method;
    QByteArray target; // as on the request line, query included
    QString path; // decoded path
    QUrlQuery query;
    Fields headers;
    QByteArray body;

    std::optional<QByteArray> header(const QByteArray &name) const;
    // The form fields: the query for GET, the URL-encoded body otherwise (decoded, in order).
    QList<QPair<QString, QString>> formFields() const;
    std::optional<QString> formValue(const QString &key) const;
    QJsonValue json() const;
    QList<MultipartPart> multipart() const;
    // The token of "Authorization: Token <t>", or none.
    std::optional<QString> token() const;
};

struct Response
{
    int status = 200;
    Fields headers;
    QByteArray body;
    // More of the body after `body`: called as the client takes the bytes in, until it returns
    // nothing or the client goes. Without a Content-Length header of its own the length stays
    // unannounced and the connection closes at the end.
    std::function<QByteArray()> stream;

    static Response json(const QJsonValue &value, int status = 200);
    static Response text(const QByteArray &body, int status, const QByteArray &type = "text/plain");
    static Response empty(int status);
};

// One scripted failure. The first rule that matches a request is used and counted down.
struct Failure
{
    QByteArray method; // empty: any method
    QString path; // the exact path; a trailing "*" matches every path with that beginning
    int times = 1; // how many requests it applies to; -1 for every one
    std::optional<int> status; // answer with this status, body and headers instead
    QByteArray body;
    Fields headers;
    int delayMs = 0; // wait this long before answering (the answer itself is unchanged)
    bool drop = false; // close the connection without an answer
    bool hang = false; // never answer
    bool hold = false; // answer only when the test releases it (releaseHeld)

    // Answers the next request of the path with this status, body and headers.
    static Failure answer(const QString &path, int status, const QByteArray &body = {},
                          const Fields &headers = {});
    // Closes the connection of every request of the path (the client may retry once by itself).
    static Failure dropConnection(const QString &path);
    // Never answers a request of the path.
    static Failure noAnswer(const QString &path);
    // Answers the next request of the path as usual, but late.
    static Failure delay(const QString &path, int milliseconds);
    // Holds every request of the path, unanswered, until the test releases it.
    static Failure holdUntilReleased(const QString &path);
    Failure &repeat(int count)
    {
        times = count;
        return *this;
    }
    Failure &onMethod(const QByteArray &name)
    {
        method = name;
        return *this;
    }
};

using Handler = std::function<Response(const Request &)>;
// Takes over a socket whose request asks for a WebSocket upgrade; its bytes are still unread.
// Returns false to let the server answer the request as usual.
using UpgradeHandler = std::function<bool(QTcpSocket *socket, const Request &request)>;

class StandinServer;
void installService(StandinServer &server);

class StandinServer
{
public:
    StandinServer();
    ~StandinServer();
    StandinServer(const StandinServer &) = delete;
    StandinServer &operator=(const StandinServer &) = delete;

    // Listens on 127.0.0.1; 0 picks a free port. Returns false when the port cannot be had.
    bool start(quint16 port = 0);
    void stop();
    quint16 port() const;
    // "http://127.0.0.1:<port>", or the origin set below.
    QString origin() const;
    // The origin the service names in the addresses it gives (upload addresses, links): another
    // listener's on 127.0.0.1 that forwards to this one (a benchmark's shaped link, say).
    void setAdvertisedOrigin(const QString &origin);
    // An object living on the server's thread (for timers and sockets of extensions).
    QObject *context() const;

    // Adds or replaces the handler of a method and path (a trailing "*" matches by beginning).
    void route(const QByteArray &method, const QString &path, Handler handler);
    void setUpgradeHandler(UpgradeHandler handler);

    void fail(const Failure &failure);
    void clearFailures();
    // The requests held now, and their release: each one whose client still waits is answered
    // as usual, or with `answer` when one is given. Rules go on holding the requests that come
    // later until the failures are cleared.
    int heldCount() const;
    void releaseHeld(const std::optional<Response> &answer = std::nullopt);

    QList<Request> requests() const;
    QList<Request> requests(const QString &path) const;
    std::optional<Request> lastRequest(const QString &path) const;
    int requestCount(const QString &path) const;
    void clearRequests();
    // Whether recorded requests keep their bodies (the default). Off, a benchmark's memory
    // figures show the client's memory, not the stand-in's record of what it received.
    void setRecordBodies(bool record);
    // Waits (without an event loop of the caller's) until the path has seen `count` requests.
    bool waitForRequests(const QString &path, int count, int timeoutMs = 5000) const;

    // ---- The service's own state -----------------------------------------------------------
    // A signed-in account: requests with "Authorization: Token <token>" are accepted.
    void addToken(const QString &token, const QJsonObject &user = {});
    void revokeToken(const QString &token);
    bool isTokenValid(const QString &token) const;
    QJsonObject userForToken(const QString &token) const;
    // Stores an item (a code is made when it has none) and returns it.
    QJsonObject addItem(QJsonObject item);
    std::optional<QJsonObject> itemWithCode(const QString &code) const;
    // Takes an item out of the library; whether it was there.
    bool removeItem(const QString &code);
    QList<QJsonObject> allItems() const;
    // Bytes received by the signed upload URLs, per upload id.
    qint64 uploadedBytes(const QString &uploadId) const;

    // The accounts and items as JSON, and back (the stand-in program keeps them on disk so a
    // restart finds the library it served).
    QJsonObject saveState() const;
    void restoreState(const QJsonObject &state);

    struct Private;

private:
    friend void installService(StandinServer &server);
    std::unique_ptr<Private> d;
};

} // namespace qvstandin
