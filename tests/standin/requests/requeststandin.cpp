/*
 * Serves the creation and listing of file requests as two routes on a StandinServer, and can fill
 * that server with a tree of folders. The create route checks the token, then the fields, then the
 * destination folder, and appends what passes to a list; the second route reports that list as
 * JSON. Handlers run on the server's thread while a test may read the list from its own, so a
 * mutex guards it. The tree seeding stands apart: it keeps nothing here and works through the
 * server's addItem().
 */
#include "requeststandin.h"

#include "standinserver.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qvstandin {

namespace {

// Wraps one error as {"errors": [{"title": ..., "message": ...}]}, the shape the server also gives
// for an unknown endpoint, so a client can read both the same way.
Response refuse(int status, const QString &title, const QString &message)
{
    return Response::json(
        QJsonObject{{QStringLiteral("errors"),
                     QJsonArray{QJsonObject{{QStringLiteral("title"), title},
                                            {QStringLiteral("message"), message}}}}},
        status);
}

// Returns the new item's code, which the caller passes as the parent for the next level down. The
// name goes in unchanged, slashes and dots included.
QString addFolder(StandinServer &server, const QString &name, const QString &parent)
{
    const QJsonObject item
        = server.addItem(QJsonObject{{QStringLiteral("name"), name},
                                     {QStringLiteral("type"), QStringLiteral("folder")},
                                     {QStringLiteral("file_type"), QStringLiteral("folder")},
                                     {QStringLiteral("parent"), parent},
                                     {QStringLiteral("status"), QStringLiteral("ready")},
                                     {QStringLiteral("is_owner"), true},
                                     {QStringLiteral("has_edit_permission"), true},
                                     {QStringLiteral("states"), QJsonArray{}}});
    return item.value(QStringLiteral("code")).toString();
}

} // namespace

// The caller owns the result: the handlers hold weak references, so once the last shared pointer
// is dropped, creating answers 503 and the list comes back empty.
std::shared_ptr<RequestStandin> RequestStandin::install(StandinServer &server)
{
    auto self = std::make_shared<RequestStandin>();
    std::weak_ptr<RequestStandin> weak = self;
    StandinServer *s = &server;
    const QString api = QStringLiteral("/api/v3");
    server.route("POST", api + QStringLiteral("/requests/create"), [weak, s](const Request &req) {
        auto self = weak.lock();
        if (!self)
            return Response::empty(503);
        // Checked before the body is parsed, so a call without a valid token gets 401 whatever its
        // fields hold.
        if (!req.token() || !s->isTokenValid(*req.token()))
            return refuse(401, QStringLiteral("Unauthorized"), QStringLiteral("Sign in again"));
        // workspaceID and destination stay unset when their part is missing, which keeps "not
        // sent" apart from "sent empty". If a part comes twice, the later value wins.
        CreatedRequest made;
        for (const auto &part : req.multipart()) {
            const QString value = QString::fromUtf8(part.data);
            if (part.name == QLatin1String("name"))
                made.name = value;
            else if (part.name == QLatin1String("submit_type"))
                made.submitType = value;
            else if (part.name == QLatin1String("workspace_id"))
                made.workspaceID = value;
            else if (part.name == QLatin1String("destination"))
                made.destination = value;
        }
        // Trimming serves this test alone: a name of spaces is refused, while " Logo " is kept
        // with its spaces.
        if (made.name.trimmed().isEmpty())
            return refuse(422, QStringLiteral("Invalid request"),
                          QStringLiteral("name is required"));
        // A missing submit_type is still an empty string here, so it is refused too.
        if (made.submitType != QLatin1String("video") && made.submitType != QLatin1String("files"))
            return refuse(422, QStringLiteral("Invalid request"),
                          QStringLiteral("submit_type must be video or files"));
        // A missing destination and "team_uploads" need no lookup. Another value must be the code
        // of an existing folder; the code of a different kind of item gets the same 404 as an
        // unknown one.
        if (made.destination && *made.destination != QLatin1String("team_uploads")) {
            const auto folder = s->itemWithCode(*made.destination);
            if (!folder
                || folder->value(QStringLiteral("type")).toString() != QLatin1String("folder"))
                return refuse(404, QStringLiteral("Not Found"),
                              QStringLiteral("The destination folder does not exist"));
        }
        {
            // The code comes from the list's size, so nothing may be appended between the two
            // steps: with two requests kept, the next becomes "req3" and its URL ends in
            // "/r/req3".
            std::lock_guard lock(self->m_mutex);
            made.code = QStringLiteral("req%1").arg(self->m_created.size() + 1);
            made.url = s->origin() + QStringLiteral("/r/") + made.code;
            self->m_created.append(made);
        }
        return Response::json(
            QJsonObject{{QStringLiteral("data"),
                         QJsonObject{{QStringLiteral("request_url"), made.url},
                                     {QStringLiteral("friendly_name"), made.name},
                                     {QStringLiteral("request_code"), made.code}}}});
    });
    server.route("GET", QStringLiteral("/standin/requests"), [weak](const Request &) {
        QJsonArray list;
        if (auto self = weak.lock()) {
            // Works on a copy, so the lock is not held while the JSON is built.
            for (const auto &r : self->createdRequests()) {
                QJsonObject o{{QStringLiteral("code"), r.code},
                              {QStringLiteral("name"), r.name},
                              {QStringLiteral("submit_type"), r.submitType},
                              {QStringLiteral("request_url"), r.url}};
                // Left out when the client did not send it, rather than shown as empty.
                if (r.workspaceID)
                    o.insert(QStringLiteral("workspace_id"), *r.workspaceID);
                if (r.destination)
                    o.insert(QStringLiteral("destination"), *r.destination);
                list.append(o);
            }
        }
        return Response::json(QJsonObject{{QStringLiteral("requests"), list}});
    });
    return self;
}

