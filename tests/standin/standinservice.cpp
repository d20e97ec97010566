// The built-in endpoints of the stand-in web service.
#include "standinserver.h"
#include "standinservice_p.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
namespace qvstandin {

namespace {

// Gives the error shape that most failing endpoints share: an "errors" array holding one object
// with a title and a message. The two oauth endpoints build their own object instead, with a
// message and no title.
QJsonObject errorsBody(const QString &title, const QString &message)
{
    return QJsonObject{{QStringLiteral("errors"),
                        QJsonArray{QJsonObject{{QStringLiteral("title"), title},
                                               {QStringLiteral("message"), message}}}}};
}

Response unauthorized()
{
    return Response::json(
        errorsBody(QStringLiteral("Unauthorized"), QStringLiteral("Invalid or expired token")),
        401);
}

Response badRequest(const QString &message)
{
    return Response::json(errorsBody(QStringLiteral("Bad Request"), message), 400);
}

// Wraps a flag as data.success. The flag's JSON type differs by endpoint and is part of each
// answer: true for update_short_url, the text "true" for feedback/create, the number 1 for
// favorites and delete, the text "yes" for rename. Changing a caller to another type changes what
// its client has to parse.
QJsonObject success(const QJsonValue &flag = true)
{
    return QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("success"), flag}}}};
}

} // namespace

// Fills in the three account fields only where the key is absent, so a value given by the caller
// stays, even an empty one or false. Adding a token a second time replaces its whole record rather
// than merging the two.
void StandinServer::addToken(const QString &token, const QJsonObject &user)
{
    QJsonObject record = user;
    if (!record.contains(QStringLiteral("email")))
        record.insert(QStringLiteral("email"), QStringLiteral("tester@standin.invalid"));
    if (!record.contains(QStringLiteral("name")))
        record.insert(QStringLiteral("name"), QStringLiteral("Stand-in Tester"));
    if (!record.contains(QStringLiteral("email_verified")))
        record.insert(QStringLiteral("email_verified"), true);
    // The defaults are worked out on a local copy, so the lock covers just the insertion.
    std::lock_guard lock(d->mutex);
    d->tokens.insert(token, record);
}

void StandinServer::revokeToken(const QString &token)
{
    std::lock_guard lock(d->mutex);
    d->tokens.remove(token);
}

bool StandinServer::isTokenValid(const QString &token) const
{
    std::lock_guard lock(d->mutex);
    return d->tokens.contains(token);
}

// An unknown token gives an empty object rather than an error; callers that must tell the two
// apart ask isTokenValid first.
QJsonObject StandinServer::userForToken(const QString &token) const
{
    std::lock_guard lock(d->mutex);
    return d->tokens.value(token);
}

// Inserts or replaces by code and returns the item as stored, with its code, type and parent
// filled in. Callers that change an item pass the whole object back here, since the stored record
// is replaced and not merged: a key missing from the new object is gone.
QJsonObject StandinServer::addItem(QJsonObject item)
{
    std::lock_guard lock(d->mutex);
    // The counter goes up only when a code has to be made. With the counter at 6 the next code is
    // "sd000007": six digits, filled with zeros. The sign-in codes and request codes draw on the
    // same counter, so item codes may skip numbers.
    if (item.value(QStringLiteral("code")).toString().isEmpty())
        item.insert(QStringLiteral("code"),
                    QStringLiteral("sd%1").arg(++d->counter, 6, 10, QLatin1Char('0')));
    if (!item.contains(QStringLiteral("type")))
        item.insert(QStringLiteral("type"), QStringLiteral("file"));
    if (!item.contains(QStringLiteral("parent")))
        item.insert(QStringLiteral("parent"), QStringLiteral("0"));
    const QString code = item.value(QStringLiteral("code")).toString();
    // A new code goes to the front, so the library lists the newest item first; a replaced item
    // keeps its place. itemOrder and items must hold the same codes, each once in the order,
    // because allItems and saveState walk the order and look up each code in items.
    if (!d->items.contains(code))
        d->itemOrder.prepend(code);
    d->items.insert(code, item);
    return item;
}

