#include "librarystandin.h"

#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>

namespace qvstandin {

namespace {

Response unauthorizedAnswer()
{
    return Response::json(
        QJsonObject{{QStringLiteral("errors"),
                     QJsonObject{{QStringLiteral("title"), QStringLiteral("Unauthorized")}}}},
        401);
}

bool signedIn(StandinServer &server, const Request &req)
{
    const auto token = req.token();
    return token && server.isTokenValid(*token);
}

// Cuts one page out of the full list and reports the size of the whole list in x-total-items, so a
// client can tell whether more follows. With 120 items, offset 100 and limit 50 give items 100 to
// 119 and a header of 120. An offset past the end gives an empty list, and so does a limit that
// isn't a number, as toLongLong then returns 0.
Response pageOf(const QList<QJsonObject> &all, const Request &req)
{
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
}

} // namespace

LibraryStandin::LibraryStandin(StandinServer &server)
    : m_server(server)
    , m_realtime(std::make_unique<RealtimeStandin>())
    , m_mutex(std::make_shared<std::mutex>())
    , m_queued(std::make_shared<QSet<QString>>())
    , m_files(std::make_shared<QHash<QString, QByteArray>>())
    , m_thumbs(std::make_shared<QHash<QString, QByteArray>>())
{
    // The handlers hold their own shared pointers instead of this, so their data stays alive as
    // long as the server keeps the routes, even after this object is gone. The server itself is
    // captured as a plain pointer.
    StandinServer *s = &server;
    auto mutex = m_mutex;
    auto queued = m_queued;
    auto files = m_files;
    auto thumbs = m_thumbs;
    m_realtime->attach(server);

    server.route("GET", QStringLiteral("/api/v3/items/list"), [s](const Request &req) {
        if (!signedIn(*s, req))
            return unauthorizedAnswer();
        const QString role = req.formValue(QStringLiteral("role")).value_or(QString());
        const QString id = req.formValue(QStringLiteral("id")).value_or(QString());
        QList<QJsonObject> matching;
        for (const auto &item : s->allItems()) {
            const QString parent = item.value(QStringLiteral("parent")).toString();
            bool take = false;
            // A parent id wins over the role. A missing or unknown role, "all" included, falls to
            // the last branch and lists the top level, whose parent is either "root" or "0".
            if (!id.isEmpty())
                take = parent == id;
            else if (role == QLatin1String("favorites"))
                take = item.value(QStringLiteral("favorite")).toBool();
            else if (role == QLatin1String("shared"))
                take = item.value(QStringLiteral("shared")).toBool();
            else if (role == QLatin1String("team_uploads"))
                take = parent == QLatin1String("team");
            else
                take = parent == QLatin1String("root") || parent == QLatin1String("0");
            if (take)
                matching.append(item);
        }
        // Newest first; items with equal dates keep the order allItems gave them.
        std::stable_sort(matching.begin(), matching.end(), [](const auto &a, const auto &b) {
            return a.value(QStringLiteral("modified_date")).toDouble()
                > b.value(QStringLiteral("modified_date")).toDouble();
        });
        return pageOf(matching, req);
    });
    server.route("GET", QStringLiteral("/standin/files/*"), [s, mutex, files](const Request &req) {
        if (!signedIn(*s, req))
            return unauthorizedAnswer();
        const QString code = req.path.mid(QStringLiteral("/standin/files/").size());
        std::lock_guard lock(*mutex);
        if (!files->contains(code))
            return Response::text("<html>Not Found</html>", 404, "text/html");
        return Response::text(files->value(code), 200, "application/octet-stream");
    });
    server.route("GET", QStringLiteral("/standin/thumbs/*"), [mutex, thumbs](const Request &req) {
        const QString code = req.path.mid(QStringLiteral("/standin/thumbs/").size());
        std::lock_guard lock(*mutex);
        if (!thumbs->contains(code))
            return Response::text("<html>Not Found</html>", 404, "text/html");
        return Response::text(thumbs->value(code), 200, "image/png");
    });
    server.route(
        "GET", QStringLiteral("/check-download-ready/*"), [s, mutex, queued](const Request &req) {
            if (!signedIn(*s, req))
                return unauthorizedAnswer();
            // The path splits at its slashes into an empty part, "check-download-ready" and the
            // code, so part 2 is the code; whatever follows a further slash is dropped.
            const QString code = req.path.section(QLatin1Char('/'), 2, 2);
            {
                std::lock_guard lock(*mutex);
                if (queued->contains(code))
                    return Response::json(QJsonObject{
                        {QStringLiteral("data"),
                         QJsonObject{
                             {QStringLiteral("status"), QStringLiteral("queued")},
                             {QStringLiteral("message"), QStringLiteral("Preparing the file")},
                             {QStringLiteral("download_claim"), LibraryStandin::claimFor(code)}}}});
            }
            return Response::json(
                QJsonObject{{QStringLiteral("message"), QStringLiteral("Download is ready")},
                            {QStringLiteral("download_ready"), 1}});
        });
}

LibraryStandin::~LibraryStandin()
{
    m_realtime->stop();
}

// Hands the record to the server twice: the first call yields the code, which the links and the
// map keys are built from, and the second passes on the completed record. Until the second call
// the stored item has no links.
QJsonObject LibraryStandin::addItem(const ItemSpec &spec)
{
    const QString origin = m_server.origin();
    ++m_counter;
    // Items added within the same second get falling dates (now-1, now-2, now-3), so they are
    // listed in the order they were added. Additions one second apart can tie, because the clock
    // and m_counter then both grow by one.
    const double modified = spec.modified > 0
        ? spec.modified
        : double(QDateTime::currentSecsSinceEpoch()) - m_counter; // newest first by default
    QJsonObject item{{QStringLiteral("name"), spec.name},
                     {QStringLiteral("type"), spec.type},
                     {QStringLiteral("parent"), spec.parent},
                     {QStringLiteral("modified_date"), modified},
                     {QStringLiteral("favorite"), spec.favorite},
                     {QStringLiteral("shared"), spec.shared},
                     {QStringLiteral("states"), QJsonArray{}},
                     {QStringLiteral("size"), QStringLiteral("%1 B").arg(spec.bytes.size())},
                     {QStringLiteral("size_bytes"), spec.bytes.size()},
                     {QStringLiteral("views_count"), 3}};
    if (!spec.ext.isEmpty())
        item.insert(QStringLiteral("file_ext"), spec.ext);
    item = m_server.addItem(item);
    const QString code = item.value(QStringLiteral("code")).toString();
    item.insert(QStringLiteral("download_url"),
                QString(origin + QStringLiteral("/standin/files/") + code));
    item.insert(QStringLiteral("copy_link"), QString(origin + QStringLiteral("/share/") + code));
    item.insert(QStringLiteral("direct_url"), QString(origin + QStringLiteral("/d/") + code));
    // The embed block names the thumb address even when no preview is stored; without a valid
    // thumbSize that address answers 404.
    if (spec.embed)
        item.insert(
            QStringLiteral("embed"),
            QJsonObject{{QStringLiteral("thumb"),
                         QJsonObject{{QStringLiteral("url"),
                                      QString(origin + QStringLiteral("/standin/thumbs/") + code)},
                                     {QStringLiteral("type"), QStringLiteral("image")}}},
                        {QStringLiteral("code"),
                         QStringLiteral("<iframe src=\"%1/e/%2\"></iframe>").arg(origin, code)}});
    {
        // The lock covers only the maps and is released before the server is called again.
        std::lock_guard lock(*m_mutex);
        m_files->insert(code, spec.bytes);
        if (spec.thumbSize.isValid()) {
            QImage image(spec.thumbSize, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            m_thumbs->insert(code, png);
            item.insert(QStringLiteral("thumbs"),
                        QJsonArray{QJsonObject{
                            {QStringLiteral("url"),
                             QString(origin + QStringLiteral("/standin/thumbs/") + code)},
                            {QStringLiteral("type"), QStringLiteral("image")}}});
        }
    }
    // Merged last, so an extra value replaces a field of the same name set above. The file and
    // preview stay stored under the code the server returned, even if extra changes "code".
    for (auto it = spec.extra.constBegin(); it != spec.extra.constEnd(); ++it)
        item.insert(it.key(), it.value());
    return m_server.addItem(item);
}

QList<QJsonObject> LibraryStandin::addItems(int count, const QString &prefix)
{
    QList<QJsonObject> out;
    const double now = double(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < count; ++i) {
        ItemSpec spec;
        spec.name = prefix + QLatin1Char(' ') + QString::number(i + 1);
        // Dates one minute apart keep the order firm however long the loop takes: "Shot 1" is
        // dated now-60 and "Shot 2" now-120. Being above 0, they also bypass the default date in
        // addItem.
        spec.modified = now - 60.0 * (i + 1);
        out.append(addItem(spec));
    }
    return out;
}

void LibraryStandin::setQueued(const QString &code, bool queued)
{
    // The code isn't checked against the stored items, so it may be marked before or after the
    // item exists; removing an unmarked code changes nothing.
    std::lock_guard lock(*m_mutex);
    if (queued)
        m_queued->insert(code);
    else
        m_queued->remove(code);
}

RealtimeStandin &LibraryStandin::realtime()
{
    return *m_realtime;
}

void LibraryStandin::pushItemsUpdated(const QVariantList &changes)
{
    // The list is wrapped in a QVariant so that it travels as one argument: two changes arrive as
    // ["items_updated",[a,b]], not as ["items_updated",a,b].
    m_realtime->push(QStringLiteral("items_updated"), QVariantList{QVariant(changes)});
}

} // namespace qvstandin
