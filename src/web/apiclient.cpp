// The request kinds of the API client and the pieces they share.
#include "web/apiclient.h"

#include "core/datahelper.h"
#include "core/log.h"

#include <QJsonDocument>

#include <atomic>

using qv::http::HttpReply;
using qv::http::HttpRequest;
using qv::http::HttpResult;

namespace {
// Milliseconds that replace the normal time-out; zero or less means no override. Atomic, because
// requests may be built on several threads while it is set.
std::atomic<int> g_timeoutOverrideMs{0};
}

qv::DispatchQueue &APIClient::apiQueue()
{
    return *apiQueuePtr();
}

std::shared_ptr<qv::DispatchQueue> APIClient::apiQueuePtr()
{
    // A function-local static is initialised once even when several threads make the first call,
    // so all requests share one queue. The shared pointer form is what the session's handler
    // entries take.
    static const auto queue = qv::DispatchQueue::create(QStringLiteral("com.quorvella.api"),
                                                        qv::DispatchQueue::Kind::Concurrent);
    return queue;
}

Headers APIClient::makeHeaders(const std::optional<QString> &token)
{
    Headers headers;
    headers.append({"User-Agent", DataHelper::userAgent().toUtf8()});
    // Tests whether a token is present, not whether it has text: an absent token leaves the header
    // out, while an empty one still sends "Token " with nothing after it.
    if (token)
        headers.append({"Authorization", "Token " + token->toUtf8()});
    return headers;
}

void APIClient::applyTimeout(HttpRequest &request)
{
    const int override = g_timeoutOverrideMs.load();
    // The constant is in seconds and the request wants milliseconds: 300 * 1000 = 300000. An
    // override of 50 gives 50 ms, and 0 or a negative one falls back to 300000.
    request.timeoutMs = override > 0 ? override : requestTimeout * 1000;
}

void APIClient::setRequestTimeoutForTesting(int milliseconds)
{
    // Takes effect for requests built from now on, since applyTimeout reads the value once per
    // request; those already started keep theirs.
    g_timeoutOverrideMs = milliseconds;
}

// The parameters are encoded once, then placed by method: in the query for GET, HEAD and DELETE,
// in the body for others. The comparison is case-sensitive, so "get" would send them as a body.
// The reply handler runs on the concurrent API queue, so handlers of two requests may overlap.
qv::http::HttpTaskPtr APIClient::startForm(const QString &url, const QByteArray &method,
                                           const FormParameters &parameters, Headers headers,
                                           std::optional<std::pair<int, int>> acceptable,
                                           std::function<void(const HttpReply &)> handler)
{
    HttpRequest request;
    request.method = method;
    const QByteArray form = qv::http::encodeForm(parameters);
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
        request.url = qv::http::appendQuery(url, form);
    } else {
        request.url = url;
        request.body = form;
        // A Content-Type given by the caller wins; adding the form type as well would send the
        // header twice.
        if (!qv::http::hasHeader(headers, "Content-Type"))
            headers.append({QByteArray("Content-Type"), QByteArray(qv::http::formContentType)});
    }
    request.headers = std::move(headers);
    request.acceptableStatus = acceptable;
    applyTimeout(request);
    return qv::http::HttpSession::shared().start(std::move(request),
                                                 {{apiQueuePtr(), std::move(handler)}});
}

// ---- JSON kind ------------------------------------------------------------------------------

void APIClient::jsonRequest(const QString &url, const QByteArray &method,
                            const FormParameters &parameters, JSONCompletion completion)
{
    // Accepting 200 to 499 lets a 4xx answer with a JSON body, say a 404, get past the error
    // branch of handleJSONResponse to the part that reads the service's own title and message.
    const Headers headers = makeHeaders(DataHelper::accessToken());
    startForm(url, method, parameters, headers, std::make_pair(200, 499),
              [url, completion = std::move(completion)](const HttpReply &reply) {
                  handleJSONResponse(reply, qv::http::serializeJSON(reply), url, completion);
              });
}

