// The endpoint operations of the API client.
#include "core/datahelper.h"
#include "core/log.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QLocale>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Blocks until the completion-based operation has reported, then returns what it reported.
template<typename R>
R waitFor(const std::function<void(std::function<void(R)>)> &start)
{
    // The promise is shared because std::function needs a copyable callable, while a promise can
    // only be moved. This local copy also keeps it alive during the wait, so an operation that
    // drops its callback without reporting leaves the caller blocked instead of raising
    // broken_promise. `start` must therefore report at least once, and its report must not depend
    // on work queued behind the waiting thread.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    auto once = std::make_shared<std::once_flag>();
    // A second set_value would throw std::future_error, so the first report wins and later ones
    // are ignored.
    start([promise, once](R value) {
        std::call_once(*once, [&] { promise->set_value(std::move(value)); });
    });
    return future.get();
}

// Turns a JSON completion into a return value or an exception. Exactly 200 counts as success: an
// answer of 201 throws APIError::unexpected(201), and the value that came with it is dropped.
JSONValue waitForJSON(const std::function<void(JSONCompletion)> &start)
{
    using Pair = std::pair<JSONValue, int>;
    const Pair answer = waitFor<Pair>([&](std::function<void(Pair)> done) {
        start([done](const JSONValue &value, int status) { done({value, status}); });
    });
    if (answer.second != 200)
        throw APIError::unexpected(answer.second);
    return answer.first;
}

// Here the error, not the status, decides the outcome: status and headers are discarded. A report
// with neither value nor error comes back as an empty optional, so callers must test the result
// even when nothing was thrown.
template<typename T>
std::optional<T> waitForStreaming(const std::function<void(DecodableCompletion<T>)> &start)
{
    using Pair = std::pair<std::optional<T>, std::optional<WebError>>;
    const Pair answer = waitFor<Pair>([&](std::function<void(Pair)> done) {
        start([done](std::optional<T> value, std::optional<WebError> error, std::optional<Headers>,
                     int) {
            done({std::move(value), std::move(error)});
        });
    });
    if (answer.second)
        throw APIClient::streamingUploadError(*answer.second);
    return answer.first;
}

template<typename T>
void runDecodable(const QString &url, const QByteArray &method, const FormParameters &params,
                  DecodableCompletion<T> completion, bool shouldLogout = true)
{
    // The token is read before queueing, on the caller's thread, and the finished headers travel
    // with the work. A request queued under one sign-in keeps that sign-in's token even if the
    // stored token changes before the queue reaches it. Moving this into the lambda would change
    // which sign-in the request belongs to.
    const Headers headers = APIClient::makeHeaders(DataHelper::accessToken());
    APIClient::apiQueue().async(
        [url, method, params, headers, completion = std::move(completion), shouldLogout] {
            APIClient::decodableRequest<T>(url, method, params, headers, completion, shouldLogout);
        });
}

// Captures no headers, unlike runDecodable, so this function fixes nothing about the sign-in at
// call time. The URL and parameters are captured by copy because the caller's references may be
// gone when the work runs.
void runJSON(const QString &url, const QByteArray &method, const FormParameters &params,
             JSONCompletion completion)
{
    APIClient::apiQueue().async([url, method, params, completion = std::move(completion)] {
        APIClient::jsonRequest(url, method, params, completion);
    });
}

// The body arrives as finished JSON, so changes the caller makes to its parameter object
// afterwards do not reach the queued request. The verb is fixed to POST for each operation that
// goes through here.
template<typename T>
void runStreaming(const QString &url, const QJsonObject &body, bool logRawResponse,
                  DecodableCompletion<T> completion)
{
    APIClient::apiQueue().async([url, body, logRawResponse, completion = std::move(completion)] {
        APIClient::streamingRequest<T>(url, "POST", body, logRawResponse, completion);
    });
}

