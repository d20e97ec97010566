#pragma once

// The stand-in's account service, installed on a running StandinServer. It replaces the plain
// account routes with ones that keep a full user record per account:
//
// - The sign-in pages ("/auth/google", "/auth/apple", "/auth/microsoft", "/login", "/signup",
//   "/login/sso/") finish at once, as if the user had signed in: the answer carries the
//   program's callback link "quorvella://auth?token=<Base64 of {"id_token", "type"[, "code"]}>"
//   and nothing else (as the service does: no "state" of the page's address comes back), in the
//   header "x-standin-callback" and in the page.
// - "/oauth/authenticate" takes a minted id token and the client id and gives a one-time code
//   (without one of "id_token", "type" and "client_id" it answers 400 "id_token, type and
//   client_id are required", as the service does; a stand-in given no client credentials takes
//   any); "/oauth/access_token" takes the code with the client id and secret and gives an access
//   token for a new account whose record is the template (see userTemplate()).
// - "/user/details" answers {"data": record}; "/user/resend_verification_email" counts.
// - "/standin/avatars/<name>.png" serves a small picture; other names answer 404 with HTML.

#include "standinserver.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace qvstandin {

class AccountStandin
{
public:
    // Installs the routes (call after start()); the client credentials the exchange requires.
    static std::shared_ptr<AccountStandin> install(StandinServer &server, const QString &clientId,
                                                   const QString &clientSecret);

    // The record new accounts get: name, e-mail, colour, avatar pictures on this server, two
    // workspaces (the second the default) with roles, rights, storage and a desktop folder,
    // limits, a time zone and the notices of its storage. `origin` is the server's.
    static QJsonObject userTemplate(const QString &origin);
    // The notice that the workspace's storage is filling up ("Upgrade" leads to the origin's
    // page), when at least nine tenths of it is used; else none.
    static QJsonArray storageNotices(const QString &origin, const QJsonObject &workspace);
    void setUserTemplate(const QJsonObject &record);
    // Adds an account with the template's record (or the given one).
    void addAccount(const QString &token, const std::optional<QJsonObject> &record = {});
    QJsonObject record(const QString &token) const;
    void setRecord(const QString &token, const QJsonObject &record);
    // Marks the address of the account verified ("require_validaiton": false).
    void verify(const QString &token);

    // What a browser does with a sign-in page: loads it and gives back the callback link it
    // leads to (empty when the page gives none within 10 s).
    static QString followSignInPage(const QUrl &page);

    // The accounts as JSON, and back (kept on disk by the stand-in program).
    QJsonObject saveState() const;
    void restoreState(const QJsonObject &state);

    int resendCount() const;
    int avatarRequests() const;
    // The bytes served for an avatar picture.
    static QByteArray avatarPNG();

    struct State;

private:
    std::shared_ptr<State> d;
};

} // namespace qvstandin
