// The user record: strict decoding, the stored form, colours; the account's limits and storage
// texts; the facade's network errors.
#include "account/accounterror.h"
#include "core/datahelper.h"
#include "ui/texthelpers.h"
#include "web/model/itemrecords.h"
#include "web/model/userinfomodel.h"

#include <QJsonDocument>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace {

// None stands for an answer the decoder rejected as a whole. Only the decoder's own error type is
// caught, so another exception fails the test instead of passing for a rejection.
std::optional<UserInfoModel> decodeUser(const QByteArray &json)
{
    try {
        return UserInfoModelResponse::read(ModelReader::parse(json)).info;
    } catch (const ModelDecodingError &) {
        return std::nullopt;
    }
}

// Every key of the record, nested records included, each with a value that is not a default.
const char *kFullRecord = R"({"data": {
  "avatar": "https://cdn.example.invalid/a.png", "avatar_full": "https://cdn.example.invalid/af.png",
  "email": "ada@example.invalid", "name": "Ada Lovelace", "first_name": "Ada",
  "last_name": "Lovelace", "color_code": "#1e90ff", "require_validaiton": true,
  "short_url": false, "theme": "dark", "unread_activities_count": 7,
  "url": {"home": "https://example.invalid"},
  "workspaces": [{"id": "w1", "members": 3, "name": "One", "uri": "/w/1", "user_role": "owner",
                  "default": true, "storage": {"percentage_used": 12, "storage_used": 100,
                  "total_storage": 1000}, "desktop_upload": "desk1",
                  "unread_activities_count": 2, "max_upload_size": 5000,
                  "upload_allowed": true, "download_allowed": false}],
  "email_notifications": {"comment_file": true, "files_downloaded": false, "files_sent": true,
                          "files_shared": false, "files_viewed": true, "mention_comment": false,
                          "new_features": true, "storage_full": false},
  "logo": {"dark": "d.png"}, "direct_upload_max_size": 9000000,
  "multipart_upload": {"part_size": 6000000},
  "storage": {"percentage_used": 1, "storage_used": 10, "total_storage": 20000000000},
  "timezone": {"city": "London", "id": "Europe/London", "location": "London", "offset": "+0"},
  "notification": [{"id": "n1", "workspace_id": "w1", "message": "m", "permanent": true,
                    "title": "t", "type": "info",
                    "actions": [{"title": "Go", "action": {"type": "url", "value": "v"}}]}],
  "max_upload_size": 777
}})";

} // namespace

// Goes from text to record to stored form and back. Since the whole object is compared, a key that
// is dropped, added or written under another name on the way fails the test.
TEST(UserRecord, EveryKeyDecodesAndSurvivesTheStoredForm)
{
    const auto user = decodeUser(kFullRecord);
    ASSERT_TRUE(user);
    // The answer spells this key "require_validaiton"; a decoder looking for another spelling
    // would ignore it and leave the field absent.
    EXPECT_EQ(user->requireValidation, true);
    EXPECT_EQ(user->avatarColor, QColor(0x1e, 0x90, 0xff));
    ASSERT_EQ(user->workspaces->size(), 1);
    EXPECT_EQ(user->workspaces->first().userRole, UserInfoModel::Workspace::UserRole::owner);
    EXPECT_EQ(user->workspaces->first().path, QStringLiteral("/w/1"));
    EXPECT_EQ(user->emailNotifications->newFeatures, true);
    EXPECT_EQ(user->multipartUpload->value(QStringLiteral("part_size")), 6000000u);
    // Larger than 32 bits can hold (about 4.29 billion), so a narrowing on the way would show.
    EXPECT_EQ(user->storage->total, 20000000000ULL);
    // In the answer the value sits inside a nested "action" object; the record keeps it directly
    // on the entry.
    EXPECT_EQ(user->notifications->first().actions->first().value, QStringLiteral("v"));

    // The stored form has exactly the keys that came in, and reads back to the same record.
    const QJsonObject encoded = user->encode();
    const QJsonObject original
        = QJsonDocument::fromJson(kFullRecord).object().value(QStringLiteral("data")).toObject();
    EXPECT_EQ(QJsonValue(encoded), QJsonValue(original));
    // encode() gives only the inner record, so it is wrapped under "data" again before decoding.
    const auto again
        = decodeUser(QJsonDocument(QJsonObject{{QStringLiteral("data"), encoded}}).toJson());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *user);
}

