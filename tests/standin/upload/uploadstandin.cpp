/*
 * Plays the upload service for tests: it takes files whole, in signed parts, or as streamed
 * recording segments, and keeps what arrived. A file upload runs create, sign (for parts), PUT and
 * complete; a recording runs create, segment PUTs, batch reports and complete. The route handlers
 * and the methods a test calls share one State behind one mutex, so a test can set failures and
 * read counts while requests run. Library items live in the server; an uploaded file's item is
 * "processing" from create until completion makes it "ready".
 */
#include "uploadstandin.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace qvstandin {

namespace {
const QString kApi = QStringLiteral("/api/v3");
// The sign route hands out this prefix plus the upload id, and the storage route compares a sent
// Authorization header with the same text.
const QByteArray kAuthPrefix = "STANDIN-SIG ";

// The body of the API routes' refusals: an "errors" array with one entry. The storage and stream
// PUT routes refuse with an empty body instead.
QJsonObject errors(const QString &title, const QString &message)
{
    return QJsonObject{{QStringLiteral("errors"),
                        QJsonArray{QJsonObject{{QStringLiteral("title"), title},
                                               {QStringLiteral("message"), message}}}}};
}
} // namespace

// One upload from create to completion. A "direct" one fills only the whole-body fields; any other
// method goes through the signed sizes and part maps.
struct Upload
{
    QString id;
    // Returned by create and carried as X-Signature in the storage addresses, where it takes the
    // place of a sign-in token.
    QString key;
    QString code;
    QString method; // "direct" or "multipart"
    // The size declared at create. Completion fails unless the bytes received add up to exactly
    // this.
    qint64 size = 0;
    QMap<int, qint64> signedSizes; // part number (from 1) -> size
    // Holds a key for each accepted part even when bytes are not kept, so the check for gaps works
    // either way.
    QMap<int, QByteArray> parts;
    QMap<int, qint64> partSizes; // part number -> bytes received (also when bytes are not kept)
    QByteArray direct;
    // Tells a stored empty file from nothing stored, which an empty byte array alone could not.
    bool hasDirect = false;
    bool completed = false;
    bool cancelled = false;
};

// One streamed recording, keyed by its item code. No total is declared up front: the end is known
// only once a batch report marks it.
struct StreamUpload
{
    QString code;
    QMap<int, QByteArray> segments;
    // Counts how often each index was stored, because a repeated PUT replaces the bytes and would
    // otherwise leave no trace.
    QMap<int, int> storeCounts;
    // Indexes in the order they were first reported, without duplicates.
    QList<int> reported;
    // Unset until a batch with "end" names at least one segment; without it completion is refused.
    std::optional<int> lastIndex;
    int completions = 0;
    bool cancelled = false;
};

// Everything the handlers and the test's methods share. Both sides hold it by shared pointer, so
// the routes keep working after the test drops its UploadStandin. Each access to a field needs the
// mutex.
struct UploadStandin::State
{
    QMap<QString, StreamUpload> streams;
    // The map sorts by code, so creation order is kept separately here.
    QStringList streamOrder;
    int rejectSegments = 0;
    int refusedCompletions = 0;
    mutable std::mutex mutex;
    // Entries stay after completion or cancelling; flags on the upload tell its state.
    QMap<QString, Upload> uploads;
    // A completed file as its parts in order: joined only when somebody asks for the bytes, so
    // completing a large upload costs the service no copy of it.
    QMap<QString, QByteArrayList> stored;
    QString folder; // where completed files are kept too; empty: memory only
    QStringList completed;
    // Upload ids as the client sent them, whereas the completed list holds item codes.
    QStringList cancelled;
    int failEveryNth = 0;
    bool keepBytes = true;
    // Counts part PUTs that carry the right signature, refused ones included. Whole-file PUTs are
    // not counted.
    int partPuts = 0;
    // One count for refused direct, part and segment PUTs. Answers of 403 and 404 do not raise it.
    int rejected = 0;
    int notFinished = 0;
    QMap<QString, int> creates;
};

