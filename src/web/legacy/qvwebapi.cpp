/*
 * Runs one web service request per object and reports through a success or a failure block. An
 * endpoint method stores the blocks, then hands URL and parameters to performWebRequestWithURL(),
 * which keeps them for performWebRequest() to send, again on each retry. Replies come back on the
 * object's own serial queue, where handleReply() sends them to finishLoading() or failWithError();
 * these finish, retry, or report a rejected session. A mutex guards the request fields and blocks,
 * and is released before a block is called.
 */
#include "web/legacy/qvwebapi.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"
#include "web/endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using qvlegacy::Params;

namespace {

// These statuses end the request at once, since sending the same credentials or program version
// again would not change the answer. postSessionInvalid() handles all three and adds the update
// notice for 426.
bool isSessionStatus(int status)
{
    return status == 401 || status == 403 || status == 426;
}

} // namespace

QVariantMap QVWebAPI::updateRequiredNotice()
{
    return {
        {QStringLiteral("title"),
         QStringLiteral("Update required, Application version is out of date")},
        {QStringLiteral("message"), QStringLiteral("Click here to download the latest version.")},
        {QStringLiteral("link"), QString(siteOrigin() + QStringLiteral("/downloading"))},
    };
}

std::shared_ptr<QVWebAPI> QVWebAPI::create(std::shared_ptr<qv::DispatchQueue> handlerQueue)
{
    // Objects have to live in a shared_ptr, because sending and retrying call shared_from_this(),
    // which throws std::bad_weak_ptr for an object that no shared_ptr owns.
    return std::shared_ptr<QVWebAPI>(new QVWebAPI(std::move(handlerQueue)));
}

QVWebAPI::QVWebAPI(std::shared_ptr<qv::DispatchQueue> handlerQueue)
    : m_userAgent(DataHelper::userAgent())
    , m_response(std::make_shared<QVWebAPIResponse>())
    , m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.webapi.request")))
    , m_handlerQueue(std::move(handlerQueue))
{ }

QVWebAPI::~QVWebAPI() = default;

// The header is read anew for each attempt, so a value set while a retry is waiting goes out with
// that retry.
void QVWebAPI::setAuthorizationHeader(const std::optional<QString> &value)
{
    std::lock_guard lock(m_mutex);
    m_authorizationHeader = value;
}

std::optional<QString> QVWebAPI::authorizationHeader() const
{
    std::lock_guard lock(m_mutex);
    return m_authorizationHeader;
}

int QVWebAPI::retryCount() const
{
    std::lock_guard lock(m_mutex);
    return m_retryCount;
}

// There is room for one pair, so an object serves one request at a time: a second endpoint call
// would replace the blocks of the first. Endpoint methods call this before sending, because a URL
// that cannot be formed calls the failure block before the method returns.
void QVWebAPI::setBlocks(SuccessBlock success, FailureBlock failure)
{
    std::lock_guard lock(m_mutex);
    m_successBlock = std::move(success);
    m_failureBlock = std::move(failure);
}

// ---- Endpoints ------------------------------------------------------------------------------

void QVWebAPI::performUserLogoutForAccessToken(const QString &token, SuccessBlock success,
                                               FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // The address lies under "/api/v3/oauth/", which finishLoading() exempts from status handling.
    // A 401 to a logout therefore reaches the success block and raises no session message.
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/oauth/logout"), std::nullopt,
                             Params{{QStringLiteral("access_token"), token}}, true);
}

void QVWebAPI::getUserInformation(SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/user/details"), std::nullopt,
                             std::nullopt, false);
}

void QVWebAPI::getItemWithId(const QString &code, const QString &type, SuccessBlock success,
                             FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/items/item"),
                             Params{{QStringLiteral("id"), code}, {QStringLiteral("type"), type}},
                             std::nullopt, false);
}

