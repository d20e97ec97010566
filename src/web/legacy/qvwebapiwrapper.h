#pragma once

// The entry point of the older request layer: class operations that create one QVWebAPI on the
// shared handler queue, sign it with the current access token, start it and, for most of them,
// turn the reply into a plain completion. Completions run on the request's own queue.

#include "web/legacy/qvwebapi.h"

#include <QVariant>

#include <functional>
#include <memory>

namespace qv {
class DispatchQueue;
}

// What the item refresh needs of a library row: its code, its integer type (1 a file, anything
// else a folder) and how to refresh it from the reply's "data" dictionary (run on the main queue).
struct QVWebAPIItemRef
{
    QString code;
    int type = 1;
    std::function<void(const QVariantMap &data)> populateFromDict;
};

class QVWebAPIWrapper
{
public:
    QVWebAPIWrapper() = delete;

    // The concurrent queue "com.quorvella.apiclient", shared by every request of the facade.
    static std::shared_ptr<qv::DispatchQueue> APIClientQueue();

    static void performUserLogoutForSessionID(const QString &token);
    static void updateItemFor(const QVWebAPIItemRef &item, std::function<void()> completion = {});
    static void createNewFolderWithName(const QString &name, const QString &fileExtensions,
                                        const QString &inFolder, const QString &orRole, int files,
                                        int folders, QVWebAPI::SuccessBlock success,
                                        QVWebAPI::FailureBlock failure);
    static void checkDuplicateFiles(const QString &items, const QString &inFolder,
                                    const QString &orRole, QVWebAPI::SuccessBlock success,
                                    QVWebAPI::FailureBlock failure);
    static void setViewerTheme(const QString &theme);
    // The reply's "data" value on 200; none otherwise.
    static void getItemFor(const QString &code, const QString &type,
                           std::function<void(const std::optional<QVariant> &data)> completion);
    // {"items": the reply's items, "count": the "X-Total-Items" header} on 200; none otherwise.
    static void
    getItemsWithRole(const QString &role, int from, int limit,
                     std::function<void(const std::optional<QVariantMap> &page)> completion);
    static void
    itemsWithQuery(const QString &query, int from, int limit,
                   std::function<void(const std::optional<QVariantMap> &page)> completion);
    static void deleteItemFor(const QString &code, const QString &type,
                              std::function<void(bool)> completion);
    static void setFavoriteFor(const QString &code, const QString &type, bool favorite,
                               std::function<void(bool)> completion);
    static void setLockFor(const QString &code, const QString &type, const QString &password,
                           bool locked, std::function<void(bool)> completion);
    static void setDestructFor(const QString &code, const QString &type,
                               const std::optional<QString> &duration,
                               std::function<void(bool)> completion);
    // The caller's blocks receive the reply.
    static void performRequest(const QString &url, const std::optional<qvlegacy::Params> &params,
                               QVWebAPI::SuccessBlock success, QVWebAPI::FailureBlock failure);

    // Unexpected statuses: 401 and 403 post MSG_LOG_OUT, 426 the update notice and then
    // MSG_LOG_OUT, anything else nothing. The dispatcher may take this over.
    static void HandleHttpStatusCode(int status);
    static void setHttpStatusCodeHandler(std::function<void(int)> handler);

private:
    static std::shared_ptr<QVWebAPI> signedRequest();
};