// Hands back a copy, so a change to it reaches the library only through addItem.
std::optional<QJsonObject> StandinServer::itemWithCode(const QString &code) const
{
    std::lock_guard lock(d->mutex);
    if (!d->items.contains(code))
        return std::nullopt;
    return d->items.value(code);
}

bool StandinServer::removeItem(const QString &code)
{
    std::lock_guard lock(d->mutex);
    // Both containers are changed under one lock, so a reader never meets a code in the order that
    // has no item. An unknown code leaves both as they were and gives false.
    d->itemOrder.removeAll(code);
    return d->items.remove(code) > 0;
}

QList<QJsonObject> StandinServer::allItems() const
{
    std::lock_guard lock(d->mutex);
    QList<QJsonObject> out;
    for (const auto &code : d->itemOrder)
        out.append(d->items.value(code));
    return out;
}

// Keys are the ids cut from the PUT address: "up-<code>" for plain uploads and "stream-<code>" for
// streamed ones. An id that has received nothing gives 0.
qint64 StandinServer::uploadedBytes(const QString &uploadId) const
{
    std::lock_guard lock(d->mutex);
    return d->uploaded.value(uploadId);
}

// Saves the tokens, the items in library order and the counter. Upload ids, received byte counts
// and unused sign-in codes are left out, so an upload begun before a restart cannot be completed
// after it.
QJsonObject StandinServer::saveState() const
{
    std::lock_guard lock(d->mutex);
    QJsonObject tokens;
    for (auto it = d->tokens.cbegin(); it != d->tokens.cend(); ++it)
        tokens.insert(it.key(), it.value());
    QJsonArray items;
    for (const auto &code : d->itemOrder)
        items.append(d->items.value(code));
    return QJsonObject{{QStringLiteral("tokens"), tokens},
                       {QStringLiteral("items"), items},
                       {QStringLiteral("counter"), d->counter}};
}

// Merges into the present state instead of clearing it first: tokens and items already there stay
// unless the saved state has the same key, in which case the saved one replaces them.
void StandinServer::restoreState(const QJsonObject &state)
{
    std::lock_guard lock(d->mutex);
    const QJsonObject tokens = state.value(QStringLiteral("tokens")).toObject();
    for (auto it = tokens.begin(); it != tokens.end(); ++it)
        d->tokens.insert(it.key(), it.value().toObject());
    for (const QJsonValue &value : state.value(QStringLiteral("items")).toArray()) {
        const QJsonObject item = value.toObject();
        const QString code = item.value(QStringLiteral("code")).toString();
        // An item without a code is passed over. Together with addItem, which makes a code when
        // there is none, this keeps the empty code out of the library, and the lookups below count
        // on an empty code finding nothing.
        if (code.isEmpty())
            continue;
        // Appended, where addItem prepends: the saved array is already newest first, so reading it
        // front to back must add at the end. Going through addItem here would turn the library
        // round at every restart.
        if (!d->items.contains(code))
            d->itemOrder.append(code);
        d->items.insert(code, item);
    }
    // Takes the higher of the two counts, so the next code made follows both the restored items
    // and the ones made before the restore. With 4 here and 9 in the state, the next item is
    // "sd000010"; a lower count could make a code that is taken and replace that item.
    d->counter = std::max(d->counter, state.value(QStringLiteral("counter")).toInt());
}

