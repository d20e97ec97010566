// Request and answer records: wire keys, the builders of file-request records, the lenient
// success flag, both accepted forms of replies the web service words two ways, and the
// endpoint addresses.

#include "web/endpoints.h"
#include "web/requestrecords.h"
#include "web/responserecords.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using Pairs = QList<QPair<QString, QString>>;

// The pairs as the form sends them (sorted by key).
QByteArray wire(const FormParameters &params)
{
    // Sorting makes the expected strings below independent of the order in which encode() adds its
    // pairs.
    return qv::http::encodeForm(params);
}

// Runs a record's own static decode function over a JSON body. A failure comes back as an empty
// optional, and the reason is written to error when the caller passes one; otherwise it goes to a
// local that is dropped.
template<typename T>
std::optional<T> decode(const QByteArray &json, qv::http::DecodingError *error = nullptr)
{
    qv::http::DecodingError ignored;
    return qv::http::decodeBody<T>(json, &T::decode, error ? error : &ignored);
}

} // namespace

TEST(RequestRecords, WireKeys)
{
    CreateUploadParams upload;
    upload.name = QStringLiteral("a b.png");
    upload.type = QStringLiteral("image/png");
    upload.size = 12;
    upload.method = QStringLiteral("direct");
    upload.uploadType = UploadType::screenshot;
    upload.parent = QStringLiteral("f1");
    // Several wire keys differ from the member names, and two are easy to swap: method is sent as
    // upload_type, while uploadType is sent as upload_file_type. The parent goes out as
    // bucket_code. A space becomes %20, but the slash in the file type stays as it is.
    EXPECT_EQ(wire(upload.encode()),
              "bucket_code=f1&file_name=a%20b.png&file_size=12&file_type=image/png&"
              "upload_file_type=screenshot&upload_type=direct");

    // One record serves several item actions, and only the members that are set are sent. The
    // state is set to false here, so it must appear as state=false and not be dropped as if it
    // were unset.
    const ItemsStateParams favourite{QStringLiteral("c1"), std::nullopt, false, std::nullopt,
                                     std::nullopt};
    EXPECT_EQ(wire(favourite.encode()), "id=c1&state=false");
    const ItemsStateParams noCode{std::nullopt, ItemType::folder, std::nullopt,
                                  QStringLiteral("1h"), QStringLiteral("New")};
    EXPECT_EQ(wire(noCode.encode()), "new_name=New&time_duration=1h&type=folder");

    ItemsDeleteParams del;
    del.files = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // A list is joined with commas into one value before escaping, which turns the comma into %2C.
    // The folders list is still unset at this point, so its key is missing.
    EXPECT_EQ(wire(del.encode()), "files=a%2Cb");
    // A list that is set but empty sends its key with an empty value, unlike an unset one.
    del.folders = QStringList{};
    EXPECT_EQ(wire(del.encode()), "files=a%2Cb&folders=");

    SignInParams signIn;
    signIn.clientId = QStringLiteral("cid");
    EXPECT_EQ(wire(signIn.encode()), "client_id=cid");
    EXPECT_EQ(wire(EmptyParams().encode()), "");
    // This flag travels as 1 or 0, whereas the state of an item above travels as true or false
    // text.
    EXPECT_EQ(wire(ShortUrlParams{true, std::nullopt}.encode()), "value=1");
    EXPECT_EQ(wire(ShortUrlParams{false, QStringLiteral("w")}.encode()), "value=0&workspace_id=w");
    // The last member holds a null QString, but the optional itself is set, so the key is sent
    // with an empty value. The middle member is unset and leaves no trace.
    EXPECT_EQ(wire(CompleteUploadParams{QStringLiteral("u"), std::nullopt, QString()}.encode()),
              "upload_id=u&workspace_id=");
    const SSOParams sso{QStringLiteral("tok"), QStringLiteral("google"), QStringLiteral("cid"),
                        std::nullopt};
    EXPECT_EQ(wire(sso.encode()), "client_id=cid&id_token=tok&type=google");
    FeedbackParams feedback{QStringLiteral("1.0"), QStringLiteral("Linux"),
                            QStringLiteral("1920x1080"), QStringLiteral("hi"), std::nullopt};
    // Without logs the key is left out entirely rather than sent empty.
    EXPECT_FALSE(wire(feedback.encode()).contains("logs"));
    ItemsListParams list;
    list.role = QStringLiteral("personal");
    list.sort_by = QStringLiteral("modified");
    list.sort_order = QStringLiteral("desc");
    list.limit = 20;
    EXPECT_EQ(wire(list.encode()), "limit=20&role=personal&sort_by=modified&sort_order=desc");
}