TEST(UserRecord, EmptyAndAbsentFields)
{
    const auto empty = decodeUser(R"({"data": {}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, UserInfoModel());
    // The stored form of an empty record: only "color_code", as an empty text.
    EXPECT_EQ(empty->encode(), (QJsonObject{{QStringLiteral("color_code"), QString()}}));
    // Reading the empty text as no colour closes the circle: a record without a colour still has
    // none after being stored and read.
    EXPECT_EQ(decodeUser(R"({"data": {"color_code": ""}})")->avatarColor, std::nullopt);

    // The empty notice list has to come back as a list with no entries, not as absent, and the
    // unknown key "extra" has to be ignored. The workspace leaves out its optional keys, which
    // must stay absent.
    const auto lists = decodeUser(R"({"data": {"notification": [], "extra": 1,
        "workspaces": [{"id": "w", "members": 1, "name": "n", "uri": "/u", "user_role": "admin",
                        "storage": {"storage_used": 1, "total_storage": 2},
                        "unread_activities_count": 0}]}})");
    ASSERT_TRUE(lists);
    ASSERT_TRUE(lists->notifications);
    EXPECT_TRUE(lists->notifications->isEmpty());
    const auto &w = lists->workspaces->first();
    EXPECT_EQ(w.userRole, UserInfoModel::Workspace::UserRole::admin);
    EXPECT_FALSE(w.isDefault);
    EXPECT_FALSE(w.desktopUpload);
    // A missing percentage is not worked out from the two sizes, though 1 of 2 would allow it.
    EXPECT_FALSE(w.storage.usedPercent);
}

// Decoding is all or nothing: a wrong value deep in a nested record rejects the answer, so no
// caller receives a half-filled record.
TEST(UserRecord, OneBadValueFailsTheWholeAnswer)
{
    // %1 takes the role and %2 further members, which bring their own leading comma so that the
    // text stays valid JSON when there are none.
    const char *workspace = R"({"id": "w", "members": 1, "name": "n", "uri": "/u",
        "user_role": "%1", "storage": {"storage_used": 1, "total_storage": 2}%2,
        "unread_activities_count": 0})";
    auto withWorkspace = [&](const QString &role, const QString &more = {}) {
        return QStringLiteral(R"({"data": {"workspaces": [%1]}})")
            .arg(QString::fromLatin1(workspace).arg(role, more))
            .toUtf8();
    };
    // The template itself has to decode; without this check, a mistake in it would make the
    // workspace cases below pass for the wrong reason.
    EXPECT_TRUE(decodeUser(withWorkspace(QStringLiteral("member"))));
    // Values are not converted between types: 1 is no boolean and "3" no count. A count also has
    // to be whole and not negative, and a notice's action needs its nested "action" object, as in
    // the full record above.
    const QList<QByteArray> failing{
        withWorkspace(QStringLiteral("Owner")), // role matching is exact
        withWorkspace(QStringLiteral("guest")),
        withWorkspace(QStringLiteral("member"), QStringLiteral(R"(, "default": "yes")")),
        R"({"info": null})",
        R"({"data": {"workspaces": [{"id": "w"}]}})", // required keys missing
        R"({"data": {"timezone": {"location": "L"}}})",
        R"({"data": {"notification": [{"id": "n"}]}})",
        R"({"data": {"notification": [{"id": "n", "type": "t",
            "actions": [{"title": "Go", "type": "url", "value": "v"}]}]}})",
        R"({"data": {"unread_activities_count": -1}})",
        R"({"data": {"unread_activities_count": 1.5}})",
        R"({"data": {"unread_activities_count": "3"}})",
        R"({"data": {"require_validaiton": 1}})",
        R"({"data": {"avatar": "http://[::1"}})",
        R"({"data": {"color_code": 5}})",
        R"({"user": {}})",
    };
    for (const auto &body : failing)
        EXPECT_FALSE(decodeUser(body)) << body.constData();
}