void APIClient::handleJSONResponse(const HttpReply &reply, const HttpResult<QJsonValue> &result,
                                   const QString &url, const JSONCompletion &completion)
{
    auto call = [&](const JSONValue &value, int status) {
        if (completion)
            completion(value, status);
    };
    // Without a response there is no status to judge, so the caller gets a general request failure
    // with status 0, which tells it that no HTTP answer came.
    if (!reply.response) {
        call(WebError(APIError::requestFailed()), 0);
        return;
    }
    const int status = reply.response->statusCode;
    if (result.error) {
        const WebError error(*result.error);
        Logger::log(QStringLiteral("API request failed: ") + url + QStringLiteral(" :: Error: ")
                        + error.description(),
                    LogType::Verbose);
        call(error, status);
        return;
    }
    if (status >= 200 && status <= 299) {
        call(*result.value, status);
        return;
    }
    // Title and message are collected separately over all error entries, and a later entry
    // overwrites an earlier one. With entries (title A, message x) and (title B, no message) the
    // result is title B with message x.
    std::optional<QString> title;
    std::optional<QString> message;
    const QJsonValue value = *result.value;
    if (value.isObject()) {
        // decodeBody works on bytes, so the parsed object is written out again. A body that does
        // not have the Errors shape is no failure of its own: both texts stay empty and the error
        // becomes unexpected(status).
        const QByteArray compact = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
        qv::http::DecodingError ignored;
        if (const auto envelope
            = qv::http::decodeBody<Errors>(compact, &Errors::decode, &ignored)) {
            for (const auto &detail : envelope->errors) {
                if (detail.title)
                    title = detail.title;
                if (detail.message)
                    message = detail.message;
            }
        }
    }
    const APIError error = (title || message) ? APIError::backendMessage(title, message, status)
                                              : APIError::unexpected(status);
    Logger::log(QStringLiteral("API request failed: ") + url + QStringLiteral(" :: Error: ")
                    + error.description(),
                LogType::Verbose);
    // The token check comes before the completion but does not replace it: the caller still gets
    // its failure with status 401.
    if (status == 401)
        checkTokenOnUnauthorized(url, reply.request, true);
    call(WebError(error), status);
}

// ---- Multipart kind -------------------------------------------------------------------------

void APIClient::multipartRequest(const qv::http::MultipartFormData &form, const QString &url,
                                 const QByteArray &method,
                                 DecodableCompletion<CreateRequestAPIResponse> completion)
{
    Headers headers = makeHeaders(DataHelper::accessToken());
    // The content type must come from the same form object as the body below, because it names the
    // boundary that separates the encoded parts.
    headers.append({"Content-Type", form.contentType()});
    HttpRequest request;
    request.url = url;
    request.method = method;
    request.headers = headers;
    request.body = form.encode();
    applyTimeout(request);
    qv::http::HttpSession::shared().start(
        std::move(request),
        {{apiQueuePtr(), [url, completion = std::move(completion)](const HttpReply &reply) {
              handleMultipartResponse(reply, decodeReply<CreateRequestAPIResponse>(reply), url,
                                      completion);
          }}});
}

void APIClient::handleMultipartResponse(
    const HttpReply &reply, const HttpResult<CreateRequestAPIResponse> &result, const QString &url,
    const DecodableCompletion<CreateRequestAPIResponse> &completion)
{
    std::optional<Headers> headers;
    if (reply.response)
        headers = reply.response->headers;
    const int status = reply.statusCode();
    // Logs the failure and runs the token check on a 401. It does not call the completion, so both
    // branches below do that themselves, and only when one was given.
    auto fail = [&](const WebError &error) {
        Logger::log(QStringLiteral("API request failed: ") + url + QStringLiteral(" :: Error: ")
                        + error.description(),
                    LogType::Verbose);
        if (status == 401)
            checkTokenOnUnauthorized(url, reply.request, true);
    };
    if (result.error) {
        // The decoding or session error is handed over as the fallback, next to the raw body and
        // status from which backendError builds its result.
        const WebError error = backendError(reply.data, status, WebError(*result.error));
        fail(error);
        if (completion)
            completion(std::nullopt, error, headers, status);
        return;
    }
    // A body that decodes does not make the request a success. On a 404 with a readable record the
    // completion gets both the value and an error, so callers must test the error and not just the
    // presence of a value.
    if (status < 200 || status > 299) {
        const WebError error
            = backendError(reply.data, status, WebError(APIError::requestFailed()));
        fail(error);
        if (completion)
            completion(result.value, error, headers, status);
        return;
    }
    if (completion)
        completion(result.value, std::nullopt, headers, status);
}

// ---- Streaming kind -------------------------------------------------------------------------

qv::http::HttpTaskPtr APIClient::startStreaming(const QString &url, const QByteArray &method,
                                                const QJsonObject &body, bool logRawResponse,
                                                std::function<void(const HttpReply &)> handler)
{
    Headers headers = makeHeaders(DataHelper::accessToken());
    if (!qv::http::hasHeader(headers, "Content-Type"))
        headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    HttpRequest request;
    request.url = url;
    request.method = method;
    request.headers = headers;
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    applyTimeout(request);
    // The reply goes to two handlers: logging on the main queue, the result on the API queue. They
    // run on different queues, so nothing may rely on the log lines being written before the
    // completion runs.
    return qv::http::HttpSession::shared().start(std::move(request),
                                                 {{qv::http::queueRef(qv::DispatchQueue::main()),
                                                   [logRawResponse](const HttpReply &reply) {
                                                       logStreamingResponse(reply, logRawResponse);
                                                   }},
                                                  {apiQueuePtr(), std::move(handler)}});
}