// Builds a few helper lambdas and registers every endpoint with route. The handlers run long after
// this function has returned, so they capture the server's pointer and copies of the helpers;
// capturing a local by reference would leave it dangling.
void installService(StandinServer &s)
{
    StandinServer *server = &s;
    const QString api = QStringLiteral("/api/v3");

    // Wraps a handler that needs a signed-in account.
    auto authed = [server](Handler inner) -> Handler {
        // The token is looked up again on each request, so revokeToken takes effect with the next
        // one. A missing token and an unknown one get the same 401, and the inner handler runs
        // only with a valid token.
        return [server, inner](const Request &req) {
            const auto token = req.token();
            if (!token || !server->isTokenValid(*token))
                return unauthorized();
            return inner(req);
        };
    };

    // Makes a file or folder in the "processing" state, below the given parent or the root "0"
    // when that is empty.
    auto newItem = [server](const QString &name, const QString &type, const QString &parent) {
        const QString origin = server->origin();
        QJsonObject item{
            {QStringLiteral("name"), name},
            {QStringLiteral("type"), type},
            {QStringLiteral("parent"), parent.isEmpty() ? QStringLiteral("0") : parent},
            {QStringLiteral("status"), QStringLiteral("processing")},
            {QStringLiteral("file_type"),
             type == QLatin1String("folder") ? QStringLiteral("folder") : QStringLiteral("file")},
            {QStringLiteral("is_owner"), true},
            {QStringLiteral("has_edit_permission"), true},
            {QStringLiteral("states"), QJsonArray{}}};
        // Stored twice on purpose: the links contain the code, and the code exists only once
        // addItem has made it. The second call finds the code already set, so it replaces the
        // record without using another number or moving the item in the order.
        item = server->addItem(item);
        const QString code = item.value(QStringLiteral("code")).toString();
        item.insert(QStringLiteral("item_link"), QString(origin + QStringLiteral("/v/") + code));
        item.insert(QStringLiteral("copy_link"), QString(origin + QStringLiteral("/v/") + code));
        return server->addItem(item);
    };

    // ---- Uploads ---------------------------------------------------------------------------
    s.route("POST", api + QStringLiteral("/upload/create"),
            authed([server, newItem](const Request &req) {
                const auto name = req.formValue(QStringLiteral("file_name"));
                const auto size = req.formValue(QStringLiteral("file_size"));
                // The size only has to be present; its value is neither parsed nor compared with
                // the bytes that arrive later.
                if (!name || name->isEmpty() || !size)
                    return badRequest(QStringLiteral("file_name and file_size are required"));
                const QJsonObject item
                    = newItem(*name, QStringLiteral("file"),
                              req.formValue(QStringLiteral("bucket_code")).value_or(QString()));
                const QString code = item.value(QStringLiteral("code")).toString();
                const QString uploadId = QStringLiteral("up-") + code;
                {
                    // Remembers which item the upload id stands for, since upload/complete and
                    // upload/cancel are given only the id. For item "sd000007" the id is
                    // "up-sd000007" and its bytes go to "/standin/put/up-sd000007".
                    std::lock_guard lock(server->d->mutex);
                    server->d->uploadItems.insert(uploadId, code);
                }
                QJsonObject info{
                    {QStringLiteral("upload_id"), uploadId},
                    {QStringLiteral("upload_key"), QString(QStringLiteral("key-") + code)},
                    {QStringLiteral("upload_url"),
                     QString(server->origin() + QStringLiteral("/standin/put/") + uploadId)},
                    {QStringLiteral("upload_headers"), QJsonObject{}}};
                return Response::json(
                    QJsonObject{{QStringLiteral("data"),
                                 QJsonObject{{QStringLiteral("upload_info"), info},
                                             {QStringLiteral("item"), item}}}});
            }));
    // Gives the address for one part by adding the part number to the upload's own address, such
    // as "/standin/put/up-sd000007/3". Nothing is recorded here; the PUT handler drops the part
    // number again when it counts the bytes.
    s.route("POST", api + QStringLiteral("/upload/sign"), authed([server](const Request &req) {
                const auto id = req.formValue(QStringLiteral("upload_id"));
                const auto part = req.formValue(QStringLiteral("part_number"));
                if (!id || !part)
                    return badRequest(QStringLiteral("upload_id and part_number are required"));
                return Response::json(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{{QStringLiteral("url"),
                                  QString(server->origin() + QStringLiteral("/standin/put/") + *id
                                          + QLatin1Char('/') + *part)},
                                 {QStringLiteral("auth_header"), QString()},
                                 {QStringLiteral("date_header"), QString()}}}});
            }));
    // Shared by complete and cancel, which differ only in the status they set. A cancelled upload
    // keeps its item in the library, marked "cancelled". The id stays known afterwards, so a
    // repeated call answers the same way.
    auto finishUpload = [server](const Request &req, const QString &status) {
        const auto id = req.formValue(QStringLiteral("upload_id"));
        if (!id)
            return badRequest(QStringLiteral("upload_id is required"));
        QString code;
        {
            std::lock_guard lock(server->d->mutex);
            // An unknown id gives an empty code, and no item is stored under that, so the lookup
            // below fails and the answer is 404. The same happens when the item was deleted during
            // the upload.
            code = server->d->uploadItems.value(*id);
        }
        auto item = server->itemWithCode(code);
        if (!item)
            return Response::json(
                errorsBody(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
        item->insert(QStringLiteral("status"), status);
        server->addItem(*item);
        return Response::json(
            QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("item"), *item}}}});
    };
    s.route("POST", api + QStringLiteral("/upload/complete"),
            authed([finishUpload](const Request &req) {
                return finishUpload(req, QStringLiteral("ready"));
            }));
    s.route("POST", api + QStringLiteral("/upload/cancel"),
            authed([finishUpload](const Request &req) {
                return finishUpload(req, QStringLiteral("cancelled"));
            }));
    // Takes the bytes for all upload addresses, without the account check: these requests need no
    // Authorization header. Any id is accepted, whether or not an upload was created for it.
    s.route("PUT", QStringLiteral("/standin/put/*"), [server](const Request &req) {
        QString id = req.path.mid(QStringLiteral("/standin/put/").size());
        // Cuts off what follows the id, so all parts of an upload add to one total:
        // "up-sd000007/1" and "up-sd000007/2" both count for "up-sd000007". For streams,
        // "stream-sd000007/0-video" and "stream-sd000007/0-audio" likewise share
        // "stream-sd000007". A part sent twice is counted twice.
        if (const int slash = id.indexOf(QLatin1Char('/')); slash >= 0)
            id.truncate(slash);
        {
            std::lock_guard lock(server->d->mutex);
            server->d->uploaded[id] += req.body.size();
        }
        Response r = Response::empty(200);
        // The tag is a hash of the body in hexadecimal, inside the double quotes that HTTP
        // requires around an entity tag.
        r.headers.append({"ETag", "\"" + QByteArray::number(qHash(req.body), 16) + "\""});
        return r;
    });

    // ---- Streaming uploads ---------------------------------------------------------------
    auto chunks = [server](const QString &code, qint64 offset, qint64 count) {
        QJsonArray list;
        for (qint64 i = offset; i < offset + count; ++i) {
            const QString base = server->origin() + QStringLiteral("/standin/put/stream-") + code
                + QLatin1Char('/') + QString::number(i);
            list.append(QJsonObject{
                {QStringLiteral("chunk_number"), i},
                {QStringLiteral("video_url"), QString(base + QStringLiteral("-video"))},
                {QStringLiteral("audio_url"), QString(base + QStringLiteral("-audio"))}});
        }
        return list;
    };
    const QString streaming = api + QStringLiteral("/streaming_uploader");
    s.route(
        "POST", streaming + QStringLiteral("/create-streaming-upload"),
        authed([newItem, chunks](const Request &req) {
            const QJsonObject body = req.json().toObject();
            const QString name = body.value(QStringLiteral("fileInfo"))
                                     .toObject()
                                     .value(QStringLiteral("file_name"))
                                     .toString();
            if (name.isEmpty())
                return badRequest(QStringLiteral("fileInfo.file_name is required"));
            // Without a usable count ten chunks are handed out. Numbering starts at 0, so the
            // first chunk still to ask for, next_offset, equals the count.
            const qint64 count = body.value(QStringLiteral("count")).toInteger(10);
            QString bucket = body.value(QStringLiteral("bucket_id")).toString();
            // A bucket of "0" means the root, as a missing one does; newItem turns the empty text
            // back into parent "0".
            if (bucket == QLatin1String("0"))
                bucket.clear();
            const QJsonObject item = newItem(name, QStringLiteral("file"), bucket);
            const QString code = item.value(QStringLiteral("code")).toString();
            return Response::json(QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{{QStringLiteral("item"), item},
                             {QStringLiteral("next_offset"), count},
                             {QStringLiteral("urls"),
                              QJsonObject{{QStringLiteral("chunks"), chunks(code, 0, count)}}}}}});
        }));
    // The server keeps no position for a stream: the client sends back the next_offset it was
    // given. Offset 10 with count 10 gives chunks 10 to 19 and a next_offset of 20.
    s.route("POST", streaming + QStringLiteral("/get-next-chunk-urls"),
            authed([chunks](const Request &req) {
                const QJsonObject body = req.json().toObject();
                const QString code = body.value(QStringLiteral("bucket_file_code")).toString();
                const qint64 offset = body.value(QStringLiteral("offset")).toInteger();
                const qint64 count = body.value(QStringLiteral("count")).toInteger(10);
                return Response::json(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{
                         {QStringLiteral("next_offset"), offset + count},
                         {QStringLiteral("bucket_file_code"), code},
                         {QStringLiteral("urls"),
                          QJsonObject{{QStringLiteral("chunks"), chunks(code, offset, count)}}}}}});
            }));
    // These three only check that an item code was sent and answer with an empty object. They
    // change no state, so a streamed item keeps the "processing" status it was created with,
    // unlike a plain upload after upload/complete.
    for (const char *suffix :
         {"/report-batch", "/complete-streaming-upload", "/cancel-streaming-upload"}) {
        s.route("POST", streaming + QLatin1String(suffix), authed([](const Request &req) {
                    if (req.json()
                            .toObject()
                            .value(QStringLiteral("bucket_file_code"))
                            .toString()
                            .isEmpty())
                        return badRequest(QStringLiteral("bucket_file_code is required"));
                    return Response::json(QJsonObject{});
                }));
    }
    s.route("GET", QStringLiteral("/check-download-ready/*"), authed([server](const Request &req) {
                // The path starts with a slash, so field 0 is empty, field 1 is
                // "check-download-ready" and field 2 is the code. Anything after a further slash
                // is ignored.
                const QString code = req.path.section(QLatin1Char('/'), 2, 2);
                if (!server->itemWithCode(code))
                    return Response::json(
                        errorsBody(QStringLiteral("Not Found"), QStringLiteral("Unknown item")),
                        404);
                return Response::json(
                    QJsonObject{{QStringLiteral("message"), QStringLiteral("Download is ready")},
                                {QStringLiteral("download_ready"), 1}});
            }));

    // ---- Account and sign-in -------------------------------------------------------------
    s.route("GET", api + QStringLiteral("/user/details"), authed([server](const Request &req) {
                // The token can be dereferenced without a check because authed lets no request
                // through without one. If it is revoked between the two lookups, info is an empty
                // object.
                return Response::json(
                    QJsonObject{{QStringLiteral("info"), server->userForToken(*req.token())}});
            }));
    // The one-time sign-in link takes the page to open appended as it stands (a path on the site
    // or a whole address), as the web service's own link does: it ends in the query field that
    // names the page.
    s.route("POST", api + QStringLiteral("/user/auth-link"), authed([server](const Request &) {
                return Response::json(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{
                         {QStringLiteral("link"),
                          QString(server->origin() + QStringLiteral("/standin/signed-in?to="))}}}});
            }));
    // Where the link leads: the stand-in has none of the site's pages, so it says it signed the
    // browser in and links the page the site would show. Everything after "to=" is the page,
    // whatever characters it holds.
    s.route("GET", QStringLiteral("/standin/signed-in"), [server](const Request &req) {
        // Reads the raw target, not the parsed query, because a page holding "&" would be split
        // there. The 4 is the length of "?to=". Without that marker the page is empty and the link
        // leads to the site's root.
        const qsizetype at = req.target.indexOf("?to=");
        const QString page = at < 0 ? QString() : QUrl::fromPercentEncoding(req.target.mid(at + 4));
        // Resolving handles both forms of page: "/v/sd000007" is put on the server's origin, while
        // a whole address replaces it.
        const QString address
            = QUrl(server->origin() + QLatin1Char('/')).resolved(QUrl(page)).toString();
        // Escaped once for both places it is used, the href attribute and the visible text. A bare
        // double quote in the page would otherwise end the attribute early.
        const QByteArray shown = address.toHtmlEscaped().toUtf8();
        return Response::text(QByteArray("<html><head><title>Signed in</title></head><body>"
                                         "<h1>Signed in</h1><p>The web service shows this page "
                                         "here: <a href=\"")
                                  + shown + QByteArray("\">") + shown
                                  + QByteArray("</a></p></body></html>"),
                              200, "text/html");
    });
    s.route("POST", api + QStringLiteral("/user/update_short_url"), authed([](const Request &req) {
                if (!req.formValue(QStringLiteral("value")))
                    return badRequest(QStringLiteral("value is required"));
                return Response::json(success());
            }));
    s.route("GET", api + QStringLiteral("/user/resend_verification_email"),
            authed([](const Request &) {
                return Response::json(
                    QJsonObject{{QStringLiteral("data"),
                                 QJsonObject{{QStringLiteral("message"),
                                              QStringLiteral("Verification e-mail sent")}}}});
            }));
    s.route("POST", api + QStringLiteral("/feedback/create"), authed([](const Request &req) {
                if (req.formValue(QStringLiteral("message")).value_or(QString()).isEmpty())
                    return badRequest(QStringLiteral("message is required"));
                return Response::json(success(QStringLiteral("true")));
            }));
    // First of the two sign-in steps, open to requests without a token since the client has none
    // yet. It trades an id_token for a code such as "auth-code-8", which oauth/access_token then
    // trades for an account token.
    s.route("POST", api + QStringLiteral("/oauth/authenticate"), [server](const Request &req) {
        const auto idToken = req.formValue(QStringLiteral("id_token"));
        if (!idToken || idToken->isEmpty() || !req.formValue(QStringLiteral("client_id")))
            return Response::json(
                QJsonObject{{QStringLiteral("errors"),
                             QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                     QStringLiteral("id_token is required")}}}}},
                400);
        QString code;
        {
            std::lock_guard lock(server->d->mutex);
            code = QStringLiteral("auth-code-%1").arg(++server->d->counter);
            server->d->oauthCodes.insert(code, *idToken);
        }
        return Response::json(
            QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("code"), code}}}});
    });
    s.route("POST", api + QStringLiteral("/oauth/access_token"), [server](const Request &req) {
        // The code comes from the address even though this is a POST, while client_id below is
        // read with formValue, which for a POST looks in the body. A code sent in the body is not
        // found.
        const QString code = req.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        bool known = false;
        {
            std::lock_guard lock(server->d->mutex);
            // Looking up and removing in one step makes each code good for one attempt. It is used
            // up even when the request is then refused for a missing client_id.
            known = server->d->oauthCodes.remove(code) > 0;
        }
        if (!known || !req.formValue(QStringLiteral("client_id")))
            return Response::json(
                QJsonObject{
                    {QStringLiteral("errors"),
                     QJsonArray{QJsonObject{{QStringLiteral("message"),
                                             QStringLiteral("Invalid authorization code")}}}}},
                400);
        const QString token = QStringLiteral("standin-token-") + code;
        // Called after the block above has let go of the mutex, since addToken locks it as well.
        // With no user given, the account gets addToken's default name and e-mail address.
        server->addToken(token);
        return Response::json(QJsonObject{
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("access_token"), token}}}});
    });

    // ---- Items, search and requests ------------------------------------------------------
    auto page = [](const QList<QJsonObject> &all, const Request &req) {
        const qint64 offset
            = req.formValue(QStringLiteral("offset")).value_or(QStringLiteral("0")).toLongLong();
        const qint64 limit
            = req.formValue(QStringLiteral("limit")).value_or(QStringLiteral("50")).toLongLong();
        QJsonArray list;
        for (qint64 i = offset; i < all.size() && i < offset + limit; ++i)
            list.append(all.at(i));
        Response r = Response::json(QJsonObject{{QStringLiteral("items"), list}});
        r.headers.append({"x-total-items", QByteArray::number(all.size())});
        return r;
    };
    s.route("GET", api + QStringLiteral("/items/list"), authed([server, page](const Request &req) {
                const QString id = req.formValue(QStringLiteral("id")).value_or(QString());
                const QString role = req.formValue(QStringLiteral("role")).value_or(QString());
                const bool foldersOnly
                    = req.formValue(QStringLiteral("list_type")) == QStringLiteral("folders");
                // An explicit id wins over the role. Without one, team_uploads lists the items
                // whose parent is "team", the value items/create gives to folders made with that
                // role; any other role lists the root.
                const QString parent = !id.isEmpty()        ? id
                    : role == QLatin1String("team_uploads") ? QStringLiteral("team")
                                                            : QStringLiteral("0");
                QList<QJsonObject> matching;
                for (const auto &item : server->allItems()) {
                    if (item.value(QStringLiteral("parent")).toString() != parent)
                        continue;
                    if (foldersOnly
                        && item.value(QStringLiteral("type")).toString() != QLatin1String("folder"))
                        continue;
                    matching.append(item);
                }
                return page(matching, req);
            }));
    // Searches names in the whole library, whatever their parent, ignoring case. A missing query
    // is refused, but one that is present and empty matches every item.
    s.route("GET", api + QStringLiteral("/search"), authed([server, page](const Request &req) {
                const auto query = req.formValue(QStringLiteral("query"));
                if (!query)
                    return badRequest(QStringLiteral("query is required"));
                QList<QJsonObject> matching;
                for (const auto &item : server->allItems()) {
                    if (item.value(QStringLiteral("name"))
                            .toString()
                            .contains(*query, Qt::CaseInsensitive))
                        matching.append(item);
                }
                return page(matching, req);
            }));
    s.route("GET", api + QStringLiteral("/items/item"), authed([server](const Request &req) {
                const auto item
                    = server->itemWithCode(req.formValue(QStringLiteral("id")).value_or(QString()));
                if (!item)
                    return Response::json(
                        errorsBody(QStringLiteral("Not Found"), QStringLiteral("No such item")),
                        404);
                return Response::json(QJsonObject{{QStringLiteral("item"), *item}});
            }));
    // A form too long for an address arrives as a POST body with the same fields.
    const auto createFolder = [newItem](const Request &req) {
        const auto name = req.formValue(QStringLiteral("item_name"));
        // Blanks are trimmed only for this check; the folder is stored under the name exactly as
        // it was sent.
        if (!name || name->trimmed().isEmpty())
            return badRequest(QStringLiteral("item_name is required"));
        QString parent = req.formValue(QStringLiteral("id")).value_or(QString());
        if (parent.isEmpty()
            && req.formValue(QStringLiteral("role")) == QStringLiteral("team_uploads"))
            parent = QStringLiteral("team");
        return Response::json(QJsonObject{
            {QStringLiteral("item"), newItem(*name, QStringLiteral("folder"), parent)}});
    };
    s.route("GET", api + QStringLiteral("/items/create"), authed(createFolder));
    s.route("POST", api + QStringLiteral("/items/create"), authed(createFolder));
    // Looks up the item named by the "id" field, lets the callback edit a copy and stores that
    // copy. The result is reversed from what one may expect: nothing means success, a value is the
    // 404 to send back. The callback must leave "code" alone, or addItem would store the item a
    // second time under the other code.
    auto changeItem
        = [server](const Request &req,
                   const std::function<void(QJsonObject &)> &change) -> std::optional<Response> {
        auto item = server->itemWithCode(req.formValue(QStringLiteral("id")).value_or(QString()));
        if (!item)
            return Response::json(
                errorsBody(QStringLiteral("Not Found"), QStringLiteral("No such item")), 404);
        change(*item);
        server->addItem(*item);
        return std::nullopt;
    };
    s.route("POST", api + QStringLiteral("/items/favorites"),
            authed([changeItem](const Request &req) {
                // Only the exact text "true" sets the mark; any other value, or none, clears it.
                const bool state = req.formValue(QStringLiteral("state")) == QStringLiteral("true");
                if (auto failed = changeItem(req, [state](QJsonObject &item) {
                        item.insert(QStringLiteral("favorite"), state);
                    }))
                    return *failed;
                return Response::json(success(1));
            }));
    s.route("POST", api + QStringLiteral("/items/rename"), authed([changeItem](const Request &req) {
                const auto name = req.formValue(QStringLiteral("new_name"));
                if (!name || name->isEmpty())
                    return badRequest(QStringLiteral("new_name is required"));
                if (auto failed = changeItem(req, [name](QJsonObject &item) {
                        item.insert(QStringLiteral("name"), *name);
                    }))
                    return *failed;
                return Response::json(success(QStringLiteral("yes")));
            }));
    // Serves both expire and defuse. It rebuilds the states without "self-destruct" and adds it at
    // the end only when switching on, so setting it twice leaves one entry and other states keep
    // their order.
    auto destruct = [changeItem](const Request &req, bool on) {
        if (auto failed = changeItem(req, [on](QJsonObject &item) {
                QJsonArray states;
                for (const auto &v : item.value(QStringLiteral("states")).toArray()) {
                    if (v.toString() != QLatin1String("self-destruct"))
                        states.append(v);
                }
                if (on)
                    states.append(QStringLiteral("self-destruct"));
                item.insert(QStringLiteral("states"), states);
            }))
            return *failed;
        return Response::json(
            QJsonObject{{QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("message"),
                                      on ? QStringLiteral("Self-destruct set")
                                         : QStringLiteral("Self-destruct cancelled")}}}});
    };
    s.route("POST", api + QStringLiteral("/items/expire"),
            authed([destruct](const Request &req) { return destruct(req, true); }));
    s.route("POST", api + QStringLiteral("/items/defuse"),
            authed([destruct](const Request &req) { return destruct(req, false); }));
    s.route("POST", api + QStringLiteral("/items/delete"), authed([server](const Request &req) {
                QStringList codes;
                // Both fields hold codes joined by commas and are handled as one list, so
                // "files=a,b" with "folders=c" removes a, b and c.
                for (const char *key : {"files", "folders"}) {
                    const QString list = req.formValue(QLatin1String(key)).value_or(QString());
                    if (!list.isEmpty())
                        codes += list.split(QLatin1Char(','));
                }
                if (codes.isEmpty())
                    return badRequest(QStringLiteral("files or folders is required"));
                // Held over the whole loop, so other threads see the library before or after the
                // deletion, not halfway. Unknown codes are ignored and the answer is still a
                // success. Items whose parent is a deleted folder stay stored.
                std::lock_guard lock(server->d->mutex);
                for (const auto &code : codes) {
                    server->d->items.remove(code);
                    server->d->itemOrder.removeAll(code);
                }
                return Response::json(success(1));
            }));
    s.route("POST", api + QStringLiteral("/requests/create"), authed([server](const Request &req) {
                QString name;
                // This form arrives as multipart, so formValue is not used here. If several parts
                // are called "name", the last one counts.
                for (const auto &part : req.multipart()) {
                    if (part.name == QLatin1String("name"))
                        name = QString::fromUtf8(part.data);
                }
                if (name.isEmpty())
                    return badRequest(QStringLiteral("name is required"));
                QString code;
                {
                    std::lock_guard lock(server->d->mutex);
                    // Takes a number from the shared counter, without zero filling: "rq9". The
                    // request itself is not stored; the code exists only in this answer.
                    code = QStringLiteral("rq%1").arg(++server->d->counter);
                }
                return Response::json(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{{QStringLiteral("request_url"),
                                  QString(server->origin() + QStringLiteral("/r/") + code)},
                                 {QStringLiteral("friendly_name"), name},
                                 {QStringLiteral("request_code"), code}}}});
            }));
}

} // namespace qvstandin