void QVWebAPI::getItemsWithRole(const QString &role, int from, int limit, SuccessBlock success,
                                FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // Favourites have a listing of their own; other roles share the general one. The role
    // parameter is sent in both cases.
    const QString path = role == QLatin1String("favorite")
        ? QStringLiteral("/api/v3/items/favorites")
        : QStringLiteral("/api/v3/items/list");
    performWebRequestWithURL(siteOrigin() + path,
                             Params{{QStringLiteral("offset"), from},
                                    {QStringLiteral("limit"), limit},
                                    {QStringLiteral("role"), role},
                                    {QStringLiteral("sort_by"), QStringLiteral("uploaded")},
                                    {QStringLiteral("sort_order"), QStringLiteral("desc")}},
                             std::nullopt, false);
}

void QVWebAPI::itemsWithQuery(const QString &query, int from, int limit, SuccessBlock success,
                              FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/search"),
                             Params{{QStringLiteral("offset"), from},
                                    {QStringLiteral("limit"), limit},
                                    {QStringLiteral("query"), query}},
                             std::nullopt, false);
}

void QVWebAPI::createFolderWithName(const QString &name, const QString &fileExtensions,
                                    const QString &inFolder, const QString &orRole, int files,
                                    int folders, SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // Empty texts and counts of zero or less are left out, so the service sees only the fields
    // that were given.
    Params query;
    if (!fileExtensions.isEmpty())
        query.append({QStringLiteral("file_extensions"), fileExtensions});
    const QString workspace = DataHelper::workspaceId().value_or(QString());
    if (!workspace.isEmpty())
        query.append({QStringLiteral("workspace_id"), workspace});
    if (!name.isEmpty())
        query.append({QStringLiteral("item_name"), name});
    if (files > 0)
        query.append({QStringLiteral("files_count"), files});
    if (folders > 0)
        query.append({QStringLiteral("folders_count"), folders});
    // The role wins when both are given, and the folder id is then not sent. checkDuplicateFiles()
    // has the opposite order.
    if (!orRole.isEmpty())
        query.append({QStringLiteral("role"), orRole});
    else if (!inFolder.isEmpty())
        query.append({QStringLiteral("id"), inFolder});
    // A folder of thousands of files lists thousands of extensions: a form that does not fit
    // in an address goes as a POST body, with the same fields.
    const QString url = siteOrigin() + QStringLiteral("/api/v3/items/create");
    // The conversion to text matters on the POST path: the counts are integers, and
    // multipartBody() would otherwise leave them out.
    if (qvlegacy::queryTooLong(url, query))
        performWebRequestWithURL(url, std::nullopt, qvlegacy::asTextFields(query), true);
    else
        performWebRequestWithURL(url, query, std::nullopt, false);
}

void QVWebAPI::checkDuplicateFiles(const QString &items, const QString &inFolder,
                                   const QString &orRole, SuccessBlock success,
                                   FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    Params body{{QStringLiteral("items"), items}};
    const QString workspace = DataHelper::workspaceId().value_or(QString());
    if (!workspace.isEmpty())
        body.append({QStringLiteral("workspace_id"), workspace});
    // The folder wins here, and the role is used just when no folder is given.
    if (!inFolder.isEmpty())
        body.append({QStringLiteral("parent"), inFolder});
    else if (!orRole.isEmpty())
        body.append({QStringLiteral("role"), orRole});
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/items/match_items_for_replace"),
                             std::nullopt, body, true);
}

void QVWebAPI::deleteItemWithCode(const QString &code, const QString &type, SuccessBlock success,
                                  FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // Anything but exactly "file" is sent as a folder, so the caller must pass the type in that
    // spelling.
    const QString key
        = type == QLatin1String("file") ? QStringLiteral("files") : QStringLiteral("folders");
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/items/delete"), std::nullopt,
                             Params{{key, code}}, true);
}