void APIClient::logStreamingResponse(const HttpReply &reply, bool enabled)
{
    if (!enabled)
        return;
    const HttpResult<QString> text = qv::http::serializeText(reply);
    // When the body cannot be turned into text, the error's description is logged in its place, so
    // the response line is written either way.
    const QString shown = text.value ? *text.value : WebError(*text.error).description();
    Logger::log(QStringLiteral("Response: ") + shown, LogType::Verbose);
    Logger::log(QStringLiteral("Response Status: ") + QString::number(reply.statusCode()),
                LogType::Verbose);
    if (reply.request && reply.request->body)
        Logger::log(QStringLiteral("Request Body: ") + QString::fromUtf8(*reply.request->body),
                    LogType::Verbose);
}

void APIClient::handleStringResponse(const HttpReply &reply, const TextCompletion &completion)
{
    const HttpResult<QString> text = qv::http::serializeText(reply);
    if (!completion)
        return;
    if (text.error)
        completion(WebError(*text.error), reply.statusCode());
    else
        completion(*text.value, reply.statusCode());
}

// A streaming failure passes through unchanged, keeping its endpoint, status and request ID.
// Another kind of error is wrapped with a fixed endpoint name and its detail as the reason, so
// callers have one error kind to handle.
APIError APIClient::streamingUploadError(const WebError &error)
{
    if (const auto *api = error.apiError();
        api && api->kind() == APIError::Case::streamingRequestFailed)
        return *api;
    StreamingRequestFailure failure;
    failure.endpoint = QStringLiteral("streaming upload");
    failure.reason = failureDetail(error);
    return APIError::streamingRequestFailed(failure);
}

// Wraps a decoder's error as an HTTP error for decodeReply. The decoding error is copied to the
// heap because the original is a local variable of the caller.
qv::http::HttpError APIClient::decodingFailure(const HttpReply &reply,
                                               const qv::http::DecodingError &error)
{
    qv::http::HttpError e;
    e.kind = qv::http::HttpError::Kind::ResponseSerializationFailed;
    e.reason = qv::http::HttpError::SerializationReason::DecodingFailed;
    e.url = reply.request ? reply.request->url.toString() : QString();
    e.decodingError = std::make_shared<qv::http::DecodingError>(error);
    return e;
}

qv::http::HttpError APIClient::emptyBodyFailure(const HttpReply &reply, const char *typeName)
{
    qv::http::HttpError e;
    e.kind = qv::http::HttpError::Kind::ResponseSerializationFailed;
    e.url = reply.request ? reply.request->url.toString() : QString();
    // Separates two kinds of empty answer: where the status permits no body, the fault is that
    // type T cannot be made from nothing, so its name is recorded; otherwise the body itself is
    // what is lacking.
    if (qv::http::emptyResponseAllowed(reply.statusCode())) {
        e.reason = qv::http::HttpError::SerializationReason::InvalidEmptyResponse;
        e.expectedType = QString::fromLatin1(typeName);
    } else {
        e.reason = qv::http::HttpError::SerializationReason::InputDataNilOrZeroLength;
    }
    return e;
}

// Builds the failure record for handleStreamingResponse, which calls it only once success is ruled
// out. So a decoded value that comes with a response here means a status outside 2xx.
StreamingRequestFailure APIClient::streamingFailure(const HttpReply &reply, bool decoded,
                                                    const std::optional<WebError> &error,
                                                    const QString &url)
{
    StreamingRequestFailure failure;
    failure.endpoint = pathOf(url);
    const int status = reply.statusCode();
    const bool ok = status >= 200 && status <= 299;
    // Set only when an answer came, so an unset status code marks a request that got no response.
    if (reply.response)
        failure.statusCode = status;
    // The reason comes from whichever side knows more. An undecoded 500 is explained by its body,
    // an undecoded 200 by the decoding error, and a missing response by the session's error. A
    // decoded body with status 500 is again summarised from the body.
    if (!decoded) {
        if (reply.response && !ok)
            failure.reason = responseBodySummary(reply.data);
        else
            failure.reason = error ? failureDetail(*error) : QStringLiteral("unknown failure");
    } else {
        failure.reason
            = reply.response ? responseBodySummary(reply.data) : QStringLiteral("unknown failure");
    }
    // Records only whether the header was sent, not its value, so the token stays out of the
    // failure text.
    if (reply.request)
        failure.authorizationSent = reply.request->header("Authorization").has_value();
    if (reply.response) {
        // The order is the priority, and the first header found ends the search: an answer with
        // both X-Amzn-RequestId and CF-Ray is recorded under the former's value.
        for (const char *name :
             {"X-Request-Id", "X-Amzn-RequestId", "X-Amz-Request-Id", "CF-Ray"}) {
            if (const auto value = reply.response->header(name)) {
                failure.requestID = QString::fromUtf8(*value);
                break;
            }
        }
    }
    return failure;
}

// Called before the token check on a 401 without a decoded value. It logs under the Uploading
// type, unlike the Verbose lines of the other request kinds.
void APIClient::logUnauthorizedStreaming(const StreamingRequestFailure &failure)
{
    Logger::log(QStringLiteral("Streaming request unauthorized: ") + failure.description(),
                LogType::Uploading);
}
