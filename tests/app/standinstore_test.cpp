// The stand-in program as a newcomer's first service: what was signed in and uploaded is still
// there after a restart, on the same port, and the copied link opens a page with the file.

#include "accountstandin.h"
#include "sharepages.h"
#include "standinserver.h"
#include "standinstore.h"
#include "testsupport.h"
#include "uploadstandin.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace qvstandin;

namespace {

// The status stays 0 when no HTTP answer arrived, so a failed connection cannot pass for a 200 or
// a 404. A body that is not a JSON object gives an empty object, and lookups in it give empty
// strings.
struct Answer
{
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one request and blocks until it is finished. The local event loop keeps this thread's
// events running meanwhile.
Answer send(const QByteArray &method, const QString &url, const QByteArray &body = {},
            const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished will not emit the signal again, and the loop would then
    // wait for ever.
    if (!reply->isFinished())
        loop.exec();
    // Status and body are copied out before the reply is deleted.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  reply->readAll()};
    delete reply;
    return answer;
}

// One stand-in program's worth of service over a folder.
struct Service
{
    // The order matters: the server takes the kept port, the accounts and uploads are installed,
    // load() fills them from the folder, and watch() begins once the kept state is in place.
    explicit Service(const QString &folder)
        : store(folder)
    {
        EXPECT_TRUE(server.start(store.keptPort()));
        accounts = AccountStandin::install(server, {}, {});
        uploads = UploadStandin::install(server);
        installSharePages(server, uploads);
        store.load(server, *accounts, *uploads);
        store.watch(server, *accounts);
    }
    // The store goes first, writing what the server still holds.
    StandinServer server;
    std::shared_ptr<AccountStandin> accounts;
    std::shared_ptr<UploadStandin> uploads;
    StandinStore store;
};

// The token is the one the first service registers. The second service is given none, so there it
// must come from the folder.
const QList<QPair<QByteArray, QByteArray>> kAuth{
    {"Authorization", "Token newcomer-token"},
    {"Content-Type", "application/x-www-form-urlencoded"}};

} // namespace

TEST(StandinStore, TheLibraryItsFilesAndTheSignInSurviveARestartOnTheSamePort)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/standin-data");
    const QByteArray bytes = "a newcomer's first upload\n";
    // These outlive the first service, because the second is compared with them.
    QString code;
    QString link;
    quint16 port = 0;
    {
        // The end of this block is the shutdown: the destructor leaves in the folder what the
        // second service starts from.
        Service first(folder);
        port = first.server.port();
        first.server.addToken(QStringLiteral("newcomer-token"));
        first.accounts->addAccount(QStringLiteral("newcomer-token"));
        const QString api = first.server.origin() + QStringLiteral("/api/v3");
        QUrlQuery form;
        // The name has a space and angle brackets, so it tests the form encoding here (%20, %3C,
        // %3E) and the page's HTML escaping later.
        form.addQueryItem(QStringLiteral("file_name"), QStringLiteral("notes <1>.txt"));
        form.addQueryItem(QStringLiteral("file_size"), QString::number(bytes.size()));
        const Answer created = send("POST", api + QStringLiteral("/upload/create"),
                                    form.toString(QUrl::FullyEncoded).toUtf8(), kAuth);
        ASSERT_EQ(created.status, 200) << created.body.constData();
        const QJsonObject data = created.json().value(QStringLiteral("data")).toObject();
        const QJsonObject info = data.value(QStringLiteral("upload_info")).toObject();
        // The code and the link are given out when the upload is created, before a single byte is
        // sent.
        code = data.value(QStringLiteral("item"))
                   .toObject()
                   .value(QStringLiteral("code"))
                   .toString();
        link = data.value(QStringLiteral("item"))
                   .toObject()
                   .value(QStringLiteral("copy_link"))
                   .toString();
        const QString id = info.value(QStringLiteral("upload_id")).toString();
        // The bytes go to the address from the create answer, marked with the upload's id in a
        // header and not with the token.
        ASSERT_EQ(send("PUT", info.value(QStringLiteral("upload_url")).toString(), bytes,
                       {{"x-standin-upload", id.toUtf8()}})
                      .status,
                  200);
        QUrlQuery done;
        done.addQueryItem(QStringLiteral("upload_id"), id);
        ASSERT_EQ(send("POST", api + QStringLiteral("/upload/complete"),
                       done.toString(QUrl::FullyEncoded).toUtf8(), kAuth)
                      .status,
                  200);
    }
    // With an empty code the next check would look at the files folder itself and pass without
    // proving anything.
    ASSERT_FALSE(code.isEmpty());
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/files/") + code));

    Service second(folder);
    // The link copied in the first run is opened below, so the port must be the same for it to
    // lead here.
    EXPECT_EQ(second.server.port(), port);
    EXPECT_TRUE(second.server.isTokenValid(QStringLiteral("newcomer-token")));
    EXPECT_EQ(
        send("GET", second.server.origin() + QStringLiteral("/api/v3/user/details"), {}, kAuth)
            .status,
        200);
    ASSERT_TRUE(second.server.itemWithCode(code).has_value());
    // The copied link is a page naming the file (escaped) and offering it.
    const Answer page = send("GET", link);
    EXPECT_EQ(page.status, 200);
    // "<1>" must appear as "&lt;1&gt;", or a browser would read part of the name as markup.
    EXPECT_TRUE(page.body.contains("notes &lt;1&gt;.txt"));
    EXPECT_TRUE(page.body.contains(QByteArray("/d/" + code.toUtf8())));
    const Answer file = send("GET", second.server.origin() + QStringLiteral("/d/") + code);
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, bytes);
    EXPECT_EQ(send("GET", second.server.origin() + QStringLiteral("/v/nothing")).status, 404);
    // The encoded slash decodes to ../state.json, a path that would lead out of the files folder;
    // it must be answered like an unknown code.
    EXPECT_EQ(send("GET", second.server.origin() + QStringLiteral("/d/..%2Fstate.json")).status,
              404);
    // Items made after the restart get new codes.
    EXPECT_NE(second.server.addItem({}).value(QStringLiteral("code")).toString(), code);
}