// A page with `total` from the header "x-total-items", when it reads as a number.
ItemsModel withTotal(ItemsModel page, const std::optional<Headers> &headers)
{
    if (!headers)
        return page;
    // With no such header, or one that is not a number, `total` keeps the value the page came
    // with.
    const auto value = qv::http::headerValue(*headers, "x-total-items");
    if (!value)
        return page;
    bool ok = false;
    // The C locale keeps the meaning of the decimal point independent of the user's settings. The
    // cast below drops a fraction: " 42.0 " becomes 42 and "12.7" becomes 12.
    const double number = QLocale::c().toDouble(QString::fromUtf8(*value).trimmed(), &ok);
    if (ok)
        page.total = static_cast<qint64>(number);
    return page;
}

} // namespace

// ---- Upload endpoints -------------------------------------------------------------------------

void APIClient::createUpload(const CreateUploadParams &params, JSONCompletion completion)
{
    runJSON(APIEndpoints::uploadCreate(), "POST", params.encode(), std::move(completion));
}

void APIClient::signUpload(const SignUploadPartParams &params, JSONCompletion completion)
{
    runJSON(APIEndpoints::uploadSign(), "POST", params.encode(), std::move(completion));
}

void APIClient::completeUpload(const CompleteUploadParams &params, JSONCompletion completion)
{
    runJSON(APIEndpoints::uploadComplete(), "POST", params.encode(), std::move(completion));
}

// Does not go through runJSON, because it has to choose the token itself and keep a sign-out hold
// alive until the reply has been handled.
void APIClient::cancelUpload(const CompleteUploadParams &params, JSONCompletion completion)
{
    // A sign-out waits for the answer; the cancel carries the sign-in it closes, when there is
    // one, else the current one.
    const QString url = APIEndpoints::uploadCancel();
    // The captures are evaluated while the lambda is built, so the hold count has already gone up
    // when cancelUpload returns. A whenSignOutHoldsEnd call made right after it sees the hold even
    // if the queue has not started this work yet.
    apiQueue().async([url, form = params.encode(), hold = holdSignOut(),
                      completion = std::move(completion)] {
        // Read when the work runs, not when it was queued, so a sign-out that began in between is
        // noticed. By then the stored token may no longer be the one the upload was started with,
        // which is why the closing one comes first.
        std::optional<QString> token = closingSignIn();
        if (!token)
            token = DataHelper::accessToken();
        const Headers headers = makeHeaders(token);
        // The reply handler owns a copy of `hold`. Without that copy the hold would end as soon as
        // this lambda was destroyed, and the sign-out could go on before the server had answered.
        startForm(url, "POST", form, headers, std::make_pair(200, 499),
                  [url, hold, completion](const HttpReply &reply) {
                      handleJSONResponse(reply, qv::http::serializeJSON(reply), url, completion);
                  });
    });
}

// ---- Sign-out holds ---------------------------------------------------------------------------

namespace {

// Protects the three variables below. It is not recursive, so no callback may run while it is
// held.
std::mutex g_holdsMutex;
// Number of holds still alive; each holdSignOut adds one and the matching endHold takes it away.
int g_holds = 0; // guarded
// Callbacks to run when the count falls to zero. An entry whose timeout has already fired stays
// here until then and does nothing when called.
std::vector<std::function<void()>> g_holdWaiters; // guarded
// Token of a sign-in that is being closed, or empty when there is none. There is one slot, so a
// newer token replaces an older one.
std::optional<QString> g_closingSignIn; // guarded

// Must run exactly once per holdSignOut, or the count drifts and waiters run too early or not
// until their timeout. With two holds, the first end takes the count from 2 to 1 and runs nothing;
// the second takes it to 0 and releases the waiters on the thread that dropped that hold.
void endHold()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(g_holdsMutex);
        // Swapping empties the shared list in the same locked step that reaches zero, so a waiter
        // is handed out once and later registrations start a fresh list.
        if (--g_holds == 0)
            due.swap(g_holdWaiters);
    }
    // Runs after the lock is released, since a waiter may itself call holdSignOut or
    // whenSignOutHoldsEnd and would deadlock on the mutex.
    for (const auto &then : due)
        then();
}

} // namespace