QList<RequestStandin::CreatedRequest> RequestStandin::createdRequests() const
{
    std::lock_guard lock(m_mutex);
    return m_created;
}

// Makes 494 folders: 24 + 192 + 216 + 2 = 434 in the personal library and 12 + 48 = 60 in the team
// library.
RequestStandin::Tree RequestStandin::seedFolderTree(StandinServer &server)
{
    // Names a folder list must show as they are: separators, dots, quotes, other scripts.
    static const QStringList kNames{
        QStringLiteral("Client work"),
        QStringLiteral("2024/2025 budget"),
        QStringLiteral(".."),
        QStringLiteral("../etc"),
        QStringLiteral("\"Quoted\" clips"),
        QStringLiteral("It's O'Brien's"),
        QStringLiteral("Отчёты"),
        QStringLiteral("会議の録画"),
        QStringLiteral("مشروع"),
        QStringLiteral("Ελληνικά"),
        QStringLiteral("Design & Brand"),
        QStringLiteral("%2e%2e%2f"),
    };
    Tree tree;
    // A base name picked by position, and a path-like suffix so names stay told apart.
    auto name = [](int pick, const QString &suffix) {
        // The index wraps after twelve names: pick 12 gives "Client work" again.
        const QString &base = kNames.at(pick % kNames.size());
        return suffix.isEmpty() ? base : base + QLatin1Char(' ') + suffix;
    };
    for (int top = 0; top < 24; ++top) {
        // The first twelve top folders keep their bare names, so ".." appears exactly as listed;
        // from the thirteenth on a number is added, as in "Client work 13".
        const QString topSuffix = top < kNames.size() ? QString() : QString::number(top + 1);
        const QString a = addFolder(server, name(top, topSuffix), QStringLiteral("0"));
        ++tree.folders;
        for (int c = 0; c < 8; ++c) {
            const QString cs = QStringLiteral("%1.%2").arg(top + 1).arg(c + 1);
            const QString b = addFolder(server, name(top + c + 1, cs), a);
            ++tree.folders;
            // Children 0, 3 and 6 get grandchildren, so a listing mixes folders with and without
            // sub-folders.
            if (c % 3 != 0)
                continue;
            for (int g = 0; g < 3; ++g) {
                const QString gs = cs + QStringLiteral(".%1").arg(g + 1);
                const QString d = addFolder(server, name(top + c + g + 2, gs), b);
                ++tree.folders;
                // A single branch goes on to levels four and five; the code of its last folder is
                // what the caller gets in deepest.
                if (top == 0 && c == 0 && g == 0) {
                    const QString e = addFolder(server, name(7, gs + QStringLiteral(".1")), d);
                    tree.deepest = addFolder(server, name(8, gs + QStringLiteral(".1.1")), e);
                    tree.folders += 2;
                }
            }
        }
    }
    // Twelve consecutive picks reach each base name once, so the shared "team" suffix makes no
    // duplicates. The first one is "../etc team".
    for (int top = 0; top < 12; ++top) {
        const QString a
            = addFolder(server, name(top + 3, QStringLiteral("team")), QStringLiteral("team"));
        ++tree.folders;
        for (int c = 0; c < 4; ++c) {
            addFolder(server, name(top + c, QStringLiteral("team %1.%2").arg(top + 1).arg(c + 1)),
                      a);
            ++tree.folders;
        }
    }
    return tree;
}

} // namespace qvstandin
