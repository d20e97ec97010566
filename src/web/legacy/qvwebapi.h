#pragma once

// The first generation of the web service client. One QVWebAPI object carries one request: an
// endpoint method stores the blocks and parameters and starts it; transport failures and server
// errors (5xx) are retried after 2, 4 and 8 s (at most four attempts in all), an expired session
// becomes a bus message, and the reply reaches the caller in a QVWebAPIResponse. Requests go
// through the program's one shared HTTP session. Blocks run on the request's own serial queue,
// never on the main queue.

#include "platform/http/httptypes.h"
#include "web/legacy/legacyform.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qv {
class DispatchQueue;
}

// The reply of one request, shared by all its attempts.
struct QVWebAPIResponse
{
    int httpStatusCode = 0; // of the last HTTP response; 0 until one arrives
    qv::http::HttpHeaders headers; // of the last HTTP response
    std::optional<QVariantMap> jsonDictionary; // the body when it is a JSON object

    std::optional<QByteArray> header(const QByteArray &name) const
    {
        return qv::http::headerValue(headers, name);
    }
};
using QVWebAPIResponsePtr = std::shared_ptr<QVWebAPIResponse>;

// Why a request's failure block ran.
struct QVWebAPIError
{
    enum class Kind {
        transport, // no answer after the last retry (or a body that could not be read)
        invalidURL, // the URL could not be formed; nothing was sent
        sessionInvalid, // 401, 403 or 426: the session messages were posted first
    };
    Kind kind = Kind::transport;
    int statusCode = 0;
    QString description;
    std::optional<qv::http::HttpError> httpError;
};

class QVWebAPI : public std::enable_shared_from_this<QVWebAPI>
{
public:
    using SuccessBlock = std::function<void(const QVWebAPIResponsePtr &response)>;
    using FailureBlock = std::function<void(const QVWebAPIError &error)>;

    static constexpr int timeoutSeconds = 30;
    static constexpr int maxRetries = 3;
    // The bus messages of an expired session and the update notice.
    static QVariantMap updateRequiredNotice();

    // initWithHandlerQueue: requests are started on the handler queue.
    static std::shared_ptr<QVWebAPI> create(std::shared_ptr<qv::DispatchQueue> handlerQueue);

    void setAuthorizationHeader(const std::optional<QString> &value);
    std::optional<QString> authorizationHeader() const;
    const QVWebAPIResponsePtr &webAPIResponse() const { return m_response; }
    int retryCount() const;

    // ---- Endpoints (each stores the blocks, builds the request and starts it) --------------
    void performUserLogoutForAccessToken(const QString &token, SuccessBlock success,
                                         FailureBlock failure);
    void getUserInformation(SuccessBlock success, FailureBlock failure);
    void getItemWithId(const QString &code, const QString &type, SuccessBlock success,
                       FailureBlock failure);
    // "/items/favorites" for the role "favorite", else "/items/list".
    void getItemsWithRole(const QString &role, int from, int limit, SuccessBlock success,
                          FailureBlock failure);
    void itemsWithQuery(const QString &query, int from, int limit, SuccessBlock success,
                        FailureBlock failure);
    void createFolderWithName(const QString &name, const QString &fileExtensions,
                              const QString &inFolder, const QString &orRole, int files,
                              int folders, SuccessBlock success, FailureBlock failure);
    void checkDuplicateFiles(const QString &items, const QString &inFolder, const QString &orRole,
                             SuccessBlock success, FailureBlock failure);
    void deleteItemWithCode(const QString &code, const QString &type, SuccessBlock success,
                            FailureBlock failure);
    void setBucketLockStateForCode(const QString &code, const QString &type,
                                   const QString &password, bool locked, SuccessBlock success,
                                   FailureBlock failure);
    void setFavoriteStateForCode(const QString &code, const QString &type, bool state,
                                 SuccessBlock success, FailureBlock failure);
    void setSelfDestructStateForCode(const QString &code, const QString &type,
                                     const std::optional<QString> &duration, SuccessBlock success,
                                     FailureBlock failure);
    void setViewerTheme(const QString &theme, SuccessBlock success, FailureBlock failure);
    void generateAdvLinkFor(const QString &code, const QString &type, const QVariantMap &params,
                            SuccessBlock success, FailureBlock failure);
    void shareItemWithCode(const QString &code, const QString &type, const QVariantMap &params,
                           SuccessBlock success, FailureBlock failure);
    void cancelLinkUploadForItem(const QString &item, SuccessBlock success, FailureBlock failure);
    // The full URL; POST with the parameters when they are given, else GET.
    void performRequest(const QString &url, const std::optional<qvlegacy::Params> &postParams,
                        SuccessBlock success, FailureBlock failure);

    void performWebRequestWithURL(const QString &url,
                                  const std::optional<qvlegacy::Params> &getParams,
                                  const std::optional<qvlegacy::Params> &postParams, bool isPost);
    // One attempt; retries call it again.
    void performWebRequest();

    QVWebAPI(const QVWebAPI &) = delete;
    QVWebAPI &operator=(const QVWebAPI &) = delete;
    ~QVWebAPI();

private:
    explicit QVWebAPI(std::shared_ptr<qv::DispatchQueue> handlerQueue);

    void setBlocks(SuccessBlock success, FailureBlock failure);
    void handleReply(const qv::http::HttpReply &reply);
    void finishLoading(const qv::http::HttpReply &reply);
    void failWithError(const qv::http::HttpError &error);
    void retry();
    void postSessionInvalid(int status);
    void callSuccess();
    void callFailure(const QVWebAPIError &error);

    mutable std::mutex m_mutex;
    SuccessBlock m_successBlock;
    FailureBlock m_failureBlock;
    std::optional<QString> m_authorizationHeader;
    QString m_urlString;
    std::optional<qvlegacy::Params> m_getParams;
    std::optional<qvlegacy::Params> m_postParams;
    bool m_isPost = false;
    int m_retryCount = 0;
    std::optional<QString> m_builtURL; // the URL with its query, made once per request
    QString m_userAgent;
    QVWebAPIResponsePtr m_response;
    QByteArray m_receivedData;
    std::shared_ptr<qv::DispatchQueue> m_queue; // the request's own callbacks
    std::shared_ptr<qv::DispatchQueue> m_handlerQueue;
};