void APIClient::keepClosingSignIn(const QString &token)
{
    std::lock_guard lock(g_holdsMutex);
    g_closingSignIn = token;
}

// Clears the slot only if it still holds this token. If sign-in A is being closed and B has since
// replaced it, dropping A leaves B in place. An empty slot does not equal any token, so a repeated
// drop does nothing.
void APIClient::dropClosingSignIn(const QString &token)
{
    std::lock_guard lock(g_holdsMutex);
    if (g_closingSignIn == token)
        g_closingSignIn.reset();
}

// Returns a copy taken under the lock; the slot may change right after the call, so the result is
// a snapshot.
std::optional<QString> APIClient::closingSignIn()
{
    std::lock_guard lock(g_holdsMutex);
    return g_closingSignIn;
}

// Copies of the returned handle share one hold. It ends when the last copy is destroyed, so
// whoever needs the sign-out to wait just has to keep a copy.
APIClient::SignOutHold APIClient::holdSignOut()
{
    {
        std::lock_guard lock(g_holdsMutex);
        ++g_holds;
    }
    // The pointer is null because only the deleter matters: a shared_ptr built with a custom
    // deleter calls it even for a null pointer.
    return SignOutHold(nullptr, [](void *) { endHold(); });
}

// Runs `then` at most once, from whichever comes first: no holds at the time of the call, the last
// hold ending, or the timeout. These happen on different threads (the caller's, the one dropping
// the last hold, and the global queue), so `then` must not rely on a particular one.
void APIClient::whenSignOutHoldsEnd(std::function<void()> then, double timeoutSeconds)
{
    // The flag is shared because `once` is copied into both the waiter list and the timer. Both
    // copies may fire at the same moment on different threads, and the atomic exchange lets just
    // one of them through.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto once = [ran, then = std::move(then)] {
        if (!ran->exchange(true) && then)
            then();
    };
    bool now = false;
    {
        // The test and the registration share one lock. If the lock were released between them,
        // the last hold could end in the gap, and the new waiter would be left to its timeout.
        std::lock_guard lock(g_holdsMutex);
        now = g_holds == 0;
        if (!now)
            g_holdWaiters.emplace_back(once);
    }
    if (now) {
        // Called outside the lock and before this function returns, so a caller with no holds
        // pending sees `then` run synchronously.
        once();
        return;
    }
    // A cancel that never gets its answer holds the sign-out no longer than this.
    qv::DispatchQueue::global().asyncAfter(timeoutSeconds, once);
}

// Blocking counterpart of the completion overload with the same name; the extra argument picks the
// overload. Capturing `params` by reference works because waitFor does not return before the
// report arrives.
JSONValue APIClient::createUpload(const CreateUploadParams &params)
{
    return waitForJSON([&](JSONCompletion done) { createUpload(params, std::move(done)); });
}

JSONValue APIClient::completeUpload(const CompleteUploadParams &params)
{
    return waitForJSON([&](JSONCompletion done) { completeUpload(params, std::move(done)); });
}

// ---- Streaming upload endpoints --------------------------------------------------------------

void APIClient::createStreamingUpload(const StreamingUploadRequest &params,
                                      DecodableCompletion<StreamingUploadResponse> completion)
{
    // The `true` asks streamingRequest to log the raw response; the next-chunk, complete and
    // cancel calls pass false, and reportBatch leaves the choice to its caller.
    runStreaming(APIEndpoints::createStreamingUpload(), params.toJSON(), true,
                 std::move(completion));
}

void APIClient::getNextChunkUrlsStreamingUpload(
    const GetNextChunkURLsRequest &params, DecodableCompletion<GetNextChunkURLsResponse> completion)
{
    runStreaming(APIEndpoints::getNextChunkUrls(), params.toJSON(), false, std::move(completion));
}

void APIClient::reportBatch(const ReportSingleSegmentRequest &params, bool logRawResponse,
                            DecodableCompletion<EmptyResponse> completion)
{
    runStreaming(APIEndpoints::reportBatch(), params.toJSON(), logRawResponse,
                 std::move(completion));
}

