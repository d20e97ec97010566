// APIError and StreamingRequestFailure texts, codes and user information, and the one-line
// failure texts built from errors, decoding failures and response bodies.

#include "web/apiclient.h"

#include <gtest/gtest.h>

using qv::http::DecodingError;
using qv::http::HttpError;

// errorCode() depends on the kind of error, not on the HTTP status: statuses 422 and 400 both give
// 272513. The status itself travels in errorUserInfo() under APICode, so a caller that needs it
// must look there.
TEST(APIErrors, DescriptionsCodesAndUserInfo)
{
    struct Case
    {
        APIError error;
        QString description;
        int code;
    };
    // Absent parts of a backend message are filled with fixed words in the description, so nullopt
    // for both gives "Code: 422 No title :: No message", while "T" and "M" with 400 give "Code:
    // 400 T :: M".
    const Case cases[] = {
        {APIError::backendMessage(std::nullopt, std::nullopt, 422),
         QStringLiteral("Backend Notification message: Code: 422 No title :: No message"), 272513},
        {APIError::backendMessage(QStringLiteral("T"), QStringLiteral("M"), 400),
         QStringLiteral("Backend Notification message: Code: 400 T :: M"), 272513},
        {APIError::unexpected(500), QStringLiteral("An unexpected error occurred with code 500."),
         272514},
        {APIError::requestFailed(), QStringLiteral("Request failed, unsatisfied status code"),
         272512},
        {APIError::networkError(), QStringLiteral("Network Error"), 272515},
        {APIError::parsingFailed(),
         QStringLiteral("The response was alright but unable to parse the resonse"), 272511},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.description(), c.description);
        EXPECT_EQ(c.error.errorCode(), c.code);
        EXPECT_EQ(c.error.errorUserInfo().value(kLocalizedDescriptionKey).toString(),
                  c.description);
    }
    EXPECT_EQ(APIError::errorDomain(), QStringLiteral("APIError"));

    const QVariantMap none
        = APIError::backendMessage(std::nullopt, std::nullopt, 422).errorUserInfo();
    // The placeholder "No title" belongs to the description alone. Without a real title the
    // recovery suggestion key is left out of the map, so code reading it has to cope with its
    // absence.
    EXPECT_FALSE(none.contains(kLocalizedRecoverySuggestionKey));
    EXPECT_EQ(none.value(QStringLiteral("APICode")).toInt(), 422);
    const QVariantMap titled
        = APIError::backendMessage(QStringLiteral("T"), std::nullopt, 400).errorUserInfo();
    // A title is stored twice, as the recovery suggestion and inside the nested BackendMessage
    // map.
    EXPECT_EQ(titled.value(kLocalizedRecoverySuggestionKey).toString(), QStringLiteral("T"));
    EXPECT_EQ(titled.value(QStringLiteral("BackendMessage")).toMap().value(QStringLiteral("title")),
              QStringLiteral("T"));
    EXPECT_EQ(APIError::unexpected(500).errorUserInfo().value(QStringLiteral("APICode")).toInt(),
              500);
    // The check is for the key itself, because toInt() on a missing entry would give 0 and look
    // like a status.
    EXPECT_FALSE(APIError::requestFailed().errorUserInfo().contains(QStringLiteral("APICode")));
}

