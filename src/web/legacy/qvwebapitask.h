#pragma once

// A one-shot request over the shared HTTP session, used for the duplicate check of an upload and
// for folder creation. Any status with a JSON body reaches the success block; the caller judges
// the status. Blocks run on the handler queue, each at most once.

#include "web/apierror.h"
#include "web/legacy/legacyform.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace qv {
class DispatchQueue;
}

struct QVWebAPITaskResponse
{
    int httpStatusCode = 0; // stays 0 without an HTTP response
    qv::http::HttpHeaders headers;
    std::optional<QVariantMap> jsonDictionary; // the body when its top level is an object
};
using QVWebAPITaskResponsePtr = std::shared_ptr<QVWebAPITaskResponse>;

class QVWebAPITask : public std::enable_shared_from_this<QVWebAPITask>
{
public:
    using SuccessBlock = std::function<void(const QVWebAPITaskResponsePtr &response)>;
    using FailureBlock = std::function<void(const WebError &error)>;

    static std::shared_ptr<QVWebAPITask> create(std::shared_ptr<qv::DispatchQueue> handlerQueue);

    // Sets the fields of the duplicate check and starts it. The folder wins over the role.
    void checkDuplicateFiles(const QString &items, const std::optional<QString> &inFolder,
                             const std::optional<QString> &orRole, SuccessBlock success,
                             FailureBlock failure);
    // Sends what the fields describe.
    void performWebRequest();

    // The fields; set them before performWebRequest().
    SuccessBlock successBlock;
    FailureBlock failureBlock;
    QString urlString;
    std::optional<qvlegacy::Params> getParams;
    std::optional<qvlegacy::Params> postParams;
    bool isPost = false;
    std::optional<QString> authorizationHeader; // "Token " + the access token
    QString userAgent;
    int retryCount = 0; // no retries are made

    const QVWebAPITaskResponsePtr &webAPIResponse() const { return m_response; }
    const QByteArray &receivedData() const { return m_receivedData; }

private:
    explicit QVWebAPITask(std::shared_ptr<qv::DispatchQueue> handlerQueue);
    void complete(const qv::http::HttpReply &reply);
    void succeed();
    void fail(const WebError &error);

    std::shared_ptr<qv::DispatchQueue> m_handlerQueue;
    QVWebAPITaskResponsePtr m_response;
    QByteArray m_receivedData;
};

class QVWebAPITaskWrapper
{
public:
    QVWebAPITaskWrapper() = delete;

    // The concurrent queue "com.quorvella.apiclient" the folder creation and the upload
    // engine's duplicate check run their blocks on.
    static std::shared_ptr<qv::DispatchQueue> handlerQueue();

    using FolderResult = std::variant<QVWebAPITaskResponsePtr, WebError>;
    // Creates a folder (GET with a query; the role wins over the folder). The completion gets
    // the response on status 200, APIError::unexpected(status) for any other status, or the
    // request's failure; it runs once, on the handler queue.
    static void createNewFolderAsync(const QString &name, const QString &fileExtensions,
                                     const std::optional<QString> &inFolder,
                                     const std::optional<QString> &orRole, int files, int folders,
                                     std::function<void(const FolderResult &)> completion);
    // The waiting form for worker threads: the response, or throws the WebError. Never call it
    // on the main thread.
    static QVWebAPITaskResponsePtr createNewFolder(const QString &name,
                                                   const QString &fileExtensions,
                                                   const std::optional<QString> &inFolder,
                                                   const std::optional<QString> &orRole, int files,
                                                   int folders);
};