void APIClient::completeStreamingUpload(const CompleteStreamingUploadRequest &params,
                                        DecodableCompletion<EmptyResponse> completion)
{
    runStreaming(APIEndpoints::completeStreamingUpload(), params.toJSON(), false,
                 std::move(completion));
}

void APIClient::cancelStreamingUpload(const QString &bucketFileCode, const QString &workspaceId,
                                      DecodableCompletion<EmptyResponse> completion)
{
    const CancelStreamingUploadRequest body{bucketFileCode, workspaceId};
    runStreaming(APIEndpoints::cancelStreamingUpload(), body.toJSON(), false,
                 std::move(completion));
}

// Success is passed on as it came. An error is rebuilt as a streamingRequestFailed that gathers
// the endpoint path, status, reason and request id, so the receiver has the context of the failed
// call in one value.
void APIClient::checkDownloadStreamingUpload(const QString &code,
                                             ValueCompletion<StreamingDownloadResponse> completion)
{
    const QString url = APIEndpoints::checkDownloadReady() + QLatin1Char('/') + code;
    runDecodable<StreamingDownloadResponse>(
        url, "GET", EmptyParams().encode(),
        [url, completion = std::move(completion)](std::optional<StreamingDownloadResponse> value,
                                                  std::optional<WebError> error,
                                                  std::optional<Headers> headers, int status) {
            if (!completion)
                return;
            if (!error) {
                completion(std::move(value), std::nullopt);
                return;
            }
            StreamingRequestFailure failure;
            failure.endpoint = pathOf(url);
            // A status below 1 is not a real HTTP status, so statusCode stays unset instead of
            // carrying a misleading 0.
            if (status >= 1)
                failure.statusCode = status;
            // If the error is already a streamingRequestFailed, failureDetail returns its bare
            // reason, so wrapping it again does not nest the texts.
            failure.reason = failureDetail(*error);
            // The request id is copied from the response when there is one, which lets a failure
            // be matched to the server's record of the request.
            if (headers) {
                if (const auto id = qv::http::headerValue(*headers, "X-Request-Id"))
                    failure.requestID = QString::fromUtf8(*id);
            }
            completion(std::move(value), WebError(APIError::streamingRequestFailed(failure)));
        });
}

std::optional<StreamingUploadResponse>
APIClient::createStreamingUpload(const StreamingUploadRequest &params)
{
    return waitForStreaming<StreamingUploadResponse>(
        [&](auto done) { createStreamingUpload(params, std::move(done)); });
}

std::optional<GetNextChunkURLsResponse>
APIClient::getNextChunkUrlsStreamingUpload(const GetNextChunkURLsRequest &params)
{
    return waitForStreaming<GetNextChunkURLsResponse>(
        [&](auto done) { getNextChunkUrlsStreamingUpload(params, std::move(done)); });
}

std::optional<EmptyResponse> APIClient::reportBatch(const ReportSingleSegmentRequest &params,
                                                    bool logRawResponse)
{
    return waitForStreaming<EmptyResponse>(
        [&](auto done) { reportBatch(params, logRawResponse, std::move(done)); });
}

std::optional<EmptyResponse>
APIClient::completeStreamingUpload(const CompleteStreamingUploadRequest &params)
{
    return waitForStreaming<EmptyResponse>(
        [&](auto done) { completeStreamingUpload(params, std::move(done)); });
}

std::optional<EmptyResponse> APIClient::cancelStreamingUpload(const QString &bucketFileCode,
                                                              const QString &workspaceId)
{
    return waitForStreaming<EmptyResponse>(
        [&](auto done) { cancelStreamingUpload(bucketFileCode, workspaceId, std::move(done)); });
}

// Uses waitFor directly because this completion carries only a value and an error, while
// waitForStreaming expects headers and a status as well. An empty result without an exception
// means the call reported neither.
std::optional<StreamingDownloadResponse>
APIClient::checkDownloadStreamingUpload(const QString &code)
{
    using Pair = std::pair<std::optional<StreamingDownloadResponse>, std::optional<WebError>>;
    const Pair answer = waitFor<Pair>([&](std::function<void(Pair)> done) {
        checkDownloadStreamingUpload(code, [done](auto value, auto error) {
            done({std::move(value), std::move(error)});
        });
    });
    if (answer.second)
        throw streamingUploadError(*answer.second);
    return answer.first;
}