void QVWebAPI::setBucketLockStateForCode(const QString &code, const QString &type,
                                         const QString &password, bool locked, SuccessBlock success,
                                         FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    Params body{{QStringLiteral("id"), code}, {QStringLiteral("type"), type}};
    // The password goes along just for locking; it is ignored when unlocking.
    if (locked)
        body.append({QStringLiteral("lock_code"), password});
    const QString path
        = locked ? QStringLiteral("/api/v3/items/lock") : QStringLiteral("/api/v3/items/unlock");
    performWebRequestWithURL(siteOrigin() + path, std::nullopt, body, true);
}

void QVWebAPI::setFavoriteStateForCode(const QString &code, const QString &type, bool state,
                                       SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // The state is written as the text "true" or "false" because multipartBody() skips values that
    // are not strings, and a plain bool would vanish from the form.
    performWebRequestWithURL(
        siteOrigin() + QStringLiteral("/api/v3/items/favorites"), std::nullopt,
        Params{{QStringLiteral("id"), code},
               {QStringLiteral("type"), type},
               {QStringLiteral("state"), state ? QStringLiteral("true") : QStringLiteral("false")}},
        true);
}

void QVWebAPI::setSelfDestructStateForCode(const QString &code, const QString &type,
                                           const std::optional<QString> &duration,
                                           SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    Params body{{QStringLiteral("id"), code}, {QStringLiteral("type"), type}};
    // The presence of a duration picks the operation: with one the item is set to expire, with
    // none the timer is removed through the defuse address. An empty but present text still counts
    // as a duration.
    if (duration)
        body.append({QStringLiteral("time_duration"), *duration});
    const QString path = duration ? QStringLiteral("/api/v3/items/expire")
                                  : QStringLiteral("/api/v3/items/defuse");
    performWebRequestWithURL(siteOrigin() + path, std::nullopt, body, true);
}

void QVWebAPI::setViewerTheme(const QString &theme, SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/user/settings/theme"),
                             std::nullopt, Params{{QStringLiteral("value"), theme}}, true);
}

namespace {

Params shareBody(const QVariantMap &params, const QString &code, const QString &type)
{
    Params body;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Null and invalid entries are dropped, so a caller may leave an option unset in the map.
        // The rest follow in key order, as QVariantMap is sorted, with type and id added last.
        if (it.value().isValid() && !it.value().isNull())
            body.append({it.key(), it.value()});
    }
    body.append({QStringLiteral("type"), type});
    body.append({QStringLiteral("id"), code});
    return body;
}

} // namespace

void QVWebAPI::generateAdvLinkFor(const QString &code, const QString &type,
                                  const QVariantMap &params, SuccessBlock success,
                                  FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/share/advance_link"),
                             std::nullopt, shareBody(params, code, type), true);
}

void QVWebAPI::shareItemWithCode(const QString &code, const QString &type,
                                 const QVariantMap &params, SuccessBlock success,
                                 FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/share/email"), std::nullopt,
                             shareBody(params, code, type), true);
}

void QVWebAPI::cancelLinkUploadForItem(const QString &item, SuccessBlock success,
                                       FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    performWebRequestWithURL(siteOrigin() + QStringLiteral("/api/v3/link_uploader/cancel"),
                             std::nullopt, Params{{QStringLiteral("id"), item}}, true);
}

void QVWebAPI::performRequest(const QString &url, const std::optional<Params> &postParams,
                              SuccessBlock success, FailureBlock failure)
{
    setBlocks(std::move(success), std::move(failure));
    // The presence of the parameters decides the method: none sends a GET, while an empty list
    // still sends a POST whose body is just the closing delimiter.
    performWebRequestWithURL(url, std::nullopt, postParams, postParams.has_value());
}

// ---- One attempt ----------------------------------------------------------------------------

