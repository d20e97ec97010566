#pragma once

// APIClient: the newer request layer of the web service client. Never instantiated; every
// operation is class-level, returns at once and reports exactly once on the API queue
// "com.quorvella.api" (concurrent: completions of different requests may run at the same time;
// callers that touch the user interface move to the main queue themselves).
//
// Four request kinds carry every endpoint: the form request with a JSON answer, the form request
// with a decoded answer, the multipart form request and the streaming request with a JSON body.
// A 401 answer runs the rejected-token check; when that check signs the user out, the request
// still reports its failure (status 401), so no caller waits forever.
//
// The waiting forms block the calling thread until the answer is there. Call them from a worker
// thread, never from the main thread.

#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/formencoding.h"
#include "platform/http/httpsession.h"
#include "web/apierror.h"
#include "web/requestrecords.h"
#include "web/responserecords.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <functional>
#include <future>
#include <optional>
#include <variant>

using Headers = qv::http::HttpHeaders;
using JSONValue = std::variant<QJsonValue, WebError>;
using JSONCompletion = std::function<void(const JSONValue &value, int status)>;
using TextCompletion
    = std::function<void(const std::variant<QString, WebError> &value, int status)>;

template<typename T>
using DecodableCompletion
    = std::function<void(std::optional<T> value, std::optional<WebError> error,
                         std::optional<Headers> headers, int status)>;
template<typename T>
using ValueCompletion = std::function<void(std::optional<T> value, std::optional<WebError> error)>;
template<typename T>
using ResultCompletion = std::function<void(const std::variant<T, WebError> &result)>;

enum class RequestTokenMatch { current, noHeader, notCurrent };

// The folder made for a file request's destination.
struct RequestCreatedFolder
{
    QString code;
    QString name;
};

class APIClient
{
public:
    APIClient() = delete;

    // ---- Shared pieces -----------------------------------------------------------------
    static qv::DispatchQueue &apiQueue();
    static std::shared_ptr<qv::DispatchQueue> apiQueuePtr();
    static constexpr int requestTimeout = 300; // seconds
    // "User-Agent" always; "Authorization" = "Token " + token when a token is given.
    static Headers makeHeaders(const std::optional<QString> &token);
    static void applyTimeout(qv::http::HttpRequest &request);
    // Tests only: a shorter time-out (milliseconds; 0 restores the 300 s).
    static void setRequestTimeoutForTesting(int milliseconds);

    // ---- Request kinds ---------------------------------------------------------------------
    static void jsonRequest(const QString &url, const QByteArray &method,
                            const FormParameters &parameters, JSONCompletion completion);
    static void handleJSONResponse(const qv::http::HttpReply &reply,
                                   const qv::http::HttpResult<QJsonValue> &result,
                                   const QString &url, const JSONCompletion &completion);

    template<typename T>
    static void decodableRequest(const QString &url, const QByteArray &method,
                                 const FormParameters &parameters, const Headers &headers,
                                 DecodableCompletion<T> completion, bool shouldLogout);
    template<typename T>
    static void handleDecodableResponse(const qv::http::HttpReply &reply,
                                        const qv::http::HttpResult<T> &result, const QString &url,
                                        const DecodableCompletion<T> &completion,
                                        bool shouldLogout);

    static void multipartRequest(const qv::http::MultipartFormData &form, const QString &url,
                                 const QByteArray &method,
                                 DecodableCompletion<CreateRequestAPIResponse> completion);
    static void
    handleMultipartResponse(const qv::http::HttpReply &reply,
                            const qv::http::HttpResult<CreateRequestAPIResponse> &result,
                            const QString &url,
                            const DecodableCompletion<CreateRequestAPIResponse> &completion);

