/*
 * Turns one call into one web request and its reply into a completion. An operation builds a
 * QVWebAPI on the shared queue, usually through signedRequest(), and gives it one block for a
 * reply and one for a failure. The reply blocks built here still have to judge the status, and
 * pass an unexpected one to HandleHttpStatusCode(), which calls an installed handler or posts on
 * the message bus. Folder creation, the duplicate check and performRequest() hand on the caller's
 * own blocks instead. The status handler is shared state and is kept under a mutex.
 */
#include "web/legacy/qvwebapiwrapper.h"

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "web/endpoints.h"

#include <mutex>

namespace {

std::mutex g_handlerMutex;
std::function<void(int)> g_statusHandler;

// A missing body or key gives none, but a key present with a null value gives an engaged optional
// holding a null QVariant. The fallback to a second key therefore happens only when the first is
// missing: a reply with "data" null and a filled "item" yields the null.
std::optional<QVariant> replyValue(const QVWebAPIResponse &response, const QString &key)
{
    if (!response.jsonDictionary)
        return std::nullopt;
    const auto it = response.jsonDictionary->constFind(key);
    if (it == response.jsonDictionary->cend())
        return std::nullopt;
    return it.value();
}

// The one-item reply carries the item under "data"; the newer form "item" is read as well.
std::optional<QVariant> itemValue(const QVWebAPIResponse &response)
{
    if (auto data = replyValue(response, QStringLiteral("data")))
        return data;
    return replyValue(response, QStringLiteral("item"));
}

std::function<void(const QVWebAPIResponsePtr &)>
pageBlock(std::function<void(const std::optional<QVariantMap> &)> completion)
{
    return [completion](const QVWebAPIResponsePtr &response) {
        if (response->httpStatusCode != 200) {
            QVWebAPIWrapper::HandleHttpStatusCode(response->httpStatusCode);
            if (completion)
                completion(std::nullopt);
            return;
        }
        // Items under "data" (this layer's form) or "items" (the newer one); an empty list when
        // the reply has neither.
        std::optional<QVariant> items = replyValue(*response, QStringLiteral("data"));
        if (!items)
            items = replyValue(*response, QStringLiteral("items"));
        bool ok = false;
        // The total comes from the header, not from the length of the list: 20 items with
        // "X-Total-Items: 57" give count 57. A missing header reads as "0" and text that is not a
        // whole number clears ok, so both give 0.
        const qlonglong count
            = QString::fromUtf8(response->header("X-Total-Items").value_or("0")).toLongLong(&ok);
        if (completion)
            completion(QVariantMap{{QStringLiteral("items"), items.value_or(QVariantList())},
                                   {QStringLiteral("count"), ok ? count : 0}});
    };
}

// Reduces a reply to true or false. With alsoGone a 410 counts as success beside 200; without it
// 410 is a failure like the others. reportFirst sets whether HandleHttpStatusCode() runs before or
// after completion(false), and so whether the caller can react before a log-out is posted.
std::function<void(const QVWebAPIResponsePtr &)> flagBlock(std::function<void(bool)> completion,
                                                           bool alsoGone, bool reportFirst)
{
    return [completion, alsoGone, reportFirst](const QVWebAPIResponsePtr &response) {
        const int status = response->httpStatusCode;
        if (status == 200 || (alsoGone && status == 410)) {
            if (completion)
                completion(true);
            return;
        }
        if (reportFirst)
            QVWebAPIWrapper::HandleHttpStatusCode(status);
        if (completion)
            completion(false);
        if (!reportFirst)
            QVWebAPIWrapper::HandleHttpStatusCode(status);
    };
}

// For a request without a reply to judge: the error's details are dropped and the status handler
// is not called.
std::function<void(const QVWebAPIError &)> falseOnFailure(std::function<void(bool)> completion)
{
    return [completion](const QVWebAPIError &) {
        if (completion)
            completion(false);
    };
}

} // namespace

// The static is initialised once even when threads race for the first call. Blocks of different
// requests can overlap on this queue.
std::shared_ptr<qv::DispatchQueue> QVWebAPIWrapper::APIClientQueue()
{
    static const std::shared_ptr<qv::DispatchQueue> queue
        = qv::DispatchQueue::concurrent(QStringLiteral("com.quorvella.apiclient"));
    return queue;
}