void QVWebAPI::performWebRequestWithURL(const QString &url, const std::optional<Params> &getParams,
                                        const std::optional<Params> &postParams, bool isPost)
{
    {
        std::lock_guard lock(m_mutex);
        m_urlString = url;
        m_getParams = getParams;
        m_postParams = postParams;
        m_isPost = isPost;
        // Forgets the URL of an earlier request. Without this, performWebRequest() would find one
        // already built and send to the old address.
        m_builtURL.reset();
    }
    performWebRequest();
}

// Makes one attempt from the stored fields, both for the first send and for each retry. The
// request is put together under the lock and sent after its release.
void QVWebAPI::performWebRequest()
{
    qv::http::HttpRequest request;
    {
        std::lock_guard lock(m_mutex);
        // The query is added once per request: every retry sends the same URL.
        if (!m_builtURL)
            m_builtURL = qvlegacy::urlWithQuery(m_urlString, m_getParams.value_or(Params{}));
        if (m_builtURL) {
            request.url = *m_builtURL;
            if (m_authorizationHeader && !m_authorizationHeader->isEmpty())
                qv::http::setHeader(request.headers, "Authorization",
                                    m_authorizationHeader->toUtf8());
            qv::http::setHeader(request.headers, "User-Agent", m_userAgent.toUtf8());
            request.timeoutMs = timeoutSeconds * 1000;
            request.method = m_isPost ? "POST" : "GET";
            if (m_postParams) {
                // Each attempt gets a new boundary. Header and body must carry the same one, or
                // the server cannot split the form.
                const QByteArray boundary = qvlegacy::newBoundary();
                qv::http::setHeader(request.headers, "Content-Type",
                                    "multipart/form-data; boundary=" + boundary);
                request.body = qvlegacy::multipartBody(boundary, *m_postParams);
            }
        }
    }
    // The URL is still empty when urlWithQuery() returned none. There is no retry, since the same
    // text would fail again, and the check stands outside the lock because callFailure() takes it.
    if (request.url.isEmpty()) {
        QVWebAPIError error;
        error.kind = QVWebAPIError::Kind::invalidURL;
        error.description = QStringLiteral("The request URL could not be formed");
        Logger::log(QStringLiteral("[WebAPI] ") + error.description, LogType::Error);
        callFailure(error);
        return;
    }
    // The captured pointer keeps the object alive until its reply has been handled, even if the
    // caller drops its own pointer straight after the call.
    auto self = shared_from_this();
    // The session is started from the handler queue, while the reply is delivered to m_queue. The
    // lambda is mutable so that the request can be moved out of it.
    m_handlerQueue->async([self, request = std::move(request)]() mutable {
        qv::http::HttpSession::shared().start(
            std::move(request), {{self->m_queue, [self](const qv::http::HttpReply &reply) {
                                      self->handleReply(reply);
                                  }}});
    });
}

void QVWebAPI::handleReply(const qv::http::HttpReply &reply)
{
    {
        std::lock_guard lock(m_mutex);
        if (reply.response) {
            m_response->headers = reply.response->headers;
            m_response->httpStatusCode = reply.response->statusCode;
        }
        m_receivedData = reply.data.value_or(QByteArray());
    }
    // A failed validation still has a response to judge, so it goes to finishLoading(), which
    // decides by status; other errors take the transport path.
    if (reply.error && reply.error->kind != qv::http::HttpError::Kind::ResponseValidationFailed)
        failWithError(*reply.error);
    else
        finishLoading(reply);
}

