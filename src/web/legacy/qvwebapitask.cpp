/*
 * Sends form-style web requests, one per task object, and turns each reply into a call of either
 * the success or the failure block. The request fields are filled first, by an endpoint method or
 * by the wrapper, and then performWebRequest reads them, so they must be complete before it is
 * called. The reply is parsed on the session's thread, and the blocks run later on the handler
 * queue. The wrapper builds its folder request on such a task and offers it both with a completion
 * and as a blocking call.
 */
#include "web/legacy/qvwebapitask.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "web/apiclient.h"
#include "web/endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <future>

using qvlegacy::Params;

namespace {

// A missing value and an empty string count alike, so neither is sent as a blank field.
bool present(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

// The task must be owned by a shared_ptr from the start, because sending and finishing both call
// shared_from_this.
std::shared_ptr<QVWebAPITask> QVWebAPITask::create(std::shared_ptr<qv::DispatchQueue> handlerQueue)
{
    return std::shared_ptr<QVWebAPITask>(new QVWebAPITask(std::move(handlerQueue)));
}

QVWebAPITask::QVWebAPITask(std::shared_ptr<qv::DispatchQueue> handlerQueue)
    : userAgent(DataHelper::userAgent())
    , m_handlerQueue(std::move(handlerQueue))
    , m_response(std::make_shared<QVWebAPITaskResponse>())
{
    // The token is read once, at construction. A token that changes later does not reach this task
    // unless the field is overwritten.
    authorizationHeader = QStringLiteral("Token ") + DataHelper::accessToken().value_or(QString());
}

void QVWebAPITask::checkDuplicateFiles(const QString &items, const std::optional<QString> &inFolder,
                                       const std::optional<QString> &orRole, SuccessBlock success,
                                       FailureBlock failure)
{
    successBlock = std::move(success);
    failureBlock = std::move(failure);
    Params body{{QStringLiteral("items"), items}};
    const auto workspace = DataHelper::workspaceId();
    if (present(workspace))
        body.append({QStringLiteral("workspace_id"), *workspace});
    // At most one location field is sent. The folder wins over the role here, while
    // createNewFolderAsync lets the role win.
    if (present(inFolder))
        body.append({QStringLiteral("parent"), *inFolder});
    else if (present(orRole))
        body.append({QStringLiteral("role"), *orRole});
    postParams = body;
    getParams.reset();
    urlString = siteOrigin() + QStringLiteral("/api/v3/items/match_items_for_replace");
    isPost = true;
    performWebRequest();
}

// The method follows isPost but the body follows postParams, so callers must set the two together.
// There is one attempt and no retry.
void QVWebAPITask::performWebRequest()
{
    const auto url = qvlegacy::urlWithQuery(urlString, getParams.value_or(Params{}));
    if (!url) {
        // An address that cannot be formed is reported through fail, so the caller hears of it on
        // the handler queue like any other error, and nothing is sent.
        qv::http::HttpError error;
        error.kind = qv::http::HttpError::Kind::InvalidURL;
        error.url = urlString;
        fail(error);
        return;
    }
    qv::http::HttpRequest request;
    request.url = *url;
    request.timeoutMs = 30000;
    // "Token " alone means no token: such a header is still sent, as the service expects.
    if (present(authorizationHeader))
        qv::http::setHeader(request.headers, "Authorization", authorizationHeader->toUtf8());
    qv::http::setHeader(request.headers, "User-Agent", userAgent.toUtf8());
    request.method = isPost ? "POST" : "GET";
    if (postParams) {
        const QByteArray boundary = qvlegacy::newBoundary();
        qv::http::setHeader(request.headers, "Content-Type",
                            "multipart/form-data; boundary=" + boundary);
        request.body = qvlegacy::multipartBody(boundary, *postParams);
    }
    // The reply handler holds this reference, which keeps the task alive while the request is
    // running even if the caller has dropped it.
    auto self = shared_from_this();
    // The reply is handled on the session's thread; the blocks then hop to the handler queue.
    qv::http::HttpSession::shared().start(
        std::move(request),
        {{nullptr, [self](const qv::http::HttpReply &reply) { self->complete(reply); }}});
}

void QVWebAPITask::complete(const qv::http::HttpReply &reply)
{
    // A reply that only failed validation carries on, since its status and body still matter. For
    // example, a 404 with a JSON body ends in the success block with httpStatusCode 404, so
    // success blocks must check the status themselves.
    if (reply.error && reply.error->kind != qv::http::HttpError::Kind::ResponseValidationFailed) {
        fail(*reply.error);
        return;
    }
    // The status is stored before the body is parsed, so a 401 with an empty body still gets its
    // token check and only then takes the failure path.
    if (reply.response) {
        m_response->httpStatusCode = reply.response->statusCode;
        m_response->headers = reply.response->headers;
    }
    // The service refused the token this request carried: when it is the current one, the
    // program signs out, as for the newer client's requests.
    if (m_response->httpStatusCode == 401)
        APIClient::checkTokenOnUnauthorized(urlString, reply.request, true);
    m_receivedData = reply.data.value_or(QByteArray());
    // An empty body is no JSON: the failure path, as for any other body that does not parse.
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(m_receivedData, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qv::http::HttpError error;
        error.kind = qv::http::HttpError::Kind::ResponseSerializationFailed;
        error.reason = m_receivedData.isEmpty()
            ? qv::http::HttpError::SerializationReason::InputDataNilOrZeroLength
            : qv::http::HttpError::SerializationReason::JSONSerializationFailed;
        error.url = reply.request ? reply.request->url.toString() : urlString;
        error.underlyingDescription = parseError.errorString();
        fail(error);
        return;
    }
    // A JSON array also counts as success, but jsonDictionary then stays unset, so readers must
    // test it first.
    if (document.isObject())
        m_response->jsonDictionary = document.object().toVariantMap();
    succeed();
}

void QVWebAPITask::succeed()
{
    auto self = shared_from_this();
    // Both blocks are cleared before the chosen one runs. It therefore runs once, and whatever the
    // blocks captured is not kept alive by the task.
    m_handlerQueue->async([self] {
        SuccessBlock block = std::move(self->successBlock);
        self->successBlock = nullptr;
        self->failureBlock = nullptr;
        if (block)
            block(self->m_response);
    });
}

void QVWebAPITask::fail(const WebError &error)
{
    auto self = shared_from_this();
    m_handlerQueue->async([self, error] {
        FailureBlock block = std::move(self->failureBlock);
        self->failureBlock = nullptr;
        self->successBlock = nullptr;
        if (block)
            block(error);
    });
}

// The queue is created on the first call and shared by the wrapper's tasks. It is concurrent, so
// completions of different requests may overlap.
std::shared_ptr<qv::DispatchQueue> QVWebAPITaskWrapper::handlerQueue()
{
    static const std::shared_ptr<qv::DispatchQueue> queue
        = qv::DispatchQueue::concurrent(QStringLiteral("com.quorvella.apiclient"));
    return queue;
}

// The completion receives a response only for status 200. Any other status with a readable body,
// even 201, becomes an unexpected-status error.
void QVWebAPITaskWrapper::createNewFolderAsync(const QString &name, const QString &fileExtensions,
                                               const std::optional<QString> &inFolder,
                                               const std::optional<QString> &orRole, int files,
                                               int folders,
                                               std::function<void(const FolderResult &)> completion)
{
    auto task = QVWebAPITask::create(handlerQueue());
    task->successBlock = [completion](const QVWebAPITaskResponsePtr &response) {
        if (response->httpStatusCode == 200)
            completion(response);
        else
            completion(WebError(APIError::unexpected(response->httpStatusCode)));
    };
    task->failureBlock = [completion](const WebError &error) { completion(error); };
    Params query;
    if (!fileExtensions.isEmpty())
        query.append({QStringLiteral("file_extensions"), fileExtensions});
    const auto workspace = DataHelper::workspaceId();
    if (present(workspace))
        query.append({QStringLiteral("workspace_id"), *workspace});
    if (!name.isEmpty())
        query.append({QStringLiteral("item_name"), name});
    // Zero or negative counts are left out rather than sent.
    if (files > 0)
        query.append({QStringLiteral("files_count"), files});
    if (folders > 0)
        query.append({QStringLiteral("folders_count"), folders});
    // The role wins over the folder, and with neither present no location is sent.
    if (present(orRole))
        query.append({QStringLiteral("role"), *orRole});
    else if (present(inFolder))
        query.append({QStringLiteral("id"), *inFolder});
    task->urlString = siteOrigin() + QStringLiteral("/api/v3/items/create");
    // A form too long for an address goes as a POST body, with the same fields.
    if (qvlegacy::queryTooLong(task->urlString, query)) {
        task->getParams.reset();
        task->postParams = qvlegacy::asTextFields(query);
        task->isPost = true;
    } else {
        // The usual case is a GET with the fields in the address and no body.
        task->getParams = query;
        task->postParams.reset();
        task->isPost = false;
    }
    task->performWebRequest();
}

// Blocks the calling thread until the completion has run, and throws the WebError on failure. It
// must not be called on the session's reply thread, which has to run complete before the wait can
// end.
QVWebAPITaskResponsePtr QVWebAPITaskWrapper::createNewFolder(const QString &name,
                                                             const QString &fileExtensions,
                                                             const std::optional<QString> &inFolder,
                                                             const std::optional<QString> &orRole,
                                                             int files, int folders)
{
    // std::function needs a copyable callable and a promise can only be moved, so the lambda holds
    // it through a shared_ptr.
    auto promise = std::make_shared<std::promise<FolderResult>>();
    auto future = promise->get_future();
    createNewFolderAsync(name, fileExtensions, inFolder, orRole, files, folders,
                         [promise](const FolderResult &result) { promise->set_value(result); });
    const FolderResult result = future.get();
    if (const auto *error = std::get_if<WebError>(&result))
        throw *error;
    return std::get<QVWebAPITaskResponsePtr>(result);
}