    template<typename T>
    static void streamingRequest(const QString &url, const QByteArray &method,
                                 const QJsonObject &body, bool logRawResponse,
                                 DecodableCompletion<T> completion);
    template<typename T>
    static void handleStreamingResponse(const qv::http::HttpReply &reply,
                                        const qv::http::HttpResult<T> &result, const QString &url,
                                        const DecodableCompletion<T> &completion);
    static void logStreamingResponse(const qv::http::HttpReply &reply, bool enabled);
    static void handleStringResponse(const qv::http::HttpReply &reply,
                                     const TextCompletion &completion);
    static APIError streamingUploadError(const WebError &error);

    // Decodes a reply as T: the session's failure, an empty-body failure, or a decoding failure.
    template<typename T>
    static qv::http::HttpResult<T> decodeReply(const qv::http::HttpReply &reply);

    // ---- Failure texts -------------------------------------------------------------------
    static QString failureDetail(const WebError &error);
    static QString decodingFailureDetail(const qv::http::DecodingError &error);
    static QString codingPathText(const QStringList &codingPath);
    static QString responseBodySummary(const std::optional<QByteArray> &body);
    static WebError backendError(const std::optional<QByteArray> &body, int statusCode,
                                 const WebError &fallback);
    // The path of a URL text, or the text itself when it does not parse as a URL.
    static QString pathOf(const QString &url);

    // ---- Rejected-token check ------------------------------------------------------------
    static RequestTokenMatch compareRequestToken(const std::optional<QString> &header,
                                                 const std::optional<QString> &currentToken);
    static bool checkTokenOnUnauthorized(const QString &url,
                                         const std::optional<qv::http::SentRequest> &request,
                                         bool shouldLogout);

    // ---- Sign-out holds ----------------------------------------------------------------------
    // Work that must reach the service with the sign-in being closed (the cancel of an upload in
    // flight) holds the sign-out while it lasts: the service's sign-out, and the token's drop,
    // wait for every hold to end. A cancel sent here holds it until it is answered.
    using SignOutHold = std::shared_ptr<void>;
    static SignOutHold holdSignOut();
    // Runs `then` once, when no hold is left, or after `timeoutSeconds` at the latest (on the
    // thread that ends the last hold, or a global queue's).
    static void whenSignOutHoldsEnd(std::function<void()> then, double timeoutSeconds);
    // The token of the sign-in a sign-out is closing: the cancels it waits for carry it, also
    // once the program has dropped it. Kept until the service's sign-out is sent.
    static void keepClosingSignIn(const QString &token);
    static void dropClosingSignIn(const QString &token);

    // ---- Upload endpoints ------------------------------------------------------------------
    static void createUpload(const CreateUploadParams &params, JSONCompletion completion);
    static void signUpload(const SignUploadPartParams &params, JSONCompletion completion);
    static void completeUpload(const CompleteUploadParams &params, JSONCompletion completion);
    static void cancelUpload(const CompleteUploadParams &params, JSONCompletion completion);
    // Waiting forms: the value on status 200, else throw APIError::unexpected(status).
    static JSONValue createUpload(const CreateUploadParams &params);
    static JSONValue completeUpload(const CompleteUploadParams &params);

    // ---- Streaming upload endpoints --------------------------------------------------------
    static void createStreamingUpload(const StreamingUploadRequest &params,
                                      DecodableCompletion<StreamingUploadResponse> completion);
    static void
    getNextChunkUrlsStreamingUpload(const GetNextChunkURLsRequest &params,
                                    DecodableCompletion<GetNextChunkURLsResponse> completion);
    static void reportBatch(const ReportSingleSegmentRequest &params, bool logRawResponse,
                            DecodableCompletion<EmptyResponse> completion);
    static void completeStreamingUpload(const CompleteStreamingUploadRequest &params,
                                        DecodableCompletion<EmptyResponse> completion);
    static void cancelStreamingUpload(const QString &bucketFileCode, const QString &workspaceId,
                                      DecodableCompletion<EmptyResponse> completion);
    static void checkDownloadStreamingUpload(const QString &code,
                                             ValueCompletion<StreamingDownloadResponse> completion);
    // Waiting forms: the answer record (none when absent), or throw APIError
    // streamingRequestFailed (any other error is normalised by streamingUploadError).
    static std::optional<StreamingUploadResponse>
    createStreamingUpload(const StreamingUploadRequest &params);
    static std::optional<GetNextChunkURLsResponse>
    getNextChunkUrlsStreamingUpload(const GetNextChunkURLsRequest &params);
    static std::optional<EmptyResponse> reportBatch(const ReportSingleSegmentRequest &params,
                                                    bool logRawResponse);
    static std::optional<EmptyResponse>
    completeStreamingUpload(const CompleteStreamingUploadRequest &params);
    static std::optional<EmptyResponse> cancelStreamingUpload(const QString &bucketFileCode,
                                                              const QString &workspaceId);
    static std::optional<StreamingDownloadResponse>
    checkDownloadStreamingUpload(const QString &code);