TEST(RequestRecords, FileRequestBuilders)
{
    // The three kinds of destination differ in what they add to a request: the team root adds a
    // role, a folder adds its id, and the personal root adds nothing. The folder's second argument
    // does not show up in any of the expected strings below.
    const auto team = RequestDestination::teamRoot();
    const auto personal = RequestDestination::personalRoot();
    const auto folder = RequestDestination::folder(QStringLiteral("F9"), QStringLiteral("R&D"));

    // An empty workspace is dropped here just like an unset one, which differs from
    // CompleteUploadParams above, where an empty string is still sent.
    EXPECT_EQ(wire(RequestFolderListParams(team, QString()).encode()),
              "list_type=folders&role=team_uploads&sort_by=modified");
    EXPECT_EQ(wire(RequestFolderListParams(folder, QStringLiteral("w1")).encode()),
              "id=F9&list_type=folders&sort_by=modified&workspace_id=w1");
    EXPECT_EQ(wire(RequestFolderListParams(personal, std::nullopt).encode()),
              "list_type=folders&sort_by=modified");
    // The name is sent exactly as given: the surrounding spaces are kept as %20 and not trimmed,
    // and the & is escaped so that it cannot split the pair.
    EXPECT_EQ(
        wire(CreateFolderAPIParams(QStringLiteral(" R&D "), team, QStringLiteral("w")).encode()),
        "item_name=%20R%26D%20&role=team_uploads&workspace_id=w");
    // An empty name still sends its key, so the record does not reject or replace it.
    EXPECT_EQ(wire(CreateFolderAPIParams(QString(), folder, std::nullopt).encode()),
              "id=F9&item_name=");

    // Lists the fields in the order they were added and without escaping, so these checks cover
    // order as well as content, which the sorted wire() output would hide.
    auto names = [](const RequestCreateFormData &data) {
        QStringList out;
        for (const auto &f : data.fields)
            out << f.name + QLatin1Char('=') + f.value;
        return out;
    };
    // A recording request is submitted as "video", not under its enum name. The personal root adds
    // no destination field, and the unset workspace adds none either.
    EXPECT_EQ(names(RequestCreateFormData({RequestType::recording, QStringLiteral("N"), personal},
                                          std::nullopt)),
              (QStringList{QStringLiteral("name=N"), QStringLiteral("submit_type=video")}));
    // With a team root the destination field carries the same "team_uploads" text that the folder
    // requests send as role.
    EXPECT_EQ(names(RequestCreateFormData({RequestType::files, QStringLiteral("N"), team},
                                          QStringLiteral("w"))),
              (QStringList{QStringLiteral("name=N"), QStringLiteral("submit_type=files"),
                           QStringLiteral("workspace_id=w"),
                           QStringLiteral("destination=team_uploads")}));
    // For a folder the destination is its id, and it stays the last field when the workspace is an
    // empty string.
    EXPECT_EQ(
        names(RequestCreateFormData({RequestType::files, QStringLiteral("N"), folder}, QString()))
            .last(),
        QStringLiteral("destination=F9"));
}

TEST(ResponseRecords, LenientSuccessFlag)
{
    struct Case
    {
        QByteArray success;
        std::optional<bool> expected; // none: the whole answer fails to decode
    };
    // Among the strings, the negative words read as false in the mixed letter cases listed, and
    // the others, even the empty string, read as true. Whole numbers follow the rule that nonzero
    // is true, so -3 is true. A fraction, null, object or array is no flag at all and fails the
    // answer.
    const Case cases[] = {
        {"\"true\"", true},   {"\"yes\"", true},    {"\"ok\"", true},      {"\"\"", true},
        {"\"False\"", false}, {"\"NO\"", false},    {"\"0\"", false},      {"\"n\"", false},
        {"\"F\"", false},     {"1", true},          {"-3", true},          {"0", false},
        {"true", true},       {"false", false},     {"1.5", std::nullopt}, {"null", std::nullopt},
        {"{}", std::nullopt}, {"[]", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.success.toStdString());
        const auto model
            = decode<APISuccessResponseModel>("{\"data\":{\"success\":" + c.success + "}}");
        // Decoding must succeed exactly when a flag is expected. As this assertion stops the test
        // on a mismatch, c.expected is known to hold a value inside the branch below.
        ASSERT_EQ(model.has_value(), c.expected.has_value());
        if (model) {
            EXPECT_EQ(model->data.result, *c.expected);
        }
    }
    // Leniency covers the form of the flag, not its absence: both data and success have to be
    // present.
    EXPECT_FALSE(decode<APISuccessResponseModel>("{}"));
    EXPECT_FALSE(decode<APISuccessResponseModel>(R"({"data":{}})"));
}

