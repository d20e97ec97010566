#include "accountstandin.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <mutex>

namespace qvstandin {

namespace {

const QString kApi = QStringLiteral("/api/v3");

// Wraps the message as {"errors": [{"message": ...}]}, the one error shape used by the JSON routes
// here.
Response errors(const QString &message, int status)
{
    return Response::json(
        QJsonObject{{QStringLiteral("errors"),
                     QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}},
        status);
}

} // namespace

// Held through shared pointers by the object and by the handlers. Once the routes are installed,
// each access takes the mutex, and no call into the server is made while it is held.
struct AccountStandin::State
{
    mutable std::mutex mutex;
    QString clientId;
    QString clientSecret;
    QJsonObject userTemplate;
    QMap<QString, QJsonObject> records; // token -> user record
    QMap<QString, QString> idTokens; // minted id token -> provider
    QMap<QString, QString> codes; // one-time code -> id token
    // Feeds id tokens, codes and access tokens alike and is raised before use, so no number is
    // handed out twice. A first sign-in on a fresh State gives standin-id-1, standin-code-2 and
    // standin-access-3.
    int counter = 0;
    int resends = 0;
    // Counts requests below the avatar path, including those answered with 404.
    int avatarRequests = 0;
};

// Encodes an 8 by 8 single-colour image in memory at each call; the buffer writes straight into
// the returned bytes. Both picture names are served with it.
QByteArray AccountStandin::avatarPNG()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor(30, 160, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The figures agree with each other: the user's storage is the sum of the two workspaces (1048576
// + 524288000 = 525336576 used), and the unread count 3 is 0 + 3. Change a workspace and the
// totals have to follow.
QJsonObject AccountStandin::userTemplate(const QString &origin)
{
    // The percentage is passed in, not worked out, so it must be kept in step with the sizes by
    // hand: 524288000 of 2000000000 is 26.2 percent, given as 26.
    auto storage = [](qint64 used, qint64 total, qint64 percent) {
        return QJsonObject{{QStringLiteral("percentage_used"), percent},
                           {QStringLiteral("storage_used"), used},
                           {QStringLiteral("total_storage"), total}};
    };
    const QJsonObject personal{
        {QStringLiteral("id"), QStringLiteral("ws-personal")},
        {QStringLiteral("members"), 1},
        {QStringLiteral("name"), QStringLiteral("Personal")},
        {QStringLiteral("uri"), QStringLiteral("/w/personal")},
        {QStringLiteral("user_role"), QStringLiteral("owner")},
        {QStringLiteral("default"), false},
        {QStringLiteral("storage"), storage(1048576, 2147483648, 0)},
        {QStringLiteral("unread_activities_count"), 0},
        {QStringLiteral("upload_allowed"), true},
        {QStringLiteral("download_allowed"), true},
    };
    // The one workspace with "default" true, and the one whose storage decides about the notices
    // below. Its upload limit is 10 GiB, which is beyond 32 bits and hence a long long literal.
    const QJsonObject team{
        {QStringLiteral("id"), QStringLiteral("ws-team")},
        {QStringLiteral("members"), 5},
        {QStringLiteral("name"), QStringLiteral("Team")},
        {QStringLiteral("uri"), QStringLiteral("/w/team")},
        {QStringLiteral("user_role"), QStringLiteral("admin")},
        {QStringLiteral("default"), true},
        {QStringLiteral("storage"), storage(524288000, 2000000000, 26)},
        {QStringLiteral("desktop_upload"), QStringLiteral("desk-team")},
        {QStringLiteral("unread_activities_count"), 3},
        {QStringLiteral("max_upload_size"), 10737418240LL},
        {QStringLiteral("upload_allowed"), true},
        {QStringLiteral("download_allowed"), false},
    };
    // The avatar and dashboard addresses are built from the origin passed in, so a record made for
    // one server does not fit another. With the team's storage at 26 percent the list of notices
    // comes out empty.
    return QJsonObject{
        {QStringLiteral("avatar"), QString(origin + QStringLiteral("/standin/avatars/thumb.png"))},
        {QStringLiteral("avatar_full"),
         QString(origin + QStringLiteral("/standin/avatars/full.png"))},
        {QStringLiteral("email"), QStringLiteral("ada@standin.invalid")},
        {QStringLiteral("name"), QStringLiteral("ada lovelace")},
        {QStringLiteral("first_name"), QStringLiteral("Ada")},
        {QStringLiteral("last_name"), QStringLiteral("Lovelace")},
        {QStringLiteral("color_code"), QStringLiteral("#1E90FF")},
        {QStringLiteral("require_validaiton"), false},
        {QStringLiteral("short_url"), true},
        {QStringLiteral("theme"), QStringLiteral("light")},
        {QStringLiteral("unread_activities_count"), 3},
        {QStringLiteral("url"), QJsonObject{{QStringLiteral("dashboard"), origin}}},
        {QStringLiteral("workspaces"), QJsonArray{personal, team}},
        {QStringLiteral("email_notifications"),
         QJsonObject{{QStringLiteral("comment_file"), true},
                     {QStringLiteral("storage_full"), false}}},
        {QStringLiteral("logo"), QJsonObject{{QStringLiteral("light"), QStringLiteral("l.png")}}},
        {QStringLiteral("direct_upload_max_size"), 8388608},
        {QStringLiteral("multipart_upload"), QJsonObject{{QStringLiteral("part_size"), 10485760}}},
        {QStringLiteral("storage"), storage(525336576, 4147483648, 13)},
        {QStringLiteral("timezone"),
         QJsonObject{{QStringLiteral("city"), QStringLiteral("London")},
                     {QStringLiteral("id"), QStringLiteral("Europe/London")},
                     {QStringLiteral("location"), QStringLiteral("London")},
                     {QStringLiteral("offset"), QStringLiteral("+0")}}},
        {QStringLiteral("notification"), storageNotices(origin, team)},
    };
}

QJsonArray AccountStandin::storageNotices(const QString &origin, const QJsonObject &workspace)
{
    // The service warns of a workspace's storage only once it is nearly full (nine tenths).
    const QJsonObject storage = workspace.value(QStringLiteral("storage")).toObject();
    const double used = storage.value(QStringLiteral("storage_used")).toDouble();
    const double total = storage.value(QStringLiteral("total_storage")).toDouble();
    // A missing or zero total has to be caught first: 0 < 0 * 0.9 is false, so an empty workspace
    // would otherwise get the notice. With a total of 2000000000 the notice starts at exactly
    // 1800000000 used.
    if (total <= 0 || used < total * 0.9)
        return {};
    // The notice id is fixed, so "workspace_id" is what tells which workspace is meant.
    return QJsonArray{QJsonObject{
        {QStringLiteral("id"), QStringLiteral("n1")},
        {QStringLiteral("workspace_id"), workspace.value(QStringLiteral("id")).toString()},
        {QStringLiteral("message"), QStringLiteral("**Storage** is filling up")},
        {QStringLiteral("permanent"), false},
        {QStringLiteral("title"), QStringLiteral("Heads up")},
        {QStringLiteral("type"), QStringLiteral("info")},
        {QStringLiteral("actions"),
         QJsonArray{QJsonObject{{QStringLiteral("title"), QStringLiteral("Upgrade")},
                                {QStringLiteral("action"),
                                 QJsonObject{{QStringLiteral("type"), QStringLiteral("url")},
                                             {QStringLiteral("value"),
                                              QString(origin + QStringLiteral("/upgrade"))}}}}}},
    }};
}

// The handlers capture the State and not the returned object, so the routes go on working when the
// caller drops the result. They also keep a plain pointer to the server, which must therefore
// outlive them.
std::shared_ptr<AccountStandin>
AccountStandin::install(StandinServer &server, const QString &clientId, const QString &clientSecret)
{
    auto out = std::make_shared<AccountStandin>();
    out->d = std::make_shared<State>();
    const std::shared_ptr<State> st = out->d;
    st->clientId = clientId;
    st->clientSecret = clientSecret;
    // The origin is read once here and ends up in the addresses of every record copied from this
    // template.
    st->userTemplate = userTemplate(server.origin());
    StandinServer *srv = &server;

    // Wraps a handler so that it runs only for a token that has a record here and is valid on the
    // server; anything else gets 401. The token is passed on, which spares the inner handler from
    // reading it again.
    auto withAccount = [srv, st](std::function<Response(const Request &, const QString &)> inner) {
        return [srv, st, inner](const Request &req) {
            const auto token = req.token();
            bool known = false;
            if (token) {
                // The lock covers the lookup alone. The inner handlers take the same mutex, which
                // is not recursive, so holding it across the call would deadlock.
                std::lock_guard lock(st->mutex);
                known = st->records.contains(*token);
            }
            if (!token || !known || !srv->isTokenValid(*token))
                return errors(QStringLiteral("Invalid or expired token"), 401);
            return inner(req, *token);
        };
    };

    // ---- Sign-in pages: signed in at once, the callback link handed back ------------------
    auto page = [st](const QString &provider) {
        // Makes the handler of one sign-in page. Each load mints a fresh id token, so two loads of
        // the same page give two independent sign-ins.
        return [st, provider](const Request &) {
            QString idToken;
            {
                std::lock_guard lock(st->mutex);
                idToken = QStringLiteral("standin-id-%1").arg(++st->counter);
                // The provider is remembered with the token because the exchange accepts the token
                // only with a matching "type".
                st->idTokens.insert(idToken, provider);
            }
            QJsonObject token{{QStringLiteral("id_token"), idToken},
                              {QStringLiteral("type"), provider}};
            // Only this provider's link has a "code" field. It is a fixed text and is not entered
            // in the State's codes, so it can't be used as the one-time code of the exchange.
            if (provider == QLatin1String("apple"))
                token.insert(QStringLiteral("code"), QStringLiteral("apple-user-code"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("token"),
                               QString::fromLatin1(
                                   QJsonDocument(token).toJson(QJsonDocument::Compact).toBase64()));
            // As the service does: the link carries the token alone, whatever the page's address
            // held besides.
            const QByteArray link
                = QByteArray("quorvella://auth?") + query.toString(QUrl::FullyEncoded).toLatin1();
            // The browser is sent on to the program at once; the link is there for a browser
            // that asks first.
            Response r = Response::text(
                QByteArray("<html><head><meta http-equiv=\"refresh\" content=\"0;url=") + link
                    + QByteArray("\"></head><body><a href=\"") + link
                    + QByteArray("\">Open Quorvella</a></body></html>"),
                200, "text/html");
            // Repeats the link in a header so that followSignInPage() can read it without parsing
            // the page.
            r.headers.append({"x-standin-callback", link});
            return r;
        };
    };
    for (const char *provider : {"google", "apple", "microsoft"})
        server.route("GET", QStringLiteral("/auth/") + QLatin1String(provider),
                     page(QLatin1String(provider)));
    // Both pages mint tokens of type "email", so the exchange doesn't tell a login from a signup.
    server.route("GET", QStringLiteral("/login"), page(QStringLiteral("email")));
    server.route("GET", QStringLiteral("/signup"), page(QStringLiteral("email")));
    server.route("GET", QStringLiteral("/login/sso/"), page(QStringLiteral("sso")));

    // ---- The code exchange -------------------------------------------------------------------
    server.route("POST", kApi + QStringLiteral("/oauth/authenticate"), [st](const Request &req) {
        // The checks run from the form to the client to the token: missing fields give 400, an
        // unknown client 401, and an unknown id token or wrong type 400 again.
        const QString idToken = req.formValue(QStringLiteral("id_token")).value_or(QString());
        const QString clientId = req.formValue(QStringLiteral("client_id")).value_or(QString());
        // The service's own answer to a request that misses one of them (a build without a
        // client id sends an empty one).
        if (idToken.isEmpty() || clientId.isEmpty()
            || req.formValue(QStringLiteral("type")).value_or(QString()).isEmpty())
            return errors(QStringLiteral("id_token, type and client_id are required"), 400);
        std::lock_guard lock(st->mutex);
        if (!st->clientId.isEmpty() && clientId != st->clientId)
            return errors(QStringLiteral("Unknown client"), 401);
        // A token minted by "/auth/google" passes only with type "google". Sent with "apple" it is
        // refused but stays valid, since it is removed only after all checks have passed.
        if (!st->idTokens.contains(idToken)
            || req.formValue(QStringLiteral("type")).value_or(QString())
                != st->idTokens.value(idToken))
            return errors(QStringLiteral("The sign-in has expired, please try again"), 400);
        // Spends the id token: a second exchange with it gets the "expired" answer.
        st->idTokens.remove(idToken);
        const QString code = QStringLiteral("standin-code-%1").arg(++st->counter);
        st->codes.insert(code, idToken);
        return Response::json(
            QJsonObject{{QStringLiteral("data"), QJsonObject{{QStringLiteral("code"), code}}}});
    });
    server.route(
        "POST", kApi + QStringLiteral("/oauth/access_token"), [srv, st](const Request &req) {
            // The code is taken from the query, while the client id and secret are read as form
            // values.
            const QString code
                = req.query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            QString token;
            QJsonObject record;
            {
                std::lock_guard lock(st->mutex);
                const QString id = req.formValue(QStringLiteral("client_id")).value_or(QString());
                const QString secret
                    = req.formValue(QStringLiteral("client_secret")).value_or(QString());
                // Checked before the code is touched, so a wrong secret doesn't use the code up.
                // Without a configured client id, any non-empty id passes and the secret is not
                // compared.
                if (id.isEmpty()
                    || (!st->clientId.isEmpty()
                        && (id != st->clientId || secret != st->clientSecret)))
                    return errors(QStringLiteral("Invalid client credentials"), 401);
                // remove() returns the number of entries it took out, so testing and spending the
                // code are one step. An unknown or already used code gives 0 and is refused.
                if (st->codes.remove(code) == 0)
                    return errors(QStringLiteral("Invalid authorization code"), 400);
                token = QStringLiteral("standin-access-%1").arg(++st->counter);
                // The account gets its own copy of the template; a later setUserTemplate() leaves
                // it as it is.
                record = st->userTemplate;
                st->records.insert(token, record);
            }
            // Without this the new token would fail the server's half of the check in withAccount.
            // It is done after the lock is released.
            srv->addToken(token, record);
            return Response::json(QJsonObject{
                {QStringLiteral("data"), QJsonObject{{QStringLiteral("access_token"), token}}}});
        });

    // ---- The user ----------------------------------------------------------------------------
    server.route(
        "GET", kApi + QStringLiteral("/user/details"),
        withAccount([st](const Request &, const QString &token) {
            std::lock_guard lock(st->mutex);
            return Response::json(QJsonObject{{QStringLiteral("data"), st->records.value(token)}});
        }));
    server.route("GET", kApi + QStringLiteral("/user/resend_verification_email"),
                 withAccount([st](const Request &, const QString &) {
                     std::lock_guard lock(st->mutex);
                     // Nothing is sent; the count is what resendCount() reports. Requests refused
                     // by withAccount don't reach it.
                     ++st->resends;
                     return Response::json(
                         QJsonObject{{QStringLiteral("data"),
                                      QJsonObject{{QStringLiteral("message"),
                                                   QStringLiteral("Verification e-mail sent")}}}});
                 }));
    // Works without a token, unlike the user routes. The request is counted before its name is
    // looked at.
    server.route("GET", QStringLiteral("/standin/avatars/*"), [st](const Request &req) {
        {
            std::lock_guard lock(st->mutex);
            ++st->avatarRequests;
        }
        if (req.path.endsWith(QLatin1String("/thumb.png"))
            || req.path.endsWith(QLatin1String("/full.png")))
            return Response::text(avatarPNG(), 200, "image/png");
        return Response::text("<html><body>Not found</body></html>", 404, "text/html");
    });
    return out;
}

// Affects only accounts created from now on.
void AccountStandin::setUserTemplate(const QJsonObject &record)
{
    std::lock_guard lock(d->mutex);
    d->userTemplate = record;
}

// Replaces the record if the token already has one. An empty object passed in is still used as
// given; only a missing record falls back to the template. This stores the record alone, so the
// server must accept the token as well before the user routes answer it.
void AccountStandin::addAccount(const QString &token, const std::optional<QJsonObject> &record)
{
    std::lock_guard lock(d->mutex);
    d->records.insert(token, record ? *record : d->userTemplate);
}

// Gives a copy, empty for an unknown token; to change the account, pass the edited copy to
// setRecord().
QJsonObject AccountStandin::record(const QString &token) const
{
    std::lock_guard lock(d->mutex);
    return d->records.value(token);
}

void AccountStandin::setRecord(const QString &token, const QJsonObject &record)
{
    std::lock_guard lock(d->mutex);
    d->records.insert(token, record);
}

// Reads, changes and writes back under one lock, so a change made by another thread in between
// can't be lost. For an unknown token value() gives an empty object, and an entry with just this
// field is created.
void AccountStandin::verify(const QString &token)
{
    std::lock_guard lock(d->mutex);
    QJsonObject r = d->records.value(token);
    r.insert(QStringLiteral("require_validaiton"), false);
    d->records.insert(token, r);
}

// Saves the accounts and the counter only. Id tokens and codes are left out, so a sign-in that is
// halfway through has to start again after a restore, and the template and the request counts are
// not kept either.
QJsonObject AccountStandin::saveState() const
{
    std::lock_guard lock(d->mutex);
    QJsonObject records;
    for (auto it = d->records.cbegin(); it != d->records.cend(); ++it)
        records.insert(it.key(), it.value());
    return QJsonObject{{QStringLiteral("records"), records},
                       {QStringLiteral("counter"), d->counter}};
}

// Merges instead of replacing: a saved record overwrites the one with the same token, and accounts
// absent from the saved state stay.
void AccountStandin::restoreState(const QJsonObject &state)
{
    std::lock_guard lock(d->mutex);
    const QJsonObject records = state.value(QStringLiteral("records")).toObject();
    for (auto it = records.begin(); it != records.end(); ++it)
        d->records.insert(it.key(), it.value().toObject());
    // The counter never goes back, or tokens already handed out would be minted again. With 2 here
    // and 7 saved it becomes 7, and the next number is 8; with 9 here and 3 saved it stays 9.
    d->counter = std::max(d->counter, state.value(QStringLiteral("counter")).toInt());
}

int AccountStandin::resendCount() const
{
    std::lock_guard lock(d->mutex);
    return d->resends;
}

int AccountStandin::avatarRequests() const
{
    std::lock_guard lock(d->mutex);
    return d->avatarRequests;
}

// Waits in a local event loop, so other events of the calling thread are handled meanwhile. The
// link is returned and not opened.
QString AccountStandin::followSignInPage(const QUrl &page)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(page));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context object, so a timer still pending when the function returns
    // is dropped with it.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // For a reply that has already finished, the signal would not come again and the loop would
    // run until the timeout.
    if (!reply->isFinished())
        loop.exec();
    // After a timeout, a failed request or a page without the header, rawHeader() is empty and so
    // is the result.
    const QString link = QString::fromLatin1(reply->rawHeader("x-standin-callback"));
    delete reply;
    return link;
}

} // namespace qvstandin