// ---- Account and sign-in endpoints -----------------------------------------------------------

void APIClient::userDetails(ValueCompletion<UserInfoModel> completion)
{
    // The response type wraps the model, so the adapter unwraps `info` before passing it on. The
    // completion can get three outcomes: an error, a value, or neither, when the request ended
    // without an error but also without a decoded value.
    runDecodable<UserInfoModel::Response>(
        APIEndpoints::userDetails(), "GET", EmptyParams().encode(),
        [completion = std::move(completion)](std::optional<UserInfoModel::Response> value,
                                             std::optional<WebError> error, std::optional<Headers>,
                                             int) {
            if (!completion)
                return;
            if (error)
                completion(std::nullopt, error);
            else if (value)
                completion(value->info, std::nullopt);
            else
                completion(std::nullopt, std::nullopt);
        });
}

// Signs the request with the token passed in, not the stored one, so it can be used for a token
// that has not been stored. That is why the headers are built by hand here and runDecodable, which
// reads the stored token, is not used.
void APIClient::authLink(const QString &token, ValueCompletion<AuthAPIResp> completion)
{
    Logger::log(QStringLiteral("auth-link: requesting"), LogType::General);
    Headers headers;
    headers.append({"User-Agent", DataHelper::userAgent().toUtf8()});
    headers.append({"Authorization", "Token " + token.toUtf8()});
    const QString url = APIEndpoints::authLink();
    apiQueue().async([url, headers, completion = std::move(completion)] {
        // The final `false` fills the shouldLogout parameter: a token turned down here should not
        // end the session the user may already have.
        decodableRequest<AuthAPIResp>(
            url, "POST", EmptyParams().encode(), headers,
            [completion](std::optional<AuthAPIResp> value, std::optional<WebError> error,
                         std::optional<Headers>, int status) {
                if (error) {
                    Logger::log(QStringLiteral("auth-link: failed HTTP ") + QString::number(status)
                                    + QStringLiteral(" :: ") + error->description(),
                                LogType::Error);
                    // Logging comes first and does not depend on the completion, so the outcome is
                    // recorded even when the caller passed an empty one.
                    if (completion)
                        completion(std::nullopt, error);
                    return;
                }
                Logger::log(QStringLiteral("auth-link: succeeded HTTP ") + QString::number(status),
                            LogType::General);
                if (completion)
                    completion(std::move(value), std::nullopt);
            },
            false);
    });
}