// Surrounding white space is dropped and case ignored, but the "#" is required and the three-digit
// form refused. Digits are read up to the first one that is not hexadecimal, and what was read is
// taken as one number: "#12G456" gives 0x12 = 18, which lands in the blue part, and "#GGGGGG"
// gives 0, black.
TEST(UserRecord, ColourCodes)
{
    const QColor blue(0xab, 0xcd, 0xef);
    const struct
    {
        QString text;
        std::optional<QColor> colour;
    } cases[] = {
        {QStringLiteral("#abcdef"), blue},
        {QStringLiteral("#ABCDEF"), blue},
        {QStringLiteral("  #abcdef \n"), blue},
        {QStringLiteral("abcdef"), std::nullopt},
        {QStringLiteral("#abc"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("#GGGGGG"), QColor(0, 0, 0)},
        {QStringLiteral("#12G456"), QColor(0, 0, 0x12)}, // digits up to the first non-digit
    };
    for (const auto &c : cases)
        EXPECT_EQ(colorFromCodeText(c.text), c.colour) << c.text.toStdString();
    // Written in lower case whatever case was read, so the full record above needs a lower-case
    // code to compare equal with its stored form.
    EXPECT_EQ(colorCodeText(blue), QStringLiteral("#abcdef"));
    EXPECT_EQ(colorCodeText(std::nullopt), QString());
    // The item owner's avatar record reads colours by the same rule.
    EXPECT_EQ(UserAvatarModel::decode(ModelReader(QJsonObject{{QStringLiteral("color_code"),
                                                               QStringLiteral(" #ABCDEF")}}))
                  .color,
              blue);
}

TEST(AccountTexts, LimitsStorageAndRightsFollowTheSource)
{
    // The source is shared by the whole process, so the test starts and ends by taking it out.
    // Without one, the limits fall back to fixed values and uploading is not allowed.
    DataHelper::setAccountSource({});
    EXPECT_EQ(DataHelper::DirectUploadLimit(), 5242880u);
    EXPECT_EQ(DataHelper::UploadPartSize(), 5242880u);
    EXPECT_EQ(DataHelper::storageUsedReadable(), QStringLiteral("0 MB"));
    EXPECT_FALSE(DataHelper::uploadAllowed());
    EXPECT_FALSE(DataHelper::workspacePath());
    EXPECT_TRUE(DataHelper::logo().isEmpty());

    DataHelper::AccountSnapshot s;
    s.directUploadLimit = 100;
    s.uploadPartSize = 200;
    s.hasWorkspace = true;
    s.workspacePath = QStringLiteral("/w/1");
    s.storageUsed = 3000;
    s.storageTotal = 2000000000;
    s.maxUploadSize = 1048576;
    s.downloadAllowed = true;
    // The source refers to `s` and returns a copy at each call, so changing `s` later is enough to
    // change the answers. It has to be removed before `s` goes out of scope.
    DataHelper::setAccountSource([&s] { return s; });
    EXPECT_EQ(DataHelper::DirectUploadLimit(), 100u);
    EXPECT_EQ(DataHelper::UploadPartSize(), 200u);
    // The units step by 1024: 2000000000 / (1024 * 1024 * 1024) is about 1.86.
    EXPECT_EQ(DataHelper::storageTotalReadable(), QStringLiteral("1.86 GB"));
    EXPECT_EQ(DataHelper::storageAvailable(), 2000000000u - 3000u);
    EXPECT_EQ(DataHelper::maxUploadLimitReadable(), QStringLiteral("1 MB"));
    EXPECT_FALSE(DataHelper::uploadAllowed()); // absent counts as not allowed
    EXPECT_TRUE(DataHelper::downloadAllowed());
    EXPECT_EQ(DataHelper::workspacePath(), QStringLiteral("/w/1"));

    // A workspace over its quota has nothing available, rather than a wrapped-around figure.
    s.storageUsed = 2000000001;
    EXPECT_EQ(DataHelper::storageAvailable(), 0u);
    EXPECT_EQ(DataHelper::storageAvailableReadable(), QStringLiteral("0 MB"));
    DataHelper::setAccountSource({});

    // The readable sizes are the interface kit's.
    for (const quint64 bytes : {0ULL, 524288ULL, 999999999ULL, 1000000000ULL, 2000000000ULL,
                                999999999999ULL, 1000000000000ULL, 5500000000000ULL})
        EXPECT_EQ(DataHelper::readableSize(bytes), qv::text::Units{qint64(bytes)}.description())
            << bytes;
}

// Failing to find or reach the server counts as a network error, where trying again may help; a
// failed TLS handshake does not, though it too is a failed transfer.
TEST(AccountErrors, NetworkErrorsTellWhetherToTryAgain)
{
    // `replyError` is a Qt reply code, carried as the underlying code of the failed transfer; the
    // resulting code and retry answer depend on it.
    auto transfer = [](int replyError, const QString &text) {
        qv::http::HttpError e;
        e.kind = qv::http::HttpError::Kind::SessionTaskFailed;
        e.underlyingCode = replyError;
        e.underlyingDescription = text;
        return AccountError::fromRequest(WebError(e));
    };
    const auto offline = AccountError::networkError(
        transfer(QNetworkReply::HostNotFoundError, QStringLiteral("Host not found")));
    EXPECT_EQ(offline.domain(), QStringLiteral("com.quorvella.Quorvella.network"));
    EXPECT_EQ(offline.code(), -1009);
    EXPECT_TRUE(offline.isNetworkError());
    EXPECT_TRUE(offline.localizedDescription().contains(QLatin1String("Host not found")));

    const auto refused = AccountError::networkError(
        transfer(QNetworkReply::ConnectionRefusedError, QStringLiteral("Connection refused")));
    EXPECT_EQ(refused.code(), -1004);
    EXPECT_TRUE(refused.isNetworkError());

    const auto tls = AccountError::networkError(
        transfer(QNetworkReply::SslHandshakeFailedError, QStringLiteral("TLS")));
    // This failure has no code of its own in the network domain, so Qt's number is kept.
    EXPECT_EQ(tls.code(), int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_FALSE(tls.isNetworkError());

    // Failures that are not transfers keep their own code and never ask for a retry.
    const auto rejected = AccountError::networkError(
        AccountError::fromRequest(WebError(APIError::unexpected(401))));
    EXPECT_EQ(rejected.code(), APIError::unexpected(401).errorCode());
    EXPECT_FALSE(rejected.isNetworkError());
    const auto notARecord = AccountError::networkError(AccountError::notAUserRecord());
    EXPECT_EQ(notARecord.code(), 1001);
    EXPECT_FALSE(notARecord.isNetworkError());
    EXPECT_EQ(AccountError::notAUserRecord().domain(), QStringLiteral("UserInfoViewModel"));
    EXPECT_EQ(AccountError::notAUserRecord().localizedDescription(),
              QStringLiteral("Data is not of type UserInfoModel"));
}