    // ---- Account and sign-in endpoints -----------------------------------------------------
    static void userDetails(ValueCompletion<UserInfoModel> completion);
    static void authLink(const QString &token, ValueCompletion<AuthAPIResp> completion);
    static void updateShortUrl(bool value, const std::optional<QString> &workspace,
                               DecodableCompletion<APISuccessResponseModel> completion = {});
    static void sendFeedback(const FeedbackParams &params,
                             DecodableCompletion<APISuccessResponseModel> completion = {});
    static void resendVerificationEmail(JSONCompletion completion);
    static void authenticate(const SSOParams &params,
                             DecodableCompletion<APIAuthRequestResponse> completion);
    static void accessToken(const QString &code, const SignInParams &params,
                            DecodableCompletion<APIAuthRequestResponse> completion);

    // ---- Items, search and request endpoints -----------------------------------------------
    static void item(const QString &code, ItemType type, ValueCompletion<ItemModel> completion);
    static void items(const ItemsListParams &params, ValueCompletion<ItemsModel> completion);
    static void requestFolders(const RequestDestination &destination,
                               ResultCompletion<QList<ItemModel>> completion);
    // The same in a workspace chosen by the caller (none: no "workspace_id").
    static void requestFolders(const RequestDestination &destination,
                               const std::optional<QString> &workspaceID,
                               ResultCompletion<QList<ItemModel>> completion);
    static void createFolder(const CreateFolderAPIParams &params,
                             ResultCompletion<RequestCreatedFolder> completion);
    static void search(const SearchItemsParams &params, ValueCompletion<ItemsModel> completion);
    static void setFavorite(const ItemsStateParams &params,
                            DecodableCompletion<APISuccessResponseModel> completion);
    static void expire(const ItemsStateParams &params,
                       DecodableCompletion<APIMessageResponseModel> completion);
    static void defuse(const ItemsStateParams &params,
                       DecodableCompletion<APIMessageResponseModel> completion);
    // The items "delete" operation ("delete" is a reserved word here).
    static void deleteItems(const QStringList &files, const QStringList &folders,
                            DecodableCompletion<APISuccessResponseModel> completion);
    static void deleteItems(const ItemsDeleteParams &params,
                            DecodableCompletion<APISuccessResponseModel> completion);
    static void rename(const ItemsStateParams &params,
                       DecodableCompletion<APISuccessResponseModel> completion);
    static void createRequest(const RequestDraft &draft, ResultCompletion<QString> completion);

private:
    static std::optional<QString> closingSignIn();
    // Starts a form request; the handlers run on the API queue unless given another queue.
    static qv::http::HttpTaskPtr
    startForm(const QString &url, const QByteArray &method, const FormParameters &parameters,
              Headers headers, std::optional<std::pair<int, int>> acceptable,
              std::function<void(const qv::http::HttpReply &)> handler);
    static qv::http::HttpTaskPtr
    startStreaming(const QString &url, const QByteArray &method, const QJsonObject &body,
                   bool logRawResponse, std::function<void(const qv::http::HttpReply &)> handler);
    static qv::http::HttpError decodingFailure(const qv::http::HttpReply &reply,
                                               const qv::http::DecodingError &error);
    static qv::http::HttpError emptyBodyFailure(const qv::http::HttpReply &reply,
                                                const char *typeName);
    static StreamingRequestFailure streamingFailure(const qv::http::HttpReply &reply, bool decoded,
                                                    const std::optional<WebError> &error,
                                                    const QString &url);
    static void logUnauthorizedStreaming(const StreamingRequestFailure &failure);
};