// Reads the token afresh for each request, so a token stored by a new login applies from the next
// call on. Without a token, or with an empty one, the request gets no authorization header rather
// than a bare "Token ".
std::shared_ptr<QVWebAPI> QVWebAPIWrapper::signedRequest()
{
    auto request = QVWebAPI::create(APIClientQueue());
    const auto token = DataHelper::accessToken();
    if (token && !token->isEmpty())
        request->setAuthorizationHeader(QStringLiteral("Token ") + *token);
    return request;
}

// Uses a plain request because the token to end is passed in and need not be the stored one. Both
// blocks are empty: the caller is not told the outcome, and a 401 here does not lead to
// HandleHttpStatusCode() posting another log-out.
void QVWebAPIWrapper::performUserLogoutForSessionID(const QString &token)
{
    QVWebAPI::create(APIClientQueue())
        ->performUserLogoutForAccessToken(
            token, [](const QVWebAPIResponsePtr &) {}, [](const QVWebAPIError &) {});
}

// The completion runs after a 200 only, whether or not the reply held a usable item; other
// statuses and failures do not call it.
void QVWebAPIWrapper::updateItemFor(const QVWebAPIItemRef &item, std::function<void()> completion)
{
    const QString type = item.type == 1 ? QStringLiteral("file") : QStringLiteral("folder");
    signedRequest()->getItemWithId(
        item.code, type,
        [item, completion](const QVWebAPIResponsePtr &response) {
            if (response->httpStatusCode != 200) {
                HandleHttpStatusCode(response->httpStatusCode);
                return;
            }
            const std::optional<QVariant> data = itemValue(*response);
            if (data && data->typeId() == QMetaType::QVariantMap && item.populateFromDict) {
                const QVariantMap dict = data->toMap();
                // The completion below does not wait for this queued refresh, so it may run before
                // the row has changed. The callback and the dictionary are copied into the block,
                // which may outlive this one.
                qv::DispatchQueue::main().async(
                    [populate = item.populateFromDict, dict] { populate(dict); });
            }
            if (completion)
                completion();
        },
        [](const QVWebAPIError &) {});
}

// The blocks go through unchanged, so no status is judged here: the success block must check
// httpStatusCode and call HandleHttpStatusCode() itself if it wants the usual log-out.
void QVWebAPIWrapper::createNewFolderWithName(const QString &name, const QString &fileExtensions,
                                              const QString &inFolder, const QString &orRole,
                                              int files, int folders,
                                              QVWebAPI::SuccessBlock success,
                                              QVWebAPI::FailureBlock failure)
{
    signedRequest()->createFolderWithName(name, fileExtensions, inFolder, orRole, files, folders,
                                          std::move(success), std::move(failure));
}

void QVWebAPIWrapper::checkDuplicateFiles(const QString &items, const QString &inFolder,
                                          const QString &orRole, QVWebAPI::SuccessBlock success,
                                          QVWebAPI::FailureBlock failure)
{
    signedRequest()->checkDuplicateFiles(items, inFolder, orRole, std::move(success),
                                         std::move(failure));
}

void QVWebAPIWrapper::setViewerTheme(const QString &theme)
{
    signedRequest()->setViewerTheme(
        theme,
        [](const QVWebAPIResponsePtr &response) {
            if (response->httpStatusCode == 200) {
                QVMessageManager::sharedManager().send(
                    QStringLiteral("MSG_SHOW_NOTIFICATION"),
                    QVariantMap{
                        {QStringLiteral("title"), QStringLiteral("Theme changed")},
                        {QStringLiteral("message"), QStringLiteral("Viewer theme changed")}});
            } else {
                HandleHttpStatusCode(response->httpStatusCode);
            }
        },
        [](const QVWebAPIError &) {});
}

