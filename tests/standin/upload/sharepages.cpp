#include "sharepages.h"

#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

namespace qvstandin {

namespace {

// Escapes the title but inserts the body as it is, so callers must escape names they put there.
// One arg() call with both values keeps a "%2" inside a title from being replaced.
Response page(const QString &title, const QString &body, int status = 200)
{
    const QString html = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                                        "<title>%1</title></head><body><h1>%1</h1>%2</body></html>")
                             .arg(title.toHtmlEscaped(), body);
    return Response::text(html.toUtf8(), status, "text/html; charset=utf-8");
}

// Keeps what lies between the prefix and the next slash: "/d/sd000001/x" with prefix "/d/" gives
// "sd000001".
QString codeOf(const Request &req, const QString &prefix)
{
    return req.path.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
}

} // namespace

void installSharePages(StandinServer &server, std::shared_ptr<UploadStandin> uploads)
{
    StandinServer *srv = &server;
    server.route("GET", QStringLiteral("/d/*"), [srv, uploads](const Request &req) {
        const QString code = codeOf(req, QStringLiteral("/d/"));
        const auto item = srv->itemWithCode(code);
        // Bytes are looked up only for a code the library still lists, so a removed item gives 404
        // even if its bytes are kept.
        const auto bytes = item ? uploads->storedFile(code) : std::nullopt;
        if (!bytes)
            return page(QStringLiteral("Not found"), {}, 404);
        const QString name = item->value(QStringLiteral("name")).toString();
        Response r = Response::text(
            *bytes, 200, QMimeDatabase().mimeTypeForFileNameAndData(name, *bytes).name().toUtf8());
        // The name as a quoted string with nothing that could end it.
        QString safe = name;
        safe.remove(QLatin1Char('"')).remove(QLatin1Char('\\')).remove(QLatin1Char('\r'));
        safe.remove(QLatin1Char('\n'));
        r.headers.append({QByteArray("Content-Disposition"),
                          QByteArray("inline; filename=\"" + safe.toUtf8() + "\"")});
        return r;
    });
    server.route("GET", QStringLiteral("/v/*"), [srv, uploads](const Request &req) {
        const QString code = codeOf(req, QStringLiteral("/v/"));
        const auto item = srv->itemWithCode(code);
        if (!item)
            return page(QStringLiteral("Not found"), QStringLiteral("<p>No such item.</p>"), 404);
        const QString name = item->value(QStringLiteral("name")).toString();
        if (item->value(QStringLiteral("type")).toString() == QLatin1String("folder")) {
            QString list;
            // Only direct children are listed; a folder inside this one gets a link to its own
            // page.
            for (const QJsonObject &child : srv->allItems()) {
                if (child.value(QStringLiteral("parent")).toString() != code)
                    continue;
                const QString childCode = child.value(QStringLiteral("code")).toString();
                // The code is encoded for an address and the name for HTML, since each lands in a
                // different context.
                list += QStringLiteral("<li><a href=\"/v/%1\">%2</a></li>")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(childCode)),
                                 child.value(QStringLiteral("name")).toString().toHtmlEscaped());
            }
            return page(name, QStringLiteral("<ul>%1</ul>").arg(list));
        }
        const auto bytes = uploads->storedFile(code);
        // An item exists from the moment its upload is created, so its page can be opened before
        // there are bytes to show.
        if (!bytes)
            return page(name, QStringLiteral("<p>This upload has not finished.</p>"), 404);
        const QString file
            = QStringLiteral("/d/") + QString::fromLatin1(QUrl::toPercentEncoding(code));
        const QString type = QMimeDatabase().mimeTypeForFileNameAndData(name, *bytes).name();
        QString body;
        if (type.startsWith(QLatin1String("image/")))
            body = QStringLiteral("<img src=\"%1\" alt=\"%2\" style=\"max-width:100%\">")
                       .arg(file, name.toHtmlEscaped());
        else if (type.startsWith(QLatin1String("video/")))
            body = QStringLiteral("<video controls src=\"%1\" style=\"max-width:100%\"></video>")
                       .arg(file);
        body += QStringLiteral("<p><a href=\"%1\" download>Download</a> (%2 bytes)</p>")
                    .arg(file)
                    .arg(bytes->size());
        return page(name, body);
    });
}

} // namespace qvstandin