// Registers the routes on the server and returns the object a test steers them with. Handlers
// capture the server as a plain pointer, so it must outlive them, and the State by shared pointer.
std::shared_ptr<UploadStandin> UploadStandin::install(StandinServer &server)
{
    auto out = std::make_shared<UploadStandin>();
    out->d = std::make_shared<State>();
    std::shared_ptr<State> st = out->d;
    StandinServer *srv = &server;

    // Wraps a handler so it runs only with a valid token and otherwise answers 401. The PUT routes
    // are left unwrapped, since their addresses carry a signature instead.
    auto authed = [srv](Handler inner) {
        return [srv, inner](const Request &req) {
            const auto token = req.token();
            if (!token || !srv->isTokenValid(*token))
                return Response::json(
                    errors(QStringLiteral("Unauthorized"), QStringLiteral("Sign in")), 401);
            return inner(req);
        };
    };

    server.route(
        "POST", kApi + QStringLiteral("/upload/create"), authed([srv, st](const Request &req) {
            const auto name = req.formValue(QStringLiteral("file_name"));
            const auto sizeText = req.formValue(QStringLiteral("file_size"));
            const QString method
                = req.formValue(QStringLiteral("upload_type")).value_or(QStringLiteral("direct"));
            if (!name || name->isEmpty() || !sizeText)
                return Response::json(
                    errors(QStringLiteral("Bad Request"),
                           QStringLiteral("file_name and file_size are required")),
                    400);
            QJsonObject item;
            // Replacing reuses the existing item, so its code and the links made from it stay the
            // same. A code the server does not know falls through to making a new item.
            const QString replace
                = req.formValue(QStringLiteral("replace_code")).value_or(QString());
            if (!replace.isEmpty()) {
                if (auto existing = srv->itemWithCode(replace))
                    item = *existing;
            }
            if (item.isEmpty()) {
                QString parent = req.formValue(QStringLiteral("bucket_code")).value_or(QString());
                // The role matters only when no folder was named. With neither, the item goes to
                // parent "0".
                if (parent.isEmpty()
                    && req.formValue(QStringLiteral("role")) == QStringLiteral("team_uploads"))
                    parent = QStringLiteral("team");
                item = QJsonObject{
                    {QStringLiteral("name"), *name},
                    {QStringLiteral("type"), QStringLiteral("file")},
                    {QStringLiteral("parent"), parent.isEmpty() ? QStringLiteral("0") : parent},
                    {QStringLiteral("file_type"), QStringLiteral("file")},
                    {QStringLiteral("states"), QJsonArray{}}};
                // The item has to be added before its link can be built, because the code comes
                // back from this call. The item is added again below with the link and status.
                item = srv->addItem(item);
                item.insert(QStringLiteral("copy_link"),
                            QString(srv->origin() + QStringLiteral("/v/")
                                    + item.value(QStringLiteral("code")).toString()));
            }
            // Marks a replaced item as well as a new one, which keeps it out of the replace
            // matches until completion.
            item.insert(QStringLiteral("status"), QStringLiteral("processing"));
            item = srv->addItem(item);
            Upload up;
            up.id = QStringLiteral("up-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            up.key = QStringLiteral("key-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
            up.code = item.value(QStringLiteral("code")).toString();
            up.method = method;
            up.size = sizeText->toLongLong();
            {
                std::lock_guard lock(st->mutex);
                st->uploads.insert(up.id, up);
                st->creates[method] += 1;
            }
            QJsonObject info{{QStringLiteral("upload_id"), up.id},
                             {QStringLiteral("upload_key"), up.key}};
            // A direct upload gets its single address here. A multipart one asks the sign route
            // for an address per part.
            if (method == QLatin1String("direct")) {
                info.insert(QStringLiteral("upload_url"),
                            QString(srv->origin() + QStringLiteral("/standin/storage/") + up.id
                                    + QStringLiteral("?X-Signature=") + up.key));
                // The client must send the upload id back in x-standin-upload, or the PUT is
                // refused. The part count is not checked.
                info.insert(QStringLiteral("upload_headers"),
                            QJsonObject{{QStringLiteral("x-standin-upload"), up.id},
                                        {QStringLiteral("x-standin-part-count"), 1}});
            }
            return Response::json(QJsonObject{{QStringLiteral("data"),
                                               QJsonObject{{QStringLiteral("upload_info"), info},
                                                           {QStringLiteral("item"), item}}}});
        }));

    server.route(
        "POST", kApi + QStringLiteral("/upload/sign"), authed([srv, st](const Request &req) {
            const QString id = req.formValue(QStringLiteral("upload_id")).value_or(QString());
            const QString key = req.formValue(QStringLiteral("upload_key")).value_or(QString());
            const int part
                = req.formValue(QStringLiteral("part_number")).value_or(QString()).toInt();
            const qint64 size
                = req.formValue(QStringLiteral("part_size")).value_or(QString()).toLongLong();
            std::lock_guard lock(st->mutex);
            auto it = st->uploads.find(id);
            // A missing or unreadable part number reads as 0 and is refused here, since parts
            // count from 1.
            if (it == st->uploads.end() || it->key != key || part < 1)
                return Response::json(
                    errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
            // Signing a part again replaces its size, and the PUT must match the latest one:
            // signed for 5 bytes and then for 7, a 5-byte body is refused.
            it->signedSizes.insert(part, size);
            const QString url = srv->origin() + QStringLiteral("/standin/storage/") + id
                + QLatin1Char('/') + QString::number(part) + QStringLiteral("?X-Signature=") + key;
            // The storage route compares a sent date header with this same fixed text, so the two
            // must change together.
            return Response::json(
                QJsonObject{{QStringLiteral("data"),
                             QJsonObject{{QStringLiteral("url"), url},
                                         {QStringLiteral("auth_header"),
                                          QString(QString::fromLatin1(kAuthPrefix) + id)},
                                         {QStringLiteral("date_header"),
                                          QStringLiteral("20261214T000000Z")}}}});
        }));

    // Takes both kinds of file PUT and tells them apart by the path: "/standin/storage/up-1" is a
    // whole file, "/standin/storage/up-1/3" is part 3 of it.
    server.route("PUT", QStringLiteral("/standin/storage/*"), [st](const Request &req) {
        const QStringList segments = req.path.mid(QStringLiteral("/standin/storage/").size())
                                         .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (segments.isEmpty())
            return Response::empty(404);
        std::lock_guard lock(st->mutex);
        auto it = st->uploads.find(segments[0]);
        // A cancelled upload answers like an unknown one, so late PUTs cannot add to it.
        if (it == st->uploads.end() || it->cancelled)
            return Response::empty(404);
        if (req.query.queryItemValue(QStringLiteral("X-Signature")) != it->key)
            return Response::empty(403);
        if (segments.size() == 1) {
            // A missing header differs from the id too, so it is refused like a wrong one. The
            // body must have exactly the size declared at create.
            if (req.header("x-standin-upload") != it->id.toUtf8() || req.body.size() != it->size) {
                ++st->rejected;
                return Response::empty(400);
            }
            it->direct = req.body;
            it->hasDirect = true;
            return Response::empty(200);
        }
        const int part = segments[1].toInt();
        // Counted before the checks below, so refused PUTs and retries move the count on as well.
        ++st->partPuts;
        // With failEveryNth at 3, part PUTs 3, 6 and 9 fail, counted over all uploads together.
        // The part is not stored, so the client has to send it again.
        if (st->failEveryNth > 0 && st->partPuts % st->failEveryNth == 0) {
            ++st->rejected;
            return Response::empty(500);
        }
        // The signature travels in the address; a client that also sends the signing headers
        // must send them as signed.
        const auto auth = req.header("Authorization");
        const auto date = req.header("x-amz-date");
        // The contains() check is needed because value() gives 0 for a part never signed, which an
        // empty body would match.
        if ((auth && *auth != kAuthPrefix + it->id.toUtf8())
            || (date && *date != QByteArray("20261214T000000Z")) || !it->signedSizes.contains(part)
            || req.body.size() != it->signedSizes.value(part)) {
            ++st->rejected;
            return Response::empty(400);
        }
        // A part sent again replaces the earlier one. When bytes are not kept, an empty array
        // still marks the part as received and the size map holds its real length.
        it->parts.insert(part, st->keepBytes ? req.body : QByteArray());
        it->partSizes.insert(part, req.body.size());
        Response r = Response::empty(200);
        // A tag from the part's number, size and ends: hashing every byte of every part would
        // cost the service more than receiving it.
        const QByteArray ends = req.body.left(4096) + req.body.right(4096);
        // The seed mixes in number and size, so parts with equal ends still get different seeds:
        // part 2 of 100 bytes gives 2 * 1000003 + 100 = 2000106.
        const size_t tag = qHash(ends, size_t(part) * 1000003u + size_t(req.body.size()));
        r.headers.append({"ETag", "\"" + QByteArray::number(quint64(tag), 16) + "\""});
        return r;
    });

    // Checks the upload and records the file under the lock, then updates the library item after
    // releasing it. The refusals for a missing part or a wrong size change nothing, so the client
    // can send what is lacking and complete again.
    server.route(
        "POST", kApi + QStringLiteral("/upload/complete"), authed([srv, st](const Request &req) {
            const QString id = req.formValue(QStringLiteral("upload_id")).value_or(QString());
            const QString key = req.formValue(QStringLiteral("upload_key")).value_or(QString());
            QString code;
            {
                std::lock_guard lock(st->mutex);
                auto it = st->uploads.find(id);
                if (it == st->uploads.end() || it->cancelled)
                    return Response::json(
                        errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
                // Only multipart uploads must repeat the key here; a direct one completes with its
                // id alone.
                if (it->method == QLatin1String("multipart") && it->key != key)
                    return Response::json(
                        errors(QStringLiteral("Forbidden"), QStringLiteral("Wrong key")), 403);
                // Comes before the content checks and counts over all uploads. Set to 2, the next
                // two completions get 202 with empty data and the third is really processed.
                if (st->notFinished > 0) {
                    --st->notFinished;
                    return Response::json(QJsonObject{{QStringLiteral("data"), QJsonObject{}}},
                                          202);
                }
                QByteArrayList file;
                qint64 total = 0;
                if (it->method == QLatin1String("direct")) {
                    if (!it->hasDirect)
                        return Response::json(
                            errors(QStringLiteral("Bad Request"), QStringLiteral("Nothing stored")),
                            400);
                    file = {it->direct};
                    total = it->direct.size();
                } else {
                    // Parts 1..n in order, each present: a gap fails the completion.
                    const int n = it->parts.isEmpty() ? 0 : it->parts.lastKey();
                    for (int p = 1; p <= n; ++p) {
                        if (!it->parts.contains(p))
                            return Response::json(errors(QStringLiteral("Bad Request"),
                                                         QStringLiteral("Part missing")),
                                                  400);
                        total += it->partSizes.value(p);
                    }
                    // Without kept bytes the list stays empty, though the sizes were still
                    // checked. storedFile() then returns an empty array for the item.
                    if (st->keepBytes && total == it->size) {
                        for (int p = 1; p <= n; ++p)
                            file.append(it->parts.value(p));
                    }
                }
                // Parts of 5, 5 and 2 bytes complete only an upload declared as 12.
                if (total != it->size)
                    return Response::json(
                        errors(QStringLiteral("Bad Request"), QStringLiteral("Size mismatch")),
                        400);
                it->completed = true;
                code = it->code;
                st->stored.insert(code, file);
                if (!st->folder.isEmpty()) {
                    // QSaveFile writes to a temporary file and puts it in place on commit, so a
                    // failed write leaves no half file under the code. The file name is the item
                    // code, which storedFile() looks up later.
                    QSaveFile kept(st->folder + QLatin1Char('/') + code);
                    bool written = kept.open(QIODevice::WriteOnly);
                    // After the first short write the remaining parts are skipped, and the commit
                    // below is not tried.
                    for (const QByteArray &part : std::as_const(file))
                        written = written && kept.write(part) == part.size();
                    if (!written || !kept.commit())
                        return Response::json(errors(QStringLiteral("Server Error"),
                                                     QStringLiteral("Cannot keep the file")),
                                              500);
                }
                // Appended on each successful completion, so an item that is replaced later
                // appears again.
                st->completed.append(code);
            }
            auto item = srv->itemWithCode(code);
            // Starts from the item as the library has it now, so only its status changes.
            QJsonObject out = item.value_or(QJsonObject());
            out.insert(QStringLiteral("status"), QStringLiteral("ready"));
            srv->addItem(out);
            return Response::json(
                QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("item"), out}}}});
        }));

    server.route(
        "POST", kApi + QStringLiteral("/upload/cancel"), authed([st](const Request &req) {
            const QString id = req.formValue(QStringLiteral("upload_id")).value_or(QString());
            std::lock_guard lock(st->mutex);
            // Noted before the lookup, so a test also sees cancels for ids that do not exist.
            st->cancelled.append(id);
            auto it = st->uploads.find(id);
            if (it == st->uploads.end())
                return Response::json(
                    errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
            // Received parts stay in memory; the flag alone makes later PUTs and completions
            // answer 404.
            it->cancelled = true;
            return Response::json(QJsonObject{{QStringLiteral("success"), true}});
        }));

    server.route("POST", kApi + QStringLiteral("/items/match_items_for_replace"),
                 authed([srv](const Request &req) {
                     // The names arrive as JSON text inside a form field. Text that does not parse
                     // gives an empty array and so no matches.
                     const QJsonArray names
                         = QJsonDocument::fromJson(
                               req.formValue(QStringLiteral("items")).value_or(QString()).toUtf8())
                               .array();
                     QString parent = req.formValue(QStringLiteral("parent")).value_or(QString());
                     // Picks the default parent the same way create does, so a name is looked for
                     // where the upload would land.
                     if (parent.isEmpty())
                         parent = req.formValue(QStringLiteral("role"))
                                 == QStringLiteral("team_uploads")
                             ? QStringLiteral("team")
                             : QStringLiteral("0");
                     QJsonArray found;
                     for (const QJsonObject &item : srv->allItems()) {
                         // Folders, items elsewhere and files still being uploaded are not offered
                         // for replacement.
                         if (item.value(QStringLiteral("type")).toString() != QLatin1String("file")
                             || item.value(QStringLiteral("parent")).toString() != parent
                             || item.value(QStringLiteral("status")).toString()
                                 == QLatin1String("processing"))
                             continue;
                         const QString name = item.value(QStringLiteral("name")).toString();
                         for (const QJsonValue &n : names) {
                             if (n.toString() == name) {
                                 found.append(QJsonObject{
                                     {QStringLiteral("code"), item.value(QStringLiteral("code"))},
                                     {QStringLiteral("name"), name}});
                                 // Lists an item once even if the client sent its name twice.
                                 // Several items with the same name are each listed.
                                 break;
                             }
                         }
                     }
                     return Response::json(QJsonObject{{QStringLiteral("items"), found}});
                 }));

    // ---- Streamed recordings: segments are kept by index, completion checks every one ----------
    const QString streaming = kApi + QStringLiteral("/streaming_uploader");
    // Builds addresses for indexes from offset up to but not including offset + count: offset 10
    // and count 3 give 10, 11 and 12. A count of 0 or less gives an empty list. The fixed "sig=1"
    // is what the segment PUT checks.
    auto chunkURLs = [srv](const QString &code, qint64 offset, qint64 count) {
        QJsonArray list;
        for (qint64 i = offset; i < offset + count; ++i)
            list.append(QJsonObject{
                {QStringLiteral("chunk_number"), i},
                {QStringLiteral("video_url"),
                 QString(srv->origin() + QStringLiteral("/standin/stream/") + code
                         + QLatin1Char('/') + QString::number(i) + QStringLiteral("?sig=1"))}});
        return list;
    };
    server.route(
        "POST", streaming + QStringLiteral("/create-streaming-upload"),
        authed([srv, st, chunkURLs](const Request &req) {
            const QJsonObject body = req.json().toObject();
            const QString name = body.value(QStringLiteral("fileInfo"))
                                     .toObject()
                                     .value(QStringLiteral("file_name"))
                                     .toString();
            if (name.isEmpty())
                return Response::json(errors(QStringLiteral("Bad Request"),
                                             QStringLiteral("fileInfo.file_name is required")),
                                      400);
            // Ten addresses unless the client asks for another number. Numbering starts at 0, so
            // the count is also the next offset.
            const qint64 count = body.value(QStringLiteral("count")).toInteger(10);
            QString parent = body.value(QStringLiteral("bucket_id")).toString();
            if (parent.isEmpty())
                parent = QStringLiteral("0");
            // The service keeps the playlist's extension apart from the recording's name.
            const QString playlist = QStringLiteral(".m3u8");
            // "talk.m3u8" becomes "talk", in any letter case. A name that is only ".m3u8" is kept
            // whole, as cutting it would leave nothing.
            const bool named
                = name.endsWith(playlist, Qt::CaseInsensitive) && name.size() > playlist.size();
            // As with file uploads, the item is added first to learn its code and again once the
            // links are in it.
            QJsonObject item = srv->addItem(
                QJsonObject{{QStringLiteral("name"), named ? name.chopped(playlist.size()) : name},
                            {QStringLiteral("file_ext"), QStringLiteral("m3u8")},
                            {QStringLiteral("type"), QStringLiteral("file")},
                            {QStringLiteral("parent"), parent},
                            {QStringLiteral("status"), QStringLiteral("processing")},
                            {QStringLiteral("file_type"), QStringLiteral("video")},
                            {QStringLiteral("is_owner"), true},
                            {QStringLiteral("has_edit_permission"), true}});
            const QString code = item.value(QStringLiteral("code")).toString();
            item.insert(QStringLiteral("copy_link"),
                        QString(srv->origin() + QStringLiteral("/v/") + code));
            item.insert(QStringLiteral("item_link"),
                        QString(srv->origin() + QStringLiteral("/v/") + code));
            item = srv->addItem(item);
            {
                std::lock_guard lock(st->mutex);
                StreamUpload up;
                up.code = code;
                st->streams.insert(code, up);
                st->streamOrder.append(code);
            }
            return Response::json(QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{
                     {QStringLiteral("item"), item},
                     {QStringLiteral("next_offset"), count},
                     {QStringLiteral("urls"),
                      QJsonObject{{QStringLiteral("chunks"), chunkURLs(code, 0, count)}}}}}});
        }));
    // Gives out further addresses without recording them: any offset is accepted, and a segment
    // PUT is not compared with what was handed out.
    server.route(
        "POST", streaming + QStringLiteral("/get-next-chunk-urls"),
        authed([st, chunkURLs](const Request &req) {
            const QJsonObject body = req.json().toObject();
            const QString code = body.value(QStringLiteral("bucket_file_code")).toString();
            const qint64 offset = body.value(QStringLiteral("offset")).toInteger();
            const qint64 count = body.value(QStringLiteral("count")).toInteger(10);
            {
                std::lock_guard lock(st->mutex);
                if (!st->streams.contains(code))
                    return Response::json(
                        errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
            }
            return Response::json(QJsonObject{
                {QStringLiteral("data"),
                 QJsonObject{
                     {QStringLiteral("next_offset"), offset + count},
                     {QStringLiteral("bucket_file_code"), code},
                     {QStringLiteral("urls"),
                      QJsonObject{{QStringLiteral("chunks"), chunkURLs(code, offset, count)}}}}}});
        }));
    server.route("PUT", QStringLiteral("/standin/stream/*"), [st](const Request &req) {
        const QStringList segments = req.path.mid(QStringLiteral("/standin/stream/").size())
                                         .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // The path must be exactly code and index, as in "/standin/stream/sd000001/4"; anything
        // else gets the same 403 as a wrong signature.
        if (segments.size() != 2 || req.query.queryItemValue(QStringLiteral("sig")) != "1")
            return Response::empty(403);
        std::lock_guard lock(st->mutex);
        auto it = st->streams.find(segments[0]);
        if (it == st->streams.end() || it->cancelled)
            return Response::empty(404);
        // A refused segment is neither stored nor counted as stored, so it appears only if the
        // client sends it again.
        if (st->rejectSegments > 0) {
            --st->rejectSegments;
            ++st->rejected;
            return Response::empty(500);
        }
        const int index = segments[1].toInt();
        // The newest bytes win, while the count shows the repeat: index 4 sent twice leaves one
        // segment and a count of 2.
        it->segments.insert(index, req.body);
        it->storeCounts[index] += 1;
        return Response::empty(200);
    });
    // Accepts the client's list of segments it has sent. Entries are handled in order, and the
    // first one not stored ends the request with 400, though those before it stay reported.
    server.route(
        "POST", streaming + QStringLiteral("/report-batch"), authed([st](const Request &req) {
            const QJsonObject body = req.json().toObject();
            const QString code = body.value(QStringLiteral("bucket_file_code")).toString();
            std::lock_guard lock(st->mutex);
            auto it = st->streams.find(code);
            if (it == st->streams.end())
                return Response::json(
                    errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
            const QJsonArray video = body.value(QStringLiteral("chunkInfo"))
                                         .toObject()
                                         .value(QStringLiteral("video"))
                                         .toArray();
            for (const QJsonValue &v : video) {
                // Here "range" is the segment's index; a missing one reads as -1.
                const int index = v.toObject().value(QStringLiteral("range")).toInt(-1);
                if (!it->segments.contains(index))
                    return Response::json(
                        errors(QStringLiteral("Bad Request"), QStringLiteral("Segment not stored")),
                        400);
                // Lets a client repeat a batch without adding duplicates.
                if (!it->reported.contains(index))
                    it->reported.append(index);
                // "end" belongs to the whole batch, so each entry overwrites the last: a final
                // batch of 3, 4 and 5 leaves 5.
                if (body.value(QStringLiteral("end")).toBool())
                    it->lastIndex = index;
            }
            return Response::json(QJsonObject{});
        }));
    server.route(
        "POST", streaming + QStringLiteral("/complete-streaming-upload"),
        authed([st](const Request &req) {
            const QString code
                = req.json().toObject().value(QStringLiteral("bucket_file_code")).toString();
            std::lock_guard lock(st->mutex);
            auto it = st->streams.find(code);
            if (it == st->streams.end() || it->cancelled)
                return Response::json(
                    errors(QStringLiteral("Not Found"), QStringLiteral("Unknown upload")), 404);
            // Every segment from 0 to the last one must be stored and reported.
            const int last = it->lastIndex.value_or(-1);
            // No end reported means -1 and a refusal. With a last index of 2, segments 0, 1 and 2
            // are checked, and the loop stops at the first one lacking.
            bool whole = last >= 0;
            for (int i = 0; whole && i <= last; ++i)
                whole = it->segments.contains(i) && it->reported.contains(i);
            if (!whole) {
                ++st->refusedCompletions;
                return Response::json(
                    errors(QStringLiteral("Bad Request"), QStringLiteral("Segments missing")), 400);
            }
            // A count instead of a flag, so a test can see a recording completed twice.
            it->completions += 1;
            return Response::json(QJsonObject{});
        }));
    server.route(
        "POST", streaming + QStringLiteral("/cancel-streaming-upload"),
        authed([srv, st](const Request &req) {
            const QString code
                = req.json().toObject().value(QStringLiteral("bucket_file_code")).toString();
            {
                std::lock_guard lock(st->mutex);
                auto it = st->streams.find(code);
                // Cancelling an unknown recording still answers success, unlike the cancel route
                // for file uploads.
                if (it == st->streams.end())
                    return Response::json(QJsonObject{});
                // The entry itself stays, so a test can still read the segments and the flag after
                // the item is gone.
                it->cancelled = true;
            }
            // A cancelled recording leaves nothing in the library.
            srv->removeItem(code);
            return Response::json(QJsonObject{});
        }));
    return out;
}

// Makes each part PUT whose running number divides by n fail with 500; 0 turns this off. The
// running number is not reset here: after 4 PUTs, setting 3 fails the second one from now, which
// is the 6th.
void UploadStandin::failEveryNthPartPut(int n)
{
    std::lock_guard lock(d->mutex);
    d->failEveryNth = n;
}

// The next n completions answer 202 before one is processed. A new call replaces what is left of
// the old count.
void UploadStandin::answerNotFinished(int n)
{
    std::lock_guard lock(d->mutex);
    d->notFinished = n;
}

// Creates the folder, then has later completions written there as well. Files completed earlier
// are not written afterwards.
void UploadStandin::keepFilesIn(const QString &folder)
{
    QDir().mkpath(folder);
    std::lock_guard lock(d->mutex);
    d->folder = folder;
}

// Affects part PUTs from now on, so set it before the upload starts. Switched off, only part sizes
// are remembered, which keeps large uploads out of memory; direct bodies are kept regardless.
void UploadStandin::keepBytes(bool keep)
{
    std::lock_guard lock(d->mutex);
    d->keepBytes = keep;
}

// Drops completed files from memory, after which storedFile() can find them only in the folder.
void UploadStandin::forgetStoredFiles()
{
    std::lock_guard lock(d->mutex);
    d->stored.clear();
    // QByteArray shares its data, so a finished upload's parts hold the same memory as the stored
    // list and must go too. Unfinished uploads keep theirs for completion.
    for (auto &upload : d->uploads) {
        if (upload.completed)
            upload.parts.clear();
    }
}

// Looks in memory first, joining the parts into a new array, and then in the folder. Returns
// nothing when neither has the file.
std::optional<QByteArray> UploadStandin::storedFile(const QString &itemCode) const
{
    std::lock_guard lock(d->mutex);
    if (d->stored.contains(itemCode))
        return d->stored.value(itemCode).join();
    // Codes are the service's own ("sd000001"): nothing else is looked up on disk.
    static const QRegularExpression code(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    // The pattern allows no slash or dot, so "sd000001" is looked up while "../x" never becomes
    // part of a path.
    if (d->folder.isEmpty() || !code.match(itemCode).hasMatch())
        return std::nullopt;
    QFile kept(d->folder + QLatin1Char('/') + itemCode);
    if (!kept.open(QIODevice::ReadOnly))
        return std::nullopt;
    return kept.readAll();
}

// Item codes in order of completion. Streamed recordings are not among them; they have their own
// count.
QStringList UploadStandin::completedItems() const
{
    std::lock_guard lock(d->mutex);
    return d->completed;
}

// Includes retries and refused parts, so it can be higher than the number of parts in the file.
int UploadStandin::partPutCount() const
{
    std::lock_guard lock(d->mutex);
    return d->partPuts;
}

// Includes the failures a test asked for as well as PUTs refused for wrong sizes or headers.
int UploadStandin::rejectedPutCount() const
{
    std::lock_guard lock(d->mutex);
    return d->rejected;
}

// Counts by the upload_type the client sent, with "direct" for none; a method never used gives 0.
int UploadStandin::createCount(const QString &method) const
{
    std::lock_guard lock(d->mutex);
    return d->creates.value(method);
}

// Upload ids in the order the requests came, repeated and unknown ones included.
QStringList UploadStandin::cancelledUploads() const
{
    std::lock_guard lock(d->mutex);
    return d->cancelled;
}

} // namespace qvstandin

namespace qvstandin {

// Makes the next n segment PUTs fail with 500, counted over all recordings. It sets the count and
// does not add to it.
void UploadStandin::rejectSegmentPuts(int n)
{
    std::lock_guard lock(d->mutex);
    d->rejectSegments = n;
}

// Returns the segments by index. An unknown code gives an empty map, the same as a recording with
// nothing stored.
QMap<int, QByteArray> UploadStandin::storedSegments(const QString &code) const
{
    std::lock_guard lock(d->mutex);
    return d->streams.value(code).segments;
}

// Above 1 when the client sent a segment again after it was stored; 0 for an unknown code or
// index.
int UploadStandin::segmentStoreCount(const QString &code, int index) const
{
    std::lock_guard lock(d->mutex);
    return d->streams.value(code).storeCounts.value(index);
}

QList<int> UploadStandin::reportedSegments(const QString &code) const
{
    std::lock_guard lock(d->mutex);
    return d->streams.value(code).reported;
}

// Only completions that passed the segment check count here; refused ones are counted separately.
int UploadStandin::streamCompletions(const QString &code) const
{
    std::lock_guard lock(d->mutex);
    return d->streams.value(code).completions;
}

// Also false for a code that was never created, so check streamCodes() where that matters.
bool UploadStandin::streamCancelled(const QString &code) const
{
    std::lock_guard lock(d->mutex);
    return d->streams.value(code).cancelled;
}

// Counts completions refused for missing or unreported segments, over all recordings. Those
// answered 404 are left out.
int UploadStandin::refusedStreamCompletions() const
{
    std::lock_guard lock(d->mutex);
    return d->refusedCompletions;
}

// In order of creation, with cancelled recordings still listed, so a test can find the code of the
// one its client just started.
QStringList UploadStandin::streamCodes() const
{
    std::lock_guard lock(d->mutex);
    return d->streamOrder;
}

} // namespace qvstandin