// None can mean a failure, another status, or a 200 whose body has neither "data" nor "item"; the
// caller cannot tell these apart.
void QVWebAPIWrapper::getItemFor(const QString &code, const QString &type,
                                 std::function<void(const std::optional<QVariant> &)> completion)
{
    signedRequest()->getItemWithId(
        code, type,
        [completion](const QVWebAPIResponsePtr &response) {
            if (response->httpStatusCode == 200) {
                if (completion)
                    completion(itemValue(*response));
                return;
            }
            HandleHttpStatusCode(response->httpStatusCode);
            if (completion)
                completion(std::nullopt);
        },
        [completion](const QVWebAPIError &) {
            if (completion)
                completion(std::nullopt);
        });
}

void QVWebAPIWrapper::getItemsWithRole(
    const QString &role, int from, int limit,
    std::function<void(const std::optional<QVariantMap> &)> completion)
{
    signedRequest()->getItemsWithRole(role, from, limit, pageBlock(completion),
                                      [completion](const QVWebAPIError &) {
                                          if (completion)
                                              completion(std::nullopt);
                                      });
}

void QVWebAPIWrapper::itemsWithQuery(
    const QString &query, int from, int limit,
    std::function<void(const std::optional<QVariantMap> &)> completion)
{
    signedRequest()->itemsWithQuery(query, from, limit, pageBlock(completion),
                                    [completion](const QVWebAPIError &) {
                                        if (completion)
                                            completion(std::nullopt);
                                    });
}

// A 410 is reported as true, since an item already gone needs no deleting.
void QVWebAPIWrapper::deleteItemFor(const QString &code, const QString &type,
                                    std::function<void(bool)> completion)
{
    signedRequest()->deleteItemWithCode(code, type, flagBlock(completion, true, true),
                                        falseOnFailure(completion));
}

// The completion gets false before the status is handled, unlike in the other flag operations, so
// a caller can put its favorite mark back before a log-out is posted.
void QVWebAPIWrapper::setFavoriteFor(const QString &code, const QString &type, bool favorite,
                                     std::function<void(bool)> completion)
{
    signedRequest()->setFavoriteStateForCode(
        code, type, favorite, flagBlock(completion, false, false), falseOnFailure(completion));
}

void QVWebAPIWrapper::setLockFor(const QString &code, const QString &type, const QString &password,
                                 bool locked, std::function<void(bool)> completion)
{
    signedRequest()->setBucketLockStateForCode(code, type, password, locked,
                                               flagBlock(completion, false, true),
                                               falseOnFailure(completion));
}

void QVWebAPIWrapper::setDestructFor(const QString &code, const QString &type,
                                     const std::optional<QString> &duration,
                                     std::function<void(bool)> completion)
{
    signedRequest()->setSelfDestructStateForCode(
        code, type, duration, flagBlock(completion, false, true), falseOnFailure(completion));
}

void QVWebAPIWrapper::performRequest(const QString &url,
                                     const std::optional<qvlegacy::Params> &params,
                                     QVWebAPI::SuccessBlock success, QVWebAPI::FailureBlock failure)
{
    // The token goes to the service only; any other address gets the request without it.
    auto request = isServiceOrigin(url) ? signedRequest() : QVWebAPI::create(APIClientQueue());
    request->performRequest(url, params, std::move(success), std::move(failure));
}

void QVWebAPIWrapper::setHttpStatusCodeHandler(std::function<void(int)> handler)
{
    std::lock_guard lock(g_handlerMutex);
    g_statusHandler = std::move(handler);
}

void QVWebAPIWrapper::HandleHttpStatusCode(int status)
{
    // The handler is copied and the lock released before the call. std::mutex is not recursive, so
    // a handler that called setHttpStatusCodeHandler() under the lock would block itself.
    std::function<void(int)> handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_statusHandler;
    }
    // An installed handler replaces the messages below completely, so it must post the log-out
    // itself if one is wanted.
    if (handler) {
        handler(status);
        return;
    }
    auto &bus = QVMessageManager::sharedManager();
    switch (status) {
    case 401:
    case 403:
        bus.send(QStringLiteral("MSG_LOG_OUT"));
        break;
    // The notice goes first, so the reason is posted before the log-out it explains.
    case 426:
        bus.send(QStringLiteral("MSG_SHOW_NOTIFICATION"), QVWebAPI::updateRequiredNotice());
        bus.send(QStringLiteral("MSG_LOG_OUT"));
        break;
    default:
        break;
    }
}