TEST(APIErrors, StreamingFailureDescription)
{
    // With no status the text says "no HTTP response", and the two trailing nullopt values add no
    // bracketed notes. The missing status also keeps APICode out of the user information.
    StreamingRequestFailure bare{QStringLiteral("/x"), std::nullopt, QStringLiteral("why"),
                                 std::nullopt, std::nullopt};
    EXPECT_EQ(bare.description(), QString::fromUtf8("/x failed: no HTTP response \u2014 why"));
    EXPECT_FALSE(
        APIError::streamingRequestFailed(bare).errorUserInfo().contains(QStringLiteral("APICode")));
    // The false before the request id is what yields "[auth header missing]". It differs from
    // nullopt, which says nothing about the header, as the bare case shows.
    StreamingRequestFailure full{QStringLiteral("/x"), 500, QStringLiteral("why"), false,
                                 QStringLiteral("id-1")};
    EXPECT_EQ(full.description(),
              QString::fromUtf8(
                  "/x failed: HTTP 500 \u2014 why [auth header missing] [request id id-1]"));
    EXPECT_EQ(
        APIError::streamingRequestFailed(full).errorUserInfo().value(QStringLiteral("APICode")),
        500);
    EXPECT_EQ(APIError::streamingRequestFailed(full).errorCode(), 272516);
}