void QVWebAPI::finishLoading(const qv::http::HttpReply &reply)
{
    // A reply without its request gives an empty URL, which does not match the OAuth path, so the
    // ordinary status rules apply.
    const QString url = reply.request ? reply.request->url.toString() : QString();
    const int status = m_response->httpStatusCode;
    // The OAuth endpoints get no status handling and no retries.
    if (!url.contains(QLatin1String("/api/v3/oauth/"))) {
        if (isSessionStatus(status)) {
            postSessionInvalid(status);
            return;
        }
        // Server errors are sent again until the retries are used up. After that a 503 falls
        // through and ends in callSuccess() like any other reply.
        if (status >= 500 && retryCount() < maxRetries) {
            retry();
            return;
        }
    }
    QByteArray data;
    {
        std::lock_guard lock(m_mutex);
        data = m_receivedData;
    }
    const QJsonDocument document = QJsonDocument::fromJson(data);
    std::optional<QVariantMap> dictionary;
    // A body that is no JSON object, such as an array or an HTML page, leaves the dictionary none.
    // It is stored either way, replacing any earlier value.
    if (document.isObject())
        dictionary = document.object().toVariantMap();
    {
        std::lock_guard lock(m_mutex);
        m_response->jsonDictionary = dictionary;
    }
    // Success means that a reply arrived, not that the service agreed: a 404 also ends here, so
    // the block has to look at httpStatusCode.
    callSuccess();
}

void QVWebAPI::failWithError(const qv::http::HttpError &httpError)
{
    const int status = m_response->httpStatusCode;
    // The session check comes before the retry, so a rejected session is reported at once and uses
    // up no attempts.
    if (isSessionStatus(status)) {
        postSessionInvalid(status);
        return;
    }
    // Transport errors draw on the same counter as the 5xx replies in finishLoading(), so
    // maxRetries limits the two together.
    if (retryCount() < maxRetries) {
        retry();
        return;
    }
    QVWebAPIError error;
    error.kind = QVWebAPIError::Kind::transport;
    error.statusCode = status;
    error.description = httpError.localizedDescription();
    error.httpError = httpError;
    callFailure(error);
}

void QVWebAPI::retry()
{
    int attempt = 0;
    {
        std::lock_guard lock(m_mutex);
        // Counting before the delay is computed makes the wait double from the first retry on:
        // count 1 gives a delay of 2, count 2 gives 4, count 3 gives 8.
        attempt = ++m_retryCount;
    }
    auto self = shared_from_this();
    // The waiting closure owns the object. The blocks stay stored meanwhile, so the later attempt
    // can still answer the caller.
    qv::DispatchQueue::global(qv::QualityOfService::Background)
        .asyncAfter(std::pow(2.0, attempt), [self] { self->performWebRequest(); });
}

void QVWebAPI::postSessionInvalid(int status)
{
    auto &bus = QVMessageManager::sharedManager();
    // Sent for each of the three session statuses; a 426 sends the update notice as a second
    // message after it.
    bus.send(QStringLiteral("MSG_SESSION_ID_INVALID"));
    if (status == 426)
        bus.send(QStringLiteral("MSG_SHOW_NOTIFICATION"), updateRequiredNotice());
    // The caller hears of it too, so nothing waits for an answer that never comes.
    QVWebAPIError error;
    error.kind = QVWebAPIError::Kind::sessionInvalid;
    error.statusCode = status;
    error.description = QStringLiteral("The session was rejected (HTTP %1)").arg(status);
    callFailure(error);
}

void QVWebAPI::callSuccess()
{
    // The block is moved out under the lock and called after it, so it may use this object,
    // reading retryCount() for instance, without waiting on a lock its own thread holds. Clearing
    // both blocks means that at most one of them answers, and once. It also frees what they
    // captured, which matters if a block holds this object's own shared_ptr.
    SuccessBlock block;
    {
        std::lock_guard lock(m_mutex);
        block = std::move(m_successBlock);
        m_successBlock = nullptr;
        m_failureBlock = nullptr;
    }
    if (block)
        block(m_response);
}

void QVWebAPI::callFailure(const QVWebAPIError &error)
{
    FailureBlock block;
    {
        std::lock_guard lock(m_mutex);
        block = std::move(m_failureBlock);
        m_failureBlock = nullptr;
        m_successBlock = nullptr;
    }
    // The block may be empty, either because the caller passed none or because the request has
    // already been answered; the error is then dropped.
    if (block)
        block(error);
}