TEST(ResponseRecords, SmallEnvelopes)
{
    // An answer with errors and no data still decodes, so callers must check data before they use
    // it.
    const auto onlyErrors = decode<APIAuthRequestResponse>(R"({"errors":[{"message":"bad"}]})");
    ASSERT_TRUE(onlyErrors);
    EXPECT_FALSE(onlyErrors->data);
    ASSERT_EQ(onlyErrors->errors->size(), 1);
    EXPECT_EQ(onlyErrors->errors->at(0).message, QStringLiteral("bad"));

    // The token is read from "access_token"; a reply that names it "token" is accepted too,
    // and "access_token" wins when both are there.
    EXPECT_EQ(decode<APIAuthRequestResponse>(R"({"data":{"access_token":"A"}})")->data->token,
              QStringLiteral("A"));
    EXPECT_EQ(decode<APIAuthRequestResponse>(R"({"data":{"token":"B"}})")->data->token,
              QStringLiteral("B"));
    EXPECT_EQ(
        decode<APIAuthRequestResponse>(R"({"data":{"token":"B","access_token":"A"}})")->data->token,
        QStringLiteral("A"));

    // Returns the states by value because the decoded item is gone once the lambda ends. It
    // dereferences without checking, so it fits only arrays that decode.
    const auto privacy = [](const QByteArray &states) {
        return *decode<ItemModel>(R"({"code":"c","states":)" + states + "}")->states;
    };
    EXPECT_TRUE(privacy(R"(["self-destruct"])").willDestruct);
    EXPECT_FALSE(privacy(R"(["self-destruct"])").isLocked);
    // Entries before the null count and those after it are ignored: "locked" is seen,
    // "self-destruct" is not.
    EXPECT_TRUE(privacy(R"(["locked",null,"self-destruct"])").isLocked);
    EXPECT_FALSE(privacy(R"(["locked",null,"self-destruct"])").willDestruct);
    EXPECT_FALSE(privacy("[]").isLocked);
    // State names are matched with their exact case, and an unknown name is ignored, while a
    // number in the next check fails the record.
    EXPECT_FALSE(privacy(R"(["LOCKED"])").isLocked);
    EXPECT_FALSE(decode<ItemModel>(R"({"states":[1]})"));

    // The embed thumbnail needs its type; adding one makes the same record decode in the next
    // check.
    EXPECT_FALSE(decode<ItemModel>(R"({"embed":{"thumb":{"url":"u"}}})"));
    EXPECT_EQ(decode<ItemModel>(R"({"embed":{"thumb":{"url":"u","type":"t"},"code":"e"}})")
                  ->embed->thumb->type,
              QStringLiteral("t"));
    // Here data may be missing altogether, in contrast to AuthAPIResp below, which needs the key
    // but accepts an empty object.
    EXPECT_FALSE(decode<CreateRequestAPIResponse>("{}")->data);
    // The content of data is kept as a map, so the message is looked up by key rather than read
    // from a named member.
    EXPECT_EQ(decode<APIMessageResponseModel>(R"({"data":{"message":"m"}})")
                  ->data.value(QStringLiteral("message")),
              QStringLiteral("m"));
    EXPECT_TRUE(decode<AuthAPIResp>(R"({"data":{}})"));
    EXPECT_FALSE(decode<AuthAPIResp>(R"({})"));
}

TEST(ResponseRecords, ItemAndUserUnderEitherKey)
{
    EXPECT_EQ(decode<ItemModelResponse>(R"({"item":{"code":"i"}})")->item.code,
              QStringLiteral("i"));
    EXPECT_EQ(decode<ItemModelResponse>(R"({"data":{"code":"d"}})")->item.code,
              QStringLiteral("d"));
    // When both keys are present, item takes precedence over data.
    EXPECT_EQ(decode<ItemModelResponse>(R"({"item":{"code":"i"},"data":{"code":"d"}})")->item.code,
              QStringLiteral("i"));
    // The plural key is not a substitute: with neither item nor data there is nothing to read.
    EXPECT_FALSE(decode<ItemModelResponse>(R"({"items":[]})"));
    EXPECT_EQ(decode<UserInfoModelResponse>(R"({"info":{"email":"a@x"}})")->info.email,
              QStringLiteral("a@x"));
    EXPECT_EQ(decode<UserInfoModelResponse>(R"({"data":{"email":"b@x"}})")->info.email,
              QStringLiteral("b@x"));
    // The second, empty item is valid and does not stop the page from decoding.
    EXPECT_TRUE(decode<ItemsModel>(R"({"items":[{"type":"folder"},{}]})")->items.at(0).isFolder());
    EXPECT_FALSE(decode<ItemsModel>(R"({"items":[{"type":"folder"},{}]})")->total);
}