TEST(FailureTexts, BodySummaryAndEnvelope)
{
    struct Case
    {
        QByteArray body;
        QString summary;
    };
    // Four bytes repeated 75 times pass the 200-byte limit, so the summary keeps the first 50
    // repeats and ends in an ellipsis. The body of exactly 200 letters marks the other side of
    // that boundary and gets no ellipsis.
    const QByteArray markup = QByteArray("<p>\n").repeated(75); // 300 bytes
    // Entries of the errors array are merged field by field with later values winning: title A is
    // replaced by C, while message B stays because the third entry has none. An empty array falls
    // back to the top-level message. In the last row, CR and LF become one space each and the
    // invalid UTF-8 byte becomes U+FFFD.
    const Case cases[] = {
        {R"({"errors":[{"title":"A"},{"message":"B"},{"title":"C"}]})",
         QStringLiteral("server error: C :: B")},
        {R"({"errors":[],"message":"M"})", QStringLiteral("server error: no title :: M")},
        {R"({"message":"M"})", QStringLiteral("server error: no title :: M")},
        {R"({"errors":[{"title":"T"}]})", QStringLiteral("server error: T :: no message")},
        {"", QStringLiteral("empty response body")},
        {QByteArray(200, 'a'), QStringLiteral("response body: ") + QString(200, QLatin1Char('a'))},
        {markup,
         QStringLiteral("response body: ")
             + QString::fromUtf8(markup.left(200)).replace(QLatin1Char('\n'), QLatin1Char(' '))
             + QChar(0x2026)},
        {"a\r\nb\xff", QStringLiteral("response body: a  b") + QChar(0xFFFD)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(APIClient::responseBodySummary(c.body), c.summary);
    EXPECT_EQ(APIClient::responseBodySummary(std::nullopt), QStringLiteral("empty response body"));

    // backendError() hands back the fallback when there is no body or when the JSON has nothing
    // usable, as with "{}". A message alone is enough to build a backend error, here with status
    // 409 and the title placeholder.
    const WebError fallback(APIError::requestFailed());
    EXPECT_TRUE(APIClient::backendError(std::nullopt, 400, fallback)
                    .isAPIError(APIError::Case::requestFailed));
    EXPECT_TRUE(APIClient::backendError(QByteArray("{}"), 400, fallback)
                    .isAPIError(APIError::Case::requestFailed));
    const WebError built = APIClient::backendError(QByteArray(R"({"message":"M"})"), 409, fallback);
    EXPECT_EQ(built.description(),
              QStringLiteral("Backend Notification message: Code: 409 No title :: M"));
}

TEST(FailureTexts, DecodingAndFailureDetails)
{
    DecodingError missing;
    missing.kind = DecodingError::Kind::KeyNotFound;
    missing.key = QStringLiteral("data");
    // The coding path was left empty, which is worded as "at top level". Otherwise its parts are
    // joined with dots, array indexes included, as in items.3 below.
    EXPECT_EQ(APIClient::decodingFailureDetail(missing),
              QStringLiteral("missing key 'data' at top level"));
    DecodingError mismatch;
    mismatch.kind = DecodingError::Kind::TypeMismatch;
    mismatch.expectedType = QStringLiteral("Int");
    mismatch.codingPath = {QStringLiteral("items"), QStringLiteral("3")};
    EXPECT_EQ(APIClient::decodingFailureDetail(mismatch),
              QStringLiteral("type mismatch (expected Int) at items.3"));
    DecodingError null;
    null.kind = DecodingError::Kind::ValueNotFound;
    null.codingPath
        = {QStringLiteral("data"), QStringLiteral("upload_info"), QStringLiteral("upload_url")};
    EXPECT_EQ(APIClient::decodingFailureDetail(null),
              QStringLiteral("null value at data.upload_info.upload_url"));

    // The same texts come out of a real decode.
    DecodingError real;
    // The three empty objects decode without complaint, so the failure comes from the fourth
    // element, index 3, where the number 5 stands in a field expected to be a string.
    qv::http::decodeBody<ItemsModel>(R"({"items":[{},{},{},{"code":5}]})", &ItemsModel::decode,
                                     &real);
    EXPECT_EQ(APIClient::decodingFailureDetail(real),
              QStringLiteral("type mismatch (expected String) at items.3.code"));
    // The same error object is passed again and must be overwritten by the new failure. Comparing
    // just the opening leaves the parser's own wording after the colon free to vary.
    qv::http::decodeBody<ItemsModel>("<html>", &ItemsModel::decode, &real);
    EXPECT_TRUE(APIClient::decodingFailureDetail(real).startsWith(
        QStringLiteral("invalid JSON at top level: ")));

    EXPECT_EQ(APIClient::failureDetail(APIError::requestFailed()),
              QStringLiteral("Request failed, unsatisfied status code (APIError 272512)"));
    HttpError cancelled;
    cancelled.kind = HttpError::Kind::ExplicitlyCancelled;
    EXPECT_EQ(APIClient::failureDetail(cancelled), QStringLiteral("request cancelled"));
    // The kind is left at its default, which is the one reported as a network error. The
    // underlying domain and code end up in the brackets.
    HttpError network;
    network.underlyingDescription = QStringLiteral("Connection refused");
    network.underlyingDomain = QStringLiteral("QNetworkReply");
    network.underlyingCode = 1;
    EXPECT_EQ(APIClient::failureDetail(network),
              QStringLiteral("network error: Connection refused (QNetworkReply 1)"));
    HttpError empty;
    empty.kind = HttpError::Kind::ResponseSerializationFailed;
    empty.reason = HttpError::SerializationReason::InputDataNilOrZeroLength;
    EXPECT_EQ(APIClient::failureDetail(empty), QStringLiteral("empty response body"));
    // Copying the previous error keeps its serialization kind, so the reason and the nested error
    // are what change the text. The part after the colon is what decodingFailureDetail() gives for
    // the same error.
    HttpError decoding = empty;
    decoding.reason = HttpError::SerializationReason::DecodingFailed;
    decoding.decodingError = std::make_shared<DecodingError>(missing);
    EXPECT_EQ(APIClient::failureDetail(decoding),
              QStringLiteral("response could not be decoded: missing key 'data' at top level"));

    // An error that is already a streaming failure keeps its endpoint. Another kind is wrapped
    // under the endpoint "streaming upload", with no status code set: the 404 survives in the
    // reason text alone.
    const APIError streaming = APIError::streamingRequestFailed(
        {QStringLiteral("/s"), 500, QStringLiteral("r"), true, std::nullopt});
    EXPECT_EQ(APIClient::streamingUploadError(streaming).failure().endpoint, QStringLiteral("/s"));
    const APIError normalised = APIClient::streamingUploadError(APIError::unexpected(404));
    EXPECT_EQ(normalised.failure().endpoint, QStringLiteral("streaming upload"));
    EXPECT_FALSE(normalised.failure().statusCode);
    EXPECT_EQ(normalised.failure().reason,
              QStringLiteral("An unexpected error occurred with code 404. (APIError 272514)"));
}
