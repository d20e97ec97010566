#include "upload/qvuploadlegacyapi.h"

#include "core/datahelper.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/formencoding.h"
#include "web/apiclient.h"
#include "web/endpoints.h"
#include "web/legacy/qvwebapitask.h"

#include <QJsonObject>

namespace {

// The longest address a GET is given: beyond it servers and proxies refuse the request (most stop
// at 8 KB).
constexpr qsizetype kMaxAddressLength = 8000;

void run(const QString &url, const QByteArray &method, const FormParameters &params,
         QVUploadLegacyAPI::Reply reply)
{
    APIClient::apiQueue().async([url, method, params, reply = std::move(reply)] {
        APIClient::jsonRequest(url, method, params, [reply](const JSONValue &value, int status) {
            if (const auto *json = std::get_if<QJsonValue>(&value)) {
                reply(true, status, json->toObject().toVariantMap());
                return;
            }
            const WebError &error = std::get<WebError>(value);
            QVariantMap body;
            if (const auto *api = error.apiError()) {
                if (api->message())
                    body.insert(QStringLiteral("message"), *api->message());
            }
            reply(false, status, body);
        });
    });
}

void putWorkspace(FormParameters &params)
{
    if (const auto ws = DataHelper::workspaceId(); ws && !ws->isEmpty())
        params.append({QStringLiteral("workspace_id"), *ws});
}

} // namespace

namespace QVUploadLegacyAPI {

void createNewFolder(const QString &name, const QString &fileExts,
                     const std::optional<QString> &parent, const std::optional<QString> &role,
                     int files, int folders, Reply reply)
{
    FormParameters params;
    params.append({QStringLiteral("item_name"), name});
    if (!fileExts.isEmpty())
        params.append({QStringLiteral("file_extensions"), fileExts});
    putWorkspace(params);
    // A count travels only when there is something to count.
    if (files > 0)
        params.append({QStringLiteral("files_count"), QString::number(files)});
    if (folders > 0)
        params.append({QStringLiteral("folders_count"), QString::number(folders)});
    if (role && !role->isEmpty())
        params.append({QStringLiteral("role"), *role});
    else if (parent && !parent->isEmpty())
        params.append({QStringLiteral("id"), *parent});
    // A folder of thousands of files lists thousands of extensions: a form too long for an
    // address goes as a POST body with the same fields, which the service takes alike.
    const QString url = APIEndpoints::itemsGroup() + QStringLiteral("/create");
    const bool fits
        = qv::http::appendQuery(url, qv::http::encodeForm(params)).size() <= kMaxAddressLength;
    run(url, fits ? "GET" : "POST", params, std::move(reply));
}

void checkDuplicateFiles(const QString &namesJSON, const std::optional<QString> &folder,
                         const std::optional<QString> &role, Reply reply)
{
    // A multipart form with a 30 s limit: a service that does not answer fails the upload in
    // half a minute, not in five.
    auto task = QVWebAPITask::create(QVWebAPITaskWrapper::handlerQueue());
    auto once = std::make_shared<Reply>(std::move(reply));
    task->checkDuplicateFiles(
        namesJSON, folder, role,
        [once](const QVWebAPITaskResponsePtr &response) {
            const int status = response->httpStatusCode;
            const bool ok = status >= 200 && status < 300;
            (*once)(ok, status, response->jsonDictionary.value_or(QVariantMap()));
        },
        [once, weak = std::weak_ptr<QVWebAPITask>(task)](const WebError &error) {
            QVariantMap body;
            if (const auto *api = error.apiError(); api && api->message())
                body.insert(QStringLiteral("message"), *api->message());
            // An answer whose body is no JSON fails here: its status is still told.
            const auto self = weak.lock();
            (*once)(false, self ? self->webAPIResponse()->httpStatusCode : 0, body);
        });
}

void updateItemFor(const QVListItemPtr &item, std::function<void(bool ok)> completion)
{
    if (!item)
        return;
    FormParameters params;
    params.append({QStringLiteral("id"), item->code()});
    params.append({QStringLiteral("type"),
                   item->type() == 1 ? QStringLiteral("file") : QStringLiteral("folder")});
    run(APIEndpoints::itemsGroup() + QStringLiteral("/item"), "GET", params,
        [item, completion = std::move(completion)](bool ok, int, const QVariantMap &json) {
            qv::DispatchQueue::main().async([item, ok, json, completion] {
                // The item comes under "data" (older answers: "item").
                QVariantMap data = json.value(QStringLiteral("data")).toMap();
                if (data.isEmpty())
                    data = json.value(QStringLiteral("item")).toMap();
                if (ok && !data.isEmpty())
                    item->populateFromDict(data);
                if (completion)
                    completion(ok && !data.isEmpty());
            });
        });
}

} // namespace QVUploadLegacyAPI