// ---- Template bodies ------------------------------------------------------------------------

template<typename T>
qv::http::HttpResult<T> APIClient::decodeReply(const qv::http::HttpReply &reply)
{
    qv::http::HttpResult<T> out;
    if (reply.error) {
        out.error = reply.error;
        return out;
    }
    const QByteArray data = reply.data.value_or(QByteArray());
    if (data.isEmpty()) {
        out.error = emptyBodyFailure(reply, T::typeName);
        return out;
    }
    qv::http::DecodingError decodingError;
    out.value = qv::http::decodeBody<T>(data, &T::decode, &decodingError);
    if (!out.value)
        out.error = decodingFailure(reply, decodingError);
    return out;
}

template<typename T>
void APIClient::decodableRequest(const QString &url, const QByteArray &method,
                                 const FormParameters &parameters, const Headers &headers,
                                 DecodableCompletion<T> completion, bool shouldLogout)
{
    startForm(url, method, parameters, headers, std::nullopt,
              [url, completion = std::move(completion), shouldLogout](const auto &reply) {
                  handleDecodableResponse<T>(reply, decodeReply<T>(reply), url, completion,
                                             shouldLogout);
              });
}

template<typename T>
void APIClient::handleDecodableResponse(const qv::http::HttpReply &reply,
                                        const qv::http::HttpResult<T> &result, const QString &url,
                                        const DecodableCompletion<T> &completion, bool shouldLogout)
{
    std::optional<Headers> headers;
    if (reply.response)
        headers = reply.response->headers;
    const int status = reply.statusCode();
    if (!completion)
        return;
    if (result.value) {
        if (reply.response && status >= 200 && status <= 299)
            completion(result.value, std::nullopt, headers, status);
        else
            completion(result.value, WebError(APIError::requestFailed()), headers, status);
        return;
    }
    if (reply.response && status == 401)
        checkTokenOnUnauthorized(url, reply.request, shouldLogout);
    // Also after a sign-out: the caller gets its failure, so nothing waits forever.
    completion(std::nullopt, WebError(*result.error), headers, status);
}

template<typename T>
void APIClient::streamingRequest(const QString &url, const QByteArray &method,
                                 const QJsonObject &body, bool logRawResponse,
                                 DecodableCompletion<T> completion)
{
    startStreaming(url, method, body, logRawResponse,
                   [url, completion = std::move(completion)](const auto &reply) {
                       handleStreamingResponse<T>(reply, decodeReply<T>(reply), url, completion);
                   });
}

template<typename T>
void APIClient::handleStreamingResponse(const qv::http::HttpReply &reply,
                                        const qv::http::HttpResult<T> &result, const QString &url,
                                        const DecodableCompletion<T> &completion)
{
    std::optional<Headers> headers;
    if (reply.response)
        headers = reply.response->headers;
    const int status = reply.statusCode();
    if (result.value && reply.response && status >= 200 && status <= 299) {
        if (completion)
            completion(result.value, std::nullopt, headers, status);
        return;
    }
    std::optional<WebError> error;
    if (result.error)
        error = WebError(*result.error);
    const StreamingRequestFailure failure
        = streamingFailure(reply, result.value.has_value(), error, url);
    if (!result.value && reply.response && status == 401) {
        logUnauthorizedStreaming(failure);
        checkTokenOnUnauthorized(url, reply.request, true);
    }
    // Also after a sign-out: the caller gets its failure, so nothing waits forever.
    if (completion)
        completion(result.value, WebError(APIError::streamingRequestFailed(failure)), headers,
                   status);
}