TEST(ResponseRecords, StreamingAnswers)
{
    // A null item counts as absent. The chunk list sits inside urls on the wire but is exposed
    // directly on data.
    const auto created
        = decode<StreamingUploadResponse>(R"({"data":{"item":null,"urls":{"chunks":[]}}})");
    ASSERT_TRUE(created && created->data);
    EXPECT_FALSE(created->data->item);
    // An empty list is kept as a present, empty value, distinct from a missing one.
    EXPECT_TRUE(created->data->chunks->isEmpty());
    EXPECT_FALSE(created->data->nextOffset);
    qv::http::DecodingError error;
    EXPECT_FALSE(decode<StreamingUploadResponse>(
        R"({"data":{"urls":{"chunks":[{"video_url":"v"}]}}})", &error));
    EXPECT_EQ(error.kind, qv::http::DecodingError::Kind::KeyNotFound);
    // The path ends at the chunk that lacks a required key and does not name the key itself; the
    // array index appears as plain text. The next check shows that chunk_number alone is enough.
    EXPECT_EQ(error.codingPath.join(QLatin1Char('.')), QStringLiteral("data.urls.chunks.0"));
    // A chunk without a video URL decodes, so callers have to test the member before using it.
    EXPECT_FALSE(
        decode<StreamingUploadResponse>(R"({"data":{"urls":{"chunks":[{"chunk_number":1}]}}})")
            ->data->chunks->at(0)
            .videoUrl);
    EXPECT_FALSE(decode<StreamingUploadResponse>(
        R"({"data":{"item":{"name":"n","status":"s","file_type":"f","item_link":"l","is_owner":true,"has_edit_permission":true}}})"));
    // The content is ignored, so any of these bodies will do, but the body still has to parse as
    // JSON, as the check after the loop shows.
    for (const QByteArray &body : {QByteArray("{}"), QByteArray(R"({"x":1})"), QByteArray("[]")})
        EXPECT_TRUE(decode<EmptyResponse>(body));
    EXPECT_FALSE(decode<EmptyResponse>("not json"));

    // Two reply layouts are accepted. The one with download_ready beside the message can report
    // ready; the one with status, message and download_claim inside data reports not ready.
    EXPECT_TRUE(decode<StreamingDownloadResponse>(R"({"message":"m","download_ready":1,"data":{}})")
                    ->isReady());
    EXPECT_FALSE(decode<StreamingDownloadResponse>(
                     R"({"data":{"status":"s","message":"m","download_claim":"c"}})")
                     ->isReady());
    // A message on its own matches neither layout, which gives a description of its own instead of
    // a missing-key error for one of them.
    EXPECT_FALSE(decode<StreamingDownloadResponse>(R"({"message":"m"})", &error));
    EXPECT_EQ(error.debugDescription, QStringLiteral("Unknown response format"));
    // Unlike the lenient success flag, download_ready is not accepted as a string.
    EXPECT_FALSE(decode<StreamingDownloadResponse>(R"({"message":"m","download_ready":"1"})"));
    // Leaving out download_claim makes the second layout fail, so that key is required.
    EXPECT_FALSE(decode<StreamingDownloadResponse>(R"({"data":{"status":"s","message":"m"}})"));
}

TEST(RequestRecords, StreamingBodies)
{
    ReportSingleSegmentRequest report;
    report.bucketFileCode = QStringLiteral("b");
    report.actualFileType = QStringLiteral("video/mp4");
    // The three values are the range, the size and an optional part that is left out of the JSON
    // when unset.
    report.video = {{3, 1000, std::nullopt}};
    // QJsonObject keeps its keys sorted, so the compact text can be compared as a whole. The end
    // flag is never assigned above, yet it is written as false.
    EXPECT_EQ(
        QJsonDocument(report.toJSON()).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"bucket_file_code":"b","chunkInfo":{"video":[{"range":3,"size":1000}]},"end":false,"fileInfo":{"actual_file_type":"video/mp4"}})"));
    // The empty workspace is written as an empty string in the body, not omitted. The count is a
    // JSON number, while the bucket id stays a string even though it looks numeric.
    const StreamingUploadRequest create{{QStringLiteral("r.m3u8"), QStringLiteral("audio/video")},
                                        QStringLiteral("0"),
                                        QString(),
                                        10};
    EXPECT_EQ(
        QJsonDocument(create.toJSON()).toJson(QJsonDocument::Compact),
        QByteArray(
            R"({"bucket_id":"0","count":10,"fileInfo":{"file_name":"r.m3u8","file_type":"audio/video"},"workspace_id":""})"));
    EXPECT_EQ(QJsonDocument(
                  CancelStreamingUploadRequest{QStringLiteral("b"), QStringLiteral("w")}.toJSON())
                  .toJson(QJsonDocument::Compact),
              QByteArray(R"({"bucket_file_code":"b","workspace_id":"w"})"));
}