void APIClient::updateShortUrl(bool value, const std::optional<QString> &workspace,
                               DecodableCompletion<APISuccessResponseModel> completion)
{
    const ShortUrlParams params{value, workspace};
    runDecodable<APISuccessResponseModel>(APIEndpoints::updateShortUrl(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::sendFeedback(const FeedbackParams &params,
                             DecodableCompletion<APISuccessResponseModel> completion)
{
    runDecodable<APISuccessResponseModel>(APIEndpoints::feedbackCreate(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::resendVerificationEmail(JSONCompletion completion)
{
    runJSON(APIEndpoints::resendVerificationEmail(), "GET", EmptyParams().encode(),
            std::move(completion));
}

void APIClient::authenticate(const SSOParams &params,
                             DecodableCompletion<APIAuthRequestResponse> completion)
{
    runDecodable<APIAuthRequestResponse>(APIEndpoints::oauthAuthenticate(), "POST", params.encode(),
                                         std::move(completion));
}

// The code is appended with "&", so the endpoint URL must already contain a query string. A code
// of "a&b" is sent as "a%26b" and stays one value.
void APIClient::accessToken(const QString &code, const SignInParams &params,
                            DecodableCompletion<APIAuthRequestResponse> completion)
{
    // The code is percent-encoded, so a code holding "&", "#" or "=" cannot add parameters.
    const QString url = APIEndpoints::oauthAccessToken() + QStringLiteral("&code=")
        + QString::fromLatin1(qv::http::formEscape(code));
    runDecodable<APIAuthRequestResponse>(url, "POST", params.encode(), std::move(completion));
}

// ---- Items, search and request endpoints -----------------------------------------------------

void APIClient::item(const QString &code, ItemType type, ValueCompletion<ItemModel> completion)
{
    Logger::log(QStringLiteral("xxx call to item api with id:") + code + QStringLiteral(", type:")
                    + itemTypeRaw(type),
                LogType::Verbose);
    const ItemParams params{code, type};
    // Unwraps `item` from the response envelope with the same three outcomes as userDetails:
    // error, value, or neither.
    runDecodable<ItemModel::Response>(
        APIEndpoints::itemsItem(), "GET", params.encode(),
        [completion = std::move(completion)](std::optional<ItemModel::Response> value,
                                             std::optional<WebError> error, std::optional<Headers>,
                                             int) {
            if (!completion)
                return;
            if (error)
                completion(std::nullopt, error);
            else if (value)
                completion(value->item, std::nullopt);
            else
                completion(std::nullopt, std::nullopt);
        });
}

namespace {
// Adapts a page completion to the decodable form shared by the list and search calls, which is
// where the response headers are still available for the total. On an error the value is dropped,
// so the receiver does not get both.
DecodableCompletion<ItemsModel> pageAdapter(ValueCompletion<ItemsModel> completion)
{
    return [completion = std::move(completion)](std::optional<ItemsModel> value,
                                                std::optional<WebError> error,
                                                std::optional<Headers> headers, int) {
        if (!completion)
            return;
        if (error) {
            completion(std::nullopt, error);
            return;
        }
        if (value)
            completion(withTotal(std::move(*value), headers), std::nullopt);
        else
            completion(std::nullopt, std::nullopt);
    };
}
} // namespace

void APIClient::items(const ItemsListParams &params, ValueCompletion<ItemsModel> completion)
{
    runDecodable<ItemsModel>(APIEndpoints::itemsList(), "GET", params.encode(),
                             pageAdapter(std::move(completion)));
}

void APIClient::search(const SearchItemsParams &params, ValueCompletion<ItemsModel> completion)
{
    runDecodable<ItemsModel>(APIEndpoints::search(), "GET", params.encode(),
                             pageAdapter(std::move(completion)));
}

// Fills in the stored workspace at the time of the call. The other overload takes the workspace as
// given, so passing an empty optional there does not fall back to the stored one.
void APIClient::requestFolders(const RequestDestination &destination,
                               ResultCompletion<QList<ItemModel>> completion)
{
    requestFolders(destination, DataHelper::workspaceId(), std::move(completion));
}

void APIClient::requestFolders(const RequestDestination &destination,
                               const std::optional<QString> &workspaceID,
                               ResultCompletion<QList<ItemModel>> completion)
{
    const RequestFolderListParams params(destination, workspaceID);
    runDecodable<ItemsModel>(APIEndpoints::itemsList(), "GET", params.encode(),
                             [completion = std::move(completion)](std::optional<ItemsModel> value,
                                                                  std::optional<WebError> error,
                                                                  std::optional<Headers>, int) {
                                 if (!completion)
                                     return;
                                 if (error) {
                                     completion(*error);
                                     return;
                                 }
                                 // A ResultCompletion reports either an error or a result and has
                                 // no way to say "neither", so a missing page becomes
                                 // requestFailed.
                                 if (!value) {
                                     completion(WebError(APIError::requestFailed()));
                                     return;
                                 }
                                 QList<ItemModel> folders;
                                 // The answer may mix files and folders, so the folders are picked
                                 // out here. A page without any gives an empty list, which is a
                                 // success and not an error.
                                 for (const auto &item : value->items) {
                                     if (item.isFolder())
                                         folders.append(item);
                                 }
                                 completion(folders);
                             });
}

void APIClient::createFolder(const CreateFolderAPIParams &params,
                             ResultCompletion<RequestCreatedFolder> completion)
{
    // Copied out because `params` is a reference that may be gone when the reply arrives.
    const QString requestedName = params.itemName;
    runDecodable<ItemModel::Response>(
        APIEndpoints::itemsCreate(), "GET", params.encode(),
        [requestedName, completion = std::move(completion)](
            std::optional<ItemModel::Response> value, std::optional<WebError> error,
            std::optional<Headers>, int status) {
            if (!completion)
                return;
            if (error) {
                completion(*error);
                return;
            }
            // A folder without a code cannot be addressed later, so success needs a 2xx status, a
            // decoded value and a non-empty code. A 200 with an empty code ends in requestFailed
            // below.
            if (status >= 200 && status <= 299 && value && value->item.code
                && !value->item.code->isEmpty()) {
                // The server's name wins when it sends one, since it may differ from the one asked
                // for; otherwise the requested name is reported.
                completion(RequestCreatedFolder{*value->item.code,
                                                value->item.name().value_or(requestedName)});
                return;
            }
            completion(WebError(APIError::requestFailed()));
        });
}

void APIClient::setFavorite(const ItemsStateParams &params,
                            DecodableCompletion<APISuccessResponseModel> completion)
{
    runDecodable<APISuccessResponseModel>(APIEndpoints::itemsFavorites(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::expire(const ItemsStateParams &params,
                       DecodableCompletion<APIMessageResponseModel> completion)
{
    runDecodable<APIMessageResponseModel>(APIEndpoints::itemsExpire(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::defuse(const ItemsStateParams &params,
                       DecodableCompletion<APIMessageResponseModel> completion)
{
    runDecodable<APIMessageResponseModel>(APIEndpoints::itemsDefuse(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::deleteItems(const QStringList &files, const QStringList &folders,
                            DecodableCompletion<APISuccessResponseModel> completion)
{
    ItemsDeleteParams params;
    // An empty list leaves its field unset, so the request does not mention that kind of item
    // instead of sending an empty list. With both lists empty the request is still sent.
    if (!files.isEmpty())
        params.files = files;
    if (!folders.isEmpty())
        params.folders = folders;
    deleteItems(params, std::move(completion));
}

void APIClient::deleteItems(const ItemsDeleteParams &params,
                            DecodableCompletion<APISuccessResponseModel> completion)
{
    runDecodable<APISuccessResponseModel>(APIEndpoints::itemsDelete(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::rename(const ItemsStateParams &params,
                       DecodableCompletion<APISuccessResponseModel> completion)
{
    runDecodable<APISuccessResponseModel>(APIEndpoints::itemsRename(), "POST", params.encode(),
                                          std::move(completion));
}

void APIClient::createRequest(const RequestDraft &draft, ResultCompletion<QString> completion)
{
    // The workspace is read and the form is built before queueing, so a later workspace switch
    // does not change where this request is created.
    const RequestCreateFormData data(draft, DataHelper::workspaceId());
    qv::http::MultipartFormData form;
    // Fields are appended in the order RequestCreateFormData lists them, each as UTF-8 text.
    for (const auto &field : data.fields)
        form.append(field.value.toUtf8(), field.name);
    const QString url = APIEndpoints::requestsCreate();
    apiQueue().async([form, url, completion = std::move(completion)] {
        multipartRequest(
            form, url, "POST",
            [completion](std::optional<CreateRequestAPIResponse> value,
                         std::optional<WebError> error, std::optional<Headers>, int status) {
                if (!completion)
                    return;
                if (error) {
                    completion(*error);
                    return;
                }
                // The URL is the whole result of this call, so each level down to it is checked
                // before it is dereferenced. A 2xx answer with an empty or missing URL is reported
                // as requestFailed.
                if (status >= 200 && status <= 299 && value && value->data
                    && value->data->requestURL && !value->data->requestURL->isEmpty()) {
                    completion(*value->data->requestURL);
                    return;
                }
                completion(WebError(APIError::requestFailed()));
            });
    });
}
