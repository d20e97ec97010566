#include "legacyroutes.h"

#include "standinserver.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace qvstandin {

namespace {

QJsonObject successBody()
{
    return QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("success"), true}}}};
}

Response notFound()
{
    return Response::json(
        QJsonObject{
            {QStringLiteral("errors"),
             QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Not Found")},
                                    {QStringLiteral("message"), QStringLiteral("No such item")}}}}},
        404);
}

// The name an upload would get: the item's name and, when it has one, its extension.
QString fullName(const QJsonObject &item)
{
    // "report" with the extension "pdf" becomes "report.pdf"; with an empty or missing extension
    // the name is returned alone, without a dot.
    const QString name = item.value(QStringLiteral("name")).toString();
    const QString ext = item.value(QStringLiteral("file_ext")).toString();
    return ext.isEmpty() ? name : name + '.' + ext;
}

} // namespace

void installLegacyRoutes(StandinServer &s)
{
    // The handlers copy this pointer and run long after this function has returned, so the server
    // must live as long as its routes.
    StandinServer *server = &s;
    const QString api = QStringLiteral("/api/v3");

    // Turns a handler into one that first requires a valid token in the request. The inner handler
    // is copied into the new one and doesn't see refused requests.
    auto authed = [server](Handler inner) -> Handler {
        return [server, inner](const Request &req) {
            const auto token = req.token();
            if (!token || !server->isTokenValid(*token))
                return Response::json(
                    QJsonObject{{QStringLiteral("errors"),
                                 QJsonArray{QJsonObject{
                                     {QStringLiteral("title"), QStringLiteral("Unauthorized")},
                                     {QStringLiteral("message"),
                                      QStringLiteral("Invalid or expired token")}}}}},
                    401);
            return inner(req);
        };
    };

    // Shared by lock and unlock. It drops the state from the item's list and appends it again when
    // it is to be on, so locking twice leaves a single "locked", and unlocking an item that isn't
    // locked still succeeds. Other states keep their order.
    auto setState = [server](const Request &req, const QString &state, bool on) {
        auto item = server->itemWithCode(req.formValue(QStringLiteral("id")).value_or(QString()));
        if (!item)
            return notFound();
        QJsonArray states;
        for (const auto &v : item->value(QStringLiteral("states")).toArray()) {
            if (v.toString() != state)
                states.append(v);
        }
        if (on)
            states.append(state);
        // The rest of the item is handed back unchanged, since addItem() is given the whole object
        // and not just the list.
        item->insert(QStringLiteral("states"), states);
        server->addItem(*item);
        return Response::json(successBody());
    };

    // Sign-out: the token comes in the body, without an "Authorization" header.
    s.route("POST", api + QStringLiteral("/oauth/logout"), [server](const Request &req) {
        const auto token = req.formValue(QStringLiteral("access_token"));
        // A missing or unknown token gets the same body as a good one; only the status 401 tells
        // them apart.
        if (!token || !server->isTokenValid(*token))
            return Response::json(successBody(), 401);
        server->revokeToken(*token);
        return Response::json(successBody());
    });

    // The favourites list of the older layer (the newer one writes favourites with POST).
    s.route("GET", api + QStringLiteral("/items/favorites"), authed([server](const Request &req) {
                // A missing offset counts as 0 and a missing limit as 50. Text that isn't a number
                // becomes 0, so such a limit gives an empty page.
                const qint64 offset = req.formValue(QStringLiteral("offset"))
                                          .value_or(QStringLiteral("0"))
                                          .toLongLong();
                const qint64 limit = req.formValue(QStringLiteral("limit"))
                                         .value_or(QStringLiteral("50"))
                                         .toLongLong();
                QList<QJsonObject> favourites;
                for (const auto &item : server->allItems()) {
                    if (item.value(QStringLiteral("favorite")).toBool())
                        favourites.append(item);
                }
                QJsonArray page;
                // Stops at the end of the list or of the page, whichever comes first. With 120
                // favourites, offset 100 and limit 50, it returns entries 100 to 119; an offset
                // past the end gives an empty page.
                for (qint64 i = offset; i < favourites.size() && i < offset + limit; ++i)
                    page.append(favourites.at(i));
                Response r = Response::json(QJsonObject{{QStringLiteral("data"), page}});
                // The total before paging, 120 in that case, so the caller can tell whether more
                // pages follow.
                r.headers.append({"X-Total-Items", QByteArray::number(favourites.size())});
                return r;
            }));

    // Duplicate check: the items of the folder (or the role's folder) whose names are listed.
    s.route("POST", api + QStringLiteral("/items/match_items_for_replace"),
            authed([server](const Request &req) {
                // The names arrive as a JSON array written into one form field. Text that doesn't
                // parse gives an empty array, and so no matches.
                const QJsonArray names
                    = QJsonDocument::fromJson(
                          req.formValue(QStringLiteral("items")).value_or(QString()).toUtf8())
                          .array();
                // A given parent wins over the role. Without one, the role "team_uploads" selects
                // the folder "team" and any other or missing role selects "0".
                QString parent = req.formValue(QStringLiteral("parent")).value_or(QString());
                if (parent.isEmpty())
                    parent = req.formValue(QStringLiteral("role")) == QStringLiteral("team_uploads")
                        ? QStringLiteral("team")
                        : QStringLiteral("0");
                QJsonArray found;
                for (const auto &item : server->allItems()) {
                    // Only direct children of the folder are compared, and a folder is passed over
                    // even if its name is listed.
                    if (item.value(QStringLiteral("parent")).toString() != parent
                        || item.value(QStringLiteral("type")).toString() == QLatin1String("folder"))
                        continue;
                    // Compares the whole name including the extension, with case: "Report.pdf"
                    // doesn't match "report.pdf".
                    if (names.contains(QJsonValue(fullName(item))))
                        found.append(QJsonObject{
                            {QStringLiteral("code"), item.value(QStringLiteral("code"))},
                            {QStringLiteral("name"), fullName(item)}});
                }
                // The list sits directly under "items", not inside "data" as in the favourites
                // answer.
                return Response::json(QJsonObject{{QStringLiteral("items"), found}});
            }));

    // A lock code must be present, but its value is not stored, which is why unlocking doesn't ask
    // for it.
    s.route("POST", api + QStringLiteral("/items/lock"), authed([setState](const Request &req) {
                if (req.formValue(QStringLiteral("lock_code")).value_or(QString()).isEmpty())
                    return Response::json(QJsonObject{}, 400);
                return setState(req, QStringLiteral("locked"), true);
            }));
    s.route("POST", api + QStringLiteral("/items/unlock"), authed([setState](const Request &req) {
                return setState(req, QStringLiteral("locked"), false);
            }));

    s.route("POST", api + QStringLiteral("/share/advance_link"),
            authed([server](const Request &req) {
                // The link is the origin, "/share/" and the item's code, so the same item gets the
                // same link each time and nothing needs to be remembered.
                const QString code = req.formValue(QStringLiteral("id")).value_or(QString());
                if (!server->itemWithCode(code))
                    return notFound();
                return Response::json(QJsonObject{
                    {QStringLiteral("data"),
                     QJsonObject{{QStringLiteral("link"),
                                  QString(server->origin() + QStringLiteral("/share/") + code)}}}});
            }));
    // Checks only that the item exists. No mail goes out, and the other form values are not looked
    // at.
    s.route("POST", api + QStringLiteral("/share/email"), authed([server](const Request &req) {
                if (!server->itemWithCode(req.formValue(QStringLiteral("id")).value_or(QString())))
                    return notFound();
                return Response::json(successBody());
            }));
    // Accepts any non-empty value and doesn't keep it, so the user's record still shows the old
    // theme.
    s.route("POST", api + QStringLiteral("/user/settings/theme"), authed([](const Request &req) {
                if (req.formValue(QStringLiteral("value")).value_or(QString()).isEmpty())
                    return Response::json(QJsonObject{}, 400);
                return Response::json(successBody());
            }));
    // Succeeds for any signed-in caller, whether or not there is something to cancel.
    s.route("POST", api + QStringLiteral("/link_uploader/cancel"),
            authed([](const Request &) { return Response::json(successBody()); }));
}

} // namespace qvstandin