TEST(Endpoints, PathsOnTheSiteOrigin)
{
    // Must run before the table below is filled, since each endpoint function is called there. The
    // trailing slash is deliberate: the expected origin has none, so the endpoint code must remove
    // it to avoid a double slash before the path. The variable stays set for the rest of the
    // process.
    qputenv("QUORVELLA_SITE_ORIGIN", "https://example.invalid/");
    const QString o = QStringLiteral("https://example.invalid");
    struct Case
    {
        QString url;
        const char *path;
    };
    // The functions return complete addresses, including any fixed query string, and the colons in
    // redirect_uri stay unescaped. Not every path lies under /api/v3: the download check, sign-in,
    // help and terms pages hang directly off the origin, so they cannot be built from
    // apiBaseURL().
    const Case cases[] = {
        {APIEndpoints::uploadCreate(), "/api/v3/upload/create"},
        {APIEndpoints::uploadSign(), "/api/v3/upload/sign"},
        {APIEndpoints::uploadComplete(), "/api/v3/upload/complete"},
        {APIEndpoints::uploadCancel(), "/api/v3/upload/cancel"},
        {APIEndpoints::createStreamingUpload(),
         "/api/v3/streaming_uploader/create-streaming-upload"},
        {APIEndpoints::getNextChunkUrls(), "/api/v3/streaming_uploader/get-next-chunk-urls"},
        {APIEndpoints::reportBatch(), "/api/v3/streaming_uploader/report-batch"},
        {APIEndpoints::completeStreamingUpload(),
         "/api/v3/streaming_uploader/complete-streaming-upload"},
        {APIEndpoints::cancelStreamingUpload(),
         "/api/v3/streaming_uploader/cancel-streaming-upload"},
        {APIEndpoints::checkDownloadReady(), "/check-download-ready"},
        {APIEndpoints::userDetails(), "/api/v3/user/details"},
        {APIEndpoints::updateShortUrl(), "/api/v3/user/update_short_url"},
        {APIEndpoints::resendVerificationEmail(), "/api/v3/user/resend_verification_email"},
        {APIEndpoints::authLink(), "/api/v3/user/auth-link"},
        {APIEndpoints::feedbackCreate(), "/api/v3/feedback/create"},
        {APIEndpoints::requestsCreate(), "/api/v3/requests/create"},
        {APIEndpoints::itemsList(), "/api/v3/items/list"},
        {APIEndpoints::itemsItem(), "/api/v3/items/item"},
        {APIEndpoints::itemsCreate(), "/api/v3/items/create"},
        {APIEndpoints::itemsDelete(), "/api/v3/items/delete"},
        {APIEndpoints::itemsRename(), "/api/v3/items/rename"},
        {APIEndpoints::itemsFavorites(), "/api/v3/items/favorites"},
        {APIEndpoints::itemsExpire(), "/api/v3/items/expire"},
        {APIEndpoints::itemsDefuse(), "/api/v3/items/defuse"},
        {APIEndpoints::search(), "/api/v3/search"},
        {APIEndpoints::oauthAccessToken(),
         "/api/v3/oauth/"
         "access_token?grant_type=authorization_code&redirect_uri=urn:ietf:wg:oauth:2.0:oob"},
        {APIEndpoints::oauthAuthenticate(),
         "/api/v3/oauth/"
         "authenticate?response_type=code&scope=file&client=non-web&redirect_uri=urn:ietf:wg:oauth:"
         "2.0:oob"},
        {APIEndpoints::signInGoogle(), "/auth/google"},
        {APIEndpoints::loginPage(), "/login?src=mac"},
        {APIEndpoints::ssoPage(), "/login/sso/?src=mac"},
        {APIEndpoints::helpPage(), "/help/mac"},
        {APIEndpoints::termsPage(), "/terms"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.url, o + QLatin1String(c.path));
    // The base ends without a slash, so a path appended to it has to bring its own.
    EXPECT_EQ(apiBaseURL(), o + QStringLiteral("/api/v3"));
}
